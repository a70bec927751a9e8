// The camera SDK's entry layer: the application's init record, start-up of the device core,
// data-point reports, the cloud time and device identity, and a few cloud requests. Every
// entry returns 0 or a negative code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <cjson/cJSON.h>

#include "dp_types.h"

constexpr int IPC_STORAGE_PATH_LEN = 65;
constexpr int IPC_PRODUCT_KEY_LEN = 17;
constexpr int IPC_UUID_LEN = 26;
constexpr int IPC_AUTH_KEY_LEN = 59;
constexpr int IPC_FW_VERSION_LEN = 21;
constexpr int IPC_NAME_LEN = 36;

constexpr int IPC_OK = 0;
constexpr int IPC_ERR_FAIL = -1;
constexpr int IPC_ERR_PARAM = -2;
constexpr int IPC_ERR_JSON = -802;     // text does not parse or lacks the wanted member
constexpr int IPC_ERR_NO_DATA = -803;  // reply or text without the expected data

constexpr int IPC_START_MODE_WIRED_WIFI = 3;  // the only start mode this SDK serves
constexpr int IPC_REGION_MIN = 0;             // bounds named in the refusal message
constexpr int IPC_REGION_MAX = 4;

// Log texts reported to the cloud go through one buffer of this size, made at SDK start.
constexpr uint32_t IPC_LOG_BUF_SIZE = 5120;

// Content types of a notification (the stored object's suffix: "media", "jpeg", "png", "pcm").
enum ipc_content_type_e { IPC_CONTENT_MEDIA = 0, IPC_CONTENT_JPEG = 1, IPC_CONTENT_PNG = 2, IPC_CONTENT_PCM = 3 };
// Notification event types the monitor sends; the highest that can be sent.
enum ipc_event_e {
    IPC_EVENT_MOTION = 0,
    IPC_EVENT_LINGER = 4,
    IPC_EVENT_HUMAN = 9,
    IPC_EVENT_BANG = 13,
    IPC_EVENT_IO_ALARM = 17,
    IPC_EVENT_IO_ALARM_2 = 22,
    IPC_EVENT_MAX = 22,
};

struct vamo_ipc_env_var_t {
    char storage_path[IPC_STORAGE_PATH_LEN];
    char product_key[IPC_PRODUCT_KEY_LEN];
    char uuid[IPC_UUID_LEN];
    char auth_key[IPC_AUTH_KEY_LEN];
    char dev_sw_version[IPC_FW_VERSION_LEN];
    char dev_name[IPC_NAME_LEN];  // not read by the SDK
    void (*dev_obj_dp_cb)(const obj_dp_cmd_t *cmd);
    void (*dev_raw_dp_cb)(const raw_dp_cmd_t *cmd);
    void (*dev_dp_query_cb)(const dp_query_t *query);
    void (*status_changed_cb)(int status);
    void (*gw_ug_cb)(const struct fw_ug_info_t *info);
    void (*gw_rst_cb)(int type);
    void *unused_cb[3];  // kept for the record's layout; never called
};

// Broken-down time with the month 1..12 and the full year.
struct vamo_ipc_time_t {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;
    int32_t tm_year;
    int32_t tm_wday;
};

struct vamo_ipc_media_info_t {
    uint32_t channel_enable[16];
    uint32_t video_fps[8];
    uint32_t video_gop[8];
    uint32_t video_bitrate[8];
    uint32_t video_width[8];
    uint32_t video_height[8];
    uint32_t video_freq[8];
    uint32_t video_codec[8];
    uint32_t audio_codec[16];
    uint32_t audio_fps[16];
    uint32_t audio_sample[16];
    uint32_t audio_databits[16];
    uint32_t audio_channel[16];
};

// Start-up
int vamo_ipc_init_sdk(const vamo_ipc_env_var_t *env);
int vamo_ipc_set_region(int region);
int vamo_ipc_start_sdk(int start_mode, const char *token);
const vamo_ipc_env_var_t *vamo_ipc_env(void);  // the SDK's own copy of the init record

// Data-point reports (dev_id nullptr: the gateway)
int vamo_ipc_dp_report(const char *dev_id, uint8_t dp_id, int type, const void *value, uint32_t cnt);
int vamo_ipc_dp_report_async(const char *dev_id, uint8_t dp_id, int type, const void *value, uint32_t cnt);
int vamo_ipc_dp_report_sync(const char *dev_id, uint8_t dp_id, int type, const void *value, uint32_t cnt,
                            uint32_t timeout_s);
int vamo_ipc_dp_report_raw_sync(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len,
                                uint32_t timeout_s);
// Builds one report item from a typed value (string: the pointer itself; enum: decimal text).
int vamo_ipc_dp_item_build(uint8_t dp_id, int type, const void *value, obj_dp_item_t *item);

// Time and identity
int vamo_ipc_get_service_time(uint32_t *utc, int *zone);
int vamo_ipc_get_service_time_force(uint32_t *utc, int *zone);
int vamo_ipc_get_utc_time(uint32_t *utc);
int vamo_ipc_get_local_time(uint32_t utc, vamo_ipc_time_t *tm);
int vamo_ipc_check_in_dls(uint32_t utc, int *in_dls);
int vamo_ipc_get_device_id(char *buf, int *len);

