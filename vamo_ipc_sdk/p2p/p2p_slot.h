// P2P session slots: one per admitted phone, the 104-byte admission record a phone sends first on
// channel 0, the close reasons given to the library, and the pure parts of admission (record
// check, slot claim and release, the idle detector's decision) that the listen thread, the
// end of a session and the detector run on top of.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "log_seq.h"
#include "p2p_ctx.h"
#include "vamo_p2p/vamo_p2p_rtc.h"
#include "vamo_ipc_p2p_auth.h"

// ---- admission record ---------------------------------------------------------------------------

constexpr uint32_t P2P_AUTH_MAGIC = 0x12345678;
constexpr size_t P2P_AUTH_RECORD_LEN = 104;
constexpr size_t P2P_AUTH_USER_LEN = 32;
constexpr size_t P2P_AUTH_PASSWD_LEN = 64;
constexpr size_t P2P_AUTH_DIGEST_HEX_LEN = 32;  // lowercase hex MD5
// Between the P2P password and the local key in the text whose MD5 a phone sends. The phone
// side must use the same.
constexpr const char P2P_AUTH_DIGEST_SEPARATOR[] = "||";

// Little-endian on the wire; the board and the host are little-endian, so the record is read
// in place after a length check.
struct p2p_auth_user_info_t {
    uint32_t magic;
    uint32_t reserved;  // not read
    char user[P2P_AUTH_USER_LEN];
    char passwd[P2P_AUTH_PASSWD_LEN];
};
static_assert(sizeof(p2p_auth_user_info_t) == P2P_AUTH_RECORD_LEN, "admission record size");
static_assert(offsetof(p2p_auth_user_info_t, user) == 8, "admission record user offset");
static_assert(offsetof(p2p_auth_user_info_t, passwd) == 40, "admission record passwd offset");

enum p2p_admit_result_e {
    P2P_ADMIT_OK = 0,
    P2P_ADMIT_BAD_ARG = -1,
    P2P_ADMIT_SHORT = -2,   // fewer than 104 bytes
    P2P_ADMIT_MAGIC = -3,   // wrong magic number
    P2P_ADMIT_USER = -4,    // user name differs (or is not terminated in its field)
    P2P_ADMIT_PASSWD = -5,  // digest differs (or is not terminated in its field)
};

// Copies the first 104 bytes of buf into rec. P2P_ADMIT_SHORT when len < 104.
int p2p_admit_parse(const uint8_t *buf, size_t len, p2p_auth_user_info_t *rec);
// The 32 lowercase hex digits of MD5(password + separator + local key), NUL-terminated.
// 0, or -1 for NULL arguments.
int p2p_admit_digest(const char *passwd, const char *local_key, char out[P2P_AUTH_DIGEST_HEX_LEN + 1]);
// Checks magic, user name and digest against the device's P2P credentials. Secrets are not
// logged; the comparison of the digest takes the same time wherever it differs.
int p2p_admit_check(const p2p_auth_user_info_t *rec, const vamo_ipc_p2p_auth_t *auth);

// ---- close reasons given to vamo_p2p_rtc_close --------------------------------------------------
// Beside those of p2p_ctx.h (3 thread start failed, 4 no free slot, 5 admission failed,
// 8 detector, 9 close all, 10 quit, 11 secret mode set).
constexpr int P2P_CLOSE_SECRET_MODE = 2;     // a session arrived in secret mode
constexpr int P2P_CLOSE_CMD_ENDED = 6;       // the command thread ended
constexpr int P2P_CLOSE_WEBRTC_REFUSED = 7;  // the WebRTC glue refused the viewer

// ---- session slot -------------------------------------------------------------------------------

enum p2p_slot_state_e { P2P_SLOT_FREE = 0, P2P_SLOT_CONNECTED = 1, P2P_SLOT_STREAMING = 2 };
// Run states of the slot's threads: P2P_RUN_* of p2p_ctx.h (1 running, 2 stop requested).

// Stream flags.
constexpr uint32_t P2P_STREAM_LIVE_VIDEO = 0x01;
constexpr uint32_t P2P_STREAM_LIVE_AUDIO = 0x02;
constexpr uint32_t P2P_STREAM_PLAYBACK = 0x04;
constexpr uint32_t P2P_STREAM_PLAYBACK_AUDIO = 0x08;
constexpr uint32_t P2P_STREAM_PLAYBACK_PAUSED = 0x10;

