// AES-128-CBC with PKCS#7 padding, the picture container under a caller's key, and the
// encryptor's key taken from the key-value store, checked against the openssl tool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "cloud_ca.h"
#include "cloud_encrypt.h"
#include "crypto_util.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "mem_pool.h"

namespace {

using crypto_util::openssl_decrypt;
using crypto_util::picture;

const uint8_t KEY[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
const uint8_t IV[16] = {'f', 'e', 'd', 'c', 'b', 'a', '9', '8', '7', '6', '5', '4', '3', '2', '1', '0'};
// The length is passed explicitly because KEY and IV hold sixteen characters with no NUL behind
// them; the one-argument constructor would read on past the arrays.
const std::string KEY_S(reinterpret_cast<const char *>(KEY), 16);
const std::string IV_S(reinterpret_cast<const char *>(IV), 16);

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Gives the tests a captured log and a working directory. openssl_decrypt writes cipher.bin and
// plain.bin into root_, so each of its calls replaces the files of the one before.
class CryptoTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        // The directory has to exist before the first openssl_decrypt: an ofstream creates a file
        // but not the directories above it.
        std::filesystem::create_directories(root_);
    }

    // The container of pic under key (NULL: none given), as bytes; "" when refused (ret set).
    static std::string container(const std::string &pic, const char *key, int *ret)
    {
        uint8_t *out = nullptr;
        uint32_t n = 0;
        *ret = cloud_encrypt_pic_with_random_iv(u8(pic), uint32_t(pic.size()), &out, &n, key);
        // The bytes are copied before Free releases the buffer handed out by the call. On a
        // refusal neither out nor n is used to build the string.
        std::string c = *ret == 0 ? std::string(reinterpret_cast<char *>(out), n) : std::string();
        Free(out);
        return c;
    }
};

TEST_F(CryptoTest, PaddingAddsUpToAFullBlockAndOpensslReadsIt)
{
    struct Case {
        uint32_t len, padded;
    };
    // The padded length is (len / 16 + 1) * 16: 17 gives 2 * 16 = 32, and 32 gives 3 * 16 = 48. An
    // exact multiple gains a whole block, so that the last byte of any plain text is a padding
    // count.
    for (Case c : std::vector<Case>{{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}, {33, 48}, {1000, 1008}}) {
        SCOPED_TRACE(c.len);
        std::string plain = picture(c.len);
        // Sixteen spare bytes are the most the padding can add, and the multiples of 16 use them
        // in full: length 16 fills all 32.
        std::vector<uint8_t> out(c.len + 16, 0xEE);
        uint32_t n = 0;
        ASSERT_EQ(OpensslAES_CBC128_encrypt(u8(plain), c.len, out.data(), &n, KEY, IV), 0);
        EXPECT_EQ(n, c.padded);
        std::string cipher(reinterpret_cast<char *>(out.data()), n);
        // The openssl tool is the independent judge. The round trip below would also pass if both
        // functions deviated from the standard in the same way.
        EXPECT_EQ(openssl_decrypt(root_, cipher, KEY_S, IV_S), plain);
        std::vector<uint8_t> back(n);
        uint32_t m = 0;
        ASSERT_EQ(OpensslAES_CBC128_decrypt(out.data(), n, back.data(), &m, KEY, IV), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data()), m), plain);
    }
}

