// CPU of the monitor standing idle on its home screen, in one run: the monitor headless, and the
// monitor with its window on a virtual display of its own (Xvfb, started and ended here), each
// beside a floor program that runs only the two 1 ms sleep loops every monitor runs (idle_floor),
// measured over the same span so that both meet the same load of the machine. Each monitor runs
// on a fresh copy of the board image, is left alone for a while, then the CPU time of its
// threads is taken over the span, as a share of one core; the X server's own share while the
// window stands idle is shown beside it. Usage: idle_cpu [seconds, default 30].
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int SETTLE_SECONDS = 10;  // start-up up to the home screen, and its first minutes' work
constexpr int DEFAULT_SECONDS = 30;
constexpr int STAT_UTIME_FIELD = 14;  // fields of /proc/<pid>/task/<tid>/stat, counting from 1
constexpr int END_WAIT_PASSES = 50;   // of 100 ms: a monitor's orderly end
constexpr const char *XVFB = "/usr/bin/Xvfb";
constexpr const char *XVFB_SCREEN = "1280x800x24";
constexpr int XVFB_DISPLAY_FD = 3;
constexpr int XVFB_WAIT_MS = 20000;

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

// A program with the environment's variables and the given ones on top, its output to
// /dev/null; -1 when it does not start.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env_over, const char *cwd,
            int keep_fd = -1)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('=') + 1);
        bool replaced = std::any_of(env_over.begin(), env_over.end(),
                                    [&](const std::string &o) { return o.rfind(key, 0) == 0; });
        if (!replaced)
            env.push_back(kv);
    }
    env.insert(env.end(), env_over.begin(), env_over.end());
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (cwd != nullptr && chdir(cwd) != 0)
            _exit(127);
        if (std::FILE *null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        if (keep_fd >= 0 && keep_fd != XVFB_DISPLAY_FD)
            dup2(keep_fd, XVFB_DISPLAY_FD);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Ends a program this bench started: SIGTERM, a while for its own orderly end, then SIGKILL.
void end_program(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < END_WAIT_PASSES && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// A virtual display of this bench's own: its number (":N") and the server's pid.
struct display_t {
    std::string name;
    pid_t pid = -1;
};

display_t xvfb_start()
{
    display_t d;
    int fds[2];
    if (access(XVFB, X_OK) != 0 || pipe(fds) != 0)
        return d;
    d.pid = spawn({XVFB, "-displayfd", std::to_string(XVFB_DISPLAY_FD), "-screen", "0", XVFB_SCREEN, "-nolisten",
                   "tcp"},
                  {}, nullptr, fds[1]);
    close(fds[1]);
    // The server writes its display number once it listens.
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(XVFB_WAIT_MS);
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (c != '\n' && std::chrono::steady_clock::now() < until) {
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (read(fds[0], &c, 1) != 1)
            break;
        if (c != '\n')
            number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        end_program(d.pid);
        d.pid = -1;
        return d;
    }
    d.name = ":" + number;
    return d;
}

struct measure_t {
    double total = 0;  // per cent of one core
    double span = 0;
    std::vector<std::pair<double, std::string>> rows;  // per thread
    std::vector<double> beside;  // the processes measured beside it (the floor, the X server)
};

double share(long long ticks, double span)
{
    return 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / span;
}

long long total_ticks(const std::map<int, thread_cpu_t> &m)
{
    long long t = 0;
    for (const auto &[tid, c] : m)
        t += c.ticks;
    return t;
}

// The program's CPU over the span, after it settled, and that of the processes beside it.
measure_t measure(pid_t pid, int settle_s, int seconds, const std::vector<pid_t> &beside)
{
    measure_t m;
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    auto before = sample(pid);
    std::vector<long long> beside_before;
    for (pid_t b : beside)
        beside_before.push_back(total_ticks(sample(b)));
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto after = sample(pid);
    m.span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t i = 0; i < beside.size(); i++)
        m.beside.push_back(share(total_ticks(sample(beside[i])) - beside_before[i], m.span));
    for (const auto &[tid, a] : after) {
        auto b = before.find(tid);
        double s = share(a.ticks - (b == before.end() ? 0 : b->second.ticks), m.span);
        m.total += s;
        // The process's first thread runs the GUI loop.
        m.rows.emplace_back(s, a.name + " (" + std::to_string(tid) + (tid == pid ? ", GUI loop)" : ")"));
    }
    std::sort(m.rows.rbegin(), m.rows.rend());
    return m;
}

// The monitor on a fresh copy of the board image, with the given board configuration.
measure_t monitor_idle(const std::vector<std::string> &env, int seconds, const std::vector<pid_t> &beside)
{
    fs::path root = fs::temp_directory_path() / ("monitor-idle-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "app");
    fs::copy(fs::path(MONITOR_IMAGE_DIR) / "app" / "app", root / "app" / "app", fs::copy_options::recursive);
    std::vector<std::string> over = env;
    over.push_back("MONITOR_BOARD_ROOT=" + root.string());
    pid_t pid = spawn({MONITOR_PROGRAM}, over, root.c_str());
    measure_t m = measure(pid, SETTLE_SECONDS, seconds, beside);
    end_program(pid);
    // Whatever queues an unclean end left on the host.
    pid_t clear = spawn({QUEUES_CLEAR_PROGRAM, root.string()}, {}, nullptr);
    int status = 0;
    waitpid(clear, &status, 0);
    fs::remove_all(root);
    return m;
}

void print_threads(const char *what, const measure_t &m)
{
    std::printf("%s, by thread:\n", what);
    for (const auto &[s, name] : m.rows)
        if (s >= 0.05)
            std::printf("  %6.2f %%  %s\n", s, name.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_SECONDS;
    pid_t floor_pid = spawn({IDLE_FLOOR_PROGRAM}, {}, nullptr);

    measure_t headless = monitor_idle({"MONITOR_SIM_WINDOW=0"}, seconds, {floor_pid});

    // The window on a display of its own; no sound card is looked for (the idle home screen
    // plays nothing, and the host's sound server is left alone).
    display_t display = xvfb_start();
    measure_t windowed;
    if (display.pid > 0)
        windowed = monitor_idle({"MONITOR_SIM_WINDOW=1", "DISPLAY=" + display.name, "SDL_AUDIODRIVER=none"}, seconds,
                                {floor_pid, display.pid});
    end_program(display.pid);
    end_program(floor_pid);

    const double floor = headless.beside[0];
    std::printf("idle on the home screen, %d s measured each, as a share of one core:\n", seconds);
    std::printf("  %6.2f %%  monitor headless\n", headless.total);
    std::printf("  %6.2f %%  floor meanwhile: two 1 ms sleep loops (the monitor %.2f x the floor)\n", floor,
                floor > 0 ? headless.total / floor : 0.0);
    if (display.pid > 0) {
        std::printf("  %6.2f %%  monitor with its window (the window adds %.2f %%)\n", windowed.total,
                    windowed.total - headless.total);
        std::printf("  %6.2f %%  floor meanwhile (the monitor %.2f x the floor)\n", windowed.beside[0],
                    windowed.beside[0] > 0 ? windowed.total / windowed.beside[0] : 0.0);
        std::printf("  %6.2f %%  the X server meanwhile (Xvfb)\n", windowed.beside[1]);
    } else {
        std::printf("  (no Xvfb: the windowed monitor was not measured)\n");
    }
    print_threads("monitor headless", headless);
    if (display.pid > 0)
        print_threads("monitor with its window", windowed);
    return 0;
}
