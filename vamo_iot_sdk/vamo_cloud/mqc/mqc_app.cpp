// The MQTT session with the cloud broker: start, session callbacks, the receive path with its
// checks and dispatch by protocol number, topic helpers and the raw low-power packets. The
// replay check of received frames is mqc_replay.cpp.
#include <cjson/cJSON.h>
#include <mbedtls/md5.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "../https/iot_http_actions.h"
#include "../https/iot_httpc.h"
#include "frame_codec.h"
#include "gw_cntl.h"
#include "ipc_mqc.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "mqc_proto_priv.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"
#include "vamo_iot_api.h"

namespace {

constexpr int PERMIT_GO = 1;
constexpr int PERMIT_BACKOFF = 0;
constexpr int PERMIT_SHORT_SLEEP = -1;
constexpr uint8_t DENY_QUERY_FROM = 3;  // the third refusal in a row asks the cloud why
constexpr uint8_t WAKEUP_HEAD[] = {0x30, 0x07, 0x00, 0x01, 'w'};
constexpr uint8_t HEARTBEAT_PKT[MQC_HEARTBEAT_LEN] = {0xF0, 0x00};
static_assert(sizeof(WAKEUP_HEAD) + 4 == MQC_WAKEUP_LEN, "wake-up packet: head and a 4-byte CRC");
constexpr size_t ACK_BODY_LEN = 64;

struct mqc_app_cntl_t {
    // Published once the session runs, after every other field is set: other threads (the
    // publishers, the LAN thread) read it, and a handle they can see is never released.
    std::atomic<MQTT_HANDLE_S *> hand;
    char pub_topic[MQC_TOPIC_LEN];
    int32_t time_check;
    int32_t valid_time_fetched;
    uint32_t valid_time;
    mqc_handler_t handlers[MQC_HANDLER_MAX];
    uint32_t handler_cnt;
};

mqc_app_cntl_t g_mqc;
log_seq *g_lowpower_seq;
// Held by the start from before the client thread runs until its handle is published: the
// session's own callbacks that reach the handle (the state the connected callback's DP sync and
// status report read, the acknowledgement of a received message) wait for it, so a connection
// made while the starting thread is held up is still seen as one.
std::mutex g_start_gate;

void wait_for_start(void) { std::lock_guard<std::mutex> g(g_start_gate); }

const char *dev_id(void) { return get_gw_cntl()->gw_if.id; }

MQTT_HANDLE_S *session_hand(void) { return g_mqc.hand.load(std::memory_order_acquire); }

// Clears the record but its handle, which is only ever published by a successful start.
void cntl_clear(void)
{
    memset(g_mqc.pub_topic, 0, sizeof(g_mqc.pub_topic));
    g_mqc.time_check = 0;
    g_mqc.valid_time_fetched = 0;
    g_mqc.valid_time = 0;
    memset(g_mqc.handlers, 0, sizeof(g_mqc.handlers));
    g_mqc.handler_cnt = 0;
}

// The session's second topic, "/av/d/" + device id, subscribed with the main one at every connect.
void av_topic_make(char *out, size_t size)
{
    snprintf(out, size, "%s%s", MQC_AV_TOPIC, dev_id());
}

// Asks the cloud whether the device still exists and follows its answer; the post's result.
int follow_delete_status(int *status_out)
{
    int status = -1;
    int ret = http_gw_get_delete_status(&status);
    if (status_out)
        *status_out = status;
    if (ret != 0)
        return ret;
    uint8_t type = 0;
    if (status == HTTP_DEL_STATUS_RESET) {
        PR_NOTICE("gateway is unregistered");
        int op = gw_unregister(&type);
        if (op != 0)
            PR_ERR("gw_unregister error:%d", op);
        return op == 0 ? 0 : op;
    }
    if (status == HTTP_DEL_STATUS_NOT_EXISTS) {
        PR_NOTICE("gateway is unactived");
        int op = gw_unactive(&type);
        if (op != 0)
            PR_ERR("gw_unactive error:%d", op);
        return op == 0 ? 0 : op;
    }
    return 1;  // known to the cloud: nothing to follow
}

int __mqc_permit_cb(void)
{
    auto permit = get_gw_cntl()->gw_cbs.permit_mqtt_connect;
    int ret = permit ? permit() : -1;
    if (ret != 0) {
        PR_ERR("iot_permit_mqtt_connect_cb called ret:%d", ret);
        return PERMIT_SHORT_SLEEP;
    }
    int nw = get_gw_nw_status();
    if (nw == GNS_WAN_INVALID) {
        PR_ERR("get_gw_nw_status:%d", nw);
        return PERMIT_SHORT_SLEEP;
    }
    if (g_mqc.time_check != 1 || g_mqc.valid_time_fetched)
        return PERMIT_GO;
    PR_DEBUG("begin to get pr mcd...");
    cJSON *result = nullptr;
    ret = http_dynamic_cfg_get(&result);
    if (ret == IOT_ERR_GW_NOT_EXISTS) {
        PR_ERR("the gateway is not exist");
        int status = -1;
        int op = follow_delete_status(&status);
        if (status == HTTP_DEL_STATUS_RESET || status == HTTP_DEL_STATUS_NOT_EXISTS)
            return op == 0 ? PERMIT_GO : PERMIT_BACKOFF;
        PR_ERR("gateway get delete status fail. ret:%d status:%d", op, status);
        return op >= 0 ? PERMIT_GO : PERMIT_BACKOFF;
    }
    if (ret != 0)
        return PERMIT_BACKOFF;
    cJSON *vt = cJSON_GetObjectItem(result, "validTime");
    int answer = PERMIT_BACKOFF;
    if (cJSON_IsNumber(vt) && vt->valuedouble >= 0) {
        g_mqc.valid_time = uint32_t(vt->valuedouble);
        g_mqc.valid_time_fetched = 1;
        PR_DEBUG("get pr mcd success. limit:%u", g_mqc.valid_time);
        answer = PERMIT_GO;
    } else {
        PR_ERR("validTime is Not In Response");
    }
    cJSON_Delete(result);
    return answer;
}

void __mqc_conn_cb(void)
{
    wait_for_start();
    PR_NOTICE("mqtt connected success");
    sf_start_dp_sync_timer();
    gw_mqtt_stat_notify(1);
}

void __mqc_disconn_cb(void)
{
    PR_NOTICE("mqtt is disconnected");
    gw_mqtt_stat_notify(0);
}

void __mqc_conn_deny_cb(uint8_t deny_times)
{
    PR_ERR("mqtt connect deny times:%d", deny_times);
    if (deny_times < DENY_QUERY_FROM)
        return;
    int status = -1;
    int ret = follow_delete_status(&status);
    if (status != HTTP_DEL_STATUS_RESET && status != HTTP_DEL_STATUS_NOT_EXISTS)
        PR_ERR("gateway get delete status ret:%d status:%d", ret, status);
}

void __mqc_before_conn_cb(void)
{
    MQTT_HANDLE_S *h = session_hand();
    if (!h)
        return;  // the start has not published it yet: the user name given at creation stands
    char user[MQC_USER_MAX + 1];
    snprintf(user, sizeof(user), "%s", dev_id());
    mqtt_set_user_passwd(h, user, nullptr);
}

bool time_out_of_window(uint32_t t)
{
    uint32_t now = uni_time_now_secs();
    uint32_t lmt = g_mqc.valid_time;
    bool late = now >= t && now - t > lmt;
    bool early = t > now && t - now > lmt;
    if (late || early)
        PR_ERR("cmd_time:0x%x cur_time:0x%x set_lmt:0x%x", t, now, lmt);
    return late || early;
}

// The acknowledgement body {"ackId":ID}: an ID too long for the 64-byte body is cut, and
// the body stays well-formed JSON whatever the ID holds.
void send_ack(const char *ack_id)
{
    size_t n = strnlen(ack_id, ACK_BODY_LEN);
    char part[ACK_BODY_LEN + 1];
    for (;; n--) {
        memcpy(part, ack_id, n);
        part[n] = '\0';
        cJSON *o = cJSON_CreateObject();
        if (!o || !cJSON_AddStringToObject(o, "ackId", part)) {
            cJSON_Delete(o);
            return;
        }
        char *text = cJSON_PrintUnformatted(o);
        cJSON_Delete(o);
        if (!text)
            return;
        if (strlen(text) < ACK_BODY_LEN || n == 0) {
            mqc_prot_data_rept_seq_cb(PRO_ACK, text, 0, 0, nullptr, nullptr);
            cJSON_free(text);
            return;
        }
        cJSON_free(text);
    }
}

void __mqc_app_recv(uint8_t *data, uint32_t len)
{
    if (get_gw_ext_stat() == EXT_GW_UPGRD) {
        PR_NOTICE("gateway at upgrade status");
        return;
    }
    wait_for_start();
    char *text = nullptr;
    cJSON *root = mqc_decode_msg(data, len, &text);
    if (!root)
        return;
    // The command time as an unsigned word; cJSON's integer reading is bounded, so any member
    // converts safely (a non-number reads 0).
    uint32_t t = static_cast<uint32_t>(cJSON_GetObjectItem(root, "t")->valueint);
    if (g_mqc.time_check != 1 || !time_out_of_window(t)) {
        cJSON *ack = cJSON_GetObjectItem(root, "ackId");
        if (cJSON_IsString(ack))
            send_ack(ack->valuestring);
        mqc_dispatch(g_mqc.handlers, g_mqc.handler_cnt, root, text, true);
    }
    cJSON_Delete(root);
    Free(text);
}

void lowpower_err_log_seq_cb(log_seq *ls, uint32_t err_time, uint8_t erc)
{
    log_serv_handle_err_log_seq_cb(ls, err_time, erc);
}

}  // namespace

