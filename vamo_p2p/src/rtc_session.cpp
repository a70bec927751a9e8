// Sessions: creation, handles and references, the state machine, destruction and the public
// session calls.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "rtc_internal.h"
#include "vamo_p2p/vamo_ice.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// The wait asked of vamo_p2p_rtc_connect is forced into this range: 200 becomes 1000 and 60000
// becomes 30000.
constexpr uint32_t k_connect_min_ms = 1000;
constexpr uint32_t k_connect_max_ms = 30000;
constexpr int k_passes_max = 4;  // runs asked for within a pass; the timer brings any later one
// Indexed by the state value, so the order here must match the RTC_STATE_ constants and the rows
// of the table in rtc_next_state. A new state needs an entry in both.
const char *k_state_names[] = {"P2P_CONNECT", "DTLS_SRTP_KEY_NEGO", "STREAM", "FAILED"};

const char *state_name(int st) { return st >= 0 && st <= RTC_STATE_FAILED ? k_state_names[st] : "INVALID"; }

// Read afresh at each use. A channel table replaced while a session is open would have that
// session destroyed through a table that did not open it, so rtc_set_plugins belongs before the
// first session.
rtc_plugins_t g_plugins = {&rtc_udp_relay_ops, &rtc_tcp_relay_ops, &rtc_desc_sdp_ops,
                           &rtc_channel_default_ops};

// Frees with free because the timer comes from calloc. It must touch nothing but the handle: the
// session is already deleted when libuv calls it.
void timer_free_cb(uv_handle_t *h) { free(h); }

// The pass may destroy the session, so neither it nor the timer's data may be used after the call.
void session_timer_cb(uv_timer_t *t)
{
    rtc_session_run_state_machine(static_cast<rtc_session_t *>(t->data));
}

// A character that is not a hex digit counts as 0, so a malformed key string still fills the key
// and reports no error.
int hex_nibble(char c)
{
    int v = vamo_p2p_misc_hex_value(c);
    return v < 0 ? 0 : v;
}

}  // namespace

// A null member leaves the current table in place, so a caller can replace one part and keep the
// others.
void rtc_set_plugins(const rtc_plugins_t *p)
{
    if (p->udp)
        g_plugins.udp = p->udp;
    if (p->tcp)
        g_plugins.tcp = p->tcp;
    if (p->desc)
        g_plugins.desc = p->desc;
    if (p->channel)
        g_plugins.channel = p->channel;
}

const rtc_plugins_t *rtc_plugins() { return &g_plugins; }

