// The MQTT client: control thread and connection state machine, transport, timers, back-off,
// close and quit.
#include "mqtt_client.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "board/board.h"
#include "mem_pool.h"
#include "mqtt_client_priv.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_system.h"
#include "uni_time.h"

namespace {

constexpr uint16_t CTRL_STACK = 2560;
constexpr uint16_t CTRL_STACK_TLS = 3584;
constexpr uint32_t CTRL_PRIO = 3;
constexpr uint32_t RETRY_SLEEP_MS = 1000;
constexpr uint32_t RECV_RETRY_MS = 10;
constexpr uint8_t CONNECT_RETRIES = 3;
constexpr uint32_t TCP_KEEPIDLE_S = 102;
constexpr uint32_t TCP_KEEPINTVL_S = 5;
constexpr uint32_t TCP_KEEPCNT = 1;
constexpr uint32_t BACKOFF_BASE_MS = 5000;
constexpr uint32_t BACKOFF_MIN_MS = 1000;
constexpr int PING_ATTEMPTS = 3;
constexpr int UNW_ENOMEM = -28;
constexpr int UNW_ETIMEDOUT = -24;
constexpr uint32_t QUIT_FIRST_WAIT_MS = 300;
constexpr uint32_t QUIT_POLL_MS = 100;
constexpr int QUIT_POLLS = 10;
constexpr int TLS_TIMEOUT_S = 10;
// A broker that takes no connection (a full accept queue drops the SYNs) must not hold the
// connection lock for the minutes the system's own retries take.
constexpr uint32_t TCP_CONNECT_TIMEOUT_MS = 10000;

MQTT_TM_MSG_CREATOR g_tm_creator = nullptr;

// Started clients not yet released. A timer callback holds its client through this set, so
// that the last holder, not a timer thread, releases the record.
struct Live {
    std::mutex lock;
    std::set<MQTT_HANDLE_S *> clients;
};

Live &live()
{
    static Live *l = new Live;  // timer threads may run at exit
    return *l;
}

char *dup_text(const char *s)
{
    size_t n = strlen(s);
    char *d = static_cast<char *>(Malloc(int(n + 1)));
    if (d)
        memcpy(d, s, n + 1);
    return d;
}

// Ends the connection's writing for good: no write follows, and the shut-down socket fails
// the control thread's receive, which then closes the connection and reconnects. The caller
// holds the send lock, which keeps the descriptor from being closed meanwhile.
void cut_conn(MQTT_HANDLE_S *h)
{
    h->open = 0;
    unw_shutdown(h->fd, SHUT_RDWR);
}

// One write under the send lock, bounded by deadline on the board clock.
int send_locked(MQTT_HANDLE_S *h, const uint8_t *data, uint32_t len, uint64_t deadline) REQUIRES(h->send_lock)
{
    if (h->open != 1) {
        PR_ERR("mqtt is close. should not be here....");
        return -1;
    }
    int ret;
    if (h->tls_flag == 1) {
        h->send_deadline_ms = deadline;
        ret = vamo_tls_write(h->tls, data, len);
        h->send_deadline_ms = 0;
    } else {
        ret = unw_send_until(h->fd, data, len, deadline);
    }
    // A write that failed may have left part of a packet on the stream: nothing written
    // after it could be read as the packets it is.
    if (ret < 0)
        cut_conn(h);
    return ret;
}

int __mq_send(void *info, const uint8_t *data, uint32_t len)
{
    auto *h = static_cast<MQTT_HANDLE_S *>(info);
    if (!h) {
        PR_ERR("err");
        return -1;
    }
    // A broker that stops reading fills the socket's buffers; no writer, the GUI thread's
    // reports among them, waits for it past the bound: neither in its own write nor for the
    // lock that another writer, held as well or taking it again and again, keeps.
    const uint64_t deadline = board_mono_ms() + MQTT_SEND_BOUND_MS;
    if (LockMutexUntil(h->send_lock, deadline))  // OPRT_OK (0) once taken
        return -1;
    int ret = send_locked(h, data, len, deadline);
    UnlockMutex(h->send_lock);
    return ret;
}

// Below the TLS layer: bounded by the write in progress, or by a bound of its own for what
// the TLS layer sends while reading (an alert).
int __mq_send_raw(void *ctx, const unsigned char *buf, size_t len)
{
    auto *h = static_cast<MQTT_HANDLE_S *>(ctx);
    if (!h) {
        PR_ERR("err");
        return -1;
    }
    uint64_t deadline = h->send_deadline_ms;
    if (deadline == 0)
        deadline = board_mono_ms() + MQTT_SEND_BOUND_MS;
    return unw_send_until(h->fd, buf, uint32_t(len > UINT32_MAX ? UINT32_MAX : len), deadline);
}

// A count, 0 when the peer closed, -1 on failure; interrupted and would-block reads retry.
int __mq_recv_raw(MQTT_HANDLE_S *h, uint8_t *buf, uint32_t size)
{
    for (;;) {
        int n = unw_recv(h->fd, buf, size);
        if (n >= 0)
            return n;
        int err = unw_get_errno();
        PR_ERR("unw_recv err:%d errno:%d", n, err);
        if (err != UNW_EINTR && err != UNW_EAGAIN && err != UNW_EWOULDBLOCK)
            return -1;
        uni_sleep_ms(RECV_RETRY_MS);
    }
}

int __mq_recv_raw_cb(void *ctx, unsigned char *buf, size_t len)
{
    int n = __mq_recv_raw(static_cast<MQTT_HANDLE_S *>(ctx), buf, uint32_t(len));
    return n > 0 ? n : 0;
}

void __resp_tm_cb(uint16_t, void *arg)
{
    MQTT_HANDLE_S *h = mq_hold(arg);
    if (!h)
        return;
    PR_ERR("respond timeout -->>");
    mqtt_close_conn(h);
    PR_ERR("respond timeout <<--");
    mq_drop(h);
}

void alive_ping(MQTT_HANDLE_S *h)
{
    PR_DEBUG("mqtt_ping -->>");
    sys_start_timer(h->resp_timer, MQTT_RESP_TIMEOUT_MS, 0);
    for (int i = 0; i < PING_ATTEMPTS; i++) {
        if (mqtt_ping(&h->coder) == 1)
            break;
        int err = unw_get_errno();
        PR_ERR("mqtt_ping error,errno:%d", err);
        if (err != UNW_ENOMEM)
            return;
    }
    PR_DEBUG("mqtt_ping <<--");
}

void __alive_tm_msg_cb(TIMER_MSG_S *tm)
{
    MQTT_HANDLE_S *h = mq_hold(tm->data);
    if (!h)
        return;
    alive_ping(h);
    mq_drop(h);
}

// The control thread ends the socket and the TLS session itself, so that no other thread
// frees them while it still reads from them.
void reap_socket(MQTT_HANDLE_S *h)
{
    UniLockGuard g(h->send_lock);
    if (h->tls) {
        vamo_tls_disconnect(h->tls);
        h->tls = nullptr;
    }
    if (h->sock_held) {
        unw_close(h->fd);
        h->sock_held = 0;
    }
}

int quit_asked(void *client)
{
    return static_cast<MQTT_HANDLE_S *>(client)->state == MQTT_ST_QUIT;
}

// Ends a TLS handshake of the control thread that is still in progress, without the
// connection lock it holds meanwhile: its wait wakes on the shut-down socket. (A TCP connect
// still in progress asks quit_asked.)
void abort_connecting(MQTT_HANDLE_S *h)
{
    UniLockGuard g(h->send_lock);
    if (h->sock_held)
        unw_shutdown(h->fd, SHUT_RDWR);
}

int __mq_client_sock_conn(MQTT_HANDLE_S *h)
{
    UniLockGuard g(h->conn_lock);
    h->coder.sock_info = nullptr;
    int fd = unw_socket_create(UNW_TCP);
    if (fd < 0) {
        PR_ERR("unw_socket_create failed, errno:%d", unw_get_errno());
        return MQTT_ERR_SOCKET;
    }
    {
        UniLockGuard s(h->send_lock);
        h->fd = fd;
        h->sock_held = 1;
    }
    const char *what = nullptr;
    if (unw_set_reuse(fd) < 0)
        what = "unw_set_reuse failed, errno:%d";
    else if (unw_disable_nagle(fd) < 0)
        what = "unw_disable_nagle failed, errno:%d";
    else if (unw_set_keepalive(fd, 1, TCP_KEEPIDLE_S, TCP_KEEPINTVL_S, TCP_KEEPCNT) < 0)
        what = "fail to setsockopt keepalive, errno:%d";
    if (what) {
        PR_ERR(what, unw_get_errno());
        reap_socket(h);
        return MQTT_ERR_SOCKOPT;
    }
    PR_DEBUG("serverIP %d port:%d", int(h->server_ip), h->server_port);
    // A quit ends the wait; one that came before the socket was connected is seen here, so
    // that a quit's shut-down of the connected socket ends the handshake below.
    if (unw_connect_timeout(fd, h->server_ip, h->server_port, TCP_CONNECT_TIMEOUT_MS, quit_asked, h) < 0 ||
        quit_asked(h)) {
        reap_socket(h);
        return MQTT_ERR_CONNECT;
    }
    h->coder.sock_info = h;
    if (h->tls_flag == 1) {
        const char *host = h->hosts[h->host_idx];
        PR_DEBUG("mqtt over TLS is enabled. Host:%s Port:%d", host, h->server_port);
        int ret = vamo_tls_connect(&h->tls, host, h->server_port, 1, h, __mq_send_raw, __mq_recv_raw_cb, fd,
                                   TLS_TIMEOUT_S);
        if (ret != 0) {
            PR_ERR("vamo_tls_connect error:%d", ret);
            reap_socket(h);
            h->coder.sock_info = nullptr;
            return ret;
        }
    }
    UniLockGuard s(h->send_lock);
    h->open = 1;
    return OPRT_OK;
}

}  // namespace

