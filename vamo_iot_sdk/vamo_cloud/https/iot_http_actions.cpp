// Device actions: bodies built with cJSON (so every text is escaped), sized from their content.
#include "iot_http_actions.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "http_gw_fields.h"
#include "iot_cloud_cfg.h"
#include "iot_httpc.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_system.h"
#include "vamo_cloud_settings.h"
#include "vamo_tls.h"

namespace {

constexpr const char *CAD_VER = "1.0.1";
constexpr const char *CD_VER = "1.0.0";
constexpr const char *SDK_VERSION = "4.8.9";
constexpr int SKILL_PARAM_TYPE = 4;
constexpr int WORK_STATE_ACTIVE = 2;
constexpr int ABI_WITH_DEV_MODULE = 2;  // abilities below this report the device module
constexpr int URL_CFG_LEN = 256;
constexpr uint32_t TEXT_BODY_EXTRA = 32;  // a caller's JSON text goes in a buffer this much longer
constexpr const char *REGION_BODY = "{\"region\":%s, \"env\":\"prod\"}";
constexpr const char *SUB_VERSIONS_BODY = "{\"subId\":%s, \"versions\":%s}";

std::atomic<int> g_video_num{0};
std::atomic<int> g_ipc_region{0};

bool present(const void *p, const char *name)
{
    if (!p)
        PR_ERR("%s is null", name);
    return p != nullptr;
}

HTTP_GW_FIELDS_S *gw()
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    if (!f)
        PR_ERR("%s is null", "gw_id");
    return f;
}

// Copies the body text (none for an action without a body) into a buffer with room spare
// bytes behind it, where the action's time is appended, and posts it.
int post_text(const char *url, const char *action, const char *ver, const char *uuid, const char *key,
              const char *dev_id, const char *text, uint32_t room, const char *other, cJSON **result)
{
    if (!present(url, "url") || !present(key, "active_key"))
        return -2;
    char *buf = nullptr;
    uint32_t size = 0;
    if (text) {
        size = uint32_t(strlen(text)) + room;
        buf = static_cast<char *>(Malloc(int(size)));
        if (!buf) {
            PR_ERR("Malloc Fail.");
            return -3;
        }
        memcpy(buf, text, strlen(text) + 1);
    }
    int ret = __iot_common_post(url, action, ver, uuid, key, dev_id, buf, size, other, result);
    Free(buf);
    return ret;
}

// Prints the body (consumed) compactly and posts it.
int post(const char *url, const char *action, const char *ver, const char *uuid, const char *key,
         const char *dev_id, cJSON *body, const char *other, cJSON **result)
{
    char *text = body ? cJSON_PrintUnformatted(body) : nullptr;
    cJSON_Delete(body);
    if (body && !text) {
        PR_ERR("Malloc Fail.");
        return -3;
    }
    int ret = post_text(url, action, ver, uuid, key, dev_id, text, IOT_POST_T_ROOM + 1, other, result);
    cJSON_free(text);
    return ret;
}

// An action of the activated device: secret key, gateway id, the API URL.
int gw_post_text(const char *action, const char *ver, const char *text, uint32_t room, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->id, "gw_id"))
        return -2;
    return post_text(http_url(), action, ver, nullptr, f->sec_key, f->id, text, room, nullptr, result);
}

int gw_post(const char *action, const char *ver, cJSON *body, cJSON **result)
{
    char *text = body ? cJSON_PrintUnformatted(body) : nullptr;
    cJSON_Delete(body);
    if (body && !text) {
        PR_ERR("Malloc Fail.");
        return -3;
    }
    int ret = gw_post_text(action, ver, text, IOT_POST_T_ROOM + 1, result);
    cJSON_free(text);
    return ret;
}

// A text as a JSON string, quoted and escaped, for the bodies written as texts; NULL without
// memory (free with cJSON_free).
char *json_quoted(const char *text)
{
    cJSON *s = cJSON_CreateString(text);
    char *out = s ? cJSON_PrintUnformatted(s) : nullptr;
    cJSON_Delete(s);
    return out;
}

// A byte field of the live record; an unbound one reads 0.
int field_u8(const uint8_t *p)
{
    return p ? *p : 0;
}

