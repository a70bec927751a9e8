// Relay frame codec and handshake engine: the frame layout, signatures, the server's answers
// built here as the relay would build them (independent HMAC and AES from mbedtls).
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <mbedtls/aes.h>
#include <mbedtls/md.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peer_process.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_relay_session.h"
#include "vamo_p2p/vamo_tlv.h"

namespace {

// Checks the relay frame codec and the client handshake against frames whose bytes, signatures and
// plaintext are recomputed here with mbedtls and hand-written expectations. Two sessions share the
// same keys: srv_ packs what a relay would answer, dev_ is the side under test. A full exchange
// runs request, response, ack, complete, and dev_ remembers in response_seen and complete_seen
// which answers it has taken. Tests that feed several answers to one session must clear those
// flags in between, or the later ones count as duplicates. The last test covers data frames and
// the bare heartbeat header.
const char *k_cred = "0123456789abcdefCREDENTIAL-rest";

std::vector<uint8_t> hmac256(const uint8_t *key, size_t key_len, const uint8_t *d, size_t n)
{
    // A SHA-256 digest is 32 bytes, and mbedtls writes it straight into the vector, so the size
    // must be set before the call.
    std::vector<uint8_t> out(32);
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key, key_len, d, n, out.data());
    return out;
}

std::string hex(const std::vector<uint8_t> &b)
{
    // Lower-case digits, high half of the byte first: 0xF4 becomes "f4". The engine's signatures
    // are compared as text, so upper case would not match.
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Callers pass the whole credential as the key here. The signature inside the JSON uses all of it,
// while the frame's own HMAC uses only its first 16 bytes.
std::string hmac_hex(const std::string &key, const std::string &text)
{
    return hex(hmac256(reinterpret_cast<const uint8_t *>(key.data()), key.size(),
                       reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

// Frame lengths and kinds are big-endian on the wire: 0x00 0x70 reads as 112.
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Decrypts item 7 of a handshake frame with the frame key and the frame's IV.
std::string decrypt_body(const uint8_t *iv_in, const uint8_t *c, size_t n)
{
    // The AES-128 frame key is the first 16 characters of the credential, so k_cred may not be
    // shorter than that.
    uint8_t key[16] = {};
    memcpy(key, k_cred, 16);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_dec(&aes, key, 128);
    uint8_t iv[16];
    // CBC decryption overwrites the IV it is given. Working on a copy leaves the frame intact for
    // checks that follow, such as the HMAC over the same bytes.
    memcpy(iv, iv_in, 16);
    std::vector<uint8_t> p(n);
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, n, iv, c, p.data());
    mbedtls_aes_free(&aes);
    // The last plaintext byte tells how many padding bytes to drop: a 100-byte text fills 112
    // bytes and ends in twelve bytes of value 12. The value is used unchecked, so n must be a
    // non-zero multiple of 16 from a well-formed frame.
    size_t pad = p[n - 1];
    return std::string(reinterpret_cast<char *>(p.data()), n - pad);
}

class RelaySession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The final 1 selects the answering role, in which the session's local id is sent as
        // devId. The id lengths matter too: the fixed offsets 16, 62 and 64 used by the tests
        // follow from a 10-character session id and an 8-character user name.
        relay_session_params p{"sess-12345", "user-abc", k_cred, "dev-local", "app-remote", 1};
        ASSERT_EQ(vamo_relay_session_init(&dev_, &p), 0);
        // The relay's side: same keys; frames it packs carry the server's kinds.
        ASSERT_EQ(vamo_relay_session_init(&srv_, &p), 0);
    }
    void TearDown() override
    {
        vamo_relay_session_free(&dev_);
        vamo_relay_session_free(&srv_);
    }
    std::vector<uint8_t> server_frame(int kind, const std::string &json)
    {
        std::vector<uint8_t> buf(VAMO_TLV_HANDSHAKE_BUF, 0);
        size_t off = 0;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(vamo_relay_session_pack_handshake(&srv_, kind, json.c_str(), buf.data(),
                                                    buf.size(), &off), 0);
        // Cut to the packed length, so that tests see the exact frame end and can address the
        // signature from the back.
        buf.resize(off);
        return buf;
    }
    // The signed text is user, session, local id and the client's random, joined by colons.
    // Passing a random other than dev_.client_random gives a well-formed signature that dev_ must
    // not accept.
    std::string good_sig(const char *random)
    {
        return hmac_hex(k_cred, std::string("user-abc:sess-12345:dev-local:") + random);
    }
    // extra goes in front of the authorization member, so it must be empty or end with a comma to
    // keep the JSON valid.
    std::string response(const std::string &sig, const std::string &extra = "")
    {
        return "{" + extra + "\"authorization\":\"signature=" + sig + ",random=SRVRANDOM\"}";
    }
    relay_session_t dev_;
    relay_session_t srv_;
};

TEST_F(RelaySession, RequestFrameMatchesTheWorkedLayout)
{
    // 10-character session id, 8-character user name, 100-byte JSON text: 212 bytes.
    std::string json(100, 'x');
    std::vector<uint8_t> buf(VAMO_TLV_HANDSHAKE_BUF, 0);
    size_t off = 0;
    ASSERT_EQ(vamo_relay_session_pack_handshake(&dev_, 0, json.c_str(), buf.data(), buf.size(),
                                                &off), 0);
    // 4 header + 8 kind + 20 IV + 16 session id + 12 user name + 116 body + 36 signature = 212.
    // Each item has a 4-byte header and is padded to a multiple of 4. The length in the frame
    // header leaves out the header itself, hence 208.
    ASSERT_EQ(off, 212u);
    const uint8_t *f = buf.data();
    const uint8_t fixed[] = {0xF4, 0x00, 0x00, 208,           // header, length 208
                             0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // kind 0 + pad
                             0x00, 0x02, 0x00, 0x10};                         // IV header
    EXPECT_EQ(memcmp(f, fixed, sizeof(fixed)), 0);
    // The item length stays 10 although two zero bytes follow to reach a multiple of 4. A reader
    // has to skip the padding by itself.
    const uint8_t item3[] = {0x00, 0x03, 0x00, 0x0A, 's', 'e', 's', 's', '-', '1',
                             '2',  '3',  '4',  '5',  0,   0};
    EXPECT_EQ(memcmp(f + 32, item3, sizeof(item3)), 0);
    const uint8_t item4[] = {0x00, 0x04, 0x00, 0x08, 'u', 's', 'e', 'r', '-', 'a', 'b', 'c'};
    EXPECT_EQ(memcmp(f + 48, item4, sizeof(item4)), 0);
    // 100 bytes of JSON grow to 112 with the cipher padding, and the item length counts the
    // encrypted size.
    const uint8_t item7[] = {0x00, 0x07, 0x00, 112};
    EXPECT_EQ(memcmp(f + 60, item7, 4), 0);
    const uint8_t item8[] = {0x00, 0x08, 0x00, 0x20};
    EXPECT_EQ(memcmp(f + 176, item8, 4), 0);
    EXPECT_EQ(decrypt_body(f + 16, f + 64, 112), json);
    // The HMAC covers everything before the digest, the signature item's own header included: 176
    // + 4 = 180 bytes.
    EXPECT_EQ(hmac256(reinterpret_cast<const uint8_t *>(k_cred), 16, f, 180),
              std::vector<uint8_t>(f + 180, f + 212));
}

TEST_F(RelaySession, RequestJsonCarriesIdsByRole)
{
    struct row {
        int answering;
        const char *dev, *uid;
        int type;
    } rows[] = {{1, "dev-local", "app-remote", 0}, {0, "app-remote", "dev-local", 1}};
    for (const row &r : rows) {
        relay_session_t s;
        relay_session_params p{"sess-12345", "user-abc", k_cred, "dev-local", "app-remote",
                               r.answering};
        ASSERT_EQ(vamo_relay_session_init(&s, &p), 0);
        std::vector<uint8_t> buf(VAMO_TLV_HANDSHAKE_BUF, 0);
        size_t off = 0;
        ASSERT_EQ(vamo_relay_session_send_handshake_request(&s, buf.data(), buf.size(), &off), 0);
        // Offset 62 is the length field of the body item, which starts at 60; the ciphertext
        // follows at 64.
        size_t body_len = be16(buf.data() + 62);
        std::string text = decrypt_body(buf.data() + 16, buf.data() + 64, body_len);
        std::string expect = "{\"clientType\":" + std::to_string(r.type) +
                             ",\"method\":\"request\",\"devId\":\"" + r.dev + "\",\"uId\":\"" +
                             r.uid + "\",\"authorization\":\"random=" + s.client_random + "\"}";
        // An exact text comparison, so member order and the absence of spaces are part of what is
        // checked.
        EXPECT_EQ(text, expect);
        EXPECT_EQ(strlen(s.client_random), 32u);
        vamo_relay_session_free(&s);
    }
}

TEST_F(RelaySession, FullHandshakeAckAndDuplicates)
{
    std::string sig = good_sig(dev_.client_random);
    auto resp = server_frame(1, response(sig, "\"statuscode\":200,"));
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, resp.data(), resp.size()),
              VAMO_RELAY_HS_RESPONSE);
    // The same valid frame a second time is reported as a duplicate rather than as a new response,
    // so a resent answer can be told from the first.
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, resp.data(), resp.size()),
              VAMO_RELAY_HS_DUPLICATE);

    std::vector<uint8_t> buf(VAMO_TLV_HANDSHAKE_BUF, 0);
    size_t off = 0;
    ASSERT_EQ(vamo_relay_session_send_handshake_ack(&dev_, buf.data(), buf.size(), &off), 0);
    EXPECT_EQ(be16(buf.data() + 6), 2);
    size_t body_len = be16(buf.data() + 62);
    // The ack signature chains onto the response: it covers the server's signature and the
    // server's random instead of the client's random.
    std::string ack_sig = hmac_hex(k_cred, "user-abc:sess-12345:dev-local:" + sig + ":SRVRANDOM");
    EXPECT_EQ(decrypt_body(buf.data() + 16, buf.data() + 64, body_len),
              "{\"clientType\":0,\"method\":\"ack\",\"devId\":\"dev-local\",\"uId\":"
              "\"app-remote\",\"statuscode\":200,\"authorization\":\"signature=" + ack_sig + "\"}");

    auto done = server_frame(3, "{\"method\":\"complete\",\"statuscode\":200}");
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, done.data(), done.size()),
              VAMO_RELAY_HS_COMPLETE);
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, done.data(), done.size()),
              VAMO_RELAY_HS_DUPLICATE);
    // With response and complete both taken, even a frame of the request kind is reported as a
    // duplicate, not as an error.
    auto other = server_frame(0, "{}");
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, other.data(), other.size()),
              VAMO_RELAY_HS_DUPLICATE);
}

