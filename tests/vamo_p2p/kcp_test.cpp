// The KCP engine on a manual clock: datagrams are written and read by hand, times are parameters.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "vamo_p2p/ikcp.h"
#include "vamo_p2p/vamo_p2p_log.h"

// A reader scheduled right after the engine lets go of a receive lock: when the armed block's
// receive lock is released with a segment in its queue, the application's read runs at once,
// before the engine goes on, and a writer takes the freed buffer and fills it.
namespace gap_reader {
// Null leaves the unlock hook as a plain pass-through. Each arming buys one read at most, since
// the hook swaps this back to null before it reads.
std::atomic<ikcpcb *> armed{nullptr};
mbuf_pool_t *pool = nullptr;
int got = -1;               // what the read returned (-1: it did not run)
mbuf_t *reused = nullptr;   // the writer's buffer, freed by the test
// A 32-bit field read out of the filled bytes comes back as 0xA5A5A5A5, which cannot pass for the
// 4321 the test puts in its push.
constexpr uint8_t k_fill = 0xA5;

// Runs inside pthread_mutex_unlock, on the engine's own thread. The armed pointer is already null
// by then, so unlocks made by the read or by the allocation do not start a second read.
void read_now(ikcpcb *kcp)
{
    char buf[64];
    got = ikcp_recv_mbufwithdata(kcp, buf, sizeof buf);
    reused = mbuf_alloc(pool, MBUF_AREA_SIZE, 0);
    if (reused)
        memset(reused->data, k_fill, MBUF_AREA_SIZE);
}
}  // namespace gap_reader

// Defined in the test executable, this symbol is found ahead of the C library's, so dynamically
// resolved unlocks pass through here. It has to behave exactly like the real one for mutexes other
// than the armed receive lock.
extern "C" int pthread_mutex_unlock(pthread_mutex_t *m)
{
    using unlock_fn = int (*)(pthread_mutex_t *);
    // The initialiser is a constant, so no run-time guard is needed for this static. Threads that
    // race on the first call look up the same address and store the same value, which is why
    // relaxed ordering is enough.
    static std::atomic<unlock_fn> real{nullptr};
    unlock_fn f = real.load(std::memory_order_relaxed);
    if (!f) {
        // RTLD_NEXT starts the search after this object. A default lookup could find this very
        // function and recurse without end.
        f = reinterpret_cast<unlock_fn>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
        real.store(f, std::memory_order_relaxed);
    }
    // The real unlock comes first: a read that takes the receive lock would otherwise block on a
    // mutex its own thread still holds.
    int rc = f(m);
    ikcpcb *kcp = gap_reader::armed.load();
    // The queue count filters out releases made before the segment has reached the receive queue.
    // The exchange comes last, so a release that fails an earlier condition leaves the hook armed,
    // and of two threads that get this far only one performs the read.
    if (kcp && m == kcp->rcv_lock.native_handle() && kcp->nrcv_que > 0 &&
        gap_reader::armed.compare_exchange_strong(kcp, nullptr))
        gap_reader::read_now(kcp);
    return rc;
}

