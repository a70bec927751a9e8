// The Active Motion Timers page: a switch and, while it is on, two date-time windows of six
// rollers each (start and end of motion detection), stored when the page is left after a roller
// was turned. A clock line shows the local time.
#include <cstdio>
#include <cstdlib>

#include "clock_service.h"
#include "language.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_setting_record.h"
#include "lv_freetype.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "user_data.h"

namespace {

// Edits the start and end of the motion window through twelve rollers, laid out and read back with
// the same COLUMNS table. page_enter fills the rollers from the user data and hands the container
// the address of g_changed; page_quit copies the rollers back and saves once if that flag is set.
// The switch does not wait for this and is saved on click. Separately, a repeating task keeps the
// clock label up to date from a shared text buffer.
constexpr int ROW_MOTION_TIMER = 106;
constexpr int ROW_ACTIVE_TIMERS = 108;
// Two refreshes a second keep the shown seconds no more than about half a second behind.
constexpr uint32_t CLOCK_PERIOD_MS = 500;
constexpr lv_coord_t ROLLER_W = 70, ROLLER_H = 182;
constexpr lv_coord_t START_Y = 25, END_Y = 260;
constexpr int FIELDS = 6;

// Columns: x and range of year, month, day, hour, minute, second.
struct column_t {
    lv_coord_t x;
    int min, max;
    // Points into a date_time_t, so one column serves both the start and the end window.
    int32_t date_time_t::*field;
};
// The index of a column is also the index into the two id arrays, so the order year to second must
// agree with them.
const column_t COLUMNS[FIELDS] = {
    {290, 2021, 2037, &date_time_t::year},  {420, 1, 12, &date_time_t::month}, {550, 1, 31, &date_time_t::day},
    {730, 0, 23, &date_time_t::hour},       {860, 0, 59, &date_time_t::minute}, {990, 0, 59, &date_time_t::second},
};

// This code only clears and reads the flag; page_enter passes its address to the container so that
// it can be set from there.
int g_changed = 0;
// The label keeps a pointer to this buffer, so it must outlive the label and cannot be a local.
// The usual text takes 19 characters plus the terminator.
char g_clock_text[32];

user_data_t *ud(void) { return user_data_get(); }

void clock_refresh(lv_obj_t *label)
{
    // Zeroed first, so a field that the call leaves alone prints as 0 and not as stack contents.
    date_time_t t{};
    local_time_get(&t);
    snprintf(g_clock_text, sizeof g_clock_text, "%04d-%02d-%02d %02d:%02d:%02d", (int)t.year, (int)t.month, (int)t.day,
             (int)t.hour, (int)t.minute, (int)t.second);
    // The pointer is the same on each call, but setting it again makes the label measure and
    // redraw the new contents.
    lv_label_set_text_static(label, g_clock_text);
}

// The label arrives as the task's user_data, given when page_enter creates the task.
void clock_task(lv_task_t *task) { clock_refresh(static_cast<lv_obj_t *>(task->user_data)); }

void switch_click(lv_obj_t *obj, int, uint32_t)
{
    int on = lv_switch_get_state(obj) ? 1 : 0;
    ud()->motion_timer_enable = (uint8_t)on;
    user_data_save();
    setting_page_cont_show(WINDOW_CONT_ID, on);
}
void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_motion); }
const layout_btn_cb_t g_switch = {nullptr, switch_click, nullptr};

// The text is not copied, so it has to live as long as the label; the callers here pass string
// literals.
void text_create(lv_obj_t *parent, const char *text, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                 const lv_font_t *font)
{
    lv_obj_t *label = lv_label_create(parent, nullptr);
    if (!label)
        return;
    // Crop mode comes before the size because a label in its default mode resizes itself to its
    // text.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_obj_set_size(label, w, h);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    if (font)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_label_set_text_static(label, text);
    lv_obj_set_pos(label, x, y);
}

void image_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *img = lv_img_create(parent, nullptr);
    if (!img)
        return;
    // Setting the source can size the image to fit it, so the fixed size follows afterwards.
    lv_img_set_src(img, &rom_img_system_time);
    lv_obj_set_pos(img, x, y);
    lv_obj_set_size(img, 81, 65);
}

