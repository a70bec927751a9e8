// A fresh GUI library per test: a display whose flushes land in a frame buffer, a pointer
// driven by the test, and time that only moves when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lvgl/lvgl.h"

/* Runs fn with standard output captured and returns what it printed (the library's log). */
template <typename Fn>
std::string lv_test_printed(Fn fn)
{
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class LvTest : public ::testing::Test {
public:
    static constexpr lv_coord_t kHor = 320;
    static constexpr lv_coord_t kVer = 240;

    void SetUp() override;
    void TearDown() override;

    /* Advances the tick in steps of 1 ms, running the handler after each step. */
    void run_ms(uint32_t ms);
    /* Runs the refresh at once. */
    void refresh() { lv_refr_now(disp_); }
    uint16_t px(lv_coord_t x, lv_coord_t y) const { return fb_[(size_t)y * kHor + x]; }

    void press(lv_coord_t x, lv_coord_t y)
    {
        point_ = {x, y};
        pressed_ = true;
    }
    void release() { pressed_ = false; }

    lv_disp_t *disp_ = nullptr;
    lv_indev_t *indev_ = nullptr;
    std::vector<uint16_t> fb_;
    std::vector<lv_color_t> buf_;
    std::vector<lv_area_t> flushed_;
    std::vector<bool> last_flags_;
    lv_point_t point_{0, 0};
    bool pressed_ = false;

    static LvTest *current;

protected:
    /* Tests of the library's own mechanisms run under the empty theme (no styles); tests of
     * the monitor's look keep the theme lv_init makes active (LvDarkTest). */
    bool keep_init_theme_ = false;
};

class LvDarkTest : public LvTest {
public:
    LvDarkTest() { keep_init_theme_ = true; }
};
