// The cloud streamer: live audio and video to the cloud's media gateway over one TCP
// connection, on request of the cloud (moto MQTT module "wg"). The gateway and the device
// prove themselves to each other with HMAC-SHA256 signatures; every frame's payload is
// encrypted under the media key (cloud_encrypt.h) and signed with the device's local key.
// One process-wide object with its own thread; SDK code: 0 or a negative code.
//
// The wire codec below is pure (no socket, no clock): the streamer thread and the tests use it.
#pragma once

#include <cstdint>

#include "cloud_encrypt.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_p2p.h"

struct cJSON;

// ---- wire format (all integers big-endian) ------------------------------------------------

constexpr uint32_t VSTREAM_VERSION = 1;
constexpr int VSTREAM_SIGN_LEN = 32;       // HMAC-SHA256
constexpr int VSTREAM_SESSION_LEN = 32;    // user name, password and session id
constexpr int VSTREAM_RANDOM_LEN = 32;     // the device random, hex
constexpr int VSTREAM_GW_TEXT_MAX = 64;    // the gateway's random and signature
constexpr int VSTREAM_SIGN_HEX_LEN = 64;   // SignString output
constexpr int VSTREAM_SIGN_TAIL = 16;      // bytes of the payload's end covered by the signature
constexpr uint32_t VSTREAM_RECV_BUF = 4200;
constexpr uint32_t VSTREAM_STREAM_BUF_DEFAULT = 307304;  // channel 0 not set up

enum vstream_frame_type_e : uint32_t {
    VSTREAM_FRAME_VIDEO = 0,
    VSTREAM_FRAME_IFRAME = 1,
    VSTREAM_FRAME_AUDIO = 3,
    VSTREAM_FRAME_CMD = 4,
};

enum vstream_cmd_e : uint32_t {
    VSTREAM_CMD_AUTH_REQ = 0,
    VSTREAM_CMD_AUTH_CHALLENGE = 1,
    VSTREAM_CMD_AUTH_ANSWER = 2,
    VSTREAM_CMD_AUTH_DONE = 3,
    VSTREAM_CMD_STOP = 4,
    VSTREAM_CMD_STREAM_TYPE = 5,
    VSTREAM_CMD_TALK = 6,
};

// Stream types: bits of the wanted-streams mask, in serving order.
constexpr int VSTREAM_TYPES = 4;
constexpr uint32_t VSTREAM_TYPE_AUDIO = 1, VSTREAM_TYPE_MAIN = 2, VSTREAM_TYPE_SUB = 4, VSTREAM_TYPE_THIRD = 8;

// Session states.
enum vstream_state_e : int32_t {
    VSTREAM_ST_IDLE = 0,
    VSTREAM_ST_CONNECT = 1,
    VSTREAM_ST_DISCONNECT = 2,
    VSTREAM_ST_AUTH_REQ = 3,     // connected, auth request to send
    VSTREAM_ST_AUTH_ANSWER = 4,  // gateway verified, auth answer to send
    VSTREAM_ST_WAIT = 5,         // waiting for the gateway
    VSTREAM_ST_STREAMING = 6,
};

// Request flag.
constexpr int32_t VSTREAM_REQ_NONE = 0, VSTREAM_REQ_NEW = 1, VSTREAM_REQ_STOP = 2;

// Byte layouts of the frame heads (fields are byte arrays: no padding, big-endian by hand).
struct vstream_wire_hdr_t {
    uint8_t version[4];
    uint8_t type[4];
    uint8_t length[4];  // everything after this header
    char iv[16];        // lower-case hex
};
struct vstream_wire_cmd_t {
    vstream_wire_hdr_t hdr;
    uint8_t cmd_id[4];
    char session[VSTREAM_SESSION_LEN];  // not NUL-terminated when 32 characters long
};
struct vstream_wire_audio_t {
    vstream_wire_hdr_t hdr;
    uint8_t stream_type[4];
    uint8_t seq_no[4];
    uint8_t bits[4];
    uint8_t sample_rate[4];
    uint8_t codec[4];
    uint8_t zero[4];
    uint8_t timestamp[8];
    uint8_t pts[8];
};
struct vstream_wire_video_t {
    vstream_wire_hdr_t hdr;
    uint8_t stream_type[4];
    uint8_t seq_no[4];
    uint8_t frame_type[4];
    uint8_t codec[4];
    uint8_t width[4];
    uint8_t height[4];
    uint8_t fps[4];
    uint8_t timestamp[8];
    uint8_t pts[8];
};
static_assert(sizeof(vstream_wire_hdr_t) == 28, "common header");
static_assert(sizeof(vstream_wire_cmd_t) == 64, "command head");
static_assert(sizeof(vstream_wire_audio_t) == 68, "audio head");
static_assert(sizeof(vstream_wire_video_t) == 72, "video head");

