// The media engine of a WebRTC session on a manual clock: sorting of datagrams, audio time
// stamps, video pacing and the list span, NACK budgets and gaps, RTX, talk-back reception and
// the statistics report. SRTP is a stand-in that appends a 10-byte tag, so every datagram can
// be read back.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "vamo_p2p/rtc_media.h"
#include "vamo_p2p/vamo_rtp.h"

namespace {

using bytes = std::vector<uint8_t>;
// Recorded sizes follow from this length: an audio packet of 160 bytes leaves as 12 + 160 + 10 =
// 182.
constexpr size_t k_tag = 10;
constexpr uint32_t k_audio_ssrc = 0xa0a0a0a0, k_video_ssrc = 0xb0b0b0b0, k_rtx_ssrc = 0xc0c0c0c0;
constexpr uint32_t k_remote_audio = 0x5151;

// Leaves header and payload readable and only fills the tag, so on_send can parse what the engine
// hands over. The tag is written in place, so the caller's buffer needs 10 spare bytes; without
// them the call returns 2 and touches nothing.
int fake_protect(void *, uint8_t *pkt, size_t len, size_t cap, size_t *out)
{
    if (len + k_tag > cap)
        return 2;
    memset(pkt + len, 0xee, k_tag);
    *out = len + k_tag;
    return 0;
}
// Looks at the last byte of the tag only, so clearing that one byte is enough for a test to make a
// datagram fail authentication.
int fake_unprotect(void *, uint8_t *pkt, size_t len, size_t *out)
{
    if (len < k_tag || pkt[len - 1] != 0xee)
        return 7;
    *out = len - k_tag;
    return 0;
}
// RTP and RTCP share one unprotect function, so both kinds of datagram built by the tests end in
// the same tag.
const rtc_media_crypto_t k_crypto = {nullptr, fake_protect, fake_unprotect, fake_unprotect};

struct sent_t {
    vamo_p2p_rtp_header_t h;
    bytes body;  // payload without the tag
};

// Each test pushes frames or feeds datagrams, moves now by hand, runs rtc_media_step and then
// looks at out. No real time passes, so every gap and count in the tests is exact.
struct Media : ::testing::Test {
    std::vector<sent_t> out;
    rtc_media *m = nullptr;
    uint64_t now = 1000;
    // Number of coming sends that fail. A failed send is not recorded in out, so out holds only
    // packets the engine was told had gone.
    int fail_sends = 0;

