// The per-host CA list and the picture container.
//
// The CA list keeps, for up to 10 hosts the built-in root does not cover (object stores above
// all), the CA certificate the cloud hands out for that host; the TLS connect loads it beside
// the root and refreshes it after a failed handshake. A CA is only ever fetched over a
// connection to the cloud verified with the built-in root alone.
//
// The picture container is the encrypted form of a stored picture: a 64-byte header (version,
// IV, plain length) and the AES-128-CBC ciphertext, under a per-file key or the cloud storage
// key. Every call returns 0 or a negative code.
#pragma once

#include <cstdint>

struct mbedtls_x509_crt;

constexpr int CLOUD_CA_LIST_SIZE = 10;
constexpr int CLOUD_CA_HOST_LEN = 256;  // with the NUL
constexpr int CLOUD_CA_FETCH_TRIES = 3;
constexpr int CLOUD_CA_TYPE_DETECT = 2;  // detection pictures
constexpr int CLOUD_CA_TYPE_LOG = 9;     // the device core's log-file upload

constexpr int CLOUD_CA_ERR_FULL = -1;      // list full; replace: host not in the list
constexpr int CLOUD_CA_ERR_PARAM = -2;
constexpr int CLOUD_CA_ERR_NO_MEM = -3;
constexpr int CLOUD_CA_ERR_RANDOM = -4;     // the random generator gave no IV
constexpr int CLOUD_CA_ERR_FETCH = -803;   // the cloud gave no CA
constexpr int CLOUD_CA_ERR_NO_CA = -901;   // no CA stored for the host

// Picture container layout (integers little-endian).
constexpr uint32_t CLOUD_PIC_VERSION = 1;
constexpr uint32_t CLOUD_PIC_HEAD_LEN = 64;
constexpr uint32_t CLOUD_PIC_LIMIT = 307200;  // header, picture and padding stay below this
constexpr uint32_t CLOUD_PIC_MAX = CLOUD_PIC_LIMIT - 16 - CLOUD_PIC_HEAD_LEN - 1;  // 307119
constexpr uint32_t CLOUD_PIC_EXTRA = 80;  // allocation: picture length + this

struct cloud_pic_head_t {
    uint32_t version;
    char iv[16];       // lower-case hex characters, used as the IV bytes as they are
    uint32_t length;   // of the plain picture
    uint8_t zero[40];
};
static_assert(sizeof(cloud_pic_head_t) == CLOUD_PIC_HEAD_LEN, "picture container header is 64 bytes");

// Makes sure the list holds a CA for host: 0 (also when one is there), -1 list full, -2 no host,
// -3 allocation, -803 the cloud gave none. type: CLOUD_CA_TYPE_*.
int cloud_require_new_ca(const char *host, int type);
// Refetches the CA of a host in the list: 0, -1 not in the list, -2, -3, -803.
int cloud_replace_ca(const char *host);
// Adds the host's stored CA to a chain being prepared: the TLS library's status, -901 when the
// host has none, -2 for missing arguments.
int cloud_load_ca_to_tls(mbedtls_x509_crt *chain, const char *host);
// Registers the two hooks above with the TLS layer (SDK init).
void cloud_ca_register_tls_hooks(void);
// Frees every entry and forgets the cached storage key (SDK shut-down; tests).
void cloud_ca_clear(void);

// Builds a container of picture pic in a new block (*out, freed by the caller with Free) of
// len + 80 bytes; *out_len = 64 + padded length. key: 16-character text, or NULL for the cloud
// storage key. 0, -2 (no data, len 0 or above 307119), -3, -4 (no random IV), -803, or the key
// action's code.
int cloud_encrypt_pic_with_random_iv(const uint8_t *pic, uint32_t len, uint8_t **out, uint32_t *out_len,
                                     const char *key);
// The reverse: out receives the picture; *out_len holds out's size on entry (at least len - 64)
// and the picture's length on return. -2 bad container, -3 no out buffer, -1 wrong padding.
int cloud_decrypt_pic_with_random_iv(const uint8_t *container, uint32_t len, uint8_t *out, uint32_t *out_len,
                                     const char *key);
