// The board clock: real or manual, with its own wall-clock offset and RTC.
#include "board/board.h"
#include "board_internal.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>

namespace {

struct clock_state_t {
    std::mutex lock;
    std::condition_variable stepped;
    board_clock_mode_e mode = BOARD_CLOCK_REAL;
    bool auto_advance = false;
    uint64_t manual_us = 1'000'000;  // manual monotonic time
    uint64_t real_offset_us = 0;      // real mode: board monotonic = host monotonic + offset
    int64_t manual_wall_base_us = 0;  // manual wall time at manual_us == 0
    int64_t wall_offset_us = 0;       // real mode: board wall = host real time + offset
    int64_t rtc_base_us = 0;          // RTC time when it was last set ...
    uint64_t rtc_mono_us = 0;         // ... at this monotonic time: it runs on by itself
    bool rtc_set = false;
    std::multimap<uint64_t, pid_t> sleepers;  // threads asleep on the manual clock, by deadline
    std::condition_variable sleepers_changed;
};

// Never destroyed: detached threads may still sleep on the clock while the process exits.
clock_state_t &cs()
{
    static clock_state_t *s = new clock_state_t;
    return *s;
}

uint64_t host_mono_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000u + uint64_t(ts.tv_nsec) / 1000u;
}

// Board monotonic time in real mode; caller holds the lock.
uint64_t real_mono_us(const clock_state_t &s)
{
    return host_mono_us() + s.real_offset_us;
}

int64_t host_real_us()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Board wall time in microseconds; caller holds the lock.
int64_t wall_us_locked(clock_state_t &s)
{
    if (s.mode == BOARD_CLOCK_MANUAL)
        return s.manual_wall_base_us + int64_t(s.manual_us);
    return host_real_us() + s.wall_offset_us;
}

constexpr int STEP_LISTENERS_MAX = 8;
std::atomic<board_clock_step_cb_t> step_listeners[STEP_LISTENERS_MAX];

void step_listeners_call()
{
    for (auto &l : step_listeners)
        if (board_clock_step_cb_t cb = l.load())
            cb();
}

}  // namespace

void board_clock_step_listen(board_clock_step_cb_t cb)
{
    for (auto &l : step_listeners) {
        board_clock_step_cb_t cur = l.load();
        if (cur == cb)
            return;
        board_clock_step_cb_t none = nullptr;
        if (!cur && l.compare_exchange_strong(none, cb))
            return;
    }
}

void board_clock_reset()
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    s.wall_offset_us = 0;
    if (s.mode == BOARD_CLOCK_MANUAL)
        s.manual_wall_base_us = host_real_us() - int64_t(s.manual_us);
    s.rtc_set = false;
}

namespace {

// Switches the clock's mode; false when it was in that mode already.
bool mode_switch_locked(clock_state_t &s, board_clock_mode_e mode)
{
    if (mode == s.mode)
        return false;
    // Keep the wall clock continuous across the switch.
    int64_t wall = wall_us_locked(s);
    // Monotonic time never steps back across a switch: a manual clock stepped ahead of the
    // host's carries on from there in real mode.
    if (mode == BOARD_CLOCK_MANUAL) {
        s.manual_us = real_mono_us(s);
        s.manual_wall_base_us = wall - int64_t(s.manual_us);
    } else {
        if (s.manual_us > real_mono_us(s))
            s.real_offset_us = s.manual_us - host_mono_us();
        s.wall_offset_us = wall - host_real_us();
    }
    s.mode = mode;
    s.stepped.notify_all();
    return true;
}

}  // namespace

void board_clock_set_mode(board_clock_mode_e mode)
{
    auto &s = cs();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!mode_switch_locked(s, mode))
            return;
    }
    // Threads waiting on a wake-up go back to the poll of the manual clock, or to their deadline.
    board_wakeups_give_all();
}

board_clock_mode_e board_clock_mode()
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    return s.mode;
}

void board_clock_set_auto_advance(bool on)
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    s.auto_advance = on;
}

void board_clock_advance_us(uint64_t us)
{
    auto &s = cs();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.mode != BOARD_CLOCK_MANUAL)
            return;
        s.manual_us += us;
        s.stepped.notify_all();
    }
    step_listeners_call();
}

void board_clock_advance_ms(uint64_t ms)
{
    board_clock_advance_us(ms * 1000u);
}

uint64_t board_mono_us()
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    return s.mode == BOARD_CLOCK_MANUAL ? s.manual_us : real_mono_us(s);
}

uint64_t board_mono_ms()
{
    return board_mono_us() / 1000u;
}

void board_wall_time(int64_t *sec, int32_t *usec)
{
    auto &s = cs();
    int64_t us;
    {
        std::lock_guard<std::mutex> g(s.lock);
        us = wall_us_locked(s);
    }
    int64_t q = us / 1'000'000, r = us % 1'000'000;
    if (r < 0) {
        r += 1'000'000;
        q -= 1;
    }
    if (sec)
        *sec = q;
    if (usec)
        *usec = int32_t(r);
}

