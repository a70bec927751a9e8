// Collects the cloud log's lines in memory for tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uni_error.h"
#include "uni_log.h"

struct LogCapture {
    static LogCapture &get()
    {
        static LogCapture *c = new LogCapture;  // never destroyed: detached threads log at exit
        return *c;
    }
    static void output(const char *line)
    {
        LogCapture &c = get();
        std::lock_guard<std::mutex> g(c.lock);
        c.lines.push_back(line);
        c.changed.notify_all();
    }
    // Starts the log (Debug level) with this capture as its default output.
    static void start()
    {
        uni_log_init(LOG_LEVEL_DEBUG, UNI_LOG_DEFAULT_BUF_SIZE, output);
        uni_log_add_output(UNI_LOG_DEF_OUTPUT, output);
        clear();
    }
    static void clear()
    {
        LogCapture &c = get();
        std::lock_guard<std::mutex> g(c.lock);
        c.lines.clear();
    }
    // Index of the first line holding text at or after from; -1 when none.
    static int find(const std::string &text, int from = 0)
    {
        LogCapture &c = get();
        std::lock_guard<std::mutex> g(c.lock);
        return c.find_locked(text, from);
    }
    // How many lines hold text.
    static int count(const std::string &text)
    {
        int n = 0;
        for (int i = find(text); i >= 0; i = find(text, i + 1))
            n++;
        return n;
    }
    // Waits (real time, bounded) for a line holding text. The default bound only has to outlast
    // a loaded host: a test that waits for something not to come passes its own short one.
    static int wait_for(const std::string &text, int timeout_ms = 60000)
    {
        // Looked for under the lock the wait releases: a line logged between a look and the
        // wait would not wake it, and a thread that logs it and then sleeps on the manual clock
        // logs nothing more, so the wait ran to its bound.
        LogCapture &c = get();
        std::unique_lock<std::mutex> g(c.lock);
        int i = -1;
        c.changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                           [&] { return (i = c.find_locked(text, 0)) >= 0; });
        return i;
    }

    // Prints the last n lines to stderr (the device's side of a failed test).
    static void print_tail(size_t n)
    {
        LogCapture &c = get();
        std::lock_guard<std::mutex> g(c.lock);
        for (size_t i = c.lines.size() > n ? c.lines.size() - n : 0; i < c.lines.size(); i++)
            fprintf(stderr, "%s", c.lines[i].c_str());
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;

private:
    int find_locked(const std::string &text, int from) const
    {
        for (size_t i = size_t(from); i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos)
                return int(i);
        return -1;
    }
};

// Waits (real time, bounded) until cond() holds, looking every poll_ms; the default bound as
// wait_for's.
template <typename F>
bool wait_until_true(F cond, int timeout_ms = 60000, int poll_ms = 1)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}
