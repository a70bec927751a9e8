// Test helpers for real peers: a child process started from an argument vector and stopped by
// its own pid, a free loopback UDP port, and a libuv loop run until a condition holds.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace peer {

// The argument vector in the form posix_spawn takes (pointers into argv, null-terminated).
inline std::vector<char *> spawn_args(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

class process {
public:
    explicit process(const std::vector<std::string> &argv, const std::string &out_file = "")
    {
        std::vector<char *> args = spawn_args(argv);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const char *out = out_file.empty() ? "/dev/null" : out_file.c_str();
        posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~process() { stop(); }
    bool running() const { return pid_ > 0; }
    // Waits for the child to end by itself; false when it still runs after limit_ms.
    bool wait_exit(int limit_ms)
    {
        for (int waited = 0; pid_ > 0 && waited < limit_ms; waited += 20) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pid_ <= 0;
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A port that was free on 127.0.0.1 for both UDP and TCP a moment ago.
inline uint16_t free_port()
{
    for (int attempt = 0; attempt < 20; attempt++) {
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(u, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        getsockname(u, reinterpret_cast<sockaddr *>(&a), &len);
        int t = socket(AF_INET, SOCK_STREAM, 0);
        bool ok = bind(t, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
        close(t);
        close(u);
        if (ok)
            return ntohs(a.sin_port);
    }
    return 0;
}

// Runs the loop until cond() holds or the time limit passes (a limit only against hangs).
inline bool run_until(uv_loop_t *loop, const std::function<bool()> &cond, int limit_ms = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        uv_run(loop, UV_RUN_NOWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs a command to its end with its output discarded; the exit status, or -1.
inline int run(const std::vector<std::string> &argv)
{
    std::vector<char *> args = peer::spawn_args(argv);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes this thread enter a named network namespace; returns the fd of the one it left (or -1).
inline int enter_netns(const std::string &name)
{
    int home = open("/proc/self/ns/net", O_RDONLY);
    int ns = open(("/var/run/netns/" + name).c_str(), O_RDONLY);
    if (home < 0 || ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        if (home >= 0)
            close(home);
        home = -1;
    }
    if (ns >= 0)
        close(ns);
    return home;
}

// Runs fn on a thread of its own inside a named network namespace (threads fn starts are born
// there too); -1 when the namespace cannot be entered, otherwise fn's result.
inline int run_in_netns(const std::string &name, const std::function<int()> &fn)
{
    int rc = -1;
    std::thread t([&] {
        int home = enter_netns(name);
        if (home >= 0) {
            rc = fn();
            close(home);
        }
    });
    t.join();
    return rc;
}

// Waits (up to 2 s) for the carrier on both ends of a veth pair: agents list only running
// interfaces.
inline void wait_carrier(const std::string &ns_a, const std::string &if_a, const std::string &ns_b,
                         const std::string &if_b)
{
    const std::string check = "ip -n " + ns_a + " link show " + if_a + " | grep -q LOWER_UP && ip -n " + ns_b +
                              " link show " + if_b + " | grep -q LOWER_UP";
    for (int i = 0; i < 100 && run({"sh", "-c", check}) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A coturn server's arguments for a test, its files in dir (an empty configuration made there):
// long-term credentials u:p in realm r, no TLS, DTLS or command line, one relay thread. The
// server is ready when it answers, our sockets retransmitting until then; that holds with one
// relay thread only: with one per core, each thread binds the port on a socket of its own as it
// starts, the kernel moves our address between them while they come up, and a thread that never
// challenged us answers our credentials with 438.
// The test's own arguments (where it listens) follow.
inline std::vector<std::string> coturn_args(const std::string &dir, const std::vector<std::string> &own)
{
    std::string conf = dir + "/turn.conf";
    std::ofstream(conf).close();
    std::vector<std::string> argv{"turnserver", "-c", conf, "--relay-threads", "1", "--lt-cred-mech",
                                  "--user", "u:p", "--realm", "r", "--no-tls", "--no-dtls", "--no-cli",
                                  "--log-file", dir + "/turn.log", "--pidfile", dir + "/turn.pid",
                                  "--db", dir + "/turn.db"};
    argv.insert(argv.end(), own.begin(), own.end());
    return argv;
}

inline std::string read_text(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Everything written so far to a log stream (a tmpfile the library's logger writes to).
inline std::string read_stream(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        text.append(chunk, n);
    return text;
}

// Closes every handle left on the loop and runs it until empty.
inline void drain(uv_loop_t *loop)
{
    for (int i = 0; i < 50 && uv_run(loop, UV_RUN_NOWAIT) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A child with its stdin and stdout on pipes, read line by line without blocking.
class line_child {
public:
    explicit line_child(const std::vector<std::string> &argv)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        std::vector<char *> args = peer::spawn_args(argv);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~line_child()
    {
        finish();
        if (from_ >= 0)
            close(from_);
    }
    // Tells the child to quit and waits for it (its own pid, killed after limit_ms); its exit
    // status, or -1 when it had to be killed or ended by a signal.
    int finish(int limit_ms = 2000)
    {
        write_line("QUIT");
        {
            // Library threads may be writing signalling to the child at this moment.
            std::lock_guard<std::mutex> g(to_lock_);
            if (to_ >= 0)
                close(to_);
            to_ = -1;
        }
        if (pid_ <= 0)
            return status_;
        int status = 0;
        for (int waited = 0; waited < limit_ms; waited += 20) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return status_;
            }
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        status_ = -1;
        return status_;
    }
    void write_line(const std::string &line)
    {
        std::string l = line + "\n";
        std::lock_guard<std::mutex> g(to_lock_);
        if (to_ >= 0 && write(to_, l.data(), l.size()) < 0) {
            close(to_);
            to_ = -1;
        }
    }
    // Complete lines received since the last call.
    std::vector<std::string> read_lines()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(from_, buf, sizeof(buf))) > 0)
            pending_.append(buf, size_t(n));
        std::vector<std::string> lines;
        size_t pos;
        while ((pos = pending_.find('\n')) != std::string::npos) {
            lines.push_back(pending_.substr(0, pos));
            pending_.erase(0, pos + 1);
        }
        return lines;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::mutex to_lock_;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
};

}  // namespace peer