// Digits missing at the end read as 0 and those past the 32nd are ignored. "123" gives key[0] =
// 0x12 and key[1] = 0x30, with the other bytes 0.
void rtc_key_from_hex(uint8_t key[16], const char *hex)
{
    size_t n = strlen(hex);
    for (size_t i = 0; i < 16; i++) {
        int hi = 2 * i < n ? hex_nibble(hex[2 * i]) : 0;
        int lo = 2 * i + 1 < n ? hex_nibble(hex[2 * i + 1]) : 0;
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
}

// Returns null on refusal. *reason is RTC_CLOSE_LIMIT when the session limit is reached and 0 for
// every other cause. The new session is in no list and has no handle until ctx_register_session
// runs.
rtc_session_t *ctx_session_create(rtc_ctx_t *ctx, const rtc_session_params_t *p, int *reason)
{
    *reason = 0;
    pthread_mutex_lock(&ctx->session_mutex);
    // The count falls only in rtc_session_destroy, so a closed session that a call still holds
    // takes up a place under the limit.
    uint32_t live = ctx->live_sessions;
    pthread_mutex_unlock(&ctx->session_mutex);
    if (live >= ctx->opt.max_session_number) {
        P2P_LOGW("incoming connection refused: %u/%u, sessionid: %s\n", live,
                 ctx->opt.max_session_number, p->session_id);
        *reason = RTC_CLOSE_LIMIT;
        return nullptr;
    }
    // A local id waiting to be applied blocks new sessions until it is cleared.
    if (ctx->pending_local_id[0]) {
        P2P_LOGW("incoming connection refused: reseting local id\n");
        return nullptr;
    }
    rtc_session_t *s = new (std::nothrow) rtc_session_t();
    if (!s)
        return nullptr;
    pthread_mutex_init(&s->mutex, nullptr);
    // Must come before any step that can fail, since rtc_session_destroy removes the link whether
    // or not the session was ever registered.
    p2p_q_init(&s->link);
    s->ctx = ctx;
    s->params = *p;
    s->state = RTC_STATE_P2P_CONNECT;
    s->start_ms = vamo_p2p_misc_now_ms();
    s->wall_start_s = time(nullptr);
    s->retransmit_ms = RTC_RETRANSMIT_START_MS;
    for (int i = 0; i < RTC_TP_COUNT; i++)
        s->status[i] = -1;
    // Counted before the steps that can fail, because their clean-up goes through
    // rtc_session_destroy, which takes one off. Counting later would let each failed creation
    // lower the total by one too many.
    pthread_mutex_lock(&ctx->session_mutex);
    ctx->live_sessions++;
    pthread_mutex_unlock(&ctx->session_mutex);
    // Only an outgoing session has its key set from the parameters here.
    if (!p->incoming)
        rtc_key_from_hex(s->key, p->aes_key_hex);
    // Any part that cannot be made refuses the session (reason 0).
    const rtc_channel_ops_t *ch = g_plugins.channel;
    // A session carries either media or data channels, never both: webrtc picks the media set-up,
    // anything else opens the channels.
    if (p->webrtc ? rtc_media_session_init(s) != 0 : (ch && ch->open(s) != 0)) {
        rtc_session_destroy(s);
        return nullptr;
    }
    s->timer = static_cast<uv_timer_t *>(calloc(1, sizeof(uv_timer_t)));
    if (!s->timer) {
        rtc_session_destroy(s);
        return nullptr;
    }
    uv_timer_init(&ctx->loop, s->timer);
    s->timer->data = s;
    // The zero delay makes the first pass due at the loop's next timer check, then one follows
    // every RTC_TICK_MS. libuv timers are not thread-safe, so this must run on the loop's thread.
    uv_timer_start(s->timer, session_timer_cb, 0, RTC_TICK_MS);
    return s;
}

// Makes the session visible to lookups. The handle is set under the same lock as the insertion, so
// no lookup can meet a listed session without its handle.
void ctx_register_session(rtc_ctx_t *ctx, rtc_session_t *s)
{
    pthread_mutex_lock(&ctx->session_mutex);
    p2p_q_insert_tail(&ctx->sessions, &s->link);
    // Handles run from 1 to INT32_MAX and then start again at 1: a last handle of 2147483647 is
    // set to 0 and incremented. They are never 0 or negative, which leaves negative values free
    // for the break record that vamo_p2p_rtc_listen looks for.
    if (ctx->last_handle <= 0 || ctx->last_handle == INT32_MAX)
        ctx->last_handle = 0;
    s->handle = ++ctx->last_handle;
    s->linked = 1;
    pthread_mutex_unlock(&ctx->session_mutex);
    // This reference stands for membership of the list, and rtc_session_unlink gives it back.
    rtc_session_hold(s);
    ctx_add_session(ctx, s->params.session_id);
}

// The caller must release the session it gets. The reference is taken while session_mutex is still
// held, so the session cannot be unlinked and freed between being found and being held. This sets
// the lock order: session_mutex first, then the session's own mutex.
rtc_session_t *ctx_get_session_by_handle(rtc_ctx_t *ctx, int handle)
{
    rtc_session_t *found = nullptr;
    pthread_mutex_lock(&ctx->session_mutex);
    for (p2p_qlink *l = ctx->sessions.next; l != &ctx->sessions; l = l->next) {
        rtc_session_t *s = P2P_Q_DATA(l, rtc_session_t, link);
        if (s->handle == handle) {
            rtc_session_hold(s);
            found = s;
            break;
        }
    }
    pthread_mutex_unlock(&ctx->session_mutex);
    return found;
}

// Takes no reference, unlike the lookup by handle, so the pointer is good only on the worker,
// where no destroy can come in between. Both ids must match.
rtc_session_t *ctx_find_session(rtc_ctx_t *ctx, const char *remote_id, const char *sid)
{
    rtc_session_t *found = nullptr;
    pthread_mutex_lock(&ctx->session_mutex);
    for (p2p_qlink *l = ctx->sessions.next; l != &ctx->sessions; l = l->next) {
        rtc_session_t *s = P2P_Q_DATA(l, rtc_session_t, link);
        if (strcmp(s->params.remote_id, remote_id) == 0 && strcmp(s->params.session_id, sid) == 0) {
            found = s;
            break;
        }
    }
    pthread_mutex_unlock(&ctx->session_mutex);
    return found;
}

// A reference does not stop the session from closing or changing state, it only puts off its
// destruction.
void rtc_session_hold(rtc_session_t *s)
{
    pthread_mutex_lock(&s->mutex);
    s->refs++;
    pthread_mutex_unlock(&s->mutex);
}

// Dropping the last reference never frees here: the worker's next pass does, so a session is
// never freed under a libuv callback or from an application thread.
void rtc_session_release(rtc_session_t *s)
{
    pthread_mutex_lock(&s->mutex);
    s->refs--;
    pthread_mutex_unlock(&s->mutex);
}

// The caller must know that nobody else can reach the session: references are not checked here. It
// also serves as the clean-up for a half-made session, hence the tests for channels and timer.
void rtc_session_destroy(rtc_session_t *s)
{
    P2P_LOGI("destroy rtc session %d\n", s->handle);
    // Out of whichever list holds it (a session never registered is in none).
    pthread_mutex_lock(&s->ctx->session_mutex);
    // Taken off the list first, so that no lookup can find a session that is being dismantled.
    p2p_q_remove(&s->link);
    pthread_mutex_unlock(&s->ctx->session_mutex);
    rtc_session_stop_transports(s);
    const rtc_channel_ops_t *ch = g_plugins.channel;
    if (ch && s->channels)
        ch->destroy(s);
    rtc_dtls_free(s);
    rtc_media_session_free(s);
    if (s->timer) {
        uv_timer_stop(s->timer);
        // uv_close finishes later, from the loop, and libuv needs the handle's memory until then.
        // That is why the timer is allocated apart from the session, which is deleted below
        // without waiting. The loop has to run once more for the memory to be released.
        uv_close(reinterpret_cast<uv_handle_t *>(s->timer), timer_free_cb);
    }
    pthread_mutex_lock(&s->ctx->session_mutex);
    s->ctx->live_sessions--;
    pthread_mutex_unlock(&s->ctx->session_mutex);
    pthread_mutex_destroy(&s->mutex);
    memset(s->key, 0, sizeof(s->key));
    delete s;
}

// Closes channels and media but frees nothing and leaves both lists as they are;
// ctx_destroy_all_sessions does the freeing. Unlinked sessions are included because an application
// call may still hold one. The close calls run under session_mutex, so they must not take it
// themselves.
void ctx_close_all_sessions(rtc_ctx_t *ctx)
{
    const rtc_channel_ops_t *ch = g_plugins.channel;
    pthread_mutex_lock(&ctx->session_mutex);
    for (p2p_qlink *list : {&ctx->sessions, &ctx->unlinked})
        for (p2p_qlink *l = list->next; l != list; l = l->next) {
            rtc_session_t *s = P2P_Q_DATA(l, rtc_session_t, link);
            if (ch && s->channels)
                ch->close(s);
            rtc_media_session_close(s);
        }
    pthread_mutex_unlock(&ctx->session_mutex);
}

// References are ignored, so every call that holds a session must have returned before this runs.
void ctx_destroy_all_sessions(rtc_ctx_t *ctx)
{
    // Only this thread runs now: each destroy takes its session out of the list.
    for (p2p_qlink *list : {&ctx->sessions, &ctx->unlinked})
        while (!p2p_q_empty(list))
            rtc_session_destroy(P2P_Q_DATA(list->next, rtc_session_t, link));
}

// The first non-zero reason wins: 3 followed by 5 stays 3. Setting 0 leaves the place open for a
// later reason.
void rtc_session_set_close_reason(rtc_session_t *s, int reason)
{
    if (s->close_reason == 0)
        s->close_reason = reason;
}

int rtc_next_state(int state, int result)
{
    // Rows are the current state, columns the handler's result: 0 moves on, 1 fails, 2 (RTC_STAY)
    // keeps the state. State 1 with result 0 gives STREAM. STREAM has no successor, so a result of
    // 0 there is invalid, as are both 0 and 1 in FAILED.
    static const int table[4][3] = {
        {RTC_STATE_DTLS_SRTP_KEY_NEGO, RTC_STATE_FAILED, RTC_STATE_P2P_CONNECT},
        {RTC_STATE_STREAM, RTC_STATE_FAILED, RTC_STATE_DTLS_SRTP_KEY_NEGO},
        {RTC_STATE_INVALID, RTC_STATE_FAILED, RTC_STATE_STREAM},
        {RTC_STATE_INVALID, RTC_STATE_INVALID, RTC_STATE_FAILED},
    };
    if (state < 0 || state > RTC_STATE_FAILED || result < 0 || result > RTC_STAY)
        return RTC_STATE_INVALID;
    return table[state][result];
}

namespace {

int run_handler(rtc_session_t *s)
{
    switch (s->state) {
    case RTC_STATE_P2P_CONNECT:
        return rtc_state_p2p_connect_handler(s);
    case RTC_STATE_DTLS_SRTP_KEY_NEGO:
        return rtc_state_dtls_srtp_key_nego_handler(s);
    case RTC_STATE_STREAM:
        return rtc_state_stream_handler(s);
    case RTC_STATE_FAILED:
        return rtc_state_failed_handler(s);
    default:
        // Staying ends the pass, so a session in the invalid state does not spin through the loop.
        return RTC_STAY;  // the invalid state has no handler
    }
}

}  // namespace

// May delete the session before returning, so a caller must not touch it afterwards.
void rtc_session_run_state_machine(rtc_session_t *s)
{
    // A transport may report from inside a call a handler makes to it (ICE failing as it is
    // given the peer's last candidate). Run within that handler, the pass would move the state
    // under it, and the handler's result would then be applied to a state it was not run in
    // (FAILED taking "failed" is no state: the session could never be closed). The report is run
    // as the next pass instead, once the handler has returned.
    if (s->in_pass) {
        s->pass_again = 1;
        return;
    }
    s->in_pass = 1;
    for (int passes = 0; passes < k_passes_max; passes++) {
        // Cleared before the handlers run, so a report that arrives during them is still seen at
        // the end of the pass.
        s->pass_again = 0;
        // The table only leads forward, so by it a pass makes at most four changes, from
        // P2P_CONNECT to the invalid state, and a fifth handler call that stays. The limit of 8 is
        // a backstop.
        for (int guard = 0; guard < 8; guard++) {
            int result = run_handler(s);
            if (result == RTC_STAY)
                break;
            int next = rtc_next_state(s->state, result);
            P2P_LOGI("rtc session %u state change: %s -> %s\n", static_cast<unsigned>(s->handle),
                     state_name(s->state), state_name(next));
            s->state = next;
            // Reset on each change so that the next handler does not inherit the mark of the
            // previous one.
            s->entered = 0;
        }
        if (!s->pass_again)
            break;
    }
    s->in_pass = 0;
    pthread_mutex_lock(&s->mutex);
    int refs = s->refs;
    pthread_mutex_unlock(&s->mutex);
    // Once a session is unlinked no lookup can find it, so a count of 0 can't rise again and
    // destroying is final. A session just created also meets this test, so ctx_register_session
    // must run before the loop can fire its timer.
    if (refs == 0 && !s->linked)
        rtc_session_destroy(s);
}

void ctx_post_result(rtc_ctx_t *ctx, const rtc_result_t &r)
{
    pthread_mutex_lock(&ctx->result_mutex);
    ctx->results.push_back(r);
    // Wakes every waiter, because each accepts different records: waking a single one might pick a
    // listener for a connect result, and the right thread would sleep on.
    pthread_cond_broadcast(&ctx->result_cond);
    pthread_mutex_unlock(&ctx->result_mutex);
}

// Posts at most one result per session. Success is judged by the state at the time of the call, so
// the state must already be STREAM; any other state is reported as -1.
void ctx_post_session_result(rtc_ctx_t *ctx, rtc_session_t *s)
{
    if (s->result_posted)
        return;
    s->result_posted = 1;
    rtc_result_t r{};
    r.handle = s->handle;
    r.result = s->state == RTC_STATE_STREAM ? 1 : -1;
    r.incoming = s->params.incoming;
    snprintf(r.session_id, sizeof(r.session_id), "%s", s->params.session_id);
    ctx_post_result(ctx, r);
}

// Unlinks a session the application closed; called by the FAILED handler on the worker. Kept on
// the unlinked list until destroyed, so shut-down finds it while a call still holds it.
void rtc_session_unlink(rtc_session_t *s)
{
    pthread_mutex_lock(&s->ctx->session_mutex);
    p2p_q_remove(&s->link);
    // Both moves happen under one lock, so shut-down, which walks the two lists, cannot miss the
    // session in between.
    p2p_q_insert_tail(&s->ctx->unlinked, &s->link);
    s->linked = 0;
    pthread_mutex_unlock(&s->ctx->session_mutex);
    // Gives back the list's reference. If it was the last one, the session is destroyed at the end
    // of the pass that is running this handler.
    rtc_session_release(s);
}

// ---- public calls ----------------------------------------------------------------------------

namespace {

// Waits for a result record that pred accepts; false when the library goes away first.
template <typename P> bool wait_result(rtc_ctx_t *ctx, P pred, rtc_result_t *out)
{
    bool found = false;
    pthread_mutex_lock(&ctx->result_mutex);
    // Once quit is set, even a matching record already queued is not returned. Whoever sets quit
    // must do so under result_mutex and broadcast, or a waiter may sleep through it.
    while (!found && !ctx->quit) {
        for (auto it = ctx->results.begin(); it != ctx->results.end(); ++it)
            if (pred(*it)) {
                *out = *it;
                // Only the accepted record is taken out; the others stay for the threads they
                // belong to.
                ctx->results.erase(it);
                found = true;
                break;
            }
        // The wait can end for another thread's record or for none at all, so the whole queue is
        // searched again after it.
        if (!found && !ctx->quit)
            pthread_cond_wait(&ctx->result_cond, &ctx->result_mutex);
    }
    pthread_mutex_unlock(&ctx->result_mutex);
    return found;
}

}  // namespace

int vamo_p2p_rtc_listen()
{
    rtc_call call;
    rtc_ctx_t *ctx = call.ctx;
    if (!ctx)
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    P2P_LOGI("try listen\n");
    for (;;) {
        rtc_result_t r{};
        if (!wait_result(ctx, [](const rtc_result_t &x) { return x.incoming != 0; }, &r))
            return VAMO_P2P_RTC_ERR_NOT_INIT;
        // A negative handle belongs to no session: it is the record that breaks off a blocked
        // listen.
        if (r.handle < 0) {
            P2P_LOGI("listen break\n");
            return VAMO_P2P_RTC_ERR_BREAK;
        }
        // An incoming session that failed is closed here and the wait goes on, so the application
        // sees only sessions that reached STREAM.
        if (r.result < 0) {
            P2P_LOGI("accept failed session\n");
            ctx_post_close(ctx, r.handle, 0);
            continue;
        }
        P2P_LOGI("listen result %d\n", r.handle);
        return r.handle;
    }
}

int vamo_p2p_rtc_connect(const char *remote_id, const char *token, int token_len,
                         const char *trace_id, vamo_p2p_rtc_connect_opt_t opt)
{
    rtc_call call;
    rtc_ctx_t *ctx = call.ctx;
    if (!ctx)
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    uint32_t limit = opt.timeout_ms < k_connect_min_ms
                         ? k_connect_min_ms
                         : (opt.timeout_ms > k_connect_max_ms ? k_connect_max_ms : opt.timeout_ms);
    P2P_LOGI("try connect to %s, token len = %d\n", remote_id ? remote_id : "", token_len);
    cJSON *tok = ctx_parse_connect_token(token, token_len, static_cast<int>(opt.lan_mode));
    if (!tok)
        return VAMO_P2P_RTC_ERR_CHANNEL;
    char sid[RTC_SID_LEN];
    // Copied out before the token is handed to ctx_post_connect, since the id is needed afterwards
    // to recognise the result.
    snprintf(sid, sizeof(sid), "%s",
             cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(tok, "session"),
                                              "sessionId")
                 ->valuestring);
    if (ctx_post_connect(ctx, remote_id ? remote_id : "", tok, trace_id ? trace_id : "",
                         static_cast<int>(limit), static_cast<int>(opt.lan_mode)) != 0)
        return VAMO_P2P_RTC_ERR_TIMEOUT;
    rtc_result_t r{};
    // Several threads may connect at once, and the session id lets each take only its own result.
    // Incoming results are left to listen.
    auto mine = [&sid](const rtc_result_t &x) {
        return x.incoming == 0 && strncmp(x.session_id, sid, sizeof(x.session_id)) == 0;
    };
    // This wait has no deadline of its own. The limit went along with the request, and the call
    // returns when a result is posted or the library shuts down.
    if (!wait_result(ctx, mine, &r))
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    if (r.result < 0) {
        // A positive handle means the failed session was registered and still has to be closed;
        // otherwise there is none to close.
        if (r.handle > 0)
            ctx_post_close(ctx, r.handle, 0);
        P2P_LOGI("connect to %s timeout\n", remote_id ? remote_id : "");
        return VAMO_P2P_RTC_ERR_TIMEOUT;
    }
    P2P_LOGI("connect to %s result %d\n", remote_id ? remote_id : "", r.handle);
    return r.handle;
}