TEST_F(RelaySession, ResponseOutcomes)
{
    // Three groups of results: 2 accepts, with a missing status code allowed; 0 means the
    // signature differs, one digit short included; -1 means a refusing status or an unusable body,
    // even where the signature is right.
    struct row {
        const char *name;
        std::string body;
        int result;
    } rows[] = {
        {"accepted without status", response(good_sig(dev_.client_random)), 2},
        {"occupied", response(good_sig(dev_.client_random), "\"statuscode\":1000,"), -1},
        {"not exist", response(good_sig(dev_.client_random), "\"statuscode\":1001,"), -1},
        {"bad request", response(good_sig(dev_.client_random), "\"statuscode\":400,"), -1},
        {"other random", response(good_sig("ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ")), 0},
        {"short signature", response(good_sig(dev_.client_random).substr(0, 63)), 0},
        {"no authorization", "{\"statuscode\":200}", -1},
        {"no random part", "{\"authorization\":\"signature=abc\"}", -1},
        {"not JSON", "{\"authorization\":", -1},
    };
    for (const row &r : rows) {
        dev_.response_seen = 0;
        auto f = server_frame(1, r.body);
        EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, f.data(), f.size()), r.result)
            << r.name;
        // A refused response counts as seen as well, so the flag alone does not mean that the
        // relay accepted the session.
        EXPECT_EQ(dev_.response_seen, 1) << r.name;
    }
}

