// The MQTT client while connected: receive dispatch, QoS 1 publishing with acknowledgement
// tracking, and the topic operations.
#include <strings.h>

#include <cstring>

#include "mem_pool.h"
#include "mqtt_client_priv.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_system.h"
#include "uni_time.h"

namespace {

constexpr uint32_t DISCONNECT_SETTLE_MS = 500;
constexpr uint8_t QOS_BITS = 0x06;

void free_slot(MQTT_HANDLE_S *h, int i)
{
    h->used_mask = uint8_t(h->used_mask & ~(1u << i));
}

// Keeps a copy as the additional topic; -1 when one is set already or no copy can be made.
int store_add_topic(MQTT_HANDLE_S *h, const char *topic)
{
    if (!topic || !topic[0])
        return -1;
    if (h->add_topic)  // one additional topic: a second booking, even of the same, is refused
        return -1;
    size_t n = strlen(topic);
    h->add_topic = static_cast<char *>(Malloc(int(n + 1)));
    if (!h->add_topic)
        return -1;
    memcpy(h->add_topic, topic, n + 1);
    return 0;
}

// A stored topic matches when it equals the received one as a whole, letter case ignored.
int topic_matches(const char *stored, const uint8_t *topic, uint32_t len)
{
    return stored && strlen(stored) == len && strncasecmp(stored, reinterpret_cast<const char *>(topic), len) == 0;
}

void on_puback(MQTT_HANDLE_S *h, const uint8_t *pkt, uint32_t n)
{
    if (n < 4)  // a PUBACK without its packet id
        return;
    uint16_t id = mqtt_packet_id_get(pkt, n);
    UniLockGuard q(h->qos_lock);
    for (int i = 0; i < MQTT_QOS_SLOTS; i++) {
        if ((h->used_mask & (1u << i)) && h->slots[i].packet_id == id) {
            if (h->slots[i].cb)
                h->slots[i].cb(0, h->slots[i].arg);
            free_slot(h, i);
            h->qos_timeouts = 0;
            return;
        }
    }
}

void on_pingresp(MQTT_HANDLE_S *h)
{
    h->fail_cnt /= 4;
    PR_DEBUG("ping respond. update fail_cnt:%d time %d", int(h->fail_cnt), int(h->last_recv));
    sys_stop_timer(h->resp_timer);
    module_start_tm_msg(h->alive_tm, uint32_t(h->coder.keepalive) * 1000, 0);
}

// pkt has one spare byte behind its n bytes.
void on_publish(MQTT_HANDLE_S *h, uint8_t *pkt, uint32_t n)
{
    uint8_t qos = uint8_t((pkt[0] & QOS_BITS) >> 1);
    if (qos == 2) {
        PR_ERR("do't support qos == 2 publish message");
        return;
    }
    const uint8_t *topic = nullptr;
    const uint8_t *payload = nullptr;
    uint32_t tlen = 0, plen = 0;
    if (mqtt_publish_topic_ref(pkt, n, &topic, &tlen) != 0 || mqtt_publish_payload_ref(pkt, n, &payload, &plen) != 0)
        return;  // lengths inside the packet do not add up
    if (qos == 1) {
        if (mqtt_send_puback(&h->coder, mqtt_packet_id_get(pkt, n)) != 1) {
            PR_ERR("send mqtt publish ack error");
            return;
        }
    }
    const char *want = h->add_topic ? h->add_topic : h->main_topic;
    if (!(topic_matches(h->main_topic, topic, tlen) || topic_matches(want, topic, tlen)) || plen == 0)
        return;
    uint8_t *data = const_cast<uint8_t *>(payload);
    uint8_t saved = data[plen];
    data[plen] = 0;
    h->data_cb(data, plen);
    data[plen] = saved;
}

// Handles one whole packet; 1 to go on parsing.
void handle_packet(MQTT_HANDLE_S *h, uint8_t *pkt, uint32_t n)
{
    switch (pkt[0] & 0xF0) {
    case MQTT_PUBACK:
        on_puback(h, pkt, n);
        break;
    case MQTT_PINGRESP:
        on_pingresp(h);
        break;
    case MQTT_PUBLISH:
        on_publish(h, pkt, n);
        break;
    default:
        // A SUBACK or UNSUBACK for a subscription made while connected, or anything else:
        // skipped by its length, so that packets behind it in the same read are kept.
        break;
    }
}

// Receives the rest of a packet too large for the buffer straight from the connection.
int recv_rest(MQTT_HANDLE_S *h, uint8_t *blk, uint32_t have, uint32_t n)
{
    while (have < n) {
        uint32_t got = 0;
        int ret = __mq_recv(h, blk + have, n - have, &got);
        if (ret != 0 || got == 0)
            return ret != 0 ? ret : -1;
        have += got;
    }
    return 0;
}

}  // namespace

