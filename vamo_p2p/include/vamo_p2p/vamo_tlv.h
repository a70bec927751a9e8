// Relay frames: a 4-byte big-endian type-and-length header followed by items, each a 4-byte
// header (type, value length), the value and zero padding to a multiple of 4 bytes. Handshake
// frames end with an HMAC-SHA-256 signature item over every byte before its value.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/md.h>

constexpr uint16_t VAMO_TLV_TYPE_HANDSHAKE = 0xF400;
constexpr uint16_t VAMO_TLV_TYPE_HEARTBEAT = 0xF500;
constexpr uint16_t VAMO_TLV_TYPE_DATA = 0xF600;

constexpr uint16_t VAMO_TLV_ITEM_KIND = 1;
constexpr uint16_t VAMO_TLV_ITEM_IV = 2;
constexpr uint16_t VAMO_TLV_ITEM_SESSION_ID = 3;
constexpr uint16_t VAMO_TLV_ITEM_USERNAME = 4;
constexpr uint16_t VAMO_TLV_ITEM_PAYLOAD = 7;
constexpr uint16_t VAMO_TLV_ITEM_SIGNATURE = 8;

constexpr size_t VAMO_TLV_HEADER_SIZE = 4;
constexpr int VAMO_TLV_MAX_ITEMS = 20;
constexpr size_t VAMO_TLV_SIG_SIZE = 32;
constexpr size_t VAMO_TLV_HANDSHAKE_BUF = 1024;
constexpr size_t VAMO_TLV_DATA_BUF = 2048;

// How an entry's value is written when encoding.
enum vamo_tlv_kind_e {
    VAMO_TLV_U16 = 0,
    VAMO_TLV_U32 = 1,
    VAMO_TLV_BYTES = 2,
    VAMO_TLV_TEXT = 3,
};

struct tlv_item_t {
    uint16_t type;
    uint16_t length;
    const uint8_t *value;  // decoded: points into the received buffer
    int kind;
    uint8_t padding;
};

struct root_tlv_t {
    uint16_t type;
    uint16_t length;
    tlv_item_t items[VAMO_TLV_MAX_ITEMS];
    int count;
    mbedtls_md_context_t *hmac;
    const mbedtls_md_info_t *digest;
    const uint8_t *key;
    size_t key_len;
};

root_tlv_t *vamo_tlv_root_create(uint16_t type, mbedtls_md_context_t *hmac,
                                 const mbedtls_md_info_t *digest, const uint8_t *key,
                                 size_t key_len);
void vamo_tlv_root_free(root_tlv_t *root);
// -1 when the root already holds the maximum number of entries or the value is too long.
int vamo_tlv_add(root_tlv_t *root, uint16_t type, uint16_t length, const void *value, int kind);
// Encoders write at buf + *offset into a zeroed buffer of buf_size bytes; -1 when the frame
// would not fit. *offset ends after the frame.
int vamo_tlv_encode(root_tlv_t *root, uint8_t *buf, size_t buf_size, size_t *offset);
int vamo_tlv_encode_signed(root_tlv_t *root, uint8_t *buf, size_t buf_size, size_t *offset);
int vamo_tlv_sign(root_tlv_t *root, const uint8_t *bytes, size_t len, uint8_t *out);
int vamo_tlv_decode(root_tlv_t *root, const uint8_t *buf, size_t len);
int vamo_tlv_decode_verified(root_tlv_t *root, const uint8_t *buf, size_t len);
void vamo_tlv_peek_header(const uint8_t *buf, uint16_t *type, uint16_t *length);
void vamo_tlv_put_header(uint16_t type, uint8_t *buf, size_t *offset);
// The first decoded entry of the given item type, or none.
const tlv_item_t *vamo_tlv_find(const root_tlv_t *root, uint16_t type);
