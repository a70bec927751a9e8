// The alarm screen record and the pending-alarm check.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_alarm;

// Master only: posts the GUI event of the first alarm input that is triggered and armed (a
// triggered input no longer armed has its flag cleared and saved); non-zero when it posted.
int alarm_trigger_pending_check(void);
