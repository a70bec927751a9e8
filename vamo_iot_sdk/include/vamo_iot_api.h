// The device core's entry points: start-up, credentials, product binding, the network monitor
// and status queries, data-point texts for reports, and the forwarders to deeper services.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dp_types.h"
#include "gw_cntl.h"

constexpr const char *VAMO_DEF_STORAGE_DIR = "/app/vamo/vamo_key/";
constexpr int VAMO_LOG_PLATFORM_LEN = 48;
constexpr int VAMO_LOG_DIR_LEN = 64;
constexpr int VAMO_DB_KEY_LEN = 16;
constexpr uint8_t NW_STAT_UNREPORTED = 255;
constexpr int GW_NW_MQTT_UP = 11;
constexpr int GW_NW_MQTT_DOWN = 12;

constexpr int OPRT_DP_ENUM_RANGE = -903;
constexpr int OPRT_DP_NOT_FOUND = -944;
constexpr int OPRT_DP_TYPE_MISMATCH = -945;

enum GW_NW_STAT_E { GNS_WAN_INVALID = 0, GNS_WAN_VALID = 1, GNS_CLOUD_ONLINE = 2 };

struct vamo_iot_log_param_t {
    uint8_t reserved[16];
    char platform[VAMO_LOG_PLATFORM_LEN];
    char log_dir[VAMO_LOG_DIR_LEN];
};

struct vamo_gw_base_info_t {
    const char *uuid;
    const char *auth_key;
};

int vamo_iot_init_params(const char *fs_storage_path, const vamo_iot_log_param_t *log_param);
const char *vamo_iot_get_sdk_info(void);
int vamo_iot_set_gw_base_info(const vamo_gw_base_info_t *info);
int vamo_iot_set_region(const char *region);
int vamo_iot_soc_init(const gw_cbs_t *cbs, const char *product_key, const char *swv);
int vamo_iot_mcu_init(const gw_cbs_t *cbs, const char *product_key, const char *swv, const char *mcu_swv);
int vamo_iot_reg_get_nw_stat_cb_params(GW_NW_STAT_CB cb, uint32_t interval_s);
int vamo_iot_gw_unactive(void);
void vamo_iot_set_is_fk(int flag);
const char *vamo_iot_get_dev_id(void);
int vamo_iot_get_wsm_stat(void);
int vamo_iot_set_log_attr(int level);
int vamo_iot_set_log_file(FILE *fp);
int vamo_iot_set_log_time_flag(int flag);
struct dp_cntl;
dp_cntl *vamo_iot_find_dp_entry(const char *dev_id, uint8_t dp_id);
void *vamo_iot_find_dp_property(const char *dev_id, uint8_t dp_id);

// Network status
int get_wf_gw_nw_status(uint8_t *status);
int get_gw_nw_status(void);
int gw_mqtt_stat_notify(int connected);
int gw_get_ip(char *ip);
int gw_get_rssi(int8_t *rssi);

// Data-point texts: new blocks the caller frees.
int __dp_data_composition(const char *dev_id, const obj_dp_item_t *items, uint32_t cnt, char **dps, char **times);
int dev_report_dp_json_async(const char *dev_id, const obj_dp_item_t *items, uint32_t cnt, int force);
int dev_report_dp_stat_sync(const char *dev_id, const obj_dp_item_t *items, uint32_t cnt, uint32_t timeout_s,
                            int retransmit);

// Owned by neighbouring modules of the core; called from here.
int smart_frame_init(void);                                       // data-point service start
int log_serv_init(const char *env, const char *log_dir);          // online log service start
struct log_seq;
void log_serv_handle_err_log_seq_cb(log_seq *ls, uint32_t err_time, uint8_t erc);  // posts a frozen sequence
int mqc_get_wakeup_data(uint8_t *buf, uint32_t *len);             // MQTT session
int mqc_get_heartbeat_data(uint8_t *buf, uint32_t *len);
int mqc_book_wakeup_topic(void);
int mqc_book_additional_topic(const char *topic);
int mqc_get_mqtt_socket_fd(void);
int mqc_get_conn_stat(void);                                      // 1 when the main MQTT session is up
int mqc_prot_data_rept_seq(uint32_t pro, const char *data);
int mqc_send_mqtt_msg_with_topic(const char *topic, uint32_t pro, const char *data);
int sf_obj_dp_report_async(const char *dev_id, const char *dps, int force);   // data-point reports
int sf_stat_dp_report_sync(const char *dev_id, const char *dps, const char *times, uint32_t timeout_s,
                           int retransmit);
int gw_unactive(const uint8_t *reset_type);                         // activation and work state
int sf_raw_dp_report_sync(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len, uint32_t timeout_s,
                          int retrans);                             // raw data-point reports
int sf_raw_dp_report_sync_with_time(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len,
                                    uint32_t timeout_s, int retrans, const char *time_str);
int mqc_upgd_progress_rept_v41(uint32_t progress, const char *cid, int fw_type);  // MQTT messages
int gw_local_tp_to_cloud(int local_tp);                             // upgrade and versions
int gw_update_version(uint8_t type, const char *ver);

// Forwarders
int vamo_iot_get_wakeup_data(uint8_t *buf, uint32_t *len);
int vamo_iot_get_heartbeat_data(uint8_t *buf, uint32_t *len);
int vamo_iot_book_wakeup_topic(void);
int vamo_iot_book_additional_topic(const char *topic);
int vamo_iot_get_mqtt_socket_fd(void);
int vamo_iot_send_custom_mqtt_msg(uint32_t pro, const char *data);
int vamo_iot_send_mqtt_msg_with_topic(const char *topic, uint32_t pro, const char *data);
// The media connection (nothing in this system starts it): the body is a media flow chunk
// (mqc_media.h), the wait for its acknowledgement bounded by timeout_s seconds.
struct dt_body_t;
int vamo_iot_media_mqtt_init(void);
int vamo_iot_media_pub_sync(const dt_body_t *body, uint32_t timeout_s);
// These reach services other modules of the core own; they sit in a unit of their own, so a
// program links without those services until it calls one of them.
int dev_report_dp_raw_sync(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len, uint32_t timeout_s,
                           int retrans);
int dev_report_dp_raw_sync_with_time(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len,
                                     uint32_t timeout_s, int retrans, const char *time_str);
int vamo_iot_dev_upgd_progress_rept(uint32_t percent, const char *cid, uint8_t local_tp);
int vamo_iot_update_version(uint8_t type, const char *ver);

// Sub-device API: this build has no sub-device support.
int vamo_iot_gw_init(void);
int vamo_iot_gw_dev_init(void);
int vamo_iot_upgrade_dev_notify(void);
int vamo_iot_gw_bind_dev_attr(void);
int vamo_iot_gw_subdevice_update_versions(void);
int vamo_iot_gw_unbind_dev(void);
int vamo_iot_dev_online_stat_update(void);
int vamo_iot_sys_mag_hb_init(void);
int vamo_iot_set_dev_hb_timeout_cfg(void);
int vamo_iot_fresh_dev_hb(void);
void *vamo_iot_get_dev_if(const char *dev_id);
void *vamo_iot_dev_traversal(void **iterator);