constexpr uint32_t VSTREAM_HDR_LEN = sizeof(vstream_wire_hdr_t);
constexpr uint32_t VSTREAM_CMD_HEAD = sizeof(vstream_wire_cmd_t);
constexpr uint32_t VSTREAM_AUDIO_HEAD = sizeof(vstream_wire_audio_t);
constexpr uint32_t VSTREAM_VIDEO_HEAD = sizeof(vstream_wire_video_t);
// A command without payload: id and session id only.
constexpr uint32_t VSTREAM_CMD_BARE_LEN = VSTREAM_CMD_HEAD - VSTREAM_HDR_LEN;
static_assert(VSTREAM_CMD_BARE_LEN == 36, "bare command length");
// Shortest lengths of a received command and talk-audio frame with payload.
constexpr uint32_t VSTREAM_CMD_MIN_LEN = 85;
constexpr uint32_t VSTREAM_AUDIO_MIN_LEN = 89;
// What a media frame adds to its payload at most: head, a padding block, signature.
constexpr uint32_t VSTREAM_MEDIA_OVERHEAD = VSTREAM_VIDEO_HEAD + CLOUD_ENC_BLOCK + VSTREAM_SIGN_LEN;

// The parsed common header.
struct vstream_hdr_t {
    uint32_t version;
    uint32_t type;
    uint32_t length;
    char iv[CLOUD_ENC_IV_LEN];
};

// What a media frame describes besides its bytes.
struct vstream_media_t {
    uint32_t frame_type;   // 0, 1 (video) or 3 (audio)
    uint32_t stream_type;  // 1, 2, 4 or 8
    uint32_t seq_no;
    uint32_t codec;
    uint32_t width, height, fps;       // video
    uint32_t bits, sample_rate;        // audio
    uint64_t timestamp;
    uint64_t pts;
};

// The keys a frame is built or checked with. encrypt draws a fresh IV per call.
struct vstream_keys_t {
    cloud_enc_encrypt_fn encrypt;
    cloud_enc_decrypt_fn decrypt;
    const char *local_key;  // 16 characters: the HMAC key of every frame
};

uint32_t vstream_get_u32(const uint8_t *p);
uint64_t vstream_get_u64(const uint8_t *p);
void vstream_put_u32(uint8_t *p, uint32_t v);
void vstream_put_u64(uint8_t *p, uint64_t v);

// HMAC-SHA256 of text under key as 64 lower-case hex characters (and a NUL): 0 or -1.
int SignString(const char *key, const char *text, char out[VSTREAM_SIGN_HEX_LEN + 1]);
// The frame signature: HMAC-SHA256 under the local key over the head (head_len bytes) and the
// last 16 bytes of the encrypted payload. 0 or -1.
int vstream_frame_sign(const char *local_key, const uint8_t *frame, uint32_t head_len, uint32_t payload_len,
                       uint8_t sig[VSTREAM_SIGN_LEN]);
// A received frame's signature (after its payload) checked in constant time: 0, or -1.
int CheckRecvSignature(const char *local_key, const uint8_t *frame, uint32_t head_len, uint32_t total_len);

void vstream_hdr_parse(const uint8_t *buf, vstream_hdr_t *out);
// A command frame with an encrypted JSON payload and signature: its length, or 0 (no room,
// encryption failed).
uint32_t vstream_build_cmd(uint8_t *buf, uint32_t cap, uint32_t cmd_id, const char *session, const char *json,
                           const vstream_keys_t *keys);
// A command frame without payload (length field 36): its length (64) or 0.
uint32_t vstream_build_bare_cmd(uint8_t *buf, uint32_t cap, uint32_t cmd_id, const char *session);
// An audio or video frame: its length; 0 when the frame does not fit cap, -1 encryption or
// signature failed, -2 a frame type other than 0, 1 or 3.
int64_t vstream_build_media(uint8_t *buf, uint32_t cap, const vstream_media_t *m, const uint8_t *data,
                            uint32_t size, const vstream_keys_t *keys);

