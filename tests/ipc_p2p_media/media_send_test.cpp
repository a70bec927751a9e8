// The frame walkers, the sender and the playback entries on module slots over the fake library.
#include <chrono>
#include <thread>

#include "media_fixture.h"
#include "p2p_cmd.h"
#include "p2p_rtp.h"

using namespace media_test;

namespace {

// Undoes what a row of the give-up test did to the slot. It restores only the two fields such a
// row clears, so request ids, buffers and state stay as the fixture set them.
void reopen(int client)
{
    p2p_session_slot_t &s = p2p_ctx().slots[client];
    s.flags = P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO;
    s.session_open = 1;
}

// Sends one video frame as the media thread does: frame time and key flag in the slot first.
int send_video(int client, const std::vector<uint8_t> &frame, bool key, uint64_t ts_ms, bool h265 = false)
{
    p2p_session_slot_t &s = p2p_ctx().slots[client];
    // Microseconds, and the RTP time comes out as this value: 5000 ms gives 5000000 in the packet,
    // while the extension header carries the plain 5000.
    s.video_pts = ts_ms * 1000;
    s.video_ts_ms = ts_ms;
    // For video this flag picks the extension header: the long one with width, height and frame
    // rate when set, the short one when clear.
    s.video_iframe = key ? 1 : 0;
    return h265 ? __p2p_pack_h265_rtp_and_send(frame.data(), int(frame.size()), client)
                : __p2p_pack_h264_rtp_and_send(frame.data(), int(frame.size()), client);
}

// Joins the payloads of packets from up to, but not including, to, in the order they were sent. A
// start code and unit header are written back only for a single NAL packet or a first fragment, so
// a lost or reordered fragment shows up as a difference from the frame that was sent.
std::vector<uint8_t> rebuild(bool h265, const std::vector<packet_t> &pkts, size_t from = 0, size_t to = SIZE_MAX)
{
    std::vector<uint8_t> out;
    for (size_t i = from; i < pkts.size() && i < to; i++)
        depack(h265, parse(pkts[i]).payload, &out);
    return out;
}

}  // namespace

TEST_F(MediaTest, KeyFrameCarriesStreamParametersAndFollowingFrameDoesNot)
{
    // The low five bits of the header byte are the H.264 unit type: 7 for the SPS, 8 for the PPS,
    // 5 for the key slice, and 1 for the slice of the following frame. The length passed to nal
    // leaves the header byte out.
    const auto sps = nal({0x67}, 9, 1);
    const auto pps = nal({0x68}, 3, 2);
    const auto idr = nal({0x65}, 3000, 3);
    const auto iframe = cat({sps, pps, idr});
    const auto pframe = cat({nal({0x41}, 700, 4)});

    ASSERT_EQ(0, send_video(0, iframe, true, 5000));
    // Taken between the two sends, because the fake library keeps one growing list; this count is
    // where the second frame's packets begin.
    const size_t key_packets = sent_on(P2P_CH_VIDEO).size();
    ASSERT_EQ(0, send_video(0, pframe, false, 5040));
    const auto pkts = sent_on(P2P_CH_VIDEO);
    // The slice's 3000 bytes after its header byte go out as 1250 + 1250 + 500, and the two small
    // units take one packet each.
    ASSERT_EQ(5u, key_packets) << "SPS, PPS and three fragments of the slice";
    ASSERT_EQ(6u, pkts.size());

    for (size_t i = 0; i < pkts.size(); i++) {
        const rx_t r = parse(pkts[i]);
        const bool key = i < key_packets;
        EXPECT_EQ(HANDLE, pkts[i].handle);
        EXPECT_EQ(key ? P2P_MEDIA_EXT_LONG_LEN : P2P_MEDIA_EXT_SHORT_LEN, r.hdr_len) << i;
        EXPECT_EQ(VIDEO_REQ, r.ext.request_id);
        EXPECT_EQ(key ? 5000u : 5040u, r.ext.timestamp_ms);
        EXPECT_EQ(key ? 5000u * 1000 : 5040u * 1000, r.rtp_time);
        EXPECT_EQ(P2P_RTP_PT_H264, r.pt);
        if (key) {
            EXPECT_EQ(P2P_MEDIA_EXT_KIND_VIDEO, r.ext.kind);
            EXPECT_EQ(640, r.ext.values[0]);
            EXPECT_EQ(360, r.ext.values[1]);
            EXPECT_EQ(25, r.ext.values[2]);
        }
        if (i > 0) {
            // The cast lets the number wrap from 65535 to 0. The check also spans the border
            // between the two frames, since numbering runs on from one frame to the next.
            EXPECT_EQ(uint16_t(parse(pkts[i - 1]).seq + 1), r.seq) << "consecutive sequence numbers";
        }
    }
    // Byte equality holds because nal and depack both write four-byte start codes.
    EXPECT_EQ(iframe, rebuild(false, pkts, 0, key_packets));
    EXPECT_EQ(pframe, rebuild(false, pkts, key_packets));
}

