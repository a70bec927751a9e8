// The frame codec against the stand-in's own codec: golden frames both ways for every version,
// padding, CRC, the replay check, and truncated and tampered frames refused.
#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "frame_codec.h"
#include "gw_cntl.h"
#include "mem_pool.h"
#include "py_codec.h"
#include "uni_time.h"

namespace {

// The replay check belongs to the MQTT session; here it records what was asked and answers
// as told.
struct replay_call_t {
    uint32_t source, seq;
    bool operator==(const replay_call_t &o) const { return source == o.source && seq == o.seq; }
};
struct replay_double_t {
    int ret = 0;
    std::vector<replay_call_t> calls;
} g_replay;

constexpr uint32_t NOW = 1800000000;
constexpr const char *KEY = "0123456789abcdef";

struct version_case_t {
    int channel;
    const char *ver;
};
const version_case_t VERSIONS[] = {
    {FRAME_CH_MQTT, "2.1"}, {FRAME_CH_MQTT, "2.2"}, {FRAME_CH_LAN, "3.1"}, {FRAME_CH_LAN, "3.2"}, {FRAME_CH_LAN, "3.3"}};

bool text_family(const char *ver) { return ver[2] == '1'; }

}  // namespace

int mqc_pcmcd_check(uint32_t source, uint32_t seq)
{
    g_replay.calls.push_back({source, seq});
    return g_replay.ret;
}

class FrameCodecTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
        uni_time_sync_secs(1, TIME_SYNC_FLAG_CLOUD);  // back first: a clock a little ahead is kept
        uni_time_sync_secs(NOW, TIME_SYNC_FLAG_CLOUD);
        g_replay = {};
        set_versions("2.2", "3.3");
        strcpy(get_gw_cntl()->gw_actv.lckey, KEY);
    }
    void set_versions(const char *pv, const char *lpv)
    {
        strcpy(get_gw_cntl()->gw_if.pv, pv);
        strcpy(get_gw_cntl()->gw_if.lpv, lpv);
    }
    void set_version(const version_case_t &c)
    {
        if (c.channel == FRAME_CH_MQTT)
            set_versions(c.ver, "3.3");
        else
            set_versions("2.2", c.ver);
    }
    // Our encoder: the frame as bytes, or empty with *ret set.
    std::string pack(int channel, const std::string &body, uint32_t pro, uint32_t serial, int *ret = nullptr)
    {
        uint8_t *out = nullptr;
        uint32_t len = 0;
        int r = pack_data_with_cmd(channel, body.c_str(), pro, serial, &out, &len);
        if (ret)
            *ret = r;
        if (r != 0)
            return {};
        std::string s(reinterpret_cast<char *>(out), len);
        Free(out);
        return s;
    }
    // Our decoder: the code, and the text through its NUL.
    int parse(int channel, const std::string &frame, std::string *text = nullptr)
    {
        char *out = nullptr;
        int r = parse_data_with_cmd(channel, reinterpret_cast<const uint8_t *>(frame.data()), uint32_t(frame.size()),
                                    &out);
        if (r == 0) {
            if (text)
                *text = out;
            Free(out);
        }
        return r;
    }
    static std::string mqtt_plain(const char *ver, int pro, const std::string &body, uint32_t serial)
    {
        std::string s = "{\"protocol\":" + std::to_string(pro) + ",\"t\":" + std::to_string(NOW) + ",\"data\":" + body;
        if (text_family(ver))
            s += ",\"s\":" + std::to_string(serial);
        return s + "}";
    }
    static std::string lan_plain(const char *ver, const std::string &body, uint32_t serial)
    {
        std::string s = body.substr(0, body.rfind('}')) + ",\"t\":" + std::to_string(NOW);
        if (text_family(ver))
            s += ",\"s\":" + std::to_string(serial);
        return s + "}";
    }
    static std::string expected_plain(const version_case_t &c, int pro, const std::string &body, uint32_t serial)
    {
        return c.channel == FRAME_CH_MQTT ? mqtt_plain(c.ver, pro, body, serial) : lan_plain(c.ver, body, serial);
    }
};

