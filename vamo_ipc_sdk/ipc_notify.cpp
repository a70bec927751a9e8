// The event-notification entry points: arguments and the motion rate limit checked, then the
// picture uploaded and the message reported (cloud_notify.h), one notification at a time
// under the notification mutex, in the caller's thread. The doorbell's MQTT event goes out
// before the mutex is taken.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cloud_notify.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "uni_log.h"
#include "uni_time.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_notify.h"

const char vamo_notify_event_name_table[NOTIFY_EVENT_NAME_CNT][NOTIFY_EVENT_NAME_LEN] = {
    "ipc_motion",      "ipc_doorbell", "ipc_dev_link",  "ipc_passby",          "ipc_linger",
    "ipc_leave_msg",   "ipc_connected", "ipc_unconnected", "ipc_refuse",       "ipc_human",
    "ipc_cat",         "ipc_car",      "ipc_baby_cry",  "ipc_bang",            "ipc_face",
    "ipc_antibreak",   "",             "ipc_io_alarm",  "ipc_low_battery",     "ipc_doorbell_to_154",
    "cover",           "ipc_full_battery", "ipc_io_alarm_2", "power",          "temperature",
};

namespace {

constexpr int DOORBELL_KIND_PLAIN = 0;
constexpr int DOORBELL_KIND_AC = 1;
constexpr int MOTION_TRIES = 2;
constexpr int UPLOAD_TRIES = 3;
constexpr int PADDING_KEY_BASE = 23;  // padding key index 0 is the table's entry 23
constexpr int PADDING_KEYS = 2;
constexpr size_t PADDING_ENTRY_LEN = 48;
constexpr size_t DOORBELL_ANSWER_TEXT_LEN = 128;
constexpr size_t DEV_ID_MAX = 25;

// Step ids of the entry points in the "notify" sequence.
enum : uint8_t { STEP_SIZE = 1, STEP_TIME = 2, STEP_ERR = 3 };

// Motion-type notifications NOTIFY_SPACE_TIME_S or less apart are refused; the refusals in a
// row are counted. Plain words read before the mutex is taken.
struct rate_limit_t {
    std::atomic<uint32_t> last{0};  // cloud-based seconds
    std::atomic<int> refusals{0};
};

struct notify_state_t {
    std::mutex lock;  // one notification in flight
    rate_limit_t motion;
    rate_limit_t generic;
};

notify_state_t g_notify;

void seq_err(const char *tag) { notify_seq_err_str(STEP_ERR, tag); }

// True when now lies within the window of the last notification (either way, its last second
// included); the fifth refusal in a row is recorded as "too_fast".
bool rate_refused(rate_limit_t &r, uint32_t now, const char *refusal)
{
    uint32_t last = r.last.load();
    uint32_t apart = now >= last ? now - last : last - now;
    if (apart > NOTIFY_SPACE_TIME_S) {
        r.refusals.store(0);
        return false;
    }
    PR_ERR("%s", refusal);
    if (r.refusals.fetch_add(1) + 1 >= NOTIFY_TOO_FAST_REFUSALS) {
        seq_err("too_fast");
        r.refusals.store(0);
    }
    return true;
}

const char *picture_suffix(int content_type)
{
    switch (content_type) {
    case IPC_CONTENT_JPEG: return "jpeg";
    case IPC_CONTENT_PNG: return "png";
    default: return nullptr;
    }
}

const char *content_suffix(uint32_t content_type)
{
    switch (content_type) {
    case IPC_CONTENT_MEDIA: return "media";
    case IPC_CONTENT_PCM: return "pcm";
    default: return picture_suffix(static_cast<int>(content_type));
    }
}

int door_bell_answer(const char *event)
{
    const char *id = vamo_iot_get_dev_id();
    char text[DOORBELL_ANSWER_TEXT_LEN];
    int n = snprintf(text, sizeof(text), "{\"type\":\"ac_doorbell\",\"data\":{\"event\":\"%s\",\"devId\":\"%.*s\"}}",
                     event, static_cast<int>(DEV_ID_MAX), id ? id : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof(text))
        return IPC_ERR_PARAM;
    return mqc_door_bell_answer(text);
}

// A message record for files files; null, logged with fail_text, when there is none.
notification_message_t *new_message(uint32_t files, const char *fail_text)
{
    notification_message_t *msg = nullptr;
    if (notification_message_malloc(files, &msg) == 0) {
        PR_ERR("%s", fail_text);
        seq_err("malloc_msg_err");
        return nullptr;
    }
    return msg;
}

// The doorbell picture uploaded as it is (up to three tries) into msg; 0 when it is there.
int door_bell_picture_upload(uint32_t now, const char *suffix, const uint8_t *data, uint32_t size,
                             notification_message_t *msg)
{
    int ret = IPC_ERR_FAIL;
    for (int i = 0; i < UPLOAD_TRIES; i++) {
        notification_message_clear(msg);
        ret = notification_content_upload_from_buffer(now, suffix, data, size, 0, msg);
        if (ret == 0)
            break;
    }
    if (ret == 0)
        PR_NOTICE("send snap done");
    else
        seq_err("upload_err");
    return ret;
}

// The uploaded picture's download URL as the doorbell's data point.
int door_bell_picture_message(notification_message_t *msg)
{
    int ret = notification_snapshot_message_upload(NOTIFY_DP_DOORBELL, msg, NOTIFY_DP_TIMEOUT_S);
    if (ret != 0)
        seq_err("up_msg_err");
    PR_NOTICE("send dp done");
    return ret;
}

}  // namespace

