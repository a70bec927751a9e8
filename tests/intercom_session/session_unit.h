// One indoor unit for the session tests: the real session module, screens and default handlers
// on a headless GUI with the manual clock, and its bus end on the board's line. A test process holds one unit; tests with
// several units fork one process per unit, joined by the board's bus hub.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/layout.h"

struct bus_frame_t {
    int src, dst, cmd;
    bool operator==(const bus_frame_t &) const = default;
};

// Sets the unit up on a board already initialised (board_init): settings with the unit number,
// GUI harness, GPIO lines, default handlers, the bus end, and home shown.
void unit_start(int unit_id);
void unit_stop(void);
// Runs the GUI for ms; with poll set, in 5 ms steps with the unit's bus receive pass after
// each (the receive thread's work, on the test's thread).
void unit_run(uint32_t ms, bool poll = true);
// Presses and releases an object of the shown screen (found by its id among the screen's
// children), running the GUI and the bus passes meanwhile; nothing when there is no such object.
void unit_touch(uint32_t id);
// Frames written on the line since the last call (read by a listening end of the line).
std::vector<bus_frame_t> unit_frames(void);
// A short name of the shown screen: home, monitor, call, out, in, talk, standby, alarm, vamo,
// playback, setting-display, or other.
std::string unit_screen(void);
// The lock relay of door 1 or 2 (1 = on).
int unit_lock_relay(int door);
