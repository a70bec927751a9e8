// Video input: the camera picture of the open monitor input (main and sub streams).
// Only what other modules call of it is declared here.
#pragma once

#include <cstdint>

constexpr int VIDEO_SUB_WIDTH = 640;
constexpr int VIDEO_SUB_HEIGHT = 360;

// 1 when the input is open, settled and its format known.
int video_input_ready(void);
// The private copy of the latest sub frame (640 x 360, planar 4:2:0, DMA memory); with a time
// out, also that frame's time.
uint8_t *video_input_sub_resident_buffer_get(uint64_t *time);
