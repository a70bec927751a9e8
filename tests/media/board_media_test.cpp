// The board's media models: the test pattern, the cameras' video files, the speaker's
// real-time drain and its WAV sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ak/ak_audio.h"
#include "ak/ak_platform.h"
#include "ak/ak_vi.h"
#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_media.h"
#include "board_fixture.h"
#include "media_doubles.h"

namespace {

using BoardMediaTest = BoardTest;

std::vector<uint8_t> pattern(int input, uint32_t frame, int64_t sec, int w = 640, int h = 360)
{
    std::vector<uint8_t> v(size_t(w) * size_t(h) * 3 / 2);
    board_video_pattern_draw(v.data(), w, h, input, frame, sec);
    return v;
}

// Bytes that differ in the top band (name, clock and the moving block) between two pictures.
size_t band_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int y0, int y1)
{
    size_t n = 0;
    for (size_t i = size_t(y0) * size_t(w); i < size_t(y1) * size_t(w); i++)
        n += a[i] != b[i];
    return n;
}

TEST_F(BoardMediaTest, PatternShowsNameClockAndMotion)
{
    struct row_t {
        const char *what;
        int input_a, input_b;
        uint32_t frame_a, frame_b;
        int64_t sec_a, sec_b;
        int y0, y1;  // rows where a difference must show
    } rows[] = {
        {"name", 1, 2, 0, 0, 0, 0, 45, 66},           // "DOOR 1" against "DOOR 2", below the top eighth
        {"clock", 1, 1, 0, 0, 3600, 3601, 69, 90},    // 01:00:00 against 01:00:01
        {"moving block", 1, 1, 0, 10, 0, 0, 67, 90},  // the block in the band's lower quarter
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        auto a = pattern(r.input_a, r.frame_a, r.sec_a), b = pattern(r.input_b, r.frame_b, r.sec_b);
        EXPECT_GT(band_diff(a, b, 640, r.y0, r.y1), 10u);
        // The top eighth, which the monitor's top bar covers, shows nothing that changes.
        EXPECT_EQ(band_diff(a, b, 640, 0, 45), 0u);
        // Below the band every input is one flat colour.
        EXPECT_EQ(band_diff(a, pattern(r.input_a, r.frame_a + 3, r.sec_a + 7), 640, 100, 360), 0u);
    }
    EXPECT_STREQ(board_video_input_name(3), "CCTV 1");
    EXPECT_NE(board_video_input_rgb(1), board_video_input_rgb(2));
}

TEST_F(BoardMediaTest, VideoInputDeliversFramesAtItsRate)
{
    manual_clock(false);
    ASSERT_EQ(ak_vi_open(AK_VI_DEV_0), 0);
    EXPECT_EQ(ak_vi_open(AK_VI_DEV_0), -1);
    ak_vi_dev_attr_t dev{};
    dev.main_width = dev.crop_width = 1280;
    dev.main_height = dev.crop_height = 720;
    dev.frame_rate = 25;
    dev.sub_width = 640;
    dev.sub_height = 360;
    ASSERT_EQ(ak_vi_set_dev_attr(AK_VI_DEV_0, &dev), 0);
    ak_vi_chn_attr_t bad{AK_VI_CHN_SUB, 25, 641, 360, 3};
    EXPECT_EQ(ak_vi_set_chn_attr(AK_VI_CHN_SUB, &bad), -1);  // 4:2:0 needs even sizes
    ak_vi_chn_attr_t sub{AK_VI_CHN_SUB, 25, 640, 360, 3};
    ASSERT_EQ(ak_vi_set_chn_attr(AK_VI_CHN_SUB, &sub), 0);
    EXPECT_EQ(ak_vi_enable_chn(AK_VI_CHN_SUB), -1);  // device first
    ASSERT_EQ(ak_vi_enable_dev(AK_VI_DEV_0), 0);
    ASSERT_EQ(ak_vi_enable_chn(AK_VI_CHN_SUB), 0);
    ak_vi_frame_t f;
    ASSERT_EQ(ak_vi_get_frame(AK_VI_CHN_SUB, &f), 0);  // the first frame is there at once
    ak_vi_release_frame(AK_VI_CHN_SUB, &f);
    EXPECT_EQ(ak_vi_get_frame(AK_VI_CHN_SUB, &f), -1);  // the next one is not due yet
    int got = 0;
    for (int ms = 0; ms < 1000; ms++) {
        board_clock_advance_ms(1);
        if (ak_vi_get_frame(AK_VI_CHN_SUB, &f) == 0) {
            got++;
            EXPECT_EQ(f.width, 640u);
            EXPECT_EQ(f.len, 640u * 360 * 3 / 2);
            EXPECT_EQ(ak_mem_dma_paddr2vaddr(f.phyaddr), f.data);
            ak_vi_release_frame(AK_VI_CHN_SUB, &f);
        }
    }
    EXPECT_EQ(got, 25);
    EXPECT_EQ(ak_vi_close(AK_VI_DEV_0), 0);
}

