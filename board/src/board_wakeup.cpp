// Wake-ups for threads that wait for work: a condition with a deadline on the real clock, the
// thread's old poll on the manual clock.
#include "board/board.h"
#include "board/wakeup.h"
#include "board_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

// Lets a thread sleep until it is given a wake-up, is stopped or reaches its deadline. On the real
// clock, give sets a flag under the object's lock, so a wake-up that comes before the wait is
// kept, and several count as one. A process-wide registry holds each live object, so that all can
// be woken together.
struct board_wakeup_t::impl_t {
    std::mutex lock;
    std::condition_variable cv;
    bool given = false;
    std::atomic<bool> stopped{false};
};

namespace {

struct registry_t {
    std::mutex lock;
    std::set<board_wakeup_t *> all;
};

// Never destroyed: module threads may still wait while the process exits.
registry_t &reg()
{
    static registry_t *r = new registry_t;
    return *r;
}

}  // namespace

board_wakeup_t::board_wakeup_t() : impl_(new impl_t)
{
    std::lock_guard<std::mutex> g(reg().lock);
    reg().all.insert(this);
}

board_wakeup_t::~board_wakeup_t()
{
    {
        std::lock_guard<std::mutex> g(reg().lock);
        reg().all.erase(this);
    }
    delete impl_;
}

void board_wakeup_t::give()
{
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        impl_->given = true;
    }
    impl_->cv.notify_all();
}

void board_wakeup_t::wait_until_us(uint64_t deadline_us, uint64_t manual_poll_us)
{
    if (board_clock_mode() == BOARD_CLOCK_MANUAL) {
        board_clock_sleep_unless(board_mono_us() + manual_poll_us, impl_->stopped);
        return;
    }
    uint64_t now = board_mono_us();
    // A deadline already past gives a zero wait; the bare unsigned difference would wrap to a huge
    // one.
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::microseconds(deadline_us > now ? deadline_us - now : 0);
    std::unique_lock<std::mutex> g(impl_->lock);
    impl_->cv.wait_until(g, until, [this] { return impl_->given || impl_->stopped; });
    impl_->given = false;
}

void board_wakeup_t::stop()
{
    // Set before give, whose lock and notify make a waiter test it again. It is never cleared, so
    // later waits on the real clock return at once.
    impl_->stopped = true;
    give();
    board_clock_sleepers_recheck();
}

void board_wakeups_give_all()
{
    {
        std::lock_guard<std::mutex> g(reg().lock);
        for (board_wakeup_t *w : reg().all)
            w->give();
    }
    board_uart_waiters_wake();
}
