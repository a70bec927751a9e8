// Firmware upgrade, version sync, dynamic configuration and time zone: keeping the cloud told
// of the device's versions, taking upgrade offers (the cloud's command and the periodic silent
// check) to the application, the time zone and summer-time table from the cloud, and a
// firmware download with its keyed digest check. The handlers and timers run in the "cmmod"
// thread; their message and timer slots are made by the activation module (gw_active.h).
#pragma once

#include <cstdint>

#include "fw_ug_info.h"

// Local module type <-> the cloud's firmware type.
struct tp_chg_t {
    uint8_t local_tp;
    uint8_t cloud_tp;
};
constexpr int TP_CHG_CNT = 5;
extern const tp_chg_t tp_chg[TP_CHG_CNT];
int gw_local_tp_to_cloud(int local_tp);  // -1 for a type the table does not know
int gw_cloud_tp_to_local(int cloud_tp);  // -1 for a type the table does not know

constexpr uint32_t GW_VER_SYNC_DELAY_MS = 1000;
constexpr uint32_t GW_SILENT_UG_OFFLINE_MS = 5000;
constexpr uint32_t GW_SILENT_UG_NONE_MS = 21600000;   // 6 h after no offer or an error
constexpr uint32_t GW_SILENT_UG_OFFER_MS = 7200000;   // 2 h after an offer
constexpr uint32_t GW_DYN_CFG_OFFLINE_MS = 5000;
constexpr int GW_DYN_CFG_FAIL_MAX = 20;
constexpr uint32_t GW_DYN_CFG_RETRY_MIN = 5;          // retry after 5 + (random mod 6) minutes
constexpr uint32_t GW_DYN_CFG_RETRY_SPREAD = 6;
constexpr int GW_SKILL_BUF_LEN = 256;
constexpr int GW_UG_STAT_DOWNLOADING = 2;
constexpr int GW_UG_STAT_FAILED = 4;

// Versions: the application reports the version of a module type (0 device software, 1 MCU).
int gw_update_version(uint8_t type, const char *ver);
void gw_versions_sync_start(void);

// The pre-upgrade hook: sets *handled to 1 when the application takes the image itself (the
// upgrade callback is then not called).
using GW_PRE_UG_CB = void (*)(int *handled, const fw_ug_info_t *info);
void gw_set_pre_gw_ug_cb(GW_PRE_UG_CB cb);
GW_PRE_UG_CB gw_get_pre_gw_ug_cb(void);

// The summer-time table: a JSON array of at most UNI_DST_MAX [start, end] pairs.
int gw_load_sum_time_zone_tbl(const char *text);
// The dynamic-configuration failure count (reset by a success).
int gw_dyn_cfg_fail_count(void);

// The firmware download: the application's data callback gets each chunk with the
// description, the image size and the chunk's offset; 0 goes on.
using GW_UG_DATA_CB = int (*)(const fw_ug_info_t *info, uint32_t total, uint32_t offset, const uint8_t *data,
                              uint32_t len, uint32_t *remain_len, void *arg);
// The end of a download: 0 for an image whose digest matched, else the error.
using GW_UG_END_CB = void (*)(int result, void *arg);
constexpr uint32_t GW_UG_BUF_DEFAULT = 15360;
constexpr uint32_t GW_UG_PROGRESS_MS = 2000;
constexpr uint32_t GW_UG_PROGRESS_MAX = 98;
constexpr int OPRT_GW_UG_BUSY = -1;
constexpr int OPRT_GW_UG_ARGS = -2;
constexpr int OPRT_GW_UG_NOMEM = -3;
int gw_upgrade_start(const char *dev_id, const fw_ug_info_t *info, GW_UG_DATA_CB data_cb, GW_UG_END_CB end_cb,
                     void *arg, int report, uint32_t buf_size);
// The device's own download, with progress reports; a buffer size of 0 takes the default.
int vamo_iot_upgrade_gw(const fw_ug_info_t *info, GW_UG_DATA_CB data_cb, GW_UG_END_CB end_cb, void *arg,
                        uint32_t buf_size);
// The progress of a download in percent (the unsigned divisions of the report).
uint32_t gw_upgrade_percent(uint32_t offset, uint32_t total);
