// The shared message module "cmmod": one thread in which every handler and timer message of
// the device core runs, one at a time. Each wrapper hands the module to the module layer.
#pragma once

#include <cstdint>

#include "msg_queue.h"

constexpr const char *CMMOD_NAME = "cmmod";
constexpr uint16_t CMMOD_STACK = 4096;
constexpr uint32_t CMMOD_PRIORITY = 4;

int cmmod_init(void);
int cmmod_release(void);
int cmmod_get_free_msgid(uint16_t *id);
int cmmod_reg_msgcb(uint16_t id, MSG_CALLBACK cb);
// A free message id with cb registered for it, drawn and registered in one step: the way to
// take an id where other threads take ids too.
int cmmod_take_free_msgid(MSG_CALLBACK cb, uint16_t *id);
int cmmod_unreg_msgcb(uint16_t id);
int cmmod_post_msg(uint16_t id, void *data, uint32_t len);
int cmmod_post_msg_copy(uint16_t id, const void *data, uint32_t len);
int cmmod_post_urgent_msg(uint16_t id, void *data, uint32_t len);
// A stopped timer message whose expiry runs cb in the cmmod thread; -2 before cmmod exists.
int cmmod_cr_tm_msg_hand(TM_MSG_CB cb, void *data, TIMER_MSG_S **out);
int cmmod_start_tm_msg(TIMER_MSG_S *tm, uint32_t interval_ms, int cyclic);
int cmmod_stop_tm_msg(TIMER_MSG_S *tm);
int cmmod_release_tm_msg(TIMER_MSG_S *tm);
