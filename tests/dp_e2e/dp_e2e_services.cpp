// The neighbours of the MQTT session that this build does not hold yet (work-state posts,
// local timers, the summer-time table, the online log), recorded, and the permit and status
// callbacks the tests give the gateway record. The data-point core is the real one.
#include <cstring>
#include <string>

#include "fw_ug_info.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "mqc_doubles.h"

using mqc_doubles::add;

int gw_unregister(const uint8_t *type)
{
    add("unregister(" + std::to_string(*type) + ")");
    return 0;
}
int gw_unactive(const uint8_t *type)
{
    add("unactive(" + std::to_string(*type) + ")");
    return 0;
}
int gw_get_upgrd_if(fw_ug_info_t *req)
{
    add("upgrd");
    Free(req);
    return 0;
}
int gw_upload_log(const char *uuid, uint32_t)
{
    add("upload_log");
    Free(const_cast<char *>(uuid));
    return 0;
}
void timer_task_refresh_soon(void) { add("timer_refresh"); }
int gw_load_sum_time_zone_tbl(const char *) { return 0; }
void log_serv_handle_err_log_seq_cb(log_seq *, uint32_t, uint8_t) {}
int log_serv_init(const char *, const char *) { return 0; }
