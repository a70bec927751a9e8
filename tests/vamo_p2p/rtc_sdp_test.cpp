// Session descriptions: printed offers and answers against golden texts, a browser's offer parsed
// and answered, the session key text and the writer's limits.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "peer_process.h"
#include "vamo_p2p/rtc_sdp.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

// Tests compare this key as text too: its 32 hex digits stand in both data goldens and in the
// search of the log test, so changing a byte here means changing those strings as well.
constexpr uint8_t k_key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// The origin line carries the time of printing; goldens hold a fixed one.
std::string print(const rtc_sdp_t &sdp, const char *type)
{
    // Large enough for the longest golden, the two-section browser answer; a text that did not fit
    // would come back as -1 and fail the check below.
    char buf[4096];
    int n = rtc_sdp_write(&sdp, type, buf, sizeof(buf));
    EXPECT_GT(n, 0);
    // ASSERT_GT cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty text returned, which then fails the caller's comparison as well.
    if (n <= 0)
        return "";
    std::string text(buf, static_cast<size_t>(n));
    // Just the number after "o=- " is replaced; the version 1 behind it must still be printed, or
    // the pattern finds nothing and the golden comparison fails.
    return std::regex_replace(text, std::regex("o=- [0-9]+ 1"), "o=- 0 1");
}

// Goldens are raw strings with bare line feeds, while the writer ends lines with CR LF. Each line
// feed gets a CR in front, so a golden must not contain a CR of its own.
std::string crlf(const char *lines)
{
    std::string out;
    for (const char *p = lines; *p; p++) {
        if (*p == '\n')
            out += '\r';
        out += *p;
    }
    return out;
}

std::string read_fixture(const char *name)
{
    // Binary mode keeps the line ends of the fixture as stored. A file that cannot be opened
    // yields an empty string rather than an error, so callers have to check for that.
    std::ifstream in(std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/fixtures/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Takes the text by value because the parser wants a writable buffer: the caller's string stays
// intact. The copy is gone on return, so the model may keep no pointers into it.
void parse(rtc_sdp_t *sdp, std::string text)
{
    rtc_sdp_parse(sdp, text.data());
}

// A data-session device that calls: the model a session sets up for an offer.
void data_offer_model(rtc_sdp_t *sdp, int channels)
{
    // A fingerprint is passed although the data goldens contain neither a fingerprint nor a setup
    // line: comparing with them also proves that a data session prints none.
    rtc_sdp_init(sdp, "sess-1", "dev-local", "sha-256 AA:BB", "uf01", "pw0123456789", 0);
    rtc_sdp_set_aes_key(sdp, k_key, sizeof(k_key));
    rtc_sdp_add_application(sdp, "AES/KCP", RTC_SDP_APP_FORMAT, channels);
    rtc_sdp_add_media(sdp, "vamo0", "vamo");
}

// The writer's exact output for data_offer_model with 4 channels: the count ends the rtpmap line,
// and the mid passed to rtc_sdp_add_media appears in both the BUNDLE group and the mid line.
constexpr char k_data_offer[] = R"(v=0
o=- 0 1 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE vamo0
a=msid-semantic: WMS sess-1
m=application 9 vamo 6001
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=ice-ufrag:uf01
a=ice-pwd:pw0123456789
a=ice-options:trickle
a=aes-key:00112233445566778899aabbccddeeff
a=mid:vamo0
a=rtpmap:6001 AES/KCP 4
a=ssrc:0 cname:dev-local
)";

// Mixes both sides: ICE credentials and cname are the answerer's own, the key and mid vamo0 come
// from the offer. The rtpmap says 3 channels although both models were set up with 4; negotiation
// arrives at that number.
constexpr char k_data_answer[] = R"(v=0
o=- 0 1 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE vamo0
a=msid-semantic: WMS sess-1
m=application 9 vamo 6001
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=ice-ufrag:uf02
a=ice-pwd:pwABCDEFGHIJ
a=ice-options:trickle
a=aes-key:00112233445566778899aabbccddeeff
a=mid:vamo0
a=rtpmap:6001 AES/KCP 3
a=ssrc:0 cname:phone-7
)";

