// The always-monitoring tour on a headless GUI with the manual clock: the order of the inputs
// by which are switched on, pausing, the countdown and its unit, the bus held busy and released,
// and the door lines of the door-power option.
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_i2c.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "layout_home.h"
#include "layout_monitor_tour.h"
#include "monitor_channel.h"
#include "screen_fixture.h"

namespace {

constexpr int OFF = 7;
// Long runs move the clock in coarser steps: the tasks run each second.
constexpr uint32_t LONG_STEP_MS = 50;

class Tour : public ScreenTest {
protected:
    void inputs(int door2, int cctv1, int cctv2)
    {
        u().door2_video_format = door2;
        u().cctv1_video_format = cctv1;
        u().cctv2_video_format = cctv2;
    }
    void enter(int period)
    {
        layout_switch(&layout_home);
        gui_harness_run(300);
        frames();
        always_monitor_period_set(period);
        layout_switch(&layout_always_monitor);
        ASSERT_EQ(cur_layout_get(), &layout_always_monitor);
    }
    static lv_obj_t *bar_obj(uint32_t id)
    {
        return lv_obj_get_child_form_id(scr_obj(ALWAYS_MONITOR_OBJ_TOP_BAR), id);
    }
    static std::string text(uint32_t id) { return lv_label_get_text(bar_obj(id)); }
    // To the middle of the first segment: a segment lasts its period and the second at 00:00,
    // and the next input opens 800 ms after that.
    static void to_mid(int period) { gui_harness_run(uint32_t(period) * 500, LONG_STEP_MS); }
    static void next_segment(int period) { gui_harness_run(uint32_t(period + 1) * 1000, LONG_STEP_MS); }
    // The inputs shown in the first segment and in each of the n after it.
    std::vector<int> tour(int n, int period)
    {
        to_mid(period);
        std::vector<int> seen{board_avswitch_decoder_input()};
        for (int i = 0; i < n; i++) {
            next_segment(period);
            seen.push_back(board_avswitch_decoder_input());
        }
        return seen;
    }
};

TEST_F(Tour, VisitsTheInputsThatAreSwitchedOn)
{
    struct Case {
        const char *name;
        int door2, cctv1, cctv2;
        std::vector<int> seen;
    };
    const Case cases[] = {
        {"all on", 0, 0, 0, {1, 2, 3, 4, 1, 2}},
        {"cameras off", 0, OFF, OFF, {1, 2, 1, 2, 1, 2}},
        {"door 2 and camera 2 off", OFF, 0, OFF, {1, 3, 1, 3, 1, 3}},
        {"only door 1", OFF, OFF, OFF, {1, 1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inputs(c.door2, c.cctv1, c.cctv2);
        enter(10);
        EXPECT_EQ(tour(5, 10), c.seen);
        const char *names[] = {"", "Door1", "Door2", "CCTV1", "CCTV2"};
        EXPECT_EQ(text(ALWAYS_MONITOR_OBJ_CHANNEL), names[c.seen.back()]);
    }
}

TEST_F(Tour, PausedStaysOnItsInputAndStillStartsNewSegments)
{
    inputs(0, 0, 0);
    enter(10);
    to_mid(10);
    next_segment(10);
    EXPECT_EQ(board_avswitch_decoder_input(), 2);
    EXPECT_EQ(text(ALWAYS_MONITOR_OBJ_CHANNEL), "Door2");
    lv_obj_t *pause = scr_obj(ALWAYS_MONITOR_OBJ_PAUSE);
    click(pause);
    EXPECT_EQ(always_monitor_tour_running_get(), 0);
    EXPECT_TRUE(lv_obj_get_state(pause, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    board_i2c_log_clear();
    next_segment(10);
    EXPECT_EQ(board_avswitch_decoder_input(), 2);
    // The input was closed and opened again for the new segment.
    EXPECT_FALSE(board_i2c_log().empty());
    click(pause);
    EXPECT_EQ(always_monitor_tour_running_get(), 1);
    next_segment(10);
    EXPECT_EQ(board_avswitch_decoder_input(), 3);
    EXPECT_EQ(text(ALWAYS_MONITOR_OBJ_CHANNEL), "CCTV1");
}

TEST_F(Tour, CountdownPerPeriodAndLanguage)
{
    struct Case {
        int period, language;
        const char *first, *after3;
    };
    const Case cases[] = {{10, 0, "00:10 s", "00:07 s"}, {30, 0, "00:30 s", "00:27 s"}, {60, 2, "01:00 c.", "00:57 c."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        u().language = uint8_t(c.language);
        enter(c.period);
        EXPECT_EQ(text(ALWAYS_MONITOR_OBJ_COUNTDOWN), c.first);
        gui_harness_run(3000);
        EXPECT_EQ(text(ALWAYS_MONITOR_OBJ_COUNTDOWN), c.after3);
    }
    u().language = 0;
}

// The end of a segment is one pass of the clock: the clip stopped, 500 ms, the input closed,
// 300 ms, the next one opened and its capture started. Nothing else of the screen runs in
// between (the old segment's capture task cannot start a clip on the closing input).
TEST_F(Tour, SegmentEndSwitchesInOnePassAfterItsWaits)
{
    inputs(0, 0, 0);
    enter(10);
    gui_harness_run(10500, LONG_STEP_MS);
    ASSERT_EQ(text(ALWAYS_MONITOR_OBJ_COUNTDOWN), "00:00 s");
    EXPECT_EQ(board_avswitch_decoder_input(), 1);
    for (int i = 0; i < 2000 && text(ALWAYS_MONITOR_OBJ_COUNTDOWN) == "00:00 s"; i++) {
        uint64_t before = board_mono_us();
        gui_harness_run(1);
        if (text(ALWAYS_MONITOR_OBJ_COUNTDOWN) == "00:00 s")
            continue;
        // The pass that reloaded the countdown.
        EXPECT_GE(board_mono_us() - before, 801'000u);
        EXPECT_EQ(board_avswitch_decoder_input(), 2);
        EXPECT_EQ(text(ALWAYS_MONITOR_OBJ_CHANNEL), "Door2");
        EXPECT_EQ(text(ALWAYS_MONITOR_OBJ_COUNTDOWN), "00:10 s");
        return;
    }
    FAIL() << "the segment did not end";
}

// The dialog's choice is the period, as it is given.
TEST_F(Tour, PeriodIsTakenAsTheDialogGivesIt)
{
    for (int period : {10, 30, 60, 0}) {
        SCOPED_TRACE(period);
        always_monitor_period_set(period);
        EXPECT_EQ(always_monitor_period_get(), period);
    }
    always_monitor_period_set(ALWAYS_MONITOR_PERIOD_DEFAULT_S);
}

TEST_F(Tour, HoldsTheBusWhileItRunsAndReleasesItOnLeaving)
{
    inputs(OFF, OFF, OFF);
    enter(60);
    gui_harness_run(300);
    EXPECT_EQ(frames(), (std::vector<bus_frame_t>{{1, 255, CMD_DATA_BUSY}}));
    gui_harness_run(30000, LONG_STEP_MS);
    EXPECT_EQ(frames(), (std::vector<bus_frame_t>{{1, 255, CMD_DATA_BUSY_NORMAL}}));
    click(bar_obj(ALWAYS_MONITOR_OBJ_BACK));
    EXPECT_EQ(cur_layout_get(), &layout_home);
    gui_harness_run(300);
    EXPECT_EQ(frames(), (std::vector<bus_frame_t>{{1, 255, CMD_DATA_RELEASE}}));
    EXPECT_EQ(monitor_is_open(), 0);
    EXPECT_EQ(board_avswitch_decoder_input(), 0);
}

// The tour's bars over the picture's place (black here: no video on this board): a PNG in the
// build folder; the top bar and the two buttons are drawn, the rest is the video key.
TEST_F(Tour, Screenshot)
{
    enter(10);
    click(scr_obj(ALWAYS_MONITOR_OBJ_PAUSE));
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/monitor_tour_en.png"));
    EXPECT_EQ(gui_harness_pixel(640, 400) & 0xFFFFFF, 0u);
}

TEST_F(Tour, DoorLinesFollowTheDoorInputWithThePowerOption)
{
    inputs(0, OFF, OFF);
    for (int power : {0, 1}) {
        SCOPED_TRACE(power);
        u().door1_power_mode = uint8_t(power);
        u().door2_power_mode = uint8_t(power);
        enter(10);
        gui_harness_run(200);
        EXPECT_EQ(door1_line_open_get(), power);
        EXPECT_EQ(door2_line_open_get(), 0);
        to_mid(10);
        next_segment(10);
        EXPECT_EQ(board_avswitch_decoder_input(), 2);
        EXPECT_EQ(door1_line_open_get(), 0);
        EXPECT_EQ(door2_line_open_get(), power);
        click(bar_obj(ALWAYS_MONITOR_OBJ_BACK));
        EXPECT_EQ(door2_line_open_get(), 0);
    }
}

}  // namespace
