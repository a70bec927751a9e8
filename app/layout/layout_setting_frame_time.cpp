// The loop-playback time page: loop playback all day, or within a daily window set on four
// rollers, stored when the page is left after a roller was turned.
#include <cstdio>
#include <cstdlib>

#include "language.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "setting_page.h"
#include "user_data.h"

using namespace setting_page;

namespace {

constexpr int ROW_LOOP_PLAYBACK = 113;
constexpr int ROW_TIME = 117;
constexpr int ROW_START = 118;
constexpr int ROW_END = 119;
constexpr uint32_t CONT_ID = 3;
constexpr uint32_t START_HOUR_ID = 4;
constexpr uint32_t START_MINUTE_ID = 5;
constexpr uint32_t END_HOUR_ID = 6;
constexpr uint32_t END_MINUTE_ID = 7;
// Start and end of the window are kept as minutes since midnight: 8:30 is 510, and the latest time
// the rollers offer, 23:59, is 1439.
constexpr int MINUTES_PER_HOUR = 60;

// Set when a roller was turned since the page was entered.
int g_changed = 0;

lv_obj_t *cont_obj(void) { return lv_obj_get_child_form_id(lv_scr_act(), CONT_ID); }

void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_frame); }

// Mode 0 plays all day and mode 1 uses the window. Ids 1 and 2 are the two check boxes. The mode
// is stored right away, unlike the window times, which wait until the page is left.
void mode_choose(int mode)
{
    check_set(lv_obj_get_child_form_id(lv_scr_act(), 1), mode == 0);
    check_set(lv_obj_get_child_form_id(lv_scr_act(), 2), mode != 0);
    lv_obj_t *cont = cont_obj();
    if (cont)
        lv_obj_set_hidden(cont, mode == 0);
    user_data_get()->loop_playback_mode = (uint8_t)mode;
    user_data_save();
}

void loop_click(lv_obj_t *, int, uint32_t) { mode_choose(0); }
void window_click(lv_obj_t *, int, uint32_t) { mode_choose(1); }

const layout_btn_cb_t g_loop_record = {nullptr, loop_click, nullptr};
const layout_btn_cb_t g_window_record = {nullptr, window_click, nullptr};

