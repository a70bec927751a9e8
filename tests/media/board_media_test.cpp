// The board's media models: the test pattern, the speaker's real-time drain and its WAV sink.
#include <gtest/gtest.h>

#include <cstring>

#include "ak/ak_audio.h"
#include "ak/ak_platform.h"
#include "ak/ak_vi.h"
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
        {"name", 1, 2, 0, 0, 0, 0, 6, 27},            // "DOOR 1" against "DOOR 2"
        {"clock", 1, 1, 0, 0, 3600, 3601, 33, 54},    // 01:00:00 against 01:00:01
        {"moving block", 1, 1, 0, 10, 0, 0, 67, 90},  // the block in the band's lower quarter
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        auto a = pattern(r.input_a, r.frame_a, r.sec_a), b = pattern(r.input_b, r.frame_b, r.sec_b);
        EXPECT_GT(band_diff(a, b, 640, r.y0, r.y1), 10u);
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

}  // namespace
