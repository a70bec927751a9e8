// Activation and work state: the state machine that takes a new unit from its binding token
// through URL configuration, registration and activation to the online services, and the
// resets by which the cloud or the application unbinds it. Every handler and timer message runs
// in the "cmmod" thread, one at a time.
#pragma once

#include <cstdint>

#include "msg_queue.h"

struct fw_ug_info_t;

constexpr int GW_TOKEN_TEXT_MIN = 14;  // region (2) + token (8) + registration key (4)
constexpr int GW_TOKEN_TEXT_MAX = 16;  // characters 15 and 16 are ignored
constexpr uint8_t GW_RESET_BY_CLOUD = 1;
constexpr uint8_t GW_RESET_OTHER = 0;
constexpr uint32_t GW_RETRY_MS = 1000;
constexpr uint32_t GW_RST_LOG_RETRY_MS = 5000;
constexpr uint32_t GW_RST_LOG_DELAY_MS = 10000;
constexpr uint32_t GW_SILENT_UG_DELAY_MS = 15000;
constexpr uint32_t GW_DYN_CFG_DELAY_MS = 10000;
constexpr int GW_NW_WAIT_MAX = 80;
constexpr int GW_URL_FAIL_MAX = 10;
constexpr int GW_ACTV_FAIL_MAX = 20;
constexpr int GW_TIMER_TASK_SLOTS = 10;
constexpr const char *GW_LOG_FILE = "/tmp/vamo.log";

// Reset types handed to the application's on_reset.
enum GW_RESET_TYPE_E {
    GW_RESET_CLOUD_UNREG = 0,     // the cloud deleted the device (delete status 2)
    GW_RESET_CLOUD_UNACTIVE = 1,  // the cloud's reset command without a factory reset
    GW_RESET_LOCAL_UNACTIVE = 2,  // cloud delete status 1, refused activation, application request
    GW_RESET_CLOUD_FACTORY = 3,   // the cloud's reset command with "reset_factory"
};

int gw_user_token_bind(const char *token);
void __rev_bind_token_cb(const char *token);
int gw_wifi_user_cfg(const char *ssid, const char *passwd, const char *token);
int gw_unregister(const uint8_t *reset_type);
int gw_unactive(const uint8_t *reset_type);
int gw_get_upgrd_if(fw_ug_info_t *req);                  // the request is handed over
int gw_upload_log(const char *req_id, uint32_t len);     // the Malloc'd id is handed over
int set_gw_active(uint8_t stat);

// Handlers and timer callbacks (cmmod thread).
void __gw_net_conn_cb(MSG_ENTRY_S *msg);
void __gw_actived_cb(MSG_ENTRY_S *msg);
void __gw_unregister_cb(MSG_ENTRY_S *msg);
void __gw_unactive_cb(MSG_ENTRY_S *msg);
void __gw_upload_log_cb(MSG_ENTRY_S *msg);
void __tmm_get_url_cfg_cb(TIMER_MSG_S *tm);
void __tmm_gw_register_cb(TIMER_MSG_S *tm);
void __tmm_gw_actv_cb(TIMER_MSG_S *tm);
void __gw_rst_log__cb(TIMER_MSG_S *tm);
int __gw_reset(uint8_t type, uint8_t new_stat);

// Owned by neighbouring modules, called from here: the local-network protocol, the local timer
// tasks, the upgrade and configuration services, the P2P credentials.
int lan_pro_cntl_init(int mode);
int timer_task_init(int capacity);
void __get_upgrd_if_cb(MSG_ENTRY_S *msg);
void __tmm_gw_if_sync_cb(TIMER_MSG_S *tm);
void __gw_fw_ug__cb(TIMER_MSG_S *tm);
void __gw_ug_cfg_cb(TIMER_MSG_S *tm);
int gw_load_sum_time_zone_tbl(const char *text);
int iot_gw_reset_cb(void);
