/* Scheduling rules: the list is sorted by priority (newest first inside a priority);
 * after a lower-priority task runs, the scan restarts so higher priorities get a turn;
 * creating a task or deleting the running one ends the current handler call. */
#include "lv_task.h"

#include "../lv_hal/lv_hal_tick.h"
#include "lv_log.h"
#include "lv_mem.h"

namespace {

// Shortest window, in ticks, over which the idle percentage is computed.
constexpr uint32_t kIdlePeriod = 500;

// State shared by the handler and the task API. The API calls raise the flags from inside
// callbacks, and the handler reads them after each task to decide whether its position in the list
// still holds.
struct TaskState {
    lv_ll_t ll;
    bool run = false;
    bool running = false; /* re-entrancy guard */
    // Raised only when the task being run is itself deleted; deleting another one raises just
    // list_changed.
    bool task_deleted = false;
    bool task_created = false;
    bool list_changed = false;
    lv_task_t *act = nullptr;
    uint32_t idle_last = 0;
    uint32_t busy_time = 0;
    uint32_t idle_period_start = 0;
};

TaskState st;

// Inserts before the first task whose priority is not higher, which puts the new node at the front
// of its group. The fields of the node are left for the caller to fill.
lv_task_t *alloc_sorted(lv_task_prio_t prio)
{
    lv_task_t *i = static_cast<lv_task_t *>(_lv_ll_get_head(&st.ll));
    while (i && i->prio > prio)
        i = static_cast<lv_task_t *>(_lv_ll_get_next(&st.ll, i));
    void *n = i ? _lv_ll_ins_prev(&st.ll, i) : _lv_ll_ins_tail(&st.ll);
    return static_cast<lv_task_t *>(n);
}

uint32_t time_remaining(const lv_task_t *t)
{
    uint32_t elp = lv_tick_elaps(t->last_run);
    // With period 500 and 180 ticks elapsed, 320 remain; an overdue task gives 0.
    return elp >= t->period ? 0 : t->period - elp;
}

/* Runs the task if it is due; true when it ran. */
bool exec(lv_task_t *t)
{
    if (time_remaining(t) != 0)
        return false;
    // Stamped before the callback, so periods run from start to start, and an lv_task_ready or
    // lv_task_reset made inside the callback is not overwritten.
    t->last_run = lv_tick_get();
    st.task_deleted = false;
    st.task_created = false;
    if (t->task_cb)
        t->task_cb(t);
    // If the callback deleted its own task, t is already freed and must not be read.
    if (!st.task_deleted) {
        // A negative count never changes and means endless. A count of 1 drops to 0 here and the
        // task is deleted, which also sets task_deleted for the handler.
        if (t->repeat_count > 0)
            t->repeat_count--;
        if (t->repeat_count == 0)
            lv_task_del(t);
    }
    return true;
}

lv_task_t *next_of(lv_task_t *t) { return static_cast<lv_task_t *>(_lv_ll_get_next(&st.ll, t)); }

} // namespace

void _lv_task_core_init(void)
{
    _lv_ll_init(&st.ll, sizeof(lv_task_t));
    st.run = true;
    st.running = false;
    st.act = nullptr;
    st.idle_last = 0;
    st.busy_time = 0;
    st.idle_period_start = lv_tick_get();
}

lv_ll_t *_lv_task_get_ll(void) { return &st.ll; }

uint32_t lv_task_handler(void)
{
    // A call from inside a task callback, or while tasks are disabled, runs nothing and returns 1.
    if (st.running || !st.run)
        return 1;
    st.running = true;
    uint32_t handler_start = lv_tick_get();
    // The task that last forced a restart. On the next pass only higher priorities run until the
    // scan reaches it again, then the scan goes on behind it.
    lv_task_t *interrupter = nullptr;
    bool end = false;
    /* Changes made before this call are already seen by the first scan. */
    st.list_changed = false;
    while (!end) {
        end = true;
        st.task_deleted = false;
        st.task_created = false;
        /* A pending list change is kept: it restarts the scan without an interrupter. */
        st.act = static_cast<lv_task_t *>(_lv_ll_get_head(&st.ll));
        while (st.act) {
            // Fetched before the task runs, because running it may free st.act. If the callback
            // changes the list, next may be stale; the checks below then leave the loop before
            // using it.
            lv_task_t *next = next_of(st.act);
            // The list is sorted and OFF is the lowest value, so the tasks from here on are all
            // off.
            if (st.act->prio == LV_TASK_PRIO_OFF)
                break;
            if (st.act == interrupter) {
                /* Everything of higher priority had its turn; go on after it. */
                interrupter = nullptr;
                st.act = next;
                continue;
            }
            if (st.act->prio == LV_TASK_PRIO_HIGHEST) {
                // Nothing ranks above this priority, so no restart from the head is needed and the
                // scan simply moves on.
                exec(st.act);
            } else if (interrupter == nullptr || st.act->prio > interrupter->prio) {
                // Suppose a MID task ran: the pass restarts, due HIGH tasks get a turn, other MID
                // tasks in front of it are skipped, and LOW tasks wait until the scan has passed
                // it.
                if (exec(st.act) && !st.task_created && !st.task_deleted) {
                    interrupter = st.act;
                    end = false;
                    break;
                }
            }
            // The variable end is still true here, so scanning stops and tasks not reached wait
            // for the next handler call.
            if (st.task_created || st.task_deleted) {
                interrupter = nullptr;
                break;
            }
            // Another task was deleted or a priority changed, so next and interrupter may point to
            // freed or moved nodes; both are dropped and the scan starts over.
            if (st.list_changed) {
                st.list_changed = false;
                interrupter = nullptr;
                end = false;
                break;
            }
            st.act = next;
        }
    }

    // Stays LV_NO_TASK_READY when no enabled task exists; otherwise it becomes the shortest wait.
    uint32_t next_due = LV_NO_TASK_READY;
    for (lv_task_t *t = static_cast<lv_task_t *>(_lv_ll_get_head(&st.ll)); t; t = next_of(t)) {
        if (t->prio == LV_TASK_PRIO_OFF)
            break;
        uint32_t r = time_remaining(t);
        if (r < next_due)
            next_due = r;
    }

    st.busy_time += lv_tick_elaps(handler_start);
    uint32_t window = lv_tick_elaps(st.idle_period_start);
    if (window >= kIdlePeriod) {
        // With 100 busy ticks in a window of 500, busy is 20 and idle 80. The window is measured,
        // since handler calls may come late.
        uint32_t busy = st.busy_time * 100 / window;
        st.idle_last = busy > 100 ? 0 : 100 - busy;
        st.busy_time = 0;
        st.idle_period_start = lv_tick_get();
    }
    // Cleared so that an lv_task_del made outside the handler is not taken for a task deleting
    // itself.
    st.act = nullptr;
    st.running = false;
    return next_due;
}