namespace {

constexpr uint32_t k_conv = 0x1234;

// Header fields of one segment, in host order. The defaults describe an empty push with an open
// window of 200, so a test names only the fields it cares about.
struct wire_seg {
    uint32_t conv = k_conv;
    uint8_t cmd = IKCP_CMD_PUSH;
    uint8_t frg = 0;
    uint16_t wnd = 200;
    uint32_t ts = 0, sn = 0, una = 0, len = 0;
};

void put32(std::vector<char> &v, uint32_t x)
{
    // Least significant byte first: 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
}
uint32_t get32(const char *p)
{
    // Read through unsigned bytes, because a plain char of 0x80 or more may be negative and would
    // spread its sign over the higher bits. The top byte is widened before the shift for a similar
    // reason: shifted as an int it could run into the sign bit.
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

// Appends one segment with `len` payload bytes of value `fill`.
void add_seg(std::vector<char> &d, wire_seg s, char fill = 'x')
{
    // The order and widths must match the offsets in parse(): conv at 0, cmd at 4, frg at 5, wnd
    // at 6, ts at 8, sn at 12, una at 16 and len at 20, which makes 24 bytes of header.
    put32(d, s.conv);
    d.push_back(static_cast<char>(s.cmd));
    d.push_back(static_cast<char>(s.frg));
    d.push_back(static_cast<char>(s.wnd & 0xff));
    d.push_back(static_cast<char>(s.wnd >> 8));
    put32(d, s.ts);
    put32(d, s.sn);
    put32(d, s.una);
    put32(d, s.len);
    // The same len goes into the header and sizes the payload, so the two agree. A test that wants
    // them to differ has to cut the datagram afterwards.
    d.insert(d.end(), s.len, fill);
}

std::vector<char> datagram(wire_seg s, char fill = 'x')
{
    std::vector<char> d;
    add_seg(d, s, fill);
    return d;
}

std::vector<wire_seg> parse(const std::vector<char> &d)
{
    std::vector<wire_seg> out;
    size_t off = 0;
    // Stops when less than a whole header is left. The payload is skipped by its declared length
    // without checking that it is all there, so a cut-off last segment is still listed.
    while (off + IKCP_OVERHEAD <= d.size()) {
        const char *p = d.data() + off;
        wire_seg s;
        s.conv = get32(p);
        s.cmd = static_cast<uint8_t>(p[4]);
        s.frg = static_cast<uint8_t>(p[5]);
        s.wnd = static_cast<uint16_t>(static_cast<uint8_t>(p[6]) | (static_cast<uint8_t>(p[7]) << 8));
        s.ts = get32(p + 8);
        s.sn = get32(p + 12);
        s.una = get32(p + 16);
        s.len = get32(p + 20);
        out.push_back(s);
        off += IKCP_OVERHEAD + s.len;
    }
    return out;
}

// A global because the hook is a lambda without captures, passed as a plain function. SetUp clears
// it so that one test's failure mode does not reach the next.
int g_place_fail = 0;  // the placement hook fails while this is set

class KcpEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
        g_place_fail = 0;
        slab_ = slab_create(MBUF_OBJ_SIZE, 100);
        snd_ = mbuf_pool_create(200 * MBUF_OBJ_SIZE, slab_);
        // The limit is read here only, so a test that changes rcv_limit_ must run TearDown and
        // SetUp again for it to take effect.
        rcv_ = mbuf_pool_create(rcv_limit_, slab_);
        kcp_ = ikcp_create(k_conv, this, snd_, rcv_);
        // The fixture travels as the user pointer, since the callback cannot capture. Entry i of
        // out_ and entry i of out_at_ belong to the same datagram, so a test that reads times
        // after clearing must clear both vectors.
        ikcp_setoutput(kcp_, [](const char *b, int n, ikcpcb *k, void *u) {
            auto *self = static_cast<KcpEngine *>(u);
            self->out_.emplace_back(b, b + n);
            self->out_at_.push_back(k->current);
            return 0;
        });
        // The expected times in the tests rest on these settings: the 10 ms interval puts flushes
        // at 10, 20, 30 and so on, and nodelay off gives the first timeout its extra half RTO.
        ikcp_nodelay(kcp_, 0, 10, 20, 1);
    }
    void TearDown() override
    {
        // The order matters: the block may still hold buffers of both pools, and the pools were
        // created on the slab, so each goes before what it draws on.
        ikcp_release(kcp_);
        mbuf_pool_destroy(snd_);
        mbuf_pool_destroy(rcv_);
        slab_destroy(slab_);
    }
    // INT32_MIN stands for "result not checked"; the codes the tests expect lie between -3 and 1.
    void input(const std::vector<char> &d, uint32_t now, int expect = INT32_MIN)
    {
        int r = ikcp_input(kcp_, d.data(), static_cast<long>(d.size()), now);
        if (expect != INT32_MIN) {
            EXPECT_EQ(r, expect);
        }
    }
    void send_msg(int len, char fill = 'm')
    {
        // The headroom in front of the payload is where the engine writes the segment header.
        // After a successful send the buffer belongs to the engine, so nothing is freed here.
        mbuf_t *m = mbuf_alloc(snd_, IKCP_MBUF_HEADROOM + len, IKCP_MBUF_HEADROOM);
        ASSERT_NE(m, nullptr);
        memset(m->data, fill, static_cast<size_t>(len));
        ASSERT_EQ(ikcp_send_mbuf(kcp_, m, len), 0);
    }
    // Runs the flush clock every ms from `from` to `to` inclusive.
    void tick(uint32_t from, uint32_t to)
    {
        for (uint32_t t = from; t <= to; t++)
            ikcp_update(kcp_, t);
    }
    // Every segment output so far with the given cmd.
    std::vector<wire_seg> sent(uint8_t cmd) const
    {
        std::vector<wire_seg> r;
        for (const auto &d : out_)
            for (const wire_seg &s : parse(d))
                if (s.cmd == cmd)
                    r.push_back(s);
        return r;
    }
    int pushes_of(uint32_t sn) const
    {
        // Counts transmissions, not distinct segments: a resend adds one, and clearing out_ starts
        // the count again.
        int n = 0;
        for (const wire_seg &s : sent(IKCP_CMD_PUSH))
            n += s.sn == sn;
        return n;
    }

    int rcv_limit_ = 200 * MBUF_OBJ_SIZE;
    slab_t *slab_ = nullptr;
    mbuf_pool_t *snd_ = nullptr;
    mbuf_pool_t *rcv_ = nullptr;
    ikcpcb *kcp_ = nullptr;
    std::vector<std::vector<char>> out_;
    std::vector<uint32_t> out_at_;
};

