// The P2P transfer module: the device end of the phone app's peer-to-peer sessions. The
// application starts it once with the init record below and hears from it through two
// callbacks: the event callback (live view, playback, talk, download and query requests) and
// the talk-audio callback (audio from the phone). SDK code: 0 or a negative code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_ipc_api.h"

// Video frame record of the direct-send and playback entries.
struct vamo_ipc_video_frame_t {
    uint32_t codec;    // 2 H.264, 4 H.265
    uint32_t i_frame;  // 1 I-frame
    uint8_t *data;
    uint32_t size;
    uint64_t pts;
    uint64_t timestamp;  // ms
};

// Audio frame record: the talk-audio callback gets one per talk-back frame (pts and timestamp
// left 0); the direct-send and playback entries take it too.
struct vamo_ipc_audio_frame_t {
    uint32_t codec;        // SDK code (101..109; 105 G.711 mu-law)
    uint32_t sample_rate;  // Hz
    uint32_t databits;
    uint32_t channels;  // 0 mono
    uint8_t *data;
    uint32_t size;
    uint64_t pts;
    uint64_t timestamp;  // ms
};

// First argument of the event callback.
enum vamo_ipc_p2p_event_e {
    IPC_P2P_EVT_LIVE_VIDEO_START = 0,
    IPC_P2P_EVT_LIVE_VIDEO_STOP = 1,
    IPC_P2P_EVT_LIVE_AUDIO_START = 2,
    IPC_P2P_EVT_LIVE_AUDIO_STOP = 3,
    IPC_P2P_EVT_CLARITY_SET = 4,  // argument {1 main stream, 0 otherwise}
    IPC_P2P_EVT_PB_QUERY_MONTH = 8,
    IPC_P2P_EVT_PB_QUERY_DAY = 9,
    IPC_P2P_EVT_PB_START = 10,
    IPC_P2P_EVT_PB_PAUSE = 11,
    IPC_P2P_EVT_PB_RESUME = 12,
    IPC_P2P_EVT_PB_AUDIO_OFF = 13,
    IPC_P2P_EVT_PB_AUDIO_ON = 14,
    IPC_P2P_EVT_PB_STOP = 15,
    IPC_P2P_EVT_TALK_START = 16,  // argument p2p_ev_talk_t
    IPC_P2P_EVT_TALK_STOP = 17,   // argument p2p_ev_talk_t
    IPC_P2P_EVT_APP_QUERY = 18,
    IPC_P2P_EVT_DL_START = 19,
    IPC_P2P_EVT_DL_STOP = 20,
    IPC_P2P_EVT_DL_PAUSE = 21,
    IPC_P2P_EVT_DL_RESUME = 22,
    IPC_P2P_EVT_DL_CANCEL = 23,
    IPC_P2P_EVT_CLOUD_STREAM_START = 100,
    IPC_P2P_EVT_CLOUD_STREAM_STOP = 101,
};

// Argument records of the events (first word: the client index unless noted).
struct p2p_ev_client_t { int32_t client; };
struct p2p_ev_stream_t { int32_t client; int32_t value; };           // events 0, 1: {client, 1}
struct p2p_ev_main_stream_t { int32_t is_main; };                    // event 4
struct p2p_ev_app_query_t { uint32_t word0; uint32_t word1; };       // event 18
struct p2p_ev_month_t { int32_t client; uint32_t year; uint32_t month; uint32_t days; };  // 8
struct p2p_ev_day_t {  // event 9: the application may set list (C allocator), freed after reply
    int32_t client;
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t *list;  // u32 count, then count entries {kind, start, end}
};
struct p2p_ev_pb_start_t { int32_t client; uint32_t start; uint32_t word3; uint32_t play_from; };
struct p2p_ev_dl_start_t { int32_t client; uint32_t word2; uint32_t word3; };  // event 19
// Events 16 and 17: the talking client (1 a phone's session, 2 a WebRTC viewer, 3 the cloud
// streamer) and, for a phone's session only, the module's number of that talk (the cloud
// streamer's record ends after its first word).
struct p2p_ev_talk_t { int32_t one; uint32_t talk; };
constexpr int32_t IPC_P2P_TALK_SESSION = 1;
static_assert(sizeof(p2p_ev_month_t) == 16 && sizeof(p2p_ev_pb_start_t) == 16, "event records");

// The client index in the first word of an event's argument for a WebRTC viewer.
constexpr int IPC_P2P_WEBRTC_CLIENT = 10;

using vamo_ipc_p2p_event_cb = int (*)(int event, void *arg);  // 0: accepted
using vamo_ipc_talk_audio_cb = int (*)(vamo_ipc_audio_frame_t *frame);

constexpr int IPC_P2P_MAX_CLIENTS_LIMIT = 30;

// Filled by the application, read once by vamo_ipc_tranfser_init.
struct vamo_ipc_transfer_var_t {
    void (*spare_cb)(void);  // not read
    vamo_ipc_talk_audio_cb on_talk_audio;
    uint32_t talk_codec;  // SDK codes: codec, Hz, bits, channels (0 mono)
    uint32_t talk_sample_rate;
    uint32_t talk_databits;
    uint32_t talk_channels;
    vamo_ipc_p2p_event_cb on_event;
    uint32_t reserved;
    int32_t max_clients;  // above 30: 30
    vamo_ipc_media_info_t media;
    int32_t def_live_mode;  // both streams on: 0 sub stream first, else main stream
};

