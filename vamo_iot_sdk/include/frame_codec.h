// The device-cloud frame codec: wraps a JSON body into an encrypted frame for MQTT or the local
// network and back. Two families: the text family (MQTT "2.1", LAN "3.1": version, MD5-based
// signature, Base64 of the ciphertext) and the binary family (MQTT "2.2", LAN "3.2"/"3.3": a
// 15-byte head with CRC-32, sequence and source, then the raw ciphertext). The family is chosen
// by the versions stored in the gateway record, never by the received frame. Stateless; the
// binary decoder consults the MQTT session's replay check.
#pragma once

#include <cstdint>

constexpr int FRAME_CH_LAN = 0;
constexpr int FRAME_CH_MQTT = 1;

constexpr int FRAME_VER_LEN = 3;
constexpr int PV22_HEAD_LEN = 15;
constexpr int PV21_SIGN_LEN = 16;
constexpr int PV21_HEAD_LEN = FRAME_VER_LEN + PV21_SIGN_LEN;
constexpr int FRAME_MIN_LEN = 15;          // a frame of 14 bytes or less is refused
constexpr uint32_t FRAME_SOURCE_DEVICE = 1;
constexpr uint32_t FRAME_CRC_MAX_SPAN = 0xFFFF;  // the CRC covers at most this many bytes

constexpr int OPRT_PCMCD_REPLAY = -938;
constexpr int OPRT_FRAME_CRC = -939;

// Binary head; multi-byte fields big-endian.
struct pv22_frame_head_t {
    char ver[FRAME_VER_LEN];
    uint8_t crc[4];
    uint8_t seq[4];
    uint8_t source[4];
};
static_assert(sizeof(pv22_frame_head_t) == PV22_HEAD_LEN, "binary frame head is 15 bytes");

// Text head: version and 16 lower-case hexadecimal signature digits.
struct pv21_frame_head_t {
    char ver[FRAME_VER_LEN];
    char sign[PV21_SIGN_LEN];
};
static_assert(sizeof(pv21_frame_head_t) == PV21_HEAD_LEN, "text frame head is 19 characters");

// Encodes a JSON body by the stored version of the channel. On success *out is a new Malloc
// block (freed with Free) of *out_len bytes; a text-family frame is NUL-terminated behind that.
int pack_data_with_cmd(int channel, const char *body, uint32_t pro, uint32_t serial, uint8_t **out,
                       uint32_t *out_len);
// Decodes a frame by the stored version of the channel into a new NUL-terminated Malloc block.
int parse_data_with_cmd(int channel, const uint8_t *frame, uint32_t len, char **out);
// Decoding with a key the caller names (16 bytes of key, the whole text signs), for a caller
// whose frames are keyed otherwise than by the local key; the version is the stored one.
int parse_data_with_key(int channel, const uint8_t *frame, uint32_t len, const char *key, char **out);

// The two families; `ver` is the stored version text, `key` the key text.
int __pack_data_with_cmd_pv22_lpv32(int channel, const char *ver, const char *key, const char *body, uint32_t pro,
                                    uint32_t serial, uint8_t **out, uint32_t *out_len);
int __pack_data_with_cmd_pv21_lpv31(int channel, const char *ver, const char *key, const char *body, uint32_t pro,
                                    uint32_t serial, uint8_t **out, uint32_t *out_len);
int __parse_data_with_pv22_lpv32(int channel, const char *key, const uint8_t *frame, uint32_t len, char **out);
int __parse_data_with_pv21_lpv31(int channel, const char *ver, const char *key, const uint8_t *frame, uint32_t len,
                                 char **out);

// Standard CRC-32 (reflected 0xEDB88320, initial all ones, final complement).
uint32_t frame_crc32(const uint8_t *data, uint32_t len);

// Owned by the MQTT session (mqc_app.h): the replay check of received binary frames, 0 or
// -938, as the session's time-check flag says.
int mqc_pcmcd_check(uint32_t source, uint32_t seq);
