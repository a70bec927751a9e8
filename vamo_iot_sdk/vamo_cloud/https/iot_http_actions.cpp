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

// Sent with CD_VER by both the activation and the version update, so a change here shows up in the
// two bodies alike.
constexpr const char *CAD_VER = "1.0.1";
constexpr const char *CD_VER = "1.0.0";
constexpr const char *SDK_VERSION = "4.8.9";
constexpr int SKILL_PARAM_TYPE = 4;
constexpr int WORK_STATE_ACTIVE = 2;
constexpr int ABI_WITH_DEV_MODULE = 2;  // abilities below this report the device module
constexpr int URL_CFG_LEN = 256;
constexpr uint32_t TEXT_BODY_EXTRA = 32;  // a caller's JSON text goes in a buffer this much longer
// The placeholder stands without quotes of its own because json_quoted() delivers the region
// already quoted and escaped.
constexpr const char *REGION_BODY = "{\"region\":%s, \"env\":\"prod\"}";
constexpr const char *SUB_VERSIONS_BODY = "{\"subId\":%s, \"versions\":%s}";

// Null until a source is set; the skill object then reports video_num 0.
std::atomic<http_video_num_fn> g_video_num{nullptr};
// Only 1 to 3 name a region for the QR-code action. The initial 0 makes that action return -1
// until http_ipc_region_set() has been called.
std::atomic<int> g_ipc_region{0};

// Logs the name of a missing argument, never a value, and returns false. Callers chain it with ||,
// so the first missing argument is the one logged and the later ones are not looked at.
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
    // The size counts the text and the room but no separate NUL, so room has to cover it; that is
    // why callers with a built body pass IOT_POST_T_ROOM + 1. Without a text the buffer stays null
    // and the size 0.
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

// An action's JSON object as it is filled: the first member that cannot be added (no memory)
// spoils it, and take() then gives null, so that no action goes out with a member missing.
class json_body {
public:
    // If the object itself cannot be made, ok_ starts out false and each adder stops at its first
    // test, so a chain of calls needs no check in between.
    json_body() : obj_(cJSON_CreateObject()), ok_(obj_ != nullptr) {}
    ~json_body() { cJSON_Delete(obj_); }
    // Two copies would hold the same object and both destructors would delete it.
    json_body(const json_body &) = delete;
    json_body &operator=(const json_body &) = delete;

    // Returns the body so that calls can be chained. Once ok_ is false it stays false, so a later
    // success can't hide an earlier loss.
    json_body &str(const char *name, const char *value)
    {
        ok_ = ok_ && cJSON_AddStringToObject(obj_, name, value) != nullptr;
        return *this;
    }
    json_body &num(const char *name, double value)
    {
        ok_ = ok_ && cJSON_AddNumberToObject(obj_, name, value) != nullptr;
        return *this;
    }
    json_body &flag(const char *name, bool value)
    {
        ok_ = ok_ && cJSON_AddBoolToObject(obj_, name, value) != nullptr;
        return *this;
    }
    json_body &null(const char *name)
    {
        ok_ = ok_ && cJSON_AddNullToObject(obj_, name) != nullptr;
        return *this;
    }
    // value (consumed; null when it could not be made) as the member.
    json_body &item(const char *name, cJSON *value)
    {
        // On success the object owns value. On any other way out value still belongs to this call
        // and is deleted below, so the caller must not touch it after the call in either case.
        if (ok_ && value && cJSON_AddItemToObject(obj_, name, value))
            return *this;
        cJSON_Delete(value);
        ok_ = false;
        return *this;
    }
    // value (consumed) printed compactly as a string member: the cloud takes these lists as text.
    json_body &text(const char *name, cJSON *value)
    {
        // A body already spoilt skips the printing, but value is still deleted on the next line,
        // which keeps the promise that it is consumed.
        char *printed = ok_ && value ? cJSON_PrintUnformatted(value) : nullptr;
        cJSON_Delete(value);
        ok_ = ok_ && printed && cJSON_AddStringToObject(obj_, name, printed) != nullptr;
        // cJSON_AddStringToObject stores its own copy of the text, so the printed one has to be
        // freed here whether or not it was added.
        cJSON_free(printed);
        return *this;
    }
    // The object, or null when a member was lost (the object is then freed).
    cJSON *take()
    {
        cJSON *o = obj_;
        obj_ = nullptr;
        if (ok_)
            return o;
        cJSON_Delete(o);
        return nullptr;
    }

private:
    cJSON *obj_;
    bool ok_;
};