int tp_cloud(const HTTP_GW_FIELDS_S *f, int type)
{
    return f->tp_to_cloud ? f->tp_to_cloud(type) : type;
}

// A JSON value printed compactly as a string member (the cloud takes these lists as text).
bool add_as_text(cJSON *obj, const char *name, cJSON *value)
{
    char *text = value ? cJSON_PrintUnformatted(value) : nullptr;
    cJSON_Delete(value);
    if (!text)
        return false;
    bool ok = cJSON_AddStringToObject(obj, name, text) != nullptr;
    cJSON_free(text);
    return ok;
}

cJSON *module_entry(int type, const char *ver, bool online)
{
    cJSON *m = cJSON_CreateObject();
    cJSON_AddNumberToObject(m, "type", type);
    cJSON_AddStringToObject(m, "softVer", ver ? ver : "");
    if (online)
        cJSON_AddTrueToObject(m, "online");
    return m;
}

// The device module (abilities 0 and 1) and one entry per attribute.
void add_modules(cJSON *list, const HTTP_GW_FIELDS_S *f, bool online)
{
    if (field_u8(f->abi) < ABI_WITH_DEV_MODULE)
        cJSON_AddItemToArray(list, module_entry(HTTP_UPGRADE_MODULE_DEV, f->dev_sw_ver, online));
    int n = field_u8(f->attr_num) > 4 ? 4 : field_u8(f->attr_num);
    for (int i = 0; i < n; i++)
        cJSON_AddItemToArray(list, module_entry(tp_cloud(f, field_u8(f->attr_type[i])), f->attr_ver[i], online));
}

// Copies at most len characters and the NUL into a field of len + 1 bytes.
void copy_text(char *dst, size_t len, const char *src)
{
    size_t n = strnlen(src, len);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The defaults come in three sets, "AY", "EU" and "AZ" (every other code): the set's
// URL-configuration endpoint as the https URL, its MQTT host as the MQTT-over-TLS URL.
void store_default_urls(HTTP_GW_FIELDS_S *f)
{
    static const int ENDPOINT_OF_SET[IOT_MQTT_CNT] = {IOT_REGION_AY, IOT_REGION_EU, IOT_REGION_AZ};
    int set = cloud_region_mq_index(f->region);
    char url[URL_CFG_LEN];
    if (iot_cfg_region_url(ENDPOINT_OF_SET[set], url, sizeof(url)) == 0)
        copy_text(f->https_url, HTTP_GW_URL_LEN, url);
    copy_text(f->mqtts_url, HTTP_GW_URL_LEN, iot_cfg_mqtt_host(set));
}

int copy_member(cJSON *res, const char *name, char *dst, size_t len)
{
    const char *v = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(res, name));
    if (!v || !dst)
        return -1;
    copy_text(dst, len, v);
    return 0;
}

cJSON *type_body(const char *sub_id, int type)
{
    cJSON *b = cJSON_CreateObject();
    if (sub_id)
        cJSON_AddStringToObject(b, "subId", sub_id);
    cJSON_AddNumberToObject(b, "type", type);
    return b;
}

// The caller's JSON text as the body, as it is, in a buffer 32 bytes longer.
int text_post(const char *action, const char *text)
{
    if (!present(text, "data"))
        return -2;
    return gw_post_text(action, "1.0", text, TEXT_BODY_EXTRA, nullptr);
}

}  // namespace

int http_region_index(const char *code)
{
    return cloud_region_index(code);
}

void http_skill_set_video_num(int num)
{
    g_video_num = num;
}

void http_ipc_region_set(int region)
{
    g_ipc_region = region;
}

cJSON *ipc_httpc_skill_build(void)
{
    cJSON *s = cJSON_CreateObject();
    cJSON_AddNumberToObject(s, "localStorage", 1);
    // The cloud reads the member twice; both say 1.
    cJSON_AddNumberToObject(s, "cloudStorage", 1);
    cJSON_AddNumberToObject(s, "cloudStorage", 1);
    cJSON_AddNumberToObject(s, "webrtc", 3);
    cJSON_AddNumberToObject(s, "video_num", g_video_num.load());
    cJSON_AddStringToObject(s, "sdk_version", SDK_VERSION);
    return s;
}

int http_gw_get_cloud_url(void)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->region, "region"))
        return -2;
    int region = http_region_index(f->region);
    char url[URL_CFG_LEN];
    if (iot_cfg_region_url(region, url, sizeof(url)) != 0)
        return -2;
    vamo_tls_set_load_cert(1);
    bool active = field_u8(f->work_state) >= WORK_STATE_ACTIVE;
    cJSON *result = nullptr;
    int ret;
    if (!active) {
        if (!present(f->token, "token") || !present(f->uuid, "uuid") || !present(f->auth_key, "auth_key"))
            return -2;
        cJSON *other = cJSON_CreateObject();
        cJSON_AddStringToObject(other, "token", f->token);
        cJSON_AddStringToObject(other, "region", f->region);
        char *other_text = cJSON_PrintUnformatted(other);
        cJSON_Delete(other);
        if (!other_text)
            return -3;
        ret = post(url, "vamo.device.config.get", "4.1", f->uuid, f->auth_key, nullptr, nullptr, other_text, &result);
        cJSON_free(other_text);
    } else {
        char *region = json_quoted(f->region);
        if (!region)
            return -3;
        size_t len = strlen(REGION_BODY) + strlen(region);
        char *body = static_cast<char *>(Malloc(int(len)));
        if (!body) {
            cJSON_free(region);
            PR_ERR("Malloc Fail.");
            return -3;
        }
        snprintf(body, len, REGION_BODY, region);
        cJSON_free(region);
        ret = post_text(url, "vamo.device.region.config.get", "1.0", nullptr, f->sec_key, f->id, body,
                        IOT_POST_T_ROOM + 1, nullptr, &result);
        Free(body);
        if (ret == IOT_ERR_API_VERSION) {
            PR_NOTICE("API NOT ONLINE. USE Default.. Region:%s", f->region);
            store_default_urls(f);
            return 0;
        }
    }
    if (ret != 0) {
        PR_ERR("httpc_gw_get_urlcfg_v41/httpc_gw_region_cfg_get_v10 error:%d", ret);
        return ret;
    }
    if (!result)
        return 0;
    static const char *const NAMES[] = {"httpUrl", "httpsUrl", "httpsPSKUrl", "mqttsUrl", "mqttUrl", "mediaMqttUrl"};
    for (const char *n : NAMES)
        if (!cJSON_IsString(cJSON_GetObjectItemCaseSensitive(result, n))) {
            PR_ERR("get url config fail. elements not enough");
            cJSON_Delete(result);
            return -2;
        }
    char *dst[] = {f->http_url, f->https_url, f->https_psk_url, f->mqtts_url, f->mqtt_url, f->media_mqtt_url};
    for (size_t i = 0; i < sizeof(NAMES) / sizeof(NAMES[0]); i++)
        copy_member(result, NAMES[i], dst[i], HTTP_GW_URL_LEN);
    copy_member(result, "stdTimeZone", f->time_zone, HTTP_GW_TZ_LEN);
    if (!active && f->dst) {
        f->dst[0] = 0;
        cJSON *dst_item = cJSON_GetObjectItemCaseSensitive(result, "dstIntervals");
        char *text = dst_item ? cJSON_PrintUnformatted(dst_item) : nullptr;
        if (text && strlen(text) <= HTTP_GW_DST_LEN)
            memcpy(f->dst, text, strlen(text) + 1);
        cJSON_free(text);
    }
    cJSON_Delete(result);
    return 0;
}

int http_gw_active_v41(cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !f->uuid || !f->auth_key || !f->product_key || !f->sw_ver || !f->protocol_ver || !f->baseline_ver ||
        !f->id || !f->token) {
        PR_ERR("Input Invalid");
        return -2;
    }
    cJSON *body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "token", f->token);
    cJSON_AddStringToObject(body, "softVer", f->sw_ver);
    cJSON_AddStringToObject(body, "productKey", f->product_key);
    cJSON_AddStringToObject(body, "protocolVer", f->protocol_ver);
    cJSON_AddStringToObject(body, "baselineVer", f->baseline_ver);
    if (f->id[0])
        cJSON_AddStringToObject(body, "devId", f->id);
    if (f->serial && f->serial[0])
        cJSON_AddStringToObject(body, "hid", f->serial);
    cJSON *modules = cJSON_CreateArray();
    add_modules(modules, f, true);
    if (cJSON_GetArraySize(modules) > 0)
        add_as_text(body, "modules", modules);
    else
        cJSON_Delete(modules);
    cJSON *param = cJSON_CreateObject();
    cJSON_AddNumberToObject(param, "type", SKILL_PARAM_TYPE);
    cJSON_AddItemToObject(param, "skill", ipc_httpc_skill_build());
    add_as_text(body, "skillParam", param);
    cJSON_AddStringToObject(body, "cadVer", CAD_VER);
    cJSON_AddStringToObject(body, "cdVer", CD_VER);
    cJSON *options = cJSON_CreateObject();
    cJSON_AddBoolToObject(options, "isFK", f->is_fk && *f->is_fk);
    add_as_text(body, "options", options);
    cJSON *res = nullptr;
    int ret = post(http_active_url(), "vamo.device.active", "4.1", f->uuid, f->auth_key, nullptr, body, nullptr, &res);
    if (ret == 0) {
        cJSON *skill = cJSON_GetObjectItemCaseSensitive(res, "skillResult");
        const char *p2p = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(skill, "p2pId"));
        if (p2p)
            PR_DEBUG("p2pId:%s", p2p);
    }
    if (result)
        *result = res;
    else
        cJSON_Delete(res);
    return ret;
}

int gw_reset_by_gwid(void)
{
    return gw_post("vamo.device.reset", "4.0", nullptr, nullptr);
}

int http_gw_check_upgrade_info(int type, cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    return gw_post("vamo.device.upgrade.get", "4.2", type_body(nullptr, type), result);
}

int http_device_check_upgrade_info_by_devid(const char *sub_id, int type, cJSON **result)
{
    if (!present(sub_id, "sub_id") || !present(result, "result"))
        return -2;
    return gw_post("vamo.device.upgrade.get", "4.2", type_body(sub_id, type), result);
}

int http_gw_upgrd_stat_update(int type, int status)
{
    cJSON *b = type_body(nullptr, type);
    cJSON_AddNumberToObject(b, "upgradeStatus", uint8_t(status));
    return gw_post("vamo.device.upgrade.status.update", "4.1", b, nullptr);
}

int http_dev_upgrd_stat_update(const char *sub_id, int type, int status)
{
    if (!present(sub_id, "sub_id"))
        return -2;
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "subId", sub_id);
    cJSON_AddNumberToObject(b, "upgradeStatus", uint8_t(status));
    cJSON_AddNumberToObject(b, "type", uint8_t(type));
    return gw_post("vamo.device.upgrade.status.update", "4.1", b, nullptr);
}

int http_gw_update_version_v41(void)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f)
        return -2;
    cJSON *list = cJSON_CreateArray();
    cJSON *main_entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(main_entry, "type", 0);
    cJSON_AddStringToObject(main_entry, "protocolVer", f->protocol_ver ? f->protocol_ver : "");
    cJSON_AddStringToObject(main_entry, "baselineVer", f->baseline_ver ? f->baseline_ver : "");
    cJSON_AddStringToObject(main_entry, "softVer", f->sw_ver ? f->sw_ver : "");
    cJSON_AddStringToObject(main_entry, "cadVer", CAD_VER);
    cJSON_AddStringToObject(main_entry, "cdVer", CD_VER);
    cJSON_AddItemToArray(list, main_entry);
    add_modules(list, f, false);
    cJSON *body = cJSON_CreateObject();
    add_as_text(body, "versions", list);
    int ret = gw_post("vamo.device.versions.update", "4.1", body, nullptr);
    if (ret != 0)
        PR_ERR("httpc_gw_update_if_v41 err:%d", ret);
    return ret;
}

int http_dev_update_if(const char *sub_id, const char *sw_ver, int type, const HTTP_SUB_VER_S *list, int count)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(sub_id, "sub_id") || !present(sw_ver, "sw_ver") || (count > 0 && !present(list, "vers")))
        return -2;
    cJSON *vers = cJSON_CreateArray();
    for (int i = 0; i < count; i++) {
        char ver[HTTP_VER_TEXT_LEN];
        snprintf(ver, sizeof(ver), "%.*s", HTTP_VER_TEXT_LEN - 1, list[i].ver);  // the item may lack its NUL
        cJSON_AddItemToArray(vers, module_entry(tp_cloud(f, list[i].type), ver, false));
    }
    cJSON_AddItemToArray(vers, module_entry(type, sw_ver, false));
    char *vers_text = cJSON_PrintUnformatted(vers);
    cJSON_Delete(vers);
    char *sub = json_quoted(sub_id);
    size_t len = vers_text && sub ? strlen(SUB_VERSIONS_BODY) + strlen(sub) + strlen(vers_text) : 0;
    char *body = len ? static_cast<char *>(Malloc(int(len))) : nullptr;
    if (body)
        snprintf(body, len, SUB_VERSIONS_BODY, sub, vers_text);
    cJSON_free(vers_text);
    cJSON_free(sub);
    if (!body) {
        PR_ERR("Malloc Fail.");
        return -3;
    }
    int ret = gw_post_text("vamo.device.versions.update", "4.1", body, IOT_POST_T_ROOM + 1, nullptr);
    Free(body);
    return ret;
}

int http_get_self_fm_ug_info(const char *sub_id, cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    cJSON *b = cJSON_CreateObject();
    if (sub_id)
        cJSON_AddStringToObject(b, "subId", sub_id);
    else
        cJSON_AddNullToObject(b, "subId");
    return gw_post("vamo.device.upgrade.silent.get", "4.2", b, result);
}

int http_dynamic_cfg_get(cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    return gw_post("vamo.device.dynamic.config.get", "1.0", nullptr, result);
}

int httpc_dynamic_cfg_ack(const char *ack_id)
{
    if (!present(ack_id, "ackid"))
        return -2;
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "ackId", ack_id);
    return gw_post("vamo.device.dynamic.config.ack", "1.0", b, nullptr);
}

int http_put_rst_log(void)
{
    const char *reason = uni_get_reset_reason();
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "data", reason ? reason : "");
    return gw_post("orvo.online.debug.log", nullptr, b, nullptr);
}

int http_dev_update_skill(const char *sub_id, const char *skill)
{
    if (!present(skill, "skill"))
        return -2;
    cJSON *b = cJSON_CreateObject();
    if (sub_id)
        cJSON_AddStringToObject(b, "subId", sub_id);
    cJSON_AddStringToObject(b, "skill", skill);
    return gw_post("vamo.device.skill.update", "1.0", b, nullptr);
}

int http_get_self_oss_info(cJSON **result, int flag)
{
    if (!present(result, "result"))
        return -2;
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "type", flag == 1 ? "MediaStor" : "Motion");
    return gw_post("vamo.device.storage.config.get", "3.1", b, result);
}

int httpc_get_self_oss_info_v10(cJSON **result, int flag)
{
    if (!present(result, "result"))
        return -2;
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "withVideoDataStorage", flag == 1 ? "true" : "false");
    return gw_post("vamo.device.storage.config.get", "1.1", b, result);
}

int http_gw_get_timer_cnt(int last_fetch, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->id, "gw_id") || !present(result, "result"))
        return -2;
    char last[16];
    snprintf(last, sizeof(last), "%d", last_fetch);
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "devId", f->id);
    cJSON_AddStringToObject(b, "lastFetchTime", last);
    return gw_post("vamo.device.timer.count", "4.0", b, result);
}

int http_gw_get_timer(int offset, int limit, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->id, "gw_id") || !present(result, "result"))
        return -2;
    char off[16], lim[16];
    snprintf(off, sizeof(off), "%d", offset);
    snprintf(lim, sizeof(lim), "%d", limit);
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "devId", f->id);
    cJSON_AddStringToObject(b, "offset", off);
    cJSON_AddStringToObject(b, "limit", lim);
    return gw_post("vamo.device.timer.get", "4.0", b, result);
}

int http_upload_timer_log(const char *text)
{
    return text_post("vamo.device.timer.log.upload", text);
}

int http_put_cloud_config(const char *text)
{
    return text_post("vamo.device.construction.config.upload", text);
}

int http_gw_property_save(const char *text)
{
    return text_post("vamo.device.property.save", text);
}

