// Clock services: wall-clock time stamps, local time, the RTC and date arithmetic.
#pragma once

#include <cstdint>

#include "user_data.h"

uint64_t time_ms_get(void);
uint64_t time_us_get(void);
int64_t time_sec_minus_8h_get(void);

int local_time_get(date_time_t *out);
int local_time_set(const date_time_t *time);
int date_time_valid(const date_time_t *time);
int local_time_check_init(void);
void rtc_to_system_time(void);
int date_weekday_calc(const date_time_t *time);
int date_month_days(const date_time_t *time);
// Changes the record it is given (as mktime does); callers pass a copy.
int64_t date_time_to_epoch(date_time_t *time);
// As date_time_to_epoch, with the date-time taken as standard time whatever the season (the
// clips' times for the phone, which are stamped without summer time).
int64_t date_time_to_epoch_standard(date_time_t *time);
