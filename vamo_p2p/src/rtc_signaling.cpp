// Signalling in and out, the session-id list, control messages and the connect token. Every
// message is built as a cJSON tree, so text from a peer can never change its shape.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "rtc_internal.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// Pruning runs after an insert, so up to 19 ids stay: adding a twentieth removes the oldest.
constexpr size_t k_sid_list_max = 19;
// Age is checked only when another id is added, so an entry older than this still counts as known
// until then.
constexpr uint64_t k_sid_max_age_ms = 600000;
constexpr uint64_t k_retransmit_gap_ms = 500;
constexpr uint32_t k_frame_type_signal = 1;

// Indexed by the RTC_PATH_ values, so the order here has to follow theirs.
const char *k_path_names[] = {"", "mqtt", "lan", "http", "relay"};

// A missing or unknown name counts as MQTT, so a header without "path" still gives a usable path.
int path_number(const char *name)
{
    for (int i = RTC_PATH_MQTT; i <= RTC_PATH_RELAY; i++)
        if (name && strcmp(name, k_path_names[i]) == 0)
            return i;
    return RTC_PATH_MQTT;
}

// The result points into the tree and dies with it. A null object or a member of another type
// gives null, so lookups can be chained and tested once at the end.
const char *str_of(const cJSON *obj, const char *name)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsString(v) ? v->valuestring : nullptr;
}

const char *str_or_empty(const cJSON *obj, const char *name)
{
    const char *s = str_of(obj, name);
    return s ? s : "";
}

// Cuts the text to size - 1 characters and always terminates it. A null source gives an empty
// string.
void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

// Prints a member compactly into dst; empty when absent or too long.
void print_member(char *dst, size_t size, const cJSON *item)
{
    dst[0] = '\0';
    if (!item)
        return;
    // A cut JSON text could not be parsed again, so one that does not fit with its terminator
    // leaves dst empty.
    char *text = cJSON_PrintUnformatted(item);
    if (text && strlen(text) < size)
        copy_text(dst, size, text);
    cJSON_free(text);
}

// The caller holds sid_mutex. Entries are appended in time order, so the front is the oldest and
// the loop can stop at the first one that may stay. An entry just added has age 0 and is kept.
void sid_prune(rtc_ctx_t *ctx, uint64_t now)
{
    while (!ctx->sids.empty() && (ctx->sids.size() > k_sid_list_max ||
                                  now - ctx->sids.front().added_ms >= k_sid_max_age_ms)) {
        P2P_LOGI("ctx_del_session: session id: %s\n", ctx->sids.front().id);
        ctx->sids.erase(ctx->sids.begin());
    }
}

// The caller holds sid_mutex and must finish with the returned pointer before releasing it, since
// another thread may then prune the entry. Only the first RTC_SID_LEN characters are compared.
rtc_sid_entry_t *sid_find(rtc_ctx_t *ctx, const char *sid)
{
    for (auto &e : ctx->sids)
        if (strncmp(e.id, sid, RTC_SID_LEN) == 0)
            return &e;
    return nullptr;
}

// Goes out as a control message, so the session is looked up in ctx_control_msg_process and not by
// whoever delivered the repeated offer.
void post_retransmit(rtc_ctx_t *ctx, const char *sid, const char *from, const char *path)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "cmd", "retransmit_signaling");
    cJSON *args = cJSON_AddObjectToObject(o, "args");
    cJSON_AddStringToObject(args, "session_id", sid);
    cJSON_AddStringToObject(args, "remote_id", from);
    cJSON_AddStringToObject(args, "path", path);
    char *text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    if (text)
        ctx_post_control(ctx, text, static_cast<int>(strlen(text)));
    cJSON_free(text);
}

// Adds the header members in their order; false when one cannot be made.
bool add_header(cJSON *o, const char *const values[7])
{
    // Paired with values by index, so every caller has to list its seven values in exactly this
    // order.
    static const char *const names[] = {"from", "to", "sub_dev_id", "sessionid", "moto_id", "type", "trace_id"};
    cJSON *h = cJSON_AddObjectToObject(o, "header");
    bool whole = h != nullptr;
    // cJSON cannot make a string from null, so a null value fails the whole header. Callers pass
    // empty strings for absent ids.
    for (int i = 0; whole && i < 7; i++)
        whole = cJSON_AddStringToObject(h, names[i], values[i]) != nullptr;
    return whole;
}

// Answers without a session: the local id becomes "from", the offer's sender becomes "to", and the
// other ids are echoed so the peer can match the refusal. An offer that came by relay gets no
// answer, as ctx_queue_out_signaling has no queue for that path.
void answer_refusal(rtc_ctx_t *ctx, const cJSON *header, int reason, int path)
{
    cJSON *o = cJSON_CreateObject();
    const char *values[] = {ctx->opt.local_id,
                            str_or_empty(header, "from"),
                            str_or_empty(header, "sub_dev_id"),
                            str_or_empty(header, "sessionid"),
                            str_or_empty(header, "moto_id"),
                            "disconnect",
                            str_or_empty(header, "trace_id")};
    cJSON *m = add_header(o, values) ? cJSON_AddObjectToObject(o, "msg") : nullptr;
    // Sent whole or not at all.
    bool whole = m && cJSON_AddNumberToObject(m, "close_reason_local", 0) &&
                 cJSON_AddNumberToObject(m, "close_reason", reason);
    char *text = whole ? cJSON_PrintUnformatted(o) : nullptr;
    cJSON_Delete(o);
    if (text)
        ctx_queue_out_signaling(ctx, text, path);
    cJSON_free(text);
}

