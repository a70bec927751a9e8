// Intercom sessions: what a unit does with each bus command, and the session state shared
// with the screens. Defined by the session module; the bus tables bind these handlers.
#pragma once

#include "intercom.h"

#define INTERCOM_RECEIVE_DECLARE(name, stem, send) int intercom_##stem##_receive_event(int source);
INTERCOM_CMD_COMMON_ROWS(INTERCOM_RECEIVE_DECLARE)
#undef INTERCOM_RECEIVE_DECLARE
int intercom_interphone_query_receive_event(int source);

// Send handlers with session steps around their frame.
int intercom_busy_ack_send_event(int destination);
int intercom_busy_unack_send_event(int destination);

void intercom_busy_set(int flag);
int intercom_busy_get(void);

// Session state accessors.
void intercom_peer_set(int address);
int intercom_peer_get(void);
void intercom_call_mask_set(int mask);
int intercom_call_mask_get(void);
void intercom_unack_mask_set(int mask);
int intercom_unack_mask_get(void);

// Door lines of door stations woken through their lock relay.
void door1_line_open(void);
void door2_line_open(void);
void door1_line_close(void);
void door2_line_close(void);
void door_line_close_current(void);
// The line-open flag of door 1 / door 2 (non-zero = open); read by the cloud command thread too.
int door1_line_open_get(void);
int door2_line_open_get(void);
