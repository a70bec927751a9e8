/*
 * Runs animations from one shared list, stepped by a periodic task. lv_anim_start copies the
 * caller's settings into a list node, and anim_task advances each node's clock, turns it into a
 * value through the path function and hands changed values to exec_cb. When a run ends,
 * ready_handler either removes the node or rewinds it for playback or a repeat. Callbacks may
 * start or delete animations in the middle of a step, which is tracked through list_changed.
 * _lv_anim_core_init has to run before anything is started.
 */
#include "lv_anim.h"

#include <cstring>
#include <utility>

#include "../lv_hal/lv_hal_tick.h"
#include "lv_ll.h"
#include "lv_math.h"
#include "lv_mem.h"
#include "lv_task.h"

// The extern declaration in the header gives this const object external linkage; without it, C++
// would keep it local to this unit.
const lv_anim_path_t lv_anim_path_def = {lv_anim_path_linear, nullptr};

namespace {

struct AnimState {
    lv_ll_t ll;
    lv_task_t *task = nullptr;
    uint32_t last_run = 0;
    // Set by whatever adds or removes a node, so that anim_task knows its current pointer may be
    // dangling.
    bool list_changed = false;
};

AnimState st;

void update_task_prio()
{
    if (st.task == nullptr)
        return;
    // With an empty list the task is switched off, so it costs nothing until the next start.
    lv_task_set_prio(st.task, _lv_ll_is_empty(&st.ll) ? LV_TASK_PRIO_OFF : LV_TASK_PRIO_HIGH);
}

lv_anim_t *next_of(lv_anim_t *a) { return static_cast<lv_anim_t *>(_lv_ll_get_next(&st.ll, a)); }

/* Handles the end of a run; true when the animation was removed. */
bool ready_handler(lv_anim_t *a)
{
    // Only the forward half counts, so a forward run plus its playback uses up one repeat. The
    // infinite value is never decremented.
    if (!a->playback_now && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE)
        a->repeat_cnt--;
    // With repeat_cnt 1 and a playback time, the forward run lowers the count to 0 but the node
    // stays; it is removed when the playback ends.
    if (a->repeat_cnt == 0 && (a->playback_time == 0 || a->playback_now)) {
        // The callback gets a stack copy because the node is already freed. Removing first also
        // lets ready_cb start a new animation on the same variable; the pointer it receives is
        // valid only during the call.
        lv_anim_t copy = *a;
        _lv_ll_remove(&st.ll, a);
        lv_mem_free(a);
        st.list_changed = true;
        update_task_prio();
        if (copy.ready_cb)
            copy.ready_cb(&copy);
        return true;
    }
    // A negative clock is a pause: a delay of 300 starts at -300 and must count up to 0 before
    // values move again.
    a->act_time = -(int32_t)a->repeat_delay;
    if (a->playback_time != 0) {
        if (!a->playback_now)
            a->act_time = -(int32_t)a->playback_delay;
        a->playback_now = !a->playback_now;
        // Playback is the same animation with its ends exchanged; the next turn swaps them back
        // and restores time_orig.
        std::swap(a->start, a->end);
        a->time = a->playback_now ? (int32_t)a->playback_time : (int32_t)a->time_orig;
    }
    return false;
}

void anim_task(lv_task_t *)
{
    // Taken once, so all animations in this pass advance by the same amount, however long the
    // callbacks take.
    uint32_t elaps = lv_tick_elaps(st.last_run);
    /* Mark everything present at the start as not yet stepped. */
    for (lv_anim_t *a = static_cast<lv_anim_t *>(_lv_ll_get_head(&st.ll)); a; a = next_of(a))
        a->has_run = 0;
    lv_anim_t *a = static_cast<lv_anim_t *>(_lv_ll_get_head(&st.ll));
    while (a) {
        st.list_changed = false;
        if (!a->has_run) {
            a->has_run = 1;
            int32_t before = a->act_time;
            a->act_time += (int32_t)elaps;
            if (before <= 0 && a->act_time >= 0 && a->act_time != before && a->start_cb)
                a->start_cb(a);
            // list_changed is tested before touching a again, since start_cb may have deleted this
            // very animation.
            if (!st.list_changed && a->act_time >= 0) {
                // Clamped so that the last step lands on the end of the path even when the task
                // runs late.
                if (a->act_time > a->time)
                    a->act_time = a->time;
                int32_t v = a->path.cb ? a->path.cb(&a->path, a) : lv_anim_path_linear(&a->path, a);
                // exec_cb is called only for a new value, which saves redundant updates when a
                // slow animation rounds to the same number.
                if (v != a->current) {
                    a->current = v;
                    if (a->exec_cb)
                        a->exec_cb(a->var, (lv_anim_value_t)v);
                }
                if (!st.list_changed && a->act_time >= a->time)
                    ready_handler(a);
            }
        }
        /* A callback may have changed the list: start over, skipping what already ran. */
        if (st.list_changed)
            a = static_cast<lv_anim_t *>(_lv_ll_get_head(&st.ll));
        else
            a = next_of(a);
    }
    st.last_run = lv_tick_get();
}

} // namespace

