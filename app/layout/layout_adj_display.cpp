// The picture adjustment page: three bars (brightness, contrast, colour) over the live video of
// the door input the bus handler selected. Every step is stored at once and written to the
// decoder; the page keeps no state of its own.
#include "layout_adj_display.h"

#include <cstdio>

#include "display.h"
#include "intercom.h"
#include "language.h"
#include "layout_default.h"
#include "layout_monitor.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "monitor_channel.h"
#include "rom_res.h"
#include "tp9950.h"
#include "video_input.h"

namespace {

// ---- geometry ------------------------------------------------------------------------------------
constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 800;
constexpr int TITLE_BAR_H = 90;
constexpr int BACK_X = 40, BACK_Y = 16, BACK_SIZE = 58;
constexpr int TITLE_W = 118, TITLE_H = 47, TITLE_DY = 24;
constexpr int PANEL_Y = 300, PANEL_H = 300;
constexpr int BAR_X = 493, BAR_W = 410, BAR_H = 8, BAR_DY = 22;
// MINUS_DX counts from the bar's left end, while VALUE_DX and ICON_DX count from the minus
// button's left edge.
constexpr int STEP_BTN = 54, MINUS_DX = -60;
constexpr int VALUE_DX = -40, ICON_DX = -120;
constexpr int RESET_X = 1198, RESET_Y = 20, RESET_SIZE = 62;

// ---- colours -------------------------------------------------------------------------------------
constexpr uint16_t BAR_RGB565 = 0x0001;  // near black, not the video key
constexpr uint32_t BAR_BG = 0x666666;
constexpr uint32_t BAR_INDIC = 0x0096FF;

// ---- the rest ------------------------------------------------------------------------------------
constexpr int ROW_CONFIGURATION = 39;
constexpr int DECODER_FORMAT = 7;  // the format used last
constexpr int BUS_ADDR_ALL = 255;
constexpr int VIDEO_SKIP_ON_LEAVE = 1000;

enum icon_kind_e { ICON_NONE = 0, ICON_BRIGHTNESS = 1, ICON_CONTRAST = 2, ICON_COLOUR = 3 };

// One adjustable value: where its row is, how it is stored and how the decoder takes it.
struct adj_row_t {
    int y;
    // The value label takes bar_id + 1, so the ids of two rows must lie at least two apart (0, 2,
    // 4).
    uint32_t bar_id;
    int icon;
    int (*get)(void);
    void (*set)(int value);
    int (*decoder_set)(int value, int format);
    layout_btn_cb_t minus;
    layout_btn_cb_t plus;
};

// The order must match row_index_e, by which the click handlers pick their row. The table has
// static storage, so the addresses of its minus and plus actions stay valid after the enter
// function has returned.
const adj_row_t ROWS[] = {
    {33, ADJ_DISPLAY_OBJ_BRIGHT_BAR, ICON_BRIGHTNESS, monitor_display_bright_vol_get, monitor_display_bright_vol_set,
     tp9950_brightness_set, {nullptr, layout_adj_display_bright_minus_btn_up, nullptr},
     {nullptr, layout_adj_display_bright_plus_btn_up, nullptr}},
    {119, ADJ_DISPLAY_OBJ_CONT_BAR, ICON_CONTRAST, monitor_display_cont_vol_get, monitor_display_cont_vol_set,
     tp9950_contrast_set, {nullptr, layout_adj_display_cont_minus_btn_up, nullptr},
     {nullptr, layout_adj_display_cont_plus_btn_up, nullptr}},
    {205, ADJ_DISPLAY_OBJ_COLOR_BAR, ICON_COLOUR, monitor_display_color_vol_get, monitor_display_color_vol_set,
     tp9950_color_set, {nullptr, layout_adj_display_color_minus_btn_up, nullptr},
     {nullptr, layout_adj_display_color_plus_btn_up, nullptr}},
};
enum row_index_e { ROW_BRIGHT = 0, ROW_CONT = 1, ROW_COLOR = 2 };

const layout_btn_cb_t back_action = {nullptr, layout_adj_display_back_btn_up, nullptr};
const layout_btn_cb_t reset_action = {nullptr, layout_adj_display_reset_btn_up, nullptr};

// Puts the 16-bit value into the colour without conversion, so it holds its meaning only in a
// build with 16-bit colour depth.
lv_color_t rgb565(uint16_t raw)
{
    lv_color_t c;
    c.full = raw;
    return c;
}

// Makes a transparent, borderless object that shows just its pattern image, if one is given. It
// serves for buttons, the title and the icons; those that are not buttons have their click
// switched off by the caller.
lv_obj_t *plain_create(lv_obj_t *parent, int w, int h, const rom_img_dsc_t *img)
{
    lv_obj_t *obj = lv_obj_create(parent, nullptr);
    if (obj == nullptr)
        return nullptr;
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    if (img != nullptr)
        lv_obj_set_style_local_pattern_image(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    return obj;
}

// Makes an opaque strip over the full screen width. The id is what row_find later uses to get the
// panel back, as no object pointers are kept.
lv_obj_t *dark_cont_create(lv_obj_t *scr, int y, int h, uint32_t id)
{
    lv_obj_t *cont = lv_cont_create(scr, nullptr);
    if (cont == nullptr)
        return nullptr;
    lv_obj_set_pos(cont, 0, y);
    lv_obj_set_size(cont, SCREEN_W, h);
    lv_obj_set_style_local_bg_opa(cont, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(cont, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, rgb565(BAR_RGB565));
    lv_obj_set_style_local_border_width(cont, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(cont, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_id(cont, id);
    return cont;
}

// An unknown kind or ICON_NONE gives null, and plain_create then makes an object without a
// picture.
const rom_img_dsc_t *icon_of(int kind)
{
    switch (kind) {
    case ICON_BRIGHTNESS: return &rom_img_brightness;
    case ICON_CONTRAST: return &rom_img_contrast;
    case ICON_COLOUR: return &rom_img_colour;
    default: return nullptr;
    }
}

// The row's bar and value label in the panel; false when one is missing.
bool row_find(const adj_row_t &row, lv_obj_t **bar, lv_obj_t **label)
{
    // Ids are unique only under one parent: 0 is the title bar on the screen and also the
    // brightness bar in the panel. The bar and label must therefore be looked up in the panel, not
    // on the screen.
    lv_obj_t *panel = lv_obj_get_child_form_id(lv_scr_act(), ADJ_DISPLAY_OBJ_PANEL);
    if (panel == nullptr)
        return false;
    *bar = lv_obj_get_child_form_id(panel, row.bar_id);
    *label = lv_obj_get_child_form_id(panel, row.bar_id + 1);
    return *bar != nullptr && *label != nullptr;
}

// The one place where a value changes: the bar, the label, the stored setting and the decoder are
// updated together so that they stay equal. It checks no range; callers pass a value within 0 to
// ADJ_DISPLAY_MAX.
void row_apply(const adj_row_t &row, lv_obj_t *bar, lv_obj_t *label, int value)
{
    lv_bar_set_value(bar, int16_t(value), LV_ANIM_ON);
    lv_label_set_text_fmt(label, "%d", value);
    row.set(value);
    row.decoder_set(value, DECODER_FORMAT);
}

// One step of a row: down (-1) or up (+1) within 0..20.
void row_step(const adj_row_t &row, int step)
{
    lv_obj_t *bar = nullptr;
    lv_obj_t *label = nullptr;
    if (!row_find(row, &bar, &label))
        return;
    // The step starts from the bar, not from the stored setting. While the bar is still animating,
    // LVGL reports the animation's end value, so quick taps each count: two taps from 10 give 11
    // and then 12.
    int v = lv_bar_get_value(bar);
    // At a limit nothing is stored or sent to the decoder: from 19 a plus gives 20, and the next
    // plus returns here.
    if ((step < 0 && v <= 0) || (step > 0 && v >= ADJ_DISPLAY_MAX))
        return;
    row_apply(row, bar, label, v + step);
}

void title_bar_create(lv_obj_t *scr)
{
    lv_obj_t *bar = dark_cont_create(scr, 0, TITLE_BAR_H, ADJ_DISPLAY_OBJ_TITLE_BAR);
    if (bar == nullptr)
        return;
    lv_obj_t *back = plain_create(bar, BACK_SIZE, BACK_SIZE, &rom_img_back);
    if (back != nullptr) {
        lv_obj_set_pos(back, BACK_X, BACK_Y);
        layout_obj_action_set(back, &back_action);
    }
    lv_obj_t *title = plain_create(bar, TITLE_W, TITLE_H, nullptr);
    if (title == nullptr) {
        std::printf("create head label failed \n");
        return;
    }
    // LVGL objects take clicks by default; the title has no action, so it is taken out of touch
    // handling.
    lv_obj_set_click(title, false);
    // LVGL keeps the pointer of a value string and does not copy it, so the text must stay valid
    // as long as the title exists.
    lv_obj_set_style_local_value_str(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                     language_string_get(ROW_CONFIGURATION));
    lv_obj_set_style_local_value_font(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_value_color(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_value_align(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    lv_obj_align(title, bar, LV_ALIGN_IN_TOP_MID, 0, TITLE_DY);
}

}  // namespace

// Lays out one row from x, the bar's left end, and y, the top of the buttons. For the brightness
// row (x 493, width 410, y 33) the bar lies at y 55, the minus button at x 433, the plus button at
// 903, the label at 393 and the icon at 313, all inside the panel. The value is shown as passed,
// without being stored or sent to the decoder.
void layout_adj_display_bar_create(lv_obj_t *parent, int x, int width, int y, int max, const layout_btn_cb_t *minus,
                                   const layout_btn_cb_t *plus, uint32_t bar_id, int value, int icon)
{
    lv_obj_t *par = parent != nullptr ? parent : lv_scr_act();
    lv_obj_t *bar = lv_bar_create(par, nullptr);
    if (bar != nullptr) {
        lv_obj_set_pos(bar, x, y + BAR_DY);
        lv_obj_set_size(bar, width, BAR_H);
        lv_bar_set_range(bar, 0, int16_t(max));
        lv_bar_set_value(bar, int16_t(value), LV_ANIM_OFF);
        lv_obj_set_style_local_bg_color(bar, LV_BAR_PART_BG, LV_STATE_DEFAULT, lv_color_hex(BAR_BG));
        lv_obj_set_style_local_bg_opa(bar, LV_BAR_PART_BG, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(bar, LV_BAR_PART_INDIC, LV_STATE_DEFAULT, lv_color_hex(BAR_INDIC));
        lv_obj_set_id(bar, bar_id);
    }
    // The plus button is copied from this one, and the label and icon are aligned to it, so the
    // row ends here when it cannot be created.
    lv_obj_t *minus_btn = plain_create(par, STEP_BTN, STEP_BTN, &rom_img_minus);
    if (minus_btn == nullptr)
        return;
    lv_obj_set_pos(minus_btn, x + MINUS_DX, y);
    layout_obj_action_set(minus_btn, minus);
    // Passing minus_btn as the copy source takes over its size and styles; position, picture and
    // action are then replaced.
    lv_obj_t *plus_btn = lv_obj_create(par, minus_btn);
    if (plus_btn != nullptr) {
        lv_obj_set_pos(plus_btn, x + width, y);
        lv_obj_set_style_local_pattern_image(plus_btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_plus);
        layout_obj_action_set(plus_btn, plus);
    }
    lv_obj_t *label = lv_label_create(par, nullptr);
    if (label != nullptr) {
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_text_fmt(label, "%02d", value);
        // row_find relies on this id being one above the bar's.
        lv_obj_set_id(label, bar_id + 1);
        // Font and text are set before this, because centring uses the label's height at the time
        // of the call. Auto realign repeats the alignment when a new text changes the label's
        // size.
        lv_obj_align(label, minus_btn, LV_ALIGN_IN_LEFT_MID, VALUE_DX, 0);
        lv_obj_set_auto_realign(label, true);
    }
    lv_obj_t *ic = plain_create(par, STEP_BTN, STEP_BTN, icon_of(icon));
    if (ic != nullptr) {
        lv_obj_set_click(ic, false);
        lv_obj_align(ic, minus_btn, LV_ALIGN_IN_LEFT_MID, ICON_DX, 0);
    }
}

// Builds the page from the stored settings, so bars and labels start at what was last saved, and
// opens the monitor once the objects are in place.
void layout_adj_display_enter(void)
{
    std::printf("enter\n");
    lv_obj_t *scr = lv_scr_act();
    title_bar_create(scr);
    lv_obj_t *panel = dark_cont_create(scr, PANEL_Y, PANEL_H, ADJ_DISPLAY_OBJ_PANEL);
    // The rows must be skipped without a panel: layout_adj_display_bar_create takes a null parent
    // as the active screen, where the row ids would clash with those of the title bar and panel.
    if (panel != nullptr) {
        for (const adj_row_t &row : ROWS)
            layout_adj_display_bar_create(panel, BAR_X, BAR_W, row.y, ADJ_DISPLAY_MAX, &row.minus, &row.plus,
                                          row.bar_id, row.get(), row.icon);
        layout_circle_img_btn_create(panel, RESET_X, RESET_Y, RESET_SIZE, RESET_SIZE, "reset", &reset_action,
                                     &rom_img_reset, nullptr, 0);
    }
    monitor_open(1, MONITOR_MASK_LOCAL | MONITOR_MASK_BUS);
}

void layout_adj_display_quit(void)
{
    // The release goes to all addresses on the bus, except in the ringing state, when leaving the
    // page sends nothing. The state is read before monitor_close runs below.
    if (monitor_state_get() != MONITOR_STATE_RINGING)
        intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_RELEASE);
    refresh_video_compose_set(0);
    video_display_skip_set(VIDEO_SKIP_ON_LEAVE);
    gui_layer_fill_rect(0, 0, 0, SCREEN_W, SCREEN_H);
    refresh_screen_post();
    monitor_close();
}

void layout_adj_display_back_btn_up(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_display); }

// The step handlers ignore their arguments; row and direction are fixed by the function, and
// row_step finds the objects anew on each click.
void layout_adj_display_bright_minus_btn_up(lv_obj_t *, int, uint32_t) { row_step(ROWS[ROW_BRIGHT], -1); }
void layout_adj_display_bright_plus_btn_up(lv_obj_t *, int, uint32_t) { row_step(ROWS[ROW_BRIGHT], 1); }
void layout_adj_display_cont_minus_btn_up(lv_obj_t *, int, uint32_t) { row_step(ROWS[ROW_CONT], -1); }
void layout_adj_display_cont_plus_btn_up(lv_obj_t *, int, uint32_t) { row_step(ROWS[ROW_CONT], 1); }
void layout_adj_display_color_minus_btn_up(lv_obj_t *, int, uint32_t) { row_step(ROWS[ROW_COLOR], -1); }
void layout_adj_display_color_plus_btn_up(lv_obj_t *, int, uint32_t) { row_step(ROWS[ROW_COLOR], 1); }

// Sets each row that is off its default back to ADJ_DISPLAY_DEFAULT through row_apply, as a step
// does.
void layout_adj_display_reset_btn_up(lv_obj_t *, int, uint32_t)
{
    int stored[3];
    // All three settings are read before the first one is written, so no write can influence which
    // rows are reset. The count 3 must follow the length of ROWS.
    for (int i = 0; i < 3; i++)
        stored[i] = ROWS[i].get();
    for (int i = 0; i < 3; i++) {
        lv_obj_t *bar = nullptr;
        lv_obj_t *label = nullptr;
        // Rows already at the default cost no write: with 10, 14 and 10 stored, only contrast is
        // stored and sent again. The test uses the stored setting, not the bar.
        if (stored[i] != ADJ_DISPLAY_DEFAULT && row_find(ROWS[i], &bar, &label))
            row_apply(ROWS[i], bar, label, ADJ_DISPLAY_DEFAULT);
    }
}

// A const object at namespace scope has internal linkage by default in C++; extern makes it
// visible to the other layouts.
extern const layout_t layout_adj_display = {layout_adj_display_enter, layout_adj_display_quit};