// Only queues the request, so 0 says nothing about whether the handle exists or the session has
// gone yet.
int vamo_p2p_rtc_close(int handle, int reason)
{
    rtc_call call;
    if (!call.ctx) {
        P2P_LOGE("close session %d:p2p sdk not inited\n", handle);
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    }
    P2P_LOGI("close session %d\n", handle);
    ctx_post_close(call.ctx, handle, reason);
    P2P_LOGI("close session %d over\n", handle);
    return 0;
}

int vamo_p2p_rtc_get_session_info(int handle, vamo_p2p_rtc_session_info_t *info)
{
    rtc_call call;
    if (!call.ctx)
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    rtc_session_t *s = ctx_get_session_by_handle(call.ctx, handle);
    // A null info is reported like an unknown handle, but the session was found and held in that
    // case, so it must be released.
    if (!s || !info) {
        if (s)
            rtc_session_release(s);
        return VAMO_P2P_RTC_ERR_HANDLE;
    }
    memset(info, 0, sizeof(*info));
    info->handle = s->handle;
    info->is_webrtc = s->params.webrtc ? 1 : 0;
    // The codec fields are constants, the same for every session, and not the outcome of a
    // negotiation.
    snprintf(info->audio_codec, sizeof(info->audio_codec), "PCMU");
    info->audio_sample_rate = 8000;
    info->audio_channels = 1;
    snprintf(info->video_codec, sizeof(info->video_codec), "H264");
    info->video_clock_rate = 90000;
    // At most 127 characters are copied, 128 bytes with the terminator.
    snprintf(info->trace_id, sizeof(info->trace_id), "%.127s", s->params.trace_id);
    snprintf(info->session_id, sizeof(info->session_id), "%s", s->params.session_id);
    snprintf(info->sub_dev_id, sizeof(info->sub_dev_id), "%s", s->params.sub_dev_id);
    info->stream_type = static_cast<int32_t>(s->params.stream_type);
    rtc_session_release(s);
    return 0;
}

