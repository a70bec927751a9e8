// The device core's "cmmod" module: the thread in which the core's timer messages run, among
// them the keep-alive ping of every MQTT client.
#pragma once

#include "msg_queue.h"

constexpr uint16_t CMMOD_STACK = 4096;
constexpr uint32_t CMMOD_PRIO = 3;
constexpr const char *CMMOD_NAME = "cmmod";

// Creates the module once (later calls find it) and offers its timer messages to the MQTT
// client; 0 or the module layer's status.
int cmmod_init(void);
// A stopped timer message in "cmmod" whose expiries run cb in its thread; -2 before
// cmmod_init or without a callback.
int cmmod_cr_tm_msg_hand(TM_MSG_CB cb, void *data, TIMER_MSG_S **out);
