// The talk frame collector fed in pieces as a channel delivers them, and the verdict on whole
// frames (request id, first frame, running ahead of real time, the periodic log).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "p2p_talk.h"

namespace {

// The length field is passed apart from the payload, so a header can announce bytes that do not
// follow it; the bad-header cases rely on this.
std::vector<uint8_t> frame(uint32_t magic, uint32_t req_id, uint32_t ts, const std::vector<uint8_t> &payload,
                           uint32_t len_field) {
    p2p_talk_header_t h{magic, req_id, 0x85, 0, 1, 0, ts, len_field};
    std::vector<uint8_t> out(sizeof h);
    memcpy(out.data(), &h, sizeof h);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> frame(uint32_t req_id, uint32_t ts, const std::vector<uint8_t> &payload) {
    return frame(P2P_TALK_MAGIC, req_id, ts, payload, uint32_t(payload.size()));
}

// Feeds bytes in reads of at most `chunk` bytes (never more than the collector asks for) and
// returns the results other than MORE, in order.
std::vector<int> feed(p2p_talk_rx_t *rx, const std::vector<uint8_t> &bytes, size_t chunk) {
    // Space is asked for again before each piece, because the place and the room depend on what
    // the collector has taken so far. The loop needs a room above 0: with none, pos would not
    // advance.
    std::vector<int> results;
    size_t pos = 0;
    while (pos < bytes.size()) {
        uint32_t room = 0;
        uint8_t *dst = p2p_talk_rx_space(rx, &room);
        EXPECT_GT(room, 0u);
        // The last term cuts the final piece to what is left: a bare 32-byte header in chunks of 7
        // ends with a piece of 4, room allowing.
        const size_t n = std::min({size_t(room), chunk, bytes.size() - pos});
        memcpy(dst, bytes.data() + pos, n);
        pos += n;
        const int r = p2p_talk_rx_feed(rx, uint32_t(n));
        if (r != P2P_TALK_RX_MORE) results.push_back(r);
    }
    return results;
}

// The step of 7 is odd, so values repeat only after 256 bytes (1, 8, 15 and so on, wrapping from
// 253 to 4). A lost or shifted byte therefore shows in the comparison.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 1);
    return p;
}

TEST(P2pTalkRx, FramesInAnySplitComeOutWhole) {
    struct Case {
        const char *name;
        size_t payload;
        size_t chunk;
    } cases[] = {
        {"whole reads", 320, 100000},
        {"header split", 320, 5},
        {"byte by byte", 40, 1},
        {"payload split", 4000, 333},
        {"largest payload", P2P_TALK_PAYLOAD_MAX, 1024},
        {"empty payload", 0, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rx = std::make_unique<p2p_talk_rx_t>();
        p2p_talk_rx_reset(rx.get());
        EXPECT_TRUE(p2p_talk_rx_idle(rx.get()));
        const std::vector<uint8_t> payload = pattern(c.payload);
        // Both frames have the same payload and length but different timestamps, 100 and 140, so
        // the header tells which one was collected.
        std::vector<uint8_t> two = frame(9, 100, payload);
        const std::vector<uint8_t> second = frame(9, 140, payload);
        two.insert(two.end(), second.begin(), second.end());
        std::vector<int> got;
        size_t pos = 0;
        const size_t first_len = second.size();
        // Only the first frame is fed here, since its header and payload are read out of the
        // collector before the second one takes their place.
        got = feed(rx.get(), std::vector<uint8_t>(two.begin(), two.begin() + first_len), c.chunk);
        ASSERT_EQ(std::vector<int>{P2P_TALK_RX_FRAME}, got);
        EXPECT_EQ(100u, rx->hdr.ts_ms);
        // An empty vector's data() may be null, which memcmp must not be given even for zero
        // bytes.
        EXPECT_TRUE(payload.empty() || memcmp(payload.data(), rx->payload, payload.size()) == 0);
        EXPECT_TRUE(p2p_talk_rx_idle(rx.get()));
        pos = first_len;
        // No reset comes between the frames: after a whole frame the collector must be ready for
        // the next header by itself.
        got = feed(rx.get(), std::vector<uint8_t>(two.begin() + pos, two.end()), c.chunk);
        ASSERT_EQ(std::vector<int>{P2P_TALK_RX_FRAME}, got);
        EXPECT_EQ(140u, rx->hdr.ts_ms);
        EXPECT_EQ(uint32_t(c.payload), rx->hdr.len);
    }
}

TEST(P2pTalkRx, BadHeadersAreDroppedAndNothingIsWrittenPastTheBuffer) {
    struct Case {
        const char *name;
        uint32_t magic;
        uint32_t len_field;
        int result;
    } cases[] = {
        {"wrong magic", 0x87654321, 10, P2P_TALK_RX_BAD_MAGIC},
        {"one byte above the buffer", P2P_TALK_MAGIC, P2P_TALK_PAYLOAD_MAX + 1, P2P_TALK_RX_TOO_LONG},
        {"huge length", P2P_TALK_MAGIC, 0xffffffffu, P2P_TALK_RX_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rx = std::make_unique<p2p_talk_rx_t>();
        p2p_talk_rx_reset(rx.get());
        const std::vector<uint8_t> bad = frame(c.magic, 1, 0, {}, c.len_field);
        // Reads of 3 bytes split the 32-byte header into ten reads and a last one of 2. Exactly
        // one result is expected and no payload follows, so the header alone must decide.
        EXPECT_EQ(std::vector<int>{c.result}, feed(rx.get(), bad, 3));
        EXPECT_TRUE(p2p_talk_rx_idle(rx.get())) << "the next bytes are read as a new header";
        EXPECT_EQ(std::vector<int>{P2P_TALK_RX_FRAME}, feed(rx.get(), frame(1, 0, pattern(8)), 64));
    }
}

// The expected values fit ts - first_ts > (now - first_ms) + 5000, with both differences modulo
// 2^32. In the first wrapping case 0x388 - 0xfffff000 is 5000 ms of audio and 0x100 - 0xffffff00
// is 512 ms of time, so 5000 is within 5512; in the second, 12288 is not.
TEST(P2pTalkRx, OverdueUsesUnsignedDifferences) {
    struct Case {
        uint32_t first_ts, first_ms, ts, now;
        bool overdue;
    } cases[] = {
        {0, 1000, 5000, 1000, false},                // exactly 5 s ahead
        {0, 1000, 5001, 1000, true},                 // just beyond
        {0, 1000, 9000, 5000, false},                // 9 s of audio in 4 s of time
        {0, 1000, 9001, 5000, true},
        {1000, 0, 1500, 4000, false},                // the phone lags behind real time
        {1000, 0, 999, 4000, true},                  // before the first frame: far ahead, unsigned
        {0xfffff000u, 0xffffff00u, 0x388u, 0x100u, false},  // both counters wrap: 5000 ahead
        {0xfffff000u, 0xffffff00u, 0x2000u, 0x100u, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_ts << " " << c.first_ms << " " << c.ts << " " << c.now);
        EXPECT_EQ(c.overdue, __p2p_speak_overdue(c.first_ts, c.first_ms, c.ts, c.now));
    }
}

TEST(P2pTalkRx, VerdictsOfATalk) {
    p2p_speaker_state_t sp;
    sp.owner = 12;
    sp.req_id = 77;
    sp.frame_cnt = 0;
    sp.first_ms = 0;
    sp.first_ts = 0;
    auto hdr = [](uint32_t req_id, uint32_t ts) { return p2p_talk_header_t{P2P_TALK_MAGIC, req_id, 0x85, 0, 1, 0, ts, 160}; };

    // The request id is judged before the first-frame step; otherwise a stale frame would set the
    // time base for the new talk.
    EXPECT_EQ(P2P_TALK_DROP_ID, p2p_talk_frame_judge(&sp, hdr(76, 1000), 50000));
    EXPECT_EQ(0u, sp.frame_cnt) << "a previous talk's frame does not start this one";
    EXPECT_EQ(P2P_TALK_PLAY_LOG, p2p_talk_frame_judge(&sp, hdr(77, 1000), 50000));
    EXPECT_EQ(1u, sp.frame_cnt);
    EXPECT_EQ(1000u, sp.first_ts);
    EXPECT_EQ(50000u, sp.first_ms);
    // The base is 1000 at clock 50000. One second later 1000 + 5000 ms of audio is allowed, so
    // timestamp 7000 is the last to pass and 7001 is dropped.
    EXPECT_EQ(P2P_TALK_DROP_OVERDUE, p2p_talk_frame_judge(&sp, hdr(77, 7001), 51000));
    EXPECT_EQ(1u, sp.frame_cnt) << "a dropped frame is not counted";
    EXPECT_EQ(P2P_TALK_PLAY, p2p_talk_frame_judge(&sp, hdr(77, 7000), 51000));
    EXPECT_EQ(2u, sp.frame_cnt);
    int logged = 0;
    // Two frames are already counted, so i equals the count after each call. Timestamp and clock
    // advance together, which holds the lead at exactly 5000 ms, the largest still played.
    for (uint32_t i = 3; i <= 201; ++i) {
        const int v = p2p_talk_frame_judge(&sp, hdr(77, 7000 + i), 51000 + i);
        if (v == P2P_TALK_PLAY_LOG) {
            ++logged;
            EXPECT_EQ(1u, sp.frame_cnt % 100) << i;
        }
    }
    EXPECT_EQ(2, logged) << "frames 101 and 201";
}

// Codecs 0x80, 0x85 and 0x89 map to 100, 105 and 109, and sample codes 0, 3 and 8 to 8000, 16000
// and 48000 Hz. Out of range, the codec falls back to 101, the rate to 0, the bits to 16 and the
// channels to 0.
TEST(P2pTalkRx, RecordCarriesTheSdkCodes) {
    struct Case {
        uint32_t codec, sample, bits, ch;
        uint32_t sdk_codec, hz, sdk_bits, sdk_ch;
    } cases[] = {
        {0x85, 0, 1, 0, 105, 8000, 16, 0},
        {0x80, 8, 0, 1, 100, 48000, 8, 1},
        {0x89, 3, 1, 0, 109, 16000, 16, 0},
        {0x7f, 9, 2, 2, 101, 0, 16, 0},  // outside the tables: the fallbacks
    };
    uint8_t data[4] = {1, 2, 3, 4};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        p2p_talk_header_t h{P2P_TALK_MAGIC, 1, c.codec, c.sample, c.bits, c.ch, 99, 4};
        vamo_ipc_audio_frame_t rec;
        // A non-zero start value shows that the zero checked below is written by the call.
        rec.pts = 5;
        p2p_talk_frame_record(h, data, &rec);
        EXPECT_EQ(c.sdk_codec, rec.codec);
        EXPECT_EQ(c.hz, rec.sample_rate);
        EXPECT_EQ(c.sdk_bits, rec.databits);
        EXPECT_EQ(c.sdk_ch, rec.channels);
        // This compares pointers: the record refers to the caller's bytes without copying them, so
        // they must outlive its use.
        EXPECT_EQ(data, rec.data);
        EXPECT_EQ(4u, rec.size);
        EXPECT_EQ(0u, rec.pts);
        // The header's timestamp of 99 is not carried into the record.
        EXPECT_EQ(0u, rec.timestamp);
    }
}

// The expected counts fit a first piece of up to 1218 bytes and later ones of up to 1250: 1218 +
// 1250 = 2468 still takes two. For 32768, the remaining 31550 bytes need 26 more, giving 27. Empty
// data still counts as one piece.
TEST(P2pTalkRx, DownloadPieceCounts) {
    struct Case {
        uint32_t data, pieces;
    } cases[] = {{0, 1}, {1218, 1}, {1219, 2}, {2468, 2}, {2469, 3}, {32768, 27}};
    for (const Case &c : cases) EXPECT_EQ(c.pieces, p2p_dl_piece_count(c.data)) << c.data;
}

}  // namespace
