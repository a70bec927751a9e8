// The alarm screen and the pending-alarm check.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_alarm;

// Posts the alarm event of a triggered and armed input (master only); non-zero when it posted.
int alarm_trigger_pending_check(void);
