// A fresh board root and a fresh GUI library per test: a small display whose flushes land in a
// frame buffer, and the library's log lines collected for the test to read.
#pragma once

#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "lvgl/lvgl.h"

class DriveTest : public BoardTest {
public:
    static constexpr lv_coord_t kHor = 480;
    static constexpr lv_coord_t kVer = 320;

    void SetUp() override;
    void TearDown() override;

    // Copies a TrueType font of the machine to the board's font path ("/app/app/sat_dax.ttf").
    void install_font(const std::string &host_file);
    void refresh() { lv_refr_now(disp_); }
    uint16_t px(lv_coord_t x, lv_coord_t y) const { return fb_[(size_t)y * kHor + x]; }
    // Index of the first log line at or after `from` that contains text; -1 when none.
    int log_find(const std::string &text, int from = 0) const;

    lv_disp_t *disp_ = nullptr;
    std::vector<uint16_t> fb_;
    std::vector<lv_color_t> buf_;
    std::vector<std::string> log_;

    static DriveTest *current;
};

// The TrueType font the tests draw with (Debian fonts-dejavu-core).
inline const char *kTestFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