void _lv_anim_core_init(void)
{
    _lv_ll_init(&st.ll, sizeof(lv_anim_t));
    st.last_run = lv_tick_get();
    st.task = lv_task_create(anim_task, LV_DISP_DEF_REFR_PERIOD, LV_TASK_PRIO_HIGH, nullptr);
    update_task_prio();
}

void lv_anim_init(lv_anim_t *a)
{
    std::memset(a, 0, sizeof(*a));
    // Defaults give one linear run from 0 to 100 in 500 ticks, with the start value applied at
    // once.
    a->time = 500;
    a->start = 0;
    a->end = 100;
    a->path = lv_anim_path_def;
    a->repeat_cnt = 1;
    a->early_apply = 1;
}

void lv_anim_start(lv_anim_t *a)
{
    // A variable and callback pair has one animation at a time, so a restart replaces the old one
    // instead of competing with it.
    if (a->exec_cb != nullptr)
        lv_anim_del(a->var, a->exec_cb);
    // While the list was empty the task was off and last_run went stale. If it last ran at tick
    // 1000 and this start comes at 6000, the first step would otherwise advance by 5000 and skip a
    // 500-tick animation entirely.
    if (_lv_ll_is_empty(&st.ll))
        st.last_run = lv_tick_get() - 1;
    auto *n = static_cast<lv_anim_t *>(_lv_ll_ins_head(&st.ll));
    if (n == nullptr)
        return;
    *n = *a;
    n->time_orig = (uint32_t)a->time;
    n->playback_now = 0;
    n->has_run = 1; /* not stepped in a task run that is already in progress */
    if (n->early_apply) {
        n->current = n->start;
        if (n->exec_cb && n->var)
            n->exec_cb(n->var, (lv_anim_value_t)n->start);
    } else {
        // Makes current differ from start, so a first step that yields the start value still
        // reaches exec_cb.
        n->current = n->start - 1;
    }
    st.list_changed = true;
    update_task_prio();
}

bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb)
{
    bool del = false;
    lv_anim_t *a = static_cast<lv_anim_t *>(_lv_ll_get_head(&st.ll));
    while (a) {
        // The successor is fetched first, because a may be freed below.
        lv_anim_t *n = next_of(a);
        // A NULL exec_cb matches every animation of the variable. Deleted animations don't get
        // their ready_cb called.
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            _lv_ll_remove(&st.ll, a);
            lv_mem_free(a);
            st.list_changed = true;
            del = true;
        }
        a = n;
    }
    if (del)
        update_task_prio();
    return del;
}

void lv_anim_del_all(void)
{
    _lv_ll_clear(&st.ll);
    st.list_changed = true;
    update_task_prio();
}

lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb)
{
    for (lv_anim_t *a = static_cast<lv_anim_t *>(_lv_ll_get_head(&st.ll)); a; a = next_of(a))
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb))
            return a;
    return nullptr;
}

uint16_t lv_anim_count_running(void) { return (uint16_t)_lv_ll_get_len(&st.ll); }

uint32_t lv_anim_speed_to_time(uint32_t speed, lv_anim_value_t start, lv_anim_value_t end)
{
    // Distance over speed, scaled to thousandths: 0 to 100 at speed 50 gives 100 * 1000 / 50 =
    // 2000. Zero speed or a zero result becomes 1, so the time is never 0.
    int32_t d = LV_MATH_ABS((int32_t)start - end);
    uint32_t t = speed ? (uint32_t)((d * 1000) / speed) : 0;
    return t == 0 ? 1 : t;
}