cJSON *mqc_decode_msg(uint8_t *data, uint32_t len, char **text)
{
    *text = nullptr;
    int ret = parse_data_with_cmd(FRAME_CH_MQTT, data, len, text);
    if (ret != 0) {
        PR_ERR("parse_data_with_cmd error:%d", ret);
        return nullptr;
    }
    cJSON *root = cJSON_Parse(*text);
    if (!root) {
        PR_ERR("parse error data is %s", *text);
    } else if (!cJSON_GetObjectItem(root, "protocol") || !cJSON_GetObjectItem(root, "t") ||
               !cJSON_GetObjectItem(root, "data")) {
        PR_ERR("param is no correct");
        cJSON_Delete(root);
        root = nullptr;
    }
    if (!root) {
        Free(*text);
        *text = nullptr;
    }
    return root;
}

void mqc_dispatch(const mqc_handler_t *rows, uint32_t cnt, cJSON *root, const char *text, bool with_counts)
{
    int32_t num = cJSON_GetObjectItem(root, "protocol")->valueint;
    int op_ret = -1;
    uint32_t i = 0;
    for (; i < cnt; i++)
        if (rows[i].pro == num) {
            op_ret = rows[i].handler(root);
            break;
        }
    if (i == cnt || op_ret != 0) {
        if (with_counts)
            PR_ERR("MQ Not Find %d Or Handler Err cnt:%d op_ret:%d", num, cnt, op_ret);
        else
            PR_ERR("MQ Not Find %d Or Handler Err", num);
        PR_ERR("error:%s", text);
    }
}