TEST_F(KcpEngine, MalformedDatagramsKeepEarlierSegmentsAndReportTheFault)
{
    struct row {
        const char *name;
        std::vector<char> d;
        int result;
        uint32_t rcv_nxt_after;
    };
    std::vector<char> foreign = datagram({.sn = 0, .len = 4});
    add_seg(foreign, {.conv = 99, .sn = 1, .len = 4});
    std::vector<char> bad_cmd = datagram({.sn = 0, .len = 4});
    // The bad segment has no payload, so its command is the only thing wrong with it.
    add_seg(bad_cmd, {.cmd = 85, .sn = 1});
    std::vector<char> short_payload = datagram({.sn = 0, .len = 4});
    add_seg(short_payload, {.sn = 1, .len = 10});
    // The header still declares 10 payload bytes but 9 are left.
    short_payload.pop_back();
    std::vector<row> rows = {
        {"23 bytes", std::vector<char>(23, 0), -1, 0},
        {"second segment foreign conv", foreign, -1, 1},
        {"cmd 85", bad_cmd, -3, 1},
        {"payload past the end", short_payload, -2, 1},
    };
    for (const row &r : rows) {
        // Every row needs a fresh block, because the sn 0 accepted in one row would be an old
        // duplicate in the next.
        TearDown();
        SetUp();
        input(r.d, 77, r.result);
        // The clock is taken from the call even when the datagram is too short to hold one header.
        EXPECT_EQ(kcp_->current, 77u) << r.name;
        EXPECT_EQ(kcp_->rcv_nxt, r.rcv_nxt_after) << r.name;
    }
}

TEST_F(KcpEngine, PushOutsideTheWindowIsDroppedAndNeverAcknowledged)
{
    ikcp_update(kcp_, 0);
    input(datagram({.sn = 200, .len = 8}), 1);  // window is 0..199
    input(datagram({.sn = 199, .len = 8}), 1);
    tick(2, 400);
    std::vector<wire_seg> acks = sent(IKCP_CMD_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].sn, 199u);
    // The accepted sn 199 waits in the reorder buffer, since 0 to 198 have not come and it cannot
    // move to the queue.
    EXPECT_EQ(kcp_->nrcv_buf, 1u);
}

TEST_F(KcpEngine, SegmentTheHookCannotPlaceIsNeitherDeliveredNorAcknowledged)
{
    ikcp_set_placement_hook(kcp_, [](void *, int len, const uint8_t *src, uint8_t *dst) {
        if (g_place_fail)
            return -1;
        // A "decryption" that drops a 4-byte trailer.
        memcpy(dst, src, static_cast<size_t>(len - 4));
        // The returned length becomes the segment's length: 20 bytes on the wire are 16 for the
        // reader, and the byte count and the read below both show 16.
        return len - 4;
    });
    ikcp_update(kcp_, 0);
    g_place_fail = 1;
    input(datagram({.sn = 0, .len = 20}, 'a'), 1, -1);
    tick(2, 300);
    char buf[64];
    EXPECT_EQ(ikcp_recv_mbufwithdata(kcp_, buf, sizeof buf), 0);
    EXPECT_TRUE(sent(IKCP_CMD_ACK).empty());
    EXPECT_EQ(kcp_->rcv_nxt, 0u);
    EXPECT_EQ(mbuf_pool_space(rcv_), 200 * MBUF_OBJ_SIZE);  // the buffer went back

    g_place_fail = 0;  // the peer's retransmission decrypts
    // The same sn is accepted as new because the failed attempt did not move rcv_nxt.
    input(datagram({.sn = 0, .len = 20}, 'a'), 301, 1);
    EXPECT_EQ(ikcp_wait_rcv_bytes(kcp_), 16);
    EXPECT_EQ(ikcp_recv_mbufwithdata(kcp_, buf, sizeof buf), 16);
    EXPECT_EQ(std::string(buf, 16), std::string(16, 'a'));
}

TEST_F(KcpEngine, NoReceiveBufferDropsWithoutAcknowledging)
{
    TearDown();
    rcv_limit_ = MBUF_OBJ_SIZE;  // room for one segment
    SetUp();
    ikcp_update(kcp_, 0);
    input(datagram({.sn = 0, .len = 8}), 1, 1);
    // Segment 0 is never read, so it keeps the pool's only buffer and both later segments find
    // none.
    input(datagram({.sn = 1, .len = 8}), 1, -1);
    input(datagram({.sn = 2, .len = 8}), 1, -1);
    tick(2, 400);
    for (const wire_seg &a : sent(IKCP_CMD_ACK)) {
        EXPECT_EQ(a.una, 1u);
        EXPECT_EQ(a.sn, 0u);
    }
    EXPECT_EQ(kcp_->rcv_nxt, 1u);
}