// The receive side: header first, then exactly "length" more bytes, gathered over as many
// reads as needed into a buffer of cap bytes. A length that does not fit the buffer is a
// framing error, found before any byte of the body is read.
struct vstream_rx_t {
    uint8_t *buf;
    uint32_t cap;
    uint32_t have;
    uint32_t want;  // header + length once the header is in; 0 before
};
enum vstream_rx_e { VSTREAM_RX_MORE = 0, VSTREAM_RX_FRAME = 1, VSTREAM_RX_TOO_LONG = -1 };
void vstream_rx_reset(vstream_rx_t *rx);
// Where the next read goes and how many bytes it may take.
uint8_t *vstream_rx_space(vstream_rx_t *rx, uint32_t *room);
// n bytes were read: MORE, FRAME (a whole frame from buf[0], total rx->want bytes) or TOO_LONG.
int vstream_rx_commit(vstream_rx_t *rx, uint32_t n);

// The gateway's challenge checked: "authorization" is "name=signature,name=random". The
// expected signature is SignString(password, "user:session:devId:deviceRandom"). 0 with the
// gateway's signature and random copied out; -1 unexpected format; -2 signature mismatch.
struct vstream_auth_t {
    const char *user;
    const char *password;
    const char *session;
    const char *dev_id;
    const char *dev_random;
};
int vstream_check_server_auth(const vstream_auth_t *a, const char *authorization,
                              char gw_sign[VSTREAM_GW_TEXT_MAX + 1], char gw_random[VSTREAM_GW_TEXT_MAX + 1]);

// The talk-back format a talk command gives in its "audioCodec" object.
struct vstream_talk_format_t {
    uint32_t codec, sample_rate, bits, channels;
};
// The members "codecType", "sample", "dateBit" and "channels" given as numbers replace the
// format's; others leave theirs. A number that is no 32-bit unsigned value (negative, too
// large: its conversion would be undefined) refuses the whole object, and the format stays as
// it was: 0, or -2 refused.
int vstream_talk_format_apply(vstream_talk_format_t *fmt, const cJSON *codec);

// ---- the request from the cloud ----------------------------------------------------------------

constexpr int VSTREAM_HOST_MAX = 255;

struct vstream_request_t {
    int32_t flag;  // VSTREAM_REQ_*
    char moto_id[64 + 1];
    char enc_key_md5[CLOUD_ENC_DIGEST_LEN + 1];
    char host[VSTREAM_HOST_MAX + 1];
    uint16_t port;
    char user[VSTREAM_SESSION_LEN + 1];
    char password[VSTREAM_SESSION_LEN + 1];
    char session[VSTREAM_SESSION_LEN + 1];
    uint32_t mask;
};

// The "wg" message applied to a request record: 0 or -2 (see ProcessMqttMessage).
// current_session: the session id a stop must name, the one last asked for.
int vstream_request_apply(vstream_request_t *req, int paused, const char *current_session, cJSON *data);

// ---- the streamer object ---------------------------------------------------------------------

// Talk-back audio: the record and the value 3 (the cloud streamer as source).
using vstream_talk_cb = int (*)(vamo_ipc_audio_frame_t *frame, int source);
constexpr int32_t VSTREAM_SOURCE = 3;  // first word of every event record, talk source

struct vamo_streamer_t {
    int32_t initialised;
    int (*SetMediaSetting)(const vamo_ipc_media_info_t *media);
    int (*FillCloudGwSkills)(void);
    int (*SetServerAddr)(const char *host, uint16_t port);
    int (*StartStreaming)(void);
    int (*StopStreaming)(void);
    int (*PauseStreaming)(void);
    int (*ResumeStreaming)(void);
    int (*RegisterCallBack)(vamo_ipc_p2p_event_cb on_event, vstream_talk_cb on_talk);
    int (*SendMotoMsg)(const char *text);
};

constexpr int VSTREAM_ERR_BUSY = -938;

// The streamer (created, its thread started and "wg" registered on the first call); NULL when
// its buffers could not be had.
vamo_streamer_t *GetVStreamerInstance(void);
// The "wg" moto handler (MQTT client thread): 0, or -2 for no message or a malformed one.
int ProcessMqttMessage(cJSON *data);
// 1 while a session is in progress (state not 0), else 0; 0 before the streamer exists.
int vamo_ipc_streamer_online_num(void);

// Tests only: frames of a request naming the host "local" go to this board file (appended).
// NULL (the default) turns it off: such a request then connects to a host named "local" like
// any other. Never reachable from a cloud message.
void cloud_streamer_set_local_file(const char *device_path);

// ---- the packager ------------------------------------------------------------------------------

struct vamo_packager_t {
    int32_t param0;
    int32_t param1;
    int (*Pack)(void);
};
constexpr int VSTREAM_PACK_UNSUPPORTED = -3;

// The process-wide packager (its two parameters kept on the first call). Pack answers -3.
vamo_packager_t *GetPackagerInstance(int32_t param0, int32_t param1);
