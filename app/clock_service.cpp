// Clock services over the board clock.
#include "clock_service.h"

#include <time.h>

#include <cstdio>

#include "board/board.h"

// Turns the board clock into millisecond and microsecond stamps, and converts between epoch
// seconds and date-time records in the local zone. Setting the time goes through the date and
// hwclock commands, so the system clock changes first and the RTC is copied from it. The start-up
// check reads local time, writes a default when a field is out of range, then loads the system
// clock from the RTC.
uint64_t time_ms_get(void)
{
    int64_t sec;
    int32_t usec;
    board_wall_time(&sec, &usec);
    return uint64_t(sec) * 1000u + uint64_t(usec) / 1000u;
}

uint64_t time_us_get(void)
{
    int64_t sec;
    int32_t usec;
    board_wall_time(&sec, &usec);
    return uint64_t(sec) * 1000000u + uint64_t(usec);
}

int64_t time_sec_minus_8h_get(void)
{
    return board_wall_sec() - 28800;
}

int local_time_get(date_time_t *out)
{
    time_t t = time_t(board_wall_sec());
    struct tm tm {};
    localtime_r(&t, &tm);
    out->second = tm.tm_sec;
    out->minute = tm.tm_min;
    out->hour = tm.tm_hour;
    out->day = tm.tm_mday;
    out->month = tm.tm_mon + 1;
    out->year = tm.tm_year + 1900;
    out->yday = tm.tm_yday;
    out->isdst = tm.tm_isdst;
    out->gmtoff = int32_t(tm.tm_gmtoff);
    // Reads day, month and year from the record, so those must be filled first.
    out->weekday = date_weekday_calc(out);
    return 1;
}

int local_time_set(const date_time_t *time)
{
    char date[64];
    snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month, time->day, time->hour,
             time->minute, time->second);
    board_cmd_run({"date", "-s", date});
    board_cmd_run({"hwclock", "-w"});
    return 1;
}

int date_time_valid(const date_time_t *t)
{
    // The unsigned cast turns a negative field into a huge number, which then fails the upper
    // bound.
    auto in = [](int32_t v, uint32_t lo, uint32_t hi) { return uint32_t(v) >= lo && uint32_t(v) <= hi; };
    return in(t->year, 2003, 2099) && in(t->month, 1, 12) && in(t->day, 1, 31) && in(t->hour, 0, 23) &&
           in(t->minute, 0, 59) && in(t->second, 0, 59);
}

int local_time_check_init(void)
{
    date_time_t now{};
    local_time_get(&now);
    if (!date_time_valid(&now)) {
        date_time_t t{};
        t.year = 2030;
        t.month = 1;
        t.day = 1;
        local_time_set(&t);
    }
    // Must follow the default's hwclock -w; run earlier, it would load the old RTC time.
    rtc_to_system_time();
    return 1;
}

void rtc_to_system_time(void)
{
    board_cmd_run({"hwclock", "-s"});
}

// Gives Monday 1 to Sunday 7. January and February count as months 13 and 14 of the year before:
// 2030-01-01 becomes month 13 of 2029, the sum is 2556, 2556 % 7 is 1, so the result is 2,
// Tuesday.
int date_weekday_calc(const date_time_t *t)
{
    int d = t->day, m = t->month, y = t->year;
    if (m == 1 || m == 2) {
        m += 12;
        y -= 1;
    }
    return (d + 2 * m + 3 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7 + 1;
}

int date_month_days(const date_time_t *t)
{
    int m = t->month & 0xFF;
    int y = t->year;
    switch (m) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 4: case 6: case 9: case 11:
        return 30;
    case 2:
        return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : 28;
    default:
        // 0 marks a month outside 1..12.
        return 0;
    }
}

namespace {

int64_t epoch_of(date_time_t *t, int isdst)
{
    struct tm tm {};
    tm.tm_sec = t->second;
    tm.tm_min = t->minute;
    tm.tm_hour = t->hour;
    tm.tm_mday = t->day;
    tm.tm_mon = t->month - 1;
    tm.tm_year = t->year - 1900;
    tm.tm_isdst = isdst;
    int64_t r = int64_t(mktime(&tm));
    // mktime has normalised the fields, so 31 April comes back as 1 May; weekday, yday, isdst and
    // gmtoff keep their old values.
    t->second = tm.tm_sec;
    t->minute = tm.tm_min;
    t->hour = tm.tm_hour;
    t->day = tm.tm_mday;
    t->month = tm.tm_mon + 1;
    t->year = tm.tm_year + 1900;
    return r;
}

}  // namespace

int64_t date_time_to_epoch(date_time_t *t)
{
    return epoch_of(t, -1);  // the zone's rule decides whether summer time applies
}

int64_t date_time_to_epoch_standard(date_time_t *t)
{
    // Where summer time is in force, the hour written back moves on: with a one-hour shift, 12:00
    // in July returns as 13:00.
    return epoch_of(t, 0);
}
