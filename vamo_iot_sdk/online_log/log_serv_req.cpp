// The cloud's log requests (protocol 55): a raised log level, every log line copied to a UDP
// broadcast port of the LAN, or to the cloud's real-time log topic, each until its end time;
// and the QoS-0 publishers of the run-state and real-time texts.
//
// The log core calls its outputs for every line while it holds its own lock. An output that
// logged, or that waited for a lock some logging thread holds (the MQTT client's, the memory
// pool's), would deadlock; so the UDP output only sends on a socket, and the MQTT output only
// copies the line into a fixed queue that a worker thread of its own publishes. Lines the
// worker logs while publishing are not copied again.
#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "cmmod.h"
#include "log_serv_priv.h"
#include "mqc_app.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_time.h"

namespace {

constexpr const char *LAN_OUTPUT = "lanLog";
constexpr const char *MQTT_OUTPUT = "mqttRLog";
constexpr const char *REQ_LOCAL = "localLog";
constexpr const char *REQ_LAN = "lanLog";
constexpr const char *REQ_MQTT = "mqttRLog";
constexpr const char *REPLY_FORMAT = "{\"reqType\":\"%s\",\"data\":{\"ret\":%s}}";
constexpr const char *REPLY_NOT_SUPPORT = "not support";
constexpr uint32_t BROADCAST_ADDR = 0xFFFFFFFFu;
constexpr int RT_SLOTS = 64;
constexpr int RT_LINE_MAX = UNI_LOG_DEFAULT_BUF_SIZE;
constexpr int REPLY_LEN = 64;

struct log_req_t {
    std::mutex lock;  // the saved level and the socket's opening and closing
    int saved_level = -1;
    std::atomic<int> udp_fd{-1};
    std::atomic<uint16_t> udp_port{0};
    TIMER_MSG_S *local_tm = nullptr;
    TIMER_MSG_S *lan_tm = nullptr;
    TIMER_MSG_S *rt_tm = nullptr;
};

// Lines on their way to the real-time topic: fixed slots, so the output never allocates.
struct rt_queue_t {
    std::mutex lock;
    std::condition_variable ready;
    char slots[RT_SLOTS][RT_LINE_MAX + 1];
    uint32_t head = 0;
    uint32_t count = 0;
    uint32_t dropped = 0;
    bool worker = false;
};

log_req_t g_req;
thread_local bool t_in_output = false;  // this thread is inside one of the outputs
thread_local bool t_rt_worker = false;  // this thread publishes the real-time lines

rt_queue_t &rt_queue()
{
    static rt_queue_t *q = new rt_queue_t;  // never destroyed: the worker waits on it to the end
    return *q;
}

void reply(const char *type, bool ok)
{
    char buf[REPLY_LEN];
    snprintf(buf, sizeof(buf), REPLY_FORMAT, type, ok ? "true" : "false");
    mqc_prot_data_rept_seq_cb(uint32_t(LOG_SERV_PRO), buf, 0, 0, nullptr, nullptr);
}

// The time left until ts, as a timer interval (bounded to what the timer holds).
uint32_t interval_ms(uint32_t ts, uint32_t now)
{
    uint64_t ms = uint64_t(ts - now) * 1000u;
    return uint32_t(std::min<uint64_t>(ms, UINT32_MAX));
}

void lan_output(const char *line)
{
    if (t_in_output)
        return;
    int fd = g_req.udp_fd.load();
    if (fd < 0)
        return;  // no line may be logged from here: the log's lock is held
    t_in_output = true;
    unw_send_to(fd, line, uint32_t(strlen(line) + 1), BROADCAST_ADDR, g_req.udp_port.load());
    t_in_output = false;
}

void mqtt_output(const char *line)
{
    if (t_in_output || t_rt_worker)
        return;
    t_in_output = true;
    rt_queue_t &q = rt_queue();
    {
        std::lock_guard<std::mutex> g(q.lock);
        if (q.count == RT_SLOTS) {
            q.dropped++;
        } else {
            char *slot = q.slots[(q.head + q.count) % RT_SLOTS];
            size_t n = strnlen(line, RT_LINE_MAX);
            memcpy(slot, line, n);
            slot[n] = '\0';
            q.count++;
        }
    }
    q.ready.notify_one();
    t_in_output = false;
}

void rt_worker(void)
{
    t_rt_worker = true;
    rt_queue_t &q = rt_queue();
    static char line[RT_LINE_MAX + 1];
    for (;;) {
        {
            std::unique_lock<std::mutex> g(q.lock);
            q.ready.wait(g, [&q] { return q.count > 0; });
            memcpy(line, q.slots[q.head], sizeof(line));
            q.head = (q.head + 1) % RT_SLOTS;
            q.count--;
        }
        if (mqc_get_conn_stat() == 1 && log_store_topics_built())
            mqc_custom_pub_async(reinterpret_cast<const uint8_t *>(line), uint32_t(strlen(line)),
                                 log_store()->rt_topic, 0, 0, nullptr, nullptr);
    }
}

void start_rt_worker(void)
{
    rt_queue_t &q = rt_queue();
    std::lock_guard<std::mutex> g(q.lock);
    if (q.worker)
        return;
    std::thread(rt_worker).detach();
    q.worker = true;
}

// A number member, or false when missing.
bool number(cJSON *obj, const char *name, double *out)
{
    cJSON *n = cJSON_GetObjectItem(obj, name);
    if (!cJSON_IsNumber(n))
        return false;
    *out = n->valuedouble;
    return true;
}

// The end time of a request: false (refused and answered) when it is not ahead of now.
bool time_valid(const char *type, double ts, uint32_t now)
{
    if (ts > double(now) && ts <= double(UINT32_MAX))
        return true;
    PR_ERR("eff:%u <= curr:%u . time invalid", uint32_t(std::max(ts, 0.0)), now);
    reply(type, false);
    return false;
}

int local_log(cJSON *data, uint32_t now)
{
    double level, ts;
    if (!number(data, "level", &level) || !number(data, "ts", &ts)) {
        PR_ERR("level ts not in json");
        return OPRT_LOG_FIELD_MISSING;
    }
    if (!time_valid(REQ_LOCAL, ts, now))
        return OPRT_COM_ERROR;
    // A level the log cannot take would be answered as set: answered false instead.
    if (level < double(LOG_LEVEL_ERR) || level > double(LOG_LEVEL_TRACE) || !g_req.local_tm) {
        reply(REQ_LOCAL, false);
        return OPRT_COM_ERROR;
    }
    {
        std::lock_guard<std::mutex> g(g_req.lock);
        if (g_req.saved_level < 0) {
            int cur = UNI_LOG_DEFAULT_LEVEL;
            uni_log_get_level(&cur);
            g_req.saved_level = cur;
            PR_DEBUG("get default log level:%d", cur);
        }
    }
    uni_log_set_level(unsigned(level));
    PR_NOTICE("set log level:%d eff:%u curr:%u", int(level), uint32_t(ts), now);
    cmmod_start_tm_msg(g_req.local_tm, interval_ms(uint32_t(ts), now), 0);
    reply(REQ_LOCAL, true);
    return OPRT_OK;
}

int lan_log(cJSON *data, uint32_t now)
{
    double port, ts;
    if (!number(data, "port", &port) || !number(data, "ts", &ts)) {
        PR_ERR("port ts not in json");
        return OPRT_LOG_FIELD_MISSING;
    }
    if (!time_valid(REQ_LAN, ts, now))
        return OPRT_COM_ERROR;
    PR_NOTICE("udp log port:%d eff:%u curr:%u", int(port), uint32_t(ts), now);
    // A port no datagram can go to would be answered as opened: answered false instead.
    if (port < 1 || port > UINT16_MAX || !g_req.lan_tm) {
        reply(REQ_LAN, false);
        return OPRT_COM_ERROR;
    }
    {
        std::lock_guard<std::mutex> g(g_req.lock);
        g_req.udp_port.store(uint16_t(port));
        int fd = g_req.udp_fd.load();
        if (fd < 0) {
            fd = unw_socket_create(UNW_UDP);
            PR_DEBUG("open udp log fd:%d", fd);
            // No socket to send from: answered false rather than opened.
            if (fd < 0 || unw_set_broadcast(fd) != 0) {
                if (fd >= 0)
                    unw_close(fd);
                reply(REQ_LAN, false);
                return OPRT_COM_ERROR;
            }
            g_req.udp_fd.store(fd);
        } else {
            PR_DEBUG("udp log fd is opened. %d", fd);
        }
        uni_log_add_output(LAN_OUTPUT, lan_output);
    }
    cmmod_start_tm_msg(g_req.lan_tm, interval_ms(uint32_t(ts), now), 0);
    reply(REQ_LAN, true);
    return OPRT_OK;
}

int mqtt_log(cJSON *data, uint32_t now)
{
    double ts;
    if (!number(data, "ts", &ts)) {
        PR_ERR("ts not in json");
        return OPRT_LOG_FIELD_MISSING;
    }
    if (!time_valid(REQ_MQTT, ts, now))
        return OPRT_COM_ERROR;
    PR_NOTICE("mqtt log open eff:%u curr:%u", uint32_t(ts), now);
    // A copy with no topic to go to would be answered as opened: answered false instead.
    if (!log_store_build_topics() || !g_req.rt_tm) {
        reply(REQ_MQTT, false);
        return OPRT_COM_ERROR;
    }
    start_rt_worker();
    uni_log_add_output(MQTT_OUTPUT, mqtt_output);
    cmmod_start_tm_msg(g_req.rt_tm, interval_ms(uint32_t(ts), now), 0);
    reply(REQ_MQTT, true);
    return OPRT_OK;
}

int pub_qos0(const char *text, const char *topic, const char *name)
{
    if (!text || !text[0]) {
        PR_ERR("runstat log invalid");
        return OPRT_INVALID_PARM;
    }
    if (!log_store_build_topics()) {
        PR_ERR("%s topic is NULL", name);
        return OPRT_COM_ERROR;
    }
    if (mqc_get_conn_stat() != 1)
        return OPRT_MQC_OFFLINE;
    return mqc_custom_pub_async(reinterpret_cast<const uint8_t *>(text), uint32_t(strlen(text)), topic, 0, 0,
                                nullptr, nullptr);
}

}  // namespace