namespace {

// Which channel a call names: a numbered one, or the in-band signalling channel (the set's last).
struct chan_ref {
    // Ignored when in_band is set.
    int number;
    bool in_band;
};

// Looks up a data session and checks the channel number; on success the caller releases it and
// *index is the channel's place in the session's set.
int data_session(rtc_ctx_t *ctx, int handle, chan_ref channel, const char *what, rtc_session_t **out,
                 int *index = nullptr)
{
    // Tested here so that callers can pass the context of their rtc_call without checking it.
    if (!ctx)
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    rtc_session_t *s = ctx_get_session_by_handle(ctx, handle);
    if (!s)
        return VAMO_P2P_RTC_ERR_HANDLE;
    // A media session has no data channels, so its handle is refused as if it were unknown.
    if (s->params.webrtc) {
        rtc_session_release(s);
        return VAMO_P2P_RTC_ERR_HANDLE;
    }
    if (!channel.in_band && (channel.number < 0 || static_cast<uint32_t>(channel.number) >= s->params.channels)) {
        P2P_LOGE("%sinvalid channel number: %d/%u\n", what, channel.number, s->params.channels);
        rtc_session_release(s);
        return VAMO_P2P_RTC_ERR_CHANNEL;
    }
    *out = s;
    // The in-band channel sits right after the numbered ones. With 3 channels, numbers 0 to 2 are
    // their own index and the in-band one has index 3.
    if (index)
        *index = channel.in_band ? static_cast<int>(s->params.channels) : channel.number;
    return 0;
}

// Null means the session has no channels to use, which reads and writes report as closed.
const rtc_channel_ops_t *channels_of(rtc_session_t *s)
{
    return g_plugins.channel && s->channels ? g_plugins.channel : nullptr;
}

int write_channel(int handle, chan_ref channel, const void *data, int len, int timeout_ms)
{
    rtc_call call;
    rtc_session_t *s = nullptr;
    int index = 0;
    char what[32];  // the write names its session; reads and checks do not
    snprintf(what, sizeof(what), "rtc %d send: ", handle);
    int rc = data_session(call.ctx, handle, channel, what, &s, &index);
    if (rc != 0)
        return rc;
    const rtc_channel_ops_t *ch = channels_of(s);
    // The channel refuses an empty write itself (-3), once it has noted its first write.
    rc = ch ? ch->write(s, index, data, len, timeout_ms) : VAMO_P2P_RTC_ERR_CLOSED;
    rtc_session_release(s);
    return rc;
}

int read_channel(int handle, chan_ref channel, void *buf, int *len, int timeout_ms)
{
    rtc_call call;
    rtc_session_t *s = nullptr;
    int index = 0;
    int rc = data_session(call.ctx, handle, channel, "recv: ", &s, &index);
    if (rc != 0) {
        if (len)
            *len = 0;
        return rc;
    }
    const rtc_channel_ops_t *ch = channels_of(s);
    // A null buffer or length is answered as closed without reaching the channel.
    rc = ch && buf && len ? ch->read(s, index, buf, len, timeout_ms) : VAMO_P2P_RTC_ERR_CLOSED;
    // On every failure the length is set to 0, so a caller that looks only at the length sees no
    // data.
    if (rc != 0 && len)
        *len = 0;
    rtc_session_release(s);
    return rc;
}

}  // namespace