    static int on_send(void *user, const uint8_t *d, size_t len)
    {
        auto *self = static_cast<Media *>(user);
        if (self->fail_sends) {
            self->fail_sends--;
            return -5;
        }
        sent_t s{};
        // The parser gets the length without the tag; otherwise the 10 tag bytes would count as
        // payload and every body comparison would fail.
        EXPECT_EQ(vamo_p2p_rtp_parse(d, len - k_tag, &s.h), 0);
        s.body.assign(d + s.h.header_len, d + s.h.header_len + s.h.payload_len);
        self->out.push_back(s);
        return 0;
    }
    static constexpr uint32_t k_kbps = 1024;
    // The engine is born at 1000 on the manual clock, which is why the report periods below are
    // counted from 1000.
    void SetUp() override { m = rtc_media_create(3, k_kbps, now, on_send, this); }
    void TearDown() override { rtc_media_destroy(m); }
    // Sets up payload types 0 for audio, 102 for video and 103 for RTX. With rtx at 0 a resend
    // repeats the stored packet; with 1 it goes out on the RTX SSRC.
    void start(int rtx = 0)
    {
        rtc_media_cfg_t cfg{0, k_audio_ssrc, 102, k_video_ssrc, 103, k_rtx_ssrc, rtx, k_remote_audio};
        rtc_media_start(m, &cfg, &k_crypto, now);
    }
    // The same moment is given twice, in milliseconds and in thousandths of one. data dies when
    // push returns while sending waits for a later step, so the engine has to keep its own copy of
    // the bytes.
    int push(int type, bytes data, uint64_t pts_ms)
    {
        vamo_p2p_rtc_frame_t f{data.data(), 0, static_cast<uint32_t>(data.size()), pts_ms * 1000, pts_ms, type};
        return rtc_media_push_frame(m, &f, now);
    }
    // An Annex B access unit of one NAL unit.
    static bytes au(uint8_t nal, size_t len)
    {
        bytes b = {0, 0, 0, 1, nal};
        // len counts the start code and the NAL byte too, so au(0x41, 300) is exactly 300 bytes.
        // The filler holds no zeros and so cannot form a second start code.
        b.resize(len, 0x5a);
        return b;
    }
    void feed(const bytes &d) { rtc_media_on_datagram(m, d.data(), d.size()); }
    // Builds a generic NACK for a single packet: the length field 3 means four 32-bit words, that
    // is 16 bytes, and the last two bytes, the mask of further lost packets, stay zero.
    void nack(uint32_t media, uint16_t seq)
    {
        bytes p = {0x81, 205, 0, 3, 0, 0, 0x51, 0x51};
        for (int s = 24; s >= 0; s -= 8)
            p.push_back(static_cast<uint8_t>(media >> s));
        p.insert(p.end(), {uint8_t(seq >> 8), uint8_t(seq), 0, 0});
        p.insert(p.end(), k_tag, 0xee);
        feed(p);
    }
    // Null for the audio and incoming parts asks for the video counters alone.
    rtc_media_out_stats_t video_stats()
    {
        rtc_media_out_stats_t v;
        rtc_media_stats(m, nullptr, &v, nullptr);
        return v;
    }
};

TEST_F(Media, SortsDatagramsByFirstBytes)
{
    struct row {
        bytes d;
        int kind;
    };
    // The values 63 and 64 stand on either side of the DTLS limit. The datagram {63} is one byte
    // long, so it must be sorted without a second byte. None of this needs rtc_media_start, which
    // the test never calls.
    const row rows[] = {
        {{22, 254, 253, 0}, RTC_MEDIA_DTLS}, {{20, 1}, RTC_MEDIA_DTLS},      {{63}, RTC_MEDIA_DTLS},
        {{0x80, 200, 0, 6}, RTC_MEDIA_RTCP}, {{0x81, 205, 0, 3}, RTC_MEDIA_RTCP}, {{0x80, 0, 0, 1}, RTC_MEDIA_RTP},
        {{0x80, 96, 0, 1}, RTC_MEDIA_RTP},   {{64, 0}, RTC_MEDIA_RTP},
    };
    for (const row &r : rows)
        EXPECT_EQ(rtc_media_on_datagram(m, r.d.data(), r.d.size()), r.kind) << int(r.d[0]);
}

TEST_F(Media, AudioTimeStampsAdvanceBySamples)
{
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_AUDIO, bytes(160, 0x7f), 0), 0);  // waits for the start
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_AUDIO, bytes(160, 0x7e), 20), 0);
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_AUDIO, bytes(2000, 0), 40), 0);  // larger than a block: dropped
    start();
    rtc_media_step(m, now);
    ASSERT_EQ(out.size(), 2u);
    // 160 samples are 20 ms at 8 kHz, one sample per payload byte.
    EXPECT_EQ(out[1].h.timestamp - out[0].h.timestamp, 160u);
    EXPECT_EQ(static_cast<uint16_t>(out[1].h.seq - out[0].h.seq), 1);
    EXPECT_EQ(out[0].h.ssrc, k_audio_ssrc);
    EXPECT_EQ(out[0].h.payload_type, 0);
    EXPECT_EQ(out[0].h.marker, 1);
    EXPECT_EQ(out[1].body, bytes(160, 0x7e));
    rtc_media_out_stats_t a;
    rtc_media_stats(m, &a, nullptr, nullptr);
    // The oversized frame counts as written and as dropped, although its push returned 0: the
    // return value does not tell the caller of the drop.
    EXPECT_EQ(a.frame_write_cnt, 3u);
    EXPECT_EQ(a.frame_write_drop_cnt, 1u);
    EXPECT_EQ(a.frame_send_bytes, 2 * (12 + 160 + k_tag));
}

