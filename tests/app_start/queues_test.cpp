// The message queues of a whole monitor on the host: a run that starts up and ends cleanly
// leaves none, and the queues of a run that dies go at the next start of a board, so a run on
// the same root starts on fresh ones. Each monitor runs in a child process of its own, so the
// host's queue list shows exactly what that run left.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/board_uart.h"
#include "dev_common.h"
#include "host_queues.h"
#include "intercom.h"
#include "layout_home.h"
#include "logo_fixture.h"
#include "startup.h"

namespace {

namespace fs = std::filesystem;

constexpr long STALE_MSG_TYPE = 0x57A1E;

class MonitorQueues : public RunningBoardTest {
protected:
    struct run_t {
        pid_t pid = -1;
        int to = -1;    // the test -> the run: a byte ends it cleanly
        int from = -1;  // the run -> the test: its key base once the home screen shows
    };

    // A whole monitor on this test's root, in a child; returns once it shows the home screen.
    run_t start(key_t *base)
    {
        int down[2], up[2];
        run_t r;
        if (pipe(down) != 0 || pipe(up) != 0)
            return r;
        std::fflush(stdout);
        r.pid = fork();
        if (r.pid == 0) {
            close(down[1]);
            close(up[0]);
            run_child(down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        r.to = down[1];
        r.from = up[0];
        long long got = 0;
        char buf[32] = {};
        ssize_t n = read(r.from, buf, sizeof buf - 1);
        if (n > 0)
            got = std::atoll(buf);
        *base = key_t(got);
        return r;
    }

    [[noreturn]] void run_child(int in, int out)
    {
        image_file_install("/app/app");
        manual_clock();
        step_filter = [](const std::string &) { return true; };
        bus_fd_ = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
        monitor_start_up();
        clock_run(100);
        if (!gui_loop_until([] { return cur_layout_get() == &layout_home; }, 20000))
            _exit(2);
        std::string base = std::to_string(board_ipc_key_base()) + "\n";
        if (write(out, base.data(), base.size()) != ssize_t(base.size()))
            _exit(3);
        char c;
        if (read(in, &c, 1) != 1)
            _exit(4);
        // The monitor's clean exit: static destructors do not run under the module threads.
        std::quick_exit(0);
    }

    // Ends a run cleanly; its exit status.
    static int end_clean(run_t &r)
    {
        char c = 'q';
        EXPECT_EQ(write(r.to, &c, 1), 1);
        return reap(r);
    }

    // Ends a run as a crash or a power cut would.
    static void end_killed(run_t &r)
    {
        kill(r.pid, SIGKILL);
        reap(r);
    }

    static int reap(run_t &r)
    {
        int status = 0;
        waitpid(r.pid, &status, 0);
        close(r.to);
        close(r.from);
        r.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Whatever a failed test left: removed here, so that no queue outlives the test.
    void TearDown() override
    {
        for (const auto &[key, q] : host_queues(left_base_))
            msgctl(q.id, IPC_RMID, nullptr);
        RunningBoardTest::TearDown();
    }

    key_t left_base_ = 0;
};

TEST_F(MonitorQueues, ACleanRunLeavesNoQueueOnTheHost)
{
    key_t base = 0;
    run_t run = start(&base);
    ASSERT_NE(base, 0);
    left_base_ = base;
    // The claim of the block and one queue per module that takes one.
    size_t running = host_queues(base).size();
    EXPECT_GE(running, 5u);

    EXPECT_EQ(end_clean(run), 0);
    EXPECT_EQ(host_queues(base).size(), 0u);
}

// A run killed as a crash or a power cut would end it: the next start of anything on a board
// (here a board on another root, in a process of its own) removes its queues.
TEST_F(MonitorQueues, AKilledRunsQueuesGoAtTheNextStart)
{
    key_t base = 0;
    run_t run = start(&base);
    ASSERT_NE(base, 0);
    left_base_ = base;
    EXPECT_GE(host_queues(base).size(), 5u);
    end_killed(run);

    fs::path other = root_.string() + "-next";
    pid_t pid = fork();
    if (pid == 0)
        _exit(board_init(other.c_str()) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(host_queues(base).size(), 0u);
}

// A restart on the same root gets the same keys, but none of the dead run's queues nor what
// they held: a message of the dead run points into memory that is gone.
TEST_F(MonitorQueues, ARestartOnTheSameRootGetsFreshQueues)
{
    key_t base = 0;
    run_t first = start(&base);
    ASSERT_NE(base, 0);
    left_base_ = base;
    end_killed(first);
    // Another start on this machine may have removed them already.
    std::map<key_t, host_queue_t> left = host_queues(base);

    // A message the dead run had queued, of a type of its own, so the test can ask for it alone.
    key_t first_queue = base + MSG_QUEUE_KEY_FIRST;
    media_frame_msg_t stale{};
    stale.type = STALE_MSG_TYPE;
    stale.body.data = reinterpret_cast<uint8_t *>(0xDEAD0000);
    if (left.count(first_queue))
        msgsnd(left[first_queue].id, &stale, MEDIA_FRAME_MSG_BODY, IPC_NOWAIT);

    key_t again = 0;
    run_t second = start(&again);
    EXPECT_EQ(again, base);
    std::map<key_t, host_queue_t> found = host_queues(base);
    EXPECT_GE(found.size(), 5u);
    for (const auto &[key, q] : left) {
        SCOPED_TRACE(key);
        if (found.count(key)) {
            EXPECT_NE(found[key].id, q.id);
        }
    }
    ASSERT_EQ(found.count(first_queue), 1u);
    EXPECT_LT(msgrcv(found[first_queue].id, &stale, MEDIA_FRAME_MSG_BODY, STALE_MSG_TYPE, IPC_NOWAIT), 0);

    EXPECT_EQ(end_clean(second), 0);
    EXPECT_EQ(host_queues(base).size(), 0u);
}

}  // namespace
