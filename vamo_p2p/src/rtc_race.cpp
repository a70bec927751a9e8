// The connection race: P2P_CONNECT opens every transport it was given, the first that connects
// wins; the weights spread each datagram over the transports that are up; STREAM keeps the
// session alive; FAILED says goodbye and uploads the connection log.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtc_internal.h"
#include "vamo_p2p/ikcp.h"
#include "vamo_p2p/vamo_ice.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

void rtc_key_from_hex(uint8_t key[16], const char *hex);
void rtc_session_unlink(rtc_session_t *s);

namespace {

constexpr uint32_t k_nominate_wait_ms = 200;
constexpr uint32_t k_retransmit_floor_ms = 1000;
// Includes the terminator; a description that does not fit makes the writer fail, and nothing is
// sent.
constexpr size_t k_desc_size = 4096;
// Indexed by the RTC_TP values. The relay names are also member names in the connection log, so
// renaming one changes the log's format.
const char *k_tp_names[] = {"ice", "udp", "tcp"};

rtc_session_t *ice_session(vamo_p2p_ice *ice)
{
    return static_cast<rtc_session_t *>(vamo_p2p_ice_get_user_data(ice));
}

// Takes a transport's report into the race. status[tp] is negative after a failure, 0 while
// connecting, 1 when connected and 2 once the peer's data has arrived.
void on_status(rtc_session_t *s, int tp, int status)
{
    P2P_LOGI("rtc session %d on %s status: %d, cost: %llu\n", s->handle, k_tp_names[tp], status,
             static_cast<unsigned long long>(vamo_p2p_misc_now_ms() - s->start_ms));
    // A failure is taken at any time, otherwise only a rise: a repeated 1 does not pull a path
    // back from 2, while a path at -1 can return to 1.
    if (status < 0 || status > s->status[tp]) {
        s->status[tp] = status;
        rtc_session_transport_update(s);
    }
    // Runs even when the status did not change. The session may end in here, so nothing after this
    // line may use s.
    rtc_session_run_state_machine(s);
}

void on_data(rtc_session_t *s, int tp, const uint8_t *data, size_t len)
{
    s->rx_bytes[tp] += static_cast<uint32_t>(len);
    // Only a connected path moves up, and only on its first data. The first packet shows that the
    // peer reaches us this way, and the weights then shift towards this path.
    if (s->status[tp] == 1) {
        s->status[tp] = 2;
        rtc_session_transport_update(s);
        s->first_data_ms[tp] = vamo_p2p_misc_now_ms();
        P2P_LOGI("rtc %d on %s data, cost: %llu\n", s->handle, k_tp_names[tp],
                 static_cast<unsigned long long>(s->first_data_ms[tp] - s->start_ms));
    }
    // The packet is delivered whatever the path's status, so data that comes before the connect
    // event is not lost.
    rtc_session_on_packet(s, data, len);
}

void rtc_on_local_candidate(vamo_p2p_ice *ice, int status, const char *line)
{
    rtc_session_t *s = ice_session(ice);
    P2P_LOGI("on local ice candidate: status[%d] %s\n", status, line ? line : "");
    // Only a status of 0 with a line is a candidate to send on; other reports end here.
    if (!s || status != 0 || !line)
        return;
    // The line goes on as the agent wrote it, CR LF included: peers parse it as an SDP line.
    if (line[0])
        s->local_cands.push_back({line, vamo_p2p_misc_now_ms()});
    cJSON *msg = cJSON_CreateObject();
    rtc_session_send_msg(s, "candidate", cJSON_AddStringToObject(msg, "candidate", line) ? msg : nullptr);
    // Run after the candidate has been sent, as the session may end in it.
    rtc_session_run_state_machine(s);
}

void rtc_on_ice_status(vamo_p2p_ice *ice, int result)
{
    // The agent's result goes onto the status scale unchanged, whereas the relay adapters first
    // reduce theirs to 1 or -1.
    if (rtc_session_t *s = ice_session(ice))
        on_status(s, RTC_TP_ICE, result);
}

void rtc_on_ice_data(vamo_p2p_ice *ice, const uint8_t *data, size_t len, const vamo_p2p_sockaddr *)
{
    if (rtc_session_t *s = ice_session(ice))
        on_data(s, RTC_TP_ICE, data, len);
}

void rtc_on_nat_type(vamo_p2p_ice *ice, int family, int type)
{
    rtc_session_t *s = ice_session(ice);
    // 2 and 10 are AF_INET and AF_INET6 as Linux numbers them. The latest report for a family
    // replaces the earlier one.
    if (s && family == 2)
        s->nat_v4 = type;
    else if (s && family == 10)
        s->nat_v6 = type;
}

// A relay callback carries no transport number, so there is one function for each relay and kind
// of event to supply it.
void rtc_on_udp_status(void *user, int status) { on_status(static_cast<rtc_session_t *>(user), RTC_TP_UDP, status); }
void rtc_on_tcp_status(void *user, int status) { on_status(static_cast<rtc_session_t *>(user), RTC_TP_TCP, status); }
void rtc_on_udp_data(void *user, const uint8_t *d, size_t n) { on_data(static_cast<rtc_session_t *>(user), RTC_TP_UDP, d, n); }
void rtc_on_tcp_data(void *user, const uint8_t *d, size_t n) { on_data(static_cast<rtc_session_t *>(user), RTC_TP_TCP, d, n); }

bool send_description(rtc_session_t *s)
{
    const char *type = s->params.incoming ? "answer" : "offer";
    std::vector<char> desc(k_desc_size);
    // Runs the installed description writer. For an answering WebRTC session the SDP writer also
    // binds the media settings on the way.
    if (rtc_plugins()->desc->write(s, type, desc.data(), desc.size()) != 0)
        return false;
    cJSON *msg = cJSON_CreateObject();
    if (!cJSON_AddStringToObject(msg, "sdp", desc.data())) {
        cJSON_Delete(msg);
        return false;
    }
    // The stored tokens are JSON text, and the message carries them parsed, as nested values and
    // not as strings.
    const char *tokens[][2] = {{"token", s->params.ice_servers},
                               {"udp_token", s->params.udp_token},
                               {"tcp_token", s->params.tcp_token}};
    for (auto &t : tokens) {
        // A token that is empty or does not parse is left out, and the description still goes.
        cJSON *v = t[1][0] ? cJSON_Parse(t[1]) : nullptr;
        if (v)
            cJSON_AddItemToObject(msg, t[0], v);
    }
    rtc_session_send_msg(s, type, msg);
    return true;
}

// Each path returns 0: a relay that cannot start costs the session one transport and does not end
// the race.
int start_relay(rtc_session_t *s, int tp, const rtc_relay_ops_t *ops, const char *token)
{
    // No token means this relay was not offered, and LAN mode does without relays altogether.
    if (!token[0] || s->params.lan_mode)
        return 0;
    if (!ops) {
        P2P_LOGE("rtc session %d create %s session failed\n", s->handle, k_tp_names[tp]);
        return 0;
    }
    rtc_relay_cfg_t *cfg = new rtc_relay_cfg_t();
    cfg->loop = &s->ctx->loop;
    // The callbacks must match tp, since they decide which status and byte counter an event
    // changes.
    cfg->on_status = tp == RTC_TP_UDP ? rtc_on_udp_status : rtc_on_tcp_status;
    cfg->on_data = tp == RTC_TP_UDP ? rtc_on_udp_data : rtc_on_tcp_data;
    cfg->user = s;
    cfg->role = s->params.incoming ? 1 : 0;
    snprintf(cfg->local_id, sizeof(cfg->local_id), "%s", s->ctx->opt.local_id);
    snprintf(cfg->remote_id, sizeof(cfg->remote_id), "%s", s->params.remote_id);
    snprintf(cfg->session_id, sizeof(cfg->session_id), "%s", s->params.session_id);
    snprintf(cfg->token, sizeof(cfg->token), "%s", token);
    s->relay[tp] = ops->create(cfg);
    delete cfg;
    if (!s->relay[tp]) {
        P2P_LOGE("rtc session %d create %s session failed\n", s->handle, k_tp_names[tp]);
        return 0;
    }
    // From here the relay counts as connecting, which keeps the race waiting for it until it
    // connects, fails or the time limit passes.
    s->status[tp] = 0;
    return 0;
}

void start_ice(rtc_session_t *s)
{
    if (!s->params.ice_servers[0])
        return;
    vamo_p2p_ice_cfg *cfg = new vamo_p2p_ice_cfg();
    cfg->on_local_candidate = rtc_on_local_candidate;
    cfg->on_ice_complete = rtc_on_ice_status;
    cfg->on_rx_data = rtc_on_ice_data;
    cfg->on_nat_type = rtc_on_nat_type;
    // The answering side controls and the offering side is controlled. The two ends must take
    // opposite roles, because the controlling one nominates the pair.
    cfg->role = s->params.incoming ? VAMO_P2P_ICE_CONTROLLING : VAMO_P2P_ICE_CONTROLLED;
    cfg->loop = &s->ctx->loop;
    // The agent gets at most 7 characters of the ufrag and 31 of the password, while the
    // description prints the stored strings. Longer ones would differ between the two ends, and
    // the connectivity checks would fail.
    snprintf(cfg->ufrag, sizeof(cfg->ufrag), "%.7s", s->params.ice_ufrag);
    snprintf(cfg->pwd, sizeof(cfg->pwd), "%.31s", s->params.ice_pwd);
    cfg->nominate_wait_ms = k_nominate_wait_ms;
    snprintf(cfg->servers, sizeof(cfg->servers), "%s", s->params.ice_servers);
    // User data must be in place before the agent's first callback, which may come at once.
    int rc = vamo_p2p_ice_create(cfg, &s->ice);
    delete cfg;
    if (rc != 0 || !s->ice) {
        P2P_LOGE("rtc session %d create ice session failed\n", s->handle);
        s->ice = nullptr;
        return;
    }
    vamo_p2p_ice_set_user_data(s->ice, s);
    s->status[RTC_TP_ICE] = 0;
    // Candidates that came before the agent existed were only stored by
    // rtc_session_add_remote_candidate and are handed over now.
    for (const auto &c : s->remote.candidates)
        vamo_p2p_ice_add_remote_candidate(s->ice, c.c_str());
}

// Runs once per session in a fixed order: authorisation, DTLS or channel key, description,
// transports. A failure before the description means that no transport was opened.
int connect_first_pass(rtc_session_t *s)
{
    // Set first, so the state handler does not run this pass again.
    s->entered = 1;
    s->state_start_ms = vamo_p2p_misc_now_ms();
    s->state_limit_ms = s->params.connect_limit_ms;
    s->wall_start_s = time(nullptr);
    if (s->params.webrtc) {
        rtc_ctx_t *ctx = s->ctx;
        // A session for a sub-device is authorised under that device's id, any other under our
        // own.
        const char *id = s->params.sub_dev_id[0] ? s->params.sub_dev_id : ctx->opt.local_id;
        // A missing callback counts as a refusal, so a WebRTC session cannot start without the
        // application's consent.
        if (!ctx->opt.on_auth ||
            ctx->opt.on_auth(id, static_cast<int>(strlen(id)), s->params.auth,
                             static_cast<int>(strlen(s->params.auth))) < 0) {
            rtc_session_set_close_reason(s, RTC_CLOSE_AUTH);
            P2P_LOGE("rtc session %d auth failed\n", s->handle);
            return RTC_FAIL;
        }
        P2P_LOGI("rtc session %d auth success\n", s->handle);
        // Comes before the description, which prints the local fingerprint.
        if (rtc_dtls_init(s) != 0)
            return RTC_FAIL;
    }
    // An answering session uses the offerer's key. It must be in s->key before ch->key below
    // passes it to the channels.
    if (s->params.incoming)
        rtc_key_from_hex(s->key, s->remote.aes_key_hex);
    const rtc_channel_ops_t *ch = rtc_plugins()->channel;
    if (!s->params.webrtc && ch && s->channels && ch->key(s) != 0) {
        P2P_LOGE("rtc session %d init mbedtls failed\n", s->handle);
        return RTC_FAIL;
    }
    // Goes out before the ICE agent starts, so the offer or answer is sent ahead of the candidate
    // messages that the agent's callback produces.
    send_description(s);
    start_ice(s);
    start_relay(s, RTC_TP_UDP, rtc_plugins()->udp, s->params.udp_token);
    start_relay(s, RTC_TP_TCP, rtc_plugins()->tcp, s->params.tcp_token);
    return RTC_STAY;
}

void hand_credentials(rtc_session_t *s)
{
    // Waits for both halves; a description that brought only one hands over nothing.
    if (!s->remote.ice_ufrag[0] || !s->remote.ice_pwd[0])
        return;
    if (s->ice)
        vamo_p2p_ice_set_remote_credential(s->ice, s->remote.ice_ufrag, s->remote.ice_pwd);
    // Emptied once handed over, so the calls on later passes do nothing until a new description
    // fills them again.
    s->remote.ice_ufrag[0] = s->remote.ice_pwd[0] = '\0';
    // Keeps the first arrival only. A value here also stops the retransmission in the connect
    // state.
    if (!s->answer_ms)
        s->answer_ms = vamo_p2p_misc_now_ms();
}

bool any_up(const rtc_session_t *s)
{
    // A path that is connected but has not carried data yet counts as up.
    for (int i = 0; i < RTC_TP_COUNT; i++)
        if (s->status[i] >= 1)
            return true;
    return false;
}

// The connection log's lines for a member that cannot be made: it is left out and said.
constexpr const char *k_open_item = "ctx_session_upload_log_connection_open error: create json item failed\n";
constexpr const char *k_open_array =
    "ctx_session_upload_log_connection_open error: create channel buffer bytes object failed\n";
constexpr const char *k_shake_item = "ctx_session_upload_log_connection_handshak error: create json item failed\n";
constexpr const char *k_close_object = "ctx_session_upload_log_connection_close error: create json object failed\n";
constexpr const char *k_close_array =
    "ctx_session_upload_log_connection_close error: create channel bytes object failed\n";
constexpr const char *k_close_item = "ctx_session_upload_log_connection_close error: create json item failed\n";

// A member added to the log, or nullptr (said with the section's line) when it could not be made.
template <typename T> T *made(T *item, const char *fail)
{
    if (!item)
        P2P_LOGE("%s", fail);
    // Returns its argument, so a caller can create, report and test in one expression.
    return item;
}

void number(cJSON *obj, const char *name, double v, const char *fail) { made(cJSON_AddNumberToObject(obj, name, v), fail); }
void text(cJSON *obj, const char *name, const char *v, const char *fail) { made(cJSON_AddStringToObject(obj, name, v), fail); }

void uint_array(cJSON *obj, const char *name, const uint32_t *v, int n)
{
    // Without the array the loop does not start. An element that cannot be made is skipped, which
    // moves the later ones down by one.
    cJSON *a = made(cJSON_AddArrayToObject(obj, name), k_open_array);
    for (int i = 0; a && i < n; i++)
        if (cJSON *e = made(cJSON_CreateNumber(v[i]), k_open_item))
            cJSON_AddItemToArray(a, e);
}

// A time of 0 means never and gives -1; with a start of 5000, 5320 gives 320. The subtraction is
// unsigned, so t must not lie before the start.
double rel(const rtc_session_t *s, uint64_t t) { return t ? static_cast<double>(t - s->start_ms) : -1; }

// A token copy for the log with every credential left out. The stored text was printed from a
// parsed token, so a copy that does not parse is one that could not be made.
void add_token(cJSON *obj, const char *name, const char *token)
{
    // An absent token gets no member at all.
    if (!token[0])
        return;
    cJSON *t = made(cJSON_Parse(token), k_open_item);
    if (!t)
        return;
    // Walks the whole tree with its own stack, so a credential nested in arrays or inner objects
    // is reached too.
    std::vector<cJSON *> stack{t};
    while (!stack.empty()) {
        cJSON *n = stack.back();
        stack.pop_back();
        // Deleted before the children are pushed, so a freed node never gets onto the stack. The
        // name must match in case.
        if (cJSON_IsObject(n))
            cJSON_DeleteItemFromObjectCaseSensitive(n, "credential");
        for (cJSON *c = n->child; c; c = c->next)
            stack.push_back(c);
    }
    // Once added, the tree belongs to obj; it is freed here only when adding failed.
    if (!made(cJSON_AddItemToObject(obj, name, t) ? t : nullptr, k_open_item))
        cJSON_Delete(t);
}

void cand_array(cJSON *obj, const char *name, const std::vector<rtc_candidate_t> &v, const rtc_session_t *s)
{
    cJSON *a = made(cJSON_AddArrayToObject(obj, name), k_shake_item);
    for (size_t i = 0; a && i < v.size(); i++) {
        cJSON *e = made(cJSON_CreateObject(), k_shake_item);
        // One candidate that cannot be made is skipped, and the rest still go into the log.
        if (!e)
            continue;
        text(e, "candidate", v[i].line.c_str(), k_shake_item);
        number(e, "time", rel(s, v[i].time_ms), k_shake_item);
        cJSON_AddItemToArray(a, e);
    }
}

void log_open(cJSON *o, const rtc_session_t *s)
{
    const vamo_p2p_rtc_options_t &opt = s->ctx->opt;
    cJSON *open = made(cJSON_AddObjectToObject(o, "open"), k_open_item);
    if (!open)
        return;
    // The absolute start time. The times printed through rel count from it, so a reader needs this
    // value to turn them back into clock times.
    number(open, "init_time", static_cast<double>(s->start_ms), k_open_item);
    add_token(open, "ice_token", s->params.ice_servers);
    add_token(open, "tcp_token", s->params.tcp_token);
    add_token(open, "udp_token", s->params.udp_token);
    number(open, "connect_limit_time_ms", s->params.connect_limit_ms, k_open_item);
    number(open, "video_bitrate_kbps", opt.video_bitrate_kbps, k_open_item);
    number(open, "max_session_number", opt.max_session_number, k_open_item);
    number(open, "max_channel_number", opt.max_channel_number, k_open_item);
    // Writes all VAMO_P2P_RTC_MAX_CHANNEL configured sizes, not only those of the channels this
    // session uses.
    uint_array(open, "max_send_buffer_size", opt.max_send_buffer_size, VAMO_P2P_RTC_MAX_CHANNEL);
    uint_array(open, "max_recv_buffer_size", opt.max_recv_buffer_size, VAMO_P2P_RTC_MAX_CHANNEL);
}

void log_handshake(cJSON *o, rtc_session_t *s)
{
    cJSON *hs = made(cJSON_AddObjectToObject(o, "handshake"), k_shake_item);
    if (!hs)
        return;
    if (cJSON *time = made(cJSON_AddObjectToObject(hs, "time"), k_shake_item)) {
        if (cJSON *sig = made(cJSON_AddObjectToObject(time, "signaling"), k_shake_item)) {
            // paths and nums run in parallel: each name stands for the arrival slot at the same
            // position, so an entry must be added to both.
            const char *paths[] = {"mqtt", "http", "lan", "relay"};
            const int nums[] = {RTC_PATH_MQTT, RTC_PATH_HTTP, RTC_PATH_LAN, RTC_PATH_RELAY};
            for (int i = 0; i < 4; i++)
                number(sig, paths[i], rel(s, s->first_arrival_ms[nums[i]]), k_shake_item);
        }
        number(time, "answer", rel(s, s->answer_ms), k_shake_item);
        // Holds the time the session entered STREAM, and is written for data sessions as well.
        number(time, "dtls_handshake", rel(s, s->stream_ms), k_shake_item);
        number(time, "connected", rel(s, s->connected_ms), k_shake_item);
        number(time, "remote_online", rel(s, s->remote_online_ms), k_shake_item);
    }
    // Indexed by transport. The ICE slot is empty because the agent is not a relay and is logged
    // separately below.
    const rtc_relay_ops_t *ops[] = {nullptr, rtc_plugins()->udp, rtc_plugins()->tcp};
    // Counts down, so the tcp member comes before the udp one. Needs the relays alive, so the log
    // must be built before rtc_session_stop_transports.
    for (int tp = RTC_TP_TCP; tp >= RTC_TP_UDP; tp--)
        if (s->relay[tp] && ops[tp] && ops[tp]->log_info)
            if (cJSON *info = ops[tp]->log_info(s->relay[tp], s->start_ms))
                if (!made(cJSON_AddItemToObject(hs, k_tp_names[tp], info) ? info : nullptr, k_shake_item))
                    cJSON_Delete(info);
    vamo_p2p_ice_stats st{};
    // The figures come from the living agent; after the transports are stopped, the log would have
    // no ice member.
    if (s->ice && vamo_p2p_ice_get_stats(s->ice, &st) == 0) {
        if (cJSON *ice = made(cJSON_AddObjectToObject(hs, "ice"), k_shake_item)) {
            number(ice, "mode", st.path_class, k_shake_item);
            number(ice, "connected", rel(s, st.connect_ms), k_shake_item);
            number(ice, "p2p", rel(s, st.first_direct_ms), k_shake_item);
            number(ice, "relay", rel(s, st.first_relay_ms), k_shake_item);
            if (cJSON *nego = made(cJSON_AddObjectToObject(ice, "nego"), k_shake_item)) {
                text(nego, "local", st.local_addr, k_shake_item);
                text(nego, "remote", st.remote_addr, k_shake_item);
            }
        }
    }
    cand_array(hs, "local_candidates", s->local_cands, s);
    cand_array(hs, "remote_candidates", s->remote_cands, s);
}

void log_close(cJSON *o, rtc_session_t *s)
{
    cJSON *close = made(cJSON_AddObjectToObject(o, "close"), k_close_object);
    if (!close)
        return;
    number(close, "close_time_ms", rel(s, s->closed_ms), k_close_item);
    number(close, "close_reason", s->close_reason, k_close_item);
    number(close, "close_reason_local", s->local_close_reason, k_close_item);
    number(close, "ipv4_nat_type", s->nat_v4, k_close_item);
    number(close, "ipv6_nat_type", s->nat_v6, k_close_item);
    cJSON *info = made(cJSON_AddObjectToObject(close, "channel_info"), k_close_array);
    if (!info)
        return;
    // Must equal the number of names and of values below, and both lists must keep the same order,
    // since they are matched by index.
    constexpr int k_figure_count = 11;
    const char *names[k_figure_count] = {"write_bytes", "read_bytes", "send_bytes", "recv_bytes",
                           "socket_send_bytes", "socket_recv_bytes", "first_send_time_ms",
                           "first_write_time_ms", "first_read_time_ms", "first_read_try_time_ms",
                           "first_data_time_ms"};
    cJSON *arrays[k_figure_count] = {};
    for (int f = 0; f < k_figure_count; f++)
        arrays[f] = made(cJSON_AddArrayToObject(info, names[f]), k_close_array);
    // One element per channel, the in-band one last; none for a WebRTC session.
    const rtc_channel_ops_t *ch = rtc_plugins()->channel;
    // With 4 user channels this gives 5. It is 0 as well when there are no channels or the plug-in
    // keeps no figures, and the arrays then stay empty.
    int count = s->params.webrtc || !s->channels || !ch || !ch->stats ? 0 : static_cast<int>(s->params.channels) + 1;
    for (int c = 0; c < count; c++) {
        rtc_chan_figures_t fig{};
        // Stops before anything of this channel is written, so its figures are missing from each
        // array alike.
        if (ch->stats(s, c, &fig) != 0)
            break;
        const double values[k_figure_count] = {
            static_cast<double>(fig.write_bytes),       static_cast<double>(fig.read_bytes),
            static_cast<double>(fig.send_bytes),        static_cast<double>(fig.recv_bytes),
            static_cast<double>(fig.socket_send_bytes), static_cast<double>(fig.socket_recv_bytes),
            rel(s, fig.first_send_ms),                  rel(s, fig.first_write_ms),
            rel(s, fig.first_read_ms),                  rel(s, fig.first_read_try_ms),
            rel(s, fig.first_data_ms)};
        // The log is laid out by figure, not by channel: element c of each array belongs to
        // channel c.
        for (int f = 0; f < k_figure_count; f++)
            if (arrays[f])
                if (cJSON *n = made(cJSON_CreateNumber(values[f]), k_close_item))
                    cJSON_AddItemToArray(arrays[f], n);
    }
}

}  // namespace

