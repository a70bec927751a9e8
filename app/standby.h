// The standby timer: switches to the standby screen when nobody touched the screen for the
// configured time. GUI thread only.
#pragma once

#include <cstdint>

struct layout_t;

int standby_time_level_set(int level);
int standby_set(const layout_t *screen, int timeout_ms);
int standby_timer_restart(int arm);
int standby_disable(void);
int standby_timeout_check_and_process(void);
