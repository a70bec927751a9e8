// Message queues, modules, timer messages and reference-counted data.
#include "msg_queue.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "lock/lock.h"
#include "mem_pool.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"

namespace {

// Live timer-message records. A system-timer expiry carries only a pointer, so it is checked
// here before use: a record released meanwhile is never touched. The lock guards the list and
// each record's timer id, queue, reference count and dead flag.
struct tm_registry_t {
    // Where both locks are held, this one is taken before a queue's lock, as in TmMsgExpiry,
    // MsgQueRelease and ReleaseTmMsg. Taking them the other way round could deadlock.
    lock_mutex_t lock;
    UNI_LIST_HEAD live GUARDED_BY(lock) = {&live, &live};
};
tm_registry_t g_tm;

QUEUE_MSG_S *msg_of(UNI_LIST_HEAD *n)
{
    return UNI_LIST_ENTRY(n, QUEUE_MSG_S, node);
}

// A nonzero tail appends the node; 0 puts it at the front, where the loop takes it next. The count
// changes in the same lock hold as the list, so the two agree for any reader.
void add_node_locked(MSG_QUEUE_S *que, QUEUE_MSG_S *node, int tail) REQUIRES(que->lock)
{
    if (tail)
        uni_list_add_tail(&node->node, &que->msgs);
    else
        uni_list_add(&node->node, &que->msgs);
    que->count++;
}

// Keeps the data pointer, not the bytes behind it. The node is not linked yet, so this needs no
// lock.
QUEUE_MSG_S *new_node(uint16_t id, void *data, uint32_t len)
{
    auto *node = static_cast<QUEUE_MSG_S *>(Malloc(sizeof(QUEUE_MSG_S)));
    if (node)
        node->msg = MSG_ENTRY_S{id, data, len};
    return node;
}

// A signal can end a semaphore wait early with EINTR, which says nothing about a message, so that
// case waits again. Any other failure goes back to the caller.
int sem_wait_retry(SEM_HDL_T sem)
{
    int ret;
    while ((ret = SemaphoreWait(sem)) == OPRT_WAIT_SEM_FAILED && unw_get_errno() == UNW_EINTR) {
    }
    return ret;
}

// cbs: the handler table, read under the queue lock before that lock was destroyed.
void free_queue(MSG_QUEUE_S *que, MSG_CALLBACK *cbs)
{
    UNI_LIST_HEAD *pos, *n;
    // The SAFE form holds the next node in n before the body runs, which is needed because the
    // body frees the current one.
    UNI_LIST_FOR_EACH_SAFE(pos, n, &que->msgs)
    {
        uni_list_del(pos);
        Free(msg_of(pos));  // the data belongs to whoever posted it
    }
    Free(cbs);
    Free(que);
}

int destroy_and_free_queue(MSG_QUEUE_S *que)
{
    // No other thread reaches the queue any more; the table is still read under its lock.
    MSG_CALLBACK *cbs;
    {
        UniLockGuard g(que->lock);
        cbs = que->cbs;
    }
    int ret = DestroyMutex(que->lock);
    if (ret != OPRT_OK)
        return ret;
    ret = SemaphoreRelease(que->sem);
    if (ret != OPRT_OK)
        return ret;
    free_queue(que, cbs);
    return OPRT_OK;
}

// Compares addresses without reading through tm, so a pointer to a released record may be passed.
// A new record could sit at an old address, which is why TmMsgExpiry also compares the timer id.
bool tm_is_live(const TIMER_MSG_S *tm) REQUIRES(g_tm.lock)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &g_tm.live)
    {
        if (UNI_LIST_ENTRY(pos, TIMER_MSG_S, live) == tm)
            return true;
    }
    return false;
}

