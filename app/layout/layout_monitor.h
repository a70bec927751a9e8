// The monitor screen: live video of a door station or camera.
#pragma once

#include <cstdint>

#include "gui/layout.h"

extern const layout_t layout_monitor;

// 1 while this unit talks with the door (read by other threads without a lock).
uint8_t monitor_talk_state_get(void);
