// AES entry points against FIPS-197 and SP 800-38A and against `openssl enc`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aes_inf.h"
#include "board_fixture.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_system.h"

namespace {

using bytes = std::vector<uint8_t>;

// Checks the AES calls in three rounds: the raw calls against published vectors, then refused
// arguments and padding, then the copying calls against the openssl program. The raw calls work on
// whole blocks in the caller's buffers, while the copying calls add padding and hand back an
// allocated buffer that the caller frees. Decoding leaves the padding in place, so
// aes_pkcs7_unpad_len has to be asked for the plaintext length. hex turns the text constants into
// bytes for all three rounds, dropping an odd last digit.
bytes hex(const std::string &h)
{
    bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

const std::string SP_KEY128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string SP_KEY192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const std::string SP_IV = "000102030405060708090a0b0c0d0e0f";
// Four blocks, 64 bytes, so the CBC rows also exercise chaining from one block to the next.
const std::string SP_PLAIN = "6bc1bee22e409f96e93d7e117393172a" "ae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52ef" "f69f2445df4f9b17ad2b417be66c3710";

// Only the openssl comparison needs this fixture, because its input and output files live under
// root_. The vector tests touch no files and use plain TEST.
class AesTest : public BoardTest {
protected:
    std::string path(const std::string &name) { return (root_ / name).string(); }
    // Runs openssl enc over data and returns what it wrote.
    bytes openssl(const std::string &args, const bytes &data)
    {
        {
            // The inner scope closes the stream, which flushes it, before openssl opens the file.
            std::ofstream f(path("in.bin"), std::ios::binary);
            f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
        }
        std::string cmd = "openssl enc " + args + " -in '" + path("in.bin") + "' -out '" + path("out.bin") + "' 2>&1";
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream f(path("out.bin"), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        return bytes(s.begin(), s.end());
    }
};

}  // namespace

TEST(AesVectors, Fips197AndSp80038a)
{
    struct {
        const char *name;
        std::string key, iv, plain, cipher;  // iv empty: ECB
    } rows[] = {
        {"FIPS-197 C.1 AES-128", "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"FIPS-197 C.2 AES-192 (one CBC block, zero IV)", "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00000000000000000000000000000000", "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"SP 800-38A F.1.1 ECB-AES128", SP_KEY128, "", SP_PLAIN,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"SP 800-38A F.2.1 CBC-AES128", SP_KEY128, SP_IV, SP_PLAIN,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"SP 800-38A F.2.3 CBC-AES192", SP_KEY192, SP_IV, SP_PLAIN,
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    };
    for (const auto &r : rows) {
        bytes key = hex(r.key), plain = hex(r.plain), want = hex(r.cipher), out(plain.size());
        int n = int(plain.size());
        // The key length selects the functions: 48 hex digits make 24 bytes, hence AES-192, and
        // the other rows have 16-byte keys.
        bool aes192 = key.size() == 24;
        if (r.iv.empty()) {
            ASSERT_EQ(aes128_ecb_encode_raw(plain.data(), n, out.data(), key.data()), 0) << r.name;
            EXPECT_EQ(out, want) << r.name;
            ASSERT_EQ(aes128_ecb_decode_raw(out.data(), n, out.data(), key.data()), 0);  // in place
            EXPECT_EQ(out, plain) << r.name;
            continue;
        }
        // A modifiable copy, because the raw CBC calls write their chaining state back into it.
        bytes iv = hex(r.iv);
        auto enc = aes192 ? aes192_cbc_encode_raw : aes128_cbc_encode_raw;
        auto dec = aes192 ? aes192_cbc_decode_raw : aes128_cbc_decode_raw;
        ASSERT_EQ(enc(plain.data(), n, key.data(), iv.data(), out.data()), 0) << r.name;
        EXPECT_EQ(out, want) << r.name;
        // For the 64-byte rows this is bytes 48 to 63 of the ciphertext, the value the next block
        // would be chained with.
        EXPECT_EQ(bytes(iv.begin(), iv.end()), bytes(out.end() - 16, out.end())) << "IV holds the last block";
        // Encoding has overwritten the IV, so decoding needs the original one again.
        iv = hex(r.iv);
        // Also in place, so the last ciphertext block must be kept before plaintext replaces it.
        // The IV check below therefore compares with want, as out no longer holds ciphertext.
        ASSERT_EQ(dec(out.data(), n, key.data(), iv.data(), out.data()), 0);
        EXPECT_EQ(out, plain) << r.name;
        EXPECT_EQ(iv, bytes(want.end() - 16, want.end())) << "IV holds the last input block";
    }
}

TEST(AesVectors, ArgumentsAndPadding)
{
    uint8_t key[16] = {}, buf[32] = {}, iv[16] = {};
    // The raw calls take only whole blocks: 17, 0 and 15 bytes are refused, and so are a null
    // input and a null IV.
    EXPECT_EQ(aes128_ecb_encode_raw(buf, 17, buf, key), OPRT_INVALID_PARM);
    EXPECT_EQ(aes128_ecb_encode_raw(buf, 0, buf, key), OPRT_INVALID_PARM);
    EXPECT_EQ(aes128_ecb_decode_raw(nullptr, 16, buf, key), OPRT_INVALID_PARM);
    EXPECT_EQ(aes128_cbc_encode_raw(buf, 16, key, nullptr, buf), OPRT_INVALID_PARM);
    EXPECT_EQ(aes192_cbc_decode_raw(buf, 15, key, iv, buf), OPRT_INVALID_PARM);

    uint8_t *out = nullptr;
    int out_len = 0;
    uint8_t sixteen[16];
    for (int i = 0; i < 16; i++)
        sixteen[i] = uint8_t(i);
    // Input that already fills its last block gains a whole block of padding, so 16 bytes become
    // 32.
    ASSERT_EQ(aes128_ecb_encode(sixteen, 16, &out, &out_len, key), 0);
    EXPECT_EQ(out_len, 32);
    uint8_t *plain = nullptr;
    int plain_len = 0;
    ASSERT_EQ(aes128_ecb_decode(out, out_len, &plain, &plain_len, key), 0);
    EXPECT_EQ(plain_len, 32);
    EXPECT_EQ(bytes(plain, plain + 16), bytes(sixteen, sixteen + 16));
    EXPECT_EQ(bytes(plain + 16, plain + 32), bytes(16, 16));  // a full block of 16s stays
    // The buffer has one byte beyond the reported length, and it is zero.
    EXPECT_EQ(plain[32], 0);
    // The last byte is 16, so the plaintext length is 32 - 16 = 16.
    EXPECT_EQ(aes_pkcs7_unpad_len(plain, plain_len), 16);
    aes_buf_free(out);
    aes_buf_free(plain);

    EXPECT_EQ(aes128_ecb_encode(sixteen, 0, &out, &out_len, key), OPRT_INVALID_PARM);
    // A non-null marker, never dereferenced, which shows that the refused decode resets the
    // caller's pointer to null.
    out = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(aes128_ecb_decode(sixteen, 17, &out, &out_len, key), OPRT_INVALID_PARM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(aes128_ecb_decode(nullptr, 16, &out, &out_len, key), OPRT_INVALID_PARM);
    EXPECT_EQ(aes_buf_free(nullptr), OPRT_INVALID_PARM);

    // The last byte is the pad length: five bytes ending in 3 leave 2. Zero, a value above 16 and
    // a value longer than the data give -1, while data that is all padding gives 0.
    struct {
        bytes data;
        int want;
    } unpad[] = {{{'a', 'b', 3, 3, 3}, 2}, {{'a', 0}, -1}, {{17}, -1}, {{2}, -1}, {{1}, 0}, {bytes(16, 16), 0}};
    for (const auto &u : unpad)
        EXPECT_EQ(aes_pkcs7_unpad_len(u.data.data(), int(u.data.size())), u.want);
    EXPECT_EQ(aes_pkcs7_unpad_len(nullptr, 4), -1);

    HW_AES_OPS_S ops;
    // Filled with ones first, so the null checks prove that the call wrote each pointer.
    memset(&ops, 0xFF, sizeof(ops));
    aes_get_hw_ops(&ops);
    EXPECT_EQ(ops.create, nullptr);
    EXPECT_EQ(ops.destroy, nullptr);
    EXPECT_EQ(ops.set_key, nullptr);
    EXPECT_EQ(ops.unused4, nullptr);
    EXPECT_EQ(ops.unused5, nullptr);
    EXPECT_EQ(ops.crypt, nullptr);
    AES_HW_CTX_S ctx = {};
    EXPECT_EQ(aes_hw_ctx_init(&ctx, key), -1);
    EXPECT_EQ(aes_hw_ctx_set_key(&ctx, key), -1);
    int len = 64;
    EXPECT_EQ(aes_hw_ctx_pad_crypt(&ctx, 0, buf, 5, buf, &len), -1);
}

TEST_F(AesTest, CopyingFormsMatchOpensslEnc)
{
    mem_pool_init_default();  // short results come from pool blocks
    bytes key128 = hex(SP_KEY128), key192 = hex(SP_KEY192);
    // The lengths sit around block edges: 15 pads to 16, 16 to 32, 17 and 31 to 32, and 1000 to
    // 1008.
    for (int n : {1, 15, 16, 17, 31, 32, 100, 1000}) {
        bytes data(size_t(n), 0);
        uni_random_bytes(data.data(), n, 0);

        uint8_t *out = nullptr;
        int out_len = 0;
        ASSERT_EQ(aes128_ecb_encode(data.data(), n, &out, &out_len, key128.data()), 0);
        // openssl enc applies PKCS#7 padding by default, so equal bytes confirm the padding and
        // the length as well as the cipher.
        EXPECT_EQ(bytes(out, out + out_len), openssl("-aes-128-ecb -nosalt -K " + SP_KEY128, data)) << n;
        Free(out);

        // The IV is loaded afresh before each CBC call, so no result depends on what an earlier
        // call left in it.
        bytes iv = hex(SP_IV);
        ASSERT_EQ(aes128_cbc_encode(data.data(), n, key128.data(), iv.data(), &out, &out_len), 0);
        // Copied before the buffer is freed, because the decode below reads it.
        bytes ct(out, out + out_len);
        EXPECT_EQ(ct, openssl("-aes-128-cbc -nosalt -K " + SP_KEY128 + " -iv " + SP_IV, data)) << n;
        Free(out);
        // And back: openssl's encryption decrypts to the padded plaintext.
        iv = hex(SP_IV);
        ASSERT_EQ(aes128_cbc_decode(ct.data(), int(ct.size()), key128.data(), iv.data(), &out, &out_len), 0);
        EXPECT_EQ(aes_pkcs7_unpad_len(out, out_len), n);
        EXPECT_EQ(bytes(out, out + n), data);
        Free(out);

        iv = hex(SP_IV);
        ASSERT_EQ(aes192_cbc_encode(data.data(), n, key192.data(), iv.data(), &out, &out_len), 0);
        ct.assign(out, out + out_len);
        EXPECT_EQ(ct, openssl("-aes-192-cbc -nosalt -K " + SP_KEY192 + " -iv " + SP_IV, data)) << n;
        Free(out);
        iv = hex(SP_IV);
        ASSERT_EQ(aes192_cbc_decode(ct.data(), int(ct.size()), key192.data(), iv.data(), &out, &out_len), 0);
        // Only the first n bytes are compared, as the padding still follows them.
        EXPECT_EQ(bytes(out, out + n), data);
        Free(out);

        // ECB data encrypted by openssl decodes here.
        bytes ext = openssl("-aes-128-ecb -nosalt -K " + SP_KEY128, data);
        ASSERT_EQ(aes128_ecb_decode(ext.data(), int(ext.size()), &out, &out_len, key128.data()), 0);
        EXPECT_EQ(aes_pkcs7_unpad_len(out, out_len), n);
        EXPECT_EQ(bytes(out, out + n), data);
        Free(out);
    }
    // Comes after the last Free, since short results live in pool blocks.
    mem_pool_release();
}