void rtc_session_add_remote_candidate(rtc_session_t *s, const char *line)
{
    // Compares the text of the line, so a candidate that comes both in a description and in a
    // message is taken once. line must not be null.
    for (const auto &c : s->remote_cands)
        if (c.line == line)
            return;  // kept once; the agent has it from then on
    // Two lists with different uses: this one is replayed by start_ice, and the next adds the
    // arrival time for the log and finds repeats.
    s->remote.candidates.push_back(line);
    s->remote_cands.push_back({line, vamo_p2p_misc_now_ms()});
    // Without an agent the stored line is enough; start_ice hands it over if an agent is made
    // later.
    if (!s->ice)
        return;
    // The agent may report at once and the session's state machine run (and end it): held, the
    // session stays for the caller's next line.
    rtc_session_hold(s);
    vamo_p2p_ice_add_remote_candidate(s->ice, line);
    rtc_session_release(s);
}

void rtc_session_stop_transports(rtc_session_t *s)
{
    // Each pointer is cleared after its destroy, so a second call finds nothing to do, and
    // media_send and rtc_session_output skip the path.
    if (s->ice) {
        vamo_p2p_ice_destroy(s->ice);
        s->ice = nullptr;
    }
    const rtc_relay_ops_t *ops[] = {nullptr, rtc_plugins()->udp, rtc_plugins()->tcp};
    // Starts at the UDP slot because the ICE agent was handled above and has no relay table.
    for (int tp = RTC_TP_UDP; tp < RTC_TP_COUNT; tp++)
        if (s->relay[tp] && ops[tp]) {
            ops[tp]->destroy(s->relay[tp]);
            s->relay[tp] = nullptr;
        }
}

