// H.264 packetizer, frame lists and packet queues; a real x264 stream round-trips through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "annexb_util.h"
#include "vamo_p2p/vamo_frame.h"
#include "vamo_p2p/vamo_h264_packetizer.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr int k_block = 1500;

bytes payload_of(const rtp_packet_t *p) { return bytes(p->payload, p->payload + p->payload_len); }

// The links form a ring whose head is f->packets itself, so the walk ends on coming back to it,
// and an empty frame gives an empty vector. The pointers are borrowed and die with the frame.
std::vector<rtp_packet_t *> packets_of(packetized_frame_t *f)
{
    std::vector<rtp_packet_t *> v;
    for (p2p_qlink *l = f->packets.next; l != &f->packets; l = l->next)
        v.push_back(P2P_Q_DATA(l, rtp_packet_t, link));
    return v;
}

// The receiving side, written from RFC 6184: STAP-A aggregates and FU-A fragments back to NAL
// units with 4-byte start codes.
bool depacketize(const std::vector<rtp_packet_t *> &pkts, bytes &out)
{
    bytes fu;
    for (const rtp_packet_t *p : pkts) {
        const uint8_t *d = p->payload;
        size_t n = p->payload_len;
        // Both formats need a second byte: the FU header, or the first half of a STAP-A size.
        if (n < 2)
            return false;
        uint8_t type = d[0] & 0x1f;
        if (type == 24) {
            size_t off = 1;
            while (off + 2 <= n) {
                // The size is 16 bits, high byte first, and counts the NAL header: 0x04 0xa7 is
                // 1191, a header and 1190 body bytes.
                size_t sz = static_cast<size_t>(d[off] << 8 | d[off + 1]);
                off += 2;
                if (off + sz > n)
                    return false;
                out.insert(out.end(), {0, 0, 0, 1});
                out.insert(out.end(), d + off, d + off + sz);
                off += sz;
            }
        } else if (type == 28) {
            if (d[1] & 0x80) {
                fu.clear();
                // The NAL header is not sent as such in an FU-A. Its top three bits come from the
                // first byte and its type from the second: 0x7c and 0x85 give 0x60 | 0x05 = 0x65.
                fu.push_back(static_cast<uint8_t>((d[0] & 0xe0) | (d[1] & 0x1f)));
            }
            fu.insert(fu.end(), d + 2, d + n);
            // The end bit completes the unit; until then the fragments gather in fu.
            if (d[1] & 0x40) {
                out.insert(out.end(), {0, 0, 0, 1});
                out.insert(out.end(), fu.begin(), fu.end());
            }
        } else {
            return false;
        }
    }
    return true;
}

// Tests packetize from one pool of 4096 blocks, and TearDown counts them, so each test has to
// destroy every frame it made or it fails there.
class H264 : public ::testing::Test {
protected:
    void SetUp() override
    {
        vamo_p2p_log_set_level(VAMO_P2P_LOG_WARN);
        pool_ = vamo_p2p_memory_pool_create(4096, k_block);
    }
    void TearDown() override
    {
        EXPECT_EQ(vamo_p2p_memory_pool_free_count(pool_), 4096u);  // every packet came back
        vamo_p2p_memory_pool_destroy(pool_);
        vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
    }
    // Returns null when packetizing fails; otherwise the caller owns the frame. The 42 is an
    // arbitrary mark that the split test finds again in f->value.
    packetized_frame_t *packetize(const bytes &au, uint64_t ts_us = 0)
    {
        vamo_p2p_rtc_input_frame in{au.data(), static_cast<int>(au.size()), ts_us, 42, 1};
        return vamo_packetize_frame(pool_, &in);
    }
    vamo_p2p_memory_pool *pool_ = nullptr;
};

// body_len leaves out the header byte, so the unit is body_len + 1 bytes long after its start
// code.
bytes nal(std::initializer_list<uint8_t> start, uint8_t header, size_t body_len, uint8_t fill)
{
    bytes b(start);
    b.push_back(header);
    b.insert(b.end(), body_len, fill);
    return b;
}

