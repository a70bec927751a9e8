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

// Where the window opens: its title and size, or a tile of a row of tile_count windows side by
// side across the display, each scaled to fit.
struct sim_window_place_t {
    const char *title = "monitor";
    int width = 0, height = 0;  // 0: the frame's size
    int tile = 0, tile_count = 0;  // tile_count 0: centred, not tiled
};

// The window (false when no display is available).
bool sim_window_open(const sim_window_place_t &place);
// Handles input and shows the shown frame-buffer page when it changed (a page flip since it was
// last shown) or the window is to be drawn again; false when the window was closed.
bool sim_window_poll(void);
// Frames the window has presented since it opened.
uint64_t sim_window_present_count(void);
void sim_window_close(void);