MQTT_HANDLE_S *mq_hold(void *client)
{
    auto *h = static_cast<MQTT_HANDLE_S *>(client);
    std::lock_guard<std::mutex> g(live().lock);
    if (!live().clients.count(h))
        return nullptr;
    h->refs.fetch_add(1);
    return h;
}

void mq_drop(MQTT_HANDLE_S *h)
{
    bool last;
    {
        std::lock_guard<std::mutex> g(live().lock);
        last = h->refs.fetch_sub(1) == 1;
        if (last)
            live().clients.erase(h);
    }
    if (last)
        mqtt_client_destroy(h);
}

// Close, callable from any thread. Only shuts the socket down; the control thread, whose
// receive then fails, closes it and ends the TLS session. A write in progress is not waited
// for (it holds the send lock): the shut-down socket ends it.
void mq_close(MQTT_HANDLE_S *h)
{
    PR_DEBUG("close mqtt");
    h->open = 0;
    UniLockGuard g(h->conn_lock);
    h->connected = 0;
    if (!h->coder.sock_info) {
        if (h->state != MQTT_ST_QUIT)
            h->state = MQTT_ST_RESOLVE;
        return;
    }
    PR_DEBUG("shutdown fd is enabled");
    unw_shutdown(h->fd, SHUT_RDWR);
    h->coder.sock_info = nullptr;
    module_stop_tm_msg(h->alive_tm);
    uint32_t st = h->state;
    if (st == MQTT_ST_CONNECTED && h->disconn_cb)
        h->disconn_cb();
    uint32_t expected = st;
    if (st != MQTT_ST_QUIT)
        h->state.compare_exchange_strong(expected, MQTT_ST_CONNECT);
}

