// The camera layer's cloud actions and the report of log texts. Each entry checks its
// arguments, builds its body (a fixed form in a buffer of the form's size, or a copy of the
// caller's JSON text) and posts it signed as the gateway. Entries run in their callers'
// threads; only the log report shares a buffer, under its own lock.
#include "ipc_https_actions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "http_gw_fields.h"
#include "uni_log.h"
#include "uni_time.h"
#include "vamo_ipc_api.h"

namespace {

constexpr const char *ACT_STORAGE_CFG = "vamo.device.storage.config.get";
constexpr const char *ACT_IPC_STORAGE_CFG = "vamo.device.ipc.storage.config.get";
constexpr const char *ACT_AI_CFG = "vamo.device.ai.config.get";
constexpr const char *ACT_AI_DETECT_REPORT = "vamo.device.ai.detect.result.report";
constexpr const char *ACT_FACE_SAMPLES = "vamo.device.ai.face.aquaintance.sample.get";
constexpr const char *ACT_FACE_REPORT = "vamo.device.ai.face.report";
constexpr const char *ACT_FACE_NEW = "vamo.device.ai.face.new.stranger.report";
constexpr const char *ACT_LOG_REPORT = "vamo.device.log.report";

// Actions chosen by a kind, with their versions, indexed by the kind.
struct kind_action_t {
    const char *action;
    const char *ver;
};
constexpr kind_action_t STORAGE_EVENTS[] = {
    {"vamo.device.ipc.media.storage.notify.upload.start", "1.0"},
    {"vamo.device.ipc.media.storage.notify.upload.stop", "1.0"},
    {"vamo.device.ipc.media.storage.report.event", "1.0"},
};
constexpr kind_action_t PRESET_ACTIONS[] = {
    {"vamo.device.ipc.memory.point.add", "2.0"},
    {"vamo.device.ipc.memory.point.delete", "1.0"},
    {"vamo.device.ipc.memory.point.list", "1.0"},
};
constexpr const char *STORAGE_CFG_TYPES[] = {"HumanDetect", "Preset"};

constexpr const char *LOG_VENDOR = "VAMO";
constexpr const char *LOG_NO_FILE = "Null";

// The log report: one in flight at a time, the shared buffer written only under the lock.
struct log_upload_t {
    std::mutex lock;
};
log_upload_t g_log;

// 1 when p is given; else logs which argument is missing.
bool present(const void *p, const char *name)
{
    if (p)
        return true;
    PR_ERR("%s is null", name);
    return false;
}

const char *gw_id(void)
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    return f ? f->id : nullptr;
}

template <size_t N>
const kind_action_t *kind_of(const kind_action_t (&table)[N], int kind)
{
    return kind >= 0 && size_t(kind) < N ? &table[kind] : nullptr;
}

// A copy of the caller's JSON text (or no body) posted as the gateway.
int post_copy(const char *action, const char *ver, const char *id, const char *body, cJSON **result)
{
    return httpc_ipc_common_post_copy(action, ver, nullptr, id, body, nullptr, result);
}

// A fixed-form body in a buffer of the form's size: a body that does not fit is refused whole.
int post_form(const char *action, const char *ver, const char *id, cJSON **result, uint32_t size, const char *fmt,
              ...) __attribute__((format(printf, 6, 7)));
int post_form(const char *action, const char *ver, const char *id, cJSON **result, uint32_t size, const char *fmt,
              ...)
{
    char body[IPC_ACTION_BODY_LEN];
    if (size > sizeof(body))
        return IPC_ERR_PARAM;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(body, size, fmt, ap);
    va_end(ap);
    if (n < 0 || uint32_t(n) >= size) {
        PR_ERR("%s body too long: %d", action, n);
        return IPC_ERR_PARAM;
    }
    return httpc_ipc_common_post(action, ver, nullptr, id, body, size, nullptr, result);
}

int storage_type_get(const char *id, const char *ver, const char *type, cJSON **result)
{
    if (!present(id, "gw_id") || !present(result, "result"))
        return IPC_ERR_PARAM;
    return post_form(ACT_STORAGE_CFG, ver, id, result, IPC_ACTION_BODY_LEN, "{\"type\":\"%s\"}", type);
}

// The file's name after its last "/" (or, without one, its last "\").
const char *file_base(const char *file)
{
    if (!file)
        return LOG_NO_FILE;
    const char *slash = strrchr(file, '/');
    if (!slash)
        slash = strrchr(file, '\\');
    return slash ? slash + 1 : file;
}

