// Message queues and modules: a module is a thread with its own queue and a table of
// handlers indexed by message id. Timer messages tie a system timer to a module, so that the
// job runs in the module's thread; reference-counted records let handlers share one buffer.
#pragma once

#include <cstdint>

#include "uni_list.h"
#include "uni_thread.h"

constexpr int MSG_QUE_SEM_MAX = 1000;
constexpr uint16_t MSG_QUE_GROW_SLOTS = 4;
constexpr uint32_t MSG_QUE_RELEASE_POLL_MS = 10;
constexpr int MSG_QUE_RELEASE_POLLS = 10;
constexpr uint32_t TM_MSG_LEN = 4;

enum MSG_QUE_RUN_E { MSG_QUE_QUIT = 0, MSG_QUE_RUNNING = 1, MSG_QUE_ENDED = -1 };

// What a handler receives.
struct MSG_ENTRY_S {
    uint16_t msgID;
    void *pMsgData;
    uint32_t msgDataLen;
};

using MSG_CALLBACK = void (*)(MSG_ENTRY_S *msg);

struct QUEUE_MSG_S {
    UNI_LIST_HEAD node;
    MSG_ENTRY_S msg;
};

// The lock guards every field but the semaphore: the messages, the handler table with the
// ids it hands out, and the run state.
struct MSG_QUEUE_S {
    UNI_LIST_HEAD msgs GUARDED_BY(lock);  // oldest first
    uint32_t count GUARDED_BY(lock);
    MUTEX_HDL_T lock;
    SEM_HDL_T sem;
    MSG_CALLBACK *cbs GUARDED_BY(lock) PT_GUARDED_BY(lock);
    uint16_t cb_size GUARDED_BY(lock);
    uint16_t cb_set GUARDED_BY(lock);
    int run_state GUARDED_BY(lock);  // MSG_QUE_RUN_E
    // Set when the queue was released while a handler still ran: the loop frees the queue
    // when it ends.
    int orphaned GUARDED_BY(lock);
    int quit GUARDED_BY(lock);      // release asked (also before the loop has started)
    int has_loop GUARDED_BY(lock);  // a module thread runs (or will run) the loop
};

struct MSG_MODULE_S {
    THRD_HDL_T thrd;
    MSG_QUEUE_S *que;
};

struct TIMER_MSG_S;
using TM_MSG_CB = void (*)(TIMER_MSG_S *tm);

struct TIMER_MSG_S {
    uint16_t timer_id;
    MSG_QUEUE_S *que;
    TM_MSG_CB cb;
    uint16_t msg_id;
    void *data;  // the user argument
    // Owner's hold plus one per expiry message on its way; the record is freed at 0.
    int refs;
    int dead;  // released: queued expiries are dropped, no callback runs
    UNI_LIST_HEAD live;
};

struct RFC_DATA_S {
    MUTEX_HDL_T lock;
    int inline_data;
    int ref;
    int len;
    void *data;
};

// Modules
int module_create(MSG_MODULE_S **out, THRD_CB_T enter, THRD_CB_T exit, const THRD_CREATE_PARAM_S *param);
int module_release(MSG_MODULE_S *mod);
int module_post_msg(MSG_MODULE_S *mod, uint16_t id, void *data, uint32_t len);
int module_post_msg_copy(MSG_MODULE_S *mod, uint16_t id, const void *data, uint32_t len);
int module_post_urgent_msg(MSG_MODULE_S *mod, uint16_t id, void *data, uint32_t len);
int module_reg_msg_cb(MSG_MODULE_S *mod, uint16_t id, MSG_CALLBACK cb);
int module_unreg_msg_cb(MSG_MODULE_S *mod, uint16_t id);
int module_get_free_msg_id(MSG_MODULE_S *mod, uint16_t *id);
// Draws a free message id and registers cb for it, in one hold of the queue lock: what a
// caller uses where other threads may take ids meanwhile (a free id is not reserved).
int module_take_free_msg_id(MSG_MODULE_S *mod, MSG_CALLBACK cb, uint16_t *id);
int module_create_tm_msg(MSG_MODULE_S *mod, void *data, TM_MSG_CB cb, TIMER_MSG_S **out);
int module_start_tm_msg(TIMER_MSG_S *tm, uint32_t interval_ms, int cyclic);
int module_stop_tm_msg(TIMER_MSG_S *tm);
int module_release_tm_msg(TIMER_MSG_S *tm);

// Queues
int CreateMsgQueAndInit(MSG_QUEUE_S **out);
int MsgQueAddNode(MSG_QUEUE_S *que, uint16_t id, void *data, uint32_t len, int tail);
int MsgQuePost(MSG_QUEUE_S *que, uint16_t id, void *data, uint32_t len);
int MsgQuePostUrgent(MSG_QUEUE_S *que, uint16_t id, void *data, uint32_t len);
int MsgQueWait(MSG_QUEUE_S *que, QUEUE_MSG_S **node);
int MsgQuePeekFirst(MSG_QUEUE_S *que, QUEUE_MSG_S **node);
int MsgQueFindNode(MSG_QUEUE_S *que, uint16_t id, QUEUE_MSG_S **node);
int MsgQueGetCount(MSG_QUEUE_S *que, uint32_t *count);
int MsgQueFreeNode(MSG_QUEUE_S *que, QUEUE_MSG_S *node);
int MsgQueRegCb(MSG_QUEUE_S *que, uint16_t id, MSG_CALLBACK cb);
int MsgQueUnregCb(MSG_QUEUE_S *que, uint16_t id);
int MsgQueGetFreeId(MSG_QUEUE_S *que, uint16_t *id);
int MsgQueTakeFreeId(MSG_QUEUE_S *que, MSG_CALLBACK cb, uint16_t *id);
void MsgQueLoop(MSG_QUEUE_S *que);
int MsgQueRelease(MSG_QUEUE_S *que);
int MsgQueCreateTmMsg(MSG_QUEUE_S *que, void *data, TM_MSG_CB cb, TIMER_MSG_S **out);
int StartTmMsg(TIMER_MSG_S *tm, uint32_t interval_ms, int cyclic);
int StopTmMsg(TIMER_MSG_S *tm);
void ReleaseTmMsg(TIMER_MSG_S *tm);

// Reference-counted data
RFC_DATA_S *cr_rfc_data(void *data, int len, int copy, int init_ref);
void inc_rfc_data(RFC_DATA_S *rfc);
void dec_rfc_data(RFC_DATA_S *rfc);
void del_rfc_data(RFC_DATA_S *rfc);