TEST_F(KcpEngine, LateDuplicateGetsOneCumulativeAckAfterTheDelay)
{
    ikcp_update(kcp_, 0);
    input(datagram({.ts = 5, .sn = 0, .len = 8}), 1);
    input(datagram({.ts = 6, .sn = 1, .len = 8}), 1);
    tick(2, 500);  // the first cumulative ack has gone out
    out_.clear();
    out_at_.clear();
    input(datagram({.ts = 777, .sn = 0, .len = 8}), 1000);
    input(datagram({.ts = 888, .sn = 1, .len = 8}), 1050);  // goes to the list and is skipped
    // The first duplicate arms the ack at 1000. The flush at 1100 still holds it back, and the
    // second duplicate at 1050 neither sends it early nor starts another.
    tick(1000, 1100);
    EXPECT_TRUE(out_.empty());
    tick(1101, 1300);
    ASSERT_EQ(out_.size(), 1u);
    EXPECT_EQ(out_[0].size(), IKCP_OVERHEAD);
    std::vector<wire_seg> a = parse(out_[0]);
    EXPECT_EQ(a[0].cmd, IKCP_CMD_ACK);
    // The ack is cumulative: sn is rcv_nxt - 1, here 1, though the duplicate that armed it was sn
    // 0. The echoed time is that of the first duplicate, 777, not 888.
    EXPECT_EQ(a[0].sn, 1u);
    EXPECT_EQ(a[0].una, 2u);
    EXPECT_EQ(a[0].ts, 777u);
    EXPECT_GT(out_at_[0], 1100u);
}

// The acknowledgement echoes the push's time even when the application takes the segment the
// moment it reaches the receive queue and its buffer is given out and written again.
TEST_F(KcpEngine, AckEchoesThePushTimeWhenTheSegmentIsReadAtOnce)
{
    ikcp_update(kcp_, 0);
    gap_reader::pool = rcv_;
    // Starting from -1 tells a read that never ran from one that returned 0 bytes.
    gap_reader::got = -1;
    gap_reader::armed = kcp_;
    input(datagram({.ts = 4321, .sn = 0, .len = 8}), 5);
    // Disarmed in case the hook did not fire, so that an unlock in the later ticks cannot set off
    // a read outside the input call.
    gap_reader::armed = nullptr;
    EXPECT_EQ(gap_reader::got, 8) << "the read did not run when the lock was let go";
    ASSERT_NE(gap_reader::reused, nullptr);
    mbuf_free(gap_reader::reused);
    gap_reader::reused = nullptr;
    tick(6, 200);
    std::vector<wire_seg> acks = sent(IKCP_CMD_ACK);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].sn, 0u);
    EXPECT_EQ(acks[0].ts, 4321u);
}

TEST_F(KcpEngine, PendingAcksLeaveInTheirOwnDatagramAfterTheDelayAndTheListGrows)
{
    ikcp_update(kcp_, 0);
    for (uint32_t sn = 2; sn < 10; sn++)  // out of order: each is listed
        input(datagram({.sn = sn, .len = 4}), 5);
    // Segments 2 to 9 are eight entries and just fill the list; the ninth, sn 10, makes it double
    // to 16.
    EXPECT_EQ(kcp_->ackblock, 8u);
    input(datagram({.sn = 10, .len = 4}), 5);
    EXPECT_EQ(kcp_->ackblock, 16u);
    send_msg(100);  // data of our own goes out in other datagrams
    tick(1, 109);   // flushes at 10, 20 .. 100: the list is not yet 100 ms old
    EXPECT_TRUE(sent(IKCP_CMD_ACK).empty());
    // The list dates from 5, so the flush at 100 sees it 95 ms old and keeps it, while the one at
    // 110 sees 105 ms and sends all nine.
    tick(110, 110);
    std::vector<wire_seg> acks = sent(IKCP_CMD_ACK);
    EXPECT_EQ(acks.size(), 9u);
    for (const auto &d : out_) {
        std::vector<wire_seg> segs = parse(d);
        bool has_ack = false, has_push = false;
        for (const wire_seg &s : segs) {
            has_ack |= s.cmd == IKCP_CMD_ACK;
            has_push |= s.cmd == IKCP_CMD_PUSH;
        }
        EXPECT_FALSE(has_ack && has_push);
    }
}

TEST_F(KcpEngine, WindowProbesBackOffToTwoSeconds)
{
    ikcp_update(kcp_, 0);
    input(datagram({.cmd = IKCP_CMD_WINS, .wnd = 0}), 1000);
    for (uint32_t t = 1000; t <= 11000; t++) {
        // Setting the clock and flushing directly goes round the 10 ms interval of ikcp_update, so
        // probes show up at their exact millisecond.
        kcp_->current = t;
        ikcp_flush(kcp_);
    }
    std::vector<uint32_t> at;
    for (size_t i = 0; i < out_.size(); i++)
        for (const wire_seg &s : parse(out_[i]))
            if (s.cmd == IKCP_CMD_WASK)
                at.push_back(out_at_[i]);
    // The gaps are 500, 750, 1125, 1687, 2000 and 2000: each is half as long again, rounded down,
    // until 1687 would give 2530 and is capped. The next probe would be due at 11062, after the
    // loop ends.
    std::vector<uint32_t> want = {1000, 1500, 2250, 3375, 5062, 7062, 9062};
    EXPECT_EQ(at, want);
    // A window ask from the peer is answered by a window tell.
    out_.clear();
    input(datagram({.cmd = IKCP_CMD_WASK}), 11001);
    ikcp_flush(kcp_);
    ASSERT_EQ(sent(IKCP_CMD_WINS).size(), 1u);
    EXPECT_EQ(sent(IKCP_CMD_WINS)[0].wnd, 200u);
}