// Download state bits.
constexpr uint32_t P2P_DOWNLOAD_STARTED = 0x01;
constexpr uint32_t P2P_DOWNLOAD_STOPPED = 0x02;
constexpr uint32_t P2P_DOWNLOAD_PAUSED = 0x04;
constexpr uint32_t P2P_DOWNLOAD_RESUMED = 0x08;
constexpr uint32_t P2P_DOWNLOAD_CANCELLED = 0x10;

// Stream index (clarity, P2P_STREAM_MAIN / SUB / THIRD of p2p_ctx.h) -> ring-buffer channel:
// 4 -> 0, 2 -> 1, 1 -> 2, anything else 0.
int p2p_clarity_channel(int clarity);

constexpr size_t P2P_RTP_BUF_LEN = 1378;
constexpr size_t P2P_CMD_HEADER_LEN = 20;
constexpr size_t P2P_CONN_INFO_LEN = 8;
constexpr uint32_t P2P_VIDEO_FRAME_DEFAULT = 307200;  // when the ring buffer knows no largest frame

// P2P sessions read the media ring buffer through reader slots 5..9: a slot's reader is its
// client index + P2P_RB_READER_BASE, so only the first five slots have one.
constexpr int P2P_RB_USER_COUNT = 5;
// Ring-buffer reader of a client index, or -1 when the client has none.
int p2p_slot_rb_user(int client);

struct p2p_session_slot_t {
    pthread_mutex_t mutex;  // guards state, flags, buffers and session_open
    int32_t handle;         // the library's session handle

    pthread_t cmd_tid;
    std::atomic<int> cmd_run;    // P2P_RUN_*
    // Set when the listen thread starts the command thread (and by the thread itself), cleared
    // as the thread's last touch of the slot, after the slot has been cleaned: a slot is given
    // out again, and the table freed at quit, only after that.
    std::atomic<int> cmd_alive;

    std::atomic<int32_t> state;   // p2p_slot_state_e
    std::atomic<uint32_t> flags;  // P2P_STREAM_*
    // Set from just before the live video start event until live video is on: the live viewer
    // count (vamo_ipc_get_live_viewer_num) counts the session while the application hears of its
    // start.
    std::atomic<int> live_starting;
    // Set by the session's first month query: the application holds the client's recordings
    // (and the playback screen) from then on, and the session's end lets them go.
    std::atomic<int> pb_asked;

    uint8_t *video_buf;  // frame buffer, allocated on first use
    uint32_t video_buf_len;
    void *nalu;  // NAL unit record of the frame being packed (the RTP packers' record)

    uint8_t *video_rtp;  // P2P_RTP_BUF_LEN bytes
    uint32_t video_rtp_len;
    uint32_t video_req_id;
    uint8_t *audio_rtp;  // P2P_RTP_BUF_LEN bytes
    uint32_t audio_rtp_len;
    uint32_t audio_req_id;
    uint8_t *audio_work;  // P2P_RTP_BUF_LEN bytes
    // One audio frame at a time in the audio buffer and its times, from packing to the last
    // send: live audio (the media thread) and playback audio (the application's playback
    // thread) may both be on. Taken before the mutex.
    std::mutex audio_pack;

    // Frames being packed and sent (the media thread's, a playback thread's): 0 when idle.
    std::atomic<int> sending;
    int client;                // slot number, kept when the slot is cleaned

    uint8_t pb_header[P2P_CMD_HEADER_LEN];  // playback start request's header

    int video_iframe;
    uint64_t video_pts;
    uint64_t video_ts_ms;
    std::atomic<uint32_t> iframes_sent;
    uint64_t audio_pts;
    uint64_t audio_ts_ms;
    std::atomic<uint32_t> audio_sent;

    int clarity;  // stream index, P2P_STREAM_MAIN / SUB / THIRD

    pthread_t media_tid;
    std::atomic<int> media_run;  // P2P_RUN_*
    // Set when the listen thread starts the media thread (and by the thread itself), cleared by
    // the thread when it ends: the teardown waits on it without a start-up race.
    std::atomic<int> media_alive;
    std::atomic<int> media_alive2;  // also waited on at the end of a session

