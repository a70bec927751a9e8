// Stand-ins for services of the device core that this build may not hold yet (local timers,
// the summer-time table). Weak, so the core's own take their place once it has them.
#include "mqc_proto_priv.h"

__attribute__((weak)) void timer_task_refresh_soon(void) {}
__attribute__((weak)) int gw_load_sum_time_zone_tbl(const char *) { return 0; }
