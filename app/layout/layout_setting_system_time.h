// The system time page: six rollers (year .. second) that set the board's clock when the page
// is left after one was turned. Its back button returns to the page that opened it.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_setting_system_time;

// Where the page was opened from: its back button returns there.
enum setting_system_time_from_e {
    SETTING_SYSTEM_TIME_FROM_NONE = 0,
    SETTING_SYSTEM_TIME_FROM_CALENDAR = 1,
    SETTING_SYSTEM_TIME_FROM_DATETIME = 2,
};
void setting_system_time_from_set(int from);
int setting_system_time_from_get(void);

// Object ids: the roller container and its rollers.
constexpr uint32_t SYSTEM_TIME_CONT_ID = 1;
constexpr uint32_t SYSTEM_TIME_YEAR_ID = 2;
constexpr uint32_t SYSTEM_TIME_MONTH_ID = 3;
constexpr uint32_t SYSTEM_TIME_DAY_ID = 4;
constexpr uint32_t SYSTEM_TIME_HOUR_ID = 5;
constexpr uint32_t SYSTEM_TIME_MINUTE_ID = 6;
constexpr uint32_t SYSTEM_TIME_SECOND_ID = 7;
constexpr int SYSTEM_TIME_YEAR_MIN = 2021;
constexpr int SYSTEM_TIME_YEAR_MAX = 2037;

void layout_setting_system_time_enter(void);
void layout_setting_system_time_quit(void);
