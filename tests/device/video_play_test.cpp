// The clip player: first picture, A/V sync window, pacing without sound, end and rewind.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "ak/ak_platform.h"
#include "audio.h"
#include "avi.h"
#include "dev_common.h"
#include "video_play.h"

namespace {

// Recording doubles of the decoder, the audio output and the video plane.
struct outputs_t {
    std::vector<int> frames;  // frame numbers handed to the decoder
    int audio_pieces = 0;
    int audio_bytes = 0;
    int queued = 0;           // what the audio output says it has queued
    int staged = 0;           // and what it keeps staged for its next frame
    int attached = 0;
    int audio_opened = 0;
    int shown_paused = 0;
} g_out;

const video_play_ops_t test_ops = {
    [](const void *data, uint32_t len) {
        int n = -1;
        if (len >= sizeof n)
            std::memcpy(&n, data, sizeof n);
        g_out.frames.push_back(n);
        return 1;
    },
    [] {},
    [](int on) { g_out.attached = on; },
    [] { return g_out.queued; },
    [] { return g_out.staged; },
    [] { g_out.audio_opened++; },
    [](const void *, uint32_t len) {
        g_out.audio_pieces++;
        g_out.audio_bytes += int(len);
        return 1;
    },
    [] { g_out.shown_paused++; },
};

TEST(VideoPlaySync, WindowAroundTheSound)
{
    // d = video due - sound fed, in ms: send from 24 ms late to 99 ms early, skip when later,
    // wait when earlier.
    struct {
        int64_t due, audio;
        video_play_sync_e want;
    } cases[] = {
        {0, 30, VIDEO_SYNC_SKIP},   // 30 ms behind the sound
        {0, 25, VIDEO_SYNC_SKIP},
        {0, 24, VIDEO_SYNC_SEND},
        {0, 20, VIDEO_SYNC_SEND},   // 20 ms behind
        {40, 40, VIDEO_SYNC_SEND},
        {41, 40, VIDEO_SYNC_SEND},
        {139, 40, VIDEO_SYNC_SEND},
        {140, 40, VIDEO_SYNC_WAIT},
        {1000, 0, VIDEO_SYNC_WAIT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(video_play_sync_decide(c.due, c.audio), c.want) << c.due << " vs " << c.audio;
}

class VideoPlayTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        g_out = outputs_t{};
        video_play_ops_set(&test_ops);
        board_mkdirs("/mnt/tf/media");
    }
    void TearDown() override
    {
        video_play_close();
        video_play_poll();
        BoardTest::TearDown();
    }
    // A clip whose frames carry their own number; with sound, 8 kHz mono 16-bit (80 ms with
    // each frame, for the first sound_frames frames).
    void make_clip(int frames, double fps, bool sound, int audio_rate = 8000, int sound_frames = 1 << 30,
                   const char *path = nullptr, int first = 0)
    {
        avi_t *avi = AVI_open_output_file(path ? path : clip_);
        ASSERT_NE(avi, nullptr);
        AVI_set_video(avi, 640, 360, fps, "H264");
        if (sound)
            AVI_set_audio(avi, 1, audio_rate, 16, 1, 128);
        std::string pcm(1280, '\0');
        for (int i = 0; i < frames; i++) {
            char f[16] = {};
            int n = first + i;
            std::memcpy(f, &n, sizeof n);
            AVI_write_frame(avi, f, sizeof f, i % 10 == 0);
            if (sound && i < sound_frames)
                AVI_write_audio(avi, pcm.data(), long(pcm.size()));
        }
        ASSERT_EQ(AVI_close(avi), 0);
    }
    // Opens the clip and brings it to the first picture, paused at frame 0.
    void open_to_first_picture()
    {
        ASSERT_EQ(video_play_open(clip_), 1);
        EXPECT_EQ(g_out.attached, 1);
        video_play_poll();  // opens the file, sends frame 0 and waits for the picture
        video_play_poll();  // again: no picture yet
        EXPECT_EQ(g_out.frames, (std::vector<int>{0, 0}));
        EXPECT_EQ(video_play_picture_shown(), 0);  // the decoder drew it
        video_play_poll();
        EXPECT_EQ(video_play_state_get(), VIDEO_PLAY_PAUSED);
        g_out.frames.clear();
    }
    // Four frames at 25 per second, played until the player stops at the end.
    void play_short_clip_to_its_end()
    {
        make_clip(4, 25.0, false);
        open_to_first_picture();
        ASSERT_EQ(video_play_pause(), 1);
        for (int i = 0; i < 10; i++) {
            board_clock_advance_ms(40);
            video_play_poll();
        }
    }
    const char *clip_ = "/mnt/tf/media/230105-142233-11.AVI";
};

TEST_F(VideoPlayTest, OpenShowsTheFirstPictureAndWaits)
{
    make_clip(10, 25.0, true);
    open_to_first_picture();
    EXPECT_EQ(g_out.audio_opened, 1);
    EXPECT_EQ(video_play_open(clip_), 0);  // while open: refused, nothing changes
    EXPECT_EQ(video_play_state_get(), VIDEO_PLAY_PAUSED);
    EXPECT_EQ(video_play_poll(), 40);      // paused: the kept picture is redrawn, 40 ms apart
    EXPECT_GT(g_out.shown_paused, 0);
    EXPECT_TRUE(g_out.frames.empty());
    uint32_t pos = 1, dur = 0;
    ASSERT_EQ(video_play_progress_get(&pos, &dur), 1);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(dur, 399u);  // 10 x 39.9998 ms
    EXPECT_EQ(video_play_close(), 1);
    EXPECT_EQ(g_out.attached, 0);
    EXPECT_EQ(video_play_close(), 0);
    EXPECT_EQ(video_play_pause(), 0);
    EXPECT_EQ(video_play_progress_get(&pos, &dur), 0);
}

TEST_F(VideoPlayTest, OpenWaitsForTheSoundQueueNotForWhatIsStaged)
{
    // The audio output keeps the tail of its last 2048-byte frame staged until more sound
    // comes: after a clip with sound up to 2048 bytes stay there, however long one waits. The
    // open waits only for what the output has queued (16 bytes a millisecond at 8 kHz mono).
    static video_play_ops_t ops = test_ops;
    ops.audio_queued = video_play_default_ops.audio_queued;
    ops.audio_staged = video_play_default_ops.audio_staged;
    video_play_ops_set(&ops);
    board_clock_set_auto_advance(true);
    make_clip(10, 25.0, true);
    struct {
        int written, staged;
        uint64_t wait_ms;
    } cases[] = {
        {512, 512, 0},       // staged only: no wait at all
        {2048, 2048, 0},     // a whole frame's worth, still staged
        {2560, 512, 128},    // one frame queued, played out, then the open goes on
    };
    for (const auto &c : cases) {
        ASSERT_EQ(audio_output_device_reset(1, 8000), 1);
        std::vector<uint8_t> pcm(size_t(c.written), 1);
        ASSERT_EQ(audio_output_write(pcm.data(), c.written), 1);
        g_out.frames.clear();
        ASSERT_EQ(video_play_open(clip_), 1);
        uint64_t t0 = board_mono_ms();
        video_play_poll();
        // On the manual clock: the wait, then the first picture's 10 ms.
        EXPECT_EQ(board_mono_ms() - t0, c.wait_ms + 10u) << c.written << " bytes written";
        EXPECT_EQ(g_out.frames, (std::vector<int>{0}));
        EXPECT_EQ(audio_output_staged_get(), c.staged);  // the open leaves the staged tail alone
        EXPECT_EQ(video_play_close(), 1);
        video_play_poll();
        audio_output_buffer_clear();
    }
    audio_output_device_close();
}

TEST_F(VideoPlayTest, OpenGivesUpOnASoundQueueThatNeverEmpties)
{
    // Another writer can keep the output's queue from emptying: the open still goes on, after
    // a second's wait, and shows its first picture.
    board_clock_set_auto_advance(true);
    g_out.queued = 2048;
    make_clip(10, 25.0, true);
    ASSERT_EQ(video_play_open(clip_), 1);
    uint64_t t0 = board_mono_ms();
    video_play_poll();
    EXPECT_EQ(board_mono_ms() - t0, 1000u + 10u);
    EXPECT_EQ(g_out.frames, (std::vector<int>{0}));
}

TEST_F(VideoPlayTest, PacedByTheFrameRateWithoutSound)
{
    // 12.5 frames per second: a frame once 79 ms (1000 / 12.5001, truncated) have passed.
    make_clip(6, 12.5, false);
    open_to_first_picture();
    EXPECT_EQ(g_out.audio_opened, 0);
    ASSERT_EQ(video_play_pause(), 1);  // play
    struct {
        uint64_t advance_ms;
        std::vector<int> sent;
    } steps[] = {
        {0, {}},          // starts the frame clock
        {78, {}},
        {1, {0}},
        {78, {0}},
        {1, {0, 1}},
        {200, {0, 1, 2}},  // late: one frame a pass, the clock restarts from now
        {0, {0, 1, 2}},
        {79, {0, 1, 2, 3}},
    };
    for (const auto &s : steps) {
        board_clock_advance_ms(s.advance_ms);
        video_play_poll();
        EXPECT_EQ(g_out.frames, s.sent) << "after +" << s.advance_ms << " ms";
    }
}

// A time sync from the cloud sets the wall clock while a silent clip plays: the frames keep
// their pace, whichever way the clock was set.
TEST_F(VideoPlayTest, WallClockStepKeepsTheFrameRatePace)
{
    make_clip(8, 12.5, false);
    open_to_first_picture();
    ASSERT_EQ(video_play_pause(), 1);
    video_play_poll();  // starts the frame clock
    board_clock_advance_ms(79);
    video_play_poll();
    ASSERT_EQ(g_out.frames, (std::vector<int>{0}));
    for (int64_t step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        size_t sent = g_out.frames.size();
        board_wall_set(board_wall_sec() + step);
        video_play_poll();
        EXPECT_EQ(g_out.frames.size(), sent);  // no time passed: no frame
        board_clock_advance_ms(79);
        video_play_poll();
        EXPECT_EQ(g_out.frames.size(), sent + 1);
    }
}

TEST_F(VideoPlayTest, PacedByTheSound)
{
    // 50 frames per second against 32 ms pieces of sound: every pass sends one frame (20 ms)
    // and feeds one piece (32 ms), so the picture falls behind until frames are skipped.
    make_clip(20, 50.0, true);
    open_to_first_picture();
    ASSERT_EQ(video_play_pause(), 1);
    for (int i = 0; i < 6; i++)
        video_play_poll();
    // d per pass (due and sound both truncated to whole ms): 0 and -13 are sent, -25, -37,
    // -49 and -61 are skipped.
    EXPECT_EQ(g_out.frames, (std::vector<int>{0, 1}));
    EXPECT_EQ(g_out.audio_pieces, 6);
    EXPECT_EQ(g_out.audio_bytes, 6 * 512);

    // A full audio output is not fed; the sound's clock stands and the picture catches up.
    g_out.queued = 3000;
    for (int i = 0; i < 4; i++)
        video_play_poll();
    EXPECT_EQ(g_out.audio_pieces, 6);
    EXPECT_EQ(g_out.frames, (std::vector<int>{0, 1, 9}));  // -73, -53, -33 skipped, -13 sent
    g_out.queued = 2999;
    video_play_poll();
    EXPECT_EQ(g_out.audio_pieces, 7);
    EXPECT_EQ(g_out.frames, (std::vector<int>{0, 1, 9, 10}));

    // What the output keeps staged counts as held too.
    g_out.queued = 2500;
    g_out.staged = 500;
    video_play_poll();
    EXPECT_EQ(g_out.audio_pieces, 7);
    g_out.staged = 499;
    video_play_poll();
    EXPECT_EQ(g_out.audio_pieces, 8);
}

// The sound ends before the picture (80 ms of it, in three reads): the rest of the clip goes
// by the frame rate, not one frame a pass.
TEST_F(VideoPlayTest, PacedByTheFrameRateOnceTheSoundRunsOut)
{
    make_clip(20, 25.0, true, 8000, 1);
    open_to_first_picture();
    ASSERT_EQ(video_play_pause(), 1);
    for (int i = 0; i < 12; i++)
        video_play_poll();
    EXPECT_EQ(g_out.audio_pieces, 3);
    size_t sent = g_out.frames.size();
    EXPECT_LE(sent, 4u);  // frames due within the 80 ms that were heard, and no more
    for (int i = 0; i < 10; i++)
        video_play_poll();
    EXPECT_EQ(g_out.frames.size(), sent);  // no time passed: no frame
    board_clock_advance_ms(40);
    video_play_poll();
    EXPECT_EQ(g_out.frames.size(), sent + 1);
}

TEST_F(VideoPlayTest, SoundOfAnotherFormatPlaysSilently)
{
    make_clip(5, 25.0, true, 16000);
    open_to_first_picture();
    EXPECT_EQ(g_out.audio_opened, 0);
    ASSERT_EQ(video_play_pause(), 1);
    video_play_poll();
    board_clock_advance_ms(40);
    video_play_poll();
    EXPECT_EQ(g_out.frames, (std::vector<int>{0}));
    EXPECT_EQ(g_out.audio_pieces, 0);
}

TEST_F(VideoPlayTest, EndRewindsAndPlaysAgain)
{
    play_short_clip_to_its_end();
    // The last frame is not sent: play stops at total - 1.
    EXPECT_EQ(g_out.frames, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(video_play_state_get(), VIDEO_PLAY_PAUSED);
    uint32_t pos = 0, dur = 0;
    ASSERT_EQ(video_play_progress_get(&pos, &dur), 1);
    EXPECT_EQ(dur, 159u);
    EXPECT_EQ(pos, dur);  // ended: the whole duration
    ASSERT_EQ(video_play_pause(), 1);  // play again
    ASSERT_EQ(video_play_progress_get(&pos, &dur), 1);
    EXPECT_EQ(pos, 0u);
    g_out.frames.clear();
    for (int i = 0; i < 2; i++) {
        board_clock_advance_ms(40);
        video_play_poll();
    }
    EXPECT_EQ(g_out.frames, (std::vector<int>{0, 1}));
}

// A frame is read into the player's one block: when that block cannot be taken, the frame is
// not queued and the console names the operation that failed.
TEST_F(VideoPlayTest, FrameWithoutItsBlockIsNotQueued)
{
    make_clip(10, 25.0, false);
    // The player's pool is the one whose only block is out while the decoder takes a frame.
    static std::vector<int> out_while_queued;
    static video_play_ops_t ops = test_ops;
    ops.decode_put = [](const void *data, uint32_t len) {
        out_while_queued.clear();
        for (int h = 0; h < 256; h++)
            if (ak_mem_pool_free_count(h) == 0)
                out_while_queued.push_back(h);
        return test_ops.decode_put(data, len);
    };
    video_play_ops_set(&ops);
    open_to_first_picture();
    std::vector<int> pools;
    for (int h : out_while_queued)
        if (ak_mem_pool_free_count(h) == 1)
            pools.push_back(h);
    ASSERT_EQ(pools.size(), 1u);
    void *held = nullptr;
    ASSERT_EQ(ak_mem_pool_alloc(&held, pools[0]), 0);
    testing::internal::CaptureStdout();
    video_play_send_video_frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "video_play_send_video_frame ak_mem_pool_alloc -1 error\n");
    EXPECT_TRUE(g_out.frames.empty());
    ak_mem_pool_free(held, pools[0]);
    video_play_send_video_frame();
    EXPECT_EQ(g_out.frames, (std::vector<int>{0}));
}

// The viewer's next and previous close the clip and open the next one at once, before the
// player's next pass: the next clip is the one that plays.
TEST_F(VideoPlayTest, ClipOpenedRightAfterACloseIsTheOneThatPlays)
{
    const char *next = "/mnt/tf/media/230105-150000-11.AVI";
    make_clip(10, 25.0, false, 8000, 0, nullptr, 0);
    make_clip(10, 25.0, false, 8000, 0, next, 100);
    open_to_first_picture();
    ASSERT_EQ(video_play_pause(), 1);
    board_clock_advance_ms(40);
    video_play_poll();
    board_clock_advance_ms(40);
    video_play_poll();
    ASSERT_EQ(g_out.frames, (std::vector<int>{0}));
    ASSERT_EQ(video_play_close(), 1);
    ASSERT_EQ(video_play_open(next), 1);
    g_out.frames.clear();
    video_play_poll();  // the first picture of the clip now open
    EXPECT_EQ(g_out.frames, (std::vector<int>{100}));
    uint32_t pos = 0, dur = 0;
    ASSERT_EQ(video_play_progress_get(&pos, &dur), 1);
    EXPECT_EQ(pos, 0u);
}

// A clip that cannot be opened, after one that played to its end: nothing is sent, and the
// progress is not the earlier clip's.
TEST_F(VideoPlayTest, MissingClipSendsNothing)
{
    play_short_clip_to_its_end();
    ASSERT_EQ(video_play_close(), 1);
    video_play_poll();
    g_out.frames.clear();
    ASSERT_EQ(video_play_open("/mnt/tf/media/none.AVI"), 1);
    video_play_poll();
    video_play_poll();
    EXPECT_TRUE(g_out.frames.empty());
    uint32_t pos = 99, dur = 99;
    ASSERT_EQ(video_play_progress_get(&pos, &dur), 1);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(dur, 0u);
    EXPECT_EQ(video_play_close(), 1);
    video_play_poll();
}

#ifdef __SANITIZE_THREAD__
constexpr bool STACK_AS_ASKED = false;  // ThreadSanitizer's runtime enlarges small thread stacks
#else
constexpr bool STACK_AS_ASKED = true;
#endif

// The player's thread is started with the monitor's shared thread attributes (their stack
// size), as every thread of the monitor is, and says it runs before its first pass, without a
// line end of its own. In a child process: the thread never ends.
TEST_F(VideoPlayTest, PlayerThreadHasTheSharedStack)
{
    make_clip(10, 25.0, true);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            static std::atomic<size_t> stack{0};
            static std::atomic<size_t> shared_stack{0};
            // The stack a thread of the shared attributes gets here (a sanitizer's runtime can
            // make it larger than asked), measured from inside as the player's is.
            static auto own_stack = [] {
                pthread_attr_t attr;
                size_t size = 1;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &size);
                    pthread_attr_destroy(&attr);
                }
                return size;
            };
            pthread_t reference;
            pthread_create(&reference, app_thread_attr_get(), [](void *) -> void * {
                shared_stack = own_stack();
                return nullptr;
            }, nullptr);
            static video_play_ops_t ops = test_ops;
            ops.audio_open = [] { stack = own_stack(); };  // runs in the player's thread
            video_play_ops_set(&ops);
            video_play_init();
            video_play_open(clip_);
            for (int i = 0; i < 10000 && (stack == 0 || shared_stack == 0); i++)  // a limit reached only when it never runs
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pthread_join(reference, nullptr);  // the shared attributes make joinable threads
            // The open's first line follows the thread's on the same line.
            std::string out = testing::internal::GetCapturedStdout();
            bool said = out.rfind("***** video play create sccess ! *****======[video_play_device_open]", 0) == 0;
            fprintf(stderr, "player stack %zu (shared %zu), said \"%s\"\n", stack.load(), shared_stack.load(), out.c_str());
            _exit(stack == shared_stack && (!STACK_AS_ASKED || stack == APP_THREAD_STACK_SIZE) && said ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