// Keeps only the first time for each path. Zero means the peer was never heard there, which is how
// rtc_session_send_signaling chooses the paths for an incoming session. The range test guards the
// array index.
void note_arrival(rtc_session_t *s, int path)
{
    if (path >= RTC_PATH_MQTT && path <= RTC_PATH_RELAY && s->first_arrival_ms[path] == 0)
        s->first_arrival_ms[path] = vamo_p2p_misc_now_ms();
}

// The header ids a session keeps and answers with, each in a field of this size.
constexpr size_t k_id_field = sizeof(rtc_session_params_t::remote_id);
static_assert(sizeof(rtc_session_params_t::session_id) == k_id_field &&
                  sizeof(rtc_session_params_t::sub_dev_id) == k_id_field &&
                  sizeof(rtc_session_params_t::moto_id) == k_id_field,
              "one field size for the header ids");

// A session made from an id it cannot hold whole would keep it cut: the peer's messages, this
// offer's description included, then find no session, and what it sends names another peer,
// sub-device or module.
bool header_ids_fit(const cJSON *header)
{
    // An id as long as the field is already too long because of the terminator. An absent id
    // counts as empty and fits. trace_id is left out: it does not help find a session, so it may
    // be cut.
    for (const char *name : {"from", "sessionid", "sub_dev_id", "moto_id"})
        if (strlen(str_or_empty(header, name)) >= k_id_field)
            return false;
    return true;
}

// Builds the parameters of an incoming session from the offer and registers it. It returns
// nothing: ctx_signaling_process repeats its lookup to learn whether a session now exists, then
// parses the description itself.
void handle_new_offer(rtc_ctx_t *ctx, const cJSON *header, const cJSON *msg, int path)
{
    const cJSON *token = cJSON_GetObjectItemCaseSensitive(msg, "token");
    const cJSON *udp = cJSON_GetObjectItemCaseSensitive(msg, "udp_token");
    const cJSON *tcp = cJSON_GetObjectItemCaseSensitive(msg, "tcp_token");
    // One of the three is enough. An offer with none is dropped without an answer, unlike the
    // refusals below.
    if (!cJSON_IsArray(token) && !cJSON_IsObject(udp) && !cJSON_IsObject(tcp)) {
        P2P_LOGE("invalid signaling: invalid json, no token field\n");
        return;
    }
    if (!header_ids_fit(header)) {
        P2P_LOGE("offer ids too long\n");
        P2P_LOGE("create session failed\n");
        answer_refusal(ctx, header, 0, path);
        return;
    }
    // Deleted right after ctx_session_create, whether that succeeds or not, so the session must
    // not keep this pointer.
    rtc_session_params_t *p = new rtc_session_params_t();
    p->ctx = ctx;
    p->incoming = 1;
    const char *mode = str_of(msg, "mode");
    p->webrtc = mode && strcmp(mode, "webrtc") == 0;
    p->connect_limit_ms = RTC_INCOMING_LIMIT_MS;
    if (cJSON_IsArray(token))
        print_member(p->ice_servers, sizeof(p->ice_servers), token);
    if (cJSON_IsObject(udp))
        print_member(p->udp_token, sizeof(p->udp_token), udp);
    if (cJSON_IsObject(tcp))
        print_member(p->tcp_token, sizeof(p->tcp_token), tcp);
    // The range is tested on the double, because converting one outside uint32_t is undefined: 5
    // stays 5, while -1, 4294967296 or a string give 0.
    const cJSON *st = cJSON_GetObjectItemCaseSensitive(msg, "stream_type");
    // A number no stream can have is none (converted, it would be any stream).
    p->stream_type = cJSON_IsNumber(st) && st->valuedouble > 0 && st->valuedouble <= double(UINT32_MAX)
                         ? static_cast<uint32_t>(st->valuedouble)
                         : 0;
    copy_text(p->remote_id, sizeof(p->remote_id), str_of(header, "from"));
    copy_text(p->session_id, sizeof(p->session_id), str_of(header, "sessionid"));
    copy_text(p->sub_dev_id, sizeof(p->sub_dev_id), str_of(header, "sub_dev_id"));
    copy_text(p->trace_id, sizeof(p->trace_id), str_of(header, "trace_id"));
    copy_text(p->moto_id, sizeof(p->moto_id), str_of(header, "moto_id"));
    // Lookups are case-sensitive, so both spellings are tried; "auth" wins when both are present.
    const char *auth = str_of(msg, "auth");
    copy_text(p->auth, sizeof(p->auth), auth ? auth : str_of(msg, "Auth"));
    // The answering side makes its own ICE credentials, while a connecting session takes them from
    // its token. The + 1 is for the terminator. ICE needs at least 4 characters for the fragment
    // and 22 for the password, so neither should be shortened.
    vamo_p2p_misc_random_string(p->ice_ufrag, 4 + 1);
    vamo_p2p_misc_random_string(p->ice_pwd, 24 + 1);
    p->channels = ctx->opt.max_channel_number;
    // Sent to the peer as close_reason, and stays 0 if ctx_session_create fails without setting
    // it.
    int reason = 0;
    rtc_session_t *s = ctx_session_create(ctx, p, &reason);
    delete p;
    if (!s) {
        P2P_LOGE("create session failed\n");
        answer_refusal(ctx, header, reason, path);
        return;
    }
    ctx_register_session(ctx, s);
}

}  // namespace

