// The moto registry: camera-layer modules register by name and receive the moto messages
// (protocol 312) whose msg.mode names them; they publish to moto peers and subscribe the
// device's "/av/d/" topic on demand. One record, guarded by the moto mutex.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "ipc_mqc.h"
#include "mqc_app.h"
#include "uni_error.h"
#include "uni_log.h"

namespace {

MotoMqttOps g_moto;
std::mutex g_moto_lock;

int moto_init_hook(void) { return OPRT_OK; }

// Takes the device id of the gateway record into the registry; false while it has none.
bool take_dev_id(void)
{
    const char *id = get_gw_cntl()->gw_if.id;
    if (!id[0])
        return false;
    snprintf(g_moto.dev_id, sizeof(g_moto.dev_id), "%s", id);
    return true;
}

}  // namespace

MotoMqttOps *GetMotoMqttIntf(void)
{
    std::lock_guard<std::mutex> g(g_moto_lock);
    if (!g_moto.inited) {
        g_moto.booked = 0;
        g_moto.init = moto_init_hook;
        g_moto.book_topic_force = MotoMqttBookTopicForce;
        g_moto.publish = MotoPublishMqttMsg;
        g_moto.module_regist = MotoModuleRegist;
        vamo_ipc_moto_msg_register_cb(MotoMqttMessage);
        g_moto.inited = 1;
    }
    return &g_moto;
}

int MotoModuleRegist(const char *name, MOTO_MODULE_CB cb)
{
    if (!name || strlen(name) > size_t(MOTO_NAME_MAX) || !cb) {
        PR_ERR("param err");
        return OPRT_INVALID_PARM;
    }
    std::lock_guard<std::mutex> g(g_moto_lock);
    for (auto &m : g_moto.modules) {
        if (m.name[0] && strcmp(m.name, name) == 0) {
            if (!m.cb)
                m.cb = cb;
            return OPRT_OK;
        }
    }
    for (auto &m : g_moto.modules) {
        if (!m.name[0]) {
            snprintf(m.name, sizeof(m.name), "%s", name);
            m.cb = cb;
            return OPRT_OK;
        }
    }
    return OPRT_COM_ERROR;
}

int MotoMqttBookTopicForce(void)
{
    std::lock_guard<std::mutex> g(g_moto_lock);
    if (!g_moto.topic[0]) {
        if (!take_dev_id()) {
            PR_ERR("unlikely error");
            return OPRT_COM_ERROR;
        }
        snprintf(g_moto.topic, sizeof(g_moto.topic), "%s%s", MQC_AV_TOPIC, g_moto.dev_id);
    }
    PR_DEBUG("book topic start");
    int ret = mqc_book_additional_topic(g_moto.topic);
    if (ret != 0) {
        PR_ERR("book topic %s fail, ret %d", g_moto.topic, ret);
        return ret;
    }
    g_moto.booked = 1;
    PR_DEBUG("book topic done");
    return OPRT_OK;
}

int MotoPublishMqttMsg(const char *moto_id, uint32_t pro, const char *body)
{
    if (!moto_id || !body)
        return OPRT_INVALID_PARM;
    if (strlen(moto_id) > size_t(MOTO_ID_MAX)) {
        PR_ERR("MotoId too len, id:%s", moto_id);
        return OPRT_INVALID_PARM;
    }
    char topic[MOTO_TOPIC_LEN];
    {
        std::lock_guard<std::mutex> g(g_moto_lock);
        if (!take_dev_id()) {
            PR_ERR("unlikely error");
            return OPRT_COM_ERROR;
        }
        snprintf(topic, sizeof(topic), "%s%s/d/%s", MOTO_PEER_TOPIC, moto_id, g_moto.dev_id);
    }
    PR_DEBUG("Send mqtt to topic:%s", topic);
    return mqc_send_mqtt_msg_with_topic(topic, pro, body);
}

// Runs in the MQTT client thread. The matching entry is looked up under the moto mutex (a
// registration may be writing a name meanwhile); the module is called outside it, so a
// module may publish or register from its callback.
void MotoMqttMessage(cJSON *data)
{
    if (!data) {
        PR_ERR("null mqtt message");
        return;
    }
    cJSON *msg = cJSON_GetObjectItem(data, "msg");
    if (!msg) {
        PR_ERR("No msg in message");
        return;
    }
    const char *mode = cJSON_GetStringValue(cJSON_GetObjectItem(msg, "mode"));
    if (!mode) {
        PR_ERR("No mode in msg");
        return;
    }
    MOTO_MODULE_CB cb = nullptr;
    {
        std::lock_guard<std::mutex> g(g_moto_lock);
        for (const auto &m : g_moto.modules) {
            if (m.name[0] && m.cb && strcmp(m.name, mode) == 0) {
                cb = m.cb;
                break;
            }
        }
    }
    if (!cb) {
        PR_ERR("no module recv the msg");
        return;
    }
    cb(data);
}
