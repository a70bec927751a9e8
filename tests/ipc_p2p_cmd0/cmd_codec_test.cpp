// The channel-0 header codec: byte layout, parse checks (magic, the 236-byte bound, short input)
// and the reply framing.
#include <gtest/gtest.h>

#include <vector>

#include "p2p_cmd.h"

namespace {

TEST(P2pCmdCodec, HeaderIsLittleEndianInFieldOrder) {
    const p2p_cmd_header_t hdr{P2P_CMD_MAGIC, 0x01020304, 1, 0x0a0b, 0x0c0d, 0x11223344};
    uint8_t out[P2P_CMD_HDR_LEN];
    p2p_cmd_header_write(hdr, out);
    const uint8_t want[P2P_CMD_HDR_LEN] = {0x78, 0x56, 0x34, 0x12, 0x04, 0x03, 0x02,
                                           0x01, 0x01, 0,    0,    0,    0x0b, 0x0a,
                                           0x0d, 0x0c, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, memcmp(want, out, sizeof want));
    p2p_cmd_header_t back{};
    ASSERT_EQ(0, p2p_cmd_header_read(out, sizeof out, &back));
    EXPECT_EQ(hdr.req_id, back.req_id);
    EXPECT_EQ(hdr.cmd, back.cmd);
    EXPECT_EQ(hdr.sub_op, back.sub_op);
    EXPECT_EQ(hdr.len, back.len);
    EXPECT_EQ(-2, p2p_cmd_header_read(out, P2P_CMD_HDR_LEN - 1, &back));
}

std::vector<uint8_t> with_len(std::vector<uint8_t> b, uint32_t len) {
    b[16] = uint8_t(len);
    b[17] = uint8_t(len >> 8);
    b[18] = uint8_t(len >> 16);
    b[19] = uint8_t(len >> 24);
    return b;
}

TEST(P2pCmdCodec, ParseChecksMagicBoundAndLength) {
    const std::vector<uint8_t> full = p2p_cmd_request_build(6, 0, 7, std::vector<uint32_t>(59, 5));
    std::vector<uint8_t> bad_magic = p2p_cmd_request_build(6, 0, 7, {2, 0});
    bad_magic[0] ^= 0xff;
    std::vector<uint8_t> too_long = with_len(full, 237);
    too_long.resize(P2P_CMD_HDR_LEN + 240);
    std::vector<uint8_t> huge = with_len(full, 0xffffffff);
    const std::vector<uint8_t> cut = std::vector<uint8_t>(full.begin(), full.end() - 1);
    const std::vector<uint8_t> odd = with_len(p2p_cmd_request_build(6, 0, 7, {2, 0}), 7);
    struct Case {
        const char *name;
        const std::vector<uint8_t> &bytes;
        int rc;
        uint32_t nwords;
    } cases[] = {
        {"236-byte payload fits", full, 0, 59},
        {"no payload", p2p_cmd_request_build(10, 0, 1, {}), 0, 0},
        {"wrong magic", bad_magic, -1, 0},
        {"237 bytes refused", too_long, -2, 0},
        {"length near 4 GiB refused", huge, -2, 0},
        {"fewer bytes than announced", cut, -2, 0},
        {"header cut", std::vector<uint8_t>(full.begin(), full.begin() + 19), -2, 0},
        {"partial last word not counted", odd, 0, 1},
    };
    for (const Case &c : cases) {
        p2p_cmd_req_t req{};
        EXPECT_EQ(c.rc, p2p_cmd_request_parse(c.bytes.data(), c.bytes.size(), &req)) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(c.nwords, req.nwords) << c.name;
        }
    }
    p2p_cmd_req_t req{};
    ASSERT_EQ(0, p2p_cmd_request_parse(full.data(), full.size(), &req));
    EXPECT_EQ(5u, req.words[58]);
}

TEST(P2pCmdCodec, ReplyEchoesHeaderWithDirectionAndLength) {
    const p2p_cmd_header_t req{P2P_CMD_MAGIC, 99, 0, 7, 1, 200};
    const std::vector<uint8_t> out = p2p_cmd_pack_resp_words(req, {3, 0x00010001});
    ASSERT_EQ(P2P_CMD_HDR_LEN + 8, out.size());
    p2p_cmd_header_t hdr{};
    ASSERT_EQ(0, p2p_cmd_header_read(out.data(), out.size(), &hdr));
    EXPECT_EQ(P2P_CMD_MAGIC, hdr.magic);
    EXPECT_EQ(99u, hdr.req_id);
    EXPECT_EQ(1u, hdr.dir);
    EXPECT_EQ(7, hdr.cmd);
    EXPECT_EQ(1, hdr.sub_op);
    EXPECT_EQ(8u, hdr.len);
    const uint8_t payload[8] = {3, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(0, memcmp(payload, out.data() + P2P_CMD_HDR_LEN, 8));
}

TEST(P2pCmdCodec, MinimumBodyPerCommand) {
    struct Case {
        uint16_t cmd, sub;
        uint32_t op, words;
    } cases[] = {
        {0, 0, 0, 0}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 3}, {3, 1, 0, 4}, {3, 2, 0, 0},
        {4, 0, 0, 1}, {5, 0, 0, 1}, {6, 0, 0, 2}, {7, 0, 0, 5}, {7, 0, 3, 2}, {8, 0, 1, 2},
        {9, 0, 4, 2}, {10, 0, 0, 0}, {11, 0, 0, 4}, {11, 0, 2, 2}, {12, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const p2p_cmd_header_t hdr{P2P_CMD_MAGIC, 0, 0, c.cmd, c.sub, 0};
        EXPECT_EQ(c.words, p2p_cmd_min_words(hdr, c.op)) << "cmd " << c.cmd << " sub " << c.sub;
    }
}

TEST(P2pCmdCodec, StreamIndexSelectsRingChannel) {
    const int want[][2] = {{4, 0}, {2, 1}, {1, 2}, {0, 0}, {3, 0}, {9, 0}};
    for (const auto &w : want) EXPECT_EQ(w[1], p2p_cmd_stream_channel(w[0])) << w[0];
}

}  // namespace