// Prints the body (consumed) compactly and posts it. A body that could not be built (null)
// fails the action: it is never sent without its members.
int post(const char *url, const char *action, const char *ver, const char *uuid, const char *key,
         const char *dev_id, cJSON *body, const char *other, cJSON **result)
{
    // A null body and a failed print both end as a null text and return -3. The body is deleted
    // before that test, so it is released on the failing path too.
    char *text = body ? cJSON_PrintUnformatted(body) : nullptr;
    cJSON_Delete(body);
    if (!text) {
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
    // The secret key is not tested here; post_text() refuses a null one with -2 before anything is
    // allocated.
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->id, "gw_id"))
        return -2;
    return post_text(http_url(), action, ver, nullptr, f->sec_key, f->id, text, room, nullptr, result);
}

// As post(), for an action of the activated device.
int gw_post(const char *action, const char *ver, cJSON *body, cJSON **result)
{
    char *text = body ? cJSON_PrintUnformatted(body) : nullptr;
    cJSON_Delete(body);
    if (!text) {
        PR_ERR("Malloc Fail.");
        return -3;
    }
    int ret = gw_post_text(action, ver, text, IOT_POST_T_ROOM + 1, result);
    cJSON_free(text);
    return ret;
}

// An action of the activated device that has no body.
int gw_post_bare(const char *action, const char *ver, cJSON **result)
{
    return gw_post_text(action, ver, nullptr, 0, result);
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

// Adds item (consumed; null when it could not be made) to the list; false when it is not there.
bool list_add(cJSON *list, cJSON *item)
{
    // cJSON takes over the item only when the add succeeds. In the failing case it is deleted
    // here, so callers can pass a freshly made entry without keeping a pointer to it.
    if (list && item && cJSON_AddItemToArray(list, item))
        return true;
    cJSON_Delete(item);
    return false;
}

// A missing version is sent as an empty text. The online member is left out rather than sent as
// false: the activation asks for it, the version updates do not.
cJSON *module_entry(int type, const char *ver, bool online)
{
    json_body m;
    m.num("type", type).str("softVer", ver ? ver : "");
    if (online)
        m.flag("online", true);
    return m.take();
}

// The device module (abilities 0 and 1) and one entry per attribute; false when one is missing
// (no memory).
bool add_modules(cJSON *list, const HTTP_GW_FIELDS_S *f, bool online)
{
    // An unbound ability reads 0 and therefore reports the device module. list_add() also refuses
    // a null entry, so an entry that could not be made stops the whole list.
    if (field_u8(f->abi) < ABI_WITH_DEV_MODULE &&
        !list_add(list, module_entry(HTTP_UPGRADE_MODULE_DEV, f->dev_sw_ver, online)))
        return false;
    // The field arrays hold four entries, so a larger count is cut: 6 attributes in the record
    // give 4 entries, and the loop never reads past the arrays.
    int n = field_u8(f->attr_num) > 4 ? 4 : field_u8(f->attr_num);
    for (int i = 0; i < n; i++)
        if (!list_add(list, module_entry(tp_cloud(f, field_u8(f->attr_type[i])), f->attr_ver[i], online)))
            return false;
    return true;
}

// Copies at most len characters and the NUL into a field of len + 1 bytes.
void copy_text(char *dst, size_t len, const char *src)
{
    // strnlen stops at len, so a longer source is cut and not read further. With len 10,
    // \"+08:00\" copies 6 characters and puts the NUL at index 6.
    size_t n = strnlen(src, len);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The defaults come in three sets, "AY", "EU" and "AZ" (every other code): the set's
// URL-configuration endpoint as the https URL, its MQTT host as the MQTT-over-TLS URL.
void store_default_urls(HTTP_GW_FIELDS_S *f)
{
    // Indexed by the MQTT set, so the order of the endpoints must follow the values of the
    // IOT_MQTT_ constants; a set added there needs its entry here.
    static const int ENDPOINT_OF_SET[IOT_MQTT_CNT] = {IOT_REGION_AY, IOT_REGION_EU, IOT_REGION_AZ};
    int set = cloud_region_mq_index(f->region);
    char url[URL_CFG_LEN];
    // If the endpoint does not fit, the https URL keeps its old value, while the MQTT URL below is
    // replaced all the same.
    if (iot_cfg_region_url(ENDPOINT_OF_SET[set], url, sizeof(url)) == 0)
        copy_text(f->https_url, HTTP_GW_URL_LEN, url);
    copy_text(f->mqtts_url, HTTP_GW_URL_LEN, iot_cfg_mqtt_host(set));
}

// Returns -1 and leaves dst alone when the member is missing, is not a string, or the field is
// unbound. A longer text is cut to len characters and the call still returns 0.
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
    json_body b;
    if (sub_id)
        b.str("subId", sub_id);
    return b.num("type", type).take();
}

// A one-member body of a text.
cJSON *text_body(const char *name, const char *value)
{
    // The temporary body lives until the end of the whole expression, so take() has handed the
    // object over before the destructor runs.
    return json_body().str(name, value).take();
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

void http_skill_video_num_source_set(http_video_num_fn count)
{
    g_video_num = count;
}

void http_ipc_region_set(int region)
{
    g_ipc_region = region;
}

cJSON *ipc_httpc_skill_build(void)
{
    // Loaded once into a local, so the null test and the call below use the same pointer even if
    // the source is changed in between.
    http_video_num_fn count = g_video_num.load();
    json_body s;
    // The cloud reads the member twice; both say 1.
    s.num("localStorage", 1).num("cloudStorage", 1).num("cloudStorage", 1).num("webrtc", 3);
    return s.num("video_num", count ? count() : 0).str("sdk_version", SDK_VERSION).take();
}

// Asks the region's configuration endpoint for the cloud URLs and writes them into the live
// record. A device not yet activated signs with its uuid and auth key and sends token and region
// beside the request; an activated one uses its secret key and id and sends the region as the
// body. Both paths meet again at the check of the return code.
int http_gw_get_cloud_url(void)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->region, "region"))
        return -2;
    int region = http_region_index(f->region);
    char url[URL_CFG_LEN];
    // A region index out of range is refused by iot_cfg_region_url(), so it ends here with -2.
    if (iot_cfg_region_url(region, url, sizeof(url)) != 0)
        return -2;
    vamo_tls_set_load_cert(1);
    // An unbound work state reads 0 and takes the path of a device that is not activated.
    bool active = field_u8(f->work_state) >= WORK_STATE_ACTIVE;
    cJSON *result = nullptr;
    int ret;
    if (!active) {
        if (!present(f->token, "token") || !present(f->uuid, "uuid") || !present(f->auth_key, "auth_key"))
            return -2;
        cJSON *other = json_body().str("token", f->token).str("region", f->region).take();
        char *other_text = other ? cJSON_PrintUnformatted(other) : nullptr;
        cJSON_Delete(other);
        if (!other_text) {
            PR_ERR("Malloc Fail.");
            return -3;
        }
        ret = post_text(url, "vamo.device.config.get", "4.1", f->uuid, f->auth_key, nullptr, nullptr, 0, other_text,
                        &result);
        cJSON_free(other_text);
    } else {
        char *region = json_quoted(f->region);
        if (!region) {
            PR_ERR("Malloc Fail.");
            return -3;
        }
        // The two characters of the %s pay for the NUL. For EU the format has 27 characters and
        // the quoted region 4, giving 31 bytes; the printed text needs 25 + 4 + 1 = 30.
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
        // This one code is not treated as a failure: the default hosts of the region are stored
        // and the action reports 0. Other errors fall through to the check below and leave the
        // record as it was.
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
    // A success without a result also returns 0, and the URLs already in the record stay in use.
    if (!result)
        return 0;
    // All six names are checked before the first copy, so an answer that lacks one returns -2 with
    // no URL changed, and the record never mixes old and new URLs.
    static const char *const NAMES[] = {"httpUrl", "httpsUrl", "httpsPSKUrl", "mqttsUrl", "mqttUrl", "mediaMqttUrl"};
    for (const char *n : NAMES)
        if (!cJSON_IsString(cJSON_GetObjectItemCaseSensitive(result, n))) {
            PR_ERR("get url config fail. elements not enough");
            cJSON_Delete(result);
            return -2;
        }
    // Paired with NAMES by index, so the two lists must keep the same order. An unbound field is
    // skipped by copy_member().
    char *dst[] = {f->http_url, f->https_url, f->https_psk_url, f->mqtts_url, f->mqtt_url, f->media_mqtt_url};
    for (size_t i = 0; i < sizeof(NAMES) / sizeof(NAMES[0]); i++)
        copy_member(result, NAMES[i], dst[i], HTTP_GW_URL_LEN);
    // Optional: without it in the answer the stored time zone stays and the action still succeeds.
    copy_member(result, "stdTimeZone", f->time_zone, HTTP_GW_TZ_LEN);
    // Only the configuration fetched before activation touches the summer-time text. It is emptied
    // first and then stored whole or not at all, since JSON cut at the limit could not be parsed:
    // 256 characters are kept, 257 leave it empty.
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

// Builds the activation body from the live record and posts it under the uuid and auth key. A
// member lost on the way spoils the body, so post() returns -3 and sends nothing.
int http_gw_active_v41(cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    // Only null is refused here. An empty id passes, and the devId member is then left out of the
    // body.
    if (!f || !f->uuid || !f->auth_key || !f->product_key || !f->sw_ver || !f->protocol_ver || !f->baseline_ver ||
        !f->id || !f->token) {
        PR_ERR("Input Invalid");
        return -2;
    }
    json_body body;
    body.str("token", f->token).str("softVer", f->sw_ver).str("productKey", f->product_key);
    body.str("protocolVer", f->protocol_ver).str("baselineVer", f->baseline_ver);
    if (f->id[0])
        body.str("devId", f->id);
    if (f->serial && f->serial[0])
        body.str("hid", f->serial);
    cJSON *modules = cJSON_CreateArray();
    // Three outcomes: a failed list spoils the body through a null item, a filled list goes in as
    // text, and an empty one is dropped without a member. Each branch disposes of the array
    // exactly once.
    if (!modules || !add_modules(modules, f, true)) {
        cJSON_Delete(modules);
        body.item("modules", nullptr);  // a module entry lost: the body is spoilt
    } else if (cJSON_GetArraySize(modules) > 0) {
        body.text("modules", modules);
    } else {
        cJSON_Delete(modules);  // none: no member
    }
    // A failure inside the nested skill object climbs up: its null spoils the inner body, whose
    // take() then gives null, and that spoils the outer body as well.
    body.text("skillParam", json_body().num("type", SKILL_PARAM_TYPE).item("skill", ipc_httpc_skill_build()).take());
    body.str("cadVer", CAD_VER).str("cdVer", CD_VER);
    body.text("options", json_body().flag("isFK", f->is_fk && *f->is_fk).take());
    cJSON *res = nullptr;
    int ret = post(http_active_url(), "vamo.device.active", "4.1", f->uuid, f->auth_key, nullptr, body.take(), nullptr,
                   &res);
    if (ret == 0) {
        // The cJSON getters accept null, so an answer without a result, without skillResult or
        // without p2pId just leaves p2p null and nothing is logged.
        cJSON *skill = cJSON_GetObjectItemCaseSensitive(res, "skillResult");
        const char *p2p = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(skill, "p2pId"));
        if (p2p)
            PR_DEBUG("p2pId:%s", p2p);
    }
    // With a result pointer the caller gets the answer and has to delete it; without one it is
    // freed here.
    if (result)
        *result = res;
    else
        cJSON_Delete(res);
    return ret;
}

