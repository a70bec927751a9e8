// What the MQTT session and its protocol handlers share, and the neighbouring services they
// reach: the work state's messages, the data-point core, the timer and time-zone services.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "fw_ug_info.h"
#include "mqtt_client.h"

// Registers the core's protocol handlers in the session's table; 0 or the first error.
int mqc_proto_register_all(void);

// Activation and work state: post a one-byte copy of the reset type / the request.
int gw_unregister(const uint8_t *reset_type);
int gw_unactive(const uint8_t *reset_type);
int gw_get_upgrd_if(fw_ug_info_t *req);
int gw_upload_log(const char *uuid, uint32_t len);

// Data-point core.
struct sf_dp_cmd_msg_t {
    uint32_t cmd_tp;
    cJSON *cmd_js;
};
int send_gw_dev_cmd(const sf_dp_cmd_msg_t *msg);
uint32_t sf_get_serial_no(void);
int sf_respone_obj_dp_query(const cJSON *cid_arr, const cJSON *dpid_arr);
int sf_start_dp_sync_timer(void);

// Local timers and the summer-time table.
void timer_task_refresh_soon(void);
int gw_load_sum_time_zone_tbl(const char *text);
