// The player with its own outputs: a clip made of real H.264 and a tone, through the decoder
// into the video plane and through the audio output into the board's speaker, on the manual
// clock.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "ak/ak_platform.h"
#include "audio.h"
#include "avi.h"
#include "board/board_media.h"
#include "media_codec.h"
#include "media_test_util.h"
#include "play_standins.h"
#include "video_input.h"
#include "video_play.h"

namespace {

constexpr int FRAMES = 50;          // two seconds at 25 fps
constexpr int AUDIO_PER_FRAME = 640;  // 40 ms of 8 kHz 16-bit mono

media_decode_cb_t g_idle_cb = [](const ak_vdec_frame_t *) {};

// The monitor's own outputs, with the frames handed to the decoder and the pictures it
// delivers counted: the test waits for each frame's picture, as the running monitor's threads
// have the time to draw it.
std::atomic<int> g_puts{0};
std::atomic<int> g_pictures{0};
// The player's own callback while it is attached; under the lock, as the decode thread may
// call in between the swap and its note.
std::mutex g_player_lock;
media_decode_cb_t g_player_cb = nullptr;

void counted_picture(const ak_vdec_frame_t *frame)
{
    media_decode_cb_t cb;
    {
        std::lock_guard<std::mutex> g(g_player_lock);
        cb = g_player_cb;
    }
    cb(frame);
    g_pictures++;
}

video_play_ops_t counted_ops()
{
    video_play_ops_t ops = video_play_default_ops;
    ops.decode_put = [](const void *data, uint32_t len) {
        g_puts++;
        return video_play_default_ops.decode_put(data, len);
    };
    ops.attach = [](int on) {
        if (on) {
            video_play_default_ops.attach(1);
            std::lock_guard<std::mutex> g(g_player_lock);
            g_player_cb = h264_decode_callback_swap(counted_picture);
            return;
        }
        {
            std::lock_guard<std::mutex> g(g_player_lock);
            h264_decode_callback_swap(g_player_cb);
        }
        video_play_default_ops.attach(0);
    };
    return ops;
}

// Whether a picture came after the count was pictures, waiting for it (real time, bounded
// only to outlast a loaded host).
bool picture_after(int pictures)
{
    constexpr auto BOUND = std::chrono::seconds(60);
    auto until = std::chrono::steady_clock::now() + BOUND;
    while (g_pictures <= pictures) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class VideoPlayRealTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);  // every sleep moves the clock: decoder, speaker and player run on it
        board_mkdirs("/mnt/tf/media");
        static bool inited = false;
        if (!inited) {
            ASSERT_EQ(video_input_init(), 1);
            h264_decode_init();
            audio_output_init();
            inited = true;
        }
        ASSERT_EQ(video_display_rect_set(0, 0, 640, 360), 1);
        ASSERT_EQ(h264_decode_start(g_idle_cb), 1);
        audio_output_device_open();
        board_audio_out_clear();
        static const video_play_ops_t ops = counted_ops();
        video_play_ops_set(&ops);
    }
    void TearDown() override
    {
        video_play_close();
        video_play_poll();
        h264_decode_end();
        for (int i = 0; i < 1000 && h264_decode_is_open(); i++)
            board_sleep_ms(1);
        BoardTest::TearDown();
    }
    // Player passes until cond holds, sleeping what each pass asks; false when it never does.
    template <typename F>
    static bool play_until(F cond, int max_passes = 20000)
    {
        for (int i = 0; i < max_passes; i++) {
            if (cond())
                return true;
            int puts = g_puts;
            int pictures = g_pictures;
            int ms = video_play_poll();
            // The feeder, decoder and drawing threads run on their own: a fixed real-time pause
            // was too short on a loaded host, frames were dropped as the pool filled up.
            if (g_puts != puts && !picture_after(pictures))
                return false;
            board_sleep_ms(uint32_t(ms));
        }
        return cond();
    }
};

