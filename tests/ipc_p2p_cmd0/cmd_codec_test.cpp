// The channel-0 header codec: byte layout, parse checks (the 236-byte bound, short input; a wrong magic is parsed)
// and the reply framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "p2p_cmd.h"

namespace {

// Distinct byte values in nearly all fields make a swapped field or a reversed byte order show up
// in the comparison. The command 0x0a0b, for example, must appear as 0b 0a at offsets 12 and 13.
// The read back then proves both directions agree, and 19 bytes, one short of a header, give -2.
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

// Rewrites the length field at offsets 16 to 19 and leaves the payload as it was, so the announced
// and the real size can disagree. The vector comes in by value, so the caller's bytes stay
// unchanged; it must hold a full header.
std::vector<uint8_t> with_len(std::vector<uint8_t> b, uint32_t len) {
    b[16] = uint8_t(len);
    b[17] = uint8_t(len >> 8);
    b[18] = uint8_t(len >> 16);
    b[19] = uint8_t(len >> 24);
    return b;
}

// The longest request is 20 + 59 * 4 = 256 bytes. Each damaged variant is wrong in one respect, so
// a refusal can be put down to a single check.
TEST(P2pCmdCodec, ParseChecksMagicBoundAndLength) {
    const std::vector<uint8_t> full = p2p_cmd_request_build(6, 0, 7, std::vector<uint32_t>(59, 5));
    std::vector<uint8_t> bad_magic = p2p_cmd_request_build(6, 0, 7, {2, 0});
    bad_magic[0] ^= 0xff;
    std::vector<uint8_t> too_long = with_len(full, 237);
    // Room for more than the 237 announced bytes, so that the bound refuses this request and not a
    // shortage of input.
    too_long.resize(P2P_CMD_HDR_LEN + 240);
    // In 32 bits 20 + 0xffffffff wraps to 19, which would pass as less than the 256 bytes present.
    // The bound must therefore be tested on the length itself.
    std::vector<uint8_t> huge = with_len(full, 0xffffffff);
    const std::vector<uint8_t> cut = std::vector<uint8_t>(full.begin(), full.end() - 1);
    // Eight payload bytes are present but 7 announced: two words, (7 + 3) / 4, the second one
    // lacking its top byte 0xAA.
    const std::vector<uint8_t> odd = with_len(p2p_cmd_request_build(6, 0, 7, {2, 0xAA030004}), 7);
    struct Case {
        const char *name;
        // A temporary bound here by the brace initialisation lives as long as the array, which
        // lets rows build their bytes in place. A constructor taking the reference would end that.
        const std::vector<uint8_t> &bytes;
        int rc;
        uint32_t nwords;
    } cases[] = {
        {"236-byte payload fits", full, 0, 59},
        {"no payload", p2p_cmd_request_build(10, 0, 1, {}), 0, 0},
        {"wrong magic still parsed", bad_magic, 0, 2},
        {"237 bytes refused", too_long, -2, 0},
        {"length near 4 GiB refused", huge, -2, 0},
        {"fewer bytes than announced", cut, -2, 0},
        {"header cut", std::vector<uint8_t>(full.begin(), full.begin() + 19), -2, 0},
        {"partial last word counted", odd, 0, 2},
    };
    for (const Case &c : cases) {
        p2p_cmd_req_t req{};
        EXPECT_EQ(c.rc, p2p_cmd_request_parse(c.bytes.data(), c.bytes.size(), &req)) << c.name;
        // A refused request promises nothing about its word count; the 0 in those rows is a
        // filler.
        if (c.rc == 0) {
            EXPECT_EQ(c.nwords, req.nwords) << c.name;
        }
    }
    p2p_cmd_req_t req{};
    ASSERT_EQ(0, p2p_cmd_request_parse(full.data(), full.size(), &req));
    EXPECT_EQ(5u, req.words[58]);
    // What the payload leaves out reads as zero bytes, as from the cleared buffer: the byte past
    // a 7-byte payload, and every word after it, even where the caller's record held others.
    std::fill(std::begin(req.words), std::end(req.words), 9u);
    ASSERT_EQ(0, p2p_cmd_request_parse(odd.data(), odd.size(), &req));
    // The bytes sent are 04 00 03 AA. The last lies past the announced 7, so the word reads
    // 0x00030004.
    EXPECT_EQ(0x00030004u, req.words[1]);
    EXPECT_EQ(0u, req.words[2]);
    EXPECT_EQ(0u, req.words[58]);
}

TEST(P2pCmdCodec, ReplyEchoesHeaderWithDirectionAndLength) {
    // Direction 0 and length 200 differ from what the reply must carry, 1 and 8, so a header
    // copied unchanged would fail.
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

// Feeds a byte stream to the assembler in reads of at most `chunk` bytes, as channel 0 would
// deliver it, and lists what came out: "req:<cmd>/<words>" per request ("bad:" for a wrong
// magic), "long", "skip".
std::vector<std::string> assemble(const std::vector<uint8_t> &stream, uint32_t chunk) {
    // One round asks for space, copies in what fits and reports the count. A finished request
    // stays in the buffer until the reset, so it must be parsed before that.
    p2p_cmd_rx_t rx;
    p2p_cmd_rx_reset(&rx);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < stream.size()) {
        uint32_t room = 0;
        uint8_t *dst = p2p_cmd_rx_space(&rx, &room);
        // EXPECT is used because ASSERT does not compile in a function that returns a value. A
        // pointer outside the buffer is thus reported, but the copy below still runs.
        EXPECT_GE(dst, rx.buf);
        EXPECT_LE(dst + room, rx.buf + sizeof rx.buf);
        // The room offered limits the read too, so a large chunk does not mean that one read takes
        // that much.
        const uint32_t n = std::min<uint32_t>({room, chunk, uint32_t(stream.size() - pos)});
        memcpy(dst, stream.data() + pos, n);
        pos += n;
        switch (p2p_cmd_rx_feed(&rx, n)) {
        case P2P_RX_REQUEST: {
            p2p_cmd_req_t req{};
            EXPECT_EQ(0, p2p_cmd_request_parse(rx.buf, rx.have, &req));
            out.push_back(std::string(req.hdr.magic == P2P_CMD_MAGIC ? "req:" : "bad:") + std::to_string(req.hdr.cmd) + "/" + std::to_string(req.nwords));
            p2p_cmd_rx_reset(&rx);
            break;
        }
        // No reset follows these two results: the assembler has to drop the long payload and find
        // the next header by itself.
        case P2P_RX_TOO_LONG: out.push_back("long"); break;
        case P2P_RX_SKIPPED: out.push_back("skip"); break;
        default: break;
        }
    }
    return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(P2pCmdCodec, AssemblerFramesRequestsAndSkipsWhatDoesNotFit) {
    const auto live = p2p_cmd_request_build(6, 0, 1, {0, 0});
    const auto proto = p2p_cmd_request_build(10, 0, 2, {});
    auto bad = p2p_cmd_request_build(6, 0, 3, {});
    // Damages the magic's highest byte, while bad_words below damages the lowest, so a comparison
    // of part of the number would miss one of them.
    bad[3] = 0x13;
    auto bad_words = p2p_cmd_request_build(7, 0, 7, {0, 5});  // eight bytes of payload
    bad_words[0] = 0;
    // The payload repeats the magic number. A skip that searched for the next magic instead of
    // counting 600 bytes would find false requests inside it.
    auto big = p2p_cmd_request_build(1, 0, 4, std::vector<uint32_t>(150, 0x12345678));  // 600 bytes
    auto max = p2p_cmd_request_build(1, 0, 5, std::vector<uint32_t>(59, 1));
    auto over = p2p_cmd_request_build(1, 0, 6, std::vector<uint32_t>(60, 1));  // 240 bytes
    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        std::vector<std::string> want;
    } cases[] = {
        {"two requests", cat({live, proto}), {"req:6/2", "req:10/0"}},
        {"wrong magic carried out, next read", cat({bad, live}), {"bad:6/0", "req:6/2"}},
        {"wrong magic with a payload, stream in step", cat({bad_words, live}), {"bad:7/2", "req:6/2"}},
        {"600-byte payload skipped, stream in step", cat({big, live}), {"long", "skip", "req:6/2"}},
        {"236 bytes fit", cat({max, proto}), {"req:1/59", "req:10/0"}},
        {"240 bytes skipped", cat({over, proto}), {"long", "skip", "req:10/0"}},
    };
    for (const Case &c : cases) {
        // Single bytes stop inside each header field, 7 does not divide the 20-byte header, and
        // 256 is the longest request that fits.
        for (uint32_t chunk : {1u, 7u, 256u}) {
            EXPECT_EQ(c.want, assemble(c.stream, chunk)) << c.name << " in reads of " << chunk;
        }
    }
}

}  // namespace