TEST_F(KcpEngine, ReadingAFullQueueTellsThePeerTheWindowReopened)
{
    TearDown();
    SetUp();
    // A window of -1 leaves the send side as it was. Four unread segments then fill the receive
    // queue completely.
    ikcp_wndsize(kcp_, -1, 4);
    ikcp_update(kcp_, 0);
    for (uint32_t sn = 0; sn < 4; sn++)
        input(datagram({.sn = sn, .len = 8}), 1);
    char buf[16];
    EXPECT_EQ(ikcp_recv_mbufwithdata(kcp_, buf, sizeof buf), 8);
    out_.clear();
    ikcp_flush(kcp_);
    ASSERT_EQ(sent(IKCP_CMD_WINS).size(), 1u);
    // Three of the four places are still taken after one read, so the window told is 1.
    EXPECT_EQ(sent(IKCP_CMD_WINS)[0].wnd, 1u);
}

// Handing out a whole buffer from a full queue tells the peer nothing; only a copying read does.
TEST_F(KcpEngine, HandingOutABufferFromAFullQueueSendsNoWindowTell)
{
    ikcp_wndsize(kcp_, -1, 4);
    ikcp_update(kcp_, 0);
    for (uint32_t sn = 0; sn < 4; sn++)
        input(datagram({.sn = sn, .len = 8}), 1);
    mbuf_t *m = ikcp_recv_mbuf(kcp_);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->len, 8);
    // The buffer handed out is now the caller's and must return to its pool before TearDown
    // destroys that pool.
    mbuf_free(m);
    EXPECT_EQ(kcp_->nrcv_que, 3u);
    out_.clear();
    ikcp_flush(kcp_);
    EXPECT_TRUE(sent(IKCP_CMD_WINS).empty());
}

// The old-duplicate test is an unsigned comparison: sn 0xFFFFFFFF while rcv_nxt is 0 is not
// below it, so it goes to the list (which the cumulative una then covers) and arms no late ack.
TEST_F(KcpEngine, LateDuplicateTestComparesUnsigned)
{
    ikcp_update(kcp_, 0);
    // As a signed difference, 0xFFFFFFFF - 0 would be -1 and count as already received.
    input(datagram({.ts = 9, .sn = 0xFFFFFFFFu, .len = 8}), 1, -1);
    EXPECT_EQ(kcp_->late_ack_pending, 0u);
    EXPECT_EQ(kcp_->ackcount, 1u);
    tick(2, 300);
    EXPECT_TRUE(sent(IKCP_CMD_ACK).empty());
}

// The engine's own log: the line of an incoming ack needs both the ack and the data mask bits.
TEST_F(KcpEngine, InputAckLineNeedsBothMaskBits)
{
    // Static so that the log callback, which has no captures, can reach it.
    static std::vector<std::string> lines;
    ikcp_setwritelog(kcp_, [](const char *text, ikcpcb *, void *) { lines.emplace_back(text); });
    send_msg(10);
    ikcp_update(kcp_, 0);
    const struct {
        int mask;
        bool shown;
    } rows[] = {{IKCP_LOG_IN_ACK, false}, {IKCP_LOG_IN_DATA, false}, {IKCP_LOG_IN_ACK | IKCP_LOG_IN_DATA, true}};
    for (const auto &r : rows) {
        lines.clear();
        ikcp_setlogmask(kcp_, r.mask);
        input(datagram({.cmd = IKCP_CMD_ACK, .ts = 0, .sn = 0, .una = 0}), 5);
        bool shown = false;
        // The 5 is the input clock of 5 less the echoed time of 0.
        for (const std::string &l : lines)
            shown |= l.rfind("input ack: sn=0 rtt=5 rto=", 0) == 0;
        EXPECT_EQ(shown, r.shown) << r.mask;
    }
}

TEST_F(KcpEngine, RttSamplesCountOnlyAfterSndUnaPassesTen)
{
    ikcp_update(kcp_, 0);
    for (int i = 0; i < 15; i++)
        send_msg(10);
    ikcp_update(kcp_, 10);  // all 15 go out at ts 10
    for (uint32_t sn = 0; sn <= 10; sn++) {
        // The ack of sn 10 brings snd_una to 11 but gives no sample itself; the ack of sn 11 is
        // the first that counts.
        input(datagram({.cmd = IKCP_CMD_ACK, .ts = 10, .sn = sn, .una = sn + 1}), 60);
        EXPECT_EQ(kcp_->rx_rto, 200) << sn;
    }
    EXPECT_EQ(kcp_->snd_una, 11u);
    input(datagram({.cmd = IKCP_CMD_ACK, .ts = 10, .sn = 11, .una = 12}), 60);
    // First sample r = 50: srtt r, rttval 2r, rto r + max(2r, interval).
    EXPECT_EQ(kcp_->rx_srtt, 50);
    EXPECT_EQ(kcp_->rx_rttval, 100);
    // 50 + max(100, 10) = 150.
    EXPECT_EQ(kcp_->rx_rto, 150);
}

