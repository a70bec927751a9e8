// Threads, mutexes and semaphores over POSIX.
#include "uni_thread.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_list.h"
#include "uni_log.h"

// Runs threads through records whose state goes from STATE_EMPTY to STATE_RUNNING, STATE_DELETE
// and STATE_STOP, and wraps pthread mutexes and POSIX semaphores in handles that answer with OPRT
// codes. CreateAndStart makes the record and __WrapRunFunc carries it along; DeleteThrdHandle only
// asks for the end and queues the record on a shared list. Finished threads are not joined: a
// later sweep of that list frees the record, in whichever thread runs the sweep. A handle must not
// be used once DeleteThrdHandle has accepted it.
struct THREAD_MGR_S {
    pthread_t id;
    std::atomic<int> state;  // THRD_STA_E; read without the lock by GetThrdSta
    THRD_FUNC_T func;
    void *arg;
    THRD_CB_T enter;
    THRD_CB_T exit;
    char name[THRD_NAME_LEN + 1];
    UNI_LIST_HEAD del_node;
};

namespace {

constexpr uint32_t THRD_LINGER_POLL_MS = 200;
constexpr uint32_t LOCK_SLICE_US = 500;  // a bounded lock wait tries again this often (real time)

struct THRD_DEL_MGR_S {
    UNI_LIST_HEAD list;  // records of threads asked to end, oldest first
    MUTEX_HDL_T lock;    // also guards every thread's state changes
};

// Null until the first CreateAndStart; once published, the manager is neither replaced nor freed,
// so a pointer loaded from here stays good without holding g_del_mgr_init.
std::atomic<THRD_DEL_MGR_S *> g_del_mgr{nullptr};
pthread_mutex_t g_del_mgr_init = PTHREAD_MUTEX_INITIALIZER;

THRD_DEL_MGR_S *del_mgr_get_or_create()
{
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished list and mutex behind it.
    THRD_DEL_MGR_S *mgr = g_del_mgr.load(std::memory_order_acquire);
    if (mgr)
        return mgr;
    pthread_mutex_lock(&g_del_mgr_init);
    mgr = g_del_mgr.load();
    if (!mgr) {
        PR_DEBUG("Init Thread Del Mgr");
        mgr = static_cast<THRD_DEL_MGR_S *>(Malloc(sizeof(THRD_DEL_MGR_S)));
        if (!mgr) {
            PR_ERR("Malloc Del Mgr Fails");
        } else {
            uni_list_init(&mgr->list);
            mgr->lock = nullptr;
            if (CreateMutexAndInit(&mgr->lock) != OPRT_OK) {
                PR_ERR("Create Mutex Fails");
                Free(mgr);
                mgr = nullptr;
            } else {
                g_del_mgr.store(mgr, std::memory_order_release);
            }
        }
    }
    pthread_mutex_unlock(&g_del_mgr_init);
    return mgr;
}

// Frees finished records from the head of the delete list, strictly in request order.
void __free_all_del_thrd_node()
{
    THRD_DEL_MGR_S *mgr = g_del_mgr.load(std::memory_order_acquire);
    if (!mgr)
        return;
    LockMutex(mgr->lock);
    while (!uni_list_empty(&mgr->list)) {
        PR_DEBUG("del list not empty...deleting");
        THREAD_MGR_S *t = UNI_LIST_ENTRY(mgr->list.next, THREAD_MGR_S, del_node);
        // A record that has not stopped holds back those behind it: with A still running and B
        // stopped, B is freed only once A has stopped.
        if (t->state.load() != STATE_STOP) {
            PR_DEBUG("Thread:%s is still running..", t->name);
            break;
        }
        PR_DEBUG("Final Free Thread:%s", t->name);
        uni_list_del(&t->del_node);
        unsigned int id = static_cast<unsigned int>(t->id);
        Free(t);
        // The list may change while the lock is open, so each pass starts again from the head and
        // keeps no pointer to a neighbour.
        UnlockMutex(mgr->lock);
        PR_DEBUG("real delete thread:0x%x", id);
        LockMutex(mgr->lock);
    }
    UnlockMutex(mgr->lock);
}

void *__WrapRunFunc(void *p)
{
    auto *t = static_cast<THREAD_MGR_S *>(p);
    __free_all_del_thrd_node();
    pthread_setname_np(pthread_self(), t->name);
    if (t->enter) {
        PR_DEBUG("enter Thread:%s func call", t->name);
        t->enter();
    }
    PR_DEBUG("Thread:%s Exec Start. Set to Running Status", t->name);
    t->state.store(STATE_RUNNING);
    t->func(t->arg);

    // The function has returned: linger until the owner asks the thread to end.
    THRD_DEL_MGR_S *mgr = g_del_mgr.load(std::memory_order_acquire);
    for (;;) {
        int st;
        {
            UniLockGuard g(mgr ? mgr->lock : nullptr);
            st = t->state.load();
        }
        // The sleep comes before the test, so even a request already waiting costs one full poll:
        // once func has returned, exit runs about 200 to 400 ms after the request.
        board_sleep_ms(THRD_LINGER_POLL_MS);
        if (st == STATE_DELETE)
            break;
    }
    // Runs in the ending thread and before STATE_STOP, since exit and name are read from a record
    // that may be freed after that.
    if (t->exit) {
        PR_DEBUG("exit Thread:%s func call", t->name);
        t->exit();
    }
    PR_DEBUG("Thread:%s Exec Finish. Set to Delete Status", t->name);
    {
        UniLockGuard g(mgr ? mgr->lock : nullptr);
        t->state.store(STATE_STOP);
    }
    // From here on the record may be freed by any thread: it is not touched again.
    __free_all_del_thrd_node();
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mutexes

int CreateMutexAndInit(MUTEX_HDL_T *out)
{
    if (!out)
        return OPRT_INVALID_PARM;
    auto *m = static_cast<pthread_mutex_t *>(Malloc(sizeof(pthread_mutex_t)));
    if (!m)
        return OPRT_MALLOC_FAILED;
    if (pthread_mutex_init(m, nullptr) != 0) {
        Free(m);
        return OPRT_INIT_MUTEX_FAILED;
    }
    *out = m;
    return OPRT_OK;
}

// The two primitives the lock checks take as given (pthread carries no annotations).
int LockMutex(MUTEX_HDL_T m) NO_THREAD_SAFETY_ANALYSIS
{
    if (!m)
        return OPRT_INVALID_PARM;
    return pthread_mutex_lock(static_cast<pthread_mutex_t *>(m)) == 0 ? OPRT_OK : OPRT_MUTEX_LOCK_FAILED;
}

int LockMutexUntil(MUTEX_HDL_T m, uint64_t deadline_ms) NO_THREAD_SAFETY_ANALYSIS
{
    if (!m)
        return OPRT_INVALID_PARM;
    auto *pm = static_cast<pthread_mutex_t *>(m);
    // Tries in slices of real time, the bound on the board clock (which a test may hold
    // still). A try, not a timed lock: every thread checker knows the try.
    for (;;) {
        // The try comes before the clock is read, so a deadline already past still gets one
        // attempt. deadline_ms is a point on the board_mono_ms clock, not a duration.
        if (pthread_mutex_trylock(pm) == 0)
            return OPRT_OK;
        if (board_mono_ms() >= deadline_ms)
            return OPRT_MUTEX_LOCK_FAILED;
        std::this_thread::sleep_for(std::chrono::microseconds(LOCK_SLICE_US));
    }
}

int UnlockMutex(MUTEX_HDL_T m) NO_THREAD_SAFETY_ANALYSIS
{
    if (!m)
        return OPRT_INVALID_PARM;
    return pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m)) == 0 ? OPRT_OK
                                                                         : OPRT_MUTEX_UNLOCK_FAILED;
}