// One pass of the connecting state. Being connected is tested before a close or the time limit, so
// a path that comes up in the same pass wins, and the STREAM state then deals with the close.
int rtc_state_p2p_connect_handler(rtc_session_t *s)
{
    if (!s->entered) {
        int rc = connect_first_pass(s);
        if (rc != RTC_STAY)
            return rc;
    }
    if (s->connect_break) {
        P2P_LOGI("rtc session %d connect break\n", s->handle);
        return RTC_FAIL;
    }
    // Tried on each pass, because the peer's description can arrive at any time while connecting.
    hand_credentials(s);
    uint64_t now = vamo_p2p_misc_now_ms();
    // Repeats the signalling only while ICE is still connecting and no credentials have come. The
    // wait counts from the start of the state and doubles: 1000 gives repeats at 1000, 2000 and
    // 4000 ms, while 300 gives 300, then 1000 instead of 600, then 2000.
    if (s->status[RTC_TP_ICE] == 0 && !s->answer_ms && now - s->state_start_ms >= s->retransmit_ms) {
        rtc_session_retransmit_signaling(s);
        s->retransmit_ms *= 2;
        if (s->retransmit_ms < k_retransmit_floor_ms)
            s->retransmit_ms = k_retransmit_floor_ms;
    }
    if (any_up(s)) {
        s->connected_ms = now;
        return RTC_DONE;
    }
    if (s->closed_by_app || s->closed_by_remote) {
        P2P_LOGI("rtc session %d close: %d,%d\n", s->handle, s->closed_by_app, s->closed_by_remote);
        return RTC_FAIL;
    }
    // Applies even when a transport is still connecting, so one that never reports cannot hold the
    // session for ever.
    if (now - s->state_start_ms >= s->state_limit_ms) {
        rtc_session_set_close_reason(s, RTC_CLOSE_CONNECT);
        P2P_LOGI("rtc session %d connect timeout\n", s->handle);
        return RTC_FAIL;
    }
    // A single transport that has not failed keeps the race open. When all are negative it ends at
    // once, without waiting for the time limit.
    for (int i = 0; i < RTC_TP_COUNT; i++)
        if (s->status[i] >= 0)
            return RTC_STAY;
    rtc_session_set_close_reason(s, RTC_CLOSE_CONNECT);
    P2P_LOGI("rtc session %d connect failed\n", s->handle);
    return RTC_FAIL;
}

