// Network namespaces made by tests. Each is named after the test's process id
// ("mtest-<tag>-<pid>"), so the ones a killed test left behind are known by their name: the next
// test that makes a namespace deletes those whose process is gone. While a test holds
// namespaces, a watcher process (end_watch.h) deletes them when the test ends in any way.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "end_watch.h"
#include "run_tool.h"

namespace test_netns {

constexpr const char *PREFIX = "mtest-";
constexpr const char *NETNS_DIR = "/var/run/netns";
// The watcher: collects the names it is sent, one a line, and deletes them all once the test's
// end of the pipe closes.
constexpr const char *WATCHER_SCRIPT = "while read -r n; do set -- \"$@\" \"$n\"; done; "
                                       "for n in \"$@\"; do ip netns del \"$n\"; done";

inline std::string name(const std::string &tag) { return PREFIX + tag + "-" + std::to_string(getpid()); }

// The names of the host's network namespaces.
inline std::vector<std::string> host_list()
{
    std::vector<std::string> out;
    DIR *d = opendir(NETNS_DIR);
    if (!d)
        return out;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            out.push_back(e->d_name);
    closedir(d);
    return out;
}

// The process id a test's namespace is named after; 0 when the name is not a test's.
inline pid_t owner_of(const std::string &ns)
{
    if (ns.rfind(PREFIX, 0) != 0)
        return 0;
    size_t dash = ns.rfind('-');
    char *end = nullptr;
    long pid = strtol(ns.c_str() + dash + 1, &end, 10);
    return *end == '\0' && pid > 0 ? pid_t(pid) : 0;
}

// Deletes the namespaces of test processes that are gone.
inline void remove_stale()
{
    for (const std::string &ns : host_list()) {
        pid_t pid = owner_of(ns);
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            test_support::run({"ip", "netns", "del", ns});
    }
}

namespace detail {

struct state_t {
    std::mutex lock;
    bool swept = false;
    int watcher_fd = -1;  // the write end of the watcher's pipe
    pid_t watcher_for = 0;  // a forked child needs a watcher of its own
};

inline state_t &state()
{
    static state_t s;
    return s;
}

}  // namespace detail

// Makes the namespace (named by name()), watched so it goes with the test; false when it cannot
// be made here.
inline bool add(const std::string &ns)
{
    detail::state_t &s = detail::state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.swept) {
        remove_stale();
        s.swept = true;
    }
    if (s.watcher_fd < 0 || s.watcher_for != getpid()) {
        s.watcher_fd = test_support::end_watch_start(WATCHER_SCRIPT, {});
        s.watcher_for = getpid();
    }
    test_support::run({"ip", "netns", "del", ns});  // left by an earlier process with this id
    if (test_support::run({"ip", "netns", "add", ns}) != 0)
        return false;
    std::string line = ns + "\n";
    if (s.watcher_fd >= 0 && write(s.watcher_fd, line.data(), line.size()) != ssize_t(line.size()))
        perror("netns watcher");
    return true;
}

inline void del(const std::string &ns) { test_support::run({"ip", "netns", "del", ns}); }

}  // namespace test_netns
