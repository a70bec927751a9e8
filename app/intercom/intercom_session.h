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