// Returns 0 for a new id and -1 for a known one. The test and the insert share one lock, so when
// two threads bring the same offer only one of them sees it as new.
int ctx_add_session(rtc_ctx_t *ctx, const char *sid)
{
    pthread_mutex_lock(&ctx->sid_mutex);
    if (sid_find(ctx, sid)) {
        pthread_mutex_unlock(&ctx->sid_mutex);
        return -1;
    }
    // Zeroed, so a user string asked for before one is set reads as empty.
    rtc_sid_entry_t e{};
    copy_text(e.id, sizeof(e.id), sid);
    e.added_ms = vamo_p2p_misc_now_ms();
    ctx->sids.push_back(e);
    P2P_LOGI("ctx_add_session: session id: %s\n", e.id);
    sid_prune(ctx, e.added_ms);
    pthread_mutex_unlock(&ctx->sid_mutex);
    return 0;
}

// Checks the text and queues it; the session work happens later in ctx_signaling_process. It
// returns -1 only when the text is not JSON. A bad header or a repeated offer still returns 0.
int ctx_put_signaling(rtc_ctx_t *ctx, const char *text, int len, const char *user_str)
{
    cJSON *json = text && len > 0 ? cJSON_ParseWithLength(text, static_cast<size_t>(len)) : nullptr;
    if (!json) {
        // An offer cut short still carries the session key: the text is never logged.
        P2P_LOGE("set signaling: not a json\n");
        return -1;
    }
    const cJSON *header = cJSON_GetObjectItemCaseSensitive(json, "header");
    const char *sid = str_of(header, "sessionid");
    const char *from = str_of(header, "from");
    const char *type = str_of(header, "type");
    if (!cJSON_IsObject(header) || !sid || !from || !type) {
        P2P_LOGE("set signaling: invalid json\n");
    } else {
        const char *path = str_of(header, "path");
        // ctx_add_session is both the test and the record, and the short circuit keeps it to
        // offers. The first offer with an id is queued. A second one gets -1 and becomes a request
        // to resend what this side already sent. Answers, candidates and disconnects pass every
        // time.
        if (strcmp(type, "offer") != 0 || ctx_add_session(ctx, sid) == 0) {
            // The raw text is queued, not the tree, which is deleted below.
            vamo_p2p_msg_push(ctx->worker_q, RTC_TAG_SIGNALING, text, len);
        } else {
            P2P_LOGI("got repeated offer, drop\n");
            post_retransmit(ctx, sid, from, path ? path : "mqtt");
        }
    }
    // Has to follow ctx_add_session, which makes the entry for a new offer, and precede
    // cJSON_Delete, because sid points into the tree. A later message with the same id replaces
    // the string; an id not in the list stores nothing.
    if (user_str && sid) {
        pthread_mutex_lock(&ctx->sid_mutex);
        rtc_sid_entry_t *e = sid_find(ctx, sid);
        if (e) {
            copy_text(e->user, sizeof(e->user), user_str);
            P2P_LOGI("ctx_set_user_string: session id: %s, user str: %s\n", e->id, e->user);
        }
        pthread_mutex_unlock(&ctx->sid_mutex);
    }
    cJSON_Delete(json);
    return 0;
}

// The first parameter is ignored: the sender is read from the message header. Once the SDK is
// initialised the result is 0, whatever ctx_put_signaling made of the text.
int vamo_p2p_rtc_set_signaling_v2(const char *, const char *text, int len, const char *user_str)
{
    rtc_call call;
    rtc_ctx_t *ctx = call.ctx;
    if (!ctx) {
        P2P_LOGE("set signaling: sdk not init\n");
        return -1;
    }
    if (user_str)
        P2P_LOGI("vamo_p2p_rtc_set_signaling_v2: msglen = %d, user_str: %s\n", len, user_str);
    ctx_put_signaling(ctx, text, len, user_str);
    // Comes after the push, so the message is already queued when the wake-up arrives.
    ctx_wakeup(ctx);
    return 0;
}

int vamo_p2p_rtc_set_signaling(const char *from, const char *text, int len)
{
    int rc = vamo_p2p_rtc_set_signaling_v2(from, text, len, nullptr);
    if (rc != 0)
        P2P_LOGE("vamo_p2p_rtc_set_signaling: error\n");
    return rc;
}

// Returns 0 even when the text is bad or the id is unknown, so a caller tells these from success
// by the empty buffer. Only a missing context or an unusable buffer gives -1. A string longer than
// the buffer is cut.
int vamo_p2p_rtc_get_signaling_user_string(const char *, const char *text, int len, char *buf,
                                           int size)
{
    rtc_call call;
    rtc_ctx_t *ctx = call.ctx;
    if (!ctx) {
        P2P_LOGE("vamo_p2p_rtc_get_signaling_user_string: not init\n");
        return -1;
    }
    if (!buf || size <= 0)
        return -1;
    buf[0] = '\0';
    cJSON *json = text && len > 0 ? cJSON_ParseWithLength(text, static_cast<size_t>(len)) : nullptr;
    // Works on a failed parse too: a null tree gives a null header and a null sid, and the chain
    // below picks the message to log.
    const cJSON *header = cJSON_GetObjectItemCaseSensitive(json, "header");
    const char *sid = str_of(header, "sessionid");
    if (!json)
        P2P_LOGE("vamo_p2p_rtc_get_signaling_user_string: not json\n");
    else if (!cJSON_IsObject(header))
        P2P_LOGE("vamo_p2p_rtc_get_signaling_user_string: no header\n");
    else if (!sid)
        P2P_LOGE("vamo_p2p_rtc_get_signaling_user_string: no sessionid\n");
    else {
        // Held through the copy, since another thread adding an id may prune this entry.
        pthread_mutex_lock(&ctx->sid_mutex);
        rtc_sid_entry_t *e = sid_find(ctx, sid);
        if (e)
            snprintf(buf, static_cast<size_t>(size), "%s", e->user);
        else
            P2P_LOGE("vamo_p2p_rtc_get_signaling_user_string: get user str failed\n");
        pthread_mutex_unlock(&ctx->sid_mutex);
    }
    cJSON_Delete(json);
    return 0;
}

