// The cloud streamer: one object, one thread ("streamer") serving one non-blocking socket with
// a select loop. The request fields come from the MQTT thread under the request lock; the
// pause flag from the P2P privacy calls; everything else belongs to the streamer thread.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "cloud_streamer.h"
#include "gw_cntl.h"
#include "ipc_mqc.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_system.h"
#include "vamo_ipc_ring_buffer.h"
#include "vamo_ipc_skills.h"

namespace {

constexpr size_t STREAMER_STACK = 1024 * 1024;
constexpr const char *STREAMER_THREAD_NAME = "streamer";
constexpr const char *MOTO_MODULE_NAME = "wg";
constexpr uint32_t MOTO_PROTOCOL = 312;
constexpr int RING_USER = 15;
constexpr int CONNECT_TRIES = 3;
constexpr int SEND_TIMEOUT_MS = 10000;
constexpr uint32_t SELECT_TIMEOUT_MS = 10000;
constexpr uint32_t IDLE_MS = 100;
constexpr uint32_t PASS_MS = 20;
constexpr uint32_t GW_WAIT_MS = 200;
constexpr uint32_t MOTO_INIT_RETRY_MS = 2000;
constexpr uint32_t STOP_WAIT_MS = 1000;
constexpr int SKILL_TEXT_MAX = 511;
constexpr int AUTH_OK = 200, AUTH_DENIED = 401;
constexpr int JSON_MAX = 256;

// Stream types in serving order with their ring-buffer channels.
constexpr uint32_t TYPE_BITS[VSTREAM_TYPES] = {VSTREAM_TYPE_AUDIO, VSTREAM_TYPE_MAIN, VSTREAM_TYPE_SUB,
                                               VSTREAM_TYPE_THIRD};
// Parallel to TYPE_BITS: one index i selects the bit, the channel and the reset and resend flags.
// Index 2, for example, is the sub stream on ring channel 1. Audio has to stay at index 0, because
// next_node picks the audio getter by i == 0.
constexpr int TYPE_CHANNELS[VSTREAM_TYPES] = {RB_AUDIO_CHANNEL_FIRST, 0, 1, 2};
constexpr int AUDIO_CHANNEL = RB_AUDIO_CHANNEL_FIRST;

struct streamer_t {
    vamo_streamer_t obj;
    std::mutex create_lock;
    std::atomic<int> paused{0};
    // Written by the streamer thread alone. StartStreaming and vamo_ipc_streamer_online_num read
    // it from their callers' threads, hence the atomic.
    std::atomic<int> state{VSTREAM_ST_IDLE};
    std::mutex req_lock;  // req: written by the MQTT thread and the object's setters
    vstream_request_t req{};
    vstream_request_t cur{};  // the running session's copy (streamer thread)
    char dev_id[GW_ID_LEN + 1] = {};
    char local_key[GW_KEY_LEN + 1] = {};
    char dev_random[VSTREAM_RANDOM_LEN + 1] = {};
    char gw_random[VSTREAM_GW_TEXT_MAX + 1] = {};
    char gw_sign[VSTREAM_GW_TEXT_MAX + 1] = {};
    bool verified = false;  // the gateway's challenge passed on this connection
    // -1 means no connection. The local flag must match the descriptor, since it decides between
    // write/close and unw_send/unw_close.
    int fd = -1;
    bool local = false;  // frames go to the local test file
    uint8_t *stream_buf = nullptr;
    uint32_t stream_cap = 0;
    uint8_t *recv_buf = nullptr;
    uint8_t *plain_buf = nullptr;  // decrypted payloads (never longer than a received frame)
    // Collects one incoming frame in recv_buf. Once a frame is complete, on_frame takes its full
    // length from rx.want.
    vstream_rx_t rx{};
    // The unsent part of stream_buf. While send_cnt is above 0 the buffer still holds the tail of
    // a frame and must not be rebuilt.
    uint32_t send_off = 0, send_cnt = 0;
    int last_index = VSTREAM_TYPES - 1;  // so the first pass begins with audio
    // The highest pts sent on this connection; stream_send uses it to decide when to move on to
    // the next type.
    uint64_t last_pts = 0;
    // Asks next_node to clear the reader's ring-buffer state before it fetches.
    bool reset[VSTREAM_TYPES] = {};
    // Set when sending a type's frame fails and passed as the retry argument of the next fetch.
    // connection_clear leaves it alone, so it outlives the reconnect.
    bool resend[VSTREAM_TYPES] = {};
    // Set from the talk command's audioCodec object and attached to the talk audio frames handed
    // to the application.
    vstream_talk_format_t talk{};
    int talk_status = 0;
    vamo_ipc_media_info_t media{};
    std::atomic<vamo_ipc_p2p_event_cb> on_event{nullptr};
    std::atomic<vstream_talk_cb> on_talk{nullptr};
    vamo_packager_t *packager = nullptr;
    vamo_encryptor_t *enc = nullptr;
    MotoMqttOps *moto = nullptr;
};

// Static storage is zeroed before constructors run, so obj.initialised reads 0 on the first
// GetVStreamerInstance call.
streamer_t g_st;

std::mutex g_local_lock;
// Empty: the local test file is off. Never destroyed: the thread may read it at exit.
std::string &g_local_path = *new std::string;

// The codes that mean "try again later" rather than a broken connection. Both the send and the
// receive path use this test, so an interrupted call does not end a session.
bool would_block(int err) { return err == UNW_EAGAIN || err == UNW_EWOULDBLOCK || err == UNW_EINTR; }

// Without an encryptor both function pointers are null, and open_payload then drops the frame.
// local_key is passed as a pointer into g_st, not as a copy.
vstream_keys_t keys(void)
{
    vstream_keys_t k{};
    k.encrypt = g_st.enc ? g_st.enc->Encrypt : nullptr;
    k.decrypt = g_st.enc ? g_st.enc->Decrypt : nullptr;
    k.local_key = g_st.local_key;
    return k;
}

// The callback is loaded once, so the null test and the call see the same pointer even if
// RegisterCallBack changes it in between. The record lives on this stack and is valid only during
// the call.
void raise_event(int event)
{
    vamo_ipc_p2p_event_cb cb = g_st.on_event.load();
    if (!cb)
        return;
    p2p_ev_client_t rec{VSTREAM_SOURCE};
    cb(event, &rec);
}

// ---- connection -----------------------------------------------------------------------------------

void connection_clear(void)
{
    vstream_rx_reset(&g_st.rx);
    // Drops a half-sent frame. Otherwise its tail would be the first thing pending_send puts on
    // the next connection.
    g_st.send_off = g_st.send_cnt = 0;
    g_st.last_pts = 0;
    g_st.last_index = VSTREAM_TYPES - 1;
    // The randoms and the gateway's signature belong to one handshake. Clearing them together with
    // verified makes the gateway prove itself again on each connection.
    memset(g_st.dev_random, 0, sizeof(g_st.dev_random));
    memset(g_st.gw_random, 0, sizeof(g_st.gw_random));
    memset(g_st.gw_sign, 0, sizeof(g_st.gw_sign));
    g_st.verified = false;
}

// Ends in VSTREAM_ST_IDLE, where nothing happens until a new request. A caller that wants to
// reconnect must set VSTREAM_ST_CONNECT afterwards. With no open descriptor the close is skipped,
// but the events are still raised.
void disconnect(void)
{
    if (g_st.fd >= 0) {
        if (g_st.local)
            close(g_st.fd);
        else
            unw_close(g_st.fd);
    }
    g_st.fd = -1;
    g_st.local = false;
    connection_clear();
    // Every end of a session is told, whether its start was or not (a handshake that failed, a
    // request that replaced it), and so is the end of talk, whether it talked or not: the
    // application acts only on a stop whose start it heard. The streamer still counts among the
    // viewers while it tells (its state is set to idle below).
    if (g_st.on_event.load()) {
        PR_NOTICE("stop speaker...");
        raise_event(IPC_P2P_EVT_TALK_STOP);
        raise_event(IPC_P2P_EVT_CLOUD_STREAM_STOP);
    }
    g_st.talk_status = 0;
    g_st.state = VSTREAM_ST_IDLE;
}

// A failed session: a new connection with the same request follows.
void session_restart(void)
{
    disconnect();
    // Has to follow disconnect, which leaves the state idle. g_st.cur is untouched, so connect
    // uses the same host, session and password again.
    g_st.state = VSTREAM_ST_CONNECT;
    uni_sleep_ms(IDLE_MS);
}

// Returns a copy made under the lock, so connect can use the path while
// cloud_streamer_set_local_file replaces the original.
std::string local_path(void)
{
    std::lock_guard<std::mutex> g(g_local_lock);
    return g_local_path;
}

void connect(void)
{
    g_st.enc = GetEncryptorInstance();
    // An empty MD5 in the request is passed as null. A failed check is logged and the connection
    // goes on.
    if (g_st.enc->CheckAndUpdateEncKey(g_st.cur.enc_key_md5[0] ? g_st.cur.enc_key_md5 : nullptr) != 0)
        PR_ERR("check encrypt key fail");
    connection_clear();
    PR_NOTICE("connect to %s:%d", g_st.cur.host, int(g_st.cur.port));
    std::string path = local_path();
    int ret = 0;
    // Both conditions are needed: with no path set, "local" is treated as an ordinary host name
    // and goes to the TCP connect.
    if (!path.empty() && strcmp(g_st.cur.host, "local") == 0) {
        g_st.fd = board_open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
        g_st.local = g_st.fd >= 0;
        ret = g_st.local ? 0 : -1;
    } else {
        ret = unw_tcp_connect_host(&g_st.fd, g_st.cur.host, g_st.cur.port, CONNECT_TRIES, SEND_TIMEOUT_MS);
        // Sets fd to -1 whatever the failed call left in it, so the single test below covers the
        // file and the socket.
        if (ret != 0)
            g_st.fd = -1;
    }
    if (g_st.fd < 0) {
        PR_ERR("fail to connect to server, ret %d", ret);
        // A failed connect gives the request up: take_requests has already cleared its flag, so
        // idle lasts until the next one. A session that fails after this point goes through
        // session_restart instead and is tried again.
        g_st.state = VSTREAM_ST_IDLE;
        return;
    }
    // The connect itself runs on a blocking call. From here the socket must not block, because
    // pending_send and recv_round loop until the socket reports that it would block.
    if (!g_st.local)
        unw_set_block(g_st.fd, 0);
    PR_NOTICE("connect success, ready to start auth");
    g_st.state = VSTREAM_ST_AUTH_REQ;
}

// ---- sending --------------------------------------------------------------------------------------

enum send_result_e { SEND_DONE = 0, SEND_LATER = 1, SEND_FAIL = -1 };

// Returns the bytes written or an error code, which pending_send tells apart by the sign. For the
// local file only EINTR maps to a code that is tried again; other errors become -1.
int io_write(const uint8_t *p, uint32_t n)
{
    if (g_st.local) {
        ssize_t w = write(g_st.fd, p, n);
        return w < 0 ? (errno == EINTR ? UNW_EINTR : -1) : int(w);
    }
    int w = unw_send(g_st.fd, p, n);
    return w < 0 ? unw_get_errno() : w;
}

// Continues the frame pending in the stream buffer. *err gets the failing send's code.
int pending_send(int *err)
{
    // A 1000-byte frame of which the socket takes 600 leaves send_off 600 and send_cnt 400. If the
    // next write would block, SEND_LATER is returned and a later round goes on at byte 600.
    while (g_st.send_cnt > 0) {
        int w = io_write(g_st.stream_buf + g_st.send_off, g_st.send_cnt);
        if (w > 0) {
            g_st.send_off += uint32_t(w);
            g_st.send_cnt -= uint32_t(w);
            continue;
        }
        // A write that takes 0 bytes is not covered here and counts as a failure, so the loop
        // cannot spin on it.
        if (w < 0 && would_block(w))
            return SEND_LATER;
        *err = w;
        return SEND_FAIL;
    }
    g_st.send_off = 0;
    return SEND_DONE;
}

// Expects a finished frame at the start of stream_buf and nothing pending: setting the offset and
// count anew would lose an unsent tail. send_round drains that tail before any new frame is built.
int frame_send(uint32_t len, int *err)
{
    g_st.send_off = 0;
    g_st.send_cnt = len;
    return pending_send(err);
}

// Takes -1 for a handshake message or the tail of an earlier frame; then no type is marked for
// resend. The session is restarted on return, so callers must return at once and leave the old
// connection alone.
void send_failed(int type_index, int err)
{
    if (type_index >= 0) {
        PR_ERR("channel[%d] send data fail ret %d", TYPE_CHANNELS[type_index], err);
        g_st.resend[type_index] = true;
    }
    PR_ERR("send failed: ret(%d) status(%d)\n", err, g_st.state.load());
    session_restart();
}

}  // namespace