// A response signed over another random is said without either signature: both are
// authentication material.
TEST_F(RelaySession, SignatureMismatchLoggedWithoutTheSignatures)
{
    std::string theirs = good_sig("ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
    std::string ours = good_sig(dev_.client_random);
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vamo_p2p_log_set_file(log);
    auto f = server_frame(1, response(theirs));
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, f.data(), f.size()), 0);
    // Detach the log before the file is read and closed, so that nothing logs to a closed stream.
    vamo_p2p_log_set_file(nullptr);
    std::string text = peer::read_stream(log);
    fclose(log);
    EXPECT_NE(text.find(": hmac not match when handling handshake response\n"), std::string::npos) << text;
    // Searching for the first 16 digits also catches a signature that was logged shortened.
    EXPECT_EQ(text.find(theirs.substr(0, 16)), std::string::npos);
    EXPECT_EQ(text.find(ours.substr(0, 16)), std::string::npos);
}

TEST_F(RelaySession, CompleteOutcomes)
{
    // A wrong status or method gives -3, a missing member -1. No response is fed first, so the
    // complete message is judged without one.
    struct row {
        const char *body;
        int result;
    } rows[] = {
        {"{\"method\":\"complete\",\"statuscode\":200}", 3},
        {"{\"method\":\"complete\",\"statuscode\":500}", -3},
        {"{\"method\":\"other\",\"statuscode\":200}", -3},
        {"{\"method\":\"complete\"}", -1},
        {"{\"statuscode\":200}", -1},
    };
    for (const row &r : rows) {
        dev_.complete_seen = 0;
        auto f = server_frame(3, r.body);
        EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, f.data(), f.size()), r.result)
            << r.body;
    }
}

