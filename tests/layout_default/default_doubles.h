// Recording doubles of what the default handlers drive besides the board's lines: the bus
// sends, the ring-tone player, the monitor path, the encoder, the audio input, the door lines.
#pragma once

#include <string>
#include <vector>

// Every call, in order, as one line: "bus 255 b6", "ring 14 100 0 1", "user_ring 3 100 1 1",
// "ring_stop", "keytone", "monitor_open 0 1", "av_switch 2 3", "monitor_close", "h264_flag 2",
// "h264_clear 2", "h264_enable 1", "h264_idr 5", "audio_flag 2", "audio_clear 2",
// "audio_enable 1", "line1", "line2".
std::vector<std::string> &calls(void);
// The calls that start with a prefix.
std::vector<std::string> calls_of(const std::string &prefix);
void doubles_clear(void);

// What the doubles answer.
struct double_cfg_t {
    int monitor_open = 0;  // monitor_is_open
    int valid[5] = {0, 1, 1, 1, 1};
    int recording = 0;
    int ring_playing = 0;
    int ring_waiting = 0;  // ringplay_request_waiting
    int monitor_talking = 0;  // monitor_talk_state_get
};
double_cfg_t &double_cfg(void);
