// The tests' network namespaces leave nothing on the host: those of a test killed by a time-out
// are deleted by the watcher at once, and those of a process long gone by the next test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "test_netns.h"

namespace {

// The host's namespaces named after a process.
size_t named_after(pid_t pid)
{
    std::vector<std::string> all = test_netns::host_list();
    return size_t(std::count_if(all.begin(), all.end(),
                                [pid](const std::string &ns) { return test_netns::owner_of(ns) == pid; }));
}

bool wait_none_after(pid_t pid)
{
    for (int i = 0; i < 500; i++) {
        if (named_after(pid) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A process that exited at once: its id names nothing alive.
pid_t gone_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

class TestNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test_support::run({"ip", "netns", "add", probe_}) != 0)
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        test_netns::del(probe_);
    }
    const std::string probe_ = test_netns::name("probe");
};

TEST_F(TestNetns, NamesCarryTheProcessId)
{
    EXPECT_EQ(test_netns::owner_of(test_netns::name("a-b")), getpid());
    for (const char *other : {"mtest-x-", "mtest-x-12z", "other-x-123"})
        EXPECT_EQ(test_netns::owner_of(other), 0) << other;
}

TEST_F(TestNetns, KilledTestLeavesNoNamespace)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t test = fork();
    if (test == 0) {
        bool ok = test_netns::add(test_netns::name("k1")) && test_netns::add(test_netns::name("k2"));
        char c = ok ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        pause();  // until killed, as a time-out does
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(named_after(test), 2u);
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    EXPECT_TRUE(wait_none_after(test)) << named_after(test) << " namespaces left";
}

TEST_F(TestNetns, StaleNamespacesOfGoneProcessesAreRemoved)
{
    pid_t gone = gone_pid();
    const std::string stale = "mtest-stale-" + std::to_string(gone);
    ASSERT_EQ(test_support::run({"ip", "netns", "add", stale}), 0);
    const std::string mine = test_netns::name("live");
    ASSERT_TRUE(test_netns::add(mine));
    test_netns::remove_stale();
    EXPECT_EQ(named_after(gone), 0u);
    EXPECT_EQ(named_after(getpid()), 1u) << "a live process's namespace is kept";
    test_netns::del(mine);
    test_netns::del(stale);  // in case it was not removed
    EXPECT_EQ(named_after(getpid()), 0u);
}

}  // namespace