// The broker host of a URL text: a "scheme://" front and a ":port" tail are not part of it.
void mqc_url_host(const char *url, char *out, size_t size)
{
    const char *p = strstr(url, "://");
    p = p ? p + 3 : url;
    size_t n = strcspn(p, ":/");
    if (n >= size)
        n = size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
}

int mqc_make_passwd(const char *sec_key, char out[MQC_PASSWD_LEN + 1])
{
    if (!sec_key || !out)
        return OPRT_INVALID_PARM;
    uint8_t sum[16];
    if (mbedtls_md5_ret(reinterpret_cast<const uint8_t *>(sec_key), strlen(sec_key), sum) != 0)
        return OPRT_COM_ERROR;
    for (int i = 0; i < 8; i++)
        snprintf(out + 2 * i, 3, "%02x", sum[4 + i]);
    memset(sum, 0, sizeof(sum));
    return OPRT_OK;
}

int mqc_app_init(int time_check)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (gw->gw_wsm.stat < GW_ACTIVATED) {
        PR_ERR("mqtt start fail, dev not actived. %d", gw->gw_wsm.stat);
        return OPRT_COM_ERROR;
    }
    if (session_hand()) {
        PR_NOTICE("mqc app is already inited");
        return OPRT_OK;
    }
    cntl_clear();
    const gw_actv_if &actv = gw->gw_actv;
    uint32_t tls = actv.mqs_url[0] ? 1 : 0;
    const char *url = tls ? actv.mqs_url : actv.mq_url;
    if (!url[0]) {
        PR_ERR("mqtt url is null");
        return OPRT_COM_ERROR;
    }
    uint16_t port = tls ? MQC_TLS_PORT : MQC_PLAIN_PORT;
    char host[GW_URL_LEN + 1];
    mqc_url_host(url, host, sizeof(host));
    PR_NOTICE("MQTT Protocol URL:%s Port:%d", host, port);
    g_mqc.time_check = time_check;
    // TLS is always built in: the validity window and the replay check stay off.
    g_mqc.time_check = 0;
    PR_NOTICE("TLS in not disable. disable mqtt time check");
    mqc_replay_reset(g_mqc.time_check);

    char user[MQC_USER_MAX + 1];
    snprintf(user, sizeof(user), "%s", gw->gw_if.id);
    if (tls)
        PR_DEBUG("TLS Mode is NOT TLS_DISABLE:%d .set username = gwid", tls);
    char passwd[MQC_PASSWD_LEN + 1];
    int ret = mqc_make_passwd(actv.key, passwd);
    if (ret != 0)
        return ret;
    char in_topic[MQC_TOPIC_LEN];
    snprintf(in_topic, sizeof(in_topic), "%s%s", MQC_IN_TOPIC, gw->gw_if.id);
    const char *hosts[] = {host};
    MQTT_CONN_INFO_S info = {in_topic, gw->gw_if.id, user, passwd};
    MQTT_HANDLE_S *hand = nullptr;
    ret = create_mqtt_hand(hosts, 1, port, tls, &info, 0, __mqc_app_recv, &hand);
    memset(passwd, 0, sizeof(passwd));
    if (ret != 0) {
        PR_ERR("create_mqtt_hand error:%d", ret);
        return ret;
    }
    mqtt_register_cb(hand, __mqc_conn_cb, __mqc_disconn_cb, __mqc_conn_deny_cb, __mqc_permit_cb, __mqc_before_conn_cb);
    char av_topic[MQC_TOPIC_LEN];
    av_topic_make(av_topic, sizeof(av_topic));
    ret = mqtt_add_topic_without_subcribe(hand, av_topic);
    snprintf(g_mqc.pub_topic, sizeof(g_mqc.pub_topic), "%s%s", MQC_OUT_TOPIC, gw->gw_if.id);
    if (ret == 0) {
        iot_register_extra_mqt_cb();  // the camera layer's rows come first
        ret = mqc_proto_register_all();
    }
    if (ret == 0) {
        std::lock_guard<std::mutex> gate(g_start_gate);
        ret = mqtt_client_start(hand, MQC_THREAD_NAME);
        if (ret == 0)
            g_mqc.hand.store(hand, std::memory_order_release);
    }
    if (ret != 0) {
        mqtt_client_destroy(hand);  // never published, its thread never ran: nobody holds it
        cntl_clear();
        return ret;
    }
    return OPRT_OK;
}

