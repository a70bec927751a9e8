// The MQTT client: one broker connection kept alive by its own control thread (resolve,
// TCP and optional TLS, CONNECT, one SUBSCRIBE, receive and dispatch, keep-alive pings,
// back-off and reconnect), QoS 1 publishing with acknowledgement tracking, topic operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "mqtt_coder.h"
#include "msg_queue.h"
#include "uni_thread.h"
#include "vamo_tls.h"

constexpr uint32_t MQTT_RECV_BUF_LEN = 512;
constexpr uint32_t MQTT_PACKET_MAX = 16384;
constexpr int MQTT_QOS_SLOTS = 8;
constexpr uint32_t MQTT_QOS_TIMEOUT_DEFAULT_S = 15;
constexpr uint32_t MQTT_QOS_CHECK_MS = 500;
constexpr uint32_t MQTT_QOS_TIMEOUTS_TO_CLOSE = 3;
constexpr uint32_t MQTT_RESP_TIMEOUT_MS = 42000;
constexpr uint16_t MQTT_KEEPALIVE_FALLBACK = 60;
constexpr uint32_t MQTT_BACKOFF_CAP_MS = 300000;
// The longest one write waits for room in the connection (board time): the screens report
// from the GUI thread, whose watchdog allows 1.5 s, and may queue behind one other writer.
constexpr uint32_t MQTT_SEND_BOUND_MS = 200;
constexpr int MQTT_ERR_QOS_TIMEOUT = -926;
constexpr int MQTT_ERR_SOCKET = -701;
constexpr int MQTT_ERR_SOCKOPT = -702;
constexpr int MQTT_ERR_CONNECT = -703;

enum MQTT_STATE_E : uint32_t {
    MQTT_ST_RESOLVE = 0,
    MQTT_ST_CONNECT = 1,
    MQTT_ST_SEND_CONNECT = 2,
    MQTT_ST_WAIT_CONNACK = 3,
    MQTT_ST_SUBSCRIBE = 4,
    MQTT_ST_WAIT_SUBACK = 6,
    MQTT_ST_CONNECTED = 7,
    MQTT_ST_QUIT = 8,
    MQTT_ST_QUIT_DONE = 9,
};

struct MQTT_CONN_INFO_S {
    const char *subcribe_topic;
    const char *client_id;
    const char *user_name;
    const char *password;  // may be absent
};

using MQTT_DATA_CB = void (*)(uint8_t *data, uint32_t len);
using MQTT_EVENT_CB = void (*)(void);
using MQTT_DENY_CB = void (*)(uint8_t deny_times);
using MQTT_PERMIT_CB = int (*)(void);
using MQTT_ACK_CB = void (*)(int result, void *arg);

// The device core's timer-message forwarder ("cmmod" module): creates a stopped timer
// message whose expiries run cb in that module's thread.
using MQTT_TM_MSG_CREATOR = int (*)(TM_MSG_CB cb, void *data, TIMER_MSG_S **out);
void mqtt_reg_tm_msg_creator(MQTT_TM_MSG_CREATOR creator);

struct MQMDE_S {
    uint16_t packet_id;
    MQTT_ACK_CB cb;
    void *arg;
    uint64_t send_ms;  // uptime in ms: whole seconds would let a time-out fire up to 1 s early
    uint32_t timeout;  // seconds
};

struct MQTT_HANDLE_S {
    MQTT_CODER_S coder;  // sock_info is the client while a connection is open
    VAMO_TLS_HANDLE tls;
    uint32_t tls_flag;
    int32_t fd;
    uint32_t server_ip;
    uint16_t server_port;
    MQTT_DATA_CB data_cb;
    MQTT_EVENT_CB conn_cb;
    MQTT_EVENT_CB disconn_cb;
    MQTT_DENY_CB deny_cb;
    MQTT_PERMIT_CB permit_cb;
    MQTT_EVENT_CB before_conn_cb;
    THRD_HDL_T thrd;
    MUTEX_HDL_T conn_lock;
    MUTEX_HDL_T qos_lock;
    TIMER_MSG_S *alive_tm;
    uint16_t resp_timer;
    uint32_t last_recv;
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> connected;  // written under the connection lock, read without it
    MUTEX_HDL_T send_lock;
    // Set under the send lock; cleared by a close without it, which must not wait for a
    // write in progress.
    std::atomic<int32_t> open;
    char **hosts;
    uint8_t host_cnt;
    uint8_t host_idx;
    uint8_t retry_cnt;
    uint8_t deny_cnt;
    char *main_topic;
    char *add_topic;
    uint8_t recv_buf[MQTT_RECV_BUF_LEN + 1];
    uint16_t fill_len;
    uint16_t parse_off;
    uint32_t qos_timeouts;
    uint16_t qos_timer;
    uint8_t used_mask;
    MQMDE_S slots[MQTT_QOS_SLOTS];
    uint32_t fail_cnt;
    // Not of the wire: who still holds the record (the control thread, a quit in progress),
    // and whether the socket still needs closing by the control thread.
    std::atomic<int> refs;
    int sock_held;
    // The board time at which the TLS write in progress gives up (0: none), for the socket
    // callback below the TLS layer; written under the send lock.
    std::atomic<uint64_t> send_deadline_ms;
};

int create_mqtt_hand(const char *const *hosts, uint8_t host_cnt, uint16_t port, uint32_t tls_flag,
                     const MQTT_CONN_INFO_S *info, uint16_t keepalive, MQTT_DATA_CB data_cb, MQTT_HANDLE_S **out);
int mqtt_register_cb(MQTT_HANDLE_S *h, MQTT_EVENT_CB conn_cb, MQTT_EVENT_CB disconn_cb, MQTT_DENY_CB deny_cb,
                     MQTT_PERMIT_CB permit_cb, MQTT_EVENT_CB before_conn_cb);
int mqtt_set_user_passwd(MQTT_HANDLE_S *h, const char *user_name, const char *password);
int mqtt_client_start(MQTT_HANDLE_S *h, const char *thrd_name);
int mqtt_client_quit(MQTT_HANDLE_S *h);
void mqtt_client_destroy(MQTT_HANDLE_S *h);
void mqtt_close_conn(MQTT_HANDLE_S *h);

// With QoS 1 and a callback: 0 when the callback comes (or came, during the send) exactly once
// with the outcome; an error when it never comes. The owner frees the argument on one side only.
int mqtt_publish_async(MQTT_HANDLE_S *h, const char *topic, uint8_t qos, const uint8_t *data, uint32_t len,
                       uint32_t timeout_s, MQTT_ACK_CB cb, void *arg);
int mqtt_is_connected(MQTT_HANDLE_S *h);
int mqtt_get_socket_fd(MQTT_HANDLE_S *h);
int mqtt_send_ping(MQTT_HANDLE_S *h);
void mq_disconnect(MQTT_HANDLE_S *h);
int mqtt_book_wakeup_topic(MQTT_HANDLE_S *h, const char *topic);
int mqtt_book_additional_topic(MQTT_HANDLE_S *h, const char *topic);
int mqtt_add_topic_without_subcribe(MQTT_HANDLE_S *h, const char *topic);