// Handles one message for one session. json stays the caller's, and the strings taken from it are
// used only during the call. raw must be the text json was parsed from, because it is what repeats
// are recognised by.
void ctx_signaling_process(rtc_ctx_t *ctx, cJSON *json, const char *raw)
{
    const cJSON *header = cJSON_GetObjectItemCaseSensitive(json, "header");
    if (!cJSON_IsObject(header)) {
        P2P_LOGE("invalid signaling: invalid json, no header field\n");
        return;
    }
    const char *from = str_of(header, "from"), *to = str_of(header, "to");
    const char *sid = str_of(header, "sessionid"), *type = str_of(header, "type");
    if (!from || !to || !sid || !type) {
        P2P_LOGE("invalid signaling: invalid header\n");
        return;
    }
    int path = path_number(str_of(header, "path"));
    if (strcmp(to, ctx->opt.local_id) != 0) {
        P2P_LOGE("invalid signaling: invalid local id\n");
        return;
    }
    const cJSON *msg = cJSON_GetObjectItemCaseSensitive(json, "msg");
    if (!cJSON_IsObject(msg)) {
        P2P_LOGE("invalid signaling: invalid json, no msg field\n");
        return;
    }
    P2P_LOGI("process signaling %s\n", type);
    // A session is found by sender and session id together, so an id used by another peer does not
    // reach it.
    rtc_session_t *s = ctx_find_session(ctx, from, sid);
    if (!s) {
        if (strcmp(type, "offer") != 0) {
            P2P_LOGE("can not find rtc session\n");
            return;
        }
        // Only an offer may create a session. The same offer then goes on below to be recorded and
        // have its description parsed, so a new session and an existing one share that code.
        handle_new_offer(ctx, header, msg, path);
        s = ctx_find_session(ctx, from, sid);
        if (!s)
            return;
    }
    note_arrival(s, path);
    // Compares the exact text: a message whose header names another path is a different text and
    // is handled in its own right.
    for (const auto &r : s->in_record)
        if (r.text == raw)
            return;
    // Recorded before it is handled, so a malformed message is not tried again when the same text
    // comes back.
    s->in_record.push_back({type, vamo_p2p_misc_now_ms(), raw});
    if (strcmp(type, "candidate") == 0) {
        const char *cand = str_of(msg, "candidate");
        if (!cand) {
            P2P_LOGE("invalid signaling: type: candidate\n");
            return;
        }
        rtc_session_add_remote_candidate(s, cand);
    } else if (strcmp(type, "offer") == 0 || strcmp(type, "answer") == 0) {
        const char *sdp = str_of(msg, "sdp");
        if (!sdp) {
            P2P_LOGE("invalid signaling: type: sdp\n");
            return;
        }
        rtc_plugins()->desc->parse(s, type, sdp);
    } else if (strcmp(type, "disconnect") == 0) {
        s->closed_by_remote = 1;
        rtc_session_set_close_reason(s, RTC_CLOSE_REMOTE);
    } else {
        P2P_LOGE("invalid signaling msg type\n");
    }
}

namespace {

// What a connect token must carry: the session's six strings and at least one way to the peer.
bool connect_token_complete(const cJSON *token)
{
    const cJSON *sess = cJSON_GetObjectItemCaseSensitive(token, "session");
    const char *names[] = {"uid", "devId", "sessionId", "iceUfrag", "icePassword", "aesKey"};
    // Empty strings pass: only presence and type count. ctx_parse_connect_token relies on this
    // when it fills "uid" and "devId" with "".
    bool ok = cJSON_IsObject(sess);
    for (const char *n : names)
        ok = ok && str_of(sess, n);
    return ok && (cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(token, "ices")) ||
                  cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(token, "udpRelay")) ||
                  cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(token, "tcpRelay")));
}