int mqc_app_register_cb(int32_t pro, MQC_PROTO_HANDLER handler)
{
    if (!handler)
        return OPRT_INVALID_PARM;
    if (g_mqc.handler_cnt >= uint32_t(MQC_HANDLER_MAX)) {
        PR_ERR("cannot register cbs. reach max %d", MQC_HANDLER_MAX);
        return OPRT_INVALID_PARM;
    }
    g_mqc.handlers[g_mqc.handler_cnt++] = {pro, handler};
    return OPRT_OK;
}

MQTT_HANDLE_S *mqc_get_client(void) { return session_hand(); }
const char *mqc_get_pub_topic(void) { return g_mqc.pub_topic; }

int mqc_get_conn_stat(void)
{
    MQTT_HANDLE_S *h = session_hand();
    return h && mqtt_is_connected(h) == 1 ? 1 : 0;
}

int mqc_get_mqtt_socket_fd(void) { return mqc_get_conn_stat() == 1 ? mqtt_get_socket_fd(session_hand()) : -1; }

int mqc_book_wakeup_topic(void)
{
    if (mqc_get_conn_stat() != 1)
        return OPRT_MQC_OFFLINE;
    if (!g_lowpower_seq) {
        int ret = create_log_seq("lowpower", lowpower_err_log_seq_cb, &g_lowpower_seq);
        if (ret != 0)
            PR_ERR("create log seq <lowpower> fail..%d", ret);
    }
    char topic[MQC_TOPIC_LEN];
    snprintf(topic, sizeof(topic), "%s%s", MQC_WAKEUP_TOPIC, dev_id());
    return mqtt_book_wakeup_topic(session_hand(), topic) == 0 ? OPRT_OK : OPRT_COM_ERROR;
}