// ---- the handshake messages ---------------------------------------------------------------------

namespace {

// Builds one of the two handshake messages in stream_buf and returns its length, or 0 when it
// could not be built. The answer signs user, session, device ID and the gateway's signature and
// random with the password, so CheckServerAuthInfo must have stored the gateway's two values
// first.
uint32_t PrepareAuthBuffer(uint32_t cmd_id, int status)
{
    char json[JSON_MAX];
    if (cmd_id == VSTREAM_CMD_AUTH_REQ) {
        // Each request draws a new random. It is kept in g_st because the gateway's reply is
        // checked against it in CheckServerAuthInfo.
        if (uni_random_hex_str(g_st.dev_random, VSTREAM_RANDOM_LEN) != 0) {
            PR_ERR("no random for the challenge");
            return 0;
        }
        g_st.dev_random[VSTREAM_RANDOM_LEN] = '\0';
        snprintf(json, sizeof(json), "{\"devId\":\"%s\",\"authorization\":\"random=%s\"}", g_st.dev_id,
                 g_st.dev_random);
    } else if (cmd_id == VSTREAM_CMD_AUTH_ANSWER) {
        char text[4 * (VSTREAM_SESSION_LEN + 1) + 2 * (VSTREAM_GW_TEXT_MAX + 1)];
        snprintf(text, sizeof(text), "%s:%s:%s:%s:%s", g_st.cur.user, g_st.cur.session, g_st.dev_id, g_st.gw_sign,
                 g_st.gw_random);
        char sign[VSTREAM_SIGN_HEX_LEN + 1];
        if (SignString(g_st.cur.password, text, sign) != 0)
            return 0;
        snprintf(json, sizeof(json), "{\"devId\":\"%s\",\"statuscode\":%d,\"authorization\":\"signature=%s\"}",
                 g_st.dev_id, status, sign);
    } else {
        PR_ERR("unsupported cmd ID: %d", int(cmd_id));
        return 0;
    }
    vstream_keys_t k = keys();
    return vstream_build_cmd(g_st.stream_buf, g_st.stream_cap, cmd_id, g_st.cur.session, json, &k);
}

// Builds and sends the auth message of the state; false when the session failed.
bool auth_send(uint32_t cmd_id)
{
    uint32_t len = PrepareAuthBuffer(cmd_id, AUTH_OK);
    if (len == 0)
        return true;  // nothing to send: tried again on the next round
    int err = 0;
    if (frame_send(len, &err) == SEND_FAIL) {
        send_failed(-1, err);
        return false;
    }
    // Also reached when only part of the message went out, since send_round drains the rest before
    // it looks at the state. Leaving the request or answer state keeps the same message from being
    // built again in the next round.
    g_st.state = VSTREAM_ST_WAIT;
    return true;
}

// ---- streaming --------------------------------------------------------------------------------

rb_frame_node_t *next_node(int i)
{
    int ch = TYPE_CHANNELS[i];
    // The flag is only read here. stream_send clears it once a node comes back, so the cleaning is
    // repeated on later passes while the channel has nothing to give.
    if (g_st.reset[i])
        vamo_ipc_ring_buffer_clean_user_state(ch, RING_USER);
    int retry = g_st.resend[i] ? 1 : 0;
    return i == 0 ? vamo_ipc_ring_buffer_get_audio_frame(ch, RING_USER, retry)
                  : vamo_ipc_ring_buffer_get_video_frame(ch, RING_USER, retry);
}

// The frame of a node in the stream buffer: its length, or 0 when it is skipped.
uint32_t PrepareStreamBuffer(int i, const rb_frame_node_t *node)
{
    uint32_t type = node->type.load();
    if (type != VSTREAM_FRAME_VIDEO && type != VSTREAM_FRAME_IFRAME && type != VSTREAM_FRAME_AUDIO) {
        PR_ERR("node type wrong");
        uni_sleep_ms(PASS_MS);
        return 0;
    }
    int ch = TYPE_CHANNELS[i];
    vstream_media_t m{};
    m.frame_type = type;
    m.stream_type = TYPE_BITS[i];
    m.seq_no = node->seqNo.load();
    m.timestamp = node->timestamp.load();
    m.pts = node->pts.load();
    // The node has no codec details, so they come from the settings stored by SetMediaSetting:
    // audio from the audio channel's entry, video from the entry of the ring channel.
    if (type == VSTREAM_FRAME_AUDIO) {
        m.codec = g_st.media.audio_codec[AUDIO_CHANNEL];
        m.bits = g_st.media.audio_databits[AUDIO_CHANNEL];
        m.sample_rate = g_st.media.audio_sample[AUDIO_CHANNEL];
    } else {
        m.codec = g_st.media.video_codec[ch];
        m.width = g_st.media.video_width[ch];
        m.height = g_st.media.video_height[ch];
        m.fps = g_st.media.video_fps[ch];
    }
    vstream_keys_t k = keys();
    int64_t len = vstream_build_media(g_st.stream_buf, g_st.stream_cap, &m, node->data.load(), node->size.load(), &k);
    if (len == 0)
        PR_ERR("frame of %u bytes over the stream buffer", unsigned(node->size.load()));
    // A negative result becomes 0 as well, so stream_send has a single "skip this frame" case.
    return len > 0 ? uint32_t(len) : 0;
}

// One pass over the stream types; false when the session failed.
bool stream_send(void)
{
    // Goes on after the type that last moved the time forward. With four types, a last_index of 3
    // gives (3 + 1) % 4 = 0, which is audio; a last_index of 0 gives 1, the main stream.
    int i = (g_st.last_index + 1) % VSTREAM_TYPES;
    while (i < VSTREAM_TYPES && g_st.state.load() == VSTREAM_ST_STREAMING) {
        if (!(g_st.cur.mask & TYPE_BITS[i])) {
            i++;
            continue;
        }
        rb_frame_node_t *node = next_node(i);
        if (!node) {
            i++;
            continue;
        }
        uint64_t pts = node->pts.load();
        uint32_t len = PrepareStreamBuffer(i, node);
        // Cleared even if the frame is then skipped, so a frame that does not fit is not fetched
        // again with retry. It must come before the send, because send_failed sets resend anew.
        g_st.reset[i] = false;
        g_st.resend[i] = false;
        if (len == 0) {
            i++;
            continue;
        }
        int err = 0;
        int r = frame_send(len, &err);
        if (r == SEND_FAIL) {
            send_failed(i, err);
            return false;
        }
        // Interleaves the types by time: a type keeps its turn until it has sent a frame newer
        // than any before. With last_pts 1000 and audio frames at 960, 1000 and 1040, all three go
        // out, last_pts becomes 1040 and the main stream is next. Main frames at 1033 and 1066
        // then both go, and the turn passes on at 1066.
        if (pts > g_st.last_pts) {
            g_st.last_pts = pts;
            g_st.last_index = i;
            i++;
        }
        if (r == SEND_LATER)
            return true;  // the rest of the frame goes when the socket is writable
    }
    g_st.last_index = VSTREAM_TYPES - 1;  // the order is through: the next pass begins anew
    return true;
}

// Handshake messages and media share stream_buf, so the pending tail goes first and nothing new is
// built until it is out. States without a message of their own, such as waiting for the gateway,
// send nothing more.
bool send_round(void)
{
    int err = 0;
    int r = pending_send(&err);
    if (r == SEND_FAIL) {
        send_failed(-1, err);
        return false;
    }
    if (r == SEND_LATER)
        return true;
    switch (g_st.state.load()) {
    case VSTREAM_ST_AUTH_REQ: return auth_send(VSTREAM_CMD_AUTH_REQ);
    case VSTREAM_ST_AUTH_ANSWER: return auth_send(VSTREAM_CMD_AUTH_ANSWER);
    case VSTREAM_ST_STREAMING: return stream_send();
    default: return true;
    }
}

// ---- receiving --------------------------------------------------------------------------------

enum recv_result_e { RECV_OK = 0, RECV_FAIL = -1 };

// On a failed check the state stays as it is, so no answer is sent. On success the gateway's
// values are stored before the state changes, since the answer built by the next send_round signs
// them.
void CheckServerAuthInfo(const char *authorization)
{
    vstream_auth_t a{g_st.cur.user, g_st.cur.password, g_st.cur.session, g_st.dev_id, g_st.dev_random};
    char sign[VSTREAM_GW_TEXT_MAX + 1], random[VSTREAM_GW_TEXT_MAX + 1];
    if (vstream_check_server_auth(&a, authorization, sign, random) != 0)
        return;
    memcpy(g_st.gw_sign, sign, sizeof(sign));
    memcpy(g_st.gw_random, random, sizeof(random));
    g_st.verified = true;
    PR_NOTICE("check server sign PASS");
    g_st.state = VSTREAM_ST_AUTH_ANSWER;
}

// Status 200 starts the stream, 401 reconnects with the same request, and other codes leave the
// session as it is.
void on_auth_done(cJSON *root)
{
    cJSON *code = cJSON_GetObjectItem(root, "statuscode");
    if (!cJSON_IsNumber(code)) {
        PR_ERR("no statuscode exist for complete method");
        return;
    }
    if (code->valueint == AUTH_OK) {
        // Only a gateway that proved itself on this connection gets the stream.
        if (!g_st.verified) {
            PR_ERR("auth complete before the server was verified, refused");
            return;
        }
        PR_NOTICE("auth complete, 200 OK");
        // Done before streaming begins, so that no type continues from the position an earlier
        // session left for RING_USER.
        for (bool &r : g_st.reset)
            r = true;
        g_st.state = VSTREAM_ST_STREAMING;
        raise_event(IPC_P2P_EVT_CLOUD_STREAM_START);
    } else if (code->valueint == AUTH_DENIED) {
        PR_ERR("auth 401 fail");
        session_restart();
    }
}

// Changes the running session's mask only; g_st.req keeps its own. Types wanted both before and
// after keep their place in the ring buffer.
void on_stream_type(cJSON *root)
{
    cJSON *t = cJSON_GetObjectItem(root, "streamType");
    if (!cJSON_IsNumber(t))
        return;
    uint32_t mask = uint32_t(t->valueint);
    PR_NOTICE("set streamType to %d", t->valueint);
    if (mask == g_st.cur.mask)
        return;
    for (int i = 0; i < VSTREAM_TYPES; i++)
        if (!(mask & TYPE_BITS[i]))
            g_st.reset[i] = true;  // resumes at the newest frame when wanted again
    g_st.cur.mask = mask;
}

// Acts only for the running session's ID. Status and audioCodec are each optional: a message may
// switch talk, change the format, or do both.
void on_talk(cJSON *root)
{
    const char *sid = cJSON_GetStringValue(cJSON_GetObjectItem(root, "sessionId"));
    if (!sid) {
        PR_ERR("no sessionId exist");
        return;
    }
    if (strncmp(sid, g_st.cur.session, VSTREAM_SESSION_LEN) != 0) {
        PR_ERR("sessionId error");
        return;
    }
    cJSON *st = cJSON_GetObjectItem(root, "status");
    if (cJSON_IsNumber(st)) {
        g_st.talk_status = st->valueint;
        if (g_st.on_event.load()) {
            PR_NOTICE("set speaker...");
            raise_event(g_st.talk_status ? IPC_P2P_EVT_TALK_START : IPC_P2P_EVT_TALK_STOP);
        }
    }
    cJSON *codec = cJSON_GetObjectItem(root, "audioCodec");
    if (cJSON_IsObject(codec))
        vstream_talk_format_apply(&g_st.talk, codec);
}

// The payload of a received frame decrypted into the plain buffer (NUL-ended): its length,
// or -1 (signature or decryption failed: the frame is dropped).
int open_payload(const vstream_hdr_t &h, uint32_t head, uint32_t total)
{
    // The signature is checked before anything is decrypted, so a frame that fails it never
    // reaches plain_buf.
    if (CheckRecvSignature(g_st.local_key, g_st.recv_buf, head, total) != 0) {
        PR_ERR("Signature error!");
        return -1;
    }
    // The callers compare h.length with their minimum first. With a frame shorter than head plus
    // signature this unsigned subtraction would wrap to a huge length.
    uint32_t n = total - head - VSTREAM_SIGN_LEN, out = 0;
    vstream_keys_t k = keys();
    if (!k.decrypt ||
        k.decrypt(g_st.recv_buf + head, n, g_st.plain_buf, &out, reinterpret_cast<const uint8_t *>(h.iv)) != 0) {
        PR_ERR("decrypt fail");
        return -1;
    }
    g_st.plain_buf[out] = '\0';
    return int(out);
}

// A bad signature or bad JSON costs just that frame, while an impossible length returns RECV_FAIL
// and ends the connection. A bare frame has no JSON, so any command but VSTREAM_CMD_STOP fails to
// parse in that form and is dropped.
int on_cmd_frame(const vstream_hdr_t &h, uint32_t total)
{
    int plain = 0;
    if (h.length >= VSTREAM_CMD_MIN_LEN) {
        plain = open_payload(h, VSTREAM_CMD_HEAD, total);
        if (plain < 0)
            return RECV_OK;
    } else if (h.length != VSTREAM_CMD_BARE_LEN) {
        PR_ERR("frame len error!!!!");
        return RECV_FAIL;
    } else {
        g_st.plain_buf[0] = '\0';
    }
    uint32_t id = vstream_get_u32(reinterpret_cast<const vstream_wire_cmd_t *>(g_st.recv_buf)->cmd_id);
    PR_NOTICE("receive cmd frame id %d", int(id));
    if (id == VSTREAM_CMD_STOP) {
        // Only the state is set here. The thread's next pass does the disconnect, and recv_round
        // stops reading when it sees the change.
        g_st.state = VSTREAM_ST_DISCONNECT;
        return RECV_OK;
    }
    cJSON *root = cJSON_ParseWithLength(reinterpret_cast<const char *>(g_st.plain_buf), size_t(plain));
    if (!root) {
        PR_ERR("json parse fail. Rev:%s", reinterpret_cast<const char *>(g_st.plain_buf));
        return RECV_OK;
    }
    switch (id) {
    case VSTREAM_CMD_AUTH_CHALLENGE: {
        const char *auth = cJSON_GetStringValue(cJSON_GetObjectItem(root, "authorization"));
        if (auth)
            CheckServerAuthInfo(auth);
        else
            PR_ERR("no authorization exist for response method");
        break;
    }
    case VSTREAM_CMD_AUTH_DONE: on_auth_done(root); break;
    case VSTREAM_CMD_STREAM_TYPE: on_stream_type(root); break;
    case VSTREAM_CMD_TALK: on_talk(root); break;
    default:
        PR_ERR("unknow cmd ID: %d", int(id));
        // An unknown command ends the session without a reconnect, because disconnect leaves the
        // state idle. The JSON tree is separate from the connection and is still freed below.
        disconnect();
        break;
    }
    cJSON_Delete(root);
    return RECV_OK;
}

int on_audio_frame(const vstream_hdr_t &h, uint32_t total)
{
    // Talk audio that comes before the handshake is through is dropped, but the connection stays.
    if (g_st.state.load() != VSTREAM_ST_STREAMING) {
        PR_ERR("Not auth ready for receive audio data");
        return RECV_OK;
    }
    if (h.length < VSTREAM_AUDIO_MIN_LEN) {
        PR_ERR("frame len error!!!!");
        return RECV_FAIL;
    }
    int n = open_payload(h, VSTREAM_AUDIO_HEAD, total);
    vstream_talk_cb cb = g_st.on_talk.load();
    if (n < 0 || !cb)
        return RECV_OK;
    vamo_ipc_audio_frame_t rec{};
    rec.codec = g_st.talk.codec;
    rec.sample_rate = g_st.talk.sample_rate;
    rec.databits = g_st.talk.bits;
    rec.channels = g_st.talk.channels;
    // Points into plain_buf, which the next opened frame overwrites. A callback that needs the
    // samples later has to copy them.
    rec.data = g_st.plain_buf;
    rec.size = uint32_t(n);
    cb(&rec, VSTREAM_SOURCE);
    return RECV_OK;
}

int on_frame(void)
{
    vstream_hdr_t h;
    vstream_hdr_parse(g_st.recv_buf, &h);
    uint32_t total = g_st.rx.want;
    switch (h.type) {
    case VSTREAM_FRAME_VIDEO:
    // Video from the gateway has no use here: it is accepted and discarded without being opened.
    case VSTREAM_FRAME_IFRAME: return RECV_OK;
    case VSTREAM_FRAME_AUDIO: return on_audio_frame(h, total);
    case VSTREAM_FRAME_CMD: return on_cmd_frame(h, total);
    default: PR_ERR("receive unknown frame type %d", int(h.type)); return RECV_FAIL;
    }
}

// Reads what the socket holds; whole frames are handled as they complete. *ret gets the code
// of a failed read.
int recv_round(int *ret)
{
    for (;;) {
        uint32_t room = 0;
        uint8_t *at = vstream_rx_space(&g_st.rx, &room);
        int n = unw_recv(g_st.fd, at, room);
        if (n == 0) {
            PR_ERR("service stopped by server!");
            *ret = 0;
            return RECV_FAIL;
        }
        if (n < 0) {
            int e = unw_get_errno();
            *ret = e;
            // The normal way out of the loop: the socket is drained, and a partly received frame
            // stays in rx for the next round.
            return would_block(e) ? RECV_OK : RECV_FAIL;
        }
        int r = vstream_rx_commit(&g_st.rx, uint32_t(n));
        if (r == VSTREAM_RX_TOO_LONG) {
            PR_ERR("frame len %u over the receive buffer", unsigned(vstream_get_u32(g_st.recv_buf + 8)));
            *ret = -1;
            return RECV_FAIL;
        }
        if (r == VSTREAM_RX_MORE)
            continue;
        // on_frame may change the state. The old value lets the test below tell such a change from
        // a state the frame already found.
        int state_before = g_st.state.load();
        int h = on_frame();
        // Must wait until the handler is done, since it reads the frame from recv_buf and the
        // length from rx.want.
        vstream_rx_reset(&g_st.rx);
        if (h != RECV_OK) {
            *ret = -1;
            return RECV_FAIL;
        }
        // A handler that ended or restarted the connection: nothing more to read from it.
        if (g_st.fd < 0 || (g_st.state.load() != state_before && g_st.state.load() <= VSTREAM_ST_DISCONNECT))
            return RECV_OK;
    }
}

void select_round(void)
{
    fd_set rd, wr;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    // The local file is opened for writing only, so it is not watched for input.
    if (!g_st.local)
        FD_SET(g_st.fd, &rd);
    FD_SET(g_st.fd, &wr);
    int r = unw_select(g_st.fd + 1, &rd, &wr, nullptr, SELECT_TIMEOUT_MS);
    // Like session_restart, this reconnects with the same request after a short sleep.
    if (r < 0) {
        PR_ERR("Select failed,errno:%d", unw_get_errno());
        disconnect();
        g_st.state = VSTREAM_ST_CONNECT;
        uni_sleep_ms(IDLE_MS);
        return;
    }
    if (r == 0) {
        PR_DEBUG("select timeout");
        return;
    }
    // Receiving comes before sending, so a stop or a new stream mask takes effect before the next
    // frame is built.
    if (FD_ISSET(g_st.fd, &rd)) {
        int ret = 0;
        if (recv_round(&ret) != RECV_OK) {
            PR_ERR("recv failed: ret(%d) status(%d)\n", ret, g_st.state.load());
            session_restart();
            return;
        }
    }
    // recv_round can return RECV_OK after a handler closed the connection. fd is therefore tested
    // again, and first, because FD_ISSET must not be used with -1.
    if (g_st.fd >= 0 && g_st.state.load() >= VSTREAM_ST_AUTH_REQ && FD_ISSET(g_st.fd, &wr))
        send_round();
    // An idle socket is nearly always writable, so select returns at once. Without this sleep the
    // thread would spin whenever there is no frame to send.
    uni_sleep_ms(PASS_MS);
}

// ---- the thread ---------------------------------------------------------------------------------

// The request flag and the pause, taken at the start of each pass.
void take_requests(void)
{
    int st = g_st.state.load();
    std::lock_guard<std::mutex> g(g_st.req_lock);
    // A pause ends the running session and drops a waiting request instead of keeping it, so after
    // a resume a new request is needed.
    if (g_st.paused.load()) {
        if (st != VSTREAM_ST_IDLE)
            g_st.state = VSTREAM_ST_DISCONNECT;
        g_st.req.flag = VSTREAM_REQ_NONE;
        return;
    }
    if (g_st.req.flag == VSTREAM_REQ_NEW) {
        if (st != VSTREAM_ST_IDLE) {
            // While streaming, this pass disconnects and reaches idle in the thread's switch; the
            // next pass finds idle, copies the request and connects. The old session is thus
            // closed and its stop told before the new one begins.
            g_st.state = VSTREAM_ST_DISCONNECT;  // the request stays pending
        } else {
            g_st.req.flag = VSTREAM_REQ_NONE;
            // The session works on this copy, so a later MQTT message cannot change the host,
            // session or password under it.
            g_st.cur = g_st.req;
            g_st.state = VSTREAM_ST_CONNECT;
        }
    } else if (g_st.req.flag == VSTREAM_REQ_STOP) {
        g_st.req.flag = VSTREAM_REQ_NONE;
        if (st != VSTREAM_ST_IDLE)
            g_st.state = VSTREAM_ST_DISCONNECT;
    }
}

// Waits without a time limit until both the device ID and the local key are there. They are copied
// once, and the handshake and signature checks use these copies from then on.
void wait_gateway(void)
{
    for (;;) {
        gw_cntl_t *gw = get_gw_cntl();
        if (gw && gw->gw_if.id[0] && gw->gw_actv.lckey[0]) {
            snprintf(g_st.dev_id, sizeof(g_st.dev_id), "%s", gw->gw_if.id);
            // lckey may fill all GW_KEY_LEN bytes without a terminator. local_key is one byte
            // longer and starts zeroed, so the copy still ends in NUL.
            memcpy(g_st.local_key, gw->gw_actv.lckey, strnlen(gw->gw_actv.lckey, GW_KEY_LEN));
            return;
        }
        PR_DEBUG("wait gw init ...");
        uni_sleep_ms(GW_WAIT_MS);
    }
}

void *ThreadStreaming(void *)
{
    pthread_setname_np(pthread_self(), STREAMER_THREAD_NAME);
    PR_NOTICE("ThreadStreaming thread start");
    wait_gateway();
    // No request is served until this init returns 0; one that arrives meanwhile waits in
    // g_st.req.
    while (!g_st.moto || !g_st.moto->init || g_st.moto->init() != 0)
        uni_sleep_ms(MOTO_INIT_RETRY_MS);
    for (;;) {
        // Runs before the switch, so a stop, pause or new request is acted on in the same pass.
        take_requests();
        switch (g_st.state.load()) {
        case VSTREAM_ST_IDLE: uni_sleep_ms(IDLE_MS); break;
        case VSTREAM_ST_DISCONNECT: disconnect(); break;
        case VSTREAM_ST_CONNECT: connect(); break;
        default: select_round(); break;
        }
    }
    return nullptr;
}

// ---- the object's operations ----------------------------------------------------------------------

int SetMediaSetting(const vamo_ipc_media_info_t *media)
{
    // A null pointer keeps the earlier settings and still returns 0. The copy feeds both the media
    // headers and the skill text.
    if (media)
        memcpy(&g_st.media, media, sizeof(g_st.media));
    return 0;
}

// Reports the values stored by SetMediaSetting, so that has to be called first or zeros are
// published. The quotes in the text carry a backslash so that it can be placed inside a quoted
// JSON string.
int FillCloudGwSkills(void)
{
    int32_t one = 1;
    vamo_ipc_skill_enable(IPC_SKILL_CLOUD_GW, &one);
    const vamo_ipc_media_info_t &m = g_st.media;
    char text[SKILL_TEXT_MAX + 1];
    snprintf(text, sizeof(text),
             "\\\"videos\\\":[{\\\"streamType\\\":2,\\\"codecType\\\":%d,\\\"sampleRate\\\":%d,\\\"profileId\\\":"
             "\\\"\\\",\\\"width\\\":%d,\\\"height\\\":%d},{\\\"streamType\\\":4,\\\"codecType\\\":%d,"
             "\\\"sampleRate\\\":%d,\\\"width\\\":%d,\\\"height\\\":%d}],\\\"audios\\\":[{\\\"codecType\\\":%d,"
             "\\\"sampleRate\\\":%d,\\\"dataBit\\\":%d,\\\"channels\\\":1}]",
             int(m.video_codec[0]), int(m.video_freq[0]), int(m.video_width[0]), int(m.video_height[0]),
             int(m.video_codec[1]), int(m.video_freq[1]), int(m.video_width[1]), int(m.video_height[1]),
             int(m.audio_codec[AUDIO_CHANNEL]), int(m.audio_sample[AUDIO_CHANNEL]),
             int(m.audio_databits[AUDIO_CHANNEL]));
    vamo_ipc_skill_enable(IPC_SKILL_EXTRA, text);
    PR_NOTICE("CLOUD GW skill info:%s", text);
    return 0;
}

// Writes the pending request only: it raises no flag, so it starts no connection, and a running
// session keeps its own copy of the address. A null host leaves the port unchanged too.
int SetServerAddr(const char *host, uint16_t port)
{
    if (!host)
        return 0;
    std::lock_guard<std::mutex> g(g_st.req_lock);
    snprintf(g_st.req.host, sizeof(g_st.req.host), "%s", host);
    g_st.req.port = port;
    return 0;
}

// Starts nothing itself; it only tells whether the streamer is idle. A session begins when
// take_requests finds VSTREAM_REQ_NEW.
int StartStreaming(void)
{
    int st = g_st.state.load();
    if (st != VSTREAM_ST_IDLE) {
        PR_ERR("already streaming %d", st);
        return VSTREAM_ERR_BUSY;
    }
    return 0;
}

// The streamer thread owns the socket: the stop goes to it as a request, and the caller waits
// the second it takes.
int StopStreaming(void)
{
    {
        // The inner block frees the lock before the sleep. Held through it, the lock would keep
        // the streamer thread in take_requests from seeing the stop.
        std::lock_guard<std::mutex> g(g_st.req_lock);
        g_st.req.flag = VSTREAM_REQ_STOP;
    }
    uni_sleep_ms(STOP_WAIT_MS);
    return 0;
}

// Returns at once; the session is closed at the start of the streamer thread's next pass.
int PauseStreaming(void)
{
    g_st.paused = 1;
    return 0;
}

int ResumeStreaming(void)
{
    g_st.paused = 0;
    return 0;
}

// Either pointer may be null, which turns that callback off. Both are called on the streamer
// thread, so a slow callback holds up the socket.
int RegisterCallBack(vamo_ipc_p2p_event_cb on_event, vstream_talk_cb on_talk)
{
    g_st.on_event = on_event;
    g_st.on_talk = on_talk;
    return 0;
}

int SendMotoMsg(const char *text)
{
    char moto_id[sizeof(g_st.req.moto_id)];
    {
        // The ID is copied so that the lock is not held while publishing, which would block
        // incoming requests and the streamer thread.
        std::lock_guard<std::mutex> g(g_st.req_lock);
        memcpy(moto_id, g_st.req.moto_id, sizeof(moto_id));
    }
    return MotoPublishMqttMsg(moto_id, MOTO_PROTOCOL, text);
}

int moto_handler(cJSON *data) { return ProcessMqttMessage(data); }

uint32_t stream_buffer_size(void)
{
    int max = vamo_ipc_ring_buffer_get_max_frame_size();
    // Room for the largest frame of channel 0 with its head, padding block and signature.
    return max < 0 ? VSTREAM_STREAM_BUF_DEFAULT : uint32_t(max) + VSTREAM_MEDIA_OVERHEAD;
}

bool buffers_alloc(void)
{
    g_st.stream_cap = stream_buffer_size();
    g_st.stream_buf = static_cast<uint8_t *>(Malloc(int(g_st.stream_cap)));
    g_st.recv_buf = static_cast<uint8_t *>(Malloc(int(VSTREAM_RECV_BUF)));
    // One byte more than a received frame can have, for the NUL that open_payload writes after the
    // text.
    g_st.plain_buf = static_cast<uint8_t *>(Malloc(int(VSTREAM_RECV_BUF + 1)));
    if (g_st.stream_buf && g_st.recv_buf && g_st.plain_buf) {
        g_st.rx.buf = g_st.recv_buf;
        g_st.rx.cap = VSTREAM_RECV_BUF;
        vstream_rx_reset(&g_st.rx);
        return true;
    }
    Free(g_st.stream_buf);
    Free(g_st.recv_buf);
    Free(g_st.plain_buf);
    // Nulled so that no freed pointer stays behind; the next GetVStreamerInstance call allocates
    // again.
    g_st.stream_buf = g_st.recv_buf = g_st.plain_buf = nullptr;
    return false;
}

bool thread_start(void)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, STREAMER_STACK);
    pthread_t tid;
    int ret = pthread_create(&tid, &attr, ThreadStreaming, nullptr);
    pthread_attr_destroy(&attr);
    if (ret != 0)
        return false;
    pthread_detach(tid);  // lives for the life of the process
    return true;
}

}  // namespace

