// The data-point core: run-time state of each data point beside its schema entry, commands
// from the cloud, the local network and local timers to the application, queries, reports to
// the cloud with their acknowledgements, and the sync that brings the cloud up to date after a
// (re)connection. Reports run in the caller's thread; commands and the sync in "cmmod".
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "dev_cntl.h"
#include "dp_types.h"
#include "msg_queue.h"
#include "mqtt_client.h"

constexpr int OPRT_DP_JSON_FAIL = -801;
constexpr int OPRT_DP_DEV_NOT_FOUND = -901;
constexpr int OPRT_DP_NW_INVALID = -906;
constexpr int OPRT_DP_DEV_NOT_BIND = -910;
constexpr int OPRT_MQ_NOT_CONNECTED = -916;
constexpr int OPRT_MQ_ACK_TIMEOUT = -926;
constexpr int OPRT_LAN_NO_CLIENT = -940;

constexpr uint32_t SF_OBJ_REPORT_TIMEOUT_S = 6;
constexpr uint32_t SF_SYNC_REPORT_TIMEOUT_S = 10;
constexpr uint32_t SF_DP_SYNC_DELAY_MS = 2000;
constexpr uint32_t SF_DP_SYNC_MAX_LEN = 300;
constexpr uint8_t SF_DTT_MAX = 3;

// pv_stat: where a data point's current value stands with the cloud.
enum SF_PV_STAT_E { PV_STAT_INIT = 0, PV_STAT_FAIL = 1, PV_STAT_SENDING = 2, PV_STAT_CLOUD = 3 };

// Report kinds.
enum SF_FILTER_E { SF_FILTER_OBJ = 0, SF_FILTER_RAW = 1, SF_FILTER_STAT = 2 };

// What the command sources post to the data-point command queue; the handler owns the JSON.
struct sf_dp_cmd_msg_t {
    uint32_t cmd_tp;  // DP_CMD_TYPE_E
    cJSON *cmd_js;    // {"dps":{...}[,"devId"|"cid":..][,"ctype":n]}
};

// The body of a report message held in an RFC_DATA_S: the serial number of its frame and the
// text, NUL-terminated. One reference for the LAN sender, one for the MQTT publisher.
struct sf_rfc_msg_t {
    uint32_t sn;
    uint32_t len;
    char data[];
};
static_assert(sizeof(sf_rfc_msg_t) == 8, "serial number and length ahead of the text");

// Start-up, serial numbers, commands and queries.
int smart_frame_init(void);
int send_gw_dev_cmd(const sf_dp_cmd_msg_t *msg);
uint32_t sf_get_serial_no(void);
void sf_skip_serial_no(void);
int __sf_mk_rfc_msg_data(const char *text, uint32_t len, RFC_DATA_S **out);
int __sf_add_devid_time_to_dpstr(const dev_cntl *dev, const char *dps, const char *time, char **out);
int sf_respone_obj_dp_query(const cJSON *cid_arr, const cJSON *dpid_arr);
int __sf_response_query_obj_dp(const dev_cntl *dev, const uint8_t *dpids, uint32_t cnt);

// Reports.
int __sf_dp_report_aysnc(const char *dev_id, int lan, uint8_t filter_type, const char *dps, const char *time,
                         int force_send, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg, int *need_send);
int sf_obj_dp_report_async(const char *dev_id, const char *dps, int force);
int __sf_dp_report_sync(const char *dev_id, uint8_t filter_type, const char *dps, const char *time,
                        uint32_t timeout_s, int retrans);
int sf_raw_dp_report_sync(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len, uint32_t timeout_s,
                          int retrans);
int sf_raw_dp_report_sync_with_time(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len,
                                    uint32_t timeout_s, int retrans, const char *time_str);
int sf_stat_dp_report_sync(const char *dev_id, const char *dps, const char *time, uint32_t timeout_s, int retrans);
void __sf_obj_dp_report_async_cb(int result, void *msg);
int __dev_obj_dp_set_pv_stat(const char *dev_id, const cJSON *dps, uint8_t pv_stat, int flow_update);
int __sf_set_obj_dp_pv_stat(const char *msg_text, uint8_t pv_stat, int flow_update);
int __sf_set_obj_dp_pv_stat_by_dc(const char *dev_id, const char *dps, uint8_t pv_stat, int flow_update);
char *__sf_pack_local_obj_data(dev_cntl *dev, uint32_t max_len, int add_dev_id, int *all_packed, int reset_flow);
int sf_start_dp_sync_timer(void);
void __tmm_dp_sync_cb(TIMER_MSG_S *tm);

// Owned by the MQTT protocol layer: protocol 4 with the message's serial number and text
// (QoS 1 for reports with an acknowledgement callback, QoS 0 for query answers).
int mqc_obj_dp_report_async(RFC_DATA_S *msg, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg);
int mqc_obj_dp_query(RFC_DATA_S *msg);
int mqc_get_conn_stat(void);
// Owned by the local-network protocol: frame 8 to every connected client; -940 with none.
// It takes the message's LAN reference only when it answers 0.
int lan_dp_sata_report(RFC_DATA_S *msg);