int gw_reset_by_gwid(void)
{
    return gw_post_bare("vamo.device.reset", "4.0", nullptr);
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
    // The status is cut to its low 8 bits, so 259 would be sent as 3. The type is sent uncut here,
    // whereas the sub-device variant cuts both.
    cJSON *b = json_body().num("type", type).num("upgradeStatus", uint8_t(status)).take();
    return gw_post("vamo.device.upgrade.status.update", "4.1", b, nullptr);
}

int http_dev_upgrd_stat_update(const char *sub_id, int type, int status)
{
    if (!present(sub_id, "sub_id"))
        return -2;
    cJSON *b = json_body().str("subId", sub_id).num("upgradeStatus", uint8_t(status)).num("type", uint8_t(type)).take();
    return gw_post("vamo.device.upgrade.status.update", "4.1", b, nullptr);
}

int http_gw_update_version_v41(void)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f)
        return -2;
    // The gateway's own entry has type 0 and comes first in the list, ahead of the device module
    // and the attributes.
    json_body main_entry;
    main_entry.num("type", 0).str("protocolVer", f->protocol_ver ? f->protocol_ver : "");
    main_entry.str("baselineVer", f->baseline_ver ? f->baseline_ver : "").str("softVer", f->sw_ver ? f->sw_ver : "");
    main_entry.str("cadVer", CAD_VER).str("cdVer", CD_VER);
    cJSON *list = cJSON_CreateArray();
    // If an entry is lost the list becomes null. text() then spoils the body, take() gives null,
    // and gw_post() returns -3 without sending a shortened list.
    if (!list_add(list, main_entry.take()) || !add_modules(list, f, false)) {
        cJSON_Delete(list);
        list = nullptr;
    }
    int ret = gw_post("vamo.device.versions.update", "4.1", json_body().text("versions", list).take(), nullptr);
    if (ret != 0)
        PR_ERR("httpc_gw_update_if_v41 err:%d", ret);
    return ret;
}

