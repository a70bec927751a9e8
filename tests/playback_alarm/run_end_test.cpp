// The end of a walkthrough program on the whole monitor: its module threads run on, so the
// program leaves through the fixture's main without static destructors, and the message queues
// of its monitor must go with it. The program starts itself again as a child that only boots
// the monitor and then ends as every walkthrough program ends; the host's queue list must hold
// none of the child's key block afterwards.
#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "board/board.h"
#include "host_queues.h"
#include "layout_home.h"
#include "monitor_run.h"

namespace {

constexpr const char *REPORT_FD_ENV = "RUN_END_REPORT_FD";
constexpr const char *HOLD_FD_ENV = "RUN_END_HOLD_FD";
constexpr const char *CHILD_FILTER = "--gtest_filter=RunEndChild.DISABLED_BootsAndSaysItsKeys";

// The child's walkthrough: the home screen up, then its key base to the parent, which looks at
// the queues before it lets the child end.
class RunEndChild : public MonitorRun {};

TEST_F(RunEndChild, DISABLED_BootsAndSaysItsKeys)
{
    const char *report = std::getenv(REPORT_FD_ENV), *hold = std::getenv(HOLD_FD_ENV);
    ASSERT_TRUE(report && hold);
    boot([] {});
    ASSERT_TRUE(run_until([] { return cur_layout_get() == &layout_home; }, 30000));
    std::string base = std::to_string(board_ipc_key_base()) + "\n";
    ASSERT_EQ(write(std::atoi(report), base.data(), base.size()), ssize_t(base.size()));
    char c;
    ASSERT_EQ(read(std::atoi(hold), &c, 1), 0);  // the parent closes its end
}

TEST(RunEnd, TheProgramLeavesNoQueueOfItsMonitor)
{
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        close(hold[1]);
        setenv(REPORT_FD_ENV, std::to_string(report[1]).c_str(), 1);
        setenv(HOLD_FD_ENV, std::to_string(hold[0]).c_str(), 1);
        execl("/proc/self/exe", "run_end_test", "--gtest_also_run_disabled_tests", CHILD_FILTER,
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(report[1]);
    close(hold[0]);
    char buf[32] = {};
    ssize_t n = read(report[0], buf, sizeof buf - 1);
    key_t base = n > 0 ? key_t(std::atoll(buf)) : 0;
    size_t running = base ? host_queues(base).size() : 0;
    close(hold[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(report[0]);
    std::map<key_t, host_queue_t> left = base ? host_queues(base) : std::map<key_t, host_queue_t>{};
    // Removed here whatever the outcome, so that nothing of the child outlives the test.
    for (const auto &[key, q] : left)
        msgctl(q.id, IPC_RMID, nullptr);

    ASSERT_NE(base, 0) << "the child did not reach the home screen";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(running, 5u);  // the block's claim and one queue per module that takes one
    EXPECT_EQ(left.size(), 0u);
}

}  // namespace

int main(int argc, char **argv)
{
    return monitor_run_main(argc, argv);
}
