// Internal records of the session layer: the library context, session parameters and sessions,
// and the tables through which the relay transports, session descriptions and data channels plug
// into the connection race.
#pragma once

#include <pthread.h>
#include <uv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vamo_p2p/p2p_queue.h"
#include "vamo_p2p/rtc_media.h"
#include "vamo_p2p/rtc_sdp.h"
#include "vamo_p2p/vamo_p2p_msg.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

struct cJSON;
struct vamo_p2p_ice;
struct rtc_session_t;
struct rtc_dtls;
struct rtc_srtp;
struct rtc_media;

enum rtc_msg_tag_e {
    RTC_TAG_SIGNALING = 0,
    RTC_TAG_CONTROL = 1,
    RTC_TAG_UPLOAD = 2,
    RTC_TAG_IDENTITY = 4,
};

enum rtc_path_e { RTC_PATH_MQTT = 1, RTC_PATH_LAN = 2, RTC_PATH_HTTP = 3, RTC_PATH_RELAY = 4 };

enum rtc_session_state_e {
    RTC_STATE_P2P_CONNECT = 0,
    RTC_STATE_DTLS_SRTP_KEY_NEGO = 1,
    RTC_STATE_STREAM = 2,
    RTC_STATE_FAILED = 3,
    RTC_STATE_INVALID = 1000,
};

enum rtc_handler_result_e { RTC_DONE = 0, RTC_FAIL = 1, RTC_STAY = 2 };

enum rtc_transport_e { RTC_TP_ICE = 0, RTC_TP_UDP = 1, RTC_TP_TCP = 2, RTC_TP_COUNT = 3 };

enum rtc_close_reason_e {
    RTC_CLOSE_DTLS = 2,
    RTC_CLOSE_BREAK = 3,
    RTC_CLOSE_APP = 4,
    RTC_CLOSE_REMOTE = 5,
    RTC_CLOSE_KEEPALIVE = 6,
    RTC_CLOSE_AUTH = 7,
    RTC_CLOSE_FINGERPRINT = 9,
    RTC_CLOSE_CONNECT = 10,
    RTC_CLOSE_RESET = 11,
    RTC_CLOSE_LIMIT = 12,
};

constexpr size_t RTC_SID_LEN = 64;
constexpr size_t RTC_TOKEN_LEN = 2048;
constexpr int RTC_QUEUE_SOFT_LIMIT = 102400;
constexpr uint32_t RTC_THREAD_STACK = 131072;
constexpr uint32_t RTC_INCOMING_LIMIT_MS = 15000;
constexpr uint32_t RTC_RETRANSMIT_START_MS = 1500;
constexpr uint32_t RTC_TICK_MS = 5;
constexpr uint32_t RTC_INBAND_CONV = 0x10000f3;
constexpr uint8_t RTC_KCP_CMD_PUSH = 81;
constexpr int RTC_TCP_SN_SLOTS = 9;  // eight numbered channels and the in-band one
constexpr size_t RTC_FINGERPRINT_LEN = 256;  // "sha-512 " and 64 hex pairs fit
constexpr uint32_t RTC_DTLS_LIMIT_MS = 15000;

// ---- plug-in tables -------------------------------------------------------------------------

// A cloud relay transport (UDP or TCP). The transport reports its status (-1, 0, 1) and data
// through the two callbacks with the session as `user`, on the worker loop.
struct rtc_relay_cfg_t {
    uv_loop_t *loop;
    void (*on_status)(void *user, int status);
    void (*on_data)(void *user, const uint8_t *data, size_t len);
    void *user;
    int role;  // 1 when this device answers
    char local_id[128];
    char remote_id[128];
    char session_id[128];
    char token[RTC_TOKEN_LEN];
};
struct rtc_relay_ops_t {
    void *(*create)(const rtc_relay_cfg_t *cfg);
    int (*send)(void *relay, const uint8_t *data, size_t len);
    void (*destroy)(void *relay);
    // {"connected","server","handshakes":[...]} for the connection log, times in ms after
    // start_ms (the session's start), -1 for what never happened; caller owns it.
    cJSON *(*log_info)(void *relay, uint64_t start_ms);
};

