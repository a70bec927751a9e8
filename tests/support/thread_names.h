// Threads of this process by name, as the kernel has them (names cut to 15 characters).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The kernel thread ids of this process's live threads (one that ended is gone, joined or not).
inline std::vector<pid_t> thread_ids()
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task", ec))
        out.push_back(pid_t(std::stol(e.path().filename().string())));
    return out;
}

// The kernel thread ids of this process's threads that carry the name.
inline std::vector<pid_t> thread_ids_named(const std::string &name)
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(e.path() / "comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name)
            out.push_back(pid_t(std::stol(e.path().filename().string())));
    }
    return out;
}

// Whether a thread of this process carries the name.
inline bool thread_named(const std::string &name) { return !thread_ids_named(name).empty(); }

// The kernel's state letter of one of this process's threads ('R' running, 'S' asleep in a
// wait, ...), or 0 when it is gone.
inline char thread_state(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    size_t end = stat.rfind(')');  // the name in brackets may hold blanks
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}
