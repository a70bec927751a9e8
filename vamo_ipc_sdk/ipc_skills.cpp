// The camera's skills report. The skills text is JSON written with a backslash before every
// double quote (the form the cloud streamer hands its fragment in); it goes to the cloud as the
// string value of the skill-update action's "skill" member, so it is read back as a JSON
// string here and must then be one JSON object: a fragment that breaks it is not sent.
#include "vamo_ipc_skills.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "iot_http_actions.h"
#include "lock/lock.h"
#include "uni_log.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

struct skills_t {
    lock_mutex_t lock;
    int32_t value[IPC_SKILL_COUNT] GUARDED_BY(lock) = {};
    char extra[IPC_SKILL_EXTRA_MAX + 1] GUARDED_BY(lock) = {};
    bool extra_too_long GUARDED_BY(lock) = false;  // a fragment was refused: the report cannot be whole
};
skills_t g_skills;

// The numeric skills in the order the text lists them.
struct skill_key_t {
    int id;
    const char *key;
};
constexpr skill_key_t SKILL_ORDER[] = {
    {IPC_SKILL_AI_DETECT, "aiDetect"},       {IPC_SKILL_CLOUD_GW, "cloudGW"},
    {IPC_SKILL_CLOUD_STORAGE, "cloudStorage"}, {IPC_SKILL_DOORBELL_STORAGE, "doorbellStorage"},
    {IPC_SKILL_LOCAL_STORAGE, "localStorage"}, {IPC_SKILL_LOW_POWER, "lowPower"},
    {IPC_SKILL_WEBRTC, "webrtc"},            {IPC_SKILL_P2P, "p2p"},
    {IPC_SKILL_PX, "px"},
};
constexpr int SKILL_PIECE_LEN = 64;  // one ",\"key\":value" member

struct skills_snapshot_t {
    int32_t value[IPC_SKILL_COUNT];
    char extra[IPC_SKILL_EXTRA_MAX + 1];
    bool extra_too_long;
};

skills_snapshot_t snapshot(void)
{
    lock_guard_t g(g_skills.lock);
    skills_snapshot_t s{};
    memcpy(s.value, g_skills.value, sizeof(s.value));
    memcpy(s.extra, g_skills.extra, sizeof(s.extra));
    s.extra_too_long = g_skills.extra_too_long;
    return s;
}

int fill_text(const char *text, char *buf, int *used) { return __fill_skills(text, int(strlen(text)), buf, used); }

int fill_member(const char *key, int value, char *buf, int *used)
{
    char piece[SKILL_PIECE_LEN];
    int n = snprintf(piece, sizeof(piece), ",\\\"%s\\\":%d", key, value);
    if (n < 0 || n >= int(sizeof(piece)))
        return -2;
    return __fill_skills(piece, n, buf, used);
}

// The whole skills text in buf; -2 when a piece does not fit (logged by __fill_skills).
int build_text(const skills_snapshot_t &s, char *buf)
{
    int used = 0;
    buf[0] = '\0';
    if (fill_text("{", buf, &used) != 0 || fill_text("\\\"sdk_version\\\":\\\"", buf, &used) != 0 ||
        fill_text(IPC_SKILL_SDK_VERSION, buf, &used) != 0 || fill_text("\\\"", buf, &used) != 0)
        return -2;
    for (const skill_key_t &k : SKILL_ORDER)
        if (s.value[k.id] != 0 && fill_member(k.key, s.value[k.id], buf, &used) != 0)
            return -2;
    if (fill_member("video_num", vamo_ipc_ring_buffer_video_channel_count(), buf, &used) != 0)
        return -2;
    if (s.extra_too_long) {
        PR_ERR("skill buf is not enough\n");
        return -2;
    }
    if (s.extra[0] && (fill_text(",", buf, &used) != 0 || fill_text(s.extra, buf, &used) != 0))
        return -2;
    return fill_text("}", buf, &used);
}

// The skill text as the cloud reads it (quotes unescaped); empty when it is no JSON object.
std::string cloud_text(const char *buf)
{
    std::string quoted = std::string("\"") + buf + "\"";
    cJSON *str = cJSON_ParseWithOpts(quoted.c_str(), nullptr, true);  // nothing after it
    std::string out;
    if (cJSON_IsString(str)) {
        cJSON *obj = cJSON_ParseWithOpts(str->valuestring, nullptr, true);
        if (cJSON_IsObject(obj))
            out = str->valuestring;
        cJSON_Delete(obj);
    }
    cJSON_Delete(str);
    return out;
}

}  // namespace

int __fill_skills(const char *fragment, int length, char *buf, int *used)
{
    if (!fragment || !buf || !used || length < 0 || *used < 0)
        return -2;
    if (*used + length >= IPC_SKILL_BUF_LEN) {
        PR_ERR("skill buf is not enough\n");
        return -2;
    }
    memcpy(buf + *used, fragment, size_t(length));
    *used += length;
    buf[*used] = '\0';
    return 0;
}

int vamo_ipc_skill_enable(int id, const void *value)
{
    if (id < 0 || id >= IPC_SKILL_COUNT) {
        PR_ERR("unknown skill(%d)\n", id);
        return 0;
    }
    if (!value) {
        PR_ERR("skill(%d) value is null", id);
        return -2;
    }
    lock_guard_t g(g_skills.lock);
    if (id != IPC_SKILL_EXTRA) {
        memcpy(&g_skills.value[id], value, sizeof(int32_t));
        return 0;
    }
    // A cut fragment would be broken JSON: a longer one is refused whole.
    const char *text = static_cast<const char *>(value);
    size_t len = strnlen(text, IPC_SKILL_EXTRA_MAX + 1);
    g_skills.extra_too_long = len > size_t(IPC_SKILL_EXTRA_MAX);
    if (g_skills.extra_too_long) {
        PR_ERR("skill(%d) text longer than %d", id, IPC_SKILL_EXTRA_MAX);
        g_skills.extra[0] = '\0';
        return -2;
    }
    memcpy(g_skills.extra, text, len + 1);
    return 0;
}

void vamo_ipc_upload_skills(void)
{
    skills_snapshot_t s = snapshot();
    char buf[IPC_SKILL_BUF_LEN];
    if (build_text(s, buf) != 0)
        return;
    PR_DEBUG("upload data: %s", buf);
    std::string text = cloud_text(buf);
    if (text.empty()) {
        PR_ERR("skill text is no JSON object, not sent");
        return;
    }
    int ret = http_dev_update_skill(nullptr, text.c_str());
    if (ret != 0)
        PR_ERR("skill update fail %d", ret);
}

void vamo_ipc_skills_reset(void)
{
    lock_guard_t g(g_skills.lock);
    memset(g_skills.value, 0, sizeof(g_skills.value));
    g_skills.extra[0] = '\0';
    g_skills.extra_too_long = false;
}
