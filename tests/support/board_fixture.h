// A fresh board root per test, and the manual clock when a test asks for it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <string>

#include "board/board.h"

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        root_ = std::filesystem::temp_directory_path() /
                ("monitor-test-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(root_);
        // Local time is UTC in every test, whatever the machine's zone, so dates are exact.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(board_init(root_.c_str()), 0);
    }
    void TearDown() override
    {
        board_clock_set_auto_advance(false);
        board_clock_set_mode(BOARD_CLOCK_REAL);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void manual_clock(bool auto_advance = false)
    {
        board_clock_set_mode(BOARD_CLOCK_MANUAL);
        board_clock_set_auto_advance(auto_advance);
    }
    std::filesystem::path root_;
};
