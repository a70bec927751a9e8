// The camera layer's MQTT handlers: each reads the message's "data" member and hands its
// contents to the callback the camera layer set. A missing callback is logged, not an error
// (except for the cloud-storage event). The slots are single pointers the handlers read in
// the MQTT client thread while a setter may run in another thread, hence atomic.
#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ipc_mqc.h"
#include "mqc_app.h"
#include "uni_error.h"
#include "uni_log.h"

namespace {

struct ipc_slots_t {
    std::atomic<IPC_ECHO_SHOW_CB> echo_show;
    std::atomic<IPC_CHROMECAST_CB> chromecast;
    std::atomic<IPC_CLOUD_STORAGE_CB> storage;
    std::atomic<IPC_AI_STORAGE_CB> ai_storage;
    std::atomic<IPC_CLOUD_STORAGE_EVENT_CB> storage_event;
    std::atomic<IPC_DOORBELL_STATUS_CB> doorbell;
    std::atomic<IPC_LOCAL_AI_SYNC_CB> ai_sync;
    std::atomic<IPC_RTC_MSG_CB> rtc;
    std::atomic<IPC_MOTO_MSG_CB> moto;
    std::atomic<IPC_WIFI_MIGRATE_CB> wifi_migrate;
};

// Static storage is zeroed before any code runs, so each slot reads as null until its setter is
// called.
ipc_slots_t g_slots;

constexpr const char *DOORBELL_TYPE = "ac_doorbell";

// The message's "data" member, or NULL.
cJSON *data_of(cJSON *root) { return root ? cJSON_GetObjectItem(root, "data") : nullptr; }

// The "data" member of a message whose handler logs what is missing.
cJSON *data_logged(cJSON *root)
{
    // Separate log texts tell a missing message from one without a data member; the caller gets
    // null for both.
    if (!root) {
        PR_ERR("root_json is null");
        return nullptr;
    }
    cJSON *data = data_of(root);
    if (!data)
        PR_ERR("data failed");
    return data;
}

// A string member's text, or NULL when absent or not a string.
const char *str_of(cJSON *obj, const char *name) { return cJSON_GetStringValue(cJSON_GetObjectItem(obj, name)); }

// Copies a member text into a field of the given size; false when absent or too long.
bool copy_member(cJSON *obj, const char *name, char *dst, size_t size)
{
    // The size counts the terminator, so a field of 33 bytes takes at most 32 characters. An empty
    // text is accepted, and on failure the destination stays untouched.
    const char *s = str_of(obj, name);
    if (!s || strlen(s) >= size)
        return false;
    memcpy(dst, s, strlen(s) + 1);
    return true;
}

// Both texts may point into the parsed message, so a callback that needs them after it returns
// must copy them.
void storage_order(const char *action, const char *param)
{
    IPC_CLOUD_STORAGE_CB cb = g_slots.storage.load();
    if (!cb) {
        PR_ERR("cloud storage callback is not registered");
        return;
    }
    cb(action, param);
}

void ai_storage_order(const char *action, const char *mode)
{
    IPC_AI_STORAGE_CB cb = g_slots.ai_storage.load();
    if (!cb) {
        PR_ERR("ai_detect_storage_cb callback is not registered");
        return;
    }
    cb(action, mode);
}

// The front the doorbell status and the face-data sync share (their log texts included):
// the message's "data", the text of its key and the slot's callback; without a callback the
// answer is -2 (no key) or 0 (not registered, logged).
template <typename CB>
int doorbell_front(cJSON *root, const char *key, const std::atomic<CB> &slot, cJSON **data, const char **value,
                   CB *cb)
{
    PR_DEBUG("doorbell_status changed trigger");
    *data = data_of(root);
    *value = str_of(*data, key);
    // Returns before cb is written, so the caller must have set it to null beforehand. Null is the
    // callers' sign to stop, since OPRT_OK alone covers both a registered and an unregistered
    // callback.
    if (!*value)
        return OPRT_INVALID_PARM;
    *cb = slot.load();
    if (!*cb) {
        PR_ERR("doorbell status callback is not registered");
        return OPRT_OK;
    }
    PR_DEBUG("action:%s\n", *value);
    return OPRT_OK;
}

}  // namespace

