// The camera SDK's smaller services: network-configuration broadcast, upgrade status, the
// camera's MQTT notices, log settings, free memory, time forms, forwarders and shims.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "direct_connect.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "iot_http_actions.h"
#include "iot_httpc.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "gw_upgrade.h"
#include "http_gw_fields.h"
#include "thing_config.h"
#include "uni_network.h"
#include "uni_log.h"
#include "uni_time.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_api.h"
#include "vamo_tls.h"

namespace {

constexpr int IPC_TOKEN_TEXT_MAX = 63;  // region code and token handed to the broadcast
constexpr int IPC_ACTIVATED = 3;
constexpr uint32_t IPC_PRO_LIVING = 305;
constexpr uint32_t IPC_PRO_P2P = 303;
constexpr const char *IPC_MEMINFO = "/proc/meminfo";

// One "Name:  value kB" line of the meminfo table; 1 when it names key.
int ipc_meminfo_value(const char *line, const char *key, uint64_t *v)
{
    size_t n = strlen(key);
    // The key is compared from the start of the line and includes the colon, so "Cached:" does not
    // match a "SwapCached:" line.
    if (strncmp(line, key, n) != 0)
        return 0;
    unsigned long long x = 0;
    // "MemFree:   20480 kB" yields 20480: the conversion skips the blanks and stops before the
    // unit. Without a number *v keeps its old value.
    if (sscanf(line + n, "%llu", &x) != 1)
        return 0;
    *v = x;
    return 1;
}

}  // namespace

// The broadcast starts with one of two tokens: a new one requested from the cloud when want_token
// is set, otherwise the one in the gateway record. A failed request ends the call before anything
// is broadcast.
int vamo_ipc_thing_config_start(const char *ssid, const char *passwd, int want_token, int param)
{
    if (!ssid) {  // before any cloud request: nothing to broadcast without it
        PR_ERR("ssid null");
        return IPC_ERR_PARAM;
    }
    char token[IPC_TOKEN_TEXT_MAX + 1] = {0};
    gw_cntl_t *gw = get_gw_cntl();
    if (want_token) {
        cJSON *reply = nullptr;
        int ret = http_get_dev_token_create(&reply);
        if (ret != 0) {
            PR_ERR("fail to get token, ret %d", ret);
            cJSON_Delete(reply);
            return ret;
        }
        // A null reply is covered too: the lookup then gives null, which is not a string, and the
        // call ends with IPC_ERR_JSON.
        const cJSON *t = cJSON_GetObjectItemCaseSensitive(reply, "token");
        if (!cJSON_IsString(t)) {
            PR_ERR("no token returned");
            cJSON_Delete(reply);
            return IPC_ERR_JSON;
        }
        // Two characters of region and at most 60 of the token make 62, within the 63 the buffer
        // holds. t points into reply, so the text is built before reply is deleted.
        snprintf(token, sizeof(token), "%.2s%.60s", gw->gw_wsm.region, t->valuestring);
        cJSON_Delete(reply);
    } else {
        // The precision stops the read after GW_TOKEN_LEN characters, even if the field has no
        // terminator.
        snprintf(token, sizeof(token), "%.*s", GW_TOKEN_LEN, gw->gw_wsm.token);
    }
    return thing_config_start(ssid, passwd, token, param);
}

void vamo_ipc_thing_config_stop(void) { thing_config_stop(); }

// The module type is converted to the cloud's numbering for both targets. A null dev_id means the
// gateway itself, any other the named device.
int vamo_ipc_upgrade_progress_status(const char *dev_id, int module_type, int status)
{
    int type = gw_local_tp_to_cloud(module_type);
    if (dev_id) {
        PR_NOTICE("send devId[%s] upgrade status to app [%d]", dev_id, status);
        return http_dev_upgrd_stat_update(dev_id, type, status);
    }
    PR_NOTICE("send gw upgrade status to app [%d]", status);
    return http_gw_upgrd_stat_update(type, status);
}

// An activated gateway is reported as 3 whatever the direct connection says; before that, the
// direct connection's own status is passed on unchanged.
int vamo_ipc_activation_state(void)
{
    if (get_gw_cntl()->gw_wsm.stat == GW_ACTIVATED)
        return IPC_ACTIVATED;
    return direct_connect_get_status();
}

// The result is IPC_OK in every case: a text that could not be built is dropped silently, and a
// failed send is just logged. A caller cannot tell from it whether the notice went out.
int vamo_ipc_report_living_msg(int error_code, int extra)
{
    (void)extra;
    // A failed allocation needs no test here: cJSON's add and print functions accept a null
    // object, and text then comes out null.
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "type", "echo_chrome_warn");
    cJSON_AddStringToObject(root, "devId", vamo_iot_get_dev_id());
    cJSON_AddNumberToObject(root, "error_code", error_code);
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (!text)
        return IPC_OK;
    int ret = vamo_iot_send_custom_mqtt_msg(IPC_PRO_LIVING, text);
    if (ret != 0)
        PR_ERR("report fail, %d %s %d %s", ret, "living", error_code, text);
    cJSON_free(text);
    return IPC_OK;
}

// Fails when the text cannot be built, but not when the send fails; that is logged and the result
// is still IPC_OK.
int vamo_ipc_report_p2p_msg(void)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "cmd", "startup_notify");
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (!text) {
        PR_ERR("failed");
        return IPC_ERR_FAIL;
    }
    int ret = vamo_iot_send_custom_mqtt_msg(IPC_PRO_P2P, text);
    if (ret != 0)
        PR_ERR("report fail, %d  %s", ret, text);
    PR_DEBUG("report p2p buff %s", text);
    cJSON_free(text);
    return IPC_OK;
}

// Level, file and time flag are set in this order and the first failure ends the call. Settings
// made before it stay in force, as nothing is rolled back.
int vamo_ipc_log_setting(int level, FILE *log_file, int ms_stamp)
{
    PR_DEBUG("---vamo_ipc_log_setting begin---\n");
    int ret = vamo_iot_set_log_attr(level);
    if (ret != 0) {
        PR_ERR("---vamo_iot_set_log_attr error---\n");
        return ret;
    }
    ret = vamo_iot_set_log_file(log_file);
    if (ret != 0) {
        PR_ERR("---vamo_iot_set_log_file error---\n");
        return ret;
    }
    ret = vamo_iot_set_log_time_flag(ms_stamp);
    PR_DEBUG("---vamo_ipc_log_setting end---\n");
    return ret;
}

// Adds free and cached memory, since the kernel can give back much of its page cache. *kb is
// written on success alone; a table without any known line gives 0 with IPC_OK.
int vamo_ipc_free_memory_kb(uint32_t *kb)
{
    if (!kb)
        return IPC_ERR_PARAM;
    FILE *fp = board_fopen(IPC_MEMINFO, "r");
    if (!fp)
        return IPC_ERR_FAIL;
    uint64_t mem_free = 0, cached = 0, v = 0;
    char line[128];
    while (fgets(line, sizeof(line), fp)) {
        unsigned long long total = 0, used = 0, fr = 0, shared = 0, buffers = 0, cache = 0;
        // Two layouts are understood: single "MemFree:" and "Cached:" lines in kB, and a "Mem:"
        // row of six columns with free third and cached sixth. If a table has both, the line read
        // last counts.
        if (ipc_meminfo_value(line, "MemFree:", &v))
            mem_free = v;
        else if (ipc_meminfo_value(line, "Cached:", &v))
            cached = v;
        else if (sscanf(line, "Mem: %llu %llu %llu %llu %llu %llu", &total, &used, &fr, &shared, &buffers,
                        &cache) == 6) {
            // A free column of 20971520 bytes becomes 20480 kB, the unit of the other layout.
            mem_free = fr / 1024;  // the older table counts bytes
            cached = cache / 1024;
        }
    }
    fclose(fp);
    // Summed in 64 bits, so a total beyond the 32-bit result is capped at UINT32_MAX and does not
    // wrap.
    uint64_t sum = mem_free + cached;
    *kb = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    return IPC_OK;
}

int vamo_ipc_get_utc_tm(vamo_ipc_time_t *tm)
{
    if (!tm)
        return IPC_ERR_PARAM;
    UNI_TM_S t{};
    uni_time_secs_to_tm(uni_time_now_secs(), &t);
    tm->tm_sec = t.tm_sec;
    tm->tm_min = t.tm_min;
    tm->tm_hour = t.tm_hour;
    tm->tm_mday = t.tm_mday;
    // UNI_TM_S counts months from 0 and years from 1900, the caller's record uses calendar values:
    // month 0 and year 125 become 1 and 2025.
    tm->tm_mon = t.tm_mon + 1;
    tm->tm_year = t.tm_year + 1900;
    tm->tm_wday = t.tm_wday;
    return IPC_OK;
}

// The local conversion already adds the daylight-saving hour when now lies in an interval;
// adding it once more would put the clock two hours on.
int vamo_ipc_get_local_dst_tm(vamo_ipc_time_t *tm) { return vamo_ipc_get_local_time(uni_time_now_secs(), tm); }

int vamo_ipc_adopt_time(uint32_t secs) { return uni_time_sync_secs(secs, 3); }

int vamo_ipc_get_wakeup_data(uint8_t *buf, uint32_t *len) { return vamo_iot_get_wakeup_data(buf, len); }
int vamo_ipc_book_wakeup_topic(void) { return vamo_iot_book_wakeup_topic(); }
int vamo_ipc_get_mqtt_socket_fd(void) { return vamo_iot_get_mqtt_socket_fd(); }
int vamo_ipc_send_custom_mqtt_msg(uint32_t pro, const char *data) { return vamo_iot_send_custom_mqtt_msg(pro, data); }

