// The local-network frame codec: device frames as built, and app frames found in received bytes
// whatever comes before, after or in between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_codec.h"
#include "lan_pro.h"
#include "mem_pool.h"

namespace {

// Lays out a 16-byte head (mark, sequence number, type, length), the payload, the CRC and the
// tail. The length counts what follows the head: 8 for an empty payload, in a frame of 24 bytes.
// Unlike a device frame it has no return code.
std::vector<uint8_t> app_frame(uint32_t seq, uint32_t type, const std::string &payload)
{
    std::vector<uint8_t> f(16 + payload.size() + 8);
    lan_put_be32(&f[0], LAN_FRAME_HEAD);
    lan_put_be32(&f[4], seq);
    lan_put_be32(&f[8], type);
    lan_put_be32(&f[12], uint32_t(payload.size() + 8));
    std::copy(payload.begin(), payload.end(), f.begin() + 16);
    // The CRC covers head and payload, so it is computed after both are filled in.
    lan_put_be32(&f[16 + payload.size()], frame_crc32(f.data(), uint32_t(16 + payload.size())));
    lan_put_be32(&f[20 + payload.size()], LAN_FRAME_TAIL);
    return f;
}

}  // namespace

TEST(LanFrame, DeviceFrameLayout)
{
    uint8_t *f = nullptr;
    uint32_t len = 0;
    const std::string p = "abc";
    ASSERT_EQ(lan_frame_build(7, LAN_FRM_QUERY, LAN_RET_FAIL, reinterpret_cast<const uint8_t *>(p.data()), 3, &f, &len),
              0);
    // 16 of head, 4 of return code, 3 of payload, 4 of CRC and 4 of tail.
    ASSERT_EQ(len, 31u);
    EXPECT_EQ(lan_get_be32(f), LAN_FRAME_HEAD);
    EXPECT_EQ(lan_get_be32(f + 4), 7u);
    EXPECT_EQ(lan_get_be32(f + 8), uint32_t(LAN_FRM_QUERY));
    EXPECT_EQ(lan_get_be32(f + 12), 15u) << "return code, payload, CRC and tail";
    EXPECT_EQ(lan_get_be32(f + 16), LAN_RET_FAIL);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f + 20), 3), p);
    EXPECT_EQ(lan_get_be32(f + 23), frame_crc32(f, 23));
    EXPECT_EQ(lan_get_be32(f + 27), LAN_FRAME_TAIL);
    // The built frame belongs to the caller, who releases it with Free.
    Free(f);
}

TEST(LanFrame, ScanFindsFramesAndRefusesLengths)
{
    std::vector<uint8_t> a = app_frame(1, 10, "0123456789abcdef"), b = app_frame(2, 9, "");
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int ret;
        uint32_t used;
        uint32_t seq;
    };
    std::vector<uint8_t> noise_a = {1, 2, 3};
    noise_a.insert(noise_a.end(), a.begin(), a.end());
    std::vector<uint8_t> bad_crc = a;
    // One flipped payload bit leaves length and tail right, so only the CRC can reject the frame.
    // The good frame b after it must then be found.
    bad_crc[17] ^= 1;
    bad_crc.insert(bad_crc.end(), b.begin(), b.end());
    std::vector<uint8_t> bad_tail = a;
    bad_tail.back() ^= 1;
    bad_tail.insert(bad_tail.end(), b.begin(), b.end());
    std::vector<uint8_t> too_long = b, too_short = b, wraps = b;
    // One past the limit: the 16-byte head plus this length makes LAN_FRAME_MAX + 1.
    lan_put_be32(&too_long[12], LAN_FRAME_MAX - 16 + 1);
    lan_put_be32(&too_short[12], 7);
    // Adding the 16-byte head in 32 bits gives 8, which would pass a check made on the sum alone.
    lan_put_be32(&wraps[12], 0xFFFFFFF8);
    // 30 of 40 bytes: the head is whole, but the payload is cut. The 20 bytes below are fewer than
    // the 24 of the smallest frame.
    std::vector<uint8_t> half(a.begin(), a.begin() + 30);
    std::vector<uint8_t> head_only(a.begin(), a.begin() + 20);
    std::vector<Case> cases = {
        {"a frame", a, LAN_SCAN_FRAME, uint32_t(a.size()), 1},
        {"noise before it", noise_a, LAN_SCAN_FRAME, uint32_t(noise_a.size()), 1},
        {"a wrong CRC skips that frame", bad_crc, LAN_SCAN_FRAME, uint32_t(bad_crc.size()), 2},
        {"a wrong tail: the search goes on", bad_tail, LAN_SCAN_FRAME, uint32_t(bad_tail.size()), 2},
        {"half a frame waits", half, LAN_SCAN_NEED_MORE, 0, 0},
        {"less than a head waits", head_only, LAN_SCAN_NEED_MORE, 0, 0},
        {"longer than 4095 in all", too_long, LAN_SCAN_BAD_LEN, uint32_t(too_long.size()), 0},
        {"shorter than CRC and tail", too_short, LAN_SCAN_BAD_LEN, uint32_t(too_short.size()), 0},
        {"a length that wraps", wraps, LAN_SCAN_BAD_LEN, uint32_t(wraps.size()), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lan_rx_frame_t f{};
        // Starts at a value no case expects, so the zeros of the waiting cases prove that the scan
        // wrote it.
        uint32_t used = 99;
        EXPECT_EQ(lan_frame_scan(c.bytes.data(), uint32_t(c.bytes.size()), &f, &used), c.ret);
        // Zero tells the caller to keep the bytes and read more; a bad length uses up the whole
        // buffer.
        EXPECT_EQ(used, c.used);
        if (c.ret == LAN_SCAN_FRAME) {
            EXPECT_EQ(f.seq, c.seq);
        }
    }
    // The largest frame allowed is taken.
    std::vector<uint8_t> big = app_frame(3, 10, std::string(LAN_FRAME_MAX - 24, 'x'));
    lan_rx_frame_t f{};
    uint32_t used = 0;
    EXPECT_EQ(lan_frame_scan(big.data(), uint32_t(big.size()), &f, &used), LAN_SCAN_FRAME);
    // The reported length is that of the payload alone, without CRC and tail.
    EXPECT_EQ(f.len, LAN_FRAME_MAX - 24);
}