// The log text's time and place: local time (UTC before the cloud gave a zone).
int log_prefix(char *buf, size_t size, const char *file, int line)
{
    UNI_TM_S tm{};
    if (uni_time_local_tm(&tm) != 0)
        uni_time_utc_tm(&tm);
    return snprintf(buf, size, "[%02d-%02d %02d:%02d:%02d %s][%s:%d] ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min, tm.tm_sec, LOG_VENDOR, file, line);
}

// The report's JSON: the text as a string member (cJSON escapes it), typed by the log's kind;
// null when a member could not be added, so that no report goes out without its type.
char *log_json(int type, const char *text)
{
    cJSON *o = cJSON_CreateObject();
    if (!o)
        return nullptr;
    const char *kind = type == IPC_LOG_TYPE_IPC ? "ipc_log" : type == IPC_LOG_TYPE_P2P ? "vamo_p2p_log" : nullptr;
    bool typed = !kind || cJSON_AddStringToObject(o, "type", kind);
    cJSON *data = typed ? cJSON_AddStringToObject(o, "data", text) : nullptr;
    char *json = data ? cJSON_PrintUnformatted(o) : nullptr;
    cJSON_Delete(o);
    return json;
}

}  // namespace

// ---- storage configurations ----------------------------------------------------------------

int httpc_ipc_oss_storage_cfg_get_v10(const char *id, const char *cloud_msg, cJSON **result)
{
    if (!present(id, "gw_id") || !present(result, "result"))
        return IPC_ERR_PARAM;
    return post_copy(ACT_IPC_STORAGE_CFG, "1.0", id, cloud_msg, result);
}

int httpc_ipc_oss_storage_cfg_get(const char *cloud_msg, cJSON **result)
{
    return httpc_ipc_oss_storage_cfg_get_v10(gw_id(), cloud_msg, result);
}

int httpc_ipc_get_self_oss_info_v10(const char *id, int with_video, cJSON **result)
{
    if (!present(id, "gw_id") || !present(result, "result"))
        return IPC_ERR_PARAM;
    return post_form(ACT_STORAGE_CFG, "1.1", id, result, IPC_ACTION_BODY_LEN, "{\"withVideoDataStorage\":\"%s\"}",
                     with_video ? "true" : "false");
}

int httpc_ipc_storage_config_get_v2(const char *id, int kind, cJSON **result)
{
    if (kind != IPC_STORAGE_CFG_HUMAN && kind != IPC_STORAGE_CFG_PRESET) {
        PR_ERR("unknown storage type %d", kind);
        return IPC_ERR_PARAM;
    }
    return storage_type_get(id, "2.1", STORAGE_CFG_TYPES[kind], result);
}

int httpc_ipc_storage_config_get(cJSON **result)
{
    return httpc_ipc_storage_config_get_v2(gw_id(), IPC_STORAGE_CFG_PRESET, result);
}

int httpc_ipc_ai_storage_config_get_v2(const char *id, cJSON **result)
{
    return storage_type_get(id, "2.1", "Ai", result);
}

int httpc_ipc_ai_face_storage_config_get_v3(const char *id, cJSON **result)
{
    return storage_type_get(id, "3.1", "FaceDetect", result);
}

// ---- cloud-storage events ------------------------------------------------------------------

int httpc_ipc_cloud_storage_event_notify_v10(const char *id, int kind, const char *cloud_msg, cJSON **result)
{
    if (!present(id, "gw_id") || !present(cloud_msg, "cloud_msg") || !present(result, "result"))
        return IPC_ERR_PARAM;
    const kind_action_t *a = kind_of(STORAGE_EVENTS, kind);
    if (!a) {
        PR_ERR("unknown storage event %d", kind);
        return IPC_ERR_PARAM;
    }
    return post_copy(a->action, a->ver, id, cloud_msg, result);
}

int httpc_ipc_cloud_storage_event_notify(int kind, const char *cloud_msg, cJSON **result)
{
    return httpc_ipc_cloud_storage_event_notify_v10(gw_id(), kind, cloud_msg, result);
}

// ---- AI configuration and reports ----------------------------------------------------------

int httpc_ipc_ai_config_get_v1(const char *id, cJSON **result)
{
    if (!present(id, "gw_id") || !present(result, "result"))
        return IPC_ERR_PARAM;
    return httpc_ipc_common_post(ACT_AI_CFG, "1.0", nullptr, id, nullptr, 0, nullptr, result);
}

int httpc_ipc_ai_config_get_v2(const char *id, int type, cJSON **result)
{
    if (!present(id, "gw_id") || !present(result, "result"))
        return IPC_ERR_PARAM;
    return post_form(ACT_AI_CFG, "2.0", id, result, IPC_AI_CFG_BODY_LEN, "{\"type\":%d}", type);
}

int httpc_ipc_ai_config_get(cJSON **result) { return httpc_ipc_ai_config_get_v2(gw_id(), 1, result); }

int httpc_ipc_ai_detect_msg_report_v1(const char *id, const char *msg)
{
    if (!present(id, "gw_id") || !present(msg, "msg"))
        return IPC_ERR_PARAM;
    return post_copy(ACT_AI_DETECT_REPORT, "1.0", id, msg, nullptr);
}

