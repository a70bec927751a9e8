// The whole monitor started in this process on a fresh board image (as main starts it), for
// the playback and alarm walkthroughs: the board clock runs on by itself at a chosen pace, the
// test thread is the GUI thread and touches the panel like a person.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "../app_start/logo_fixture.h"
#include "../support/gui_clock.h"
#include "lvgl.h"

class MonitorRun : public LogoTest {
protected:
    // Starts the monitor after prepare() wrote what the board holds before power-on, and runs
    // until the first screen is up.
    void boot(const std::function<void()> &prepare);
    void TearDown() override;

    // Real microseconds per board millisecond while the clock runs by itself (100: ten times
    // real time; the encoders want a slower pace while a clip is recorded). The clock never
    // runs more than CLOCK_LEAD_MS ahead of the GUI's last pass (gui_clock.h).
    void pace_set(int us_per_ms) { clock_.pace_set(us_per_ms); }
    // Stops the clock while the test thread (the GUI thread) waits for an outside tool, so
    // that the watchdog does not take the wait for a hung GUI.
    void clock_hold(bool hold) { clock_.hold(hold); }
    // GUI loop passes for ms of board time; until done() or limit_ms of board time.
    void run(uint64_t ms);
    bool run_until(const std::function<bool()> &done, uint64_t limit_ms);

    // A touch on the centre of an object, or on a key of a button matrix, after a pause long
    // enough to make it a click of its own.
    void tap(const lv_obj_t *obj);
    void tap_at(int x, int y);
    void key(const lv_obj_t *btnm, const char *text);
    void keys(const lv_obj_t *btnm, const char *digits);

    static lv_obj_t *child(const lv_obj_t *parent, uint32_t id);
    static lv_obj_t *scr_child(uint32_t id);
    static bool text_shown(const lv_obj_t *parent, const std::string &text);
    // Writes the shown frame as a PNG in the build folder.
    static bool screenshot(const std::string &name);

    // The longest GUI loop pass of run() and run_until() in board time, since the test cleared
    // it: the GUI thread must never wait long enough to starve the watchdog.
    uint64_t longest_pass_ms_ = 0;

    static constexpr int DEFAULT_PACE_US = 100;
    static constexpr uint64_t CLOCK_LEAD_MS = 10;
    GuiClock clock_;
};

// The test program's main: the module threads never end, so the program leaves without running
// static destructors under them.
int monitor_run_main(int argc, char **argv);
