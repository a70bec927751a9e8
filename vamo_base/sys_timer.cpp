// The system timer.
#include "sys_timer.h"

#include <thread>

#include "board/board.h"
#include "lock/lock.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

constexpr uint32_t MS_PER_S = 1000;
constexpr uint32_t CYCLIC_MIN_INTERVAL_MS = 1;  // a cyclic timer of 0 ms fires once per pass
constexpr uint16_t TIMER_ID_MAX = 0xFFFF;

// State of the single timer service. system_timer_init sets inited last and system_timer_release
// clears it first, so calls that check service_ready are refused before the thread is stopped.
// init_lock covers only these fields. The timers are guarded by the list's own lock, and callbacks
// run with neither held, so a callback may itself add, start, stop or delete timers.
struct sys_timer_service_t {
    lock_mutex_t init_lock;
    bool inited GUARDED_BY(init_lock) = false;
    SYS_TIMER_QUE_S *que GUARDED_BY(init_lock) = nullptr;
    THRD_HDL_T thrd GUARDED_BY(init_lock) = nullptr;
    SEM_HDL_T exited GUARDED_BY(init_lock) = nullptr;  // posted when the thread has left its loop
};

sys_timer_service_t g_svc;

SYS_TIMER_NODE_S *timer_of(UNI_LIST_HEAD *n)
{
    return UNI_LIST_ENTRY(n, SYS_TIMER_NODE_S, node);
}

// Linear search by id, nullptr when no timer has it. The node stays valid only while que->lock is
// held, because a delete from another thread can free it afterwards.
SYS_TIMER_NODE_S *find_locked(SYS_TIMER_QUE_S *que, uint16_t id) REQUIRES(que->lock)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &que->list)
    {
        if (timer_of(pos)->id == id)
            return timer_of(pos);
    }
    return nullptr;
}

// Sets the due time to now plus the interval, carrying milliseconds into seconds so that due_ms
// stays below 1000, which is_due relies on. With now 10 s 700 ms and an interval of 1500 ms, ms is
// 1200, so the timer is due at 12 s 200 ms.
void arm(SYS_TIMER_NODE_S *t, uint32_t now_s, uint32_t now_ms)
{
    uint32_t ms = now_ms + t->interval % MS_PER_S;
    t->due_s = now_s + t->interval / MS_PER_S + ms / MS_PER_S;
    t->due_ms = ms % MS_PER_S;
}

// Compares seconds first and milliseconds only within the same second. A due time equal to now
// counts as due, so a timer armed with interval 0 is due at once.
bool is_due(const SYS_TIMER_NODE_S *t, uint32_t now_s, uint32_t now_ms)
{
    return t->due_s < now_s || (t->due_s == now_s && t->due_ms <= now_ms);
}

bool service_ready()
{
    lock_guard_t g(g_svc.init_lock);
    if (!g_svc.inited) {
        PR_ERR("system timer has not been inited");
        return false;
    }
    return true;
}

