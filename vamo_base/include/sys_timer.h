// The system timer: one "sys_timer" thread serves every software timer of the cloud code.
// It wakes every 10 ms on the board clock, runs due callbacks outside the list lock and
// re-arms cyclic timers from the moment they fire.
#pragma once

#include <cstdint>

#include "uni_list.h"
#include "uni_thread.h"

using TIMER_CB = void (*)(uint16_t timer_id, void *arg);

constexpr uint32_t SYS_TIMER_PASS_MS = 10;
constexpr uint16_t SYS_TIMER_STACK = 3072;
constexpr uint32_t SYS_TIMER_PRIO = 5;
constexpr const char *SYS_TIMER_NAME = "sys_timer";

struct SYS_TIMER_NODE_S {
    UNI_LIST_HEAD node;
    uint32_t due_s;     // uptime seconds ...
    uint32_t due_ms;    // ... and milliseconds of the next firing
    uint32_t interval;  // ms
    int running;
    TIMER_CB cb;
    uint16_t id;
    int cyclic;
    void *arg;
};

// The lock guards the list, the count and every field of every timer in it.
struct SYS_TIMER_QUE_S {
    UNI_LIST_HEAD list GUARDED_BY(lock);  // creation order
    uint16_t count GUARDED_BY(lock);
    MUTEX_HDL_T lock;
};

int system_timer_init(void);
int sys_add_timer(TIMER_CB cb, void *arg, uint16_t *id);
int sys_start_timer(uint16_t id, uint32_t interval_ms, int cyclic);
int sys_stop_timer(uint16_t id);
int sys_trigger_timer(uint16_t id);
int sys_delete_timer(uint16_t id);
int IsThisSysTimerRun(uint16_t id);
int system_timer_release(void);
void sys_timer_thrd(void *que);

// The list itself; used through the operations above.
int sys_timer_que_create(SYS_TIMER_QUE_S **out);
int sys_timer_que_add(SYS_TIMER_QUE_S *que, uint16_t id, TIMER_CB cb, void *arg);
// Adds a stopped timer under the id sys_timer_idle_id() gives, drawn and taken in one hold of
// the lock; -401 when no id is free.
int sys_timer_que_add_idle(SYS_TIMER_QUE_S *que, TIMER_CB cb, void *arg, uint16_t *id);
int sys_timer_que_start(SYS_TIMER_QUE_S *que, uint16_t id, uint32_t interval_ms, int cyclic);
int sys_timer_que_stop(SYS_TIMER_QUE_S *que, uint16_t id);
int sys_timer_que_trigger(SYS_TIMER_QUE_S *que, uint16_t id);
int sys_timer_que_delete(SYS_TIMER_QUE_S *que, uint16_t id);
int sys_timer_que_is_run(SYS_TIMER_QUE_S *que, uint16_t id);
void sys_timer_que_run(SYS_TIMER_QUE_S *que);
int sys_timer_que_count(SYS_TIMER_QUE_S *que);
int sys_timer_next_id(SYS_TIMER_QUE_S *que, uint16_t *id);
int sys_timer_idle_id(SYS_TIMER_QUE_S *que, uint16_t *id);
int ReleaseTimerQue(SYS_TIMER_QUE_S *que);
