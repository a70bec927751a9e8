// A place where a thread of the product is held until the test lets it go: the product's hook
// calls hold(), the test waits until a thread arrived, does what must happen meanwhile, then
// releases it (and any that come later).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

struct HeldGate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false;

    void hold()
    {
        std::unique_lock<std::mutex> g(lock);
        entered = true;
        changed.notify_all();
        changed.wait(g, [this] { return released; });
    }
    // Waits (real time, bounded) for a thread to arrive.
    bool wait_entered(int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        changed.notify_all();
    }
};
