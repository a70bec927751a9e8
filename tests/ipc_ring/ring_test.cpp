// The media ring buffer on one thread, and with a second thread where a reader waits for the
// writer: sizes and limits, pool and node wrap, I-frame seek, the lag limit, backward searches,
// anchoring and audio alignment, and an emptied channel.
#include <atomic>
#include <thread>

#include "log_capture.h"
#include "ring_fixture.h"

namespace {

constexpr int MAIN = 0;
constexpr int AUDIO = 9;
constexpr int USER = 5;
constexpr uint32_t P = 0;
constexpr uint32_t I = RB_FRAME_TYPE_I;
constexpr uint32_t A = RB_FRAME_TYPE_AUDIO;

void init_main() { ASSERT_EQ(vamo_ipc_ring_buffer_init(MAIN, 2048, 25, 10, nullptr), 0); }

}  // namespace

TEST_F(RingTest, InitChecksItsArgumentsAndSizesThePool)
{
    struct {
        int ch;
        uint32_t kbps, fps, secs;
        int rc;
    } cases[] = {
        {16, 512, 25, 10, -2}, {-1, 512, 25, 10, -2}, {1, 0, 25, 10, -2}, {1, 2049, 25, 10, -2},
        {1, 512, 0, 10, -2},   {1, 512, 25, 11, -2},  {1, 512, 25, 0, 0}, {1, 512, 25, 10, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vamo_ipc_ring_buffer_init(c.ch, c.kbps, c.fps, c.secs, nullptr), c.rc) << c.ch << " " << c.secs;

    EXPECT_EQ(vamo_ipc_ring_buffer_get_max_buf_secs(), -1);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_max_frame_size(), -1);
    ASSERT_EQ(vamo_ipc_ring_buffer_init(MAIN, 2048, 25, 0, nullptr), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_max_buf_secs(), 10);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_max_frame_size(), 393216);
    EXPECT_EQ(vamo_ipc_ring_buffer_video_channel_count(), 2);
    ASSERT_EQ(vamo_ipc_ring_buffer_init(AUDIO, 125, 25, 10, nullptr), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_video_channel_count(), 2);

    // The largest frame is accepted, one byte more is not; the sub stream and audio likewise.
    EXPECT_EQ(put(MAIN, 393216, I), 0);
    EXPECT_EQ(put(MAIN, 393217, I), -2);
    EXPECT_EQ(put(1, 98304, I), 0);
    EXPECT_EQ(put(1, 98305, I), -2);
    EXPECT_EQ(put(AUDIO, 23936, A), 0);
    EXPECT_EQ(put(AUDIO, 23937, A), -2);
    EXPECT_EQ(put(2, 10, I), -1);
    EXPECT_EQ(put(16, 10, I), -2);
    EXPECT_EQ(vamo_ipc_ring_buffer_set_max_frame_size(2, 10), -1);
    EXPECT_EQ(vamo_ipc_ring_buffer_set_max_frame_size(MAIN, 1000), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_max_frame_size(), 1000);
    EXPECT_EQ(put(MAIN, 1001, I), -2);
}

