// The monitor screen: the live door or CCTV picture with talk, unlock and capture.
#pragma once

#include <cstdint>

#include "gui/layout.h"

extern const layout_t layout_monitor;

// 1 while this unit talks with the door (read by other threads without a lock).
uint8_t monitor_talk_state_get(void);
