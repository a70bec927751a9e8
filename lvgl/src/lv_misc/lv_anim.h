/* Animations: a value moved from start to end over time along a path. */
#ifndef LV_ANIM_H
#define LV_ANIM_H
#include "lv_types.h"
#include "lv_area.h"
LV_C_BEGIN

enum { LV_ANIM_OFF, LV_ANIM_ON };
typedef uint8_t lv_anim_enable_t;
/* Callbacks and setters use the 16-bit coordinate type, although the struct stores its values as
   int32_t; values outside the int16_t range don't fit. */
typedef lv_coord_t lv_anim_value_t;
/* ready_handler treats this value specially, so the largest finite count is 0xFFFE. */
#define LV_ANIM_REPEAT_INFINITE 0xFFFF
/* Must equal 1 << LV_ANIM_RES_SHIFT, because value_at divides by shifting. */
#define LV_ANIM_RESOLUTION 1024
#define LV_ANIM_RES_SHIFT 10

struct _lv_anim_t;
struct _lv_anim_path_t;
typedef lv_anim_value_t (*lv_anim_path_cb_t)(const struct _lv_anim_path_t *, const struct _lv_anim_t *);

/* The path callback receives this struct, which is how it reaches its own user_data. */
typedef struct _lv_anim_path_t {
    lv_anim_path_cb_t cb;
    void *user_data;
} lv_anim_path_t;

/* The shape of a plain setter, object first and value second, so such functions can be used
   directly. */
typedef void (*lv_anim_exec_xcb_t)(void *, lv_anim_value_t);
typedef void (*lv_anim_custom_exec_cb_t)(struct _lv_anim_t *, lv_anim_value_t);
typedef void (*lv_anim_ready_cb_t)(struct _lv_anim_t *);
typedef void (*lv_anim_start_cb_t)(struct _lv_anim_t *);

/* Filled in by the caller as a template and copied by lv_anim_start, so it may live on the stack.
   After the start, changes to the template don't affect the running copy. */
typedef struct _lv_anim_t {
    void *var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_ready_cb_t ready_cb;
    lv_anim_path_t path;
    int32_t start;
    /* The last value computed, compared with the next one to decide whether exec_cb is needed. */
    int32_t current;
    int32_t end;
    int32_t time;
    /* Clock of the current run: negative while a delay is pending, then 0 up to time. */
    int32_t act_time;
    uint32_t playback_delay;
    /* Zero means no playback; any other value is the length of the way back. */
    uint32_t playback_time;
    uint32_t repeat_delay;
    uint16_t repeat_cnt;
    uint8_t early_apply : 1;
    lv_anim_user_data_t user_data;
    /* Keeps the forward duration, since time is overwritten with playback_time during playback. */
    uint32_t time_orig;
    uint8_t playback_now : 1;
    /* Marks nodes already stepped in this task pass, so a restart from the list head doesn't
       advance them twice. */
    uint32_t has_run : 1;
} lv_anim_t;

extern const lv_anim_path_t lv_anim_path_def;

void _lv_anim_core_init(void);
void lv_anim_init(lv_anim_t *a);
static inline void lv_anim_set_var(lv_anim_t *a, void *var) { a->var = var; }
static inline void lv_anim_set_exec_cb(lv_anim_t *a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
static inline void lv_anim_set_time(lv_anim_t *a, uint32_t duration) { a->time = (int32_t)duration; }
/* The delay is stored as a negative clock: 200 becomes act_time = -200, and each task pass adds
   the elapsed ticks. */
static inline void lv_anim_set_delay(lv_anim_t *a, uint32_t delay) { a->act_time = -(int32_t)delay; }
static inline void lv_anim_set_values(lv_anim_t *a, lv_anim_value_t start, lv_anim_value_t end)
{
    a->start = start;
    a->current = start;
    a->end = end;
}
static inline void lv_anim_set_custom_exec_cb(lv_anim_t *a, lv_anim_custom_exec_cb_t exec_cb)
{
    a->var = a;
    a->exec_cb = (lv_anim_exec_xcb_t)exec_cb;
}
/* Copies the struct, so the path may be temporary, but whatever its user_data points to must stay
   alive. */
static inline void lv_anim_set_path(lv_anim_t *a, const lv_anim_path_t *path) { a->path = *path; }
static inline void lv_anim_set_start_cb(lv_anim_t *a, lv_anim_ready_cb_t start_cb) { a->start_cb = start_cb; }
static inline void lv_anim_set_ready_cb(lv_anim_t *a, lv_anim_ready_cb_t ready_cb) { a->ready_cb = ready_cb; }
static inline void lv_anim_set_playback_time(lv_anim_t *a, uint32_t time) { a->playback_time = time; }
static inline void lv_anim_set_playback_delay(lv_anim_t *a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_repeat_count(lv_anim_t *a, uint16_t cnt) { a->repeat_cnt = cnt; }
static inline void lv_anim_set_repeat_delay(lv_anim_t *a, uint32_t delay) { a->repeat_delay = delay; }
static inline void lv_anim_set_early_apply(lv_anim_t *a, bool en) { a->early_apply = en; }
static inline void lv_anim_path_init(lv_anim_path_t *path)
{
    path->cb = lv_anim_path_def.cb;
    path->user_data = NULL;
}
static inline void lv_anim_path_set_cb(lv_anim_path_t *path, lv_anim_path_cb_t cb) { path->cb = cb; }
static inline void lv_anim_path_set_user_data(lv_anim_path_t *path, void *user_data) { path->user_data = user_data; }
/* Undoes the negation of lv_anim_set_delay, so it is meaningful while the clock has not passed 0. */
static inline uint32_t lv_anim_get_delay(lv_anim_t *a) { return (uint32_t)(-a->act_time); }

void lv_anim_start(lv_anim_t *a);
/* Returns true if at least one animation was removed; a NULL exec_cb removes all those of var. */
bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_del_all(void);
/* The result points into the live list and becomes invalid once that animation ends or is deleted. */
lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb);
static inline bool lv_anim_custom_del(lv_anim_t *a, lv_anim_custom_exec_cb_t exec_cb)
{
    return lv_anim_del(a ? a->var : NULL, (lv_anim_exec_xcb_t)exec_cb);
}
uint16_t lv_anim_count_running(void);
uint32_t lv_anim_speed_to_time(uint32_t speed, lv_anim_value_t start, lv_anim_value_t end);
void lv_anim_refr_now(void);

lv_anim_value_t lv_anim_path_linear(const lv_anim_path_t *path, const lv_anim_t *a);
lv_anim_value_t lv_anim_path_ease_in(const lv_anim_path_t *path, const lv_anim_t *a);
lv_anim_value_t lv_anim_path_ease_out(const lv_anim_path_t *path, const lv_anim_t *a);
lv_anim_value_t lv_anim_path_ease_in_out(const lv_anim_path_t *path, const lv_anim_t *a);
lv_anim_value_t lv_anim_path_overshoot(const lv_anim_path_t *path, const lv_anim_t *a);
lv_anim_value_t lv_anim_path_bounce(const lv_anim_path_t *path, const lv_anim_t *a);
lv_anim_value_t lv_anim_path_step(const lv_anim_path_t *path, const lv_anim_t *a);

LV_C_END
#endif