int DestroyMutex(MUTEX_HDL_T m)
{
    if (!m)
        return OPRT_INVALID_PARM;
    // A mutex that cannot be destroyed, for example one still locked, keeps its memory, so the
    // handle does not dangle after this error.
    if (pthread_mutex_destroy(static_cast<pthread_mutex_t *>(m)) != 0)
        return OPRT_MUTEX_RELEASE_FAILED;
    Free(m);
    return OPRT_OK;
}

// ---------------------------------------------------------------------------------------------
// Semaphores

int CreateAndInitSemaphore(SEM_HDL_T *out, int init_count, int max_count)
{
    if (!out) {
        PR_ERR("invalid param");
        return OPRT_INVALID_PARM;
    }
    auto *s = static_cast<sem_t *>(Malloc(sizeof(sem_t)));
    if (!s) {
        PR_ERR("malloc fails");
        return OPRT_MALLOC_FAILED;
    }
    if (init_count < 0 || sem_init(s, 0, unsigned(init_count)) != 0) {
        PR_ERR("semaphore init fails %d %d", init_count, max_count);
        Free(s);
        *out = nullptr;
        return OPRT_INIT_SEM_FAILED;
    }
    *out = s;
    return OPRT_OK;
}

int SemaphoreWait(SEM_HDL_T s)
{
    if (!s)
        return OPRT_INVALID_PARM;
    // Blocks while the count is 0. A signal handler can cut sem_wait short, and that too is
    // reported as OPRT_WAIT_SEM_FAILED, with no count taken.
    return sem_wait(static_cast<sem_t *>(s)) == 0 ? OPRT_OK : OPRT_WAIT_SEM_FAILED;
}

