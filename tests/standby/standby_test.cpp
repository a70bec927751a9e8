// The standby screen's motion watch over a simulated hour, its capture by settings, the motion
// timer, the photo frame's night window and the cloud live-view screen, on a headless GUI with
// the manual clock. Device modules are recorded doubles; the backlight is the board's PWM line.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "screen_fixture.h"
#include "board_io.h"
#include "clock_service.h"
#include "gui_harness.h"
#include "layout.h"
#include "layout_close.h"
#include "layout_home.h"
#include "layout_vamo.h"
#include "monitor_channel.h"
#include "lvgl.h"
#include "standby.h"
#include "standby_doubles.h"
#include "user_data.h"

namespace {

// Monday 14 December 2026, 09:05:00 UTC.
constexpr int64_t MONDAY_0905 = 1797239100;
constexpr int64_t MONDAY_0000 = MONDAY_0905 - (9 * 3600 + 5 * 60);
constexpr int BACKLIGHT_CHIP = 2;

lv_obj_t *obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

lv_obj_t *bar_obj(uint32_t id)
{
    lv_obj_t *bar = obj(CLOSE_OBJ_STATUS_BAR);
    return bar ? lv_obj_get_child_form_id(bar, id) : nullptr;
}

std::string bar_text(uint32_t id)
{
    lv_obj_t *label = bar_obj(id);
    return label ? lv_label_get_text(label) : "";
}

long backlight(const char *attr) { return board_pwm_get(BACKLIGHT_CHIP, 0, attr); }

size_t count(const std::string &line)
{
    return size_t(std::count(calls().begin(), calls().end(), line));
}

class StandbyTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        board_clock_set_auto_advance(true);  // the standby quit's settle sleep moves the clock
        board_wall_set(MONDAY_0905);
        gpio_lines_init();
        doubles_reset();
        u().unit_id = 0;
        u().motion_enable = 1;
        u().motion_channel = 2;  // CCTV 1
        u().motion_record_mode = 1;
        u().motion_sensitivity = 3;
        u().motion_lcd_on = 1;
        u().motion_timer_enable = 0;
        u().door1_power_mode = 0;
        u().door2_power_mode = 0;
        layout_switch(&layout_home);
    }
    void TearDown() override
    {
        layout_switch(&layout_home);
        ScreenTest::TearDown();
    }
    // Long runs step coarser: a minute and more in 500 ms steps, each task still runs at
    // every step it is due.
    static void run(uint32_t ms) { gui_harness_run(ms, ms >= 60000 ? 500 : ms >= 10000 ? 100 : 10); }
    // Runs until a call line shows up; the milliseconds it took, or -1.
    static long run_until(const std::string &line, uint32_t limit_ms, uint32_t step_ms = 10)
    {
        size_t before = count(line);
        for (uint32_t t = 0; t <= limit_ms; t += step_ms) {
            if (count(line) > before)
                return long(t);
            gui_harness_run(step_ms, std::min<uint32_t>(step_ms, 10));
        }
        return -1;
    }
};

// ---- the watch ----------------------------------------------------------------------------------