// One pass of the connected state: takes new credentials, honours a close, then drives the
// channels or the media for as long as a path is up.
int rtc_state_stream_handler(rtc_session_t *s)
{
    uint64_t now = vamo_p2p_misc_now_ms();
    if (!s->entered) {
        s->entered = 1;
        s->state_start_ms = now;
        s->stream_ms = now;
        // Tells the application of success, once per session, since entered guards the block.
        ctx_post_session_result(s->ctx, s);
    }
    hand_credentials(s);
    if (s->closed_by_app || s->closed_by_remote) {
        P2P_LOGI("rtc %d closed by remote or local, local:%d remote:%d\n", s->handle,
                 s->closed_by_app, s->closed_by_remote);
        return RTC_FAIL;
    }
    // A path still at 0 does not count, so the session ends when the last connected path fails,
    // even if another is still connecting.
    if (any_up(s)) {
        const rtc_channel_ops_t *ch = rtc_plugins()->channel;
        if (ch && s->channels)
            ch->update(s, now);
        if (s->params.webrtc)
            rtc_media_session_step(s, now);
        return RTC_STAY;
    }
    P2P_LOGI("rtc %d keepalive failed\n", s->handle);
    rtc_session_set_close_reason(s, RTC_CLOSE_KEEPALIVE);
    return RTC_FAIL;
}

