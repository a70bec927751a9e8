// One-line forwarders of the device core's API to the MQTT session and the work-state
// module, and the sub-device API of builds without sub-device support.
#include "uni_error.h"
#include "uni_log.h"
#include "vamo_iot_api.h"

// Gives the public API its thin outer layer: MQTT calls pass their arguments and results straight
// through, and unbinding goes to the work-state side with an error logged on failure. The
// sub-device entries do no work; they share one helper that logs the reason and supplies the error
// code, so programs calling them still link and fail in a uniform way.
int vamo_iot_get_wakeup_data(uint8_t *buf, uint32_t *len) { return mqc_get_wakeup_data(buf, len); }
int vamo_iot_get_heartbeat_data(uint8_t *buf, uint32_t *len) { return mqc_get_heartbeat_data(buf, len); }
int vamo_iot_book_wakeup_topic(void) { return mqc_book_wakeup_topic(); }
int vamo_iot_book_additional_topic(const char *topic) { return mqc_book_additional_topic(topic); }
int vamo_iot_get_mqtt_socket_fd(void) { return mqc_get_mqtt_socket_fd(); }
int vamo_iot_send_custom_mqtt_msg(uint32_t pro, const char *data) { return mqc_prot_data_rept_seq(pro, data); }
int vamo_iot_send_mqtt_msg_with_topic(const char *topic, uint32_t pro, const char *data)
{
    return mqc_send_mqtt_msg_with_topic(topic, pro, data);
}

// The code from gw_unactive is returned unchanged, so the log line adds to the caller's error
// handling and does not replace it.
int vamo_iot_gw_unactive(void)
{
    const uint8_t type = 0;
    int ret = gw_unactive(&type);
    if (ret != OPRT_OK)
        PR_ERR("gw_unactive error");
    return ret;
}

namespace {
int no_subdevices()
{
    PR_ERR("ENABLE_SUBDEVICE is not enabled when build");
    return OPRT_COM_ERROR;
}
}  // namespace

int vamo_iot_gw_init(void) { return no_subdevices(); }
int vamo_iot_gw_dev_init(void) { return no_subdevices(); }
int vamo_iot_upgrade_dev_notify(void) { return no_subdevices(); }
int vamo_iot_gw_bind_dev_attr(void) { return no_subdevices(); }
int vamo_iot_gw_subdevice_update_versions(void) { return no_subdevices(); }
int vamo_iot_gw_unbind_dev(void) { return no_subdevices(); }
int vamo_iot_dev_online_stat_update(void) { return no_subdevices(); }
int vamo_iot_sys_mag_hb_init(void) { return no_subdevices(); }
int vamo_iot_set_dev_hb_timeout_cfg(void) { return no_subdevices(); }
int vamo_iot_fresh_dev_hb(void) { return no_subdevices(); }
void *vamo_iot_get_dev_if(const char *)
{
    no_subdevices();
    return nullptr;
}
// The iterator argument is not touched, and the null result ends a caller's loop at the first
// step, as an empty list would.
void *vamo_iot_dev_traversal(void **)
{
    no_subdevices();
    return nullptr;
}