// A body that is not JSON is named by its kind on the console.
TEST_F(RelaySession, BodyThatIsNotJsonLoggedByKind)
{
    struct row {
        int kind;
        const char *line;
    } rows[] = {
        {1, "parse handshake response JSON failed\n"},
        {3, "parse handshake complete body JSON failed\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.kind);
        FILE *log = tmpfile();
        ASSERT_NE(log, nullptr);
        vamo_p2p_log_set_file(log);
        dev_.response_seen = dev_.complete_seen = 0;
        auto f = server_frame(r.kind, "{\"method\":");
        EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, f.data(), f.size()), -1);
        vamo_p2p_log_set_file(nullptr);
        std::string text = peer::read_stream(log);
        fclose(log);
        EXPECT_NE(text.find(std::string(": ") + r.line), std::string::npos) << text;
        // The wording of the other kind must be absent, which catches a message chosen for the
        // wrong branch.
        EXPECT_EQ(text.find(r.kind == 1 ? "complete body" : "handshake response JSON"), std::string::npos);
    }
}

TEST_F(RelaySession, FrameVerificationFaults)
{
    root_tlv_t *root = vamo_tlv_root_create(VAMO_TLV_TYPE_HANDSHAKE, &dev_.hmac, dev_.digest,
                                            dev_.frame_key, dev_.frame_key_len);
    const uint8_t bare[] = {0xF4, 0, 0, 0};
    // A bare header decodes as a valid frame with no items, yet the handshake refuses it because
    // nothing in it is signed.
    EXPECT_EQ(vamo_tlv_decode(root, bare, 4), 0);
    EXPECT_EQ(root->count, 0);
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, bare, 4), VAMO_RELAY_HS_FAIL);
    EXPECT_EQ(vamo_tlv_decode_verified(root, bare, 3), -1);

    auto good = server_frame(1, response(good_sig(dev_.client_random)));
    EXPECT_EQ(vamo_tlv_decode_verified(root, good.data(), good.size()), 0);
    // Every single-bit change before the signature's end is caught.
    for (size_t byte : {size_t(5), size_t(20), size_t(70), good.size() - 1}) {
        auto bad = good;
        bad[byte] ^= 0x01;
        EXPECT_EQ(vamo_tlv_decode_verified(root, bad.data(), bad.size()), -1) << byte;
    }
    // Without its signature item (length fixed up) the frame fails.
    auto unsigned_frame = std::vector<uint8_t>(good.begin(), good.end() - 36);
    unsigned_frame[2] = static_cast<uint8_t>((unsigned_frame.size() - 4) >> 8);
    unsigned_frame[3] = static_cast<uint8_t>(unsigned_frame.size() - 4);
    EXPECT_EQ(vamo_tlv_decode_verified(root, unsigned_frame.data(), unsigned_frame.size()), -1);
    // An item running past the buffer fails.
    auto cut = std::vector<uint8_t>(good.begin(), good.begin() + 70);
    EXPECT_EQ(vamo_tlv_decode_verified(root, cut.data(), cut.size()), -1);
    EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, cut.data(), cut.size()),
              VAMO_RELAY_HS_FAIL);
    // Frames that fail verification leave the flag alone, so a damaged frame does not use up the
    // place of the genuine response.
    EXPECT_EQ(dev_.response_seen, 0);
    vamo_tlv_root_free(root);
}

