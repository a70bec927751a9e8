// The manual board clock moved by a thread of its own for tests whose own thread is the GUI
// thread (it calls lv_task_handler between pass_begin() and pass_end()). The clock moves a step
// at a time, at most at the pace, and only once
//  - the GUI thread has made a pass within lead_ms of the current time, or sleeps on the board
//    clock (inside a pass or out of it), and
//  - the threads that the last step woke sleep on the clock again (they have done their part),
//    and the GUI's tick thread has followed the step.
// A loaded host then slows the board down instead of letting its clock run ahead of the GUI and
// the device's threads, so the board times a test measures are the system's own. The waits are
// bounded in real time: a woken thread that goes on to wait elsewhere holds the clock for
// SETTLE_WAIT_REAL_MS, a GUI thread stalled outside the clock for STALL_REAL_MS.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "board/board.h"
#include "lvgl.h"

class GuiClock {
public:
    ~GuiClock() { stop(); }

    // Starts the clock thread; called on the GUI thread.
    void start(int pace_us, uint64_t lead_ms)
    {
        pace_us_ = pace_us;
        lead_ms_ = lead_ms;
        gui_ = board_thread_self();
        last_pass_ms_ = board_mono_ms();
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Real microseconds per board millisecond.
    void pace_set(int pace_us) { pace_us_ = pace_us; }
    // Holds the clock while the GUI thread waits for something outside the board.
    void hold(bool on) { hold_ = on; }
    void pass_begin() { in_pass_ = true; }
    void pass_end()
    {
        last_pass_ms_ = board_mono_ms();
        in_pass_ = false;
    }

private:
    // Sleeps shorter than half a millisecond overshoot on a busy machine: faster paces advance
    // several milliseconds per step instead.
    static constexpr int TICK_US = 500;
    static constexpr uint32_t SETTLE_WAIT_REAL_MS = 20;
    static constexpr auto TICK_WAIT_REAL = std::chrono::milliseconds(100);
    static constexpr auto STALL_REAL_MS = std::chrono::milliseconds(2000);

    void run()
    {
        auto held_since = std::chrono::steady_clock::now();
        while (!stop_) {
            bool gui_done = board_clock_thread_asleep(gui_) ||
                            (!in_pass_ && last_pass_ms_ + lead_ms_ >= board_mono_ms());
            if (hold_ || gui_done)
                held_since = std::chrono::steady_clock::now();
            if (hold_ || (!gui_done && std::chrono::steady_clock::now() - held_since <= STALL_REAL_MS)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            int pace = pace_us_.load();
            uint32_t tick = lv_tick_get();
            int asleep = board_clock_sleepers_ahead(gui_);
            board_clock_advance_ms(uint64_t(pace >= TICK_US ? 1 : TICK_US / pace));
            board_clock_wait_sleepers_ahead(asleep, gui_, SETTLE_WAIT_REAL_MS);
            auto until = std::chrono::steady_clock::now() + TICK_WAIT_REAL;
            while (lv_tick_get() == tick && !stop_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::this_thread::sleep_for(std::chrono::microseconds(pace >= TICK_US ? pace : TICK_US));
        }
    }

    std::thread thread_;
    std::atomic<bool> stop_{false}, hold_{false}, in_pass_{false};
    std::atomic<int> pace_us_{TICK_US};
    std::atomic<uint64_t> last_pass_ms_{0};
    uint64_t lead_ms_ = 1;
    pid_t gui_ = 0;
};