// Every padding byte is checked, not only the last one. The cipher text of a crafted final
// block is the first 32 bytes of a longer encryption (CBC: the leading blocks stand alone).
TEST_F(CryptoTest, DecryptRefusesAnyWrongPadding)
{
    struct Case {
        const char *what;
        // Must be exactly 16 bytes. The expected len is 32 less the padding count: a final 0x01
        // leaves 31, five times 0x05 leaves 27, and sixteen times 0x10 leaves only the head, 16.
        std::string tail;  // the last plain block
        int ret;
        uint32_t len;
    };
    std::string head(16, 'h');
    // The zero byte is added as std::string(1, '\0') because a "\0" literal would be appended as
    // an empty C string, leaving the tail one byte short.
    const std::vector<Case> cases = {
        {"one byte", std::string(15, 'x') + "\x01", 0, 31},
        {"full block", std::string(16, '\x10'), 0, 16},
        {"five", std::string(11, 'x') + std::string(5, '\x05'), 0, 27},
        {"zero", std::string(15, 'x') + std::string(1, '\0'), CLOUD_ENC_ERR_FAIL, 0},
        {"seventeen", std::string(15, 'x') + "\x11", CLOUD_ENC_ERR_FAIL, 0},
        {"above a block", std::string(15, 'x') + "\xff", CLOUD_ENC_ERR_FAIL, 0},
        {"inner byte wrong", std::string(11, 'x') + "\x05\x05\x04\x05\x05", CLOUD_ENC_ERR_FAIL, 0},
        {"first byte wrong", std::string(11, 'x') + "\x06\x05\x05\x05\x05", CLOUD_ENC_ERR_FAIL, 0},
        {"sixteen, one wrong", "\x11" + std::string(15, '\x10'), CLOUD_ENC_ERR_FAIL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string plain = head + c.tail;
        ASSERT_EQ(plain.size(), 32u);
        // 32 plain bytes encrypt to 48. The third block holds the regular padding; passing 32 to
        // the decryption leaves it out and puts the crafted block last.
        std::vector<uint8_t> out(48);
        uint32_t n = 0;
        ASSERT_EQ(OpensslAES_CBC128_encrypt(u8(plain), 32, out.data(), &n, KEY, IV), 0);
        std::vector<uint8_t> back(32, 0);
        // 12345 cannot be a length taken from 32 bytes, so finding it again proves that the
        // refused call did not write to m.
        uint32_t m = 12345;
        EXPECT_EQ(OpensslAES_CBC128_decrypt(out.data(), 32, back.data(), &m, KEY, IV), c.ret);
        if (c.ret == 0)
            EXPECT_EQ(m, c.len);
        else
            EXPECT_EQ(m, 12345u);  // nothing reported for a refused text
    }
}

TEST_F(CryptoTest, AesRefusesMissingArgumentsAndPartialBlocks)
{
    uint8_t buf[64] = {0};
    uint32_t n = 0;
    // One argument is NULL per call and the others are valid, so each refusal can be traced to
    // that argument.
    EXPECT_EQ(OpensslAES_CBC128_encrypt(nullptr, 4, buf, &n, KEY, IV), CLOUD_ENC_ERR_PARAM);
    EXPECT_EQ(OpensslAES_CBC128_encrypt(buf, 4, nullptr, &n, KEY, IV), CLOUD_ENC_ERR_PARAM);
    EXPECT_EQ(OpensslAES_CBC128_encrypt(buf, 4, buf, nullptr, KEY, IV), CLOUD_ENC_ERR_PARAM);
    EXPECT_EQ(OpensslAES_CBC128_encrypt(buf, 4, buf, &n, nullptr, IV), CLOUD_ENC_ERR_PARAM);
    EXPECT_EQ(OpensslAES_CBC128_encrypt(buf, 4, buf, &n, KEY, nullptr), CLOUD_ENC_ERR_PARAM);
    // Zero is a multiple of 16 but is refused too, since even an empty plain text encrypts to one
    // block. 40 is two blocks and a half.
    for (uint32_t len : {0u, 1u, 15u, 17u, 40u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(OpensslAES_CBC128_decrypt(buf, len, buf, &n, KEY, IV), CLOUD_ENC_ERR_PARAM);
    }
    EXPECT_EQ(OpensslAES_CBC128_decrypt(buf, 16, buf, &n, nullptr, IV), CLOUD_ENC_ERR_PARAM);
    // find gives the index of a matching log line, or -1 when there is none, so 0 is already a
    // hit.
    EXPECT_GE(LogCapture::find("parameter error"), 0);
}

TEST_F(CryptoTest, ContainerSizesFollowThePictureLength)
{
    struct Case {
        uint32_t len;
        int ret;
        uint32_t size;
    };
    // The size is the 64-byte header plus the padded text. 307119 pads to 307120 and gives 307184.
    // The limit is 307200 - 16 - 64 = 307120, and that length itself is already refused.
    const std::vector<Case> cases = {
        {1, 0, 64 + 16},       {32, 0, 64 + 48},     {33, 0, 64 + 48},
        {307119, 0, 307184},   {307120, CLOUD_CA_ERR_PARAM, 0},
        {400000, CLOUD_CA_ERR_PARAM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        int ret = 1;
        std::string box = container(picture(c.len), "0123456789abcdef", &ret);
        EXPECT_EQ(ret, c.ret);
        EXPECT_EQ(box.size(), c.size);
    }
    EXPECT_GE(LogCapture::find("invalid size >= 307200-16-head size"), 0);
    uint8_t *out = nullptr;
    uint32_t n = 0;
    uint8_t one = 1;
    EXPECT_EQ(cloud_encrypt_pic_with_random_iv(nullptr, 10, &out, &n, "k"), CLOUD_CA_ERR_PARAM);
    // An empty picture is refused here, although the AES function underneath accepts length 0 and
    // returns one block of padding.
    EXPECT_EQ(cloud_encrypt_pic_with_random_iv(&one, 0, &out, &n, "k"), CLOUD_CA_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
}

// The stored object as the phone app reads it: header fields little-endian, the IV as 16
// lower-case hex characters, and from byte 64 what "openssl enc -d" turns back into the picture.
TEST_F(CryptoTest, ContainerOpensWithOpensslUnderTheFileKey)
{
    struct Case {
        const char *key;
        std::string key16;  // the AES key bytes openssl is given
        size_t len;
    };
    const std::vector<Case> cases = {
        {"0123456789abcdef", "0123456789abcdef", 32},
        {"0123456789abcdef", "0123456789abcdef", 5000},
        {"short", std::string("short") + std::string(11, '\0'), 100},  // NUL-padded
        {"0123456789abcdefEXTRA", "0123456789abcdef", 17},            // first 16 characters
    };
    std::string ivs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        std::string pic = picture(c.len);
        int ret = 1;
        std::string box = container(pic, c.key, &ret);
        ASSERT_EQ(ret, 0);
        const auto *b = u8(box);
        // The lowest byte comes first: in the length field below, 5000 = 0x1388 is stored as 88 13
        // 00 00. The top byte is cast before the shift because a promoted int could overflow into
        // its sign bit.
        EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24, 1u);
        // The sixteen characters are themselves the IV bytes; they are not hex digits to be
        // decoded into eight.
        std::string iv = box.substr(4, 16);
        EXPECT_EQ(iv.find_first_not_of("0123456789abcdef"), std::string::npos) << iv;
        EXPECT_EQ(b[20] | b[21] << 8 | b[22] << 16 | uint32_t(b[23]) << 24, uint32_t(c.len));
        EXPECT_EQ(box.substr(24, 40), std::string(40, '\0'));
        EXPECT_EQ(openssl_decrypt(root_, box.substr(64), c.key16, iv), pic);
        // Each entry is 17 characters with its comma, so the two substr calls after the loop pick
        // out the IVs of the first and second case.
        ivs += iv + ",";

        std::vector<uint8_t> back(box.size());
        // n goes in as the capacity of back and comes out as the length of the picture.
        uint32_t n = uint32_t(back.size());
        ASSERT_EQ(cloud_decrypt_pic_with_random_iv(b, uint32_t(box.size()), back.data(), &n, c.key), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data()), n), pic);
    }
    // A fresh IV for every container.
    EXPECT_EQ(ivs.substr(0, 17).find(ivs.substr(17, 17)), std::string::npos);
}

