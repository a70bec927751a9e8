// Waits until the "cmmod" thread has run everything posted to it so far: a marker message of the
// test's own goes to the back of its queue, and the wait ends when its handler ran. A fixture
// drains before it frees what the core's handlers work on, so that no handler already given
// to the thread (a timer message's expiry among them) runs on freed state. For a "cmmod" that
// lives as long as the process, as the device's does: the marker is registered once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "cmmod.h"
#include "mem_pool.h"

namespace cmmod_drain_detail {

struct state_t {
    std::mutex lock;
    std::condition_variable cv;
    uint32_t posted = 0, ran = 0;
    uint16_t msg = 0;
    bool registered = false;
};

inline state_t &state()
{
    static state_t *s = new state_t;  // the "cmmod" thread may outlive a test
    return *s;
}

inline void on_marker(MSG_ENTRY_S *msg)
{
    uint32_t n = 0;
    memcpy(&n, msg->pMsgData, sizeof(n));
    Free(msg->pMsgData);
    state_t &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.ran = n;
    s.cv.notify_all();
}

}  // namespace cmmod_drain_detail

// True once the marker ran (within the real-time bound, which only stops a hang); false when
// the module does not run or the marker could not be posted.
inline bool cmmod_drain(uint32_t real_bound_ms = 60000)
{
    using namespace cmmod_drain_detail;
    state_t &s = state();
    std::unique_lock<std::mutex> g(s.lock);
    if (!s.registered) {
        if (cmmod_get_free_msgid(&s.msg) != 0 || cmmod_reg_msgcb(s.msg, on_marker) != 0)
            return false;
        s.registered = true;
    }
    uint32_t n = ++s.posted;
    g.unlock();
    if (cmmod_post_msg_copy(s.msg, &n, sizeof(n)) != 0)
        return false;
    g.lock();
    return s.cv.wait_for(g, std::chrono::milliseconds(real_bound_ms), [&] { return s.ran >= n; });
}