// Cloud requests and small services
int vamo_ipc_get_qrcode(const char *app_id, char *buf, int size);
int vamo_ipc_qrcode_copy(const cJSON *reply, char *buf, int size);  // the reply's "shortUrl"
int vamo_ipc_direct_connect(const char *json, int source);
int vamo_ipc_qrcode_recon_init(void);
int vamo_ipc_upgrade_progress_report(uint32_t percent);
int vamo_ipc_cloud_online(void);
int vamo_ipc_get_heartbeat_data(uint8_t *buf, uint32_t *len);
int vamo_ipc_set_log_level(int level, const char *text);
// Hooks of the application's network events; they do nothing and return 0.
int vamo_ipc_wifi_connected_hook(void);
int vamo_ipc_wifi_disconnected_hook(void);
int vamo_ipc_netcfg_start_hook(void);
int vamo_ipc_netcfg_stop_hook(void);
int vamo_ipc_sleep_hook(void);

// Event notifications with a picture (content type as above; more in vamo_ipc_notify.h): the
// picture goes to the cloud's object store and the message to the cloud as a raw data point.
// 0 when sent, else the refusal or the upload's or report's code.
int vamo_ipc_notify_with_event(const uint8_t *data, uint32_t size, int content_type, int event);
// kind 0 the doorbell (picture required, JPEG or PNG: MQTT event, picture, download URL as
// data point 154), 1 the "ac" doorbell (the MQTT event alone).
int vamo_ipc_notify_door_bell_press_generic(int kind, const uint8_t *data, uint32_t size, int content_type);

// Made once by vamo_ipc_init_sdk: the "notify" online-log sequence (handed out through out
// when given; cloud_notify.h) and the log-upload buffer (nullptr until made).
struct log_seq;
int notify_log_seq_init(log_seq **out);
int httpc_ipc_log_buf_init(void);
char *httpc_ipc_log_buf(void);

// More cloud requests, services and hooks
int vamo_ipc_thing_config_start(const char *ssid, const char *passwd, int want_token, int param);
void vamo_ipc_thing_config_stop(void);
int vamo_ipc_upgrade_progress_status(const char *dev_id, int module_type, int status);
int vamo_ipc_activation_state(void);  // 3 activated, else the direct-connect state 0..2
int vamo_ipc_report_living_msg(int error_code, int extra);
int vamo_ipc_report_p2p_msg(void);
int vamo_ipc_log_setting(int level, FILE *log_file, int ms_stamp);
int vamo_ipc_free_memory_kb(uint32_t *kb);
int vamo_ipc_get_utc_tm(vamo_ipc_time_t *tm);
int vamo_ipc_get_local_dst_tm(vamo_ipc_time_t *tm);
int vamo_ipc_adopt_time(uint32_t secs);
int vamo_ipc_get_wakeup_data(uint8_t *buf, uint32_t *len);
int vamo_ipc_book_wakeup_topic(void);
int vamo_ipc_get_mqtt_socket_fd(void);
int vamo_ipc_send_custom_mqtt_msg(uint32_t pro, const char *data);

// Shims for the other camera modules: each forwards unchanged.
int httpc_ipc_common_post(const char *action, const char *ver, const char *uuid, const char *dev_id, char *body,
                          uint32_t body_size, const char *other, cJSON **result);
// Posts any named action with a copy of the caller's JSON body, signed as the gateway; the
// result goes to the caller, who frees it. -2 for a missing argument, -3 without memory.
int http_gw_ipc_custom_msg(const char *action, const char *ver, const char *body, cJSON **result);
int vamo_ipc_mqc_register_cb(int32_t pro, int (*handler)(cJSON *root));
int vamo_ipc_kv_write(const char *key, const uint8_t *data, uint32_t len);
int vamo_ipc_kv_read(const char *key, uint8_t **data, uint32_t *len);
int vamo_ipc_kv_free(uint8_t *data);
int vamo_ipc_kv_delete(const char *key);
int vamo_ipc_token_bind(const char *token);

// Forwarders nothing in this system calls yet, kept for the other camera modules.
struct fw_ug_info_t;
struct gw_desc_if;
struct ws_db_desc_t;
struct mbedtls_x509_crt;
int vamo_ipc_upgrade_download_start(const fw_ug_info_t *info,
                                    int (*data_cb)(const fw_ug_info_t *info, uint32_t total, uint32_t offset,
                                                   const uint8_t *data, uint32_t len, uint32_t *remain_len,
                                                   void *arg),
                                    void (*end_cb)(int result, void *arg), void *arg);
int httpc_ipc_common_post_copy(const char *action, const char *ver, const char *uuid, const char *dev_id,
                               const char *body, const char *other, cJSON **result);
int vamo_ipc_gw_desc_read(gw_desc_if *di);
int vamo_ipc_db_serialize(const ws_db_desc_t *desc, uint32_t cnt, char **out, uint32_t *out_len);
int vamo_ipc_db_deserialize(const char *text, ws_db_desc_t *desc, uint32_t cnt);
int vamo_ipc_db_serialize_free(char *text);
int vamo_ipc_cloud_config_upload(const char *text);
void vamo_ipc_set_pre_upgrade_cb(void (*cb)(int *handled, const fw_ug_info_t *info));
int vamo_ipc_tls_verify_mode(int mode);
int vamo_ipc_tls_add_ca_cert(mbedtls_x509_crt *chain, const uint8_t *cert, size_t len);
void vamo_ipc_versions_sync_start(void);
const char *vamo_ipc_sdk_info(void);
void vamo_ipc_reg_extern_gethostbyname(int (*fn)(const char *host, uint32_t *addr));
