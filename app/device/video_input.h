// Video input and display (declarations the decoder driver and the channel control call).
#pragma once

#include <cstdint>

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
