// The durable writer (see file_writer.h).
#include "file_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "watchdog.h"

namespace {

// The GUI thread's wait for the writer feeds its watchdog this often.
constexpr auto SYNC_STEP = std::chrono::milliseconds(50);

struct file_job_t {
    std::string path;  // device path; empty for a flush command
    std::vector<std::string> command;  // a flush command's words
    std::string root;  // the board it was handed over on
    std::string data;
    mode_t mode = 0600;
    unsigned flags = 0;
    bool remove = false;
    file_writer_fail_cb_t on_fail = nullptr;
    uint64_t first = 0;  // the first hand-over it carries: the queue's order
};

// Hand-overs are numbered; a job carries all those of its file since it was queued.
struct file_writer_t {
    std::mutex lock;               // everything below
    std::condition_variable work;  // a job waits for the writer
    std::condition_variable done;  // the writer finished a job
    std::deque<file_job_t> queue;  // at most one job per file, oldest first
    uint64_t handed = 0;
    uint64_t flying = 0;           // the first hand-over of the job being written, 0 none
    std::map<std::string, bool> last_ok;
    bool started = false;
    bool closed = false;           // the program ends: no job is taken any more
    bool in_caller = false;        // a forked child: jobs are carried out by the caller
};

file_writer_t *g_writer = new file_writer_t;  // never destroyed: its thread runs to the exit

// A forked child has none of the parent's threads: its writer starts anew, with a lock the
// parent's writer cannot hold. A child of a threaded process starts no thread of its own (a
// thread started after such a fork may find the C library's state held by a thread that is
// gone), so its writes are carried out by the caller.
void child_after_fork(void)
{
    g_writer = new file_writer_t;
    g_writer->in_caller = true;
}

bool carry_out(const file_job_t &j)
{
    // The board a test handed the file over on may be gone; its file never goes into the next.
    if (board_path("/") != j.root)
        return false;
    if (!j.command.empty())
        return board_cmd_run(j.command).status == 0;
    bool ok = true;
    if (j.remove)
        ::unlink(board_path(j.path).c_str());
    else
        ok = board_file_replace(j.path, j.data.data(), j.data.size(), j.mode) == 0;
    if (!ok && j.on_fail)
        j.on_fail(j.path.c_str());
    if (j.flags & FILE_WRITER_SYNC_AFTER)
        board_cmd_run({"sync"});
    return ok;
}

// What the last write of a file came to, for file_writer_sync on that file (w->lock held).
void note_outcome_locked(file_writer_t *w, const file_job_t &j, bool ok)
{
    if (!j.path.empty())
        w->last_ok[j.path] = ok;
}

void writer_run(file_writer_t *w)
{
    for (;;) {
        file_job_t j;
        {
            std::unique_lock<std::mutex> g(w->lock);
            w->work.wait(g, [w] { return !w->queue.empty() && !w->closed; });
            j = std::move(w->queue.front());
            w->queue.pop_front();
            w->flying = j.first;
        }
        bool ok = carry_out(j);
        {
            std::lock_guard<std::mutex> g(w->lock);
            note_outcome_locked(w, j, ok);
            w->flying = 0;
        }
        w->done.notify_all();
    }
}

// At the program's end the board's records go with the other statics, after this runs: a job
// carried out then would write into them. What was handed over is written first (bounded as
// every wait for the writer), then the writer, idle, takes nothing more.
void writer_at_exit(void)
{
    file_writer_sync();
    file_writer_t *w = g_writer;
    std::unique_lock<std::mutex> g(w->lock);
    w->closed = true;
    w->done.wait_for(g, std::chrono::milliseconds(FILE_WRITER_SYNC_LIMIT_MS), [w] { return w->flying == 0; });
}

void started_locked(file_writer_t *w)
{
    if (w->started)
        return;
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        pthread_atfork(nullptr, nullptr, child_after_fork);
        atexit(writer_at_exit);  // after the board's statics were made, so it runs before they go
    });
    w->started = true;
    std::thread(writer_run, w).detach();
}

void hand_over(file_job_t j)
{
    file_writer_t *w = g_writer;
    if (w->in_caller) {
        j.root = board_path("/");
        bool ok = carry_out(j);
        std::lock_guard<std::mutex> g(w->lock);
        note_outcome_locked(w, j, ok);
        return;
    }
    {
        std::lock_guard<std::mutex> g(w->lock);
        started_locked(w);
        j.root = board_path("/");
        uint64_t seq = ++w->handed;
        bool merged = false;
        for (file_job_t &q : w->queue) {
            if (!j.path.empty() && q.path == j.path && q.root == j.root) {
                j.first = q.first;
                q = std::move(j);
                merged = true;
                break;
            }
        }
        if (!merged) {
            j.first = seq;
            w->queue.push_back(std::move(j));
        }
    }
    w->work.notify_one();
}

// Every hand-over up to target has been carried out.
bool done_locked(const file_writer_t *w, uint64_t target)
{
    bool flying_done = w->flying == 0 || w->flying > target;
    return flying_done && (w->queue.empty() || w->queue.front().first > target);
}

}  // namespace

void file_writer_put(std::string_view device_path, const void *data, size_t len, mode_t mode, unsigned flags,
                     file_writer_fail_cb_t on_fail)
{
    file_job_t j;
    j.path = std::string(device_path);
    j.data.assign(static_cast<const char *>(data), len);
    j.mode = mode;
    j.flags = flags;
    j.on_fail = on_fail;
    hand_over(std::move(j));
}

void file_writer_remove(std::string_view device_path, unsigned flags)
{
    file_job_t j;
    j.path = std::string(device_path);
    j.remove = true;
    j.flags = flags;
    hand_over(std::move(j));
}

void file_writer_flush(std::vector<std::string> command)
{
    file_job_t j;
    j.command = std::move(command);
    hand_over(std::move(j));
}

void file_writer_drop(std::string_view device_path)
{
    file_writer_t *w = g_writer;
    {
        std::lock_guard<std::mutex> g(w->lock);
        for (auto it = w->queue.begin(); it != w->queue.end(); ++it) {
            if (it->path == device_path) {
                w->queue.erase(it);
                break;
            }
        }
    }
    w->done.notify_all();  // a wait for it is over
}

int file_writer_sync(std::string_view device_path)
{
    file_writer_t *w = g_writer;
    std::unique_lock<std::mutex> g(w->lock);
    uint64_t target = w->handed;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(FILE_WRITER_SYNC_LIMIT_MS);
    while (!done_locked(w, target) && std::chrono::steady_clock::now() < end) {
        w->done.wait_for(g, SYNC_STEP);
        watch_dog_wait_step();
    }
    if (!done_locked(w, target))
        return 0;
    if (device_path.empty())
        return 1;
    auto it = w->last_ok.find(std::string(device_path));
    return it == w->last_ok.end() || it->second ? 1 : 0;
}
