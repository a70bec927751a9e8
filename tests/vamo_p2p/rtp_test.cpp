// RTP and RTCP readers: every length, CSRC list, extension and padding is checked against the
// datagram; generic NACKs expand to distinct sequence numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vamo_p2p/vamo_rtp.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds a 12-byte fixed header that starts with b0, which holds the version, padding and
// extension flags and the CSRC count. After it come extra bytes of 0x11 and then tail, so a row
// can put an extension or a padding count at the very end. The other header fields are constants
// that the test below reads back.
bytes rtp(uint8_t b0, size_t extra, std::initializer_list<uint8_t> tail = {})
{
    bytes p = {b0, 0x80, 0x12, 0x34, 0, 0, 0x1f, 0x40, 0xca, 0xfe, 0xba, 0xbe};
    p.insert(p.end(), extra, 0x11);
    p.insert(p.end(), tail);
    return p;
}

TEST(RtpParse, ChecksEveryLengthBeforeUse)
{
    struct row {
        const char *name;
        bytes pkt;
        int rc;
        size_t header_len, payload_len, padding_len;
    };
    // Columns after the packet are the return code and the three lengths. With 0x82 the count is
    // 2, so the header is 12 + 2 * 4 = 20 bytes and 5 of the 13 extra bytes remain. The one-word
    // extension adds 4 + 4 bytes, also giving 20. In the last row one byte is left after the
    // extension, so a padding count of 6 is refused.
    const row rows[] = {
        {"plain", rtp(0x80, 20), 0, 12, 20, 0},
        {"empty payload", rtp(0x80, 0), 0, 12, 0, 0},
        {"short", bytes(11, 0x80), -1, 0, 0, 0},
        {"version 1", rtp(0x40, 4), -1, 0, 0, 0},
        {"two CSRCs", rtp(0x82, 8 + 5), 0, 20, 5, 0},
        {"CSRC list past the end", rtp(0x83, 8), -1, 0, 0, 0},
        {"extension of one word", rtp(0x90, 0, {0xbe, 0xde, 0, 1, 1, 2, 3, 4, 9, 9}), 0, 20, 2, 0},
        {"extension header cut", rtp(0x90, 0, {0xbe, 0xde}), -1, 0, 0, 0},
        {"extension length past the end", rtp(0x90, 0, {0xbe, 0xde, 0, 2, 1, 2, 3, 4}), -1, 0, 0, 0},
        {"padding of 3", rtp(0xa0, 4, {0, 0, 3}), 0, 12, 4, 3},
        {"padding is the whole rest", rtp(0xa0, 0, {0, 0, 3}), 0, 12, 0, 3},
        {"padding count 0", rtp(0xa0, 4, {0}), -1, 0, 0, 0},
        {"padding larger than the rest", rtp(0xa0, 1, {9}), -1, 0, 0, 0},
        {"padding flag, no byte left", rtp(0xa0, 0), -1, 0, 0, 0},
        {"padding reaching into the extension", rtp(0xb0, 0, {0xbe, 0xde, 0, 1, 1, 2, 3, 4, 6}), -1, 0, 0, 0},
    };
    for (const row &r : rows) {
        vamo_p2p_rtp_header_t h{};
        EXPECT_EQ(vamo_p2p_rtp_parse(r.pkt.data(), r.pkt.size(), &h), r.rc) << r.name;
        // A refused packet has only its return code checked; the zero lengths in those rows are
        // fillers.
        if (r.rc != 0)
            continue;
        EXPECT_EQ(h.header_len, r.header_len) << r.name;
        EXPECT_EQ(h.payload_len, r.payload_len) << r.name;
        EXPECT_EQ(h.padding_len, r.padding_len) << r.name;
        // The three parts must cover the datagram exactly, with no byte lost or counted twice.
        EXPECT_EQ(h.header_len + h.payload_len + h.padding_len, r.pkt.size()) << r.name;
        EXPECT_EQ(h.seq, 0x1234) << r.name;
        EXPECT_EQ(h.timestamp, 0x1f40u) << r.name;
        EXPECT_EQ(h.ssrc, 0xcafebabeu) << r.name;
    }
}

