// Thread creation a test can refuse, as a system out of threads or memory refuses it: every
// pthread_create of the test program (its libraries' included) comes here. Include this header
// in exactly one source of the program.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board/board.h"

namespace refuse_threads {

using body_fn = void *(*)(void *);

// A thread with this body is refused, whoever asks for it.
inline std::atomic<body_fn> body{nullptr};
// The next thread asked for is refused, and so is its body from then on.
inline std::atomic<bool> next{false};
// Board-clock times (ms) of the refusals, in order.
inline std::mutex lock;
inline std::vector<uint64_t> refused_at;

inline size_t refusals()
{
    std::lock_guard<std::mutex> g(lock);
    return refused_at.size();
}

inline void reset()
{
    body = nullptr;
    next = false;
    std::lock_guard<std::mutex> g(lock);
    refused_at.clear();
}

}  // namespace refuse_threads

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg)
{
    using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refuse_threads::next.exchange(false))
        refuse_threads::body = fn;
    if (fn == refuse_threads::body.load()) {
        std::lock_guard<std::mutex> g(refuse_threads::lock);
        refuse_threads::refused_at.push_back(board_mono_ms());
        return EAGAIN;
    }
    return real(thread, attr, fn, arg);
}