// 8-byte connection record of vamo_ipc_get_client_conn_info.
struct vamo_ipc_p2p_conn_info_t {
    uint8_t info[8];
};
static_assert(sizeof(vamo_ipc_p2p_conn_info_t) == 8, "connection record");

// Start-up: 0; -1 already inited; -2 bad record; -3 no memory; the auth error; the thread error.
int vamo_ipc_tranfser_init(const vamo_ipc_transfer_var_t *var);
// Stops every thread, closes the sessions (reason 10), frees the module: 0 or -1 not inited.
int vamo_ipc_tranfser_quit(void);
// Closes every connected session (reason 9): 0 or -1 not inited.
int vamo_ipc_tranfser_close(void);
// Secret mode on (1) or off (0): closes the sessions (reason 11), 0 or -1 not inited.
int vamo_ipc_tranfser_secret_mode(int on);
// Connected P2P sessions + WebRTC viewers + cloud-streamer viewers; before a start-up
// succeeded, the cloud streamer's viewers once the start-up started it, else -1.
int vamo_ipc_get_client_online_num(void);
// Sessions receiving live video: P2P sessions with live video on (counted from their start
// event, while the application hears of it, to their stop event), WebRTC viewers and the cloud
// streamer's session once it streams. A phone connected without a live view is not one.
int vamo_ipc_get_live_viewer_num(void);
// -2 NULL arguments; 0 (count 0, NULL) not started; 0 with a Malloc array (the caller frees
// it) of *count records; -3 no memory.
int vamo_ipc_get_client_conn_info(int *count, vamo_ipc_p2p_conn_info_t **info);
// Whether the module has started (tests and callers that must not block on it).
int vamo_ipc_tranfser_inited(void);

// Ends a phone's talk the application let through and can no longer carry (talk: the number
// its start's event record gave): the speaker thread ends it at its next round as it ends a talk
// on the device's side (event 17, the phone's frames no longer read), unless that talk is over
// already. The phone is told nothing, as for every talk ended here. Waits for nothing, so any
// thread may call it: 0, or -1 before start-up.
int vamo_ipc_p2p_talk_end(uint32_t talk);

// Media privacy of the WebRTC viewers and the cloud streamer.
void vamo_ipc_media_privacy_enter(void);
void vamo_ipc_media_privacy_leave(void);

// Live media sent straight to every streaming session (nothing here calls them).
int vamo_ipc_live_send_video_frame(const vamo_ipc_video_frame_t *frame);
int vamo_ipc_live_send_audio_frame(const vamo_ipc_audio_frame_t *frame);

// Playback and download towards one client.
int vamo_ipc_playback_send_video_frame(int client, const vamo_ipc_video_frame_t *frame);
int vamo_ipc_playback_send_audio_frame(int client, const vamo_ipc_audio_frame_t *frame);
int vamo_ipc_playback_send_finish(int client);
int vamo_ipc_playback_send_fragment_end(int client, uint32_t start, uint32_t end);

// Frame record of a download block on channel 3.
struct vamo_ipc_download_frame_t {
    uint32_t type;
    uint32_t size;
    uint64_t value0;
    uint64_t value1;
};
constexpr int IPC_P2P_DOWNLOAD_FINISHED = 100;  // status of vamo_ipc_4_app_download_status
int vamo_ipc_4_app_download_data(int client, const vamo_ipc_download_frame_t *frame, const uint8_t *data);
int vamo_ipc_4_app_download_status(int client, int status);

// Helpers: a hex dump ("%08xh: " then 16 "%02x " per line) and Free.
void vamo_p2p_hex_dump(const void *buf, int len);
void vamo_p2p_free(void *ptr);

// ---- WebRTC viewers ------------------------------------------------------------------------------
// Up to four browser viewers the P2P library accepts beside the phone app's sessions. Each gets
// the live stream (sub stream first) and starts talk-back; event 0 / 1 with {10, 2} tell the
// application a viewer came or went, events 16 / 17 with {2} its talk start and stop.

// Optional hooks around a viewer's stream: a non-zero start answer refuses the viewer.
struct vamo_ipc_webrtc_hook_t {
    void *user;
    int (*on_start)(void *user, int index);
    void (*on_stop)(void *user, int index);
};

// Called by the transfer start-up: keeps the callbacks and the audio format of ring-buffer
// channel 9, registers the control messages (moto module "webrtc"): 0.
int vamo_ipc_webrtc_audio_init(vamo_ipc_talk_audio_cb on_talk_audio, vamo_ipc_p2p_event_cb on_event,
                               const vamo_ipc_media_info_t *media);
// A session the listen thread hands over: 0, or -1 in private mode, with four viewers, or
// when its thread cannot start (the caller then closes the session).
int vamo_ipc_webrtc_create_session(int handle, const char *session_id);
// Viewers in use: 0, or -2 for NULL.
int vamo_ipc_webrtc_alive_cnt(int *count);
// Ends every running viewer (each thread closes its session).
void vamo_ipc_webrtc_stop(void);
// Private mode: no viewer is accepted; setting it ends the running ones.
void vamo_ipc_webrtc_set_private(int on);
// Keeps the hooks (NULL: none) and reports the WebRTC skill as 3: 0.
int vamo_ipc_webrtc_init(const vamo_ipc_webrtc_hook_t *hook);