int vamo_ipc_notify_motion_detect(const uint8_t *data, uint32_t size, int content_type)
{
    notify_seq_restart();
    if (!data) {
        PR_ERR("invalid input");
        seq_err("snap_null");
        return IPC_ERR_PARAM;
    }
    if (size > NOTIFY_PICTURE_MAX) {
        PR_ERR("notification content len is too big, 150KB max");
        seq_err("snap_large");
        return IPC_ERR_PARAM;
    }
    const char *suffix = picture_suffix(content_type);
    if (!suffix) {
        PR_ERR("invalid input");
        seq_err("type_err");
        return IPC_ERR_PARAM;
    }
    PR_NOTICE("size:%d type: %d", static_cast<int>(size), content_type);
    notify_seq_int(STEP_SIZE, static_cast<int32_t>(size));
    if (rate_refused(g_notify.motion, uni_time_now_secs(), "notify EVENT_ADD_SPACE_TIME hasn't reach,should return\n"))
        return IPC_ERR_FAIL;

    std::lock_guard<std::mutex> g(g_notify.lock);
    notification_message_t *msg = new_message(1, "malloc notification message failed");
    if (!msg)
        return IPC_ERR_FAIL;
    uint32_t now = uni_time_now_secs();
    notify_seq_time(STEP_TIME, now);
    int ret = IPC_ERR_FAIL;
    for (int i = 0; i < MOTION_TRIES; i++) {
        notification_message_clear(msg);
        ret = notification_content_upload_from_buffer(now, suffix, data, size, 1, msg);
        if (ret == 0)
            ret = notification_message_upload_with_time(NOTIFY_DP_MOTION, msg, NOTIFY_DP_TIMEOUT_S, nullptr);
        if (ret == 0)
            break;
    }
    g_notify.motion.last.store(now);
    notification_message_free(msg);
    if (ret != 0)
        seq_err("upload_err");
    return ret;
}

