// A video plane for GUI tests until the video input module provides it: frames are drawn on
// demand, and clears are counted.
#pragma once

#include <cstdint>

// Fills the plane with one 24-bit colour and stamps a new draw time.
void standin_video_frame(uint32_t rgb);
int standin_video_clear_count(void);
