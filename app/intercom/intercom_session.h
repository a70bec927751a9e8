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

// Door lines of door stations woken through their lock relay (door1_power_mode,
// door2_power_mode). They sleep in the caller's thread (pulses about 0.7 s, close 0.1 s; waits
// the GUI watchdog does not count) and may be called from the GUI thread and the cloud command
// thread; one door at a time.
void door1_line_open(void);
void door2_line_open(void);
void door1_line_close(void);
void door2_line_close(void);
void door_line_close_current(void);
void door1_line_open_pulses(void);
void door2_line_open_pulses(void);
int door1_line_open_get(void);
int door2_line_open_get(void);

// ---- busy check: frees a bus left busy by a unit that went away ------------------------------

constexpr uint32_t INTERCOM_BUSY_IDLE_MS = 35000;  // busy and idle this long: ask the others
constexpr uint32_t INTERCOM_BUSY_ACK_MS = 1500;
constexpr uint32_t INTERCOM_BUSY_ANSWER_MS = 3000;  // replies are awaited this long

// Replaces any running busy timer by a plain GUI task (survives screen switches) that runs
// intercom_busy_timer_expire after ms; stop deletes it, if any.
void intercom_busy_timer_start(uint32_t ms);
void intercom_busy_timer_stop(void);
int intercom_busy_timer_running(void);
struct _lv_task_t;
void intercom_busy_timer_expire(struct _lv_task_t *task);
void intercom_busy_timer_task(struct _lv_task_t *task);

// ---- remote unlock ---------------------------------------------------------------------------

// 1 while the unlock tone plays towards a door station (the ring player keeps the ring
// amplifier off meanwhile). Read from the ring player's thread.
int intercom_door_tone_active(void);
void intercom_open_door_tone_start_cb(int index);
void intercom_open_door_tone_end_cb(int index);

// Back to the start state (busy, peer, masks, tone, line flags; task handles forgotten), as
// after the GUI library was started afresh in a test.
void intercom_session_reset(void);