TEST_F(Media, PFramesBeforeTheFirstIFrameAreSkipped)
{
    start();
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_P, au(0x41, 300), 0), 300);
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_P, au(0x41, 301), 40), 301);
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 400), 80), 0);
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_P, au(0x41, 302), 120), 0);
    rtc_media_step(m, now);
    ASSERT_EQ(out.size(), 2u);
    // Video time stamps run at 90 kHz and come from the frame's pts, so the skipped frames leave
    // no trace: 80 ms gives 7200.
    EXPECT_EQ(out[0].h.timestamp, 80u * 90);
    EXPECT_EQ(out[0].h.ssrc, k_video_ssrc);
    EXPECT_EQ(out[0].h.payload_type, 102);
    EXPECT_EQ(out[1].h.timestamp, 120u * 90);
    EXPECT_EQ(out[0].h.marker, 1);
}

TEST_F(Media, PacesFiveFramesPerPass)
{
    start();
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 3000), 0), 0);  // three FU-A fragments
    for (int i = 1; i < 8; i++)
        ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_P, au(0x41, 200), 40 * i), 0);
    rtc_media_step(m, now);
    EXPECT_EQ(out.size(), 3u + 4);
    EXPECT_EQ(out.back().h.timestamp, 160u * 90);
    now += 5;
    rtc_media_step(m, now);
    EXPECT_EQ(out.size(), 3u + 7);
    // The cast keeps the difference right when the 16-bit number wraps: 0 after 65535 still gives
    // 1.
    for (size_t i = 1; i < out.size(); i++)
        EXPECT_EQ(static_cast<uint16_t>(out[i].h.seq - out[i - 1].h.seq), 1);
    EXPECT_EQ(video_stats().rtp_send_cnt, 10u);
}

TEST_F(Media, ListSpanDropsOldFramesBeforeSending)
{
    // Pushed before streaming begins: 3 s of frames wait.
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 300), 0), 0);
    for (int i = 1; i <= 30; i++)
        ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_P, au(0x41, 200), 100 * i), 0);
    start();
    rtc_media_step(m, now);
    // Five is the limit of one pass, not what is left: 20 of the 31 frames survive the trim.
    ASSERT_EQ(out.size(), 5u);
    // Everything older than 2000 ms before the newest frame (3000 ms) left unsent.
    EXPECT_EQ(out[0].h.timestamp, 1100u * 90);
    // The frames at 0, 100, up to 1000 ms make 11, so one lying exactly 2000 ms behind the newest
    // goes as well. The 31 packets are far fewer than the pool holds at this bitrate, so only the
    // span drops them.
    EXPECT_EQ(video_stats().frame_send_drop_cnt, 11u);
}

TEST_F(Media, SendErrorEndsThePassAndResumes)
{
    start();
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 3000), 0), 0);
    fail_sends = 1;
    rtc_media_step(m, now);
    // Only one send was set to fail. Had the pass gone on to the other two fragments, they would
    // be in out.
    EXPECT_TRUE(out.empty());
    rtc_media_step(m, now + 5);
    // All three fragments arrive, so the one that failed was tried again rather than skipped, and
    // the sequence numbers show no hole.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(static_cast<uint16_t>(out[1].h.seq - out[0].h.seq), 1);
}

TEST_F(Media, NackBudgetAndGap)
{
    start();
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 500), 0), 0);
    rtc_media_step(m, now);
    ASSERT_EQ(out.size(), 1u);
    uint16_t seq = out[0].h.seq;
    bytes first = out[0].body;

    struct step {
        uint64_t after_ms;
        bool resent;
    };
    // 120 ms: resent at once, gap 96 ms; 40 ms later too soon; then the gap after each resend
    // until three resends; then out of budget.
    const step steps[] = {{120, true}, {40, false}, {56, true}, {95, false}, {96, true}, {300, false}};
    for (const step &s : steps) {
        now += s.after_ms;
        size_t before = out.size();
        nack(k_video_ssrc, seq);
        rtc_media_step(m, now);
        ASSERT_EQ(out.size() - before, s.resent ? 1u : 0u) << s.after_ms;
        if (s.resent) {
            EXPECT_EQ(out.back().h.seq, seq);  // the same protected packet again
            EXPECT_EQ(out.back().body, first);
        }
    }
    rtc_media_out_stats_t v = video_stats();
    // Six NACKs split into 3 + 2 + 1. The loss counts once however often the packet is asked for,
    // and only the first NACK adds to the round-trip total.
    EXPECT_EQ(v.rtp_nack_success_cnt, 3u);
    EXPECT_EQ(v.rtp_nack_failed_time_limited_cnt, 2u);
    EXPECT_EQ(v.rtp_nack_failed_budget_limited_cnt, 1u);
    EXPECT_EQ(v.rtp_lost_cnt, 1u);
    EXPECT_EQ(v.rtp_nack_rtt_total_ms, 120u);

    nack(k_video_ssrc, static_cast<uint16_t>(seq + 100));
    // Had this one been matched by its number alone, it would have met the spent budget and raised
    // that counter to 2.
    nack(0x1234, seq);  // another media SSRC: ignored
    rtc_media_step(m, now);
    v = video_stats();
    EXPECT_EQ(v.rtp_nack_failed_not_found_cnt, 1u);
    EXPECT_EQ(v.rtp_nack_failed_budget_limited_cnt, 1u);
}

