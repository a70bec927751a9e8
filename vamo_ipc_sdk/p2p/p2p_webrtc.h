// WebRTC viewers: the glue between the sessions the listen thread hands over and the library's
// frame interface. Up to four viewers, one "sess%d" thread each, pushing live video and audio
// from the ring buffer (readers 10..13) and passing talk-back audio to the application; their
// control messages (resolution, mic, speaker, video) arrive as moto module "webrtc" (protocol
// 312) and are answered the same way.
//
// The viewer slots have one lock (webrtc_slots_t): a slot is claimed, found by its session id,
// acted on by a control and freed under it, and talk starts and stops under it, so a control
// acts only on the viewer it names while that viewer lives.
#pragma once

#include <cjson/cJSON.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lock/lock.h"
#include "vamo_ipc_p2p.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

constexpr int WEBRTC_VIEWERS = 4;
constexpr int WEBRTC_RB_READER_BASE = 10;  // ring-buffer reader = viewer index + 10
constexpr int WEBRTC_RB_AUDIO = 9;
constexpr int WEBRTC_RB_MAIN = 0;
constexpr int WEBRTC_RB_SUB = 1;
constexpr uint8_t WEBRTC_RES_SUB = 1;  // "resolution" 1: sub stream; anything else: main
constexpr size_t WEBRTC_SESSION_ID_LEN = 64;
constexpr size_t WEBRTC_AUDIO_BUF_LEN = 1600;  // one converted audio frame
constexpr size_t WEBRTC_TALK_BUF_LEN = 1024;   // one talk-back frame
constexpr int WEBRTC_CLOSE_REASON = 200;
constexpr size_t WEBRTC_THREAD_STACK = 1024 * 1024;
constexpr uint32_t WEBRTC_MOTO_PROTOCOL = 312;
constexpr const char *WEBRTC_MOTO_MODULE = "webrtc";
constexpr int32_t WEBRTC_SKILL_HOOKED = 3;
constexpr int32_t WEBRTC_EVENT_WORD = 2;  // talk events' record {2}, second word of events 0 / 1

// Talk-back record handed to the application.
constexpr uint32_t WEBRTC_TALK_CODEC = 105;
constexpr uint32_t WEBRTC_TALK_RATE = 8000;
constexpr uint32_t WEBRTC_TALK_BITS = 16;
constexpr uint32_t WEBRTC_TALK_CHANNELS = 1;

// Short talk-back frames are followed by more reads in the same round, so the library's queue
// does not fall behind a browser sending small packets.
constexpr uint32_t WEBRTC_TALK_SHORT = 80;   // 1..80 bytes: three more reads
constexpr uint32_t WEBRTC_TALK_MEDIUM = 160; // 81..160 bytes: one more read

// pack_video / pack_audio results beside 0.
constexpr int WEBRTC_NO_FRAME = -1;
constexpr int WEBRTC_PUSH_FAILED = -2;

// One viewer; fields in the order the slot keeps them. in_use, session_id and handle change only
// under the slots' lock; the running, first-video and control bytes are written under it too
// (the viewer thread also writes its own first-video byte and clears running), and the viewer
// thread reads them without it, each a single byte.
struct webrtc_viewer_t {
    std::atomic<uint8_t> in_use;
    std::atomic<uint8_t> running;
    uint8_t index;  // 0..3
    uint8_t spare;
    std::atomic<uint8_t> first_video;  // a frame of the current stream was taken
    std::atomic<uint8_t> first_audio;
    std::atomic<uint8_t> resolution;  // WEBRTC_RES_SUB or main
    std::atomic<uint8_t> mic;
    std::atomic<uint8_t> speaker;
    std::atomic<uint8_t> video;
    char session_id[WEBRTC_SESSION_ID_LEN];
    pthread_t tid;  // set by the thread itself
    int32_t handle;
    uint32_t sps_seen;
    int video_channel;  // viewer thread only: the channel its video reader follows
};

// A control message as the glue acts on it.
constexpr size_t WEBRTC_TID_MAX = 32;
constexpr size_t WEBRTC_SUB_DEV_MAX = 25;
constexpr size_t WEBRTC_TEXT_MAX = 63;
struct webrtc_ctrl_t {
    char tid[WEBRTC_TID_MAX + 1];
    char sub_dev_id[WEBRTC_SUB_DEV_MAX + 1];
    char session_id[WEBRTC_TEXT_MAX + 1];
    char type[WEBRTC_TEXT_MAX + 1];  // "resolution", "mic", "speaker", "video"
    int value;
};