    uint8_t conn_info[P2P_CONN_INFO_LEN];
    std::atomic<int> session_open;  // 1 while the library session exists

    uint32_t dl_req_id;
    std::atomic<uint32_t> dl_state;  // P2P_DOWNLOAD_*
    // Set by the phone's download stop or cancel, cleared by a download start: a block waiting
    // for room on channel 3 gives up on it.
    std::atomic<int> dl_halt;
    std::mutex dl_block;  // one download block of the client at a time; taken before the mutex
    uint8_t *dl_buf;
    uint32_t dl_buf_len;
    uint8_t dl_header[P2P_CMD_HEADER_LEN];
};

// The slot table: count zeroed slots with their client index, the default stream index and an
// initialised mutex (NULL when out of memory); freed with every slot's buffers and mutex.
p2p_session_slot_t *p2p_slot_table_alloc(int count, int default_clarity);
void p2p_slot_table_free(p2p_session_slot_t *slots, int count);

// Sets every field but the mutexes and the sending count to its free value, keeps client and
// cmd_alive and puts the given default stream index. cmd_alive belongs to the command thread's
// life: a cleaned slot is given out again only once its command thread has cleared it. Frees
// nothing: the caller frees the buffers first (p2p_slot_free_buffers).
void p2p_slot_reset(p2p_session_slot_t *slot, int default_clarity);
// Frees the RTP buffers, the audio work buffer, the frame buffer and the NAL record.
void p2p_slot_free_buffers(p2p_session_slot_t *slot);

// First free slot that has a ring-buffer reader: its index, or -1. Claims it under its mutex
// (state 1, handle stored, session open) so two callers never get one slot.
int p2p_slot_claim(p2p_session_slot_t *slots, int count, int32_t handle);
// Count of slots whose state is not free.
int p2p_slot_connected(const p2p_session_slot_t *slots, int count);
// Count of slots receiving live video: live video on, or its start being announced. Each slot
// is read under its mutex.
int p2p_slot_live(p2p_session_slot_t *slots, int count);

// ---- idle detector ------------------------------------------------------------------------------

// A slot whose media counts stand still for more than this many rounds is closed.
constexpr uint32_t P2P_DETECT_STATIC_MAX = 119;
constexpr uint32_t P2P_DETECT_ROUND_SLEEPS = 100;   // sleeps per round
constexpr uint32_t P2P_DETECT_SLEEP_MS = 100;       // each sleep

struct p2p_detect_counter_t {
    uint32_t last;         // last seen count (audio frames + I-frames sent)
    uint32_t static_cnt;   // rounds without change
    int32_t handle;        // the session counted: another one in the slot starts afresh
};

// One detector round for one slot with its current count: 1 when the session must be closed
// (both values then cleared), else 0.
int p2p_detect_step(p2p_detect_counter_t *c, uint32_t count);

// ---- admission and session loops over the library ------------------------------------------

// What the listen thread, the end of a session and the detector call outside this module part:
// the library's session calls, the credentials report, the WebRTC glue, the slot's thread
// bodies, the talk-back stop, the ring buffer, the event callback and the "p2p_mod" sequence.
// The running module uses p2p_admit_default_ops (the real functions); tests hand in their own.
// A WebRTC viewer's hand-over is announced through announce(arg, event): event 0 once its slot
// is claimed and before its thread starts (nothing of the viewer comes before it), event 1
// when the thread then did not start.
using p2p_webrtc_announce_fn = void (*)(void *arg, int event);
// vamo_ipc_webrtc_create_session with the announcement (p2p_webrtc.cpp).
int p2p_webrtc_create_announced(int handle, const char *session_id, p2p_webrtc_announce_fn announce, void *arg);
struct p2p_admit_ops_t {
    int (*listen)(void);
    int (*session_info)(int handle, vamo_p2p_rtc_session_info_t *info);
    int (*recv)(int handle, int channel, void *buf, int *len, int timeout_ms);
    int (*close)(int handle, int reason);
    int (*update_pw)(const char *pw);
    // NULL while no WebRTC glue is built: a WebRTC viewer is then refused (reason 7).
    int (*webrtc_create)(int handle, const char *session_id, p2p_webrtc_announce_fn announce, void *arg);
    void *(*cmd_proc)(void *slot);
    void *(*media_proc)(void *slot);
    int (*speaker_stop)(p2p_session_slot_t *slot);
    void (*rb_clean_user)(int channel, int user);
    int (*event)(int event, void *arg);
    void (*log_normal)(const log_seq_step_t &step);
    void (*log_error)(const log_seq_step_t &step);
    // Makes a listen() blocked in another thread return (NULL: nothing to break).
    int (*listen_break)(void);
};
extern const p2p_admit_ops_t p2p_admit_default_ops;