// body is changed in place, so it must be writable, and body_size is the size of the whole buffer,
// not the length of the text. The certificate setting is made before each post, here and in the
// copying form.
int httpc_ipc_common_post(const char *action, const char *ver, const char *uuid, const char *dev_id, char *body,
                          uint32_t body_size, const char *other, cJSON **result)
{
    vamo_tls_set_load_cert(1);
    return httpc_common_post_inplace(action, ver, uuid, dev_id, body, body_size, other, result);
}

int http_gw_ipc_custom_msg(const char *action, const char *ver, const char *body, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    // The gateway id is checked along with the arguments, so a device without one gets -2 as well.
    if (!action || !ver || !body || !result || !f || !f->id) {
        PR_ERR("NULL input");
        return -2;
    }
    // The body copied with room for the action's time, as every copied body; its own failure text.
    uint32_t size = uint32_t(strlen(body)) + IOT_POST_COPY_EXTRA;
    // The buffer is larger than the text by IOT_POST_COPY_EXTRA, and the full size goes to the
    // in-place post. The caller's body stays unchanged.
    char *copy = static_cast<char *>(Malloc(int(size)));
    if (!copy) {
        PR_ERR("Malloc fail");
        return -3;
    }
    // This is strlen(body) + 1 bytes, the terminator included: for a body of 10 characters, 11 are
    // copied.
    memcpy(copy, body, size - IOT_POST_COPY_EXTRA + 1);
    int ret = httpc_ipc_common_post(action, ver, nullptr, f->id, copy, size, nullptr, result);
    Free(copy);
    return ret;
}

int vamo_ipc_mqc_register_cb(int32_t pro, int (*handler)(cJSON *root)) { return mqc_app_register_cb(pro, handler); }
int vamo_ipc_kv_write(const char *key, const uint8_t *data, uint32_t len) { return wd_common_write(key, data, len); }
// The data comes back in a buffer from the store, to be released with vamo_ipc_kv_free.
int vamo_ipc_kv_read(const char *key, uint8_t **data, uint32_t *len) { return wd_common_read(key, data, len); }
int vamo_ipc_kv_free(uint8_t *data) { return wd_common_free(data); }
int vamo_ipc_kv_delete(const char *key) { return wd_common_delete(key); }
int vamo_ipc_token_bind(const char *token) { return gw_user_token_bind(token); }

// The last argument of vamo_iot_upgrade_gw is fixed at 0 here, so callers of this form cannot
// choose it.
int vamo_ipc_upgrade_download_start(const fw_ug_info_t *info, GW_UG_DATA_CB data_cb, GW_UG_END_CB end_cb, void *arg)
{
    return vamo_iot_upgrade_gw(info, data_cb, end_cb, arg, 0);
}

// For a constant body: unlike httpc_ipc_common_post it needs no spare room behind the text and
// takes no buffer size.
int httpc_ipc_common_post_copy(const char *action, const char *ver, const char *uuid, const char *dev_id,
                               const char *body, const char *other, cJSON **result)
{
    vamo_tls_set_load_cert(1);
    return httpc_common_post(action, ver, uuid, dev_id, body, other, result);
}

int vamo_ipc_gw_desc_read(gw_desc_if *di) { return wd_gw_desc_if_read(di); }
// The text returned in out is given back through vamo_ipc_db_serialize_free.
int vamo_ipc_db_serialize(const ws_db_desc_t *desc, uint32_t cnt, char **out, uint32_t *out_len)
{
    return ws_db_serialize(desc, cnt, out, out_len);
}
int vamo_ipc_db_deserialize(const char *text, ws_db_desc_t *desc, uint32_t cnt)
{
    return ws_db_deserialize(text, desc, cnt);
}
int vamo_ipc_db_serialize_free(char *text) { return ws_db_serialize_free(text); }
int vamo_ipc_cloud_config_upload(const char *text) { return http_put_cloud_config(text); }
void vamo_ipc_set_pre_upgrade_cb(GW_PRE_UG_CB cb) { gw_set_pre_gw_ug_cb(cb); }
int vamo_ipc_tls_verify_mode(int mode) { return vamo_tls_set_verify_mode(mode); }
int vamo_ipc_tls_add_ca_cert(mbedtls_x509_crt *chain, const uint8_t *cert, size_t len)
{
    return vamo_tls_add_ca_cert(chain, cert, len);
}
void vamo_ipc_versions_sync_start(void) { gw_versions_sync_start(); }
const char *vamo_ipc_sdk_info(void) { return vamo_iot_get_sdk_info(); }
void vamo_ipc_reg_extern_gethostbyname(UNW_EXTERN_GETHOSTBYNAME fn) { unw_reg_extern_gethostbyname(fn); }
