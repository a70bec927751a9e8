// The cloud code's clock: POSIX seconds taken from the cloud and advanced by the board's
// monotonic clock, the cloud's time zone and daylight-saving intervals, conversions, the HTTP
// date parser and the uptime clock of the system timer.
#pragma once

#include <cstdint>

constexpr uint32_t SEC_PER_DY = 86400;
constexpr uint32_t SEC_PER_HR = 3600;
constexpr uint32_t SEC_PER_MIN = 60;
constexpr uint32_t SEC_PER_YR[2] = {31536000, 31622400};
constexpr int UNI_DST_MAX = 6;
constexpr uint32_t TIME_SYNC_AHEAD_TOLERANCE_S = 5;  // a clock ahead by up to this stays
constexpr int TIME_SYNC_FLAG_CLOUD = 1;
constexpr int uni_tick_per_ms = 1;

// Broken-down time: seconds, minutes, hours, day of month 1-31, month 0-11, years since
// 1900, weekday 0-6 with 0 = Sunday.
struct UNI_TM_S {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
};

struct UNI_DST_S {
    uint32_t start;  // POSIX seconds, inclusive
    uint32_t end;    // inclusive
};

uint64_t uni_mono_ms(void);

int uni_time_setup(void);
uint32_t uni_time_now_secs(void);
uint64_t uni_time_now_ms(void);
int uni_time_sync_secs(uint32_t secs, int flag);
int uni_time_set_tm(const UNI_TM_S *tm);
int uni_time_is_synced(void);
int __get_time_zone(const char *zone);
int uni_time_zone_offset(int *offset);
void uni_time_set_dst_table(const UNI_DST_S *table, int count);
int uni_time_in_dst(uint32_t secs);
int uni_time_now_in_dst(void);
uint32_t uni_time_dst_secs(void);
UNI_TM_S *uni_time_secs_to_tm(uint32_t secs, UNI_TM_S *tm);
uint32_t uni_time_tm_to_secs(const UNI_TM_S *tm);
int uni_time_utc_tm(UNI_TM_S *tm);
int uni_time_secs_to_local_tm(uint32_t secs, UNI_TM_S *tm);
int uni_time_local_tm(UNI_TM_S *tm);
int uni_time_dst_tm(UNI_TM_S *tm);
uint32_t uni_time_parse_gmt_date(const char *text);
int uni_time_month_index(const char *text);
int uni_get_system_time(uint32_t *secs, uint32_t *ms);
