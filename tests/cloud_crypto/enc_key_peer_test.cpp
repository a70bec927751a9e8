// The cloud storage key against the cloud's stand-in: the encryptor fetches it once, keeps it
// in the key-value store, checks it against an MD5 digest and fetches it again on a mismatch;
// the picture container's own key cache takes it once and never caches a failure. No key ever
// reaches the log.
#include <openssl/evp.h>

#include <cstring>

#include "cloud_encrypt.h"
#include "cloud_env.h"
#include "crypto_util.h"
#include "mem_pool.h"

namespace {

constexpr const char *SECRET_ACTION = "vamo.device.ipc.storage.secret.get";

std::string md5_hex(const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
    return crypto_util::hex(std::string(reinterpret_cast<char *>(md), n));
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string stored_key()
{
    uint8_t *v = nullptr;
    uint32_t n = 0;
    std::string s = kvs_read(CLOUD_ENC_KV_KEY, &v, &n) == 0 ? std::string(reinterpret_cast<char *>(v), n) : "";
    if (v)
        kvs_free_data(v);
    return s;
}

class EncKeyPeer : public CloudEnvTest {
protected:
    void key_result(const std::string &key) { result(SECRET_ACTION, "{\"encryptKey\":\"" + key + "\"}"); }
};

// The process-wide encryptor through its whole life, in order: no cloud, first fetch, digest
// checks, a new key, a short key, a refused key, encryption under the key held.
TEST_F(EncKeyPeer, EncryptorFetchesOnceKeepsAndChecksTheKey)
{
    cloud_->faults(std::string("{\"") + SECRET_ACTION + "\":{\"kind\":\"error\",\"errorCode\":\"X\"}}");
    vamo_encryptor_t *enc = GetEncryptorInstance();
    EXPECT_EQ(enc->initialised, 0);  // no key to be had: a later call tries again
    // A new unit has no key stored: said, not as an error (the key is fetched).
    int missing = LogCapture::find("read local cloud encrypt key fails ..-901");
    ASSERT_GE(missing, 0);
    EXPECT_NE(LogCapture::get().lines[size_t(missing)].find(" Notice]"), std::string::npos)
        << LogCapture::get().lines[size_t(missing)];
    EXPECT_EQ(CheckAndUpdateEncKey(std::string(32, '0').c_str()), CLOUD_ENC_ERR_FAIL);
    EXPECT_GE(LogCapture::find("check encrypt key fail, because encryptor not init"), 0);
    EXPECT_EQ(count(SECRET_ACTION), 1);
    cloud_->faults("{}");

    const std::string k1 = "k0123456789abcde";
    key_result(k1);
    EXPECT_EQ(GetEncryptorInstance(), enc);
    EXPECT_EQ(enc->initialised, 1);
    EXPECT_EQ(std::string(enc->key), k1);
    EXPECT_EQ(stored_key(), k1 + std::string(1, '\0'));  // 17 bytes with the NUL
    EXPECT_EQ(count(SECRET_ACTION), 1);
    GetEncryptorInstance();
    EXPECT_EQ(count(SECRET_ACTION), 0);  // fetched once

    struct Check {
        const char *what;
        std::string digest;
        std::string cloud_key;  // the key the cloud hands out on a refetch
        int ret;
        int fetches;
        std::string key_after;
    };
    const std::string k2 = "newkey0123456789", k_short = "short12345";
    const std::string short16 = k_short + std::string(6, '\0');
    const std::vector<Check> checks = {
        {"equal", md5_hex(k1), k1, 0, 0, k1},
        {"equal, longer text", md5_hex(k1) + "tail", k1, 0, 0, k1},
        {"upper case", upper(md5_hex(k1)), k1, 0, 1, k1},
        {"other digest", std::string(32, '0'), k1, 0, 1, k1},
        {"cut digest", md5_hex(k1).substr(0, 31), k1, 0, 1, k1},
        {"the cloud's new key", md5_hex(k2), k2, 0, 1, k2},
        {"short key, padded", md5_hex(short16), k_short, 0, 1, short16},
        {"short key held", md5_hex(short16), k2, 0, 0, short16},
        {"key too long: the old one stays", std::string(32, '1'), "0123456789abcdefX", CLOUD_ENC_ERR_NO_DATA, 1,
         short16},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.what);
        key_result(c.cloud_key);
        EXPECT_EQ(CheckAndUpdateEncKey(c.digest.c_str()), c.ret);
        EXPECT_EQ(count(SECRET_ACTION), c.fetches);
        EXPECT_EQ(std::string(enc->key, 16), c.key_after);
        EXPECT_EQ(stored_key(), c.key_after + std::string(1, '\0'));
    }
    EXPECT_GE(LogCapture::find("CHECK cloud enc key success"), 0);
    EXPECT_GE(LogCapture::find("cloud encrypt key MD5 check failed!"), 0);
    EXPECT_GE(LogCapture::find("CHECK cloud enc key fail, update from cloud"), 0);
    EXPECT_GE(LogCapture::find("invalid key value for encryptKey"), 0);

    // Encrypt under the key held: 32 bytes give 48, "openssl enc" opens them with that key.
    std::string pic = crypto_util::picture(32);
    uint8_t out[48], iv[16], back[48];
    uint32_t n = 0, m = 0;
    ASSERT_EQ(enc->Encrypt(reinterpret_cast<const uint8_t *>(pic.data()), 32, out, &n, iv), 0);
    EXPECT_EQ(n, 48u);
    std::string ivs(reinterpret_cast<char *>(iv), 16);
    EXPECT_EQ(ivs.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(crypto_util::openssl_decrypt(root_, std::string(reinterpret_cast<char *>(out), n), short16, ivs), pic);
    ASSERT_EQ(enc->Decrypt(out, n, back, &m, iv), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), m), pic);
    EXPECT_EQ(count(SECRET_ACTION), 0);