// ---- a camera's video file ----------------------------------------------------------------------

// The first door's clip the build makes: four seconds at 25 frames a second.
constexpr int CLIP_FPS = 25, CLIP_FRAMES = 100;
constexpr const char *CLIP = "/var/board/door.mp4";
constexpr int VW = 320, VH = 180;  // the channel's size: the clip (640x360) is scaled down
constexpr size_t VLEN = size_t(VW) * VH * 3 / 2;
constexpr int DOOR = 1;

// Mean absolute difference of two pictures, per byte.
double picture_diff(const uint8_t *a, const uint8_t *b, size_t len)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < len; i++)
        sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
    return double(sum) / double(len);
}

// The sub channel at VWxVH on the manual clock, showing the door input.
class BoardVideoFileTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(false);
        std::filesystem::create_directories(std::filesystem::path(board_path(CLIP)).parent_path());
        std::filesystem::copy_file(BOARD_DOOR_CLIP, board_path(CLIP));
        board_video_input_select(DOOR);
        ASSERT_EQ(ak_vi_open(AK_VI_DEV_0), 0);
        ak_vi_dev_attr_t dev{};
        dev.main_width = dev.crop_width = 1280;
        dev.main_height = dev.crop_height = 720;
        dev.frame_rate = CLIP_FPS;
        dev.sub_width = VW;
        dev.sub_height = VH;
        ASSERT_EQ(ak_vi_set_dev_attr(AK_VI_DEV_0, &dev), 0);
        ak_vi_chn_attr_t sub{AK_VI_CHN_SUB, CLIP_FPS, VW, VH, 3};
        ASSERT_EQ(ak_vi_set_chn_attr(AK_VI_CHN_SUB, &sub), 0);
        ASSERT_EQ(ak_vi_enable_dev(AK_VI_DEV_0), 0);
    }
    void TearDown() override
    {
        ak_vi_close(AK_VI_DEV_0);
        board_video_input_select(-1);
        BoardTest::TearDown();
    }
    void start()
    {
        ASSERT_EQ(ak_vi_enable_chn(AK_VI_CHN_SUB), 0);
        start_ms_ = board_mono_ms();
    }
    // The channel's frame number n (the clock moves on to it; frames in between are skipped).
    std::vector<uint8_t> frame(int n)
    {
        uint64_t due = start_ms_ + uint64_t(n) * 1000 / CLIP_FPS;
        if (board_mono_ms() < due)
            board_clock_advance_ms(due - board_mono_ms());
        ak_vi_frame_t f{};
        EXPECT_EQ(ak_vi_get_frame(AK_VI_CHN_SUB, &f), 0) << "frame " << n;
        if (f.data == nullptr)
            return {};
        EXPECT_EQ(f.seq_no, uint32_t(n));
        EXPECT_EQ(f.len, VLEN);
        std::vector<uint8_t> out(f.data, f.data + f.len);
        ak_vi_release_frame(AK_VI_CHN_SUB, &f);
        return out;
    }
    std::vector<uint8_t> pattern_now(int input, int n)
    {
        std::vector<uint8_t> p(VLEN);
        board_video_pattern_draw(p.data(), VW, VH, input, uint32_t(n), board_wall_sec());
        return p;
    }
    // Whether frame n is the input's pattern (drawn after the frame: the clock moved to it).
    bool shows_pattern(int input, int n)
    {
        std::vector<uint8_t> f = frame(n);
        return f == pattern_now(input, n);
    }
    uint64_t start_ms_ = 0;
};

