/*
 * Gives start-up tests a board root holding the image's files, a record of the steps asked for,
 * and a view of the bus. SetUp clears the static step state before installing the hook, so a test
 * sets its filter afterwards. For tests of the running monitor, a separate thread advances the
 * manual clock, and two atomics shared with the GUI loop decide when it may move and when it ends.
 */
#include "logo_fixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "board/board_uart.h"
#include "vamo_api_double.h"
#include "intercom.h"
#include "intercom_rx.h"
#include "layout_logo.h"

std::vector<std::string> LogoTest::steps;
std::vector<std::string> LogoTest::run_steps;
bool (*LogoTest::step_filter)(const std::string &) = nullptr;

void LogoTest::image_file_install(const std::string &device_path)
{
    std::filesystem::path src = std::string(MONITOR_BINARY_DIR) + "/image" + device_path;
    std::filesystem::path dst = board_path(device_path);
    std::filesystem::create_directories(dst.parent_path());
    std::filesystem::copy(src, dst, std::filesystem::copy_options::overwrite_existing |
                                        std::filesystem::copy_options::recursive);
}

// With no filter set, a step is recorded in steps but the answer is false.
bool LogoTest::step_hook(const char *name)
{
    steps.push_back(name);
    bool run = step_filter != nullptr && step_filter(name);
    if (run)
        run_steps.push_back(name);
    return run;
}

void LogoTest::SetUp()
{
    BoardTest::SetUp();
    image_file_install("/app/app/rom.bin");
    image_file_install("/app/app/sat_dax.ttf");
    vamo_api_double_reset();
    steps.clear();
    run_steps.clear();
    step_filter = nullptr;
    layout_logo_step_hook_set(step_hook);
}

void LogoTest::TearDown()
{
    layout_logo_step_hook_set(nullptr);
    if (bus_fd_ >= 0)
        board_uart_close(bus_fd_);
    BoardTest::TearDown();
}

void LogoTest::bus_listen()
{
    // The module sends on one end of the line, the test listens on another.
    intercom_uart_fd_set(board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME)));
    bus_fd_ = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
    bus_bytes_.clear();
}

int LogoTest::bus_frames(uint8_t command)
{
    uint8_t buf[256];
    ssize_t n;
    // Bytes pile up across calls, so a frame split between two reads is still found, and the count
    // is a total since bus_listen().
    while ((n = board_uart_read(bus_fd_, buf, sizeof buf)) > 0)
        bus_bytes_.insert(bus_bytes_.end(), buf, buf + n);
    int count = 0;
    // Adding the frame size on the left avoids unsigned wrap-around when fewer bytes than one
    // frame have arrived.
    for (size_t i = 0; i + INTERCOM_FRAME_SIZE <= bus_bytes_.size(); i++)
        if (bus_bytes_[i] == INTERCOM_FRAME_START && bus_bytes_[i + INTERCOM_FRAME_SIZE - 1] == INTERCOM_FRAME_END &&
            bus_bytes_[i + 3] == command)
            count++;
    return count;
}

void RunningBoardTest::clock_run(unsigned step_us)
{
    held_ = true;  // until the loop runs
    // Taken here because inside the lambda it would name the clock thread instead of the caller.
    const pid_t gui = board_thread_self();
    clock_thread_ = std::thread([this, step_us, gui] {
        while (!stop_) {
            if (!held_ || board_clock_thread_asleep(gui))
                board_clock_advance_ms(1);
            std::this_thread::sleep_for(std::chrono::microseconds(step_us));
        }
    });
}

void RunningBoardTest::clock_stop()
{
    stop_ = true;
    // The check lets TearDown call this even if clock_run() never ran or the thread was already
    // joined.
    if (clock_thread_.joinable())
        clock_thread_.join();
}

bool RunningBoardTest::gui_loop_until(const std::function<bool()> &done, uint64_t limit_ms)
{
    uint64_t end = board_mono_ms() + limit_ms;
    held_ = false;
    bool met = false;
    while (!met && board_mono_ms() < end) {
        lv_task_handler();
        met = done();
        if (!met)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    held_ = true;
    // Asks once more after a timeout, which also covers a limit of 0, where no pass runs.
    return met || done();
}

void RunningBoardTest::TearDown()
{
    // Joined first, so the clock no longer advances while the root is removed.
    clock_stop();
    layout_logo_step_hook_set(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}