int __mq_conn_recv(MQTT_HANDLE_S *h)
{
    if (IsThisSysTimerRun(h->resp_timer))
        sys_stop_timer(h->resp_timer);
    for (;;) {
        uint8_t *at = h->recv_buf + h->parse_off;
        uint32_t avail = uint32_t(h->fill_len - h->parse_off);
        if (avail < 2)
            return 0;
        int rl = mqtt_remaining_length_size(at, avail);
        if (rl == 0)
            return 0;
        if (rl < 0)
            return -1;
        uint32_t n = 1 + uint32_t(rl) + mqtt_remaining_length_decode(at, avail);
        if (n > MQTT_PACKET_MAX)
            return -1;
        if (n <= avail) {
            // The buffer's spare byte keeps the byte behind the last packet addressable.
            handle_packet(h, at, n);
            h->parse_off = uint16_t(h->parse_off + n);
            continue;
        }
        auto *blk = static_cast<uint8_t *>(Malloc(int(n + 1)));
        if (!blk)
            return OPRT_MALLOC_FAILED;
        memcpy(blk, at, avail);
        int ret = recv_rest(h, blk, avail, n);
        h->fill_len = 0;
        h->parse_off = 0;
        if (ret == 0)
            handle_packet(h, blk, n);
        Free(blk);
        return ret;
    }
}

void __mq_reset_use_table(MQTT_HANDLE_S *h)
{
    UniLockGuard q(h->qos_lock);
    for (int i = 0; i < MQTT_QOS_SLOTS; i++) {
        if (!(h->used_mask & (1u << i)))
            continue;
        PR_DEBUG("reset use table:%d", i);
        if (h->slots[i].cb)
            h->slots[i].cb(MQTT_ERR_QOS_TIMEOUT, h->slots[i].arg);
    }
    h->used_mask = 0;
}

namespace {

// Milliseconds of uptime: the acknowledgement waits are timed on the monotonic clock, like
// the system timer that checks them, since the time of day jumps whenever the cloud sets it.
uint64_t uptime_ms(void)
{
    uint32_t s = 0, ms = 0;
    uni_get_system_time(&s, &ms);
    return uint64_t(s) * 1000 + ms;
}

// At most one slot times out per check; the third in a row closes the connection.
void check_timeouts(MQTT_HANDLE_S *h)
{
    uint64_t now = uptime_ms();
    UniLockGuard q(h->qos_lock);
    for (int i = 0; i < MQTT_QOS_SLOTS; i++) {
        MQMDE_S &s = h->slots[i];
        if (!(h->used_mask & (1u << i)) || now - s.send_ms < uint64_t(s.timeout) * 1000)
            continue;
        PR_ERR("qos1 package timeout. cnt:%d", int(h->qos_timeouts));
        if (s.cb)
            s.cb(MQTT_ERR_QOS_TIMEOUT, s.arg);
        free_slot(h, i);
        if (++h->qos_timeouts >= MQTT_QOS_TIMEOUTS_TO_CLOSE) {
            h->qos_timeouts = 0;
            mq_close(h);
        }
        return;
    }
}

}  // namespace

void __pub_ack_timeout_proc(uint16_t, void *arg)
{
    MQTT_HANDLE_S *h = mq_hold(arg);
    if (!h)
        return;
    check_timeouts(h);
    mq_drop(h);
}