TEST_F(Media, FirstResendGapIsClamped)
{
    start();
    struct row {
        uint64_t first_nack_ms;
        uint64_t gap_ms;
    };
    // The gap is four fifths of the time from sending to the first NACK, held between 50 and 300
    // ms: 20 gives 16 and is raised to 50, 500 gives 400 and is cut to 300, 120 gives 96
    // unchanged.
    const row rows[] = {{20, 50}, {500, 300}, {120, 96}};
    uint64_t pts = 0;
    for (const row &r : rows) {
        // Each row sends a new packet, which starts with a fresh budget and no gap from the row
        // before.
        ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 500), pts += 40), 0);
        rtc_media_step(m, now);
        uint16_t seq = out.back().h.seq;
        size_t n = out.size();
        now += r.first_nack_ms;
        nack(k_video_ssrc, seq);
        rtc_media_step(m, now);
        ASSERT_EQ(out.size(), n + 1) << r.first_nack_ms;
        now += r.gap_ms - 1;
        nack(k_video_ssrc, seq);
        rtc_media_step(m, now);
        EXPECT_EQ(out.size(), n + 1) << r.first_nack_ms;
        // The refused NACK one millisecond earlier did not restart the gap; it still runs from the
        // resend.
        now += 1;
        nack(k_video_ssrc, seq);
        rtc_media_step(m, now);
        EXPECT_EQ(out.size(), n + 2) << r.first_nack_ms;
    }
}

TEST_F(Media, RtxResendCarriesTheOriginalNumber)
{
    start(1);
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 500), 0), 0);
    rtc_media_step(m, now);
    ASSERT_EQ(out.size(), 1u);
    sent_t orig = out[0];
    now += 30;
    nack(k_video_ssrc, orig.h.seq);
    rtc_media_step(m, now);
    ASSERT_EQ(out.size(), 2u);
    const sent_t &rtx = out[1];
    EXPECT_EQ(rtx.h.ssrc, k_rtx_ssrc);
    EXPECT_EQ(rtx.h.payload_type, 103);
    EXPECT_EQ(rtx.h.timestamp, orig.h.timestamp);
    // An RTX payload is the original payload behind two bytes holding the original sequence
    // number, high byte first. The packet itself travels under its own SSRC and payload type but
    // keeps the time stamp.
    ASSERT_EQ(rtx.body.size(), orig.body.size() + 2);
    EXPECT_EQ(rtx.body[0] << 8 | rtx.body[1], orig.h.seq);
    EXPECT_TRUE(std::equal(orig.body.begin(), orig.body.end(), rtx.body.begin() + 2));
}

// Builds a talk-back packet in wire order: header, time stamp, SSRC, extension, payload, tag. The
// sequence number is always 9, so tests tell packets apart by time stamp and size. A non-empty ext
// also sets the extension bit in the first byte.
bytes talk(uint8_t pt, uint32_t ssrc, uint32_t ts, size_t payload, std::initializer_list<uint8_t> ext = {})
{
    bytes p = {static_cast<uint8_t>(ext.size() ? 0x90 : 0x80), pt, 0, 9};
    for (uint32_t v : {ts, ssrc})
        for (int s = 24; s >= 0; s -= 8)
            p.push_back(static_cast<uint8_t>(v >> s));
    p.insert(p.end(), ext);
    p.insert(p.end(), payload, 0x33);
    p.insert(p.end(), k_tag, 0xee);
    return p;
}