// The lock is held through the whole setup, so a second caller waits and then gets the finished
// object. On failure initialised stays 0, null is returned, and a later call tries again.
vamo_streamer_t *GetVStreamerInstance(void)
{
    std::lock_guard<std::mutex> g(g_st.create_lock);
    if (g_st.obj.initialised)
        return &g_st.obj;
    PR_NOTICE("tstream init start");
    g_st.packager = GetPackagerInstance(0, 0);
    g_st.enc = GetEncryptorInstance();
    g_st.moto = GetMotoMqttIntf();
    vamo_streamer_t &o = g_st.obj;
    o.SetMediaSetting = SetMediaSetting;
    o.FillCloudGwSkills = FillCloudGwSkills;
    o.SetServerAddr = SetServerAddr;
    o.StartStreaming = StartStreaming;
    o.StopStreaming = StopStreaming;
    o.PauseStreaming = PauseStreaming;
    o.ResumeStreaming = ResumeStreaming;
    o.RegisterCallBack = RegisterCallBack;
    o.SendMotoMsg = SendMotoMsg;
    // Registered before the thread exists. A message that comes this early only changes g_st.req,
    // which waits for the first take_requests.
    if (g_st.moto && g_st.moto->module_regist)
        g_st.moto->module_regist(MOTO_MODULE_NAME, moto_handler);
    if (!buffers_alloc()) {
        PR_ERR("fail to malloc buffer for streaming");
        return nullptr;
    }
    // Comes after the buffers, which the thread uses without testing them for null.
    if (!thread_start()) {
        PR_ERR("create streamer thread failed");
        return nullptr;
    }
    o.initialised = 1;
    PR_NOTICE("tstream init done");
    return &o;
}

int ProcessMqttMessage(cJSON *data)
{
    // Held over the whole change, so take_requests cannot copy a half-written request.
    std::lock_guard<std::mutex> g(g_st.req_lock);
    // A stop names the session last asked for: the one that runs, or the one a new request
    // has put in its place. Compared with the running one instead, a stop for the session
    // being replaced would cancel the new request, and a stop for the new one would let it
    // connect.
    return vstream_request_apply(&g_st.req, g_st.paused.load(), g_st.req.session, data);
}

// Counts a viewer from the connect attempt on, through the handshake, not just while frames flow.
int vamo_ipc_streamer_online_num(void) { return g_st.state.load() != VSTREAM_ST_IDLE ? 1 : 0; }

// Null turns the local file off. The path is read at the next connect, so an open session keeps
// writing to the file it has.
void cloud_streamer_set_local_file(const char *device_path)
{
    std::lock_guard<std::mutex> g(g_local_lock);
    g_local_path = device_path ? device_path : "";
}
