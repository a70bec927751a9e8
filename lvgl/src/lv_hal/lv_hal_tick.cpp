#include "lv_hal_tick.h"

#include <atomic>

namespace {
/* Incremented from the tick source, read by the GUI thread. */
std::atomic<uint32_t> sys_time{0};
}

void lv_tick_inc(uint32_t tick_period) { sys_time.fetch_add(tick_period, std::memory_order_relaxed); }

uint32_t lv_tick_get(void) { return sys_time.load(std::memory_order_relaxed); }

/* Unsigned subtraction handles the wrap-around. */
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }
