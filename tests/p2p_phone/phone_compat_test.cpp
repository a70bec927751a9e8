// The phone's reader against the device's own packers: NAL units of the sizes around the
// fragment limits (single NAL, fragments whose last one carries no payload), H.264 and H.265,
// behind the media extension header, read back into the Annex-B stream they came from.
#include <gtest/gtest.h>

#include "p2p_media.h"
#include "p2p_rtp.h"
#include "phone_wire.h"

namespace {

using bytes = std::vector<uint8_t>;

struct Sink {
    uint8_t *buf;
    phone::media_reader *reader;
    bool first = true;
};

int emit(void *ctx, int rtp_len)
{
    auto *s = static_cast<Sink *>(ctx);
    p2p_media_ext_info_t info = p2p_media_ext_video(55, 1000, s->first, 640, 360, 25);
    info.rtp_len = static_cast<uint32_t>(rtp_len);
    uint8_t hdr[P2P_MEDIA_EXT_LONG_LEN];
    int hl = p2p_media_ext_pack(&info, hdr);
    s->reader->feed(hdr, static_cast<size_t>(hl));
    s->reader->feed(s->buf, static_cast<size_t>(rtp_len));
    s->first = false;
    return 0;
}

TEST(PhoneCompat, DevicePackersReadBackByThePhone)
{
    struct Case {
        const char *name;
        bool h265;
        std::vector<size_t> sizes;  // NAL unit sizes, header included
    };
    const Case cases[] = {
        {"h264", false, {20, 1250, 1251, 2501, 2500, 7000}},
        {"h265", true, {20, 1252, 1253, 2502, 2504, 7000}},
    };
    for (const Case &c : cases) {
        bytes stream;
        for (size_t k = 0; k < c.sizes.size(); k++) {
            stream.insert(stream.end(), {0, 0, 0, 1});
            size_t n = c.sizes[k];
            for (size_t i = 0; i < n; i++) {
                uint8_t b = static_cast<uint8_t>(0x11 + (i * 29 + k) % 200);  // never a start code
                if (i == 0)
                    b = c.h265 ? static_cast<uint8_t>(k == 0 ? 0x40 : 0x26) : static_cast<uint8_t>(k == 0 ? 0x67 : 0x65);
                if (i == 1 && c.h265)
                    b = 0x01;
                stream.push_back(b);
            }
        }
        phone::video_depack v;
        phone::media_reader reader([&](const phone::media_packet_t &p) {
            EXPECT_EQ(p.pt, c.h265 ? phone::PT_H265 : phone::PT_H264);
            EXPECT_EQ(p.request_id, 55u);
            v.add(p);
        });
        uint8_t buf[P2P_RTP_VIDEO_PACKET_MAX];
        Sink sink{buf, &reader};
        size_t off = 0;
        while (off < stream.size()) {
            int nal_len = 0;
            int at = vamo_ipc_get_nal_offset(stream.data() + off, static_cast<int>(stream.size() - off), &nal_len);
            ASSERT_GE(at, 0);
            vamo_ipc_nalu_t nalu{};
            ASSERT_EQ(vamo_ipc_get_annexb_nalu(&nalu, stream.data() + off + at, nal_len), 0);
            ASSERT_EQ(p2p_rtp_pack_nalu(c.h265, &nalu, 1000, 0, buf, emit, &sink), 0) << c.name;
            off += static_cast<size_t>(at + nal_len);
        }
        EXPECT_FALSE(reader.bad()) << c.name;
        EXPECT_EQ(v.seq_gaps(), 0u) << c.name;
        EXPECT_EQ(v.annexb(), stream) << c.name;
    }
}

}  // namespace