TEST_F(BoardVideoFileTest, PlaysTheDecodedFileInALoopOnTheBoardClock)
{
    board_video_input_file(DOOR, CLIP);
    EXPECT_EQ(board_video_input_file_get(DOOR), CLIP);
    // The clip as ffmpeg itself decodes and scales it: the reference pictures.
    const int ref_frames = 51;
    int status = -1;
    std::string ref = run_capture({MONITOR_FFMPEG, "-nostdin", "-loglevel", "error", "-i", board_path(CLIP), "-vf",
                                   "scale=" + std::to_string(VW) + ":" + std::to_string(VH), "-frames:v",
                                   std::to_string(ref_frames), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                                  &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ref.size(), VLEN * ref_frames);
    auto ref_at = [&](int n) { return reinterpret_cast<const uint8_t *>(ref.data()) + VLEN * size_t(n); };

    ASSERT_NO_FATAL_FAILURE(start());
    testing::internal::CaptureStderr();
    std::vector<std::vector<uint8_t>> got;  // frames 0, 1 and 50
    for (int n : {0, 1, 50})
        got.push_back(frame(n));
    for (auto &g : got)
        ASSERT_EQ(g.size(), VLEN);
    // Each frame is the file's picture of its time, and not its neighbour's.
    const int at[] = {0, 1, 50};
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(at[i]);
        double same = picture_diff(got[i].data(), ref_at(at[i]), VLEN);
        EXPECT_LT(same, 1.0);
        int other = at[i] == 50 ? 49 : at[i] + 1;
        EXPECT_GT(picture_diff(got[i].data(), ref_at(other), VLEN), same + 0.5) << other;
    }
    // The picture moves, and is no pattern.
    EXPECT_NE(got[0], got[1]);
    EXPECT_NE(got[0], pattern_now(DOOR, 0));
    // At the file's end it starts again with the very same pictures.
    EXPECT_EQ(frame(CLIP_FRAMES), got[0]);
    EXPECT_EQ(frame(CLIP_FRAMES + 1), got[1]);
    EXPECT_EQ(frame(2 * CLIP_FRAMES + 50), got[2]);
    // The crosspoint's other inputs keep their patterns.
    board_video_input_select(DOOR + 1);
    EXPECT_TRUE(shows_pattern(DOOR + 1, 2 * CLIP_FRAMES + 51));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BoardVideoFileTest, AFileThatDoesNotPlayShowsThePatternWithOneMessage)
{
    ASSERT_EQ(board_write_file("/var/board/text.mp4", "not a video at all\n"), 0);
    struct row_t {
        const char *what;
        const char *path;
        bool message;
    } rows[] = {
        {"no file", "", false},
        {"missing", "/var/board/gone.mp4", true},
        {"not a video", "/var/board/text.mp4", true},
        {"outside the root", "/../../../../../../../../etc/passwd", true},  // maps under the root
    };
    ASSERT_NO_FATAL_FAILURE(start());
    int n = 0;
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        board_video_input_file(DOOR, r.path);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; i++, n++)
            EXPECT_TRUE(shows_pattern(DOOR, n)) << n;
        std::string messages = testing::internal::GetCapturedStderr();
        if (!r.message) {
            EXPECT_EQ(messages, "");
            continue;
        }
        // One line, naming the input and the file, however many frames followed.
        std::string name = std::filesystem::path(r.path).filename().string();
        size_t at = messages.find("board: input 1 (DOOR 1) shows its test pattern: video file ");
        EXPECT_NE(at, std::string::npos) << messages;
        EXPECT_NE(messages.find(name, at), std::string::npos) << messages;
        EXPECT_EQ(messages.find("board: input", at + 1), std::string::npos) << messages;
    }
    // A file set afterwards plays.
    board_video_input_file(DOOR, CLIP);
    EXPECT_FALSE(shows_pattern(DOOR, n));
}

// ---- what the microphone hears ------------------------------------------------------------------

