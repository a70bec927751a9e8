// Lock scope the compiler checks: clang's thread-safety analysis reads these annotations
// (scripts/lock_check builds the files that use them with -Werror=thread-safety); g++ sees
// them empty.
//
// A record's lock is a capability: a field it guards is GUARDED_BY(lock) (PT_GUARDED_BY for
// what a guarded pointer points to), a function that expects it held is REQUIRES(lock), one
// that takes it itself and must not be entered with it held is EXCLUDES(lock). A read or write
// of a guarded field on a path where its lock is not held fails that build.
//
// The analysis checks reads and writes of the named field, not pointers: a pointer taken to a
// guarded field, or a guarded array handed on as a pointer (a text given to snprintf), escapes
// it. NO_THREAD_SAFETY_ANALYSIS switches it off for one function: only for a documented
// lock-free read (an atomic polled without the lock).
#pragma once

#include <mutex>

#if defined(__clang__)
#define LOCK_ATTR(x) __attribute__((x))
#else
#define LOCK_ATTR(x)
#endif

#define CAPABILITY(name) LOCK_ATTR(capability(name))
#define SCOPED_CAPABILITY LOCK_ATTR(scoped_lockable)
#define GUARDED_BY(lock) LOCK_ATTR(guarded_by(lock))
#define PT_GUARDED_BY(lock) LOCK_ATTR(pt_guarded_by(lock))
#define REQUIRES(...) LOCK_ATTR(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) LOCK_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LOCK_ATTR(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LOCK_ATTR(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) LOCK_ATTR(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS LOCK_ATTR(no_thread_safety_analysis)

// A mutex the analysis knows (libstdc++'s std::mutex carries no annotations).
class CAPABILITY("mutex") lock_mutex_t {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

private:
    friend class lock_unique_t;
    std::mutex m_;
};

// The lock held for the guard's scope (std::lock_guard).
class SCOPED_CAPABILITY lock_guard_t {
public:
    explicit lock_guard_t(lock_mutex_t &m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~lock_guard_t() RELEASE() { m_.unlock(); }
    lock_guard_t(const lock_guard_t &) = delete;
    lock_guard_t &operator=(const lock_guard_t &) = delete;

private:
    lock_mutex_t &m_;
};

// A guard that can let the lock go and take it again inside its scope (std::unique_lock), and
// that a std::condition_variable waits on: cv.wait(guard.native(), pred). The wait releases
// the lock and takes it again before it returns, so to the caller it is held throughout, as
// the analysis assumes; a predicate that reads guarded fields says so:
//   [&]() REQUIRES(rec.lock) { return rec.ready; }
class SCOPED_CAPABILITY lock_unique_t {
public:
    explicit lock_unique_t(lock_mutex_t &m) ACQUIRE(m) : ul_(m.m_) {}
    ~lock_unique_t() RELEASE() {}
    void lock() ACQUIRE() { ul_.lock(); }
    void unlock() RELEASE() { ul_.unlock(); }
    std::unique_lock<std::mutex> &native() { return ul_; }
    lock_unique_t(const lock_unique_t &) = delete;
    lock_unique_t &operator=(const lock_unique_t &) = delete;

private:
    std::unique_lock<std::mutex> ul_;
};
