// AES entry points of the cloud code: AES-128 ECB and CBC (and AES-192 CBC) on whole blocks,
// and copying forms that add PKCS#7 padding into a new Malloc block. Each whole-block
// operation tries an optional hook first, else the software cipher (mbedtls).
#pragma once

#include <cstdint>

// Declares AES in two layers: the _raw calls work on whole 16-byte blocks in a buffer the caller
// supplies, and the calls without _raw return a new buffer and its length through out and out_len.
// Hook tables for a cipher engine can be registered beside them, and the aes_hw_ctx calls work on
// one engine handle held in a context.
constexpr int AES_BLOCK_LEN = 16;
constexpr int AES128_KEY_LEN = 16;
constexpr int AES192_KEY_LEN = 24;

// The argument order differs between the modes: ECB takes out before key, CBC takes key and iv
// before out.
struct AES_HOOKS_S {
    int (*ecb_encode)(const uint8_t *in, int len, uint8_t *out, const uint8_t *key);
    int (*ecb_decode)(const uint8_t *in, int len, uint8_t *out, const uint8_t *key);
    int (*cbc_encode)(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out);
    int (*cbc_decode)(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out);
};

struct HW_AES_OPS_S {
    int (*create)(void **handle, const int attr[2], int reserved);
    int (*destroy)(void *handle);
    int (*set_key)(void *handle, const uint8_t *key, int key_bits);
    void *unused4;
    void *unused5;
    int (*crypt)(void *handle, int mode, int key_bits, const uint8_t *in, int len, uint8_t *out);
};

// Holds the operations table by value, so later changes to the table it was copied from don't
// reach an existing context.
struct AES_HW_CTX_S {
    int valid;
    HW_AES_OPS_S ops;
    void *handle;
};

int aes128_ecb_encode_raw(const uint8_t *in, int len, uint8_t *out, const uint8_t *key);
int aes128_ecb_decode_raw(const uint8_t *in, int len, uint8_t *out, const uint8_t *key);
// iv isn't const and a CBC call may update it, so pass a copy when the same start value is needed
// again.
int aes128_cbc_encode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out);
int aes128_cbc_decode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out);
int aes192_cbc_encode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out);
int aes192_cbc_decode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out);

// PKCS#7 adds 1 to 16 bytes: 15 bytes become 16, 16 become 32. The result is a Malloc block and
// must go back through Free, since it may belong to the pool.
int aes128_ecb_encode(const uint8_t *data, int len, uint8_t **out, int *out_len, const uint8_t *key);
int aes128_ecb_decode(const uint8_t *data, int len, uint8_t **out, int *out_len, const uint8_t *key);
int aes128_cbc_encode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out,
                      int *out_len);
int aes128_cbc_decode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out,
                      int *out_len);
int aes192_cbc_encode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out,
                      int *out_len);
int aes192_cbc_decode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out,
                      int *out_len);
int aes_buf_free(uint8_t *buf);
int aes_pkcs7_unpad_len(const uint8_t *data, int len);

int aes_register_hooks(const AES_HOOKS_S *hooks, const HW_AES_OPS_S *hw);
void aes_clear_hooks(void);
void aes_get_hw_ops(HW_AES_OPS_S *out);
int aes_hw_ctx_init(AES_HW_CTX_S *ctx, const uint8_t *key);
int aes_hw_ctx_destroy(AES_HW_CTX_S *ctx);
int aes_hw_ctx_set_key(AES_HW_CTX_S *ctx, const uint8_t *key);
int aes_hw_ctx_pad_crypt(AES_HW_CTX_S *ctx, int mode, const uint8_t *in, int len, uint8_t *out,
                         int *out_len);