// Same inputs give the same bytes from both codecs (ECB and a fixed clock make frames exact),
// and each decodes the other's frames.
TEST_F(FrameCodecTest, GoldenFramesBothWaysForEveryVersion)
{
    const std::string bodies[] = {"{}", "{\"dps\":{\"1\":true}}", "{\"dps\":{\"101\":\"caf\xc3\xa9 \\\"x\\\"\",\"2\":42}}",
                                  "{\"list\":[" + std::string(300, '7') + "]}"};
    PyCodec py;
    struct row_t {
        version_case_t c;
        std::string body;
        uint32_t serial;
        std::string ours;
        size_t py_enc, py_dec;
    };
    std::vector<row_t> rows;
    uint32_t serial = 7;
    for (const auto &c : VERSIONS) {
        set_version(c);
        for (const auto &b : bodies) {
            row_t r{c, b, serial, {}, 0, 0};
            int ret = -1;
            r.ours = pack(c.channel, b, 4, serial, &ret);
            ASSERT_EQ(ret, 0) << c.ver << " " << b;
            r.py_enc = py.encode(c.channel, c.ver, KEY, b, 4, serial, NOW);
            r.py_dec = py.decode(c.channel, c.ver, KEY, r.ours);
            rows.push_back(r);
            serial = serial * 31 + 0x10000;  // sequences above 16 bits travel whole
        }
    }
    auto answers = py.run();
    ASSERT_EQ(answers.size(), rows.size() * 2);
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.c.ver) + " " + r.body);
        set_version(r.c);
        const py_answer_t &enc = answers[r.py_enc];
        const py_answer_t &dec = answers[r.py_dec];
        std::string plain = expected_plain(r.c, 4, r.body, r.serial);
        ASSERT_EQ(enc.code, 0);
        EXPECT_EQ(to_hex(r.ours), to_hex(enc.frame));
        ASSERT_EQ(dec.code, 0);  // the stand-in checks CRC, signature and PKCS#7 padding
        EXPECT_EQ(dec.text, plain);
        if (!text_family(r.c.ver)) {
            EXPECT_EQ(dec.seq, (long long)r.serial);
            EXPECT_EQ(dec.source, 1);
        }
        std::string text;
        ASSERT_EQ(parse(r.c.channel, enc.frame, &text), 0);
        // The text family leaves the padding behind the JSON; the binary family cuts at the "}".
        ASSERT_GE(text.size(), plain.size());
        EXPECT_EQ(text.substr(0, plain.size()), plain);
        if (!text_family(r.c.ver)) {
            EXPECT_EQ(text.size(), plain.size());
        }
    }
}

// Heads as laid out on the wire.
TEST_F(FrameCodecTest, HeadFields)
{
    std::string f = pack(FRAME_CH_MQTT, "{}", 4, 0x01020304);
    ASSERT_GE(f.size(), 15u);
    EXPECT_EQ(f.substr(0, 3), "2.2");
    EXPECT_EQ(to_hex(f.substr(7, 8)), "0102030400000001");
    uint32_t crc = frame_crc32(reinterpret_cast<const uint8_t *>(f.data()) + 7, uint32_t(f.size() - 7));
    EXPECT_EQ(to_hex(f.substr(3, 4)), to_hex(std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)}));
    // LAN binary frames carry zero where MQTT has its CRC.
    std::string lan = pack(FRAME_CH_LAN, "{\"dps\":{\"1\":true}}", 0, 9);
    EXPECT_EQ(lan.substr(0, 3), "3.3");
    EXPECT_EQ(to_hex(lan.substr(3, 4)), "00000000");
    // Text frames: version, 16 lower-case hex digits, Base64, a NUL not counted.
    set_versions("2.1", "3.1");
    uint8_t *out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(pack_data_with_cmd(FRAME_CH_MQTT, "{}", 4, 1, &out, &len), 0);
    EXPECT_EQ(out[len], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "2.1");
    for (int i = 3; i < 19; i++)
        EXPECT_TRUE(isdigit(out[i]) || (out[i] >= 'a' && out[i] <= 'f')) << i;
    EXPECT_EQ((len - 19) % 4, 0u);
    Free(out);
    EXPECT_EQ(frame_crc32(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xCBF43926u);
}

// PKCS#7 adds 1 to 16 bytes: a plaintext of a whole number of blocks gains a full block.
TEST_F(FrameCodecTest, PaddingCoversEveryRemainder)
{
    // LAN binary plaintext: body without its "}" + ,"t":1800000000} (16 bytes).
    PyCodec py;
    std::vector<std::pair<std::string, size_t>> frames;
    for (int extra = 0; extra < 17; extra++) {
        std::string body = "{\"a\":\"" + std::string(size_t(extra), 'x') + "\"}";
        std::string f = pack(FRAME_CH_LAN, body, 0, 1);
        size_t plain_len = lan_plain("3.3", body, 1).size();
        ASSERT_EQ(f.size() - 15, (plain_len / 16 + 1) * 16) << plain_len;
        frames.emplace_back(lan_plain("3.3", body, 1), py.decode(FRAME_CH_LAN, "3.3", KEY, f));
    }
    // A plaintext of exactly 32 bytes: {"a":"xxxxxxxxx","t":1800000000}
    std::string exact = pack(FRAME_CH_LAN, "{\"a\":\"xxxxxxxxx\"}", 0, 1);
    ASSERT_EQ(lan_plain("3.3", "{\"a\":\"xxxxxxxxx\"}", 1).size(), 32u);
    EXPECT_EQ(exact.size(), 15u + 48u);
    auto answers = py.run();
    for (const auto &[plain, idx] : frames) {
        ASSERT_EQ(answers[idx].code, 0) << plain;
        EXPECT_EQ(answers[idx].text, plain);
    }
}

