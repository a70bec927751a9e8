// The clip recorder: encoder and microphone frames through its own queue into
// "/mnt/tf/media/videotemp.AVI"; a clip long and fluent enough goes to the finished callback.
#pragma once

#include <cstdint>

#include "user_data.h"

#define VIDEO_RECORD_TEMP_PATH "/mnt/tf/media/videotemp.AVI"

constexpr int VIDEO_RECORD_WIDTH = 640;
constexpr int VIDEO_RECORD_HEIGHT = 360;
constexpr double VIDEO_RECORD_FPS = 25.0;
constexpr uint64_t VIDEO_RECORD_MIN_MS = 3000;
constexpr double VIDEO_RECORD_MIN_FPS = 7.0;

// Given the clip's path, the local time of its first frame (when the clip begins) and the tag
// its start was given: what the caller needs to file this clip, which a start of the next clip
// before this one is finished must not change.
using video_record_finish_cb_t = void (*)(const char *path, const date_time_t *start, uint32_t tag);

int video_record_init(void);
int video_record_start(uint8_t with_sound, video_record_finish_cb_t cb, uint32_t tag = 0);
int video_record_stop(void);
int video_record_video_put(const void *data, uint32_t len);
int video_record_audio_put(const void *data, uint32_t len);
int video_record_frame_put(const void *data, uint32_t len, int kind);
int video_record_active(void);
// Whether the recorder's thread still has a clip file open (a stopped clip is being finished).
int video_record_writing(void);
int video_record_elapsed_get(uint64_t *ms);

// The queue without the thread (video_record_init starts both); the thread's passes then run
// through video_record_poll, which returns the milliseconds the thread would sleep.
int video_record_queue_init(void);
int video_record_poll(void);
