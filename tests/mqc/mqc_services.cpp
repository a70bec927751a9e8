// Doubles of services the device core reaches but this build does not hold yet: local timers,
// the summer-time table and the online log service.
#include <string>

#include "log_seq.h"
#include "mqc_doubles.h"
#include "mqc_proto_priv.h"

void timer_task_refresh_soon(void) { mqc_doubles::add("timer_refresh"); }
int gw_load_sum_time_zone_tbl(const char *text)
{
    mqc_doubles::add(std::string("dst(") + text + ")");
    return 0;
}
void log_serv_handle_err_log_seq_cb(log_seq *, uint32_t, uint8_t) {}
int log_serv_init(const char *, const char *) { return 0; }
