// A fresh board root per test, and the manual clock when a test asks for it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <filesystem>
#include <functional>
#include <string>

#include "board/board.h"
#include "end_watch.h"

// The boards' roots of this process ($TMPDIR/monitor-test-<pid>-*) go when it ends in any way:
// threads that outlive a test may write into its root after TearDown, a death test's child ends
// without one, and a time-out kills the process before it.
inline void board_roots_watch(const std::filesystem::path &tmp)
{
    static pid_t watched = 0;  // a forked child watches its own
    if (watched == getpid())
        return;
    watched = getpid();
    // The write end stays open for the life of the process.
    test_support::end_watch_start("cat >/dev/null; rm -rf -- \"$1\"/monitor-test-\"$2\"-*",
                                  {tmp.string(), std::to_string(getpid())});
}

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        board_roots_watch(std::filesystem::temp_directory_path());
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

// Copies one file of the built board image (resource pack, font, tones) onto the test's board.
inline void board_image_install(const char *device_path)
{
    std::filesystem::path src = std::string(MONITOR_BINARY_DIR) + "/image" + device_path;
    std::filesystem::path dst = board_path(device_path);
    std::filesystem::create_directories(dst.parent_path());
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
}

// In a death test's child, on the manual clock: start() starts a module's thread; once it sleeps
// (after start_sleep_ms more, for a thread that waits before it starts its passes) the child
// ends with 0, what the thread printed on stderr followed by "[asleep]", and no queue left.
[[noreturn]] inline void thread_start_output_exit(const std::function<void()> &start, uint32_t start_sleep_ms = 0)
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    board_clock_set_mode(BOARD_CLOCK_MANUAL);
    start();
    board_clock_wait_sleepers(1, 60000);
    if (start_sleep_ms) {
        board_clock_advance_ms(start_sleep_ms);
        board_clock_wait_sleepers(1, 60000);
    }
    fflush(stdout);
    fprintf(stderr, "[asleep]");
    board_ipc_release();  // _exit() leaves the queues the module made
    _exit(0);
}