SYS_TIMER_QUE_S *service_que()
{
    lock_guard_t g(g_svc.init_lock);
    return g_svc.que;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The list

int sys_timer_que_create(SYS_TIMER_QUE_S **out)
{
    if (!out)
        return OPRT_INVALID_PARM;
    auto *que = static_cast<SYS_TIMER_QUE_S *>(Malloc(sizeof(SYS_TIMER_QUE_S)));
    if (!que)
        return OPRT_MALLOC_FAILED;
    que->lock = nullptr;
    int ret = CreateMutexAndInit(&que->lock);
    if (ret != OPRT_OK) {
        Free(que);
        return ret;
    }
    {
        UniLockGuard g(que->lock);
        uni_list_init(&que->list);
        que->count = 0;
    }
    *out = que;
    return OPRT_OK;
}

namespace {

// The last timer's id + 1 (16 bits; 0 once the last id is 65535), 1 for an empty list.
uint16_t next_id_locked(SYS_TIMER_QUE_S *que) REQUIRES(que->lock)
{
    // The tail is the timer added last, not the one with the highest id, so the result may already
    // be in use after a wrap or an add with a chosen id.
    return uni_list_empty(&que->list) ? 1 : uint16_t(timer_of(que->list.prev)->id + 1);
}

// The id of a new timer: the next id while it is valid and free; once the ids have wrapped
// the lowest id not in use, so that the service keeps adding timers after 65535 of them (the
// next id alone would be 0 until the last timer goes, and the cloud code would lose every
// timer it makes from then on). Never an id in use, never 0.
int idle_id_locked(SYS_TIMER_QUE_S *que, uint16_t *id) REQUIRES(que->lock)
{
    // Example: with ids 1, 2, 4 and 65535 in the list, next is 0 and the scan below returns 3.
    // Once 3 is the tail, next is 4, which is taken, so the scan returns 5.
    uint16_t next = next_id_locked(que);
    if (next != 0 && !find_locked(que, next)) {
        *id = next;
        return OPRT_OK;
    }
    // cand is 32 bits wide on purpose: a 16-bit counter would wrap from 65535 to 0 and the loop
    // would never end with all ids taken.
    for (uint32_t cand = 1; cand <= TIMER_ID_MAX; cand++) {
        if (!find_locked(que, uint16_t(cand))) {
            *id = uint16_t(cand);
            return OPRT_OK;
        }
    }
    return OPRT_TIMER_ID_IN_USE;
}

// Builds a node that is not yet in a list. The caller sets its id and owns it until append_locked,
// so it must free the node if no id can be given.
SYS_TIMER_NODE_S *new_timer(TIMER_CB cb, void *arg)
{
    auto *t = static_cast<SYS_TIMER_NODE_S *>(Malloc(sizeof(SYS_TIMER_NODE_S)));
    if (t) {
        *t = SYS_TIMER_NODE_S{};
        t->cb = cb;
        t->arg = arg;
    }
    return t;
}

void append_locked(SYS_TIMER_QUE_S *que, SYS_TIMER_NODE_S *t) REQUIRES(que->lock)
{
    uni_list_add_tail(&t->node, &que->list);
    que->count++;
}

}  // namespace

// Only a snapshot: another thread may take the id once the lock is dropped, and the result may be
// 0, which sys_timer_que_add rejects. sys_timer_que_add_idle draws and adds in one hold instead.
int sys_timer_next_id(SYS_TIMER_QUE_S *que, uint16_t *id)
{
    if (!que || !id)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    *id = next_id_locked(que);
    return OPRT_OK;
}

int sys_timer_idle_id(SYS_TIMER_QUE_S *que, uint16_t *id)
{
    if (!que || !id)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    return idle_id_locked(que, id);
}

int sys_timer_que_add(SYS_TIMER_QUE_S *que, uint16_t id, TIMER_CB cb, void *arg)
{
    if (!que || id == 0 || !cb)
        return OPRT_INVALID_PARM;
    SYS_TIMER_NODE_S *t = new_timer(cb, arg);
    if (!t)
        return OPRT_MALLOC_FAILED;
    t->id = id;
    // The node is allocated before the lock is taken, which keeps the hold short. The search and
    // the append share one hold, so two threads cannot both add the same id.
    UniLockGuard g(que->lock);
    if (find_locked(que, id)) {
        Free(t);
        return OPRT_TIMER_ID_IN_USE;
    }
    append_locked(que, t);
    return OPRT_OK;
}

int sys_timer_que_add_idle(SYS_TIMER_QUE_S *que, TIMER_CB cb, void *arg, uint16_t *id)
{
    if (!que || !cb || !id)
        return OPRT_INVALID_PARM;
    SYS_TIMER_NODE_S *t = new_timer(cb, arg);
    if (!t)
        return OPRT_MALLOC_FAILED;
    UniLockGuard g(que->lock);
    int ret = idle_id_locked(que, &t->id);
    if (ret != OPRT_OK) {
        Free(t);
        return ret;
    }
    append_locked(que, t);
    *id = t->id;
    return OPRT_OK;
}

// Starts or restarts a timer, counting from now. An interval of 0 keeps the stored one, so a
// stopped timer can be started again without repeating its interval. Starting a running timer
// pushes its due time back.
int sys_timer_que_start(SYS_TIMER_QUE_S *que, uint16_t id, uint32_t interval_ms, int cyclic)
{
    if (!que || id == 0)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    SYS_TIMER_NODE_S *t = find_locked(que, id);
    if (!t)
        return OPRT_TIMER_NOT_FOUND;
    uint32_t now_s, now_ms;
    uni_get_system_time(&now_s, &now_ms);
    if (interval_ms)
        t->interval = interval_ms;
    arm(t, now_s, now_ms);
    t->cyclic = cyclic;
    t->running = 1;
    return OPRT_OK;
}

int sys_timer_que_stop(SYS_TIMER_QUE_S *que, uint16_t id)
{
    if (!que || id == 0)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    SYS_TIMER_NODE_S *t = find_locked(que, id);
    if (!t)
        return OPRT_TIMER_NOT_FOUND;
    // The node keeps its interval and callback, so a later start can reuse them.
    t->running = 0;
    return OPRT_OK;
}

// Makes a timer due at the next pass by moving its due time into the past; the callback runs in
// the thread that runs the list, not here. running is left alone, so a stopped timer stays silent,
// and a later start overwrites this due time. A cyclic timer goes back to its normal interval
// after firing.
int sys_timer_que_trigger(SYS_TIMER_QUE_S *que, uint16_t id)
{
    if (!que || id == 0)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    SYS_TIMER_NODE_S *t = find_locked(que, id);
    if (!t)
        return OPRT_TIMER_NOT_FOUND;
    uint32_t now_s, now_ms;
    uni_get_system_time(&now_s, &now_ms);
    // At second 0 the subtraction would wrap to 4294967295 and put the due time far in the future.
    // Keeping 0 still works, because due_ms equal to now_ms counts as due.
    t->due_s = now_s > 0 ? now_s - 1 : 0;
    t->due_ms = now_ms;
    return OPRT_OK;
}

int sys_timer_que_delete(SYS_TIMER_QUE_S *que, uint16_t id)
{
    if (!que || id == 0)
        return OPRT_INVALID_PARM;
    SYS_TIMER_NODE_S *t;
    {
        UniLockGuard g(que->lock);
        t = find_locked(que, id);
        if (!t)
            return OPRT_TIMER_NOT_FOUND;
        uni_list_del(&t->node);
        que->count--;
    }
    // The node is already unlinked, so no other thread can find it and it can be freed outside the
    // lock.
    Free(t);
    return OPRT_OK;
}

int sys_timer_que_is_run(SYS_TIMER_QUE_S *que, uint16_t id)
{
    if (!que)
        return 0;
    UniLockGuard g(que->lock);
    SYS_TIMER_NODE_S *t = find_locked(que, id);
    // An unknown id reads as not running. A one-shot timer already reads 0 inside its own
    // callback, because sys_timer_que_run clears the flag before the call.
    return t ? t->running : 0;
}

int sys_timer_que_count(SYS_TIMER_QUE_S *que)
{
    if (!que)
        return 0;
    UniLockGuard g(que->lock);
    return que->count;
}

// Runs one pass. Each round finds the first due timer under the lock, updates it, copies out its
// callback, and calls that with the lock released. The next round starts again from the head,
// because the callback may have changed the list and no saved position could be trusted.
void sys_timer_que_run(SYS_TIMER_QUE_S *que)
{
    uint32_t now_s, now_ms;
    uni_get_system_time(&now_s, &now_ms);
    for (;;) {
        TIMER_CB cb = nullptr;
        uint16_t id = 0;
        void *arg = nullptr;
        {
            UniLockGuard g(que->lock);
            UNI_LIST_HEAD *pos, *n;
            UNI_LIST_FOR_EACH_SAFE(pos, n, &que->list)
            {
                SYS_TIMER_NODE_S *t = timer_of(pos);
                if (!t->cb || !t->running || !is_due(t, now_s, now_ms))
                    continue;
                if (t->cyclic) {
                    // The next due time counts from the actual firing, so missed periods are not
                    // made up. A 100 ms timer due at 5.000 s but fired at 5.030 s is next due at
                    // 5.130 s.
                    uni_get_system_time(&now_s, &now_ms);
                    // With interval 0 the new due time would equal now, so the next round would
                    // pick the same timer again and the pass would not end.
                    if (t->interval < CYCLIC_MIN_INTERVAL_MS)
                        t->interval = CYCLIC_MIN_INTERVAL_MS;
                    arm(t, now_s, now_ms);
                } else {
                    // Cleared before the callback runs, so that a callback which starts its own
                    // timer again is not overruled afterwards.
                    t->running = 0;
                }
                // Copied while locked, because the node may be deleted before or during the call.
                cb = t->cb;
                id = t->id;
                arg = t->arg;
                break;
            }
        }
        if (!cb)
            return;
        cb(id, arg);
    }
}

int ReleaseTimerQue(SYS_TIMER_QUE_S *que)
{
    if (!que)
        return OPRT_INVALID_PARM;
    // The mutex goes first: if it cannot be destroyed, the list is left whole and the error
    // returned. The nodes are then freed without a lock, so no other thread may use the list any
    // more.
    int ret = DestroyMutex(que->lock);
    if (ret != OPRT_OK)
        return ret;
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &que->list)
    {
        uni_list_del(pos);
        Free(timer_of(pos));
    }
    Free(que);
    return OPRT_OK;
}

