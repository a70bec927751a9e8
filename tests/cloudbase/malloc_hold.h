// Holds one thread of a test inside the cloud allocator: its first Malloc of a chosen size
// waits at a gate until the test lets it go, so that another thread runs whole in between (the
// interleaving that a busy host makes now and then, made every time).
#pragma once

#include <atomic>
#include <thread>

#include "held_gate.h"
#include "mem_pool.h"

class MallocHold {
public:
    // Holds the thread that runs `work` in its first Malloc of `size` bytes.
    template <class F>
    MallocHold(int size, F work)
    {
        g_size = size;
        g_gate = &gate_;
        mem_pool_set_fail_hook(hook);
        thread_ = std::thread([work] {
            g_thread = std::this_thread::get_id();
            work();
        });
    }
    // True once the thread is held (bounded: a run that never gets there fails, never hangs).
    bool held() { return gate_.wait_entered(HELD_WAIT_MS); }
    // Lets the thread go and waits until its work is done.
    void finish()
    {
        gate_.release();
        if (thread_.joinable())
            thread_.join();
        mem_pool_set_fail_hook(nullptr);
        g_thread = std::thread::id();
    }
    ~MallocHold() { finish(); }

private:
    static constexpr int HELD_WAIT_MS = 60000;
    static bool hook(int size)
    {
        std::thread::id me = std::this_thread::get_id();
        if (size == g_size && g_thread.compare_exchange_strong(me, std::thread::id()))
            g_gate->hold();
        return false;  // the allocation itself goes ahead
    }
    static inline std::atomic<std::thread::id> g_thread{};
    static inline int g_size = 0;
    static inline HeldGate *g_gate = nullptr;
    HeldGate gate_;
    std::thread thread_;
};