TEST_F(StandbyTest, MasterWatchChainOverOneHourAndATenSecondClip)
{
    u().motion_lcd_on = 1;
    double_cfg().unack_mask = 0x2;  // an extension has not answered the busy frame yet
    layout_switch(&layout_close);
    EXPECT_EQ(backlight("enable"), 0);
    run(100);
    // The busy check runs at once and then every 5 s while the mask holds.
    EXPECT_EQ(count("md_init"), 0u);
    run(10000);
    EXPECT_EQ(count("md_init"), 0u);
    EXPECT_EQ(obj(CLOSE_OBJ_STATUS_BAR), nullptr);
    double_cfg().unack_mask = 0;
    run(5000);
    ASSERT_EQ(count("md_init"), 1u);
    EXPECT_EQ(calls_of("channel"), (std::vector<std::string>{"channel 3"}));
    EXPECT_EQ(calls_of("md_sens"), (std::vector<std::string>{"md_sens 3"}));
    EXPECT_EQ(count("monitor_open 1 1"), 1u);
    EXPECT_EQ(count("md_start"), 1u);
    EXPECT_EQ(count("h264 1"), 1u);
    // The status bar: time, countdown at 10, the camera's name, record icon hidden, SD shown.
    ASSERT_NE(obj(CLOSE_OBJ_STATUS_BAR), nullptr);
    EXPECT_EQ(bar_text(CLOSE_OBJ_COUNTDOWN), "00:10");
    EXPECT_EQ(bar_text(CLOSE_OBJ_TIME).substr(0, 10), "2026.12.14");
    EXPECT_FALSE(bar_text(CLOSE_OBJ_CAMERA).empty());
    ASSERT_NE(bar_obj(CLOSE_OBJ_RECORD), nullptr);
    EXPECT_TRUE(lv_obj_get_hidden(bar_obj(CLOSE_OBJ_RECORD)));
    EXPECT_FALSE(lv_obj_get_hidden(bar_obj(CLOSE_OBJ_SDCARD)));
    EXPECT_EQ(backlight("enable"), 0);

    // No motion for an hour: the watch rests (monitor closed, backlight off), and 3 s later
    // watches again without a new initialisation.
    run(3595000);
    EXPECT_EQ(count("md_stop"), 0u);
    EXPECT_EQ(count("monitor_close"), 0u);
    long rested = run_until("md_stop", 10000, 100);
    ASSERT_GE(rested, 0);
    EXPECT_EQ(count("monitor_close"), 1u);
    EXPECT_EQ(backlight("enable"), 0);
    long rearmed = run_until("md_start", 5000);
    ASSERT_GE(rearmed, 0);
    EXPECT_NEAR(rearmed, 3000, 250);
    EXPECT_EQ(count("monitor_open 1 1"), 2u);
    EXPECT_EQ(count("md_init"), 1u);

    // A motion: a clip and a cloud picture, the screen lights, the record icon shows.
    doubles_clear();
    double_cfg().motion = true;
    ASSERT_GE(run_until("clip 3", 300), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"md_stop", "clip 3", "snap 64"}));
    EXPECT_EQ(backlight("enable"), 1);
    EXPECT_FALSE(lv_obj_get_hidden(bar_obj(CLOSE_OBJ_RECORD)));
    double_cfg().motion = false;
    // Ten counted seconds of live video, then the clip stops and the watch rests.
    std::vector<std::string> shown{bar_text(CLOSE_OBJ_COUNTDOWN)};
    long clip_ms = -1;
    for (long ms = 0; ms <= 12000 && clip_ms < 0; ms += 10) {
        run(10);
        std::string text = bar_text(CLOSE_OBJ_COUNTDOWN);
        if (shown.back() != text)
            shown.push_back(text);
        if (count("clip_stop") > 0)
            clip_ms = ms + 10;
    }
    EXPECT_NEAR(clip_ms, 10000, 20);  // a 10 s clip
    EXPECT_EQ(shown, (std::vector<std::string>{"00:10", "00:09", "00:08", "00:07", "00:06", "00:05", "00:04",
                                               "00:03", "00:02", "00:01", "00:00"}));
    EXPECT_EQ(count("audio_in 0"), 1u);
    EXPECT_EQ(count("monitor_close"), 1u);
    EXPECT_EQ(backlight("enable"), 0);
    // Watching again after the rest; the next motion counts from 10 again.
    ASSERT_GE(run_until("md_start", 4000), 0);
    doubles_clear();
    double_cfg().motion = true;
    run(1300);
    EXPECT_EQ(count("clip 3"), 1u);
    EXPECT_EQ(bar_text(CLOSE_OBJ_COUNTDOWN), "00:09");

    // A touch goes home; leaving frees the detector, stops the clip and lights the screen.
    doubles_clear();
    gui_harness_click(640, 400);
    run(100);
    EXPECT_EQ(cur_layout_get(), &layout_home);
    for (const char *line : {"md_destroy", "h264 0", "clip_stop", "monitor_close", "skip 1000", "audio_in 0"})
        EXPECT_EQ(count(line), 1u) << line;
    EXPECT_EQ(backlight("enable"), 1);
}