// All checks come before the first write to p, so a false return leaves p as it was. After
// connect_token_complete the session strings read below cannot be null.
bool connect_args(const cJSON *args, rtc_session_params_t *p)
{
    const char *remote = str_of(args, "remote_id"), *trace = str_of(args, "trace_id");
    const cJSON *token = cJSON_GetObjectItemCaseSensitive(args, "token");
    const cJSON *timeout = cJSON_GetObjectItemCaseSensitive(args, "timeout_ms");
    const cJSON *lan = cJSON_GetObjectItemCaseSensitive(args, "lan_mode");
    if (!remote || !trace || !cJSON_IsObject(token) || !cJSON_IsNumber(timeout) ||
        !cJSON_IsNumber(lan)) {
        P2P_LOGE("invalid control msg:connect: invalid args");
        return false;
    }
    if (!connect_token_complete(token)) {
        P2P_LOGE("format server tokens failed\n");
        return false;
    }
    const cJSON *sess = cJSON_GetObjectItemCaseSensitive(token, "session");
    const cJSON *ices = cJSON_GetObjectItemCaseSensitive(token, "ices");
    const cJSON *udp = cJSON_GetObjectItemCaseSensitive(token, "udpRelay");
    const cJSON *tcp = cJSON_GetObjectItemCaseSensitive(token, "tcpRelay");
    p->incoming = 0;
    p->connect_limit_ms = static_cast<uint32_t>(timeout->valuedouble);
    p->lan_mode = static_cast<uint32_t>(lan->valuedouble);
    if (cJSON_IsArray(ices))
        print_member(p->ice_servers, sizeof(p->ice_servers), ices);
    // Any non-zero LAN mode leaves both relay tokens unset, while the ICE servers are taken in
    // every mode. A wrong type is passed as null, which print_member turns into an empty string.
    if (p->lan_mode == 0) {
        print_member(p->udp_token, sizeof(p->udp_token), cJSON_IsObject(udp) ? udp : nullptr);
        print_member(p->tcp_token, sizeof(p->tcp_token), cJSON_IsObject(tcp) ? tcp : nullptr);
    }
    copy_text(p->remote_id, sizeof(p->remote_id), remote);
    copy_text(p->session_id, sizeof(p->session_id), str_of(sess, "sessionId"));
    copy_text(p->trace_id, sizeof(p->trace_id), trace);
    copy_text(p->ice_ufrag, sizeof(p->ice_ufrag), str_of(sess, "iceUfrag"));
    copy_text(p->ice_pwd, sizeof(p->ice_pwd), str_of(sess, "icePassword"));
    copy_text(p->aes_key_hex, sizeof(p->aes_key_hex), str_of(sess, "aesKey"));
    return true;
}

// Posts a result only on failure. On success the registered session goes on by itself.
void control_connect(rtc_ctx_t *ctx, const cJSON *args)
{
    rtc_session_params_t *p = new rtc_session_params_t();
    p->ctx = ctx;
    p->channels = ctx->opt.max_channel_number;
    rtc_session_t *s = nullptr;
    if (connect_args(args, p)) {
        int reason = 0;
        s = ctx_session_create(ctx, p, &reason);
        if (s)
            ctx_register_session(ctx, s);
        else
            P2P_LOGE("create rtc session failed\n");
    }
    if (!s) {
        // The caller waits for this session id: every refusal tells it at once.
        const cJSON *token = cJSON_GetObjectItemCaseSensitive(args, "token");
        rtc_result_t r{-1, -1, 0, {}};
        // connect_args may have failed because the token or its session is missing. The lookups
        // then give null and the result carries an empty session id.
        copy_text(r.session_id, sizeof(r.session_id),
                  str_of(cJSON_GetObjectItemCaseSensitive(token, "session"), "sessionId"));
        ctx_post_result(ctx, r);
    }
    delete p;
}

void control_close(rtc_ctx_t *ctx, const cJSON *args)
{
    const char *h = str_of(args, "handle");
    const cJSON *reason = cJSON_GetObjectItemCaseSensitive(args, "reason");
    if (!h || !cJSON_IsNumber(reason)) {
        P2P_LOGE("invalid control msg:close: invalid args");
        return;
    }
    // The handle travels as text, printed by ctx_post_close, and is turned back into a number
    // here.
    rtc_session_t *s = ctx_get_session_by_handle(ctx, atoi(h));
    if (!s)
        return;
    // The first close fixes the reason: after a close with 3, a second with 5 leaves 3 in place.
    if (!s->closed_by_app) {
        s->closed_by_app = 1;
        s->local_close_reason = reason->valueint;
    }
    // The reason is set before the release, and s is not touched after it.
    rtc_session_set_close_reason(s, RTC_CLOSE_APP);
    rtc_session_release(s);
}

// Calls f for each session with session_mutex held throughout. The list is circular with
// ctx->sessions as its head, so an empty one ends at once. The next link is read after f returns,
// so f must not unlink or free its session.
template <typename F> void for_each_session(rtc_ctx_t *ctx, F f)
{
    pthread_mutex_lock(&ctx->session_mutex);
    for (p2p_qlink *l = ctx->sessions.next; l != &ctx->sessions; l = l->next)
        f(P2P_Q_DATA(l, rtc_session_t, link));
    pthread_mutex_unlock(&ctx->session_mutex);
}

}  // namespace