// The state and calls one admission loop runs on.
struct p2p_admit_env_t {
    p2p_transfer_ctx_t *ctx;
    const p2p_admit_ops_t *ops;
};

// Stream index a new or cleaned slot starts with: sub stream when both streams run and the
// default live mode is 0, else the main stream.
int p2p_default_clarity(const p2p_transfer_ctx_t *ctx);

// Reads the 104-byte record from channel 0: up to 100 reads of 100 ms. 0, P2P_ADMIT_SHORT when
// 100 reads did not bring it, -1 when the phone closed the session.
int p2p_admit_get_userinfo(const p2p_admit_env_t *env, int handle, p2p_auth_user_info_t *rec);
// One accepted session, listen steps 2 to 9: 0 when the session got a slot and its threads, a
// WebRTC session handed on, or the close reason it was closed with. *resend is the listen
// thread's "password reported again" flag.
int p2p_admit_session(const p2p_admit_env_t *env, int handle, bool *resend);
// The listen loop: runs while the listen run state is 1; when it ends on a stop asked for (2)
// it sets the state to 0.
void p2p_admit_listen_loop(const p2p_admit_env_t *env);

// End of a session (the command thread's tail): events, talk-back stop, the media thread
// stopped and waited for; then the slot cleaned and freed.
void p2p_admit_session_stop(const p2p_admit_env_t *env, p2p_session_slot_t *slot);
void p2p_admit_session_clean(const p2p_admit_env_t *env, p2p_session_slot_t *slot);
// Waits until the sending flag has been seen clear twice in a row (30 ms steps, 300 at most).
void p2p_admit_wait_idle(p2p_session_slot_t *slot);
// Stops a started listen loop (run state 2, its listen broken) and waits in 30 ms steps until
// it has ended; after it the listen thread touches nothing of the module.
void p2p_admit_listen_stop(const p2p_admit_env_t *env);
// Quit's part over the slots: first the listen loop is stopped (p2p_admit_listen_stop), so no
// phone is given a slot behind the walk; then for each slot in turn, closes its session with
// reason 10 when it is connected and open, then waits in 30 ms steps until its command thread
// has left it ("wait for proc task exit..." every 100 rounds). After it no session thread
// touches the slot table or the log sequence.
void p2p_admit_quit_wait(const p2p_admit_env_t *env);

// One detector round over every slot (counters: one per slot, cleared when the slot's session
// has ended). The detector loop runs rounds while the detector run state is 1, 100 sleeps of
// 100 ms apart.
void p2p_admit_detect_round(const p2p_admit_env_t *env, p2p_detect_counter_t *counters);
void p2p_admit_detect_loop(const p2p_admit_env_t *env);

// ---- threads ------------------------------------------------------------------------------------
// The entries of the running module, over p2p_ctx() and p2p_admit_default_ops.

// Bodies the other parts of the module provide. Each takes its slot, detaches itself and ends
// by itself; the command thread ends with __p2p_session_all_stop and __p2p_session_init.
void *__p2p_sessions_proc(void *slot);   // command thread of a session
void *__p2p_video_send_proc(void *slot); // media thread of a session

// The listen thread (detaches itself) and the detector thread; arg unused.
void *__p2p_mqtt_listen_sessions(void *arg);
void *__p2p_session_detech(void *arg);

// End of a session: event callbacks, talk-back stop, wait for the media thread, clean the slot.
// Run by the command thread's tail.
void __p2p_session_all_stop(p2p_session_slot_t *slot);
void __p2p_session_init(p2p_session_slot_t *slot);
void __p2p_wait_concurr_idle(p2p_session_slot_t *slot);
// Talk-back stop of a session's end (the talk-back part provides it).
int __p2p_session_trans_speaker_stop(p2p_session_slot_t *slot);