TEST_F(RingTest, RangeChecksRefuseChannelsSlotsAndKinds)
{
    init_main();
    ASSERT_EQ(vamo_ipc_ring_buffer_init(8, 64, 25, 1, nullptr), 0);
    ASSERT_EQ(vamo_ipc_ring_buffer_init(AUDIO, 125, 25, 10, nullptr), 0);
    ASSERT_EQ(put(MAIN, 100, I), 0);
    ASSERT_EQ(put(8, 100, I), 0);
    ASSERT_EQ(put(AUDIO, 100, A), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_video_frame(MAIN, 16, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_video_frame(AUDIO, USER, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_video_frame(8, USER, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_audio_frame(MAIN, USER, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_audio_frame(8, USER, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_audio_frame(16, USER, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_find_pre_video_by_frame(8, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_find_pre_audio_by_frame(8, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_anchor_user(8, USER, 0, 0), -1);
    EXPECT_EQ(vamo_ipc_ring_buffer_anchor_user(MAIN, 16, 0, 0), -2);
    EXPECT_EQ(vamo_ipc_ring_buffer_anchor_user(3, USER, 0, 0), -2);
    EXPECT_EQ(vamo_ipc_ring_buffer_sync_audio_channel(16), -2);
    EXPECT_EQ(vamo_ipc_ring_buffer_sync_audio_channel(USER), -2);  // no target set
    EXPECT_EQ(vamo_ipc_ring_buffer_get_pre_video_frame(MAIN, 16, 0), nullptr);
    EXPECT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0), nullptr);
    EXPECT_NE(vamo_ipc_ring_buffer_get_audio_frame(AUDIO, USER, 0), nullptr);
}

TEST_F(RingTest, ReadersOnAnEmptyChannelGetNothing)
{
    init_main();
    ASSERT_EQ(vamo_ipc_ring_buffer_init(AUDIO, 125, 25, 10, nullptr), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_audio_frame(AUDIO, USER, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_find_pre_video_by_frame(MAIN, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_find_pre_audio_by_frame(AUDIO, 0), nullptr);
}

TEST_F(RingTest, PoolWrapsWhenTheFrameFitsNoLongerAndNodesWrapToZero)
{
    // 8 kbps for 10 s: a 10240-byte pool; frames up to the pool's size allowed here. The head
    // is read through the audio backward search, which runs no lag test.
    ASSERT_EQ(vamo_ipc_ring_buffer_init(AUDIO, 8, 5, 10, nullptr), 0);
    ASSERT_EQ(vamo_ipc_ring_buffer_set_max_frame_size(AUDIO, 20000), 0);
    ASSERT_EQ(put(AUDIO, 1000, A, 1), 0);
    rb_frame_node_t *n = vamo_ipc_ring_buffer_find_pre_audio_by_frame(AUDIO, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->index, 1u);  // the head starts on node 0, so the first frame goes to node 1
    uint8_t *pool = n->data;
    ASSERT_EQ(put(AUDIO, 9240, A, 2), 0);  // exactly the rest of the pool: goes to the start
    n = vamo_ipc_ring_buffer_find_pre_audio_by_frame(AUDIO, 0);
    EXPECT_EQ(n->data, pool);
    EXPECT_EQ(n->data[9239], 2);
    ASSERT_EQ(put(AUDIO, 500, A, 3), 0);  // fits after it
    n = vamo_ipc_ring_buffer_find_pre_audio_by_frame(AUDIO, 0);
    EXPECT_EQ(n->data, pool + 9240);
    EXPECT_EQ(n->data[499], 3);
    EXPECT_EQ(put(AUDIO, 10241, A), -1);  // larger than the whole pool

    // 5 fps for 2 s: 10 nodes. Past the last node the next frame takes node 0, and a reader
    // follows it there.
    ASSERT_EQ(vamo_ipc_ring_buffer_init(1, 512, 5, 2, nullptr), 0);
    ASSERT_EQ(put(1, 10, I, 1), 0);
    ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(1, USER, 0), nullptr);
    for (uint8_t k = 2; k <= 9; k++)
        ASSERT_EQ(put(1, 10, P, k), 0);
    for (uint8_t k = 2; k <= 9; k++) {
        n = vamo_ipc_ring_buffer_get_video_frame(1, USER, 0);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->data[0], k);
        EXPECT_EQ(n->seqNo, k);
    }
    EXPECT_EQ(n->index, 9u);
    ASSERT_EQ(put(1, 10, P, 10), 0);
    n = vamo_ipc_ring_buffer_get_video_frame(1, USER, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->index, 0u);
    EXPECT_EQ(n->seqNo, 10u);
    EXPECT_EQ(vamo_ipc_ring_buffer_get_video_frame(1, USER, 0), nullptr);  // nothing new
    EXPECT_EQ(vamo_ipc_ring_buffer_get_video_frame(1, USER, 1), n);        // retry: the same
}

TEST_F(RingTest, NewVideoReaderTakesAnIFrameTwoSecondsBack)
{
    init_main();
    ASSERT_EQ(put(MAIN, 100, I, 1), 0);
    for (int k = 0; k < 49; k++)
        ASSERT_EQ(put(MAIN, 100, P, 2), 0);
    rb_frame_node_t *n = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 1u);
    EXPECT_EQ(n->type, I);
    n = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0);  // then on frame by frame
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 2u);
}

namespace {
std::atomic<int> g_requests{0};
void count_request(int) { g_requests++; }
}  // namespace

TEST_F(RingTest, NewVideoReaderWaitsForTheNextIFrameWhenTheLastIsFourSecondsBack)
{
    g_requests = 0;
    ASSERT_EQ(vamo_ipc_ring_buffer_init(MAIN, 2048, 25, 10, count_request), 0);
    ASSERT_EQ(put(MAIN, 100, I, 1), 0);
    for (int k = 0; k < 99; k++)
        ASSERT_EQ(put(MAIN, 100, P, 2), 0);
    rb_frame_node_t *got = nullptr;
    std::thread reader([&] { got = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0); });
    while (g_requests == 0)
        board_sleep_ms(1);
    ASSERT_EQ(put(MAIN, 100, P, 3), 0);
    ASSERT_EQ(put(MAIN, 100, I, 4), 0);
    reader.join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->seqNo, 102u);
    EXPECT_EQ(got->data[0], 4);
    EXPECT_EQ(g_requests, 1);
}

TEST_F(RingTest, ReaderLagsWhenAboutToBeLapped)
{
    init_main();
    ASSERT_EQ(put(MAIN, 100, I, 1), 0);
    ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0), nullptr);
    for (int k = 0; k < 238; k++)
        ASSERT_EQ(put(MAIN, 100, P), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER), 0);  // 238 behind: within 250 - 12
    ASSERT_EQ(put(MAIN, 100, I, 7), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER), 1);  // 239 behind
    rb_frame_node_t *n = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0);  // skips to the head I-frame
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 240u);
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER), 0);
}

