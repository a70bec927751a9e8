// The cloud streamer's pure parts: the frame heads, payloads and signatures read back here by
// offset with OpenSSL directly, the receive assembler's length check, the gateway's challenge
// check, the "wg" request message and the talk command's format.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloud_streamer.h"
#include "log_capture.h"

namespace {

// Sixteen characters: open_frame passes 16 as the HMAC key length, so a key of another length
// needs that number changed with it.
constexpr const char *LOCAL_KEY = "loc0123456789abc";
// Raw bytes without a terminator, the 16 that AES-128 takes. Encryption here and the read-back in
// open_frame must use the same array.
constexpr uint8_t MEDIA_KEY[16] = {'e', 'n', 'c', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c'};
// A fixed IV makes the header predictable: the media test expects these 16 bytes at offsets 12 to
// 27 of the frame.
constexpr const char *IV = "0123456789abcdef";

// The encrypt callback that the frame builders reach through KEYS. It has to fill iv_out before
// encrypting, because the cipher call reads the IV from there and the frame must carry the same
// one.
int test_encrypt(const uint8_t *plain, uint32_t len, uint8_t *out, uint32_t *out_len, uint8_t *iv_out)
{
    memcpy(iv_out, IV, 16);
    return OpensslAES_CBC128_encrypt(plain, len, out, out_len, MEDIA_KEY, iv_out);
}
int test_decrypt(const uint8_t *cipher, uint32_t len, uint8_t *out, uint32_t *out_len, const uint8_t *iv)
{
    return OpensslAES_CBC128_decrypt(cipher, len, out, out_len, MEDIA_KEY, iv);
}
const vstream_keys_t KEYS{test_encrypt, test_decrypt, LOCAL_KEY};

// Reads a big-endian word, so 00 00 03 F0 gives 1008. The casts come before the shifts because a
// byte promotes to signed int, where a top byte of 0x80 or more does not fit after a shift by 24.
// There is no bounds check: at + 4 must lie within the vector.
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint64_t be64(const std::vector<uint8_t> &b, size_t at) { return uint64_t(be32(b, at)) << 32 | be32(b, at + 4); }

// The payload of a frame read back: its signature recomputed over the head and the last 16
// payload bytes, then decrypted with the header's IV.
std::string open_frame(const std::vector<uint8_t> &f, size_t head)
{
    // What is left between the head and the 32-byte signature is ciphertext: 1112 - 72 - 32 = 1008
    // for the video case. The vector must be cut to the frame's real length first, or the
    // signature is looked for in the wrong place. At least one 16-byte block must be there for the
    // step back below.
    size_t n = f.size() - head - 32;
    std::vector<uint8_t> msg(f.begin(), f.begin() + long(head));
    // In CBC the last cipher block depends on all the blocks before it, so signing the head and
    // this block also ties in the whole plaintext. With a 72-byte head the signed message is 88
    // bytes.
    msg.insert(msg.end(), f.begin() + long(head + n - 16), f.begin() + long(head + n));
    uint8_t sig[32];
    unsigned int sl = 0;
    HMAC(EVP_sha256(), LOCAL_KEY, 16, msg.data(), msg.size(), sig, &sl);
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(memcmp(sig, f.data() + head + n, 32), 0) << "signature";
    std::vector<uint8_t> out(n);
    uint32_t out_len = 0;
    EXPECT_EQ(OpensslAES_CBC128_decrypt(f.data() + head, uint32_t(n), out.data(), &out_len, MEDIA_KEY,
                                        reinterpret_cast<const uint8_t *>(f.data() + 12)),
              0);
    // out has room for the padded length; out_len is the length without padding, for example 1000
    // of 1008.
    return std::string(out.begin(), out.begin() + out_len);
}

TEST(StreamerWire, SignStringIsHmacSha256InLowerHex)
{
    // 32 digest bytes become 64 hex digits, plus the terminator.
    char out[65];
    // RFC 4231, test case 2.
    ASSERT_EQ(SignString("Jefe", "what do ya want for nothing?", out), 0);
    EXPECT_STREQ(out, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(SignString(nullptr, "x", out), -1);
}

TEST(StreamerWire, MediaFramesCarryTheirHeadsAndASignedEncryptedPayload)
{
    // 1000 is not a multiple of 16 (62 blocks and 8 bytes), so the payload needs 8 bytes of
    // padding. The varying content would show blocks that were swapped or repeated.
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = char(i * 7);
    // The head sizes include the 28 bytes common to all frames. Video (types 1 and 0) adds seven
    // words and two 64-bit times, 28 + 28 + 16 = 72; audio (type 3) adds six words and the two
    // times, 28 + 24 + 16 = 68.
    struct Case {
        uint32_t frame_type, stream_type;
        size_t head;
    } cases[] = {{1, 2, 72}, {0, 4, 72}, {3, 1, 68}};
    for (const Case &c : cases) {
        vstream_media_t m{};
        m.frame_type = c.frame_type;
        m.stream_type = c.stream_type;
        m.seq_no = 77;
        m.codec = c.frame_type == 3 ? 105 : 2;
        m.width = 1280;
        m.height = 720;
        m.fps = 25;
        m.bits = 16;
        m.sample_rate = 8000;
        // Both times are wider than 32 bits, so a builder that wrote just the low word would fail:
        // here the high word is 0x11 and the low one 0x22334455.
        m.timestamp = 0x1122334455ULL;
        m.pts = 0x66778899AAULL;
        std::vector<uint8_t> buf(2000);
        int64_t len = vstream_build_media(buf.data(), uint32_t(buf.size()), &m,
                                          reinterpret_cast<const uint8_t *>(bytes.data()), 1000, &KEYS);
        ASSERT_EQ(len, int64_t(c.head + 1008 + 32)) << c.frame_type;  // 1000 padded to 1008
        // open_frame finds the signature from the end of the vector, so the unused rest of the
        // 2000 bytes has to go first.
        buf.resize(size_t(len));
        EXPECT_EQ(be32(buf, 0), 1u);
        EXPECT_EQ(be32(buf, 4), c.frame_type);
        // The length field leaves out the 28-byte header that holds it: 1112 - 28 = 1084 for
        // video.
        EXPECT_EQ(be32(buf, 8), uint32_t(len - 28));
        EXPECT_EQ(std::string(buf.begin() + 12, buf.begin() + 28), IV);
        EXPECT_EQ(be32(buf, 28), c.stream_type);
        EXPECT_EQ(be32(buf, 32), 77u);
        if (c.frame_type == 3) {
            EXPECT_EQ(be32(buf, 36), 16u);
            EXPECT_EQ(be32(buf, 40), 8000u);
            EXPECT_EQ(be32(buf, 44), 105u);
            EXPECT_EQ(be32(buf, 48), 0u);
            EXPECT_EQ(be64(buf, 52), m.timestamp);
            EXPECT_EQ(be64(buf, 60), m.pts);
        } else {
            // Video repeats the frame type in its own head, beside the one at offset 4; audio has
            // its sample bits at this offset.
            EXPECT_EQ(be32(buf, 36), c.frame_type);
            EXPECT_EQ(be32(buf, 40), 2u);
            EXPECT_EQ(be32(buf, 44), 1280u);
            EXPECT_EQ(be32(buf, 48), 720u);
            EXPECT_EQ(be32(buf, 52), 25u);
            EXPECT_EQ(be64(buf, 56), m.timestamp);
            EXPECT_EQ(be64(buf, 64), m.pts);
        }
        EXPECT_EQ(open_frame(buf, c.head), bytes);
        EXPECT_EQ(CheckRecvSignature(LOCAL_KEY, buf.data(), uint32_t(c.head), uint32_t(len)), 0);
        // Byte 30 belongs to the stream type word at 28 to 31, which the signature covers. Stream
        // type 2 turns into 0x102 while the payload stays as it was.
        buf[30] ^= 1;  // a changed head no longer matches
        EXPECT_EQ(CheckRecvSignature(LOCAL_KEY, buf.data(), uint32_t(c.head), uint32_t(len)), -1);
    }
}

// The largest frame needs its padding block too: a buffer of the frame plus head, block and
// signature takes it; one byte more is refused before anything is written past the buffer.
TEST(StreamerWire, MediaFramesNeverRunPastTheStreamBuffer)
{
    // A multiple of 16 is the worst case for padding, since a whole extra block is added: 4096
    // becomes 4112. With the 72-byte head and the 32-byte signature that makes 4216, which has to
    // equal cap exactly.
    const uint32_t max = 4096;
    std::vector<uint8_t> data(max + 1, 0xAB);
    // The 8 bytes behind cap keep the value 0xEE and show any write past the size the builder was
    // given.
    std::vector<uint8_t> buf(max + VSTREAM_MEDIA_OVERHEAD + 8, 0xEE);
    const uint32_t cap = max + VSTREAM_MEDIA_OVERHEAD;
    vstream_media_t m{};
    m.frame_type = 1;
    m.stream_type = 2;
    EXPECT_EQ(vstream_build_media(buf.data(), cap, &m, data.data(), max, &KEYS), int64_t(cap));
    // 4097 bytes would pad to 4112 as well, so the expected refusal counts the plain length with
    // the full overhead: 4097 + 120 = 4217 against a cap of 4216.
    EXPECT_EQ(vstream_build_media(buf.data(), cap, &m, data.data(), max + 1, &KEYS), 0);
    for (uint32_t i = cap; i < buf.size(); i++)
        EXPECT_EQ(buf[i], 0xEE) << i;
    // Type 2 is none of the frame types built above (0, 1 and 3). Its -2 differs from the 0 for a
    // lack of room, which is why the result is signed.
    m.frame_type = 2;
    EXPECT_EQ(vstream_build_media(buf.data(), cap, &m, data.data(), 10, &KEYS), -2);
    // Without an encrypt callback the build must fail with -1. The type goes back to a valid 0
    // first, or the type error would hide this one.
    vstream_keys_t broken{nullptr, nullptr, LOCAL_KEY};
    m.frame_type = 0;
    EXPECT_EQ(vstream_build_media(buf.data(), cap, &m, data.data(), 10, &broken), -1);
}

TEST(StreamerWire, CommandFramesWithAndWithoutPayload)
{
    std::vector<uint8_t> buf(512);
    const char *json = R"({"devId":"dev0001","authorization":"random=00ff"})";
    uint32_t len = vstream_build_cmd(buf.data(), uint32_t(buf.size()), 0, "s0123456789abcdef0123456789abcdef", json, &KEYS);
    // Padding adds at least one byte, hence the + 1 even for a length that divides by 16. The 49
    // characters here give (3 + 1) * 16 = 64, and the frame is 64 + 64 + 32 = 160 bytes.
    size_t n = (strlen(json) / 16 + 1) * 16;
    ASSERT_EQ(len, 64 + n + 32);  // n + 96
    buf.resize(len);
    EXPECT_EQ(be32(buf, 4), 4u);
    // 68 is the rest of the command head after the 28-byte header (a 4-byte command and a 32-byte
    // session id) plus the 32-byte signature: 64 + 68 = 132 = 160 - 28.
    EXPECT_EQ(be32(buf, 8), uint32_t(n + 68));
    EXPECT_EQ(be32(buf, 28), 0u);
    // A 33-character id is cut to the field's 32 without a terminator.
    EXPECT_EQ(std::string(buf.begin() + 32, buf.begin() + 64), "s0123456789abcdef0123456789abcde");
    EXPECT_EQ(open_frame(buf, 64), json);

    // A bare command is the head alone, with neither payload nor signature, so its length field is
    // 64 - 28 = 36.
    std::vector<uint8_t> bare(64);
    ASSERT_EQ(vstream_build_bare_cmd(bare.data(), 64, 4, "sess1"), 64u);
    EXPECT_EQ(be32(bare, 8), 36u);
    EXPECT_EQ(be32(bare, 28), 4u);
    // Reading the id as a C string works because "sess1" is shorter than the field and zeros
    // follow it; an id of 32 characters would have no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bare.data() + 32)), "sess1");
    // 100 characters pad to 112, so the frame would need 64 + 112 + 32 = 208 bytes and must be
    // refused for a capacity of 100.
    EXPECT_EQ(vstream_build_cmd(buf.data(), 100, 0, "s", std::string(100, 'x').c_str(), &KEYS), 0u);
}

// Bytes fed in pieces of every size: the header first, then exactly its length.
TEST(StreamerWire, ReceiveAssemblerTakesExactlyOneFrameAndRefusesLongOnes)
{
    // The longest frame accepted is 28 + 4172 = 4200 bytes; one more is too long. 0xFFFFFFF0 + 28
    // wraps round to 12 in 32 bits, so a check on that sum would take it for a short frame. Length
    // 0 is a frame that is complete with its header.
    struct Case {
        uint32_t length;
        int result;
    } cases[] = {{36, VSTREAM_RX_FRAME}, {4172, VSTREAM_RX_FRAME}, {4173, VSTREAM_RX_TOO_LONG},
                 {0xFFFFFFF0u, VSTREAM_RX_TOO_LONG}, {0, VSTREAM_RX_FRAME}};
    for (const Case &c : cases) {
        for (uint32_t piece : {1u, 5u, 28u, 1000u}) {
            std::vector<uint8_t> rbuf(VSTREAM_RECV_BUF, 0);
            vstream_rx_t rx{rbuf.data(), VSTREAM_RECV_BUF, 0, 0};
            // A refused case gets no body, as its claimed length may be close to 4 GB. The 10
            // bytes at the end belong to no frame: the assembler has to stop before them by the
            // room it offers.
            std::vector<uint8_t> wire(28 + (c.result == VSTREAM_RX_FRAME ? c.length : 0) + 10, 0x5A);
            vstream_put_u32(wire.data() + 8, c.length);
            size_t at = 0;
            int r = VSTREAM_RX_MORE;
            // Same order as a socket read: ask for the place and the room, copy at most that much,
            // commit what was copied. A piece of 1000 is still cut to the room offered, so the
            // header is judged before any of the body is taken.
            while (r == VSTREAM_RX_MORE) {
                uint32_t room = 0;
                uint8_t *dst = vstream_rx_space(&rx, &room);
                ASSERT_LE(dst + room, rbuf.data() + rbuf.size());
                uint32_t n = std::min(room, piece);
                // As long as the assembler asks for more it must offer room, or this loop would
                // not end.
                ASSERT_GT(n, 0u);
                memcpy(dst, wire.data() + at, n);
                at += n;
                r = vstream_rx_commit(&rx, n);
            }
            EXPECT_EQ(r, c.result) << c.length << "/" << piece;
            if (r == VSTREAM_RX_FRAME)
                EXPECT_EQ(rx.want, 28 + c.length);
            else
                EXPECT_EQ(at, 28u);  // refused on its header alone
        }
    }
}

TEST(StreamerWire, ServerChallengeIsCheckedAgainstThisConnectionsRandom)
{
    LogCapture::start();
    vstream_auth_t a{"user1", "pass1", "sess1", "dev0001", "0123456789abcdef0123456789abcdef"};
    char good[65];
    // The gateway's proof is an HMAC keyed with the password over user, session, device id and the
    // device's random, joined by colons in this order. Another order or separator gives a
    // different signature.
    ASSERT_EQ(SignString("pass1", "user1:sess1:dev0001:0123456789abcdef0123456789abcdef", good), 0);
    std::string g = good;
    // -1 stands for text that does not parse: a wrong separator, a missing "=", or 66 digits where
    // 64 is the limit. -2 stands for text that parses but does not match. The first 32 digits of
    // the right signature are among the latter, so a correct beginning must not count as a match.
    struct Case {
        std::string auth;
        int ret;
        const char *log;
    } cases[] = {
        {"signature=" + g + ",random=gwrand42", 0, "check"},
        {"signature=" + g + ";random=gwrand42", -1, "unexpected format authinfo"},
        {"signature" + g + ",random=gwrand42", -1, "unexpected format authinfo"},
        {"signature=" + g + ",random", -1, "unexpected format authinfo"},
        {"signature=" + g.substr(0, 63) + "0,random=gwrand42", -2, "sign not match"},
        {"signature=" + g + "00,random=gwrand42", -1, "unexpected format authinfo"},  // above 64
        {"signature=" + g.substr(0, 32) + ",random=gwrand42", -2, "sign not match"},
    };
    for (const Case &c : cases) {
        // The marker text shows whether the outputs were written: a refused challenge must leave
        // sign as it was.
        char sign[65] = "unchanged", random[65] = "unchanged";
        LogCapture::clear();
        EXPECT_EQ(vstream_check_server_auth(&a, c.auth.c_str(), sign, random), c.ret) << c.auth;
        if (c.ret == 0) {
            EXPECT_EQ(std::string(sign), g);
            EXPECT_STREQ(random, "gwrand42");
        } else {
            EXPECT_STREQ(sign, "unchanged");
            EXPECT_GE(LogCapture::find(c.log), 0) << c.auth;
        }
    }
    // Before the device sent its own random there is nothing the gateway could have signed.
    vstream_auth_t early = a;
    early.dev_random = "";
    char sign[65], random[65];
    EXPECT_EQ(vstream_check_server_auth(&early, ("signature=" + g + ",random=r").c_str(), sign, random), -2);
    // The log was last cleared at the start of the final case, so this covers that case and the
    // call just above.
    EXPECT_LT(LogCapture::find("pass1"), 0);
}

// One row of the request table. A null message stands for a missing one. ret alone does not tell
// the outcome, since a dropped or ignored message also gives 0; flag tells what was left for the
// streamer to do.
struct RequestCase {
    const char *name;
    int paused;
    const char *message;
    int ret;
    int32_t flag;
    const char *log;
};

TEST(StreamerWire, RequestMessagesTable)
{
    LogCapture::start();
    const std::string good_msg = R"("msg":{"mode":"wg","host":"127.0.0.1","port":4000,"username":"u1",)"
                                 R"("password":"pw-secret-1","streamType":3,"encKeyMd5":"0123456789abcdef0123456789abcdef"})";
    const std::string good = R"({"header":{"type":"start","sessionId":"sess1","moto_id":"m1"},)" + good_msg + "}";
    // The comma goes with the field, so the message stays valid JSON and is refused for the
    // missing password, not for its syntax.
    std::string no_pwd = good;
    no_pwd.replace(no_pwd.find(R"("password":"pw-secret-1",)"), strlen(R"("password":"pw-secret-1",)"), "");
    std::string long_pwd = good;
    // 11 is the length of the password being replaced; the new one has 33 characters.
    long_pwd.replace(long_pwd.find("pw-secret-1"), 11, std::string(33, 'p'));
    // A field as the message gives it, in place of the good one.
    auto with = [&](const char *field, const std::string &value) {
        // Replaces the text from the field's colon up to the next comma or brace: with("port",
        // "65536") turns "port":4000 into "port":65536. The field must exist in the good message,
        // its old value must hold no comma or brace, and a new string value has to bring its own
        // quotes.
        std::string m = good;
        size_t at = m.find(std::string("\"") + field + "\":");
        size_t from = m.find(':', at) + 1, to = m.find_first_of(",}", from);
        return m.replace(from, to - from, value);
    };
    // 65536 is one above the largest port. 1e19 is beyond a signed 64-bit integer (about 9.22e18),
    // and 1e100 and -1e30 lie much further out, so the range has to be checked on the
    // floating-point number before it is converted. A port given as text is accepted.
    const std::string port_huge = with("port", "1e100"), port_over = with("port", "65536"),
                      port_text = with("port", "\"4000\""), mask_huge = with("streamType", "-1e30"),
                      mask_big = with("streamType", "1e19");
    const std::string stop_other = R"({"header":{"type":"stop","sessionId":"sess9"},"msg":{}})";
    const std::string stop_same = R"({"header":{"type":"stop","sessionId":"sess0"},"msg":{}})";
    RequestCase cases[] = {
        {"new request", 0, good.c_str(), 0, VSTREAM_REQ_NEW, "new mqtt request pending"},
        {"paused", 1, good.c_str(), 0, VSTREAM_REQ_NONE, "streamer is paused!"},
        {"no message", 0, nullptr, -2, VSTREAM_REQ_NONE, "null mqtt message"},
        {"no header", 0, R"({"msg":{}})", -2, VSTREAM_REQ_NONE, "No header or msg in message"},
        {"no password", 0, no_pwd.c_str(), -2, VSTREAM_REQ_NONE, "mqtt message format error"},
        {"password too long", 0, long_pwd.c_str(), -2, VSTREAM_REQ_NONE, "mqtt message format error"},
        {"port far out of range", 0, port_huge.c_str(), -2, VSTREAM_REQ_NONE, "mqtt message format error"},
        {"port above 65535", 0, port_over.c_str(), -2, VSTREAM_REQ_NONE, "mqtt message format error"},
        {"stream types far out of range", 0, mask_huge.c_str(), -2, VSTREAM_REQ_NONE, "mqtt message format error"},
        {"stream types past a long", 0, mask_big.c_str(), -2, VSTREAM_REQ_NONE, "mqtt message format error"},
        {"port as text", 0, port_text.c_str(), 0, VSTREAM_REQ_NEW, "new mqtt request pending"},
        {"stop of another session", 0, stop_other.c_str(), 0, VSTREAM_REQ_NONE, "receive invalid stop, ignore: sess9"},
        {"stop of this session", 0, stop_same.c_str(), 0, VSTREAM_REQ_STOP, "receive session stop request: sess0"},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        // The request starts with an older session's values, so that a refused message which still
        // wrote something is noticed below.
        vstream_request_t req{};
        strcpy(req.host, "old.host");
        strcpy(req.session, "sess0");
        req.port = 1;
        cJSON *data = c.message ? cJSON_Parse(c.message) : nullptr;
        // A typing error in a row's JSON would parse to null and pass for the "no message" case;
        // this stops it.
        ASSERT_TRUE(!c.message || data);
        EXPECT_EQ(vstream_request_apply(&req, c.paused, "sess0", data), c.ret);
        // The message is freed before the fields are compared, so the request must hold its own
        // copies of the strings.
        cJSON_Delete(data);
        EXPECT_EQ(req.flag, c.flag);
        EXPECT_GE(LogCapture::find(c.log), 0);
        EXPECT_LT(LogCapture::find("pw-secret-1"), 0) << "the password reached the log";
        if (c.flag == VSTREAM_REQ_NEW) {
            EXPECT_STREQ(req.host, "127.0.0.1");
            EXPECT_EQ(req.port, 4000);
            EXPECT_STREQ(req.user, "u1");
            EXPECT_STREQ(req.password, "pw-secret-1");
            EXPECT_STREQ(req.session, "sess1");
            EXPECT_STREQ(req.moto_id, "m1");
            EXPECT_STREQ(req.enc_key_md5, "0123456789abcdef0123456789abcdef");
            // A stop for the running session comes here too: it sets its flag and leaves the rest
            // of the request alone.
            EXPECT_EQ(req.mask, 3u);
        } else {
            // Nothing of the session changed.
            EXPECT_STREQ(req.host, "old.host");
            EXPECT_EQ(req.port, 1);
            EXPECT_STREQ(req.session, "sess0");
            EXPECT_STREQ(req.password, "");
        }
    }
}

// The talk command's "audioCodec" from a gateway: numbers that fit 32 bits unsigned are taken,
// others present leave theirs; one out of that range (its conversion would be undefined)
// refuses the whole object and the talk keeps its format.
TEST(StreamerWire, TalkFormatTakesOnlyNumbersThatFit)
{
    LogCapture::start();
    const vstream_talk_format_t before{105, 8000, 16, 1};
    // 4294967295 is the largest value taken and 4294967296 the first one refused. A fraction is
    // cut off, 16000.9 to 16000, but -0.5 is refused although cutting it would give 0. Where one
    // number is refused, a good one beside it must not be stored either: the sample rate stays
    // 8000 in the row with codecType -1 and sample 16000.
    struct Case {
        const char *codec;
        int ret;
        vstream_talk_format_t after;
        const char *log;
    } cases[] = {
        {R"({"codecType":100,"sample":16000,"dateBit":8,"channels":2})", 0, {100, 16000, 8, 2}, nullptr},
        {R"({"sample":4294967295})", 0, {105, 4294967295u, 16, 1}, nullptr},
        {R"({"codecType":0,"channels":"2","dateBit":null})", 0, {0, 8000, 16, 1}, nullptr},
        {R"({"sample":16000.9})", 0, {105, 16000, 16, 1}, nullptr},
        {R"({"codecType":-1,"sample":16000})", -2, before, "audioCodec codecType out of range"},
        {R"({"sample":16000,"dateBit":-0.5})", -2, before, "audioCodec dateBit out of range"},
        {R"({"sample":4294967296})", -2, before, "audioCodec sample out of range"},
        {R"({"channels":1e300})", -2, before, "audioCodec channels out of range"},
        {R"({"codecType":-1e300})", -2, before, "audioCodec codecType out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        LogCapture::clear();
        cJSON *codec = cJSON_Parse(c.codec);
        ASSERT_NE(codec, nullptr);
        // A fresh copy for each row, so that one row's changes do not reach the next.
        vstream_talk_format_t f = before;
        EXPECT_EQ(vstream_talk_format_apply(&f, codec), c.ret);
        cJSON_Delete(codec);
        EXPECT_EQ(f.codec, c.after.codec);
        EXPECT_EQ(f.sample_rate, c.after.sample_rate);
        EXPECT_EQ(f.bits, c.after.bits);
        EXPECT_EQ(f.channels, c.after.channels);
        if (c.log) {
            EXPECT_GE(LogCapture::find(c.log), 0);
        }
    }
}

TEST(StreamerWire, PackagerKeepsItsFirstParametersAndPacksNothing)
{
    // The instance is shared by the whole process and keeps the parameters of the first call; the
    // later 5 and 6 are ignored. Another test in this program that asked for it earlier with other
    // numbers would make the checks for 3 and 4 fail.
    vamo_packager_t *p = GetPackagerInstance(3, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetPackagerInstance(5, 6), p);
    EXPECT_EQ(p->param0, 3);
    EXPECT_EQ(p->param1, 4);
    EXPECT_EQ(p->Pack(), -3);
}

}  // namespace
