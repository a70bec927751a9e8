// CPU of the monitor standing idle on its home screen: the monitor program on a fresh copy of
// the board image, left alone for a while, then the CPU time of each of its threads over a
// measured span, as a share of one core. Usage: idle_cpu [seconds, default 30].
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int SETTLE_SECONDS = 10;  // start-up up to the home screen, and its first minutes' work
constexpr int DEFAULT_SECONDS = 30;
constexpr int STAT_UTIME_FIELD = 14;  // fields of /proc/<pid>/task/<tid>/stat, counting from 1

struct thread_cpu_t {
    std::string name;
    long long ticks = 0;
};

// Per thread id: its name and its user plus system time in clock ticks.
std::map<int, thread_cpu_t> sample(pid_t pid)
{
    std::map<int, thread_cpu_t> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        int tid = std::atoi(e->d_name);
        if (tid <= 0)
            continue;
        std::ifstream f(dir + "/" + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line))
            continue;
        // The name sits in parentheses and may hold blanks: the fields after it are counted.
        size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields(2);  // fields 1 and 2: the id and the name
        std::string w;
        while (rest >> w)
            fields.push_back(w);
        if (fields.size() <= size_t(STAT_UTIME_FIELD))
            continue;
        thread_cpu_t t;
        t.name = line.substr(open + 1, close - open - 1);
        t.ticks = std::atoll(fields[STAT_UTIME_FIELD - 1].c_str()) + std::atoll(fields[STAT_UTIME_FIELD].c_str());
        out[tid] = t;
    }
    closedir(d);
    return out;
}

pid_t monitor_start(const fs::path &root)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("MONITOR_BOARD_ROOT", root.c_str(), 1);
        if (chdir(root.c_str()) != 0)
            _exit(127);
        std::FILE *null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execl(MONITOR_PROGRAM, "monitor", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void monitor_end(pid_t pid, const fs::path &root)
{
    kill(pid, SIGTERM);  // the one process this program started
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Whatever queues an unclean end left on the host.
    pid_t clear = fork();
    if (clear == 0) {
        execl(QUEUES_CLEAR_PROGRAM, "board_queues_clear", root.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    waitpid(clear, &status, 0);
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_SECONDS;
    fs::path root = fs::temp_directory_path() / ("monitor-idle-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "app");
    fs::copy(fs::path(MONITOR_IMAGE_DIR) / "app" / "app", root / "app" / "app", fs::copy_options::recursive);

    pid_t pid = monitor_start(root);
    std::this_thread::sleep_for(std::chrono::seconds(SETTLE_SECONDS));
    auto before = sample(pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto after = sample(pid);
    double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    monitor_end(pid, root);
    fs::remove_all(root);

    double tick = double(sysconf(_SC_CLK_TCK));
    std::vector<std::pair<double, std::string>> rows;
    double total = 0;
    for (const auto &[tid, a] : after) {
        auto b = before.find(tid);
        long long used = a.ticks - (b == before.end() ? 0 : b->second.ticks);
        double share = 100.0 * double(used) / tick / span;
        total += share;
        // The process's first thread runs the GUI loop.
        rows.emplace_back(share, a.name + " (" + std::to_string(tid) + (tid == pid ? ", GUI loop)" : ")"));
    }
    std::sort(rows.rbegin(), rows.rend());
    std::printf("monitor idle on the home screen for %.1f s: %.1f %% of one core\n", span, total);
    for (const auto &[share, name] : rows)
        if (share >= 0.05)
            std::printf("  %6.2f %%  %s\n", share, name.c_str());
    return 0;
}