// ---------------------------------------------------------------------------------------------
// The service

void sys_timer_thrd(void *arg)
{
    auto *que = static_cast<SYS_TIMER_QUE_S *>(arg);
    if (!que) {
        PR_ERR("sys timer handle init fail.\n");
        return;
    }
    PR_DEBUG("system timer process run.\n");
    THRD_HDL_T self;
    SEM_HDL_T exited;
    {
        lock_guard_t g(g_svc.init_lock);
        self = g_svc.thrd;
        exited = g_svc.exited;
    }
    // One pass, then a sleep, until the thread is asked to stop. A timer can therefore fire late
    // by up to the sleep time plus the time other callbacks take.
    while (GetThrdSta(self) == STATE_RUNNING) {
        sys_timer_que_run(que);
        board_sleep_ms(SYS_TIMER_PASS_MS);
    }
    PR_DEBUG("system timer process exit.\n");
    // Must stay the last use of shared state: once this is posted, system_timer_release frees the
    // semaphore and the list.
    SemaphorePost(exited);
}

int system_timer_init(void)
{
    lock_guard_t g(g_svc.init_lock);
    if (g_svc.inited) {
        PR_DEBUG("system timer has been inited");
        return OPRT_OK;
    }
    SYS_TIMER_QUE_S *que = nullptr;
    int ret = sys_timer_que_create(&que);
    if (ret != OPRT_OK) {
        PR_ERR("create timer queue fails");
        return ret;
    }
    // Made before the thread, which reads the handle at its start and posts it on exit.
    ret = CreateAndInitSemaphore(&g_svc.exited, 0, 1);
    if (ret != OPRT_OK) {
        ReleaseTimerQue(que);
        return ret;
    }
    g_svc.que = que;
    THRD_CREATE_PARAM_S param = {SYS_TIMER_STACK, SYS_TIMER_PRIO, SYS_TIMER_NAME};
    // The thread reads its own handle under init_lock, so it waits until g_svc.thrd is set.
    ret = CreateAndStart(&g_svc.thrd, nullptr, nullptr, sys_timer_thrd, que, &param);
    if (ret != OPRT_OK) {
        g_svc.que = nullptr;
        ReleaseTimerQue(que);
        SemaphoreRelease(g_svc.exited);
        g_svc.exited = nullptr;
        PR_ERR("create timer thread fails");
        return ret;
    }
    g_svc.inited = true;
    return OPRT_OK;
}

