// Video input and display, thumbnails, H.264 and JPEG coding and capture, on the board's
// moving test pattern, with ffprobe, ffmpeg and djpeg as outside checkers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ak/ak_platform.h"
#include "ak/ak_venc.h"
#include "ak/ak_vi.h"
#include "board/board_media.h"
#include "board_fixture.h"
#include "clock_service.h"
#include "media_codec.h"
#include "media_doubles.h"
#include "lvgl/lvgl.h"
#include "media_ext.h"
#include "thread_names.h"
#include "video_input.h"

namespace {

// The GUI library with one display: the thumbnails set the active screen's pattern image.
void gui_start()
{
    static lv_disp_buf_t buf;
    static lv_disp_drv_t drv;
    static std::vector<lv_color_t> pixels(1280 * 80);
    lv_init();
    lv_disp_buf_init(&buf, pixels.data(), nullptr, uint32_t(pixels.size()));
    lv_disp_drv_init(&drv);
    drv.hor_res = 1280;
    drv.ver_res = 800;
    drv.buffer = &buf;
    drv.flush_cb = [](lv_disp_drv_t *d, const lv_area_t *, lv_color_t *) { lv_disp_flush_ready(d); };
    lv_disp_drv_register(&drv);
}

constexpr video_input_cfg_t CFG_HD = {"/etc/isp_tp9950_dvp_960x1080_30fps.conf", 1280, 720, 640, 360, 25};
constexpr video_input_cfg_t CFG_PAL = {"/etc/isp_tp9950_dvp_960x288_nosignal.conf", 960, 576, 512, 288, 25};

// Until the condition holds, on the host's time: the bound only stops a hang.
bool host_wait(const std::function<bool()> &cond)
{
    constexpr auto HANG_STOP = std::chrono::seconds(120);
    auto until = std::chrono::steady_clock::now() + HANG_STOP;
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The threads that poll on the board clock for the pictures a test reads: the input's display
// threads and the encoders. Each step of the clock waits until they sleep on it again.
const char *const WATCHED_THREADS[] = {"video_display", "video_sub_disp", "h264_encode", "jpeg_encode"};

class VideoTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        dbl().reset();
        manual_clock(false);
        static bool inited = false;
        if (!inited) {
            gui_start();
            ASSERT_EQ(video_input_init(), 1);
            h264_decode_init();
            jpeg_decode_init();
            h264_encode_init();
            jpeg_encode_init();
            inited = true;
            // The threads name themselves once they run.
            std::vector<pid_t> watched;
            for (const char *name : WATCHED_THREADS) {
                std::vector<pid_t> ids;
                ASSERT_TRUE(host_wait([&] { return !(ids = thread_ids_named(name)).empty(); })) << name;
                watched.insert(watched.end(), ids.begin(), ids.end());
            }
            advance_watch_set(watched);
        }
        board_video_input_select(1);
    }
    void TearDown() override
    {
        board_venc_jpeg_broken(false);
        board_vdec_open_held(false);
        close_input();
        h264_encode_flag_clear(H264_ENCODE_OUT_RECORD | H264_ENCODE_OUT_CLOUD);
        h264_encode_enable(0);
        advance_until([] { return false; }, 30, 10);
        // The clock stays manual for the whole program: the module threads sleep on it, and
        // a switch back to the host's clock would move their deadlines under them.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Runs a call that sleeps on the board clock while this thread moves the clock.
    template <typename F>
    static auto on_board_clock(F fn)
    {
        auto fut = std::async(std::launch::async, fn);
        advance_while_running([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5);
        return fut.get();
    }
    static void close_input()
    {
        on_board_clock([] { return video_input_close(); });
    }
    static bool open_ready(const video_input_cfg_t &cfg)
    {
        if (!video_input_open(&cfg))
            return false;
        return advance_until([] { return video_input_ready() == 1; }, 3000, 5);
    }
    // Bytes of the plane at the pixel of a layer with bpp bytes a pixel, read under the plane's
    // lock as the screen reads it: the display thread draws meanwhile.
    static std::array<uint8_t, 3> plane_bytes(int x, int y, size_t bpp)
    {
        std::array<uint8_t, 3> b{};
        video_plane_lock();
        std::memcpy(b.data(), video_plane_get(nullptr) + (size_t(y) * VIDEO_PLANE_WIDTH + size_t(x)) * bpp, bpp);
        video_plane_unlock();
        return b;
    }
    // The plane's pixel (24-bit layer: bytes B, G, R) as 0xRRGGBB.
    static uint32_t plane_px(int x, int y)
    {
        auto p = plane_bytes(x, y, 3);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // The plane read as the thumbnails' 16-bit layer.
    static uint16_t plane_px565(int x, int y)
    {
        auto p = plane_bytes(x, y, 2);
        return uint16_t(p[0] | p[1] << 8);
    }
    static bool near_rgb(uint32_t a, uint32_t b, int tol = 3)
    {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tol)
                return false;
        return true;
    }
};

// Whether a thread of this process has the name.
bool thread_named(const char *name)
{
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

// Made before main, so destroyed after every module's state: at that point of an exit the
// video threads must be gone, or they ran on while their state was destroyed.
struct exit_probe_t {
    bool armed = false;
    ~exit_probe_t()
    {
        if (armed && (thread_named("video_input") || thread_named("video_display") ||
                      thread_named("video_sub_disp")))
            _exit(EXIT_PROBE_THREADS_LEFT);
    }
    static constexpr int EXIT_PROBE_THREADS_LEFT = 3;
} g_exit_probe;

// Probes in the lower part of the picture, where each input shows its own flat colour.
const int PROBES[][2] = {{100, 700}, {640, 500}, {1200, 780}, {20, 300}};

// Steps the clock to the main channel's next frame and on until the display thread has taken
// it. Each step waits until the thread has ended its pass and sleeps again, so it takes that
// one frame and no other however late the host runs it; false when the frame was not taken
// within a frame's time after it was due.
bool next_frame_taken(pid_t display)
{
    constexpr uint64_t FRAME_MS = 1000 / CFG_HD.frame_rate;
    uint64_t due = board_vi_next_frame_ms(AK_VI_CHN_MAIN);
    if (due == UINT64_MAX)
        return false;
    while (board_mono_ms() <= due + FRAME_MS) {
        if (!host_wait([display] { return board_clock_thread_asleep(display); }))
            return false;
        if (board_vi_next_frame_ms(AK_VI_CHN_MAIN) != due)
            return true;
        uint64_t now = board_mono_ms();
        board_clock_advance_ms(due > now ? due - now : 1);
    }
    return false;
}

TEST_F(VideoTest, PlaneShowsTheNewInputAfterTwentyHiddenFrames)
{
    constexpr int HIDDEN = 20;
    // The thread names itself once it runs.
    std::vector<pid_t> display;
    ASSERT_TRUE(host_wait([&display] { return (display = thread_ids_named("video_display")).size() == 1; }));
    for (int input : {1, 3, 2}) {
        SCOPED_TRACE(input);
        close_input();
        board_video_input_select(input);
        ASSERT_EQ(video_input_open(&CFG_HD), 1);
        // The clock stands until the input opened: its first frame is due at the open, and
        // the frames are counted from there.
        ASSERT_TRUE(host_wait([] { return board_vi_next_frame_ms(AK_VI_CHN_MAIN) != UINT64_MAX; }));
        // While the first frames are hidden the plane stays black and the video mode off; the
        // input counts as ready once the last of them went by.
        int posts = dbl().refresh_posts;
        for (int f = 1; f <= HIDDEN; f++) {
            ASSERT_TRUE(next_frame_taken(display[0])) << "frame " << f;
            for (const auto &p : PROBES)
                ASSERT_EQ(plane_px(p[0], p[1]), 0u) << "frame " << f;
            EXPECT_EQ(video_input_ready(), f == HIDDEN ? 1 : 0) << "frame " << f;
        }
        EXPECT_EQ(dbl().refresh_posts, posts);
        EXPECT_EQ(dbl().video_mode, 0);
        // The one after them is shown.
        ASSERT_TRUE(next_frame_taken(display[0]));
        EXPECT_GT(dbl().refresh_posts, posts);
        EXPECT_EQ(dbl().video_mode, 1);
        for (const auto &p : PROBES)
            EXPECT_TRUE(near_rgb(plane_px(p[0], p[1]), board_video_input_rgb(input)))
                << std::hex << plane_px(p[0], p[1]) << " want " << board_video_input_rgb(input);
    }
    EXPECT_EQ(board_vi_sensor_cfg(), CFG_HD.isp_conf_path);
}

// A process that ends with exit() stops the video threads before their state is destroyed:
// they used to wait on wake-ups the exit freed and took those locks again afterwards, which
// corrupted the heap ("malloc_consolidate(): unaligned fastbin chunk") at the program's end.
TEST_F(VideoTest, ExitStopsTheThreadsBeforeTheirStateGoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // On the host's clock the idle threads wait on their wake-ups, as on the device.
            board_clock_set_mode(BOARD_CLOCK_REAL);
            g_exit_probe.armed = true;
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);  // the exit skips the fixture's end
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // On a manual clock that nobody moves any more the display threads sleep on it: they are
    // woken and end all the same (they were left asleep under their destroyed state), and the
    // exit does not hang waiting for them (it once did).
    EXPECT_EXIT(
        {
            g_exit_probe.armed = true;
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The coding threads say they run, each line as it is written: no line end of its own. In a
// child process started afresh (the threads never end); the lines come in any order.
class CodecThreads : public BoardTest {};

TEST_F(CodecThreads, EachSaysItRunsWithoutALineEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *const said[] = {"***** h264 stream task create sccess ! *****",
                                "***** jpg stream task create sccess ! *****",
                                "***** h264 encode task create sccess ! *****",
                                "***** jpg encode task create sccess ! *****"};
    std::vector<::testing::Matcher<const std::string &>> each;
    for (const char *line : said)
        each.push_back(::testing::HasSubstr(line));
    each.push_back(::testing::Not(::testing::ContainsRegex("task create sccess ! \\*\\*\\*\\*\\*\n")));
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            manual_clock();
            h264_decode_init();  // its stream and feed threads
            jpeg_decode_init();
            h264_encode_init();
            jpeg_encode_init();
            board_clock_wait_sleepers(5, 60000);
            fflush(stdout);
            fprintf(stderr, "[asleep]");
            board_ipc_release();  // _exit() leaves the decoder's queue
            _exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::AllOfArray(each));
}

TEST_F(VideoTest, OpenAndCloseRequests)
{
    // Two quick opens: the second, when it comes before the input opened, is a second request
    // that finds the device open and changes nothing; the input opens and runs.
    EXPECT_EQ(video_input_open(&CFG_PAL), 1);
    video_input_open(&CFG_PAL);
    ASSERT_TRUE(advance_until([] { return video_input_ready() == 1; }, 3000, 5));
    advance_until([] { return false; }, 100, 5);
    EXPECT_EQ(video_input_ready(), 1);
    EXPECT_EQ(video_input_open(&CFG_PAL), 0);
    // No format detected: not ready even though frames are drawn.
    dbl().format_unknown = 1;
    EXPECT_EQ(video_input_ready(), 0);
    dbl().format_unknown = 0;
    // The skip count hides frames again; a close clears the plane and switches video mode off.
    video_display_skip_set(3);
    EXPECT_EQ(video_input_ready(), 0);
    EXPECT_EQ(plane_px(640, 500), 0u);
    ASSERT_TRUE(advance_until([] { return video_input_ready() == 1; }, 1000, 5));
    close_input();
    EXPECT_EQ(dbl().video_mode, 0);
    EXPECT_EQ(plane_px(640, 500), 0u);
    EXPECT_EQ(on_board_clock([] { return video_input_close(); }), 0);
}

TEST_F(VideoTest, SubFrameIs640x360WhateverTheFormat)
{
    for (const auto *cfg : {&CFG_PAL, &CFG_HD}) {
        SCOPED_TRACE(cfg->sub_width);
        close_input();
        board_video_input_select(4);
        ASSERT_TRUE(open_ready(*cfg));
        uint64_t t1 = 0, t2 = 0;
        ASSERT_TRUE(advance_until([&] { return video_input_sub_resident_buffer_get(&t1) && t1 != 0; }, 500, 5));
        uint8_t *pic = video_input_sub_resident_buffer_get(&t1);
        // Bottom rows carry CCTV 2's flat Y; the copy follows new sub frames only.
        EXPECT_EQ(pic[size_t(350) * VIDEO_SUB_WIDTH + 320], 210);
        EXPECT_EQ(pic[size_t(350) * VIDEO_SUB_WIDTH + 639], 210);
        EXPECT_EQ(video_input_sub_resident_buffer_get(&t2), pic);
        EXPECT_EQ(t2, t1);
        ASSERT_TRUE(advance_until([&] { return video_input_sub_resident_buffer_get(&t2) && t2 != t1; }, 500, 5));
    }
}

// The rectangle is taken as given. One that leaves the plane draws nothing (the 2D engine
// refuses it at every frame); a rectangle inside it draws there again.
TEST_F(VideoTest, DisplayRectangleIsTakenAsGiven)
{
    struct row_t {
        int x, y, w, h;
    } rows[] = {{0, 0, 1280, 800}, {100, 80, 640, 360}, {-1, 0, 10, 10}, {1000, 0, 300, 10}, {0, 0, 0, 5}};
    for (const auto &r : rows)
        EXPECT_EQ(video_display_rect_set(r.x, r.y, r.w, r.h), 1) << r.x << "," << r.y << " " << r.w << "x" << r.h;
    EXPECT_EQ(video_display_rect_set(1000, 0, 300, 10), 1);
    ASSERT_TRUE(open_ready(CFG_HD));
    advance_until([] { return false; }, 200, 5);  // frames drawn meanwhile, each refused
    EXPECT_EQ(plane_px(1100, 5), 0u);
    EXPECT_EQ(plane_px(640, 400), 0u);
    EXPECT_EQ(video_display_rect_set(100, 80, 640, 360), 1);
    ASSERT_TRUE(advance_until([] { return plane_px(100, 435) != 0; }, 500, 5));
    EXPECT_EQ(plane_px(99, 435), 0u);   // left of the rectangle
    EXPECT_EQ(plane_px(745, 435), 0u);  // right of it
    EXPECT_EQ(video_display_rect_set(0, 0, 1280, 800), 1);
}

TEST_F(VideoTest, OneSecondAtTwentyFiveFramesIsShownWholeAndCodedEverySecondPicture)
{
    constexpr int FPS = 25;
    constexpr uint64_t SECOND_MS = 1000;
    board_video_input_select(1);
    ASSERT_TRUE(open_ready(CFG_HD));
    ASSERT_EQ(CFG_HD.frame_rate, FPS);
    h264_encode_enable(1);
    h264_encode_flag_set(H264_ENCODE_OUT_RECORD);
    ASSERT_TRUE(advance_until([] { return dbl().record_video_count() >= 2; }, 5000, 5));
    int posts = dbl().refresh_posts;
    size_t coded = dbl().record_video_count();
    uint64_t sub_ts = 0;
    video_input_sub_resident_buffer_get(&sub_ts);
    int subs = 0;
    for (uint64_t ms = 0; ms < SECOND_MS; ms++) {
        // Every step waits for the display threads and the encoder: each sees every millisecond.
        board_clock_advance_ms(1);
        ASSERT_TRUE(watched_threads_asleep()) << "at " << ms << " ms";
        uint64_t t = 0;
        video_input_sub_resident_buffer_get(&t);
        if (t != sub_ts) {
            sub_ts = t;
            subs++;
        }
    }
    // Every frame of the second reaches the plane and the sub-frame copy; the encoder codes
    // every second new picture, so clips and the cloud's stream run at half the input's rate.
    EXPECT_EQ(dbl().refresh_posts - posts, FPS);
    EXPECT_EQ(subs, FPS);
    std::lock_guard<std::mutex> g(dbl().lock);
    size_t got = dbl().record_video.size() - coded;
    EXPECT_GE(got, size_t(FPS / 2));
    EXPECT_LE(got, size_t(FPS / 2 + 1));
}

// ---- encoders -----------------------------------------------------------------------------------

TEST_F(VideoTest, H264OfRingChannelsDecodesWithFfmpegFromAnIdrFrame)
{
    board_video_input_select(2);
    ASSERT_TRUE(open_ready(CFG_HD));
    h264_encode_enable(1);
    ASSERT_EQ(h264_encode_flag_set(H264_ENCODE_OUT_CLOUD), 1);
    EXPECT_EQ(h264_encode_flag_set(H264_ENCODE_OUT_CLOUD), 0);
    auto count = [](int ch) {
        std::lock_guard<std::mutex> g(dbl().lock);
        return std::count_if(dbl().ring.begin(), dbl().ring.end(), [&](const ring_frame_t &f) { return f.channel == ch; });
    };
    ASSERT_TRUE(advance_until([&] { return count(RING_CHN_VIDEO_MS) >= 40; }, 10000, 5));
    EXPECT_EQ(h264_encode_cloud_streamed(), 1);
    h264_encode_flag_clear(H264_ENCODE_OUT_CLOUD);
    std::vector<uint8_t> ch0, ch1;
    std::vector<int> types;
    {
        std::lock_guard<std::mutex> g(dbl().lock);
        for (const auto &f : dbl().ring) {
            auto &dst = f.channel == RING_CHN_VIDEO_MS ? ch0 : ch1;
            dst.insert(dst.end(), f.data.begin(), f.data.end());
            if (f.channel == RING_CHN_VIDEO_MS)
                types.push_back(f.type);
        }
        // Both channels carry the same frames with the same stamp, in microseconds of the wall
        // clock as the audio's: a coded picture every second one of 25 per second, 80 ms apart.
        std::vector<uint64_t> ts0, ts1;
        for (const auto &f : dbl().ring)
            (f.channel == RING_CHN_VIDEO_MS ? ts0 : ts1).push_back(f.ts);
        ASSERT_GE(ts0.size(), 2u);
        EXPECT_EQ(ts0, ts1);
        const uint64_t now = time_us_get();
        EXPECT_LE(ts0.back(), now);
        EXPECT_GT(ts0.back() + 1000000, now);
        for (size_t i = 1; i < ts0.size(); i++)
            EXPECT_NEAR(double(ts0[i] - ts0[i - 1]), 80000.0, 20000.0) << i;
    }
    EXPECT_EQ(ch0, ch1);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], RING_FRAME_VIDEO_I);
    board_mkdirs("/tmp");
    std::string file = test_tmp_dir() + "/ring0.h264";
    ASSERT_TRUE(write_bytes(file, ch0));
    int st = -1;
    std::string info = run_capture({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                    "stream=width,height,profile", "-of", "csv=p=0", file},
                                   &st);
    ASSERT_EQ(st, 0);
    EXPECT_NE(info.find("Baseline"), std::string::npos) << info;
    EXPECT_NE(info.find("640,360"), std::string::npos) << info;
    std::string frames = run_capture({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                      "frame=key_frame,pict_type", "-of", "csv=p=0", file},
                                     &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(frames.substr(0, 4), "1,I\n") << frames.substr(0, 40);
    EXPECT_EQ(size_t(std::count(frames.begin(), frames.end(), '\n')), types.size());
    run_capture({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}, &st);
    EXPECT_EQ(st, 0);
}

TEST_F(VideoTest, IdrDelayDropsFramesThenStartsWithAnIdr)
{
    ASSERT_TRUE(open_ready(CFG_HD));
    h264_encode_enable(1);
    h264_encode_flag_set(H264_ENCODE_OUT_RECORD);
    ASSERT_TRUE(advance_until([] { return dbl().record_video_count() >= 3; }, 5000, 5));
    h264_encode_idr_delay_set(4);
    size_t before = dbl().record_video_count();
    ASSERT_TRUE(advance_until([&] { return dbl().record_video_count() >= before + 2; }, 5000, 5));
    std::lock_guard<std::mutex> g(dbl().lock);
    // The first frame after the delay carries the SPS, PPS and an IDR slice.
    auto nal_types = [](const std::vector<uint8_t> &au) {
        std::vector<int> t;
        for (size_t i = 0; i + 3 < au.size(); i++)
            if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1)
                t.push_back(au[i + 3] & 0x1F);
        return t;
    };
    size_t first = before;
    // One frame may have been coded between the two calls; the IDR is at most one later.
    if (nal_types(dbl().record_video[first]) != std::vector<int>{7, 8, 5})
        first++;
    auto t = nal_types(dbl().record_video[first]);
    EXPECT_EQ(t, (std::vector<int>{7, 8, 5}));
    // The very first frame after the open came after the five dropped ones: an IDR too.
    EXPECT_EQ(nal_types(dbl().record_video[0]), (std::vector<int>{7, 8, 5}));
}

TEST_F(VideoTest, SnapshotFlagsDecideStoreAndCloud)
{
    ASSERT_TRUE(open_ready(CFG_HD));
    struct row_t {
        const char *name;
        uint8_t flags;
        int sd;
        const char *stored;  // kind of record made, "" none
        std::vector<std::string> cloud;
    } rows[] = {
        {"doorbell only", 0x10, 1, "", {"call"}},
        {"door event, no card", 0x25, 0, "3", {"door"}},
        {"by hand on the card, alarm", 0x41, 1, "0", {"alarm"}},
        {"all three", 0x73, 1, "0", {"call", "door", "alarm"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        dbl().reset();
        dbl().sd_mounted = r.sd;
        dbl().channel = 2;
        ASSERT_EQ(record_jpeg_start(r.flags), 1);
        EXPECT_EQ(record_jpeg_start(r.flags), 0);  // one pending at a time
        ASSERT_TRUE(advance_until([] { return jpeg_encode_busy() == 0; }, 2000, 5));
        std::lock_guard<std::mutex> g(dbl().lock);
        ASSERT_EQ(dbl().cloud_calls.size(), r.cloud.size());
        for (size_t i = 0; i < r.cloud.size(); i++) {
            EXPECT_EQ(dbl().cloud_calls[i].what, r.cloud[i]);
            EXPECT_EQ(dbl().cloud_calls[i].arg, 2);
        }
        if (!*r.stored) {
            EXPECT_TRUE(dbl().new_files.empty());
            continue;
        }
        ASSERT_EQ(dbl().new_files.size(), 1u);
        EXPECT_EQ(dbl().new_files[0].substr(0, 2), std::string(r.stored) + " ");
        std::string path = dbl().new_files[0].substr(2);
        // Listed once, with the whole picture already in its file (a list reader drops a record
        // whose file it does not find).
        const long jpeg_size = long(dbl().cloud_calls[0].jpeg.size());
        ASSERT_EQ(dbl().listed, (std::vector<std::pair<std::string, long>>{{path, jpeg_size}}));
        EXPECT_EQ(read_bytes(board_path(path)), dbl().cloud_calls[0].jpeg);
        int st = -1;
        std::string pnm = run_capture({"djpeg", "-pnm", board_path(path)}, &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(pnm.substr(0, 15), "P6\n640 360\n255\n");
    }
}

TEST_F(VideoTest, SnapshotWithoutVideoStopsAndStoresNothing)
{
    // A new sub picture is there but the input has closed: the callback only stops the encoder.
    ASSERT_TRUE(open_ready(CFG_HD));
    uint64_t t = 0;
    ASSERT_TRUE(advance_until([&] { return video_input_sub_resident_buffer_get(&t) && t != 0; }, 500, 5));
    close_input();
    ASSERT_EQ(record_jpeg_start(0x11), 1);
    ASSERT_TRUE(advance_until([] { return jpeg_encode_busy() == 0; }, 2000, 5));
    EXPECT_EQ(record_jpeg_stop(), 0);
    EXPECT_TRUE(dbl().cloud_calls.empty());
    EXPECT_TRUE(dbl().new_files.empty());
    // No new picture since: the snapshot stays pending until it is stopped.
    ASSERT_EQ(record_jpeg_start(0x11), 1);
    advance_until([] { return false; }, 200, 10);
    EXPECT_EQ(jpeg_encode_busy(), 1);
    EXPECT_EQ(record_jpeg_stop(), 1);
    ASSERT_TRUE(advance_until([] { return jpeg_encode_busy() == 0; }, 2000, 5));
    EXPECT_TRUE(dbl().cloud_calls.empty());
}

// A snapshot taken back by its screen: its flags come back, once, while no picture of it went
// out, and a picture coded after all goes nowhere; one that went out is not taken back.
TEST_F(VideoTest, WithdrawnSnapshotGoesNowhere)
{
    ASSERT_TRUE(open_ready(CFG_HD));
    dbl().channel = 3;
    ASSERT_EQ(record_jpeg_start(0x20), 1);
    ASSERT_TRUE(advance_until([] { return jpeg_encode_busy() == 0; }, 2000, 5));
    EXPECT_EQ(record_jpeg_withdraw(), 0) << "gone out";
    {
        std::lock_guard<std::mutex> g(dbl().lock);
        ASSERT_EQ(dbl().cloud_calls.size(), 1u);
        EXPECT_EQ(dbl().cloud_calls[0].what, "door");
        EXPECT_EQ(dbl().cloud_calls[0].arg, 3);
        dbl().cloud_calls.clear();
    }
    // The JPEG engine refuses every picture: the snapshot stays pending while pictures come.
    board_venc_jpeg_broken(true);
    ASSERT_EQ(record_jpeg_start(0x21), 1);
    advance_until([] { return false; }, 200, 10);
    EXPECT_EQ(jpeg_encode_busy(), 1);
    EXPECT_EQ(record_jpeg_withdraw(), 0x21);
    EXPECT_EQ(record_jpeg_withdraw(), 0) << "taken back once";
    // A picture the encoder coded before it stopped reaches the callback after the withdrawal.
    uint8_t late[] = {0xFF, 0xD8, 0xFF, 0xD9};
    ak_venc_stream_t st{late, sizeof late, 0, 0, AK_VENC_FRAME_I};
    jpeg_encode_callback(&st);
    board_venc_jpeg_broken(false);
    ASSERT_TRUE(advance_until([] { return jpeg_encode_busy() == 0; }, 2000, 5));
    {
        std::lock_guard<std::mutex> g(dbl().lock);
        EXPECT_TRUE(dbl().cloud_calls.empty());
        EXPECT_TRUE(dbl().new_files.empty());
    }
    // Ended without a picture when the input closed under it (a sub picture newer than any the
    // encoder saw is there to code): nothing went out either.
    uint64_t seen = 0, t = 0;
    video_input_sub_resident_buffer_get(&seen);
    ASSERT_TRUE(advance_until([&] { return video_input_sub_resident_buffer_get(&t) && t != seen; }, 500, 5));
    close_input();
    ASSERT_EQ(record_jpeg_start(0x20), 1);
    ASSERT_TRUE(advance_until([] { return jpeg_encode_busy() == 0; }, 2000, 5));
    EXPECT_EQ(record_jpeg_withdraw(), 0x20);
    std::lock_guard<std::mutex> g(dbl().lock);
    EXPECT_TRUE(dbl().cloud_calls.empty());
}

TEST_F(VideoTest, ClipStartAndFiling)
{
    struct row_t {
        int channel;
        const char *sound;
    } rows[] = {{1, "record sound 1"}, {3, "record sound 0"}};
    for (const auto &r : rows) {
        dbl().reset();
        dbl().channel = r.channel;
        EXPECT_EQ(record_video_start(3), 1);
        EXPECT_EQ(record_video_start(3), 0);  // refused while one runs
        EXPECT_EQ(dbl().events[0], "route 1");
        EXPECT_EQ(dbl().events[1], r.sound);
        EXPECT_EQ(record_video_stop(), 1);
        EXPECT_EQ(dbl().events.back(), "route 0");
    }
    // A start refused while a clip runs changes nothing of that clip: the clip of input 1 for
    // reason 3 is filed as such, and its audio route stays.
    dbl().reset();
    dbl().channel = 1;
    ASSERT_EQ(record_video_start(3), 1);
    dbl().events.clear();
    dbl().channel = 4;
    EXPECT_EQ(record_video_start(5), 0);
    EXPECT_TRUE(dbl().events.empty());
    dbl().channel = 1;
    // Filing, as the recorder finishes the clip with the tag its start gave: moved into the
    // store under the new record's name, and listed once it is there.
    board_write_file("/mnt/tf/media/videotemp.AVI", "clip");
    const date_time_t start{0, 0, 12, 15, 12, 2026, 2, 348, 0, 0, 0};
    const uint32_t tag = dbl().record_tag;
    ASSERT_EQ(dbl().record_finished, video_encode_callback);
    video_encode_callback("/mnt/tf/media/videotemp.AVI", &start, tag);
    EXPECT_EQ(record_video_stop(), 1);
    ASSERT_EQ(dbl().new_files.size(), 1u);
    std::string path = dbl().new_files[0].substr(2);
    EXPECT_EQ(dbl().new_files[0].substr(0, 2), "1 ");
    EXPECT_NE(path.find("-13.AVI"), std::string::npos) << path;
    EXPECT_EQ(dbl().listed, (std::vector<std::pair<std::string, long>>{{path, 4}}));
    std::string data;
    EXPECT_TRUE(board_read_file(path, data));
    EXPECT_EQ(data, "clip");
    EXPECT_FALSE(board_exists("/mnt/tf/media/videotemp.AVI"));
    // No card: the clip stays where it is.
    dbl().reset();
    dbl().sd_mounted = 0;
    board_write_file("/mnt/tf/media/videotemp.AVI", "clip2");
    video_encode_callback("/mnt/tf/media/videotemp.AVI", &start, tag);
    EXPECT_TRUE(dbl().new_files.empty());
    EXPECT_TRUE(board_exists("/mnt/tf/media/videotemp.AVI"));
}

// ---- JPEG files and thumbnails ------------------------------------------------------------------

// A JPEG of two halves: red on the left, blue on the right.
std::vector<uint8_t> two_colour_jpeg(int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = x < w / 2 ? 255 : 0;
            p[1] = 0;
            p[2] = x < w / 2 ? 0 : 255;
        }
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::vector<uint8_t> v(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return v;
}

bool reddish565(uint16_t v)
{
    return (v >> 11) > 26 && ((v >> 5) & 0x3F) < 8 && (v & 0x1F) < 5;
}

bool bluish565(uint16_t v)
{
    return (v >> 11) < 5 && ((v >> 5) & 0x3F) < 8 && (v & 0x1F) > 26;
}

TEST_F(VideoTest, JpegFileIsScaledIntoTheImageBuffer)
{
    struct row_t {
        int iw, ih, w, h;
    } rows[] = {{1920, 1080, 1280, 800}, {640, 360, 1280, 800}, {800, 1280, 300, 300}};
    auto *buf = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, 1280 * 800 * 2, "test", 0));
    ASSERT_NE(buf, nullptr);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.iw);
        board_write_file("/app/data/wall.jpg", std::string_view(reinterpret_cast<const char *>(two_colour_jpeg(r.iw, r.ih).data()),
                                                                two_colour_jpeg(r.iw, r.ih).size()));
        ASSERT_EQ(lv_jpg_decode_data("/app/data/wall.jpg", buf, r.w, r.h), 1);
        auto px = [&](int x, int y) { return uint16_t(buf[(size_t(y) * r.w + x) * 2] | buf[(size_t(y) * r.w + x) * 2 + 1] << 8); };
        EXPECT_TRUE(reddish565(px(2, r.h / 2))) << std::hex << px(2, r.h / 2);
        EXPECT_TRUE(reddish565(px(r.w / 2 - 4, r.h - 1)));
        EXPECT_TRUE(bluish565(px(r.w / 2 + 4, 0)));
        EXPECT_TRUE(bluish565(px(r.w - 1, r.h - 1)));
    }
    board_write_file("/app/data/bad.jpg", "not a jpeg at all");
    EXPECT_EQ(lv_jpg_decode_data("/app/data/bad.jpg", buf, 100, 100), 0);
    EXPECT_EQ(lv_jpg_decode_data("/app/data/none.jpg", buf, 100, 100), 0);
    std::vector<uint8_t> heap(100 * 100 * 2);
    board_write_file("/app/data/wall.jpg", "x");
    EXPECT_EQ(lv_jpg_decode_data("/app/data/wall.jpg", heap.data(), 100, 100), 0);
    ak_mem_dma_free(buf);
}

// H.264 frames of 640x360 pictures drawn by draw(picture, index), as a clip would hold them;
// every gop-th one is an IDR.
template <typename F>
std::vector<std::vector<uint8_t>> clip_frames(int frames, int gop, F draw)
{
    ak_venc_param_t p{};
    p.width = 640;
    p.height = 360;
    p.enc_out_type = AK_VENC_OUT_H264;
    p.fps = 25;
    p.goplen = uint16_t(gop);
    p.target_kbps = p.max_kbps = 512;
    int h = ak_venc_open(&p);
    std::vector<uint8_t> pic(VIDEO_SUB_BYTES);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < frames; i++) {
        draw(pic.data(), i);
        ak_venc_stream_t st;
        if (ak_venc_encode_frame(h, pic.data(), uint32_t(pic.size()), &st) == 0) {
            out.emplace_back(st.data, st.data + st.len);
            ak_venc_release_stream(h, &st);
        }
    }
    ak_venc_close(h);
    return out;
}