int log_req_create_timers(void)
{
    struct row {
        TIMER_MSG_S **slot;
        TM_MSG_CB cb;
    } rows[] = {{&g_req.local_tm, __tmm_local_log_timeout_cb},
                {&g_req.lan_tm, __tmm_lan_log_timeout_cb},
                {&g_req.rt_tm, __tmm_realtime_log_timeout_cb}};
    for (const row &r : rows) {
        int ret = cmmod_cr_tm_msg_hand(r.cb, nullptr, r.slot);
        if (ret != OPRT_OK)
            return ret;
    }
    std::lock_guard<std::mutex> g(g_req.lock);
    g_req.saved_level = -1;
    return OPRT_OK;
}

void log_req_release_timers(void)
{
    for (TIMER_MSG_S **tm : {&g_req.local_tm, &g_req.lan_tm, &g_req.rt_tm})
        if (*tm) {
            cmmod_release_tm_msg(*tm);
            *tm = nullptr;
        }
    uni_log_del_output(LAN_OUTPUT);
    uni_log_del_output(MQTT_OUTPUT);
    std::lock_guard<std::mutex> g(g_req.lock);
    int fd = g_req.udp_fd.exchange(-1);
    if (fd >= 0)
        unw_close(fd);
    if (g_req.saved_level >= 0)
        uni_log_set_level(unsigned(g_req.saved_level));
    g_req.saved_level = -1;
}