int vamo_p2p_rtc_send(int handle, int channel, const void *data, int len, int timeout_ms)
{
    return write_channel(handle, {channel, false}, data, len, timeout_ms);
}

int vamo_p2p_rtc_recv(int handle, int channel, void *buf, int *len, int timeout_ms)
{
    return read_channel(handle, {channel, false}, buf, len, timeout_ms);
}

int vamo_p2p_rtc_send_signaling_channel(int handle, const void *data, int len, int timeout_ms)
{
    // The 0 is a filler: data_session works out the index from the session's channel count.
    return write_channel(handle, {0, true}, data, len, timeout_ms);
}

int vamo_p2p_rtc_recv_signaling_channel(int handle, void *buf, int *len, int timeout_ms)
{
    return read_channel(handle, {0, true}, buf, len, timeout_ms);
}

int vamo_p2p_rtc_get_wait_send(int handle, int channel)
{
    rtc_call call;
    rtc_session_t *s = nullptr;
    int rc = data_session(call.ctx, handle, {channel, false}, "wait send: ", &s);
    if (rc != 0)
        return rc;
    const rtc_channel_ops_t *ch = channels_of(s);
    // A channel table may leave wait_send out, and the answer is then 0. The number can be passed
    // as the index because the two are equal for numbered channels.
    rc = ch && ch->wait_send ? ch->wait_send(s, channel) : 0;
    rtc_session_release(s);
    return rc;
}