// Drops the record's queued expiries from que, its queue.
void tm_purge_locked(TIMER_MSG_S *tm, MSG_QUEUE_S *que) REQUIRES(g_tm.lock, que->lock)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &que->msgs)
    {
        QUEUE_MSG_S *node = msg_of(pos);
        // Message id and record pointer must both match, so other messages in the queue stay where
        // they are.
        if (node->msg.msgID == tm->msg_id && node->msg.pMsgData == tm) {
            uni_list_del(pos);
            que->count--;
            Free(node);
            // Each queued expiry holds one reference, given back here. The count is only lowered,
            // not tested, because the creator's own reference is dropped last, in ReleaseTmMsg.
            tm->refs--;
        }
    }
}

// Whoever drops the last reference unlinks and frees the record, so the caller must not touch tm
// afterwards.
void tm_unref_locked(TIMER_MSG_S *tm) REQUIRES(g_tm.lock)
{
    if (--tm->refs > 0)
        return;
    uni_list_del(&tm->live);
    Free(tm);
}

// Turns a system-timer expiry into a queue message whose data is the record itself. The liveness
// test must come first, since the other tests read the record; an expiry for a dead record or a
// released queue is dropped.
void TmMsgExpiry(uint16_t timer_id, void *arg)
{
    lock_guard_t g(g_tm.lock);
    auto *tm = static_cast<TIMER_MSG_S *>(arg);
    if (!tm_is_live(tm) || tm->timer_id != timer_id || tm->dead || !tm->que)
        return;
    QUEUE_MSG_S *node = new_node(tm->msg_id, tm, TM_MSG_LEN);
    if (!node)
        return;
    {
        UniLockGuard q(tm->que->lock);
        add_node_locked(tm->que, node, 1);
    }
    // The loop may already have taken the node, but TmMsgHandler waits for g_tm.lock, so this
    // reference is counted before it can be dropped.
    tm->refs++;
    // Posted with g_tm.lock still held: MsgQueRelease needs that lock before it does anything, so
    // the queue cannot be freed between the add and the post.
    SemaphorePost(tm->que->sem);
}

void TmMsgHandler(MSG_ENTRY_S *msg)
{
    auto *tm = static_cast<TIMER_MSG_S *>(msg->pMsgData);
    bool dead;
    {
        lock_guard_t g(g_tm.lock);
        dead = tm->dead;
    }
    // The callback runs with no lock held, so it may release its own timer message. The record
    // then has 2 references, the creator's and this expiry's: ReleaseTmMsg takes it to 1, and the
    // unref below takes it to 0 and frees it.
    if (!dead)
        tm->cb(tm);
    lock_guard_t g(g_tm.lock);
    tm_unref_locked(tm);
}

