// The alarm screen and the pending-alarm check.
#pragma once

#include <cstdint>

#include "gui/layout.h"

extern const layout_t layout_alarm;
// The alarm log page ("Emergency Records"), opened from the security page.
extern const layout_t layout_alarm_list;

// Posts the alarm event of a triggered and armed input (master only); non-zero when it posted.
int alarm_trigger_pending_check(void);

// Set while a door call came in during the alarm: the alarm ring keeps playing and entering
// the alarm screen again neither logs nor notifies.
void alarm_door_call_flag_set(uint8_t flag);
uint8_t alarm_door_call_flag_get(void);
