// Wake-ups of the simulated board for threads that wait for work.
#pragma once

#include <cstdint>

// A wake-up for a thread that would otherwise poll for its work. On the real clock the thread
// sleeps until its deadline or until someone gives the wake-up (whichever comes first), so an
// idle thread costs nothing; on the manual clock it keeps its poll, so tests that step the
// clock see it as before. A change of clock mode gives every wake-up.
class board_wakeup_t {
public:
    board_wakeup_t();
    ~board_wakeup_t();
    board_wakeup_t(const board_wakeup_t &) = delete;
    board_wakeup_t &operator=(const board_wakeup_t &) = delete;
    void give();
    // Real clock: until deadline_us (board monotonic time) or the wake-up, which is taken.
    // Manual clock: a sleep of manual_poll_us.
    void wait_until_us(uint64_t deadline_us, uint64_t manual_poll_us);
    // For good, as its thread ends: the wait under way and every later one return at once, on
    // either clock, so a thread asleep on a manual clock that nobody moves any more (at the
    // process's exit) can still be joined.
    void stop();

private:
    struct impl_t;
    impl_t *impl_;
};
