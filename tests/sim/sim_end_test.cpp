// The simulator without --root runs on a board root of its own in $TMPDIR: SIGINT and SIGTERM
// remove it and the simulator's queues at once; after SIGKILL the next start of a board does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/board.h"
#include "board_fixture.h"
#include "host_queues.h"

namespace {

namespace fs = std::filesystem;

constexpr int START_WAIT_MS = 120000;  // a loaded machine starts the simulator slowly
constexpr int POLL_MS = 20;

// The key block whose claim the process sent to last: the simulator's own.
key_t block_of(pid_t pid)
{
    std::ifstream f("/proc/sysvipc/msg");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream is(line);
        long long key;
        long long id, perms, cbytes, qnum, lspid;
        if (is >> key >> id >> perms >> cbytes >> qnum >> lspid && lspid == pid && (key & 0xFF) == 0)
            return key_t(key);
    }
    return 0;
}

class SimEnd : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        tmp_ = root_.string() + "-tmp";
        fs::create_directories(tmp_);
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (base_)
            for (const auto &[key, q] : host_queues(base_))
                msgctl(q.id, IPC_RMID, nullptr);
        std::error_code ec;
        fs::remove_all(tmp_, ec);
        BoardTest::TearDown();
    }
    // Starts the simulator headless with $TMPDIR at the test's folder; true once it holds its
    // root and its key block.
    bool start()
    {
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("TMPDIR", tmp_.c_str(), 1);
            unsetenv("DISPLAY");
            // The signals' own end is what is tested: a test run as a background job would
            // hand on SIGINT ignored.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            execl(SIM_PROGRAM, "monitor_sim", "--headless", "--no-video", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int waited = 0; waited < START_WAIT_MS; waited += POLL_MS) {
            base_ = block_of(pid_);
            if (base_ && fs::is_directory(sim_root()))
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            usleep(POLL_MS * 1000);
        }
        return false;
    }
    int end(int sig)
    {
        kill(pid_, sig);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    fs::path sim_root() const { return tmp_ / ("monitor-sim-" + std::to_string(pid_)); }

    fs::path tmp_;
    pid_t pid_ = -1;
    key_t base_ = 0;
};

}  // namespace

TEST_F(SimEnd, SigintAndSigtermLeaveNothing)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        ASSERT_TRUE(start());
        fs::path root = sim_root();
        EXPECT_TRUE(fs::is_directory(root));
        ASSERT_NE(base_, 0);
        ASSERT_FALSE(host_queues(base_).empty());
        int status = end(sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(fs::exists(root));
        EXPECT_TRUE(host_queues(base_).empty());
    }
}

TEST_F(SimEnd, AKilledSimulatorsRootAndQueuesGoAtTheNextStart)
{
    ASSERT_TRUE(start());
    fs::path root = sim_root();
    ASSERT_TRUE(fs::is_directory(root));
    ASSERT_NE(base_, 0);
    end(SIGKILL);

    // The next start of a board: in a process of its own, with the same temporary folder.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp_.c_str(), 1);
        _exit(board_init((root_.string() + "-next").c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(root_.string() + "-next");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(host_queues(base_).empty());
}
