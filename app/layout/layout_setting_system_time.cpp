// The system time page (see layout_setting_system_time.h). The clock is set through the clock
// service (system clock and real-time clock of the board), never anywhere else.
#include "layout_setting_system_time.h"

#include <cstdio>
#include <cstdlib>

#include "clock_service.h"
#include "language.h"
#include "layout_calendar.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "setting_kit.h"
#include "standby.h"

namespace {

// Shows the local time on six rollers and writes the clock only when the page is left after a
// roller was turned. One table drives both directions: entering creates a roller from each row,
// and quitting finds it by the same id and stores its number through the same member pointer. The
// quit step therefore needs the page's objects still on the screen. Callers set the origin
// beforehand, as the back button uses it to pick the page to return to.
constexpr int ROW_DATE_TIME = 43;
constexpr lv_coord_t CONT_W = 1280, CONT_H = 266;
constexpr lv_coord_t ROLLER_Y = 40, ROLLER_W = 70, ROLLER_H = 182;
constexpr lv_coord_t SEP_W = 44, SEP_H = 90;
// Room for the longest text, a four-digit year, and its terminator.
constexpr size_t ROLLER_TEXT_SIZE = 8;

struct roller_def_t {
    uint32_t id;
    lv_coord_t x;
    int min, max;
    // A member pointer lets the same loop body read or write whichever field the row names.
    int32_t date_time_t::*field;
};
// The day range is fixed at 31 whatever month is selected; the quit step corrects it.
const roller_def_t ROLLERS[] = {
    {SYSTEM_TIME_YEAR_ID, 150, SYSTEM_TIME_YEAR_MIN, SYSTEM_TIME_YEAR_MAX, &date_time_t::year},
    {SYSTEM_TIME_MONTH_ID, 310, 1, 12, &date_time_t::month},
    {SYSTEM_TIME_DAY_ID, 470, 1, 31, &date_time_t::day},
    {SYSTEM_TIME_HOUR_ID, 690, 0, 23, &date_time_t::hour},
    {SYSTEM_TIME_MINUTE_ID, 850, 0, 59, &date_time_t::minute},
    {SYSTEM_TIME_SECOND_ID, 1010, 0, 59, &date_time_t::second},
};
struct separator_def_t {
    lv_coord_t x;
    const char *text;
};
// Each x lies between two rollers: the year roller covers 150 to 220, the dash 235 to 279, and the
// month roller starts at 310.
const separator_def_t SEPARATORS[] = {{235, "-"}, {400, "-"}, {780, ":"}, {960, ":"}};

// Entering the page does not reset it, so it holds until the next setting_system_time_from_set.
// With NONE the back button switches nowhere.
uint8_t g_from = SETTING_SYSTEM_TIME_FROM_NONE;
int g_changed = 0;  // set by the rollers when one is turned

void back_up(lv_obj_t *, int, uint32_t)
{
    if (g_from == SETTING_SYSTEM_TIME_FROM_DATETIME)
        layout_switch(&layout_setting_datetime);
    else if (g_from == SETTING_SYSTEM_TIME_FROM_CALENDAR)
        layout_switch(&layout_calendar);
}

void separator_create(lv_obj_t *cont, const separator_def_t &def)
{
    lv_obj_t *obj = lv_obj_create(cont, nullptr);
    if (!obj)
        return;
    lv_obj_set_size(obj, SEP_W, SEP_H);
    // Centred in the container's height: (266 - 90) / 2 = 88.
    lv_obj_set_pos(obj, def.x, (CONT_H - SEP_H) / 2);
    lv_obj_set_click(obj, false);
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_value_str(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, def.text);
    if (lv_ft_font_40)
        lv_obj_set_style_local_value_font(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_40);
    lv_obj_set_style_local_value_color(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
}

// Days of a month of the Gregorian calendar.
int month_days(int year, int month)
{
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1 to 12 would index past the table; 31 leaves the day as it is.
    if (month < 1 || month > 12)
        return 31;
    // Century years are leap only when divisible by 400: February has 29 days in 2024 and 2000,
    // but 28 in 2023 and 2100.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

} // namespace

void setting_system_time_from_set(int from) { g_from = (uint8_t)from; }
int setting_system_time_from_get(void) { return g_from; }

void layout_setting_system_time_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_DATE_TIME));
    setting_cancel_btn_create(back_up);
    // Cleared before any early return, or a change from an earlier visit would make the quit step
    // write the clock again.
    g_changed = 0;

    lv_obj_t *cont = lv_obj_create(lv_scr_act(), nullptr);
    if (!cont) {
        printf("create system time cont failed ");
        return;
    }
    lv_obj_set_size(cont, CONT_W, CONT_H);
    lv_obj_align(cont, nullptr, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_local_bg_opa(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    // The flag's address is put on the rollers' parent before they are created, so it is in place
    // when one is turned.
    lv_obj_set_user_data(cont, &g_changed);
    lv_obj_set_id(cont, SYSTEM_TIME_CONT_ID);

    date_time_t now{};
    local_time_get(&now);
    for (const roller_def_t &def : ROLLERS)
        setting_roller_create(cont, def.x, ROLLER_Y, ROLLER_W, ROLLER_H, def.min, def.max, now.*def.field, def.id);
    for (const separator_def_t &def : SEPARATORS)
        separator_create(cont, def);
}

void layout_setting_system_time_quit(void)
{
    // The rollers keep the time of entry. Writing them back untouched would lose the time spent
    // here: entered at 12:00:00 and left at 12:00:40, the clock would fall back 40 seconds.
    if (!g_changed)
        return;
    lv_obj_t *cont = lv_obj_get_child_form_id(lv_scr_act(), SYSTEM_TIME_CONT_ID);
    if (!cont)
        return;
    // Standby is held off while the clock jumps. The early returns come before this line, so every
    // path that disables it also reaches the restart below.
    standby_disable();
    date_time_t time{};
    for (const roller_def_t &def : ROLLERS) {
        lv_obj_t *roller = lv_obj_get_child_form_id(cont, def.id);
        // Starts empty, so that strtol gives 0 for a roller that isn't found.
        char text[ROLLER_TEXT_SIZE] = "";
        if (roller)
            lv_roller_get_selected_str(roller, text, sizeof text);
        // Base 10 is stated because automatic detection would take a leading zero as octal: "08"
        // must give 8.
        time.*def.field = (int32_t)strtol(text, nullptr, 10);
    }
    // The rollers offer 31 days in every month: a day past the month's end is its last day, as
    // a user means it, not a day of the next month.
    int last = month_days(time.year, time.month);
    // 31 April becomes 30 April, and 30 February 2023 becomes the 28th.
    if (time.day > last)
        time.day = last;
    local_time_set(&time);
    standby_timer_restart(1);
}

extern const layout_t layout_setting_system_time = {layout_setting_system_time_enter, layout_setting_system_time_quit};