// Each setter replaces the single earlier callback, and null unregisters it. A handler that has
// already loaded the old pointer may still call it after the setter returns, so the old function
// must stay callable for that long.
void vamo_ipc_echo_show_register_cb(IPC_ECHO_SHOW_CB cb) { g_slots.echo_show = cb; }
void vamo_ipc_chromecast_register_cb(IPC_CHROMECAST_CB cb) { g_slots.chromecast = cb; }
void vamo_ipc_cloud_storage_register_cb(IPC_CLOUD_STORAGE_CB cb) { g_slots.storage = cb; }
void vamo_ipc_ai_storage_register_cb(IPC_AI_STORAGE_CB cb) { g_slots.ai_storage = cb; }
void vamo_ipc_cloud_storage_event_register_cb(IPC_CLOUD_STORAGE_EVENT_CB cb) { g_slots.storage_event = cb; }
void vamo_ipc_doorbell_status_register_cb(IPC_DOORBELL_STATUS_CB cb) { g_slots.doorbell = cb; }
void vamo_ipc_local_ai_sync_register_cb(IPC_LOCAL_AI_SYNC_CB cb) { g_slots.ai_sync = cb; }
void vamo_ipc_rtc_msg_register_cb(IPC_RTC_MSG_CB cb) { g_slots.rtc = cb; }
void vamo_ipc_moto_msg_register_cb(IPC_MOTO_MSG_CB cb) { g_slots.moto = cb; }
void vamo_ipc_wifi_migrate_register_cb(IPC_WIFI_MIGRATE_CB cb) { g_slots.wifi_migrate = cb; }

void iot_register_extra_mqt_cb(void)
{
    static const mqc_handler_t rows[] = {
        {PRO_3RD_PARTY_STREAMING, vamo_ipc_3rd_party_streaming_parse},
        {PRO_CLOUD_STORAGE_ORDER, vamo_ipc_cloud_storage_order_request_parse},
        {PRO_CLOUD_STORAGE_EVENT, vamo_ipc_cloud_storage_event_request_parse},
        {PRO_LOCAL_AI_SYNC, vamo_ipc_local_ai_data_sync_parse},
        {PRO_DOORBELL_STATUS, vamo_ipc_doorbell_status_parse},
        {PRO_RTC_SIGNALLING, vamo_ipc_rtc_msg_parse},
        {PRO_MOTO_MSG, vamo_ipc_moto_msg_parse},
    };
    for (const auto &r : rows) {
        // A failed registration is logged and the loop goes on, so one rejected row does not keep
        // the later handlers from being registered.
        int ret = mqc_app_register_cb(r.pro, r.handler);
        if (ret != 0)
            PR_ERR("err: %d, id: %d", ret, r.pro);
    }
    PR_DEBUG("iot_register_extra_mqt_cb done");
}

int vamo_ipc_3rd_party_streaming_parse(cJSON *root)
{
    cJSON *data = data_of(root);
    // cJSON lookups accept a null object and return null, so a message without data ends at the
    // check below and needs no test of its own.
    const char *protocol = str_of(data, "protocol");
    const char *url = str_of(data, "url");
    if (!protocol || !url)
        return OPRT_INVALID_PARM;
    if (strcmp(protocol, "EchoShow") == 0) {
        IPC_ECHO_SHOW_CB cb = g_slots.echo_show.load();
        if (!cb) {
            PR_ERR("echo show callback is not registered");
            return OPRT_OK;
        }
        PR_DEBUG("===============rtsp url:%s\n", url);
        cb(url);
        return OPRT_OK;
    }
    if (strcmp(protocol, "ChromeCast") == 0) {
        IPC_CHROMECAST_CB cb = g_slots.chromecast.load();
        if (!cb) {
            PR_ERR("chromecast callback is not registered");
            return OPRT_OK;
        }
        PR_DEBUG("===============rtmp url:%s", url);
        cb(url);
        return OPRT_OK;
    }
    // A protocol not matched exactly, letter case included, is an error, unlike a known protocol
    // whose callback is not set.
    return OPRT_INVALID_PARM;
}