void mqtt_reg_tm_msg_creator(MQTT_TM_MSG_CREATOR creator)
{
    g_tm_creator = creator;
}

int create_mqtt_hand(const char *const *hosts, uint8_t host_cnt, uint16_t port, uint32_t tls_flag,
                     const MQTT_CONN_INFO_S *info, uint16_t keepalive, MQTT_DATA_CB data_cb, MQTT_HANDLE_S **out)
{
    if (!info || !out || !data_cb || !info->subcribe_topic || !info->client_id || !info->user_name || !hosts ||
        !host_cnt) {
        PR_ERR("Input in invalid");
        return OPRT_INVALID_PARM;
    }
    for (int i = 0; i < host_cnt; i++)
        if (!hosts[i]) {
            PR_ERR("Input in invalid");
            return OPRT_INVALID_PARM;
        }
    PR_DEBUG("subcribe_topic:%s", info->subcribe_topic);
    PR_DEBUG("client_id:%s", info->client_id);
    PR_DEBUG("user_name:%s", info->user_name);
    void *mem = Malloc(sizeof(MQTT_HANDLE_S));
    if (!mem) {
        PR_ERR("malloc fail");
        return OPRT_MALLOC_FAILED;
    }
    auto *h = new (mem) MQTT_HANDLE_S();  // every field zero
    h->fd = -1;
    int ret = OPRT_MALLOC_FAILED;
    h->main_topic = dup_text(info->subcribe_topic);
    h->hosts = static_cast<char **>(Malloc(int(sizeof(char *) * host_cnt)));
    if (!h->main_topic || !h->hosts)
        goto fail;
    memset(h->hosts, 0, sizeof(char *) * host_cnt);
    h->host_cnt = host_cnt;
    for (int i = 0; i < host_cnt; i++)
        if (!(h->hosts[i] = dup_text(hosts[i])))
            goto fail;
    h->server_port = port;
    h->tls_flag = tls_flag;
    if ((ret = CreateMutexAndInit(&h->conn_lock)) != 0 || (ret = CreateMutexAndInit(&h->qos_lock)) != 0 ||
        (ret = CreateMutexAndInit(&h->send_lock)) != 0)
        goto fail;
    ret = g_tm_creator ? g_tm_creator(__alive_tm_msg_cb, h, &h->alive_tm) : OPRT_INVALID_PARM;
    if (ret != 0)
        goto fail;
    if ((ret = sys_add_timer(__resp_tm_cb, h, &h->resp_timer)) != 0 ||
        (ret = sys_add_timer(__pub_ack_timeout_proc, h, &h->qos_timer)) != 0)
        goto fail;
    mqtt_coder_init(&h->coder, info->client_id);
    mqtt_coder_set_auth(&h->coder, info->user_name, info->password);
    mqtt_coder_set_keepalive(&h->coder, keepalive ? keepalive : MQTT_KEEPALIVE_FALLBACK);
    h->coder.send = __mq_send;
    h->data_cb = data_cb;
    h->state = MQTT_ST_RESOLVE;
    *out = h;
    return OPRT_OK;
fail:
    mqtt_client_destroy(h);
    return ret;
}