TEST_F(Media, TalkBackAudioIsCheckedAndRead)
{
    start();
    feed(talk(0, k_remote_audio, 16000, 160));
    feed(talk(96, k_remote_audio, 16160, 160));                            // other payload type
    feed(talk(0, 0x9999, 16160, 160));                                      // other SSRC
    feed(talk(0, k_remote_audio, 16160, 0));                                // empty payload
    feed(talk(0, k_remote_audio, 16160, 1100));                             // larger than a block
    // The extension claims nine words, 36 bytes, where only four bytes are left before the tag.
    feed(talk(0, k_remote_audio, 16160, 4, {0xbe, 0xde, 0, 9}));           // extension past the end
    feed(talk(0, k_remote_audio, 16320, 20, {0xbe, 0xde, 0, 1, 1, 2, 3, 4}));  // extension skipped
    feed({0x80, 0, 0});                                                     // short
    bytes bad_tag = talk(0, k_remote_audio, 1, 160);
    bad_tag.back() = 0;
    feed(bad_tag);
    rtc_media_step(m, now);

    uint8_t buf[100];
    vamo_p2p_rtc_frame_t f{nullptr, sizeof buf, 0, 0, 0, 5};
    // A read without a buffer returns 0 and takes nothing off the list: the next read still gets
    // the first frame.
    EXPECT_EQ(rtc_media_recv_frame(m, &f), 0);  // no data pointer
    f.data = buf;
    // The 60 bytes that did not fit are lost, not kept for the next read, which returns the second
    // frame.
    EXPECT_EQ(rtc_media_recv_frame(m, &f), 100);  // cut to the capacity
    EXPECT_EQ(f.type, VAMO_P2P_RTC_FRAME_AUDIO);
    // Incoming time stamps are turned into milliseconds at 8 per ms: 16000 gives 2000 and 16320
    // gives 2040.
    EXPECT_EQ(f.pts, 2000u);
    EXPECT_EQ(f.timestamp, 2000u);
    EXPECT_EQ(rtc_media_recv_frame(m, &f), 20);
    EXPECT_EQ(f.pts, 2040u);
    EXPECT_EQ(rtc_media_recv_frame(m, &f), 0);
    rtc_media_in_stats_t in;
    rtc_media_stats(m, nullptr, nullptr, &in);
    EXPECT_EQ(in.frame_recv_cnt, 2u);
    EXPECT_EQ(in.frame_recv_bytes, 180u);
    // Received bytes count whole payloads, 160 + 20; read bytes count what was handed out after
    // the cut, 100 + 20.
    EXPECT_EQ(in.frame_read_bytes, 120u);
    rtc_media_close(m);
    EXPECT_EQ(rtc_media_recv_frame(m, &f), VAMO_P2P_RTC_ERR_CLOSED);
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_AUDIO, bytes(160, 1), 0), VAMO_P2P_RTC_ERR_CLOSED);
    EXPECT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 100), 0), VAMO_P2P_RTC_ERR_CLOSED);
}

// The video pool holds 3 s of 1200-byte packets at the bitrate; before sending, the oldest frames
// go until 1.5 s of packets are free again. One-packet frames pushed before the start fill it.
TEST_F(Media, VideoPoolFollowsTheBitrate)
{
    // A kilobit is 1024 bits here, and packets per second are rounded down before the three
    // seconds are applied: 2000 * 1024 / 9600 is 213.3, taken as 213, so the pool holds 639 and
    // not 640. Half of that, rounded down, is the number trimmed.
    struct row {
        uint32_t kbps;
        uint64_t held;     // packets the pool holds
        uint64_t trimmed;  // frames dropped so that the threshold of free packets is met
    } rows[] = {
        {600, 192, 96},     // 64 packets a second
        {1024, 327, 163},   // 109.2 a second
        {2000, 639, 319},   // 213.3
        {4000, 1278, 639},  // 426.7
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.kbps);
        rtc_media_destroy(m);
        out.clear();
        m = rtc_media_create(3, r.kbps, now, on_send, this);
        ASSERT_NE(m, nullptr);
        uint64_t pts = 0;
        while (video_stats().frame_write_drop_cnt == 0 && pts < 5000)
            push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 300), pts++);
        // The last push was the one refused, hence the minus one.
        EXPECT_EQ(pts - 1, r.held) << "frames accepted before the pool ran out";
        start();
        rtc_media_step(m, now);
        EXPECT_EQ(video_stats().frame_send_drop_cnt, r.trimmed);
        EXPECT_EQ(out.size(), 5u) << "the rest is sent as usual";
    }
}