TEST_F(StandbyTest, CaptureBySettingsAndInput)
{
    struct Case {
        const char *name;
        int record_mode, channel;
        bool sd;
        std::vector<std::string> calls;
    } cases[] = {
        {"clip from a door with sound", 1, 0, true, {"md_stop", "audio_in 1", "clip 3", "snap 64"}},
        {"clip from CCTV 2 without sound", 1, 3, true, {"md_stop", "clip 3", "snap 64"}},
        {"clip mode without a card: photo only", 1, 0, false, {"md_stop", "snap 67"}},
        {"photo mode", 0, 1, true, {"md_stop", "snap 67"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u().motion_record_mode = uint8_t(c.record_mode);
        u().motion_channel = uint8_t(c.channel);
        u().motion_lcd_on = 0;
        double_cfg() = {};
        double_cfg().sd_mounted = c.sd;
        layout_switch(&layout_close);
        run(300);
        ASSERT_EQ(count("md_start"), 1u);
        EXPECT_EQ(bar_obj(CLOSE_OBJ_SDCARD) && !lv_obj_get_hidden(bar_obj(CLOSE_OBJ_SDCARD)), c.sd);
        doubles_clear();
        double_cfg().sd_mounted = c.sd;
        double_cfg().motion = true;
        run(300);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(backlight("enable"), 0);  // the screen stays dark without the lcd option
        layout_switch(&layout_home);
        doubles_clear();
    }
}

TEST_F(StandbyTest, VideoNeverReadyHoldsTheCountdown)
{
    layout_switch(&layout_close);
    run(300);
    double_cfg().video_ready = false;
    double_cfg().motion = true;
    testing::internal::CaptureStdout();
    run(5300);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bar_text(CLOSE_OBJ_COUNTDOWN), "00:10");
    EXPECT_EQ(count("clip_stop"), 0u);
    size_t waits = 0;
    for (size_t at = out.find("视频还未打开"); at != std::string::npos; at = out.find("视频还未打开", at + 1))
        waits++;
    EXPECT_EQ(waits, 5u);
    double_cfg().video_ready = true;
    run(10100);
    EXPECT_EQ(count("clip_stop"), 1u);
}

TEST_F(StandbyTest, DoorPowerLinesFollowTheWatch)
{
    u().motion_channel = 1;  // door 2
    u().door2_power_mode = 1;
    layout_switch(&layout_close);
    run(50);
    EXPECT_EQ(count("line2_open"), 0u);  // 100 ms after the monitor opened
    run(100);
    EXPECT_EQ(count("line2_open"), 1u);
    run(1000);
    EXPECT_EQ(count("line2_open"), 1u);  // once
    double_cfg().motion = true;
    run(300);
    double_cfg().motion = false;
    run(10500);
    EXPECT_EQ(count("line2_close"), 1u);  // the rest closes the line
    ASSERT_GE(run_until("md_start", 4000), 0);
    run(200);
    EXPECT_EQ(count("line2_open"), 2u);
    layout_switch(&layout_home);
    EXPECT_EQ(count("line2_close"), 2u);
}

TEST_F(StandbyTest, NoWatchOnExtensionOrWithoutMotion)
{
    struct Case {
        const char *name;
        int unit, motion, wallpaper;
        const layout_t *shown;
    } cases[] = {
        {"extension with motion on: dark", 1, 1, 0, &layout_close},
        {"extension with wallpaper: photo frame", 2, 1, 1, &layout_frame_show},
        {"master without motion: dark", 0, 0, 0, &layout_close},
        {"master with motion ignores the wallpaper", 0, 1, 1, &layout_close},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u().unit_id = uint8_t(c.unit);
        u().motion_enable = uint8_t(c.motion);
        u().standby_wallpaper = uint8_t(c.wallpaper);
        u().night_mode_enable = 0;
        doubles_clear();
        layout_switch(&layout_close);
        run(6000);
        EXPECT_EQ(cur_layout_get(), c.shown);
        EXPECT_EQ(count("md_init"), c.unit == 0 && c.motion ? 1u : 0u);
        layout_switch(&layout_home);
    }
}

TEST_F(StandbyTest, MotionTimerWindow)
{
    auto at = [](int day, int hour, int minute) {
        date_time_t t{};
        t.year = 2026;
        t.month = 12;
        t.day = day;
        t.hour = hour;
        t.minute = minute;
        return t;
    };
    struct Case {
        const char *name;
        int enable;
        date_time_t start, end;
        int64_t now;
        bool active;
    } cases[] = {
        {"timer off", 0, at(14, 10, 0), at(14, 11, 0), MONDAY_0905, true},
        {"before the window", 1, at(14, 10, 0), at(14, 11, 0), MONDAY_0905, false},
        {"inside", 1, at(14, 9, 0), at(14, 11, 0), MONDAY_0905, true},
        {"at the start exactly", 1, at(14, 9, 5), at(14, 11, 0), MONDAY_0905, false},
        {"end before start runs into the next day", 1, at(14, 22, 0), at(14, 6, 0), MONDAY_0000 + 23 * 3600, true},
        {"after that end", 1, at(14, 22, 0), at(14, 6, 0), MONDAY_0000 + 86400 + 7 * 3600, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u().motion_timer_enable = uint8_t(c.enable);
        u().motion_timer_start = c.start;
        u().motion_timer_end = c.end;
        board_wall_set(c.now);
        EXPECT_EQ(motion_timer_active(), c.active);
    }

    // The watch waits for the window, then starts by itself.
    u().motion_timer_enable = 1;
    u().motion_timer_start = at(14, 9, 10);
    u().motion_timer_end = at(14, 9, 30);
    board_wall_set(MONDAY_0905);
    doubles_clear();
    layout_switch(&layout_close);
    run(200000);
    EXPECT_EQ(count("md_init"), 0u);
    ASSERT_NE(obj(CLOSE_OBJ_STATUS_BAR), nullptr);  // the bar is built while waiting
    run(110000);
    EXPECT_EQ(count("md_init"), 1u);
}

// ---- photo frame --------------------------------------------------------------------------------

TEST_F(StandbyTest, PhotoFrameNightWindowExcludesBothEnds)
{
    EXPECT_TRUE(frame_show_night_window(1380, 1320, 360));
    EXPECT_FALSE(frame_show_night_window(720, 1320, 360));
    u().unit_id = 1;
    u().standby_wallpaper = 1;
    u().night_mode_enable = 1;
    u().brightness = 80;
    struct Case {
        int start, end, hour, minute;
        bool dark;
    } cases[] = {
        {1320, 360, 23, 0, true},   {1320, 360, 1, 0, true},    {1320, 360, 6, 0, false},
        {1320, 360, 22, 0, false},  {1320, 360, 22, 1, true},   {1320, 360, 5, 59, true},
        {1320, 360, 12, 0, false},  {600, 720, 11, 0, true},    {600, 720, 10, 0, false},
        {600, 720, 12, 0, false},   {600, 720, 13, 0, false},   {0, 360, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + " at " + std::to_string(c.hour) +
                     ":" + std::to_string(c.minute));
        u().night_mode_start = c.start;
        u().night_mode_end = c.end;
        board_wall_set(MONDAY_0000 + c.hour * 3600 + c.minute * 60);
        doubles_clear();
        layout_switch(&layout_close);
        run(50);
        ASSERT_EQ(cur_layout_get(), &layout_frame_show);
        EXPECT_EQ(count("home_bg"), c.dark ? 0u : 1u);
        EXPECT_EQ(obj(FRAME_OBJ_HOUR) != nullptr, !c.dark);
        EXPECT_EQ(obj(FRAME_OBJ_CLOSE) != nullptr, !c.dark);
        long duty_off = backlight("duty_cycle");
        if (c.dark) {
            // Dark until touched; a touch anywhere goes home and restores the brightness.
            gui_harness_click(300, 300);
            run(100);
            EXPECT_EQ(cur_layout_get(), &layout_home);
            EXPECT_GT(backlight("duty_cycle"), duty_off);
        } else {
            EXPECT_EQ(backlight("enable"), 1);
            gui_harness_click(300, 300);  // the day frame leaves only by its close button
            run(100);
            EXPECT_EQ(cur_layout_get(), &layout_frame_show);
            gui_harness_click_obj(obj(FRAME_OBJ_CLOSE));
            run(100);
            EXPECT_EQ(cur_layout_get(), &layout_home);
        }
        run(600);
    }
}

TEST_F(StandbyTest, PhotoFrameWeatherOnlyWhenOnline)
{
    u().unit_id = 1;
    u().standby_wallpaper = 1;
    u().night_mode_enable = 0;
    layout_switch(&layout_close);
    run(3000);
    ASSERT_EQ(cur_layout_get(), &layout_frame_show);
    EXPECT_TRUE(lv_obj_get_hidden(obj(FRAME_OBJ_TEMPERATURE)));
    EXPECT_EQ(count("weather_request 1"), 0u);
    double_cfg().online = true;
    double_cfg().weather_condition = 0;  // online, nothing fetched yet
    run(3000);
    EXPECT_TRUE(lv_obj_get_hidden(obj(FRAME_OBJ_TEMPERATURE)));
    EXPECT_EQ(lv_obj_get_x(obj(FRAME_OBJ_HOUR)), 420);
    EXPECT_GE(count("weather_request 1"), 2u);  // asked again while nothing came
    // The weather arrives while the frame is shown.
    double_cfg().weather_condition = 101;
    run(1100);
    ASSERT_FALSE(lv_obj_get_hidden(obj(FRAME_OBJ_TEMPERATURE)));
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_TEMPERATURE)), "21℃");
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_PRESSURE)), "759 mmHg");
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_PM25)), "PM2.5: 12");
    EXPECT_EQ(lv_obj_get_x(obj(FRAME_OBJ_HOUR)), 337);
    EXPECT_EQ(lv_obj_get_x(obj(FRAME_OBJ_DATE)), 347);
}