int64_t board_wall_sec()
{
    int64_t sec;
    board_wall_time(&sec, nullptr);
    return sec;
}

void board_wall_set(int64_t sec)
{
    board_wall_set_us(sec, 0);
}

void board_wall_set_us(int64_t sec, int32_t usec)
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    int64_t want = sec * 1'000'000 + usec;
    if (s.mode == BOARD_CLOCK_MANUAL)
        s.manual_wall_base_us = want - int64_t(s.manual_us);
    else
        s.wall_offset_us = want - host_real_us();
}

int64_t board_rtc_get()
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.rtc_set)
        return wall_us_locked(s) / 1'000'000;
    uint64_t mono = s.mode == BOARD_CLOCK_MANUAL ? s.manual_us : real_mono_us(s);
    return (s.rtc_base_us + int64_t(mono - s.rtc_mono_us)) / 1'000'000;
}

void board_rtc_set(int64_t sec)
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    s.rtc_base_us = sec * 1'000'000;
    s.rtc_mono_us = s.mode == BOARD_CLOCK_MANUAL ? s.manual_us : real_mono_us(s);
    s.rtc_set = true;
}

namespace {

// quit (when given) ends a sleep on the manual clock early.
void sleep_until(uint64_t target, const std::atomic<bool> *quit)
{
    auto &s = cs();
    std::unique_lock<std::mutex> g(s.lock);
    if (s.mode == BOARD_CLOCK_MANUAL) {
        if (s.auto_advance) {
            bool moved = s.manual_us < target;
            if (moved) {
                s.manual_us = target;
                s.stepped.notify_all();
            }
            g.unlock();
            if (moved)
                step_listeners_call();
            return;
        }
        auto it = s.sleepers.emplace(target, board_thread_self());
        s.sleepers_changed.notify_all();
        s.stepped.wait(g, [&] {
            return s.mode != BOARD_CLOCK_MANUAL || s.manual_us >= target || (quit && quit->load());
        });
        s.sleepers.erase(it);
        s.sleepers_changed.notify_all();
        if (s.mode == BOARD_CLOCK_MANUAL || (quit && quit->load()))
            return;
    }
    uint64_t now = real_mono_us(s);
    g.unlock();
    if (target <= now)
        return;
    uint64_t d = target - now;
    timespec ts{time_t(d / 1'000'000), long(d % 1'000'000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

void board_sleep_until_us(uint64_t target)
{
    sleep_until(target, nullptr);
}

void board_clock_sleep_unless(uint64_t target, const std::atomic<bool> &quit)
{
    sleep_until(target, &quit);
}

void board_clock_sleepers_recheck()
{
    auto &s = cs();
    // Under the lock: a sleeper between its look at quit and its wait cannot miss this.
    std::lock_guard<std::mutex> g(s.lock);
    s.stepped.notify_all();
}

void board_sleep_us(uint64_t us)
{
    board_sleep_until_us(board_mono_us() + us);
}

void board_sleep_ms(uint32_t ms)
{
    board_sleep_us(uint64_t(ms) * 1000u);
}

namespace {

// Threads asleep with a deadline still ahead, leaving one out; caller holds the lock.
int sleepers_ahead_locked(const clock_state_t &s, pid_t leave_out)
{
    int c = 0;
    for (auto it = s.sleepers.upper_bound(s.manual_us); it != s.sleepers.end(); ++it)
        c += leave_out == 0 || it->second != leave_out;
    return c;
}

}  // namespace

bool board_clock_wait_sleepers(int n, uint32_t real_timeout_ms)
{
    return board_clock_wait_sleepers_ahead(n, 0, real_timeout_ms);
}

int board_clock_sleepers_ahead(pid_t leave_out)
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    return sleepers_ahead_locked(s, leave_out);
}

bool board_clock_wait_sleepers_ahead(int n, pid_t leave_out, uint32_t real_timeout_ms)
{
    auto &s = cs();
    std::unique_lock<std::mutex> g(s.lock);
    return s.sleepers_changed.wait_for(g, std::chrono::milliseconds(real_timeout_ms),
                                       [&] { return sleepers_ahead_locked(s, leave_out) >= n; });
}

bool board_clock_thread_asleep(pid_t id)
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.sleepers.upper_bound(s.manual_us); it != s.sleepers.end(); ++it)
        if (it->second == id)
            return true;
    return false;
}

bool board_clock_wait_sleeper_at(uint64_t mono_us, uint32_t real_timeout_ms)
{
    auto &s = cs();
    std::unique_lock<std::mutex> g(s.lock);
    return s.sleepers_changed.wait_for(g, std::chrono::milliseconds(real_timeout_ms),
                                       [&] { return s.sleepers.count(mono_us) > 0; });
}

std::vector<uint64_t> board_clock_sleeper_deadlines()
{
    auto &s = cs();
    std::lock_guard<std::mutex> g(s.lock);
    std::vector<uint64_t> out;
    for (const auto &sl : s.sleepers)
        out.push_back(sl.first);
    return out;
}

pid_t board_thread_self()
{
    return gettid();
}
