// The per-host CA list and the picture container.
//
// A CA taken from the cloud decides which hosts the device trusts, so it is only ever fetched
// over a connection verified with the built-in root alone: while a fetch runs in a thread, the
// TLS hooks of that thread neither add a stored CA to a connect nor start another fetch after a
// failed handshake (which also keeps a failing cloud API host from fetching its own CA over
// itself, again and again).
#include "cloud_ca.h"

#include <mbedtls/base64.h>
#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "cloud_enc_priv.h"
#include "cloud_encrypt.h"
#include "iot_http_actions.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_system.h"
#include "vamo_tls.h"

namespace {

constexpr uint32_t CA_FETCHING = 1;  // the length of an entry claimed for a fetch in progress

struct ca_entry_t {
    char host[CLOUD_CA_HOST_LEN];
    uint8_t *cert;  // Malloc'd; NULL while free or being fetched
    uint32_t len;   // 0 free, CA_FETCHING while claimed, else the bytes held
    int type;
};

struct ca_list_t {
    std::mutex lock;
    ca_entry_t e[CLOUD_CA_LIST_SIZE];
};
ca_list_t g_ca;

struct storage_key_t {
    std::mutex lock;  // held across the one fetch
    bool loaded = false;
    uint8_t key[CLOUD_ENC_KEY_LEN] = {};
};
storage_key_t g_skey;

// Set while this thread fetches a CA; the TLS hooks stand aside then.
thread_local bool t_fetching = false;

struct fetch_scope {
    bool outer;
    fetch_scope() : outer(t_fetching) { t_fetching = true; }
    ~fetch_scope() { t_fetching = outer; }
};

bool holds(const ca_entry_t &e, const char *host)
{
    return e.cert && e.len > CA_FETCHING && strcmp(e.host, host) == 0;
}

void entry_free(ca_entry_t &e)
{
    Free(e.cert);
    memset(&e, 0, sizeof(e));
}

// How the allocation failure of a decoded CA names it: for a new entry, for a replacement.
constexpr const char *CA_NEW = "ca";
constexpr const char *CA_REPLACE = "CA";

// Asks the cloud for the CA of host (entry index idx for the log) up to three times, over a
// root-verified connection, and decodes it into a new block: 0, -3 (naming the CA as what) or
// -803.
int ca_fetch(const char *host, int idx, const char *what, uint8_t **cert, uint32_t *len)
{
    cJSON *result = nullptr;
    int ret = -1;
    {
        fetch_scope in_fetch;
        for (int i = 0; i < CLOUD_CA_FETCH_TRIES; i++) {
            ret = httpc_iot_certificate_get_v10(&result, host);
            if (ret == 0)
                break;
            cJSON_Delete(result);
            result = nullptr;
            PR_ERR("certificate get failed %d ca_list[%d]", ret, idx);
        }
    }
    if (ret != 0) {
        PR_ERR("get certificate fail 3 times,so we do return");
        return CLOUD_CA_ERR_FETCH;
    }
    if (!cJSON_IsString(result) || !result->valuestring || !result->valuestring[0]) {
        PR_ERR("can not get json data from server");
        cJSON_Delete(result);
        return CLOUD_CA_ERR_FETCH;
    }
    const auto *text = reinterpret_cast<const unsigned char *>(result->valuestring);
    size_t tlen = strlen(result->valuestring);
    size_t n = 0;
    (void)mbedtls_base64_decode(nullptr, 0, &n, text, tlen);  // the decoded size
    uint8_t *buf = n > CA_FETCHING ? static_cast<uint8_t *>(Malloc(int(n))) : nullptr;
    if (n > CA_FETCHING && !buf) {
        PR_ERR("fail to malloc %d for %s", int(n), what);
        cJSON_Delete(result);
        return CLOUD_CA_ERR_NO_MEM;
    }
    if (!buf || mbedtls_base64_decode(buf, n, &n, text, tlen) != 0 || n <= CA_FETCHING) {
        PR_ERR("can not get json data from server");
        Free(buf);
        cJSON_Delete(result);
        return CLOUD_CA_ERR_FETCH;
    }
    cJSON_Delete(result);
    *cert = buf;
    *len = uint32_t(n);
    return 0;
}

// The list is kept by host name, as the TLS connect asks: a certificate names a host, not a
// port, so "bkt.obj.test:8443" (a storage host formed from bucket and endpoint) is kept,
// fetched and found as "bkt.obj.test". False for no host or one too long for an entry.
bool host_name(const char *host, char (&out)[CLOUD_CA_HOST_LEN])
{
    if (!host || !host[0] || strlen(host) >= size_t(CLOUD_CA_HOST_LEN))
        return false;
    snprintf(out, sizeof(out), "%s", host);
    char *colon = strrchr(out, ':');
    if (colon && colon[1] && strspn(colon + 1, "0123456789") == strlen(colon + 1))
        *colon = '\0';
    return out[0] != '\0';
}

// The hooks the TLS connect calls: both stand aside while this thread fetches a CA.
int tls_load_hook(mbedtls_x509_crt *chain, const char *host)
{
    if (t_fetching)
        return CLOUD_CA_ERR_NO_CA;
    return cloud_load_ca_to_tls(chain, host);
}

int tls_replace_hook(const char *host)
{
    if (t_fetching)
        return 0;
    return cloud_replace_ca(host);
}

// The 16 key bytes of a container: the caller's key text (NUL-padded), or the storage key.
int pic_key(const char *key, uint8_t out[CLOUD_ENC_KEY_LEN])
{
    memset(out, 0, CLOUD_ENC_KEY_LEN);
    if (key) {
        memcpy(out, key, strnlen(key, CLOUD_ENC_KEY_LEN));
        return 0;
    }
    std::lock_guard<std::mutex> g(g_skey.lock);
    if (!g_skey.loaded) {
        char k[CLOUD_ENC_KEY_LEN];
        int ret = cloud_enc_key_fetch(k);
        if (ret != 0)
            return ret;  // not cached: the next container asks again
        memcpy(g_skey.key, k, CLOUD_ENC_KEY_LEN);
        OPENSSL_cleanse(k, sizeof(k));
        g_skey.loaded = true;
    }
    memcpy(out, g_skey.key, CLOUD_ENC_KEY_LEN);
    return 0;
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

int cloud_require_new_ca(const char *host_in, int type)
{
    char host[CLOUD_CA_HOST_LEN];
    if (!host_name(host_in, host))
        return CLOUD_CA_ERR_PARAM;
    int idx = -1;
    {
        std::lock_guard<std::mutex> g(g_ca.lock);
        for (int i = 0; i < CLOUD_CA_LIST_SIZE; i++) {
            ca_entry_t &e = g_ca.e[i];
            if (e.len == 0) {
                e.len = CA_FETCHING;  // claimed: no other requester takes it
                idx = i;
                break;
            }
            if (holds(e, host)) {
                PR_DEBUG("CA exist for url already");
                return 0;
            }
        }
    }
    if (idx < 0) {
        PR_ERR("can not store more CA");
        return CLOUD_CA_ERR_FULL;
    }
    uint8_t *cert = nullptr;
    uint32_t len = 0;
    int ret = ca_fetch(host, idx, CA_NEW, &cert, &len);
    std::lock_guard<std::mutex> g(g_ca.lock);
    ca_entry_t &e = g_ca.e[idx];
    if (ret != 0) {
        entry_free(e);
        return ret;
    }
    e.cert = cert;
    e.len = len;
    e.type = type;
    snprintf(e.host, sizeof(e.host), "%s", host);
    PR_NOTICE("new CA stored for i:%d url %s", idx, e.host);
    // One CA serves every host of the same type that it covers: keep the newest copy only.
    for (int j = 0; j < CLOUD_CA_LIST_SIZE; j++) {
        ca_entry_t &o = g_ca.e[j];
        if (j == idx || !o.cert || o.type != type || o.len != len || memcmp(o.cert, cert, len) != 0)
            continue;
        PR_NOTICE("we find the same ca in list:%d,url:%s ca_type:%d i:%d", j, o.host, o.type, idx);
        entry_free(o);
    }
    return 0;
}

int cloud_replace_ca(const char *host_in)
{
    char host[CLOUD_CA_HOST_LEN];
    if (!host_name(host_in, host))
        return CLOUD_CA_ERR_PARAM;
    PR_NOTICE("replace CA for url %s", host);
    int idx = -1;
    {
        std::lock_guard<std::mutex> g(g_ca.lock);
        for (int i = 0; i < CLOUD_CA_LIST_SIZE && idx < 0; i++)
            if (holds(g_ca.e[i], host))
                idx = i;
    }
    if (idx < 0) {
        PR_DEBUG("can not find the replace CA");
        return CLOUD_CA_ERR_FULL;
    }
    uint8_t *cert = nullptr;
    uint32_t len = 0;
    int ret = ca_fetch(host, idx, CA_REPLACE, &cert, &len);
    if (ret != 0)
        return ret;  // the CA held stays; the next failed handshake tries again
    std::lock_guard<std::mutex> g(g_ca.lock);
    // The entry may have gone as a duplicate while the fetch ran: find the host again.
    for (int i = 0; i < CLOUD_CA_LIST_SIZE; i++) {
        ca_entry_t &e = g_ca.e[i];
        if (!holds(e, host))
            continue;
        Free(e.cert);
        e.cert = cert;
        e.len = len;
        PR_NOTICE("replace CA success! stored for i:%d url %s", i, e.host);
        return 0;
    }
    Free(cert);
    PR_DEBUG("can not find the replace CA");
    return CLOUD_CA_ERR_FULL;
}

int cloud_load_ca_to_tls(mbedtls_x509_crt *chain, const char *host_in)
{
    char host[CLOUD_CA_HOST_LEN];
    if (!chain || !host_in)
        return CLOUD_CA_ERR_PARAM;
    if (!host_name(host_in, host))
        return CLOUD_CA_ERR_NO_CA;
    std::lock_guard<std::mutex> g(g_ca.lock);
    for (const ca_entry_t &e : g_ca.e)
        if (holds(e, host))
            return vamo_tls_add_ca_cert(chain, e.cert, e.len);
    return CLOUD_CA_ERR_NO_CA;
}

void cloud_ca_register_tls_hooks(void)
{
    vamo_tls_set_ca_hooks(tls_load_hook, tls_replace_hook);
}

void cloud_ca_clear(void)
{
    {
        std::lock_guard<std::mutex> g(g_ca.lock);
        for (ca_entry_t &e : g_ca.e)
            entry_free(e);
    }
    std::lock_guard<std::mutex> g(g_skey.lock);
    OPENSSL_cleanse(g_skey.key, sizeof(g_skey.key));
    g_skey.loaded = false;
}

int cloud_encrypt_pic_with_random_iv(const uint8_t *pic, uint32_t len, uint8_t **out, uint32_t *out_len,
                                     const char *key)
{
    if (!pic || len == 0 || len > CLOUD_PIC_MAX || !out || !out_len) {
        PR_ERR("invalid size >= %d-16-head size", int(CLOUD_PIC_LIMIT));
        return CLOUD_CA_ERR_PARAM;
    }
    uint8_t k[CLOUD_ENC_KEY_LEN];
    int ret = pic_key(key, k);
    if (ret != 0)
        return ret;
    char iv[CLOUD_ENC_IV_LEN];
    if (uni_random_hex_str(iv, CLOUD_ENC_IV_LEN) != 0) {
        PR_ERR("no random iv");
        OPENSSL_cleanse(k, sizeof(k));
        return CLOUD_CA_ERR_RANDOM;
    }
    uint32_t size = len + CLOUD_PIC_EXTRA;
    auto *buf = static_cast<uint8_t *>(Malloc(int(size)));
    if (!buf) {
        PR_ERR("fail to malloc %d", int(size));
        OPENSSL_cleanse(k, sizeof(k));
        return CLOUD_CA_ERR_NO_MEM;
    }
    memset(buf, 0, CLOUD_PIC_HEAD_LEN);
    put_le32(buf + offsetof(cloud_pic_head_t, version), CLOUD_PIC_VERSION);
    memcpy(buf + offsetof(cloud_pic_head_t, iv), iv, CLOUD_ENC_IV_LEN);
    put_le32(buf + offsetof(cloud_pic_head_t, length), len);
    uint32_t clen = 0;
    ret = OpensslAES_CBC128_encrypt(pic, len, buf + CLOUD_PIC_HEAD_LEN, &clen, k,
                                    reinterpret_cast<const uint8_t *>(iv));
    OPENSSL_cleanse(k, sizeof(k));
    if (ret != 0) {
        Free(buf);
        return ret;
    }
    *out = buf;
    *out_len = clen + CLOUD_PIC_HEAD_LEN;
    return 0;
}

int cloud_decrypt_pic_with_random_iv(const uint8_t *container, uint32_t len, uint8_t *out, uint32_t *out_len,
                                     const char *key)
{
    // The largest container holds the largest picture and a full block of padding.
    constexpr uint32_t MAX_CIPHER = (CLOUD_PIC_MAX / CLOUD_ENC_BLOCK + 1) * CLOUD_ENC_BLOCK;
    if (!container || len <= CLOUD_PIC_HEAD_LEN || len - CLOUD_PIC_HEAD_LEN > MAX_CIPHER) {
        PR_ERR("invalid size >= %d-16-head size", int(CLOUD_PIC_LIMIT));
        return CLOUD_CA_ERR_PARAM;
    }
    if (!out)
        return CLOUD_CA_ERR_NO_MEM;
    uint32_t clen = len - CLOUD_PIC_HEAD_LEN;
    if (!out_len || *out_len < clen) {
        PR_ERR("out buffer below %u bytes", unsigned(clen));
        return CLOUD_CA_ERR_PARAM;
    }
    if (key)
        PR_DEBUG("use local key");
    uint8_t k[CLOUD_ENC_KEY_LEN];
    int ret = pic_key(key, k);
    if (ret != 0)
        return ret;
    ret = OpensslAES_CBC128_decrypt(container + CLOUD_PIC_HEAD_LEN, clen, out, out_len, k,
                                    container + offsetof(cloud_pic_head_t, iv));
    OPENSSL_cleanse(k, sizeof(k));
    return ret;
}
