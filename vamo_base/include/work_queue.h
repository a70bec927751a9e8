// The work queue: one-off jobs run on two worker threads "wk_th-0" and "wk_th-1". A push
// wakes the first idle worker in index order; a busy worker finds pending jobs when it ends
// its current one.
#pragma once

#include <cstdint>

#include "uni_list.h"
#include "uni_thread.h"

constexpr uint16_t VQ_WORK_STACK = 2560;
constexpr uint32_t VQ_WORK_PRIO = 3;
constexpr int VQ_WORK_THREADS = 2;
constexpr const char *VQ_WORK_NAME = "wk_th";

enum WORK_THREAD_STATE_E { WORK_THREAD_IDLE = 1, WORK_THREAD_BUSY = 2 };

using WORK_FUNC = void (*)(void *data);

struct WORK_QUEUE_S;
struct WORK_SIGNAL_S;

struct WORK_THREAD_S {
    int run;
    THRD_HDL_T thrd;
    WORK_SIGNAL_S *wake;  // given or taken; several gives before one wait count as one
    int state;            // WORK_THREAD_STATE_E, under the queue lock
    WORK_QUEUE_S *que;
};

struct WORK_QUEUE_S {
    UNI_LIST_HEAD jobs GUARDED_BY(lock);  // oldest first
    MUTEX_HDL_T lock;
    WORK_THREAD_S *workers;
    int worker_cnt;
};

struct WORK_ITEM_S {
    UNI_LIST_HEAD node;
    WORK_FUNC fn;
    void *data;
};

int vq_work_queue_init(void);
int vq_work_queue_add(WORK_FUNC fn, void *data);
int vq_work_queue_create(WORK_QUEUE_S **out, uint16_t stack, uint32_t prio, int workers);
int vq_work_queue_push(WORK_QUEUE_S *que, WORK_FUNC fn, void *data);
void vq_work_queue_worker(void *worker);
