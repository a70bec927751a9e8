// A fresh board root with the resource pack and the font of the board image, for tests of the
// logo screen and the start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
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

// The whole start-up with the board clock running on by itself, one board millisecond per
// step_us of real time, while the test thread is the GUI thread and runs the GUI loop's passes.
// Between the loops the clock stands while the test thread does anything else (it runs only
// while that thread sleeps on it, in a call of the monitor's own): on the device the GUI thread
// never does, and its watchdog, armed by the start-up, ended the run when the test thread
// looked at something for a fraction of a second of real time. The module threads
// live for the rest of the process, as on the device: TearDown stops the clock, which stays
// manual, so none of them runs on while the root goes.
class RunningBoardTest : public LogoTest {
protected:
    void clock_run(unsigned step_us);
    void clock_stop();
    // GUI loop passes until done() or about limit_ms of board time.
    bool gui_loop_until(const std::function<bool()> &done, uint64_t limit_ms);
    void TearDown() override;

    std::thread clock_thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{true};  // the test thread is outside the loop
};
