// The media encryption key and the encryptor.
//
// AES-128-CBC through OpenSSL's EVP interface with its own padding switched off: the PKCS#7
// padding is added here and checked here in full on the way back, so a wrong key or a cut
// message is refused instead of yielding a wrong length.
#include "cloud_encrypt.h"

#include <openssl/evp.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cloud_enc_priv.h"
#include "iot_http_actions.h"
#include "kv_storge.h"
#include "uni_log.h"
#include "uni_system.h"

namespace {

constexpr const char *ENC_KEY_MEMBER = "encryptKey";
constexpr uint32_t ENC_KEY_STORED_LEN = CLOUD_ENC_KEY_LEN + 1;  // the text and its NUL

vamo_encryptor_t g_enc{};
std::once_flag g_enc_once;
// Guards only the copy of the key in and out, so Encrypt and Decrypt never see half a key and
// never wait for a key fetch in progress.
std::mutex g_key_lock;

void key_set(const char key[CLOUD_ENC_KEY_LEN])
{
    std::lock_guard<std::mutex> g(g_key_lock);
    memcpy(g_enc.key, key, CLOUD_ENC_KEY_LEN);
    g_enc.key[CLOUD_ENC_KEY_LEN] = '\0';
    g_enc.key_present = 1;
}

bool key_held(void)
{
    std::lock_guard<std::mutex> g(g_key_lock);
    return g_enc.key_present != 0;
}

void key_get(uint8_t key[CLOUD_ENC_KEY_LEN])
{
    std::lock_guard<std::mutex> g(g_key_lock);
    memcpy(key, g_enc.key, CLOUD_ENC_KEY_LEN);
}

// One pass of AES-128-CBC without padding over a whole number of blocks.
bool aes_cbc(bool enc, const uint8_t *in, uint32_t len, uint8_t *out, const uint8_t *key, const uint8_t *iv)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    int n = 0, tail = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, enc ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &n, in, int(len)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && uint32_t(n + tail) == len;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// A key schedule that OpenSSL refuses shows up here, before any data is touched.
bool key_usable(bool enc, const uint8_t *key)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, nullptr, enc ? 1 : 0) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Without a key the encryptor asks the cloud for one; false when that failed.
bool ensure_key(void)
{
    if (key_held())
        return true;
    PR_NOTICE("no encrypt key, update");
    return UpdateEncryptInfo() == 0;
}

int enc_encrypt(const uint8_t *plain, uint32_t len, uint8_t *out, uint32_t *out_len, uint8_t *iv_out)
{
    if (!iv_out) {
        PR_ERR("parameter error \r\n");
        return CLOUD_ENC_ERR_PARAM;
    }
    if (!ensure_key())
        return CLOUD_ENC_ERR_FAIL;
    char iv[CLOUD_ENC_IV_LEN];
    if (uni_random_hex_str(iv, CLOUD_ENC_IV_LEN) != 0) {
        PR_ERR("no random iv");
        return CLOUD_ENC_ERR_FAIL;
    }
    memcpy(iv_out, iv, CLOUD_ENC_IV_LEN);
    uint8_t key[CLOUD_ENC_KEY_LEN];
    key_get(key);
    int ret = OpensslAES_CBC128_encrypt(plain, len, out, out_len, key, iv_out);
    OPENSSL_cleanse(key, sizeof(key));
    return ret;
}

int enc_decrypt(const uint8_t *cipher, uint32_t len, uint8_t *out, uint32_t *out_len, const uint8_t *iv)
{
    if (!ensure_key())
        return CLOUD_ENC_ERR_FAIL;
    uint8_t key[CLOUD_ENC_KEY_LEN];
    key_get(key);
    int ret = OpensslAES_CBC128_decrypt(cipher, len, out, out_len, key, iv);
    OPENSSL_cleanse(key, sizeof(key));
    return ret;
}

// The key read from the store: 0 with the 16 characters, else the store's code (or -1 for a
// value that is empty or shorter than a key).
int key_from_store(char key[CLOUD_ENC_KEY_LEN])
{
    uint8_t *v = nullptr;
    uint32_t n = 0;
    int ret = kvs_read(CLOUD_ENC_KV_KEY, &v, &n);
    if (ret == 0 && (n < CLOUD_ENC_KEY_LEN || v[0] == '\0'))
        ret = CLOUD_ENC_ERR_FAIL;
    if (ret == 0)
        memcpy(key, v, CLOUD_ENC_KEY_LEN);
    if (v) {
        OPENSSL_cleanse(v, n);
        kvs_free_data(v);
    }
    return ret;
}

void md5_hex(const uint8_t *data, size_t len, char hex[CLOUD_ENC_DIGEST_LEN + 1])
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    hex[0] = '\0';
    if (EVP_Digest(data, len, md, &n, EVP_md5(), nullptr) != 1 || n * 2 != CLOUD_ENC_DIGEST_LEN)
        return;
    for (unsigned i = 0; i < n; i++)
        snprintf(hex + 2 * i, 3, "%02x", md[i]);
}

void enc_setup(void)
{
    g_enc.Encrypt = enc_encrypt;
    g_enc.Decrypt = enc_decrypt;
    g_enc.EncryptWithKey = OpensslAES_CBC128_encrypt;
    g_enc.CheckAndUpdateEncKey = CheckAndUpdateEncKey;
    if (CreateMutexAndInit(&g_enc.mutex) != 0)
        PR_ERR("encryptor mutex create fail");
}

}  // namespace

int cloud_enc_key_fetch(char key[CLOUD_ENC_KEY_LEN])
{
    cJSON *result = nullptr;
    int ret = httpc_iot_cloud_storage_encrypt_key_get(&result);
    if (ret != 0) {
        cJSON_Delete(result);
        return ret;
    }
    const cJSON *k = cJSON_GetObjectItemCaseSensitive(result, ENC_KEY_MEMBER);
    if (!cJSON_IsString(k) || !k->valuestring || !k->valuestring[0]) {
        PR_ERR("fail to get value for encryptKey");
        ret = CLOUD_ENC_ERR_NO_DATA;
    } else if (strlen(k->valuestring) > size_t(CLOUD_ENC_KEY_LEN)) {
        PR_ERR("invalid key value for encryptKey");
        ret = CLOUD_ENC_ERR_NO_DATA;
    } else {
        memset(key, 0, CLOUD_ENC_KEY_LEN);
        memcpy(key, k->valuestring, strlen(k->valuestring));
    }
    if (cJSON_IsString(k) && k->valuestring)
        OPENSSL_cleanse(k->valuestring, strlen(k->valuestring));
    cJSON_Delete(result);
    return ret;
}

vamo_encryptor_t *GetEncryptorInstance(void)
{
    std::call_once(g_enc_once, enc_setup);
    UniLockGuard g(g_enc.mutex);
    if (g_enc.initialised)
        return &g_enc;
    char key[CLOUD_ENC_KEY_LEN];
    int ret = key_from_store(key);
    if (ret == 0) {
        key_set(key);
        OPENSSL_cleanse(key, sizeof(key));
    } else {
        // A new unit has none stored yet: fetched below, as at every first start.
        if (ret == KVS_ERR_KEY_MISSING)
            PR_NOTICE("read local cloud encrypt key fails ..%d", ret);
        else
            PR_ERR("read local cloud encrypt key fails ..%d", ret);
        if (UpdateEncryptInfo() != 0)
            return &g_enc;  // no key yet: a later call tries again
    }
    g_enc.initialised = 1;
    return &g_enc;
}

int UpdateEncryptInfo(void)
{
    char key[ENC_KEY_STORED_LEN];
    int ret = cloud_enc_key_fetch(key);
    if (ret != 0)
        return ret;
    key[CLOUD_ENC_KEY_LEN] = '\0';
    int st = kvs_write(CLOUD_ENC_KV_KEY, reinterpret_cast<const uint8_t *>(key), ENC_KEY_STORED_LEN);
    if (st != 0)
        PR_ERR("store cloud encrypt key fails %d", st);  // kept in memory; fetched again next start
    key_set(key);
    OPENSSL_cleanse(key, sizeof(key));
    return 0;
}

int CheckAndUpdateEncKey(const char *digest)
{
    UniLockGuard g(g_enc.mutex);
    if (!g_enc.initialised) {
        PR_ERR("check encrypt key fail, because encryptor not init");
        return CLOUD_ENC_ERR_FAIL;
    }
    bool had_key = key_held();
    if (had_key && digest) {
        uint8_t key[CLOUD_ENC_KEY_LEN];
        key_get(key);
        char hex[CLOUD_ENC_DIGEST_LEN + 1];
        md5_hex(key, sizeof(key), hex);
        OPENSSL_cleanse(key, sizeof(key));
        if (hex[0] && strncmp(hex, digest, CLOUD_ENC_DIGEST_LEN) == 0) {
            PR_DEBUG("CHECK cloud enc key success");
            return 0;
        }
    }
    if (had_key)
        PR_ERR("cloud encrypt key MD5 check failed!\r\n");
    PR_NOTICE("CHECK cloud enc key fail, update from cloud");
    return UpdateEncryptInfo();
}

int OpensslAES_CBC128_encrypt(const uint8_t *plain, uint32_t len, uint8_t *out, uint32_t *out_len,
                              const uint8_t *key, const uint8_t *iv)
{
    if (!plain || !out || !out_len || !key || !iv || len > UINT32_MAX - CLOUD_ENC_BLOCK) {
        PR_ERR("parameter error \r\n");
        return CLOUD_ENC_ERR_PARAM;
    }
    if (!key_usable(true, key)) {
        PR_ERR("Unable to set encryption key in AES...\n");
        return CLOUD_ENC_ERR_PARAM;
    }
    uint32_t pad = CLOUD_ENC_BLOCK - len % CLOUD_ENC_BLOCK;  // a full block when already aligned
    memmove(out, plain, len);
    memset(out + len, int(pad), pad);
    if (!aes_cbc(true, out, len + pad, out, key, iv)) {
        PR_ERR("Unable to set encryption key in AES...\n");
        return CLOUD_ENC_ERR_PARAM;
    }
    *out_len = len + pad;
    return 0;
}

int OpensslAES_CBC128_decrypt(const uint8_t *cipher, uint32_t len, uint8_t *out, uint32_t *out_len,
                              const uint8_t *key, const uint8_t *iv)
{
    if (!cipher || !out || !out_len || !key || !iv || len == 0 || len % CLOUD_ENC_BLOCK != 0) {
        PR_ERR("parameter error \r\n");
        return CLOUD_ENC_ERR_PARAM;
    }
    if (!key_usable(false, key)) {
        PR_ERR("Unable to set decryption key in AES...\n");
        return CLOUD_ENC_ERR_PARAM;
    }
    if (!aes_cbc(false, cipher, len, out, key, iv)) {
        PR_ERR("Unable to set decryption key in AES...\n");
        return CLOUD_ENC_ERR_PARAM;
    }
    // The whole padding is checked (every byte, without stopping at the first wrong one).
    uint8_t pad = out[len - 1];
    unsigned bad = pad == 0 || pad > CLOUD_ENC_BLOCK;
    for (uint32_t i = 0; i < CLOUD_ENC_BLOCK; i++) {
        uint32_t at = len - 1 - i;
        bad |= unsigned(i < pad) & unsigned(out[at] != pad);
    }
    if (bad) {
        PR_ERR("have some error\r\n");
        return CLOUD_ENC_ERR_FAIL;
    }
    *out_len = len - pad;
    return 0;
}
