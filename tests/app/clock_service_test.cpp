/*
 * Checks the clock service's calendar arithmetic, its range check and the way it sets and reads
 * the time, against the simulated board. The tests that involve the board's time first call
 * manual_clock, then set the wall clock and, where it matters, the RTC. Where commands count, the
 * log is cleared just before the call under test, and its exact content and order are compared.
 * Expected epoch values are in UTC seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "clock_service.h"

using ClockService = BoardTest;

// A record's date, time and weekday as one text, to compare in one step.
std::string ymdhms_w(const date_time_t &t)
{
    // Nothing is padded, so expected texts read like "2030-1-1 0:0:0 w2".
    char buf[96];
    snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d w%d", t.year, t.month, t.day, t.hour, t.minute, t.second,
             t.weekday);
    return buf;
}

TEST_F(ClockService, WeekdaysAndMonthLengths)
{
    // Weekdays run from 1 for Monday to 7 for Sunday. The February rows cover the century rule:
    // 2000 divides by 400 and has 29 days, 1900 does not and has 28.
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

TEST_F(ClockService, DateTimeValidBounds)
{
    // The first two rows are the ends of the accepted range, 2003 to 2099; each later row puts a
    // single field outside its limits.
    struct {
        int y, mo, d, h, mi, s, valid;
    } rows[] = {
        {2003, 1, 1, 0, 0, 0, 1},    {2099, 12, 31, 23, 59, 59, 1}, {2002, 12, 31, 0, 0, 0, 0},
        {2100, 1, 1, 0, 0, 0, 0},    {2024, 6, 1, 12, 60, 0, 0},    {2024, 6, 1, 12, 0, 60, 0},
        {2024, 6, 1, 24, 0, 0, 0},   {2024, 0, 1, 0, 0, 0, 0},      {2024, 13, 1, 0, 0, 0, 0},
        {2024, 6, 0, 0, 0, 0, 0},    {2024, 6, 32, 0, 0, 0, 0},     {2024, 6, 1, -1, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        date_time_t t{};
        t.year = r.y, t.month = r.mo, t.day = r.d, t.hour = r.h, t.minute = r.mi, t.second = r.s;
        EXPECT_EQ(date_time_valid(&t), r.valid) << r.y << "-" << r.mo << "-" << r.d << " " << r.h << ":" << r.mi
                                                << ":" << r.s;
    }
}

TEST_F(ClockService, ClockOf1970AtStartIsSetAndWrittenToTheRtcBeforeReadBack)
{
    manual_clock();
    board_wall_set(0);
    board_cmd_log_clear();
    EXPECT_EQ(local_time_check_init(), 1);
    // The order matters: the new time must reach the RTC before hwclock -s, or the read would
    // bring the RTC's old time back over it.
    EXPECT_EQ(board_cmd_log(), (std::vector<std::string>{"date -s 2030-01-01 00:00:00", "hwclock -w", "hwclock -s"}));
    date_time_t now{};
    local_time_get(&now);
    EXPECT_EQ(ymdhms_w(now), "2030-1-1 0:0:0 w2");  // a Tuesday
    EXPECT_EQ(board_rtc_get(), 1893456000);
}

TEST_F(ClockService, ValidClockAtStartIsReadBackFromTheRtc)
{
    manual_clock();
    board_wall_set(1718000000);  // 2024-06-10
    board_rtc_set(1718003600);   // the RTC one hour ahead
    board_cmd_log_clear();
    EXPECT_EQ(local_time_check_init(), 1);
    EXPECT_EQ(board_cmd_log(), std::vector<std::string>{"hwclock -s"});
    // The RTC wins over a wall clock that is itself valid: the wall clock has moved on by 3600
    // seconds.
    EXPECT_EQ(board_wall_sec(), 1718003600);
}

TEST_F(ClockService, LocalTimeSetRunsDateThenHwclock)
{
    manual_clock();
    date_time_t t{};
    t.year = 2024, t.month = 2, t.day = 29, t.hour = 7, t.minute = 5, t.second = 9;
    board_cmd_log_clear();
    EXPECT_EQ(local_time_set(&t), 1);
    // The command pads month, day and time to two digits, and the weekday left at 0 does not stop
    // the set.
    EXPECT_EQ(board_cmd_log(), (std::vector<std::string>{"date -s 2024-02-29 07:05:09", "hwclock -w"}));
    EXPECT_EQ(board_wall_sec(), 1709190309);
    EXPECT_EQ(board_rtc_get(), 1709190309);
}

TEST_F(ClockService, LocalTimeAndStampsFromTheBoardClock)
{
    manual_clock();
    board_wall_set(1709214330);  // 2024-02-29 13:45:30 UTC, a Thursday
    board_clock_advance_us(123456);
    date_time_t t{};
    ASSERT_EQ(local_time_get(&t), 1);
    EXPECT_EQ(ymdhms_w(t), "2024-2-29 13:45:30 w4");
    // Days of the year count from 0: 31 in January and 28 before the 29th make 59.
    EXPECT_EQ(t.yday, 59);
    // The 123456 microseconds are cut, not rounded, to 123 milliseconds.
    EXPECT_EQ(time_ms_get(), 1709214330123ull);
    EXPECT_EQ(time_us_get(), 1709214330123456ull);
    EXPECT_EQ(time_sec_minus_8h_get(), 1709214330 - 28800);

    // Past 2038 the stamps still need their 64 bits.
    board_wall_set(4102444800);  // 2100-01-01
    // Setting the wall clock also drops the fraction advanced above, so both stamps end in zeros.
    EXPECT_EQ(time_ms_get(), 4102444800000ull);
    EXPECT_EQ(time_us_get(), 4102444800000000ull);
}

TEST_F(ClockService, DateTimeToEpochNormalisesTheRecordItIsGiven)
{
    date_time_t t{};
    t.year = 2030, t.month = 1, t.day = 1;
    EXPECT_EQ(date_time_to_epoch(&t), 1893456000);
    // The conversion writes the normalised date back into the caller's record, so a caller that
    // still needs the original fields must keep a copy.
    date_time_t overflow{};
    overflow.year = 2023, overflow.month = 12, overflow.day = 32;  // one day past December
    EXPECT_EQ(date_time_to_epoch(&overflow), 1704067200);        // 2024-01-01
    EXPECT_EQ(overflow.year, 2024);
    EXPECT_EQ(overflow.month, 1);
    EXPECT_EQ(overflow.day, 1);
}

TEST_F(ClockService, MonthDaysReadTheMonthsLowByte)
{
    // Only the low byte counts: 0x102 gives 2, February of a leap year, and 0x30C gives 12. A low
    // byte outside 1 to 12 yields 0 days, as for -1, whose low byte is 255.
    struct {
        int32_t year, month, days;
    } rows[] = {{2024, 0x102, 29}, {2023, 0x30C, 31}, {2024, 0, 0}, {2024, 13, 0}, {2024, -1, 0}};
    for (const auto &r : rows) {
        date_time_t t{};
        t.year = r.year, t.month = r.month, t.day = 1;
        EXPECT_EQ(date_month_days(&t), r.days) << std::hex << r.month;
    }
}
