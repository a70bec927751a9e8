// One writer and ten readers on one video channel, as the live viewers read it: every frame a
// reader gets is complete (its bytes tell its seqNo), seqNos only grow, and every reader reaches
// the last frame. Two writers on one channel, as the end of a live view writes its placeholder
// beside the encoder: no frame lost or mixed with another. A channel emptied beside its writer:
// no frame appended meanwhile lost. Built once more with ThreadSanitizer.
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ring_fixture.h"

namespace {

constexpr int CH = 0;
constexpr int READERS = 10;
constexpr int FIRST_SLOT = 5;
constexpr uint32_t FRAMES = 600;
constexpr uint32_t GOP = 25;
// How far the writer may run ahead of the slowest reader's finished frames. A reader holding a
// frame has its bytes kept only while it stays within the lag limits (it is handed pointers
// into the pool, and nothing holds the writer back); on a busy host a reader may sleep
// through many frames, so the writer waits for the readers instead. 50 frames of at most
// 20063 bytes stay well clear of the 2.6 MB pool and of the lag limits (238 frames, and no
// reader within a largest frame, 393216 bytes, of where the next frame goes).
constexpr uint32_t WRITER_LEAD = 50;

// Frame k (seqNo k + 1): its seqNo in the first bytes, then bytes derived from it.
uint32_t frame_size(uint32_t k) { return 64 + (k * 7919) % 20000; }

void fill(std::vector<uint8_t> &buf, uint32_t seq)
{
    memcpy(buf.data(), &seq, sizeof seq);
    for (size_t i = sizeof seq; i < buf.size(); i++)
        buf[i] = uint8_t(seq + i);
}

bool intact(const rb_frame_node_t *n)
{
    uint32_t seq = 0;
    memcpy(&seq, n->data, sizeof seq);
    if (seq != n->seqNo || n->size != frame_size(seq - 1))
        return false;
    for (size_t i = sizeof seq; i < n->size; i++)
        if (n->data[i] != uint8_t(seq + i))
            return false;
    return true;
}

struct reader_result_t {
    uint32_t frames = 0;
    uint32_t broken = 0;
    uint32_t backwards = 0;
    uint32_t last = 0;
    // The seqNo of the last frame the reader is through with, for the writer's pace. The
    // writer reads it relaxed: the order between its writes and the readers' reads is the ring
    // buffer's alone to give, and the sanitizer checks that one.
    std::atomic<uint32_t> done{0};
};

// The writer's pace: it writes seqNo seq once every reader is through with seq - WRITER_LEAD
// (bounded in real time; a reader stuck for good is reported, and the writer goes on).
void wait_for_readers(const std::vector<reader_result_t> &results, uint32_t seq)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const reader_result_t &r : results)
        while (r.done.load(std::memory_order_relaxed) + WRITER_LEAD < seq) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "a reader stays at " << r.done.load() << " before seqNo " << seq;
                return;
            }
            std::this_thread::yield();
        }
}

void read_all(int slot, reader_result_t *r)
{
    while (r->last < FRAMES) {
        rb_frame_node_t *n = vamo_ipc_ring_buffer_get_video_frame(CH, slot, 0);
        if (n == nullptr) {
            // Yield rather than sleep on the board clock: its lock would order the reader
            // after the writer and hide a missing order in the ring buffer from the sanitizer.
            std::this_thread::yield();
            continue;
        }
        uint32_t seq = n->seqNo;
        r->frames++;
        r->broken += intact(n) ? 0 : 1;
        r->backwards += seq <= r->last ? 1 : 0;
        r->last = seq;
        r->done.store(seq, std::memory_order_release);
    }
    vamo_ipc_ring_buffer_clean_user_state(CH, slot);
}

}  // namespace