int mqtt_register_cb(MQTT_HANDLE_S *h, MQTT_EVENT_CB conn_cb, MQTT_EVENT_CB disconn_cb, MQTT_DENY_CB deny_cb,
                     MQTT_PERMIT_CB permit_cb, MQTT_EVENT_CB before_conn_cb)
{
    if (!h)
        return OPRT_INVALID_PARM;
    h->conn_cb = conn_cb;
    h->disconn_cb = disconn_cb;
    h->deny_cb = deny_cb;
    h->permit_cb = permit_cb;
    h->before_conn_cb = before_conn_cb;
    return OPRT_OK;
}

int mqtt_set_user_passwd(MQTT_HANDLE_S *h, const char *user_name, const char *password)
{
    if (!h)
        return OPRT_INVALID_PARM;
    mqtt_coder_set_auth(&h->coder, user_name, password);
    return OPRT_OK;
}

void mqtt_client_destroy(MQTT_HANDLE_S *h)
{
    if (!h)
        return;
    {
        std::lock_guard<std::mutex> g(live().lock);
        live().clients.erase(h);
    }
    if (h->thrd)
        DeleteThrdHandle(h->thrd);
    if (h->resp_timer)
        sys_delete_timer(h->resp_timer);
    if (h->qos_timer)
        sys_delete_timer(h->qos_timer);
    if (h->alive_tm)
        module_release_tm_msg(h->alive_tm);
    reap_socket(h);
    if (h->conn_lock)
        DestroyMutex(h->conn_lock);
    if (h->qos_lock)
        DestroyMutex(h->qos_lock);
    if (h->send_lock)
        DestroyMutex(h->send_lock);
    Free(h->main_topic);
    Free(h->add_topic);
    if (h->hosts) {
        for (int i = 0; i < h->host_cnt; i++)
            Free(h->hosts[i]);
        Free(h->hosts);
    }
    h->~MQTT_HANDLE_S();
    Free(h);
}