// A negative round trip (an ack echoing a ts later than the clock) is no sample: taken, it would
// make srtt negative and wrap the RTO to its 60000 ms ceiling.
TEST_F(KcpEngine, AckEchoingATimeAfterTheClockGivesNoSample)
{
    ikcp_update(kcp_, 0);
    for (int i = 0; i < 15; i++)
        send_msg(10);
    ikcp_update(kcp_, 10);
    for (uint32_t sn = 0; sn <= 10; sn++)
        input(datagram({.cmd = IKCP_CMD_ACK, .ts = 10, .sn = sn, .una = sn + 1}), 60);
    ASSERT_EQ(kcp_->snd_una, 11u);
    // The clock is 60, so the round trip would be -10. Sn 100 was never sent and una stays at 11,
    // so this ack confirms nothing, and snd_una is already past ten, which leaves the sign as the
    // only reason to reject the sample.
    input(datagram({.cmd = IKCP_CMD_ACK, .ts = 70, .sn = 100, .una = 11}), 60);
    EXPECT_EQ(kcp_->rx_srtt, 0);
    EXPECT_EQ(kcp_->rx_rto, 200);
    input(datagram({.cmd = IKCP_CMD_ACK, .ts = 10, .sn = 11, .una = 12}), 60);
    EXPECT_EQ(kcp_->rx_srtt, 50);
    EXPECT_EQ(kcp_->rx_rto, 150);
}

TEST_F(KcpEngine, RtoIsBoundedBelowByTheMinimum)
{
    struct row {
        int nodelay;
        int rtt;
        int rto;
    };
    // Before the bounds the four RTOs are 10 + 20 = 30, 5 + 10 = 15, 20 + 40 = 60 and 30000 +
    // 60000 = 90000. The floor is 100 with nodelay off and 30 with it on, and the ceiling is
    // 60000.
    for (row r : {row{0, 10, 100}, row{1, 5, 30}, row{1, 20, 60}, row{0, 30000, 60000}}) {
        TearDown();
        SetUp();
        ikcp_nodelay(kcp_, r.nodelay, 10, -1, -1);
        // Both are set together, so nothing counts as in flight and the next message gets sn 20,
        // the number the ack below names.
        kcp_->snd_una = kcp_->snd_nxt = 20;  // past the first ten
        ikcp_update(kcp_, 0);
        send_msg(10);
        ikcp_update(kcp_, 100);
        input(datagram({.cmd = IKCP_CMD_ACK, .ts = 100, .sn = 20, .una = 21}),
              100 + static_cast<uint32_t>(r.rtt));
        EXPECT_EQ(kcp_->rx_rto, r.rto) << r.nodelay << "/" << r.rtt;
    }
}

TEST_F(KcpEngine, TimedOutSegmentIsResentAfterOnePlainRtoEachTime)
{
    ikcp_update(kcp_, 0);
    send_msg(10);
    tick(1, 1000);
    std::vector<uint32_t> at;
    for (size_t i = 0; i < out_.size(); i++)
        at.push_back(out_at_[i]);
    // First: rto + rto/2 (nodelay off); then rx_rto (200) after each attempt, never doubled.
    ASSERT_GE(at.size(), 4u);
    // The message was queued after the flush at 0, so it leaves at 10. Then 10 + 200 + 100 = 310,
    // and each later attempt adds 200.
    EXPECT_EQ(at[0], 10u);
    EXPECT_EQ(at[1], 310u);
    EXPECT_EQ(at[2], 510u);
    EXPECT_EQ(at[3], 710u);
    EXPECT_EQ(kcp_->rx_rto, 200);
}

TEST_F(KcpEngine, AckForALaterSegmentResendsEarlierOnesSentOnceOrFiveTimes)
{
    struct row {
        int timeouts;  // extra transmissions before the ack arrives
        bool resent;
    };
    for (row r : {row{0, true}, row{1, false}, row{3, false}, row{4, true}}) {
        TearDown();
        SetUp();
        ikcp_update(kcp_, 0);
        for (int i = 0; i < 6; i++)
            send_msg(10);
        ikcp_update(kcp_, 10);
        input(datagram({.cmd = IKCP_CMD_ACK, .ts = 10, .sn = 2, .una = 3}), 20);  // 0..2 done
        uint32_t now = 20;
        for (int i = 0; i < r.timeouts; i++) {
            // A step of 400 passes both the first timeout of 300 and the later ones of 200, so
            // each round adds exactly one transmission: four rounds make five in all.
            now += 400;
            ikcp_update(kcp_, now);  // 3, 4 and 5 time out together
        }
        out_.clear();
        // No update follows, so whatever appears in out_ was sent from within ikcp_input.
        input(datagram({.cmd = IKCP_CMD_ACK, .ts = 10, .sn = 5, .una = 3}), now + 1);
        EXPECT_EQ(pushes_of(3) == 1 && pushes_of(4) == 1, r.resent) << r.timeouts;
        EXPECT_EQ(pushes_of(3) + pushes_of(4), r.resent ? 2 : 0) << r.timeouts;
        EXPECT_EQ(out_.size(), r.resent ? 2u : 0u);  // one datagram per segment, at once
    }
}

