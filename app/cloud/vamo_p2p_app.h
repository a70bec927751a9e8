// The bridge's side of the phone app's P2P sessions: what the transfer module's events do on
// the monitor (GUI events, screen changes, recording queries), the talk-back speaker path, and
// the per-client threads that play back and download recordings from the SD card.
// Bridge code: the callbacks return 0 as the module expects (a refused talk start -1); helpers
// 1/0 unless said.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_ipc_p2p.h"

// ---- the module's entries the bridge calls ----------------------------------------------------------
// One table, so that tests put fakes in place of the running module. NULL puts the module back.
struct vamo_p2p_app_ops_t {
    int (*ring_reset)(void);
    int (*ring_append)(int channel, const uint8_t *data, uint32_t size, uint32_t type, uint64_t ts);
    int (*service_time)(uint32_t *utc, int *zone);
    int (*pb_video)(int client, const vamo_ipc_video_frame_t *frame);
    int (*pb_audio)(int client, const vamo_ipc_audio_frame_t *frame);
    int (*pb_finish)(int client);
    int (*dl_data)(int client, const vamo_ipc_download_frame_t *frame, const uint8_t *data);
    int (*dl_status)(int client, int status);
    int (*in_dst)(uint32_t utc, int *in_dst);  // whether the cloud's summer time holds then
};
const vamo_p2p_app_ops_t *vamo_p2p_app_ops(void);
void vamo_p2p_app_ops_set(const vamo_p2p_app_ops_t *ops);

// ---- constants ---------------------------------------------------------------------------------------
constexpr int VAMO_PB_CLIENTS = 5;                  // playback and download records
constexpr uint32_t VAMO_PB_AUDIO_CHUNK = 640;       // sound read at a time: 40 ms of 8 kHz 16-bit mono
constexpr uint32_t VAMO_PB_VIDEO_CODEC = 2;         // H.264
constexpr uint32_t VAMO_PB_AUDIO_CODEC = 105;       // G.711 mu-law as the module names it
constexpr uint32_t VAMO_PB_AUDIO_RATE = 8000;
constexpr uint32_t VAMO_PB_AUDIO_BITS = 16;
constexpr uint64_t VAMO_PB_AUDIO_LEAD_MS = 10;      // audio stamped this much after its time
constexpr uint32_t VAMO_PB_RESTART_WAIT_MS = 500;   // after a running playback was stopped
constexpr size_t VAMO_PB_FRAME_MAX = 1u << 20;      // largest video frame read from a clip
constexpr uint32_t VAMO_DL_BLOCK = 32768;           // download block of a recording file
constexpr uint32_t VAMO_DL_FRAME_TYPE = 1;
// The module sets up a download's buffer after the start event returns: the first block is
// tried again this often before the download gives up.
constexpr int VAMO_DL_FIRST_TRIES = 50;
constexpr uint32_t VAMO_DL_FIRST_WAIT_MS = 100;
constexpr uint32_t VAMO_LIVE_STOP_FRAME = 1024;     // dummy frames that wake the ring readers
constexpr size_t VAMO_TALK_PIECE = 320;             // talk bytes decoded at a time
constexpr size_t VAMO_TALK_PCM = 640;               // their 16-bit PCM
constexpr int VAMO_TALK_CHANNELS = 1;
constexpr int VAMO_TALK_RATE = 8000;

// ---- talk-back ---------------------------------------------------------------------------------------
// Plays one talk-back frame (G.711 mu-law) on the speaker; the first frame after a talk start
// sets the speaker up first. 0.
int vamo_device_audio_receive_cb(vamo_ipc_audio_frame_t *frame);

// ---- playback and download records ---------------------------------------------------------------------
// Application playback record, one per client index.
struct vamo_playback_t;
// The playback thread (argument: its record).
void *vamo_api_playback_task(void *arg);

// The event handlers of vamo_p2p.cpp reach the records through these (bridge code, 1/0).
void vamo_pb_month_query(p2p_ev_month_t *ev);
void vamo_pb_day_query(p2p_ev_day_t *ev);
void vamo_pb_start(const p2p_ev_pb_start_t *ev);
// Stops and joins the client's playback thread and clears its in-use mark; 1 when no record
// is in use afterwards (the home screen may come back).
int vamo_pb_stop(int client);
// Holds (1) or lets go on (0) the client's playback thread at the frame it reached: the phone's
// pause, and live video taking the playback over, hold it until the phone resumes.
void vamo_pb_pause(int client, int paused);
void vamo_dl_start(const p2p_ev_dl_start_t *ev);
void vamo_dl_stop(int client);

// The recording whose name starts with the local time of start (UTC seconds), as the clock that
// names recordings showed it (the cloud's zone, and the summer hour while summer time holds): 1
// with its path (MEDIA_PATH_LEN bytes), else 0 ("path:%s is no exit").
int vamo_pb_recording_find(uint32_t start, char *path);

// ---- state for tests ---------------------------------------------------------------------------------------
struct vamo_pb_view_t {
    int in_use;
    int running;    // playback thread started and not joined
    int dl_running; // download thread started, not joined and not ended by itself
};
vamo_pb_view_t vamo_pb_view(int client);
// Stops every thread, clears the records and the zone (a fresh process).
void vamo_pb_state_reset(void);
// The same, and the talk's first-frame flag.
void vamo_p2p_app_reset(void);
