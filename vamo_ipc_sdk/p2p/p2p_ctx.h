// The transfer module's state and the P2P wire codes it keeps media parameters in. One
// record, written at start-up before any module thread runs; afterwards the run states and the
// online count are atomics the threads share without a lock, the talk record has its lock and
// each slot has its own mutex (p2p_slot.h).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "lock/lock.h"
#include "log_seq.h"
#include "vamo_p2p/vamo_p2p_rtc.h"
#include "vamo_ipc_p2p.h"
#include "vamo_ipc_p2p_auth.h"

struct p2p_session_slot_t;  // p2p_slot.h

// ---- wire codes -------------------------------------------------------------------------------

constexpr uint32_t P2P_WIRE_VIDEO_H264 = 0x12;
constexpr uint32_t P2P_WIRE_VIDEO_H265 = 0x14;  // every other video code is packed as H.264
constexpr uint32_t P2P_WIRE_AUDIO_PCM = 0x81;
constexpr uint32_t P2P_WIRE_AUDIO_AAC = 0x83;
constexpr uint32_t P2P_WIRE_AUDIO_G711U = 0x85;  // SDK 105
constexpr uint32_t P2P_WIRE_AUDIO_G711A = 0x86;

// SDK code -> wire code, each with its fallback for values outside the table (logged).
uint32_t __p2p_video_codec_trans(uint32_t sdk);     // 1..4 -> 0x11..0x14, else 0x12
uint32_t __p2p_audio_codec_trans(uint32_t sdk);     // 101..109 -> 0x81..0x89, else 0x81
uint32_t __p2p_audio_sample_trans(uint32_t hz);     // 8000..48000 -> 0..8, else 0
uint32_t __p2p_audio_databits_trans(uint32_t bits); // 8, 16 -> 0, 1, else 1
uint32_t __p2p_audio_channel_trans(uint32_t ch);    // 0, 1 -> 0, 1, else 0
// Wire code -> SDK code (the talk path).
uint32_t __p2p_audio_codec_trans2(uint32_t wire);     // 0x80..0x89 -> 100..109, else 101
uint32_t __p2p_audio_sample_trans2(uint32_t code);    // 0..8 -> Hz, else 0
uint32_t __p2p_audio_databits_trans2(uint32_t code);  // 0, 1 -> 8, 16, else 16
uint32_t __p2p_audio_channel_trans2(uint32_t code);   // 0, 1 kept, else 0

// Whether a wire audio code is sent as PCM / G.711 payloads (0x81, 0x85, 0x86).
bool p2p_wire_audio_is_g711(uint32_t wire);

// ---- channels, stream indexes, close reasons ---------------------------------------------------

constexpr int P2P_CH_CMD = 0;
constexpr int P2P_CH_VIDEO = 1;
constexpr int P2P_CH_AUDIO = 2;
constexpr int P2P_CH_DOWNLOAD = 3;
constexpr int P2P_CH_COUNT = 4;

constexpr int P2P_STREAM_MAIN = 4;  // ring-buffer channel 0
constexpr int P2P_STREAM_SUB = 2;   // ring-buffer channel 1
constexpr int P2P_STREAM_THIRD = 1; // ring-buffer channel 2

constexpr int P2P_RB_READER_BASE = 5;  // ring-buffer reader = client index + 5

enum p2p_close_reason_e {
    P2P_CLOSE_THREAD_FAIL = 3,
    P2P_CLOSE_NO_SLOT = 4,
    P2P_CLOSE_AUTH_FAIL = 5,
    P2P_CLOSE_IDLE = 8,
    P2P_CLOSE_USER = 9,
    P2P_CLOSE_QUIT = 10,
    P2P_CLOSE_SECRET = 11,
};

// Separator between the P2P password and the local key in the WebRTC authentication key.
constexpr const char *P2P_WEBRTC_KEY_SEP = ":";

// ---- "p2p_mod" log sequence steps ----------------------------------------------------------------

enum p2p_log_step_e {
    P2P_STEP_AUTH = 1,
    P2P_STEP_TYPE = 2,
    P2P_STEP_LIB_START = 4,
    P2P_STEP_SPEAKER_FAIL = 5,
    P2P_STEP_DETECT_FAIL = 6,
    P2P_STEP_INIT_DONE = 7,
    P2P_STEP_LISTEN = 16,
    P2P_STEP_ADMIT_REJECT = 17,
    P2P_STEP_NO_SLOT = 18,
    P2P_STEP_MEDIA_THREAD_FAIL = 19,
    P2P_STEP_CMD_THREAD_FAIL = 20,
    P2P_STEP_PB_QUERY = 21,
    P2P_STEP_CMD_LIVE = 22,
    P2P_STEP_CMD_PB = 23,
    P2P_STEP_CMD_TALK = 24,
    P2P_STEP_CMD_CLARITY = 25,
    P2P_STEP_MEDIA_START = 31,
    P2P_STEP_IFRAME_SENT = 32,
    P2P_STEP_AUDIO_SENT = 33,
    P2P_STEP_CMD_END = 41,
    P2P_STEP_SLOT_CLEAN = 42,
    P2P_STEP_SECRET = 43,
    P2P_STEP_CLOSE_ALL = 44,
    P2P_STEP_QUIT = 45,
    P2P_STEP_DETECT_CLOSE = 52,
    P2P_STEP_DETECT_ROUND = 61,  // + client index
};