TEST(RtcSdp, DataOfferAndAnswerMatchGoldens)
{
    rtc_sdp_t offer_side{};
    data_offer_model(&offer_side, 4);
    std::string offer = print(offer_side, "offer");
    EXPECT_EQ(offer, crlf(k_data_offer));

    // The answering side learns the key and the sections from the offer.
    rtc_sdp_t local{}, remote{};
    // No key and no media section are set here, so whatever the answer prints of them must have
    // been taken over from the remote model by rtc_sdp_negotiate.
    rtc_sdp_init(&local, "sess-1", "phone-7", "sha-256 CC:DD", "uf02", "pwABCDEFGHIJ", RTC_SDP_ROLE_ACTIVE);
    rtc_sdp_add_application(&local, "AES/KCP", RTC_SDP_APP_FORMAT, 4);
    // The receiving model starts blank, so every value checked after the parse can have come from
    // the offer text alone.
    rtc_sdp_init(&remote, "", "", "", nullptr, nullptr, 0);
    parse(&remote, offer);
    EXPECT_STREQ(remote.stream_id, "sess-1");
    EXPECT_STREQ(remote.cname, "dev-local");
    // Size checks before an index are ASSERTs: a short vector must end the test instead of being
    // read past its end.
    ASSERT_EQ(remote.media.size(), 1u);
    EXPECT_STREQ(remote.media[0].kind, "vamo");
    ASSERT_EQ(remote.apps.size(), 1u);
    EXPECT_EQ(remote.apps[0].format, 6001);
    // Negotiation writes to both models: local gains the key and section it prints in the answer,
    // remote gets its app_sel filled in, which is checked further down.
    rtc_sdp_negotiate(&local, &remote, "offer");
    EXPECT_EQ(print(local, "answer"), crlf(k_data_answer));

    uint8_t key[16] = {};
    ASSERT_EQ(rtc_sdp_get_aes_key(&local, key, sizeof(key)), 0);
    EXPECT_EQ(0, memcmp(key, k_key, sizeof(key)));
    EXPECT_EQ(remote.app_sel.channels, 3);
    EXPECT_STREQ(remote.app_sel.name, "AES/KCP");
    rtc_sdp_free(&offer_side);
    rtc_sdp_free(&local);
    rtc_sdp_free(&remote);
}

// The model a device sets up for WebRTC viewing.
void webrtc_model(rtc_sdp_t *sdp, int32_t role)
{
    // Adds no media sections. An answering test gets them from the offer through negotiation; an
    // offering test has to add its own before printing.
    rtc_sdp_init(sdp, "sess-9", "dev-local", "sha-256 01:02", "ufW", "pwWEBRTC0123456789abcd", role);
    snprintf(sdp->audio_track_id, sizeof(sdp->audio_track_id), "AUDIOTRACK");
    snprintf(sdp->video_track_id, sizeof(sdp->video_track_id), "VIDEOTRACK");
    rtc_sdp_add_audio_codec(sdp, "PCMU", 0, 1111, 8000, 1);
    rtc_sdp_add_video_codec(sdp, "H264", 96, 2222, 90000, "42001f");
    // Ties repair format 97 to video format 96, with an SSRC of its own. In an offer this prints
    // as "apt=96"; in an answer both numbers give way to the ones the viewer offered.
    rtc_sdp_add_rtx(sdp, 96, 97, 3333, 90000);
}

// Payload types are the viewer's, SSRCs the device's: local formats 96 and 97 are answered as 102
// and 103, while 2222 and 3333 stay and are paired in the FID group. Audio is sendrecv for
// talk-back, video sendonly.
constexpr char k_browser_answer[] = R"(v=0
o=- 0 1 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0 1
a=msid-semantic: WMS sess-9
m=audio 9 UDP/TLS/RTP/SAVPF 0
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=ice-ufrag:ufW
a=ice-pwd:pwWEBRTC0123456789abcd
a=ice-options:trickle
a=fingerprint:sha-256 01:02
a=setup:active
a=mid:0
a=sendrecv
a=msid:sess-9 AUDIOTRACK
a=rtcp-mux
a=rtpmap:0 PCMU/8000
a=ssrc:1111 cname:dev-local
m=video 9 UDP/TLS/RTP/SAVPF 102 103
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=ice-ufrag:ufW
a=ice-pwd:pwWEBRTC0123456789abcd
a=ice-options:trickle
a=fingerprint:sha-256 01:02
a=setup:active
a=mid:1
a=sendonly
a=msid:sess-9 VIDEOTRACK
a=rtcp-mux
a=rtpmap:102 H264/90000
a=rtcp-fb:102 ccm fir
a=rtcp-fb:102 nack
a=rtcp-fb:102 nack pli
a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f
a=rtpmap:103 rtx/90000
a=fmtp:103 apt=102
a=ssrc-group:FID 2222 3333
a=ssrc:2222 cname:dev-local
a=ssrc:3333 cname:dev-local
)";

