// The volume-levels page: the call panel's melody switch and four level bars (ring, call,
// intercom ring, intercom call volume, 0..4) with minus and plus buttons; a ring level change is
// previewed at the new level.
#include <cstdio>

#include "board_io.h"
#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_setting_volume.h"
#include "lv_freetype.h"
#include "ringplay.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "user_data.h"

namespace {

// Shows four volume levels as bars and changes them one step at a time, driven by the LEVELS
// table. One index ties together a LEVELS entry, its MINUS and PLUS records and its label buffer.
// level_create builds a row for that index, and the buttons end up in level_step, which takes the
// current value from the bar, then updates bar, label and user data, saves, and previews the ring
// levels. The objects are found again by id on the active screen, so no object pointers are kept
// between events. Leaving the page stops the preview.
constexpr int ROW_CONFIGURATION = 39;
constexpr int ROW_MELODY = 209;
constexpr int PREVIEW_VOLUME = 100;
constexpr lv_coord_t BAR_X = 782, BAR_W = 300, BAR_H = 18, BTN = 60, GAP = 18;

// Ignores its argument and reads the stored level, so level_step has to store the new value before
// it starts the preview.
void ring_volume_start_cb(int) { ring_output_gpio_ctrl_volume(user_data_get()->ring_volume); }
void ring_volume_end_cb(int) { ring_amp_enable(0); }

// Chooses the tone a step plays: the ring level uses door 1's tone, the intercom ring level the
// intercom tone, and the two call levels stay silent.
enum preview_e { PREVIEW_NONE, PREVIEW_RING, PREVIEW_INTERCOM };

// One row of the page. Only the bar is placed by y; the other parts are aligned from it. The
// member pointer lets the same code read and write whichever user data field the level belongs to.
struct level_t {
    lv_coord_t y;
    int title;
    const void *icon;
    uint32_t bar_id, label_id;
    int32_t user_data_t::*field;
    preview_e preview;
};
const level_t LEVELS[] = {
    {339, 179, &rom_img_volume, VOLUME_RING_BAR_ID, VOLUME_RING_LABEL_ID, &user_data_t::ring_volume, PREVIEW_RING},
    {429, 180, &rom_img_call, VOLUME_TALK_BAR_ID, VOLUME_TALK_LABEL_ID, &user_data_t::talk_volume, PREVIEW_NONE},
    {590, 181, &rom_img_volume, VOLUME_INTERCOM_RING_BAR_ID, VOLUME_INTERCOM_RING_LABEL_ID,
     &user_data_t::intercom_ring_volume, PREVIEW_INTERCOM},
    {680, 182, &rom_img_call, VOLUME_INTERCOM_TALK_BAR_ID, VOLUME_INTERCOM_TALK_LABEL_ID,
     &user_data_t::intercom_talk_volume, PREVIEW_NONE},
};
// Indices into LEVELS, so both must keep the same order; MINUS and PLUS follow it too.
enum { LEVEL_RING, LEVEL_TALK, LEVEL_INTERCOM_RING, LEVEL_INTERCOM_TALK };

// One buffer for each level, since lv_label_set_text_static keeps the pointer and does not copy.
// With a single shared buffer the four labels would all point at the last number written.
char g_label_text[4][12];

user_data_t *ud(void) { return user_data_get(); }

// Setting the same pointer again is still needed: it makes LVGL measure and redraw the label after
// the buffer has changed.
void label_write(lv_obj_t *label, int index, int value)
{
    snprintf(g_label_text[index], sizeof g_label_text[index], "%d", value);
    lv_label_set_text_static(label, g_label_text[index]);
}

// One step of a level by delta (-1 or +1) within 0..4; the resulting value, or -1 when a bar or
// label is missing.
int level_step(int index, int delta)
{
    const level_t &l = LEVELS[index];
    lv_obj_t *bar = lv_obj_get_child_form_id(lv_scr_act(), l.bar_id);
    lv_obj_t *label = lv_obj_get_child_form_id(lv_scr_act(), l.label_id);
    if (!bar || !label)
        return -1;
    // The bar, not user data, is the starting point. Its range has already limited the value, so a
    // stored 9 counts as 4 and a minus step stores 3.
    int value = lv_bar_get_value(bar);
    // At an end of the range the value comes back unchanged, with no save and no preview: 4 with
    // +1 stays 4, while 3 with +1 goes on to 4.
    if ((delta < 0 && value <= 0) || (delta > 0 && value > VOLUME_LEVEL_MAX - 1))
        return value;
    value += delta;
    lv_bar_set_value(bar, (int16_t)value, LV_ANIM_ON);
    label_write(label, index, value);
    ud()->*l.field = value;
    user_data_save();
    // The new level goes along as the last argument. A step down to 0 still starts a preview, with
    // level 0.
    if (l.preview == PREVIEW_RING)
        ringplay_start(ud()->door1_ring_index, PREVIEW_VOLUME, ring_volume_start_cb, ring_volume_end_cb, 0, value);
    else if (l.preview == PREVIEW_INTERCOM)
        ringplay_start(ud()->intercom_ring_index, PREVIEW_VOLUME, intercom_ring_start_cb, intercom_ring_end_cb, 0,
                       value);
    return value;
}

void ring_minus(lv_obj_t *, int, uint32_t) { level_step(LEVEL_RING, -1); }
void ring_plus(lv_obj_t *, int, uint32_t) { level_step(LEVEL_RING, 1); }
void talk_minus(lv_obj_t *, int, uint32_t) { level_step(LEVEL_TALK, -1); }
void talk_plus(lv_obj_t *, int, uint32_t) { level_step(LEVEL_TALK, 1); }
void intercom_talk_minus(lv_obj_t *, int, uint32_t) { level_step(LEVEL_INTERCOM_TALK, -1); }
void intercom_talk_plus(lv_obj_t *, int, uint32_t) { level_step(LEVEL_INTERCOM_TALK, 1); }

// Same order as LEVELS, because level_create picks the record by index. The intercom ring entry
// uses the functions exported by the header, which also log the value.
const layout_btn_cb_t MINUS[] = {{nullptr, ring_minus, nullptr},
                                 {nullptr, talk_minus, nullptr},
                                 {nullptr, setting_volume_vol_inter_tone_volume_bar_left_up, nullptr},
                                 {nullptr, intercom_talk_minus, nullptr}};
const layout_btn_cb_t PLUS[] = {{nullptr, ring_plus, nullptr},
                                {nullptr, talk_plus, nullptr},
                                {nullptr, setting_volume_vol_inter_tone_volume_bar_right_up, nullptr},
                                {nullptr, intercom_talk_plus, nullptr}};

void melody_click(lv_obj_t *, int, uint32_t)
{
    ud()->melody_enable = !ud()->melody_enable;
    user_data_save();
}
void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_volume); }
const layout_btn_cb_t g_melody = {nullptr, melody_click, nullptr};