TEST(RtpSession, WritesHeadersWithWrappingNumbers)
{
    vamo_p2p_rtp_session rs;
    // The first sequence number is 0xffff, so the second successful write has to wrap.
    vamo_p2p_rtp_session_init(&rs, 102, 0x01020304, 0xffff);
    uint8_t buf[12];
    // A successful write returns the sequence number it used. The timestamp passed here is wider
    // than the 32-bit header field.
    EXPECT_EQ(vamo_p2p_rtp_session_write(&rs, buf, sizeof buf, 1, 0x1'0000'0005ull), 0xffff);
    EXPECT_EQ(vamo_p2p_rtp_session_write(&rs, buf, 11, 0, 0), -1);  // short buffer uses no number
    // Getting 0 here shows both the wrap after 0xffff and that the refused write in between did
    // not advance the counter.
    EXPECT_EQ(vamo_p2p_rtp_session_write(&rs, buf, sizeof buf, 0, 7), 0);
    vamo_p2p_rtp_header_t h;
    ASSERT_EQ(vamo_p2p_rtp_parse(buf, sizeof buf, &h), 0);
    EXPECT_EQ(h.payload_type, 102);
    EXPECT_EQ(h.marker, 0);
    EXPECT_EQ(h.seq, 0);
    EXPECT_EQ(h.timestamp, 7u);
    EXPECT_EQ(h.ssrc, 0x01020304u);
}