void ModuleThrdBody(void *arg)
{
    MsgQueLoop(static_cast<MSG_QUEUE_S *>(arg));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Queues

int CreateMsgQueAndInit(MSG_QUEUE_S **out)
{
    if (!out) {
        PR_ERR("create msg queue fails, invalid param");
        return OPRT_INVALID_PARM;
    }
    *out = nullptr;
    auto *que = static_cast<MSG_QUEUE_S *>(Malloc(sizeof(MSG_QUEUE_S)));
    if (!que) {
        PR_ERR("malloc fails %d", int(sizeof(MSG_QUEUE_S)));
        return OPRT_MALLOC_FAILED;
    }
    // Zeroing leaves no handler table (cb_size 0) and clears the quit, has_loop and orphaned flags
    // that the loop and the release depend on.
    memset(que, 0, sizeof(*que));
    if (CreateMutexAndInit(&que->lock) != OPRT_OK) {
        Free(que);
        PR_ERR("create mutex fails");
        return OPRT_MALLOC_FAILED;
    }
    // Starts at 0, so a wait blocks until the first post.
    int ret = CreateAndInitSemaphore(&que->sem, 0, MSG_QUE_SEM_MAX);
    if (ret != OPRT_OK) {
        DestroyMutex(que->lock);
        Free(que);
        PR_ERR("create semaphore fails");
        return ret;
    }
    {
        UniLockGuard g(que->lock);
        uni_list_init(&que->msgs);
        que->run_state = MSG_QUE_QUIT;
    }
    *out = que;
    return OPRT_OK;
}

// Only links the message and does not post the semaphore, so a thread blocked in a wait is not
// woken. MsgQuePost and MsgQuePostUrgent add that step.
int MsgQueAddNode(MSG_QUEUE_S *que, uint16_t id, void *data, uint32_t len, int tail)
{
    if (!que)
        return OPRT_INVALID_PARM;
    QUEUE_MSG_S *node = new_node(id, data, len);
    if (!node)
        return OPRT_MALLOC_FAILED;
    UniLockGuard g(que->lock);
    add_node_locked(que, node, tail);
    return OPRT_OK;
}

int MsgQuePost(MSG_QUEUE_S *que, uint16_t id, void *data, uint32_t len)
{
    // The node is linked before the semaphore is posted, so that a woken waiter finds it in the
    // list.
    int ret = MsgQueAddNode(que, id, data, len, 1);
    return ret != OPRT_OK ? ret : SemaphorePost(que->sem);
}

int MsgQuePostUrgent(MSG_QUEUE_S *que, uint16_t id, void *data, uint32_t len)
{
    // Goes to the front, so of two urgent messages still waiting, the later one is handled first.
    int ret = MsgQueAddNode(que, id, data, len, 0);
    return ret != OPRT_OK ? ret : SemaphorePost(que->sem);
}

// Uses up one semaphore post and returns the first node, still linked; the caller removes it with
// MsgQueFreeNode. OPRT_MSG_LIST_EMPTY can follow a successful wait, because purged timer expiries
// leave their posts behind.
int MsgQueWait(MSG_QUEUE_S *que, QUEUE_MSG_S **node)
{
    if (!que || !node)
        return OPRT_INVALID_PARM;
    int ret = sem_wait_retry(que->sem);
    if (ret != OPRT_OK)
        return ret;
    return MsgQuePeekFirst(que, node);
}

int MsgQuePeekFirst(MSG_QUEUE_S *que, QUEUE_MSG_S **node)
{
    if (!que || !node)
        return OPRT_INVALID_PARM;
    // The lock covers the lookup only. The node stays in the queue, and the returned pointer holds
    // just until someone removes that node.
    UniLockGuard g(que->lock);
    if (uni_list_empty(&que->msgs))
        return OPRT_MSG_LIST_EMPTY;
    *node = msg_of(que->msgs.next);
    return OPRT_OK;
}

int MsgQueFindNode(MSG_QUEUE_S *que, uint16_t id, QUEUE_MSG_S **node)
{
    if (!que || !node)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    UNI_LIST_HEAD *pos, *n;
    // Searches from the front, so the message that would be handled first wins among several with
    // the same id. Without a match the caller's pointer is left unchanged.
    UNI_LIST_FOR_EACH_SAFE(pos, n, &que->msgs)
    {
        if (msg_of(pos)->msg.msgID == id) {
            *node = msg_of(pos);
            return OPRT_OK;
        }
    }
    return OPRT_MSG_NOT_FOUND;
}

int MsgQueGetCount(MSG_QUEUE_S *que, uint32_t *count)
{
    if (!que || !count)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    *count = que->count;
    return OPRT_OK;
}

// For a node that is still linked: it is unlinked, counted off and freed. The message data is not
// freed, and the semaphore keeps the post that came with the node.
int MsgQueFreeNode(MSG_QUEUE_S *que, QUEUE_MSG_S *node)
{
    if (!que || !node)
        return OPRT_INVALID_PARM;
    {
        UniLockGuard g(que->lock);
        uni_list_del(&node->node);
        que->count--;
    }
    Free(node);
    return OPRT_OK;
}

int MsgQueRegCb(MSG_QUEUE_S *que, uint16_t id, MSG_CALLBACK cb)
{
    if (!que || !cb)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    // The table grows only when a free id is asked for, not here. On a new queue cb_size is 0, so
    // every id is refused until MsgQueGetFreeId or MsgQueTakeFreeId has made slots.
    if (id >= que->cb_size)
        return OPRT_INVALID_PARM;
    // cb_set counts occupied slots, so replacing a handler must not raise it; free_id_locked grows
    // the table once cb_set reaches cb_size.
    if (!que->cbs[id])
        que->cb_set++;
    que->cbs[id] = cb;
    return OPRT_OK;
}

int MsgQueUnregCb(MSG_QUEUE_S *que, uint16_t id)
{
    if (!que)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    if (id >= que->cb_size)
        return OPRT_INVALID_PARM;
    // Unregistering an empty slot succeeds and leaves the count alone.
    if (que->cbs[id]) {
        que->cbs[id] = nullptr;
        que->cb_set--;
    }
    return OPRT_OK;
}

namespace {

// The lowest message id without a handler, the table grown first when every slot is taken.
int free_id_locked(MSG_QUEUE_S *que, uint16_t *id) REQUIRES(que->lock)
{
    if (que->cb_set >= que->cb_size) {
        // Table size and ids are 16-bit, so growth stops before the sum could pass 65535 and wrap
        // to a small table.
        if (que->cb_size > UINT16_MAX - MSG_QUE_GROW_SLOTS)
            return OPRT_COM_ERROR;
        uint16_t size = uint16_t(que->cb_size + MSG_QUE_GROW_SLOTS);
        auto *cbs = static_cast<MSG_CALLBACK *>(Malloc(int(sizeof(MSG_CALLBACK)) * size));
        if (!cbs)
            return OPRT_MALLOC_FAILED;
        // Clears the new slots so that they read as free; the old handlers are then copied in at
        // the same index and keep their ids.
        memset(static_cast<void *>(cbs), 0, sizeof(MSG_CALLBACK) * size);
        if (que->cbs)
            memcpy(static_cast<void *>(cbs), static_cast<void *>(que->cbs), sizeof(MSG_CALLBACK) * que->cb_size);
        Free(que->cbs);
        que->cbs = cbs;
        que->cb_size = size;
    }
    if (que->cb_size == 0)
        return OPRT_COM_ERROR;
    for (uint16_t i = 0; i < que->cb_size; i++) {
        if (!que->cbs[i]) {
            *id = i;
            return OPRT_OK;
        }
    }
    return OPRT_COM_ERROR;
}

}  // namespace

// Only reports the id and reserves nothing: two calls with no registration in between return the
// same one. MsgQueTakeFreeId finds and fills the slot in one lock hold.
int MsgQueGetFreeId(MSG_QUEUE_S *que, uint16_t *id)
{
    if (!que || !id)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    return free_id_locked(que, id);
}

int MsgQueTakeFreeId(MSG_QUEUE_S *que, MSG_CALLBACK cb, uint16_t *id)
{
    if (!que || !cb || !id)
        return OPRT_INVALID_PARM;
    UniLockGuard g(que->lock);
    uint16_t free_id = 0;
    int ret = free_id_locked(que, &free_id);
    if (ret != OPRT_OK)
        return ret;
    que->cbs[free_id] = cb;
    // No test is needed as in MsgQueRegCb, since the slot was found empty under this same lock
    // hold.
    que->cb_set++;
    *id = free_id;
    return OPRT_OK;
}

// Handles messages on the calling thread until quit is set, which is tested before each wait.
// Messages still queued at that point get no handler call; their nodes are freed along with the
// queue.
void MsgQueLoop(MSG_QUEUE_S *que)
{
    {
        UniLockGuard g(que->lock);
        que->has_loop = 1;
        // If the release came before the loop started, the state stays MSG_QUE_QUIT.
        if (!que->quit)
            que->run_state = MSG_QUE_RUNNING;
    }
    for (;;) {
        {
            UniLockGuard g(que->lock);
            if (que->quit)
                break;
        }
        if (sem_wait_retry(que->sem) != OPRT_OK)
            continue;
        QUEUE_MSG_S *node = nullptr;
        MSG_CALLBACK cb = nullptr;
        {
            // The node leaves the queue before its handler runs, so that nothing released
            // meanwhile (a timer message's queued expiries) can pull it away under the handler.
            UniLockGuard g(que->lock);
            // An empty list after a successful wait is normal: a purge removes nodes but not their
            // semaphore posts. Without this test the list head itself would be read as a message.
            if (uni_list_empty(&que->msgs))
                continue;
            node = msg_of(que->msgs.next);
            uni_list_del(&node->node);
            que->count--;
            // An id beyond the table leaves cb null, and the message is dropped without a call.
            // The wake-up message of MsgQueRelease relies on this.
            if (node->msg.msgID < que->cb_size)
                cb = que->cbs[node->msg.msgID];
        }
        // Runs without the queue lock, so a handler can post, register handlers or release the
        // queue. The node is freed right after, so a handler must not keep the msg pointer.
        if (cb)
            cb(&node->msg);
        Free(node);
    }
    bool orphaned;
    {
        UniLockGuard g(que->lock);
        // Setting the ended state and reading orphaned share one lock hold, just as MsgQueRelease
        // tests the state and sets orphaned in one. So exactly one side frees the queue.
        que->run_state = MSG_QUE_ENDED;
        orphaned = que->orphaned;
    }
    // Released while a handler ran: the release left the queue to this thread.
    if (orphaned)
        destroy_and_free_queue(que);
}

// Detaches timer messages, sets quit, wakes the loop and waits a limited time for it to end. Then
// it either frees the queue or leaves that to the loop. The caller must not use the queue
// afterwards in either case.
int MsgQueRelease(MSG_QUEUE_S *que)
{
    if (!que)
        return OPRT_INVALID_PARM;
    {
        // Timer messages of this queue stop posting to it and drop what they queued.
        lock_guard_t t(g_tm.lock);
        UniLockGuard g(que->lock);
        UNI_LIST_HEAD *pos, *n;
        UNI_LIST_FOR_EACH_SAFE(pos, n, &g_tm.live)
        {
            TIMER_MSG_S *tm = UNI_LIST_ENTRY(pos, TIMER_MSG_S, live);
            if (tm->que == que) {
                tm_purge_locked(tm, que);
                // With no queue, later expiries are ignored and ReleaseTmMsg skips the queue part.
                // The record itself lives on until its owner releases it.
                tm->que = nullptr;
            }
        }
        que->quit = 1;
        que->run_state = MSG_QUE_QUIT;
    }
    uint16_t wake_id;
    {
        UniLockGuard g(que->lock);
        // An id past the end of the table has no handler: with 10 slots the valid ids are 0 to 9
        // and this one is 11. The message only ends the loop's wait so that it sees quit.
        wake_id = uint16_t(que->cb_size + 1);
    }
    MsgQuePostUrgent(que, wake_id, nullptr, 0);
    // Ends at once if no loop ever ran. When a handler of this queue makes the call, the loop
    // cannot end in the meantime, so all polls pass and the queue is left to the loop.
    for (int i = 0; i < MSG_QUE_RELEASE_POLLS; i++) {
        {
            UniLockGuard g(que->lock);
            if (que->run_state == MSG_QUE_ENDED || !que->has_loop)
                break;
        }
        board_sleep_ms(MSG_QUE_RELEASE_POLL_MS);
    }
    {
        UniLockGuard g(que->lock);
        // Tested again under the lock, as the loop may have ended since the last poll.
        if (que->has_loop && que->run_state != MSG_QUE_ENDED) {
            // A handler still runs: the queue is never freed under it; the loop frees it.
            que->orphaned = 1;
            return OPRT_OK;
        }
    }
    return destroy_and_free_queue(que);
}

// ---------------------------------------------------------------------------------------------
// Timer messages

int MsgQueCreateTmMsg(MSG_QUEUE_S *que, void *data, TM_MSG_CB cb, TIMER_MSG_S **out)
{
    if (!cb || !que || !out)
        return OPRT_INVALID_PARM;
    auto *tm = static_cast<TIMER_MSG_S *>(Malloc(sizeof(TIMER_MSG_S)));
    if (!tm)
        return OPRT_MALLOC_FAILED;
    memset(tm, 0, sizeof(*tm));
    tm->que = que;
    tm->cb = cb;
    tm->data = data;
    // The creator's reference, dropped by ReleaseTmMsg.
    tm->refs = 1;
    // The message id is drawn and its handler registered in one hold of the queue lock: two
    // timer messages made at once never share an id.
    uint16_t msg_id = 0;
    int ret = MsgQueTakeFreeId(que, TmMsgHandler, &msg_id);
    if (ret != OPRT_OK) {
        Free(tm);
        return ret;
    }
    tm->msg_id = msg_id;
    {
        lock_guard_t g(g_tm.lock);
        // Listed before the timer exists, because TmMsgExpiry ignores records it cannot find in
        // this list.
        uni_list_add_tail(&tm->live, &g_tm.live);
    }
    uint16_t timer_id = 0;
    ret = sys_add_timer(TmMsgExpiry, tm, &timer_id);
    if (ret != OPRT_OK) {
        // Undoes the steps so far: the id becomes free for others, and the record leaves the live
        // list before its memory goes.
        MsgQueUnregCb(que, msg_id);
        lock_guard_t g(g_tm.lock);
        uni_list_del(&tm->live);
        Free(tm);
        return ret;
    }
    {
        lock_guard_t g(g_tm.lock);
        // Set under the lock because TmMsgExpiry compares it from the timer's side. The timer is
        // only added here; StartTmMsg sets it running.
        tm->timer_id = timer_id;
    }
    *out = tm;
    return OPRT_OK;
}

int StartTmMsg(TIMER_MSG_S *tm, uint32_t interval_ms, int cyclic)
{
    if (!tm)
        return OPRT_INVALID_PARM;
    return sys_start_timer(tm->timer_id, interval_ms, cyclic);
}

int StopTmMsg(TIMER_MSG_S *tm)
{
    if (!tm)
        return OPRT_INVALID_PARM;
    // Expiries already in the queue are not removed here, so the callback can still run after a
    // stop. ReleaseTmMsg is the call that drops them.
    return sys_stop_timer(tm->timer_id);
}

void ReleaseTmMsg(TIMER_MSG_S *tm)
{
    if (!tm)
        return;
    uint16_t timer_id;
    {
        lock_guard_t g(g_tm.lock);
        // From here on no expiry is queued, and one already taken by the loop skips its callback
        // if it has not yet tested the flag.
        tm->dead = 1;
        timer_id = tm->timer_id;
        if (MSG_QUEUE_S *que = tm->que) {
            UniLockGuard q(que->lock);
            tm_purge_locked(tm, que);
            // Clears the slot only while it still holds TmMsgHandler, so a handler registered over
            // this id by someone else survives.
            if (tm->msg_id < que->cb_size && que->cbs[tm->msg_id] == TmMsgHandler) {
                que->cbs[tm->msg_id] = nullptr;
                que->cb_set--;
            }
        }
    }
    // Called after g_tm.lock is dropped, since TmMsgExpiry takes that lock and a timer call
    // waiting for it would deadlock. The creator's reference keeps the record alive until the
    // unref below.
    sys_delete_timer(timer_id);
    lock_guard_t g(g_tm.lock);
    tm_unref_locked(tm);  // an expiry being handled right now keeps it until its handler ends
}

// ---------------------------------------------------------------------------------------------
// Modules

int module_create(MSG_MODULE_S **out, THRD_CB_T enter, THRD_CB_T exit, const THRD_CREATE_PARAM_S *param)
{
    if (!out)
        return OPRT_INVALID_PARM;
    *out = nullptr;
    auto *mod = static_cast<MSG_MODULE_S *>(Malloc(sizeof(MSG_MODULE_S)));
    if (!mod)
        return OPRT_MALLOC_FAILED;
    mod->thrd = nullptr;
    mod->que = nullptr;
    int ret = system_timer_init();
    if (ret == OPRT_OK)
        ret = CreateMsgQueAndInit(&mod->que);
    if (ret != OPRT_OK) {
        Free(mod);
        return ret;
    }
    {
        UniLockGuard g(mod->que->lock);
        // Set before the thread starts. A release that came before the thread reached MsgQueLoop
        // would otherwise see no loop and free the queue under it.
        mod->que->has_loop = 1;
    }
    ret = CreateAndStart(&mod->thrd, enter, exit, ModuleThrdBody, mod->que, param);
    if (ret != OPRT_OK) {
        {
            UniLockGuard g(mod->que->lock);
            // No thread will run the loop, so the flag is taken back; MsgQueRelease then frees the
            // queue at once instead of leaving it to a loop that never comes.
            mod->que->has_loop = 0;
        }
        MsgQueRelease(mod->que);
        Free(mod);
        return ret;
    }
    *out = mod;
    return OPRT_OK;
}

int module_release(MSG_MODULE_S *mod)
{
    if (!mod)
        return OPRT_INVALID_PARM;
    // The queue goes first, because its release is what makes the loop, and with it the thread's
    // body, return.
    MsgQueRelease(mod->que);
    while (DeleteThrdHandle(mod->thrd) == OPRT_COM_ERROR)
        std::this_thread::yield();  // the thread has not entered its function yet
    Free(mod);
    return OPRT_OK;
}

int module_post_msg(MSG_MODULE_S *mod, uint16_t id, void *data, uint32_t len)
{
    if (!mod)
        return OPRT_INVALID_PARM;
    // The pointer is passed on as it is, so the data must stay valid until the handler has run.
    return MsgQuePost(mod->que, id, data, len);
}

// Posts a private copy, so the caller may reuse its buffer at once. The loop frees only the node,
// so the handler has to free the copy.
int module_post_msg_copy(MSG_MODULE_S *mod, uint16_t id, const void *data, uint32_t len)
{
    if (!mod || (!data && len))
        return OPRT_INVALID_PARM;
    // Malloc is called with an int size, so a larger length would turn negative in the conversion.
    if (len > uint32_t(INT32_MAX))
        return OPRT_INVALID_PARM;
    void *copy = Malloc(int(len));
    if (!copy)
        return OPRT_MALLOC_FAILED;
    if (len)
        memcpy(copy, data, len);
    int ret = MsgQuePost(mod->que, id, copy, len);
    if (ret != OPRT_OK)
        Free(copy);  // nobody else holds the copy
    return ret;
}

int module_post_urgent_msg(MSG_MODULE_S *mod, uint16_t id, void *data, uint32_t len)
{
    if (!mod)
        return OPRT_INVALID_PARM;
    return MsgQuePostUrgent(mod->que, id, data, len);
}

int module_reg_msg_cb(MSG_MODULE_S *mod, uint16_t id, MSG_CALLBACK cb)
{
    return mod ? MsgQueRegCb(mod->que, id, cb) : OPRT_INVALID_PARM;
}

int module_unreg_msg_cb(MSG_MODULE_S *mod, uint16_t id)
{
    return mod ? MsgQueUnregCb(mod->que, id) : OPRT_INVALID_PARM;
}

int module_get_free_msg_id(MSG_MODULE_S *mod, uint16_t *id)
{
    return mod ? MsgQueGetFreeId(mod->que, id) : OPRT_INVALID_PARM;
}

int module_take_free_msg_id(MSG_MODULE_S *mod, MSG_CALLBACK cb, uint16_t *id)
{
    return mod ? MsgQueTakeFreeId(mod->que, cb, id) : OPRT_INVALID_PARM;
}

int module_create_tm_msg(MSG_MODULE_S *mod, void *data, TM_MSG_CB cb, TIMER_MSG_S **out)
{
    return mod ? MsgQueCreateTmMsg(mod->que, data, cb, out) : OPRT_INVALID_PARM;
}

// 0 ms makes the message due at the next pass, as the module's callers mean it ("again now");
// the queue-level start alone keeps the interval the timer ran with before.
int module_start_tm_msg(TIMER_MSG_S *tm, uint32_t interval_ms, int cyclic)
{
    int ret = StartTmMsg(tm, interval_ms, cyclic);
    // Triggered only after a successful start, which also means tm is not null here.
    if (ret == OPRT_OK && interval_ms == 0)
        ret = sys_trigger_timer(tm->timer_id);
    return ret;
}

int module_stop_tm_msg(TIMER_MSG_S *tm)
{
    return StopTmMsg(tm);
}

int module_release_tm_msg(TIMER_MSG_S *tm)
{
    ReleaseTmMsg(tm);
    return OPRT_OK;
}

// ---------------------------------------------------------------------------------------------
// Reference-counted data

RFC_DATA_S *cr_rfc_data(void *data, int len, int copy, int init_ref)
{
    if (!data || len <= 0)
        return nullptr;
    // Only copy == 1 copies; the bytes then share one block with the header, so 100 bytes need
    // sizeof(RFC_DATA_S) + 100.
    int extra = copy == 1 ? len : 0;
    // Keeps header plus data within the int size passed to Malloc.
    if (extra > INT32_MAX - int(sizeof(RFC_DATA_S)))
        return nullptr;
    auto *r = static_cast<RFC_DATA_S *>(Malloc(int(sizeof(RFC_DATA_S)) + extra));
    if (!r)
        return nullptr;
    memset(r, 0, sizeof(*r));
    if (CreateMutexAndInit(&r->lock) != OPRT_OK) {
        Free(r);
        return nullptr;
    }
    if (copy == 1) {
        // r + 1 is the first byte after the header, where the copied data begins.
        r->data = r + 1;
        memcpy(r->data, data, size_t(len));
        r->inline_data = 1;
    } else {
        // The record takes over the caller's buffer: del_rfc_data passes it to Free, so it must
        // have come from Malloc and must not be freed elsewhere.
        r->data = data;
    }
    r->len = len;
    // The number of dec_rfc_data calls that release the data: with 2, the first leaves 1 and the
    // second reaches 0 and frees. A start of 0 frees at the first call, as -1 is not above 0
    // either.
    r->ref = init_ref;
    return r;
}

void inc_rfc_data(RFC_DATA_S *rfc)
{
    if (!rfc)
        return;
    UniLockGuard g(rfc->lock);
    rfc->ref++;
}

void dec_rfc_data(RFC_DATA_S *rfc)
{
    if (!rfc)
        return;
    int left;
    {
        UniLockGuard g(rfc->lock);
        // The result is copied out so that the lock is released before del_rfc_data destroys it.
        left = --rfc->ref;
    }
    if (left > 0)
        return;
    del_rfc_data(rfc);
}

// Frees at once whatever the count is, so nobody else may still hold the record.
void del_rfc_data(RFC_DATA_S *rfc)
{
    if (!rfc)
        return;
    DestroyMutex(rfc->lock);
    // Inline data is part of the record's own block and goes with it; only a taken-over buffer is
    // freed separately.
    if (!rfc->inline_data)
        Free(rfc->data);
    Free(rfc);
}
