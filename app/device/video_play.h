// The clip player: one AVI clip through the H.264 decoder into the video plane and its 8 kHz
// mono sound through the audio output, paced by the sound (or by the frame rate without it).
#pragma once

#include <cstdint>

enum video_play_state_e { VIDEO_PLAY_IDLE = 0, VIDEO_PLAY_PLAYING = 1, VIDEO_PLAY_PAUSED = 2 };

constexpr double VIDEO_PLAY_AUDIO_PIECE_MS = 32.0;   // 512 bytes of 8 kHz 16-bit mono
constexpr int VIDEO_PLAY_AUDIO_PIECE = 512;
constexpr int VIDEO_PLAY_AUDIO_QUEUE_MAX = 2999;     // feed only while the output holds this much or less
constexpr int VIDEO_PLAY_FRAME_BLOCK = 345600;

// What the player drives. The monitor binds these to the H.264 decoder, the audio output
// and the video plane; tests bind recording doubles.
struct video_play_ops_t {
    int (*decode_put)(const void *data, uint32_t len);  // queue one frame to the decoder
    void (*decode_clear)(void);
    // on: take over the decoded pictures, video mode and composition on; off: give them back
    void (*attach)(int on);
    int (*audio_queued)(void);                          // bytes in the audio output's queue, not yet played
    int (*audio_staged)(void);                          // bytes the audio output keeps back for its next frame
    void (*audio_open)(void);                           // 1 channel, 8000 Hz, volume 100, amplifier on
    int (*audio_write)(const void *pcm, uint32_t len);
    void (*show_paused)(void);                          // redraw the kept picture while paused
};

// The monitor's outputs (the player starts with them); nullptr sets them back.
extern const video_play_ops_t video_play_default_ops;
void video_play_ops_set(const video_play_ops_t *ops);

int video_play_init(void);
int video_play_open(const char *path);
int video_play_close(void);
int video_play_pause(void);
int video_play_state_get(void);
int video_play_progress_get(uint32_t *position_ms, uint32_t *duration_ms);
void video_play_send_video_frame(void);
// Told by the decoded-picture callback after it drew a picture; 1 when the screen should be
// refreshed (running and playing).
int video_play_picture_shown(void);

// One pass of the player thread (video_play_init runs them in its own thread); returns the
// milliseconds the thread sleeps after it.
int video_play_poll(void);

// The A/V sync decision for a frame due at due_ms while audio_ms of sound has been fed.
enum video_play_sync_e { VIDEO_SYNC_SEND = 0, VIDEO_SYNC_SKIP = 1, VIDEO_SYNC_WAIT = 2 };
video_play_sync_e video_play_sync_decide(int64_t due_ms, int64_t audio_ms);
