// The clip recorder: keep rules, the first key frame, and the clip as outside tools see it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "audio.h"
#include "avi.h"
#include "board/sdcard.h"
#include "h264_codec.h"
#include "media_codec.h"
#include "media_store.h"
#include "media_test_util.h"
#include "monitor_channel.h"
#include "video_record.h"

namespace {
int g_encode_bits = 0, g_audio_bits = 0;
std::vector<std::string> g_finished;
}  // namespace

// Doubles of the encoder and the microphone: the recorder only switches its outputs.
int h264_encode_flag_set(int bits)
{
    g_encode_bits |= bits;
    return 1;
}
int h264_encode_flag_clear(int bits)
{
    g_encode_bits &= ~bits;
    return 1;
}
int audio_input_flag_set(int bits)
{
    g_audio_bits |= bits;
    return 1;
}
int audio_input_flag_clear(int bits)
{
    g_audio_bits &= ~bits;
    return 1;
}
int gui_event_send(int, int, int)
{
    return 1;
}

namespace {

void on_finished(const char *path, const date_time_t *, uint32_t)
{
    g_finished.push_back(path);
}

class VideoRecordTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
        g_finished.clear();
        ASSERT_EQ(video_record_queue_init(), 1);
        media_file_list_load();
        board_sdcard_insert();
        media_file_task_poll();
        ASSERT_EQ(sdcard_mounted(), 1);
        frames_ = make_h264_frames(root_.string(), 80);
        ASSERT_EQ(frames_.size(), 80u);
    }
    void TearDown() override
    {
        video_record_stop();
        drain();
        BoardTest::TearDown();
    }
    void drain()
    {
        for (int i = 0; i < 1000 && video_record_poll() == 0; i++) {
        }
        video_record_poll();
    }
    void put_video(const std::string &f)
    {
        video_record_video_put(f.data(), uint32_t(f.size()));
        video_record_poll();
    }
    void put_audio(size_t bytes = 640)
    {
        std::string pcm(bytes, '\x11');
        video_record_audio_put(pcm.data(), uint32_t(pcm.size()));
        video_record_poll();
    }
    // Records n frames spread over duration_ms (first frame at 0), then stops; the wall clock is
    // set wall_step_s seconds on halfway through (what a time sync from the cloud does).
    void record(int n, uint64_t duration_ms, bool sound, int64_t wall_step_s = 0,
                video_record_finish_cb_t finished = on_finished)
    {
        ASSERT_EQ(video_record_start(sound, finished), 1);
        video_record_poll();  // opens the file
        uint64_t period = n > 1 ? duration_ms / uint64_t(n - 1) : 0, t = 0;
        for (int i = 0; i < n; i++) {
            put_video(frames_[size_t(i) % frames_.size()]);
            if (sound)
                put_audio();
            if (wall_step_s && i == n / 2)
                board_wall_set(board_wall_sec() + wall_step_s);
            if (i + 1 < n) {
                board_clock_advance_ms(period);
                t += period;
            }
        }
        board_clock_advance_ms(duration_ms - t);
        EXPECT_EQ(video_record_stop(), 1);
        video_record_poll();
    }
    std::vector<std::string> frames_;
};

