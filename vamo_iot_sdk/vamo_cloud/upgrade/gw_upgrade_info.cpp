// Upgrade offers: the cloud's upgrade command (through the upgrade-info message) and the
// periodic silent check ask the cloud for the image description and hand it to the
// application, through the pre-upgrade hook first. An offer nobody can take is reported to
// the cloud as failed and ends the upgrade state.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "cmmod.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "../https/iot_http_actions.h"
#include "../https/iot_httpc.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "vamo_iot_api.h"

namespace {

constexpr int TLS_MODE_HTTPS = 4;

// Copies a text member that fits its field whole; a cut address or digest names another file.
bool take_text(const cJSON *obj, const char *name, char *dst, size_t size)
{
    const char *v = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(obj, name));
    if (!v || strlen(v) >= size)
        return false;
    strcpy(dst, v);
    return true;
}

// The image size: decimal text (a number is taken too).
bool take_size(const cJSON *obj, uint32_t *out)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, "size");
    if (cJSON_IsNumber(v) && v->valuedouble >= 0 && v->valuedouble <= double(UINT32_MAX)) {
        *out = uint32_t(v->valuedouble);
        return true;
    }
    const char *s = cJSON_GetStringValue(v);
    if (!s || !*s)
        return false;
    char *end = nullptr;
    unsigned long long n = strtoull(s, &end, 10);
    if (*end || s[0] == '-' || n > UINT32_MAX)
        return false;
    *out = uint32_t(n);
    return true;
}

// The description's fields, as the upgrade check and the silent check log them.
void info_log(const fw_ug_info_t *info)
{
    PR_DEBUG("ug_mag->fw_url:%s", info->fw_url);
    PR_DEBUG("ug_mag->sw_ver:%s", info->sw_ver);
    PR_DEBUG("ug_mag->file_size:%u", info->file_size);
    PR_DEBUG("ug_mag->fw_hmac:%s", info->fw_hmac);
    PR_DEBUG("ug_mag->dev_id:%s", info->dev_id);
    PR_DEBUG("cloud ug_mag->tp:%d local:%d", info->cloud_tp, info->tp);
}

// Fills the description from the cloud's reply; false when a member is missing or too long.
// The upgrade check says what it took (verbose); the silent check says it after its own line.
bool fill_info(const cJSON *res, fw_ug_info_t *info, bool verbose)
{
    if (!res || !cJSON_GetObjectItemCaseSensitive(res, "url") || !cJSON_GetObjectItemCaseSensitive(res, "size") ||
        !cJSON_GetObjectItemCaseSensitive(res, "hmac") || !cJSON_GetObjectItemCaseSensitive(res, "version"))
        return false;
    if (!take_text(res, "hmac", info->fw_hmac, sizeof(info->fw_hmac)) ||
        !take_text(res, "version", info->sw_ver, sizeof(info->sw_ver)) || !take_size(res, &info->file_size))
        return false;
    const char *https = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(res, "httpsUrl"));
    if (https && *https) {
        if (verbose)
            PR_DEBUG("TLS MODE:%d set to https url", TLS_MODE_HTTPS);
        if (!take_text(res, "httpsUrl", info->fw_url, sizeof(info->fw_url)))
            return false;
    } else if (!take_text(res, "url", info->fw_url, sizeof(info->fw_url))) {
        return false;
    }
    info->tp = uint8_t(gw_cloud_tp_to_local(info->cloud_tp));
    if (verbose)
        info_log(info);
    return true;
}

void report_failed(const fw_ug_info_t *info)
{
    if (info->dev_id[0])
        http_dev_upgrd_stat_update(info->dev_id, info->cloud_tp, GW_UG_STAT_FAILED);
    else
        http_gw_upgrd_stat_update(info->cloud_tp, GW_UG_STAT_FAILED);
    set_gw_ext_stat(EXT_NORMAL_S);
}

