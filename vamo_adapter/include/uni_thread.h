// Threads, mutexes and semaphores of the operating-system adapter.
//
// A cloud thread runs inside a wrapper that names it, calls the optional enter and exit
// callbacks and keeps a state the thread body polls. A thread ends only through its state:
// its function returns when the state leaves "running", the wrapper then waits for the delete
// request and the record is freed later, through the delete list, in request order.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "lock/lock.h"

// A mutex handle is a capability of the lock checks (lock/lock.h): a record names its handle
// in the guards of the fields it keeps.
using MUTEX_HDL_T CAPABILITY("mutex") = void *;
using SEM_HDL_T = void *;

struct THREAD_MGR_S;
using THRD_HDL_T = THREAD_MGR_S *;

enum THRD_STA_E {
    STATE_EMPTY = 0,    // created, the function not yet called
    STATE_RUNNING = 1,
    STATE_DELETE = 2,   // delete requested
    STATE_STOP = 3,     // finished: the record may be freed
};

constexpr int THRD_NAME_LEN = 10;
constexpr pthread_t THRD_ID_NONE = pthread_t(-1);  // a thread id that names no thread
constexpr int SEM_MAX_DEFAULT = 1000;

struct THRD_CREATE_PARAM_S {
    uint16_t stackDepth;
    uint32_t priority;
    const char *thrdname;
};

using THRD_FUNC_T = void (*)(void *arg);
using THRD_CB_T = void (*)(void);

int CreateMutexAndInit(MUTEX_HDL_T *out);
int LockMutex(MUTEX_HDL_T m) ACQUIRE(m);
// Waits for the lock until the board clock reaches deadline_ms: OPRT_OK with the lock held, or
// OPRT_MUTEX_LOCK_FAILED without it.
int LockMutexUntil(MUTEX_HDL_T m, uint64_t deadline_ms) TRY_ACQUIRE(0, m);
int UnlockMutex(MUTEX_HDL_T m) RELEASE(m);
int DestroyMutex(MUTEX_HDL_T m);

int CreateAndInitSemaphore(SEM_HDL_T *out, int init_count, int max_count);
int SemaphoreWait(SEM_HDL_T s);
int SemaphorePost(SEM_HDL_T s);
int SemaphoreRelease(SEM_HDL_T s);

int CreateAndStart(THRD_HDL_T *out, THRD_CB_T enter, THRD_CB_T exit, THRD_FUNC_T func, void *arg,
                   const THRD_CREATE_PARAM_S *param);
int GetThrdSta(THRD_HDL_T h);
int DeleteThrdHandle(THRD_HDL_T h);
int ThrdIsSelf(const pthread_t *id, int *is_self);

// A locked scope over an adapter mutex (the handle may be absent: then nothing is locked).
class SCOPED_CAPABILITY UniLockGuard {
public:
    explicit UniLockGuard(MUTEX_HDL_T m) ACQUIRE(m) : m_(m) { if (m_) LockMutex(m_); }
    ~UniLockGuard() RELEASE() { if (m_) UnlockMutex(m_); }
    UniLockGuard(const UniLockGuard &) = delete;
    UniLockGuard &operator=(const UniLockGuard &) = delete;

private:
    MUTEX_HDL_T m_;
};
