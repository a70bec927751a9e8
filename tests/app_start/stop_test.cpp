// The monitor program ended from outside, as a person's Ctrl-C, a launcher or a closed terminal
// does: it stops in order and exits with 0, says so, and nothing runs on after the stop (no
// device or channel error from threads that outlive the module state). Built with
// -DMONITOR_SANITIZE=ON this is the whole monitor under AddressSanitizer, with -DMONITOR_TSAN=ON
// under ThreadSanitizer; their reports fail it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int HOME_WAIT_MS = 120000;
constexpr int STOP_WAIT_MS = 20000;
// The home screen's version line: the monitor is up and every thread has started.
constexpr const char *HOME_LINE = "v.1.0.00025";

std::string read_all(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MonitorProgram {
public:
    explicit MonitorProgram(const fs::path &root) : out_(root / "monitor.out")
    {
        // stdbuf's preloaded library comes before the sanitizer's runtime: allowed here.
        std::vector<std::string> env_s = {"MONITOR_BOARD_ROOT=" + root.string(), "MONITOR_SIM_WINDOW=0",
                                          "ASAN_OPTIONS=verify_asan_link_order=0"};
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "MONITOR_", 8) != 0 && strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env_s.push_back(*e);
        // Line by line, so the test sees the home screen as it comes.
        std::vector<std::string> argv_s = {"/usr/bin/stdbuf", "-oL", "-eL", MONITOR_PROGRAM};
        std::vector<char *> argv, env;
        for (auto &a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : env_s)
            env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~MonitorProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const { return read_all(out_); }
    bool wait_said(const char *text, int limit_ms)
    {
        for (int t = 0; t < limit_ms && !ended(); t += 50) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return output().find(text) != std::string::npos;
    }
    bool ended()
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ <= 0;
    }
    // The exit status once ended within the wait; -1 when it did not exit by itself.
    int stop_by(int sig, int limit_ms)
    {
        kill(pid_, sig);
        for (int t = 0; t < limit_ms && !ended(); t += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ended() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int status_ = 0;
};

TEST(MonitorStopTest, SignalFromOutsideStopsInOrderWithExitZero)
{
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    fs::path base = fs::temp_directory_path() / ("monitor-stop-" + std::to_string(getpid()));
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        fs::path root = base / std::to_string(sig);
        fs::remove_all(root);
        fs::create_directories(root / "app");
        fs::copy(fs::path(MONITOR_IMAGE) / "app/app", root / "app/app", fs::copy_options::recursive);
        MonitorProgram m(root);
        ASSERT_TRUE(m.wait_said(HOME_LINE, HOME_WAIT_MS)) << m.output().substr(0, 4000);
        EXPECT_EQ(m.stop_by(sig, STOP_WAIT_MS), 0) << m.output().substr(m.output().size() > 4000 ? m.output().size() - 4000 : 0);
        std::string out = m.output();
        size_t at = out.find("monitor: stopped");
        ASSERT_NE(at, std::string::npos) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
        EXPECT_NE(out.find(std::string("monitor: ") + strsignal(sig) + ", stopping"), std::string::npos);
        // The stop line is the last word: no thread ran on into torn-down state.
        EXPECT_EQ(out.find('\n', at), out.size() - 1) << out.substr(at);
        for (const char *bad : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "ThreadSanitizer"})
            EXPECT_EQ(out.find(bad), std::string::npos) << bad;
    }
    fs::remove_all(base);
}

}  // namespace
