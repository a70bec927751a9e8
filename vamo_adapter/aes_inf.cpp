// AES entry points over mbedtls, with optional hooks in front.
#include "aes_inf.h"

#include <mbedtls/aes.h>

#include <cstring>

#include "mem_pool.h"
#include "uni_error.h"

namespace {

constexpr int AES128_KEY_BITS = 128;
constexpr int AES192_KEY_BITS = 192;
constexpr int HW_AES_ATTR[2] = {0, 1};

// A null slot sends that operation to mbedtls. aes_clear_hooks empties this table but leaves
// g_hw_ops as it is.
AES_HOOKS_S g_hooks = {};
// Used only by the aes_hw_ctx functions; the raw and buffer calls never look here. Each context
// copies the table at init, so a later registration reaches only contexts set up after it.
HW_AES_OPS_S g_hw_ops = {};

// Nothing here pads, so a length of 32 passes while 0 and 20 are refused.
bool whole_blocks(const void *in, int len, const void *out, const void *key)
{
    return in && out && key && len > 0 && len % AES_BLOCK_LEN == 0;
}

// The mode picks the key schedule as well as the direction, since AES decryption needs its own
// schedule. mbedtls handles one block per ECB call, hence the loop; a failed key setup skips it,
// yet the context is still freed. Input and output may be the same buffer.
int sw_ecb(const uint8_t *in, int len, uint8_t *out, const uint8_t *key, int mode)
{
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    int ret = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&ctx, key, AES128_KEY_BITS)
                                          : mbedtls_aes_setkey_dec(&ctx, key, AES128_KEY_BITS);
    for (int off = 0; ret == 0 && off < len; off += AES_BLOCK_LEN)
        ret = mbedtls_aes_crypt_ecb(&ctx, mode, in + off, out + off);
    mbedtls_aes_free(&ctx);
    return ret == 0 ? OPRT_OK : OPRT_COM_ERROR;
}

// mbedtls writes the chaining value back into iv, so the caller's IV has changed on return.
// Passing it on continues the same stream; a new message needs its own IV set again.
int sw_cbc(const uint8_t *in, int len, const uint8_t *key, int key_bits, uint8_t *iv, uint8_t *out, int mode)
{
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    int ret = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&ctx, key, unsigned(key_bits))
                                          : mbedtls_aes_setkey_dec(&ctx, key, unsigned(key_bits));
    if (ret == 0)
        ret = mbedtls_aes_crypt_cbc(&ctx, mode, size_t(len), iv, in, out);
    mbedtls_aes_free(&ctx);
    return ret == 0 ? OPRT_OK : OPRT_COM_ERROR;
}

int cbc_raw(const uint8_t *in, int len, const uint8_t *key, int key_bits, uint8_t *iv, uint8_t *out, int mode)
{
    if (!whole_blocks(in, len, out, key) || !iv)
        return OPRT_INVALID_PARM;
    // The CBC hooks are not told the key size, so only 128-bit keys may reach them. 192-bit calls
    // go to mbedtls even when hooks are registered.
    if (key_bits == AES128_KEY_BITS) {
        auto hook = mode == MBEDTLS_AES_ENCRYPT ? g_hooks.cbc_encode : g_hooks.cbc_decode;
        if (hook)
            return hook(in, len, key, iv, out);
    }
    return sw_cbc(in, len, key, key_bits, iv, out, mode);
}

// Adds 1 to 16 bytes, each holding the pad count: 20 bytes get 12 and become 32, while 32 bytes
// get a full block and become 48. The buffer therefore needs a whole spare block behind len.
int pkcs7_pad(uint8_t *buf, int len)
{
    int pad = AES_BLOCK_LEN - len % AES_BLOCK_LEN;
    memset(buf + len, pad, size_t(pad));
    return len + pad;
}

using raw_fn = int (*)(uint8_t *buf, int len, const uint8_t *key, uint8_t *iv);

// Copy, pad and encrypt in place into a new Malloc block.
int encode_copy(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out, int *out_len,
                raw_fn fn)
{
    if (!data || !out || !out_len || !key || len <= 0)
        return OPRT_INVALID_PARM;
    // Keeps both the allocation size and the padded length within int.
    if (len > INT32_MAX - AES_BLOCK_LEN)
        return OPRT_INVALID_PARM;
    auto *buf = static_cast<uint8_t *>(Malloc(len + AES_BLOCK_LEN));
    if (!buf)
        return OPRT_MALLOC_FAILED;
    memcpy(buf, data, size_t(len));
    int p = pkcs7_pad(buf, len);
    int ret = fn(buf, p, key, iv);
    // On failure the half-processed copy is released here and out_len keeps its old value, so the
    // caller owns a buffer only after OPRT_OK.
    if (ret != OPRT_OK) {
        Free(buf);
        *out = nullptr;
        return ret;
    }
    *out = buf;
    *out_len = p;
    return OPRT_OK;
}