// The board's pattern of one input.
std::vector<std::vector<uint8_t>> pattern_clip(int input, int frames)
{
    return clip_frames(frames, 50, [input](uint8_t *pic, int i) {
        board_video_pattern_draw(pic, 640, 360, input, uint32_t(i), 0);
    });
}

// What a 320x180 thumbnail at x, y shows of the test's photo (red left, blue right) or clip
// (CCTV 1's pattern: red-ish flat colour at the bottom), read through the plane reader px.
void expect_thumbnail_of(const char *path, int x, int y, uint16_t (*plane_px565)(int, int))
{
    const char *dot = std::strrchr(path, '.');
    if (dot && (dot[1] | 0x20) == 'a') {
        uint16_t v = plane_px565(x + 160, y + 170);
        EXPECT_GT(v >> 11, 20) << std::hex << v;
    } else {
        EXPECT_TRUE(reddish565(plane_px565(x + 10, y + 90))) << std::hex << plane_px565(x + 10, y + 90);
        EXPECT_TRUE(bluish565(plane_px565(x + 310, y + 90))) << std::hex << plane_px565(x + 310, y + 90);
    }
}

TEST_F(VideoTest, ThumbnailsDrawTheFirstPictureOfEachLoad)
{
    auto jpeg = two_colour_jpeg(640, 360);
    board_write_file("/mnt/tf/media/a.jpg", std::string_view(reinterpret_cast<const char *>(jpeg.data()), jpeg.size()));
    board_write_file("/mnt/tf/media/b.JPG", std::string_view(reinterpret_cast<const char *>(jpeg.data()), jpeg.size()));
    dbl().avi_path = "/mnt/tf/media/c.Avi";
    dbl().avi_frames = pattern_clip(3, 10);
    ASSERT_EQ(thumb_media_start(), 1);
    EXPECT_EQ(thumb_media_start(), 0);
    auto pattern = [] { return _lv_obj_get_style_ptr(lv_scr_act(), LV_OBJ_PART_MAIN, THUMB_PATTERN_PROP); };
    auto *dsc = static_cast<const rom_img_dsc_t *>(pattern());
    ASSERT_NE(dsc, nullptr);
    EXPECT_EQ(dsc->kind, 1);
    EXPECT_EQ(dsc->extent, 1280u | 800u << 12);
    EXPECT_EQ(ak_mem_dma_paddr2vaddr(dsc->location), video_plane_get(nullptr));
    EXPECT_EQ(thumb_media_clear(), 1);
    struct row_t {
        const char *path;
        int x, y, ret;
    } rows[] = {
        {"/mnt/tf/media/a.jpg", 0, 0, 1},      {"/mnt/tf/media/b.JPG", 400, 0, 1},
        {"/mnt/tf/media/c.Avi", 0, 300, 1},    {"/mnt/tf/media/a.jpeg", 400, 300, 0},
        {"/mnt/tf/media/noext", 800, 300, 0},  {"/mnt/tf/media/x.png", 800, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path);
        int feeds = dbl().watchdog_feeds;
        EXPECT_EQ(on_board_clock([&] { return thumb_media_load(r.x, r.y, 320, 180, r.path); }), r.ret);
        if (r.ret) {
            // Feeding a clip feeds the watchdog per frame; a photo may be decoded before the
            // first wait, so it need not feed at all.
            if (std::string_view(r.path).ends_with(".Avi")) {
                EXPECT_GT(dbl().watchdog_feeds, feeds);
            }
        } else {
            EXPECT_EQ(plane_px565(r.x + 10, r.y + 90), 0);  // nothing drawn
            continue;
        }
        expect_thumbnail_of(r.path, r.x, r.y, plane_px565);
    }
    // A clip whose frames never decode gives up within the wait, feeding the watchdog.
    dbl().avi_path = "/mnt/tf/media/bad.AVI";
    dbl().avi_frames.assign(2000, std::vector<uint8_t>(200, 0x5A));
    dbl().avi_reads = 0;
    uint64_t t0 = board_mono_ms();
    EXPECT_EQ(on_board_clock([] { return thumb_media_load(800, 500, 320, 180, "/mnt/tf/media/bad.AVI"); }), 0);
    EXPECT_LE(board_mono_ms() - t0, 2100u);
    EXPECT_LT(dbl().avi_reads, 100);
    EXPECT_EQ(on_board_clock([] { return thumb_media_stop(); }), 1);
    EXPECT_EQ(pattern(), nullptr);
    EXPECT_EQ(h264_decode_is_open(), 0);
    EXPECT_EQ(jpeg_decode_is_open(), 0);
    EXPECT_EQ(thumb_media_stop(), 0);
    EXPECT_EQ(thumb_media_clear(), 0);
}

