// The media extension header: exact bytes of the three forms, the wire record read over them,
// and the reader's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "p2p_media.h"

namespace {

using bytes = std::vector<uint8_t>;

// Every number goes out little-endian, so 640 is 0x80 0x02. The long form is 36 bytes, with 8
// extension bytes between the fixed part and the RTP length; the short one has none and is 28.
TEST(P2pMediaExt, FormsByTable)
{
    struct ext_case {
        const char *name;
        p2p_media_ext_info_t info;
        bytes want;
    } const cases[] = {
        {"video key frame", p2p_media_ext_video(0x11223344, 0x0102030405ull, true, 640, 360, 15),
         {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,
          1, 0, 0x80, 0x02, 0x68, 0x01, 15, 0, 0xF1, 0x04, 0, 0}},
        {"video other frame", p2p_media_ext_video(7, 1000, false, 640, 360, 15),
         {7, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0x04, 0, 0}},
        {"audio", p2p_media_ext_audio(9, 20, 0, 0, 1),
         {9, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,
          2, 0, 0, 0, 0, 0, 1, 0, 0xF1, 0x04, 0, 0}},
    };
    for (const ext_case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[P2P_MEDIA_EXT_LONG_LEN + 8];
        memset(out, 0xAA, sizeof out);
        int len = p2p_media_ext_pack(&c.info, out);
        ASSERT_EQ(len, static_cast<int>(c.want.size()));
        EXPECT_EQ(out[len], 0xAA);
        // The expected tables already hold this length: 1265 is 0x04F1, the bytes 0xF1 0x04 in
        // front of the last two zeros. It sits at byte 32 of the long form and at byte 24 of the
        // short one, hence the len argument.
        p2p_media_ext_set_rtp_len(out, len, 1265);  // filled in once the packet is packed
        EXPECT_EQ(bytes(out, out + len), c.want);

        bytes wire(out, out + len);
        // The reader checks the announced RTP length against the bytes it is given, so the header
        // needs 1265 bytes behind it to be accepted.
        wire.resize(wire.size() + 1265);
        p2p_media_ext_info_t back{};
        ASSERT_EQ(p2p_media_ext_parse(wire.data(), wire.size(), &back), len);
        EXPECT_EQ(back.request_id, c.info.request_id);
        EXPECT_EQ(back.timestamp_ms, c.info.timestamp_ms);
        EXPECT_EQ(back.has_ext, c.info.has_ext);
        EXPECT_EQ(back.rtp_len, 1265u);
        // The short form has no room for a kind or values, so they are compared for the long form
        // alone.
        if (c.info.has_ext) {
            EXPECT_EQ(back.kind, c.info.kind);
            EXPECT_EQ(back.values[0], c.info.values[0]);
            EXPECT_EQ(back.values[2], c.info.values[2]);
            // The wire record lies over the long form (this host is little-endian).
            p2p_media_ext_header_t rec;
            memcpy(&rec, out, sizeof rec);
            EXPECT_EQ(rec.timestamp_ms, c.info.timestamp_ms);
            EXPECT_EQ(rec.ext_len, P2P_MEDIA_EXT_DATA_LEN);
            EXPECT_EQ(rec.kind, c.info.kind);
            EXPECT_EQ(rec.rtp_len, 1265u);
        }
    }
}

TEST(P2pMediaExt, ReaderRefusesWhatDoesNotFit)
{
    uint8_t hdr[P2P_MEDIA_EXT_LONG_LEN];
    p2p_media_ext_info_t info = p2p_media_ext_audio(1, 2, 0, 0, 1);
    // Set before packing here, so the packer itself writes the length: 36 + 10 = 46 bytes make a
    // whole packet.
    info.rtp_len = 10;
    int len = p2p_media_ext_pack(&info, hdr);
    bytes wire(hdr, hdr + len);
    wire.resize(wire.size() + 10);
    p2p_media_ext_info_t out{};
    EXPECT_EQ(p2p_media_ext_parse(wire.data(), wire.size(), &out), 36);
    EXPECT_EQ(p2p_media_ext_parse(wire.data(), wire.size() - 1, &out), -1);  // packet cut short
    // One byte less than the short form, the smallest header there is.
    EXPECT_EQ(p2p_media_ext_parse(wire.data(), 27, &out), -1);
    // 30 bytes would hold a short header, but the extension length at byte 16 announces the long
    // one of 36.
    EXPECT_EQ(p2p_media_ext_parse(wire.data(), 30, &out), -1);               // long form cut short
    bytes odd = wire;
    odd[16] = 4;  // an extension length the format does not have
    EXPECT_EQ(p2p_media_ext_parse(odd.data(), odd.size(), &out), -1);
    EXPECT_EQ(p2p_media_ext_parse(nullptr, wire.size(), &out), -1);
}

}  // namespace
