// A headless GUI for screen tests: the real display and touch drivers over the board model, the
// manual board clock stepped in small steps with lv_task_handler run in between, scripted
// touches and PNG screenshots of the composed frame. Everything runs on the calling thread,
// which becomes the GUI thread.
#pragma once

#include <cstdint>
#include <string>

#include "lvgl.h"

constexpr uint32_t GUI_HARNESS_STEP_MS = 5;

// lv_init, the display and touch drivers and the event queue; the board clock goes manual.
// The board must be set up (board_init) first.
int gui_harness_start(void);
// Lets the refresh thread finish the passes posted so far and waits for it to end (the next
// start runs it again), then lv_deinit.
void gui_harness_stop(void);

// Advances the board clock by ms in steps, feeding the GUI tick and running lv_task_handler
// after each step.
void gui_harness_run(uint32_t ms, uint32_t step_ms = GUI_HARNESS_STEP_MS);

// Touches at screen points (the panel's mirrored raw coordinates are worked out here).
void gui_harness_press(int x, int y);
void gui_harness_move(int x, int y);
void gui_harness_release(void);
// Press, hold for hold_ms, release, and run until the click is handled.
void gui_harness_click(int x, int y, uint32_t hold_ms = 50);
// Press at from, move in steps to to, release.
void gui_harness_drag(int from_x, int from_y, int to_x, int to_y, uint32_t duration_ms = 200);
// The centre of an object on the screen.
void gui_harness_obj_centre(const lv_obj_t *obj, int *x, int *y);
void gui_harness_click_obj(const lv_obj_t *obj, uint32_t hold_ms = 50);

// The real-time bound of a wait for refresh passes: it only stops a hang, far above a pass on
// a loaded host (a full page took over 5 s with eight programs at once at load 50).
constexpr uint32_t GUI_HARNESS_PASS_BOUND_MS = 120000;
// Wakes the refresh thread and waits (at most timeout_ms of real time) until that pass is
// done; the manual clock moves 1 ms at a time while waiting for the thread's pause.
bool gui_harness_refresh(uint32_t timeout_ms = GUI_HARNESS_PASS_BOUND_MS);
// Waits (as gui_harness_refresh) until every pass posted so far is done; true when they are.
bool gui_harness_passes_wait(uint32_t timeout_ms = GUI_HARNESS_PASS_BOUND_MS);
// The 24-bit RGB pixel of the shown frame-buffer page.
uint32_t gui_harness_pixel(int x, int y);
// Refreshes and writes the shown page as an RGB PNG; true when written.
bool gui_harness_screenshot(const std::string &png_path);
