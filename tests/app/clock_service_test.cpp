#include <gtest/gtest.h>

#include "../support/board_fixture.h"
#include "clock_service.h"

using ClockService = BoardTest;

TEST_F(ClockService, WeekdaysAndMonthLengths)
{
    struct {
        int y, m, d, weekday, days;
    } rows[] = {
        {2024, 1, 1, 1, 31}, {2023, 12, 31, 7, 31}, {2000, 2, 10, 4, 29}, {1900, 2, 1, 4, 28}, {2023, 2, 1, 3, 28},
    };
    for (const auto &r : rows) {
        date_time_t t{};
        t.year = r.y;
        t.month = r.m;
        t.day = r.d;
        EXPECT_EQ(date_weekday_calc(&t), r.weekday) << r.y << "-" << r.m << "-" << r.d;
        EXPECT_EQ(date_month_days(&t), r.days) << r.y << "-" << r.m;
    }
}