int sys_add_timer(TIMER_CB cb, void *arg, uint16_t *id)
{
    if (!service_ready())
        return OPRT_COM_ERROR;
    if (!id || !cb) {
        PR_ERR("add timer fails, invild input");
        return OPRT_INVALID_PARM;
    }
    // The id is drawn and the timer appended in one hold of the list lock: two threads adding
    // at once never draw the same id.
    uint16_t nid = 0;
    int ret = sys_timer_que_add_idle(service_que(), cb, arg, &nid);
    if (ret == OPRT_TIMER_ID_IN_USE) {
        PR_ERR("Get Idle Timer Id Fails %d", ret);
        return ret;
    }
    if (ret != OPRT_OK) {
        PR_ERR("add timer to queue fails %d", ret);
        return ret;
    }
    *id = nid;
    return OPRT_OK;
}

int sys_start_timer(uint16_t id, uint32_t interval_ms, int cyclic)
{
    if (!service_ready())
        return OPRT_COM_ERROR;
    int ret = sys_timer_que_start(service_que(), id, interval_ms, cyclic);
    if (ret != OPRT_OK)
        PR_ERR("Start Timer Fails %d %d %d ret:%d", id, int(interval_ms), cyclic, ret);
    return ret;
}

int sys_stop_timer(uint16_t id)
{
    if (!service_ready())
        return OPRT_COM_ERROR;
    int ret = sys_timer_que_stop(service_que(), id);
    if (ret != OPRT_OK)
        PR_ERR("Stop Timer Fails %d ret:%d", id, ret);
    return ret;
}

