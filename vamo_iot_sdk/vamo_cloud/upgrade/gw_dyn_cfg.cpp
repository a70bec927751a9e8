// Dynamic configuration and time zone: once per activation the cloud's configuration gives
// the time zone and the summer-time intervals, which are set, stored and acknowledged.
#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cmmod.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "../https/iot_http_actions.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_time.h"
#include "vamo_iot_api.h"

namespace {

// Fetches the device's configuration in a timer callback and applies it in a fixed order: zone,
// summer-time table, stored record, acknowledgement. While offline or after a failed request the
// callback starts its own timer again; a success, an empty answer or too many failures in a row
// end the cycle. The table loader is public and works from text alone, so the intervals kept in
// the activation record can be loaded the same way as fresh ones.
constexpr uint32_t MS_PER_MIN = 60000;

// Atomic because gw_dyn_cfg_fail_count reads it from outside the callback. Only a successful
// request sets it back to 0.
std::atomic<int> g_cfg_fail{0};  // consecutive failures of the configuration request

// Each further run has to be asked for here; a path of the callback that does not call this ends
// the cycle.
void restart_cfg(uint32_t ms) { cmmod_start_tm_msg(get_gw_cntl()->dyn_cfg_tm, ms, 0); }

// A POSIX-second bound of a summer-time interval; false for anything else.
bool dst_bound(const cJSON *v, uint32_t *out)
{
    // The bounds are tested on the double, since converting a value outside 32 bits would be
    // undefined.
    if (!cJSON_IsNumber(v) || v->valuedouble < 0 || v->valuedouble > double(UINT32_MAX))
        return false;
    *out = uint32_t(v->valuedouble);
    return true;
}

// A zone text: a sign, two hour digits, a colon and two minute digits ("+08:00").
bool zone_text_ok(const char *z)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, so the indexes up to 5 stay inside the text. "+8:00" has five
    // characters and is refused.
    return strlen(z) == 6 && (z[0] == '+' || z[0] == '-') && digit(z[1]) && digit(z[2]) && z[3] == ':' &&
           digit(z[4]) && digit(z[5]);
}

// The zone: checked and set first, kept only when it parses, so a bad text never reaches the
// record.
bool take_zone(gw_actv_if *actv, const cJSON *zone)
{
    char z[GW_TIME_Z_LEN + 1];
    snprintf(z, sizeof(z), "%s", zone->valuestring);
    PR_DEBUG("timezone:%s", z);
    int ret = zone_text_ok(z) ? __get_time_zone(z) : OPRT_INVALID_PARM;
    if (ret != OPRT_OK) {
        PR_ERR("uni_set_time_zone error:%d zone:%s", ret, z);
        return false;
    }
    memcpy(actv->time_z, z, sizeof(z));
    return true;
}

void take_dst(gw_actv_if *actv, const cJSON *dst)
{
    char *text = cJSON_PrintUnformatted(dst);
    if (!text)
        return;
    // The limit leaves out the terminator, which the copy adds. A list that is too long leaves
    // both the record and the active table as they were.
    if (strlen(text) <= size_t(GW_DST_LEN)) {  // a longer list is left out
        memcpy(actv->s_time_z, text, strlen(text) + 1);
        gw_load_sum_time_zone_tbl(actv->s_time_z);
    }
    cJSON_free(text);
}

}  // namespace