// The audio list takes 50 frames before it drops; the talk-back list keeps 100 received frames.
// An empty datagram is never queued (nothing may be copied out of it).
TEST_F(Media, AudioAndTalkBackListsHoldFiftyAndAHundred)
{
    for (int i = 0; i < 51; i++)
        push(VAMO_P2P_RTC_FRAME_AUDIO, bytes(160, 0x7f), 20 * i);
    rtc_media_out_stats_t a;
    rtc_media_stats(m, &a, nullptr, nullptr);
    EXPECT_EQ(a.frame_write_drop_cnt, 1u);
    start();
    EXPECT_EQ(rtc_media_on_datagram(m, nullptr, 0), RTC_MEDIA_RTP);
    for (int i = 0; i < 101; i++)
        feed(talk(0, k_remote_audio, 160 * i, 160));
    rtc_media_step(m, now);
    // All 50 audio frames leave in a single pass; the limit of five frames applies to video.
    EXPECT_EQ(out.size(), 50u);
    uint8_t buf[160];
    vamo_p2p_rtc_frame_t f{buf, sizeof buf, 0, 0, 0, 5};
    int read = 0;
    while (rtc_media_recv_frame(m, &f) > 0)
        read++;
    EXPECT_EQ(read, 100);
}

TEST_F(Media, MalformedRtcpEndsTheWalkOnly)
{
    start();
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 500), 0), 0);
    rtc_media_step(m, now);
    uint16_t seq = out[0].h.seq;
    now += 100;
    // A receiver report claiming two blocks it lacks, then a NACK: the report is refused, the
    // NACK still handled.
    bytes compound = {0x82, 201, 0, 1, 0, 0, 0, 1, 0x81, 205, 0, 3, 0, 0, 0, 1, 0xb0, 0xb0, 0xb0, 0xb0,
                      uint8_t(seq >> 8), uint8_t(seq), 0, 0};
    compound.insert(compound.end(), k_tag, 0xee);
    // One tag closes the whole compound. The refused report's own length field is right, so the
    // walk can still step over its eight bytes to the NACK.
    feed(compound);
    // A length field past the datagram: nothing after it is read.
    bytes runaway = {0x81, 205, 0, 9, 0, 0, 0, 1, 0xb0, 0xb0, 0xb0, 0xb0, uint8_t(seq >> 8), uint8_t(seq), 0, 0};
    runaway.insert(runaway.end(), k_tag, 0xee);
    feed(runaway);
    rtc_media_step(m, now);
    EXPECT_EQ(video_stats().rtp_nack_success_cnt, 1u);
}

TEST_F(Media, ReportEveryFiveSeconds)
{
    start();
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 500), 0), 0);
    rtc_media_step(m, now);
    now += 200;
    nack(k_video_ssrc, out[0].h.seq);
    rtc_media_step(m, now);
    EXPECT_EQ(rtc_media_report_due(m, 1000 + 4999), 0);
    EXPECT_EQ(rtc_media_report_due(m, 1000 + 5000), 1);
    // A call that returns 1 starts the next period, so the same question is answered 0 until
    // another five seconds are over.
    EXPECT_EQ(rtc_media_report_due(m, 1000 + 9999), 0);
    EXPECT_EQ(rtc_media_report_due(m, 1000 + 10000), 1);

    // The first number is the current time, the second the base for frame times, the third the
    // base for connection time. The frame left at 1000, so it shows as 1000 - 400 = 600, and the
    // connection as 7000 - 1000 = 6000.
    cJSON *info = rtc_media_report_info(m, 7000, 400, 1000);
    cJSON *video = cJSON_GetObjectItem(cJSON_GetObjectItem(info, "out"), "video");
    cJSON *audio = cJSON_GetObjectItem(cJSON_GetObjectItem(info, "out"), "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(cJSON_GetArraySize(video), 16);
    EXPECT_EQ(cJSON_GetArraySize(audio), 8);
    EXPECT_EQ(cJSON_GetObjectItem(video, "frame_first_ms")->valuedouble, 600);
    // No audio was sent, and -1 says so, since 0 would be a valid time.
    EXPECT_EQ(cJSON_GetObjectItem(audio, "frame_first_ms")->valuedouble, -1);
    EXPECT_EQ(cJSON_GetObjectItem(video, "rtp_nack_rtt_ms")->valuedouble, 200);
    // The resend counts as a sent packet beside the first one.
    EXPECT_EQ(cJSON_GetObjectItem(video, "rtp_send_cnt")->valuedouble, 2);
    cJSON *in = cJSON_GetObjectItem(info, "in");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(in, "audio")), 5);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(in, "video")), 0);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(info, "misc"), "connection_time_ms")->valuedouble, 6000);
    cJSON_Delete(info);
}