int vamo_p2p_rtc_check_buffer(int handle, int channel, int *unsent, int *unread)
{
    rtc_call call;
    rtc_session_t *s = nullptr;
    int rc = data_session(call.ctx, handle, {channel, false}, "check buffer: ", &s);
    if (rc != 0)
        return rc;
    const rtc_channel_ops_t *ch = channels_of(s);
    int a = 0, b = 0;
    if (ch)
        ch->check_buffer(s, channel, &a, &b);
    // Either output may be null. Both are 0 when the session has no channels, and neither is
    // written if the lookup fails.
    if (unsent)
        *unsent = a;
    if (unread)
        *unread = b;
    rtc_session_release(s);
    return 0;
}

// Accepts media sessions too, since it looks up the handle itself instead of going through
// data_session.
int vamo_p2p_rtc_check_session(int handle)
{
    rtc_call call;
    if (!call.ctx)
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    rtc_session_t *s = ctx_get_session_by_handle(call.ctx, handle);
    if (!s)
        return VAMO_P2P_RTC_ERR_HANDLE;
    const rtc_channel_ops_t *ch = channels_of(s);
    // Without channels the state decides: FAILED is reported as closed, while a session still
    // connecting counts as fine.
    int rc = ch ? ch->check_session(s) : (s->state == RTC_STATE_FAILED ? VAMO_P2P_RTC_ERR_CLOSED : 0);
    rtc_session_release(s);
    return rc;
}
