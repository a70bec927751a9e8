// Recording doubles of what the standby, photo-frame and cloud live-view screens drive besides
// the board's lines: motion detector, capture and recorder, monitor path, encoder, audio input,
// SD card, bus session state, door lines, video input and the cloud's ring buffer.
#pragma once

#include <string>
#include <vector>

// Every call, in order, as one line: "monitor_open 1 1", "monitor_close", "channel 3",
// "md_sens 2", "md_init", "md_start", "md_stop", "md_destroy", "clip 3", "clip_stop",
// "snap 67", "h264 1", "audio_in 1", "line1_open", "line1_close", "line2_open", "line2_close",
// "audio_out 1 8000", "ring 0 797 1", "dispatch 2 0", "home_bg".
std::vector<std::string> &calls(void);
std::vector<std::string> calls_of(const std::string &prefix);
// Forgets the calls; doubles_reset also restores the answers and the current input.
void doubles_clear(void);
void doubles_reset(void);

struct double_cfg_t {
    bool motion = false;        // what motion_detection_check reports while started
    bool video_ready = true;
    bool sd_mounted = true;
    bool sd_full = false;
    bool recording = false;     // set by a clip start, cleared by its stop
    bool snapshot_busy = false;
    int unack_mask = 0;
    int busy = 0;
    int monitor_state = 0;
    int talk = 0;
    bool cloud_streamed = false;
    bool online = false;
    int weather_condition = 0;
};
double_cfg_t &double_cfg(void);
