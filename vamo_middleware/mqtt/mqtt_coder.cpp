// MQTT 3.1 packet coder: whole packets laid out in one block, one send call each.
#include "mqtt_coder.h"

#include <cstring>

#include "mem_pool.h"
#include "uni_log.h"

namespace {

// Builds outgoing MQTT packets from the settings in MQTT_CODER_S and picks fields out of received
// ones. A sender with a body works out its length first, gets a block with the fixed header filled
// in from alloc_packet, writes the body, passes it to send_whole and frees it. Senders return 1 on
// success and a negative value on failure. The readers copy or point into the caller's bytes and
// check lengths against the count at hand. The packet id counter is shared state without a lock
// here, so callers that may run together must serialise its use.
constexpr uint8_t PROTO_NAME[] = {0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p'};
constexpr uint8_t PROTO_LEVEL = 0x03;
// MQTT requires the low four bits 0010 on these three packet types; the high four bits are the
// type.
constexpr uint8_t PUBREL_FIRST = 0x62;
constexpr uint8_t SUBSCRIBE_FIRST = 0x82;
constexpr uint8_t UNSUBSCRIBE_FIRST = 0xA2;
constexpr uint32_t SHORT_PACKET = 4;  // PUBACK, PUBREL: fixed header + packet id

// The 4 covers the level, the flag byte and the two keepalive bytes: 8 + 4 = 12.
static_assert(sizeof(PROTO_NAME) + 4 == MQTT_CONNECT_VAR_HEADER, "CONNECT variable header is 12 bytes");
static_assert(MQTT_CONNECT_VAR_HEADER + 3 * 2 + MQTT_CLIENT_ID_LEN + MQTT_USER_NAME_LEN + MQTT_PASSWORD_LEN <= 127,
              "CONNECT fits a one-byte remaining length");

// dst needs max + 1 bytes. Longer text is cut without notice, and src need not be terminated
// within max.
void copy_cut(char *dst, const char *src, uint32_t max)
{
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

uint8_t *put_u16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p + 2;
}

// n must not exceed 65535: the prefix keeps only its low 16 bits, while all n bytes are copied.
uint8_t *put_str(uint8_t *p, const char *s, uint32_t n)
{
    p = put_u16(p, n);
    memcpy(p, s, n);
    return p + n;
}

// Hands the block to the send function; 1 when all of it was taken.
int send_whole(MQTT_CODER_S *c, const uint8_t *data, uint32_t len)
{
    if (!c->send)
        return 0;
    // A short count is a failure too; the remainder is not sent again.
    int sent = c->send(c->sock_info, data, len);
    return sent == int(len) ? 1 : 0;
}

// A packet of only a fixed header and an optional packet id.
int send_small(MQTT_CODER_S *c, uint8_t first, int with_id, uint16_t id)
{
    uint8_t pkt[SHORT_PACKET] = {first, 0, 0, 0};
    uint32_t len = 2;
    if (with_id) {
        pkt[1] = 2;
        put_u16(pkt + 2, id);
        len = SHORT_PACKET;
    }
    return send_whole(c, pkt, len) ? 1 : -1;
}

// QoS 1 is passed only to draw an id, so subscriptions share one sequence with publishes.
uint16_t take_packet_id(MQTT_CODER_S *c)
{
    uint16_t id = 0;
    mqtt_next_packet_id(c, 1, &id);
    return id;
}

// Fixed header + body of body_len, laid out by the caller at the returned position.
uint8_t *alloc_packet(uint8_t first, uint32_t body_len, uint8_t **body, uint32_t *total)
{
    // Encoded on the stack first, because the length field's own size decides where the body
    // starts and how large the block must be.
    uint8_t hdr[MQTT_FIXED_HEADER_MAX];
    hdr[0] = first;
    int n = mqtt_remaining_length_encode(body_len, hdr + 1);
    if (n == 0)
        return nullptr;
    *total = 1 + uint32_t(n) + body_len;
    // The caller owns the block and frees it after sending.
    uint8_t *pkt = static_cast<uint8_t *>(Malloc(int(*total)));
    if (!pkt)
        return nullptr;
    memcpy(pkt, hdr, 1 + size_t(n));
    *body = pkt + 1 + n;
    return pkt;
}

// Topic filters are 1 to 65535 bytes.
int topic_ok(const char *t)
{
    return t && t[0] && strlen(t) <= MQTT_STRING_MAX;
}

// Offsets of a PUBLISH's fields, every one checked against what is at hand.
struct PubFields {
    uint32_t topic_at, topic_len, payload_at, payload_len;
};

int publish_fields(const uint8_t *pkt, uint32_t avail, PubFields *f)
{
    if (!pkt || avail < 2 || (pkt[0] & 0xF0) != MQTT_PUBLISH)
        return -1;
    int n = mqtt_remaining_length_size(pkt, avail);
    // An incomplete length (0) and a malformed one (-1) are both refused.
    if (n <= 0)
        return -1;
    uint32_t remain = mqtt_remaining_length_decode(pkt, avail);
    uint32_t head = 1 + uint32_t(n);
    // The subtraction cannot wrap: a size n is reported only when n < avail, so head <= avail.
    if (remain > avail - head || remain < 2)
        return -1;
    uint32_t tlen = (uint32_t(pkt[head]) << 8) | pkt[head + 1];
    // With either QoS bit set, a two-byte packet id sits between topic and payload.
    uint32_t id_len = (pkt[0] & 0x06) ? 2 : 0;
    if (uint64_t(2) + tlen + id_len > remain)
        return -1;
    // With head 2, remain 10, a 5-byte topic and QoS 1, the topic is at 4 and the payload at 11,
    // with length 10 - 9 = 1.
    f->topic_at = head + 2;
    f->topic_len = tlen;
    f->payload_at = head + 2 + tlen + id_len;
    f->payload_len = remain - (2 + tlen + id_len);
    return 0;
}

}  // namespace

void mqtt_coder_init(MQTT_CODER_S *c, const char *client_id)
{
    // Only the settings are reset; send and sock_info are left as they are.
    memset(c->client_id, 0, sizeof(c->client_id));
    memset(c->user_name, 0, sizeof(c->user_name));
    memset(c->password, 0, sizeof(c->password));
    copy_cut(c->client_id, client_id ? client_id : MQTT_CLIENT_ID_DEFAULT, MQTT_CLIENT_ID_LEN);
    c->clean_session = 1;
    c->packet_id = 1;
    c->keepalive = MQTT_KEEPALIVE_DEFAULT;
}

// A null or empty argument keeps the earlier value, so this cannot clear a credential;
// mqtt_coder_init does.
void mqtt_coder_set_auth(MQTT_CODER_S *c, const char *user_name, const char *password)
{
    if (user_name && user_name[0])
        copy_cut(c->user_name, user_name, MQTT_USER_NAME_LEN);
    if (password && password[0])
        copy_cut(c->password, password, MQTT_PASSWORD_LEN);
}

// Goes out with the next CONNECT, and on_pingresp also takes the alive timer's period from it.
void mqtt_coder_set_keepalive(MQTT_CODER_S *c, uint16_t seconds)
{
    c->keepalive = seconds;
}

// After 65535 the 16-bit counter wraps to 0 and is moved on to 1. mqtt_publish_async calls this
// under qos_lock.
void mqtt_next_packet_id(MQTT_CODER_S *c, uint8_t qos, uint16_t *out_id)
{
    if (qos != 1 && qos != 2) {
        *out_id = 0;
        return;
    }
    if (c->packet_id == 0)  // 0 is no packet identifier: skipped after the wrap
        c->packet_id = 1;
    *out_id = c->packet_id++;
    if (c->packet_id == 0)
        c->packet_id = 1;
}

// Seven bits per byte, lowest first, with the high bit set while more follow: 321 gives 0xC1,
// 0x02. Returns the bytes written, or 0 when len is too large; a len of 0 still takes one byte.
int mqtt_remaining_length_encode(uint32_t len, uint8_t *out)
{
    if (len > MQTT_REMAIN_LEN_MAX)
        return 0;
    int n = 0;
    do {
        uint8_t b = len & 0x7F;
        len >>= 7;
        out[n++] = len ? uint8_t(b | 0x80) : b;
    } while (len);
    return n;
}

int mqtt_send_connect(MQTT_CODER_S *c)
{
    uint32_t cl = uint32_t(strlen(c->client_id));
    uint32_t ul = uint32_t(strlen(c->user_name));
    uint32_t pl = uint32_t(strlen(c->password));
    // The client id is always present, even when empty; the other two cost their bytes and prefix
    // only when set.
    uint32_t payload = cl + 2 + (ul ? ul + 2 : 0) + (pl ? pl + 2 : 0);
    uint8_t *body = nullptr;
    uint32_t total = 0;
    uint8_t *pkt = alloc_packet(MQTT_CONNECT, payload + MQTT_CONNECT_VAR_HEADER, &body, &total);
    if (!pkt)
        return -5;
    memcpy(body, PROTO_NAME, sizeof(PROTO_NAME));
    uint8_t *p = body + sizeof(PROTO_NAME);
    *p++ = PROTO_LEVEL;
    *p++ = uint8_t((ul ? MQTT_FLAG_USER : 0) | (pl ? MQTT_FLAG_PASSWORD : 0) | (c->clean_session ? MQTT_FLAG_CLEAN : 0));
    p = put_u16(p, c->keepalive);
    p = put_str(p, c->client_id, cl);
    // These tests must match those of the flag byte, since the server reads the payload by the
    // flags.
    if (ul)
        p = put_str(p, c->user_name, ul);
    if (pl)
        put_str(p, c->password, pl);
    int ok = send_whole(c, pkt, total);
    Free(pkt);
    return ok ? 1 : -6;
}

// The caller supplies the id so that it can record the message before sending, as an
// acknowledgement may arrive during the send. Errors: -1 arguments, -2 too large, -3 no block, -4
// send failed.
int mqtt_pub_msg_with_qos(MQTT_CODER_S *c, const char *topic, const uint8_t *payload, uint32_t len, int retain,
                          uint8_t qos, uint16_t packet_id)
{
    size_t tl = topic ? strlen(topic) : 0;
    if (tl > MQTT_STRING_MAX || (len && !payload))
        return -1;
    int with_id = qos == 1 || qos == 2;
    if (with_id && packet_id == 0)  // 0 is not a packet identifier
        return -1;
    uint32_t topic_part = uint32_t(tl) + 2 + (with_id ? 2 : 0);
    // Compared by subtraction so that a huge len cannot wrap the sum.
    if (len > MQTT_REMAIN_LEN_MAX - topic_part)
        return -2;
    // QoS goes in bits 1 and 2, retain in bit 0: QoS 1 with retain adds 3. Any QoS other than 1 or
    // 2 is sent as 0.
    uint8_t first = uint8_t(MQTT_PUBLISH | (with_id ? qos << 1 : 0) | (retain ? 1 : 0));
    uint8_t *body = nullptr;
    uint32_t total = 0;
    uint8_t *pkt = alloc_packet(first, topic_part + len, &body, &total);
    if (!pkt)
        return -3;
    uint8_t *p = put_str(body, topic ? topic : "", uint32_t(tl));
    if (with_id)
        p = put_u16(p, packet_id);
    if (len)
        memcpy(p, payload, len);
    int ok = send_whole(c, pkt, total);
    Free(pkt);
    return ok ? 1 : -4;
}

int mqtt_send_puback(MQTT_CODER_S *c, uint16_t packet_id)
{
    return send_small(c, MQTT_PUBACK, 1, packet_id);
}

int mqtt_send_pubrel(MQTT_CODER_S *c, uint16_t packet_id)
{
    return send_small(c, PUBREL_FIRST, 1, packet_id);
}

int mqtt_send_subscribe(MQTT_CODER_S *c, const char *topic, uint16_t *out_id)
{
    return mqtt_multi_topics_subscribe(c, 1, &topic, out_id);
}

int mqtt_multi_topics_subscribe(MQTT_CODER_S *c, int n, const char *const *topics, uint16_t *out_id)
{
    int bad = !topics || n < 1;
    uint64_t body_len = 2;
    for (int i = 0; !bad && i < n; i++) {
        bad = !topic_ok(topics[i]);
        // Two prefix bytes and one QoS byte per topic; the 64-bit sum cannot wrap before the limit
        // test.
        if (!bad)
            body_len += strlen(topics[i]) + 3;
    }
    if (bad || body_len > MQTT_REMAIN_LEN_MAX) {
        PR_ERR(" %s para is error\n", "mqtt_multi_topics_subscribe");
        return -1;
    }
    // Taken after the checks, so refused arguments use up no id; a failed allocation or send does.
    uint16_t id = take_packet_id(c);
    if (out_id)
        *out_id = id;
    uint8_t *body = nullptr;
    uint32_t total = 0;
    uint8_t *pkt = alloc_packet(SUBSCRIBE_FIRST, uint32_t(body_len), &body, &total);
    if (!pkt)
        return -1;
    uint8_t *p = put_u16(body, id);
    // The block was sized by the first pass, so the topic texts must not change in between.
    for (int i = 0; i < n; i++) {
        p = put_str(p, topics[i], uint32_t(strlen(topics[i])));
        *p++ = 0;  // requested QoS 0
    }
    int ok = send_whole(c, pkt, total);
    Free(pkt);
    return ok ? 1 : -1;
}

int mqtt_send_unsubscribe(MQTT_CODER_S *c, const char *topic, uint16_t *out_id)
{
    if (!topic_ok(topic))
        return -1;
    uint16_t id = take_packet_id(c);
    if (out_id)
        *out_id = id;
    uint32_t tl = uint32_t(strlen(topic));
    uint8_t *body = nullptr;
    uint32_t total = 0;
    // The 4 is the packet id plus the topic's length prefix; unlike SUBSCRIBE, no QoS byte
    // follows.
    uint8_t *pkt = alloc_packet(UNSUBSCRIBE_FIRST, tl + 4, &body, &total);
    if (!pkt)
        return -1;
    put_str(put_u16(body, id), topic, tl);
    int ok = send_whole(c, pkt, total);
    Free(pkt);
    return ok ? 1 : -1;
}

int mqtt_ping(MQTT_CODER_S *c)
{
    return send_small(c, MQTT_PINGREQ, 0, 0);
}

// Only sends the packet; the connection itself stays open here.
int mqtt_disconnect(MQTT_CODER_S *c)
{
    return send_small(c, MQTT_DISCONNECT, 0, 0);
}

// Returns 1 to 4, 0 when more bytes are needed, or -1 when the fourth byte still announces
// another. __mq_conn_recv waits on 0 and gives up on -1.
int mqtt_remaining_length_size(const uint8_t *pkt, uint32_t avail)
{
    for (uint32_t i = 1; i <= 4; i++) {
        if (i >= avail)
            return 0;
        if (!(pkt[i] & 0x80))
            return int(i);
    }
    return -1;
}

// 0 stands for a true zero as well as an unreadable length; mqtt_remaining_length_size tells them
// apart.
uint32_t mqtt_remaining_length_decode(const uint8_t *pkt, uint32_t avail)
{
    int n = mqtt_remaining_length_size(pkt, avail);
    if (n <= 0)
        return 0;
    uint32_t v = 0;
    // The last byte holds the highest bits, so it goes first: 0xC1, 0x02 gives 2, then 2 * 128 +
    // 65 = 321.
    for (int i = n; i >= 1; i--)
        v = (v << 7) | (pkt[i] & 0x7F);
    return v;
}

// Returns 0 when there is no id to read, which no valid packet id equals.
uint16_t mqtt_packet_id_get(const uint8_t *pkt, uint32_t avail)
{
    if (!pkt || avail < 2)
        return 0;
    uint8_t type = pkt[0] & 0xF0;
    uint32_t at = 0;
    if (type == MQTT_PUBLISH) {
        PubFields f;
        if (!(pkt[0] & 0x06) || publish_fields(pkt, avail, &f) != 0)
            return 0;
        at = f.topic_at + f.topic_len;
    } else if (type >= MQTT_PUBACK && type <= MQTT_UNSUBACK) {
        int n = mqtt_remaining_length_size(pkt, avail);
        if (n <= 0 || mqtt_remaining_length_decode(pkt, avail) < 2)
            return 0;
        at = 1 + uint32_t(n);
    } else {
        return 0;
    }
    // Needed for the acknowledgement types, where so far only the length field has promised the
    // two id bytes.
    if (uint64_t(at) + 2 > avail)
        return 0;
    return uint16_t((pkt[at] << 8) | pkt[at + 1]);
}

// The result points into pkt, has no terminator and lasts only as long as pkt does. On failure it
// is null with length 0.
int mqtt_publish_topic_ref(const uint8_t *pkt, uint32_t avail, const uint8_t **topic, uint32_t *len)
{
    PubFields f;
    *topic = nullptr;
    *len = 0;
    if (publish_fields(pkt, avail, &f) != 0)
        return -1;
    *topic = pkt + f.topic_at;
    *len = f.topic_len;
    return 0;
}

// An empty payload succeeds with length 0, and the pointer may then lie just past the packet.
int mqtt_publish_payload_ref(const uint8_t *pkt, uint32_t avail, const uint8_t **payload, uint32_t *len)
{
    PubFields f;
    *payload = nullptr;
    *len = 0;
    if (publish_fields(pkt, avail, &f) != 0)
        return -1;
    *payload = pkt + f.payload_at;
    *len = f.payload_len;
    return 0;
}

// Adds no terminator. Returns the length, or -1 for a malformed packet as well as a buffer that is
// too small, in which case buf is untouched.
int mqtt_publish_topic_copy(const uint8_t *pkt, uint32_t avail, uint8_t *buf, uint32_t size)
{
    const uint8_t *t = nullptr;
    uint32_t n = 0;
    if (mqtt_publish_topic_ref(pkt, avail, &t, &n) != 0 || n > size)
        return -1;
    memcpy(buf, t, n);
    return int(n);
}

int mqtt_publish_payload_copy(const uint8_t *pkt, uint32_t avail, uint8_t *buf, uint32_t size)
{
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    if (mqtt_publish_payload_ref(pkt, avail, &p, &n) != 0 || n > size)
        return -1;
    memcpy(buf, p, n);
    return int(n);
}
