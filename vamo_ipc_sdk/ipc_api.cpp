// The camera SDK's entry layer over the device core. Entries run in the caller's thread; the
// device core serialises what it shares, and each report builds its item on its own stack.
#include "vamo_ipc_api.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cloud_ca.h"
#include "cloud_storage.h"
#include "direct_connect.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "iot_http_actions.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_p2p_auth.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

constexpr const char *IPC_PLATFORM = "linux-gcc-c++20";  // names the build tool chain
constexpr uint32_t IPC_NW_POLL_S = 5;
constexpr int IPC_TM_YEAR_BASE = 1900;
constexpr uint32_t IPC_UPG_BIG_STEP = 7;   // percent rise sent even within one second
constexpr uint32_t IPC_UPG_NEAR_END = 95;  // any rise from here on is sent
constexpr uint32_t IPC_UPG_MAX = 100;
constexpr uint8_t IPC_HEARTBEAT[] = {0xF0, 0x00};
constexpr const char *IPC_REGIONS[] = {nullptr, "AY", "EU", "AZ"};

struct ipc_state_t {
    vamo_ipc_env_var_t env;
    std::atomic<char *> log_buf{nullptr};  // made once at start, kept for the process
    // Read by the caller of one entry and written by another: atomics, so no torn word.
    std::atomic<int> direct_cfg_done{0};
    std::atomic<uint32_t> upg_last_pct{0};
    std::atomic<uint32_t> upg_last_sec{0};
};

ipc_state_t g_ipc;

void ipc_time_from_uni(const UNI_TM_S &src, vamo_ipc_time_t *dst)
{
    dst->tm_sec = src.tm_sec;
    dst->tm_min = src.tm_min;
    dst->tm_hour = src.tm_hour;
    dst->tm_mday = src.tm_mday;
    dst->tm_mon = src.tm_mon + 1;
    dst->tm_year = src.tm_year + IPC_TM_YEAR_BASE;
    dst->tm_wday = src.tm_wday;
}

// Copies at most size - 1 characters and terminates: the device core keeps shorter fields.
void ipc_copy_bounded(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Decimal text to its integer; text that is no number gives 0. A negative number stays the
// index it names, which no enum has, so the report's range check refuses it (read as 0 it
// would report the enum's first value instead).
uint32_t ipc_enum_value(const char *text)
{
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text)
        return 0;
    return static_cast<uint32_t>(v);
}

}  // namespace

const vamo_ipc_env_var_t *vamo_ipc_env(void) { return &g_ipc.env; }

int vamo_ipc_init_sdk(const vamo_ipc_env_var_t *env)
{
    if (!env) {
        PR_ERR("input is null");
        return IPC_ERR_PARAM;
    }
    g_ipc.env = *env;
    // The record's texts come from the caller: terminate them where the fields end.
    g_ipc.env.storage_path[IPC_STORAGE_PATH_LEN - 1] = '\0';
    g_ipc.env.product_key[IPC_PRODUCT_KEY_LEN - 1] = '\0';
    g_ipc.env.uuid[IPC_UUID_LEN - 1] = '\0';
    g_ipc.env.auth_key[IPC_AUTH_KEY_LEN - 1] = '\0';
    g_ipc.env.dev_sw_version[IPC_FW_VERSION_LEN - 1] = '\0';
    g_ipc.env.dev_name[IPC_NAME_LEN - 1] = '\0';

    vamo_iot_log_param_t param{};
    ipc_copy_bounded(param.platform, sizeof(param.platform), IPC_PLATFORM);
    ipc_copy_bounded(param.log_dir, sizeof(param.log_dir), g_ipc.env.storage_path);
    int ret = vamo_iot_init_params(g_ipc.env.storage_path, &param);
    if (ret != 0) {
        PR_ERR("vamo_iot_init err %d", ret);
        return ret;
    }
    cloud_ca_register_tls_hooks();  // object-store hosts get their CA from the cloud
    // The activation's skills and those sent after a version sync count the video channels of
    // the ring buffer as they stand when the text is made.
    http_skill_video_num_source_set(vamo_ipc_ring_buffer_video_channel_count);
    // Neither is needed to come online: a failure is logged by each and start-up goes on.
    (void)httpc_ipc_log_buf_init();
    (void)notify_log_seq_init(nullptr);
    return IPC_OK;
}