// The library's frame calls and the moto publish the glue makes. The running module uses the
// real ones; tests put in their own with p2p_webrtc_ops_set (NULL puts the real ones back).
struct p2p_webrtc_ops_t {
    int (*push_frame)(int handle, vamo_p2p_rtc_frame_t *frame);
    int (*recv_frame)(int handle, vamo_p2p_rtc_frame_t *frame);
    int (*close)(int handle, int reason);
    int (*publish)(const char *moto_id, uint32_t pro, const char *body);
    int (*check_session)(int handle);  // 0 while the session lives, negative once it is gone
};
const p2p_webrtc_ops_t *p2p_webrtc_ops(void);
void p2p_webrtc_ops_set(const p2p_webrtc_ops_t *ops);

// The viewer index whose session id equals session_id, -1 when none (or NULL).
int __webRtc_sessionId_2_channel(const char *session_id);
// Acts on one control: 0, or -1 for an unknown or ending viewer or a refused speaker change.
int webRtc_set_callback(const webrtc_ctrl_t *ctrl);
// Talk start (state 1) or stop (any other) for the control's live viewer, under the slots' lock.
int webRtc_set_audio(const webrtc_ctrl_t *ctrl, int state);
// The moto module "webrtc": one control message (the message's data object). 0 when it was
// acted on and answered, -1 when it was not.
int vamo_ipc_webrtc_parse(cJSON *data);
// The answer text of a control with its result (from and to swapped): a cJSON text the caller
// frees with cJSON_free, NULL when out of memory.
char *webrtc_answer_text(const char *from, const char *to, const char *moto_id, const webrtc_ctrl_t *ctrl,
                         int result);

// The viewer thread and its steps (arg / viewer: the slot).
void *vamo_ipc_webrtc_session_proc(void *arg);
int vamo_ipc_webrtc_pack_video(webrtc_viewer_t *viewer);
int vamo_ipc_webrtc_pack_audio(webrtc_viewer_t *viewer);
// One talk-back frame to the talk-audio callback: its length, 0 none, or the library's error.
int vamo_ipc_webrtc_read_audio(webrtc_viewer_t *viewer);

// The viewer slots, the hooks and the talking viewer, under one lock. Talk start and stop raise
// the application's events under it; the application's talk handlers call nothing of this
// module. The viewer threads read talk_active and talk_index without it (is_talker), and a
// viewer's own slot through the pointer they are handed.
struct webrtc_slots_t {
    lock_mutex_t lock;
    webrtc_viewer_t viewers[WEBRTC_VIEWERS] GUARDED_BY(lock);
    vamo_ipc_webrtc_hook_t hook GUARDED_BY(lock);  // all NULL: none
    std::atomic<int> talk_active GUARDED_BY(lock);
    std::atomic<int> talk_index GUARDED_BY(lock);  // the talking viewer while talk_active
};

// The one WebRTC state. Written by the start-up before any viewer exists, except where atomic.
struct webrtc_state_t {
    std::atomic<uint8_t> private_mode;
    std::atomic<vamo_ipc_talk_audio_cb> on_talk_audio;
    std::atomic<vamo_ipc_p2p_event_cb> on_event;
    // Audio format of ring-buffer channel 9 (from the media info the start-up hands over).
    std::atomic<uint32_t> audio_codec;
    std::atomic<uint32_t> audio_rate;
    webrtc_slots_t slots;
};
webrtc_state_t &p2p_webrtc_state(void);

// The viewer's start: speaker on and its talk start; 0, or -1 when talk stays off.
int p2p_webrtc_talk_begin(webrtc_viewer_t *viewer);
// The viewer's end, once its loop left: no control reaches it from here on, and its talk stops
// when it holds it.
void p2p_webrtc_viewer_leave(webrtc_viewer_t *viewer);
// Frees a viewer's slot (the viewer thread's last step).
void p2p_webrtc_slot_release(webrtc_viewer_t *viewer);
// The slot of a viewer index (NULL outside 0..3).
webrtc_viewer_t *p2p_webrtc_viewer(int index);
// Raises an event to the application: its answer, or -1 when no callback is set.
int p2p_webrtc_event(int event, void *arg);
// Tests only: clears the state (no viewer thread may run) and puts the real calls back.
void p2p_webrtc_reset_for_test(void);