void lv_anim_refr_now(void) { anim_task(nullptr); }

namespace {

int32_t step_of(const lv_anim_t *a)
{
    // Avoids dividing by zero; an animation without duration is at its end straight away.
    if (a->time == 0)
        return LV_ANIM_RESOLUTION;
    return _lv_map(a->act_time, 0, a->time, 0, LV_ANIM_RESOLUTION);
}

lv_anim_value_t value_at(const lv_anim_t *a, int32_t step)
{
    // Halfway from 0 to 100 is (512 * 100) >> 10 = 50. Step 1024 gives the end value exactly.
    int32_t v = (step * (a->end - a->start)) >> LV_ANIM_RES_SHIFT;
    return (lv_anim_value_t)(v + a->start);
}

lv_anim_value_t bezier(const lv_anim_t *a, uint32_t u1, uint32_t u2)
{
    uint32_t t = (uint32_t)step_of(a);
    int32_t step = (int32_t)_lv_bezier3(t, 0, u1, u2, 1024);
    return value_at(a, step);
}

} // namespace

lv_anim_value_t lv_anim_path_linear(const lv_anim_path_t *, const lv_anim_t *a)
{
    return value_at(a, step_of(a));
}

lv_anim_value_t lv_anim_path_ease_in(const lv_anim_path_t *, const lv_anim_t *a) { return bezier(a, 1, 1); }
lv_anim_value_t lv_anim_path_ease_out(const lv_anim_path_t *, const lv_anim_t *a) { return bezier(a, 1023, 1023); }
lv_anim_value_t lv_anim_path_ease_in_out(const lv_anim_path_t *, const lv_anim_t *a) { return bezier(a, 100, 924); }
// The 1300 control point lies above 1024, so the curve runs past the end value before settling on
// it.
lv_anim_value_t lv_anim_path_overshoot(const lv_anim_path_t *, const lv_anim_t *a) { return bezier(a, 1000, 1300); }

lv_anim_value_t lv_anim_path_bounce(const lv_anim_path_t *, const lv_anim_t *a)
{
    int32_t t = step_of(a);
    int32_t diff = a->end - a->start;
    int32_t base = a->end;
    int32_t v;
    /* Fall in the first 40 %, then two ever smaller bounces back. */
    if (t < 408) {
        v = (int32_t)_lv_bezier3((uint32_t)(t * 1024 / 408), 0, 1, 1, 1024);
        return (lv_anim_value_t)(a->start + ((v * diff) >> 10));
    } else if (t < 614) {
        v = (int32_t)_lv_bezier3((uint32_t)((t - 408) * 1024 / 206), 0, 1023, 1023, 1024);
        // The first rebound reaches 1/20 of the distance and the second 1/40: for 0 to 200 the
        // value dips to 190, returns to 200, dips to 195 and returns.
        return (lv_anim_value_t)(base - ((v * diff / 20) >> 10));
    } else if (t < 819) {
        v = (int32_t)_lv_bezier3((uint32_t)((t - 614) * 1024 / 205), 0, 1, 1, 1024);
        return (lv_anim_value_t)(base - diff / 20 + ((v * diff / 20) >> 10));
    } else if (t < 921) {
        v = (int32_t)_lv_bezier3((uint32_t)((t - 819) * 1024 / 102), 0, 1023, 1023, 1024);
        return (lv_anim_value_t)(base - ((v * diff / 40) >> 10));
    }
    v = (int32_t)_lv_bezier3((uint32_t)(LV_MATH_MIN(t - 921, 103) * 1024 / 103), 0, 1, 1, 1024);
    return (lv_anim_value_t)(base - diff / 40 + ((v * diff / 40) >> 10));
}

lv_anim_value_t lv_anim_path_step(const lv_anim_path_t *, const lv_anim_t *a)
{
    // Holds the start value for the whole duration, then jumps to the end in the final step.
    return (lv_anim_value_t)(a->act_time >= a->time ? a->end : a->start);
}
