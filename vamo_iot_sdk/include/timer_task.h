// Local data-point timers: the cloud's list of weekly and one-time timers mirrored in memory
// and in the key-value store ("timer_arr"), checked every 15 s in the "cmmod" thread, so that
// a due timer sets its data points also while the cloud connection is down.
#pragma once

#include <cstdint>

#include "msg_queue.h"

constexpr uint32_t TIMER_TICK_MS = 15000;
constexpr int TIMER_CLOUD_MAX = 30;      // a larger list in the cloud is not fetched
constexpr int TIMER_PAGE = 6;            // items per page of the cloud's list
constexpr int TIMER_REFRESH_DUE = 99;    // a refresh is due when the counter passes this
constexpr int TIMER_REFRESH_SOON = 98;   // two ticks from now
constexpr int TIMER_REFRESH_RETRY = 60;  // 40 ticks after a failure
constexpr const char *TIMER_KV_KEY = "timer_arr";
constexpr const char *TIMER_LOG_SEQ = "timer";

enum TIMER_STATE_E { TIMER_FREE = 0, TIMER_ARMED = 1, TIMER_FIRED = 2 };

// Weekday bits of a weekly timer, Sunday first.
constexpr uint32_t TIMER_WEEK_SUN = 0x40;
constexpr uint32_t TIMER_WEEK_ALL = 0x7F;

struct timer_task_t {
    uint8_t state;  // TIMER_STATE_E
    uint8_t hour;
    uint8_t min;
    uint8_t loop;  // 1 weekly, 0 one-time
    char *id;      // the cloud's id, or none
    union {
        struct {
            uint16_t year;
            uint8_t month;  // 1-12
            uint8_t day;    // 1-31
        } date;
        uint32_t week;  // weekday mask
    } when;
    char *dps;  // JSON object text of the data points to set
};
static_assert(sizeof(timer_task_t::when) == 4, "one-time date or weekday mask");

int timer_task_init(int capacity);
void timer_task_refresh_soon(void);
// The number of live tasks.
int timer_task_count(void);
// Frees the list and the tick timer (program end; a later init starts afresh).
void timer_task_release(void);
// The tick (cmmod thread).
void __timer_task_tick_cb(TIMER_MSG_S *tm);
