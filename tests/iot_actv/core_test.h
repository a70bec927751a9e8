// A fresh board with the device core's services (core_env) on the manual clock, the log
// captured, and a place for the cloud's HTTPS stand-in; the test moves the clock on while it
// waits for the device. The activation, upgrade and P2P credential tests build on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "board_fixture.h"
#include "cmmod.h"
#include "core_env.h"
#include "iot_cloud_cfg.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "standin.h"

class CoreTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        manual_clock();
        core_env::start();
    }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(fail_tail_);
        board_clock_set_mode(BOARD_CLOCK_REAL);  // the releases poll on the board clock
        release_services();
        cmmod_release();
        iot_cfg_reset();
        cloud_.reset();
        kvs_deinit();
        BoardTest::TearDown();
    }
    // The test's own services, stopped on the real clock before the core's.
    virtual void release_services() {}
    // Moves the manual clock on in steps, giving the device real time to run between them,
    // until pred holds (bounded). The clock never moves while the device talks to the cloud's
    // stand-in, however slow the host: an exchange is never cut by its time-outs on the board
    // clock, nor does a retry's wait pass during one. The bound counts steps of a few
    // milliseconds of real time each; the waits for an exchange are no steps.
    bool run_until(const std::function<bool()> &pred, int max_steps = 3000, uint32_t step_ms = 100)
    {
        for (int i = 0; i < max_steps; i++) {
            if (pred())
                return true;
            wait_exchange_end();
            board_clock_advance_ms(step_ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return pred();
    }
    // Waits (real time, bounded) until no connection to the stand-in is open; one that stays
    // open past the bound is left to the device's own time-outs.
    void wait_exchange_end()
    {
        if (!cloud_)
            return;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEVICE_WAIT_MS);
        while (cloud_->connection_open() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Real time the device gets for work that needs the host (a TLS handshake with a stand-in,
    // a thread's turn): generous, since a test waiting on a condition ends as soon as it holds.
    static constexpr int DEVICE_WAIT_MS = 60000;

    int fail_tail_ = 60;  // log lines shown when a test failed
    std::unique_ptr<StandIn> cloud_;
};