// Draws the image as a centred pattern on a transparent, borderless object. With a record it is a
// button; without one it is a plain icon, as level_create uses it.
lv_obj_t *image_btn(const void *img, const layout_btn_cb_t *record)
{
    lv_obj_t *btn = lv_obj_create(lv_scr_act(), nullptr);
    if (!btn)
        return nullptr;
    lv_obj_set_size(btn, BTN, BTN);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pattern_image(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    lv_obj_set_style_local_pattern_align(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    if (record)
        layout_obj_action_set(btn, record);
    else
        lv_obj_set_click(btn, false);
    return btn;
}

// Builds a row outwards from the bar: minus and plus beside it, then label, icon and title, each
// to the left of the one before. An object that cannot be created ends the row there; if the label
// is missing, level_step returns -1 and the buttons change nothing.
void level_create(int index)
{
    const level_t &l = LEVELS[index];
    lv_obj_t *bar = lv_bar_create(lv_scr_act(), nullptr);
    if (!bar)
        return;
    lv_obj_set_id(bar, l.bar_id);
    lv_obj_set_pos(bar, BAR_X, l.y);
    lv_obj_set_size(bar, BAR_W, BAR_H);
    lv_bar_set_range(bar, 0, VOLUME_LEVEL_MAX);
    lv_bar_set_value(bar, (int16_t)(ud()->*l.field), LV_ANIM_OFF);
    lv_obj_set_style_local_bg_opa(bar, LV_BAR_PART_BG, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(bar, LV_BAR_PART_BG, LV_STATE_DEFAULT, setting_rgb565(0x632C));
    lv_obj_set_style_local_bg_color(bar, LV_BAR_PART_INDIC, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));

    lv_obj_t *minus = image_btn(&rom_img_minus, &MINUS[index]);
    lv_obj_t *plus = image_btn(&rom_img_plus, &PLUS[index]);
    if (!minus || !plus)
        return;
    // With the bar at x 782 and 300 wide, minus covers 704 to 764 and plus 1100 to 1160.
    lv_obj_align(minus, bar, LV_ALIGN_OUT_LEFT_MID, -GAP, 0);
    lv_obj_align(plus, bar, LV_ALIGN_OUT_RIGHT_MID, GAP, 0);

    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    if (!label)
        return;
    lv_obj_set_id(label, l.label_id);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    // Taken from the bar so that number and bar agree even when the stored value is out of range:
    // a stored 7 shows as 4.
    label_write(label, index, lv_bar_get_value(bar));
    lv_obj_align(label, minus, LV_ALIGN_OUT_LEFT_MID, -GAP, 0);
    // Keeps the gap to the minus button when a new digit has another width.
    lv_obj_set_auto_realign(label, true);

    lv_obj_t *icon = image_btn(l.icon, nullptr);
    if (!icon)
        return;
    // Replaces the button size set by image_btn; it has to come before the align, which works from
    // the current size.
    lv_obj_set_size(icon, 40, 40);
    lv_obj_align(icon, label, LV_ALIGN_OUT_LEFT_MID, -GAP, 0);

    lv_obj_t *title = lv_label_create(lv_scr_act(), nullptr);
    if (!title)
        return;
    // Set before the size, because a label in the default mode fits itself to its text and would
    // not keep 450 by 55.
    lv_label_set_long_mode(title, LV_LABEL_LONG_CROP);
    lv_obj_set_size(title, 450, 55);
    lv_label_set_align(title, LV_LABEL_ALIGN_LEFT);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(title, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_text_color(title, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_label_set_text_static(title, language_string_get(l.title));
    lv_obj_align(title, icon, LV_ALIGN_OUT_LEFT_MID, -95, 0);
}

void page_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    // With this handler the cancel button returns to the Volume page.
    setting_cancel_btn_create(back_click);
    setting_switch_btn_create(nullptr, 65, 141, 1100, SETTING_ROW_H, language_string_get(ROW_MELODY), &g_melody,
                              ud()->melody_enable, SETTING_SWITCH_KIND_SWITCH);
    for (int i = 0; i < 4; i++)
        level_create(i);
}

void page_quit(void) { ringplay_stop(); }

}  // namespace

extern const layout_t layout_setting_volume_vol = {page_enter, page_quit};

// Logs only when level_step found bar and label. Pressing on at 0 logs 0 again, although nothing
// is saved.
void setting_volume_vol_inter_tone_volume_bar_left_up(lv_obj_t *, int, uint32_t)
{
    int v = level_step(LEVEL_INTERCOM_RING, -1);
    if (v >= 0)
        printf("ring volume:%d\n", v);
}

void setting_volume_vol_inter_tone_volume_bar_right_up(lv_obj_t *, int, uint32_t)
{
    int v = level_step(LEVEL_INTERCOM_RING, 1);
    if (v >= 0)
        printf("ring volume:%d\n", v);
}