// ---- preset points -------------------------------------------------------------------------

int httpc_ipc_preset_set(const char *id, int kind, const char *preset_msg, cJSON **result)
{
    const kind_action_t *a = kind_of(PRESET_ACTIONS, kind);
    if (!a)
        return IPC_ERR_PARAM;
    if (!present(id, "gw_id") || !present(preset_msg, "preset_msg") || !present(result, "result"))
        return IPC_ERR_PARAM;
    PR_DEBUG("interface %s, message %s", a->action, preset_msg);
    return post_copy(a->action, a->ver, id, preset_msg, result);
}

int httpc_ipc_preset_add(const char *preset_msg, cJSON **result)
{
    return httpc_ipc_preset_set(gw_id(), IPC_PRESET_ADD, preset_msg, result);
}

int httpc_ipc_preset_delete(const char *preset_msg, cJSON **result)
{
    return httpc_ipc_preset_set(gw_id(), IPC_PRESET_DELETE, preset_msg, result);
}

int httpc_ipc_preset_list(const char *preset_msg, cJSON **result)
{
    return httpc_ipc_preset_set(gw_id(), IPC_PRESET_LIST, preset_msg, result);
}

// ---- faces ---------------------------------------------------------------------------------

int httpc_ipc_ai_face_all_get_v2(const char *id, cJSON **result)
{
    if (!present(id, "gw_id") || !present(result, "result"))
        return IPC_ERR_PARAM;
    return post_form(ACT_FACE_SAMPLES, "2.0", id, result, IPC_ACTION_BODY_LEN, "{\"v\":2,\"devId\":\"%s\"}", id);
}

int httpc_ipc_ai_face_signed_report_v2(const char *id, const char *msg)
{
    if (!present(id, "gw_id") || !present(msg, "msg"))
        return IPC_ERR_PARAM;
    return post_copy(ACT_FACE_REPORT, "2.0", id, msg, nullptr);
}

int httpc_ipc_ai_new_face_report_v2(const char *id, const char *msg, cJSON **result)
{
    if (!present(id, "gw_id") || !present(msg, "msg") || !present(result, "result"))
        return IPC_ERR_PARAM;
    return post_copy(ACT_FACE_NEW, "2.0", id, msg, result);
}

int httpc_ipc_ai_face_request(int kind, const char *msg, cJSON **result)
{
    switch (kind) {
    case IPC_FACE_ALL_GET:
        return httpc_ipc_ai_face_all_get_v2(gw_id(), result);
    case IPC_FACE_SIGNED_REPORT:
        return httpc_ipc_ai_face_signed_report_v2(gw_id(), msg);
    case IPC_FACE_NEW_REPORT:
        return httpc_ipc_ai_new_face_report_v2(gw_id(), msg, result);
    default:
        return IPC_OK;
    }
}

// ---- log texts -----------------------------------------------------------------------------

int httpc_ipc_log_upload(const char *file, int line, const char *func, int type, const char *fmt, ...)
{
    (void)func;  // the text names the place by file and line
    char *buf = httpc_ipc_log_buf();
    if (!present(buf, "log_buf") || !present(fmt, "fmt"))
        return IPC_ERR_PARAM;
    const char *id = gw_id();
    if (!present(id, "gw_id"))
        return IPC_ERR_PARAM;

    std::lock_guard<std::mutex> g(g_log.lock);
    memset(buf, 0, IPC_LOG_BUF_SIZE);
    size_t used = 0;
    if (type == IPC_LOG_TYPE_IPC) {
        int n = log_prefix(buf, IPC_LOG_BUF_SIZE, file_base(file), line);
        if (n <= 0)
            return IPC_ERR_LOG_EMPTY;
        used = std::min<size_t>(size_t(n), IPC_LOG_BUF_SIZE - 1);
    }
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(buf + used, IPC_LOG_BUF_SIZE - used, fmt, ap);
    va_end(ap);
    if (m <= 0)
        return IPC_ERR_LOG_EMPTY;

    char *json = log_json(type, buf);
    if (!json) {
        PR_ERR("Malloc Fail.");
        return -3;
    }
    // The JSON goes back into the buffer with its terminator: one that fills the buffer
    // exactly has no room for it.
    size_t len = strlen(json);
    if (len >= IPC_LOG_BUF_SIZE) {
        PR_ERR("log json too long: %u", unsigned(len));
        cJSON_free(json);
        return IPC_ERR_FAIL;
    }
    memcpy(buf, json, len + 1);
    cJSON_free(json);
    return httpc_ipc_common_post(ACT_LOG_REPORT, "1.0", nullptr, id, buf, IPC_LOG_BUF_SIZE, nullptr, nullptr);
}
