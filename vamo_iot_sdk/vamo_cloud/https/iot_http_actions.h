// The device core's cloud actions: each builds its JSON body with cJSON, picks its URL, key
// and ids, and goes out through the signed action client. Results are JSON trees the caller
// frees. Every entry returns 0 or a negative code.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

constexpr int HTTP_VER_TEXT_LEN = 21;  // version text of a sub-device list item, with its NUL
constexpr int HTTP_DEL_STATUS_KNOWN = 0;
constexpr int HTTP_DEL_STATUS_NOT_EXISTS = 1;
constexpr int HTTP_DEL_STATUS_RESET = 2;
constexpr int HTTP_UPGRADE_MODULE_DEV = 9;  // module type of the device software

struct HTTP_SUB_VER_S {
    uint8_t type;
    char ver[HTTP_VER_TEXT_LEN];
};

int http_gw_get_cloud_url(void);
int http_gw_active_v41(cJSON **result);
int gw_reset_by_gwid(void);
int http_gw_check_upgrade_info(int type, cJSON **result);
int http_device_check_upgrade_info_by_devid(const char *sub_id, int type, cJSON **result);
int http_gw_upgrd_stat_update(int type, int status);
int http_dev_upgrd_stat_update(const char *sub_id, int type, int status);
int http_gw_update_version_v41(void);
int http_dev_update_if(const char *sub_id, const char *sw_ver, int type, const HTTP_SUB_VER_S *list, int count);
int http_get_self_fm_ug_info(const char *sub_id, cJSON **result);
int http_dynamic_cfg_get(cJSON **result);
int httpc_dynamic_cfg_ack(const char *ack_id);
int http_put_rst_log(void);
int http_dev_update_skill(const char *sub_id, const char *skill);
int http_get_self_oss_info(cJSON **result, int flag);
int httpc_get_self_oss_info_v10(cJSON **result, int flag);
int http_gw_get_timer_cnt(int last_fetch, cJSON **result);
int http_gw_get_timer(int offset, int limit, cJSON **result);
int http_upload_timer_log(const char *text);
int http_put_cloud_config(const char *text);
int http_gw_property_save(const char *text);
int http_gw_get_delete_status(int *status);
int http_get_restriction_config(cJSON **result);
int httpc_iot_certificate_get_v10(cJSON **result, const char *host);
int httpc_iot_cloud_storage_encrypt_key_get(cJSON **result);
int http_get_dev_token_create(cJSON **result);
int httpc_iot_qrcode_info_get(const char *app_id, cJSON **result);
int http_secure_verify(const char *token, const char *chip_id, const char *secure_code, const char *random_a,
                       cJSON **result);
void http_set_default_url(void);

// The skill text sent with activation and after a version sync (a new cJSON object).
cJSON *ipc_httpc_skill_build(void);
// Where the skill text reads its "video_num", the number of video channels set up for media,
// when it is built (the camera layer hands in its ring buffer's count; none reads 0).
using http_video_num_fn = int (*)(void);
void http_skill_video_num_source_set(http_video_num_fn count);
// Region of the camera side for the pairing QR text: 1 "AY", 2 "EU", 3 "AZ".
void http_ipc_region_set(int region);
// The region index of a two-letter code (ASCII case ignored); unknown codes give "AZ".
int http_region_index(const char *code);