TEST_F(FrameCodecTest, ShortAndTruncatedFramesRefused)
{
    std::string f = pack(FRAME_CH_MQTT, "{\"dps\":{\"1\":true}}", 4, 3);
    EXPECT_EQ(parse(FRAME_CH_MQTT, f.substr(0, 14)), -2);
    EXPECT_EQ(parse(FRAME_CH_MQTT, ""), -2);
    char *out = nullptr;
    EXPECT_EQ(parse_data_with_cmd(FRAME_CH_MQTT, nullptr, 40, &out), -2);
    // Head alone: the CRC over sequence and source holds, decryption refuses the empty cipher.
    std::string head = f.substr(0, 15);
    uint32_t crc = frame_crc32(reinterpret_cast<const uint8_t *>(head.data()) + 7, 8);
    for (int i = 0; i < 4; i++)
        head[3 + i] = char(crc >> (24 - 8 * i));
    EXPECT_EQ(parse(FRAME_CH_MQTT, head), -2);
    // Cut anywhere in the ciphertext: MQTT fails its CRC, the LAN its block length.
    for (size_t cut = 15; cut < f.size(); cut += 5)
        EXPECT_EQ(parse(FRAME_CH_MQTT, f.substr(0, cut)), OPRT_FRAME_CRC) << cut;
    std::string lan = pack(FRAME_CH_LAN, "{\"dps\":{\"1\":true}}", 0, 3);
    for (size_t cut = 16; cut < lan.size(); cut += 5)  // whole blocks decrypt, but lack the "}"
        EXPECT_EQ(parse(FRAME_CH_LAN, lan.substr(0, cut)), (cut - 15) % 16 ? -2 : -1) << cut;
    // Text frames cut short: bad Base64, a signature that does not match, or no signature room.
    set_versions("2.1", "3.1");
    std::string t = pack(FRAME_CH_MQTT, "{\"dps\":{\"1\":true}}", 4, 3);
    for (size_t cut = 15; cut < t.size(); cut += 3)
        EXPECT_LT(parse(FRAME_CH_MQTT, t.substr(0, cut)), 0) << cut;
    EXPECT_EQ(parse(FRAME_CH_MQTT, t.substr(0, 18)), -2);
}

TEST_F(FrameCodecTest, TamperedFramesRefused)
{
    std::string f = pack(FRAME_CH_MQTT, "{\"dps\":{\"1\":true}}", 4, 3);
    for (size_t i = 3; i < f.size(); i += 4) {
        std::string bad = f;
        bad[i] = char(bad[i] ^ 0x20);
        EXPECT_EQ(parse(FRAME_CH_MQTT, bad), OPRT_FRAME_CRC) << i;
    }
    // The leading version is not consulted: "2.1" in front of a 2.2 frame still decodes as 2.2.
    std::string relabelled = f;
    relabelled.replace(0, 3, "2.1");
    std::string text;
    ASSERT_EQ(parse(FRAME_CH_MQTT, relabelled, &text), 0);
    EXPECT_EQ(text, mqtt_plain("2.2", 4, "{\"dps\":{\"1\":true}}", 3));
    // LAN binary frames carry no CRC: any value there is accepted.
    std::string lan = pack(FRAME_CH_LAN, "{\"dps\":{\"1\":true}}", 0, 3);
    lan.replace(3, 4, "\x12\x34\x56\x78");
    ASSERT_EQ(parse(FRAME_CH_LAN, lan, &text), 0);
    EXPECT_EQ(text, lan_plain("3.3", "{\"dps\":{\"1\":true}}", 3));
    // Text family: one Base64 character altered fails the signature even when it still decrypts.
    set_versions("2.1", "3.1");
    for (int ch : {FRAME_CH_MQTT, FRAME_CH_LAN}) {
        std::string t = pack(ch, "{\"dps\":{\"1\":true}}", 4, 3);
        std::string bad = t;
        bad[20] = bad[20] == 'A' ? 'B' : 'A';
        EXPECT_EQ(parse(ch, bad), -1) << ch;
        bad = t;
        bad[5] = bad[5] == '0' ? '1' : '0';  // the signature itself
        EXPECT_EQ(parse(ch, bad), -1) << ch;
        // The signature covers the version the device stores.
        set_versions("2.1", "3.1");
        ASSERT_EQ(parse(ch, t), 0);
    }
    // The key is part of it all.
    strcpy(get_gw_cntl()->gw_actv.lckey, "fedcba9876543210");
    set_versions("2.1", "3.1");
    std::string t = pack(FRAME_CH_MQTT, "{}", 4, 1);
    strcpy(get_gw_cntl()->gw_actv.lckey, KEY);
    EXPECT_EQ(parse(FRAME_CH_MQTT, t), -1);
}