// cJSON's allocations counted; the one numbered g_fail_at fails (0: none).
int g_allocs = 0, g_fail_at = 0;
// Counts from 1 and fails exactly one allocation; those after it succeed again. A report that
// overlooks one failure in the middle would therefore come out with a member missing.
void *counted_malloc(size_t n) { return ++g_allocs == g_fail_at ? nullptr : malloc(n); }

// A report is sent whole or not at all: when any of its members cannot be made, there is no
// "info" to send (the caller then skips the report with "invalid report info").
TEST_F(Media, ReportThatCannotBeMadeWholeIsNone)
{
    start();
    ASSERT_EQ(push(VAMO_P2P_RTC_FRAME_VIDEO_I, au(0x65, 500), 0), 0);
    rtc_media_step(m, now);
    cJSON *ref = rtc_media_report_info(m, 7000, 400, 1000);
    ASSERT_NE(ref, nullptr);
    int failures = 0;
    // Fails the first allocation, then the second, and so on, until k is beyond what a report
    // needs. That run has no failure and ends the loop.
    for (int k = 1;; k++) {
        SCOPED_TRACE(k);
        g_allocs = 0;
        g_fail_at = k;
        cJSON_Hooks hooks{counted_malloc, free};
        cJSON_InitHooks(&hooks);
        cJSON *info = rtc_media_report_info(m, 7000, 400, 1000);
        // Puts the standard allocator back before the result is looked at. A tree made under the
        // counting hooks can still be freed afterwards, since they too end in malloc and free.
        cJSON_InitHooks(nullptr);
        // Fewer than k allocations means the failing one was never reached, so this report must be
        // whole and equal to the reference.
        if (g_allocs < k) {
            ASSERT_NE(info, nullptr);
            EXPECT_TRUE(cJSON_Compare(info, ref, 1));
            cJSON_Delete(info);
            break;
        }
        failures++;
        if (info) {
            char *partial = cJSON_PrintUnformatted(info);
            ADD_FAILURE() << "a report without every member: " << partial;
            cJSON_free(partial);
        }
        cJSON_Delete(info);
    }
    // Guards against a loop that ended early because the hooks did nothing: the 16 video, 8 audio
    // and 5 incoming members alone need 29 nodes, besides the objects around them.
    EXPECT_GT(failures, 30);
    cJSON_Delete(ref);
}

}  // namespace

namespace {

TEST(MediaCalls, RecordCheckedFirstThenTheLibrary)
{
    // Not running: the frame calls say so, except a receive without room, which is checked first.
    uint8_t buf[16];
    vamo_p2p_rtc_frame_t f{buf, sizeof buf, 0, 0, 0, VAMO_P2P_RTC_FRAME_AUDIO};
    EXPECT_EQ(vamo_p2p_rtc_recv_frame(1, &f), VAMO_P2P_RTC_ERR_NOT_INIT);
    EXPECT_EQ(vamo_p2p_rtc_push_frame(1, &f), VAMO_P2P_RTC_ERR_NOT_INIT);
    // The same call that just reported NOT_INIT now returns 0, which shows that room is checked
    // before the library's state. A null record is treated as having no room.
    f.capacity = 0;
    EXPECT_EQ(vamo_p2p_rtc_recv_frame(1, &f), 0);
    EXPECT_EQ(vamo_p2p_rtc_recv_frame(1, nullptr), 0);
}

}  // namespace
