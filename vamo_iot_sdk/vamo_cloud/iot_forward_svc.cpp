// One-line forwarders to the data-point report, MQTT message and upgrade services of the
// core. A unit of their own: a program that calls none of them links without those services.
#include "vamo_iot_api.h"

int dev_report_dp_raw_sync(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len, uint32_t timeout_s,
                           int retrans)
{
    return sf_raw_dp_report_sync(dev_id, dp_id, data, len, timeout_s, retrans);
}

int dev_report_dp_raw_sync_with_time(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len,
                                     uint32_t timeout_s, int retrans, const char *time_str)
{
    return sf_raw_dp_report_sync_with_time(dev_id, dp_id, data, len, timeout_s, retrans, time_str);
}

int vamo_iot_dev_upgd_progress_rept(uint32_t percent, const char *cid, uint8_t local_tp)
{
    return mqc_upgd_progress_rept_v41(percent, cid, gw_local_tp_to_cloud(local_tp));
}

int vamo_iot_update_version(uint8_t type, const char *ver) { return gw_update_version(type, ver); }