// Reports the versions of a sub-device: one entry for each list item, then one for the sub-device
// itself. Item types are mapped to the cloud's numbering, while type is sent as given. With count
// 0 the list may be null, and only the last entry is sent.
int http_dev_update_if(const char *sub_id, const char *sw_ver, int type, const HTTP_SUB_VER_S *list, int count)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(sub_id, "sub_id") || !present(sw_ver, "sw_ver") || (count > 0 && !present(list, "vers")))
        return -2;
    cJSON *vers = cJSON_CreateArray();
    bool built = vers != nullptr;
    for (int i = 0; built && i < count; i++) {
        char ver[HTTP_VER_TEXT_LEN];
        snprintf(ver, sizeof(ver), "%.*s", HTTP_VER_TEXT_LEN - 1, list[i].ver);  // the item may lack its NUL
        built = list_add(vers, module_entry(tp_cloud(f, list[i].type), ver, false));
    }
    built = built && list_add(vers, module_entry(type, sw_ver, false));
    char *vers_text = built ? cJSON_PrintUnformatted(vers) : nullptr;
    cJSON_Delete(vers);
    char *sub = json_quoted(sub_id);
    // The two placeholders count 4 characters that the printed text does not contain, which covers
    // the NUL. A length of 0 marks a part that could not be made, so all memory failures meet in
    // the one test of body below.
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
    // Without a sub-device id the member is still sent, as a JSON null, unlike type_body(), which
    // leaves it out.
    json_body b;
    if (sub_id)
        b.str("subId", sub_id);
    else
        b.null("subId");
    return gw_post("vamo.device.upgrade.silent.get", "4.2", b.take(), result);
}