// Session descriptions: print the local one, parse the peer's into the session's remote record.
struct rtc_desc_ops_t {
    int (*write)(rtc_session_t *s, const char *type, char *out, size_t size);
    int (*parse)(rtc_session_t *s, const char *type, const char *text);
};

// One data channel's figures for the connection log; times on the millisecond clock, 0 = never.
struct rtc_chan_figures_t {
    uint64_t write_bytes, read_bytes, send_bytes, recv_bytes;
    uint64_t socket_send_bytes, socket_recv_bytes;
    uint64_t first_send_ms, first_write_ms, first_read_ms, first_read_try_ms, first_data_ms;
};

// Data channels (KCP, encryption, the in-band signalling channel). Their KCP output goes through
// rtc_session_output. open makes the channels with the session (no key yet); key makes their
// cipher contexts with the session key once P2P_CONNECT starts.
struct rtc_channel_ops_t {
    int (*open)(rtc_session_t *s);
    int (*key)(rtc_session_t *s);
    void (*close)(rtc_session_t *s);
    void (*destroy)(rtc_session_t *s);
    void (*update)(rtc_session_t *s, uint64_t now_ms);
    void (*on_packet)(rtc_session_t *s, const uint8_t *data, size_t len);
    int (*write)(rtc_session_t *s, int channel, const void *data, int len, int timeout_ms);
    int (*read)(rtc_session_t *s, int channel, void *buf, int *len, int timeout_ms);
    int (*check_buffer)(rtc_session_t *s, int channel, int *unsent, int *unread);
    int (*check_session)(rtc_session_t *s);
    int (*signal)(rtc_session_t *s, const uint8_t *frame, size_t len);  // in-band, no wait
    int (*wait_send)(rtc_session_t *s, int channel);  // segments queued or unacknowledged
    // Figures of channel `index` (params.channels is the in-band one); -1 when there is none.
    int (*stats)(rtc_session_t *s, int index, rtc_chan_figures_t *out);
};

struct rtc_plugins_t {
    const rtc_relay_ops_t *udp;
    const rtc_relay_ops_t *tcp;
    const rtc_desc_ops_t *desc;
    const rtc_channel_ops_t *channel;
};
// Installs the tables (a null member keeps the current one); before vamo_p2p_rtc_init.
void rtc_set_plugins(const rtc_plugins_t *p);
const rtc_plugins_t *rtc_plugins();
// Built-in description until the SDP writer plugs in: ufrag, password and key lines only.
extern const rtc_desc_ops_t rtc_desc_basic_ops;
// The library's defaults (rtc_plugins_default.cpp): relay transports, SDP, data channels.
extern const rtc_relay_ops_t rtc_udp_relay_ops;
extern const rtc_relay_ops_t rtc_tcp_relay_ops;
extern const rtc_desc_ops_t rtc_desc_sdp_ops;
extern const rtc_channel_ops_t rtc_channel_default_ops;

// ---- records ---------------------------------------------------------------------------------

struct rtc_result_t {
    int32_t handle;
    int32_t result;
    int32_t incoming;
    char session_id[RTC_SID_LEN];
};

struct rtc_sid_entry_t {
    char id[RTC_SID_LEN + 1];
    char user[RTC_SID_LEN + 1];
    uint64_t added_ms;
};

struct rtc_ctx_t {
    uv_loop_t loop;
    int crypto_started;  // the generator seeded and libsrtp2 started by this start-up
    uv_timer_t keep_timer;
    vamo_p2p_rtc_options_t opt;

    pthread_mutex_t wake_mutex;
    int wake_fd;
    uv_udp_t *wake_handle;
    int wake_failed;
    struct sockaddr_in wake_addr;
    char wake_buf[2048];

    vamo_p2p_msg_queue *worker_q;
    vamo_p2p_msg_queue *async_q;
    vamo_p2p_msg_queue *identity_q;
    vamo_p2p_msg_queue *mqtt_q;
    vamo_p2p_msg_queue *lan_q;

    std::atomic<int> quit;
    pthread_t worker, async, mqtt, lan;
    char pending_local_id[VAMO_P2P_RTC_ID_LEN];

    pthread_mutex_t result_mutex;
    pthread_cond_t result_cond;
    std::vector<rtc_result_t> results;

    // Public calls inside the library (rtc_call): shut-down wakes them and waits for every one
    // to leave before it frees a session or the context.
    std::atomic<int> calls;

