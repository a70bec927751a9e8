// Session admission: the listen loop that takes the sessions the library accepted, hands
// WebRTC sessions on, checks the admission record and gives a slot with its command and media
// threads; the end of a session and the cleaning of its slot; the idle detector. Everything
// outside this part is reached through p2p_admit_ops_t, so the loops run on fakes in tests.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>

#include "board/board.h"
#include "mem_pool.h"
#include "p2p_slot.h"
#include "uni_log.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

constexpr int USERINFO_TRIES = 100;
constexpr int USERINFO_TIMEOUT_MS = 100;
constexpr uint32_t LISTEN_RETRY_MS = 1000;
constexpr uint32_t NO_SLOT_SLEEP_MS = 3000;
constexpr uint32_t WAIT_STEP_MS = 30;
constexpr int WAIT_LOG_EVERY = 100;
constexpr int IDLE_WAIT_ROUNDS = 300;
constexpr size_t SLOT_THREAD_STACK = 1024 * 1024;
constexpr size_t DETECT_TEXT_LEN = 16;  // the round's step text is cut to this

// The library's codes for a session the phone closed.
bool closed_by_peer(int rc)
{
    return rc == -12 || rc == VAMO_P2P_RTC_ERR_CLOSED || rc == -14;
}

int start_slot_thread(pthread_t *tid, void *(*fn)(void *), p2p_session_slot_t *slot)
{
    if (fn == nullptr) {
        return -1;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SLOT_THREAD_STACK);
    int rc = pthread_create(tid, &attr, fn, slot);
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -rc;
}

// Waits in 30 ms steps while busy() holds, saying line every 100 rounds.
template <typename F>
void wait_steps(F busy, const char *line)
{
    for (int round = 1; busy(); round++) {
        if (round % WAIT_LOG_EVERY == 0) {
            PR_NOTICE("%s", line);
        }
        board_sleep_ms(WAIT_STEP_MS);
    }
}

// Waits while the media thread may still run.
void wait_media_exit(p2p_session_slot_t *s)
{
    wait_steps([s] { return s->media_alive != 0 || s->media_alive2 != 0; }, "wait for video and audio task exit...");
}

void close_session(const p2p_admit_env_t *env, int handle, int reason)
{
    env->ops->close(handle, reason);
}

void log_handle(const p2p_admit_env_t *env, uint8_t step, int handle, bool error)
{
    log_seq_step_t st = log_seq_step_int(step, handle);
    if (error) {
        env->ops->log_error(st);
    } else {
        env->ops->log_normal(st);
    }
}

// Steps 7 and 8: a free slot and its two threads. 0 or the close reason given.
int give_slot(const p2p_admit_env_t *env, int handle)
{
    p2p_transfer_ctx_t *ctx = env->ctx;
    int count = static_cast<int>(ctx->max_clients);
    int idx = p2p_slot_claim(ctx->slots, count, handle);
    if (idx < 0) {
        PR_ERR("no value able session please check process\n");
        close_session(env, handle, P2P_CLOSE_NO_SLOT);
        log_handle(env, P2P_STEP_NO_SLOT, handle, true);
        board_sleep_ms(NO_SLOT_SLEEP_MS);
        return P2P_CLOSE_NO_SLOT;
    }
    p2p_session_slot_t *s = &ctx->slots[idx];
    pthread_mutex_lock(&s->mutex);
    s->media_run = P2P_RUN_RUNNING;
    s->media_alive = 1;
    if (start_slot_thread(&s->media_tid, env->ops->media_proc, s) != 0) {
        PR_ERR("create p2p video send task failed session[%d]idx[%d]", handle, idx);
        p2p_slot_reset(s, p2p_default_clarity(ctx));
        pthread_mutex_unlock(&s->mutex);
        close_session(env, handle, P2P_CLOSE_THREAD_FAIL);
        log_handle(env, P2P_STEP_MEDIA_THREAD_FAIL, handle, true);
        return P2P_CLOSE_THREAD_FAIL;
    }
    s->cmd_run = P2P_RUN_RUNNING;
    s->cmd_alive = 1;
    if (start_slot_thread(&s->cmd_tid, env->ops->cmd_proc, s) != 0) {
        PR_ERR("session[%d] proc_task start failed", handle);
        s->media_run = P2P_RUN_STOP;
        pthread_mutex_unlock(&s->mutex);
        wait_media_exit(s);
        pthread_mutex_lock(&s->mutex);
        p2p_slot_reset(s, p2p_default_clarity(ctx));
        s->cmd_alive = 0;  // no command thread ran
        pthread_mutex_unlock(&s->mutex);
        close_session(env, handle, P2P_CLOSE_THREAD_FAIL);
        log_handle(env, P2P_STEP_CMD_THREAD_FAIL, handle, true);
        return P2P_CLOSE_THREAD_FAIL;
    }
    ctx->online_cnt++;
    PR_NOTICE("create p2p sessions. cur online session num = %d", ctx->online_cnt.load());
    s->state = P2P_SLOT_CONNECTED;
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

}  // namespace