TEST_F(MediaTest, NalUnitsAreCutAtTheFragmentSize)
{
    struct row {
        bool h265;
        size_t nal_len;                 // header included
        std::vector<size_t> payloads;   // RTP payload bytes after the fragment headers
    };
    // A fragmented unit's own header is carried by the fragment headers, so only the bytes after
    // it are cut. H.264 with 1251 bytes has 1250 left, giving a full fragment and an empty last
    // one; H.265 with 1253 bytes has 1251 left, giving 1250 and 1. The single packet limits differ
    // by that header: 1250 bytes for H.264 and 1252 for H.265.
    const row rows[] = {
        {false, 1250, {1250}},  // single NAL packet: the whole unit
        {false, 1251, {1250, 0}},
        {false, 2501, {1250, 1250}},  // the last fragment takes the rest
        {true, 1252, {1252}},
        {true, 1253, {1250, 1}},
        {true, 2502, {1250, 1250, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.h265 ? "h265 " : "h264 ") + std::to_string(r.nal_len));
        {
            // Each row counts its packets from zero. The lock is the one fake_send takes when it
            // adds to the list.
            std::lock_guard<std::mutex> lk(g_lib.mu);
            g_lib.sent.clear();
        }
        // nal adds the header bytes itself, two for H.265 and one for H.264, so they come off the
        // wanted length: 1251 is 1 + 1250.
        const auto frame = r.h265 ? nal({0x26, 0x01}, r.nal_len - 2, 7) : nal({0x65}, r.nal_len - 1, 7);
        ASSERT_EQ(0, send_video(0, frame, true, 100, r.h265));
        const auto pkts = sent_on(P2P_CH_VIDEO);
        ASSERT_EQ(r.payloads.size(), pkts.size());
        // One packet means the unit went out whole, without fragment headers. Otherwise each
        // payload starts with two bytes for H.264, or three for H.265, whose unit header is a byte
        // longer.
        const size_t fu_hdr = r.payloads.size() == 1 ? 0 : r.h265 ? 3 : 2;
        for (size_t i = 0; i < pkts.size(); i++) {
            const rx_t x = parse(pkts[i]);
            EXPECT_EQ(r.payloads[i] + fu_hdr, x.payload.size()) << i;
            EXPECT_EQ(i + 1 == pkts.size(), x.marker) << "marker on the unit's last packet";
            EXPECT_EQ(r.h265 ? P2P_RTP_PT_H265 : P2P_RTP_PT_H264, x.pt);
        }
        EXPECT_EQ(frame, rebuild(r.h265, pkts));
    }
}

