// Several monitor processes on one machine share the bus through the board's hub folder:
// the master's door call reaches three extension processes, whose answers come back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/board_uart.h"
#include "gui/gui_event.h"
#include "intercom.h"
#include "intercom_doubles.h"
#include "uart.h"
#include "user_data.h"

namespace {

constexpr uint64_t DEADLINE_MS = 10000;  // generous: only a broken hub takes this long

bool has_event(int source, int command)
{
    for (const auto &e : doubles_gui_events())
        if (e.code == GUI_EVENT_INTERCOM && e.a == source && e.b == command)
            return true;
    return false;
}

// One unit's process: the bus module with its receive thread, and the answer a session
// handler gives to a door call.
void unit_start(const std::string &root, const std::string &hub, int unit_id)
{
    board_init(root.c_str());
    board_uart_hub_dir_set(hub);
    board_mkdirs("/app/data");
    user_data_reset();
    user_data_get()->unit_id = uint8_t(unit_id);
    doubles_reset();
}

[[noreturn]] void extension_main(const std::string &root, const std::string &hub, int unit_id, int ready_fd)
{
    unit_start(root, hub, unit_id);
    if (!intercom_init())
        _exit(2);
    if (write(ready_fd, "r", 1) != 1)
        _exit(3);
    uint64_t end = board_mono_ms() + DEADLINE_MS;
    while (!has_event(1, CMD_DOOR1_CALL)) {
        if (board_mono_ms() > end)
            _exit(4);
        board_sleep_ms(1);
    }
    intercom_slot_wait();
    intercom_cmd_send(1, CMD_DOOR_CALL_JOIN);
    board_sleep_ms(50);  // let the frame leave before the process ends
    _exit(0);
}

}  // namespace

TEST(IntercomHub, MasterAndThreeExtensionProcesses)
{
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("monitor-hub-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "hub");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> kids;
    for (int u = 1; u <= 3; u++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            extension_main((base / ("unit" + std::to_string(u))).string(), (base / "hub").string(), u, ready[1]);
        }
        kids.push_back(pid);
    }
    close(ready[1]);
    unit_start((base / "unit0").string(), (base / "hub").string(), 0);
    // The master runs the receive thread's passes itself: a thread left running would outlive
    // the test program's static data at its exit.
    int fd = uart_open(INTERCOM_UART_NAME, INTERCOM_UART_SPEED, 8, 1, 'n');
    ASSERT_GE(fd, 0);
    intercom_uart_fd_set(fd);
    char buf[3];
    size_t got = 0;
    while (got < 3) {
        ssize_t n = read(ready[0], buf, 3 - got);
        ASSERT_GT(n, 0);
        got += size_t(n);
    }
    close(ready[0]);

    ASSERT_EQ(intercom_cmd_send(0xFF, CMD_DOOR1_CALL), 1);
    uint64_t end = board_mono_ms() + DEADLINE_MS;
    while (!(has_event(2, CMD_DOOR_CALL_JOIN) && has_event(3, CMD_DOOR_CALL_JOIN) &&
             has_event(4, CMD_DOOR_CALL_JOIN)) &&
           board_mono_ms() < end)
        intercom_receive_poll();
    std::vector<int> order;
    for (const auto &e : doubles_gui_events())
        if (e.b == CMD_DOOR_CALL_JOIN)
            order.push_back(e.a);
    // Every answer arrives once. (Their order follows the slots only as far as the host
    // schedules the processes in time; the slot order itself is shown on the manual clock.)
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4}));
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    uart_close(fd);
    intercom_uart_fd_set(-1);
    board_uart_hub_dir_set("");
    fs::remove_all(base);
}

// A unit in another process wakes a thread of this one that waits on the line, long before the
// wait's deadline: the line's hub socket ends the wait as a write in this process does.
TEST(IntercomHub, AByteFromAnotherProcessEndsAWait)
{
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("monitor-hub-wait-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "hub");
    const std::string line = "/dev/" + std::string(INTERCOM_UART_NAME);
    const uint8_t byte = 0xA5;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Forked before this process opens the line, so the child holds none of its sockets.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(go[1]);
        board_init((base / "unit1").c_str());
        board_uart_hub_dir_set((base / "hub").string());
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(2);
        int fd = board_uart_open(line);
        if (fd < 0 || board_uart_write(fd, &byte, 1) != 1)
            _exit(3);
        board_uart_close(fd);
        _exit(0);
    }
    close(go[0]);
    board_init((base / "unit0").c_str());
    board_uart_hub_dir_set((base / "hub").string());
    int fd = board_uart_open(line);
    ASSERT_GE(fd, 0);
    uint64_t deadline = board_mono_us() + 60'000'000;  // reached only when the wake-up is lost
    int got = -2;
    uint64_t woke = 0;
    std::thread waiter([&] {
        got = board_uart_wait_us(fd, deadline, 1000);
        woke = board_mono_us();
    });
    ASSERT_EQ(write(go[1], "g", 1), 1);
    waiter.join();
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, 1);
    EXPECT_LT(woke, deadline);
    uint8_t b = 0;
    EXPECT_EQ(board_uart_read(fd, &b, 1), 1);
    EXPECT_EQ(b, byte);
    board_uart_close(fd);
    board_uart_hub_dir_set("");
    fs::remove_all(base);
}