TEST_F(CryptoTest, ContainerDecryptChecksItsInput)
{
    int ret = 1;
    // 40 bytes pad to 48, so the box is 64 + 48 = 112 bytes long.
    std::string box = container(picture(40), "0123456789abcdef", &ret);
    ASSERT_EQ(ret, 0);
    std::vector<uint8_t> out(box.size());
    struct Case {
        const char *what;
        uint32_t len;
        uint8_t *out;
        uint32_t cap;
        const char *key;
        int ret;
    };
    // The cut box leaves 47 cipher bytes, which is no whole number of blocks, so the AES layer's
    // own error comes through. A capacity of 47 is refused although the picture needs just 40. The
    // length 307200 goes far beyond the real box and must be refused before any byte is read.
    const std::vector<Case> cases = {
        {"header only", 64, out.data(), 100, "0123456789abcdef", CLOUD_CA_ERR_PARAM},
        {"cut block", uint32_t(box.size() - 1), out.data(), 100, "0123456789abcdef", CLOUD_ENC_ERR_PARAM},
        {"no out buffer", uint32_t(box.size()), nullptr, 100, "0123456789abcdef", CLOUD_CA_ERR_NO_MEM},
        {"out too small", uint32_t(box.size()), out.data(), 47, "0123456789abcdef", CLOUD_CA_ERR_PARAM},
        {"too long", 307200, out.data(), 100, "0123456789abcdef", CLOUD_CA_ERR_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t n = c.cap;
        EXPECT_EQ(cloud_decrypt_pic_with_random_iv(u8(box), c.len, c.out, &n, c.key), c.ret);
    }
    // A wrong key fails the padding check with near certainty; either way not the picture.
    uint32_t n = uint32_t(out.size());
    int r = cloud_decrypt_pic_with_random_iv(u8(box), uint32_t(box.size()), out.data(), &n, "fedcba9876543210");
    EXPECT_TRUE(r != 0 || std::string(reinterpret_cast<char *>(out.data()), n) != picture(40));
}

// A key kept in the store from an earlier run serves at once, without the cloud (no gateway
// is bound here, so a fetch could not succeed).
TEST_F(CryptoTest, EncryptorTakesTheStoredKey)
{
    static const uint8_t STORE_KEY[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    board_mkdirs("/app/vamo/vamo_key/");
    // The order matters: the store must be open before the write, and the key must be in it before
    // GetEncryptorInstance looks for it.
    ASSERT_EQ(kvs_init("/app/vamo/vamo_key/", STORE_KEY, 16), 0);
    const char stored[17] = "st0123456789abcd";
    // 17 bytes are written so that the terminating NUL is stored with the sixteen key characters.
    ASSERT_EQ(kvs_write(CLOUD_ENC_KV_KEY, reinterpret_cast<const uint8_t *>(stored), 17), 0);

    vamo_encryptor_t *enc = GetEncryptorInstance();
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->initialised, 1);
    EXPECT_EQ(enc->key_present, 1);
    EXPECT_EQ(GetEncryptorInstance(), enc);

    std::string plain = picture(32);
    // The caller provides both buffers: out needs 48 bytes for 32 of plain text, and Encrypt fills
    // iv with the IV it drew, which Decrypt needs again.
    uint8_t out[48], iv[16];
    uint32_t n = 0;
    ASSERT_EQ(enc->Encrypt(u8(plain), 32, out, &n, iv), 0);
    EXPECT_EQ(n, 48u);
    std::string ivs(reinterpret_cast<char *>(iv), 16);
    EXPECT_EQ(ivs.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(openssl_decrypt(root_, std::string(reinterpret_cast<char *>(out), n), stored, ivs), plain);
    uint8_t back[48];
    uint32_t m = 0;
    ASSERT_EQ(enc->Decrypt(out, n, back, &m, iv), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), m), plain);
    // Decrypt reports what it found: a cut text and a changed last block are refused.
    EXPECT_EQ(enc->Decrypt(out, 20, back, &m, iv), CLOUD_ENC_ERR_PARAM);
    EXPECT_EQ(enc->Encrypt(nullptr, 4, back, &m, iv), CLOUD_ENC_ERR_PARAM);
    // In CBC a cipher byte is XORed into the same position of the next block. Byte 31 therefore
    // alters byte 47, the last padding byte: 0x10 ^ 0x55 = 0x45, or 69, which is above 16 and so
    // no valid count.
    out[31] ^= 0x55;  // the last plain byte becomes 0x45
    EXPECT_EQ(enc->Decrypt(out, n, back, &m, iv), CLOUD_ENC_ERR_FAIL);
    EXPECT_EQ(enc->EncryptWithKey, &OpensslAES_CBC128_encrypt);
    EXPECT_EQ(LogCapture::find(stored), -1);
    kvs_deinit();
}

}  // namespace
