// The calendar screen (see layout_calendar.h). The shown month lives in one static date record
// (its day is never changed by paging); the grid is 42 labels rewritten on every change.
#include "layout_calendar.h"

#include <cstdio>

#include "clock_service.h"
#include "language.h"
#include "layout_home.h"
#include "layout_setting_system_time.h"
#include "lv_freetype.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "setting_kit_style.h"


namespace {

constexpr int ROW_DATE_TIME = 43;
// March, month 3, is row 28. Row 25 itself is the Sunday heading below; months start at 1, so the
// two uses do not meet.
constexpr int ROW_MONTH_BEFORE_JANUARY = 25;  // month name = this row + month
// Weekday header rows, Sunday first.
constexpr int WEEKDAY_ROWS[CALENDAR_COLUMNS] = {25, 19, 20, 21, 22, 23, 24};
constexpr lv_coord_t WEEKDAY_X0 = 292, WEEKDAY_DX = 110, WEEKDAY_Y = 186, WEEKDAY_W = 80, WEEKDAY_H = 45;
// Cells step 113 px under headings that step 110. Their centres are x 324 against 332 in the first
// column and 1002 against 992 in the last, so changing one spacing means checking the other.
constexpr lv_coord_t CELL_X0 = 292, CELL_DX = 113, CELL_Y0 = 246, CELL_DY = 80, CELL_W = 64, CELL_H = 45;
// The disc is 60 px high and a cell 45, so moving it up by 7 puts its middle at 23, level with the
// middle of the cell.
constexpr lv_coord_t TODAY_SIZE = 60, TODAY_DX = 8, TODAY_DY = -7;
constexpr uint32_t COLOUR_OTHER_MONTH = 0x4A4A4A;  // the grey days
constexpr uint32_t COLOUR_TODAY = 0x393939;
constexpr uint32_t COLOUR_SUNDAY_END = 0xFF0A0A;  // the last column
constexpr size_t MONTH_TEXT_SIZE = 64;

// The month label holds a pointer to this record as its user data, so paging changes it in place
// and a redraw picks up the new values.
date_time_t g_shown;                     // the shown month (and the day of the label)
char g_month_text[MONTH_TEXT_SIZE] = ""; // the label's text

const layout_btn_cb_t g_prev_record = {nullptr, calendar_prev_month_up, nullptr};
const layout_btn_cb_t g_next_record = {nullptr, calendar_next_month_up, nullptr};

void clock_icon_up(lv_obj_t *, int, uint32_t)
{
    // Set before the switch, so the time page already knows where it was opened from when it is
    // entered.
    setting_system_time_from_set(SETTING_SYSTEM_TIME_FROM_CALENDAR);
    layout_switch(&layout_setting_system_time);
}
const layout_btn_cb_t g_clock_record = {nullptr, clock_icon_up, nullptr};

// Both img and record may be null: the disc behind today's number is made with neither, the arrows
// and the clock icon with both.
lv_obj_t *plain_create(lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, const void *img,
                       const layout_btn_cb_t *record)
{
    lv_obj_t *obj = lv_obj_create(lv_scr_act(), nullptr);
    if (!obj)
        return nullptr;
    lv_obj_set_size(obj, w, h);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    if (img)
        setting_kit::pattern(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img, setting_kit::PATTERN_CENTRE);
    if (record)
        layout_obj_action_set(obj, record);
    return obj;
}

lv_obj_t *label_create(lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, const char *text)
{
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    if (!label)
        return nullptr;
    // Set before the size, because a label in LVGL's default expand mode would resize itself to
    // its text.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    lv_obj_set_size(label, w, h);
    lv_obj_set_pos(label, x, y);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(label, text);
    return label;
}

void month_label_write(lv_obj_t *label)
{
    if (!label)
        return;
    const date_time_t *d = static_cast<const date_time_t *>(lv_obj_get_user_data(label));
    const char *name = language_string_get(ROW_MONTH_BEFORE_JANUARY + d->month);
    // For a language number without a format the function returns 0, and the label keeps the text
    // it had.
    if (calendar_month_text_format(g_month_text, sizeof g_month_text, language_current_get(), name, d->year,
                                   d->month, d->day))
        lv_label_set_text(label, g_month_text);
}

void cell_write(lv_obj_t *cell, int number, lv_color_t colour)
{
    char text[8];
    snprintf(text, sizeof text, "%d", number);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(cell, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_text_color(cell, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, colour);
    lv_label_set_text(cell, text);
}

// Fills the 42 cells with the tail of the previous month, the shown month and the start of the
// next. For March 2024, whose 1st is a Friday, lead is 5 and February has 29 days: the cells run
// 25 to 29, then 1 to 31, then 1 to 6.
void grid_fill(void)
{
    date_time_t first_day = g_shown;
    first_day.day = 1;
    // The remainder turns a Sunday given as 7 into 0, so a month that begins on a Sunday starts in
    // the first column with no grey days before it.
    const int lead = date_weekday_calc(&first_day) % 7;
    const int count = date_month_days(&first_day);
    date_time_t before = first_day;
    // January steps back to December of the year before, so the length is taken from the right
    // year.
    if (--before.month < 1) {
        before.month = 12;
        before.year--;
    }
    const int previous = date_month_days(&before);
    date_time_t now{};
    local_time_get(&now);
    const bool current = now.year == g_shown.year && now.month == g_shown.month;

    lv_obj_t *today = lv_obj_get_child_form_id(lv_scr_act(), CALENDAR_TODAY_ID);
    // Hidden first, because the disc may still stand where the previously shown month had it; it
    // comes back only if today falls in this month.
    if (today)
        lv_obj_set_hidden(today, true);
    int first = previous - lead + 1;
    int n = 1;
    for (int row = 0; row < CALENDAR_ROWS; row++) {
        for (int col = 0; col < CALENDAR_COLUMNS; col++) {
            lv_obj_t *cell = lv_obj_get_child_form_id(lv_scr_act(), CALENDAR_CELL_ID + 7 * row + col);
            // Cells are created in order and creation stops at the first failure, so missing ones
            // are all at the end and skipping them shifts no number.
            if (!cell)
                continue;
            if (row == 0 && col < lead) {
                cell_write(cell, first++, lv_color_hex(COLOUR_OTHER_MONTH));
            } else if (n > count) {
                // n keeps counting past the month's end: with 31 days, n = 32 is written as 1 and
                // n = 37 as 6.
                cell_write(cell, n - count, lv_color_hex(COLOUR_OTHER_MONTH));
                n++;
            } else {
                // The last column, Saturday under the Sunday-first headings, gets the red colour;
                // grey days in that column stay grey.
                cell_write(cell, n, col == CALENDAR_COLUMNS - 1 ? lv_color_hex(COLOUR_SUNDAY_END) : LV_COLOR_WHITE);
                if (current && n == now.day && today) {
                    lv_obj_set_pos(today, lv_obj_get_x(cell) + TODAY_DX, lv_obj_get_y(cell) + TODAY_DY);
                    lv_obj_set_hidden(today, false);
                }
                n++;
            }
        }
    }
}

void month_redraw(void)
{
    month_label_write(lv_obj_get_child_form_id(lv_scr_act(), CALENDAR_MONTH_LABEL_ID));
    grid_fill();
}

} // namespace

// Writes the date in the order and punctuation of the given language. For 5 March 2024, language 0
// gives "March 5,2024" and language 5 "5 March 2024". It returns 1 when a format exists; otherwise
// it returns 0 and leaves buf untouched.
int calendar_month_text_format(char *buf, size_t size, int language, const char *name, int year, int month, int day)
{
    switch (language) {
    case 0: snprintf(buf, size, "%s %d,%04d", name, day, year); break;
    case 1: snprintf(buf, size, "%04d년%d월%d일", year, month, day); break;
    case 2: snprintf(buf, size, "%s,%d,%04d", name, day, year); break;
    case 3: snprintf(buf, size, "%d-%s,%04d", day, name, year); break;
    case 4: snprintf(buf, size, "%04d年%d月%d日", year, month, day); break;
    case 5: snprintf(buf, size, "%d %s %04d", day, name, year); break;
    case 6: case 8: case 14: case 15: case 16: snprintf(buf, size, "%s, %d, %04d", name, day, year); break;
    case 7: snprintf(buf, size, "%s, %d  %04d", name, day, year); break;
    case 9: case 10: case 11: case 12: case 13: snprintf(buf, size, "%s,  %d, %04d", name, day, year); break;
    default: return 0;
    }
    return 1;
}

void calendar_prev_month_up(lv_obj_t *, int, uint32_t)
{
    // From January 2024 the month drops to 0 and becomes December 2023.
    if (--g_shown.month < 1) {
        g_shown.month = 12;
        g_shown.year--;
    }
    month_redraw();
}

void calendar_next_month_up(lv_obj_t *, int, uint32_t)
{
    // From December 2023 the month reaches 13 and becomes January 2024.
    if (++g_shown.month > 12) {
        g_shown.month = 1;
        g_shown.year++;
    }
    month_redraw();
}

void layout_calendar_enter(void)
{
    setting_head_label_create(language_string_get(ROW_DATE_TIME));
    setting_cancel_btn_create(setting_back_home);
    plain_create(27, 25, 58, 58, &rom_img_system_time, &g_clock_record);
    home_bg_display();
    plain_create(302, 128, 67, 48, &rom_img_page_left, &g_prev_record);
    plain_create(964, 128, 67, 48, &rom_img_page_right, &g_next_record);

    // Each entry starts again from the current month, whatever was paged to before. It must
    // precede month_redraw, which reads this record.
    local_time_get(&g_shown);
    // Created empty; month_redraw at the end writes the text, once the id and the user data it
    // depends on are set.
    lv_obj_t *month = label_create(430, 126, 419, 45, "");
    if (month) {
        lv_obj_set_id(month, CALENDAR_MONTH_LABEL_ID);
        lv_obj_set_user_data(month, &g_shown);
    }
    for (int col = 0; col < CALENDAR_COLUMNS; col++)
        label_create(WEEKDAY_X0 + WEEKDAY_DX * col, WEEKDAY_Y, WEEKDAY_W, WEEKDAY_H,
                     language_string_get(WEEKDAY_ROWS[col]));

    // Made before the cells, because LVGL draws later siblings on top: created after them, the
    // opaque disc would cover today's number.
    lv_obj_t *today = plain_create(0, 0, TODAY_SIZE, TODAY_SIZE, nullptr, nullptr);
    if (today) {
        lv_obj_set_id(today, CALENDAR_TODAY_ID);
        lv_obj_set_click(today, false);
        lv_obj_set_style_local_bg_opa(today, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(today, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(COLOUR_TODAY));
        // A radius of at least half the side turns the square into a circle.
        lv_obj_set_style_local_radius(today, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, TODAY_SIZE);
        lv_obj_set_hidden(today, true);
    }
    lv_obj_t *cell = nullptr;
    for (int i = 0; i < CALENDAR_ROWS * CALENDAR_COLUMNS; i++) {
        // The first pass has no label to copy and sets up mode, alignment and size; each later
        // cell is a copy of the one before and inherits them, so only position and id are set
        // anew.
        lv_obj_t *copy = lv_label_create(lv_scr_act(), cell);
        if (!copy)
            break;
        if (!cell) {
            lv_label_set_long_mode(copy, LV_LABEL_LONG_CROP);
            lv_label_set_align(copy, LV_LABEL_ALIGN_CENTER);
            lv_obj_set_size(copy, CELL_W, CELL_H);
        }
        lv_obj_set_pos(copy, CELL_X0 + CELL_DX * (i % 7), CELL_Y0 + CELL_DY * (i / 7));
        // The same numbering as 7 * row + col in grid_fill. Cell 16 is row 2, column 2, at x 518
        // and y 406.
        lv_obj_set_id(copy, CALENDAR_CELL_ID + i);
        cell = copy;
    }
    month_redraw();
}

void layout_calendar_quit(void) {}

extern const layout_t layout_calendar = {layout_calendar_enter, layout_calendar_quit};
