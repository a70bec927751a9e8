// Network status of the device core and the monitor that reports its changes.
#include <atomic>

#include "gw_cntl.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "vamo_iot_api.h"
#include "wifi_if.h"

namespace {

// The status the monitor last finished reporting; a tick that reads the same value ends without a
// callback.
std::atomic<uint8_t> g_last_reported{NW_STAT_UNREPORTED};

void nw_monitor_tick(uint16_t, void *)
{
    uint8_t st = 0;
    int ret = get_wf_gw_nw_status(&st);
    if (ret != OPRT_OK) {
        PR_ERR("get_wf_gw_nw_status error:%d", ret);
        return;
    }
    if (st == g_last_reported.load())
        return;
    GW_NW_STAT_CB cb = get_gw_cntl()->nw_stat_cb;
    PR_NOTICE("wired netstat changed to:%d  -->>", st);
    if (cb)
        cb(st);
    // Stored after the callback returns, and also when no callback is set, so a change seen
    // without one is not repeated later.
    g_last_reported.store(st);
    PR_NOTICE("wired netstat changed to:%d  <<--", st);
}

}  // namespace

// The link is judged first: without it the result is GNS_WAN_INVALID whatever the MQTT session
// says. With a link, the session's state decides between online and merely valid.
int get_wf_gw_nw_status(uint8_t *status)
{
    if (!status)
        return OPRT_INVALID_PARM;
    if (wired_get_link_stat() != 1)
        *status = GNS_WAN_INVALID;
    else
        *status = mqc_get_conn_stat() == 1 ? GNS_CLOUD_ONLINE : GNS_WAN_VALID;
    return OPRT_OK;
}

int get_gw_nw_status(void)
{
    uint8_t st = 0;
    return get_wf_gw_nw_status(&st) == OPRT_OK ? static_cast<int>(st) : static_cast<int>(GNS_WAN_INVALID);
}

// Shares the callback with the monitor but leaves g_last_reported alone, so the monitor's next
// comparison is unaffected.
int gw_mqtt_stat_notify(int connected)
{
    GW_NW_STAT_CB cb = get_gw_cntl()->nw_stat_cb;
    if (cb)
        cb(connected ? GW_NW_MQTT_UP : GW_NW_MQTT_DOWN);
    return OPRT_OK;
}

int gw_get_ip(char *ip)
{
    if (!ip) {
        PR_ERR("NULL input");
        return OPRT_INVALID_PARM;
    }
    int ret = wired_get_ip(ip);
    if (ret != OPRT_OK)
        PR_ERR("get ip fails:%d", ret);
    return ret;
}

int gw_get_rssi(int8_t *rssi)
{
    if (!rssi)
        return OPRT_INVALID_PARM;
    *rssi = 0;
    int ret = wired_station_get_conn_ap_rssi(rssi);
    if (ret != OPRT_OK)
        PR_ERR("wired_station_get_conn_ap_rssi error:%d", ret);
    else
        PR_DEBUG("Get Rssi:%d", *rssi);
    return ret;
}

int vamo_iot_reg_get_nw_stat_cb_params(GW_NW_STAT_CB cb, uint32_t interval_s)
{
    if (!cb)
        return OPRT_INVALID_PARM;
    PR_NOTICE("register wired network monitor. interval:%d", static_cast<int>(interval_s));
    gw_cntl_t *gw = get_gw_cntl();
    // An id of 0 means no timer yet. A later call keeps the timer, replaces the callback and
    // restarts it with the new interval, 10 s becoming 10000.
    if (gw->nw_stat_tm == 0) {
        uint16_t id = 0;
        int ret = sys_add_timer(nw_monitor_tick, nullptr, &id);
        if (ret != OPRT_OK)
            return ret;
        gw->nw_stat_tm = id;
    }
    gw->nw_stat_cb = cb;
    return sys_start_timer(gw->nw_stat_tm, interval_s * 1000, 1);
}