TEST_F(H264, AnnexBSplitWithThreeAndFourByteStartCodes)
{
    // The headers 0x67, 0x68 and 0x65 are a sequence parameter set, a picture parameter set and an
    // IDR slice.
    bytes au = nal({0, 0, 0, 1}, 0x67, 5, 0x11);
    bytes pps = nal({0, 0, 0, 1}, 0x68, 3, 0x22);
    bytes idr = nal({0, 0, 1}, 0x65, 7, 0x33);
    au.insert(au.end(), pps.begin(), pps.end());
    au.insert(au.end(), idr.begin(), idr.end());
    packetized_frame_t *f = packetize(au, 40000);
    ASSERT_NE(f, nullptr);
    std::vector<rtp_packet_t *> pkts = packets_of(f);
    ASSERT_EQ(pkts.size(), 3u);
    struct want {
        uint8_t header;
        size_t body;
        uint8_t fill;
    };
    const want w[] = {{0x67, 5, 0x11}, {0x68, 3, 0x22}, {0x65, 7, 0x33}};
    for (size_t i = 0; i < 3; i++) {
        // One STAP-A for each unit: the unit's top bits with type 24, a 16-bit size, then the
        // unit. For the first that is 0x78, 0, 6, 0x67 and five bytes of 0x11.
        bytes expect = {static_cast<uint8_t>((w[i].header & 0xe0) | 24), 0, static_cast<uint8_t>(w[i].body + 1),
                        w[i].header};
        expect.insert(expect.end(), w[i].body, w[i].fill);  // no zero of the next start code
        EXPECT_EQ(payload_of(pkts[i]), expect) << i;
        // The 16 are 12 bytes of RTP header, one of STAP-A header, two of size and one of NAL
        // header.
        EXPECT_EQ(pkts[i]->rtp_len, w[i].body + 16);
        // The marker bit closes the access unit, so only its last packet carries it.
        EXPECT_EQ(pkts[i]->marker, i == 2 ? 1u : 0u);
        EXPECT_EQ(pkts[i]->retrans_budget, 3u);
        EXPECT_EQ(pkts[i]->kind, 3u);
    }
    EXPECT_EQ(f->packet_count, 3);
    // The input time is in microseconds: 40000 becomes 40 ms.
    EXPECT_EQ(f->pts_ms, 40u);
    EXPECT_EQ(f->first_seq, -1);
    EXPECT_EQ(f->value, 42u);
    EXPECT_EQ(vamo_packetized_frame_cursor(f), pkts[0]);
    // The frame was never added to a list, so there is none to pass; its packets still go back to
    // the pool.
    vamo_p2p_rtc_packetized_frame_destroy(nullptr, f);
}

TEST_F(H264, StapAUpTo1190AndFuABeyondIn1190BytePieces)
{
    struct row {
        size_t body;
        std::vector<size_t> pieces;  // body bytes per packet; empty: one STAP-A
    };
    // The rows sit on both sides of the limit: a body of 1190 still fits one STAP-A, 1191 leaves a
    // second fragment of one byte, and 2380 divides evenly and must not produce an empty third
    // one.
    const row rows[] = {{1, {}}, {1190, {}}, {1191, {1190, 1}}, {2380, {1190, 1190}}, {3000, {1190, 1190, 620}}};
    for (const row &r : rows) {
        bytes au = nal({0, 0, 0, 1}, 0x65, 0, 0);
        // The pattern repeats only every 256 bytes, so a lost or shifted piece shows in the
        // comparison. It has one zero in each period and never two in a row, so the body cannot
        // contain a start code.
        for (size_t i = 0; i < r.body; i++)
            au.push_back(static_cast<uint8_t>(i * 7 + 1));
        packetized_frame_t *f = packetize(au);
        ASSERT_NE(f, nullptr);
        std::vector<rtp_packet_t *> pkts = packets_of(f);
        if (r.pieces.empty()) {
            ASSERT_EQ(pkts.size(), 1u);
            // One byte of STAP-A header, two of size and one of NAL header: 1194 for the largest
            // body.
            EXPECT_EQ(pkts[0]->payload_len, r.body + 4) << r.body;
            EXPECT_EQ(pkts[0]->payload[0], 0x60 | 24);
        } else {
            ASSERT_EQ(pkts.size(), r.pieces.size()) << r.body;
            for (size_t i = 0; i < pkts.size(); i++) {
                // A fragment adds only its two FU bytes; the NAL header is carried inside them, so
                // the pieces sum up to the body alone.
                EXPECT_EQ(pkts[i]->payload_len, r.pieces[i] + 2) << r.body << "/" << i;
                EXPECT_EQ(pkts[i]->rtp_len, r.pieces[i] + 14);
                EXPECT_EQ(pkts[i]->payload[0], 0x60 | 28);
                // Type 5 from the header 0x65. A body of 3000 gives 0x85, 0x05 and 0x45: start
                // bit, neither, end bit.
                uint8_t fu = 0x05;
                if (i == 0)
                    fu |= 0x80;
                if (i + 1 == pkts.size())
                    fu |= 0x40;
                EXPECT_EQ(pkts[i]->payload[1], fu) << r.body << "/" << i;
            }
        }
        bytes back;
        ASSERT_TRUE(depacketize(pkts, back));
        EXPECT_EQ(back, au) << r.body;
        vamo_p2p_rtc_packetized_frame_destroy(nullptr, f);
    }
}

