// The monitor screen's own state, shared by its two source files (the screen and its capture
// and picture panel). GUI thread only, except the talk flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "user_data.h"

struct _lv_obj_t;
struct _lv_task_t;

struct monitor_screen_ctx_t {
    std::atomic<uint8_t> talk{0};   // this unit answered (read by the cloud bridge's threads)
    uint8_t door_open = 0;          // from an unlock until its release task ran
    uint8_t gate_open = 0;
    int32_t video_wait = 0;         // countdown ticks spent waiting for video
    int32_t photo_wait = 0;         // 100 ms runs a photo has been waited for
    struct _lv_task_t *record_delay_task = nullptr;
    struct _lv_task_t *call_photo_task = nullptr;
    struct _lv_task_t *photo_task = nullptr;       // the photo-button release
    uint64_t unlock_press_ms = 0;   // last press of either unlock button
    date_time_t top_time{};         // the time the top bar shows
    bool timeout_started = false;   // the switch home after the countdown is on its way
};

monitor_screen_ctx_t &monitor_ctx(void);

// An object of the monitor screen by id (searched from the active screen).
struct _lv_obj_t *monitor_obj(uint32_t id);
bool monitor_is_master(void);

// Capture and panel parts of the screen, built and torn down by the screen.
void monitor_capture_widgets_create(struct _lv_obj_t *scr, struct _lv_obj_t *top_bar);
// Deletes pending door-call capture tasks and starts new ones.
void monitor_call_capture_restart(void);
// Deletes the door-call capture tasks and the photo release (screen leaves).
void monitor_call_capture_stop(void);
// Stops a running clip (video_record_stop), hides the REC label and redraws Record.
void monitor_clip_stop_and_reset(void);
void monitor_rec_label_hide(void);