int p2p_default_clarity(const p2p_transfer_ctx_t *ctx)
{
    return ctx->two_stream != 0 && ctx->def_live_mode == 0 ? P2P_STREAM_SUB : P2P_STREAM_MAIN;
}

int p2p_admit_get_userinfo(const p2p_admit_env_t *env, int handle, p2p_auth_user_info_t *rec)
{
    uint8_t buf[P2P_AUTH_RECORD_LEN];
    size_t got = 0;
    for (int tries = 0; tries < USERINFO_TRIES && got < sizeof(buf); tries++) {
        int len = static_cast<int>(sizeof(buf) - got);
        int rc = env->ops->recv(handle, P2P_CH_CMD, buf + got, &len, USERINFO_TIMEOUT_MS);
        if (closed_by_peer(rc)) {
            PR_ERR("session[%d] was close by client ret[%d]", handle, rc);
            return -1;
        }
        if (rc == 0 && len > 0) {
            // Never more than was asked for, whatever the call reports.
            got += static_cast<size_t>(len) < sizeof(buf) - got ? static_cast<size_t>(len)
                                                                : sizeof(buf) - got;
        }
    }
    if (got < sizeof(buf)) {
        PR_ERR("get userinfo timeout session[%d]", handle);
        return P2P_ADMIT_SHORT;
    }
    return p2p_admit_parse(buf, sizeof(buf), rec);
}

namespace {

// A WebRTC viewer's live start (or its undoing), raised before its thread can raise anything.
void webrtc_announce(void *arg, int event)
{
    const p2p_admit_env_t *env = static_cast<const p2p_admit_env_t *>(arg);
    // {client, 2}: the second word is not read by the application.
    int words[2] = {IPC_P2P_WEBRTC_CLIENT, 2};
    env->ops->event(event, words);
}

}  // namespace

int p2p_admit_session(const p2p_admit_env_t *env, int handle, bool *resend)
{
    p2p_transfer_ctx_t *ctx = env->ctx;
    vamo_p2p_rtc_session_info_t info{};
    if (env->ops->session_info(handle, &info) == 0 && info.is_webrtc == 1) {
        info.session_id[sizeof(info.session_id) - 1] = '\0';
        if (env->ops->webrtc_create == nullptr ||
            env->ops->webrtc_create(handle, info.session_id, webrtc_announce, const_cast<p2p_admit_env_t *>(env)) != 0) {
            close_session(env, handle, P2P_CLOSE_WEBRTC_REFUSED);
            return P2P_CLOSE_WEBRTC_REFUSED;
        }
        return 0;
    }
    if (ctx->secret_mode != 0) {
        PR_NOTICE("cur in secret mode exit");
        close_session(env, handle, P2P_CLOSE_SECRET_MODE);
        return P2P_CLOSE_SECRET_MODE;
    }

    p2p_auth_user_info_t rec{};
    int rc = p2p_admit_get_userinfo(env, handle, &rec);
    if (rc == 0) {
        if (rec.magic != P2P_AUTH_MAGIC) {
            PR_ERR("session[%d] read data error mark[0x%x]", handle, rec.magic);
        }
        PR_DEBUG("compare passwd");
        rc = p2p_admit_check(&rec, &ctx->auth);
        if (rc == P2P_ADMIT_OK) {
            PR_NOTICE("auth success");
        } else if (rc != P2P_ADMIT_MAGIC) {
            PR_ERR("auth failed");
        }
    }
    OPENSSL_cleanse(&rec, sizeof(rec));  // the digest
    if (rc != 0) {
        PR_ERR("check userinfo error");
        close_session(env, handle, P2P_CLOSE_AUTH_FAIL);
        PR_NOTICE("Close session[%d] \n", handle);
        log_handle(env, P2P_STEP_ADMIT_REJECT, handle, true);
        if (!*resend) {
            PR_NOTICE("resend p2p passwd to service");
            if (env->ops->update_pw(ctx->auth.passwd) == 0) {
                *resend = true;
            }
        }
        return P2P_CLOSE_AUTH_FAIL;
    }
    *resend = true;
    return give_slot(env, handle);
}

