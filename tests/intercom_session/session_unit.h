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

// The GUI watchdog armed as leaving the logo screen arms it, with its one-second feed task.
// The tick thread's work is done on the board clock: every millisecond the clock moves, by a
// step of unit_run or by a sleep of the GUI thread, is one pass of the tick thread, and the
// GUI library's clock moves with it. unit_run then steps the clock itself.
void unit_watchdog_arm(void);
struct unit_watchdog_t {
    int32_t count;     // passes since the last feed
    int32_t peak;      // the highest count a pass found
    int timeouts;      // passes that found the time-out ("Watch dog timeout" on the device)
};
unit_watchdog_t unit_watchdog(void);
// Runs the GUI (with the bus passes) in 1 ms steps until, after a feed, passes have gone by
// (at least 1), so that what is done next begins that late in the feed task's period; false
// when the count does not get there within two periods.
bool unit_watchdog_phase(int32_t passes);