int httpc_ipc_log_buf_init(void)
{
    if (g_ipc.log_buf.load())
        return IPC_OK;
    char *buf = static_cast<char *>(Malloc(IPC_LOG_BUF_SIZE));
    if (!buf) {
        PR_ERR("log buffer malloc fail");
        return OPRT_MALLOC_FAILED;
    }
    memset(buf, 0, IPC_LOG_BUF_SIZE);
    char *none = nullptr;
    if (!g_ipc.log_buf.compare_exchange_strong(none, buf))
        Free(buf);  // another caller made it first
    return IPC_OK;
}

char *httpc_ipc_log_buf(void) { return g_ipc.log_buf.load(); }

int vamo_ipc_set_region(int region)
{
    if (region < 1 || region > 3) {
        PR_ERR("wrong region, expect[%d-%d], got %d!!!", IPC_REGION_MIN, IPC_REGION_MAX, region);
        return IPC_ERR_PARAM;
    }
    // The pairing QR request goes to the endpoint of this region too.
    http_ipc_region_set(region);
    return vamo_iot_set_region(IPC_REGIONS[region]);
}

int vamo_ipc_start_sdk(int start_mode, const char *token)
{
    vamo_gw_base_info_t base{g_ipc.env.uuid, g_ipc.env.auth_key};
    vamo_iot_set_gw_base_info(&base);
    if (start_mode != IPC_START_MODE_WIRED_WIFI) {
        PR_ERR("vamo_ipc_start_sdk err %d", start_mode);
        return IPC_ERR_PARAM;
    }
    gw_cbs_t cbs{};
    cbs.on_status = g_ipc.env.status_changed_cb;
    cbs.on_gw_upgrade = g_ipc.env.gw_ug_cb;
    cbs.on_reset = g_ipc.env.gw_rst_cb;
    cbs.on_obj_dp_cmd = g_ipc.env.dev_obj_dp_cb;
    cbs.on_raw_dp_cmd = g_ipc.env.dev_raw_dp_cb;
    cbs.on_dp_query = g_ipc.env.dev_dp_query_cb;
    cbs.on_dev_upgrade = nullptr;
    // The core connects its MQTT session only once a P2P password is stored or reported.
    cbs.permit_mqtt_connect = iot_permit_mqtt_connect_cb;
    cbs.put_log_file = cloud_put_log_file;
    int ret = vamo_iot_soc_init(&cbs, g_ipc.env.product_key, g_ipc.env.dev_sw_version);
    if (ret != 0) {
        PR_ERR("vamo_iot_soc_init err %d", ret);
        return ret;
    }
    vamo_iot_reg_get_nw_stat_cb_params(g_ipc.env.status_changed_cb, IPC_NW_POLL_S);
    if (token)
        (void)gw_user_token_bind(token);
    return IPC_OK;
}

int vamo_ipc_dp_item_build(uint8_t dp_id, int type, const void *value, obj_dp_item_t *item)
{
    if (!value || !item) {
        PR_ERR("input error");
        return IPC_ERR_FAIL;
    }
    memset(item, 0, sizeof(*item));
    item->dpid = dp_id;
    item->type = static_cast<uint8_t>(type);
    item->time_stamp = 0;
    switch (type) {
    case 0:  // bool
    case 1:  // value
    case 4:  // bitmap
        memcpy(&item->value.dp_value, value, sizeof(int32_t));
        break;
    case 2:  // string: the caller's text, read while the report is built
        item->value.dp_str = static_cast<char *>(const_cast<void *>(value));
        break;
    case 3:  // enum as decimal text
        item->value.dp_enum = ipc_enum_value(static_cast<const char *>(value));
        break;
    default:
        PR_ERR("type[%d] not support", type);
        return IPC_ERR_FAIL;
    }
    return IPC_OK;
}

int vamo_ipc_dp_report(const char *dev_id, uint8_t dp_id, int type, const void *value, uint32_t cnt)
{
    obj_dp_item_t item;
    int ret = vamo_ipc_dp_item_build(dp_id, type, value, &item);
    if (ret != IPC_OK)
        return ret;
    return dev_report_dp_json_async(dev_id, &item, cnt, 1);
}

int vamo_ipc_dp_report_async(const char *dev_id, uint8_t dp_id, int type, const void *value, uint32_t cnt)
{
    obj_dp_item_t item;
    int ret = vamo_ipc_dp_item_build(dp_id, type, value, &item);
    if (ret != IPC_OK)
        return ret;
    return dev_report_dp_json_async(dev_id, &item, cnt, 0);
}