void p2p_admit_listen_loop(const p2p_admit_env_t *env)
{
    bool resend = false;
    while (env->ctx->listen.run == P2P_RUN_RUNNING) {
        env->ops->log_normal(log_seq_step_str(P2P_STEP_LISTEN, "v3 listen"));
        int handle = env->ops->listen();
        if (handle < 0) {
            if (env->ctx->listen.run != P2P_RUN_RUNNING) {
                break;  // a stop broke the listen: no retry
            }
            PR_ERR("listen failed session[%d] \n", handle);
            board_sleep_ms(LISTEN_RETRY_MS);
            continue;
        }
        p2p_admit_session(env, handle, &resend);
    }
    // A stop asked for is answered; a state a new start has set is left as it is.
    int stop = P2P_RUN_STOP;
    env->ctx->listen.run.compare_exchange_strong(stop, P2P_RUN_STOPPED);
}

// ---- end of a session ---------------------------------------------------------------------------

void p2p_admit_session_stop(const p2p_admit_env_t *env, p2p_session_slot_t *s)
{
    int handle = s->handle;
    PR_NOTICE("session[%d]exit", handle);
    log_handle(env, P2P_STEP_CMD_END, handle, false);
    if (s->session_open != 0) {
        close_session(env, handle, P2P_CLOSE_CMD_ENDED);
        s->session_open = 0;
    }

    uint32_t flags = s->flags;
    uint32_t dl = s->dl_state;
    // A session that only looked at the recordings calendar ran no playback, yet the application
    // holds the client's recordings for it: their stop lets them go.
    bool pb_asked = s->pb_asked != 0;
    int arg[2] = {s->client, 1};
    if (env->ops->event != nullptr) {
        if (flags & P2P_STREAM_LIVE_VIDEO) {
            env->ops->event(IPC_P2P_EVT_LIVE_VIDEO_STOP, arg);
            int user = p2p_slot_rb_user(s->client);
            if (user >= 0) {
                env->ops->rb_clean_user(p2p_clarity_channel(s->clarity), user);
            }
        }
        if (flags & P2P_STREAM_LIVE_AUDIO) {
            env->ops->event(IPC_P2P_EVT_LIVE_AUDIO_STOP, arg);
        }
        if ((flags & (P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_PAUSED)) || pb_asked) {
            env->ops->event(IPC_P2P_EVT_PB_STOP, arg);
        }
        if (flags & P2P_STREAM_PLAYBACK_AUDIO) {
            env->ops->event(IPC_P2P_EVT_PB_AUDIO_OFF, arg);
        }
        if (dl != 0) {
            env->ops->event(IPC_P2P_EVT_DL_STOP, arg);
        }
    }

    pthread_mutex_lock(&s->mutex);
    s->state = P2P_SLOT_CONNECTED;
    s->flags = 0;
    pthread_mutex_unlock(&s->mutex);
    if (p2p_talk_owner(env->ctx->talk_rec) == handle && env->ops->speaker_stop != nullptr) {
        env->ops->speaker_stop(s);
    }
    pthread_mutex_lock(&s->mutex);
    s->state = P2P_SLOT_CONNECTED;
    s->flags = 0;
    s->media_run = P2P_RUN_STOP;
    pthread_mutex_unlock(&s->mutex);

    wait_media_exit(s);
    p2p_admit_wait_idle(s);
}

void p2p_admit_wait_idle(p2p_session_slot_t *s)
{
    int clear_seen = 0;
    for (int round = 1; round <= IDLE_WAIT_ROUNDS && clear_seen < 2; round++) {
        clear_seen = s->sending == 0 ? clear_seen + 1 : 0;
        if (clear_seen >= 2) {
            break;
        }
        if (round % WAIT_LOG_EVERY == 0) {
            PR_NOTICE("session[%d] wait ...", s->handle);
        }
        board_sleep_ms(WAIT_STEP_MS);
    }
}

void p2p_admit_session_clean(const p2p_admit_env_t *env, p2p_session_slot_t *s)
{
    int handle = s->handle;
    {
        // A playback thread still inside an audio frame finishes it first; the next finds no
        // buffer.
        std::lock_guard<std::mutex> pack(s->audio_pack);
        pthread_mutex_lock(&s->mutex);
        p2p_slot_free_buffers(s);
        p2p_slot_reset(s, p2p_default_clarity(env->ctx));  // state 0, client index kept
        pthread_mutex_unlock(&s->mutex);
    }
    PR_NOTICE("init over session[%d]", handle);
    log_handle(env, P2P_STEP_SLOT_CLEAN, handle, true);
    env->ctx->online_cnt--;
    // Last: from here the listen thread may give the slot to the next phone and quit may free
    // the table and the log, so nothing after this touches either.
    s->cmd_alive = 0;
}