    pthread_mutex_t session_mutex;
    p2p_qlink sessions;
    // Sessions the application closed and the list let go, still held by a call; the last
    // release leaves them to the worker's next pass, shut-down destroys them with the rest.
    p2p_qlink unlinked;
    int32_t last_handle;
    uint32_t live_sessions;

    pthread_mutex_t sid_mutex;
    std::vector<rtc_sid_entry_t> sids;
};

struct rtc_session_params_t {
    rtc_ctx_t *ctx;
    uint32_t connect_limit_ms;
    uint32_t lan_mode;
    int webrtc;
    int incoming;
    char remote_id[64];
    char session_id[64];
    char sub_dev_id[64];
    char moto_id[64];
    char trace_id[256];
    char auth[128];
    char ice_ufrag[32];
    char ice_pwd[32];
    char aes_key_hex[64 + 1];
    uint32_t channels;
    uint32_t stream_type;
    char ice_servers[RTC_TOKEN_LEN];
    char udp_token[RTC_TOKEN_LEN];
    char tcp_token[RTC_TOKEN_LEN];
};

struct rtc_sig_record_t {
    std::string type;
    uint64_t time_ms;
    std::string text;
};

// What the peer's description told us.
struct rtc_remote_desc_t {
    char ice_ufrag[32];
    char ice_pwd[64];
    char aes_key_hex[64 + 1];
    std::vector<std::string> candidates;
    char fingerprint[RTC_FINGERPRINT_LEN];  // "a=fingerprint" value of a media session
};

struct rtc_candidate_t {
    std::string line;
    uint64_t time_ms;
};

struct rtc_session_t {
    p2p_qlink link;
    int32_t handle;
    int refs;
    pthread_mutex_t mutex;
    rtc_ctx_t *ctx;
    rtc_session_params_t params;
    rtc_remote_desc_t remote;
    std::vector<rtc_candidate_t> local_cands;
    std::vector<rtc_candidate_t> remote_cands;

    uv_timer_t *timer;
    // Moved by the worker, read by application threads (check_session).
    std::atomic<int> state;
    int entered;
    // A pass of the state machine is running; a run asked for meanwhile (a transport reporting
    // from inside a call the pass makes) follows it.
    int in_pass;
    int pass_again;
    uint64_t state_start_ms;
    uint32_t state_limit_ms;

    vamo_p2p_ice *ice;
    void *relay[RTC_TP_COUNT];  // UDP and TCP relay slots; index 0 unused
    int nat_v4, nat_v6;
    int status[RTC_TP_COUNT];
    int weight[RTC_TP_COUNT];
    int closed_by_app;
    int closed_by_remote;
    int connect_break;
    int linked;
    int result_posted;

    std::vector<rtc_sig_record_t> out_record;
    std::vector<rtc_sig_record_t> in_record;
    uint32_t retransmit_ms;

    int64_t wall_start_s;
    uint64_t start_ms;
    uint64_t first_data_ms[RTC_TP_COUNT];
    uint64_t answer_ms, remote_online_ms, connected_ms, stream_ms, closed_ms, last_retransmit_ms;
    uint64_t first_arrival_ms[5];  // by rtc_path_e

    int close_reason;
    int local_close_reason;
    int transport_updates;
    uint32_t rx_bytes[RTC_TP_COUNT];
    uint32_t tx_bytes[RTC_TP_COUNT];
    // Per KCP conversation (numbered channels, then the in-band one): the last data segment
    // sent over the TCP relay once the peer was heard on it, and the newest one sent before
    // (the relay may have dropped those). Each channel numbers its segments on its own.
    uint32_t tcp_last_sn[RTC_TCP_SN_SLOTS];
    uint8_t tcp_sent_any[RTC_TCP_SN_SLOTS];
    uint32_t tcp_early_sn[RTC_TCP_SN_SLOTS];
    uint8_t tcp_early_any[RTC_TCP_SN_SLOTS];

    uint8_t key[16];
    std::string remote_offer;  // the peer's description, kept for the answer's negotiation
    void *channels;  // owned by the data-channel tables

