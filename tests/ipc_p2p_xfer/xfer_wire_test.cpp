// The transfer module's tables: SDK media codes to wire codes and back, the saved media table,
// the default stream of a new session, the options handed to the P2P library and the WebRTC
// caller check (RFC 4231 vector).
#include <gtest/gtest.h>

#include <mbedtls/base64.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "p2p_ctx.h"

namespace {

// The translators of both directions share one signature, so a single table can drive them all;
// what names the row when a check fails.
struct TransCase {
    const char *what;
    uint32_t (*fn)(uint32_t);
    uint32_t in;
    uint32_t out;
};

TEST(P2pWire, SdkCodesToWireCodes)
{
    // Known video codes become 0x10 plus the code (4 gives 0x14), audio codes 0x80 plus the code
    // less 100 (105 gives 0x85). Anything else takes a fallback instead of failing: 0x12 for
    // video, 0x81 for audio, 0 for a sample rate. The channel argument is itself a code, 0 mono
    // and 1 stereo, not a count, which is why 2 gives 0.
    const TransCase cases[] = {
        {"video 1", __p2p_video_codec_trans, 1, 0x11},
        {"video 2 H.264", __p2p_video_codec_trans, 2, 0x12},
        {"video 4 H.265", __p2p_video_codec_trans, 4, 0x14},
        {"video 5 unlikely", __p2p_video_codec_trans, 5, 0x12},
        {"video 98 unlikely", __p2p_video_codec_trans, 98, 0x12},
        {"video 0 error", __p2p_video_codec_trans, 0, 0x12},
        {"video 99 error", __p2p_video_codec_trans, 99, 0x12},
        {"audio 101 PCM", __p2p_audio_codec_trans, 101, 0x81},
        {"audio 103 AAC", __p2p_audio_codec_trans, 103, 0x83},
        {"audio 105 G.711", __p2p_audio_codec_trans, 105, 0x85},
        {"audio 109", __p2p_audio_codec_trans, 109, 0x89},
        {"audio 100 error", __p2p_audio_codec_trans, 100, 0x81},
        {"audio 110 unlikely", __p2p_audio_codec_trans, 110, 0x81},
        {"audio 199 error", __p2p_audio_codec_trans, 199, 0x81},
        {"8000 Hz", __p2p_audio_sample_trans, 8000, 0},
        {"16000 Hz", __p2p_audio_sample_trans, 16000, 3},
        {"44000 Hz", __p2p_audio_sample_trans, 44000, 7},
        {"48000 Hz", __p2p_audio_sample_trans, 48000, 8},
        {"44100 Hz not in the table", __p2p_audio_sample_trans, 44100, 0},
        {"8 bits", __p2p_audio_databits_trans, 8, 0},
        {"16 bits", __p2p_audio_databits_trans, 16, 1},
        {"24 bits", __p2p_audio_databits_trans, 24, 1},
        {"mono", __p2p_audio_channel_trans, 0, 0},
        {"stereo", __p2p_audio_channel_trans, 1, 1},
        {"2 channels", __p2p_audio_channel_trans, 2, 0},
        // Talk path, wire to SDK.
        {"wire 0x80", __p2p_audio_codec_trans2, 0x80, 100},
        {"wire 0x85", __p2p_audio_codec_trans2, 0x85, 105},
        {"wire 0x89", __p2p_audio_codec_trans2, 0x89, 109},
        {"wire 0x8a", __p2p_audio_codec_trans2, 0x8a, 101},
        {"wire 0x7f", __p2p_audio_codec_trans2, 0x7f, 101},
        {"code 0", __p2p_audio_sample_trans2, 0, 8000},
        {"code 8", __p2p_audio_sample_trans2, 8, 48000},
        {"code 9", __p2p_audio_sample_trans2, 9, 0},
        {"bits code 0", __p2p_audio_databits_trans2, 0, 8},
        {"bits code 1", __p2p_audio_databits_trans2, 1, 16},
        {"bits code 7", __p2p_audio_databits_trans2, 7, 16},
        {"channels code 1", __p2p_audio_channel_trans2, 1, 1},
        {"channels code 3", __p2p_audio_channel_trans2, 3, 0},
    };
    for (const TransCase &c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << c.what;
}

TEST(P2pWire, EveryTableRateRoundTrips)
{
    // A rate comes back only if its code is its own, so this also shows that no two rates share
    // one. 44100 is left out: it falls back to code 0 and would return as 8000.
    for (uint32_t hz : {8000u, 11000u, 12000u, 16000u, 22000u, 24000u, 32000u, 44000u, 48000u})
        EXPECT_EQ(__p2p_audio_sample_trans2(__p2p_audio_sample_trans(hz)), hz);
    // Starts at 101 because 100 does not survive the trip: it becomes 0x81, which reads back as
    // 101.
    for (uint32_t sdk = 101; sdk <= 109; sdk++)
        EXPECT_EQ(__p2p_audio_codec_trans2(__p2p_audio_codec_trans(sdk)), sdk);
}

TEST(P2pWire, G711AudioCodes)
{
    // 0x81 is also the fallback of __p2p_audio_codec_trans, so an unknown SDK audio code such as
    // 110 ends up treated as G.711.
    for (uint32_t wire = 0x80; wire <= 0x89; wire++)
        EXPECT_EQ(p2p_wire_audio_is_g711(wire), wire == 0x81 || wire == 0x85 || wire == 0x86) << wire;
}

// The monitor's media: stream 0 640x360 H.264, stream 1, audio G.711 8000 Hz 16 bits mono.
vamo_ipc_media_info_t monitor_media(bool both_streams)
{
    // The zeroed start matters: streams 3 to 7 keep codec 0, which the translation reports as an
    // error. both_streams changes nothing but the enable flag of stream 1; its sizes and rates are
    // filled in either way.
    vamo_ipc_media_info_t m{};
    m.channel_enable[0] = 1;
    m.channel_enable[1] = both_streams ? 1 : 0;
    m.channel_enable[9] = 1;
    for (int s = 0; s < 2; s++) {
        m.video_codec[s] = 2;
        m.video_fps[s] = 25;
        m.video_gop[s] = 50;
        m.video_freq[s] = 90000;
    }
    m.video_bitrate[0] = 2048;
    m.video_width[0] = 640;
    m.video_height[0] = 360;
    m.video_bitrate[1] = 512;
    m.video_width[1] = 320;
    m.video_height[1] = 180;
    // Stream 2 gets a codec but is not enabled, which shows that the saved table translates codecs
    // whatever the enable flags say.
    m.video_codec[2] = 4;
    m.audio_codec[9] = 105;
    m.audio_sample[9] = 8000;
    m.audio_databits[9] = 16;
    m.audio_channel[9] = 0;
    return m;
}

TEST(P2pWire, MediaTableKeepsWireCodes)
{
    vamo_ipc_media_info_t m = monitor_media(true);
    p2p_media_table_t t{};
    // Capture has to begin before the save, as the messages it logs are counted below.
    LogCapture::start();
    __p2p_avinfo_transfer_save(&m, &t);
    // Streams 3 to 7 are not filled in: each is a wrong type, logged, and takes the fallback.
    EXPECT_EQ(LogCapture::count("video type error[0]"), 5);
    // A negative position means the text was not logged: the codecs here are 0, 2 and 4, and none
    // of them takes that branch.
    EXPECT_LT(LogCapture::find("un likely"), 0);
    EXPECT_EQ(t.video_codec[0], 0x12u);
    EXPECT_EQ(t.video_codec[1], 0x12u);
    EXPECT_EQ(t.video_codec[2], 0x14u);
    EXPECT_EQ(t.video_codec[7], 0x12u);  // unset stream: the fallback
    // Sizes, bitrates, frame rates and GOP lengths are stored as given; only the codec and audio
    // format fields are turned into codes.
    EXPECT_EQ(t.video_width[0], 640u);
    EXPECT_EQ(t.video_height[0], 360u);
    EXPECT_EQ(t.video_bitrate[1], 512u);
    EXPECT_EQ(t.video_fps[1], 25u);
    EXPECT_EQ(t.video_gop[0], 50u);
    EXPECT_EQ(t.audio_codec, 0x85u);
    // Codes, not raw values: 8000 Hz is stored as 0 and 16 bits as 1.
    EXPECT_EQ(t.audio_sample, 0u);
    EXPECT_EQ(t.audio_databits, 1u);
    EXPECT_EQ(t.audio_channel, 0u);
}

TEST(P2pWire, DefaultStreamOfANewSession)
{
    // Index 2 needs both streams and mode 0. With a single stream the mode has no say: 0 and 3
    // both give 4.
    struct {
        int two_stream, mode, index;
    } cases[] = {{1, 0, 2}, {1, 1, 4}, {0, 0, 4}, {0, 3, 4}};
    p2p_transfer_ctx_t &c = p2p_ctx();
    for (const auto &k : cases) {
        c.two_stream = k.two_stream;
        c.def_live_mode = k.mode;
        EXPECT_EQ(p2p_default_stream_index(), k.index) << k.two_stream << "/" << k.mode;
    }
    // The context is shared with the other tests, so the values set here are taken back.
    c.two_stream = 0;
    c.def_live_mode = 0;
}

TEST(P2pLib, OptionsHandedToTheLibrary)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    c.max_clients = 5;
    c.media.video_bitrate[0] = 2048;
    vamo_p2p_rtc_options_t opt;
    // Filled with a non-zero pattern so that a null hook or a zero buffer size below can only come
    // from the fill itself, not from memory that happened to be clear.
    memset(&opt, 0x5a, sizeof(opt));
    p2p_rtc_options_fill("0123456789abcdefghijklmnopqrstuvwxyz", &opt);
    // The 36 characters given are cut to 10 digits and 16 letters; the terminator must be written
    // too, as the pattern holds no zero byte.
    EXPECT_STREQ(opt.local_id, "0123456789abcdefghijklmnop");  // the first 26 bytes
    EXPECT_EQ(opt.on_signaling, vamo_p2p_rtc_signaling_cb);
    EXPECT_EQ(opt.on_moto_signaling, vamo_p2p_rtc_moto_signaling_cb);
    EXPECT_EQ(opt.on_lan_signaling, vamo_p2p_lan_signaling_cb);
    EXPECT_EQ(opt.on_log, vamo_p2p_rtc_log_cb);
    EXPECT_EQ(opt.on_auth, vamo_p2p_rtc_auth);
    // No hardware AES set is registered: no hooks, so the library's software AES encrypts.
    EXPECT_EQ(opt.cb.aes.on_create, nullptr);
    EXPECT_EQ(opt.cb.aes.on_destroy, nullptr);
    EXPECT_EQ(opt.cb.aes.on_encrypt, nullptr);
    EXPECT_EQ(opt.cb.aes.on_decrypt, nullptr);
    EXPECT_EQ(opt.max_channel_number, 4u);
    EXPECT_EQ(opt.max_session_number, 5u);
    // Sizes by channel, in bytes. The four entries match max_channel_number, and the channels
    // above them must be set to 0.
    const uint32_t snd[] = {4096, 132422, 132422, 132422}, rcv[] = {4096, 1024, 32768, 1024};
    for (int i = 0; i < VAMO_P2P_RTC_MAX_CHANNEL; i++) {
        EXPECT_EQ(opt.max_send_buffer_size[i], i < 4 ? snd[i] : 0u) << i;
        EXPECT_EQ(opt.max_recv_buffer_size[i], i < 4 ? rcv[i] : 0u) << i;
    }
    // Taken from the bitrate of stream 0 in the saved media table.
    EXPECT_EQ(opt.video_bitrate_kbps, 2048u);
    c.max_clients = 0;
    c.media = p2p_media_table_t{};
}

// RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
std::string rfc4231_b64()
{
    // The expected HMAC-SHA256 value is spelled out in bytes and only its Base64 form is computed,
    // so the reference does not depend on the signing function under test.
    const uint8_t mac[32] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                             0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                             0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
    // 32 bytes make 11 groups of 4 characters, 44 in all; the buffer also needs room for the NUL
    // that mbedtls adds and leaves out of n.
    unsigned char out[64];
    size_t n = 0;
    EXPECT_EQ(mbedtls_base64_encode(out, sizeof(out), &n, mac, sizeof(mac)), 0);
    return std::string(reinterpret_cast<char *>(out), n);
}

TEST(P2pLib, WebrtcCallerCheck)
{
    const std::string good = rfc4231_b64();
    ASSERT_EQ(good.size(), 44u);
    char sig[P2P_HMAC_B64_LEN + 1];
    const char *data = "what do ya want for nothing?";
    ASSERT_EQ(vamo_ipc_webrtc_hmac_sign("Jefe", reinterpret_cast<const uint8_t *>(data), strlen(data), sig), 0);
    EXPECT_EQ(std::string(sig), good);

    std::string bad = good;
    // Index 43 is the '=' padding, so this value differs in no character that carries MAC bits and
    // must still be refused: the encoded text itself is compared.
    bad[43] = bad[43] == 'A' ? 'B' : 'A';
    // The id is 28 bytes, then a NUL and 7 more, 36 in all. With the full length passed, the check
    // must still sign only the first 28.
    std::string id_with_tail = std::string(data) + '\0' + "ignored";
    // An id is signed up to its NUL or its length, whichever comes first, so 27 of the 28 bytes
    // give another MAC. The caller's value must have exactly 44 characters: 43 matching ones are
    // refused, and so is the right value with one more behind it.
    struct {
        const char *what;
        std::string id;
        int id_len;
        std::string auth;
        int result;
    } cases[] = {
        {"right value", data, int(strlen(data)), good, 0},
        {"id read up to its NUL", id_with_tail, int(id_with_tail.size()), good, 0},
        {"id cut by its length", data, int(strlen(data)) - 1, good, -1},
        {"last byte differs", data, int(strlen(data)), bad, -1},
        {"shorter value", data, int(strlen(data)), good.substr(0, 43), -1},
        {"longer value", data, int(strlen(data)), good + "=", -1},
        {"empty value", data, int(strlen(data)), "", -1},
    };
    for (const auto &k : cases)
        EXPECT_EQ(vamo_p2p_rtc_auth_check(k.id.data(), k.id_len, k.auth.data(), int(k.auth.size()), "Jefe"), k.result)
            << k.what;
    EXPECT_EQ(vamo_p2p_rtc_auth_check(nullptr, 4, good.data(), 44, "Jefe"), -1);

    // The module's key: P2P password, separator, local key.
    p2p_transfer_ctx_t &c = p2p_ctx();
    // vamo_p2p_rtc_auth takes no key argument and builds it from these two fields, so they must be
    // set before it is called.
    snprintf(c.auth.passwd, sizeof(c.auth.passwd), "pw345678");
    snprintf(c.auth.local_key, sizeof(c.auth.local_key), "lk0123456789abcd");
    const std::string key = std::string("pw345678") + P2P_WEBRTC_KEY_SEP + "lk0123456789abcd";
    ASSERT_EQ(vamo_ipc_webrtc_hmac_sign(key.c_str(), reinterpret_cast<const uint8_t *>("caller-7"), 8, sig), 0);
    EXPECT_EQ(vamo_p2p_rtc_auth("caller-7", 8, sig, P2P_HMAC_B64_LEN), 0);
    // Same length and same signature, one character of the id changed: a signature is good only
    // for the id it was made for.
    EXPECT_EQ(vamo_p2p_rtc_auth("caller-8", 8, sig, P2P_HMAC_B64_LEN), -1);
    memset(&c.auth, 0, sizeof(c.auth));
    // A missing value is refused even though the length passed with it is the right one.
    EXPECT_EQ(vamo_p2p_rtc_auth_check(data, 4, nullptr, 44, "Jefe"), -1);
}

}  // namespace