    for (const std::string &k : {k1, k2, k_short, std::string("0123456789abcdefX")})
        EXPECT_EQ(LogCapture::find(k), -1) << "key in the log: " << k;
}

// The container without a caller key takes the cloud storage key: a refused key is not
// cached, a good one is fetched once and opens the container.
TEST_F(EncKeyPeer, ContainerTakesTheStorageKeyOnce)
{
    std::string pic = crypto_util::picture(300);
    const auto *p = reinterpret_cast<const uint8_t *>(pic.data());
    uint8_t *box = nullptr;
    uint32_t n = 0;
    struct Step {
        const char *what;
        std::string cloud;  // the action's result
        int ret;
        int fetches;
    };
    const std::vector<Step> steps = {
        {"17 characters", "{\"encryptKey\":\"0123456789abcdefX\"}", CLOUD_CA_ERR_FETCH, 1},
        {"asked again", "{\"encryptKey\":\"0123456789abcdefX\"}", CLOUD_CA_ERR_FETCH, 1},
        {"no key member", "{\"other\":1}", CLOUD_CA_ERR_FETCH, 1},
        {"16 characters", "{\"encryptKey\":\"pk0123456789abcd\"}", 0, 1},
        {"cached", "{\"encryptKey\":\"zz0123456789abcd\"}", 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        result(SECRET_ACTION, s.cloud);
        box = nullptr;
        EXPECT_EQ(cloud_encrypt_pic_with_random_iv(p, uint32_t(pic.size()), &box, &n, nullptr), s.ret);
        EXPECT_EQ(count(SECRET_ACTION), s.fetches);
        if (s.ret != 0) {
            EXPECT_EQ(box, nullptr);
            continue;
        }
        std::string c(reinterpret_cast<char *>(box), n);
        EXPECT_EQ(crypto_util::openssl_decrypt(root_, c.substr(64), "pk0123456789abcd", c.substr(4, 16)), pic);
        std::vector<uint8_t> back(n);
        uint32_t m = n;
        EXPECT_EQ(cloud_decrypt_pic_with_random_iv(box, n, back.data(), &m, nullptr), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data()), m), pic);
        Free(box);
    }
    EXPECT_GE(LogCapture::find("invalid key value for encryptKey"), 0);
    EXPECT_GE(LogCapture::find("fail to get value for encryptKey"), 0);
    EXPECT_EQ(LogCapture::find("pk0123456789abcd"), -1);
    // The action's own failure is handed back as it is.
    cloud_ca_clear();
    cloud_->faults(std::string("{\"") + SECRET_ACTION + "\":{\"kind\":\"bad_sign\"}}");
    int ret = cloud_encrypt_pic_with_random_iv(p, uint32_t(pic.size()), &box, &n, nullptr);
    EXPECT_LT(ret, 0);
    EXPECT_NE(ret, CLOUD_CA_ERR_FETCH);
}

}  // namespace
