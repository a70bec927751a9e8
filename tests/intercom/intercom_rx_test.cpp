// The receive engine on its own: frame checks, resynchronising, split frames, the time payload
// and the query tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "intercom_rx.h"

namespace {

// Builds byte streams by hand, feeds them to a receiver with an explicit millisecond time and
// compares the events it reports. The small builders make frames and time payloads and join them
// into one stream. Tests that need a single read go through a helper that starts a fresh receiver;
// those about splits, gaps or counters keep their own receiver, because its state must survive
// from one feed to the next. Events reach the assertions through a callback whose context pointer
// is the collecting object, so that object has to outlive each feed.
struct out_t {
    std::vector<intercom_rx_event_t> events;
};

void collect(void *ctx, const intercom_rx_event_t *ev)
{
    // The event is copied out of the pointer, so the tests can read it after the callback has
    // returned.
    static_cast<out_t *>(ctx)->events.push_back(*ev);
}

std::vector<uint8_t> frame(uint8_t src, uint8_t dst, uint8_t cmd)
{
    // The checksum is the sum of the three middle bytes cut to 8 bits: source 2 to 0xFF gives
    // 0x101, so 0x01 plus the command. The cast is also needed because a braced list does not
    // accept the int sum as a byte.
    return {INTERCOM_FRAME_START, src, dst, cmd, uint8_t(src + dst + cmd), INTERCOM_FRAME_END};
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The whole stream goes in as one read at time 1000 to a newly initialised receiver, so no partial
// frame or count carries over from one case to the next.
std::vector<intercom_rx_event_t> feed_all(uint8_t own, const std::vector<uint8_t> &bytes)
{
    intercom_rx_t rx;
    intercom_rx_init(&rx, own);
    out_t out;
    intercom_rx_feed(&rx, bytes.data(), bytes.size(), 1000, collect, &out);
    return out.events;
}

// The 10 bytes that follow a time set.
std::vector<uint8_t> time_payload(int year, int month, int day, int hour, int minute, int second)
{
    date_time_t t{};
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    uint8_t p[INTERCOM_TIME_PAYLOAD_SIZE] = {};
    intercom_time_payload_encode(p, &t);
    return std::vector<uint8_t>(p, p + sizeof p);
}

// One stream and the unit address that listens to it. An empty expect list means that the receiver
// must report nothing at all.
struct accept_case_t {
    const char *what;
    uint8_t own;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint8_t, uint8_t>> expect;  // {source, command} of each command event
};

}  // namespace

// A frame is reported only if its checksum and end byte are right, its destination is the own
// address or 0xFF, and its source lies in 1..4 and is not the unit itself. Each rule has a case
// that breaks it.
TEST(IntercomRx, FramesAreCheckedAndOnlyTheRightOnesAccepted)
{
    auto bad_sum = frame(2, 1, CMD_DOOR_ENTER);
    // Byte 4 is the checksum and byte 5 the end byte, so each damaged frame fails one check while
    // its addresses stay valid.
    bad_sum[4]++;
    auto bad_end = frame(2, 1, CMD_DOOR_ENTER);
    bad_end[5] = 0xF0;
    const accept_case_t cases[] = {
        {"addressed frame", 1, frame(2, 1, CMD_DOOR_ENTER), {{2, CMD_DOOR_ENTER}}},
        {"broadcast", 3, frame(1, 0xFF, CMD_DOOR1_CALL), {{1, CMD_DOOR1_CALL}}},
        {"checksum off by one, next frame taken", 1, cat(bad_sum, frame(3, 1, CMD_CCTV_ENTER)),
         {{3, CMD_CCTV_ENTER}}},
        {"wrong end byte", 1, bad_end, {}},
        {"stray bytes before the start", 2, cat({0x00, 0xF1, 0x55}, frame(1, 2, CMD_MONITOR_DOOR1)),
         {{1, CMD_MONITOR_DOOR1}}},
        {"own frame read back", 2, frame(2, 0xFF, CMD_DATA_BUSY), {}},
        {"frame for another unit", 2, frame(1, 3, CMD_MONITOR_DOOR1), {}},
        {"destination outside 1..4", 2, frame(1, 5, CMD_DATA_BUSY), {}},
        {"source 0", 2, frame(0, 0xFF, CMD_DATA_BUSY), {}},
        {"source 5", 2, frame(5, 0xFF, CMD_DATA_BUSY), {}},
        {"source 0xFF", 2, frame(0xFF, 0xFF, CMD_DATA_BUSY), {}},
        {"unlock from an extension to the master", 1, frame(3, 1, CMD_OPEN_DOOR1), {{3, CMD_OPEN_DOOR1}}},
        {"unlock door 2 from an extension", 1, frame(4, 1, CMD_OPEN_DOOR2), {{4, CMD_OPEN_DOOR2}}},
        {"relay release to the master", 1, frame(2, 1, CMD_CLOSE_THE_DOOR), {{2, CMD_CLOSE_THE_DOOR}}},
        {"restart notice to all", 2, frame(4, 0xFF, CMD_DATA_REBOOT), {{4, CMD_DATA_REBOOT}}},
        {"two frames back to back", 4, cat(frame(1, 4, CMD_MONITOR_CCTV1), frame(2, 0xFF, CMD_ALARM_QUIT)),
         {{1, CMD_MONITOR_CCTV1}, {2, CMD_ALARM_QUIT}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto evs = feed_all(c.own, c.bytes);
        // The count has to match before the loop indexes expect by event number.
        ASSERT_EQ(evs.size(), c.expect.size());
        for (size_t i = 0; i < evs.size(); i++) {
            EXPECT_EQ(evs[i].kind, INTERCOM_RX_COMMAND);
            EXPECT_EQ(evs[i].source, c.expect[i].first);
            EXPECT_EQ(evs[i].command, c.expect[i].second);
        }
    }
}

// The receiver checks the frame and its addresses only: what a command may do on this unit is
// for its handler to decide, whatever unit sent it.
TEST(IntercomRx, EveryFrameForThisUnitIsHandedOnWhateverItsCommand)
{
    struct case_t {
        const char *what;
        uint8_t own;
        std::vector<uint8_t> bytes;
        intercom_rx_kind_e kind;
        uint8_t source, command;
    };
    const case_t cases[] = {
        {"time set from an extension", 3, cat(frame(2, 0xFF, CMD_DATA_TIMESET), time_payload(2031, 5, 6, 7, 0, 0)),
         INTERCOM_RX_TIME, 2, CMD_DATA_TIMESET},
        {"unlock sent to all", 1, frame(2, 0xFF, CMD_OPEN_DOOR1), INTERCOM_RX_COMMAND, 2, CMD_OPEN_DOOR1},
        {"relay release sent to all", 1, frame(3, 0xFF, CMD_CLOSE_THE_DOOR), INTERCOM_RX_COMMAND, 3,
         CMD_CLOSE_THE_DOOR},
        {"unlock sent to an extension", 2, frame(1, 2, CMD_OPEN_DOOR1), INTERCOM_RX_COMMAND, 1, CMD_OPEN_DOOR1},
        {"restart notice to one unit", 1, frame(2, 1, CMD_DATA_REBOOT), INTERCOM_RX_COMMAND, 2, CMD_DATA_REBOOT},
        {"query code from the bus", 2, frame(1, 0xFF, CMD_INTERPHONE_QUERY), INTERCOM_RX_COMMAND, 1,
         CMD_INTERPHONE_QUERY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto evs = feed_all(c.own, c.bytes);
        EXPECT_EQ(evs.size(), 1u);
        // The failure is already recorded; skipping on avoids indexing a missing event and still
        // runs the remaining cases.
        if (evs.size() != 1)
            continue;
        EXPECT_EQ(evs[0].kind, c.kind);
        EXPECT_EQ(evs[0].source, c.source);
        EXPECT_EQ(evs[0].command, c.command);
        if (c.kind == INTERCOM_RX_TIME) {
            EXPECT_EQ(evs[0].time.year, 2031);
            EXPECT_EQ(evs[0].time.hour, 7);
        }
    }
}

// Both damaged frames are addressed to all, so unit 2 would report them if they passed; exactly
// one event shows that the damaged one was rejected and the good one kept. With the lost byte, the
// sixth byte read is the good frame's 0x1F where an end byte belongs, so that byte has to serve
// again as a start.
TEST(IntercomRx, LostAndCorruptedBytesResynchroniseOnTheNextStart)
{
    struct case_t {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    auto good = frame(1, 2, CMD_MONITOR_DOOR2);
    auto lost = frame(3, 0xFF, CMD_DATA_BUSY);
    lost.erase(lost.begin() + 3);  // a byte lost on the wire: the good frame's start is swallowed
    // The new destination no longer matches the checksum, which was summed over 0xFF, and 0x1F is
    // no unit's address either.
    auto garbled = frame(3, 0xFF, CMD_DATA_BUSY);
    garbled[2] = 0x1F;  // a data byte that looks like a start
    const case_t cases[] = {
        {"lost byte", cat(lost, good)},
        {"data byte that looks like a start", cat(garbled, good)},
        {"noise burst", cat({0x1F, 0x1F, 0x1F, 0xF1, 0x1F}, good)},
        {"start byte alone", cat({0x1F}, good)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto evs = feed_all(2, c.bytes);
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].source, 1);
        EXPECT_EQ(evs[0].command, CMD_MONITOR_DOOR2);
    }
}

TEST(IntercomRx, FrameSplitAcrossReadsIsReassembled)
{
    auto f = cat(frame(1, 0xFF, CMD_DATA_BUSY), frame(3, 2, CMD_INTERPHONE_CALL));
    // The two frames make 12 bytes. Pieces of 4 put the end of one frame and the head of the next
    // in the same read; pieces of 7 leave a lone start byte waiting for the second read.
    for (size_t chunk : {1u, 2u, 4u, 5u, 7u}) {
        SCOPED_TRACE(chunk);
        intercom_rx_t rx;
        intercom_rx_init(&rx, 2);
        out_t out;
        uint64_t t = 1000;
        for (size_t off = 0; off < f.size(); off += chunk, t += 1) {
            // The last piece may be short: with pieces of 5 the reads take 5, 5 and 2 bytes.
            intercom_rx_feed(&rx, f.data() + off, std::min(chunk, f.size() - off), t, collect, &out);
            intercom_rx_feed(&rx, nullptr, 0, t, collect, &out);  // empty reads between pieces
        }
        ASSERT_EQ(out.events.size(), 2u);
        EXPECT_EQ(out.events[0].command, CMD_DATA_BUSY);
        EXPECT_EQ(out.events[1].command, CMD_INTERPHONE_CALL);
        EXPECT_EQ(rx.frames_dropped, 0u);
    }
}

// One receiver runs through all three parts, so the events add up: none, then one, then two. Only
// an empty read gives a head up, and only when more than INTERCOM_RX_GAP_MS has passed; a read
// that brings bytes completes the frame however late it comes.
TEST(IntercomRx, PartFrameLeftTooLongIsDropped)
{
    auto f = frame(1, 2, CMD_MONITOR_DOOR1);
    intercom_rx_t rx;
    intercom_rx_init(&rx, 2);
    out_t out;
    // The rest never comes: empty reads past the gap give the head up, so the tail that a
    // later unit happens to send is no frame either.
    intercom_rx_feed(&rx, f.data(), 3, 1000, collect, &out);
    intercom_rx_feed(&rx, nullptr, 0, 1000 + INTERCOM_RX_GAP_MS + 1, collect, &out);
    intercom_rx_feed(&rx, f.data() + 3, 3, 1000 + INTERCOM_RX_GAP_MS + 2, collect, &out);
    EXPECT_TRUE(out.events.empty());
    // Still one after the tail: its three bytes hold no start and are not counted as a second
    // dropped frame.
    EXPECT_EQ(rx.frames_dropped, 1u);
    // A receive thread that ran late reads the rest in one go, long after: still one frame.
    intercom_rx_feed(&rx, f.data(), 3, 2000, collect, &out);
    intercom_rx_feed(&rx, f.data() + 3, 3, 2000 + 10 * INTERCOM_RX_GAP_MS, collect, &out);
    ASSERT_EQ(out.events.size(), 1u);
    // Empty reads within the gap keep the head.
    intercom_rx_feed(&rx, f.data(), 2, 3000, collect, &out);
    // Exactly the gap is still in time; the first part used one millisecond more and lost its
    // head.
    intercom_rx_feed(&rx, nullptr, 0, 3000 + INTERCOM_RX_GAP_MS, collect, &out);
    intercom_rx_feed(&rx, f.data() + 2, 4, 3000 + INTERCOM_RX_GAP_MS, collect, &out);
    EXPECT_EQ(out.events.size(), 2u);
}

TEST(IntercomRx, TimePayloadFollowsTheMastersFrame)
{
    // 31 February is deliberate: encoder and receiver pass the date through unchanged, without
    // checking it against the calendar. The year goes low byte first, 2031 = 0x07EF as 0xEF, 0x07,
    // and the day comes before the month.
    auto payload = time_payload(2031, 2, 31, 23, 59, 58);
    EXPECT_EQ(payload, (std::vector<uint8_t>{0xEF, 0x07, 31, 2, 0, 23, 59, 58, 0, 0}));

    auto bytes = cat(frame(1, 0xFF, CMD_DATA_TIMESET), payload);
    bytes = cat(bytes, frame(1, 0xFF, CMD_DATA_BUSY));  // the payload is not taken for a frame start
    // The head takes bytes 0 to 5 and the payload 6 to 15. The splits give one single read, a cut
    // between head and payload, a cut three payload bytes in, and one just before the last payload
    // byte.
    for (size_t split : {size_t(0), size_t(6), size_t(9), size_t(15)}) {
        SCOPED_TRACE(split);
        intercom_rx_t rx;
        intercom_rx_init(&rx, 3);
        out_t out;
        if (split)
            intercom_rx_feed(&rx, bytes.data(), split, 500, collect, &out);
        intercom_rx_feed(&rx, bytes.data() + split, bytes.size() - split, 505, collect, &out);
        ASSERT_EQ(out.events.size(), 2u);
        EXPECT_EQ(out.events[0].kind, INTERCOM_RX_TIME);
        EXPECT_EQ(out.events[0].time.year, 2031);
        EXPECT_EQ(out.events[0].time.month, 2);
        EXPECT_EQ(out.events[0].time.day, 31);
        EXPECT_EQ(out.events[0].time.hour, 23);
        EXPECT_EQ(out.events[0].time.minute, 59);
        EXPECT_EQ(out.events[0].time.second, 58);
        EXPECT_EQ(out.events[1].command, CMD_DATA_BUSY);
    }
}

// The tick is counted in attempts, not in time: the second half keeps the clock at 1000 and still
// gets its query. The event comes from the receiver itself and carries the unit's own address as
// source.
TEST(IntercomRx, IdleBusTicksOneQueryPer102FailedAttempts)
{
    intercom_rx_t rx;
    intercom_rx_init(&rx, 2);
    out_t out;
    for (int i = 0; i < 102 * 3; i++)
        intercom_rx_feed(&rx, nullptr, 0, 1000 + i, collect, &out);
    ASSERT_EQ(out.events.size(), 3u);
    for (const auto &ev : out.events) {
        EXPECT_EQ(ev.kind, INTERCOM_RX_QUERY);
        EXPECT_EQ(ev.source, 2);
        EXPECT_EQ(ev.command, CMD_INTERPHONE_QUERY);
    }
    // Good frames do not reset the count; bad ones count like empty reads.
    out.events.clear();
    intercom_rx_init(&rx, 2);
    auto good = frame(1, 2, CMD_DATA_BUSY);
    auto bad = good;
    bad[4] ^= 1;
    for (int i = 0; i < 50; i++)
        intercom_rx_feed(&rx, nullptr, 0, 1000, collect, &out);
    intercom_rx_feed(&rx, good.data(), good.size(), 1000, collect, &out);
    // 50 empty reads and 51 bad frames make 101 failures, and the empty read below is the 102nd. A
    // bad frame counts once, not once for each of its six bytes, which would bring further ticks.
    for (int i = 0; i < 51; i++)
        intercom_rx_feed(&rx, bad.data(), bad.size(), 1000, collect, &out);
    intercom_rx_feed(&rx, nullptr, 0, 1000, collect, &out);
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.events[0].kind, INTERCOM_RX_COMMAND);
    EXPECT_EQ(out.events[1].kind, INTERCOM_RX_QUERY);
}

// The argument is the unit number, counted from 0, not the bus address. Unit n from 1 up waits (n
// - 1) * 100 ms, so unit 3 waits 200, and unit 0 takes the last slot at 300.
TEST(IntercomRx, AnswerSlotsByUnitNumber)
{
    EXPECT_EQ(intercom_slot_delay_ms(0), 300u);
    EXPECT_EQ(intercom_slot_delay_ms(1), 0u);
    EXPECT_EQ(intercom_slot_delay_ms(2), 100u);
    EXPECT_EQ(intercom_slot_delay_ms(3), 200u);
}

// The first six payload bytes are a valid frame from unit 2 to all: 0x02 + 0xFF + 0xA0 = 0x1A1,
// cut to the checksum 0xA1. Were they scanned, either listening unit would report an extra
// command. So the ten bytes must be passed over even when the time set itself is rejected.
TEST(IntercomRx, PayloadOfATimeSetNotTakenIsSkippedWhole)
{
    // A payload that looks like a frame start and a frame must not be taken for one.
    const uint8_t payload[INTERCOM_TIME_PAYLOAD_SIZE] = {0x1F, 0x02, 0xFF, 0xA0, 0xA1, 0xF1, 0, 0, 0, 0};
    struct case_t {
        const char *what;
        uint8_t own;
        std::vector<uint8_t> head;
    };
    const case_t cases[] = {
        {"own time set read back", 1, frame(1, 0xFF, CMD_DATA_TIMESET)},
        {"time set for another unit", 3, frame(1, 4, CMD_DATA_TIMESET)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = cat(c.head, std::vector<uint8_t>(payload, payload + sizeof payload));
        // This frame follows the payload directly, so skipping even one byte too many would
        // swallow its start and lose the expected event.
        bytes = cat(bytes, frame(4, 0xFF, CMD_ALARM_QUIT));
        auto evs = feed_all(c.own, bytes);
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].kind, INTERCOM_RX_COMMAND);
        EXPECT_EQ(evs[0].command, CMD_ALARM_QUIT);
    }
}