TEST_F(H264, BrokenAccessUnitsAndExhaustedPoolsFailTheWholeFrame)
{
    // The test reads the error messages from stderr, so errors have to be let through and quiet
    // mode has to be off.
    vamo_p2p_log_set_level(VAMO_P2P_LOG_ERROR);
    vamo_p2p_log_set_quiet(0);
    struct row {
        const char *name;
        bytes au;
        const char *message;
    };
    // In the last row the first unit is whole and only the second is cut, so a frame that has
    // already been partly read must fail as well. TearDown then checks that no packet stayed
    // behind.
    const row rows[] = {
        {"no start code", {1, 2, 3, 4, 5}, "find next nal unit failed: can find nal start\n"},
        {"start code without header", {0, 0, 0, 1}, "find next nal unit failed: can find nal header\n"},
        {"second unit cut", {0, 0, 1, 0x67, 9, 0, 0, 1}, "find next nal unit failed: can find nal header\n"},
    };
    for (const row &r : rows) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(packetize(r.au), nullptr) << r.name;
        std::string err = ::testing::internal::GetCapturedStderr();
        // Two lines are expected for each failure: the splitter's reason and the frame's own
        // message.
        EXPECT_NE(err.find(r.message), std::string::npos) << r.name << err;
        EXPECT_NE(err.find("packetize frame failed: h264 packetize failed\n"), std::string::npos) << r.name;
    }
    // With two blocks the third of the four fragments finds the pool empty, in the middle of a
    // unit.
    vamo_p2p_memory_pool *tiny = vamo_p2p_memory_pool_create(2, k_block);
    bytes au = nal({0, 0, 0, 1}, 0x65, 4000, 9);  // needs 4 packets
    vamo_p2p_rtc_input_frame in{au.data(), static_cast<int>(au.size()), 0, 0, 1};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vamo_packetize_frame(tiny, &in), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("packetize nal fua failed: allocate memory\n"),
              std::string::npos);
    // The two fragments already made went back to the pool.
    EXPECT_EQ(vamo_p2p_memory_pool_free_count(tiny), 2u);
    vamo_p2p_memory_pool_destroy(tiny);
    vamo_p2p_log_set_quiet(0);
}

// Takes its packet from the list's own pool. The 11-byte unit fits one STAP-A, so each such frame
// costs exactly one block. The caller has to add the frame to the list or destroy it.
packetized_frame_t *frame_at(frame_list_t *list, uint64_t ms)
{
    bytes au = nal({0, 0, 1}, 0x41, 10, 1);
    vamo_p2p_rtc_input_frame in{au.data(), static_cast<int>(au.size()), ms * 1000, 0, 0};
    return vamo_packetize_frame(list->packet_pool, &in);
}

TEST(FrameList, IndexTableSizes)
{
    struct row {
        int packets;
        uint32_t mask;
    };
    // The table has a power of two of slots and the mask is one less: 100 packets round up to 128,
    // mask 127, while 4096 is already a power of two. Counts of 1 and 5000 give mask 0.
    for (row r : {row{100, 127}, row{1, 0}, row{5000, 0}, row{2, 1}, row{4096, 4095}}) {
        frame_list_t *list = vamo_frame_list_create(4, r.packets, 0, k_block);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->index_mask, r.mask) << r.packets;
        vamo_frame_list_destroy(list);
    }
}

TEST(FrameList, TimeLimitDropsOldFramesAndMovesTheCursor)
{
    vamo_p2p_log_set_level(VAMO_P2P_LOG_WARN);
    frame_list_t *list = vamo_frame_list_create(8, 16, 2, k_block);
    for (uint64_t ms : {0, 40, 80, 120})
        ASSERT_EQ(vamo_frame_list_add(list, frame_at(list, ms)), 0);
    EXPECT_EQ(vamo_frame_list_cursor(list)->pts_ms, 0u);
    // Frames are numbered from 1 in the order they are added.
    EXPECT_EQ(vamo_frame_list_first(list)->number, 1u);
    // The frames span 120 ms, which is over 100; without the first they span 80, so only one is
    // dropped.
    vamo_p2p_rtc_frame_list_check_limit(list, 100);
    EXPECT_EQ(vamo_frame_list_first(list)->pts_ms, 40u);
    EXPECT_EQ(vamo_frame_list_cursor(list)->pts_ms, 40u);  // the cursor frame left: first again
    // Too few free blocks also drops, whatever the span.
    list->pool_threshold = 16;
    // The pool has 16 blocks, so a threshold of 16 is met only when no frame holds one. All three
    // remaining frames go, although their 80 ms are within the limit.
    vamo_p2p_rtc_frame_list_check_limit(list, 100);
    EXPECT_EQ(vamo_frame_list_first(list), nullptr);
    EXPECT_EQ(vamo_frame_list_cursor(list), nullptr);
    vamo_frame_list_destroy(list);
}

