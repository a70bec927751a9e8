// The media store's file removals (see media_remove.h).
#include "media_remove.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"

namespace {

struct remove_job_t {
    std::string path;
    std::string root;  // the board it was handed over on
    uint64_t bytes = 0;
    uint64_t card_gen = 0;  // the card it was handed over for
    uint64_t seq = 0;
    bool tree = false;
    bool on_card = false;
};

// lock: the queue, the counters and the card's generation. step: held across the removal of one
// file, so that a change of card waits for that one file and no more.
struct remover_t {
    std::mutex lock;
    std::condition_variable work;  // a job waits for the remover
    std::condition_variable done;  // the remover finished a job
    std::deque<remove_job_t> queue;
    uint64_t handed = 0;    // jobs handed over
    uint64_t finished = 0;  // jobs carried out or left, in order
    uint64_t pending_bytes = 0;  // of the current card's file jobs still waiting or running
    uint64_t card_gen = 0;
    bool started = false;
    bool closed = false;   // the program ends: no job is taken any more
    bool flying = false;   // a job is being carried out
    std::mutex step;
};

remover_t *g_remover = new remover_t;  // never destroyed: its thread runs to the exit

bool job_current(remover_t *r, const remove_job_t &j)
{
    std::lock_guard<std::mutex> g(r->lock);
    return !j.on_card || j.card_gen == r->card_gen;
}

// One file, unless the card it was meant for has gone meanwhile.
void file_remove(remover_t *r, const remove_job_t &j, const std::string &path)
{
    std::lock_guard<std::mutex> g(r->step);
    if (job_current(r, j))
        board_remove(path);
}

// A folder: its files one by one (a change of card waits for one file only), then the folders.
void tree_remove(remover_t *r, const remove_job_t &j)
{
    board_cmd_result_t found = board_cmd_run({"find", j.path, "-type", "f"});
    std::istringstream in(found.out);
    std::string line;
    while (std::getline(in, line)) {
        if (!job_current(r, j))
            return;
        file_remove(r, j, line);
    }
    std::lock_guard<std::mutex> g(r->step);
    if (job_current(r, j))
        board_cmd_run({"rm", "-rf", j.path});
}

void carry_out(remover_t *r, const remove_job_t &j)
{
    // The board a test handed the file over on may be gone; its files never go from the next.
    if (board_path("/") != j.root)
        return;
    if (j.tree)
        tree_remove(r, j);
    else
        file_remove(r, j, j.path);
}

void remover_run(remover_t *r)
{
    for (;;) {
        remove_job_t j;
        {
            std::unique_lock<std::mutex> g(r->lock);
            r->work.wait(g, [r] { return !r->queue.empty() && !r->closed; });
            j = std::move(r->queue.front());
            r->queue.pop_front();
            r->flying = true;
        }
        carry_out(r, j);
        {
            std::lock_guard<std::mutex> g(r->lock);
            if (j.on_card && j.card_gen == r->card_gen)
                r->pending_bytes -= std::min(r->pending_bytes, j.bytes);
            r->finished = j.seq;
            r->flying = false;
        }
        r->done.notify_all();
    }
}

// At the program's end the board's records go with the other statics, after this runs: the
// removal in progress ends first, then the remover takes nothing more.
void remover_at_exit(void)
{
    remover_t *r = g_remover;
    std::unique_lock<std::mutex> g(r->lock);
    r->closed = true;
    r->done.wait_for(g, std::chrono::milliseconds(MEDIA_REMOVE_SYNC_LIMIT_MS), [r] { return !r->flying; });
}

void hand_over(remove_job_t j)
{
    remover_t *r = g_remover;
    {
        std::lock_guard<std::mutex> g(r->lock);
        if (!r->started) {
            r->started = true;
            std::atexit(remover_at_exit);  // after the board's statics were made: runs before they go
            std::thread(remover_run, r).detach();
        }
        j.root = board_path("/");
        j.card_gen = r->card_gen;
        j.seq = ++r->handed;
        if (j.on_card)
            r->pending_bytes += j.bytes;
        r->queue.push_back(std::move(j));
    }
    r->work.notify_one();
}

}  // namespace

void media_remove_file(std::string_view device_path, uint64_t bytes, bool on_card)
{
    remove_job_t j;
    j.path = std::string(device_path);
    j.bytes = bytes;
    j.on_card = on_card;
    hand_over(std::move(j));
}

void media_remove_tree(std::string_view device_path, bool on_card)
{
    remove_job_t j;
    j.path = std::string(device_path);
    j.tree = true;
    j.on_card = on_card;
    hand_over(std::move(j));
}

uint64_t media_remove_pending_bytes(void)
{
    remover_t *r = g_remover;
    std::lock_guard<std::mutex> g(r->lock);
    return r->pending_bytes;
}

void media_remove_card_changed(void)
{
    remover_t *r = g_remover;
    std::lock_guard<std::mutex> step(r->step);
    std::lock_guard<std::mutex> g(r->lock);
    r->card_gen++;
    r->pending_bytes = 0;
}

int media_remove_sync(void)
{
    remover_t *r = g_remover;
    std::unique_lock<std::mutex> g(r->lock);
    uint64_t target = r->handed;
    return r->done.wait_for(g, std::chrono::milliseconds(MEDIA_REMOVE_SYNC_LIMIT_MS),
                            [r, target] { return r->finished >= target; })
               ? 1
               : 0;
}