int mqtt_publish_async(MQTT_HANDLE_S *h, const char *topic, uint8_t qos, const uint8_t *data, uint32_t len,
                       uint32_t timeout_s, MQTT_ACK_CB cb, void *arg)
{
    if (!h || !data || len == 0 || qos > 1)
        return OPRT_INVALID_PARM;
    if (qos == 0) {
        int ret = mqtt_pub_msg_with_qos(&h->coder, topic, data, len, 0, 0, 0);
        if (ret < 0) {
            PR_ERR("mqtt_pub_msg_with_qos ret:%d", ret);
            return OPRT_COM_ERROR;
        }
        return OPRT_OK;
    }
    uint16_t id = 0;
    int slot = -1;
    {
        UniLockGuard q(h->qos_lock);
        mqtt_next_packet_id(&h->coder, 1, &id);
        if (cb) {
            for (int i = 0; i < MQTT_QOS_SLOTS && slot < 0; i++)
                if (!(h->used_mask & (1u << i)))
                    slot = i;
            if (slot < 0) {
                PR_ERR("can't find  free mqmde");
                return OPRT_COM_ERROR;
            }
            h->slots[slot] = {id, cb, arg, uptime_ms(), timeout_s ? timeout_s : MQTT_QOS_TIMEOUT_DEFAULT_S};
            h->used_mask = uint8_t(h->used_mask | (1u << slot));
        }
    }
    int ret = mqtt_pub_msg_with_qos(&h->coder, topic, data, len, 0, 1, id);
    if (ret < 0) {
        PR_ERR("mqtt_pub_msg_with_qos ret:%d errno:%d", ret, unw_get_errno());
        if (slot >= 0) {
            UniLockGuard q(h->qos_lock);
            if (!(h->used_mask & (1u << slot)) || h->slots[slot].packet_id != id)
                return OPRT_OK;  // its callback came during the send: it told the outcome
            free_slot(h, slot);
        }
        return ret;
    }
    return OPRT_OK;
}

int mqtt_is_connected(MQTT_HANDLE_S *h)
{
    if (!h)
        return 0;
    // Read without the connection lock, which a connect in progress holds.
    return int(h->connected.load());
}

int mqtt_get_socket_fd(MQTT_HANDLE_S *h)
{
    if (!h) {
        PR_ERR("NULL input");
        return -1;
    }
    return h->fd;
}

int mqtt_send_ping(MQTT_HANDLE_S *h)
{
    return h ? mqtt_ping(&h->coder) : -1;
}

void mq_disconnect(MQTT_HANDLE_S *h)
{
    if (!h)
        return;
    PR_DEBUG("disconnect mqtt");
    if (!h->coder.sock_info || mqtt_disconnect(&h->coder) == 1) {
        {
            UniLockGuard g(h->conn_lock);
            h->connected = 0;
        }
        uni_sleep_ms(DISCONNECT_SETTLE_MS);
    } else {
        PR_ERR("mqtt_disconnect error");
    }
}

int mqtt_book_wakeup_topic(MQTT_HANDLE_S *h, const char *topic)
{
    if (!h) {
        PR_ERR("NULL input");
        return -1;
    }
    PR_DEBUG("unscribe:%s", h->main_topic);
    UniLockGuard q(h->qos_lock);
    int ret = mqtt_send_unsubscribe(&h->coder, h->main_topic, nullptr);
    if (ret != 1)
        PR_ERR("unsubscribe %s err %d ", h->main_topic, ret);
    ret = mqtt_send_subscribe(&h->coder, topic, nullptr);
    PR_DEBUG("subscribe %s return %d ", topic ? topic : "", ret);
    return ret == 1 ? 0 : -1;
}

int mqtt_book_additional_topic(MQTT_HANDLE_S *h, const char *topic)
{
    if (!h) {
        PR_ERR("NULL input");
        return -1;
    }
    UniLockGuard q(h->qos_lock);
    if (store_add_topic(h, topic) != 0)
        return -1;
    int ret = mqtt_send_subscribe(&h->coder, topic, nullptr);
    PR_DEBUG("subscribe new topic %s return %d ", topic, ret);
    return ret == 1 ? 0 : -1;
}

int mqtt_add_topic_without_subcribe(MQTT_HANDLE_S *h, const char *topic)
{
    if (!h) {
        PR_ERR("NULL input");
        return -1;
    }
    UniLockGuard q(h->qos_lock);
    if (store_add_topic(h, topic) != 0)
        return -1;
    PR_DEBUG("add new topic %s ", topic);
    return 0;
}