// Runs the commands built by control() and post_retransmit(). A command it does not know is logged
// and otherwise ignored.
void ctx_control_msg_process(rtc_ctx_t *ctx, cJSON *json)
{
    const char *cmd = str_of(json, "cmd");
    const cJSON *args = cJSON_GetObjectItemCaseSensitive(json, "args");
    if (!cmd) {
        P2P_LOGE("invalid control msg: invalid json, no cmd field\n");
        return;
    }
    // Required even for commands that take no arguments, which is why control() adds an empty
    // object for them.
    if (!cJSON_IsObject(args)) {
        P2P_LOGE("invalid control msg: invalid json, no args field\n");
        return;
    }
    P2P_LOGI("process control %s\n", cmd);
    if (strcmp(cmd, "connect") == 0) {
        control_connect(ctx, args);
    } else if (strcmp(cmd, "close") == 0) {
        control_close(ctx, args);
    } else if (strcmp(cmd, "connect_break") == 0) {
        // Every session gets the flag, but only those still connecting or negotiating keys are
        // closed, so established ones go on.
        for_each_session(ctx, [](rtc_session_t *s) {
            s->connect_break = 1;
            if (s->state == RTC_STATE_P2P_CONNECT || s->state == RTC_STATE_DTLS_SRTP_KEY_NEGO)
                rtc_session_set_close_reason(s, RTC_CLOSE_BREAK);
        });
    } else if (strcmp(cmd, "listen_break") == 0) {
        // Touches no session: it only posts a result with an empty session id.
        ctx_post_result(ctx, rtc_result_t{-1, 0, 1, {}});
    } else if (strcmp(cmd, "retransmit_signaling") == 0) {
        const char *sid = str_of(args, "session_id"), *remote = str_of(args, "remote_id");
        const char *path = str_of(args, "path");
        if (!sid || !remote || !path) {
            P2P_LOGE("invalid control msg:retransmit_signaling: invalid args\n");
            return;
        }
        rtc_session_t *s = ctx_find_session(ctx, remote, sid);
        // Once past the connect state a session has no use for a resend, so late requests end
        // here.
        if (!s || s->state != RTC_STATE_P2P_CONNECT)
            return;
        // Has to precede the resend, which picks its paths from these marks. If an incoming
        // session was first heard over MQTT and the repeated offer came by LAN, the resend already
        // goes out on both. The mark is kept even when the gap below stops the resend.
        note_arrival(s, path_number(path));
        // Limits the answer to a burst of repeated offers: after a resend at 1000 ms, a request at
        // 1499 is skipped and one at 1500 goes through.
        if (vamo_p2p_misc_now_ms() - s->last_retransmit_ms >= k_retransmit_gap_ms)
            rtc_session_retransmit_signaling(s);
    } else if (strcmp(cmd, "set_remote_online") == 0) {
        const char *remote = str_of(args, "remote_id");
        if (!remote) {
            P2P_LOGE("invalid control msg:set_remote_online: invalid args");
            return;
        }
        // Each notice halves the interval again for every session with this peer: 1000 becomes
        // 500, then 250.
        for_each_session(ctx, [remote](rtc_session_t *s) {
            if (strcmp(s->params.remote_id, remote) == 0) {
                s->retransmit_ms /= 2;
                s->remote_online_ms = vamo_p2p_misc_now_ms();
            }
        });
    } else if (strcmp(cmd, "reset") == 0) {
        const char *id = str_of(args, "local_id");
        if (!id) {
            P2P_LOGE("invalid control msg:reset: invalid args");
            return;
        }
        P2P_LOGI("handling reset local id\n");
        // A session the application already closed keeps its mark, and one it did not close is
        // marked as if it had been.
        for_each_session(ctx, [](rtc_session_t *s) {
            if (!s->closed_by_app)
                s->closed_by_app = 1;
            rtc_session_set_close_reason(s, RTC_CLOSE_RESET);
        });
        // Only stored as pending: opt.local_id is unchanged here, so headers built in the meantime
        // still carry the old id.
        copy_text(ctx->pending_local_id, sizeof(ctx->pending_local_id), id);
    }
}

namespace {

// Takes ownership of o and frees it on every path. Returns -1 when the tree cannot be printed,
// otherwise what ctx_post_control returns.
int post_control(rtc_ctx_t *ctx, cJSON *o)
{
    char *text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    int rc = text ? ctx_post_control(ctx, text, static_cast<int>(strlen(text))) : -1;
    cJSON_free(text);
    return rc;
}

// The caller owns the returned tree and hands it to post_control. args points inside it and must
// not be deleted on its own.
cJSON *control(const char *cmd, cJSON **args)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "cmd", cmd);
    *args = cJSON_AddObjectToObject(o, "args");
    return o;
}

}  // namespace

// Only posts the request: sessions are closed later, when the message is processed. The same holds
// for the other public calls below, so 0 means posted, not done.
int vamo_p2p_rtc_connect_break()
{
    rtc_call call;
    if (!call.ctx)
        return -1;
    P2P_LOGI("connect break\n");
    cJSON *args;
    return post_control(call.ctx, control("connect_break", &args)) == 0 ? 0 : -1;
}

int vamo_p2p_rtc_listen_break()
{
    rtc_call call;
    if (!call.ctx)
        return -1;
    cJSON *args;
    return post_control(call.ctx, control("listen_break", &args)) == 0 ? 0 : -1;
}

int vamo_p2p_rtc_set_remote_online(const char *remote_id)
{
    rtc_call call;
    if (!call.ctx) {
        P2P_LOGE("p2p sdk not inited\n");
        return -1;
    }
    P2P_LOGI("set remote online: %s\n", remote_id ? remote_id : "");
    cJSON *args;
    cJSON *o = control("set_remote_online", &args);
    // A null id is sent as an empty string, because a message without this member would be refused
    // as invalid.
    cJSON_AddStringToObject(args, "remote_id", remote_id ? remote_id : "");
    return post_control(call.ctx, o) == 0 ? 0 : -1;
}

int vamo_p2p_rtc_reset_local_id(const char *local_id)
{
    rtc_call call;
    if (!call.ctx) {
        P2P_LOGE("p2p sdk not inited\n");
        return -1;
    }
    P2P_LOGI("try to reset local id: %s\n", local_id ? local_id : "");
    cJSON *args;
    cJSON *o = control("reset", &args);
    cJSON_AddStringToObject(args, "local_id", local_id ? local_id : "");
    return post_control(call.ctx, o) == 0 ? 0 : -1;
}

int ctx_post_close(rtc_ctx_t *ctx, int handle, int reason)
{
    cJSON *args;
    cJSON *o = control("close", &args);
    // The longest int, -2147483648, takes 11 characters and a terminator, so 16 is enough.
    char h[16];
    snprintf(h, sizeof(h), "%d", handle);
    cJSON_AddStringToObject(args, "handle", h);
    cJSON_AddNumberToObject(args, "reason", reason);
    return post_control(ctx, o);
}

