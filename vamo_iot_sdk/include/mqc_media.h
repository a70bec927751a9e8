// The media MQTT connection: a second session, with a separate media broker (`mqm_url` of the
// gateway record, port 1883, no TLS), that carries numbered chunks of a media item in a
// compact encrypted frame and receives framed JSON messages dispatched by protocol number.
// Its user name and password are the main session's.
#pragma once

#include <cstdint>

#include "mqc_app.h"

constexpr uint16_t MQC_MEDIA_PORT = 1883;
constexpr int MQC_MEDIA_HANDLER_MAX = 5;
constexpr const char *MQC_MEDIA_THREAD_NAME = "mq_medial_task";
constexpr const char *MQC_MEDIA_IN_TOPIC = "d/m/i/";
constexpr const char *MQC_MEDIA_OUT_TOPIC = "d/m/o/";

// Media flow frame: 0x55 0xAA, 4 zero bytes, the 2-byte length L of the encrypted block, the
// block (AES-128-ECB with the local key, PKCS#7) and a CRC-32 of everything before it.
constexpr uint8_t MQC_MEDIA_MAGIC[2] = {0x55, 0xAA};
constexpr uint32_t MQC_MEDIA_HEAD_LEN = 8;
constexpr uint32_t MQC_MEDIA_CRC_LEN = 4;
constexpr uint32_t MQC_MEDIA_FRAME_EXTRA = 41;  // the frame never exceeds len + this
constexpr int MQC_MEDIA_PACK_NO_MEM = 253;
constexpr int MQC_MEDIA_PACK_NO_GW = 255;

// A media flow body as the caller hands it: packed, host byte order, the data bytes follow.
#pragma pack(push, 1)
struct dt_body_t {
    uint16_t id;
    uint32_t posix;   // time of the media item
    uint8_t step;
    uint32_t offset;  // byte offset of this chunk in the item
    uint16_t len;     // data bytes behind this record
};
#pragma pack(pop)
static_assert(sizeof(dt_body_t) == 13, "media flow body head is 13 bytes");

inline const uint8_t *dt_body_data(const dt_body_t *b) { return reinterpret_cast<const uint8_t *>(b + 1); }

// The length L of the encrypted block for len data bytes (a whole block of padding when the
// plain text already fills its blocks).
constexpr uint32_t mqc_media_block_len(uint32_t len)
{
    return (len + sizeof(dt_body_t)) / 16 * 16 + 16;
}
static_assert(mqc_media_block_len(2) == 16 && mqc_media_block_len(3) == 32, "block length");

// Builds the frame of a body with the 16-byte key; *out is a new Malloc block (Free) of
// *out_len bytes. 0, -2 (no body, or L does not fit its 2 bytes), 253 (no memory), 255 (no
// key).
int mqc_media_pack(const dt_body_t *body, const uint8_t *key, uint8_t **out, uint32_t *out_len);

// 0 (also when already made), -1 (not activated, no media broker), -3 or the client's error.
int mqc_media_init(void);
// Adds a handler row; -2 when all rows are used.
int mqc_media_register_cb(int32_t pro, MQC_PROTO_HANDLER handler);
// Publishes one chunk on "d/m/o/" + device id with QoS 1; -916 while not connected.
int mqc_media_pub_async(const dt_body_t *body, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg);
// Publishes and waits for the broker's acknowledgement: 0, -926 (time-out) or the publish
// error. Callers are served one at a time.
int mqc_media_pub_sync(const dt_body_t *body, uint32_t timeout_s);
