// The media channels' RTP packers: packet layouts by table, the per-client sequence counters,
// the Annex-B finder, the ADTS header, round trips through the unpackers, and a real x264 /
// x265 stream packed into an RTP dump that an independent python3 depacketizer rebuilds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "annexb_util.h"
#include "p2p_rtp.h"

namespace {

using bytes = std::vector<uint8_t>;

// Counters are process-wide and never reset: each test uses client indexes of its own.
enum test_client_e {
    CL_FIRST = 0,  // the first packets of every packer
    CL_LAST = P2P_RTP_CLIENT_MAX - 1,
    CL_VIDEO = 1,
    CL_AUDIO = 2,
    CL_ROUND = 3,
    CL_H264_STREAM = 4,
    CL_H265_STREAM = 5,
};

uint16_t seq_of(const uint8_t *p)
{
    return static_cast<uint16_t>(p[2] << 8 | p[3]);
}
// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
int marker_of(const uint8_t *p)
{
    return p[1] >> 7;
}
int pt_of(const uint8_t *p)
{
    return p[1] & 0x7f;
}

// A NAL unit of len bytes (header included) whose payload counts up, so any misplaced byte shows.
struct test_nal {
    // The unit's buf points into this vector, so the object has to outlive every use of n, and a
    // copy's n would still point at the original's bytes.
    bytes data;
    vamo_ipc_nalu_t n{};
    test_nal(int len, uint8_t h0, uint8_t h1 = 0x01)
    {
        data.resize(static_cast<size_t>(len));
        // The step of 7 is odd, so the pattern repeats only after 256 bytes: a copy that starts a
        // few bytes off, or a fragment length off, differs from what is expected.
        for (int i = 0; i < len; i++)
            data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
        data[0] = h0;
        // A one-byte unit has no second byte. For H.264 this byte is already payload; for H.265 it
        // is the second half of the header.
        if (len > 1)
            data[1] = h1;
        n.len = static_cast<uint32_t>(len);
        // The bits stay in their places instead of being shifted down: 0xE5 gives 0x80 here, 0x60
        // for the reference idc and 5 for the type. The packers get the fields in the form the
        // Annex-B reader delivers.
        n.forbidden_bit = h0 & 0x80;
        n.nal_reference_idc = h0 & 0x60;
        n.nal_unit_type = h0 & 0x1f;
        n.buf = data.data();
    }
};

// The absolute numbers expected here hold only while no other test packs for CL_FIRST or CL_LAST,
// and only for the first run in a process.
TEST(P2pRtp, FirstPacketsAndCountersPerPackerAndClient)
{
    uint8_t buf[P2P_RTP_VIDEO_PACKET_MAX + 200];
    int len = 0;
    test_nal h264(100, 0x65), h265(100, 0x26);
    uint8_t audio[320] = {};
    // First packets of client 0: H.264, H.265 and PCM count first (1), AAC writes then counts (0).
    ASSERT_EQ(vamo_ipc_pack_h264_rtp_pack(&h264.n, 0, P2P_RTP_SINGLE, buf, &len, 1, CL_FIRST), 0);
    EXPECT_EQ(seq_of(buf), 1);
    ASSERT_EQ(vamo_ipc_pack_h265_rtp_pack(&h265.n, 0, P2P_RTP_SINGLE, buf, &len, 1, CL_FIRST), 0);
    EXPECT_EQ(seq_of(buf), 1);
    ASSERT_EQ(vamo_ipc_pack_aac_rtp(audio, 100, &len, buf, CL_FIRST), 0);
    EXPECT_EQ(seq_of(buf), 0);
    EXPECT_EQ(be32(buf + 8), 0u);  // the AAC SSRC is its packet counter
    ASSERT_EQ(vamo_ipc_pack_pcm_rtp(audio, 320, 0x85, &len, buf, 1, CL_FIRST), 0);
    EXPECT_EQ(seq_of(buf), 1);
    // Each packer goes on from its own value; the AAC SSRC counts along.
    ASSERT_EQ(vamo_ipc_pack_h264_rtp_pack(&h264.n, 0, P2P_RTP_SINGLE, buf, &len, 1, CL_FIRST), 0);
    EXPECT_EQ(seq_of(buf), 2);
    ASSERT_EQ(vamo_ipc_pack_aac_rtp(audio, 100, &len, buf, CL_FIRST), 0);
    EXPECT_EQ(seq_of(buf), 1);
    EXPECT_EQ(be32(buf + 8), 1u);

    // The last client the module allows has counters of its own; indexes outside are refused
    // and use no number.
    for (int client : {-1, P2P_RTP_CLIENT_MAX}) {
        // The video packers refuse a client index with -1, the audio packers with -2.
        EXPECT_EQ(vamo_ipc_pack_h264_rtp_pack(&h264.n, 0, P2P_RTP_SINGLE, buf, &len, 1, client), -1) << client;
        EXPECT_EQ(vamo_ipc_pack_h265_rtp_pack(&h265.n, 0, P2P_RTP_SINGLE, buf, &len, 1, client), -1) << client;
        EXPECT_EQ(vamo_ipc_pack_aac_rtp(audio, 100, &len, buf, client), -2) << client;
        EXPECT_EQ(vamo_ipc_pack_pcm_rtp(audio, 320, 0x85, &len, buf, 1, client), -2) << client;
    }
    // Starting at 1 shows that neither the packets of client 0 nor the refused calls above moved
    // this client's counter.
    for (uint16_t want = 1; want <= 3; want++) {
        ASSERT_EQ(vamo_ipc_pack_h264_rtp_pack(&h264.n, 0, P2P_RTP_SINGLE, buf, &len, 1, CL_LAST), 0);
        EXPECT_EQ(seq_of(buf), want);
    }
    // A refused packet uses no number either.
    EXPECT_EQ(vamo_ipc_pack_h264_rtp_pack(&h264.n, 3, P2P_RTP_SINGLE, buf, &len, 1, CL_LAST), -1);
    // The packet refused just above was a single one with offset 3, and a single packet has to
    // start at offset 0. The three good ones before it used 1 to 3, so this one gets 4.
    ASSERT_EQ(vamo_ipc_pack_h264_rtp_pack(&h264.n, 0, P2P_RTP_SINGLE, buf, &len, 1, CL_LAST), 0);
    EXPECT_EQ(seq_of(buf), 4);
    // The 16-bit field wraps while the counter goes on.
    for (int i = 0; i < 65535; i++)
        ASSERT_EQ(vamo_ipc_pack_pcm_rtp(audio, 1, 0x85, &len, buf, 1, CL_LAST), 0);
    // The H.264 packets above did not move this client's PCM counter, so 65535 packets bring it
    // from 0 to exactly 65535. The next one makes it 65536, whose low 16 bits are 0.
    EXPECT_EQ(seq_of(buf), 65535);
    ASSERT_EQ(vamo_ipc_pack_pcm_rtp(audio, 1, 0x85, &len, buf, 1, CL_LAST), 0);
    EXPECT_EQ(seq_of(buf), 0);
}

struct video_case {
    const char *name;
    bool h265;
    int nal_len;
    int kind;
    // Counts payload bytes, without the NAL header: offset 1250 means NAL byte 1251 for H.264 (one
    // header byte) and 1252 for H.265 (two).
    int offset;
    int rc;
    int pkt_len;                  // when rc is 0
    int marker;
    std::vector<uint8_t> head;    // bytes from 12 on: payload / FU headers
    int payload_from;             // NAL byte the copied payload starts at
};

// A first or middle fragment carries exactly 1250 payload bytes, a last one what remains. The
// H.264 unit of 2600 has 2599 payload bytes, so a last fragment at 2500 carries 99 and is 12 + 2 +
// 99 = 113 long. A middle one at 1350 would need byte 2600 of the payload and is refused. A last
// one may be empty when the offset is exactly the payload's end, but not beyond it. In the FU
// header 0x80 marks the start and 0x40 the end: 0x85, 0x05 and 0x45 for type 5.
TEST(P2pRtp, VideoPacketsByKind)
{
    // NAL headers: H.264 0xE5 (forbidden bit set, NRI 3, IDR): the forbidden bit goes out 0.
    // H.265 0x26 0x01 (IDR_W_RADL, type 19) -> payload header 0x62 0x01, FU type 19.
    const video_case cases[] = {
        {"h264 single 1250", false, 1250, P2P_RTP_SINGLE, 0, 0, 1262, 1, {0x65}, 1},
        {"h264 single 1", false, 2, P2P_RTP_SINGLE, 0, 0, 14, 1, {0x65}, 1},
        {"h264 first", false, 2600, P2P_RTP_FU_FIRST, 0, 0, 1264, 0, {0x7c, 0x85}, 1},
        {"h264 middle", false, 2600, P2P_RTP_FU_MIDDLE, 1250, 0, 1264, 0, {0x7c, 0x05}, 1251},
        {"h264 last", false, 2600, P2P_RTP_FU_LAST, 2500, 0, 2600 + 13 - 2500, 1, {0x7c, 0x45}, 2501},
        {"h264 empty last", false, 1251, P2P_RTP_FU_LAST, 1250, 0, 14, 1, {0x7c, 0x45}, 1251},
        {"h264 single offset", false, 100, P2P_RTP_SINGLE, 1, -1, 0, 0, {}, 0},
        {"h264 first offset", false, 2600, P2P_RTP_FU_FIRST, 1250, -1, 0, 0, {}, 0},
        {"h264 one byte", false, 1, P2P_RTP_SINGLE, 0, -1, 0, 0, {}, 0},
        {"h264 kind 4", false, 2600, 4, 0, -1, 0, 0, {}, 0},
        {"h264 first short", false, 1250, P2P_RTP_FU_FIRST, 0, -1, 0, 0, {}, 0},
        {"h264 middle past end", false, 2600, P2P_RTP_FU_MIDDLE, 1350, -1, 0, 0, {}, 0},
        {"h264 last past end", false, 2600, P2P_RTP_FU_LAST, 2600, -1, 0, 0, {}, 0},
        {"h264 single too big", false, 1300, P2P_RTP_SINGLE, 0, -1, 0, 0, {}, 0},
        {"h265 single 1252", true, 1252, P2P_RTP_SINGLE, 0, 0, 1264, 1, {0x26, 0x01}, 2},
        {"h265 first", true, 2502, P2P_RTP_FU_FIRST, 0, 0, 1265, 0, {0x62, 0x01, 0x93}, 2},
        {"h265 middle", true, 2502, P2P_RTP_FU_MIDDLE, 1250, 0, 1265, 0, {0x62, 0x01, 0x13}, 1252},
        {"h265 empty last", true, 2502, P2P_RTP_FU_LAST, 2500, 0, 15, 1, {0x62, 0x01, 0x53}, 2502},
        {"h265 middle past end", true, 2501, P2P_RTP_FU_MIDDLE, 1250, -1, 0, 0, {}, 0},
    };
    uint8_t buf[P2P_RTP_VIDEO_PACKET_MAX + 64];
    for (const video_case &c : cases) {
        SCOPED_TRACE(c.name);
        test_nal nal(c.nal_len, c.h265 ? 0x26 : 0xE5);
        // The fill makes a write behind the packet visible in the last check of the loop.
        memset(buf, 0xAA, sizeof buf);
        // A value no packer reports, so a refusal that touches the length shows.
        int len = -5;
        // The frame time is wider than 32 bits on purpose, so that the cut to the RTP timestamp
        // field is tested.
        int rc = c.h265 ? vamo_ipc_pack_h265_rtp_pack(&nal.n, c.offset, c.kind, buf, &len, 0x1234567890ull, CL_VIDEO)
                        : vamo_ipc_pack_h264_rtp_pack(&nal.n, c.offset, c.kind, buf, &len, 0x1234567890ull, CL_VIDEO);
        ASSERT_EQ(rc, c.rc);
        if (rc != 0) {
            EXPECT_EQ(len, -5);  // nothing reported
            continue;
        }
        ASSERT_EQ(len, c.pkt_len);
        EXPECT_EQ(buf[0], 0x80);
        EXPECT_EQ(marker_of(buf), c.marker);
        EXPECT_EQ(pt_of(buf), c.h265 ? 95 : 96);
        EXPECT_EQ(be32(buf + 4), 0x34567890u);  // low 32 bits of the frame time
        EXPECT_EQ(be32(buf + 8), 10u);
        EXPECT_EQ(bytes(buf + 12, buf + 12 + c.head.size()), c.head);
        // What is left behind the RTP header and the payload or FU headers. For the first H.264
        // fragment it is 1264 - 12 - 2 = 1250, compared with the NAL bytes from 1 on.
        size_t body = static_cast<size_t>(len) - 12 - c.head.size();
        EXPECT_EQ(bytes(buf + 12 + c.head.size(), buf + len),
                  bytes(nal.data.begin() + c.payload_from, nal.data.begin() + c.payload_from + static_cast<long>(body)));
        EXPECT_EQ(buf[len], 0xAA);  // nothing written past the packet
    }
}

// PCM packets are the 12-byte RTP header and the samples, so 1414 bytes make 1426. AAC has 4 more
// bytes for the AU header section, so 1416 make 1432. One byte more than these largest inputs is
// refused.
TEST(P2pRtp, AudioPackets)
{
    struct audio_case {
        const char *name;
        bool aac;
        int codec;
        int len;
        int rc;
        int pkt_len;
        int pt;
        // Not compared for AAC, whose SSRC moves with its packet counter.
        uint32_t ssrc;  // PCM only
        int marker;
    } const cases[] = {
        {"mu-law 320", false, 0x85, 320, 0, 332, 0, 11, 0},
        {"A-law", false, 0x86, 160, 0, 172, 8, 11, 0},
        {"PCM", false, 0x81, 640, 0, 652, 99, 11, 0},
        {"PCM largest", false, 0x81, 1414, 0, 1426, 99, 11, 0},
        {"PCM too long", false, 0x81, 1415, -2, 0, 0, 0, 0},
        {"AAC 100", true, 0, 100, 0, 116, 97, 0, 1},
        {"AAC largest", true, 0, 1416, 0, 1432, 97, 0, 1},
        {"AAC too long", true, 0, 1417, -2, 0, 0, 0, 0},
        {"AAC empty", true, 0, 0, -2, 0, 0, 0, 0},
    };
    uint8_t in[1500], buf[1600], out[1600];
    for (int i = 0; i < 1500; i++)
        in[i] = static_cast<uint8_t>(i * 13 + 1);
    for (const audio_case &c : cases) {
        SCOPED_TRACE(c.name);
        int len = -5;
        int rc = c.aac ? vamo_ipc_pack_aac_rtp(in, c.len, &len, buf, CL_AUDIO)
                       : vamo_ipc_pack_pcm_rtp(in, c.len, c.codec, &len, buf, 0x100000007ull, CL_AUDIO);
        ASSERT_EQ(rc, c.rc);
        // Checked for refusals too: unlike the video packers, which leave the length alone, the
        // audio packers set it to 0.
        ASSERT_EQ(len, c.pkt_len);
        if (rc != 0)
            continue;
        EXPECT_EQ(buf[0], 0x80);
        EXPECT_EQ(pt_of(buf), c.pt);
        EXPECT_EQ(marker_of(buf), c.marker);
        int got = 0;
        if (c.aac) {
            // The AAC packer is given no time, and its timestamp field is 0.
            EXPECT_EQ(be32(buf + 4), 0u);
            EXPECT_EQ(buf[12], 0x00);
            // 0x0010 is the length of the AU headers in bits: one header of 16 bits follows.
            EXPECT_EQ(buf[13], 0x10);
            // The AU size takes the upper 13 bits of its header and the index the lower 3, which
            // are 0.
            EXPECT_EQ(buf[14] << 8 | buf[15], c.len << 3);
            ASSERT_EQ(vamo_ipc_unpack_aac_rtp(buf, len, out, &got), 0);
        } else {
            // The low 32 bits of the time 0x100000007 passed above.
            EXPECT_EQ(be32(buf + 4), 7u);
            EXPECT_EQ(be32(buf + 8), c.ssrc);
            ASSERT_EQ(vamo_ipc_unpack_pcm_rtp(buf, len, out, &got), 0);
        }
        EXPECT_EQ(bytes(out, out + got), bytes(in, in + c.len));
    }
    // AU header bytes of a 100-byte frame.
    int len = 0;
    ASSERT_EQ(vamo_ipc_pack_aac_rtp(in, 100, &len, buf, CL_AUDIO), 0);
    // 100 << 3 is 800, or 0x0320.
    EXPECT_EQ(buf[14], 0x03);
    EXPECT_EQ(buf[15], 0x20);
    // The AAC unpacker wants the packet to be exactly its AU; the PCM one a whole header.
    int got = 0;
    // The AU header still says 100 bytes while only 99 follow.
    EXPECT_EQ(vamo_ipc_unpack_aac_rtp(buf, len - 1, out, &got), -1);
    // One byte less than the RTP header and the AU header section together.
    EXPECT_EQ(vamo_ipc_unpack_aac_rtp(buf, 15, out, &got), -1);
    EXPECT_EQ(vamo_ipc_unpack_aac_rtp(nullptr, len, out, &got), -2);
    EXPECT_EQ(vamo_ipc_unpack_pcm_rtp(buf, 11, out, &got), -2);
    // A bare RTP header is a good packet with an empty payload. The buffer still holds the AAC
    // packet, so the PCM unpacker does not go by the payload type here.
    ASSERT_EQ(vamo_ipc_unpack_pcm_rtp(buf, 12, out, &got), 0);
    EXPECT_EQ(got, 0);
}

// The length found includes the unit's own start code and ends where the next start code begins. A
// zero in front of 0 0 1 belongs to that next code: the first case gives 4 + 4 = 8, the second 4 +
// 3 = 7. With five leading zeros the unit starts at offset 2, as just three of them are part of
// the 4-byte code. A start code with no byte behind it does not count as a unit.
TEST(P2pRtp, AnnexBFinder)
{
    struct finder_case {
        const char *name;
        bytes data;
        int offset;
        int nal_len;
    } const cases[] = {
        {"4-byte then 3-byte", {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x68, 9}, 0, 8},
        {"4-byte then 4-byte", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 9}, 0, 7},
        {"3-byte to the end", {0, 0, 1, 0x65, 1, 2, 3}, 0, 7},
        {"leading bytes", {7, 7, 0, 0, 1, 0x41, 5, 6}, 2, 6},
        {"leading zeros", {0, 0, 0, 0, 0, 1, 0x41, 5}, 2, 6},
        {"no start code", {1, 2, 3, 4, 5, 6, 7, 8}, -1, 0},
        {"start code in the last 3 bytes", {9, 9, 9, 9, 0, 0, 1}, -1, 0},
        {"too short", {0, 0, 1}, -1, 0},
    };
    for (const finder_case &c : cases) {
        SCOPED_TRACE(c.name);
        int nal_len = 0;
        EXPECT_EQ(vamo_ipc_get_nal_offset(c.data.data(), static_cast<int>(c.data.size()), &nal_len), c.offset);
        // The length has a meaning only when a unit was found.
        if (c.offset >= 0) {
            EXPECT_EQ(nal_len, c.nal_len);
        }
    }
    int nal_len = 0;
    EXPECT_EQ(vamo_ipc_get_nal_offset(nullptr, 10, &nal_len), -1);