TEST_F(FrameCodecTest, ReplayCheckDecidesForBinaryFrames)
{
    std::string f = pack(FRAME_CH_MQTT, "{}", 4, 77);
    ASSERT_EQ(parse(FRAME_CH_MQTT, f), 0);
    ASSERT_EQ(g_replay.calls.size(), 1u);
    EXPECT_TRUE(g_replay.calls[0] == (replay_call_t{1u, 77u}));
    g_replay.ret = OPRT_PCMCD_REPLAY;
    EXPECT_EQ(parse(FRAME_CH_MQTT, f), OPRT_PCMCD_REPLAY);
    std::string lan = pack(FRAME_CH_LAN, "{}", 0, 5);
    EXPECT_EQ(parse(FRAME_CH_LAN, lan), OPRT_PCMCD_REPLAY);
    ASSERT_EQ(g_replay.calls.size(), 3u);
    EXPECT_TRUE(g_replay.calls[2] == (replay_call_t{1u, 5u}));
}

TEST_F(FrameCodecTest, ChannelsVersionsAndBodiesRefused)
{
    int ret = 0;
    pack(2, "{}", 4, 1, &ret);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(parse(-1, std::string(40, 'x')), -1);
    set_versions("2.3", "3.4");
    pack(FRAME_CH_MQTT, "{}", 4, 1, &ret);
    EXPECT_EQ(ret, -1);
    pack(FRAME_CH_LAN, "{}", 4, 1, &ret);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(parse(FRAME_CH_MQTT, std::string(40, 'x')), -1);
    set_versions("2.2", "3.2");
    pack(FRAME_CH_LAN, "[1,2]", 0, 1, &ret);  // a LAN body must be an object
    EXPECT_EQ(ret, -1);
    uint8_t *out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(pack_data_with_cmd(FRAME_CH_MQTT, nullptr, 4, 1, &out, &len), -2);
    EXPECT_EQ(pack_data_with_cmd(FRAME_CH_MQTT, "{}", 4, 1, nullptr, &len), -2);
    // No local key yet: nothing is encrypted with a short key.
    get_gw_cntl()->gw_actv.lckey[0] = 0;
    pack(FRAME_CH_MQTT, "{}", 4, 1, &ret);
    EXPECT_EQ(ret, -2);
    // A frame whose CRC could cover only part of it is refused both ways.
    strcpy(get_gw_cntl()->gw_actv.lckey, KEY);
    std::string big = "\"" + std::string(70000, 'x') + "\"";
    pack(FRAME_CH_MQTT, big, 4, 1, &ret);
    EXPECT_EQ(ret, -2);
    std::string huge(65550, 'x');
    EXPECT_EQ(parse(FRAME_CH_MQTT, huge), -2);
}

// A caller whose frames are keyed with another key (the pairing session) names it.
TEST_F(FrameCodecTest, DecodingWithANamedKey)
{
    const char *auth = "AUTHKEYAUTHKEYAUTHKEYAUTHKEY1234";
    PyCodec py;
    size_t i = py.encode(FRAME_CH_MQTT, "2.2", auth, "{\"token\":\"AYabcd12\",\"region\":\"AY\"}", 0, 0, NOW, 0);
    auto a = py.run();
    ASSERT_EQ(a[i].code, 0);
    char *out = nullptr;
    const auto *fr = reinterpret_cast<const uint8_t *>(a[i].frame.data());
    ASSERT_EQ(parse_data_with_key(FRAME_CH_MQTT, fr, uint32_t(a[i].frame.size()), auth, &out), 0);
    EXPECT_STREQ(out, mqtt_plain("2.2", 0, "{\"token\":\"AYabcd12\",\"region\":\"AY\"}", 0).c_str());
    Free(out);
    EXPECT_STREQ(get_gw_cntl()->gw_actv.lckey, KEY);  // the local key is left alone
    EXPECT_EQ(parse_data_with_key(FRAME_CH_MQTT, fr, uint32_t(a[i].frame.size()), "short", &out), -2);
}