TEST_F(MediaTest, UnusableFramesAreDroppedAndNothingIsSent)
{
    // No start code anywhere, so the walker finds no unit to send.
    const std::vector<uint8_t> no_start = {0x65, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(-2, send_video(0, no_start, true, 1));
    EXPECT_TRUE(logged("video_frame_data not support"));
    EXPECT_EQ(-2, __p2p_pack_h264_rtp_and_send(nullptr, 10, 0));
    const auto ok = nal({0x65}, 10, 1);
    EXPECT_EQ(-2, __p2p_pack_h264_rtp_and_send(ok.data(), int(ok.size()), SLOTS)) << "client beyond the table";
    // One byte more than the buffer length open_slot gives the slot. The log line checked below
    // shows that the length was the reason for the refusal.
    std::vector<uint8_t> huge(P2P_VIDEO_FRAME_DEFAULT + 1, 0x11);
    huge[3] = 1;
    EXPECT_EQ(-2, send_video(0, huge, true, 1));
    EXPECT_TRUE(logged("frame len too big"));
    EXPECT_TRUE(sent_on(P2P_CH_VIDEO).empty());
}

TEST_F(MediaTest, AudioFramesBecomeOnePacketEachBehindTheLongHeader)
{
    // The second slot is used so that the handle in each packet proves the client index was
    // followed.
    p2p_session_slot_t &s = slot(1);
    s.audio_ts_ms = 777;
    s.audio_pts = 777000;
    std::vector<uint8_t> ulaw(320);
    for (size_t i = 0; i < ulaw.size(); i++)
        ulaw[i] = uint8_t(i * 7);
    ASSERT_EQ(0, __p2p_pack_g711_rtp_and_send(ulaw.data(), int(ulaw.size()), P2P_WIRE_AUDIO_G711U, 1));
    ASSERT_EQ(0, __p2p_pack_g711_rtp_and_send(ulaw.data(), int(ulaw.size()), P2P_WIRE_AUDIO_G711U, 1));

    // Two ADTS frames in one buffer, behind a byte of junk the walk steps over.
    std::vector<uint8_t> aac = {0x00};
    for (int f = 0; f < 2; f++) {
        uint8_t adts[ADTS_HEADER_LEN];
        // The length field of an ADTS header counts the header too, hence 100 + ADTS_HEADER_LEN
        // for 100 raw bytes.
        ASSERT_EQ(0, vamo_ipc_comb_adts_header(1, 11, 1, 100 + ADTS_HEADER_LEN, adts));
        aac.insert(aac.end(), adts, adts + ADTS_HEADER_LEN);
        aac.insert(aac.end(), 100, uint8_t(0x20 + f));
    }
    // A single call walks the whole buffer and sends one packet for each ADTS frame found, which
    // makes packets 2 and 3 of the list.
    ASSERT_EQ(0, __p2p_pack_aac_rtp_and_send(aac.data(), int(aac.size()), 1));

    const auto pkts = sent_on(P2P_CH_AUDIO);
    ASSERT_EQ(4u, pkts.size());
    for (size_t i = 0; i < pkts.size(); i++) {
        const rx_t r = parse(pkts[i]);
        EXPECT_EQ(HANDLE + 1, pkts[i].handle);
        EXPECT_EQ(P2P_MEDIA_EXT_LONG_LEN, r.hdr_len);
        EXPECT_EQ(AUDIO_REQ, r.ext.request_id);
        EXPECT_EQ(777u, r.ext.timestamp_ms);
        EXPECT_EQ(P2P_MEDIA_EXT_KIND_AUDIO, r.ext.kind);
        EXPECT_EQ(1, r.ext.values[2]) << "data-bits code";
        if (i < 2) {
            EXPECT_EQ(P2P_RTP_PT_PCMU, r.pt);
            EXPECT_EQ(ulaw, r.payload);
        } else {
            EXPECT_EQ(P2P_RTP_PT_AAC, r.pt);
            // Four bytes of AU header section plus 100 raw bytes; the ADTS header itself is not
            // sent.
            ASSERT_EQ(104u, r.payload.size()) << "AU header section and the raw frame";
            // Packets 2 and 3 hold the frames filled with 0x20 and 0x21, so i - 2 gives the
            // frame's number and a swapped order would fail.
            EXPECT_EQ(std::vector<uint8_t>(100, uint8_t(0x20 + i - 2)),
                      std::vector<uint8_t>(r.payload.begin() + 4, r.payload.end()));
        }
    }
    EXPECT_EQ(uint16_t(parse(pkts[0]).seq + 1), parse(pkts[1]).seq);
}

TEST_F(MediaTest, AudioPayloadsAreBoundedByTheBuffer)
{
    std::vector<uint8_t> pcm(1331, 0x55);
    // One byte over the largest payload; the same data cut to 1330 bytes passes right after.
    EXPECT_EQ(-2, __p2p_pack_g711_rtp_and_send(pcm.data(), 1331, P2P_WIRE_AUDIO_G711U, 0));
    EXPECT_TRUE(logged("data too big"));
    EXPECT_EQ(0, __p2p_pack_g711_rtp_and_send(pcm.data(), 1330, P2P_WIRE_AUDIO_G711U, 0));
    auto pkts = sent_on(P2P_CH_AUDIO);
    ASSERT_EQ(1u, pkts.size());
    EXPECT_EQ(P2P_RTP_BUF_LEN, pkts[0].bytes.size()) << "the largest payload fills the buffer exactly";

    // An ADTS frame whose raw data would not fit is skipped; one running past the data ends the
    // buffer, dropped.
    std::vector<uint8_t> aac(ADTS_HEADER_LEN);
    // The AU header section takes 4 of the 1330 payload bytes, which leaves 1326 for raw AAC, so
    // 1327 is the first size that does not fit.
    ASSERT_EQ(0, vamo_ipc_comb_adts_header(1, 11, 1, 1327 + ADTS_HEADER_LEN, aac.data()));
    aac.resize(1327 + ADTS_HEADER_LEN, 0x33);
    EXPECT_EQ(-2, __p2p_pack_aac_rtp_and_send(aac.data(), int(aac.size()), 0));
    EXPECT_TRUE(logged("aac data too big"));
    // With one byte held back, the length in the ADTS header points past the end of the data.
    EXPECT_EQ(-2, __p2p_pack_aac_rtp_and_send(aac.data(), int(aac.size()) - 1, 0));
    EXPECT_TRUE(logged("calc len error"));
    // Still only the G.711 packet from above: neither AAC call sent anything.
    EXPECT_EQ(1u, sent_on(P2P_CH_AUDIO).size());
}

TEST_F(MediaTest, FullChannelIsWaitedOnInTwentyMillisecondSteps)
{
    // No other thread moves the clock here, so the sender's own sleeps have to advance it. The
    // elapsed time is then exact and the test does not really wait.
    manual_clock(true);
    const auto frame = nal({0x41}, 100, 1);
    // Seven checks find the channel full and cost 20 ms each, 140 ms together. The eighth reports
    // exactly the limit, which still sends.
    g_lib.full_checks = 7;
    const uint64_t t0 = board_mono_ms();
    ASSERT_EQ(0, send_video(0, frame, false, 1));
    EXPECT_EQ(7u * 20, board_mono_ms() - t0);
    EXPECT_EQ(8, g_lib.checks.load());
    EXPECT_EQ(1u, sent_on(P2P_CH_VIDEO).size()) << "sent once, when the channel drained";
}

TEST_F(MediaTest, SenderGivesUpWhenTheSessionEndsWhileWaiting)
{
    manual_clock(true);
    const auto frame = nal({0x41}, 100, 1);
    struct row {
        const char *what;
        void (*end)(void);
    };
    // Each function runs inside the fake library's check, while the sender holds the slot mutex,
    // so it writes the field directly; taking the mutex there would block on itself.
    const row rows[] = {
        {"flags cleared", [] { p2p_ctx().slots[0].flags = 0; }},
        {"library session closed", [] { p2p_ctx().slots[0].session_open = 0; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        reopen(0);
        g_lib.checks = 0;
        // Far more full checks than the test could wait through, so only the end of the session
        // can stop the wait.
        g_lib.full_checks = 1000000;
        g_lib.on_full = r.end;
        // A session that ended is no failure of the frame, hence 0, unlike the -1 for a library
        // error below.
        EXPECT_EQ(0, send_video(0, frame, false, 1)) << "the packet is dropped";
        // The sender looks at the slot again before it asks the library a second time.
        EXPECT_EQ(1, g_lib.checks.load());
        EXPECT_TRUE(sent_on(P2P_CH_VIDEO).empty());
    }
    g_lib.full_checks = 0;
    g_lib.on_full = nullptr;
    reopen(0);
    g_lib.check_error = 1;
    EXPECT_EQ(-1, send_video(0, frame, false, 1)) << "a library error fails the frame (read again)";
    EXPECT_EQ(-1, __p2p_send_rtp_data(0, P2P_CH_CMD));
    EXPECT_EQ(-1, __p2p_send_rtp_data(SLOTS, P2P_CH_VIDEO));
}

TEST_F(MediaTest, ExtensionHeaderNeedsAClientAndOutputs)
{
    uint8_t hdr[P2P_MEDIA_EXT_LONG_LEN];
    int len = 0;
    EXPECT_EQ(-1, __p2p_ext_protocol_pack(SLOTS, P2P_EXT_VIDEO, hdr, &len));
    EXPECT_EQ(-1, __p2p_ext_protocol_pack(-1, P2P_EXT_VIDEO, hdr, &len));
    EXPECT_EQ(-1, __p2p_ext_protocol_pack(0, P2P_EXT_VIDEO, nullptr, &len));
    // The refused calls left the length output alone.
    EXPECT_EQ(0, len);
    slot(0).video_iframe = 0;
    EXPECT_EQ(0, __p2p_ext_protocol_pack(0, P2P_EXT_VIDEO, hdr, &len));
    EXPECT_EQ(P2P_MEDIA_EXT_SHORT_LEN, len);
    // Audio gets the long header even with video_iframe at 0, because the key flag matters to
    // video only.
    EXPECT_EQ(0, __p2p_ext_protocol_pack(0, P2P_EXT_AUDIO, hdr, &len));
    EXPECT_EQ(P2P_MEDIA_EXT_LONG_LEN, len);
}

// ---- playback entries ---------------------------------------------------------------------------

namespace {

// Differs from VIDEO_REQ and AUDIO_REQ, so a packet shows whether it went out under the playback's
// request or the live view's.
constexpr uint32_t PB_REQ = 0x3333;

// Puts the slot where an accepted playback request would leave its flags, ids and kept header. The
// flags are replaced, not added to, so live view ends unless the caller passes its bits. The state
// is not touched and must already be streaming.
void start_playback(int client, uint32_t flags)
{
    p2p_session_slot_t &s = p2p_ctx().slots[client];
    s.flags = flags;
    s.video_req_id = PB_REQ;
    s.audio_req_id = PB_REQ;
    const auto req = p2p_cmd_request_build(P2P_CMD_PLAYBACK, 0, PB_REQ, {0, 1, 100, 0, 100});
    memcpy(s.pb_header, req.data(), P2P_CMD_HEADER_LEN);
}

// A channel-0 message: its header and payload words.
void read_cmd(const packet_t &p, p2p_cmd_header_t *hdr, std::vector<uint32_t> *words)
{
    // A failed ASSERT returns from this helper only, not from the test that called it, which is
    // why the results come back through pointers.
    ASSERT_GE(p.bytes.size(), P2P_CMD_HEADER_LEN);
    ASSERT_EQ(0, p2p_cmd_header_read(p.bytes.data(), p.bytes.size(), hdr));
    ASSERT_EQ(p.bytes.size(), P2P_CMD_HEADER_LEN + hdr->len);
    words->clear();
    // Stops before a tail shorter than four bytes, so it does not read past the packet.
    for (size_t o = P2P_CMD_HEADER_LEN; o + 4 <= p.bytes.size(); o += 4)
        words->push_back(p2p_media_detail::get32(p.bytes.data() + o));
}

}  // namespace

TEST_F(MediaTest, PlaybackEntriesSendOnlyWhileTheSlotPlaysBack)
{
    // Makes three packets: the 6-byte SPS whole, and the slice's 1500 bytes as 1250 + 250.
    const auto frame = cat({nal({0x67}, 5, 1), nal({0x65}, 1500, 2)});
    vamo_ipc_video_frame_t v{2, 1, const_cast<uint8_t *>(frame.data()), uint32_t(frame.size()), 0, 9000};
    std::vector<uint8_t> chunk(640, 0x7f);
    vamo_ipc_audio_frame_t a{105, 8000, 16, 0, chunk.data(), 320, 0, 9010};

    // Live view on, no playback: refused without a packet.
    EXPECT_EQ(-6, vamo_ipc_playback_send_video_frame(0, &v));
    // Connected without any stream is refused with the same code as streaming live only.
    slot(0).state = P2P_SLOT_CONNECTED;
    EXPECT_EQ(-6, vamo_ipc_playback_send_audio_frame(0, &a));
    // Has to be put back by hand, since start_playback leaves the state alone.
    slot(0).state = P2P_SLOT_STREAMING;
    EXPECT_EQ(-2, vamo_ipc_playback_send_video_frame(SLOTS, &v));
    EXPECT_EQ(-2, vamo_ipc_playback_send_video_frame(0, nullptr));
    EXPECT_TRUE(logged("pb input video frame invalid"));
    // A free slot gives -1, apart from the -6 of a slot in use that is not playing back.
    slot(1).state = P2P_SLOT_FREE;
    EXPECT_EQ(-1, vamo_ipc_playback_send_audio_frame(1, &a));
    EXPECT_TRUE(sent_on(P2P_CH_VIDEO).empty());

    start_playback(0, P2P_STREAM_PLAYBACK);
    EXPECT_EQ(0, vamo_ipc_playback_send_video_frame(0, &v));
    EXPECT_EQ(0, vamo_ipc_playback_send_audio_frame(0, &a)) << "playback audio off: nothing sent";
    EXPECT_TRUE(sent_on(P2P_CH_AUDIO).empty());
    const auto pkts = sent_on(P2P_CH_VIDEO);
    ASSERT_EQ(3u, pkts.size());
    EXPECT_EQ(PB_REQ, parse(pkts[0]).ext.request_id);
    EXPECT_EQ(9000u, parse(pkts[0]).ext.timestamp_ms);
    EXPECT_EQ(9000u * 1000, parse(pkts[0]).rtp_time) << "no pts: the millisecond time in microseconds";
    EXPECT_EQ(frame, rebuild(false, pkts));

    start_playback(0, P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO);
    EXPECT_EQ(0, vamo_ipc_playback_send_audio_frame(0, &a));
    // Paused by the phone (or by its live view taking over): nothing goes out until it resumes.
    start_playback(0, P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO | P2P_STREAM_PLAYBACK_PAUSED);
    EXPECT_EQ(-6, vamo_ipc_playback_send_video_frame(0, &v));
    EXPECT_EQ(-6, vamo_ipc_playback_send_audio_frame(0, &a));
    EXPECT_EQ(3u, sent_on(P2P_CH_VIDEO).size());
    // Clears the pause, so that the refusal below can only come from the codec.
    start_playback(0, P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO);
    a.codec = 102;  // neither AAC nor G.711
    EXPECT_EQ(-1, vamo_ipc_playback_send_audio_frame(0, &a));
    const auto audio = sent_on(P2P_CH_AUDIO);
    // The one packet is from the call made before the pause; the paused call and the one with the
    // unknown codec added none.
    ASSERT_EQ(1u, audio.size());
    EXPECT_EQ(P2P_RTP_PT_PCMU, parse(audio[0]).pt);
    EXPECT_EQ(320u, parse(audio[0]).payload.size());

    // The slot is still set to play back, so this refusal comes from the module's own flag.
    p2p_ctx().inited = 0;
    EXPECT_EQ(-1, vamo_ipc_playback_send_video_frame(0, &v));
    EXPECT_TRUE(logged("The Transfer Module Is Not Inited"));
}

// Live audio and playback audio both on: the playback's packet waits for room in the slot's
// audio buffer while the live frame comes. Each frame goes out whole and once: the live frame
// waits for the buffer instead of packing over the waiting packet.
TEST_F(MediaTest, LiveAndPlaybackAudioTakeTurnsAtTheAudioBuffer)
{
    // Sleepers now stay asleep until the test advances the clock, which holds the playback's
    // packet in the buffer while the live frame arrives.
    manual_clock(false);
    // The live entry takes no client index, so the second slot is taken out of streaming to leave
    // exactly two packets to count.
    slot(1).state = P2P_SLOT_CONNECTED;
    start_playback(0, P2P_STREAM_LIVE_AUDIO | P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO);
    // Two fills that differ in every byte, so a payload packed over by the other frame matches
    // neither.
    std::vector<uint8_t> pb_chunk(320, 0xa5), live_chunk(320, 0x5a);
    vamo_ipc_audio_frame_t pb{105, 8000, 16, 0, pb_chunk.data(), 320, 0, 1000};
    vamo_ipc_audio_frame_t live{105, 8000, 16, 0, live_chunk.data(), 320, 0, 2000};
    g_lib.full_checks = 1;  // the playback's packet finds the channel full once
    std::atomic<int> pb_rc{99}, live_done{0};
    std::thread pb_thread([&] { pb_rc = vamo_ipc_playback_send_audio_frame(0, &pb); });
    // Fixes the order: the live thread starts only once the playback's packet is packed and
    // waiting.
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000)) << "the playback's packet waits for room";
    std::thread live_thread([&] {
        vamo_ipc_live_send_audio_frame(&live);
        live_done = 1;
    });
    // The live frame went out, or waits its turn beside the waiting one.
    for (int i = 0; i < 60000 && !live_done && slot(0).sending.load() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One step of the sender's wait. The single full check is used up, so the next check lets the
    // packet go.
    board_clock_advance_ms(20);
    pb_thread.join();
    live_thread.join();
    EXPECT_EQ(0, pb_rc.load());

    const auto pkts = sent_on(P2P_CH_AUDIO);
    ASSERT_EQ(2u, pkts.size());
    int pb_seen = 0, live_seen = 0;
    for (const packet_t &p : pkts) {
        const rx_t r = parse(p);
        // Payload and timestamp are matched as a pair, so one frame's data behind the other's
        // header counts as neither. The order of the two packets is left open.
        if (r.payload == pb_chunk && r.ext.timestamp_ms == 1000)
            pb_seen++;
        else if (r.payload == live_chunk && r.ext.timestamp_ms == 2000)
            live_seen++;
        else
            ADD_FAILURE() << "a packet of neither frame, timestamp " << r.ext.timestamp_ms;
    }
    EXPECT_EQ(1, pb_seen);
    EXPECT_EQ(1, live_seen);
    // Each sender took itself off the count when it was finished.
    EXPECT_EQ(0, slot(0).sending.load());
}

TEST_F(MediaTest, FragmentEndAndFinishTellThePhoneOnTheCommandChannel)
{
    EXPECT_EQ(-2, vamo_ipc_playback_send_fragment_end(0, 1, 2)) << "playback off";
    EXPECT_EQ(-2, vamo_ipc_playback_send_fragment_end(SLOTS, 1, 2));
    EXPECT_EQ(-2, vamo_ipc_playback_send_finish(SLOTS));
    slot(0).state = P2P_SLOT_FREE;
    EXPECT_EQ(-2, vamo_ipc_playback_send_finish(0)) << "a slot given back";
    EXPECT_EQ(P2P_SLOT_FREE, slot(0).state.load()) << "stays free for the next phone";
    // The second slot is still streaming from SetUp, while the first was just freed.
    start_playback(1, P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO);
    EXPECT_EQ(0, vamo_ipc_playback_send_fragment_end(1, 1000, 1060));
    EXPECT_EQ(0, vamo_ipc_playback_send_finish(1));
    // Finishing ends the playback, not the session: the slot goes back to connected with no stream
    // flags.
    EXPECT_EQ(P2P_SLOT_CONNECTED, slot(1).state.load());
    EXPECT_EQ(0u, slot(1).flags.load());
    std::vector<uint8_t> chunk(320, 0x7f);
    vamo_ipc_audio_frame_t a{105, 8000, 16, 0, chunk.data(), 320, 0, 1};
    EXPECT_EQ(-6, vamo_ipc_playback_send_audio_frame(1, &a)) << "a thread outliving playback sends nothing";

    const auto msgs = sent_on(P2P_CH_CMD);
    ASSERT_EQ(2u, msgs.size());
    struct expect_t {
        uint16_t sub_op;
        std::vector<uint32_t> words;
    };
    // In the order of the calls, fragment end and then finish; 1000 and 1060 are the two times
    // passed to the fragment end.
    const expect_t want[] = {{6, {1, 6, 1000, 1060, 0}}, {0, {1, 3}}};
    for (size_t i = 0; i < msgs.size(); i++) {
        p2p_cmd_header_t h{};
        std::vector<uint32_t> words;
        read_cmd(msgs[i], &h, &words);
        EXPECT_EQ(HANDLE + 1, msgs[i].handle);
        EXPECT_EQ(P2P_CMD_MAGIC, h.magic);
        EXPECT_EQ(PB_REQ, h.req_id);
        EXPECT_EQ(P2P_CMD_DIR_REPLY, h.dir);
        EXPECT_EQ(P2P_CMD_PLAYBACK, h.cmd);
        EXPECT_EQ(want[i].sub_op, h.sub_op);
        EXPECT_EQ(want[i].words, words);
    }
}