TEST(RtcSdp, BrowserOfferParsedAndAnswered)
{
    std::string text = read_fixture("chromium156_offer.sdp");
    // A missing fixture reads as empty, so stop here instead of failing on each parsed field.
    ASSERT_FALSE(text.empty());
    rtc_sdp_t remote{}, local{};
    rtc_sdp_init(&remote, "", "", "", nullptr, nullptr, 0);
    parse(&remote, text);
    EXPECT_STREQ(remote.stream_id, "3f1c2e4d-8a7b-4c1d-9e2f-5a6b7c8d9e0f");
    // Track ids are held to 31 characters.
    EXPECT_STREQ(remote.audio_track_id, "0e9d8c7b-6a5f-4e3d-2c1b-0a9f8e7");
    EXPECT_STREQ(remote.ice_ufrag, "Qx7v");
    EXPECT_STREQ(remote.ice_pwd, "kq3F0pW2m6Zr8tY1uB4nC5dE");
    // A search with rfind from position 0 can match at the start only, so this is a prefix test;
    // the rest of the fingerprint is not compared.
    EXPECT_EQ(std::string(remote.fingerprint).rfind("sha-256 7B:2A:91", 0), 0u);
    EXPECT_STREQ(remote.cname, "Wq8ZcX3vB9nM1kL5");
    EXPECT_EQ(remote.audio_sel.ssrc, 2890844526u);
    // The msid line repeats the one SSRC: it fills the second audio SSRC, still 0 then.
    EXPECT_EQ(remote.audio_ssrc2, 2890844526u);
    ASSERT_EQ(remote.media.size(), 2u);
    EXPECT_STREQ(remote.media[0].kind, "audio");
    EXPECT_STREQ(remote.media[1].kind, "video");
    ASSERT_EQ(remote.audio_codecs.size(), 1u);  // of 111 63 9 0 8 13 110 126 only 0 is kept
    EXPECT_STREQ(remote.audio_codecs[0].name, "PCMU");
    EXPECT_EQ(remote.video_codecs.size(), 21u);
    // Two candidates and the end-of-candidates entry.
    ASSERT_EQ(remote.candidates.size(), 3u);
    EXPECT_EQ(std::string(remote.candidates[0].line).rfind("a=candidate:1893276621 1 udp", 0), 0u);
    EXPECT_STREQ(remote.candidates[2].line, "");

    webrtc_model(&local, RTC_SDP_ROLE_ACTIVE);
    // Must follow the parse, since it matches the local codecs against those in remote. It also
    // records the selection in remote, where the next checks read it.
    rtc_sdp_negotiate(&local, &remote, "offer");
    // The chosen codec entry carries no SSRC: the viewer's audio keeps the one its ssrc line gave,
    // or every talk-back packet would be dropped as a stranger's.
    EXPECT_EQ(remote.audio_sel.ssrc, 2890844526u);
    EXPECT_EQ(remote.video_sel.pt, 102);
    EXPECT_EQ(remote.rtx_sel.pt, 103);
    EXPECT_EQ(remote.rtx, RTC_SDP_RTX_ON);
    EXPECT_EQ(print(local, "answer"), crlf(k_browser_answer));
    rtc_sdp_free(&remote);
    rtc_sdp_free(&local);
}

