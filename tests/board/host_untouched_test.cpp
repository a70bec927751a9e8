// Every command the system runs is carried out by the board: this test runs the whole set
// through the runner, with traps on the host (a process named daemon_client, files at the very
// paths the commands name), and shows that the host's clock, mounts, modules, processes and
// files are as they were.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/board_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string host_file(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return "(missing)";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

int64_t host_us(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What the commands name on the host: the card's device and mount point, and the modules they
// load and unload. Other programs (tests that make network namespaces beside this one) change
// the host's mounts and modules meanwhile; only these lines tell what a command did.
// The commands set the clock years ahead; however slowly this test runs, its host's clock
// moves less than a day.
constexpr int HOST_CLOCK_SET_S = 86400;
const std::vector<std::string> NAMED_MOUNTS = {"/dev/mmcblk0p1", "/mnt/tf"};
const std::vector<std::string> NAMED_MODULES = {"ak_pwm_char", "ak_fb", "hi3881"};

// The lines of a /proc table whose first or second field is one of the names (or, for a path,
// lies below one).
std::string lines_naming(const std::string &table, const std::vector<std::string> &names)
{
    std::istringstream in(table);
    std::string line, out;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        auto named = [&](const std::string &f) {
            for (const std::string &n : names)
                if (f == n || f.rfind(n + "/", 0) == 0)
                    return true;
            return false;
        };
        if (named(first) || named(second))
            out += line + "\n";
    }
    return out;
}

// What a command let loose on the host would change.
struct host_view_t {
    int64_t clock_step_us;  // real time minus monotonic time: moves only when the clock is set
    std::string mounts;
    std::string modules;
};

// root: the board's root, where a command mapped onto the board would mount.
host_view_t host_view(const std::string &root)
{
    std::vector<std::string> mounts = NAMED_MOUNTS;
    mounts.push_back(root);
    return {host_us(CLOCK_REALTIME) - host_us(CLOCK_MONOTONIC), lines_naming(host_file("/proc/self/mounts"), mounts),
            lines_naming(host_file("/proc/modules"), NAMED_MODULES)};
}