int vamo_ipc_notify_door_bell_press_generic(int kind, const uint8_t *data, uint32_t size, int content_type)
{
    notify_seq_restart();
    if (kind < DOORBELL_KIND_PLAIN || kind > DOORBELL_KIND_AC) {
        PR_ERR("invalid input");
        seq_err("doorbell_err");
        return IPC_ERR_PARAM;
    }
    if (kind == DOORBELL_KIND_PLAIN && (!data || size == 0)) {
        PR_ERR("invalid input");
        seq_err("snap_null");
        return IPC_ERR_PARAM;
    }
    const char *suffix = picture_suffix(content_type);
    if (!suffix && kind == DOORBELL_KIND_PLAIN) {
        PR_ERR("unsupported notify data type %d", content_type);
        seq_err("type_err");
        return IPC_ERR_PARAM;
    }
    if (!suffix)
        suffix = "";  // the "ac" doorbell names no picture
    const char *etype = kind == DOORBELL_KIND_PLAIN ? "doorbell" : "ac_doorbell";
    PR_NOTICE("size:%d type %d", static_cast<int>(size), content_type);
    notify_seq_int(STEP_SIZE, static_cast<int32_t>(size));
    uint32_t now = uni_time_now_secs();
    notify_seq_time(STEP_TIME, now);
    // The phone rings first: the press names the picture the upload below stores under that
    // second, and waits neither for it nor for a notification already in flight.
    int ret = mqc_door_bell_press_generic(etype, now, suffix);
    if (ret != 0) {
        PR_ERR("send mq fail %d", ret);
        seq_err("mq43_err");
        return ret;
    }
    PR_NOTICE("send mq done");
    if (kind == DOORBELL_KIND_AC)
        return ret;
    std::lock_guard<std::mutex> g(g_notify.lock);
    notification_message_t *msg = new_message(1, "malloc notification message failed");
    if (!msg)
        return IPC_ERR_FAIL;
    // The snapshot data point names a picture only once it is in the store.
    ret = door_bell_picture_upload(now, suffix, data, size, msg);
    if (ret == 0)
        ret = door_bell_picture_message(msg);
    notification_message_free(msg);
    return ret;
}

int vamo_ipc_door_bell_press(const uint8_t *data, uint32_t size, int content_type)
{
    return vamo_ipc_notify_door_bell_press_generic(DOORBELL_KIND_PLAIN, data, size, content_type);
}

int vamo_ipc_door_bell_answer_cancel(void) { return door_bell_answer("cancel"); }

int vamo_ipc_door_bell_answer_stop(void) { return door_bell_answer("stop"); }

int vamo_ipc_notify_generic(vamo_ipc_notify_generic_t *req)
{
    notify_seq_restart();
    if (!req) {
        PR_ERR("param is null");
        seq_err("notify_null");
        return IPC_ERR_FAIL;
    }
    // The event indexes the name table, the count sizes the message: both checked here.
    if (req->event < 0 || req->event > IPC_EVENT_MAX || req->count <= 0) {
        PR_ERR("param error, event %d count %d", static_cast<int>(req->event), static_cast<int>(req->count));
        seq_err("name_err");
        return IPC_ERR_PARAM;
    }
    bool motion = req->event == IPC_EVENT_MOTION;
    if (motion && rate_refused(g_notify.generic, uni_time_now_secs(), "EVENT_ADD_SPACE_TIME hasn't reaching"))
        return IPC_ERR_FAIL;

    std::lock_guard<std::mutex> g(g_notify.lock);
    notification_message_t *msg = new_message(static_cast<uint32_t>(req->count), "notification_message_malloc failed");
    if (!msg)
        return IPC_ERR_FAIL;
    uint32_t now = uni_time_now_secs();
    notify_seq_time(STEP_TIME, now);
    int ret = IPC_ERR_FAIL;
    for (int32_t i = 0; i < req->count; i++) {
        const vamo_ipc_notify_content_t &c = req->contents[i];
        const char *suffix = content_suffix(c.type);
        if (!suffix) {
            PR_ERR("type is invalid.%d", static_cast<int>(c.type));
            seq_err("type_err");
            notification_message_free(msg);
            return IPC_ERR_PARAM;
        }
        notify_seq_int(STEP_SIZE, static_cast<int32_t>(c.size));
        for (int t = 0; t < UPLOAD_TRIES; t++) {
            ret = notification_content_upload_from_buffer_generic(now, suffix, c.data, c.size, c.param, msg);
            if (ret == 0)
                break;
        }
        // A content that did not go up is left out of the message; the next one is tried.
        if (ret != 0)
            seq_err("upload_err");
    }
    // Sent when the last content went up (a failed one was never packed into the message).
    if (ret == 0) {
        char cmd[NOTIFY_TEXT_LEN + 1] = {}, with[NOTIFY_TEXT_LEN + 1] = {};
        memcpy(cmd, req->cmd, strnlen(req->cmd, NOTIFY_TEXT_LEN));
        memcpy(with, req->with, strnlen(req->with, NOTIFY_TEXT_LEN));
        ret = notification_message_upload_generic(NOTIFY_DP_GENERIC, msg, NOTIFY_DP_TIMEOUT_S,
                                                  vamo_notify_event_name_table[req->event], with, cmd, req->extra);
        if (ret != 0)
            seq_err("up_msg_err");
    }
    if (motion)
        g_notify.generic.last.store(now);
    notification_message_free(msg);
    return ret;
}