TEST_F(KcpEngine, OneFlushSendsAtMostThirtyOneDatagrams)
{
    ikcp_update(kcp_, 0);
    for (int i = 0; i < 40; i++)
        send_msg(100);
    ikcp_update(kcp_, 10);
    // 40 messages need two flushes, 31 datagrams and then the remaining 9.
    EXPECT_EQ(out_.size(), 31u);
    ikcp_update(kcp_, 20);
    EXPECT_EQ(out_.size(), 40u);
    for (uint32_t sn = 0; sn < 40; sn++)
        EXPECT_EQ(pushes_of(sn), 1) << sn;
}

TEST_F(KcpEngine, SentSegmentCarriesItsHeaderInPlaceAndFreesItsBufferWhenAcked)
{
    ikcp_update(kcp_, 0);
    send_msg(300, 'q');
    EXPECT_EQ(mbuf_pool_space(snd_), 199 * MBUF_OBJ_SIZE);
    ikcp_update(kcp_, 10);
    ASSERT_EQ(out_.size(), 1u);
    ASSERT_EQ(out_[0].size(), 324u);
    std::vector<wire_seg> s = parse(out_[0]);
    EXPECT_EQ(s[0].sn, 0u);
    EXPECT_EQ(s[0].frg, 0u);
    EXPECT_EQ(s[0].len, 300u);
    EXPECT_EQ(s[0].wnd, 200u);
    EXPECT_EQ(out_[0][24], 'q');
    EXPECT_EQ(ikcp_wait_snd_bytes(kcp_), 300);
    input(datagram({.cmd = IKCP_CMD_ACK, .ts = 10, .sn = 0, .una = 1}), 30);
    EXPECT_EQ(ikcp_wait_snd_bytes(kcp_), 0);
    EXPECT_EQ(ikcp_waitsnd(kcp_), 0);
    // The buffer stays out of the pool after sending, since a resend may need it, and returns once
    // the ack arrives.
    EXPECT_EQ(mbuf_pool_space(snd_), 200 * MBUF_OBJ_SIZE);
}

TEST_F(KcpEngine, SendMbufRefusesShortHeadroomAndFreesTheBuffer)
{
    mbuf_t *m = mbuf_alloc(snd_, IKCP_MBUF_HEADROOM - 1 + 10, IKCP_MBUF_HEADROOM - 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ikcp_send_mbuf(kcp_, m, 10), -1);
    // A full pool shows that the refusal already freed the buffer; freeing it here as well would
    // be a double free.
    EXPECT_EQ(mbuf_pool_space(snd_), 200 * MBUF_OBJ_SIZE);
    EXPECT_EQ(ikcp_waitsnd(kcp_), 0);
}

// A payload length beyond the buffer's data would send what lies past it: refused, and the
// buffer stays the caller's.
TEST_F(KcpEngine, SendMbufRefusesALengthPastTheData)
{
    mbuf_t *m = mbuf_alloc(snd_, IKCP_MBUF_HEADROOM + 10, IKCP_MBUF_HEADROOM);
    ASSERT_NE(m, nullptr);
    for (int len : {11, -1})
        EXPECT_EQ(ikcp_send_mbuf(kcp_, m, len), -1) << len;
    EXPECT_EQ(ikcp_waitsnd(kcp_), 0);
    // Unchanged headroom shows that no header was put in front of the data before the length was
    // refused.
    EXPECT_EQ(mbuf_headroom(m), IKCP_MBUF_HEADROOM);
    EXPECT_EQ(mbuf_pool_space(snd_), 200 * MBUF_OBJ_SIZE - MBUF_OBJ_SIZE);
    mbuf_free(m);
}

TEST_F(KcpEngine, PartialReadsHandOutAMessageInOrder)
{
    ikcp_update(kcp_, 0);
    std::vector<char> d;
    wire_seg s{.sn = 0, .len = 250};
    add_seg(d, s, 'z');
    input(d, 1, 1);
    char buf[100];
    EXPECT_EQ(ikcp_recv_mbufwithdata(kcp_, buf, 100), 100);
    EXPECT_EQ(ikcp_recv_mbufwithdata(kcp_, buf, 100), 100);
    EXPECT_EQ(ikcp_wait_rcv_bytes(kcp_), 50);
    EXPECT_EQ(ikcp_recv_mbufwithdata(kcp_, buf, 100), 50);
    EXPECT_EQ(ikcp_recv_mbufwithdata(kcp_, buf, 100), 0);
    // The buffer goes back with the last of its 250 bytes, after reads of 100, 100 and 50.
    EXPECT_EQ(mbuf_pool_space(rcv_), 200 * MBUF_OBJ_SIZE);
}