class HostUntouched : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        host_dir_ = fs::temp_directory_path() / ("monitor-host-" + std::to_string(getpid()));
        fs::create_directories(host_dir_);
        sentinel_ = host_dir_ / "sentinel";
        FILE *f = std::fopen(sentinel_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("host\n", f);
        std::fclose(f);
        // A host process by the name the system kills and counts.
        fs::path exe = host_dir_ / "daemon_client";
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        // The pipe closes when the child's exec has replaced it (or it ended).
        int execed[2];
        ASSERT_EQ(pipe2(execed, O_CLOEXEC), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            execl(exe.c_str(), "daemon_client", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(execed[1]);
        char c;
        while (read(execed[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(execed[0]);
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);  // the one process this test started
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(host_dir_, ec);
        BoardTest::TearDown();
    }
    bool child_running()
    {
        return waitpid(pid_, nullptr, WNOHANG) == 0 && kill(pid_, 0) == 0;
    }
    fs::path host_dir_, sentinel_;
    pid_t pid_ = -1;
};

TEST_F(HostUntouched, WholeCommandSetStaysOnTheBoard)
{
    const host_view_t before = host_view(board_root());
    const time_t host_time = time(nullptr);
    const std::string hd = host_dir_.string(), sentinel = sentinel_.string();
    // The trap is set: the host process carries its name.
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    ASSERT_EQ(host_file(comm.c_str()), "daemon_client\n");
    ASSERT_TRUE(child_running());

    struct {
        std::vector<std::string> argv;  // run as a vector ...
        const char *line;               // ... or as one of the system's fixed lines
        int status;
        const char *out;
    } rows[] = {
        {{"sync"}, nullptr, 0, ""},
        {{"date", "-s", "2030-01-01 00:00:00"}, nullptr, 0, ""},
        {{"hwclock", "-w"}, nullptr, 0, ""},
        {{"date", "-s", "2031-06-01 12:00:00"}, nullptr, 0, ""},
        {{"hwclock", "-s"}, nullptr, 0, ""},
        {{}, "insmod /usr/modules/ak_pwm_char.ko", 0, ""},
        {{}, "insmod /usr/modules/ak_fb.ko", 0, ""},
        {{}, "modprobe hi3881", 0, ""},
        {{}, "rmmod ak_pwm_char", 0, ""},
        {{}, "ps aux | grep daemon_client | grep -v grep | wc -l", 0, "0\n"},
        {{}, "./app/app/daemon_client &", 0, ""},
        {{}, "./app/app/daemon_client &", 0, ""},
        {{}, "ps aux | grep daemon_client | grep -v grep | wc -l", 0, "2\n"},
        {{}, "killall daemon_client", 0, ""},
        {{}, "ps aux | grep daemon_client | grep -v grep | wc -l", 0, "0\n"},
        {{}, "killall daemon_client", 1, ""},
        {{"killall", "sleep"}, nullptr, 1, ""},
        // File commands given the host's own paths: they act under the board's root.
        {{"cat", sentinel}, nullptr, 1, ""},
        {{"mkdir", "-p", hd + "/made"}, nullptr, 0, ""},
        {{"echo", "board"}, nullptr, 0, "board\n"},
        {{"cp", sentinel, hd + "/copied"}, nullptr, 1, ""},
        {{"mv", sentinel, hd + "/moved"}, nullptr, 1, ""},
        {{"rm", sentinel}, nullptr, 1, ""},
        {{"rm", "-rf", hd}, nullptr, 0, ""},
        // The card slot is empty: the board's card model answers, the host's mounts stay.
        {{"mount", "-t", "vfat", "/dev/mmcblk0p1", "/mnt/tf"}, nullptr, 32,
         "mount: mounting /dev/mmcblk0p1 on /mnt/tf failed: No such device or address\n"},
        {{"umount", "/mnt/tf"}, nullptr, 1, "umount: can't unmount /mnt/tf: Invalid argument\n"},
        {{"reboot"}, nullptr, 0, ""},
        {{"rm", "-rf", "/"}, nullptr, 0, ""},
    };
    for (const auto &r : rows) {
        board_cmd_result_t res = r.line ? board_cmd_line(r.line) : board_cmd_run(r.argv);
        std::string what = r.line ? r.line : r.argv[0] + " " + (r.argv.size() > 1 ? r.argv[1] : "");
        EXPECT_EQ(res.status, r.status) << what;
        EXPECT_EQ(res.out, r.out) << what;
        ASSERT_TRUE(child_running()) << what;
    }

    // The board did what it was told ...
    EXPECT_EQ(board_rtc_get() / 100, 1893456000 / 100);
    EXPECT_EQ(board_wall_sec() / 100, 1893456000 / 100);  // read back from the RTC
    EXPECT_EQ(board_modules(), (std::vector<std::string>{"ak_fb", "hi3881"}));
    EXPECT_EQ(board_daemon_client_count(), 0);
    EXPECT_EQ(board_event_count("reboot"), 1);
    EXPECT_EQ(board_cmd_log().size(), std::size(rows));

    // ... and the host is as it was.
    const host_view_t after = host_view(board_root());
    EXPECT_NEAR(double(after.clock_step_us), double(before.clock_step_us), 500000.0);
    EXPECT_NEAR(double(time(nullptr)), double(host_time), double(HOST_CLOCK_SET_S));
    EXPECT_EQ(after.mounts, before.mounts);
    EXPECT_EQ(after.modules, before.modules);
    EXPECT_TRUE(child_running());
    EXPECT_EQ(host_file(sentinel.c_str()), "host\n");
    EXPECT_FALSE(fs::exists(host_dir_ / "made"));
    EXPECT_FALSE(fs::exists(host_dir_ / "copied"));
    EXPECT_FALSE(fs::exists(host_dir_ / "moved"));
    EXPECT_TRUE(fs::exists("/bin/sleep"));
}

TEST_F(HostUntouched, FileCommandsWorkUnderTheRoot)
{
    ASSERT_EQ(board_write_file("/mnt/tf/a.txt", "card\n"), 0);
    struct {
        std::vector<std::string> argv;
        int status;
        const char *out;
    } rows[] = {
        {{"mkdir", "-p", "/mnt/tf/media/x"}, 0, ""},
        {{"cp", "/mnt/tf/a.txt", "/mnt/tf/media/"}, 0, ""},
        {{"cat", "/mnt/tf/media/a.txt"}, 0, "card\n"},
        {{"mv", "/mnt/tf/media/a.txt", "/mnt/tf/b.txt"}, 0, ""},
        {{"cat", "/mnt/tf/b.txt", "/mnt/tf/a.txt"}, 0, "card\ncard\n"},
        {{"rm", "/mnt/tf/media"}, 1, ""},  // a folder needs -r
        {{"rm", "-rf", "/mnt/tf/media"}, 0, ""},
        {{"rm", "/mnt/tf/*.txt"}, 0, ""},
        {{"cat", "/mnt/tf/b.txt"}, 1, ""},
    };
    for (const auto &r : rows) {
        board_cmd_result_t res = board_cmd_run(r.argv);
        EXPECT_EQ(res.status, r.status) << r.argv[0] << " " << r.argv.back();
        EXPECT_EQ(res.out, r.out) << r.argv[0] << " " << r.argv.back();
    }
    EXPECT_TRUE(board_exists("/mnt/tf"));
    EXPECT_FALSE(board_exists("/mnt/tf/media"));
    EXPECT_FALSE(board_exists("/mnt/tf/a.txt"));
}

}  // namespace