// Does its farewell on the first pass, then stays in this state until the application closes the
// handle.
int rtc_state_failed_handler(rtc_session_t *s)
{
    if (!s->entered) {
        // Posted here as well as in STREAM, because a session that fails while connecting never
        // gets there.
        ctx_post_session_result(s->ctx, s);
        cJSON *msg = cJSON_CreateObject();
        // The message goes with both reasons or not at all.
        bool whole = cJSON_AddNumberToObject(msg, "close_reason_local", s->local_close_reason) &&
                     cJSON_AddNumberToObject(msg, "close_reason", s->close_reason);
        rtc_session_send_msg(s, "disconnect", whole ? msg : nullptr);
        const rtc_channel_ops_t *ch = rtc_plugins()->channel;
        // Closed but not destroyed, since the log uploaded below still reads the figures of each
        // channel.
        if (ch && s->channels)
            ch->close(s);
        rtc_media_session_close(s);
        s->entered = 1;
        // closed_ms must be set before the upload, which prints it as the close time.
        s->state_start_ms = s->closed_ms = vamo_p2p_misc_now_ms();
        ctx_session_upload_log_connection(s);
    }
    // A session that failed by itself stays linked until the application closes it. Moving from 1
    // to 2 makes the unlinking happen only once.
    if (s->closed_by_app == 1) {
        rtc_session_unlink(s);
        s->closed_by_app = 2;
    }
    return RTC_STAY;
}

