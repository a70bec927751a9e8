// The calendar screen: a month grid with today marked, month paging and the way to the system
// time page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/layout.h"

extern const layout_t layout_calendar;

// Object ids of the calendar screen.
constexpr uint32_t CALENDAR_MONTH_LABEL_ID = 1;
constexpr uint32_t CALENDAR_TODAY_ID = 2;
constexpr uint32_t CALENDAR_CELL_ID = 4096;  // + 7·row + column, column 0 = Sunday
constexpr int CALENDAR_ROWS = 6;
constexpr int CALENDAR_COLUMNS = 7;

void layout_calendar_enter(void);
void layout_calendar_quit(void);
// Clicked actions of the month arrows.
void calendar_prev_month_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void calendar_next_month_up(struct _lv_obj_t *obj, int event, uint32_t mask);
// The month line of a language column into buf (size bytes): 0 when the language has none.
int calendar_month_text_format(char *buf, size_t size, int language, const char *month_name, int year, int month,
                               int day);