int http_dynamic_cfg_get(cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    return gw_post_bare("vamo.device.dynamic.config.get", "1.0", result);
}

int httpc_dynamic_cfg_ack(const char *ack_id)
{
    if (!present(ack_id, "ackid"))
        return -2;
    return gw_post("vamo.device.dynamic.config.ack", "1.0", text_body("ackId", ack_id), nullptr);
}

int http_put_rst_log(void)
{
    // An unknown reason goes out as an empty text, because a null value could not be added as a
    // string.
    const char *reason = uni_get_reset_reason();
    return gw_post("orvo.online.debug.log", nullptr, text_body("data", reason ? reason : ""), nullptr);
}

int http_dev_update_skill(const char *sub_id, const char *skill)
{
    if (!present(skill, "skill"))
        return -2;
    json_body b;
    if (sub_id)
        b.str("subId", sub_id);
    return gw_post("vamo.device.skill.update", "1.0", b.str("skill", skill).take(), nullptr);
}

int http_get_self_oss_info(cJSON **result, int flag)
{
    if (!present(result, "result"))
        return -2;
    // Only flag 1 selects the first text; any other value, negative ones too, takes the second.
    return gw_post("vamo.device.storage.config.get", "3.1", text_body("type", flag == 1 ? "MediaStor" : "Motion"),
                   result);
}