TEST_F(RingTest, ReaderLagsWhenItsBytesLieWhereTheNextFrameMayGo)
{
    // 8 kbps for 10 s: a 10240-byte pool, 1536-byte frames; 5 fps: 50 nodes.
    ASSERT_EQ(vamo_ipc_ring_buffer_init(MAIN, 8, 5, 10, nullptr), 0);
    ASSERT_EQ(put(MAIN, 100, I), 0);  // offset 0
    ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0), nullptr);
    for (int k = 0; k < 8; k++)  // ends at 8100: the next frame still fits after it
        ASSERT_EQ(put(MAIN, 1000, P), 0);
    ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER + 1, 0), nullptr);  // on offset 0
    for (int k = 0; k < 3; k++)  // USER + 1 on offset 2100
        ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER + 1, 0), nullptr);
    ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER + 2, 0), nullptr);
    for (int k = 0; k < 4; k++)  // USER + 2 on offset 3100
        ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER + 2, 0), nullptr);
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER), 0);
    ASSERT_EQ(put(MAIN, 1000, P), 0);  // ends at 9100: a largest frame would restart at 0
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER), 1);      // within the first 1536 bytes
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER + 1), 0);  // 2100: beyond them
    ASSERT_EQ(put(MAIN, 1200, P), 0);                              // restarts at 0, ends at 1200
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER + 1), 1);   // 900 above the end
    EXPECT_EQ(vamo_ipc_ring_buffer_if_delay(MAIN, USER + 2), 0);   // 1900 above the end
}

TEST_F(RingTest, BackwardSearchesFindIFramesAndAudioFramesBack)
{
    init_main();
    for (int k = 0; k < 200; k++)  // I-frames on seqNo 1, 26, 51, ... 176
        ASSERT_EQ(put(MAIN, 100, k % 25 == 0 ? I : P), 0);
    EXPECT_EQ(vamo_ipc_ring_buffer_find_pre_video_by_frame(MAIN, 216), nullptr);
    rb_frame_node_t *n = vamo_ipc_ring_buffer_find_pre_video_by_frame(MAIN, 215);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 1u);  // the walk ends at the oldest frame: the farthest I-frame
    n = vamo_ipc_ring_buffer_find_pre_video_by_frame(MAIN, 30);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 151u);  // head 200; 176 is 24 back, 151 is 49 back
    n = vamo_ipc_ring_buffer_find_pre_video_by_frame(MAIN, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 176u);
    n = vamo_ipc_ring_buffer_get_pre_video_frame(MAIN, USER, 30);
    ASSERT_NE(n, nullptr);
    n = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 152u);

    ASSERT_EQ(vamo_ipc_ring_buffer_init(AUDIO, 125, 25, 10, nullptr), 0);
    for (int k = 0; k < 20; k++)
        ASSERT_EQ(put(AUDIO, 100, A), 0);
    n = vamo_ipc_ring_buffer_find_pre_audio_by_frame(AUDIO, 5);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 15u);
    n = vamo_ipc_ring_buffer_find_pre_audio_by_frame(AUDIO, 100);  // quick start: the first frame
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 1u);
}

