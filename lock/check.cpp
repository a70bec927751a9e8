// The lock check's own check (scripts/lock_check): a record of each lock type, its fields used
// under the lock, and with LOCK_CHECK_ESCAPES a read of each after its lock was released and a
// call that needs the lock made without it, which the check must refuse. Compiled only by
// that script.
#include <condition_variable>

#include "lock/lock.h"
#include "uni_thread.h"

namespace {

struct counter_t {
    lock_mutex_t lock;
    std::condition_variable changed;
    int count GUARDED_BY(lock) = 0;
};

struct handle_rec_t {
    MUTEX_HDL_T lock;
    int state GUARDED_BY(lock);
};

void bump(counter_t &c) REQUIRES(c.lock) { c.count++; }

}  // namespace

int lock_check_counter(counter_t &c)
{
    {
        lock_guard_t g(c.lock);
        bump(c);
    }
    lock_unique_t g(c.lock);
    c.changed.wait(g.native(), [&]() REQUIRES(c.lock) { return c.count > 0; });
    int n = c.count;
    g.unlock();
    g.lock();
    return n + c.count;
}

int lock_check_handle(handle_rec_t &r)
{
    UniLockGuard g(r.lock);
    return r.state;
}

#ifdef LOCK_CHECK_ESCAPES
int lock_check_counter_escape(counter_t &c)
{
    {
        lock_guard_t g(c.lock);
        bump(c);
    }
    return c.count;
}

void lock_check_call_escape(counter_t &c) { bump(c); }

int lock_check_handle_escape(handle_rec_t &r)
{
    {
        UniLockGuard g(r.lock);
    }
    return r.state;
}
#endif