TEST_F(RelaySession, DecryptedPaddingIsChecked)
{
    // Bodies encrypted by hand with a last byte of 0 and 17: both refused.
    for (uint8_t last : {uint8_t(0), uint8_t(17)}) {
        uint8_t plain[32];
        memset(plain, '{', sizeof(plain));
        plain[31] = last;
        uint8_t iv[16] = {7}, iv_work[16], cipher[32];
        // Encryption changes its IV argument. The frame must carry the original one, or the
        // receiver would decrypt the first block wrongly.
        memcpy(iv_work, iv, 16);
        mbedtls_aes_crypt_cbc(&srv_.aes_enc, MBEDTLS_AES_ENCRYPT, 32, iv_work, plain, cipher);
        root_tlv_t *root = vamo_tlv_root_create(VAMO_TLV_TYPE_HANDSHAKE, &srv_.hmac, srv_.digest,
                                                srv_.frame_key, srv_.frame_key_len);
        uint16_t kind = 1;
        vamo_tlv_add(root, VAMO_TLV_ITEM_KIND, 2, &kind, VAMO_TLV_U16);
        vamo_tlv_add(root, VAMO_TLV_ITEM_IV, 16, iv, VAMO_TLV_BYTES);
        vamo_tlv_add(root, VAMO_TLV_ITEM_PAYLOAD, 32, cipher, VAMO_TLV_BYTES);
        std::vector<uint8_t> buf(VAMO_TLV_HANDSHAKE_BUF, 0);
        size_t off = 0;
        // The frame gets a valid signature, so the HMAC check does not stop it before the body is
        // decrypted.
        ASSERT_EQ(vamo_tlv_encode_signed(root, buf.data(), buf.size(), &off), 0);
        vamo_tlv_root_free(root);
        dev_.response_seen = 0;
        EXPECT_EQ(vamo_relay_session_handle_handshake(&dev_, buf.data(), off),
                  VAMO_RELAY_HS_FAIL) << int(last);
    }
}

TEST_F(RelaySession, DataFramesAndCapacity)
{
    struct row {
        size_t payload;
        size_t frame_len;
        size_t total;
    } rows[] = {{1376, 1380, 1384}, {1377, 1384, 1388}, {1, 8, 12}};
    for (const row &r : rows) {
        std::vector<uint8_t> payload(r.payload);
        for (size_t i = 0; i < payload.size(); i++)
            payload[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> buf(VAMO_TLV_DATA_BUF, 0);
        size_t off = 0;
        ASSERT_EQ(vamo_relay_session_encode_data(&dev_, payload.data(), payload.size(), buf.data(),
                                                 buf.size(), &off), 0);
        EXPECT_EQ(off, r.total);
        EXPECT_EQ(be16(buf.data()), 0xF600);
        EXPECT_EQ(be16(buf.data() + 2), r.frame_len);
        size_t n = 0;
        const uint8_t *got = vamo_relay_session_decode_data(&dev_, buf.data(), off, &n);
        ASSERT_NE(got, nullptr);
        // Comparing exactly n bytes also shows that the decoded length leaves out the padding: 1
        // for the last row, not 4.
        EXPECT_EQ(std::vector<uint8_t>(got, got + n), payload);
    }
    // A payload that does not fit the caller's buffer is refused and nothing is written past.
    std::vector<uint8_t> big(2045, 1), buf(VAMO_TLV_DATA_BUF + 8, 0xEE);
    size_t off = 0;
    EXPECT_EQ(vamo_relay_session_encode_data(&dev_, big.data(), big.size(), buf.data(),
                                             VAMO_TLV_DATA_BUF, &off), -1);
    EXPECT_EQ(buf[VAMO_TLV_DATA_BUF], 0xEE);
    // A well-formed data frame whose only item has type 3, not the payload type: 4 + 2 bytes and 2
    // of padding give length 8. Decoding returns null, and the length pointer may be null in this
    // case.
    const uint8_t no_payload[] = {0xF6, 0, 0, 8, 0, 3, 0, 2, 'a', 'b', 0, 0};
    EXPECT_EQ(vamo_relay_session_decode_data(&dev_, no_payload, sizeof(no_payload), nullptr),
              nullptr);
    uint8_t hb[4];
    size_t hb_off = 0;
    vamo_tlv_put_header(VAMO_TLV_TYPE_HEARTBEAT, hb, &hb_off);
    // A heartbeat is the frame header alone: type 0xF5 and length 0, with no items and no
    // signature.
    const uint8_t expect_hb[] = {0xF5, 0, 0, 0};
    EXPECT_EQ(memcmp(hb, expect_hb, 4), 0);
}

}  // namespace