TEST_F(RingTest, AnchoredVideoReaderAlignsItsAudioReader)
{
    init_main();
    ASSERT_EQ(vamo_ipc_ring_buffer_init(AUDIO, 125, 25, 10, nullptr), 0);
    for (int k = 0; k < 60; k++) {  // video and audio frames in turn
        ASSERT_EQ(put(MAIN, 100, k % 25 == 0 ? I : P), 0);
        ASSERT_EQ(put(AUDIO, 50, A), 0);
    }
    ASSERT_EQ(vamo_ipc_ring_buffer_anchor_user(MAIN, USER, 20, 0), 0);
    rb_frame_node_t *v = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->seqNo, 26u);  // the I-frame at least 20 back
    rb_frame_node_t *a = vamo_ipc_ring_buffer_get_audio_frame(AUDIO, USER, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sync_seq, v->sync_seq + 1);  // the first audio frame after the video frame
    EXPECT_EQ(a->seqNo, 26u);
    a = vamo_ipc_ring_buffer_get_audio_frame(AUDIO, USER, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->seqNo, 27u);
    EXPECT_EQ(vamo_ipc_ring_buffer_sync_audio_channel(USER), -2);  // the target was consumed

    // Anchored audio readers and the audio reader's own lag skip to the head.
    ASSERT_EQ(vamo_ipc_ring_buffer_anchor_user(AUDIO, USER + 1, 5, 0), 0);
    a = vamo_ipc_ring_buffer_get_audio_frame(AUDIO, USER + 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->seqNo, 55u);
    for (int k = 0; k < 245; k++)
        ASSERT_EQ(put(AUDIO, 50, A), 0);
    a = vamo_ipc_ring_buffer_get_audio_frame(AUDIO, USER + 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->seqNo, 305u);
}

TEST_F(RingTest, AnchorNewerThanLastWaitsForTheNextIFrame)
{
    init_main();
    for (int k = 0; k < 30; k++)
        ASSERT_EQ(put(MAIN, 100, k % 25 == 0 ? I : P), 0);
    ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0), nullptr);  // had I-frame 26
    int rc = -9;
    std::thread anchor([&] { rc = vamo_ipc_ring_buffer_anchor_user(MAIN, USER, 0, 1); });
    for (int k = 0; k < 5; k++)
        ASSERT_EQ(put(MAIN, 100, P), 0);
    ASSERT_EQ(put(MAIN, 100, I, 9), 0);  // seqNo 36
    anchor.join();
    EXPECT_EQ(rc, 0);
    rb_frame_node_t *n = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seqNo, 36u);
    EXPECT_EQ(n->data[0], 9);
}

TEST_F(RingTest, EmptiedChannelMakesReadersWaitForAFreshIFrame)
{
    init_main();
    for (int k = 0; k < 10; k++)
        ASSERT_EQ(put(MAIN, 100, k == 0 ? I : P), 0);
    ASSERT_NE(vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0), nullptr);
    vamo_ipc_ring_buffer_clean_user_state_and_buffer(MAIN, USER);
    // A viewer asks again every few milliseconds until the fresh I-frame: no error each time.
    LogCapture::start();
    EXPECT_EQ(vamo_ipc_ring_buffer_find_pre_video_by_frame(MAIN, 0), nullptr);
    int none = LogCapture::find("cannot find suitable node to backward");
    ASSERT_GE(none, 0);
    EXPECT_NE(LogCapture::get().lines[size_t(none)].find(" Debug]"), std::string::npos)
        << LogCapture::get().lines[size_t(none)];
    // The reader in progress and a new one both wait, polling on the (manual) clock, before
    // the next frames come: a P-frame they pass over, then the I-frame they take.
    manual_clock();
    std::atomic<rb_frame_node_t *> in_progress{nullptr};
    std::atomic<rb_frame_node_t *> fresh{nullptr};
    std::thread a([&] { in_progress = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0); });
    std::thread b([&] { fresh = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER + 1, 0); });
    EXPECT_TRUE(board_clock_wait_sleepers(2, 60000));
    EXPECT_EQ(put(MAIN, 100, P, 1), 0);
    board_clock_advance_ms(20);  // both look at the P-frame and wait again
    EXPECT_TRUE(board_clock_wait_sleepers(2, 60000));
    EXPECT_EQ(in_progress.load(), nullptr);
    EXPECT_EQ(fresh.load(), nullptr);
    EXPECT_EQ(put(MAIN, 100, I, 2), 0);
    EXPECT_TRUE(wait_until_true(
        [&] {
            board_clock_advance_ms(5);
            return in_progress.load() != nullptr && fresh.load() != nullptr;
        },
        60000));
    a.join();
    b.join();
    ASSERT_NE(in_progress.load(), nullptr);
    ASSERT_NE(fresh.load(), nullptr);
    EXPECT_EQ(in_progress.load()->seqNo, 12u);
    EXPECT_EQ(fresh.load()->seqNo, 12u);

    // A reader leaving its stream starts over as a new reader.
    vamo_ipc_ring_buffer_clean_user_state(MAIN, USER);
    rb_frame_node_t *again = vamo_ipc_ring_buffer_get_video_frame(MAIN, USER, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->seqNo, 12u);
}