    struct nalu_case {
        const char *name;
        bytes data;
        int rc;
        int sc;
        // Without the start code, unlike the length the finder returns: 0 0 0 1 and three bytes
        // give 3.
        uint32_t len;
        int forbidden, nri, type;
    } const nalus[] = {
        {"4-byte SPS", {0, 0, 0, 1, 0x67, 0x42, 0}, 0, 4, 3, 0, 0x60, 7},
        {"3-byte slice", {0, 0, 1, 0x41, 9}, 0, 3, 2, 0, 0x40, 1},
        {"forbidden bit", {0, 0, 1, 0xE5, 9}, 0, 3, 2, 0x80, 0x60, 5},
        {"no start code", {0, 1, 0, 0x41, 9}, -1, 0, 0, 0, 0, 0},
        {"three bytes", {0, 0, 1}, -1, 0, 0, 0, 0, 0},
        {"start code only", {0, 0, 0, 1}, -1, 0, 0, 0, 0, 0},
    };
    for (const nalu_case &c : nalus) {
        SCOPED_TRACE(c.name);
        bytes d = c.data;
        vamo_ipc_nalu_t n{};
        ASSERT_EQ(vamo_ipc_get_annexb_nalu(&n, d.data(), static_cast<int>(d.size())), c.rc);
        if (c.rc != 0)
            continue;
        EXPECT_EQ(n.startcodeprefix_len, c.sc);
        EXPECT_EQ(n.len, c.len);
        EXPECT_EQ(n.forbidden_bit, c.forbidden);
        EXPECT_EQ(n.nal_reference_idc, c.nri);
        EXPECT_EQ(n.nal_unit_type, c.type);
        // Nothing is copied: the unit points into the caller's data, which has to stay in place
        // while the unit is in use.
        EXPECT_EQ(n.buf, d.data() + c.sc);
    }
    // Longer than the largest frame the ring buffer holds (none set up: the default).
    bytes big(P2P_RTP_FRAME_MAX_DEFAULT + 1, 0);
    // Turns the zeros into a 3-byte start code with a unit behind it, so the size is what decides
    // between the next two calls. The limit counts the start code too: one byte over it is
    // refused, exactly at it is accepted.
    big[2] = 1;
    vamo_ipc_nalu_t n{};
    EXPECT_EQ(vamo_ipc_get_annexb_nalu(&n, big.data(), static_cast<int>(big.size())), -1);
    EXPECT_EQ(vamo_ipc_get_annexb_nalu(&n, big.data(), static_cast<int>(big.size()) - 1), 0);