lv_task_t *lv_task_create_basic(void)
{
    lv_task_t *t = alloc_sorted(LV_TASK_PRIO_MID);
    if (t == nullptr)
        return nullptr;
    t->period = 500;
    t->task_cb = nullptr;
    t->prio = LV_TASK_PRIO_MID;
    t->reserved_flags = 0;
    t->repeat_count = -1;
    t->last_run = lv_tick_get();
    t->user_data = nullptr;
    // Ends the running handler call if a callback created the task; list_changed alone would only
    // restart the scan.
    st.task_created = true;
    st.list_changed = true;
    return t;
}

lv_task_t *lv_task_create(lv_task_cb_t cb, uint32_t period, lv_task_prio_t prio, void *user_data)
{
    lv_task_t *t = lv_task_create_basic();
    if (t == nullptr)
        return nullptr;
    lv_task_set_cb(t, cb);
    lv_task_set_period(t, period);
    // The task was inserted as MID, so any other priority moves it to its proper place here.
    lv_task_set_prio(t, prio);
    t->user_data = user_data;
    return t;
}

void lv_task_del(lv_task_t *task)
{
    if (task == nullptr) {
        LV_LOG_ERROR("task is null\n");
        return;
    }
    _lv_ll_remove(&st.ll, task);
    lv_mem_free(task);
    // Only the address is compared; the memory was freed above.
    if (st.act == task)
        st.task_deleted = true;
    st.list_changed = true;
}

void lv_task_set_cb(lv_task_t *task, lv_task_cb_t cb) { task->task_cb = cb; }

void lv_task_set_prio(lv_task_t *task, lv_task_prio_t prio)
{
    if (prio >= _LV_TASK_PRIO_NUM)
        prio = LV_TASK_PRIO_HIGHEST;
    if (task->prio == prio)
        return;
    /* Front of its new priority group. */
    lv_task_t *i = static_cast<lv_task_t *>(_lv_ll_get_head(&st.ll));
    // The task itself is skipped, as it still sits at its old place. A null i means no other task
    // has an equal or lower priority.
    while (i && (i == task || i->prio > prio))
        i = next_of(i);
    task->prio = prio;
    _lv_ll_move_before(&st.ll, task, i);
    st.list_changed = true;
}

void lv_task_set_period(lv_task_t *task, uint32_t period) { task->period = period; }

// Sets the last run period + 1 ticks back, so the task is due at the next check; the unsigned
// subtraction may wrap.
void lv_task_ready(lv_task_t *task) { task->last_run = lv_tick_get() - task->period - 1; }

void lv_task_set_repeat_count(lv_task_t *task, int32_t repeat_count) { task->repeat_count = repeat_count; }

void lv_task_reset(lv_task_t *task) { task->last_run = lv_tick_get(); }

// Read only on entry to the handler, so disabling from a callback does not stop the pass in
// progress.
void lv_task_enable(bool en) { st.run = en; }

uint8_t lv_task_get_idle(void) { return (uint8_t)st.idle_last; }

lv_task_t *lv_task_get_next(lv_task_t *task)
{
    if (task == nullptr)
        return static_cast<lv_task_t *>(_lv_ll_get_head(&st.ll));
    return next_of(task);
}

lv_task_t *lv_task_create_layout(lv_task_cb_t cb, uint32_t period, lv_task_prio_t prio, void *user_data)
{
    /* The highest priority stays with the library's own tasks. */
    if (prio > LV_TASK_PRIO_HIGH)
        prio = LV_TASK_PRIO_HIGH;
    lv_task_t *t = lv_task_create(cb, period, prio, user_data);
    // The tag can be added afterwards because lv_task_create_basic starts with clear flags.
    if (t != nullptr)
        t->reserved_flags |= LV_TASK_FLAG_LAYOUT;
    return t;
}

void lv_task_del_layout_all(void)
{
    /* A deletion changes the list, so every deletion starts the walk again from the head. */
    bool found = true;
    while (found) {
        found = false;
        for (auto *t = static_cast<lv_task_t *>(_lv_ll_get_head(&st.ll)); t != nullptr;
             t = static_cast<lv_task_t *>(_lv_ll_get_next(&st.ll, t))) {
            if (t->reserved_flags & LV_TASK_FLAG_LAYOUT) {
                lv_task_del(t);
                found = true;
                // Task t is freed, so the loop step must not read its link.
                break;
            }
        }
    }
}
