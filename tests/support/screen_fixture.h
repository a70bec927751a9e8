// The common ground of the screen tests: a fresh board with the device's files, the image's
// resource pack and font, fresh settings (user_data_reset) and a headless GUI on the manual
// clock, stopped before the board goes. A screen's fixture adds its own start on top.
#pragma once

#include "board/board_gpio.h"
#include "board_fixture.h"
#include "gui_harness.h"
#include "user_data.h"

class ScreenTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board_io_setup();
        board_mkdirs("/app/data");
        board_image_install("/app/app/rom.bin");
        board_image_install("/app/app/sat_dax.ttf");
        user_data_reset();
        ASSERT_EQ(gui_harness_start(), 1);
    }
    void TearDown() override
    {
        // The refresh thread ends before the board it draws on.
        gui_harness_stop();
        BoardTest::TearDown();
    }
    static user_data_t &u() { return *user_data_get(); }
};