int vamo_ipc_dp_report_sync(const char *dev_id, uint8_t dp_id, int type, const void *value, uint32_t cnt,
                            uint32_t timeout_s)
{
    obj_dp_item_t item;
    int ret = vamo_ipc_dp_item_build(dp_id, type, value, &item);
    if (ret != IPC_OK)
        return ret;
    return dev_report_dp_stat_sync(dev_id, &item, cnt, timeout_s, 1);
}

int vamo_ipc_dp_report_raw_sync(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len,
                                uint32_t timeout_s)
{
    return dev_report_dp_raw_sync(dev_id, dp_id, data, len, timeout_s, 1);
}

int vamo_ipc_get_service_time(uint32_t *utc, int *zone)
{
    if (!utc || !zone) {
        PR_ERR("invalid param");
        return IPC_ERR_PARAM;
    }
    if (uni_time_is_synced() != 0)  // 0 once the cloud set the clock and the zone
        return IPC_ERR_FAIL;
    *utc = uni_time_now_secs();
    if (uni_time_zone_offset(zone) != 0)
        return IPC_ERR_FAIL;
    PR_DEBUG("ipc get service time %u %u \n", *utc, static_cast<unsigned>(*zone));
    return IPC_OK;
}

int vamo_ipc_get_service_time_force(uint32_t *utc, int *zone)
{
    int ret = vamo_ipc_get_service_time(utc, zone);
    if (ret != IPC_OK && ret != IPC_ERR_PARAM) {
        PR_DEBUG("no service time now, force sync");
        cJSON *reply = nullptr;
        ret = http_gw_get_timer_cnt(0, &reply);
        cJSON_Delete(reply);
        if (ret != 0)
            return ret;
        ret = vamo_ipc_get_service_time(utc, zone);
    }
    if (ret == IPC_OK)
        PR_DEBUG("got service time %d %d", static_cast<int>(*utc), *zone);
    return ret;
}

int vamo_ipc_get_utc_time(uint32_t *utc)
{
    if (!utc) {
        PR_ERR("invalid param");
        return IPC_ERR_PARAM;
    }
    *utc = uni_time_now_secs();
    return IPC_OK;
}

int vamo_ipc_get_local_time(uint32_t utc, vamo_ipc_time_t *tm)
{
    if (!tm) {
        PR_ERR("invalid param");
        return IPC_ERR_PARAM;
    }
    UNI_TM_S local{};
    int ret = uni_time_secs_to_local_tm(utc, &local);
    if (ret != 0)
        return ret;
    ipc_time_from_uni(local, tm);
    return IPC_OK;
}

int vamo_ipc_check_in_dls(uint32_t utc, int *in_dls)
{
    if (!in_dls) {
        PR_ERR("invalid param");
        return IPC_ERR_PARAM;
    }
    *in_dls = uni_time_in_dst(utc) ? 1 : 0;
    return IPC_OK;
}

int vamo_ipc_get_device_id(char *buf, int *len)
{
    if (!buf || !len) {
        PR_ERR("buf or len is null");
        return IPC_ERR_PARAM;
    }
    const char *id = vamo_iot_get_dev_id();
    size_t id_len = id ? strlen(id) : 0;
    if (*len < 0 || static_cast<size_t>(*len) < id_len) {
        PR_ERR("buf not enough");
        return IPC_ERR_PARAM;
    }
    memcpy(buf, id, id_len);  // no terminator: the length says where it ends
    *len = static_cast<int>(id_len);
    return IPC_OK;
}

int vamo_ipc_qrcode_copy(const cJSON *reply, char *buf, int size)
{
    if (!buf || size <= 0)
        return IPC_ERR_PARAM;
    if (!reply)
        return IPC_ERR_NO_DATA;
    const cJSON *url = cJSON_GetObjectItemCaseSensitive(reply, "shortUrl");
    if (!cJSON_IsString(url) || !url->valuestring)
        return IPC_ERR_JSON;
    size_t n = strlen(url->valuestring);
    if (static_cast<size_t>(size) < n + 1)
        return IPC_ERR_PARAM;
    memcpy(buf, url->valuestring, n + 1);
    return IPC_OK;
}