// Turns the three statuses into weights that rtc_session_output compares with a draw from 1 to 99.
// A path where data has arrived outranks one that is merely connected, and at equal rank the order
// is ICE, UDP, TCP.
void rtc_transport_weights(const int st[RTC_TP_COUNT], int w[RTC_TP_COUNT])
{
    int i = st[RTC_TP_ICE], u = st[RTC_TP_UDP], t = st[RTC_TP_TCP];
    int ice = 0, udp = 0, tcp = 0;
    if (i == 2) {
        // Data over ICE shows that the direct path works, so the relays drop to 0 for user
        // channels.
        ice = 100;
    } else if (u == 2) {
        ice = i >= 1 ? 100 : 0;
        udp = 100;
    } else if (t == 2) {
        // ICE keeps full weight while it is only connected, so it carries traffic beside the
        // proven relay. Statuses 1, 1, 2 give the weights 100, 10, 100.
        ice = i >= 1 ? 100 : 0;
        udp = u >= 1 ? 10 : 0;
        tcp = 100;
    } else if (i == 1) {
        // Nothing has proved itself yet: ICE leads, and each connected relay gets about a tenth of
        // the datagrams as well.
        ice = 100;
        udp = u >= 1 ? 10 : 0;
        tcp = t >= 1 ? 10 : 0;
    } else if (u == 1) {
        udp = 100;
        tcp = t >= 1 ? 10 : 0;
    } else {
        // A TCP status of 2 was handled above, so only 1 is left to test. With no path up all
        // weights are 0, and user datagrams go nowhere.
        tcp = t == 1 ? 100 : 0;
    }
    w[RTC_TP_ICE] = ice;
    w[RTC_TP_UDP] = udp;
    w[RTC_TP_TCP] = tcp;
}

