// A random generator that fails: the hex texts and bytes drawn from it report the failure, and
// nothing is encrypted under an IV or a per-file key that was never drawn. The generator's draw
// is replaced in this program, failing on demand and otherwise passing to the library's.
#include <dlfcn.h>
#include <mbedtls/ctr_drbg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "board_fixture.h"
#include "cloud_ca.h"
#include "cloud_encrypt.h"
#include "cloud_notify.h"
#include "crypto_util.h"
#include "kv_storge.h"
#include "mem_pool.h"
#include "uni_system.h"

namespace {

std::atomic<bool> g_draw_fails{false};

}  // namespace

extern "C" int mbedtls_ctr_drbg_random(void *rng, unsigned char *out, size_t len)
{
    using draw_fn = int (*)(void *, unsigned char *, size_t);
    static const draw_fn library = reinterpret_cast<draw_fn>(dlsym(RTLD_NEXT, "mbedtls_ctr_drbg_random"));
    if (g_draw_fails.load() || library == nullptr)
        return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
    return library(rng, out, len);
}

namespace {

const uint8_t STORE_KEY[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
constexpr char MEDIA_KEY[17] = "st0123456789abcd";
constexpr char FILE_KEY[] = "0123456789abcdef";

class RandomFailTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board_mkdirs("/app/vamo/vamo_key/");
        ASSERT_EQ(kvs_init("/app/vamo/vamo_key/", STORE_KEY, 16), 0);
        ASSERT_EQ(kvs_write(CLOUD_ENC_KV_KEY, reinterpret_cast<const uint8_t *>(MEDIA_KEY), 17), 0);
    }
    void TearDown() override
    {
        g_draw_fails = false;
        kvs_deinit();
        BoardTest::TearDown();
    }
};

// What each user of the generator gives back, with the draw failing or not: 0 for success.
struct Uses {
    int hex, bytes, encrypt, container, file_key;
    std::string hex_text;
};

Uses use_the_generator()
{
    Uses u{};
    char hex[8];
    memset(hex, 'z', sizeof hex);
    u.hex = uni_random_hex_str(hex, int(sizeof hex));
    u.hex_text.assign(hex, sizeof hex);
    uint8_t bytes[8];
    u.bytes = uni_random_bytes(bytes, int(sizeof bytes), 256);
    const std::string plain = crypto_util::picture(32);
    const auto *p = reinterpret_cast<const uint8_t *>(plain.data());
    uint8_t out[48], iv[16];
    uint32_t n = 0;
    u.encrypt = GetEncryptorInstance()->Encrypt(p, 32, out, &n, iv);
    uint8_t *box = nullptr;
    uint32_t box_len = 0;
    u.container = cloud_encrypt_pic_with_random_iv(p, 32, &box, &box_len, FILE_KEY);
    Free(box);
    char key[NOTIFY_RANDOM_KEY_LEN + 1];
    u.file_key = notification_random_key(key, sizeof key);
    return u;
}

TEST_F(RandomFailTest, AFailedDrawIsReportedAndEncryptsNothing)
{
    g_draw_fails = true;
    const Uses failed = use_the_generator();
    EXPECT_NE(failed.hex, 0);
    EXPECT_EQ(failed.hex_text, std::string(8, '\0')) << "a text that could pass for random";
    EXPECT_NE(failed.bytes, 0);
    EXPECT_EQ(failed.encrypt, CLOUD_ENC_ERR_FAIL);
    EXPECT_EQ(failed.container, CLOUD_CA_ERR_RANDOM);
    EXPECT_NE(failed.file_key, 0);

    g_draw_fails = false;
    const Uses fine = use_the_generator();
    EXPECT_EQ(fine.hex, 0);
    EXPECT_EQ(fine.hex_text.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fine.bytes, 0);
    EXPECT_EQ(fine.encrypt, 0);
    EXPECT_EQ(fine.container, 0);
    EXPECT_EQ(fine.file_key, 0);
}

}  // namespace
