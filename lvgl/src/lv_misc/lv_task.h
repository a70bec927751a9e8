/* Cooperative tasks run by lv_task_handler in priority order. */
#ifndef LV_TASK_H
#define LV_TASK_H
#include "lv_types.h"
#include "lv_ll.h"
LV_C_BEGIN

#define LV_NO_TASK_READY 0xFFFFFFFF

struct _lv_task_t;
typedef void (*lv_task_cb_t)(struct _lv_task_t *);

enum {
    LV_TASK_PRIO_OFF = 0,
    LV_TASK_PRIO_LOWEST,
    LV_TASK_PRIO_LOW,
    LV_TASK_PRIO_MID,
    LV_TASK_PRIO_HIGH,
    LV_TASK_PRIO_HIGHEST,
    _LV_TASK_PRIO_NUM,
};
typedef uint8_t lv_task_prio_t;

typedef struct _lv_task_t {
    uint32_t period;
    uint32_t last_run;
    lv_task_cb_t task_cb;
    void *user_data;
    int32_t repeat_count;
    uint8_t prio : 3;
    uint8_t reserved_flags : 5; /* free bits beside the priority for later use */
} lv_task_t;

void _lv_task_core_init(void);
uint32_t lv_task_handler(void);
lv_task_t *lv_task_create_basic(void);
lv_task_t *lv_task_create(lv_task_cb_t task_xcb, uint32_t period, lv_task_prio_t prio, void *user_data);
/* A NULL task is refused with an error line. */
void lv_task_del(lv_task_t *task);
void lv_task_set_cb(lv_task_t *task, lv_task_cb_t task_cb);
void lv_task_set_prio(lv_task_t *task, lv_task_prio_t prio);
void lv_task_set_period(lv_task_t *task, uint32_t period);
void lv_task_ready(lv_task_t *task);
void lv_task_set_repeat_count(lv_task_t *task, int32_t repeat_count);
void lv_task_reset(lv_task_t *task);
void lv_task_enable(bool en);
uint8_t lv_task_get_idle(void);
lv_task_t *lv_task_get_next(lv_task_t *task);
#define lv_task_once(task) lv_task_set_repeat_count((task), 1)

/* The list itself, for modules that walk it (tagged deletion and the like). */
lv_ll_t *_lv_task_get_ll(void);

/* Screen-tagged tasks: created like lv_task_create (priority at most LV_TASK_PRIO_HIGH), but
 * deleted together by lv_task_del_layout_all at the next screen switch. The tag is bit 3 of the
 * priority byte (the first bit of reserved_flags); lv_task_create leaves it clear. */
#define LV_TASK_FLAG_LAYOUT 0x01
lv_task_t *lv_task_create_layout(lv_task_cb_t task_xcb, uint32_t period, lv_task_prio_t prio, void *user_data);
void lv_task_del_layout_all(void);

LV_C_END
#endif