// Copy with a NUL behind and decrypt in place; the padding stays.
int decode_copy(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out, int *out_len,
                raw_fn fn)
{
    // INT32_MAX is refused because the extra byte for the NUL would overflow the size.
    if (!data || !out || !out_len || !key || len <= 0 || len == INT32_MAX)
        return OPRT_INVALID_PARM;
    if (len % AES_BLOCK_LEN != 0) {
        *out = nullptr;
        return OPRT_INVALID_PARM;
    }
    auto *buf = static_cast<uint8_t *>(Malloc(len + 1));
    if (!buf)
        return OPRT_MALLOC_FAILED;
    memcpy(buf, data, size_t(len));
    buf[len] = 0;
    int ret = fn(buf, len, key, iv);
    if (ret != OPRT_OK) {
        Free(buf);
        *out = nullptr;
        return ret;
    }
    // Set again after fn, which may have run a registered hook over the buffer, so that text can
    // be read as a C string.
    buf[len] = 0;
    *out = buf;
    *out_len = len;
    return OPRT_OK;
}

// These wrappers bring the raw calls to the one raw_fn shape, with b as both input and output. The
// ECB and CBC calls take their arguments in different orders, and ECB ignores the IV.
int ecb_enc_inplace(uint8_t *b, int n, const uint8_t *k, uint8_t *) { return aes128_ecb_encode_raw(b, n, b, k); }
int ecb_dec_inplace(uint8_t *b, int n, const uint8_t *k, uint8_t *) { return aes128_ecb_decode_raw(b, n, b, k); }
int cbc_enc_inplace(uint8_t *b, int n, const uint8_t *k, uint8_t *iv) { return aes128_cbc_encode_raw(b, n, k, iv, b); }
int cbc_dec_inplace(uint8_t *b, int n, const uint8_t *k, uint8_t *iv) { return aes128_cbc_decode_raw(b, n, k, iv, b); }
int cbc192_enc_inplace(uint8_t *b, int n, const uint8_t *k, uint8_t *iv) { return aes192_cbc_encode_raw(b, n, k, iv, b); }
int cbc192_dec_inplace(uint8_t *b, int n, const uint8_t *k, uint8_t *iv) { return aes192_cbc_decode_raw(b, n, k, iv, b); }

}  // namespace

int aes128_ecb_encode_raw(const uint8_t *in, int len, uint8_t *out, const uint8_t *key)
{
    if (!whole_blocks(in, len, out, key))
        return OPRT_INVALID_PARM;
    if (g_hooks.ecb_encode)
        return g_hooks.ecb_encode(in, len, out, key);
    return sw_ecb(in, len, out, key, MBEDTLS_AES_ENCRYPT);
}

int aes128_ecb_decode_raw(const uint8_t *in, int len, uint8_t *out, const uint8_t *key)
{
    if (!whole_blocks(in, len, out, key))
        return OPRT_INVALID_PARM;
    if (g_hooks.ecb_decode)
        return g_hooks.ecb_decode(in, len, out, key);
    return sw_ecb(in, len, out, key, MBEDTLS_AES_DECRYPT);
}

int aes128_cbc_encode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out)
{
    return cbc_raw(in, len, key, AES128_KEY_BITS, iv, out, MBEDTLS_AES_ENCRYPT);
}

int aes128_cbc_decode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out)
{
    return cbc_raw(in, len, key, AES128_KEY_BITS, iv, out, MBEDTLS_AES_DECRYPT);
}

int aes192_cbc_encode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out)
{
    return cbc_raw(in, len, key, AES192_KEY_BITS, iv, out, MBEDTLS_AES_ENCRYPT);
}

int aes192_cbc_decode_raw(const uint8_t *in, int len, const uint8_t *key, uint8_t *iv, uint8_t *out)
{
    return cbc_raw(in, len, key, AES192_KEY_BITS, iv, out, MBEDTLS_AES_DECRYPT);
}

// On success the caller owns *out and gives it back through aes_buf_free. The null IV is fine
// because the ECB wrapper drops it.
int aes128_ecb_encode(const uint8_t *data, int len, uint8_t **out, int *out_len, const uint8_t *key)
{
    return encode_copy(data, len, key, nullptr, out, out_len, ecb_enc_inplace);
}

// out_len equals the input length, padding included; aes_pkcs7_unpad_len gives the length of the
// plain text.
int aes128_ecb_decode(const uint8_t *data, int len, uint8_t **out, int *out_len, const uint8_t *key)
{
    return decode_copy(data, len, key, nullptr, out, out_len, ecb_dec_inplace);
}

int aes128_cbc_encode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out, int *out_len)
{
    // Checked here because encode_copy accepts a null IV for ECB; cbc_raw would refuse it too, but
    // only after the copy was made.
    if (!iv)
        return OPRT_INVALID_PARM;
    return encode_copy(data, len, key, iv, out, out_len, cbc_enc_inplace);
}