int mqc_book_additional_topic(const char *topic)
{
    MQTT_HANDLE_S *h = session_hand();
    if (!topic || !h)
        return OPRT_COM_ERROR;
    return mqtt_book_additional_topic(h, topic) == 0 ? OPRT_OK : OPRT_COM_ERROR;
}

int mqc_add_topic(const char *topic)
{
    MQTT_HANDLE_S *h = session_hand();
    if (!topic || !h)
        return OPRT_COM_ERROR;
    return mqtt_add_topic_without_subcribe(h, topic);
}

int mqc_get_wakeup_data(uint8_t *buf, uint32_t *len)
{
    if (!buf || !len) {
        PR_ERR("input is null");
        return OPRT_INVALID_PARM;
    }
    if (*len < MQC_WAKEUP_LEN) {
        PR_ERR("the size of arr is too small  %u < 9", *len);
        return OPRT_INVALID_PARM;
    }
    const char *lk = get_gw_cntl()->gw_actv.lckey;
    uint32_t crc = frame_crc32(reinterpret_cast<const uint8_t *>(lk), uint32_t(strlen(lk)));
    memcpy(buf, WAKEUP_HEAD, sizeof(WAKEUP_HEAD));
    for (int i = 0; i < 4; i++)
        buf[sizeof(WAKEUP_HEAD) + i] = uint8_t(crc >> (24 - 8 * i));
    *len = MQC_WAKEUP_LEN;
    return OPRT_OK;
}

int mqc_get_heartbeat_data(uint8_t *buf, uint32_t *len)
{
    if (!buf || !len) {
        PR_ERR("input is null");
        return OPRT_INVALID_PARM;
    }
    if (*len < MQC_HEARTBEAT_LEN) {
        PR_ERR("the size of arr is too small  %u < 2", *len);
        return OPRT_INVALID_PARM;
    }
    memcpy(buf, HEARTBEAT_PKT, MQC_HEARTBEAT_LEN);
    *len = MQC_HEARTBEAT_LEN;
    return OPRT_OK;
}

int mqc_send_ping(void)
{
    MQTT_HANDLE_S *h = session_hand();
    return h ? mqtt_send_ping(h) : OPRT_COM_ERROR;
}

int mqc_close_conn(void)
{
    MQTT_HANDLE_S *h = session_hand();
    if (!h)
        return OPRT_COM_ERROR;
    mqtt_close_conn(h);
    return OPRT_OK;
}