// Splits the orders between two slots: abort and store go to the cloud storage callback, ai and
// aiAbort to the AI storage callback. The action text is passed along, so each callback can tell
// start from abort.
int vamo_ipc_cloud_storage_order_request_parse(cJSON *root)
{
    cJSON *data = data_of(root);
    const char *action = str_of(data, "action");
    if (!action)
        return OPRT_INVALID_PARM;
    PR_DEBUG("get cloud storage req");
    PR_DEBUG("action:%s\n", action);
    if (strcmp(action, "abort") == 0) {
        // An abort passes a fixed mode and does not look at the message's storeMode.
        storage_order(action, "max");
    } else if (strcmp(action, "store") == 0) {
        const char *mode = str_of(data, "storeMode");
        mode = mode ? mode : "max";
        PR_DEBUG("storeMode:%s\n", mode);
        storage_order(action, mode);
    } else if (strcmp(action, "ai") == 0) {
        // The AI orders read the member mode, not storeMode. Each has its own default, so the
        // callback never receives a null mode.
        const char *mode = str_of(data, "mode");
        mode = mode ? mode : "pic";
        PR_DEBUG("aiMode:%s\n", mode);
        ai_storage_order(action, mode);
    } else if (strcmp(action, "aiAbort") == 0) {
        const char *mode = str_of(data, "mode");
        mode = mode ? mode : "";
        PR_DEBUG("aiAbortMode:%s\n", mode);
        ai_storage_order(action, mode);
    }
    // An unknown action also ends here: nothing is called and the message counts as handled.
    return OPRT_OK;
}

int vamo_ipc_cloud_storage_event_request_parse(cJSON *root)
{
    PR_DEBUG("cloud storage event remote trigger");
    IPC_CLOUD_STORAGE_EVENT_CB cb = g_slots.storage_event.load();
    // The slot is tested before the message, so without a callback even a malformed message gets
    // the no-callback code rather than OPRT_INVALID_PARM.
    if (!cb) {
        PR_ERR("cloud storage event callback is not registered");
        return OPRT_CLOUD_STORAGE_EVENT_NO_CB;
    }
    cJSON *data = data_of(root);
    if (!data) {
        PR_ERR("data null");
        return OPRT_INVALID_PARM;
    }
    const char *action = str_of(data, "action");
    if (!action) {
        PR_ERR("action null");
        return OPRT_INVALID_PARM;
    }
    cJSON *duration = cJSON_GetObjectItem(data, "duration");  // its integer reading: 0 for no number
    if (!duration) {
        PR_ERR("duration null");
        return OPRT_INVALID_PARM;
    }
    // May be of any JSON type, since it is passed on as printed text; only its absence is refused.
    cJSON *ext = cJSON_GetObjectItem(data, "ext");
    if (!ext) {
        PR_ERR("ext null");
        return OPRT_INVALID_PARM;
    }
    char *ext_text = cJSON_PrintUnformatted(ext);
    if (!ext_text)
        return OPRT_MALLOC_FAILED;
    PR_DEBUG("action:%s, duration:%d\n", action, duration->valueint);
    // The action belongs to the message and ext_text is freed right after the call, so the
    // callback must copy whatever it keeps.
    cb(action, duration->valueint, ext_text);
    cJSON_free(ext_text);
    return OPRT_OK;
}

int vamo_ipc_doorbell_status_parse(cJSON *root)
{
    cJSON *data = nullptr;
    const char *type = nullptr;
    IPC_DOORBELL_STATUS_CB cb = nullptr;
    int ret = doorbell_front(root, "type", g_slots.doorbell, &data, &type, &cb);
    // Tests the callback rather than ret, because ret is OPRT_OK both when there is a callback and
    // when none is registered.
    if (!cb)
        return ret;
    // Messages of other types are accepted and dropped without an error.
    if (strcmp(type, DOORBELL_TYPE) != 0)
        return OPRT_OK;
    // The event sits one level deeper, in a data member inside data. With type ac_doorbell and an
    // inner object holding event ring, the callback gets ring and that whole inner object as text,
    // the event included.
    cJSON *inner = cJSON_GetObjectItem(data, "data");
    const char *event = str_of(inner, "event");
    if (!event)
        return OPRT_INVALID_PARM;
    char *text = cJSON_PrintUnformatted(inner);
    if (!text)
        return OPRT_MALLOC_FAILED;
    PR_DEBUG("event:%s, data:%s\n", event, text);
    cb(event, text);
    cJSON_free(text);
    return OPRT_OK;
}

int vamo_ipc_local_ai_data_sync_parse(cJSON *root)
{
    cJSON *data = nullptr;
    const char *action = nullptr;
    IPC_LOCAL_AI_SYNC_CB cb = nullptr;
    int ret = doorbell_front(root, "action", g_slots.ai_sync, &data, &action, &cb);
    if (!cb)
        return ret;
    if (strcmp(action, "update") == 0) {
        // An update carries no face list, so the callback must accept null as its second argument.
        cb(action, nullptr);
        return OPRT_OK;
    }
    // Checked before faceIds is looked up, so an unknown action is refused whether or not it
    // brings a list.
    if (strcmp(action, "add") != 0 && strcmp(action, "delete") != 0)
        return OPRT_INVALID_PARM;
    cJSON *ids = cJSON_GetObjectItem(data, "faceIds");
    if (!ids)
        return OPRT_INVALID_PARM;
    // cJSON_Print gives the formatted layout with whitespace, unlike the compact text the other
    // handlers pass, so the callback should parse it as JSON and not compare it as a string.
    char *text = cJSON_Print(ids);
    if (!text)
        return OPRT_MALLOC_FAILED;
    cb(action, text);
    cJSON_free(text);
    return OPRT_OK;
}

