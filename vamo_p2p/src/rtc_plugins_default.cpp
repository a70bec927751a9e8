// The library's own plug-ins for the connection race: the UDP and TCP relay transports, the SDP
// writer and parser for session descriptions, and the data channels. Each adapter only converts
// between the race's tables (src/rtc_internal.h) and the modules' own interfaces.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "rtc_internal.h"
#include "vamo_p2p/rtc_channel.h"
#include "vamo_p2p/rtc_sdp.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_relay_tp.h"

namespace {

// ---- relay transports ------------------------------------------------------------------------

struct relay_adapter {
    relay_tp_t *tp;
    // Chooses between the vamo_tcp and vamo_udp calls for create, send, info and free. The owner
    // pointer goes through the vamo_udp calls for both kinds.
    bool tcp;
    void (*on_status)(void *user, int status);
    void (*on_data)(void *user, const uint8_t *data, size_t len);
    void *user;
};

void relay_on_event(relay_tp_t *tp, int status)
{
    // The owner is null once relay_destroy has detached the adapter, and a late event is then
    // dropped.
    auto *a = static_cast<relay_adapter *>(vamo_udp_get_owner(tp));
    // The race gets only up or failed: 3 becomes 1, while 0 and -2 both become -1. Status 2 is set
    // by the race itself when the first data arrives.
    if (a && a->on_status)
        a->on_status(a->user, status > 0 ? 1 : -1);
}

void relay_on_data(relay_tp_t *tp, vamo_relay_buf d)
{
    auto *a = static_cast<relay_adapter *>(vamo_udp_get_owner(tp));
    if (a && a->on_data)
        a->on_data(a->user, d.data, d.len);
}

void *relay_create(const rtc_relay_cfg_t *cfg, bool tcp)
{
    auto *a = new (std::nothrow) relay_adapter{nullptr, tcp, cfg->on_status, cfg->on_data, cfg->user};
    auto *c = new (std::nothrow) vamo_relay_tp_cfg();
    // Deleting a null pointer does nothing, so one branch covers either allocation failing.
    if (!a || !c) {
        delete a;
        delete c;
        return nullptr;
    }
    c->loop = cfg->loop;
    c->on_event = relay_on_event;
    c->on_data = relay_on_data;
    c->role = cfg->role;
    snprintf(c->local_id, sizeof(c->local_id), "%s", cfg->local_id);
    snprintf(c->remote_id, sizeof(c->remote_id), "%s", cfg->remote_id);
    snprintf(c->token, sizeof(c->token), "%s", cfg->token);
    int rc = tcp ? vamo_tcp_create(c, &a->tp) : vamo_udp_create(c, &a->tp);
    delete c;
    // A return of 0 without a transport counts as failure too, since the other adapter functions
    // use a->tp without checking it.
    if (rc != 0 || !a->tp) {
        delete a;
        return nullptr;
    }
    // Events come from the loop later, never from inside create.
    vamo_udp_set_owner(a->tp, a);
    return a;
}

void *udp_create(const rtc_relay_cfg_t *cfg) { return relay_create(cfg, false); }
void *tcp_create(const rtc_relay_cfg_t *cfg) { return relay_create(cfg, true); }

int relay_send(void *relay, const uint8_t *data, size_t len)
{
    auto *a = static_cast<relay_adapter *>(relay);
    // relay must not be null; rtc_session_output checks s->relay before it calls.
    return a->tcp ? vamo_tcp_send(a->tp, data, len) : vamo_udp_send(a->tp, data, len);
}

void relay_destroy(void *relay)
{
    auto *a = static_cast<relay_adapter *>(relay);
    if (!a)
        return;
    // Detached before the transport is freed, so an event raised during the free finds no adapter.
    // The adapter goes last because its tp and tcp are needed until then.
    vamo_udp_set_owner(a->tp, nullptr);
    if (a->tcp)
        vamo_tcp_free(a->tp);
    else
        vamo_udp_free(a->tp);
    delete a;
}

// A relay's time for the connection log: ms after the session's start, -1 when never.
double since(uint64_t t, uint64_t start_ms) { return t ? static_cast<double>(t - std::min(t, start_ms)) : -1; }

cJSON *relay_log_info(void *relay, uint64_t start_ms)
{
    auto *a = static_cast<relay_adapter *>(relay);
    vamo_relay_tp_info info{};
    // Without figures the result is null, and the log then has no member for this relay.
    if (!a || (a->tcp ? vamo_tcp_get_info(a->tp, &info) : vamo_udp_get_info(a->tp, &info)) != 0)
        return nullptr;
    // A member that cannot be made is left out and said; the handshake list stops at the first.
    const char *item_failed = "ctx_session_upload_log_connection_handshak error: create json item failed\n";
    const char *name = a->tcp ? "tcp" : "udp";
    cJSON *o = cJSON_CreateObject();
    if (!o) {
        P2P_LOGE("%s", item_failed);
        return nullptr;
    }
    // Times count from the session's start: with a start of 1000, a connect at 1250 gives 250, one
    // before the start gives 0, and a stored 0 gives -1.
    if (!cJSON_AddNumberToObject(o, "connected", since(info.connect_ms, start_ms)) ||
        !cJSON_AddStringToObject(o, "server", info.server))
        P2P_LOGE("%s", item_failed);
    cJSON *list = cJSON_AddArrayToObject(o, "handshakes");
    if (!list)
        P2P_LOGE("create JSON for %s handshakes failed\n", name);
    // Bounded by the array size as well as by count, so a count above VAMO_RELAY_INFO_MAX cannot
    // read past socks.
    for (int i = 0; list && i < info.count && i < VAMO_RELAY_INFO_MAX; i++) {
        const vamo_relay_sock_info &k = info.socks[i];
        cJSON *h = cJSON_CreateObject();
        if (!h) {
            P2P_LOGE("create JSON for %s handshake failed\n", name);
            break;
        }
        // Attached before it is filled, so an entry that fails halfway stays in the list and is
        // freed with o.
        cJSON_AddItemToArray(list, h);
        if (!cJSON_AddStringToObject(h, "server", k.server) ||
            !cJSON_AddNumberToObject(h, "connected", since(k.connect_ms, start_ms)) ||
            !cJSON_AddNumberToObject(h, "response", since(k.response_ms, start_ms)) ||
            !cJSON_AddNumberToObject(h, "complete", since(k.complete_ms, start_ms))) {
            P2P_LOGE("create JSON for %s handshake child item failed\n", name);
            break;
        }
    }
    return o;
}


// ---- session descriptions --------------------------------------------------------------------

// The mid an offering device gives its one application section.
constexpr const char *k_app_mid = "vamo0";

// The formats of a data session: the application section with the session's channel count; an
// offering device adds its section and its key, an answering one takes both from the offer.
void data_desc_formats(rtc_session_t *s, rtc_sdp_t *local)
{
    // A session that names no channel count announces the default one.
    int channels = s->params.channels ? static_cast<int>(s->params.channels) : RTC_SDP_APP_CHANNELS;
    rtc_sdp_add_application(local, RTC_SDP_APP_NAME, RTC_SDP_APP_FORMAT, channels);
    if (!s->params.incoming) {
        rtc_sdp_add_media(local, k_app_mid, RTC_SDP_APP_KIND);
        // An answering session read its key from the offer, so it has none of its own to announce.
        rtc_sdp_set_aes_key(local, s->key, sizeof(s->key));
    }
}

// Prints the session's own description: stream id = session id, cname = our id; an answer is
// negotiated against the peer's offer, so it has the offer's sections in the offer's order.
int desc_write(rtc_session_t *s, const char *type, char *out, size_t size)
{
    char stream[RTC_SDP_ID_LEN] = "";
    snprintf(stream, sizeof(stream), "%.64s", s->params.session_id);
    rtc_sdp_t local;
    // The answering side takes the active DTLS role and the offering side leaves the choice open.
    // An empty fingerprint goes in as null.
    rtc_sdp_init(&local, stream, s->ctx->opt.local_id,
                 s->local_fingerprint[0] ? s->local_fingerprint : nullptr, s->params.ice_ufrag,
                 s->params.ice_pwd, s->params.incoming ? RTC_SDP_ROLE_ACTIVE : RTC_SDP_ROLE_ACTPASS);
    if (s->params.webrtc)
        rtc_media_desc_formats(s, &local);
    else
        data_desc_formats(s, &local);
    rtc_sdp_t remote;
    // Initialised for an offer too, because both descriptions are freed at the end whichever way
    // was taken.
    rtc_sdp_init(&remote, nullptr, nullptr, nullptr, nullptr, nullptr, RTC_SDP_ROLE_ACTPASS);
    if (s->params.incoming) {
        // The parser gets a writable, terminated copy, so remote_offer stays intact. The copy can
        // hold the peer's AES key and is overwritten once parsing and negotiation are done.
        std::vector<char> copy(s->remote_offer.begin(), s->remote_offer.end());
        copy.push_back('\0');
        rtc_sdp_parse(&remote, copy.data());
        rtc_sdp_negotiate(&local, &remote, "offer");
        memset(copy.data(), 0, copy.size());
        // Needs the codec selections that rtc_sdp_negotiate has just made, and must come before
        // the two descriptions are freed.
        if (s->params.webrtc)
            rtc_media_desc_bind(s, &local, &remote);
    }
    int n = rtc_sdp_write(&local, type, out, size);
    memset(local.aes_key, 0, sizeof(local.aes_key));
    memset(remote.aes_key, 0, sizeof(remote.aes_key));
    rtc_sdp_free(&local);
    rtc_sdp_free(&remote);
    return n > 0 ? 0 : -1;
}

// Both sizes come from the array types. strnlen stops at S, and n < S refuses a source without a
// terminator. A 32-character value fits a field of 33 bytes; a field of 32 bytes keeps its old
// content.
template <size_t D, size_t S>
void copy_field(char (&dst)[D], const char (&src)[S])
{
    // Longer than the field: ignored, never cut.
    size_t n = strnlen(src, S);
    if (n < D && n < S) {
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
}

int desc_parse(rtc_session_t *s, const char *type, const char *text)
{
    // Null input is the only failure. A text without the expected fields still gives 0, and the
    // gaps show later as empty credentials.
    if (!text || !type)
        return -1;
    if (strcmp(type, "offer") == 0)
        s->remote_offer = text;  // the answer negotiates against it
    std::vector<char> copy(text, text + strlen(text) + 1);
    rtc_sdp_t sdp;
    rtc_sdp_init(&sdp, nullptr, nullptr, nullptr, nullptr, nullptr, RTC_SDP_ROLE_ACTIVE);
    rtc_sdp_parse(&sdp, copy.data());
    // Copied even when empty, so a description without credentials clears earlier ones and
    // hand_credentials waits for the next. Key and fingerprint below keep their earlier value when
    // the text has none.
    copy_field(s->remote.ice_ufrag, sdp.ice_ufrag);
    copy_field(s->remote.ice_pwd, sdp.ice_pwd);
    if (sdp.aes_key[0])
        copy_field(s->remote.aes_key_hex, sdp.aes_key);
    if (sdp.fingerprint[0])
        copy_field(s->remote.fingerprint, sdp.fingerprint);
    // A peer that does not trickle names its candidates here only.
    for (const rtc_sdp_candidate_t &c : sdp.candidates)
        rtc_session_add_remote_candidate(s, c.line);
    memset(sdp.aes_key, 0, sizeof(sdp.aes_key));
    rtc_sdp_free(&sdp);
    memset(copy.data(), 0, copy.size());
    return 0;
}


// ---- data channels ---------------------------------------------------------------------------

rtc_channels_t *set_of(rtc_session_t *s) { return static_cast<rtc_channels_t *>(s->channels); }

int draw_percent()
{
    // Only spreads datagrams over the paths by weight; not a secret.
    thread_local std::minstd_rand gen{std::random_device{}()};
    // The range is 1 to 99. A path of weight 100 passes every draw, one of weight 0 passes none,
    // and one of weight 10 passes the draws 1 to 10, about a tenth.
    return static_cast<int>(gen() % 99) + 1;
}

// A single draw covers the whole datagram, and rtc_session_output compares it with the weight of
// each path. Lengths of 0 or below are dropped before the cast, which would make a negative one
// huge.
void chan_output(void *user, rtc_channel_t *, const uint8_t *datagram, int len)
{
    if (len > 0)
        rtc_session_output(static_cast<rtc_session_t *>(user), datagram, static_cast<size_t>(len),
                           draw_percent());
}

void chan_signal(void *user, const char *text, int len)
{
    auto *s = static_cast<rtc_session_t *>(user);
    ctx_put_signaling(s->ctx, text, len, nullptr);
}

int chan_open(rtc_session_t *s)
{
    const vamo_p2p_rtc_options_t &opt = s->ctx->opt;
    int count = static_cast<int>(s->params.channels);
    // snd and rcv below have RTC_CHAN_MAX elements, so a larger count must stop here.
    if (count < 1 || count > RTC_CHAN_MAX)
        return -1;
    int32_t snd[RTC_CHAN_MAX], rcv[RTC_CHAN_MAX];
    for (int i = 0; i < count; i++) {
        snd[i] = static_cast<int32_t>(opt.max_send_buffer_size[i]);
        rcv[i] = static_cast<int32_t>(opt.max_recv_buffer_size[i]);
    }
    const vamo_p2p_rtc_aes_cb_t &cb = opt.cb.aes;
    rtc_aes_ops_t aes{cb.on_create, cb.on_destroy, cb.on_encrypt, cb.on_decrypt};
    // The application's cipher is used only when all four callbacks are set; with one missing, the
    // whole set is ignored and null is passed.
    bool app_aes = aes.on_create && aes.on_destroy && aes.on_encrypt && aes.on_decrypt;
    rtc_channels_params_t p{};
    p.session_id = s->handle;
    p.count = count;
    // snd, rcv and aes point at locals of this function, so the pointers are valid only during
    // rtc_channels_create.
    p.snd_sizes = snd;
    p.rcv_sizes = rcv;
    p.aes = app_aes ? &aes : nullptr;
    p.output = chan_output;
    p.on_signal = chan_signal;
    p.user = s;
    rtc_channels_t *set = rtc_channels_create(&p);
    if (!set)
        return -1;
    s->channels = set;
    return 0;
}

// Called from connect_first_pass after an incoming session's key has been converted from the
// offer. Before that, s->key would not yet match the peer's.
int chan_key(rtc_session_t *s)
{
    rtc_channels_t *set = set_of(s);
    if (!set)
        return -1;
    set->session_id = s->handle;  // given at registration, after the channels were made
    return rtc_channels_set_key(set, s->key);
}

// Leaves s->channels in place, because the failed state closes the channels first and then reads
// their figures for the log.
void chan_close(rtc_session_t *s) { rtc_channels_close(set_of(s)); }

void chan_destroy(rtc_session_t *s)
{
    rtc_channels_destroy(set_of(s));
    // The race tests s->channels before it uses the channels, so clearing it stops further calls.
    s->channels = nullptr;
}

void chan_update(rtc_session_t *s, uint64_t now_ms)
{
    // The channels get the low 32 bits of the clock, which wrap after about 49.7 days.
    // chan_on_packet cuts the same clock the same way, so both must stay on one time base.
    rtc_channels_update(set_of(s), static_cast<uint32_t>(now_ms));
}

void chan_on_packet(rtc_session_t *s, const uint8_t *data, size_t len)
{
    // 0xFFFF is more than a UDP datagram can carry, and the limit also keeps the cast to int
    // exact.
    if (len > 0 && len <= 0xFFFF)
        rtc_channels_on_datagram(set_of(s), data, static_cast<int>(len),
                                 static_cast<uint32_t>(vamo_p2p_misc_now_ms()));
}

int chan_write(rtc_session_t *s, int channel, const void *data, int len, int timeout_ms)
{
    return rtc_channel_write(set_of(s), channel, static_cast<const uint8_t *>(data), len, timeout_ms);
}

int chan_read(rtc_session_t *s, int channel, void *buf, int *len, int timeout_ms)
{
    return rtc_channel_read(set_of(s), channel, static_cast<uint8_t *>(buf), len, timeout_ms);
}

int chan_check_buffer(rtc_session_t *s, int channel, int *unsent, int *unread)
{
    // Start at 0, so a failed query still gives defined results. Both output pointers are written
    // in either case and must not be null.
    int32_t a = 0, b = 0;
    int rc = rtc_channels_check_buffer(set_of(s), channel, &a, &b);
    *unsent = a;
    *unread = b;
    return rc;
}

int chan_check_session(rtc_session_t *s)
{
    // Only FAILED counts as closed; a session still connecting gives 0.
    return s->state == RTC_STATE_FAILED ? VAMO_P2P_RTC_ERR_CLOSED : 0;
}

int chan_signal_out(rtc_session_t *s, const uint8_t *frame, size_t len)
{
    rtc_channels_t *set = set_of(s);
    if (len == 0 || len > static_cast<size_t>(RTC_CHAN_REASM_SIZE))
        return -1;
    // The in-band channel follows the user's channels: with a count of 4 those are 0 to 3, and
    // signalling goes to 4.
    return rtc_channel_write(set, set->count, frame, static_cast<int>(len), 0);
}

int chan_wait_send(rtc_session_t *s, int channel) { return rtc_channels_wait_send(set_of(s), channel); }

// Takes indexes up to and including the channel count, the last being the in-band channel. The
// figures are copied by position, so the order here must match rtc_chan_figures_t.
int chan_stats(rtc_session_t *s, int index, rtc_chan_figures_t *out)
{
    rtc_channel_stats_t st{};
    if (!set_of(s) || rtc_channels_stats(set_of(s), index, &st) != 0)
        return -1;
    *out = {st.write_bytes,       st.read_bytes,        st.send_bytes,     st.recv_bytes,
            st.socket_send_bytes, st.socket_recv_bytes, st.first_send_ms,  st.first_write_ms,
            st.first_read_ms,     st.first_read_try_ms, st.first_data_ms};
    return 0;
}

}  // namespace

// The two tables differ only in create. The adapter remembers its kind, so send, destroy and
// log_info serve both.
const rtc_relay_ops_t rtc_udp_relay_ops = {udp_create, relay_send, relay_destroy, relay_log_info};
const rtc_relay_ops_t rtc_tcp_relay_ops = {tcp_create, relay_send, relay_destroy, relay_log_info};
const rtc_desc_ops_t rtc_desc_sdp_ops = {desc_write, desc_parse};
// Filled by position, so the order must follow the members of rtc_channel_ops_t.
const rtc_channel_ops_t rtc_channel_default_ops = {
    chan_open, chan_key, chan_close, chan_destroy, chan_update, chan_on_packet, chan_write, chan_read,
    chan_check_buffer, chan_check_session, chan_signal_out, chan_wait_send, chan_stats};
