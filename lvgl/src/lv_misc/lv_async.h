/*
 * Hands a callback and its argument to the task handler, to run later instead of at once.
 */
#ifndef LV_ASYNC_H
#define LV_ASYNC_H
#include "lv_types.h"
LV_C_BEGIN
typedef void (*lv_async_cb_t)(void *);
lv_res_t lv_async_call(lv_async_cb_t async_xcb, void *user_data);
LV_C_END
#endif
