// Event notifications with a picture: the entries the monitor's bridge calls for a door call,
// a door event and an alarm. They check their arguments as the full notification path will;
// the picture upload to the cloud's object store is not part of this build, so every accepted
// notification ends with a logged "not available" and IPC_ERR_NOTIFY_UNAVAILABLE, never with
// success.
#include "log_seq.h"
#include "log_serv.h"
#include "uni_log.h"
#include "vamo_ipc_api.h"

namespace {

constexpr const char *NOTIFY_LOG_SEQ_NAME = "notify";
constexpr int NOTIFY_DOORBELL_AC = 1;  // the "ac" doorbell kind, which may come without a picture

// Created once at SDK start, kept for the process.
log_seq *g_notify_seq = nullptr;

int notify_unavailable(const char *what, int event, uint32_t size)
{
    PR_ERR("%s not available: picture upload not built (event %d, %u bytes)", what, event,
           static_cast<unsigned>(size));
    return IPC_ERR_NOTIFY_UNAVAILABLE;
}

// An errored "notify" sequence goes to the online log service as one text.
void log_notify_err_log_seq_cb(log_seq *ls, uint32_t, uint8_t) { log_serv_post_log_seq(ls); }

}  // namespace

int notify_log_seq_init(log_seq **out)
{
    if (!g_notify_seq) {
        int ret = create_log_seq(NOTIFY_LOG_SEQ_NAME, log_notify_err_log_seq_cb, &g_notify_seq);
        if (ret != 0) {
            PR_ERR("create log seq <notify> fail..%d", ret);
            g_notify_seq = nullptr;
            return ret;
        }
    }
    if (out)
        *out = g_notify_seq;
    return IPC_OK;
}

int vamo_ipc_notify_with_event(const uint8_t *data, uint32_t size, int content_type, int event)
{
    if (!data || size == 0) {
        PR_ERR("param error, buffer error\n");
        return IPC_ERR_PARAM;
    }
    if (content_type < 0 || content_type > IPC_CONTENT_PCM) {
        PR_ERR("param error, type error\n");
        return IPC_ERR_PARAM;
    }
    if (event < 0 || event > IPC_EVENT_MAX) {
        PR_ERR("param error, name error\n");
        return IPC_ERR_PARAM;
    }
    return notify_unavailable("event notification", event, size);
}

int vamo_ipc_notify_door_bell_press_generic(int kind, const uint8_t *data, uint32_t size, int content_type)
{
    if (kind < 0 || kind > NOTIFY_DOORBELL_AC || (kind == 0 && (!data || size == 0))) {
        PR_ERR("invalid input");
        return IPC_ERR_PARAM;
    }
    // A picture is stored as JPEG or PNG; the "ac" kind sends no picture and takes any type.
    if (kind == 0 && content_type != IPC_CONTENT_JPEG && content_type != IPC_CONTENT_PNG) {
        PR_ERR("unsupported notify data type %d", content_type);
        return IPC_ERR_PARAM;
    }
    return notify_unavailable("doorbell notification", kind, size);
}