void windows_create(lv_obj_t *cont)
{
    // The three arrays run in parallel, 0 for start and 1 for end. For example, w = 1 and f = 3
    // make the end hour roller at x 730, y 260, with range 0 to 23.
    const date_time_t *windows[2] = {&ud()->motion_timer_start, &ud()->motion_timer_end};
    const uint32_t *ids[2] = {MOTION_TIMER_START_IDS, MOTION_TIMER_END_IDS};
    const lv_coord_t ys[2] = {START_Y, END_Y};
    for (int w = 0; w < 2; w++)
        for (int f = 0; f < FIELDS; f++) {
            const column_t &c = COLUMNS[f];
            setting_roller_create(cont, c.x, ys[w], ROLLER_W, ROLLER_H, c.min, c.max, windows[w]->*c.field, ids[w][f]);
        }
    image_create(cont, 145, 90);
    image_create(cont, 145, 325);
    // Each mark sits in the gap between two rollers: the year roller ends at 360 and the month
    // begins at 420, so the dash takes 370 to 390. Moving a column means moving its marks too.
    const lv_coord_t dash[4][2] = {{370, 95}, {500, 95}, {500, 330}, {370, 330}};
    const lv_coord_t colon[4][2] = {{820, 90}, {945, 90}, {945, 325}, {820, 325}};
    for (int i = 0; i < 4; i++) {
        text_create(cont, "-", dash[i][0], dash[i][1], 20, 40, lv_ft_font_40);
        text_create(cont, ":", colon[i][0], colon[i][1], 20, 40, lv_ft_font_40);
    }
}

void page_enter(void)
{
    // Cleared before the rollers are built, so a change from an earlier visit does not cause a
    // save on this one.
    g_changed = 0;
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_MOTION_TIMER));
    setting_cancel_btn_create(back_click);

    lv_obj_t *clock = lv_label_create(lv_scr_act(), nullptr);
    if (clock) {
        lv_label_set_long_mode(clock, LV_LABEL_LONG_CROP);
        lv_obj_set_size(clock, 400, 43);
        lv_label_set_align(clock, LV_LABEL_ALIGN_CENTER);
        if (lv_ft_font_28)
            lv_obj_set_style_local_text_font(clock, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_obj_set_style_local_text_color(clock, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
        lv_obj_align(clock, lv_scr_act(), LV_ALIGN_IN_TOP_MID, 0, 115);
        // Filled at once, otherwise the label would show its initial text until the first task
        // run.
        clock_refresh(clock);
        lv_task_create_layout(clock_task, CLOCK_PERIOD_MS, LV_TASK_PRIO_MID, clock);
    }
    lv_obj_t *line = lv_obj_create(lv_scr_act(), nullptr);
    if (line) {
        lv_obj_set_pos(line, 72, 185);
        lv_obj_set_size(line, 1123, 1);
        lv_obj_set_style_local_bg_opa(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, setting_rgb565(0x39C7));
        lv_obj_set_style_local_border_width(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
        // The divider is decoration and must not take touches meant for the switch row, which
        // starts at the same y.
        lv_obj_set_click(line, false);
    }
    setting_switch_btn_create(nullptr, 72, 185, 1123, SETTING_ROW_H, language_string_get(ROW_ACTIVE_TIMERS), &g_switch,
                              ud()->motion_timer_enable, SETTING_SWITCH_KIND_SWITCH);
    lv_obj_t *cont = setting_page_cont_create(nullptr, 0, 300, 1280, 500, WINDOW_CONT_ID, ud()->motion_timer_enable,
                                              &g_changed, "motion detect setting cont create failed \n");
    if (cont)
        windows_create(cont);
}

// A roller's shown number, or the field unchanged when the roller is missing.
void roller_read(lv_obj_t *cont, uint32_t id, int32_t *field)
{
    lv_obj_t *roller = lv_obj_get_child_form_id(cont, id);
    if (!roller)
        return;
    char text[8];
    // The text is used and not the selected index, since the year column starts at 2021 and index
    // 0 would be stored as year 0. Eight bytes hold a four-digit year and its terminator.
    lv_roller_get_selected_str(roller, text, sizeof text);
    *field = (int32_t)strtol(text, nullptr, 10);
}

// Needs the page's widgets to still be on the active screen, because the values are read from the
// rollers themselves.
void page_quit(void)
{
    if (!g_changed)
        return;
    lv_obj_t *cont = lv_obj_get_child_form_id(lv_scr_act(), WINDOW_CONT_ID);
    if (!cont)
        return;
    // Both windows are copied in full, even if one roller was turned; a missing roller leaves its
    // field as it was.
    for (int f = 0; f < FIELDS; f++) {
        roller_read(cont, MOTION_TIMER_START_IDS[f], &(ud()->motion_timer_start.*COLUMNS[f].field));
        roller_read(cont, MOTION_TIMER_END_IDS[f], &(ud()->motion_timer_end.*COLUMNS[f].field));
    }
    user_data_save();
}

}  // namespace

extern const layout_t layout_setting_motion_timer = {page_enter, page_quit};