TEST_F(RingTest, OneWriterAndTenReadersSeeCompleteFramesInOrder)
{
    ASSERT_EQ(vamo_ipc_ring_buffer_init(CH, 2048, 25, 10, nullptr), 0);
    std::vector<reader_result_t> results(READERS);
    std::vector<std::thread> readers;
    for (int i = 0; i < READERS; i++)
        readers.emplace_back(read_all, FIRST_SLOT + i, &results[i]);

    std::vector<uint8_t> buf;
    for (uint32_t k = 0; k < FRAMES; k++) {
        buf.resize(frame_size(k));
        fill(buf, k + 1);
        wait_for_readers(results, k + 1);
        // The last frame is an I-frame, so a reader that skipped ahead also reaches it.
        uint32_t type = (k % GOP == 0 || k + 1 == FRAMES) ? RB_FRAME_TYPE_I : 0;
        ASSERT_EQ(vamo_ipc_ring_buffer_append_data(CH, buf.data(), uint32_t(buf.size()), type, k), 0);
        board_sleep_ms(1);  // an encoder's pace, well inside the buffer's depth
    }
    for (std::thread &t : readers)
        t.join();
    for (int i = 0; i < READERS; i++) {
        SCOPED_TRACE(i);
        EXPECT_GT(results[i].frames, 0u);
        EXPECT_EQ(results[i].broken, 0u);
        EXPECT_EQ(results[i].backwards, 0u);
        EXPECT_EQ(results[i].last, FRAMES);
    }
}

namespace {

constexpr int TWO_CH = RB_AUDIO_CHANNEL_FIRST;
constexpr int TWO_SLOT = 5;
constexpr uint32_t TWO_FPS = 500;  // 5000 nodes: a round's frames all stay in the buffer
constexpr uint32_t ROUNDS = 50;
constexpr uint32_t PER_WRITER = 2000;

// Frame k of writer w: w and k in its first bytes, then bytes derived from both.
uint32_t two_size(uint32_t w, uint32_t k) { return 16 + (k * 7 + w * 3) % 48; }

void two_fill(std::vector<uint8_t> &buf, uint32_t w, uint32_t k)
{
    buf.resize(two_size(w, k));
    buf[0] = uint8_t(w);
    memcpy(&buf[1], &k, sizeof k);
    for (size_t i = 1 + sizeof k; i < buf.size(); i++)
        buf[i] = uint8_t(w * 31 + k + i);
}

}  // namespace

// Each round both writers append their frames at once; then the round is read back from its
// first frame: every frame of both writers once, whole, each writer's in its order.
TEST_F(RingTest, TwoWritersOnOneChannelLoseAndMixNoFrame)
{
    ASSERT_EQ(vamo_ipc_ring_buffer_init(TWO_CH, 2048, TWO_FPS, 10, nullptr), 0);
    for (uint32_t round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        std::barrier start(2);
        std::array<int, 2> failed = {0, 0};
        auto writer = [&](uint32_t w) {
            std::vector<uint8_t> buf;
            start.arrive_and_wait();
            for (uint32_t k = 0; k < PER_WRITER; k++) {
                two_fill(buf, w, k);
                failed[w] += vamo_ipc_ring_buffer_append_data(TWO_CH, buf.data(), uint32_t(buf.size()),
                                                              RB_FRAME_TYPE_AUDIO, k) != 0;
            }
        };
        std::thread a(writer, 0), b(writer, 1);
        a.join();
        b.join();
        ASSERT_EQ(failed, (std::array<int, 2>{0, 0}));

        std::array<uint32_t, 2> next = {0, 0};
        uint32_t broken = 0, out_of_turn = 0;
        std::vector<uint8_t> want;
        for (rb_frame_node_t *n = vamo_ipc_ring_buffer_get_pre_audio_frame(TWO_CH, TWO_SLOT, 2 * PER_WRITER - 1);
             n != nullptr; n = vamo_ipc_ring_buffer_get_audio_frame(TWO_CH, TWO_SLOT, 0)) {
            uint32_t w = n->data[0], k = 0;
            memcpy(&k, n->data + 1, sizeof k);
            if (w > 1) {
                broken++;
                continue;
            }
            two_fill(want, w, k);
            broken += n->size != want.size() || memcmp(n->data, want.data(), want.size()) != 0;
            out_of_turn += k != next[w];
            next[w] = k + 1;
        }
        vamo_ipc_ring_buffer_clean_user_state(TWO_CH, TWO_SLOT);
        EXPECT_EQ(broken, 0u);
        EXPECT_EQ(out_of_turn, 0u);
        ASSERT_EQ(next, (std::array<uint32_t, 2>{PER_WRITER, PER_WRITER}));
    }
}

