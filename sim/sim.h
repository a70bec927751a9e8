// Pieces of the simulator.
#pragma once

#include <cstdint>

// The moving test picture drawn into the video plane at 25 frames per second while on.
void sim_video_start(void);
void sim_video_set(bool on);
bool sim_video_on(void);

// The test screen: a few buttons and a status line over a live-video band.
void sim_test_screen_show(void);
void sim_test_screen_status(const char *text);

// The window (false when no display is available).
bool sim_window_open(int scale_percent);
// Shows the shown frame-buffer page and handles input; false when the window was closed.
bool sim_window_poll(void);
void sim_window_close(void);