TEST_F(KcpEngine, CopySendAndReceiveRoundTripFragments)
{
    // Two blocks back to back: copy segments, fragments and ikcp_recv.
    ikcpcb *peer = ikcp_create(k_conv, this, nullptr, nullptr);
    // The peer shares the fixture's output callback and user pointer, so its datagrams land in
    // out_.
    ikcp_setoutput(peer, kcp_->output);
    std::string big(3000, 'b');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(ikcp_send(peer, big.data(), static_cast<int>(big.size())), 0);
    // With an mtu of 1400 and 24 bytes of header, a fragment holds 1376 bytes: 3000 = 1376 + 1376
    // + 248.
    EXPECT_EQ(ikcp_waitsnd(peer), 3);
    ikcp_update(peer, 0);
    // kcp_ has nothing in flight and is not flushed here, so it does not append to out_ while the
    // loop walks it.
    for (const auto &d : out_)
        ikcp_input(kcp_, d.data(), static_cast<long>(d.size()), 1);
    EXPECT_EQ(ikcp_peeksize(kcp_), 3000);
    std::string got(3000, '\0');
    // A buffer one byte short is refused and the message stays queued, so the next read still gets
    // it whole.
    EXPECT_EQ(ikcp_recv(kcp_, got.data(), 2999), -3);
    EXPECT_EQ(ikcp_recv(kcp_, got.data(), 3000), 3000);
    EXPECT_EQ(got, big);
    EXPECT_EQ(ikcp_send(peer, nullptr, 200 * 1376), -2);
    ikcp_release(peer);
}

TEST_F(KcpEngine, SettersKeepTheirRules)
{
    EXPECT_EQ(ikcp_setmtu(kcp_, 49), -1);
    EXPECT_EQ(kcp_->mtu, 1400u);
    EXPECT_EQ(ikcp_setmtu(kcp_, 576), 0);
    // 576 less the 24-byte header.
    EXPECT_EQ(kcp_->mss, 552u);
    // The interval is held between 10 and 5000, and -1 leaves the last two settings alone.
    ikcp_nodelay(kcp_, 1, 1, -1, -1);
    EXPECT_EQ(kcp_->interval, 10u);
    EXPECT_EQ(kcp_->rx_minrto, 30);
    ikcp_interval(kcp_, 9000);
    EXPECT_EQ(kcp_->interval, 5000u);
    ikcp_wndsize(kcp_, 0, 64);
    EXPECT_EQ(kcp_->snd_wnd, 200u);
    EXPECT_EQ(kcp_->rcv_wnd, 64u);
    std::vector<char> d = datagram({.cmd = IKCP_CMD_ACK, .sn = 0x01020304});
    EXPECT_EQ(ikcp_getconv(d.data()), k_conv);
    EXPECT_EQ(ikcp_getcmd(d.data()), IKCP_CMD_ACK);
    EXPECT_EQ(ikcp_getsn(d.data()), 0x01020304u);
}

using KcpTrace = BoardTest;

// Conversation 0xFFFFFFFF writes CSV traces to the SD card, under the board's root.
TEST_F(KcpTrace, TraceConversationWritesCsvFilesToTheCard)
{
    vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
    ASSERT_EQ(board_mkdirs("/mnt/sdcard"), 0);
    std::vector<std::vector<char>> out;
    ikcpcb *kcp = ikcp_create(IKCP_TRACE_CONV, &out, nullptr, nullptr);
    ikcp_setoutput(kcp, [](const char *b, int n, ikcpcb *, void *u) {
        static_cast<std::vector<std::vector<char>> *>(u)->emplace_back(b, b + n);
        return 0;
    });
    ASSERT_EQ(ikcp_send(kcp, "hello", 5), 0);
    ikcp_update(kcp, 0);
    wire_seg ack{.conv = IKCP_TRACE_CONV, .cmd = IKCP_CMD_ACK, .ts = 0, .sn = 0, .una = 1};
    std::vector<char> d = datagram(ack);
    ikcp_input(kcp, d.data(), static_cast<long>(d.size()), 20);
    wire_seg push{.conv = IKCP_TRACE_CONV, .sn = 0, .len = 3};
    d = datagram(push);
    ikcp_input(kcp, d.data(), static_cast<long>(d.size()), 30);
    ikcp_input(kcp, d.data(), static_cast<long>(d.size()), 31);  // late: an invxmit row
    // Released before the directory is read, so that no trace row can still be waiting in the
    // block.
    ikcp_release(kcp);

    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(board_path("/mnt/sdcard"))) {
        std::ifstream f(e.path());
        std::string text((std::istreambuf_iterator<char>(f)), {});
        std::string name = e.path().filename().string();
        // Keyed by the name up to its first dot, so the checks do not depend on what follows it.
        files[name.substr(0, name.find('.'))] = text;
    }
    ASSERT_TRUE(files.count("ikcp_ack_recv")) << files.size();
    EXPECT_EQ(files["ikcp_ack_recv"].rfind("time,no\n", 0), 0u);
    EXPECT_NE(files["ikcp_ack_recv"].find(", 1\n"), std::string::npos);  // una of the ack
    EXPECT_EQ(files["ikcp_pkt_recv"].rfind("time,no,times\n", 0), 0u);
    // The whole file is compared, so the repeated push must have left exactly one row.
    EXPECT_EQ(files["ikcp_invxmit"], "no,late,advance\n0, 1, 0\n");
}

}  // namespace
