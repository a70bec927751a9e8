/*
 * Interface to a wrapping 32-bit tick counter used for measuring elapsed time.
 */
#ifndef LV_HAL_TICK_H
#define LV_HAL_TICK_H
#include "../lv_misc/lv_types.h"
LV_C_BEGIN
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
LV_C_END
#endif