void rtc_session_transport_update(rtc_session_t *s)
{
    // Worked out afresh from all three statuses, so it must be called after each change to
    // s->status; otherwise datagrams keep following the old weights.
    rtc_transport_weights(s->status, s->weight);
    s->transport_updates++;
    P2P_LOGI("rtc %d transport update %d: %d %d %d, %d %d %d\n", s->handle, s->transport_updates,
             s->status[0], s->status[1], s->status[2], s->weight[0], s->weight[1], s->weight[2]);
}

namespace {

// Compares by signed difference, so the order survives the wrap at 32 bits: 2 counts as after
// 0xFFFFFFFE, the difference being 4. It holds while the two are less than 2^31 apart.
bool sn_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Whether a data segment of one conversation goes by the TCP relay. TCP is reliable once both
// ends are joined at the relay: a segment then goes once, never its retransmissions. Our end of
// the relay is up before the peer's, though, and until the peer's end joins the relay drops what
// it cannot forward; only the peer's first bytes over TCP (status 2) prove the join. Until then
// every copy goes, and the segments sent in that time keep going until KCP stops resending them.
bool tcp_segment_due(rtc_session_t *s, int slot, uint32_t sn)
{
    // Keeps the highest number sent before the join. If 5, 6 and 7 went out early, the mark is 7:
    // after the join a repeat of 6 still goes, 8 goes once, and a second 8 is held back.
    if (s->status[RTC_TP_TCP] < 2) {
        if (!s->tcp_early_any[slot] || sn_after(sn, s->tcp_early_sn[slot]))
            s->tcp_early_sn[slot] = sn;
        s->tcp_early_any[slot] = 1;
        return true;
    }
    if (s->tcp_early_any[slot] && !sn_after(sn, s->tcp_early_sn[slot]))
        return true;
    // Not newer than the last one sent after the join, so TCP already has it and will deliver it.
    if (s->tcp_sent_any[slot] && !sn_after(sn, s->tcp_last_sn[slot]))
        return false;
    s->tcp_sent_any[slot] = 1;
    s->tcp_last_sn[slot] = sn;
    return true;
}

}  // namespace

void rtc_session_output(rtc_session_t *s, const uint8_t *data, size_t len, int draw)
{
    // 24 bytes is the size of a KCP segment header; anything shorter has no complete fields for
    // the reads below.
    if (len < 24)
        return;
    uint32_t conv = ikcp_getconv(data);
    uint8_t cmd = ikcp_getcmd(data);
    uint32_t sn = ikcp_getsn(data);
    bool push = cmd == RTC_KCP_CMD_PUSH;
    bool use[RTC_TP_COUNT] = {};
    // In-band signalling goes over both relays whatever their weight. Its data segments stay off
    // ICE, which carries only the other commands, such as acknowledgements.
    if (conv == RTC_INBAND_CONV) {
        use[RTC_TP_ICE] = !push && s->ice && s->weight[RTC_TP_ICE] >= draw;
        use[RTC_TP_UDP] = s->relay[RTC_TP_UDP] != nullptr;
        use[RTC_TP_TCP] = s->relay[RTC_TP_TCP] != nullptr;
    } else {
        // All paths share one draw. With the weights 100, 10 and 100, a draw of 40 sends over ICE
        // and TCP, and a draw of 7 over all three.
        use[RTC_TP_ICE] = s->ice && s->weight[RTC_TP_ICE] >= draw;
        use[RTC_TP_UDP] = s->relay[RTC_TP_UDP] && s->weight[RTC_TP_UDP] >= draw;
        use[RTC_TP_TCP] = s->relay[RTC_TP_TCP] && s->weight[RTC_TP_TCP] >= draw;
    }
    // Sequence numbers are per conversation: one channel's must not hide another's.
    int slot = conv == RTC_INBAND_CONV ? RTC_TCP_SN_SLOTS - 1
               : conv < RTC_TCP_SN_SLOTS - 1 ? static_cast<int>(conv)
                                              : -1;
    // Only data segments are filtered; acknowledgements and window messages may go again each
    // time.
    if (use[RTC_TP_TCP] && push && slot >= 0)
        use[RTC_TP_TCP] = tcp_segment_due(s, slot, sn);
    const rtc_relay_ops_t *ops[] = {nullptr, rtc_plugins()->udp, rtc_plugins()->tcp};
    for (int tp = 0; tp < RTC_TP_COUNT; tp++) {
        if (!use[tp])
            continue;
        if (tp == RTC_TP_ICE)
            vamo_p2p_ice_send(s->ice, data, len);
        else if (ops[tp])
            ops[tp]->send(s->relay[tp], data, len);
        // Counts what was handed to the path, whether or not the send succeeded.
        s->tx_bytes[tp] += static_cast<uint32_t>(len);
    }
}