// Record a step in "p2p_mod" (nothing while the sequence does not exist). Error steps upload
// the sequence and reset it.
void p2p_log_normal(const log_seq_step_t &step);
void p2p_log_error(const log_seq_step_t &step);

// ---- threads ----------------------------------------------------------------------------------

constexpr int P2P_RUN_STOPPED = 0;
constexpr int P2P_RUN_RUNNING = 1;
constexpr int P2P_RUN_STOP = 2;  // stop requested

struct p2p_thread_t {
    pthread_t tid;
    int started;              // tid is valid until joined
    std::atomic<int> run;     // P2P_RUN_*
};

// Starts fn with a 1 MiB stack and run state 1: 0 or the pthread error (negative).
int p2p_thread_start(p2p_thread_t *t, void *(*fn)(void *), void *arg);
// Joins a started thread; one never started is logged "pthread [%d] exit error".
void __p2p_thread_exit(p2p_thread_t *t);

// ---- module state -------------------------------------------------------------------------------

constexpr int P2P_VIDEO_STREAMS = 8;
constexpr int P2P_AUDIO_CHANNEL = 9;  // ring-buffer channel of the audio

// Media parameters in wire codes (fps, GOP, bitrate kbps, width, height as given).
struct p2p_media_table_t {
    uint32_t video_codec[P2P_VIDEO_STREAMS];
    uint32_t video_fps[P2P_VIDEO_STREAMS];
    uint32_t video_gop[P2P_VIDEO_STREAMS];
    uint32_t video_bitrate[P2P_VIDEO_STREAMS];
    uint32_t video_width[P2P_VIDEO_STREAMS];
    uint32_t video_height[P2P_VIDEO_STREAMS];
    uint32_t audio_codec;
    uint32_t audio_sample;
    uint32_t audio_databits;
    uint32_t audio_channel;
};
static_assert(sizeof(p2p_media_table_t) == 52 * 4, "saved media table: 52 words");

// Talk format in wire codes.
struct p2p_talk_format_t {
    uint32_t codec;
    uint32_t sample;
    uint32_t databits;
    uint32_t channel;
};

// Talk-back: the session that holds it, module-wide. One lock over the whole record: a command
// thread holds it across a talk start's or stop's decision (the owner read, the application
// told, the owner written), so two sessions never both take talk; the speaker thread copies the
// record under it and clears the owner or the talk under it.
struct p2p_talk_record_t {
    lock_mutex_t lock;
    int32_t owner GUARDED_BY(lock) = -1;     // session handle, -1 none
    int32_t owner_open GUARDED_BY(lock) = 0; // the owner's session-open flag
    uint32_t req_id GUARDED_BY(lock) = 0;    // request id of the talk start
    int32_t active GUARDED_BY(lock) = 0;
    // Talk starts accepted, each a new talk to count; the count after a start is that talk's
    // number, which its events carry.
    uint32_t starts GUARDED_BY(lock) = 0;
    // The number of a talk the application can no longer carry, 0 none: asked without the lock
    // (from the application's GUI thread, which must not wait behind a talk decision), ended by
    // the speaker thread under it.
    std::atomic<uint32_t> end_asked{0};
};

// The speaker thread's own state: the talk it serves as it last copied it, and its count of
// that talk's frames. No lock: that thread alone uses it.
struct p2p_speaker_state_t {
    int32_t owner;       // whose channel the frame being collected comes from
    uint32_t req_id;     // request id of the talk start
    uint32_t starts;     // the talk start the count belongs to
    uint32_t frame_cnt;
    uint32_t first_ms;   // wall clock of the first frame
    uint64_t first_ts;   // timestamp of the first frame
};

// The talk-back owner now (under the record's lock).
int32_t p2p_talk_owner(p2p_talk_record_t &talk) EXCLUDES(talk.lock);
// Clears the record (no talk, no owner, no start counted).
void p2p_talk_clear(p2p_talk_record_t &talk) EXCLUDES(talk.lock);