int aes128_cbc_decode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out, int *out_len)
{
    if (!iv)
        return OPRT_INVALID_PARM;
    return decode_copy(data, len, key, iv, out, out_len, cbc_dec_inplace);
}

int aes192_cbc_encode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out, int *out_len)
{
    if (!iv)
        return OPRT_INVALID_PARM;
    return encode_copy(data, len, key, iv, out, out_len, cbc192_enc_inplace);
}

int aes192_cbc_decode(const uint8_t *data, int len, const uint8_t *key, uint8_t *iv, uint8_t **out, int *out_len)
{
    if (!iv)
        return OPRT_INVALID_PARM;
    return decode_copy(data, len, key, iv, out, out_len, cbc192_dec_inplace);
}

int aes_buf_free(uint8_t *buf)
{
    if (!buf)
        return OPRT_INVALID_PARM;
    Free(buf);
    return OPRT_OK;
}

// Takes the pad count from the last byte: 32 bytes ending in 12 give 20, and 16 bytes ending in 16
// give 0, a valid empty text. -1 means the count is zero, longer than a block or longer than the
// data.
int aes_pkcs7_unpad_len(const uint8_t *data, int len)
{
    if (!data || len <= 0)
        return -1;
    int pad = data[len - 1];
    if (pad == 0 || pad > AES_BLOCK_LEN || pad > len)
        return -1;
    return len - pad;
}

// A null argument keeps the current table. A given one replaces the whole table, so a slot left
// null in it also removes the earlier hook.
int aes_register_hooks(const AES_HOOKS_S *hooks, const HW_AES_OPS_S *hw)
{
    if (hooks)
        g_hooks = *hooks;
    if (hw)
        g_hw_ops = *hw;
    return OPRT_OK;
}

void aes_clear_hooks(void)
{
    g_hooks = AES_HOOKS_S{};
}

void aes_get_hw_ops(HW_AES_OPS_S *out)
{
    if (out)
        *out = g_hw_ops;
}

// Creates the handle, then sets a 128-bit key; valid turns 1 only after both. When the key step
// fails the handle is destroyed here, so aes_hw_ctx_destroy is for contexts whose init succeeded.
// Success returns what set_key gave, which can be any non-negative value.
int aes_hw_ctx_init(AES_HW_CTX_S *ctx, const uint8_t *key)
{
    if (!ctx || !key)
        return OPRT_COM_ERROR;
    ctx->valid = 0;
    ctx->ops = g_hw_ops;
    if (!ctx->ops.create || ctx->ops.create(&ctx->handle, HW_AES_ATTR, 0) < 0)
        return OPRT_COM_ERROR;
    if (!ctx->ops.set_key) {
        if (ctx->ops.destroy)
            ctx->ops.destroy(ctx->handle);
        return OPRT_COM_ERROR;
    }
    int ret = ctx->ops.set_key(ctx->handle, key, AES128_KEY_BITS);
    if (ret < 0) {
        if (ctx->ops.destroy)
            ctx->ops.destroy(ctx->handle);
        return ret;
    }
    ctx->valid = 1;
    return ret;
}

int aes_hw_ctx_destroy(AES_HW_CTX_S *ctx)
{
    if (ctx && ctx->ops.destroy)
        ctx->ops.destroy(ctx->handle);
    return OPRT_OK;
}

// Changes the key on the existing handle and returns the driver's own result.
int aes_hw_ctx_set_key(AES_HW_CTX_S *ctx, const uint8_t *key)
{
    if (!ctx || !key || !ctx->ops.set_key)
        return OPRT_COM_ERROR;
    return ctx->ops.set_key(ctx->handle, key, AES128_KEY_BITS);
}

int aes_hw_ctx_pad_crypt(AES_HW_CTX_S *ctx, int mode, const uint8_t *in, int len, uint8_t *out, int *out_len)
{
    if (!ctx || !in || !out || !out_len || len < 0 || !ctx->ops.crypt)
        return OPRT_COM_ERROR;
    // The padded size is always the next block boundary above len: 20 gives 32, 32 gives 48 and 0
    // gives 16.
    int p = len - len % AES_BLOCK_LEN + AES_BLOCK_LEN;
    // out_len carries the capacity of out on entry and the written size on success, so it must be
    // set before each call.
    if (*out_len < p)
        return OPRT_COM_ERROR;
    // memmove lets in and out overlap; padding and encryption then work within out, leaving a
    // separate input untouched.
    memmove(out, in, size_t(len));
    pkcs7_pad(out, len);
    if (ctx->ops.crypt(ctx->handle, mode, AES128_KEY_BITS, out, p, out) != 0)
        return OPRT_COM_ERROR;
    *out_len = p;
    return OPRT_OK;
}