TEST(FrameList, CursorsWalkFramesAndPacketsAndSurviveClose)
{
    vamo_p2p_log_set_level(VAMO_P2P_LOG_WARN);
    frame_list_t *list = vamo_frame_list_create(8, 64, 0, k_block);
    ASSERT_EQ(vamo_frame_list_add(nullptr, nullptr), -1);
    packetized_frame_t *a = frame_at(list, 0), *b = frame_at(list, 40);
    vamo_frame_list_add(list, a);
    vamo_frame_list_add(list, b);
    packetized_frame_t *f = vamo_frame_list_cursor(list);
    EXPECT_EQ(f, a);
    rtp_packet_t *p = vamo_packetized_frame_cursor(f);
    ASSERT_NE(p, nullptr);
    // The frame has a single packet, so one step takes its cursor past the end.
    vamo_packetized_frame_advance_cursor(f);
    EXPECT_EQ(vamo_packetized_frame_cursor(f), nullptr);
    vamo_frame_list_advance_cursor(list);
    EXPECT_EQ(vamo_frame_list_cursor(list), b);

    // Retransmission lookup by sequence number.
    p->seq = 1000;
    ASSERT_EQ(vamo_frame_list_index_packet(list, 1000, p), 0);
    rtp_packet_t *found = nullptr;
    EXPECT_EQ(vamo_frame_list_find_packet(list, 1000, &found), 0);
    EXPECT_EQ(found, p);
    // With 64 slots both numbers fall into slot 40 (1000 & 63 and 1064 & 63), so the lookup has to
    // compare the packet's own number too.
    EXPECT_EQ(vamo_frame_list_find_packet(list, 1000 + 64, &found), -1);  // same slot, other number
    p->sent = 1;
    // While the packet's sent field is set, the lookup refuses it even though the index still
    // holds it.
    EXPECT_EQ(vamo_frame_list_find_packet(list, 1000, &found), -1);
    p->sent = 0;

    vamo_frame_list_close(list);
    // The closed state is reported as -1, not as 1.
    EXPECT_EQ(vamo_frame_list_is_closed(list), -1);
    EXPECT_EQ(vamo_frame_list_cursor(list), b);  // the sender still drains
    packetized_frame_t *popped = nullptr;
    // A closed list hands out nothing, although both frames are still in it.
    EXPECT_EQ(vamo_frame_list_pop(list, &popped), -1);
    packetized_frame_t *c = frame_at(list, 80);
    EXPECT_EQ(vamo_frame_list_add(list, c), -1);
    // A refused add leaves the frame with the caller, who has to destroy it.
    vamo_p2p_rtc_packetized_frame_destroy(list, c);
    // Reopened by hand so that the pops below can be tested on the same frames.
    list->closed = 0;
    ASSERT_EQ(vamo_frame_list_pop(list, &popped), 0);
    EXPECT_EQ(popped, a);
    // A popped frame belongs to its taker. The list is passed along because the destruction also
    // has to clear the packet's index slot.
    vamo_p2p_rtc_packetized_frame_destroy(list, popped);
    EXPECT_EQ(list->index[1000 & list->index_mask], nullptr);  // the freed packet left the index
    // Popping the cursor frame leaves no cursor behind on a frame its taker will free.
    ASSERT_EQ(vamo_frame_list_pop(list, &popped), 0);
    EXPECT_EQ(popped, b);
    EXPECT_EQ(vamo_frame_list_cursor(list), nullptr);
    vamo_p2p_rtc_packetized_frame_destroy(list, popped);
    vamo_frame_list_destroy(list);
}