// Draws a text as the value string of an empty object. LVGL keeps the pointer and does not copy,
// so the text must outlive the object, as the ":" literal does. The object is not returned;
// callers fetch it as the newest child of the container.
void text_obj(lv_obj_t *cont, const char *text, const lv_font_t *font, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t *obj = lv_obj_create(cont, nullptr);
    if (!obj)
        return;
    lv_obj_set_size(obj, w, h);
    lv_obj_set_click(obj, false);
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_value_str(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, text);
    if (font)
        lv_obj_set_style_local_value_font(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_value_color(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_value_align(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    lv_obj_set_user_data(obj, nullptr);
}

// Places the caption directly left of an hour roller, centred on its height. It must run after the
// roller is created, since it is aligned to it.
void caption_create(lv_obj_t *cont, lv_obj_t *roller, int row)
{
    text_obj(cont, language_string_get(row), lv_ft_font_28, 95, 47);
    lv_obj_t *caption = lv_obj_get_child(cont, nullptr);  // the newest child
    if (caption && roller)
        lv_obj_align(caption, roller, LV_ALIGN_OUT_LEFT_MID, 0, 0);
}

// The y of 88 and the height of 184 match the rollers, so the colon is level with the selected
// row. The x values 404 and 966 fall in the gaps between hour and minute, 383 to 466 and 942 to
// 1025.
void colon_create(lv_obj_t *cont, lv_coord_t x)
{
    text_obj(cont, ":", lv_ft_font_40, 44, 184);
    lv_obj_t *colon = lv_obj_get_child(cont, nullptr);
    if (colon)
        lv_obj_set_pos(colon, x, 88);
}

// Reads the number from the selected line's text. Base 10 is given explicitly so that a text such
// as "08" would read as 8 and not as octal. A roller that is not found counts as 0.
int roller_value(lv_obj_t *cont, uint32_t id)
{
    lv_obj_t *roller = lv_obj_get_child_form_id(cont, id);
    if (!roller)
        return 0;
    char text[8] = "";
    lv_roller_get_selected_str(roller, text, sizeof text);
    return (int)strtol(text, nullptr, 10);
}

void layout_setting_frame_time_enter(void)
{
    user_data_t *u = user_data_get();
    frame_create(-1, back_click);
    lv_obj_t *loop = setting_switch_btn_create(nullptr, 56, 95, 1123, SETTING_ROW_H, language_string_get(ROW_LOOP_PLAYBACK),
                                               &g_loop_record, u->loop_playback_mode == 0, SETTING_SWITCH_KIND_CHOICE);
    if (loop)
        lv_obj_set_id(loop, 1);
    lv_obj_t *window = setting_switch_btn_create(nullptr, 56, 190, 1123, SETTING_ROW_H, language_string_get(ROW_TIME),
                                                 &g_window_record, u->loop_playback_mode != 0, SETTING_SWITCH_KIND_CHOICE);
    if (window)
        lv_obj_set_id(window, 2);

    // Cleared on each entry, because the variable outlives the page and a turn from an earlier
    // visit would otherwise cause a save. Its address goes into the container's user data below,
    // which ties the rollers' parent to this flag.
    g_changed = 0;
    lv_obj_t *cont = lv_obj_create(lv_scr_act(), nullptr);
    if (!cont)
        return;
    lv_obj_set_id(cont, CONT_ID);
    lv_obj_set_pos(cont, 0, 350);
    lv_obj_set_size(cont, 1280, 372);
    lv_obj_set_style_local_bg_opa(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_user_data(cont, &g_changed);
    // In all-day mode the rollers are created but hidden, so mode_choose can show them later
    // without rebuilding the page.
    lv_obj_set_hidden(cont, u->loop_playback_mode == 0);
    // Quotient and remainder by 60 give the roller positions: a start of 510 sets hour 8 and
    // minute 30.
    int start = u->loop_playback_start, end = u->loop_playback_end;
    lv_obj_t *start_hour = setting_roller_create(cont, 283, 88, 100, 184, 0, 23, start / MINUTES_PER_HOUR, START_HOUR_ID);
    setting_roller_create(cont, 466, 88, 100, 184, 0, 59, start % MINUTES_PER_HOUR, START_MINUTE_ID);
    lv_obj_t *end_hour = setting_roller_create(cont, 842, 88, 100, 184, 0, 23, end / MINUTES_PER_HOUR, END_HOUR_ID);
    setting_roller_create(cont, 1025, 88, 100, 184, 0, 59, end % MINUTES_PER_HOUR, END_MINUTE_ID);
    caption_create(cont, start_hour, ROW_START);
    caption_create(cont, end_hour, ROW_END);
    colon_create(cont, 404);
    colon_create(cont, 966);
}

// Reads the times back from the rollers, so it depends on them still being on the screen. If no
// roller was turned, nothing is written. Otherwise all four are read: 22:15 becomes 22 * 60 + 15 =
// 1335. The order of the two times is not checked, so 22:00 to 6:00 is stored as 1320 and 360.
void layout_setting_frame_time_quit(void)
{
    lv_obj_t *cont = cont_obj();
    if (!cont || !g_changed)
        return;
    user_data_t *u = user_data_get();
    u->loop_playback_start = roller_value(cont, START_HOUR_ID) * MINUTES_PER_HOUR + roller_value(cont, START_MINUTE_ID);
    u->loop_playback_end = roller_value(cont, END_HOUR_ID) * MINUTES_PER_HOUR + roller_value(cont, END_MINUTE_ID);
    printf("time start:%d, end:%d \n", (int)u->loop_playback_start, (int)u->loop_playback_end);
    user_data_save();
}

} // namespace

extern const layout_t layout_setting_frame_time = {layout_setting_frame_time_enter, layout_setting_frame_time_quit};
