// The direct-connect binding session (see direct_connect.h). The auth key, the derived password
// and the token are never logged.
#include "direct_connect.h"

#include <cjson/cJSON.h>
#include <mbedtls/md5.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "aes_inf.h"
#include "cmmod.h"
#include "frame_codec.h"
#include "gw_cntl.h"
#include "mem_pool.h"
#include "mqtt_client.h"
#include "uni_error.h"
#include "uni_log.h"

namespace {

constexpr int DIR_CON_PASSWD_LEN = 16;
constexpr int DIR_CON_CLIENT_ID_LEN = 64;
constexpr uint32_t DIR_CON_TLS = 1;

const direct_con_settings_t DEFAULTS = {
    {"p1-ay.vamocloud.com", "p1-eu.vamocloud.com", "p1-az.vamocloud.com"},
    "vpkr",
};

struct dir_con_t {
    std::atomic<int> started;
    std::atomic<int> token_received;
    DIR_CON_TOKEN_CB token_cb;
    char frame_key[AES128_KEY_LEN + 1];  // the pairing frames' key: the auth key's first 16 characters
    uint16_t token_msg;
    std::atomic<MQTT_HANDLE_S *> client;  // binds may come from several threads at once
    std::mutex token_lock;  // the buffer is filled in the client thread and read in cmmod
    char token[DIR_CON_TOKEN_BUF_LEN];
};
dir_con_t g_dc;

std::mutex g_settings_lock;
direct_con_settings_t g_settings = DEFAULTS;

bool fits(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// hex of MD5 digest bytes 4..11 of the auth key text.
void derive_passwd(const char *auth_key, char out[DIR_CON_PASSWD_LEN + 1])
{
    uint8_t sum[16];
    mbedtls_md5_ret(reinterpret_cast<const uint8_t *>(auth_key), strlen(auth_key), sum);
    for (int i = 0; i < DIR_CON_PASSWD_LEN / 2; i++)
        snprintf(out + 2 * i, 3, "%02x", sum[4 + i]);
    memset(sum, 0, sizeof(sum));
}

const char *broker_of(const char *region)
{
    if (strcasecmp(region, "AY") == 0)
        return g_settings.host[DIR_CON_AY];
    if (strcasecmp(region, "EU") == 0)
        return g_settings.host[DIR_CON_EU];
    return g_settings.host[DIR_CON_AZ];
}

void token_msg_cb(MSG_ENTRY_S *msg)
{
    if (msg && msg->pMsgData)
        Free(msg->pMsgData);
    char token[DIR_CON_TOKEN_BUF_LEN];
    {
        std::lock_guard<std::mutex> g(g_dc.token_lock);
        memcpy(token, g_dc.token, sizeof(token));
    }
    g_dc.token_received = 1;
    if (g_dc.token_cb)
        g_dc.token_cb(token);
    memset(token, 0, sizeof(token));
}

// The pairing message's text members, at least `min` characters long.
const char *member_text(const cJSON *obj, const char *name, size_t min)
{
    const char *v = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(obj, name));
    return v && strlen(v) >= min ? v : nullptr;
}

}  // namespace

const direct_con_settings_t *direct_con_settings_get(void) { return &g_settings; }

int direct_con_settings_set(const direct_con_settings_t *s)
{
    if (!s || !fits(s->reg_key, sizeof(s->reg_key)) || strlen(s->reg_key) != size_t(DIR_CON_REG_KEY_LEN))
        return OPRT_INVALID_PARM;
    for (const auto &h : s->host)
        if (!fits(h, sizeof(h)) || !h[0])
            return OPRT_INVALID_PARM;
    std::lock_guard<std::mutex> g(g_settings_lock);
    g_settings = *s;
    return OPRT_OK;
}

void direct_con_settings_reset(void)
{
    std::lock_guard<std::mutex> g(g_settings_lock);
    g_settings = DEFAULTS;
}

