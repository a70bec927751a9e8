// Threads of this process by name, as the kernel has them (names cut to 15 characters).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// Whether a thread of this process carries the name.
inline bool thread_named(const std::string &name)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(e.path() / "comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name)
            return true;
    }
    return false;
}
