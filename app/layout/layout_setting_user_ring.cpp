// The User Ringtone page: a switch and, while it is on, a stepper for each door station that
// picks one of the ring files on the SD card (previewed on every step). Without a card the switch
// shows off and a touch on it says so.
#include <cstdio>

#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_setting_volume.h"
#include "lv_freetype.h"
#include "media_store.h"
#include "ringplay.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "user_data.h"

namespace {

// Lets the user switch own ringtones on and pick one for each of two doors. The stored choice is a
// file index from 0, shown on the page as a number from 1. An arrow moves the index with
// wrap-around, saves it, rewrites the label and plays the file. The steppers are built on every
// entry, even when hidden, so the switch only has to show or hide their container. Leaving the
// page stops the preview and clears the setting when no ring file is found.
constexpr int ROW_SD_NOT_FOUND = 164;
constexpr int ROW_ENABLE = 190;
constexpr int ROW_DOOR1 = 191;
constexpr int ROW_DOOR2 = 192;
constexpr int ROW_USER_RINGTONE = 189;
constexpr int MEDIA_KIND_RING = 2;
constexpr int PREVIEW_VOLUME = 100;
constexpr lv_coord_t X = 72, W = 1123;
constexpr lv_coord_t ARROW_X = 970, ARROW_W = 21, ARROW_H = 37, ARROW_GAP = 100;

// LVGL keeps only the pointer of a static label text, so the buffers must outlive the labels, and
// each door needs its own. Twelve bytes hold even the longest 32-bit value, "-2147483648", with
// its terminator.
char g_label_text[2][12];

user_data_t *ud(void) { return user_data_get(); }

int ring_count(void)
{
    int total = 0, unviewed = 0;
    // A failed query counts as no files, which makes step() do nothing and the labels show 0.
    if (!media_file_count_get(MEDIA_KIND_RING, &total, &unviewed))
        return 0;
    return total;
}

// Ties a door to its setting and its label. The door index is 0 for door 1 and is shared by DOORS,
// LEFT, RIGHT and g_label_text.
struct door_t {
    int32_t user_data_t::*field;
    uint32_t label_id;
};
const door_t DOORS[2] = {{&user_data_t::door1_user_ring, USER_RING_DOOR1_LABEL_ID},
                         {&user_data_t::door2_user_ring, USER_RING_DOOR2_LABEL_ID}};

void label_write(int door, int count)
{
    // The label is looked up on each call because its object lasts only as long as the page.
    lv_obj_t *cont = lv_obj_get_child_form_id(lv_scr_act(), USER_RING_CONT_ID);
    lv_obj_t *label = cont ? lv_obj_get_child_form_id(cont, DOORS[door].label_id) : nullptr;
    if (!label)
        return;
    // Index 0 is shown as 1. A plain 0 means that there are no files to choose from, whatever
    // index is stored.
    snprintf(g_label_text[door], sizeof g_label_text[door], "%d", count ? (int)(ud()->*DOORS[door].field) + 1 : 0);
    lv_label_set_text_static(label, g_label_text[door]);
}

void step(int door, int delta)
{
    // Counted anew on every step, since the number of files sets the wrap-around and may have
    // changed since the page was entered.
    int count = ring_count();
    if (count <= 0)
        return;
    // A reference into the user data, so the new index must be brought into range before it is
    // saved. With 5 files, a step right from 4 gives 5 and wraps to 0; a step left from 0 gives -1
    // and wraps to 4. A stale index past the end returns to 0: with 3 files, 9 becomes 8 on a step
    // left, then 0.
    int32_t &n = ud()->*DOORS[door].field;
    n += delta;
    if (n < 0)
        n = count - 1;
    else if (n >= count)
        n = 0;
    user_data_save();
    label_write(door, count);
    // Plays by the stored index, so the label reads one higher than the number passed here.
    ringplay_start_sd(n, PREVIEW_VOLUME, door_ring_start_cb, door_ring_end_cb, 0, 1);
}

// A click action is not told which door it serves, so each arrow has its own small function.
void door1_left(lv_obj_t *, int, uint32_t) { step(0, -1); }
void door1_right(lv_obj_t *, int, uint32_t) { step(0, 1); }
void door2_left(lv_obj_t *, int, uint32_t) { step(1, -1); }
void door2_right(lv_obj_t *, int, uint32_t) { step(1, 1); }
const layout_btn_cb_t LEFT[2] = {{nullptr, door1_left, nullptr}, {nullptr, door2_left, nullptr}};
const layout_btn_cb_t RIGHT[2] = {{nullptr, door1_right, nullptr}, {nullptr, door2_right, nullptr}};

void switch_click(lv_obj_t *, int, uint32_t)
{
    ud()->user_ring_enable = !ud()->user_ring_enable;
    user_data_save();
    // The steppers already exist and keep their state; only their visibility follows the switch.
    setting_page_cont_show(USER_RING_CONT_ID, ud()->user_ring_enable);
}
void no_card_click(lv_obj_t *, int, uint32_t)
{
    toast_message(language_string_get(ROW_SD_NOT_FOUND), TOAST_ICON_ERROR, 0, 0);
}
void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_volume); }
const layout_btn_cb_t g_switch = {nullptr, switch_click, nullptr};
const layout_btn_cb_t g_no_card = {nullptr, no_card_click, nullptr};