// Hands an offer to the application: the pre-upgrade hook, then the upgrade callback. False
// when nobody took it (the upgrade state would otherwise hold with nothing to end it).
bool hand_offer(const fw_ug_info_t *info)
{
    const gw_cbs_t &cbs = get_gw_cntl()->gw_cbs;
    if (info->dev_id[0]) {
        if (!cbs.on_dev_upgrade)
            return false;
        cbs.on_dev_upgrade(info->dev_id, info);
        return true;
    }
    GW_PRE_UG_CB pre = gw_get_pre_gw_ug_cb();
    if (pre) {
        int handled = 0;
        pre(&handled, info);
        PR_NOTICE("pre gw ug is set. and pre handled:%d", handled);
        if (handled == 1)
            return true;
    }
    if (!cbs.on_gw_upgrade)
        return false;
    cbs.on_gw_upgrade(info);
    return true;
}

void restart_silent(uint32_t ms) { cmmod_start_tm_msg(get_gw_cntl()->silent_ug_tm, ms, 0); }

}  // namespace

void __get_upgrd_if_cb(MSG_ENTRY_S *msg)
{
    auto *req = msg ? static_cast<fw_ug_info_t *>(msg->pMsgData) : nullptr;
    if (!req) {
        PR_ERR("Param is null.");
        return;
    }
    msg->pMsgData = nullptr;
    req->dev_id[sizeof(req->dev_id) - 1] = 0;
    cJSON *res = nullptr;
    int ret;
    if (req->dev_id[0]) {
        ret = http_device_check_upgrade_info_by_devid(req->dev_id, req->cloud_tp, &res);
        if (ret != OPRT_OK)
            PR_ERR("http_device_check_upgrade_info_by_devid %s error:%d", req->dev_id, ret);
    } else {
        ret = http_gw_check_upgrade_info(req->cloud_tp, &res);
        if (ret != OPRT_OK)
            PR_ERR("http_gw_check_upgrade_info error:%d", ret);
    }
    bool offered = false;
    if (ret == OPRT_OK) {
        if (fill_info(res, req, true))
            offered = hand_offer(req);
        else
            PR_ERR("__vq_httpc_err_proc error:%d", IOT_ERR_MEMBER);
    }
    cJSON_Delete(res);
    if (!offered)
        report_failed(req);
    Free(req);
}

void __gw_fw_ug__cb(TIMER_MSG_S *)
{
    if (get_gw_nw_status() != GNS_CLOUD_ONLINE) {
        restart_silent(GW_SILENT_UG_OFFLINE_MS);
        return;
    }
    cJSON *res = nullptr;
    int ret = http_get_self_fm_ug_info(nullptr, &res);
    if (ret != OPRT_OK) {
        PR_ERR("post msg error:%d", ret);
        cJSON_Delete(res);
        restart_silent(GW_SILENT_UG_NONE_MS);
        return;
    }
    if (!res || cJSON_IsNull(res)) {
        PR_NOTICE("silent get gw firmware,no firmware available");
        cJSON_Delete(res);
        restart_silent(GW_SILENT_UG_NONE_MS);
        return;
    }
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(res, "type");
    auto *info = static_cast<fw_ug_info_t *>(Malloc(sizeof(fw_ug_info_t)));
    if (!info) {
        PR_ERR("malloc error");
        cJSON_Delete(res);
        restart_silent(GW_SILENT_UG_NONE_MS);
        return;
    }
    memset(info, 0, sizeof(*info));
    if (cJSON_IsNumber(type))
        info->cloud_tp = uint8_t(type->valueint);
    if (!cJSON_IsNumber(type) || !fill_info(res, info, false)) {
        PR_ERR("http_get_self_fm_ug_info failed");
        cJSON_Delete(res);
        Free(info);
        restart_silent(GW_SILENT_UG_NONE_MS);
        return;
    }
    cJSON_Delete(res);
    PR_NOTICE("silent get gw firmware");
    info_log(info);
    set_gw_ext_stat(EXT_GW_UPGRD);
    if (!hand_offer(info))
        set_gw_ext_stat(EXT_NORMAL_S);
    Free(info);
    restart_silent(GW_SILENT_UG_OFFER_MS);
    PR_NOTICE("silent get gw firmware finish");
}