TEST_F(VideoRecordTest, KeepRules)
{
    struct {
        const char *name;
        int frames;
        uint64_t ms;
        bool kept;
    } cases[] = {
        {"22 frames in 3000 ms: 7.33 fps", 22, 3000, true},
        {"21 frames in 3000 ms: 6.9998 fps", 21, 3000, false},
        {"12 fps for 2900 ms", 35, 2900, false},
        {"25 fps for 3000 ms", 76, 3000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_finished.clear();
        record(c.frames, c.ms, false);
        ASSERT_EQ(g_finished.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(g_finished[0], VIDEO_RECORD_TEMP_PATH);
        }
        avi_t *avi = AVI_open_input_file(VIDEO_RECORD_TEMP_PATH, 1);
        ASSERT_NE(avi, nullptr);
        EXPECT_EQ(AVI_video_frames(avi), c.frames);
        EXPECT_NEAR(AVI_frame_rate(avi), c.frames * 1000.0 / (double(c.ms) + 0.1), 1e-5);
        AVI_close(avi);
    }
}

TEST_F(VideoRecordTest, WallClockStepDuringAClipKeepsItsLengthAndRate)
{
    for (int64_t step : {-3600, -1, 3600}) {
        SCOPED_TRACE(step);
        g_finished.clear();
        record(75, 3000, false, step);
        ASSERT_EQ(g_finished.size(), 1u);
        avi_t *avi = AVI_open_input_file(VIDEO_RECORD_TEMP_PATH, 1);
        ASSERT_NE(avi, nullptr);
        EXPECT_NEAR(AVI_frame_rate(avi), 75 * 1000.0 / 3000.1, 1e-5);
        AVI_close(avi);
    }
}

TEST_F(VideoRecordTest, OutputsSwitchedByStartAndStop)
{
    EXPECT_EQ(video_record_active(), 0);
    EXPECT_EQ(video_record_video_put("x", 1), 0);  // not recording
    ASSERT_EQ(video_record_start(1, on_finished), 1);
    EXPECT_EQ(video_record_start(1, on_finished), 0);
    EXPECT_EQ(g_encode_bits, H264_OUTPUT_RECORD);
    EXPECT_EQ(g_audio_bits, AUDIO_INPUT_RECORD);
    uint64_t ms = 99;
    EXPECT_EQ(video_record_elapsed_get(&ms), 1);
    EXPECT_EQ(ms, 0u);  // no frame yet
    video_record_poll();
    put_video(frames_[0]);
    board_clock_advance_ms(1234);
    video_record_elapsed_get(&ms);
    EXPECT_EQ(ms, 1234u);
    EXPECT_EQ(video_record_stop(), 1);
    EXPECT_EQ(video_record_stop(), 0);
    EXPECT_EQ(g_encode_bits, 0);
    EXPECT_EQ(g_audio_bits, 0);
    EXPECT_EQ(video_record_elapsed_get(&ms), 0);
    EXPECT_EQ(ms, 0u);
}

TEST_F(VideoRecordTest, ClipStartsAtTheFirstKeyFrame)
{
    ASSERT_EQ(video_record_start(1, on_finished), 1);
    video_record_poll();
    put_audio(100);           // before any picture
    put_video(frames_[1]);    // a P frame
    put_audio(200);
    for (int i = 0; i < 30; i++) {
        put_video(frames_[size_t(i)]);
        put_audio(640);
        board_clock_advance_ms(40);
    }
    board_clock_advance_ms(2000);
    video_record_stop();
    video_record_poll();
    ASSERT_EQ(g_finished.size(), 1u);
    avi_t *avi = AVI_open_input_file(VIDEO_RECORD_TEMP_PATH, 1);
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AVI_video_frames(avi), 30);
    EXPECT_EQ(AVI_audio_bytes(avi), 30 * 640);
    std::vector<char> buf(100000);
    int key = 0;
    ASSERT_EQ(AVI_read_frame(avi, buf.data(), &key), long(frames_[0].size()));
    EXPECT_EQ(key, 1);
    AVI_read_frame(avi, buf.data(), &key);
    EXPECT_EQ(key, 0);
    AVI_close(avi);
}

// Stopped before its first key frame, a clip has no frame and a first-frame time of 0: its
// rate is 0 and its length the time since then, and it is too little to keep.
TEST_F(VideoRecordTest, StoppedBeforeItsFirstKeyFrameIsTooLittle)
{
    board_clock_advance_ms(100000);
    ASSERT_EQ(video_record_start(1, on_finished), 1);
    video_record_poll();
    put_video(frames_[1]);  // a P frame
    put_audio();
    board_clock_advance_ms(5000);
    EXPECT_EQ(video_record_stop(), 1);
    testing::internal::CaptureStdout();
    video_record_poll();
    std::string out = testing::internal::GetCapturedStdout();
    char line[64];
    snprintf(line, sizeof line, "video frame:0.00fps drution:%2llus \n",
             (unsigned long long)(board_mono_ms() / 1000));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("\tfile is to little\n"), std::string::npos) << out;
    EXPECT_TRUE(g_finished.empty());
}

