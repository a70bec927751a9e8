// Recording doubles of the device core's neighbours.
#include "core_doubles.h"

#include "cmmod.h"
#include "sys_timer.h"
#include "vamo_iot_api.h"

namespace core_doubles {
record_t &rec()
{
    static record_t r;
    return r;
}
}  // namespace core_doubles

using core_doubles::rec;

int gw_start_service(void)
{
    rec().start_service_calls++;
    return rec().start_service_ret;
}

int smart_frame_init(void)
{
    rec().smart_frame_calls++;
    int ret = system_timer_init();
    return ret ? ret : cmmod_init();
}

int log_serv_init(const char *env, const char *dir)
{
    rec().log_serv.push_back(std::string(env ? env : "(none)") + "|" + (dir ? dir : "(none)"));
    return 0;
}

int mqc_get_conn_stat(void) { return rec().mqtt_online; }

int sf_obj_dp_report_async(const char *, const char *dps, int)
{
    rec().reports.push_back(std::string(dps) + "|");
    return 0;
}

int sf_stat_dp_report_sync(const char *, const char *dps, const char *times, uint32_t, int)
{
    rec().reports.push_back(std::string(dps) + "|" + (times ? times : "(none)"));
    return 0;
}

// The MQTT session and work-state calls behind the forwarders: not reached by these tests.
int mqc_get_wakeup_data(uint8_t *, uint32_t *) { return -1; }
int mqc_get_heartbeat_data(uint8_t *, uint32_t *) { return -1; }
int mqc_book_wakeup_topic(void) { return -1; }
int mqc_book_additional_topic(const char *) { return -1; }
int mqc_get_mqtt_socket_fd(void) { return -1; }
int mqc_prot_data_rept_seq(uint32_t, const char *) { return -1; }
int mqc_send_mqtt_msg_with_topic(const char *, uint32_t, const char *) { return -1; }
int gw_unactive(const uint8_t *) { return -1; }