    // DTLS-SRTP of a media session (rtc_dtls_session.cpp), from rtc_dtls_init to destruction;
    // srtp exists once the handshake finished (dtls_status 1).
    rtc_dtls *dtls;
    rtc_srtp *srtp;
    int dtls_status;  // -1 failed, 0 running, 1 done
    int dtls_client;  // 1 when this end is the DTLS client (it answered)
    // The local audio, video and RTX SSRCs of the description: the SRTP send streams (0 = none).
    uint32_t local_ssrc[3];
    char local_fingerprint[RTC_FINGERPRINT_LEN];

    // Media path of a WebRTC session (rtc_media_session.cpp): the engine from creation to
    // destruction, the negotiated senders.
    rtc_media *media;
    rtc_media_cfg_t media_cfg;
    rtc_media_crypto_t media_crypto;
    int media_negotiated;
};

// ---- context (rtc_ctx.cpp) -------------------------------------------------------------------

// The running context with the global mutex held only for the test; the pointer stays valid
// while the caller is one of the library's threads, or a public call inside an rtc_call.
rtc_ctx_t *rtc_ctx_get();
int ctx_is_inited();
// A public call's hold on the running context (none when not running): shut-down waits for
// every holder to leave. A holder never takes the global mutex again, so it never waits on a
// shut-down that waits on it.
rtc_ctx_t *rtc_ctx_enter();
void rtc_ctx_leave(rtc_ctx_t *ctx);
struct rtc_call {
    rtc_call() : ctx(rtc_ctx_enter()) {}
    ~rtc_call()
    {
        if (ctx)
            rtc_ctx_leave(ctx);
    }
    rtc_call(const rtc_call &) = delete;
    rtc_call &operator=(const rtc_call &) = delete;
    rtc_ctx_t *const ctx;
};
int ctx_post_control_msg(const char *text, int len);
// The same on a context the caller holds (the worker, a call inside an rtc_call).
int ctx_post_control(rtc_ctx_t *ctx, const char *text, int len);
void ctx_worker_thread_wakeup();
void ctx_wakeup(rtc_ctx_t *ctx);
int ctx_post_debug_log(vamo_p2p_msg_queue *q);
void ctx_init_options(vamo_p2p_rtc_options_t *dst, const vamo_p2p_rtc_options_t *src);
// A context's records, locks, lists and queues, without its threads, its generator or libsrtp2
// (vamo_p2p_rtc_init starts those); nullptr when a part cannot be made.
rtc_ctx_t *ctx_new(const vamo_p2p_rtc_options_t *opt);

// ---- signalling (rtc_signaling.cpp) ----------------------------------------------------------

int ctx_put_signaling(rtc_ctx_t *ctx, const char *text, int len, const char *user_str);
int ctx_add_session(rtc_ctx_t *ctx, const char *sid);
void ctx_signaling_process(rtc_ctx_t *ctx, cJSON *msg, const char *raw);
void ctx_control_msg_process(rtc_ctx_t *ctx, cJSON *msg);
int ctx_queue_out_signaling(rtc_ctx_t *ctx, const char *text, int path);
void ctx_send_out_signaling(rtc_ctx_t *ctx, const char *text, int path);
cJSON *ctx_parse_connect_token(const char *token, int len, int lan_mode);
int ctx_post_close(rtc_ctx_t *ctx, int handle, int reason);
// Takes ownership of token.
int ctx_post_connect(rtc_ctx_t *ctx, const char *remote_id, cJSON *token, const char *trace_id,
                     int timeout_ms, int lan_mode);
void rtc_session_send_signaling(rtc_session_t *s, const char *text, int retransmission);
void rtc_session_retransmit_signaling(rtc_session_t *s);
// The header every outgoing message of a session carries; caller owns the tree. nullptr when it
// cannot be made whole (nothing is sent then).
cJSON *rtc_session_header(rtc_session_t *s, const char *type);
void rtc_session_send_msg(rtc_session_t *s, const char *type, cJSON *msg);

// ---- sessions (rtc_session.cpp) and the race (rtc_race.cpp) -----------------------------------