// Hands over the whole data member as compact JSON together with the gateway id. Without a
// callback the message is dropped and still answered with OPRT_OK.
int vamo_ipc_rtc_msg_parse(cJSON *root)
{
    cJSON *data = data_logged(root);
    if (!data)
        return OPRT_COM_ERROR;
    char *text = cJSON_PrintUnformatted(data);
    if (!text)
        return OPRT_OK;
    IPC_RTC_MSG_CB cb = g_slots.rtc.load();
    // The length leaves out the terminator, and the text lives only until the call returns.
    if (cb)
        cb(get_gw_cntl()->gw_if.id, text, uint32_t(strlen(text)));
    cJSON_free(text);
    return OPRT_OK;
}

int vamo_ipc_moto_msg_parse(cJSON *root)
{
    cJSON *data = data_logged(root);
    if (!data)
        return OPRT_COM_ERROR;
    IPC_MOTO_MSG_CB cb = g_slots.moto.load();
    // This callback gets the JSON node itself and not a text. The node is still part of the
    // message tree, so the callback must neither delete it nor keep the pointer.
    if (cb)
        cb(data);
    return OPRT_OK;
}

// Texts too long for their field are refused rather than cut: a cut password or IV would
// reach the camera layer as a wrong one.
int vamo_ipc_wifi_migrate_parse(cJSON *root)
{
    cJSON *data = data_of(root);
    const char *req = str_of(data, "reqType");
    // Zeroed so that fields a request kind does not fill, such as ssid and pwd for a list request,
    // reach the callback as empty texts.
    ipc_wifi_migrate_t rec = {};
    if (!req || !copy_member(data, "tId", rec.tid, sizeof(rec.tid))) {
        PR_ERR("reqType or tId is missing");
        return OPRT_INVALID_PARM;
    }
    IPC_WIFI_MIGRATE_CB cb = g_slots.wifi_migrate.load();
    // Here a missing callback is answered with an error code, where most other handlers report
    // OPRT_OK.
    if (!cb) {
        PR_ERR("wifi migrate callback is not registered");
        return OPRT_INVALID_PARM;
    }
    // May be null; copy_member then finds no text and the checks below refuse the request.
    cJSON *inner = cJSON_GetObjectItem(data, "data");
    if (strcmp(req, "wifiList") == 0 || strcmp(req, "wifiInfo") == 0) {
        // Both requests need the same single field, so they share a branch and differ only in the
        // kind recorded.
        rec.kind = strcmp(req, "wifiList") == 0 ? WIFI_MIGRATE_LIST : WIFI_MIGRATE_INFO;
        if (!copy_member(inner, "devId", rec.dev_id, sizeof(rec.dev_id))) {
            PR_ERR("devId is missing");
            return OPRT_INVALID_PARM;
        }
    } else if (strcmp(req, "wifiConnect") == 0) {
        rec.kind = WIFI_MIGRATE_CONNECT;
        // The copies stop at the first member that is missing or too long. A partly filled record
        // is never passed on, because the callback is reached only after all four succeed.
        if (!copy_member(inner, "devId", rec.dev_id, sizeof(rec.dev_id)) ||
            !copy_member(inner, "ssid", rec.ssid, sizeof(rec.ssid)) ||
            !copy_member(inner, "pwd", rec.pwd, sizeof(rec.pwd)) ||
            !copy_member(inner, "iv", rec.iv, sizeof(rec.iv))) {
            PR_ERR("wifiConnect fields are missing");
            return OPRT_INVALID_PARM;
        }
    } else {
        PR_ERR("unknown reqType:%s", req);
        return OPRT_INVALID_PARM;
    }
    // Prints the outer data, so the text also holds reqType, tId and any members the record has no
    // field for.
    char *text = cJSON_PrintUnformatted(data);
    if (!text)
        return OPRT_MALLOC_FAILED;
    // Borrowed, not owned by the record: the text is freed straight after the callback, so a
    // stored copy of the record must not use this pointer.
    rec.data = text;
    cb(rec);
    cJSON_free(text);
    return OPRT_OK;
}