// ---- cloud live view ------------------------------------------------------------------------------

TEST_F(StandbyTest, CloudLiveViewPlaceholderUntilTheEncoderStreams)
{
    u().door1_power_mode = 1;
    monitor_channel_set(1);
    doubles_clear();
    layout_switch(&layout_vamo);
    EXPECT_EQ(calls(), (std::vector<std::string>{"line1_open", "audio_out 1 8000", "h264 1"}));
    run(2100);
    // Every 500 ms the 797-byte key frame (an IDR slice header follows the start code),
    // stamped in microseconds of the wall clock like the encoder's frames after it.
    auto ring = calls_of("ring");
    ASSERT_EQ(ring.size(), 4u);
    std::vector<unsigned long long> pts;
    for (const std::string &r : ring) {
        EXPECT_EQ(r.substr(0, 12), "ring 0 797 1");
        pts.push_back(std::stoull(r.substr(r.rfind(' ') + 1)));
    }
    const uint64_t now = time_us_get();
    EXPECT_LE(pts.back(), now);
    EXPECT_GT(pts.back() + 1000000, now);
    for (size_t i = 1; i < pts.size(); i++)
        EXPECT_NEAR(double(pts[i] - pts[i - 1]), 500000.0, 50000.0) << i;
    double_cfg().cloud_streamed = true;
    run(3000);
    EXPECT_EQ(calls_of("ring").size(), 4u);
    doubles_clear();
    layout_switch(&layout_home);
    EXPECT_EQ(calls(), (std::vector<std::string>{"h264 0", "line1_close"}));

    // Without door power options no line pulses; with the talk flag the talk path starts.
    u().door1_power_mode = 0;
    double_cfg().talk = 1;
    doubles_clear();
    layout_switch(&layout_vamo);
    layout_switch(&layout_home);
    EXPECT_EQ(calls_of("line"), std::vector<std::string>{});
    EXPECT_EQ(calls_of("dispatch"), (std::vector<std::string>{"dispatch 2 0"}));
}