TEST(RtcSdp, OfferingDeviceListsEveryFormat)
{
    rtc_sdp_t sdp{};
    // Role 0 leaves the choice of DTLS side to the peer, which the offer has to print as
    // "actpass"; the answering tests pass the active role and expect "active".
    webrtc_model(&sdp, 0);
    // There is no remote description to take sections from, so the mids are given here and must
    // reappear, in this order, in the BUNDLE line.
    rtc_sdp_add_media(&sdp, "audio0", "audio");
    rtc_sdp_add_media(&sdp, "video0", "video");
    std::string offer = print(sdp, "offer");
    EXPECT_NE(offer.find("a=group:BUNDLE audio0 video0\r\n"), std::string::npos);
    EXPECT_NE(offer.find("m=audio 9 UDP/TLS/RTP/SAVPF 0\r\n"), std::string::npos);
    EXPECT_NE(offer.find("m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"), std::string::npos);
    EXPECT_NE(offer.find("a=setup:actpass\r\n"), std::string::npos);
    EXPECT_NE(offer.find("a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"), std::string::npos);
    EXPECT_NE(offer.find("a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"),
              std::string::npos);
    // This model never had a key set or a candidate added, so neither kind of line may appear.
    EXPECT_EQ(offer.find("a=aes-key"), std::string::npos);
    EXPECT_EQ(offer.find("candidate"), std::string::npos);
    rtc_sdp_free(&sdp);
}

