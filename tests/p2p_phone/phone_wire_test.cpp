// The phone stand-in's pure side: the media channel read back into Annex-B from packets built
// here by RFC 6184 / 7798 (single NAL, STAP-A, FU-A, H.265 AP and FU) and fed in pieces of any
// size, malformed streams refused, the download file rebuilt from blocks in any order, the
// channel-0 replies split, and the admission record and talk frames laid out as the device reads
// them.
#include <gtest/gtest.h>

#include <random>

#include "phone_wire.h"

namespace {

using bytes = std::vector<uint8_t>;

// Extension header (28 bytes, or 36 with the stream values) + RTP header + payload.
bytes packet(uint32_t req, uint8_t pt, bool marker, uint16_t seq, const bytes &payload, bool ext = false)
{
    // The callers that break a packet by byte offset rely on this order: request id at 0, time at
    // 8, extension length at 16, then with ext the eight value bytes at 24, the RTP length at 32
    // and the RTP header at 36.
    bytes out;
    phone::put32(out, req);
    phone::put32(out, 0);
    phone::put32(out, 1234);  // time, low word
    phone::put32(out, 0);
    phone::put32(out, ext ? 8 : 0);
    phone::put32(out, 0);
    if (ext) {
        // Four 16-bit values, low byte first, make up exactly the 8 bytes announced in the
        // extension length above; a value added here needs that length changed too.
        for (uint16_t v : {uint16_t(1), uint16_t(640), uint16_t(360), uint16_t(25)}) {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    }
    // The length counts the 12-byte RTP header as well as the payload, so 8 payload bytes give 20.
    phone::put32(out, uint32_t(12 + payload.size()));
    // 0x80 is RTP version 2 with no padding, extension or CSRC entries. The marker shares its byte
    // with the payload type, and the sequence number goes high byte first, unlike the fields
    // before it. Timestamp and SSRC are the same in every packet, so only the marker tells where a
    // frame ends.
    bytes rtp = {0x80, uint8_t((marker ? 0x80 : 0) | pt), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 90, 0, 0, 0, 10};
    out.insert(out.end(), rtp.begin(), rtp.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bytes nal_bytes(std::initializer_list<uint8_t> head, size_t body, uint8_t seed)
{
    bytes n(head);
    // The body steps by 7 modulo 256, so a lost, repeated or shifted byte shows in the comparison,
    // and different seeds keep the units of a frame apart.
    for (size_t i = 0; i < body; i++)
        n.push_back(uint8_t(seed + i * 7));
    return n;
}

// Packs NAL units the way a sender does: small ones single, large ones in fragments of frag
// bytes; the last packet of the frame has the marker bit.
bytes pack_frame(const std::vector<bytes> &nals, bool h265, uint16_t &seq, size_t frag, bool ext_first)
{
    bytes stream;
    std::vector<bytes> payloads;
    for (const bytes &n : nals) {
        // The NAL header is one byte in H.264 and two in H.265. Fragments leave it out, as it
        // travels inside the FU bytes, so cutting starts at this offset.
        size_t hl = h265 ? 2 : 1;
        if (n.size() <= frag) {
            payloads.push_back(n);
            continue;
        }
        for (size_t off = hl; off < n.size(); off += frag) {
            size_t len = std::min(frag, n.size() - off);
            bytes p;
            bool first = off == hl, last = off + len == n.size();
            // The start bit is 0x80 and the end bit 0x40. A 5001-byte H.264 unit cut at 1250
            // starts at offsets 1, 1251, 2501 and 3751: the first piece has the start bit, the
            // last the end bit, the middle two neither.
            uint8_t se = uint8_t((first ? 0x80 : 0) | (last ? 0x40 : 0));
            if (h265) {
                // Type 49 replaces the unit's own type in the first header byte, and the real type
                // moves to the FU header. For 0x26 (type 19) the first fragment begins 0x62, 0x01,
                // 0x93.
                p = {uint8_t((n[0] & 0x81) | (49 << 1)), n[1], uint8_t(se | ((n[0] >> 1) & 0x3f))};
            } else {
                // FU-A keeps the top three bits of the NAL header and puts 28 in place of the
                // type. For 0x65 the first byte is 0x7c, followed by 0x85 in the first fragment,
                // 0x05 in the middle ones and 0x45 in the last.
                p = {uint8_t((n[0] & 0xe0) | 28), uint8_t(se | (n[0] & 0x1f))};
            }
            p.insert(p.end(), n.begin() + long(off), n.begin() + long(off + len));
            payloads.push_back(p);
        }
    }
    for (size_t i = 0; i < payloads.size(); i++) {
        // The sequence number is the caller's, taken by reference, so the next frame continues
        // where this one stopped and wraps from 65535 to 0 by itself.
        bytes pk = packet(7, h265 ? phone::PT_H265 : phone::PT_H264, i + 1 == payloads.size(), seq++, payloads[i],
                          ext_first && i == 0);
        stream.insert(stream.end(), pk.begin(), pk.end());
    }
    return stream;
}

bytes annexb(const std::vector<bytes> &nals)
{
    bytes out;
    for (const bytes &n : nals) {
        // The start code has four bytes before every unit; the tests compare whole streams, so a
        // three-byte code would fail them.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Feeds a stream in random pieces (1..max bytes).
template <class Reader> void feed_pieces(Reader &r, const bytes &s, size_t max, unsigned seed)
{
    // The fixed seed makes the cuts the same on each run, so a failure can be repeated. With max 1
    // each byte arrives alone.
    std::mt19937 gen(seed);
    for (size_t off = 0; off < s.size();) {
        size_t n = std::min(s.size() - off, size_t(gen() % max + 1));
        r.feed(s.data() + off, n);
        off += n;
    }
}

TEST(PhoneWire, VideoStreamsComeBackAsAnnexBWhateverThePieces)
{
    struct Case {
        const char *name;
        bool h265;
        std::vector<bytes> frame1, frame2;
    };
    const std::vector<Case> cases = {
        {"h264", false,
         {nal_bytes({0x67}, 12, 1), nal_bytes({0x68}, 4, 2), nal_bytes({0x65}, 5000, 3)},
         {nal_bytes({0x41}, 900, 4)}},
        {"h265", true,
         {nal_bytes({0x40, 0x01}, 20, 1), nal_bytes({0x42, 0x01}, 30, 2), nal_bytes({0x44, 0x01}, 6, 3),
          nal_bytes({0x26, 0x01}, 4000, 4)},
         {nal_bytes({0x02, 0x01}, 3000, 5)}},
    };
    for (const Case &c : cases) {
        // One byte at a time splits every header field between feeds, while pieces of up to 65536
        // can bring several packets in one call, the whole stream being only a few kilobytes.
        for (size_t piece : {size_t(1), size_t(37), size_t(1400), size_t(65536)}) {
            // The H.264 first frame takes six packets, 65530 to 65535, so its second frame starts
            // at 0. The H.265 first frame takes seven, so there the wrap falls between two
            // fragments of one unit.
            uint16_t seq = 65530;  // crosses the wrap
            bytes stream = pack_frame(c.frame1, c.h265, seq, 1250, true);
            bytes second = pack_frame(c.frame2, c.h265, seq, 1250, false);
            stream.insert(stream.end(), second.begin(), second.end());
            phone::video_depack v;
            std::vector<phone::media_packet_t> got;
            // The callback keeps a copy of each packet for the header checks below and passes the
            // same packet on to be joined into Annex-B.
            phone::media_reader r([&](const phone::media_packet_t &p) {
                got.push_back(p);
                v.add(p);
            });
            feed_pieces(r, stream, piece, unsigned(piece));
            std::vector<bytes> all = c.frame1;
            all.insert(all.end(), c.frame2.begin(), c.frame2.end());
            EXPECT_FALSE(r.bad()) << c.name;
            EXPECT_EQ(v.annexb(), annexb(all)) << c.name << " piece " << piece;
            EXPECT_EQ(v.frames(), 2u) << c.name;
            EXPECT_EQ(v.seq_gaps(), 0u) << c.name;
            ASSERT_FALSE(got.empty());
            EXPECT_TRUE(got[0].has_ext);
            // The extension was written as 1, 640, 360, 25, so values[0] is the second number on
            // the wire, not the first.
            EXPECT_EQ(got[0].values[0], 640);
            EXPECT_EQ(got[0].values[1], 360);
            EXPECT_EQ(got[0].request_id, 7u);
            EXPECT_EQ(got[0].timestamp_ms, 1234u);
            EXPECT_FALSE(got.back().has_ext);
        }
    }
}

TEST(PhoneWire, StapAAndALostFragmentDropOnlyTheirNal)
{
    // STAP-A with two NAL units.
    bytes stap = {24, 0, 3, 0x67, 1, 2, 0, 2, 0x68, 9};
    phone::video_depack v;
    phone::media_reader r([&](const phone::media_packet_t &p) { v.add(p); });
    bytes s = packet(1, phone::PT_H264, false, 10, stap);
    r.feed(s.data(), s.size());
    // The two length fields (0, 3 and 0, 2) are gone and each unit has its own start code: 4 + 3 +
    // 4 + 2 = 13 bytes, the 13 counted on at the end of this test.
    EXPECT_EQ(v.annexb(), (bytes{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 9}));
    // A fragmented IDR loses its middle packet: the IDR is dropped, the next frame stands.
    uint16_t seq = 11;
    // The 3000 body bytes make fragments of 1250, 1250 and 500 with sequence numbers 11, 12 and
    // 13, leaving seq at 14 for the frame after.
    bytes idr = pack_frame({nal_bytes({0x65}, 3000, 1)}, false, seq, 1250, false);
    // The byte stream stays whole and the packet is left out only after parsing, so the loss shows
    // just as a jump from 11 to 13. The depacketizer is the one used above, and 11 follows its 10
    // without a gap.
    phone::media_reader split([&](const phone::media_packet_t &p) {
        if (p.seq != 12)
            v.add(p);
    });
    split.feed(idr.data(), idr.size());
    bytes p = packet(1, phone::PT_H264, true, seq, nal_bytes({0x41}, 10, 2));
    split.feed(p.data(), p.size());
    EXPECT_EQ(v.dropped(), 1u);
    EXPECT_EQ(v.seq_gaps(), 1u);
    bytes tail = annexb({nal_bytes({0x41}, 10, 2)});
    ASSERT_GE(v.annexb().size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), v.annexb().end() - long(tail.size())));
    EXPECT_EQ(v.annexb().size(), 13 + tail.size()) << "nothing of the broken IDR kept";
}

TEST(PhoneWire, AudioPayloadsAndMalformedStreams)
{
    bytes ulaw(320);
    // 320 bytes run through every byte value, so audio that was altered or cut at some special
    // value would be noticed.
    for (size_t i = 0; i < ulaw.size(); i++)
        ulaw[i] = uint8_t(i);
    bytes s = packet(3, phone::PT_PCMU, true, 1, ulaw, true);
    phone::media_packet_t got;
    phone::media_reader r([&](const phone::media_packet_t &p) { got = p; });
    r.feed(s.data(), s.size());
    EXPECT_EQ(got.pt, phone::PT_PCMU);
    EXPECT_EQ(got.payload, ulaw);

    struct Bad {
        const char *name;
        size_t at;
        uint8_t value;
    };
    // The offsets are those of a packet with the extension: 16 is the low byte of its length, 35
    // the top byte of the RTP length (20 becomes 0x7f000014), 36 the first RTP byte. There 0x8f
    // claims 15 CSRC entries, 60 bytes in a 20-byte packet, and 0xa0 sets the padding bit.
    const Bad bads[] = {
        {"extension length 4", 16, 4},
        {"RTP version 0", 36, 0x00},
        {"CSRC count past the end", 36, 0x8f},
        {"padding longer than the payload", 36, 0xa0},
        {"RTP length beyond any packet", 35, 0x7f},
    };
    const bytes small = packet(3, phone::PT_PCMU, true, 1, bytes(8, 0x55), true);
    for (const Bad &b : bads) {
        bytes m = small;
        m[b.at] = b.value;
        // With the padding bit set the last byte is the padding count: 255 against a payload of 8.
        if (b.at == 36 && b.value == 0xa0)
            m.back() = 0xff;
        int calls = 0;
        phone::media_reader br([&](const phone::media_packet_t &) { calls++; });
        br.feed(m.data(), m.size());
        // A well-formed packet follows the broken one and must not be delivered either: once bad,
        // the reader stays bad and does not look for a new start.
        bytes more = packet(3, phone::PT_PCMU, true, 2, ulaw);
        br.feed(more.data(), more.size());
        EXPECT_TRUE(br.bad()) << b.name;
        EXPECT_EQ(calls, 0) << b.name;
    }
}

TEST(PhoneWire, DownloadFileFromBlocksInAnyOrder)
{
    bytes file(100000);
    for (size_t i = 0; i < file.size(); i++)
        file[i] = uint8_t(i * 31);
    bytes stream;
    std::vector<size_t> offsets;
    for (size_t off = 0; off < file.size(); off += 32768)
        offsets.push_back(off);
    // The four blocks now come at 65536, 32768, 0 and 98304, the last with only 1696 bytes, so
    // neither the first nor the highest offset seen so far can stand for progress.
    std::swap(offsets[0], offsets[2]);
    for (size_t off : offsets) {
        size_t n = std::min<size_t>(32768, file.size() - off);
        // Each block has a 32-byte header: a word of 1, the block length, the offset and the file
        // size as 64-bit values in two words, low word first, then the request id 42 and a zero.
        phone::put32(stream, 1);
        phone::put32(stream, uint32_t(n));
        phone::put32(stream, uint32_t(off));
        phone::put32(stream, 0);
        phone::put32(stream, uint32_t(file.size()));
        phone::put32(stream, 0);
        phone::put32(stream, 42);
        phone::put32(stream, 0);
        stream.insert(stream.end(), file.begin() + long(off), file.begin() + long(off + n));
    }
    phone::dl_file f;
    int blocks = 0;
    phone::dl_reader r([&](const phone::dl_block_t &b, const uint8_t *d, size_t n) {
        EXPECT_EQ(b.req_id, 42u);
        EXPECT_TRUE(f.add(b, d, n));
        blocks++;
        // The file must be complete after the fourth block and not before, and the count of 4
        // below shows that the reader calls once per block, however many feeds it took.
        EXPECT_EQ(f.complete(), blocks == int(offsets.size()));
    });
    feed_pieces(r, stream, 1250, 5);
    EXPECT_EQ(blocks, 4);
    EXPECT_TRUE(f.complete());
    EXPECT_EQ(f.data(), file);

    // Blocks outside the file, or a changed file size, are refused.
    phone::dl_block_t b{1, 10, 0, 99995, 100000};
    bytes ten(10, 1);
    EXPECT_FALSE(f.add(b, ten.data(), ten.size()));
    b = {1, 10, 0, 0, 100001};
    EXPECT_FALSE(f.add(b, ten.data(), ten.size()));
    // Offset plus length wraps round to 5 here, so a check that simply adds the two would accept
    // the block; the bound has to hold without overflow.
    b = {1, 10, 0, UINT64_MAX - 4, 100000};
    EXPECT_FALSE(f.add(b, ten.data(), ten.size()));
}

TEST(PhoneWire, ChannelZeroAdmissionAndTalkLayouts)
{
    bytes req = phone::cmd_build(6, 0, 77, {2, 0});
    EXPECT_EQ(req, (bytes{0x78, 0x56, 0x34, 0x12, 77, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 8, 0, 0, 0,
                          2, 0, 0, 0, 0, 0, 0, 0}));
    // Replies split from one stream; a wrong magic ends the reader.
    bytes replies = req;
    // Byte 8 is the low byte of the direction word, so this turns the request into a reply with
    // the same id and payload.
    replies[8] = 1;
    bytes second = phone::cmd_build(3, 1, 78, {5, 2026, 12, 15, 0});
    replies.insert(replies.end(), second.begin(), second.end());
    std::vector<phone::cmd_header_t> got;
    phone::cmd_reader r([&](const phone::cmd_header_t &h, const bytes &p) {
        got.push_back(h);
        EXPECT_EQ(p.size(), h.len);
    });
    // Pieces of at most 7 bytes spread each 20-byte header over three feeds or more.
    feed_pieces(r, replies, 7, 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].dir, 1u);
    EXPECT_EQ(got[1].cmd, 3);
    EXPECT_EQ(got[1].sub_op, 1);
    EXPECT_EQ(got[1].req_id, 78u);
    // Twenty zero bytes are exactly one header's worth, so the reader has a full header to judge
    // and its magic is 0.
    bytes junk(20, 0);
    r.feed(junk.data(), junk.size());
    EXPECT_TRUE(r.bad());

    // MD5("pw123456||loc0123456789abc"), as python's hashlib gives it.
    std::string digest = phone::auth_digest("pw123456", "loc0123456789abc");
    EXPECT_EQ(digest, "49354ea2218c6745e221b15d53053089");
    bytes rec = phone::auth_record("admin", digest);
    // 8 bytes of head, 32 for the user and 64 for the digest make 104.
    ASSERT_EQ(rec.size(), 104u);
    EXPECT_EQ(phone::get32(rec.data()), 0x12345678u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec.data() + 8)), "admin");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec.data() + 40)), digest);
    // Both texts are longer than their fields, 40 against 32 and 80 against 64. The last byte of
    // each field must still be 0, which leaves room for 31 and 63 characters.
    bytes longname = phone::auth_record(std::string(40, 'u'), std::string(80, 'd'));
    EXPECT_EQ(longname[8 + 31], 0) << "user stays terminated";
    EXPECT_EQ(longname[40 + 63], 0) << "digest stays terminated";

    phone::talk_params_t t;
    t.req_id = 9;
    bytes pay = {1, 2, 3};
    bytes f = phone::talk_frame(t, 40, pay.data(), pay.size());
    // A 32-byte header and the 3 payload bytes; the payload length stands in the header's last
    // word, at 28.
    ASSERT_EQ(f.size(), 35u);
    EXPECT_EQ(phone::get32(f.data()), 0x12345678u);
    EXPECT_EQ(phone::get32(f.data() + 4), 9u);
    EXPECT_EQ(phone::get32(f.data() + 8), 0x85u);
    EXPECT_EQ(phone::get32(f.data() + 24), 40u);
    EXPECT_EQ(phone::get32(f.data() + 28), 3u);
}

}  // namespace
