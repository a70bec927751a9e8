// Recording doubles of the device core's neighbours.
#include "core_doubles.h"

#include "cmmod.h"
#include "log_seq.h"
#include "sys_timer.h"
#include "vamo_iot_api.h"

namespace core_doubles {
// Stands in for the services the device core calls: most doubles write their arguments as text
// into one shared record and return a fixed or preset code. The record is created on first use and
// lives for the whole process, so a fixture has to reset it between tests. Its start result and
// online state are inputs that a test sets before it calls the core.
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

// Does real work as well as counting: it starts the timers and then cmmod, which is skipped if the
// timers fail.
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

void log_serv_handle_err_log_seq_cb(log_seq *ls, uint32_t, uint8_t erc)
{
    rec().seq_errors.push_back(std::string(ls->name) + ":" + std::to_string(erc));
}

int mqc_get_conn_stat(void) { return rec().mqtt_online; }

int sf_obj_dp_report_async(const char *, const char *dps, int)
{
    // The separator is kept with nothing after it, so this call differs from a synchronous report
    // without times, which ends in "(none)".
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

// The services behind the data-point, progress and version forwarders.
namespace {
// Records the call and returns a code that no other double here uses, so a test can see that the
// forwarder passed it on.
int forward(const std::string &call)
{
    rec().forwards.push_back(call);
    return -7;  // a code of the service's own, passed back unchanged
}
// Builds the data from pointer and length, so it need not be terminated and zero bytes inside it
// are kept.
std::string raw_args(const char *dev, uint8_t dp, const uint8_t *data, uint32_t len, uint32_t t, int re)
{
    return std::string(dev ? dev : "(none)") + "," + std::to_string(dp) + "," +
           std::string(reinterpret_cast<const char *>(data), len) + "," + std::to_string(t) + "," + std::to_string(re);
}
}  // namespace

int sf_raw_dp_report_sync(const char *dev, uint8_t dp, const uint8_t *data, uint32_t len, uint32_t t, int re)
{
    return forward("raw(" + raw_args(dev, dp, data, len, t, re) + ")");
}
int sf_raw_dp_report_sync_with_time(const char *dev, uint8_t dp, const uint8_t *data, uint32_t len, uint32_t t, int re,
                                    const char *time_str)
{
    return forward("raw_t(" + raw_args(dev, dp, data, len, t, re) + "," + time_str + ")");
}
int mqc_upgd_progress_rept_v41(uint32_t progress, const char *cid, int fw_type)
{
    return forward("progress(" + std::to_string(progress) + "," + (cid ? cid : "(none)") + "," +
                   std::to_string(fw_type) + ")");
}
// Only 1 changes, to 9, so a test can tell whether a type was translated on its way.
int gw_local_tp_to_cloud(int local_tp) { return local_tp == 1 ? 9 : local_tp; }
int gw_update_version(uint8_t type, const char *ver)
{
    return forward("version(" + std::to_string(type) + "," + ver + ")");
}