    vamo_ipc_nalu_t *a = vamo_ipc_nalu_alloc();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->len, 0u);
    EXPECT_EQ(a->buf[0], 0);
    // Reading the last byte shows that the buffer is as large as the largest frame and zeroed to
    // its end.
    EXPECT_EQ(a->buf[P2P_RTP_FRAME_MAX_DEFAULT - 1], 0);
    ASSERT_EQ(vamo_ipc_get_annexb_nalu(a, big.data(), 10), 0);  // buf now points into the frame
    vamo_ipc_nalu_release(a);                                   // and the own buffer is still freed
    vamo_ipc_nalu_release(nullptr);
}

TEST(P2pRtp, AdtsHeader)
{
    vamo_ipc_adts_header_t h{};
    // AAC LC, 44.1 kHz (index 4), stereo, 371 bytes, MPEG-4, no CRC, fullness 0x7FF, one block.
    const uint8_t lc[7] = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
    // The 13-bit frame length spans three bytes: the low 2 bits of 0x80 are 0, 0x2E << 3 is 368
    // and the top 3 bits of 0x7F are 3, together 371.
    ASSERT_EQ(vamo_ipc_parse_adts_header(lc, &h), 0);
    // The field reads 0 after a good parse although the header starts with 0xFFF; whether the sync
    // word matched is told by the return value.
    EXPECT_EQ(h.syncword, 0u);
    EXPECT_EQ(h.id, 0u);
    EXPECT_EQ(h.layer, 0u);
    EXPECT_EQ(h.protection_absent, 1u);
    EXPECT_EQ(h.profile, 1u);
    EXPECT_EQ(h.sf_index, 4u);
    EXPECT_EQ(h.channel_configuration, 2u);
    EXPECT_EQ(h.aac_frame_length, 371u);
    EXPECT_EQ(h.adts_buffer_fullness, 0x7FFu);
    EXPECT_EQ(h.no_raw_data_blocks_in_frame, 0u);
    vamo_ipc_show_adts_info(&h);
    const uint8_t not_adts[7] = {0xFF, 0xE1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
    // 0xE1 breaks the 12 sync bits (0xFFE instead of 0xFFF). That gives -1, while a null argument
    // gives -2.
    EXPECT_EQ(vamo_ipc_parse_adts_header(not_adts, &h), -1);
    EXPECT_EQ(vamo_ipc_parse_adts_header(nullptr, &h), -2);
    EXPECT_EQ(vamo_ipc_parse_adts_header(lc, nullptr), -2);

    // Built headers parse back to the fields they were built from.
    struct comb_case {
        // The limits follow from the field widths: profile 2 bits, frequency index 4, channels 3,
        // length 13, so 3, 15, 7 and 8191 are the largest values. The length includes the header,
        // which makes 7 the smallest.
        int profile, sf, ch, len, rc;
    } const combs[] = {
        {1, 11, 1, 7, 0},   {1, 4, 2, 371, 0},  {3, 15, 7, 8191, 0}, {0, 0, 0, 2048, 0},
        {1, 11, 1, 6, -2},  {1, 11, 1, 8192, -2}, {4, 11, 1, 100, -2}, {1, 16, 1, 100, -2}, {1, 11, 8, 100, -2},
    };
    for (const comb_case &c : combs) {
        SCOPED_TRACE(c.len);
        uint8_t out[7] = {};
        ASSERT_EQ(vamo_ipc_comb_adts_header(c.profile, c.sf, c.ch, c.len, out), c.rc);
        if (c.rc != 0)
            continue;
        EXPECT_EQ(out[0], 0xFF);
        // The rest of the sync word, then the ID bit set, layer 0 and no CRC: 0xF1 with the ID bit
        // added, which is why id reads back as 1.
        EXPECT_EQ(out[1], 0xF9);
        EXPECT_EQ(out[6], 0xFC);
        ASSERT_EQ(vamo_ipc_parse_adts_header(out, &h), 0);
        EXPECT_EQ(h.id, 1u);
        EXPECT_EQ(h.profile, uint32_t(c.profile));
        EXPECT_EQ(h.sf_index, uint32_t(c.sf));
        EXPECT_EQ(h.channel_configuration, uint32_t(c.ch));
        EXPECT_EQ(h.aac_frame_length, uint32_t(c.len));
        EXPECT_EQ(h.adts_buffer_fullness, 0x7FFu);
    }
    EXPECT_EQ(vamo_ipc_comb_adts_header(1, 11, 1, 100, nullptr), -2);
}

// ---- whole frames -------------------------------------------------------------------------------

struct packet_log {
    // The one buffer in which the packer builds packet after packet; pack_stream owns it, so it is
    // valid only during that call.
    uint8_t *buf;
    std::vector<bytes> packets;
};

// Called for each finished packet. It has to copy the bytes, since the next packet is built in the
// same buffer.
int collect(void *ctx, int len)
{
    auto *log = static_cast<packet_log *>(ctx);
    log->packets.emplace_back(log->buf, log->buf + len);
    return 0;
}

// Every NAL unit of an Annex-B stream as the media channels send it.
bool pack_stream(bool h265, bytes &stream, int client, uint64_t time, std::vector<bytes> *packets)
{
    uint8_t buf[P2P_RTP_VIDEO_PACKET_MAX];
    packet_log log{buf, {}};
    int pos = 0, total = static_cast<int>(stream.size());
    // Four bytes are the least that can hold a start code and one byte of a unit.
    while (total - pos >= 4) {
        int nal_len = 0;
        int off = vamo_ipc_get_nal_offset(stream.data() + pos, total - pos, &nal_len);
        // No further start code: the remaining bytes are dropped and this is no error, so callers
        // compare the result with the input to notice a loss.
        if (off < 0)
            break;
        vamo_ipc_nalu_t n{};
        if (vamo_ipc_get_annexb_nalu(&n, stream.data() + pos + off, nal_len) != 0)
            return false;
        // Cuts the unit into a single packet or fragments and hands each to collect. On a failure
        // the caller's packet list is left as it was.
        if (p2p_rtp_pack_nalu(h265, &n, time, client, buf, collect, &log) != 0)
            return false;
        // The offset is relative to pos, and the length covers the start code, so pos lands on the
        // next unit's start code.
        pos += off + nal_len;
    }
    *packets = std::move(log.packets);
    return true;
}

TEST(P2pRtp, FrameRoundTripsThroughTheUnpacker)
{
    // SPS, PPS and slices around the single / fragment borders, one of them in a 3-byte start code.
    bytes frame;
    auto add = [&](int len, uint8_t h, bool four) {
        frame.insert(frame.end(), four ? std::initializer_list<uint8_t>{0, 0, 0, 1} : std::initializer_list<uint8_t>{0, 0, 1});
        test_nal n(len, h);
        frame.insert(frame.end(), n.data.begin(), n.data.end());
    };
    add(12, 0x67, true);
    add(4, 0x68, true);
    // 1250 bytes is the largest unit sent whole here. One of 1251 has 1250 payload bytes, which
    // fill the first fragment, so an empty last one has to follow to carry the end bit.
    add(1250, 0x65, true);
    add(1251, 0x65, false);
    add(3751, 0x65, true);
    add(5000, 0x41, true);
    std::vector<bytes> pkts;
    ASSERT_TRUE(pack_stream(false, frame, CL_ROUND, 90000, &pkts));
    // 1 + 1 + 1 + 2 (the last one empty) + 3 + 4 packets.
    ASSERT_EQ(pkts.size(), 12u);
    EXPECT_EQ(pkts[4].size(), 14u);
    // The unit of 3751 has 3750 payload bytes, three full fragments; its last one is full, not
    // followed by an empty one.
    EXPECT_EQ(pkts[7].size(), 12u + 2 + 1250);
    // The unit of 5000 has 4999 payload bytes: three times 1250 and a last fragment of 1249.
    EXPECT_EQ(pkts[11].size(), 12u + 2 + 1249);
    // The unpacker writes 4-byte start codes, so the one 3-byte code makes the output longer than
    // the input; the extra room covers that.
    bytes out(frame.size() + 64);
    int out_len = 0;
    uint16_t seq0 = seq_of(pkts[0].data());
    for (size_t i = 0; i < pkts.size(); i++) {
        const bytes &p = pkts[i];
        EXPECT_EQ(seq_of(p.data()), uint16_t(seq0 + i));
        EXPECT_EQ(be32(p.data() + 4), 90000u);
        // out_len is both the write position and the result: each call appends behind what the
        // calls before it wrote, so the packets have to come in order and it starts at 0.
        ASSERT_EQ(vamo_ipc_unpack_h264_rtp(p.data(), static_cast<int>(p.size()), out.data(), &out_len,
                                           static_cast<int>(out.size())), 0) << i;
    }
    out.resize(static_cast<size_t>(out_len));
    EXPECT_EQ(out, annexb_normalized(frame));

    // The unpacker refuses a single NAL without the marker, unknown types, and never writes
    // past its buffer.
    bytes single = pkts[0];
    single[1] &= 0x7f;
    out_len = 0;
    bytes small(16);
    EXPECT_EQ(vamo_ipc_unpack_h264_rtp(single.data(), static_cast<int>(single.size()), small.data(), &out_len, 16), -1);
    bytes stap = pkts[0];
    stap[12] = 0x78;  // STAP-A
    EXPECT_EQ(vamo_ipc_unpack_h264_rtp(stap.data(), static_cast<int>(stap.size()), small.data(), &out_len, 16), -1);
    // Fits only because the two refused packets left out_len at 0.
    EXPECT_EQ(vamo_ipc_unpack_h264_rtp(pkts[0].data(), static_cast<int>(pkts[0].size()), small.data(), &out_len, 16), 0);
    EXPECT_EQ(out_len, 16);  // 4 + 12 bytes: exactly full
    // The buffer is full: this unit would need 4 + 4 more bytes, and the refusal leaves the length
    // alone.
    EXPECT_EQ(vamo_ipc_unpack_h264_rtp(pkts[1].data(), static_cast<int>(pkts[1].size()), small.data(), &out_len, 16), -1);
    EXPECT_EQ(out_len, 16);
    EXPECT_EQ(vamo_ipc_unpack_h264_rtp(pkts[0].data(), 11, small.data(), &out_len, 16), -1);
}

// ---- an independent depacketizer ---------------------------------------------------------------

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char chunk[4096];
    size_t n;
    // Reads to the end of the output before pclose, so that the command is not cut off while it
    // still writes.
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    // The note added to the output makes an exact comparison with it fail, and shows up in the
    // failure message.
    if (pclose(p) != 0)
        out += "\n(exit non-zero)";
    return out;
}