lv_obj_t *arrow_create(lv_obj_t *parent, const void *img, const layout_btn_cb_t *record)
{
    lv_obj_t *btn = lv_obj_create(parent, nullptr);
    if (!btn)
        return nullptr;
    lv_obj_set_size(btn, ARROW_W, ARROW_H);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pattern_image(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    lv_obj_set_style_local_pattern_align(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    // The arrow is only 21 by 37, so the touch area grows by 30 on each side and 16 above and
    // below, to 81 by 69. Two arrows stand 100 apart, which leaves 40 between their areas.
    lv_obj_set_ext_click_area(btn, 30, 30, 16, 16);
    layout_obj_action_set(btn, record);
    return btn;
}

void stepper_create(lv_obj_t *cont, int door, lv_coord_t y, int title, int count)
{
    lv_obj_t *row = lv_obj_create(cont, nullptr);
    if (!row)
        return;
    lv_obj_set_pos(row, 0, y);
    lv_obj_set_size(row, W, SETTING_ROW_H);
    lv_obj_set_style_local_bg_opa(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_radius(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_border_side(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_BORDER_SIDE_BOTTOM);
    lv_obj_set_style_local_border_width(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 2);
    lv_obj_set_style_local_border_color(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, setting_rgb565(0x3186));
    lv_obj_set_style_local_border_color(row, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, setting_rgb565(0x2104));
    // The title is drawn as the row's value text, so it needs no label object of its own.
    lv_obj_set_style_local_value_str(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, language_string_get(title));
    if (lv_ft_font_28)
        lv_obj_set_style_local_value_font(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_value_align(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_IN_LEFT_MID);
    lv_obj_set_style_local_value_color(row, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_value_color(row, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, setting_rgb565(0x632C));

    // The arrows are children of the container, not of the row, which is why their position
    // includes y. Created after the row, they lie above it and get the touches first.
    lv_obj_t *left = arrow_create(cont, &rom_img_page_left, &LEFT[door]);
    lv_obj_t *right = arrow_create(cont, &rom_img_row_arrow, &RIGHT[door]);
    if (!left || !right)
        return;
    lv_obj_set_pos(left, ARROW_X, (lv_coord_t)(y + 29));
    // The left arrow covers 970 to 991, so the right one covers 1091 to 1112 and stays inside the
    // width of 1123.
    lv_obj_align(right, left, LV_ALIGN_OUT_RIGHT_MID, ARROW_GAP, 0);

    lv_obj_t *label = lv_label_create(cont, nullptr);
    if (!label)
        return;
    lv_obj_set_id(label, DOORS[door].label_id);
    // Set before the size: in LVGL's default mode the label would fit itself to its text and
    // ignore the width. At 100 wide it exactly fills the gap between the arrows, so the number
    // stands centred there.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_obj_set_size(label, 100, 35);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_align(label, left, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    // Comes after the id is set, since label_write finds the label by it.
    label_write(door, count);
}

void page_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_USER_RINGTONE));
    setting_cancel_btn_create(back_click);
    const int card = sdcard_mounted();
    lv_obj_t *sw = setting_switch_btn_create(nullptr, X, 95, W, SETTING_ROW_H, language_string_get(ROW_ENABLE),
                                             &g_switch, ud()->user_ring_enable, SETTING_SWITCH_KIND_SWITCH);
    // Created hidden unless a card is mounted and the setting is on.
    lv_obj_t *cont = setting_page_cont_create(nullptr, X, 190, W, 190, USER_RING_CONT_ID,
                                              card && ud()->user_ring_enable, nullptr,
                                              "user ring cont create failed \n");
    if (cont) {
        // Counted once, so that both steppers start from the same number.
        const int count = ring_count();
        stepper_create(cont, 0, 0, ROW_DOOR1, count);
        stepper_create(cont, 1, SETTING_ROW_H, ROW_DOOR2, count);
    }
    if (card)
        return;
    // No card: the switch shows off (the setting stays) and a cover over the row tells why.
    if (sw)
        lv_switch_off(sw, LV_ANIM_OFF);
    // Created last, so this transparent object lies above the switch. It has the same position and
    // size and takes the touches that would otherwise toggle the setting.
    lv_obj_t *cover = lv_obj_create(lv_scr_act(), nullptr);
    if (!cover)
        return;
    lv_obj_set_pos(cover, X, 95);
    lv_obj_set_size(cover, W, SETTING_ROW_H);
    lv_obj_set_style_local_bg_opa(cover, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(cover, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    layout_obj_action_set(cover, &g_no_card);
}

void page_quit(void)
{
    // A preview started by the last step would otherwise play on after the page is gone.
    ringplay_stop();
    // With no ring file to play, the setting is switched off. It is saved only when it was on,
    // which spares a needless write.
    if (ring_count() == 0 && ud()->user_ring_enable) {
        ud()->user_ring_enable = 0;
        user_data_save();
    }
}

}  // namespace

extern const layout_t layout_setting_user_ring = {page_enter, page_quit};