TEST(Rtcp, SortsByPacketType)
{
    struct row {
        bytes d;
        int rtcp;
    };
    // Packet types 192, 195, 200, 205 and 207 count as RTCP, while 208, 96 and 0 do not. The last
    // row fails on the datagram itself: 3 bytes are too few, and first bytes 0x40 and 22 carry
    // version 1 and 0 instead of 2.
    const row rows[] = {
        {{0x80, 200, 0, 0}, 1}, {{0x81, 205, 0, 2}, 1}, {{0x80, 207, 0, 0}, 1}, {{0x80, 192, 0, 0}, 1},
        {{0x80, 195, 0, 0}, 1}, {{0x80, 208, 0, 0}, 0}, {{0x80, 0, 0, 0}, 0},   {{0x80, 96, 0, 0}, 0},
        {{0x80, 200, 0}, 0},    {{0x40, 200, 0, 0}, 0}, {{22, 254, 253, 0}, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(vamo_p2p_rtcp_is_rtcp(r.d.data(), r.d.size()), r.rtcp) << int(r.d[1]);
}

TEST(Rtcp, HeaderLengthAndPaddingChecked)
{
    vamo_p2p_rtcp_header_t h;
    bytes rr = {0x81, 201, 0, 7};
    // The length field counts 32-bit words minus one, so 7 means (7 + 1) * 4 = 32 bytes, of which
    // 28 follow the 4-byte header.
    rr.resize(32, 0);
    ASSERT_EQ(vamo_p2p_rtcp_parse_header(rr.data(), rr.size(), &h), 0);
    EXPECT_EQ(h.packet_len, 32u);
    EXPECT_EQ(h.body_len, 28u);
    EXPECT_EQ(h.count, 1);
    EXPECT_EQ(vamo_p2p_rtcp_parse_header(rr.data(), 31, &h), -1);  // length runs past the datagram
    EXPECT_EQ(vamo_p2p_rtcp_parse_header(rr.data(), 3, &h), -1);
    // Length 1 gives 8 bytes, so the body is 4 bytes. The last byte says 2 of them are padding,
    // which leaves 2.
    bytes padded = {0xa0, 202, 0, 1, 1, 2, 0, 2};
    ASSERT_EQ(vamo_p2p_rtcp_parse_header(padded.data(), padded.size(), &h), 0);
    EXPECT_EQ(h.body_len, 2u);
    padded[7] = 5;  // more padding than the body
    EXPECT_EQ(vamo_p2p_rtcp_parse_header(padded.data(), padded.size(), &h), -1);
    // The padding count includes its own byte, so zero is invalid when the padding flag is set.
    padded[7] = 0;
    EXPECT_EQ(vamo_p2p_rtcp_parse_header(padded.data(), padded.size(), &h), -1);
}

// Builds a feedback packet from sender 1. Header, sender and media take 3 words and each pair one
// more, so the length field, in words minus one, is 2 + fci.size(). It is written to one byte, so
// the list must stay short.
bytes nack(uint32_t media, std::initializer_list<std::pair<uint16_t, uint16_t>> fci, uint8_t fmt = 1)
{
    bytes p = {static_cast<uint8_t>(0x80 | fmt), 205, 0, static_cast<uint8_t>(2 + fci.size()), 0, 0, 0, 1};
    for (int s = 24; s >= 0; s -= 8)
        p.push_back(static_cast<uint8_t>(media >> s));
    for (auto [pid, blp] : fci)
        p.insert(p.end(), {uint8_t(pid >> 8), uint8_t(pid), uint8_t(blp >> 8), uint8_t(blp)});
    return p;
}

TEST(Rtcp, GenericNackListsDistinctNumbers)
{
    uint16_t seqs[64];
    uint32_t media = 0, sender = 0;
    // Bits 0 and 2 of 0x0005 name 100 + 1 and 100 + 3, so the first pair yields 100, 101 and 103.
    // The second pair repeats 101 and adds nothing, and the third yields 0xffff and 0: five
    // numbers in all.
    bytes p = nack(0xabcd, {{100, 0x0005}, {101, 0}, {0xffff, 0x0001}});
    int n = vamo_p2p_rtcp_parse_nack(p.data(), p.size(), &sender, &media, seqs, 64);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(sender, 1u);
    EXPECT_EQ(media, 0xabcdu);
    // 0xffff with bit 0 names 0: the numbers wrap.
    EXPECT_EQ(seqs[0], 100);
    EXPECT_EQ(seqs[1], 101);
    EXPECT_EQ(seqs[2], 103);
    EXPECT_EQ(seqs[3], 0xffff);
    EXPECT_EQ(seqs[4], 0);
    EXPECT_EQ(vamo_p2p_rtcp_parse_nack(p.data(), p.size(), nullptr, nullptr, seqs, 2), 2);  // capped

    // A full mask names the packet itself and the 16 after it, 10 to 26, hence 17 entries.
    bytes full = nack(1, {{10, 0xffff}});
    EXPECT_EQ(vamo_p2p_rtcp_parse_nack(full.data(), full.size(), nullptr, nullptr, seqs, 64), 17);
    EXPECT_EQ(seqs[16], 26);

    bytes other_fmt = nack(1, {{10, 0}}, 3);
    EXPECT_EQ(vamo_p2p_rtcp_parse_nack(other_fmt.data(), other_fmt.size(), nullptr, nullptr, seqs, 64), -1);
    // The length field still claims 16 bytes while only 15 are passed.
    bytes cut = nack(1, {{10, 0}});
    EXPECT_EQ(vamo_p2p_rtcp_parse_nack(cut.data(), cut.size() - 1, nullptr, nullptr, seqs, 64), -1);
    // A length of 1 makes a consistent 8-byte packet, but it ends after the sender and has no room
    // for the media source.
    bytes no_media = {0x81, 205, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(vamo_p2p_rtcp_parse_nack(no_media.data(), no_media.size(), nullptr, nullptr, seqs, 64), -1);
    // A packet with both sources and no pairs is valid and reports zero numbers, unlike the
    // malformed ones above.
    bytes empty_fci = nack(1, {});
    EXPECT_EQ(vamo_p2p_rtcp_parse_nack(empty_fci.data(), empty_fci.size(), nullptr, nullptr, seqs, 64), 0);
}

}  // namespace