// The decoder opens in its own thread after the start: a clip whose first frames (parameter
// sets and its only IDR picture) are put while it is still opening shows its picture all the
// same, each time the screen starts the loader again.
TEST_F(VideoTest, ThumbnailOfAClipPutWhileTheDecoderOpens)
{
    dbl().avi_path = "/mnt/tf/media/c.AVI";
    dbl().avi_frames = pattern_clip(3, 10);
    for (int opening = 0; opening < 2; opening++) {
        SCOPED_TRACE(opening);
        board_vdec_open_held(true);
        ASSERT_EQ(thumb_media_start(), 1);
        EXPECT_EQ(thumb_media_clear(), 1);
        dbl().avi_reads = 0;
        auto load = std::async(std::launch::async, [] { return thumb_media_load(0, 300, 320, 180, "/mnt/tf/media/c.AVI"); });
        // Held for three frames of the clip: the feeder's passes meanwhile find the decoder closed.
        EXPECT_TRUE(advance_until([] { return dbl().avi_reads >= 3; }, 500, 5));
        EXPECT_FALSE(h264_decode_is_open());
        board_vdec_open_held(false);
        advance_while_running([&] { return load.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5);
        EXPECT_EQ(load.get(), 1);
        expect_thumbnail_of("/mnt/tf/media/c.AVI", 0, 300, plane_px565);
        // What was held and is still queued ends with the stream: the decoder closes.
        EXPECT_EQ(on_board_clock([] { return thumb_media_stop(); }), 1);
        EXPECT_EQ(h264_decode_is_open(), 0);
    }
}

// A clip is fed only until its first picture shows, so the rest of it may still be on its way
// to the decoder when the next cell loads: none of it may complete that load.
TEST_F(VideoTest, ThumbnailIgnoresPicturesOfTheLoadBefore)
{
    auto jpeg = two_colour_jpeg(640, 360);
    board_write_file("/mnt/tf/media/a.jpg", std::string_view(reinterpret_cast<const char *>(jpeg.data()), jpeg.size()));
    dbl().avi_path = "/mnt/tf/media/c.AVI";
    dbl().avi_frames = pattern_clip(3, 10);
    // The clip before: flat green, every picture an IDR, so each decodes on its own.
    auto before = clip_frames(8, 1, [](uint8_t *pic, int) {
        std::memset(pic, 128, 640 * 360);
        std::memset(pic + 640 * 360, 64, 640 * 360 / 2);
    });
    ASSERT_EQ(thumb_media_start(), 1);
    ASSERT_TRUE(advance_until([] { return h264_decode_is_open() && jpeg_decode_is_open(); }, 1000));
    struct row_t {
        const char *path;
        int x, y;
    } rows[] = {{"/mnt/tf/media/c.AVI", 0, 300}, {"/mnt/tf/media/a.jpg", 400, 300}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(thumb_media_clear(), 1);
        // The clock stands, so the decoder's feeder takes at most one of them meanwhile.
        for (const auto &f : before)
            ASSERT_EQ(h264_decode_frame_put(f.data(), uint32_t(f.size())), 1);
        int feeds = dbl().watchdog_feeds;
        auto load = std::async(std::launch::async, [&r] { return thumb_media_load(r.x, r.y, 320, 180, r.path); });
        // The load feeds the watchdog once its own first frame is put; only then does the clock
        // move, so that its frame is queued behind those of the clip before.
        for (int i = 0; i < 10000 && dbl().watchdog_feeds == feeds; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(dbl().watchdog_feeds, feeds);
        advance_while_running([&] { return load.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_EQ(load.get(), 1);
        expect_thumbnail_of(r.path, r.x, r.y, plane_px565);
    }
    EXPECT_EQ(on_board_clock([] { return thumb_media_stop(); }), 1);
}

}  // namespace