int vamo_ipc_notify_generic_with_padding(vamo_ipc_notify_generic_t *req, const vamo_ipc_notify_padding_t *padding)
{
    if (!req)
        return IPC_ERR_PARAM;
    if (!padding)
        return vamo_ipc_notify_generic(req);
    char *old = req->extra;
    size_t count = padding->count > 0 ? static_cast<size_t>(padding->count) : 0;
    size_t size = (old ? strlen(old) + 1 : 0) + PADDING_ENTRY_LEN * (count + 1);
    auto *text = static_cast<char *>(Malloc(static_cast<int>(size)));
    if (!text) {
        PR_ERR("padding malloc failed");
        return NOTIFY_ERR_MALLOC;
    }
    // Sized for the old text and 48 bytes per entry (key name, value of at most 15, quoting);
    // every piece is checked all the same.
    size_t len = 0;
    auto add = [&](const char *fmt, auto... args) {
        int n = snprintf(text + len, size - len, fmt, args...);
        bool fits = n >= 0 && static_cast<size_t>(n) < size - len;
        if (fits)
            len += static_cast<size_t>(n);
        return fits;
    };
    bool ok = (!old || add("%s,", old)) && add("%s", "\"padding\":{");
    for (size_t i = 0; ok && i < count; i++) {
        const vamo_ipc_notify_padding_entry_t &e = padding->entries[i];
        if (e.key >= PADDING_KEYS)
            continue;
        ok = add("\"%s\":\"%.*s\",", vamo_notify_event_name_table[PADDING_KEY_BASE + e.key],
                 static_cast<int>(strnlen(e.value, NOTIFY_TEXT_LEN)), e.value);
    }
    if (ok && text[len - 1] == ',')
        text[len - 1] = '}';
    else
        ok = ok && add("%s", "}");
    if (!ok) {
        Free(text);
        return IPC_ERR_PARAM;
    }
    req->extra = text;
    int ret = vamo_ipc_notify_generic(req);
    req->extra = old;
    Free(text);
    return ret;
}

int vamo_ipc_notify_with_event(const uint8_t *data, uint32_t size, int content_type, int event)
{
    notify_seq_restart();
    if (!data || size == 0) {
        PR_ERR("param error, buffer error\n");
        seq_err("snap_null");
        return IPC_ERR_PARAM;
    }
    if (content_type < 0 || content_type > IPC_CONTENT_PCM) {
        PR_ERR("param error, type error\n");
        seq_err("type_err");
        return IPC_ERR_PARAM;
    }
    if (event < 0 || event > IPC_EVENT_MAX) {
        PR_ERR("param error, name error\n");
        seq_err("name_err");
        return IPC_ERR_PARAM;
    }
    size_t req_size = sizeof(vamo_ipc_notify_generic_t) + sizeof(vamo_ipc_notify_content_t);
    auto *req = static_cast<vamo_ipc_notify_generic_t *>(Malloc(static_cast<int>(req_size)));
    if (!req) {
        PR_ERR("NOTIFYCATION MALLOC FAILED\n");
        seq_err("malloc_err");
        return NOTIFY_ERR_MALLOC;
    }
    memset(req, 0, req_size);
    req->count = 1;
    req->event = event;
    snprintf(req->cmd, sizeof(req->cmd), "%s", "image");
    snprintf(req->with, sizeof(req->with), "%s", "resources");
    req->contents[0].data = data;
    req->contents[0].size = size;
    req->contents[0].type = static_cast<uint32_t>(content_type);
    // The send's result, so a caller never takes a lost notification for a sent one.
    int ret = vamo_ipc_notify_generic(req);
    Free(req);
    return ret;
}