// The audio lines of door stations 1 and 2 (switched to the unit while high).
constexpr int DOOR1_AUDIO_LINE = 80, DOOR2_AUDIO_LINE = 79;
constexpr int MIC_RATE = 8000;
constexpr int ROOM_TONE_AMP = 8000;

// RMS of each 100 ms block of samples.
std::vector<double> block_rms(const std::vector<int16_t> &pcm)
{
    std::vector<double> out;
    const size_t block = MIC_RATE / 10;
    for (size_t at = 0; at + block <= pcm.size(); at += block) {
        double sum = 0;
        for (size_t i = at; i < at + block; i++)
            sum += double(pcm[i]) * pcm[i];
        out.push_back(std::sqrt(sum / double(block)));
    }
    return out;
}

// The microphone's codec hears the door station whose audio line is switched to the unit (a
// call, a recording, a phone's talk): the sound track of the clip its camera plays, the build's
// visitor's voice here, syllables and pauses. Otherwise, and for a door whose clip has no
// sound or that has no clip, it hears the room: the steady tone.
TEST_F(BoardMediaTest, MicrophoneHearsTheDoorStationWhoseAudioLineIsOn)
{
    board_io_setup();
    manual_clock(false);
    board_mkdirs("/var/board");
    std::filesystem::copy_file(BOARD_DOOR_CLIP, board_path(CLIP));
    int status = -1;
    run_capture({MONITOR_FFMPEG, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=25",
                 "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", board_path("/var/board/mute.mp4")},
                &status);
    ASSERT_EQ(status, 0);
    // The voice as ffmpeg decodes it at the microphone's rate: the reference loudness.
    std::string ref_bytes = run_capture({MONITOR_FFMPEG, "-nostdin", "-loglevel", "error", "-i", BOARD_DOOR_CLIP, "-vn",
                                         "-ac", "1", "-ar", std::to_string(MIC_RATE), "-f", "s16le", "-"},
                                        &status);
    ASSERT_EQ(status, 0);
    std::vector<int16_t> ref(ref_bytes.size() / 2);
    std::memcpy(ref.data(), ref_bytes.data(), ref.size() * 2);
    ASSERT_GE(ref.size(), size_t(MIC_RATE) * 4);  // the coder's last block may run a little over
    ref.resize(size_t(MIC_RATE) * 4);
    double ref_sum = 0;
    for (int16_t v : ref)
        ref_sum += double(v) * v;
    const double ref_rms = std::sqrt(ref_sum / double(ref.size()));
    ASSERT_GT(ref_rms, 500) << "the build's door clip is silent";

    board_audio_in_tone(1000, ROOM_TONE_AMP);
    const ak_audio_param_t p = {MIC_RATE, 16, 1, 0};
    ASSERT_EQ(ak_ai_open(&p), 0);
    int h = -1;
    ASSERT_EQ(ak_ai_get_handle_id(0, &h), 0);
    ASSERT_EQ(ak_ai_start_capture(h), 0);
    // Four seconds (the clip's length) of what the microphone hears.
    auto listen = [&] {
        std::vector<int16_t> pcm;
        for (int n = 0; n < 4000 / AK_AI_FRAME_MS; n++) {
            board_clock_advance_ms(AK_AI_FRAME_MS);
            ak_audio_frame_t f{};
            if (ak_ai_get_frame(h, &f) != 0)
                continue;
            const auto *v = reinterpret_cast<const int16_t *>(f.data);
            pcm.insert(pcm.end(), v, v + f.len / 2);
            ak_ai_release_frame(h, &f);
        }
        return pcm;
    };
    struct row_t {
        const char *what;
        int line;            // the door audio line switched on, 0 none
        const char *file1;   // what door 1's and door 2's cameras play
        const char *file2;
        bool door;           // the door's voice is heard, else the room
    } rows[] = {
        {"door 1's line on", DOOR1_AUDIO_LINE, CLIP, "", true},
        {"no door line on", 0, CLIP, CLIP, false},
        {"door 2's line on", DOOR2_AUDIO_LINE, "", CLIP, true},
        {"door 2's clip has no sound", DOOR2_AUDIO_LINE, CLIP, "/var/board/mute.mp4", false},
        {"door 1 plays no clip", DOOR1_AUDIO_LINE, "", CLIP, false},
    };
    testing::internal::CaptureStderr();
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        board_video_input_file(1, r.file1);
        board_video_input_file(2, r.file2);
        for (int line : {DOOR1_AUDIO_LINE, DOOR2_AUDIO_LINE})
            board_gpio_input_set(line, line == r.line);
        std::vector<int16_t> heard = listen();
        ASSERT_EQ(heard.size(), ref.size());
        std::vector<double> rms = block_rms(heard);
        size_t quiet = size_t(std::count_if(rms.begin(), rms.end(), [](double v) { return v < 100; }));
        size_t loud = size_t(std::count_if(rms.begin(), rms.end(), [](double v) { return v > 1000; }));
        double sum = 0;
        for (int16_t v : heard)
            sum += double(v) * v;
        const double all = std::sqrt(sum / double(heard.size()));
        if (r.door) {
            // Syllables and the pauses between them, as loud as the clip's own sound.
            EXPECT_GE(quiet, 5u);
            EXPECT_GE(loud, 10u);
            EXPECT_NEAR(all, ref_rms, ref_rms * 0.1);
        } else {
            // The room's steady tone.
            EXPECT_EQ(quiet, 0u);
            EXPECT_NEAR(all, ROOM_TONE_AMP / std::sqrt(2.0), 100);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int line : {DOOR1_AUDIO_LINE, DOOR2_AUDIO_LINE})
        board_gpio_input_set(line, 0);
    board_video_input_file(1, "");
    board_video_input_file(2, "");
    ak_ai_stop_capture(h);
    ak_ai_close(h);
}