namespace {

constexpr int EMPTY_CH = 0;
constexpr uint32_t EMPTY_FPS = 25;                  // 250 nodes in 10 s
constexpr uint32_t EMPTY_LAP = EMPTY_FPS * 10 + 1;  // once round the nodes and one more
constexpr int EMPTY_SLOT = 5, READ_SLOT = 6;
constexpr int READ_BACK = 5;

// Whether a thread of this process sleeps (on a lock, say): the state in its stat file, after
// the name's closing bracket.
bool thread_sleeps(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'S';
}

// A writer that, once let go, goes once round the channel's nodes and on.
struct lap_writer_t {
    std::mutex lock;
    std::condition_variable changed;
    bool go = false;
    std::atomic<pid_t> tid{0};  // set once it writes
    std::atomic<bool> done{false};

    void run()
    {
        std::vector<uint8_t> frame(16, 0x5A);
        {
            std::unique_lock<std::mutex> g(lock);
            changed.wait(g, [this] { return go; });
        }
        tid = gettid();
        for (uint32_t k = 0; k < EMPTY_LAP; k++)
            EXPECT_EQ(vamo_ipc_ring_buffer_append_data(EMPTY_CH, frame.data(), uint32_t(frame.size()), RB_FRAME_TYPE_I,
                                                       k),
                      0);
        done = true;
    }
};
lap_writer_t *g_lap = nullptr;

// The emptying, as it has chosen its node: the writer is let go and the emptying goes on once
// the writer is through or waits for it.
void empty_held(int, const rb_frame_node_t *)
{
    {
        std::lock_guard<std::mutex> g(g_lap->lock);
        g_lap->go = true;
    }
    g_lap->changed.notify_all();
    while (!g_lap->done && (g_lap->tid == 0 || !thread_sleeps(g_lap->tid)))
        std::this_thread::yield();
}

}  // namespace

// The encoder appends while the bridge empties the channel for a new viewer, and the emptying
// thread is held up (a busy unit) after it chose the head: the writer goes on round the whole
// ring meanwhile. The emptying may only ever empty the head it holds: a node the writer filled
// again, left empty behind the head, would make a reader in progress lose its frames there.
TEST_F(RingTest, EmptyingBesideTheWriterLosesNoFrameAppendedMeanwhile)
{
    ASSERT_EQ(vamo_ipc_ring_buffer_init(EMPTY_CH, 512, EMPTY_FPS, 10, nullptr), 0);
    for (int k = 0; k < 10; k++)
        ASSERT_EQ(put(EMPTY_CH, 16, RB_FRAME_TYPE_I, uint8_t(k)), 0);
    lap_writer_t lap;
    g_lap = &lap;
    std::thread writer([&] { lap.run(); });
    vamo_ipc_ring_buffer_set_empty_hook(empty_held);
    vamo_ipc_ring_buffer_clean_user_state_and_buffer(EMPTY_CH, EMPTY_SLOT);
    vamo_ipc_ring_buffer_set_empty_hook(nullptr);
    writer.join();
    g_lap = nullptr;

    // A reader placed a few frames back follows every frame up to the newest.
    rb_frame_node_t *n = vamo_ipc_ring_buffer_get_pre_video_frame(EMPTY_CH, READ_SLOT, READ_BACK);
    ASSERT_NE(n, nullptr);
    std::vector<uint32_t> got;
    for (; n != nullptr; n = vamo_ipc_ring_buffer_get_video_frame(EMPTY_CH, READ_SLOT, 0))
        got.push_back(n->seqNo);
    std::vector<uint32_t> want;
    for (uint32_t seq = 10 + EMPTY_LAP - READ_BACK; seq <= 10 + EMPTY_LAP; seq++)
        want.push_back(seq);
    EXPECT_EQ(got, want);
}