rtc_session_t *ctx_session_create(rtc_ctx_t *ctx, const rtc_session_params_t *p, int *reason);
void ctx_register_session(rtc_ctx_t *ctx, rtc_session_t *s);
rtc_session_t *ctx_get_session_by_handle(rtc_ctx_t *ctx, int handle);
rtc_session_t *ctx_find_session(rtc_ctx_t *ctx, const char *remote_id, const char *sid);
// A reference keeps the session from being freed; the last one released leaves it to the
// worker's next pass.
void rtc_session_hold(rtc_session_t *s);
void rtc_session_release(rtc_session_t *s);
void rtc_session_destroy(rtc_session_t *s);
void rtc_session_run_state_machine(rtc_session_t *s);
void ctx_post_session_result(rtc_ctx_t *ctx, rtc_session_t *s);
void ctx_post_result(rtc_ctx_t *ctx, const rtc_result_t &r);
// Shut-down, after the worker ended: closing every session (linked or unlinked) makes its
// blocked reads and writes return; destroying them all follows once no call is inside.
void ctx_close_all_sessions(rtc_ctx_t *ctx);
void ctx_destroy_all_sessions(rtc_ctx_t *ctx);
void rtc_session_set_close_reason(rtc_session_t *s, int reason);
int rtc_next_state(int state, int result);

int rtc_state_p2p_connect_handler(rtc_session_t *s);
int rtc_state_stream_handler(rtc_session_t *s);
int rtc_state_failed_handler(rtc_session_t *s);
void rtc_session_stop_transports(rtc_session_t *s);
// A candidate line of the peer, from its description or a "candidate" message (the empty line
// ends them): the remote description keeps each line once, with the time it came, and the agent
// gets it now or, when there is none yet, at its creation.
void rtc_session_add_remote_candidate(rtc_session_t *s, const char *line);
void rtc_session_transport_update(rtc_session_t *s);
// The weights for the statuses (ICE, UDP relay, TCP relay); pure.
void rtc_transport_weights(const int status[RTC_TP_COUNT], int weight[RTC_TP_COUNT]);
// Spreads one finished datagram of a channel over the transports by weight; draw is 1..99.
void rtc_session_output(rtc_session_t *s, const uint8_t *data, size_t len, int draw);
void rtc_session_on_packet(rtc_session_t *s, const uint8_t *data, size_t len);
void ctx_session_upload_log_connection(rtc_session_t *s);

// ---- DTLS-SRTP (rtc_dtls_session.cpp) --------------------------------------------------------

// The session's DTLS identity (one from the pool when ready, otherwise the current one) and
// engine; its fingerprint goes to s->local_fingerprint. 0, or -1 (then close reason 2).
int rtc_dtls_init(rtc_session_t *s);
int rtc_state_dtls_srtp_key_nego_handler(rtc_session_t *s);
// A DTLS datagram from the peer (first byte 20..63 on the media path): queued, then the state
// machine runs at once (which may end and free the session); after the handshake the engine
// answers a repeated flight. Dropped when the queue is full.
void rtc_session_dtls_input(rtc_session_t *s, const uint8_t *data, size_t len);
// Frees the engine and both SRTP sessions (from rtc_session_destroy).
void rtc_dtls_free(rtc_session_t *s);
// Takes the identity for a new session: 1 when it came from the pool (and became the current
// one), 0 when the current one is used, -1 when there is none.
int ctx_take_identity(rtc_ctx_t *ctx, std::string *cert, std::string *key, std::string *fp);

// ---- WebRTC media (rtc_media_session.cpp) ---------------------------------------------------

// The engine of a WebRTC session; its lists take frames from creation on. 0 or -1.
int rtc_media_session_init(rtc_session_t *s);
void rtc_media_session_free(rtc_session_t *s);
// FAILED closes the lists: pushes and receives then fail.
void rtc_media_session_close(rtc_session_t *s);
// Sorts a datagram of a WebRTC session: DTLS to its queue, RTP and RTCP to the engine's.
void rtc_media_session_on_packet(rtc_session_t *s, const uint8_t *data, size_t len);
// One STREAM pass: the engine's step and, every 5 s, the statistics report.
void rtc_media_session_step(rtc_session_t *s, uint64_t now);
// The formats (and, offering, the sections) of the local description; after the answer's
// negotiation, the senders the media engine uses.
void rtc_media_desc_formats(rtc_session_t *s, rtc_sdp_t *local);
void rtc_media_desc_bind(rtc_session_t *s, const rtc_sdp_t *local, const rtc_sdp_t *remote);