void mqtt_close_conn(MQTT_HANDLE_S *h)
{
    if (h)
        mq_close(h);
}

namespace {

int step_resolve(MQTT_HANDLE_S *h)
{
    for (; h->host_idx < h->host_cnt; h->host_idx++) {
        const char *host = h->hosts[h->host_idx];
        int ret = unw_dns_resolve(host, &h->server_ip);
        if (ret == 0) {
            PR_DEBUG("select mqtt host:%s", host);
            PR_NOTICE("mqtt get serve ip success");
            // A quit that came during the lookup stays: the thread must see it and end.
            uint32_t expected = MQTT_ST_RESOLVE;
            return h->state.compare_exchange_strong(expected, MQTT_ST_CONNECT) ? 0 : -1;
        }
        PR_ERR("resolve mqtt host Fail:%s erro:%d", host, ret);
        uni_sleep_ms(RETRY_SLEEP_MS);
        if (h->state == MQTT_ST_QUIT)
            return -1;
    }
    h->host_idx = 0;
    return 0;
}

int step_connect(MQTT_HANDLE_S *h)
{
    reap_socket(h);
    __mq_reset_use_table(h);
    {
        UniLockGuard g(h->conn_lock);
        h->connected = 0;
    }
    h->fill_len = 0;
    h->parse_off = 0;
    int ret = __mq_client_sock_conn(h);
    if (ret == 0) {
        h->retry_cnt = 0;
        PR_DEBUG("mqtt socket create success. begin to connect");
        uint32_t expected = MQTT_ST_CONNECT;
        h->state.compare_exchange_strong(expected, MQTT_ST_SEND_CONNECT);
        return 0;
    }
    // The connect's own code is the client's (-703); a time-out shows in the socket's error.
    int err = unw_get_errno();
    PR_ERR("mqtt socket connect fail. retry_cnt:%d op_ret:%d errno:%d", h->retry_cnt, ret, err);
    uni_sleep_ms(RETRY_SLEEP_MS);
    h->retry_cnt++;
    if (h->retry_cnt > CONNECT_RETRIES || err == UNW_ETIMEDOUT)
        h->retry_cnt = 0;
    return ret;
}

int step_send_connect(MQTT_HANDLE_S *h)
{
    sys_start_timer(h->resp_timer, MQTT_RESP_TIMEOUT_MS, 0);
    if (h->before_conn_cb)
        h->before_conn_cb();
    mqtt_send_connect(&h->coder);
    uint32_t expected = MQTT_ST_SEND_CONNECT;
    h->state.compare_exchange_strong(expected, MQTT_ST_WAIT_CONNACK);
    return 0;
}

// After the connected callback: from now on a close reports the disconnection. A close that
// came while the callback ran found the state still waiting for the SUBACK and reported
// nothing; the owner, told it is connected, hears of it here.
void enter_connected(MQTT_HANDLE_S *h)
{
    UniLockGuard g(h->conn_lock);
    uint32_t expected = MQTT_ST_WAIT_SUBACK;
    if (h->coder.sock_info && h->state.compare_exchange_strong(expected, MQTT_ST_CONNECTED))
        return;
    if (h->disconn_cb)
        h->disconn_cb();
}

// One receive into the free part of the buffer.
int recv_step(MQTT_HANDLE_S *h)
{
    if (h->parse_off) {
        if (h->parse_off < h->fill_len) {
            memmove(h->recv_buf, h->recv_buf + h->parse_off, h->fill_len - h->parse_off);
            h->fill_len = uint16_t(h->fill_len - h->parse_off);
        } else {
            h->fill_len = 0;
        }
        h->parse_off = 0;
    }
    uint32_t n = 0;
    int ret = __mq_recv(h, h->recv_buf + h->fill_len, MQTT_RECV_BUF_LEN - h->fill_len, &n);
    if (ret != 0 || n == 0) {
        PR_ERR("__mq_recv err op_ret:%d recv_len:%d", ret, int(n));
        return -1;
    }
    h->fill_len = uint16_t(h->fill_len + n);
    h->last_recv = uni_time_now_secs();
    return 0;
}

// Length of the acknowledgement at the start of the buffer; 0 while it has not arrived whole,
// the fill length when its length field is malformed (nothing behind it can be told apart).
uint32_t ack_length(MQTT_HANDLE_S *h)
{
    int rl = mqtt_remaining_length_size(h->recv_buf, h->fill_len);
    if (rl < 0)
        return h->fill_len;
    if (rl == 0)
        return 0;
    uint32_t n = 1 + uint32_t(rl) + mqtt_remaining_length_decode(h->recv_buf, h->fill_len);
    return n <= h->fill_len ? n : 0;
}

int wait_ack(MQTT_HANDLE_S *h, uint8_t want, uint32_t next)
{
    if (recv_step(h) != 0)
        return -1;
    uint8_t type = h->recv_buf[0] & 0xF0;
    if (type != want) {
        PR_ERR("msg_ack_type:%d.recv:%d", want, type);
        return -1;
    }
    if (want == MQTT_CONNACK) {
        if (h->fill_len < 4)  // the return code has not arrived yet
            return 0;
        uint8_t code = h->recv_buf[3];
        if (code != 0) {
            PR_ERR("mqtt connect respond err data:%d", code);
            h->deny_cnt++;
            if (h->deny_cb)
                h->deny_cb(h->deny_cnt);
            return -1;
        }
        h->deny_cnt = 0;
    } else {
        // The rest of a SUBACK cut short comes with the next receive: read as packets of
        // their own, its bytes could announce a length that swallows the messages behind.
        if (ack_length(h) == 0)
            return 0;
        int ret = module_start_tm_msg(h->alive_tm, uint32_t(h->coder.keepalive) * 1000, 0);
        if (ret != 0) {
            PR_ERR("module_start_tm_msg err op_ret:%d", ret);
            return ret;
        }
        PR_NOTICE("mqtt subscribe success");
        {
            UniLockGuard g(h->conn_lock);
            h->connected = 1;
        }
        if (h->conn_cb)
            h->conn_cb();
        enter_connected(h);
        if (!IsThisSysTimerRun(h->qos_timer))
            sys_start_timer(h->qos_timer, MQTT_QOS_CHECK_MS, 1);
    }
    sys_stop_timer(h->resp_timer);
    uint32_t expected = MQTT_ST_WAIT_CONNACK;
    if (want == MQTT_CONNACK)
        h->state.compare_exchange_strong(expected, next);
    // Messages the broker sends right behind the SUBACK (retained ones) are dispatched, not
    // dropped with the acknowledgement.
    uint32_t ack_len = ack_length(h);
    if (want == MQTT_SUBACK && ack_len < h->fill_len) {
        h->parse_off = uint16_t(ack_len);
        return __mq_conn_recv(h);
    }
    h->fill_len = 0;
    h->parse_off = 0;
    return 0;
}

// States 3 and 6: every failure, a failed receive as well, is logged before the close.
int step_wait_ack(MQTT_HANDLE_S *h, uint8_t want, uint32_t next)
{
    int ret = wait_ack(h, want, next);
    if (ret != 0)
        PR_ERR("__mq_logic_conn_proc err:%d", ret);
    return ret;
}

int step_subscribe(MQTT_HANDLE_S *h)
{
    PR_NOTICE("mqtt socket connect success. begin to subscribe \n");
    sys_start_timer(h->resp_timer, MQTT_RESP_TIMEOUT_MS, 0);
    const char *topics[2] = {h->main_topic, h->add_topic};
    int ret;
    {
        UniLockGuard q(h->qos_lock);
        ret = mqtt_multi_topics_subscribe(&h->coder, h->add_topic ? 2 : 1, topics, nullptr);
    }
    if (ret != 1) {
        sys_stop_timer(h->resp_timer);
        PR_ERR("ret:%d.", ret);
        return -1;
    }
    // The timer runs on until the SUBACK: keep-alive pings start only with it, so a broker
    // that never answers would otherwise hold a connection that nothing uses or checks.
    uint32_t expected = MQTT_ST_SUBSCRIBE;
    h->state.compare_exchange_strong(expected, MQTT_ST_WAIT_SUBACK);
    return 0;
}

// One step of the current state; 0 to go on, negative on failure.
int state_step(MQTT_HANDLE_S *h, uint32_t st)
{
    switch (st) {
    case MQTT_ST_RESOLVE:
        return step_resolve(h);
    case MQTT_ST_CONNECT:
        return step_connect(h);
    case MQTT_ST_SEND_CONNECT:
        return step_send_connect(h);
    case MQTT_ST_WAIT_CONNACK:
        return step_wait_ack(h, MQTT_CONNACK, MQTT_ST_SUBSCRIBE);
    case MQTT_ST_SUBSCRIBE:
        return step_subscribe(h);
    case MQTT_ST_WAIT_SUBACK:
        return step_wait_ack(h, MQTT_SUBACK, MQTT_ST_CONNECTED);
    case MQTT_ST_CONNECTED: {
        if (recv_step(h) != 0)
            return -1;
        int ret = __mq_conn_recv(h);
        if (ret != 0)
            PR_ERR("__mq_conn_recv err:%d", ret);
        return ret;
    }
    case MQTT_ST_QUIT:
        PR_DEBUG("mqtt quit begin....");
        return -1;
    default:
        PR_ERR("SHOULD NOT ENTER HERE ..");
        h->state = MQTT_ST_QUIT;
        return -1;
    }
}

// *changed tells whether the state moved, so that the next pass asks the permit again.
int run_step(MQTT_HANDLE_S *h, int *changed)
{
    uint32_t st = h->state;
    int ret = state_step(h, st);
    *changed = h->state != st;
    return ret;
}

void backoff(MQTT_HANDLE_S *h)
{
    h->fail_cnt++;
    // The C library's generator: the sleep only spreads the attempts out, it guards nothing.
    uint32_t sleep = uint32_t(rand()) % (h->fail_cnt * 1000 + BACKOFF_BASE_MS) + BACKOFF_MIN_MS;
    if (sleep > MQTT_BACKOFF_CAP_MS)
        sleep = MQTT_BACKOFF_CAP_MS;
    PR_DEBUG("mqtt fail_cnt:%u and sleeptime:%d ms", h->fail_cnt, int(sleep));
    uni_sleep_ms(sleep);
}

void __mq_ctrl_task(void *arg)
{
    auto *h = static_cast<MQTT_HANDLE_S *>(arg);
    PR_DEBUG("%s start", "mqtt");
    int ask = 1;
    while (GetThrdSta(h->thrd) == STATE_RUNNING) {
        int failed = 0;
        if (ask && h->permit_cb && h->state != MQTT_ST_QUIT) {
            int p = h->permit_cb();
            if (p == 0) {
                PR_DEBUG("mqtt task is not permit to execute. random sleep..");
                failed = 2;
            } else if (p == -1) {
                PR_DEBUG("mqtt task is not permit to execute. short sleep..");
                uni_sleep_ms(RETRY_SLEEP_MS);
                continue;
            }
        }
        if (!failed) {
            if (run_step(h, &ask) == 0)
                continue;
            unw_dns_cache_clean_all();
            PR_NOTICE("MQ_EXIT_ERR : mqtt close");
            mq_close(h);
            reap_socket(h);
            // The answer the response timer waited for (a CONNACK, a SUBACK, a PINGRESP) can
            // no longer come: left running, it would fire during the next attempt and close
            // the connection being made then.
            sys_stop_timer(h->resp_timer);
        }
        if (h->state == MQTT_ST_QUIT) {
            PR_DEBUG("quit mqtt while loop.");
            break;
        }
        backoff(h);
        ask = 1;
    }
    reap_socket(h);
    h->state = MQTT_ST_QUIT_DONE;
    mq_drop(h);
}

}  // namespace