int vamo_ipc_get_qrcode(const char *app_id, char *buf, int size)
{
    if (!buf || size <= 0)
        return IPC_ERR_PARAM;
    cJSON *reply = nullptr;
    int ret = httpc_iot_qrcode_info_get(app_id, &reply);
    if (ret != 0) {
        PR_ERR("get qrcode info error! ret:%d", ret);
        cJSON_Delete(reply);
        return ret;
    }
    ret = vamo_ipc_qrcode_copy(reply, buf, size);
    cJSON_Delete(reply);
    return ret;
}

int vamo_ipc_direct_connect(const char *json, int source)
{
    if (source != 0 || !json)
        return IPC_ERR_PARAM;
    if (g_ipc.direct_cfg_done.load())
        return IPC_OK;
    cJSON *root = cJSON_Parse(json);
    if (!root) {
        PR_ERR("cJSON_Parse error");
        return IPC_ERR_JSON;
    }
    const cJSON *s = cJSON_GetObjectItemCaseSensitive(root, "s");
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(root, "t");
    const cJSON *p = cJSON_GetObjectItemCaseSensitive(root, "p");
    if (!cJSON_IsString(s) || !cJSON_IsString(t)) {
        PR_ERR("data format error");  // the text carries secrets: not logged
        cJSON_Delete(root);
        return IPC_ERR_NO_DATA;
    }
    const char *pass = (cJSON_IsString(p) && p->valuestring[0]) ? p->valuestring : nullptr;
    int ret = gw_wifi_user_cfg(s->valuestring, pass, t->valuestring);
    cJSON_Delete(root);
    if (ret != 0)
        return ret;
    g_ipc.direct_cfg_done.store(1);
    return IPC_OK;
}

int vamo_ipc_qrcode_recon_init(void)
{
    g_ipc.direct_cfg_done.store(0);
    set_gw_ext_stat(1);
    PR_NOTICE("wifi QRcode_connect flag clear:%d", g_ipc.direct_cfg_done.load());
    return IPC_OK;
}

int vamo_ipc_upgrade_progress_report(uint32_t percent)
{
    if (percent > IPC_UPG_MAX) {
        PR_ERR("invalid percent %d.\n", static_cast<int>(percent));
        return IPC_ERR_FAIL;
    }
    uint32_t now = uni_time_now_secs();
    uint32_t last_pct = g_ipc.upg_last_pct.load();
    uint32_t last_sec = g_ipc.upg_last_sec.load();
    if (now == last_sec || now == last_sec + 1) {
        bool big_rise = percent > last_pct + IPC_UPG_BIG_STEP;
        bool near_end = percent > last_pct && percent >= IPC_UPG_NEAR_END;
        bool fell = percent < last_pct;
        if (!big_rise && !near_end && !fell)
            return IPC_OK;
    }
    g_ipc.upg_last_pct.store(percent);
    g_ipc.upg_last_sec.store(now);
    PR_DEBUG("mqtt report download percent:%d \n", static_cast<int>(percent));
    int ret = vamo_iot_dev_upgd_progress_rept(percent, nullptr, 0);
    if (ret != 0)
        PR_ERR("vamo_iot_dev_upgd_progress_rept err:%d", ret);
    return IPC_OK;
}

int vamo_ipc_cloud_online(void)
{
    uint8_t stat = 0;
    get_wf_gw_nw_status(&stat);
    return stat == GNS_CLOUD_ONLINE ? 1 : 0;
}

int vamo_ipc_get_heartbeat_data(uint8_t *buf, uint32_t *len)
{
    if (!buf || !len) {
        PR_ERR("input is null");
        return IPC_ERR_PARAM;
    }
    if (*len < sizeof(IPC_HEARTBEAT)) {
        PR_ERR("the size of arr is too small  %u < 2", static_cast<unsigned>(*len));
        return IPC_ERR_PARAM;
    }
    memcpy(buf, IPC_HEARTBEAT, sizeof(IPC_HEARTBEAT));
    *len = sizeof(IPC_HEARTBEAT);
    return IPC_OK;
}

int vamo_ipc_set_log_level(int level, const char *text)
{
    (void)text;
    return vamo_iot_set_log_attr(level);
}

int vamo_ipc_wifi_connected_hook(void) { return IPC_OK; }
int vamo_ipc_wifi_disconnected_hook(void) { return IPC_OK; }
int vamo_ipc_netcfg_start_hook(void) { return IPC_OK; }
int vamo_ipc_netcfg_stop_hook(void) { return IPC_OK; }
int vamo_ipc_sleep_hook(void) { return IPC_OK; }