struct p2p_transfer_ctx_t {
    uint32_t max_clients;
    std::atomic<int> inited;
    p2p_thread_t listen;
    p2p_thread_t speaker;
    p2p_thread_t detector;
    p2p_talk_format_t talk;
    std::atomic<int> online_cnt;  // sessions with running threads
    int two_stream;               // ring-buffer channels 0 and 1 both enabled
    int def_live_mode;
    p2p_media_table_t media;
    p2p_talk_record_t talk_rec;
    p2p_speaker_state_t speaker_st;
    std::atomic<int> secret_mode;
    log_seq *log;  // "p2p_mod"
    vamo_ipc_p2p_auth_t auth;
    vamo_ipc_p2p_auth_param_t auth_param;
    vamo_ipc_p2p_event_cb on_event;
    vamo_ipc_talk_audio_cb on_talk_audio;
    p2p_session_slot_t *slots;  // max_clients records (Malloc)
};

// The one module state.
p2p_transfer_ctx_t &p2p_ctx(void);

// The application's event callback: its answer, or -1 when none is set.
int p2p_event_raise(int event, void *arg);

// Default stream index of a new session: sub stream when both streams run and the default live
// mode is 0, else the main stream.
int p2p_default_stream_index(void);

// Fills the saved media table from the init record's media info (logged per stream).
void __p2p_avinfo_transfer_save(const vamo_ipc_media_info_t *info, p2p_media_table_t *out);

// ---- start-up pieces ------------------------------------------------------------------------------

// The speaker thread (talk-back from the owning session); arg unused.
void *__p2p_sessions_speaker_task(void *arg);

// Starts the P2P library with the module's options, registers the signalling inputs and
// starts the listen thread: 0; -1 no gateway record; -2 library start failed; -3 no listen
// thread.
int __p2p_v3_login_init(void);

// Library options from the module state: local id (first 26 bytes of the device id), the
// callbacks, the AES hooks (only with a registered hardware set; else the library's
// software AES), 4 channels with their buffer sizes, max clients sessions, stream 0's bitrate.
void p2p_rtc_options_fill(const char *dev_id, vamo_p2p_rtc_options_t *opt);

constexpr int P2P_LIB_CHANNELS = 4;
constexpr uint32_t P2P_SEND_BUF_SIZES[P2P_LIB_CHANNELS] = {4096, 132422, 132422, 132422};
constexpr uint32_t P2P_RECV_BUF_SIZES[P2P_LIB_CHANNELS] = {4096, 1024, 32768, 1024};
constexpr size_t P2P_LOCAL_ID_LEN = 26;
constexpr int P2P_LOG_TEXT_MAX = 5120;  // library log texts at or above are dropped
constexpr int P2P_SIGNAL_PROTOCOL = 302;

// Callbacks handed to the library.
void vamo_p2p_rtc_signaling_cb(const char *to, const char *text, int len);
void vamo_p2p_rtc_moto_signaling_cb(const char *moto_id, const char *text, int len);
void vamo_p2p_lan_signaling_cb(const char *to, const char *text, int len);
void vamo_p2p_rtc_log_cb(const char *text, int len);
int vamo_p2p_rtc_auth(const char *id, int id_len, const char *auth, int auth_len);
int vamo_p2p_hw_aes_create(void **ctx, const char *mode, const char *direction, const uint8_t *key,
                           int key_bits);
void vamo_p2p_hw_aes_destroy(void *ctx);
int vamo_p2p_hw_aes_encrypt(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out);
int vamo_p2p_hw_aes_decrypt(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out);

// Signalling inputs: protocol-302 MQTT messages and local-network frames.
int gw_p2p_mqtt_data_cb(const char *peer, const char *text, uint32_t len);
void lan_p2p_frm_data_cb(int sock, const char *peer, const char *text, uint32_t len);

// WebRTC caller check: 0 when auth (auth_len bytes) is the Base64 HMAC-SHA256 of the id text
// (up to its NUL, at most id_len bytes) under key, else -1.
constexpr int P2P_HMAC_B64_LEN = 44;
int vamo_p2p_rtc_auth_check(const char *id, int id_len, const char *auth, int auth_len, const char *key);
// HMAC-SHA256 of data under key, Base64 into out (P2P_HMAC_B64_LEN + 1 bytes): 0 or -1.
int vamo_ipc_webrtc_hmac_sign(const char *key, const uint8_t *data, size_t len, char *out);

// The application's event callback as the cloud streamer calls it: its session counts as a
// live viewer from its start event until its stop event was told, and while its stop is told.
int p2p_streamer_event(int event, void *arg);

// Tests only: the application's callback the streamer's events reach, as its start sets it.
void p2p_streamer_event_cb_set_for_test(vamo_ipc_p2p_event_cb cb);

// Tests only: frees what a start-up left and clears the module state without the library.
void p2p_transfer_reset_for_test(void);
