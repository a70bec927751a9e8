// The alarm screen: a triggered alarm input, its ring and the disarm keypad.
#pragma once

#include <cstdint>

#include "gui/layout.h"

extern const layout_t layout_alarm;

// Set while a door call came in during the alarm: the alarm ring keeps playing and entering
// the alarm screen again neither logs nor notifies.
void alarm_door_call_flag_set(uint8_t flag);
uint8_t alarm_door_call_flag_get(void);