TEST_F(BoardMediaTest, SpeakerDrainsAtItsRateIntoAWavSink)
{
    manual_clock(false);
    const ak_audio_param_t p = {16000, 16, 1, 0};
    int h = ak_ao_open(&p);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> frame(2048);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = uint8_t(i);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(ak_ao_send_frame(h, frame.data(), 2048), 2048);
    ak_ao_buf_status_t st{};
    ASSERT_EQ(ak_ao_get_buf_status(h, &st), 0);
    EXPECT_EQ(st.queued, 20480);
    board_clock_advance_ms(100);  // 16000 Hz mono: 32 bytes a millisecond
    ak_ao_get_buf_status(h, &st);
    EXPECT_EQ(st.queued, 20480 - 3200);
    board_clock_advance_ms(1000);
    ak_ao_get_buf_status(h, &st);
    EXPECT_EQ(st.queued, 0);
    int status = -1;
    std::string info = run_capture({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,duration_ts",
                                    "-of", "csv=p=0", board_path(BOARD_AUDIO_OUT_WAV)},
                                   &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(info, "16000,1,10240\n");
    ak_ao_close(h);
}

// A speaker that plays for long (a unit left ringing for days) keeps only its last stretch, in
// the report and in the sink file: older frames go whole, and so do the runs they leave empty;
// so do runs beyond those kept, however many resets came without sound.
TEST_F(BoardMediaTest, SpeakerKeepsItsLastStretchInMemoryAndOnDisk)
{
    manual_clock(false);
    const ak_audio_param_t p = {16000, 16, 1, 0};
    int h = ak_ao_open(&p);
    ASSERT_GE(h, 0);
    board_audio_out_clear();
    constexpr uint32_t FRAME = BOARD_AUDIO_OUT_QUEUE;  // one frame fills the queue ...
    constexpr uint64_t FRAME_MS = FRAME / 32;         // ... and drains in this time at 16 kHz mono
    // Every frame tells its number, so that what is kept shows which frames they were.
    auto frame_of = [](uint32_t n) {
        std::vector<uint8_t> f(FRAME);
        for (size_t i = 0; i < f.size(); i += 4)
            std::memcpy(&f[i], &n, 4);
        return f;
    };
    const uint32_t frames = uint32_t(3 * BOARD_AUDIO_OUT_KEPT / FRAME);
    for (uint32_t n = 0; n < frames; n++) {
        if (n == frames / 2) {
            ASSERT_EQ(ak_ao_reset_params(h, &p), 0);  // a second run
        }
        ASSERT_EQ(ak_ao_send_frame(h, frame_of(n).data(), FRAME), int(FRAME)) << n;
        board_clock_advance_ms(FRAME_MS);
    }
    board_audio_out_report_t rep = board_audio_out_report();
    size_t kept = 0;
    for (const auto &seg : rep.segments)
        kept += seg.pcm.size();
    EXPECT_GE(kept, BOARD_AUDIO_OUT_KEPT);
    EXPECT_LE(kept, BOARD_AUDIO_OUT_KEPT + BOARD_AUDIO_OUT_KEPT_OVER);
    ASSERT_EQ(rep.frame_lens.size(), kept / FRAME);
    ASSERT_EQ(rep.segments.size(), 1u);  // the first run went whole
    // The kept frames are the last ones sent, in order.
    const auto &pcm = rep.segments.back().pcm;
    const uint32_t first_kept = frames - uint32_t(kept / FRAME);
    for (size_t k = 0; k < kept / FRAME; k++)
        ASSERT_TRUE(std::equal(pcm.begin() + ptrdiff_t(k * FRAME), pcm.begin() + ptrdiff_t((k + 1) * FRAME),
                               frame_of(first_kept + uint32_t(k)).begin()))
            << "frame " << k;
    // The sink holds the same: a WAV header and the run as kept.
    std::string wav;
    ASSERT_TRUE(board_read_file(BOARD_AUDIO_OUT_WAV, wav));
    ASSERT_EQ(wav.size(), 44 + pcm.size());
    uint32_t data_len = 0;
    std::memcpy(&data_len, wav.data() + 40, 4);
    EXPECT_EQ(data_len, pcm.size());
    EXPECT_EQ(std::memcmp(pcm.data(), wav.data() + 44, pcm.size()), 0);

    // Resets without sound: the oldest runs go beyond those kept.
    for (size_t i = 0; i < 2 * BOARD_AUDIO_OUT_RUNS_KEPT; i++)
        ASSERT_EQ(ak_ao_reset_params(h, &p), 0);
    rep = board_audio_out_report();
    EXPECT_EQ(rep.segments.size(), BOARD_AUDIO_OUT_RUNS_KEPT);
    EXPECT_TRUE(rep.frame_lens.empty());  // they went with their run
    ak_ao_close(h);
}

// What a listener (the simulator's sound card) is given: the frames sent while the amplifier is
// on, in order and with their format, and the drop at a reset; nothing after it stops listening.
struct heard_t {
    std::vector<uint8_t> pcm;
    std::vector<std::string> calls;  // "RATE/CHANNELS LEN"
};
heard_t &heard()
{
    static heard_t h;
    return h;
}
void listen_speaker(const uint8_t *pcm, uint32_t len, int rate, int channels)
{
    heard().calls.push_back(std::to_string(rate) + "/" + std::to_string(channels) + " " + std::to_string(len));
    heard().pcm.insert(heard().pcm.end(), pcm, pcm + len);
}

TEST_F(BoardMediaTest, SpeakerListenerHearsWhatPlaysWhileTheAmplifierIsOn)
{
    manual_clock(false);
    heard() = heard_t{};
    board_audio_out_listen(listen_speaker);
    const ak_audio_param_t mono = {16000, 16, 1, 0}, stereo = {8000, 16, 2, 0};
    int h = ak_ao_open(&mono);
    ASSERT_GE(h, 0);
    const uint8_t a[4] = {1, 2, 3, 4}, b[2] = {5, 6}, c[2] = {7, 8};
    ASSERT_EQ(ak_ao_send_frame(h, a, 4), 4);  // the amplifier is off
    ak_ao_enable_speaker(h, 1);
    ASSERT_EQ(ak_ao_send_frame(h, a, 4), 4);
    ASSERT_EQ(ak_ao_reset_params(h, &stereo), 0);
    ASSERT_EQ(ak_ao_send_frame(h, b, 2), 2);
    board_audio_out_listen(nullptr);
    ASSERT_EQ(ak_ao_send_frame(h, c, 2), 2);
    ak_ao_close(h);
    EXPECT_EQ(heard().calls, (std::vector<std::string>{"16000/1 4", "8000/2 0", "8000/2 2"}));
    EXPECT_EQ(heard().pcm, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