void rtc_session_on_packet(rtc_session_t *s, const uint8_t *data, size_t len)
{
    const rtc_channel_ops_t *ch = rtc_plugins()->channel;
    // A WebRTC session feeds the media engine only. A data session whose channels are already gone
    // drops the packet.
    if (s->params.webrtc)
        rtc_media_session_on_packet(s, data, len);
    else if (ch && s->channels)
        ch->on_packet(s, data, len);
}

// Must run while transports and channels still exist, since the handshake and close sections ask
// them for their figures.
void ctx_session_upload_log_connection(rtc_session_t *s)
{
    rtc_ctx_t *ctx = s->ctx;
    cJSON *o = cJSON_CreateObject();
    if (!o) {
        P2P_LOGE("ctx_session_upload_log_connection error: create json object failed\n");
        return;
    }
    cJSON_AddStringToObject(o, "type", "connection");
    cJSON_AddStringToObject(o, "connection_type", s->params.webrtc ? "webrtc" : "kcp");
    cJSON_AddStringToObject(o, "session_id", s->params.session_id);
    cJSON_AddStringToObject(o, "trace_id", s->params.trace_id);
    cJSON_AddStringToObject(o, "moto_id", s->params.moto_id);
    cJSON_AddNumberToObject(o, "session_handle", s->handle);
    cJSON_AddStringToObject(o, "role", s->params.incoming ? "callee" : "caller");
    cJSON_AddStringToObject(o, "local_id", ctx->opt.local_id);
    cJSON_AddStringToObject(o, "remote_id", s->params.remote_id);
    cJSON_AddStringToObject(o, "sub_dev_id", s->params.sub_dev_id);
    cJSON_AddStringToObject(o, "sdk_version", "vamo_p2p_sdk_v3.3.1");
    log_open(o, s);
    log_handshake(o, s);
    log_close(o, s);

    char *out = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    if (!out) {
        P2P_LOGE("ctx_session_upload_log_connection_open error: print json failed\n");
        return;
    }
    // At the soft limit the log is dropped without waiting, so a busy queue costs the log and does
    // not hold up the session.
    if (vamo_p2p_msg_size(ctx->async_q) < RTC_QUEUE_SOFT_LIMIT)
        vamo_p2p_msg_push(ctx->async_q, RTC_TAG_UPLOAD, out, static_cast<int>(strlen(out)));
    cJSON_free(out);
}

// ---- built-in description --------------------------------------------------------------------

namespace {

int basic_write(rtc_session_t *s, const char *, char *out, size_t size)
{
    char key[33] = "";
    // The key is 16 bytes, giving 32 hex digits and a terminator, which is why the buffer has 33.
    vamo_p2p_misc_bin_to_hex(key, sizeof(key), s->key, sizeof(s->key), 0);
    // Only an offer carries the key line; for an answer the last three strings are empty and the
    // text ends after the password.
    int n = snprintf(out, size, "v=0\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n%s%s%s",
                     s->params.ice_ufrag, s->params.ice_pwd, s->params.incoming ? "" : "a=aes-key:",
                     s->params.incoming ? "" : key, s->params.incoming ? "" : "\r\n");
    // snprintf returns the length it needed, so n at or above size means the text was cut, and a
    // cut description is refused.
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

void line_value(const char *text, const char *prefix, char *out, size_t size)
{
    const char *p = strstr(text, prefix);
    // A missing line leaves out as it was, so a value from an earlier description stays.
    if (!p)
        return;
    p += strlen(prefix);
    // The value ends at the first CR or LF or at the end of the text, so either line ending works.
    size_t n = strcspn(p, "\r\n");
    if (n >= size)
        return;  // longer than the field: ignored, never cut
    memcpy(out, p, n);
    out[n] = '\0';
}

// Reads the two credentials and the key only. Candidates in the text are not picked up and have to
// come in their own messages. text must not be null.
int basic_parse(rtc_session_t *s, const char *, const char *text)
{
    line_value(text, "a=ice-ufrag:", s->remote.ice_ufrag, sizeof(s->remote.ice_ufrag));
    line_value(text, "a=ice-pwd:", s->remote.ice_pwd, sizeof(s->remote.ice_pwd));
    line_value(text, "a=aes-key:", s->remote.aes_key_hex, sizeof(s->remote.aes_key_hex));
    return 0;
}

}  // namespace

// Has the same shape as rtc_desc_sdp_ops, so the race can use either through rtc_plugins()->desc.
const rtc_desc_ops_t rtc_desc_basic_ops = {basic_write, basic_parse};