// Offers that change what can be selected.
TEST(RtcSdp, NegotiationCases)
{
    // One video section per case, with the payload types negotiation should select from it; -1 in
    // rtx_pt means that retransmission stays off.
    struct row {
        const char *name;
        const char *video;  // m=video line and its attributes
        int video_pt;       // -1: no video format selected
        int rtx_pt;
    };
    // Each text must end in a line feed because "a=mid:1" is appended straight after it. In the
    // "rtx for another format" case, 97 repairs VP8 type 96, but H264 type 102 is chosen, so no
    // repair format is selected.
    const row rows[] = {
        {"h264 with rtx",
         "m=video 9 UDP/TLS/RTP/SAVPF 102 103\na=rtpmap:102 H264/90000\na=rtpmap:103 rtx/90000\na=fmtp:103 apt=102\n",
         102, 103},
        {"h264 without rtx", "m=video 9 UDP/TLS/RTP/SAVPF 102\na=rtpmap:102 H264/90000\n", 102, -1},
        {"rtx for another format",
         "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102\na=rtpmap:96 VP8/90000\na=rtpmap:97 rtx/90000\na=fmtp:97 apt=96\n"
         "a=rtpmap:102 H264/90000\n",
         102, -1},
        {"vp8 only", "m=video 9 UDP/TLS/RTP/SAVPF 96\na=rtpmap:96 VP8/90000\n", -1, -1},
        {"vp8 with rtx only",
         "m=video 9 UDP/TLS/RTP/SAVPF 96 97\na=rtpmap:96 VP8/90000\na=rtpmap:97 rtx/90000\na=fmtp:97 apt=96\n", -1, -1},
        {"h264 at another clock", "m=video 9 UDP/TLS/RTP/SAVPF 102\na=rtpmap:102 H264/48000\n", -1, -1},
        // Encoding names are case-insensitive: a viewer writing them in lower case still gets video.
        {"names in lower case",
         "m=video 9 UDP/TLS/RTP/SAVPF 102 103\na=rtpmap:102 h264/90000\na=rtpmap:103 RTX/90000\na=fmtp:103 apt=102\n",
         102, 103},
        // No video format chosen: a repair format naming payload type 0 repairs nothing we send.
        {"rtx for type 0 with no video chosen",
         "m=video 9 UDP/TLS/RTP/SAVPF 96 97\na=rtpmap:96 VP8/90000\na=rtpmap:97 rtx/90000\na=fmtp:97 apt=0\n", -1, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The audio part is the same in each case and lists Opus first; the local model has just
        // PCMU, so type 0 must be selected whatever the video does. Lines end in a bare line feed
        // here, which the parser has to accept too.
        std::string offer = std::string("v=0\na=group:BUNDLE 0 1\nm=audio 9 UDP/TLS/RTP/SAVPF 111 0 8\na=mid:0\n"
                                        "a=rtpmap:111 opus/48000/2\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n") +
                            r.video + "a=mid:1\n";
        // Fresh models for each row, so a selection made for one case cannot carry over into the
        // next.
        rtc_sdp_t remote{}, local{};
        rtc_sdp_init(&remote, "", "", "", nullptr, nullptr, 0);
        parse(&remote, offer);
        webrtc_model(&local, RTC_SDP_ROLE_ACTIVE);
        rtc_sdp_negotiate(&local, &remote, "offer");
        EXPECT_EQ(local.audio_sel.pt, 0);
        EXPECT_STREQ(local.audio_sel.name, "PCMU");
        // An unselected format is recognised by its empty name. The number alone would not tell,
        // as 0 is a valid payload type.
        if (r.video_pt < 0) {
            EXPECT_STREQ(local.video_sel.name, "");
        } else {
            EXPECT_EQ(local.video_sel.pt, r.video_pt);
            EXPECT_STREQ(local.video_sel.name, "H264");
        }
        EXPECT_EQ(local.rtx_sel.pt, r.rtx_pt);
        EXPECT_EQ(local.rtx, r.rtx_pt < 0 ? RTC_SDP_RTX_OFF : RTC_SDP_RTX_ON);
        std::string answer = print(local, "answer");
        // The SSRC pair may be announced exactly when a repair format was agreed; otherwise the
        // answer would promise a stream that is not sent.
        EXPECT_EQ(answer.find("a=ssrc-group:FID") != std::string::npos, r.rtx_pt >= 0);
        rtc_sdp_free(&remote);
        rtc_sdp_free(&local);
    }
}

TEST(RtcSdp, SessionKeyText)
{
    rtc_sdp_t sdp{};
    rtc_sdp_init(&sdp, "s", "c", "", nullptr, nullptr, 0);
    uint8_t big[24] = {};
    EXPECT_EQ(rtc_sdp_set_aes_key(&sdp, big, 24), -1);  // 48 digits do not fit 47
    // The longest key that fits: 23 bytes make 46 digits, plus the terminator. Reading 24 bytes
    // back asks for 48 digits and is refused.
    EXPECT_EQ(rtc_sdp_set_aes_key(&sdp, big, 23), 0);
    EXPECT_EQ(rtc_sdp_get_aes_key(&sdp, big, 24), -1);

    struct row {
        const char *text;
        uint8_t first, second;
    };
    // Two digits make a byte; a character that is no hex digit, or is missing, counts as 0. So
    // "zf0g" reads as 0f 00, a lone "f" becomes the high half of f0, and "-1.." gives 01 00.
    const row rows[] = {
        {"a1B2", 0xa1, 0xb2}, {"zf0g", 0x0f, 0x00}, {"f", 0xf0, 0x00}, {"", 0x00, 0x00}, {"-1..", 0x01, 0x00},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // The text goes straight into the field because the setter takes bytes and could not
        // produce malformed digits.
        snprintf(sdp.aes_key, sizeof(sdp.aes_key), "%s", r.text);
        // Prefilled with a value no row expects, so a byte left unwritten for a short text shows
        // up instead of passing as zero.
        uint8_t out[2] = {0x55, 0x55};
        ASSERT_EQ(rtc_sdp_get_aes_key(&sdp, out, 2), 0);
        EXPECT_EQ(out[0], r.first);
        EXPECT_EQ(out[1], r.second);
    }
    rtc_sdp_free(&sdp);
}

TEST(RtcSdp, WriterRefusesWhatDoesNotFit)
{
    rtc_sdp_t sdp{};
    data_offer_model(&sdp, 4);
    char buf[4096];
    // Measures the full length first; the loop then offers each smaller buffer. A size equal to
    // the length must fail as well, since the terminator needs one byte more.
    int full = rtc_sdp_write(&sdp, "offer", buf, sizeof(buf));
    ASSERT_GT(full, 0);
    for (int size = 1; size <= full; size++)
        EXPECT_EQ(rtc_sdp_write(&sdp, "offer", buf, static_cast<size_t>(size)), -1) << size;
    EXPECT_EQ(rtc_sdp_write(&sdp, "offer", buf, static_cast<size_t>(full) + 1), full);

    // Mids beyond 63 characters of BUNDLE list and formats beyond 127 of payload list.
    rtc_sdp_t many{};
    data_offer_model(&many, 4);
    // "vamo0" and this mid come to 65 characters before any separator, over the 63 allowed. The
    // 4096-byte buffer has ample room, so the refusal comes from the list limit.
    rtc_sdp_add_media(&many, std::string(60, 'm').c_str(), "");
    EXPECT_EQ(rtc_sdp_write(&many, "offer", buf, sizeof(buf)), -1);
    rtc_sdp_t formats{};
    data_offer_model(&formats, 4);
    // With the one from the model this makes 31 formats of mostly five digits, well over 127
    // characters once joined.
    for (int i = 0; i < 30; i++)
        rtc_sdp_add_application(&formats, "AES/KCP", 10000 + i, 3);
    EXPECT_EQ(rtc_sdp_write(&formats, "offer", buf, sizeof(buf)), -1);
    rtc_sdp_free(&sdp);
    rtc_sdp_free(&many);
    rtc_sdp_free(&formats);
}

TEST(RtcSdp, CandidatesAreKeptOnce)
{
    rtc_sdp_t sdp{};
    rtc_sdp_init(&sdp, "", "", "", nullptr, nullptr, 0);
    parse(&sdp, "v=0\r\na=candidate:1 1 udp 1 127.0.0.1 5000 typ host\r\n"
                "a=candidate:1 1 udp 1 127.0.0.1 5000 typ host\r\n");
    // The text has no end-of-candidates line: the parser adds the empty entry itself once it has
    // seen a candidate. A description without candidates, as in the second half, gets no such
    // entry.
    ASSERT_EQ(sdp.candidates.size(), 2u);  // one and the end entry
    EXPECT_STREQ(sdp.candidates[1].line, "");
    rtc_sdp_t none{};
    rtc_sdp_init(&none, "", "", "", nullptr, nullptr, 0);
    parse(&none, "v=0\r\nm=application 9 vamo 6001\r\na=rtpmap:6001 AES/KCP 3\r\n");
    EXPECT_TRUE(none.candidates.empty());
    rtc_sdp_free(&sdp);
    rtc_sdp_free(&none);
}

// Offers carry the session key: neither parsing, negotiating nor printing may log it.
TEST(RtcSdp, SessionKeyNeverLogged)
{
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    // The most detailed level, set together with the file before the first library call, so that
    // everything the steps below log is captured.
    vamo_p2p_log_set_level(VAMO_P2P_LOG_TRACE);
    vamo_p2p_log_set_file(log);
    rtc_sdp_t offer_side{}, local{}, remote{};
    data_offer_model(&offer_side, 4);
    std::string offer = print(offer_side, "offer");
    rtc_sdp_init(&local, "sess-1", "phone-7", "", "uf02", "pwABCDEFGHIJ", RTC_SDP_ROLE_ACTIVE);
    rtc_sdp_init(&remote, "", "", "", nullptr, nullptr, 0);
    // Dropping 5 characters removes the offer's own "v=0" line with its CR LF, which the new
    // prefix replaces. The rtpmap for type 5 is malformed on purpose, to make the parser log
    // something.
    parse(&remote, "v=0\r\na=rtpmap:5 x/1\r\n" + offer.substr(5));  // one logged line at least
    rtc_sdp_negotiate(&local, &remote, "offer");
    // The returned text is not needed; the call is made for what printing an answer might log.
    print(local, "answer");
    // Detach the stream before it is read and closed, or later tests would log to a closed file.
    vamo_p2p_log_set_file(nullptr);
    vamo_p2p_log_set_level(VAMO_P2P_LOG_TRACE);  // the default
    std::string text = peer::read_stream(log);
    fclose(log);
    // Proves that logging reached the file; without it, the two searches below would also pass on
    // an empty log.
    EXPECT_NE(text.find("got invalid rtpmap"), std::string::npos);
    EXPECT_EQ(text.find("00112233445566778899aabbccddeeff"), std::string::npos);
    EXPECT_EQ(text.find("aes-key"), std::string::npos);
    rtc_sdp_free(&offer_side);
    rtc_sdp_free(&local);
    rtc_sdp_free(&remote);
}

}  // namespace
