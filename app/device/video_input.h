// Video input and display (declarations the decoder driver, the channel control and the
// motion detector call).
#pragma once

#include <cstdint>

constexpr int VIDEO_SUB_WIDTH = 640;
constexpr int VIDEO_SUB_HEIGHT = 360;

// The video-input configuration the decoder driver fills for each video format.
struct video_input_cfg_t {
    char isp_conf_path[128];  // sensor configuration file
    int32_t main_width;
    int32_t main_height;
    int32_t sub_width;
    int32_t sub_height;
    int32_t frame_rate;
};

int video_input_open(const video_input_cfg_t *cfg);
int video_input_close(void);
void video_display_skip_set(int frames);
// 1 when the input is open, settled and its format known.
int video_input_ready(void);
// The private copy of the latest sub frame (640 x 360, planar 4:2:0, DMA memory); with a time
// out, also that frame's time.
uint8_t *video_input_sub_resident_buffer_get(uint64_t *time);