namespace {
struct clip_seen_t {
    long frames;
    int channels;
};
std::vector<clip_seen_t> g_clips;
void on_clip_finished(const char *path, const date_time_t *, uint32_t)
{
    avi_t *avi = AVI_open_input_file(path, 1);
    g_clips.push_back({avi ? AVI_video_frames(avi) : -1, avi ? AVI_audio_channels(avi) : -1});
    AVI_close(avi);
}
}  // namespace

// A clip stopped and the next started before the recorder's next pass: two files, each with
// its own frames and its own sound track, not one file holding both.
TEST_F(VideoRecordTest, ClipStartedRightAfterAStopGetsAFileOfItsOwn)
{
    g_clips.clear();
    ASSERT_EQ(video_record_start(0, on_clip_finished), 1);  // silent
    video_record_poll();
    for (int i = 0; i < 40; i++) {
        put_video(frames_[size_t(i)]);
        board_clock_advance_ms(100);
    }
    EXPECT_EQ(video_record_stop(), 1);
    ASSERT_EQ(video_record_start(1, on_clip_finished), 1);  // with sound, within the same pass
    video_record_poll();
    for (int i = 0; i < 50; i++) {
        put_video(frames_[size_t(i)]);
        put_audio(640);
        board_clock_advance_ms(100);
    }
    EXPECT_EQ(video_record_stop(), 1);
    video_record_poll();
    ASSERT_EQ(g_clips.size(), 2u);
    EXPECT_EQ(g_clips[0].frames, 40);
    EXPECT_EQ(g_clips[0].channels, 0);
    EXPECT_EQ(g_clips[1].frames, 50);
    EXPECT_EQ(g_clips[1].channels, 1);
}

TEST_F(VideoRecordTest, WithoutCardEveryFrameIsDropped)
{
    board_sdcard_remove();
    media_file_task_poll();
    ASSERT_EQ(sdcard_mounted(), 0);
    ASSERT_EQ(video_record_start(0, on_finished), 1);
    for (int i = 0; i < 100; i++) {
        put_video(frames_[size_t(i) % frames_.size()]);
        board_clock_advance_ms(40);
    }
    video_record_stop();
    video_record_poll();
    EXPECT_TRUE(g_finished.empty());
    EXPECT_FALSE(board_exists("/mnt/tf/media/videotemp.AVI"));  // nothing in the flash either
}

TEST_F(VideoRecordTest, RecordedClipAsOutsideToolsSeeIt)
{
    record(75, 3000, true);
    ASSERT_EQ(g_finished.size(), 1u);
    std::string p = shell_quote(board_path(VIDEO_RECORD_TEMP_PATH));
    std::string v = tool_output("ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,nb_frames -of csv=p=0 " + p);
    EXPECT_EQ(v, "h264,640,360,75\n");
    std::string rate = tool_output("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate "
                                   "-of csv=p=0 " + p);
    int num = 0, den = 1;
    ASSERT_EQ(std::sscanf(rate.c_str(), "%d/%d", &num, &den), 2);
    EXPECT_NEAR(double(num) / den, 75 * 1000.0 / 3000.1, 0.01);
    std::string a = tool_output("ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name,sample_rate,channels -of csv=p=0 " + p);
    EXPECT_EQ(a, "pcm_s16le,8000,1\n");
    int status = -1;
    EXPECT_EQ(tool_output("ffmpeg -v error -i " + p + " -f null - 2>&1", &status), "");
    EXPECT_EQ(status, 0);
}