bytes read_file(const std::filesystem::path &p)
{
    // A file that cannot be opened gives an empty vector, not an error; the callers' comparisons
    // catch that.
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// rtpdump ("#!rtpplay1.0"): a text line, a 16-byte file header, then per packet its length with
// the 8-byte record header, the packet length and a millisecond offset, all big-endian.
void write_rtpdump(const std::filesystem::path &path, const std::vector<bytes> &packets)
{
    std::ofstream f(path, std::ios::binary);
    f << "#!rtpplay1.0 127.0.0.1/5004\n";
    const char file_header[16] = {};
    f.write(file_header, sizeof file_header);
    uint32_t ms = 0;
    for (const bytes &p : packets) {
        // Both lengths have to fit 16 bits; the caller checks each packet against
        // P2P_RTP_VIDEO_PACKET_MAX first. A packet of 1264 bytes gets a record length of 1272
        // (0x04F8).
        uint16_t rec = static_cast<uint16_t>(p.size() + 8), plen = static_cast<uint16_t>(p.size());
        const uint8_t h[8] = {uint8_t(rec >> 8), uint8_t(rec), uint8_t(plen >> 8), uint8_t(plen),
                              uint8_t(ms >> 24), uint8_t(ms >> 16), uint8_t(ms >> 8), uint8_t(ms)};
        f.write(reinterpret_cast<const char *>(h), sizeof h);
        f.write(reinterpret_cast<const char *>(p.data()), static_cast<std::streamsize>(p.size()));
        // A plain count that keeps the records in order, not related to the RTP timestamps.
        ms++;
    }
}

struct stream_case {
    const char *name;
    bool h265;
    int client;
    // Options for ffmpeg. They have to turn the access unit delimiters on, as the test cuts the
    // stream into frames at them.
    const char *encoder;
    // The whole output of ffprobe, newline included: codec, width, height and number of decoded
    // frames.
    const char *probe;
};

// Found by GoogleTest through the argument's type; without it the parameter would be printed as
// raw bytes.
void PrintTo(const stream_case &c, std::ostream *os)
{
    *os << c.name;
}

class P2pRtpStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(P2pRtpStream, RealStreamRebuiltByAnIndependentDepacketizer)
{
    namespace fs = std::filesystem;
    const stream_case &c = GetParam();
    // The process id and the case name keep runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("p2p-rtp-" + std::to_string(getpid()) + "-" + c.name);
    fs::create_directories(dir);
    fs::path src = dir / "in.es", dump = dir / "out.rtpdump", rebuilt = dir / "rebuilt.es";
    std::string err = run(std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=15 "
                                      "-frames:v 20 -pix_fmt yuv420p ") + c.encoder + " " + src.string() + " 2>&1");
    bytes in = read_file(src);
    // Stops here when ffmpeg is missing or lacks the encoder, with its error output as the reason.
    ASSERT_GT(in.size(), 10000u) << "ffmpeg made no stream: " << err;

    // Frame by frame as the media thread does it: every packet of a frame carries its time.
    // Frames are cut at the access unit delimiters the encoders were asked for.
    std::vector<size_t> starts;
    // The NAL types of the access unit delimiter, 35 in H.265 and 9 in H.264.
    int aud_type = c.h265 ? 35 : 9;
    for (size_t i = 0; i + 4 < in.size(); i++) {
        // H.265 keeps the type in bits 1 to 6 of the first header byte, H.264 in the low 5 bits.
        // The loop's bound keeps i + 3 inside the stream.
        int type = c.h265 ? (in[i + 3] & 0x7e) >> 1 : in[i + 3] & 0x1f;
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && type == aud_type)
            starts.push_back(i > 0 && in[i - 1] == 0 ? i - 1 : i);
    }
    ASSERT_EQ(starts.size(), 20u);
    // The stream's end closes the last frame, so that frame k always reaches from starts[k] to
    // starts[k + 1].
    starts.push_back(in.size());
    std::vector<bytes> all;
    for (size_t k = 0; k + 1 < starts.size(); k++) {
        bytes frame(in.begin() + static_cast<long>(starts[k]), in.begin() + static_cast<long>(starts[k + 1]));
        std::vector<bytes> pkts;
        // 6000 ticks are one frame at 15 frames per second on the 90 kHz RTP video clock.
        ASSERT_TRUE(pack_stream(c.h265, frame, c.client, 6000 * k, &pkts)) << k;
        all.insert(all.end(), pkts.begin(), pkts.end());
    }
    size_t fragments = 0;
    for (const bytes &p : all) {
        ASSERT_LE(p.size(), size_t(P2P_RTP_VIDEO_PACKET_MAX));
        // 49 is the fragmentation unit type of H.265 and 28 (FU-A) that of H.264, read from the
        // first byte behind the RTP header.
        fragments += c.h265 ? ((p[12] >> 1) & 0x3f) == 49 : (p[12] & 0x1f) == 28;
    }
    EXPECT_GT(fragments, 4u);  // the key frames are cut into fragments
    write_rtpdump(dump, all);

    std::string check = run("python3 " MONITOR_SOURCE_DIR "/tests/ipc_p2p_rtp/rtp_depack.py " +
                            std::string(c.h265 ? "h265 " : "h264 ") + dump.string() + " " + rebuilt.string() + " " +
                            src.string() + " 2>&1");
    EXPECT_NE(check.find("nal units equal"), std::string::npos) << check;
    // Compared in normalized form, since the rebuilt stream need not have the start code lengths
    // the encoder chose.
    EXPECT_EQ(read_file(rebuilt), annexb_normalized(in));
    // Decoding the rebuilt stream and counting its frames shows that a decoder gets all 20 out of
    // it.
    std::string probe = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + rebuilt.string());
    EXPECT_EQ(probe, c.probe);
    std::string first = run("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,pict_type "
                            "-read_intervals %+#1 -of csv=p=0 " + rebuilt.string());
    // The first decoded frame has to be a key frame of type I; only the start of the line is
    // compared, as ffprobe may add more fields behind it.
    EXPECT_EQ(first.substr(0, 3), "1,I") << first;
    // A failed ASSERT above returns earlier and leaves the files in place for a look.
    fs::remove_all(dir);
}

const stream_case STREAMS[] = {
    {"h264", false, CL_H264_STREAM, "-c:v libx264 -g 10 -x264-params aud=1 -f h264", "h264,640,360,20\n"},
    {"h265", true, CL_H265_STREAM, "-c:v libx265 -g 10 -x265-params aud=1:log-level=error -f hevc",
     "hevc,640,360,20\n"},
};
// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, P2pRtpStream, ::testing::ValuesIn(STREAMS),
                         [](const ::testing::TestParamInfo<stream_case> &i) { return std::string(i.param.name); });

}  // namespace