int direct_connect_vamo_cloud(const direct_con_param_t *param)
{
    if (!param || !param->uuid || !param->auth_key || !param->region || !param->token_cb) {
        PR_ERR("input is invalid");
        return OPRT_INVALID_PARM;
    }
    if (g_dc.started.exchange(1)) {
        PR_NOTICE("direct is inited already");
        return OPRT_OK;
    }
    // The frame codec takes only a key text of 16 characters: a session under a shorter auth
    // key would connect and never decode a pairing message.
    if (strnlen(param->auth_key, AES128_KEY_LEN) < size_t(AES128_KEY_LEN)) {
        PR_ERR("input is invalid");
        return OPRT_INVALID_PARM;
    }
    g_dc.token_cb = param->token_cb;
    memcpy(g_dc.frame_key, param->auth_key, AES128_KEY_LEN);
    g_dc.frame_key[AES128_KEY_LEN] = '\0';
    PR_NOTICE("dir connect vamo_cloud begin..");
    uint16_t id = GW_MSG_ID_NONE;
    int ret = cmmod_take_free_msgid(token_msg_cb, &id);
    if (ret != OPRT_OK) {
        PR_ERR("cmmod_get_free_msgid fail %d ", ret);
        return ret;
    }
    g_dc.token_msg = id;
    char host[DIR_CON_HOST_LEN + 1];
    {
        std::lock_guard<std::mutex> g(g_settings_lock);
        strcpy(host, broker_of(param->region));
    }
    char topic[DIR_CON_TOPIC_LEN];
    snprintf(topic, sizeof(topic), "d/ai/%s", param->uuid);
    PR_NOTICE("direct connect MQTT URL:%s Port:%d Sub:%s", host, DIR_CON_PORT, topic);
    char passwd[DIR_CON_PASSWD_LEN + 1];
    derive_passwd(param->auth_key, passwd);
    auto *client_id = static_cast<char *>(Malloc(DIR_CON_CLIENT_ID_LEN));
    if (!client_id) {
        PR_ERR("malloc fail. %d", DIR_CON_CLIENT_ID_LEN);
        memset(passwd, 0, sizeof(passwd));
        return OPRT_MALLOC_FAILED;
    }
    snprintf(client_id, DIR_CON_CLIENT_ID_LEN, "acon_%s", param->uuid);
    MQTT_CONN_INFO_S info = {topic, client_id, client_id, passwd};
    const char *hosts[] = {host};
    // The password crosses only TLS, whatever addresses the record holds.
    MQTT_HANDLE_S *client = nullptr;
    ret = create_mqtt_hand(hosts, 1, DIR_CON_PORT, DIR_CON_TLS, &info, 0, __direct_connect_mqtt_recv, &client);
    memset(passwd, 0, sizeof(passwd));
    Free(client_id);
    if (ret != OPRT_OK) {
        PR_ERR("create_mqtt_hand error:%d", ret);
        return ret;
    }
    mqtt_register_cb(client, __direct_connect_mqtt_conn_cb, __direct_connect_mqtt_disconn_cb,
                     __direct_connect_mqtt_conn_deny_cb, []() { return 1; }, nullptr);
    ret = mqtt_client_start(client, DIR_CON_THREAD);
    if (ret != OPRT_OK) {
        mqtt_client_destroy(client);
        PR_ERR("mqtt client start fail. %d", ret);
        return ret;
    }
    g_dc.client = client;
    PR_NOTICE("direct mqtt client start success");
    return OPRT_OK;
}

int direct_connect_quit(void)
{
    // A quit client releases itself once its thread has ended: it is asked once, and every
    // later bind finds it stopped.
    MQTT_HANDLE_S *client = g_dc.client.exchange(nullptr);
    if (!client)
        return OPRT_OK;
    return mqtt_client_quit(client);
}

int direct_connect_get_status(void)
{
    if (g_dc.token_received)
        return DIR_CON_TOKEN_RECEIVED;
    return g_dc.started ? DIR_CON_WAITING : DIR_CON_NOT_STARTED;
}

void __direct_connect_mqtt_conn_cb(void) { PR_NOTICE("direct connect mqtt connected success"); }

void __direct_connect_mqtt_disconn_cb(void) { PR_NOTICE("direct connect mqtt is disconnected"); }

void __direct_connect_mqtt_conn_deny_cb(uint8_t deny_times)
{
    PR_ERR("direct connect mqtt connect deny times:%d", deny_times);
}

void __direct_connect_mqtt_recv(uint8_t *data, uint32_t len)
{
    // The pairing frames are keyed with the auth key's first 16 characters, handed to the codec
    // directly: the local-key field of the record is not borrowed.
    char key[AES128_KEY_LEN + 1];
    memcpy(key, g_dc.frame_key, sizeof(key));
    char *text = nullptr;
    int ret = parse_data_with_key(FRAME_CH_MQTT, data, len, key, &text);
    memset(key, 0, sizeof(key));
    if (ret != OPRT_OK) {
        PR_ERR("parse_data_with_cmd error:%d", ret);
        return;
    }
    cJSON *root = cJSON_Parse(text);
    if (!root) {
        PR_ERR("parse error data is %s", "(not JSON)");
        Free(text);
        return;
    }
    Free(text);
    const cJSON *d = cJSON_GetObjectItemCaseSensitive(root, "data");
    const cJSON *pro = cJSON_GetObjectItemCaseSensitive(root, "protocol");
    if (!cJSON_IsObject(d) || !cJSON_IsNumber(pro)) {
        PR_ERR("param is no correct");
        cJSON_Delete(root);
        return;
    }
    if (pro->valueint != DIR_CON_PROTOCOL) {
        PR_ERR("mqtt protocol is not 46. %d", pro->valueint);
        cJSON_Delete(root);
        return;
    }
    // Region and token are cut to 2 and 8 characters; shorter ones cannot fill the bind text.
    const char *region = member_text(d, "region", GW_REGION_LEN);
    const char *token = member_text(d, "token", GW_TOKEN_LEN);
    if (!region || !token) {
        PR_ERR("param is no correct");
        cJSON_Delete(root);
        return;
    }
    {
        std::lock_guard<std::mutex> g(g_dc.token_lock);
        char reg_key[DIR_CON_REG_KEY_LEN + 1];
        {
            std::lock_guard<std::mutex> s(g_settings_lock);
            memcpy(reg_key, g_settings.reg_key, sizeof(reg_key));
        }
        memset(g_dc.token, 0, sizeof(g_dc.token));
        memcpy(g_dc.token, region, GW_REGION_LEN);
        memcpy(g_dc.token + GW_REGION_LEN, token, GW_TOKEN_LEN);
        memcpy(g_dc.token + GW_REGION_LEN + GW_TOKEN_LEN, reg_key, DIR_CON_REG_KEY_LEN);
    }
    cJSON_Delete(root);
    int post = cmmod_post_msg(g_dc.token_msg, nullptr, 0);
    if (post != OPRT_OK)
        PR_ERR("cmmod_post_msg error:%d", post);
}