// A clip is named by when it began, as the phone's day list reads its name: listed from its
// start for its length (as ffprobe reads the filed clip), not from when it was filed.
TEST_F(VideoRecordTest, ClipIsFiledUnderItsStart)
{
    constexpr int64_t NOON = 1797336000;  // 2026-12-15 12:00:00
    board_wall_set(NOON);
    record(250, 20000, true, 0, video_encode_callback);
    EXPECT_EQ(board_wall_sec(), NOON + 20);
    int total = 0;
    ASSERT_EQ(media_file_count_get(MEDIA_KIND_SD_VIDEO, &total, nullptr), 1);
    ASSERT_EQ(total, 1);
    const media_file_t *f = media_file_get(MEDIA_KIND_SD_VIDEO, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "261215-120000-00.AVI");
    const std::string clip = std::string(MEDIA_SD_DIR) + f->name;
    std::string probed = tool_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                     shell_quote(board_path(clip)));
    const double seconds = std::atof(probed.c_str());
    EXPECT_NEAR(seconds, 20.0, 0.1) << probed;
    int n = 0;
    time_range_node_t *list = media_video_ranges_get(2026, 12, 15, [](int64_t local) { return local; }, &n);
    ASSERT_EQ(n, 1);
    time_range_node_t range{};
    time_range_list_get(list, &range, 0);
    time_range_list_free(list);
    EXPECT_EQ(range.start, NOON);
    EXPECT_LE(range.end, NOON + int64_t(seconds));
    EXPECT_GE(range.end, NOON + int64_t(seconds) - 1);
}

// A clip of the capture glue stopped, and the next one started on another input for another
// reason before the recorder's pass finished the first: each clip is filed under its own input
// and reason, the digits of its name by which the lists show its camera and kind.
TEST_F(VideoRecordTest, ClipFinishedAfterTheNextStartKeepsItsInputAndReason)
{
    constexpr int64_t NOON = 1797336000;  // 2026-12-15 12:00:00
    board_wall_set(NOON);
    auto four_seconds = [this] {
        for (int i = 0; i < 40; i++) {
            put_video(frames_[size_t(i)]);
            board_clock_advance_ms(100);
        }
    };
    ASSERT_EQ(monitor_channel_set(MONITOR_CHANNEL_DOOR1), 1);
    ASSERT_EQ(record_video_start(2), 1);
    video_record_poll();  // opens the file
    four_seconds();
    EXPECT_EQ(record_video_stop(), 1);
    ASSERT_EQ(monitor_channel_set(MONITOR_CHANNEL_CCTV1), 1);
    ASSERT_EQ(record_video_start(4), 1);  // before the recorder's next pass
    video_record_poll();                  // finishes the door's clip, opens the camera's
    four_seconds();
    EXPECT_EQ(record_video_stop(), 1);
    video_record_poll();
    int total = 0;
    ASSERT_EQ(media_file_count_get(MEDIA_KIND_SD_VIDEO, &total, nullptr), 1);
    ASSERT_EQ(total, 2);
    EXPECT_STREQ(media_file_get(MEDIA_KIND_SD_VIDEO, 0)->name, "261215-120000-12.AVI");
    EXPECT_STREQ(media_file_get(MEDIA_KIND_SD_VIDEO, 1)->name, "261215-120004-34.AVI");
}

namespace {
// What the playback page does with the records it meets: one whose file is missing is dropped.
int g_page_drops = 0;
void page_meets_every_clip()
{
    int total = 0;
    media_file_count_get(MEDIA_KIND_SD_VIDEO, &total, nullptr);
    for (int i = total - 1; i >= 0; i--) {
        const media_file_t *f = media_file_get(MEDIA_KIND_SD_VIDEO, i);
        if (f && !board_exists(std::string(MEDIA_SD_DIR) + f->name)) {
            media_file_delete(MEDIA_KIND_SD_VIDEO, i);
            g_page_drops++;
        }
    }
}
}  // namespace

