// The work queue.
#include "work_queue.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lock/lock.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"

// A binary wake signal: given or taken.
struct WORK_SIGNAL_S {
    lock_mutex_t lock;
    std::condition_variable cv;
    // Stays set until taken, so a signal given before the worker waits is not lost. Several gives
    // before one take merge into one.
    bool given GUARDED_BY(lock) = false;
};

namespace {

constexpr int WORKER_NAME_LEN = 32;

lock_mutex_t g_wq_lock;
WORK_QUEUE_S *g_wq GUARDED_BY(g_wq_lock) = nullptr;

// The mutex and the condition variable need their constructors run, which Malloc does not do,
// hence the placement new.
WORK_SIGNAL_S *signal_create()
{
    void *mem = Malloc(sizeof(WORK_SIGNAL_S));
    return mem ? new (mem) WORK_SIGNAL_S() : nullptr;
}

void signal_destroy(WORK_SIGNAL_S *s)
{
    if (!s)
        return;
    // Counterpart of the placement new: the destructor is called by hand, then the memory goes
    // back through Free.
    s->~WORK_SIGNAL_S();
    Free(s);
}

void signal_give(WORK_SIGNAL_S *s)
{
    lock_guard_t g(s->lock);
    s->given = true;
    s->cv.notify_one();
}

void signal_take(WORK_SIGNAL_S *s)
{
    lock_unique_t g(s->lock);
    // The predicate handles both a signal given earlier and a spurious wakeup. Clearing the flag
    // under the same lock consumes the signal exactly once.
    s->cv.wait(g.native(), [&]() REQUIRES(s->lock) { return s->given; });
    s->given = false;
}

// Undoes a failed creation. Workers already started still hold the queue: they are asked to
// end and the queue is left to them (never freed under a running thread).
void queue_destroy(WORK_QUEUE_S *que, int started)
{
    if (started > 0) {
        for (int i = 0; i < started; i++) {
            {
                UniLockGuard g(que->lock);
                // run is cleared before the signal, so the woken worker finds it changed and
                // leaves its loop.
                que->workers[i].run = 0;
            }
            signal_give(que->workers[i].wake);
            while (DeleteThrdHandle(que->workers[i].thrd) == OPRT_COM_ERROR)
                std::this_thread::yield();
        }
        return;
    }
    // Reached only when no worker was started. Entries never filled in are null from the memset,
    // and signal_destroy ignores those.
    for (int i = 0; i < que->worker_cnt; i++)
        signal_destroy(que->workers[i].wake);
    Free(que->workers);
    DestroyMutex(que->lock);
    Free(que);
}

}  // namespace

int vq_work_queue_create(WORK_QUEUE_S **out, uint16_t stack, uint32_t prio, int workers)
{
    if (!out || workers <= 0)
        return OPRT_INVALID_PARM;
    auto *que = static_cast<WORK_QUEUE_S *>(Malloc(sizeof(WORK_QUEUE_S)));
    if (!que)
        return OPRT_MALLOC_FAILED;
    memset(que, 0, sizeof(*que));
    int ret = CreateMutexAndInit(&que->lock);
    if (ret != OPRT_OK) {
        Free(que);
        return ret;
    }
    uni_list_init(&que->jobs);
    que->worker_cnt = workers;
    que->workers = static_cast<WORK_THREAD_S *>(Malloc(int(sizeof(WORK_THREAD_S)) * workers));
    if (!que->workers) {
        DestroyMutex(que->lock);
        Free(que);
        return OPRT_MALLOC_FAILED;
    }
    memset(que->workers, 0, sizeof(WORK_THREAD_S) * size_t(workers));
    for (int i = 0; i < workers; i++) {
        WORK_THREAD_S *w = &que->workers[i];
        w->wake = signal_create();
        if (!w->wake) {
            // i is also the number of workers already started, which decides whether queue_destroy
            // may free the queue.
            queue_destroy(que, i);
            return OPRT_MALLOC_FAILED;
        }
        w->que = que;
        // Idle from the start, so that a push before the thread runs still wakes it.
        w->state = WORK_THREAD_IDLE;
        // All fields the worker reads are set before CreateAndStart, since the thread may run at
        // once.
        w->run = 1;
        char name[WORKER_NAME_LEN];
        snprintf(name, sizeof(name), "%s-%d", VQ_WORK_NAME, i);
        THRD_CREATE_PARAM_S param = {stack, prio, name};
        ret = CreateAndStart(&w->thrd, nullptr, nullptr, vq_work_queue_worker, w, &param);
        if (ret != OPRT_OK) {
            queue_destroy(que, i);
            return ret;
        }
    }
    *out = que;
    return OPRT_OK;
}