// A picture whose pause copy cannot be had: the console says so, without a line end of its own.
TEST_F(VideoPlayRealTest, PictureWithoutItsPauseCopySaysSo)
{
    ASSERT_EQ(video_play_open("/mnt/tf/media/none.AVI"), 1);  // gives the decoder the player's callback
    media_decode_cb_t player;
    {
        std::lock_guard<std::mutex> g(g_player_lock);
        player = g_player_cb;
    }
    ASSERT_NE(player, nullptr);
    uint8_t byte = 0;
    ak_vdec_frame_t frame{};
    frame.data = &byte;  // a picture of no size: no copy of it can be had
    frame.format = AK_TDE_FMT_YUV420;
    testing::internal::CaptureStdout();
    player(&frame);
    // The decoder's own threads may say meanwhile that they started: only the text is ours.
    const std::string out = testing::internal::GetCapturedStdout(), said = "Failed to alloc pause temp buffer";
    size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.compare(at + said.size(), 1, "\n"), 0) << out;
}

TEST_F(VideoPlayRealTest, ClipPlaysIntoThePlaneAndTheSpeaker)
{
    std::string dir = board_path("/tmp");
    auto frames = make_h264_frames(dir, FRAMES);
    ASSERT_EQ(int(frames.size()), FRAMES);
    std::vector<uint8_t> tone(size_t(FRAMES) * AUDIO_PER_FRAME);
    for (size_t i = 0; i + 1 < tone.size(); i += 2) {
        auto v = int16_t(8000 * std::sin(double(i / 2) * 2 * M_PI * 440 / 8000));
        std::memcpy(&tone[i], &v, 2);
    }
    std::string clip = "/mnt/tf/media/clip.AVI";
    avi_t *out = AVI_open_output_file(clip.c_str());
    ASSERT_NE(out, nullptr);
    AVI_set_video(out, 640, 360, 25.0, "H264");
    ASSERT_EQ(AVI_set_audio(out, 1, 8000, 16, 1, 128), 0);
    for (int i = 0; i < FRAMES; i++) {
        AVI_write_frame(out, frames[size_t(i)].data(), long(frames[size_t(i)].size()),
                        nal_type_of_frame(frames[size_t(i)]) != 1);
        AVI_write_audio(out, &tone[size_t(i) * AUDIO_PER_FRAME], AUDIO_PER_FRAME);
    }
    AVI_close(out);

    ASSERT_EQ(video_play_open(clip.c_str()), 1);
    EXPECT_EQ(play_display().video_mode, 1);
    EXPECT_EQ(play_display().compose, 1);
    // The first picture is decoded and drawn, then the player waits paused for the user.
    ASSERT_TRUE(play_until([] { return video_play_state_get() == VIDEO_PLAY_PAUSED; }));
    uint64_t drawn_at = 0;
    ASSERT_NE(video_plane_get(&drawn_at), nullptr);
    EXPECT_GT(drawn_at, 0u);

    int posts0 = play_display().refresh_posts;
    ASSERT_EQ(video_play_pause(), 1);  // play
    uint32_t pos = 0, dur = 0;
    ASSERT_TRUE(play_until([&] {
        return video_play_state_get() == VIDEO_PLAY_PAUSED && video_play_progress_get(&pos, &dur) && pos == dur;
    }));
    // Wait for the decoder and the speaker to take what was queued.
    for (int i = 0; i < 500; i++)
        board_sleep_ms(1);
    int shown = play_display().refresh_posts - posts0;
    EXPECT_GE(shown, FRAMES / 2) << "pictures drawn while playing";
    EXPECT_LE(shown, FRAMES + 200) << "paused redraws post too, but not without end";

    // The sound reached the speaker at 8 kHz mono, starting with the clip's own samples.
    auto rep = board_audio_out_report();
    ASSERT_FALSE(rep.segments.empty());
    const auto &seg = rep.segments.back();
    EXPECT_EQ(seg.channels, 1);
    EXPECT_EQ(seg.sample_rate, 8000);
    size_t played = 0;
    for (const auto &s : rep.segments)
        played += s.pcm.size();
    EXPECT_GE(played, tone.size() * 8 / 10) << "most of the clip's sound was written";
    ASSERT_GE(seg.pcm.size(), size_t(4096));
    EXPECT_EQ(std::memcmp(seg.pcm.data(), tone.data(), 4096), 0);
    EXPECT_EQ(audio_output_volume_get(), 100u);

    // Closing gives the decoder its own callback back and turns the video mode off.
    ASSERT_EQ(video_play_close(), 1);
    EXPECT_EQ(play_display().video_mode, 0);
    EXPECT_EQ(play_display().compose, 0);
    EXPECT_EQ(h264_decode_callback_swap(g_idle_cb), g_idle_cb);
}

}  // namespace