int ctx_post_connect(rtc_ctx_t *ctx, const char *remote_id, cJSON *token, const char *trace_id,
                     int timeout_ms, int lan_mode)
{
    cJSON *args;
    cJSON *o = control("connect", &args);
    cJSON_AddStringToObject(args, "remote_id", remote_id);
    // The message owns the token from here and post_control frees both, so the caller must neither
    // use nor delete it afterwards.
    cJSON_AddItemToObject(args, "token", token);
    cJSON_AddStringToObject(args, "trace_id", trace_id);
    cJSON_AddNumberToObject(args, "timeout_ms", timeout_ms);
    cJSON_AddNumberToObject(args, "lan_mode", lan_mode);
    return post_control(ctx, o);
}

// HTTP shares the MQTT queue. Relay has none and gives -1, since those messages travel inside the
// session through send_inband.
int ctx_queue_out_signaling(rtc_ctx_t *ctx, const char *text, int path)
{
    vamo_p2p_msg_queue *q = nullptr;
    if (path == RTC_PATH_MQTT || path == RTC_PATH_HTTP)
        q = ctx->mqtt_q;
    else if (path == RTC_PATH_LAN)
        q = ctx->lan_q;
    if (!q)
        return -1;
    // A full queue drops the message and still returns 0. Messages sent through
    // rtc_session_send_msg stay in out_record, so a later resend can bring them back.
    if (vamo_p2p_msg_size(q) >= RTC_QUEUE_SOFT_LIMIT)
        return 0;
    return vamo_p2p_msg_push(q, RTC_TAG_SIGNALING, text, static_cast<int>(strlen(text))) > 0 ? 0 : -1;
}

// The last step before the application: stamps the path taken into the header and picks the
// callback. A text that does not parse or has no header is dropped.
void ctx_send_out_signaling(rtc_ctx_t *ctx, const char *text, int path)
{
    cJSON *json = cJSON_Parse(text);
    cJSON *header = cJSON_GetObjectItemCaseSensitive(json, "header");
    if (!cJSON_IsObject(header)) {
        cJSON_Delete(json);
        return;
    }
    // cJSON keeps duplicate members, so the old one is removed first; otherwise a reader could
    // find it before the new one.
    cJSON_DeleteItemFromObjectCaseSensitive(header, "path");
    // Messages queued for HTTP are marked "mqtt" too, as they share its queue.
    cJSON_AddStringToObject(header, "path", path == RTC_PATH_LAN ? "lan" : "mqtt");
    char *out = cJSON_PrintUnformatted(json);
    // Both point into the tree, so the callbacks run before it is deleted. LAN delivery looks only
    // at "to". On the other path a non-empty "moto_id" takes precedence, and without
    // on_moto_signaling the message does not fall back to on_signaling.
    const char *moto = str_of(header, "moto_id"), *to = str_of(header, "to");
    int len = out ? static_cast<int>(strlen(out)) : 0;
    if (out && path == RTC_PATH_LAN) {
        if (to && to[0] && ctx->opt.on_lan_signaling)
            ctx->opt.on_lan_signaling(to, out, len);
    } else if (out && moto && moto[0]) {
        if (ctx->opt.on_moto_signaling)
            ctx->opt.on_moto_signaling(moto, out, len);
    } else if (out && to && to[0] && ctx->opt.on_signaling) {
        ctx->opt.on_signaling(to, out, len);
    }
    cJSON_free(out);
    cJSON_Delete(json);
}

