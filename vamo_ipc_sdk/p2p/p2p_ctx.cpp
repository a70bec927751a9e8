// The one module state and the small pieces every part of the module shares: the event
// callback, the talk record, the default stream, the "p2p_mod" steps and the module's threads.
#include <pthread.h>

#include "p2p_ctx.h"
#include "uni_log.h"

namespace {

constexpr size_t P2P_THREAD_STACK = 1024 * 1024;

p2p_transfer_ctx_t g_ctx;

}  // namespace

p2p_transfer_ctx_t &p2p_ctx(void) { return g_ctx; }

int p2p_event_raise(int event, void *arg)
{
    // Read once into a local, so the pointer tested is the pointer called.
    vamo_ipc_p2p_event_cb cb = g_ctx.on_event;
    return cb ? cb(event, arg) : -1;
}

int32_t p2p_talk_owner(p2p_talk_record_t &talk)
{
    // The lock covers only this read, so the owner may have changed once the caller looks at the
    // answer; a decision that depends on it must hold the lock itself.
    lock_guard_t g(talk.lock);
    return talk.owner;
}

void p2p_talk_clear(p2p_talk_record_t &talk)
{
    // The count and the pending end request go back to 0 together: talk numbers begin again at 1,
    // and an old request could otherwise match a new talk.
    lock_guard_t g(talk.lock);
    talk.owner = -1;
    talk.owner_open = 0;
    talk.req_id = 0;
    talk.active = 0;
    talk.starts = 0;
    talk.end_asked = 0;
}

int p2p_default_stream_index(void)
{
    return g_ctx.two_stream && g_ctx.def_live_mode == 0 ? P2P_STREAM_SUB : P2P_STREAM_MAIN;
}

void p2p_log_normal(const log_seq_step_t &step)
{
    if (g_ctx.log)
        insert_log_seq_normal(g_ctx.log, &step);
}

void p2p_log_error(const log_seq_step_t &step)
{
    if (!g_ctx.log)
        return;
    insert_log_seq_error(g_ctx.log, &step);
    reset_log_seq(g_ctx.log);
}

int p2p_thread_start(p2p_thread_t *t, void *(*fn)(void *), void *arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, P2P_THREAD_STACK);
    // Set before the thread exists, because it may read its run state at once; a store after the
    // create could overwrite a later state.
    t->run.store(P2P_RUN_RUNNING);
    int ret = pthread_create(&t->tid, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (ret != 0) {
        t->run.store(P2P_RUN_STOPPED);
        t->started = 0;
        // pthread_create returns a positive error number and does not use errno, so an 11 comes
        // back as -11.
        return -ret;
    }
    t->started = 1;
    return 0;
}

void __p2p_thread_exit(p2p_thread_t *t)
{
    if (!t || !t->started) {
        PR_ERR("pthread [%d] exit error", -1);
        return;
    }
    // Only waits: the caller must have told the thread to end, or this blocks. Clearing started
    // afterwards keeps a second call from joining the same tid again.
    pthread_join(t->tid, nullptr);
    t->started = 0;
}