void vq_work_queue_worker(void *arg)
{
    auto *w = static_cast<WORK_THREAD_S *>(arg);
    WORK_QUEUE_S *que = w->que;
    for (;;) {
        // Each round takes one signal, at most one job, and then checks run. A worker asked to end
        // therefore finishes its current job first, and jobs may remain in the list.
        signal_take(w->wake);
        WORK_ITEM_S *job = nullptr;
        {
            UniLockGuard g(que->lock);
            if (!uni_list_empty(&que->jobs)) {
                // The state changes in the same hold that removes the job, so a push never sees a
                // half-made change.
                w->state = WORK_THREAD_BUSY;
                job = UNI_LIST_ENTRY(que->jobs.next, WORK_ITEM_S, node);
                uni_list_del(&job->node);
            } else {
                w->state = WORK_THREAD_IDLE;
            }
        }
        if (job) {
            // A push that finds no idle worker signals nobody, so its job depends on this
            // self-signal. With jobs A and B and one worker, the round for A leads to a round for
            // B, then to an empty round, after which the worker sleeps.
            signal_give(w->wake);  // look again for work after this job
            job->fn(job->data);
            // Only the item is freed. What data points to is left to fn.
            Free(job);
            UniLockGuard g(que->lock);
            w->state = WORK_THREAD_IDLE;
        }
        UniLockGuard g(que->lock);
        if (w->run != 1)
            break;  // the record is left as it is: the queue outlives its workers
    }
}

int vq_work_queue_push(WORK_QUEUE_S *que, WORK_FUNC fn, void *data)
{
    if (!que || !fn)
        return OPRT_INVALID_PARM;
    auto *job = static_cast<WORK_ITEM_S *>(Malloc(sizeof(WORK_ITEM_S)));
    if (!job)
        return OPRT_MALLOC_FAILED;
    job->fn = fn;
    job->data = data;
    // Append and search share one hold, so a worker cannot go idle in between unnoticed. A
    // signalled worker stays marked idle until it takes a job, so two quick pushes may both signal
    // worker 0, which then runs both in turn.
    UniLockGuard g(que->lock);
    uni_list_add_tail(&job->node, &que->jobs);
    for (int i = 0; i < que->worker_cnt; i++) {
        if (que->workers[i].state == WORK_THREAD_IDLE) {
            signal_give(que->workers[i].wake);
            break;
        }
    }
    return OPRT_OK;
}

int vq_work_queue_init(void)
{
    lock_guard_t g(g_wq_lock);
    if (g_wq) {
        PR_DEBUG("vq work queue is alreayd inited");
        return OPRT_OK;
    }
    PR_DEBUG("init work queue. stack size:%d pro:%d num:%d", VQ_WORK_STACK, int(VQ_WORK_PRIO), VQ_WORK_THREADS);
    // g_wq is written only on success, so after a failure it is still null and a later init tries
    // again.
    int ret = vq_work_queue_create(&g_wq, VQ_WORK_STACK, VQ_WORK_PRIO, VQ_WORK_THREADS);
    if (ret != OPRT_OK)
        PR_ERR("vq work queue create fails. ret:%d", ret);
    else
        PR_DEBUG("vq work queue create success");
    return ret;
}

int vq_work_queue_add(WORK_FUNC fn, void *data)
{
    WORK_QUEUE_S *que;
    {
        // The lock is needed only to read the pointer. Once set, it is never cleared and the queue
        // is never freed, so it can be used after the lock is released.
        lock_guard_t g(g_wq_lock);
        que = g_wq;
    }
    if (!que) {
        PR_ERR("vq work queue is NOT inited");
        return OPRT_COM_ERROR;
    }
    int ret = vq_work_queue_push(que, fn, data);
    if (ret != OPRT_OK)
        PR_ERR("vq work queue add fails. ret:%d", ret);
    else
        PR_DEBUG("vq work queue add success");
    return ret;
}