// The caller owns the returned tree. Null means that not all of the header could be made, with
// nothing left to free.
cJSON *rtc_session_header(rtc_session_t *s, const char *type)
{
    cJSON *o = cJSON_CreateObject();
    const char *values[] = {s->ctx->opt.local_id, s->params.remote_id, s->params.sub_dev_id,
                            s->params.session_id, s->params.moto_id, type, s->params.trace_id};
    if (!o || !add_header(o, values)) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

// Takes ownership of msg on every path, including failure.
void rtc_session_send_msg(rtc_session_t *s, const char *type, cJSON *msg)
{
    cJSON *o = rtc_session_header(s, type);
    // A message goes whole or not at all: a null body is one its caller could not make.
    if (!o || !msg || !cJSON_AddItemToObject(o, "msg", msg)) {
        // A body that could not be attached is not part of o, so the two are deleted separately.
        // Either may be null.
        cJSON_Delete(o);
        cJSON_Delete(msg);
        return;
    }
    char *text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    if (!text)
        return;
    // Recorded before sending, so the message can be repeated even if a queue drops it now.
    s->out_record.push_back({type, vamo_p2p_misc_now_ms(), text});
    rtc_session_send_signaling(s, text, 0);
    cJSON_free(text);
}

namespace {

// Sends a copy through the session's own channel, framed as four header bytes followed by the
// text. Without a channel plugin able to signal, or without channels in the session, it does
// nothing.
void send_inband(rtc_session_t *s, const char *text)
{
    const rtc_channel_ops_t *ch = rtc_plugins()->channel;
    if (!ch || !ch->signal || !s->channels)
        return;
    cJSON *json = cJSON_Parse(text);
    cJSON *header = cJSON_GetObjectItemCaseSensitive(json, "header");
    char *copy = nullptr;
    if (cJSON_IsObject(header)) {
        // The copy is stamped "relay", so a receiver running ctx_signaling_process notes that
        // path. The caller's text is left alone for the queues.
        cJSON_DeleteItemFromObjectCaseSensitive(header, "path");
        cJSON_AddStringToObject(header, "path", "relay");
        copy = cJSON_PrintUnformatted(json);
    }
    cJSON_Delete(json);
    size_t n = copy ? strlen(copy) : 0;
    // The length field has two bytes, so a longer text cannot be described and is not sent.
    if (n == 0 || n > 0xFFFF) {
        cJSON_free(copy);
        return;
    }
    // The text is padded with zeros to a multiple of four: 10 bytes take 12, which makes a frame
    // of 16. The length field keeps the true 10, so the padding can be told from the text.
    std::vector<uint8_t> frame(4 + ((n + 3) & ~static_cast<size_t>(3)), 0);
    frame[0] = 0;
    frame[1] = k_frame_type_signal;
    // High byte first: a length of 300 is stored as 1 and 44.
    frame[2] = static_cast<uint8_t>(n >> 8);
    frame[3] = static_cast<uint8_t>(n);
    memcpy(frame.data() + 4, copy, n);
    cJSON_free(copy);
    int rc = ch->signal(s, frame.data(), frame.size());
    if (rc < 0)
        P2P_LOGE("rtc %d send signaling through relay failed, ret = %d\n", s->handle, rc);
}

}  // namespace

// The connecting side does not yet know where its peer listens, so it sends on LAN and MQTT, with
// repeats on MQTT alone. The answering side uses only paths the peer has been heard on, for
// repeats as well. In-band copies go out once and not for WebRTC sessions.
void rtc_session_send_signaling(rtc_session_t *s, const char *text, int retransmission)
{
    rtc_ctx_t *ctx = s->ctx;
    if (!retransmission && !s->params.webrtc)
        send_inband(s, text);
    if (!s->params.incoming) {
        if (!retransmission)
            ctx_queue_out_signaling(ctx, text, RTC_PATH_LAN);
        ctx_queue_out_signaling(ctx, text, RTC_PATH_MQTT);
        return;
    }
    // A peer heard over HTTP is answered through the MQTT queue. One heard only by relay opens no
    // queue at all, which leaves the in-band copy.
    if (s->first_arrival_ms[RTC_PATH_MQTT] || s->first_arrival_ms[RTC_PATH_HTTP])
        ctx_queue_out_signaling(ctx, text, RTC_PATH_MQTT);
    if (s->first_arrival_ms[RTC_PATH_LAN])
        ctx_queue_out_signaling(ctx, text, RTC_PATH_LAN);
}

// Resends the whole record in its original order. The time is set first, so the gap check in the
// control handler counts from the start of this resend.
void rtc_session_retransmit_signaling(rtc_session_t *s)
{
    uint64_t now = vamo_p2p_misc_now_ms();
    P2P_LOGI("rtc session %d retransmit signaling, time: %llu\n", s->handle,
             static_cast<unsigned long long>(now));
    s->last_retransmit_ms = now;
    // Calls rtc_session_send_signaling directly, since rtc_session_send_msg would append to the
    // list being walked.
    for (const auto &r : s->out_record)
        rtc_session_send_signaling(s, r.text.c_str(), 1);
}

// Returns a complete token tree that the caller owns, or null. Missing session values are made
// here, so what is later posted as a connect message already holds its session id and key.
cJSON *ctx_parse_connect_token(const char *token, int len, int lan_mode)
{
    cJSON *json = token && len > 0 ? cJSON_ParseWithLength(token, static_cast<size_t>(len)) : nullptr;
    if (!cJSON_IsObject(json)) {
        P2P_LOGE("connect failed: invalid token\n");
        cJSON_Delete(json);
        return nullptr;
    }
    cJSON *sess = cJSON_GetObjectItemCaseSensitive(json, "session");
    bool fill = false;
    // Three cases: no session is built from nothing; one that is present in LAN mode keeps "uid"
    // and "devId" but gets fresh ids and keys; otherwise it is used as given. A session that is
    // not an object stays as it is and fails the final check.
    if (!sess) {
        sess = cJSON_AddObjectToObject(json, "session");
        cJSON_AddStringToObject(sess, "uid", "");
        cJSON_AddStringToObject(sess, "devId", "");
        fill = true;
    } else if (cJSON_IsObject(sess) && lan_mode) {
        fill = true;
    }
    if (fill) {
        // Each size includes the terminator: the 16 random bytes become 32 hex digits, which fill
        // key exactly.
        char sid[33], pwd[25], ufrag[5], key[33];
        uint8_t raw[16];
        vamo_p2p_misc_random_string(sid, sizeof(sid));
        vamo_p2p_misc_random_string(pwd, sizeof(pwd));
        vamo_p2p_misc_random_string(ufrag, sizeof(ufrag));
        vamo_p2p_misc_random_bytes(raw, sizeof(raw));
        vamo_p2p_misc_bin_to_hex(key, sizeof(key), raw, sizeof(raw), 0);
        const char *names[] = {"sessionId", "icePassword", "iceUfrag", "aesKey"};
        const char *values[] = {sid, pwd, ufrag, key};
        for (int i = 0; i < 4; i++) {
            // Removed before adding, so that a lookup cannot find the old value ahead of the new
            // one.
            cJSON_DeleteItemFromObjectCaseSensitive(sess, names[i]);
            cJSON_AddStringToObject(sess, names[i], values[i]);
        }
    }
    // Filling in the session does not add a way to the peer: a token without "ices", "udpRelay" or
    // "tcpRelay" is refused here, even in LAN mode.
    if (!connect_token_complete(json)) {
        P2P_LOGE("connect failed: invalid token\n");
        cJSON_Delete(json);
        return nullptr;
    }
    return json;
}