int __mq_recv(MQTT_HANDLE_S *h, uint8_t *buf, uint32_t size, uint32_t *out_len)
{
    int n;
    if (h->tls_flag == 1) {
        n = h->tls ? vamo_tls_read(h->tls, buf, size) : -1;
        if (n < 0) {
            PR_ERR("__mq_recv read fail %d", n);
            return -1;
        }
    } else {
        n = __mq_recv_raw(h, buf, size);
        if (n < 0)
            return -1;
    }
    *out_len = uint32_t(n);
    return 0;
}

int mqtt_client_start(MQTT_HANDLE_S *h, const char *thrd_name)
{
    if (!h)
        return OPRT_INVALID_PARM;
    THRD_CREATE_PARAM_S p = {h->tls_flag == 1 ? CTRL_STACK_TLS : CTRL_STACK, CTRL_PRIO, thrd_name};
    {
        std::lock_guard<std::mutex> g(live().lock);
        h->refs = 1;  // the control thread's hold
        live().clients.insert(h);
    }
    int ret = CreateAndStart(&h->thrd, nullptr, nullptr, __mq_ctrl_task, h, &p);
    if (ret != 0) {
        std::lock_guard<std::mutex> g(live().lock);
        h->refs = 0;
        live().clients.erase(h);
    }
    return ret;
}

int mqtt_client_quit(MQTT_HANDLE_S *h)
{
    if (!h)
        return OPRT_INVALID_PARM;
    // Hold the record: the control thread releases it only once this wait is over.
    int started = mq_hold(h) != nullptr;
    h->state = MQTT_ST_QUIT;
    PR_NOTICE("mqtt_client_quit quit : mqtt close");
    abort_connecting(h);
    mq_close(h);
    h->state = MQTT_ST_QUIT;
    uni_sleep_ms(QUIT_FIRST_WAIT_MS);
    for (int i = 0; i < QUIT_POLLS; i++) {
        uint32_t st = h->state;
        if (st == MQTT_ST_QUIT_DONE || !h->state.compare_exchange_strong(st, MQTT_ST_QUIT))
            break;
        uni_sleep_ms(QUIT_POLL_MS);
    }
    PR_DEBUG("mqtt real status:%d", int(h->state.load()));
    if (started)
        mq_drop(h);
    return OPRT_OK;
}
