// A fresh board with its I/O model, default settings and cleared doubles.
#pragma once

#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board_fixture.h"
#include "doubles.h"
#include "user_data.h"

class IoTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board_io_setup();
        board_mkdirs("/app/data");
        user_data_reset();
        doubles_reset();
    }
    user_data_t &ud() { return *user_data_get(); }
};