TEST(PacketQueue, FifoOfPoolBlocksUntilClosed)
{
    vamo_p2p_log_set_level(VAMO_P2P_LOG_WARN);
    packet_queue_t *q = vamo_packet_queue_create(4, 256);
    void *blocks[3];
    for (void *&b : blocks) {
        b = vamo_p2p_memory_pool_allocate(q->pool);
        ASSERT_EQ(vamo_packet_queue_push(q, b), 0);
    }
    EXPECT_EQ(q->length, 3);
    void *out = nullptr;
    ASSERT_EQ(vamo_packet_queue_pop(q, &out), 0);
    // First in, first out: the block pushed first comes back first.
    EXPECT_EQ(out, blocks[0]);
    vamo_p2p_memory_pool_free(out);
    vamo_packet_queue_close(q);
    EXPECT_EQ(vamo_packet_queue_is_closed(q), -1);
    // Two blocks are still queued, but a closed queue gives none out.
    EXPECT_EQ(vamo_packet_queue_pop(q, &out), -1);
    EXPECT_EQ(vamo_packet_queue_push(q, out), -1);
    vamo_packet_queue_destroy(q);  // returns the two queued blocks
}

// ---- a real stream ----

std::string run(const std::string &cmd)
{
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

// A file that cannot be opened gives an empty vector, which the size check in the stream test
// catches.
bytes read_bytes(const std::filesystem::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), {});
}

TEST_F(H264, RealStreamRoundTripsAndFfprobeReadsIt)
{
    namespace fs = std::filesystem;
    // The process number keeps runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("p2p-h264-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path src = dir / "in.h264", dst = dir / "out.h264";
    // The delimiters from aud=1 mark where each picture begins, which the split below relies on. A
    // key frame every 15 of the 30 frames gives units large enough to need fragments.
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=15 -frames:v 30 "
        "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 15 -x264-params aud=1 -f h264 " + src.string());
    bytes in = read_bytes(src);
    ASSERT_GT(in.size(), 10000u) << "ffmpeg made no stream";

    // Access units begin at each access unit delimiter (NAL type 9).
    std::vector<size_t> starts;
    // The search finds the three-byte code. A zero just before it belongs to a four-byte code, so
    // the start moves back by one and that zero is not left at the end of the previous access
    // unit.
    for (size_t i = 0; i + 4 < in.size(); i++)
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && (in[i + 3] & 0x1f) == 9)
            starts.push_back(i > 0 && in[i - 1] == 0 ? i - 1 : i);
    ASSERT_EQ(starts.size(), 30u);
    // The end of the stream closes the last access unit, so the loop can take each one as the
    // range from starts[k] to starts[k + 1].
    starts.push_back(in.size());
    bytes out;
    size_t fu_packets = 0;
    for (size_t k = 0; k + 1 < starts.size(); k++) {
        bytes au(in.begin() + static_cast<long>(starts[k]), in.begin() + static_cast<long>(starts[k + 1]));
        // Frame times at 15 pictures a second, in microseconds.
        packetized_frame_t *f = packetize(au, k * 66666);
        ASSERT_NE(f, nullptr) << k;
        std::vector<rtp_packet_t *> pkts = packets_of(f);
        for (const rtp_packet_t *p : pkts) {
            // The largest STAP-A: 1190 body bytes and 4 of headers. A full fragment is smaller, at
            // 1192.
            EXPECT_LE(p->payload_len, 1194u);
            fu_packets += (p->payload[0] & 0x1f) == 28;
        }
        EXPECT_EQ(pkts.back()->marker, 1u);
        // Each frame is appended to out, so after the loop it holds the whole stream.
        ASSERT_TRUE(depacketize(pkts, out));
        vamo_p2p_rtc_packetized_frame_destroy(nullptr, f);
    }
    EXPECT_GT(fu_packets, 0u);  // key frames are large enough to be fragmented
    // The rebuilt stream has four-byte start codes throughout, while the encoder may also write
    // three-byte ones, so the input is normalized before the comparison.
    EXPECT_EQ(out, annexb_normalized(in));
    std::ofstream(dst, std::ios::binary).write(reinterpret_cast<const char *>(out.data()),
                                               static_cast<std::streamsize>(out.size()));
    std::string probe = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + dst.string());
    EXPECT_EQ(probe, "h264,640,360,30\n");
    // The decoded pictures are the original's.
    std::string md5_in = run("ffmpeg -nostdin -loglevel error -i " + src.string() + " -f md5 -");
    std::string md5_out = run("ffmpeg -nostdin -loglevel error -i " + dst.string() + " -f md5 -");
    // Two failed runs would both give an empty string and compare equal, so one has to be shown to
    // hold a sum.
    EXPECT_FALSE(md5_in.empty());
    EXPECT_EQ(md5_in, md5_out);
    fs::remove_all(dir);
}

}  // namespace