// The playback page runs while a finished clip is being moved to its name: it never meets the
// clip's record without the clip's file, so the clip stays listed.
TEST_F(VideoRecordTest, PageRunningWhileAClipIsFiledKeepsItListed)
{
    g_page_drops = 0;
    board_cmd_register("mv", [](const std::vector<std::string> &argv) {
        page_meets_every_clip();  // in the middle of the filing
        std::error_code ec;
        if (argv.size() == 3)
            std::filesystem::rename(board_path(argv[1]), board_path(argv[2]), ec);
        return board_cmd_result_t{argv.size() == 3 && !ec ? 0 : 1, ""};
    });
    board_write_file(VIDEO_RECORD_TEMP_PATH, "clip");
    const date_time_t start{0, 0, 12, 15, 12, 2026, 2, 348, 0, 0, 0};
    video_encode_callback(VIDEO_RECORD_TEMP_PATH, &start, 0);
    EXPECT_EQ(g_page_drops, 0);
    int total = 0;
    media_file_count_get(MEDIA_KIND_SD_VIDEO, &total, nullptr);
    ASSERT_EQ(total, 1);
    const std::string clip = std::string(MEDIA_SD_DIR) + media_file_get(MEDIA_KIND_SD_VIDEO, 0)->name;
    std::string data;
    EXPECT_TRUE(board_read_file(clip, data));
    EXPECT_EQ(data, "clip");
    // The card's index lists it too, for the next start.
    std::string index;
    ASSERT_TRUE(board_read_file(std::string(MEDIA_SD_DIR) + MEDIA_INDEX_NAME, index));
    ASSERT_EQ(index.size(), sizeof(media_file_t));
    media_file_t rec{};
    std::memcpy(&rec, index.data(), sizeof rec);
    EXPECT_EQ(std::string(MEDIA_SD_DIR) + rec.name, clip);
}

// The recorder's thread runs beside the GUI thread that starts, reads and stops a recording:
// the clip it opens has the sound the start asked for, and the elapsed time shown is the clip's
// own, 0 before its first frame and then the time since it.
TEST_F(VideoRecordTest, StartElapsedAndStopBesideTheRecorderThread)
{
    board_clock_advance_ms(100000);  // a time taken from a first-frame time of 0 would stand out
    std::atomic<bool> stop{false};
    // A frame goes to the recorder through a kernel queue, which the race checker cannot see:
    // the put and the passes that may take it are ordered by this lock instead. Start, stop and
    // the elapsed time stay outside it.
    std::mutex hand_over;
    std::thread recorder([&] {
        while (!stop.load()) {
            int ms;
            {
                std::lock_guard<std::mutex> g(hand_over);
                ms = video_record_poll();
            }
            if (ms != 0)
                std::this_thread::yield();
        }
    });
    // Bounded only against a hang: each wait ends on what the recorder's thread does.
    auto until = [](const auto &cond) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!cond() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        return cond();
    };
    ASSERT_EQ(video_record_start(1, on_finished), 1);
    EXPECT_TRUE(until([] { return video_record_writing() == 1; }));
    {
        std::lock_guard<std::mutex> g(hand_over);
        video_record_video_put(frames_[0].data(), uint32_t(frames_[0].size()));
    }
    // The clock moves a millisecond at a time until the recorder has written the frame.
    uint64_t ms = 0;
    EXPECT_TRUE(until([&] {
        video_record_elapsed_get(&ms);
        EXPECT_LE(ms, 1u);
        if (ms == 0)
            board_clock_advance_ms(1);
        return ms != 0;
    }));
    EXPECT_EQ(video_record_stop(), 1);
    EXPECT_TRUE(until([] { return video_record_writing() == 0; }));
    stop = true;
    recorder.join();
    avi_t *avi = AVI_open_input_file(VIDEO_RECORD_TEMP_PATH, 1);
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AVI_audio_channels(avi), 1);
    EXPECT_EQ(AVI_video_frames(avi), 1);
    AVI_close(avi);
}

// The recorder's thread says it runs once it has dropped what was queued before it, without a
// line end of its own. In a child process: the thread never ends.
TEST_F(VideoRecordTest, RecorderThreadSaysItRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            board_clock_set_auto_advance(true);
            testing::internal::CaptureStdout();
            video_record_init();
            video_record_start(0, on_finished);
            // The thread's first pass opens the clip; its line came before.
            for (int i = 0; i < 10000 && !video_record_writing(); i++)  // a limit reached only when it never runs
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::string out = testing::internal::GetCapturedStdout();
            fprintf(stderr, "said \"%s\"\n", out.c_str());
            board_ipc_release();  // _exit runs no exit handler
            _exit(out == "***** video record task create sccess ! *****" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