int sys_trigger_timer(uint16_t id)
{
    if (!service_ready())
        return OPRT_COM_ERROR;
    int ret = sys_timer_que_trigger(service_que(), id);
    if (ret != OPRT_OK)
        PR_ERR("Trigger Timer Fails %d  ret:%d", id, ret);
    return ret;
}

int sys_delete_timer(uint16_t id)
{
    if (!service_ready())
        return OPRT_COM_ERROR;
    int ret = sys_timer_que_delete(service_que(), id);
    if (ret != OPRT_OK)
        PR_ERR("Delete Timer Fails %d ret:%d", id, ret);
    return ret;
}

int IsThisSysTimerRun(uint16_t id)
{
    if (!service_ready())
        return 0;
    return sys_timer_que_is_run(service_que(), id);
}

// Stops the thread, waits for it to leave its loop, then frees the list and its timers. It must
// not be called from a timer callback: it would wait for the very thread it runs in.
int system_timer_release(void)
{
    SYS_TIMER_QUE_S *que;
    THRD_HDL_T thrd;
    SEM_HDL_T exited;
    {
        // The lock is dropped before the waits below. The starting thread needs it to read its
        // handles, and so do callbacks that call the service, so holding it would deadlock.
        lock_guard_t g(g_svc.init_lock);
        if (!g_svc.inited) {
            PR_ERR("system timer has not been inited");
            return OPRT_COM_ERROR;
        }
        g_svc.inited = false;
        que = g_svc.que;
        thrd = g_svc.thrd;
        exited = g_svc.exited;
    }
    int ret;
    while ((ret = DeleteThrdHandle(thrd)) == OPRT_COM_ERROR)
        std::this_thread::yield();  // the thread has not entered its function yet
    if (ret != OPRT_OK)
        PR_ERR("Delete System Timer Thread Fails. %d", ret);
    else
        PR_DEBUG("Delete System Timer Thread Success");
    // The list is freed only after the thread has left its last pass.
    SemaphoreWait(exited);
    {
        lock_guard_t g(g_svc.init_lock);
        g_svc.que = nullptr;
        g_svc.thrd = nullptr;
        g_svc.exited = nullptr;
    }
    SemaphoreRelease(exited);
    ret = ReleaseTimerQue(que);
    if (ret != OPRT_OK)
        PR_ERR("ReleaseTimerQue Fails. %d", ret);
    else
        PR_DEBUG("ReleaseTimerQue Success");
    return ret;
}