uint32_t log_req_rt_dropped(void)
{
    rt_queue_t &q = rt_queue();
    std::lock_guard<std::mutex> g(q.lock);
    return q.dropped;
}

void __tmm_local_log_timeout_cb(TIMER_MSG_S *)
{
    std::lock_guard<std::mutex> g(g_req.lock);
    if (g_req.saved_level < 0)
        return;
    PR_NOTICE("timeout. restore log level:%d", g_req.saved_level);
    uni_log_set_level(unsigned(g_req.saved_level));
    g_req.saved_level = -1;
}

void __tmm_lan_log_timeout_cb(TIMER_MSG_S *)
{
    std::lock_guard<std::mutex> g(g_req.lock);
    uni_log_del_output(LAN_OUTPUT);  // no line is being sent once this returns
    PR_NOTICE("timeout. close udp log");
    int fd = g_req.udp_fd.exchange(-1);
    if (fd >= 0) {
        unw_close(fd);
        PR_DEBUG("close udp log fd");
    } else {
        PR_DEBUG("udp log fd is closed. %d", fd);
    }
}

void __tmm_realtime_log_timeout_cb(TIMER_MSG_S *)
{
    uni_log_del_output(MQTT_OUTPUT);
    PR_NOTICE("timeout. close mqtt log");
}

int log_serv_handle_mqtt_req(cJSON *root)
{
    if (!root) {
        PR_ERR("input invalid");
        return OPRT_INVALID_PARM;
    }
    cJSON *body = cJSON_GetObjectItem(root, "data");
    cJSON *type = cJSON_GetObjectItem(body, "reqType");
    if (!cJSON_IsString(type)) {
        PR_ERR("reqType not in json");
        return OPRT_LOG_FIELD_MISSING;
    }
    cJSON *data = cJSON_GetObjectItem(body, "data");
    if (!cJSON_IsObject(data)) {
        PR_ERR("data not in json");
        return OPRT_LOG_FIELD_MISSING;
    }
    uint32_t now = uni_time_now_secs();
    if (strcmp(type->valuestring, REQ_LOCAL) == 0)
        return local_log(data, now);
    if (strcmp(type->valuestring, REQ_LAN) == 0)
        return lan_log(data, now);
    if (strcmp(type->valuestring, REQ_MQTT) == 0)
        return mqtt_log(data, now);
    mqc_prot_data_rept_seq_cb(uint32_t(LOG_SERV_PRO), REPLY_NOT_SUPPORT, 0, 0, nullptr, nullptr);
    return OPRT_OK;
}

int log_serv_upload_custom_runstat_log(const char *text)
{
    return pub_qos0(text, log_store()->runstat_topic, "runstat_topic");
}

int log_serv_upload_custom_realtime_log(const char *text)
{
    return pub_qos0(text, log_store()->rt_topic, "realtime_topic");
}