int http_gw_get_delete_status(int *status)
{
    if (!status) {
        PR_ERR("NULL input");
        return -2;
    }
    int ret = gw_post("vamo.device.delete.status.get", "1.0", nullptr, nullptr);
    int st;
    if (ret == 0)
        st = HTTP_DEL_STATUS_KNOWN;
    else if (ret == IOT_ERR_GW_NOT_EXISTS)
        st = HTTP_DEL_STATUS_NOT_EXISTS;
    else if (ret == IOT_ERR_RESET_FACTORY)
        st = HTTP_DEL_STATUS_RESET;
    else {
        PR_ERR("httpc_gw_delete_status_get_v10 error:%d", ret);
        return ret;
    }
    *status = st;
    PR_NOTICE("delete status:%d", st);
    return 0;
}

int http_get_restriction_config(cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    return gw_post("vamo.device.restriction.config.get", "1.0", nullptr, result);
}

int httpc_iot_certificate_get_v10(cJSON **result, const char *host)
{
    if (!present(result, "result") || !present(host, "param"))
        return -2;
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "domain", host);
    vamo_tls_set_load_cert(1);
    return gw_post("vamo.device.domain.certificate.get", "1.0", b, result);
}

int httpc_iot_cloud_storage_encrypt_key_get(cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    vamo_tls_set_load_cert(1);
    return gw_post("vamo.device.ipc.storage.secret.get", "1.0", nullptr, result);
}

int http_get_dev_token_create(cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    vamo_tls_set_load_cert(1);
    return gw_post("vamo.device.token.create", "1.0", nullptr, result);
}

int httpc_iot_qrcode_info_get(const char *app_id, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(result, "result") || !present(f->uuid, "uuid") || !present(f->auth_key, "auth_key"))
        return -2;
    static const int REGION_OF_IPC[] = {-1, IOT_REGION_AY, IOT_REGION_EU, IOT_REGION_AZ};
    int code = g_ipc_region.load();
    if (code < 1 || code > 3)
        return -1;
    char url[URL_CFG_LEN];
    if (iot_cfg_region_url(REGION_OF_IPC[code], url, sizeof(url)) != 0)
        return -1;
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "uuid", f->uuid);
    cJSON_AddStringToObject(b, "appId", app_id ? app_id : "");
    cJSON_AddNumberToObject(b, "type", 1);
    return post(url, "vamo.device.qrcode.info.get", "1.0", f->uuid, f->auth_key, nullptr, b, nullptr, result);
}

int http_secure_verify(const char *token, const char *chip_id, const char *secure_code, const char *random_a,
                       cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(token, "token") || !present(chip_id, "chipId") || !present(secure_code, "secureCode1") ||
        !present(random_a, "randomA") || !present(f->region, "region"))
        return -2;
    char url[URL_CFG_LEN];
    if (iot_cfg_region_url(http_region_index(f->region), url, sizeof(url)) != 0)
        return -2;
    vamo_tls_set_load_cert(1);
    cJSON *b = cJSON_CreateObject();
    cJSON_AddStringToObject(b, "token", token);
    cJSON_AddStringToObject(b, "chipId", chip_id);
    cJSON_AddStringToObject(b, "secureCode", secure_code);
    cJSON_AddStringToObject(b, "randomStr", random_a);
    cJSON *other = cJSON_CreateObject();
    cJSON_AddStringToObject(other, "region", f->region);
    char *other_text = cJSON_PrintUnformatted(other);
    cJSON_Delete(other);
    if (!other_text) {
        cJSON_Delete(b);
        return -3;
    }
    int ret = post(url, "vamo.device.dbauth", "2.0", nullptr, iot_cfg_dbauth_key(), nullptr, b, other_text, result);
    cJSON_free(other_text);
    return ret;
}

void http_set_default_url(void)
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    if (!f)
        return;
    char url[URL_CFG_LEN];
    if (f->http_url && iot_cfg_region_url(IOT_REGION_AY, url, sizeof(url)) == 0)
        copy_text(f->http_url, HTTP_GW_URL_LEN, url);
    if (f->mqtt_url)
        copy_text(f->mqtt_url, HTTP_GW_URL_LEN, iot_cfg_mqtt_host(IOT_MQTT_AY));
    if (f->time_zone)
        copy_text(f->time_zone, HTTP_GW_TZ_LEN, "+08:00");
}
