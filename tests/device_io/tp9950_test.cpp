// TP9950 decoder driver against the board's decoder register model: tables, picture
// registers, detection, and the thread's settle-and-apply sequences per input format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "board_io.h"
#include "io_fixture.h"
#include "monitor_channel.h"
#include "tp9950.h"

namespace {

// Runs the decoder driver by hand, one thread cycle per call, and judges it by three records: the
// register writes the board model logged, the video opens and closes the doubles counted, and the
// formats locked in the settings. Each test starts from a closed monitor with nothing locked.
// Tests of the cycles plug a camera or set a choice first, then call watch(), which spends one
// cycle on the decoder's reset and empties the records, so the cycles counted afterwards start at
// one. Table, register and detection tests call the driver functions directly.
class Tp9950Test : public IoTest {
protected:
    void SetUp() override
    {
        IoTest::SetUp();
        ud().unit_id = 0;
        ud().motion_enable = 0;
        ud().door1_power_mode = 0;
        ud().door2_power_mode = 0;
        ud().door1_video_format = 0;
        ud().door2_video_format = 0;
        ud().cctv1_video_format = 0;
        ud().cctv2_video_format = 0;
        // 7 stands for "no format" throughout: an unlocked input, a failed detection, and a setter
        // call that names no format.
        for (auto &v : ud().locked_video_format)
            v = 7;
        for (auto &group : ud().picture_adjust)
            group[0] = group[1] = group[2] = 10;
        manual_clock(true);
        gpio_lines_init();
        monitor_channel_set(0);
        monitor_close();
        tp9950_state_reset();
        // Cleared last, so nothing the calls above may record counts towards a test.
        doubles_reset();
    }
    void TearDown() override
    {
        monitor_channel_set(0);
        monitor_close();
        tp9950_state_reset();
        IoTest::TearDown();
    }
    // Opens the monitor on an input as a screen does and lets the thread reset the decoder.
    void watch(int input)
    {
        // Plug the camera and set the format choice before calling this, since the cycle below
        // already runs on the chosen input. A failed ASSERT leaves only this helper, not the
        // calling test.
        monitor_channel_set(input);
        monitor_open(1, 1);
        tp9950_task_cycle();  // decoder held in reset: reset and initialise
        ASSERT_EQ(tp9950_reset_released(), 1);
        // Cleared after the reset cycle, so its writes do not mix with those of the cycles under
        // test.
        doubles_reset();
        board_tp9950_writes_clear();
    }
    // Runs monitoring cycles until the video input opens; the number of cycles, 0 if never.
    int cycles_until_open(int max)
    {
        // Looks for any open on record, not a new one. After a picture has already opened, call
        // doubles_reset() first, or this returns 1 whatever the driver did.
        for (int i = 1; i <= max; i++) {
            tp9950_task_cycle();
            if (!doubles().opens.empty())
                return i;
        }
        return 0;
    }
    static std::vector<board_tp9950_write_t> writes_of(uint8_t reg)
    {
        std::vector<board_tp9950_write_t> out;
        // Matches the register number on either page and keeps the order of writing; a caller that
        // cares about the page checks it in the returned entries.
        for (const auto &w : board_tp9950_writes())
            if (w.reg == reg)
                out.push_back(w);
        return out;
    }
    static bool writes_contain_table(int format)
    {
        int n = 0;
        // Pass only a format that has a table: for others the count is 0, and an empty run matches
        // any log.
        const i2c_reg_item_t *t = tp9950_format_table(format, &n);
        auto w = board_tp9950_writes();
        // The sum is compared, rather than size minus n, because the sizes are unsigned: a log
        // shorter than the table would wrap around, while this way the loop simply does not run.
        for (size_t start = 0; start + size_t(n) <= w.size(); start++) {
            bool all = true;
            // The table must appear as one unbroken run, so a foreign write in the middle fails
            // the match, as does an entry written while the decoder was held in reset.
            for (int k = 0; all && k < n; k++)
                all = w[start + k].reg == t[k].reg && w[start + k].value == t[k].value && !w[start + k].in_reset;
            if (all)
                return true;
        }
        return false;
    }
    static std::array<int32_t, 3> proc_record()
    {
        std::string data;
        std::array<int32_t, 3> rec{};
        // The record is three 32-bit integers: width, height and rate. A missing file or another
        // size leaves zeros, which match no expected record.
        if (board_read_file("/proc/TP9950", data) && data.size() == 12)
            memcpy(rec.data(), data.data(), 12);
        return rec;
    }
};

TEST_F(Tp9950Test, FormatTablesHaveOneShape)
{
    struct row_t {
        int format;
        int count;
        uint8_t reg02, reg0d, out08;
        bool sd, p720;
    };
    const row_t rows[] = {
        {8, 165, 0xCF, 0x51, 0xF0, true, false},   {9, 165, 0xCF, 0x50, 0xF0, true, false},
        {13, 98, 0x8E, 0x71, 0x0F, false, true},   {12, 98, 0x8E, 0x70, 0x0F, false, true},
        {3, 99, 0xCC, 0x73, 0xF0, false, false},   {2, 99, 0xCC, 0x72, 0xF0, false, false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(tp9950_format_name(r.format));
        int n = 0;
        const i2c_reg_item_t *t = tp9950_format_table(r.format, &n);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(n, r.count);
        // Decoder page up to the switch to the output page.
        int page_switch = -1;
        // The first 0x40 = 0x08 entry ends the decoder page part. Its index bounds the loops
        // below, so the test stops if it is not found.
        for (int k = 0; k < n; k++)
            if (t[k].reg == 0x40 && t[k].value == 0x08) {
                page_switch = k;
                break;
            }
        ASSERT_GT(page_switch, 0);
        EXPECT_EQ(t[0].reg, 0x02);
        EXPECT_EQ(t[0].value, r.reg02);
        int last = -1;
        for (int k = 0; k < page_switch; k++) {
            uint8_t reg = t[k].reg;
            // Strictly greater, so a register listed twice fails as well; last starts at -1 to let
            // any first register pass.
            EXPECT_GT(int(reg), last) << "ascending";
            last = reg;
            // 0x10 to 0x12 belong to the picture setters and 0x41 to tp9950_vin1_enable(). A table
            // that wrote them would undo the user's picture settings or the input switch.
            EXPECT_TRUE(reg != 0x03 && reg != 0x04 && (reg < 0x10 || reg > 0x12) && reg != 0x41) << int(reg);
            if (reg == 0x0D) {
                EXPECT_EQ(t[k].value, r.reg0d);
            }
            if (reg == 0x40) {
                EXPECT_EQ(t[k].value, 0x00);
            }
        }
        bool has_b3 = std::any_of(t, t + page_switch, [](const i2c_reg_item_t &i) { return i.reg == 0xB3; });
        EXPECT_EQ(has_b3, r.sd);
        // Output page, then back to the decoder page.
        std::vector<uint8_t> out_regs;
        // Stops before the four closing entries checked below. The counts follow from this shape:
        // 99 entries are 85 for the decoder page, 1 switch, 9 output registers and 4 closing ones;
        // the 720p tables lack output register 0x00 and have 98; the SD tables have 151 decoder
        // entries and so 165.
        for (int k = page_switch + 1; k < n - 4; k++) {
            out_regs.push_back(t[k].reg);
            if (t[k].reg == 0x08) {
                EXPECT_EQ(t[k].value, r.out08);
            }
        }
        std::vector<uint8_t> want = {0x00, 0x01, 0x02, 0x08, 0x13, 0x14, 0x15, 0x20, 0x34};
        if (r.p720)
            want.erase(want.begin());
        EXPECT_EQ(out_regs, want);
        // 0x23 is written while the output page is still selected. Then 0x40 = 0x00 returns to the
        // decoder page, so 0x54 and whatever follows the table land there.
        const i2c_reg_item_t tail[4] = {{0x23, 0x02}, {0x23, 0x00}, {0x40, 0x00}, {0x54, 0x01}};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(t[n - 4 + k].reg, tail[k].reg);
            EXPECT_EQ(t[n - 4 + k].value, tail[k].value);
        }
    }
    // Starts at -1 to show that the function sets the count to 0 itself when there is no table.
    int n = -1;
    EXPECT_EQ(tp9950_format_table(7, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(Tp9950Test, PictureRegisters)
{
    tp9950_reset_pulse();
    struct row_t {
        int (*setter)(int, int);
        uint8_t reg;
        int value, format;
        uint8_t written;
    };
    // Order matters: the first three rows need a driver that has applied no format yet, and a
    // later 7 takes the format of the rows before it. The value moves the register by 3 per step
    // around a base reached at 10. Brightness on format 8 has base 147, so 20 gives 147 + 3 * 10 =
    // 177 and 0 gives 147 - 30 = 117.
    const row_t rows[] = {
        {tp9950_brightness_set, 0x10, 10, 7, 20},   // nothing applied yet: fallback bases
        {tp9950_contrast_set, 0x11, 10, 7, 20},
        {tp9950_color_set, 0x12, 0, 7, 226},        // (0 - 30) mod 256
        {tp9950_brightness_set, 0x10, 10, 8, 147},
        {tp9950_brightness_set, 0x10, 20, 8, 177},
        {tp9950_brightness_set, 0x10, 0, 7, 117},   // 7: the format used last time (PAL)
        {tp9950_contrast_set, 0x11, 0, 9, 70},
        {tp9950_contrast_set, 0x11, 10, 3, 68},
        {tp9950_color_set, 0x12, 20, 12, 94},
        {tp9950_color_set, 0x12, 10, 2, 96},
        {tp9950_brightness_set, 0x10, 10, 12, 40},
        {tp9950_contrast_set, 0x11, 10, 13, 84},
    };
    for (const row_t &r : rows) {
        board_tp9950_writes_clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.setter(r.value, r.format), 1);
        testing::internal::GetCapturedStdout();
        auto w = board_tp9950_writes();
        ASSERT_EQ(w.size(), 1u) << "one picture register, nothing else";
        EXPECT_EQ(w[0].page, 0);
        EXPECT_EQ(w[0].reg, r.reg);
        EXPECT_EQ(w[0].value, r.written) << "reg " << int(r.reg) << " value " << r.value << " format " << r.format;
    }
    testing::internal::CaptureStdout();
    tp9950_brightness_set(10, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bright base:147, cur:147\n");
}

TEST_F(Tp9950Test, DetectionPerInputFormat)
{
    struct row_t {
        int input;
        std::vector<int> camera;  // empty: nothing plugged
        int detected;
    };
    // The camera list is what successive readings return; 0 is a signal the decoder cannot use. In
    // the last row the retry after the 0 finds 12.
    const row_t rows[] = {
        {1, {2}, 2}, {2, {3}, 3}, {3, {8}, 8}, {4, {9}, 9}, {1, {12}, 12}, {3, {13}, 13},
        {4, {0}, 7},      // a standard the decoder cannot use: 7 after its retries
        {2, {}, 7},       // no video at all
        {3, {0, 12}, 12}, // one unusable reading, then a good one
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE("input " + std::to_string(r.input));
        for (int i = 1; i <= 4; i++)
            board_camera_unplug(i);
        if (!r.camera.empty())
            board_camera_plug_sequence(r.input, r.camera);
        monitor_channel_set(r.input);
        monitor_av_switch_set(r.input, 1);
        tp9950_reset_pulse();
        tp9950_init_regs_write();
        board_tp9950_writes_clear();
        EXPECT_EQ(tp9950_format_detect(), r.detected);
        // Register 0x2F is touched only when the result is one of the SD formats, 8 or 9, which
        // the probe tells apart from the rest.
        bool probed = !writes_of(0x2F).empty();
        EXPECT_EQ(probed, r.detected == 8 || r.detected == 9);
        if (r.camera.empty()) {
            // The restart sequence ran once: output page 0x23 = 0x02, back to page 0.
            auto w = board_tp9950_writes();
            auto k = std::find_if(w.begin(), w.end(), [](const board_tp9950_write_t &x) { return x.reg == 0x40 && x.value == 0x08; });
            // Makes sure the three entries k[0] to k[2] exist; it also fails when no switch to the
            // output page was logged.
            ASSERT_LE(k + 3, w.end());
            EXPECT_EQ(k[1].page, 8);
            EXPECT_EQ(k[1].reg, 0x23);
            EXPECT_EQ(k[1].value, 0x02);
            EXPECT_EQ(k[2].reg, 0x40);
            EXPECT_EQ(k[2].value, 0x00);
            EXPECT_EQ(writes_of(0x23).size(), 1u);
        }
    }
}

TEST_F(Tp9950Test, ClosedMonitorHoldsTheDecoderInReset)
{
    tp9950_device_reset();
    EXPECT_EQ(tp9950_reset_released(), 1);
    // The initial registers follow the reset pulse.
    auto w = board_tp9950_writes();
    ASSERT_GE(w.size(), 8u);
    const uint8_t init[8][2] = {{0x40, 0x00}, {0x4C, 0x40}, {0x4E, 0x00}, {0x35, 0x25},
                                {0xF5, 0x10}, {0xFD, 0x80}, {0x38, 0x40}, {0x3D, 0x60}};
    // Counted from the end of the log, since the reset may log writes of its own before these
    // eight. in_reset must be false: registers written before the release would not count as
    // initialised.
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(w[w.size() - 8 + k].reg, init[k][0]);
        EXPECT_EQ(w[w.size() - 8 + k].value, init[k][1]);
        EXPECT_FALSE(w[w.size() - 8 + k].in_reset);
    }
    tp9950_task_cycle();
    EXPECT_EQ(tp9950_reset_released(), 0);
    EXPECT_EQ(doubles().closes, 1);
    // Taken after the cycle that put the decoder into reset, so the next two cycles must add
    // nothing.
    int resets = board_tp9950_reset_count();
    tp9950_task_cycle();
    tp9950_task_cycle();
    EXPECT_EQ(board_tp9950_reset_count(), resets);  // stays held
    EXPECT_EQ(tp9950_reset_released(), 0);
}

TEST_F(Tp9950Test, CctvHdAppliedAfterSixCyclesAndLockedAfterFour)
{
    board_camera_plug(3, 13);
    watch(3);
    for (int cycle = 1; cycle <= 6; cycle++) {
        tp9950_task_cycle();
        // The index is the input number less one. The lock comes in cycle 4, but the video input
        // opens only in cycle 6.
        EXPECT_EQ(ud().locked_video_format[2], cycle >= 4 ? 13 : 7) << "cycle " << cycle;
        EXPECT_EQ(doubles().opens.size(), cycle >= 6 ? 1u : 0u) << "cycle " << cycle;
    }
    const video_input_cfg_t &cfg = doubles().opens[0];
    EXPECT_STREQ(cfg.isp_conf_path, "/etc/isp_tp9950_dvp_960x1080_30fps.conf");
    EXPECT_EQ(cfg.main_width, 1280);
    EXPECT_EQ(cfg.main_height, 720);
    EXPECT_EQ(cfg.sub_width, 640);
    EXPECT_EQ(cfg.sub_height, 360);
    EXPECT_EQ(cfg.frame_rate, 25);
    EXPECT_EQ(proc_record(), (std::array<int32_t, 3>{1280, 720, 25}));
    EXPECT_TRUE(writes_contain_table(13));
    EXPECT_EQ(board_tp9950_reg(0, 0x10), 20);  // brightness 10 on the 720p25 base
    EXPECT_EQ(board_tp9950_reg(8, 0x08), 0x0F);
    EXPECT_EQ(tp9950_format_unknown(), 0);
    // Applied and steady: later cycles leave it alone.
    tp9950_task_cycle();
    tp9950_task_cycle();
    EXPECT_EQ(doubles().opens.size(), 1u);
    EXPECT_EQ(doubles().closes, 0);
}

TEST_F(Tp9950Test, CctvSdAppliedInTheCycleItIsFound)
{
    struct row_t {
        int input, format;
        std::array<int32_t, 3> proc;
        int sub_w, sub_h, fps;
    };
    // The rate in the proc record is twice the frame rate given to the video input, 50 against 25
    // and 60 against 30, because these formats are interlaced and the height is that of one field.
    const row_t rows[] = {{4, 8, {960, 288, 50}, 512, 288, 25}, {3, 9, {960, 240, 60}, 512, 240, 30}};
    for (const row_t &r : rows) {
        board_camera_plug(r.input, r.format);
        watch(r.input);
        EXPECT_EQ(cycles_until_open(10), 1);
        EXPECT_EQ(proc_record(), r.proc);
        EXPECT_STREQ(doubles().opens[0].isp_conf_path, "/etc/isp_tp9950_dvp_960x288_nosignal.conf");
        EXPECT_EQ(doubles().opens[0].sub_width, r.sub_w);
        EXPECT_EQ(doubles().opens[0].sub_height, r.sub_h);
        EXPECT_EQ(doubles().opens[0].frame_rate, r.fps);
        EXPECT_TRUE(writes_contain_table(r.format));
        // Back to a closed monitor and fresh driver state, so the next row does not start on this
        // row's running picture.
        monitor_channel_set(0);
        monitor_close();
        tp9950_state_reset();
    }
}

TEST_F(Tp9950Test, DoorStationSettlesAndLocksInOneCycle)
{
    board_camera_plug(1, 2);
    watch(1);
    // One cycle is enough for a door input to lock, where the CCTV input above needs four; both
    // open in the sixth.
    tp9950_task_cycle();
    EXPECT_EQ(ud().locked_video_format[0], 2);
    EXPECT_EQ(cycles_until_open(10), 5);  // six cycles in all
    EXPECT_EQ(proc_record(), (std::array<int32_t, 3>{960, 1080, 30}));
    EXPECT_TRUE(writes_contain_table(2));
    // Locked: a different camera on the line is not detected again until the next start.
    board_tp9950_writes_clear();
    board_camera_plug(1, 8);
    tp9950_task_cycle();
    EXPECT_TRUE(writes_of(0x0D).empty());  // no table reloaded
}

TEST_F(Tp9950Test, DoorStationThatDisagreesGetsNoFormat)
{
    board_camera_plug_sequence(2, {12, 13});
    watch(2);
    // Read after watch(), whose own reset must not count among the eight.
    int resets = board_tp9950_reset_count();
    for (int i = 0; i < 8; i++)
        tp9950_task_cycle();
    EXPECT_TRUE(doubles().opens.empty());
    EXPECT_EQ(ud().locked_video_format[1], 7);
    EXPECT_EQ(board_tp9950_reset_count(), resets + 8);  // every cycle resets the decoder
}

TEST_F(Tp9950Test, FixedChoiceAndSwitchedOffInputs)
{
    struct row_t {
        int input;
        int choice;
        int camera;
        int applied;  // 7: never
    };
    const row_t rows[] = {
        {1, 3, 8, 13},  // 720p25 chosen, whatever the camera sends
        {2, 1, 12, 8},
        {3, 6, 0, 2},   // even an unusable camera signal
        {4, 2, 9, 9},
        {3, 7, 13, 7},  // input switched off
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE("input " + std::to_string(r.input) + " choice " + std::to_string(r.choice));
        // The same choice goes to all four inputs, so a row need not know which setting belongs to
        // its input.
        ud().door1_video_format = ud().door2_video_format = ud().cctv1_video_format = ud().cctv2_video_format = r.choice;
        board_camera_plug(r.input, r.camera);
        watch(r.input);
        int n = cycles_until_open(8);
        if (r.applied == 7) {
            EXPECT_EQ(n, 0);
        } else {
            // A fixed choice takes six cycles even for SD formats 8 and 9, which open in the first
            // cycle when they are detected.
            EXPECT_EQ(n, 6);
            EXPECT_TRUE(writes_contain_table(r.applied));
        }
        EXPECT_EQ(ud().locked_video_format[r.input - 1], 7);  // a fixed choice never locks
        monitor_channel_set(0);
        monitor_close();
        tp9950_state_reset();
    }
}

TEST_F(Tp9950Test, FormatChangeUnderARunningPictureResetsFirst)
{
    ud().door1_video_format = 3;
    board_camera_plug(1, 13);
    watch(1);
    ASSERT_EQ(cycles_until_open(8), 6);
    // Forgets the first open; otherwise the second cycles_until_open() would return 1 on it.
    doubles_reset();
    ud().door1_video_format = 4;  // the user picks 720p30
    int resets = board_tp9950_reset_count();
    tp9950_task_cycle();
    EXPECT_EQ(board_tp9950_reset_count(), resets + 1);
    EXPECT_EQ(doubles().closes, 1);
    // The cycle that resets and closes does not count towards settling: six full cycles follow it.
    ASSERT_EQ(cycles_until_open(8), 6);
    EXPECT_EQ(doubles().opens[0].frame_rate, 30);
}

TEST_F(Tp9950Test, VideoLossResetsTheDecoder)
{
    board_camera_plug(3, 8);
    watch(3);
    ASSERT_EQ(cycles_until_open(3), 1);
    board_camera_unplug(3);
    int resets = board_tp9950_reset_count();
    doubles_reset();
    tp9950_task_cycle();
    EXPECT_EQ(board_tp9950_reset_count(), resets + 1);
    EXPECT_EQ(doubles().closes, 1);
    EXPECT_TRUE(doubles().opens.empty());
}

TEST_F(Tp9950Test, LostLockWithTheCameraPluggedResetsTheDecoder)
{
    board_camera_plug(4, 8);
    watch(4);
    ASSERT_EQ(cycles_until_open(3), 1);
    board_camera_status_set(4, 0x80);
    int resets = board_tp9950_reset_count();
    tp9950_task_cycle();
    EXPECT_EQ(board_tp9950_reset_count(), resets + 1);
    // -1 lifts the forced status, so the model reports the plugged camera again.
    board_camera_status_set(4, -1);
    doubles_reset();
    EXPECT_EQ(cycles_until_open(3), 1);  // locked again: applied anew
}

TEST_F(Tp9950Test, ProcFileMissingStillApplies)
{
    // Removed after SetUp() and before the format is applied. The driver then reports the failed
    // open and still loads the table and opens the video input.
    std::remove(board_path("/proc/TP9950").c_str());
    board_camera_plug(4, 9);
    watch(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cycles_until_open(3), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("open /proc/tp9950 fail \n\r"), std::string::npos);
    EXPECT_TRUE(writes_contain_table(9));
}

TEST_F(Tp9950Test, InputEnableSequence)
{
    tp9950_reset_pulse();
    board_tp9950_writes_clear();
    tp9950_vin1_enable(0);
    tp9950_vin1_enable(1);
    auto w = board_tp9950_writes();
    ASSERT_EQ(w.size(), 6u);
    // Each call makes three writes: the decoder page selected twice, then 0x41. The sense is
    // inverted: argument 0 writes 0x04 and argument 1 writes 0x00.
    const uint8_t want[6][2] = {{0x40, 0}, {0x40, 0}, {0x41, 0x04}, {0x40, 0}, {0x40, 0}, {0x41, 0x00}};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(w[k].reg, want[k][0]);
        EXPECT_EQ(w[k].value, want[k][1]);
    }
}

// The GUI thread moves a picture bar while the decoder thread loads a table that switches to
// the output page: every picture write must still land in the decoder page.
TEST_F(Tp9950Test, PictureWritesNeverLandInTheOutputPage)
{
    board_clock_set_mode(BOARD_CLOCK_REAL);
    tp9950_reset_release();
    int n = 0;
    const i2c_reg_item_t *table = tp9950_format_table(8, &n);
    // Each load passes through the output page and back. The test holds only if no picture write
    // can fall between the table's switch to that page and its return.
    std::thread loader([&] {
        for (int i = 0; i < 100; i++)
            tp9950_write_regs(table, n);
    });
    testing::internal::CaptureStdout();
    for (int i = 0; i < 300; i++) {
        // i % 21 sweeps the picture values 0 to 20.
        tp9950_brightness_set(i % 21, 8);
        tp9950_contrast_set(i % 21, 8);
    }
    loader.join();
    testing::internal::GetCapturedStdout();
    auto picture = writes_of(0x10);
    auto contrast = writes_of(0x11);
    picture.insert(picture.end(), contrast.begin(), contrast.end());
    // 300 rounds of two setters. Table 8 holds neither 0x10 nor 0x11 on either page, so each entry
    // found here comes from a setter, and none may be missing.
    ASSERT_EQ(picture.size(), 600u);
    for (const auto &w : picture)
        ASSERT_EQ(w.page, 0);
}

}  // namespace