void p2p_admit_listen_stop(const p2p_admit_env_t *env)
{
    p2p_thread_t *listen = &env->ctx->listen;
    if (listen->started == 0) {
        return;
    }
    int running = P2P_RUN_RUNNING;
    listen->run.compare_exchange_strong(running, P2P_RUN_STOP);
    if (env->ops->listen_break != nullptr) {
        env->ops->listen_break();
    }
    // The thread detaches itself: its answer to the stop is its last touch of the module.
    wait_steps([listen] { return listen->run == P2P_RUN_STOP; }, "wait for listen task exit...");
    listen->started = 0;
}

void p2p_admit_quit_wait(const p2p_admit_env_t *env)
{
    p2p_transfer_ctx_t *ctx = env->ctx;
    // A phone the listen thread admitted behind the walk would be given a slot of a table about
    // to be freed, with its threads running over it.
    p2p_admit_listen_stop(env);
    for (uint32_t i = 0; i < ctx->max_clients; i++) {
        p2p_session_slot_t *s = &ctx->slots[i];
        pthread_mutex_lock(&s->mutex);
        bool connected = s->state != P2P_SLOT_FREE;
        int handle = s->handle;
        bool open = s->session_open != 0;
        pthread_mutex_unlock(&s->mutex);
        if (connected && open) {
            close_session(env, handle, P2P_CLOSE_QUIT);
        }
        // Also a slot already seen free: its command thread frees it before its last steps
        // (the log, the online count) and is out of it only once it cleared cmd_alive.
        wait_steps([s] { return s->cmd_alive != 0; }, "wait for proc task exit...");
    }
}

// ---- idle detector ------------------------------------------------------------------------------

void p2p_admit_detect_round(const p2p_admit_env_t *env, p2p_detect_counter_t *counters)
{
    p2p_transfer_ctx_t *ctx = env->ctx;
    for (uint32_t i = 0; i < ctx->max_clients; i++) {
        p2p_session_slot_t *s = &ctx->slots[i];
        // The handle under the slot's mutex: the session's command thread may be cleaning it.
        pthread_mutex_lock(&s->mutex);
        bool free_slot = s->state == P2P_SLOT_FREE;
        int handle = s->handle;
        pthread_mutex_unlock(&s->mutex);
        // A session that ended leaves no idle rounds to the next one in its slot, also when the
        // next came before a round saw the slot free (a phone that reconnects gets it again).
        p2p_detect_counter_t *c = &counters[i];
        if (free_slot || c->handle != handle) {
            *c = p2p_detect_counter_t{};
            c->handle = handle;
        }
        if (free_slot) {
            continue;
        }
        uint32_t count = s->audio_sent + s->iframes_sent;
        if (p2p_detect_step(c, count) != 0) {
            PR_NOTICE("session[%d] staticCnt[%u]must close", handle, P2P_DETECT_STATIC_MAX + 1);
            if (s->session_open != 0) {
                close_session(env, handle, P2P_CLOSE_IDLE);
            }
            log_handle(env, P2P_STEP_DETECT_CLOSE, handle, true);
        }
        PR_DEBUG("session[%d] detech staticCnt[%d]lstCnt[%d]vIFrameCnt[%d]", handle,
                 static_cast<int>(c->static_cnt), static_cast<int>(c->last),
                 static_cast<int>(s->iframes_sent.load()));
        char text[DETECT_TEXT_LEN + 1];
        snprintf(text, sizeof(text), "|%d|%04d|%04d", handle, static_cast<int>(c->last),
                 static_cast<int>(s->iframes_sent.load()));
        env->ops->log_normal(log_seq_step_str(static_cast<uint8_t>(P2P_STEP_DETECT_ROUND + i), text));
    }
}

void p2p_admit_detect_loop(const p2p_admit_env_t *env)
{
    p2p_transfer_ctx_t *ctx = env->ctx;
    auto *counters = static_cast<p2p_detect_counter_t *>(
        Malloc(static_cast<int>(sizeof(p2p_detect_counter_t) * (ctx->max_clients ? ctx->max_clients : 1))));
    if (counters == nullptr) {
        PR_ERR("malloc failed");
        return;
    }
    memset(counters, 0, sizeof(p2p_detect_counter_t) * (ctx->max_clients ? ctx->max_clients : 1));
    while (ctx->detector.run == P2P_RUN_RUNNING) {
        p2p_admit_detect_round(env, counters);
        for (uint32_t n = 0; n < P2P_DETECT_ROUND_SLEEPS && ctx->detector.run == P2P_RUN_RUNNING; n++) {
            board_sleep_ms(P2P_DETECT_SLEEP_MS);
        }
        if (ctx->detector.run != P2P_RUN_RUNNING) {
            PR_NOTICE("task exit");
            break;
        }
        PR_DEBUG("session detect run");
    }
    Free(counters);
}
