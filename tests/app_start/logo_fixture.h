// A fresh board root with the resource pack and the font of the board image, for tests of the
// logo screen and the start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "../support/gui_clock.h"
#include "lvgl.h"

class LogoTest : public BoardTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies a file of the built board image ("/app/app/rom.bin") into the board root.
    static void image_file_install(const std::string &device_path);
    // The bus frames with the given command seen on the intercom line since bus_listen().
    void bus_listen();
    int bus_frames(uint8_t command);

    // Names of the start-up steps asked for, in order; which of them run.
    static std::vector<std::string> steps;
    static std::vector<std::string> run_steps;
    static bool (*step_filter)(const std::string &);
    static bool step_hook(const char *name);

    int bus_fd_ = -1;
    std::vector<uint8_t> bus_bytes_;
};

// The whole start-up with the board clock moved by a thread of its own, at most one board
// millisecond per pace_us of real time, while the test thread is the GUI thread and runs the
// GUI loop's passes. The clock moves only while the test thread runs the loop, and only as far
// as the GUI and the threads each step woke keep up: on the device the GUI thread never does
// anything else, so its watchdog is fed whatever the host's load and whatever the test looks
// at between the loops. The module threads live for the rest of the process, as on the
// device: TearDown stops the clock, which stays manual, so none of them runs on while the
// root goes.
class RunningBoardTest : public LogoTest {
protected:
    void clock_run(int pace_us);
    void clock_stop();
    // GUI loop passes until done() or about limit_ms of board time.
    bool gui_loop_until(const std::function<bool()> &done, uint64_t limit_ms);
    void TearDown() override;

    GuiClock clock_;
};