int SemaphorePost(SEM_HDL_T s)
{
    if (!s)
        return OPRT_INVALID_PARM;
    return sem_post(static_cast<sem_t *>(s)) == 0 ? OPRT_OK : OPRT_POST_SEM_FAILED;
}

int SemaphoreRelease(SEM_HDL_T s)
{
    if (!s)
        return OPRT_INVALID_PARM;
    int ret = sem_destroy(static_cast<sem_t *>(s)) == 0 ? OPRT_OK : OPRT_MUTEX_RELEASE_FAILED;
    // Freed whatever sem_destroy answered, unlike in DestroyMutex: the handle is gone even when an
    // error comes back.
    Free(s);
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Threads

int CreateAndStart(THRD_HDL_T *out, THRD_CB_T enter, THRD_CB_T exit, THRD_FUNC_T func, void *arg,
                   const THRD_CREATE_PARAM_S *param)
{
    // Must come before pthread_create: __WrapRunFunc loads g_del_mgr once after func returns and
    // works with that pointer to the end.
    del_mgr_get_or_create();
    if (!func || !out || !param) {
        PR_ERR("Invalid Param");
        return OPRT_INVALID_PARM;
    }
    auto *t = static_cast<THREAD_MGR_S *>(Malloc(sizeof(THREAD_MGR_S)));
    if (!t) {
        PR_ERR("Malloc Thread Mgr Fails");
        return OPRT_MALLOC_FAILED;
    }
    memset(static_cast<void *>(t), 0, sizeof(*t));
    // Malloc runs no constructors, so the atomic is built in place, after the memset that would
    // otherwise write over it.
    new (&t->state) std::atomic<int>(STATE_EMPTY);
    t->func = func;
    t->arg = arg;
    t->enter = enter;
    t->exit = exit;
    if (param->thrdname)
        strncpy(t->name, param->thrdname, THRD_NAME_LEN);
    *out = t;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The thread may start before this call returns, so the record is filled and *out is set by
    // now. It is detached: nobody joins it, and its end shows in state.
    int err = pthread_create(&t->id, &attr, __WrapRunFunc, t);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        PR_ERR("Create Thread Fails %d", err);
        Free(t);
        *out = nullptr;
        return OPRT_THRD_CR_FAILED;
    }
    return OPRT_OK;
}

int GetThrdSta(THRD_HDL_T h)
{
    if (!h) {
        PR_ERR("Invalid Param");
        return -1;
    }
    return h->state.load();
}

int DeleteThrdHandle(THRD_HDL_T h)
{
    if (!h) {
        PR_ERR("Invalid Param");
        return OPRT_INVALID_PARM;
    }
    PR_DEBUG("Delete Thread:%s", h->name);
    THRD_DEL_MGR_S *mgr = g_del_mgr.load(std::memory_order_acquire);
    {
        UniLockGuard g(mgr ? mgr->lock : nullptr);
        // A thread still in STATE_EMPTY is refused: its later store of STATE_RUNNING would
        // overwrite the request, and it would linger for good.
        if (h->state.load() == STATE_EMPTY)
            return OPRT_COM_ERROR;
    }
    if (!mgr)
        return OPRT_OK;
    PR_DEBUG("Add Thread:%s To Delete List", h->name);
    // State and list entry change in one hold, so the thread, which reads the state under this
    // lock, cannot see STATE_DELETE and finish before its record is on the list for the sweep.
    UniLockGuard g(mgr->lock);
    h->state.store(STATE_DELETE);
    uni_list_add_tail(&h->del_node, &mgr->list);
    return OPRT_OK;
}

int ThrdIsSelf(const pthread_t *id, int *is_self)
{
    if (!id || !is_self)
        return OPRT_INVALID_PARM;
    if (*id == THRD_ID_NONE || pthread_self() == THRD_ID_NONE)
        return OPRT_COM_ERROR;
    *is_self = pthread_equal(*id, pthread_self()) ? 1 : 0;
    return OPRT_OK;
}