// Standby armed with a short deadline: the cloud playback screen stays past it, and leaving
// the screen arms standby again with a fresh deadline.
TEST_F(StandbyTest, CloudPlaybackHoldsStandbyOff)
{
    constexpr int DEADLINE_MS = 1000;
    standby_set(&layout_close, DEADLINE_MS);
    standby_timer_restart(1);
    layout_switch(&layout_vamo_video_playback);
    ASSERT_NE(lv_obj_get_child(lv_scr_act(), nullptr), nullptr);  // the still picture
    run(3 * DEADLINE_MS);  // the GUI loop checks the deadline on every pass
    EXPECT_EQ(cur_layout_get(), &layout_vamo_video_playback);
    layout_switch(&layout_home);
    run(DEADLINE_MS / 2);
    EXPECT_EQ(cur_layout_get(), &layout_home);
    run(DEADLINE_MS);
    EXPECT_EQ(cur_layout_get(), &layout_close);
    standby_disable();
}

}  // namespace

namespace {

// The lines of a switch's console output.
std::vector<std::string> said_on_switch(const layout_t *to)
{
    testing::internal::CaptureStdout();
    layout_switch(to);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
    }
    return lines;
}

bool has_line(const std::vector<std::string> &lines, const char *line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// The standby, photo-frame and cloud screens say "enter" and "exit" as every other screen does.
TEST_F(StandbyTest, ScreensSayEnterAndExit)
{
    u().motion_enable = 0;
    EXPECT_TRUE(has_line(said_on_switch(&layout_close), "enter"));
    EXPECT_TRUE(has_line(said_on_switch(&layout_frame_show), "enter"));
    EXPECT_TRUE(has_line(said_on_switch(&layout_vamo), "enter"));
    EXPECT_TRUE(has_line(said_on_switch(&layout_home), "exit"));
    EXPECT_TRUE(has_line(said_on_switch(&layout_vamo_video_playback), "enter"));
    EXPECT_TRUE(has_line(said_on_switch(&layout_home), "exit"));
}