int gw_load_sum_time_zone_tbl(const char *text)
{
    if (!text || !*text) {
        PR_ERR("count:%d", 0);
        return OPRT_INVALID_PARM;
    }
    cJSON *root = cJSON_Parse(text);
    if (!root) {
        PR_ERR("cJSON_Parse err:%s", text);
        return OPRT_CJSON_PARSE_ERR;
    }
    int cnt = cJSON_IsArray(root) ? cJSON_GetArraySize(root) : 0;
    // An empty array and an oversized one return the same error, but only the empty one changes
    // the table; a caller cannot tell them apart by the result.
    if (cnt == 0 || cnt > UNI_DST_MAX) {
        PR_ERR("count:%d", cnt);
        if (cnt == 0 && cJSON_IsArray(root))
            uni_time_set_dst_table(nullptr, 0);  // the cloud's empty list ends summer time
        cJSON_Delete(root);
        return OPRT_INVALID_PARM;
    }
    UNI_DST_S table[UNI_DST_MAX];
    memset(table, 0, sizeof(table));
    for (int i = 0; i < cnt; i++) {
        const cJSON *item = cJSON_GetArrayItem(root, i);
        UNI_DST_S d = {0, 0};
        // Both bounds must be valid before the entry is taken. An item that fails keeps its place
        // as a zero interval, so the others are still set and cnt stays the list's size.
        if (cJSON_IsArray(item) && cJSON_GetArraySize(item) == 2 && dst_bound(cJSON_GetArrayItem(item, 0), &d.start) &&
            dst_bound(cJSON_GetArrayItem(item, 1), &d.end))
            table[i] = d;
    }
    cJSON_Delete(root);
    uni_time_set_dst_table(table, cnt);
    return OPRT_OK;
}

int gw_dyn_cfg_fail_count(void) { return g_cfg_fail.load(); }

void __gw_ug_cfg_cb(TIMER_MSG_S *)
{
    if (get_gw_nw_status() != GNS_CLOUD_ONLINE) {
        // Being offline is not counted as a failure.
        restart_cfg(GW_DYN_CFG_OFFLINE_MS);
        return;
    }
    cJSON *res = nullptr;
    int ret = http_dynamic_cfg_get(&res);
    if (ret != OPRT_OK) {
        cJSON_Delete(res);
        PR_ERR("op_ret:%d", ret);
        if (++g_cfg_fail >= GW_DYN_CFG_FAIL_MAX)
            return;
        // The random part spreads the retries of many devices over time. The wait runs from
        // GW_DYN_CFG_RETRY_MIN to that plus GW_DYN_CFG_RETRY_SPREAD - 1 minutes; 5 minutes become
        // 300000 ms.
        uint32_t next_min = GW_DYN_CFG_RETRY_MIN + uni_random_u32() % GW_DYN_CFG_RETRY_SPREAD;
        PR_DEBUG("next_min:%d", int(next_min));
        restart_cfg(next_min * MS_PER_MIN);
        return;
    }
    g_cfg_fail = 0;
    if (!res || cJSON_IsNull(res)) {
        PR_NOTICE("__gw_ug_cfg_cb get nothing");
        cJSON_Delete(res);
        return;
    }
    gw_actv_if *actv = &get_gw_cntl()->gw_actv;
    const cJSON *cfg = cJSON_GetObjectItemCaseSensitive(res, "config");
    const cJSON *zone = cJSON_GetObjectItemCaseSensitive(cfg, "stdTimeZone");
    if (cJSON_IsString(zone)) {
        // A refused zone ends the round before the summer-time list, the record and the
        // acknowledgement.
        if (!take_zone(actv, zone)) {
            cJSON_Delete(res);
            return;
        }
    } else {
        PR_NOTICE("has no stdTimeZone");
    }
    const cJSON *dst = cJSON_GetObjectItemCaseSensitive(cfg, "dstIntervals");
    if (dst)
        take_dst(actv, dst);
    else
        PR_NOTICE("has no dstIntervals");
    // Written once for both parts and before the acknowledgement, so the cloud is told only after
    // the write was attempted.
    wd_gw_actv_if_write(actv);
    const char *ack = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(res, "ackId"));
    if (ack) {
        PR_DEBUG("ackid:%s\n", ack);
        ret = httpc_dynamic_cfg_ack(ack);
        if (ret != OPRT_OK)
            PR_ERR("httpc_dynamic_cfg_ack op_ret:%d", ret);
    } else {
        PR_NOTICE("has no ack");
    }
    cJSON_Delete(res);
}