int httpc_get_self_oss_info_v10(cJSON **result, int flag)
{
    if (!present(result, "result"))
        return -2;
    return gw_post("vamo.device.storage.config.get", "1.1", text_body("withVideoDataStorage", flag == 1 ? "true" : "false"),
                   result);
}

int http_gw_get_timer_cnt(int last_fetch, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->id, "gw_id") || !present(result, "result"))
        return -2;
    // The number is sent as decimal text. A 32-bit int takes at most 11 characters with its sign,
    // so 16 bytes hold it and the NUL.
    char last[16];
    snprintf(last, sizeof(last), "%d", last_fetch);
    return gw_post("vamo.device.timer.count", "4.0", json_body().str("devId", f->id).str("lastFetchTime", last).take(),
                   result);
}

int http_gw_get_timer(int offset, int limit, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(f->id, "gw_id") || !present(result, "result"))
        return -2;
    char off[16], lim[16];
    snprintf(off, sizeof(off), "%d", offset);
    snprintf(lim, sizeof(lim), "%d", limit);
    cJSON *b = json_body().str("devId", f->id).str("offset", off).str("limit", lim).take();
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

// Reads the state from the return code of the request, as no result is asked for. Two of the error
// codes are valid answers here and become a status with return 0. With any other error the code is
// passed on and *status is not written.
int http_gw_get_delete_status(int *status)
{
    if (!status) {
        PR_ERR("NULL input");
        return -2;
    }
    int ret = gw_post_bare("vamo.device.delete.status.get", "1.0", nullptr);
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
    return gw_post_bare("vamo.device.restriction.config.get", "1.0", result);
}

int httpc_iot_certificate_get_v10(cJSON **result, const char *host)
{
    if (!present(result, "result") || !present(host, "param"))
        return -2;
    vamo_tls_set_load_cert(1);
    return gw_post("vamo.device.domain.certificate.get", "1.0", text_body("domain", host), result);
}

int httpc_iot_cloud_storage_encrypt_key_get(cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    vamo_tls_set_load_cert(1);
    return gw_post_bare("vamo.device.ipc.storage.secret.get", "1.0", result);
}

int http_get_dev_token_create(cJSON **result)
{
    if (!present(result, "result"))
        return -2;
    vamo_tls_set_load_cert(1);
    return gw_post_bare("vamo.device.token.create", "1.0", result);
}

int httpc_iot_qrcode_info_get(const char *app_id, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = gw();
    if (!f || !present(result, "result") || !present(f->uuid, "uuid") || !present(f->auth_key, "auth_key"))
        return -2;
    // Slot 0 only fills the table so that codes 1 to 3 can index it directly; the range check
    // below keeps it from being used. Code 2, for example, picks the EU endpoint.
    static const int REGION_OF_IPC[] = {-1, IOT_REGION_AY, IOT_REGION_EU, IOT_REGION_AZ};
    // Read once, so the value that passed the range check is also the one used as the index.
    int code = g_ipc_region.load();
    if (code < 1 || code > 3)
        return -1;
    char url[URL_CFG_LEN];
    if (iot_cfg_region_url(REGION_OF_IPC[code], url, sizeof(url)) != 0)
        return -1;
    cJSON *b = json_body().str("uuid", f->uuid).str("appId", app_id ? app_id : "").num("type", 1).take();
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
    // The region travels beside the body as a text of its own and is built first, so a lack of
    // memory here returns before the body exists.
    cJSON *other = text_body("region", f->region);
    char *other_text = other ? cJSON_PrintUnformatted(other) : nullptr;
    cJSON_Delete(other);
    if (!other_text) {
        PR_ERR("Malloc Fail.");
        return -3;
    }
    json_body body;
    body.str("token", token).str("chipId", chip_id).str("secureCode", secure_code).str("randomStr", random_a);
    cJSON *b = body.take();
    // Signed with the fixed key from the cloud settings instead of a key of the device, and sent
    // without uuid or device id. post() consumes the body; the region text stays ours and is freed
    // after the call.
    int ret = post(url, "vamo.device.dbauth", "2.0", nullptr, iot_cfg_dbauth_key(), nullptr, b, other_text, result);
    cJSON_free(other_text);
    return ret;
}

void http_set_default_url(void)
{
    // Asks for the fields directly and not through gw(), so a call before they are bound does
    // nothing and logs no error. Each field is then written only if it is bound.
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
