// MQTT 3.1 packet coder ("MQIsdp", level 3): builds whole packets in memory and hands each one
// to the client's send function in a single call; finds the fields of received packets held
// whole in a buffer. No socket, no thread, no lock: the client serialises its calls.
#pragma once

#include <cstdint>

constexpr uint32_t MQTT_CLIENT_ID_LEN = 49;
constexpr uint32_t MQTT_USER_NAME_LEN = 40;
constexpr uint32_t MQTT_PASSWORD_LEN = 16;
constexpr uint16_t MQTT_KEEPALIVE_DEFAULT = 300;
constexpr const char *MQTT_CLIENT_ID_DEFAULT = "emqtt";
constexpr uint32_t MQTT_REMAIN_LEN_MAX = 268435455;  // four 7-bit groups
constexpr uint32_t MQTT_STRING_MAX = 65535;
constexpr uint32_t MQTT_FIXED_HEADER_MAX = 5;
constexpr uint32_t MQTT_CONNECT_VAR_HEADER = 12;

// Packet types (first byte, low four bits cleared).
constexpr uint8_t MQTT_CONNECT = 0x10;
constexpr uint8_t MQTT_CONNACK = 0x20;
constexpr uint8_t MQTT_PUBLISH = 0x30;
constexpr uint8_t MQTT_PUBACK = 0x40;
constexpr uint8_t MQTT_PUBREC = 0x50;
constexpr uint8_t MQTT_PUBREL = 0x60;
constexpr uint8_t MQTT_PUBCOMP = 0x70;
constexpr uint8_t MQTT_SUBSCRIBE = 0x80;
constexpr uint8_t MQTT_SUBACK = 0x90;
constexpr uint8_t MQTT_UNSUBSCRIBE = 0xA0;
constexpr uint8_t MQTT_UNSUBACK = 0xB0;
constexpr uint8_t MQTT_PINGREQ = 0xC0;
constexpr uint8_t MQTT_PINGRESP = 0xD0;
constexpr uint8_t MQTT_DISCONNECT = 0xE0;

constexpr uint8_t MQTT_FLAG_USER = 0x80;
constexpr uint8_t MQTT_FLAG_PASSWORD = 0x40;
constexpr uint8_t MQTT_FLAG_CLEAN = 0x02;

// Returns the number of bytes taken.
using MQTT_SEND_FN = int (*)(void *sock_info, const uint8_t *data, uint32_t len);

struct MQTT_CODER_S {
    void *sock_info;  // first argument of the send function
    MQTT_SEND_FN send;
    char client_id[MQTT_CLIENT_ID_LEN + 1];
    char user_name[MQTT_USER_NAME_LEN + 1];
    char password[MQTT_PASSWORD_LEN + 1];
    uint8_t clean_session;
    uint16_t packet_id;  // the next one; never 0
    uint16_t keepalive;  // seconds
};

void mqtt_coder_init(MQTT_CODER_S *c, const char *client_id);
void mqtt_coder_set_auth(MQTT_CODER_S *c, const char *user_name, const char *password);
void mqtt_coder_set_keepalive(MQTT_CODER_S *c, uint16_t seconds);
void mqtt_next_packet_id(MQTT_CODER_S *c, uint8_t qos, uint16_t *out_id);

// Builders: 1 when the send function took the whole packet, else a negative code.
int mqtt_send_connect(MQTT_CODER_S *c);
int mqtt_pub_msg_with_qos(MQTT_CODER_S *c, const char *topic, const uint8_t *payload, uint32_t len, int retain,
                          uint8_t qos, uint16_t packet_id);
int mqtt_send_puback(MQTT_CODER_S *c, uint16_t packet_id);
int mqtt_send_pubrel(MQTT_CODER_S *c, uint16_t packet_id);
int mqtt_send_subscribe(MQTT_CODER_S *c, const char *topic, uint16_t *out_id);
int mqtt_multi_topics_subscribe(MQTT_CODER_S *c, int n, const char *const *topics, uint16_t *out_id);
int mqtt_send_unsubscribe(MQTT_CODER_S *c, const char *topic, uint16_t *out_id);
int mqtt_ping(MQTT_CODER_S *c);
int mqtt_disconnect(MQTT_CODER_S *c);

// Writes the remaining-length field; its size (1 to 4), or 0 when len is too large.
int mqtt_remaining_length_encode(uint32_t len, uint8_t *out);

// Parsers. Every one is told how many bytes of the packet are at hand and reads no further.
// Size of the remaining-length field (1 to 4); 0 when more bytes are needed; -1 when a fourth
// byte still has its continuation bit (malformed).
int mqtt_remaining_length_size(const uint8_t *pkt, uint32_t avail);
// The remaining length (the field must be complete: see above).
uint32_t mqtt_remaining_length_decode(const uint8_t *pkt, uint32_t avail);
// The packet identifier, 0 when the packet carries none or is too short to hold it.
uint16_t mqtt_packet_id_get(const uint8_t *pkt, uint32_t avail);
// PUBLISH fields; 0 with the address and length, -1 (address absent, length 0) for any other
// type or when a length inside the packet points past its end.
int mqtt_publish_topic_ref(const uint8_t *pkt, uint32_t avail, const uint8_t **topic, uint32_t *len);
int mqtt_publish_payload_ref(const uint8_t *pkt, uint32_t avail, const uint8_t **payload, uint32_t *len);
// Copies into a buffer of size bytes; the length copied, or -1 (not a valid PUBLISH, or the
// field does not fit).
int mqtt_publish_topic_copy(const uint8_t *pkt, uint32_t avail, uint8_t *buf, uint32_t size);
int mqtt_publish_payload_copy(const uint8_t *pkt, uint32_t avail, uint8_t *buf, uint32_t size);
