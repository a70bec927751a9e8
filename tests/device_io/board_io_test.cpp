// Board I/O through the board's GPIO model: line set-up, door calls, alarms, relays, power
// rules, audio presets, volume lines and the backlight.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "board_io.h"
#include "clock_service.h"
#include "io_fixture.h"
#include "layout/layout_close.h"
#include "monitor_channel.h"

namespace {

// Drives the board I/O calls against simulated GPIO lines, PWM files and a settable clock, then
// checks line levels, return values, printed text and posted events. Detection tests fix a time
// origin, schedule input edges relative to it, run polling passes up to a given moment and read
// the recorded event codes. The settings from ud(), the recorded doubles() and the line levels are
// shared by the rows of a table, so loops put back what an earlier row may have changed. The line
// set-up comes before detection starts, and edges are scheduled after that, since their times
// build on t0_.
class BoardIoTest : public IoTest {
protected:
    void SetUp() override
    {
        IoTest::SetUp();
        // Motion detection and the power options can turn a power-off request into a no-op, so
        // they are cleared before the line set-up. Unit 0 is the one that posts door and alarm
        // events; the extension cases set another id.
        ud().motion_enable = 0;
        ud().door1_power_mode = 0;
        ud().door2_power_mode = 0;
        ud().unit_id = 0;
        gpio_lines_init();
    }
    // Runs the detection thread's passes until the manual clock reaches t0 + ms.
    void run_until(uint64_t ms)
    {
        // The loop ends because a pass itself moves the manual clock on. Without
        // manual_clock(true) from start_detection() it would depend on real time. It may stop
        // slightly past the target, so expected edges keep a distance from the end of the run.
        while (board_mono_ms() < t0_ + ms)
            gpio_det_poll();
    }
    void start_detection()
    {
        // The clock has to be manual before t0_ is taken, or the offsets of the edges would count
        // from another time base. Reading the input levels last gives detection its starting
        // point: what counts afterwards is a change from these levels.
        manual_clock(true);
        t0_ = board_mono_ms();
        gpio_det_levels_init();
    }
    std::vector<int> codes() const
    {
        // Keeps the order of posting, so a comparison checks sequence and number as well as the
        // codes. The other event fields are dropped here.
        std::vector<int> out;
        for (const auto &e : doubles().events)
            out.push_back(e.code);
        return out;
    }
    uint64_t t0_ = 0;
};

using LineLevels = std::map<int, int>;  // line -> 0/1

// Uses EXPECT, so one wrong line does not hide the others; the text in what names the table row,
// as many rows check the same lines.
void expect_levels(const LineLevels &want, const std::string &what)
{
    for (auto [line, level] : want)
        EXPECT_EQ(board_gpio_level(line), level) << what << ": gpio" << line;
}

TEST_F(BoardIoTest, LinesAfterInit)
{
    // {line, direction, level, pull}
    struct row_t {
        int line;
        const char *dir;
        int level;
        int pull;
    };
    // The inputs 33, 90, 94 and 95 have pull 0, while the outputs all have pull 1.
    const row_t rows[] = {
        {11, "out", 1, 1}, {13, "out", 0, 1}, {33, "in", 0, 0},  {34, "out", 1, 1}, {38, "out", 0, 1},
        {40, "out", 1, 1}, {49, "out", 1, 1}, {71, "out", 0, 1}, {72, "out", 0, 1}, {73, "out", 0, 1},
        {74, "out", 1, 1}, {75, "out", 1, 1}, {76, "out", 0, 1}, {77, "out", 0, 1}, {78, "out", 0, 1},
        {79, "out", 0, 1}, {80, "out", 0, 1}, {81, "out", 0, 1}, {82, "out", 0, 1}, {85, "out", 0, 1},
        {87, "out", 0, 1}, {88, "out", 0, 1}, {89, "out", 0, 1}, {90, "in", 0, 0},  {91, "out", 0, 1},
        {92, "out", 0, 1}, {94, "in", 0, 0},  {95, "in", 0, 0},  {96, "out", 1, 1}, {97, "out", 1, 1},
        {98, "out", 0, 1},
    };
    // Ties the table to the model's line list: a line added to the board without a row here fails
    // the test instead of going unchecked.
    ASSERT_EQ(std::size(rows), board_gpio_lines().size());
    for (const row_t &r : rows) {
        EXPECT_EQ(board_gpio_direction(r.line), r.dir) << "gpio" << r.line;
        EXPECT_EQ(board_gpio_level(r.line), r.level) << "gpio" << r.line;
        EXPECT_EQ(board_gpio_pull(r.line), r.pull) << "gpio" << r.line;
    }
}

struct edge_t {
    int line;
    uint64_t at_ms;
    int level;
};

// The expected events are codes in posting order: 0 for a call at door 1 and 1 for door 2. An
// empty list means that the presses must be swallowed.
struct call_case_t {
    const char *name;
    int unit_id;
    std::vector<edge_t> edges;
    uint64_t run_ms;
    std::vector<int> events;
};

// A press counts when it is stable for about 10 ms and lies more than 3 s after both the door's
// power-off stamp and its last call. With a first call at 4000, a press at 6000 is 2 s later and
// dropped, while one at 7500 is 3.5 s later and gives a second event. The guard is kept per door:
// door 2 pressed 300 ms after door 1 still posts.
TEST_F(BoardIoTest, DoorCallDebounceAndGuards)
{
    // The power-off stamp of the line set-up lies more than 3 s back when calls start (4 s).
    const call_case_t cases[] = {
        {"held 5 s gives one call", 0, {{33, 4000, 1}, {33, 9000, 0}}, 10000, {0}},
        {"shorter than 10 ms gives none", 0, {{33, 4000, 1}, {33, 4005, 0}}, 5000, {}},
        {"second press after 2 s is guarded", 0, {{33, 4000, 1}, {33, 4200, 0}, {33, 6000, 1}, {33, 6200, 0}}, 7000, {0}},
        {"second press after 3.5 s counts",
         0,
         {{33, 4000, 1}, {33, 4200, 0}, {33, 7500, 1}, {33, 7700, 0}},
         8000,
         {0, 0}},
        {"door 2 posts event 1", 0, {{90, 4000, 1}, {90, 4500, 0}}, 5000, {1}},
        {"both doors, each once", 0, {{33, 4000, 1}, {90, 4300, 1}, {33, 4600, 0}, {90, 4900, 0}}, 5000, {0, 1}},
        {"extension posts nothing", 1, {{33, 4000, 1}, {33, 4500, 0}, {90, 5000, 1}}, 6000, {}},
    };
    for (const call_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        doubles_reset();
        // Both inputs go low before the start levels are read; a line left high by the previous
        // row would otherwise hide the next rising edge.
        board_gpio_input_set(33, 0);
        board_gpio_input_set(90, 0);
        ud().unit_id = uint8_t(c.unit_id);
        // The clock turns manual before the line set-up so that the power-off stamp and the press
        // times share one time base. A press at 4000 is then clear of the 3 s guard.
        manual_clock(true);
        gpio_lines_init();  // stamps the doors' power-off time now
        start_detection();
        for (const edge_t &e : c.edges)
            board_gpio_input_at(e.line, t0_ + e.at_ms, e.level);
        run_until(c.run_ms);
        EXPECT_EQ(codes(), c.events);
        // Compares the whole record with one built from its own code, which checks that the two
        // remaining fields are 0.
        for (const auto &e : doubles().events)
            EXPECT_EQ(e, (gui_event_rec_t{e.code, 0, 0}));
    }
}

TEST_F(BoardIoTest, DoorCallAfterPowerOff)
{
    start_detection();
    run_until(4000);
    // Stamps the power-off at about 4000. The press at 5000 comes 1 s later and is ignored; the
    // one at 7500 comes 3.5 s later and is taken.
    door1_power_set(0);  // the door station was just switched off
    board_gpio_input_at(33, t0_ + 5000, 1);
    board_gpio_input_at(33, t0_ + 5200, 0);
    board_gpio_input_at(33, t0_ + 7500, 1);
    board_gpio_input_at(33, t0_ + 7700, 0);
    run_until(8000);
    EXPECT_EQ(codes(), std::vector<int>{0});  // only the press 3.5 s after power-off

    // While motion detection watches door 1 an "off" request is ignored and stamps nothing.
    doubles_reset();
    ud().motion_enable = 1;
    ud().motion_channel = 0;
    door1_power_set(0);
    // 4.5 s after the call taken at 7500, so the repeat guard does not hold this press back.
    board_gpio_input_at(33, t0_ + 12000, 1);
    board_gpio_input_at(33, t0_ + 12200, 0);
    run_until(13000);
    EXPECT_EQ(codes(), std::vector<int>{0});
}

TEST_F(BoardIoTest, DoorCallGuardAcrossTheLowWordWrap)
{
    manual_clock(true);
    // Put the wall clock some 3.5 s before its millisecond count's low 32 bits wrap, so the
    // first call is taken before the wrap and the next presses come after it.
    const uint64_t wrap = uint64_t(1) << 32;
    // Rounds up to the next multiple of 2^32 and steps back 3500 ms. The wall clock is set in
    // whole seconds, so the division can move the start up to 999 ms earlier, which leaves 3.5 to
    // 4.5 s before the wrap. The assertion below allows 5 s for this reason.
    uint64_t target_ms = (time_ms_get() / wrap + 1) * wrap - 3500;
    board_wall_set(int64_t(target_ms / 1000));
    ASSERT_GT(uint32_t(time_ms_get()), uint32_t(wrap - 5000));
    gpio_lines_init();
    start_detection();
    // 3100 is a narrow choice: more than 3 s after the power-off stamp from the line set-up, yet
    // still before the wrap at 3500 or later.
    board_gpio_input_at(33, t0_ + 3100, 1);  // before the wrap
    board_gpio_input_at(33, t0_ + 3300, 0);
    board_gpio_input_at(33, t0_ + 5300, 1);  // 2.2 s later, after the wrap: guarded
    board_gpio_input_at(33, t0_ + 5500, 0);
    board_gpio_input_at(33, t0_ + 6700, 1);  // 3.6 s after the first: a new call
    board_gpio_input_at(33, t0_ + 6900, 0);
    run_until(3200);
    // Proves that the first call was taken before the wrap. If this fails, the rest of the run no
    // longer tests a guard interval that spans it.
    ASSERT_GT(uint32_t(time_ms_get()), uint32_t(wrap - 2000));
    run_until(7500);
    EXPECT_EQ(codes(), (std::vector<int>{0, 0}));
}

// The last call's stamp is 0 until a call is taken, and 0 is no time: the first press counts
// even when the clock's low 32 bits lie within 3 s of zero.
TEST_F(BoardIoTest, FirstCallJustAfterTheLowWordWrapIsTaken)
{
    manual_clock(true);
    const uint64_t wrap = uint64_t(1) << 32;
    // The start lies 1 to 2 s before the wrap once cut to whole seconds. A press at 3500 is then
    // past the 3 s power-off guard, while the low word has only reached about 1500 to 2500, close
    // enough to 0 to be mistaken for a repeat of a call stamped 0.
    uint64_t target_ms = (time_ms_get() / wrap + 1) * wrap - 1000;
    board_wall_set(int64_t(target_ms / 1000));
    gpio_lines_init();  // the power-off stamp, before the wrap
    start_detection();
    board_gpio_input_at(33, t0_ + 3500, 1);
    board_gpio_input_at(33, t0_ + 3700, 0);
    run_until(3600);
    // Checks the premise: the low word is still below the 3 s guard interval just after the press.
    ASSERT_LT(uint32_t(time_ms_get()), 3000u);
    run_until(4000);
    EXPECT_EQ(codes(), (std::vector<int>{0}));
}

// A pass reads each line once: a line that cannot be read says so once per pass.
TEST_F(BoardIoTest, UnreadableLineIsReadOncePerPass)
{
    // Both alarms are disarmed so that the captured text comes from the door line alone.
    ud().alarm1_armed = 0;
    ud().alarm2_armed = 0;
    start_detection();
    // Removing the value file makes reads of gpio33 fail. The exact match on the output below
    // would catch a second read in the same pass, and the empty event list shows that a failed
    // read is not taken for a press.
    ASSERT_EQ(std::remove(board_path("/sys/class/gpio/gpio33/value").c_str()), 0);
    testing::internal::CaptureStdout();
    gpio_det_poll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gpio33  open failed \n");
    EXPECT_TRUE(codes().empty());
}

// The thread reads the inputs, waits 2 s and says it runs, without a line end.
TEST_F(BoardIoTest, DetectionThreadSaysItRuns)
{
    // The threadsafe style runs the test binary anew for the child process, which suits a test
    // that starts a thread. The pattern's closing [asleep] right after the asterisks shows that no
    // line end follows the message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(thread_start_output_exit(
                    [] {
                        pthread_t t;
                        pthread_create(&t, nullptr, gpio_det_task, nullptr);
                    },
                    2000),
                ::testing::ExitedWithCode(0),
                "\\*\\*\\*\\*\\* gpio detection task create sccess ! \\*\\*\\*\\*\\*\\[asleep\\]$");
}

struct alarm_case_t {
    const char *name;
    int unit_id;
    int armed1, armed2;
    std::vector<edge_t> edges;
    std::vector<int> events;
};

// Alarms are posted on a rise to high, as code 2 for input 1 and 3 for input 2. In the repeated
// case the fall at 300 posts nothing and the rise at 500 posts again, 400 ms after the first, so
// the 3 s guard of the door calls does not apply here.
TEST_F(BoardIoTest, AlarmInputs)
{
    const alarm_case_t cases[] = {
        {"armed input goes high", 0, 1, 0, {{94, 100, 1}}, {2}},
        {"10 ms glitch is not an alarm", 0, 1, 0, {{94, 105, 1}, {94, 115, 0}}, {}},
        {"high, low, high: two alarms", 0, 1, 0, {{94, 100, 1}, {94, 300, 0}, {94, 500, 1}}, {2, 2}},
        {"input 2", 0, 0, 1, {{95, 100, 1}}, {3}},
        {"disarmed input posts nothing", 0, 0, 0, {{94, 100, 1}, {95, 100, 1}}, {}},
        {"extension posts nothing", 1, 1, 1, {{94, 100, 1}, {95, 100, 1}}, {}},
    };
    for (const alarm_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        doubles_reset();
        // Rows end with an input still high, so both go low before start_detection() reads the
        // start levels; otherwise the next row's rise would be no change.
        board_gpio_input_set(94, 0);
        board_gpio_input_set(95, 0);
        ud().unit_id = uint8_t(c.unit_id);
        ud().alarm1_armed = uint8_t(c.armed1);
        ud().alarm2_armed = uint8_t(c.armed2);
        start_detection();
        for (const edge_t &e : c.edges)
            board_gpio_input_at(e.line, t0_ + e.at_ms, e.level);
        run_until(1000);
        EXPECT_EQ(codes(), c.events);
    }
}

// An input that rose while disarmed is not forgotten: arming it with the sensor already active
// raises the alarm at once, with no new edge needed.
TEST_F(BoardIoTest, AlarmArmedWhileHigh)
{
    ud().alarm1_armed = 0;
    start_detection();
    board_gpio_input_at(94, t0_ + 100, 1);
    run_until(500);
    EXPECT_TRUE(codes().empty());
    ud().alarm1_armed = 1;  // the first poll now sees a change from the low level it knew
    run_until(600);
    EXPECT_EQ(codes(), std::vector<int>{2});
}

TEST_F(BoardIoTest, PauseWaitsOneSecond)
{
    start_detection();
    gpio_det_pause = 1;
    uint64_t before = board_mono_ms();
    gpio_det_poll();
    // One second of pause plus 10 ms spent in the rest of the same call. The pass clears the flag
    // itself, so a request holds detection for one pass and needs no matching resume.
    EXPECT_EQ(board_mono_ms() - before, 1010u);
    EXPECT_EQ(gpio_det_pause.load(), 0);
}

TEST_F(BoardIoTest, LockRelays)
{
    EXPECT_EQ(door_lock_relay_set(1, 1), 1);
    EXPECT_EQ(door_lock_relay_set(2, 1), 1);
    EXPECT_EQ(door_lock_relay_set(3, 1), 0);
    gate_relay_set(1);
    expect_levels({{87, 1}, {88, 1}, {13, 1}}, "relays on");
    door_lock_relay_release_all();
    expect_levels({{87, 0}, {88, 0}, {13, 1}}, "released");
    EXPECT_TRUE(doubles().bus_sends.empty());

    // With a unit id other than 0 the same calls also leave one message on the bus, whereas unit 0
    // above sent none.
    ud().unit_id = 2;
    door_lock_relay_set(1, 1);
    door_lock_relay_release_all();
    expect_levels({{87, 0}}, "extension released");
    EXPECT_EQ(doubles().bus_sends, (std::vector<std::pair<int, int>>{{1, 0xE1}}));
}

struct power_case_t {
    const char *name;
    int motion_enable, motion_channel, power_mode;
    bool standby_shown;
    int before;  // line level before the request
    int request;
    int after;
};

// A power-on request is carried out in each row that makes one, whatever the settings. A power-off
// is ignored when the door's power option is set, or when motion detection is enabled on that
// door's own channel. The row that starts low and stays low shows that ignoring a request does not
// switch the power on.
TEST_F(BoardIoTest, DoorPowerRules)
{
    const power_case_t cases[] = {
        {"on", 0, 0, 0, false, 0, 1, 1},
        {"off", 0, 0, 0, false, 1, 0, 0},
        {"off ignored while motion watches door 1", 1, 0, 0, false, 1, 0, 1},
        {"off ignored leaves low low", 1, 0, 0, false, 0, 0, 0},
        {"on while motion watches door 1", 1, 0, 0, false, 0, 1, 1},
        {"kept on by the power option", 0, 0, 1, false, 1, 0, 1},
        {"motion on another camera does not keep it", 1, 2, 0, false, 1, 0, 0},
        {"standby without motion on door 1", 1, 1, 0, true, 1, 0, 0},
        {"motion disabled: standby alone keeps nothing", 0, 0, 0, true, 1, 0, 0},
    };
    for (const power_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        ud().motion_enable = uint8_t(c.motion_enable);
        ud().motion_channel = uint8_t(c.motion_channel);
        ud().door1_power_mode = uint8_t(c.power_mode);
        ud().door2_power_mode = uint8_t(c.power_mode);
        doubles().current_layout = c.standby_shown ? &layout_close : &layout_other;
        // Forces the start level of the power line so that a row does not depend on the result of
        // the one before it.
        board_gpio_input_set(91, c.before);
        door1_power_set(c.request);
        EXPECT_EQ(board_gpio_level(91), c.after);
    }
    // Door 2 follows its own motion channel (1).
    ud().motion_enable = 1;
    ud().motion_channel = 1;
    ud().door2_power_mode = 0;
    doubles().current_layout = &layout_close;
    // Starts low so that the first request visibly raises the line; the off request that follows
    // must leave it high, even with the standby layout shown.
    board_gpio_input_set(92, 0);
    door2_power_set(1);
    EXPECT_EQ(board_gpio_level(92), 1);
    door2_power_set(0);
    EXPECT_EQ(board_gpio_level(92), 1);
}

TEST_F(BoardIoTest, CameraPowerRules)
{
    struct row_t {
        int motion_enable, motion_channel;
        int cctv;
        int after_off;
    };
    const row_t rows[] = {{0, 2, 1, 0}, {1, 2, 1, 1}, {1, 3, 1, 0}, {1, 3, 2, 1}, {1, 2, 2, 0}};
    for (const row_t &r : rows) {
        ud().motion_enable = uint8_t(r.motion_enable);
        ud().motion_channel = uint8_t(r.motion_channel);
        int line = r.cctv == 1 ? 34 : 40;
        board_gpio_input_set(line, 1);
        (r.cctv == 1 ? cctv1_power_set : cctv2_power_set)(0);
        EXPECT_EQ(board_gpio_level(line), r.after_off) << "cctv" << r.cctv << " motion " << r.motion_channel;
    }
}

TEST_F(BoardIoTest, VolumeLines)
{
    struct row_t {
        int level;
        int ret;
        int amp;        // amplifier line after the call
        int first, second;  // volume lines (-1: unchanged from 1, 1)
    };
    // The two volume lines carry level - 1 in inverted binary, the first line being the low bit.
    // Level 3 gives 2, binary 10, so the first line is 1 and the second 0. Level 0 drops the
    // amplifier line and leaves the volume lines alone; a level out of range returns 0 and changes
    // none of the three.
    const row_t ring[] = {{1, 1, 1, 1, 1}, {2, 1, 1, 0, 1}, {3, 1, 1, 1, 0}, {4, 1, 1, 0, 0}, {0, 1, 0, -1, -1}, {5, 0, 1, -1, -1}};
    for (const row_t &r : ring) {
        // All three lines start high, which is why -1 in a row is checked as 1 below.
        board_gpio_input_set(74, 1);
        board_gpio_input_set(73, 1);
        board_gpio_input_set(75, 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ring_output_gpio_ctrl_volume(r.level), r.ret) << "ring " << r.level;
        std::string out = testing::internal::GetCapturedStdout();
        expect_levels({{75, r.amp}, {74, r.first < 0 ? 1 : r.first}, {73, r.second < 0 ? 1 : r.second}},
                      "ring " + std::to_string(r.level));
        // The lines as they stand, without line ends.
        EXPECT_EQ(out, r.level == 0 ? "close volume" : r.level == 5 ? "ring output volume setting failed 5" : "");
    }
    // Same coding as for the ring, but with 71 as the first line and 72 as the second. Unlike the
    // ring call, this one prints the level for each accepted value, 0 included.
    const row_t talk[] = {{1, 1, 1, 1, 1}, {2, 1, 1, 0, 1}, {3, 1, 1, 1, 0}, {4, 1, 1, 0, 0}, {0, 1, 0, -1, -1}, {-1, 0, 1, -1, -1}};
    for (const row_t &r : talk) {
        board_gpio_input_set(71, 1);
        board_gpio_input_set(72, 1);
        board_gpio_input_set(76, 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(talk_output_gpio_ctrl_volume(r.level), r.ret) << "talk " << r.level;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  r.ret ? "volume level " + std::to_string(r.level) : "talk output volume setting failed -1");
        expect_levels({{76, r.amp}, {71, r.first < 0 ? 1 : r.first}, {72, r.second < 0 ? 1 : r.second}},
                      "talk " + std::to_string(r.level));
    }
}

struct preset_case_t {
    const char *name;
    std::function<void()> call;
    LineLevels want;
};

TEST_F(BoardIoTest, AudioPresets)
{
    // Two different volumes show which setting a preset uses: talking to a door must give level 2
    // (71 low, 72 high) and intercom talk level 3 (71 high, 72 low).
    ud().talk_volume = 2;
    ud().intercom_talk_volume = 3;
    const preset_case_t cases[] = {
        {"talk door 1",
         [] { audio_route_talk_set(0); },
         {{80, 1}, {79, 0}, {77, 1}, {78, 1}, {76, 1}, {49, 0}, {75, 1}, {71, 0}, {72, 1}, {85, 0}, {11, 0}}},
        {"talk door 2", [] { audio_route_talk_set(1); }, {{80, 0}, {79, 1}, {77, 1}, {78, 1}, {85, 0}, {11, 0}}},
        {"intercom talk",
         [] { audio_route_talk_set(2); },
         {{80, 0}, {79, 0}, {77, 1}, {78, 1}, {76, 1}, {49, 0}, {75, 1}, {71, 1}, {72, 0}, {85, 1}, {11, 0}}},
        {"idle",
         [] { audio_route_talk_set(9); },
         {{80, 0}, {79, 0}, {77, 0}, {78, 0}, {76, 0}, {49, 1}, {75, 0}, {85, 1}, {11, 1}}},
        {"tone to door 1", [] { audio_route_tone_to_door(0, 1); }, {{75, 1}, {97, 0}, {78, 1}, {80, 1}, {79, 0}, {77, 1}}},
        {"tone to door 2", [] { audio_route_tone_to_door(1, 1); }, {{75, 1}, {97, 0}, {78, 1}, {80, 0}, {79, 1}, {77, 1}}},
        {"tone to no door", [] { audio_route_tone_to_door(3, 1); }, {{75, 1}, {97, 0}, {78, 1}, {80, 0}, {79, 0}, {77, 0}}},
        {"tone off", [] { audio_route_tone_to_door(0, 0); }, {{75, 0}, {97, 1}, {78, 0}, {80, 1}, {77, 1}}},
        {"phone-app view", [] { audio_route_app_view_set(); }, {{75, 0}, {49, 0}, {97, 1}, {71, 0}, {72, 1}, {76, 0}}},
        {"recorder on door 2",
         [] {
             monitor_channel_set(2);
             record_audio_route_set(1);
         },
         {{96, 0}, {79, 1}, {80, 0}, {77, 1}, {78, 1}}},
        {"recorder off", [] { record_audio_route_set(0); }, {{96, 1}, {77, 0}, {78, 0}}},
        {"door 1 audio connect", [] { door_audio_connect(0); }, {{77, 1}, {80, 1}, {79, 0}}},
    };
    for (const preset_case_t &c : cases) {
        // Puts the lines back to their start-up levels, so a preset is judged by its own changes
        // and not by those of the row before. Lines missing from a row's map are not checked.
        gpio_lines_init();
        c.call();
        expect_levels(c.want, c.name);
    }
    // Undoes the recorder row, which selects channel 2, so that the choice does not carry over.
    monitor_channel_set(0);
}

TEST_F(BoardIoTest, Backlight)
{
    // The duty runs from 5000 at level 0 to the full period of 65536 at 100: 5000 + level * 60536
    // / 100, with the fraction cut. Level 50 gives 5000 + 30268 = 35268, and level 1 gives 5000 +
    // 605 = 5605. Level 0 therefore still has a duty above zero; switching off is a separate call.
    const std::pair<int, long> rows[] = {{100, 65536}, {0, 5000}, {50, 35268}, {1, 5605}};
    for (auto [level, duty] : rows) {
        EXPECT_EQ(backlight_level_set(level), 1);
        EXPECT_EQ(board_pwm_get(2, 0, "period"), 65536);
        EXPECT_EQ(board_pwm_get(2, 0, "duty_cycle"), duty) << "level " << level;
    }
    backlight_enable(1);
    EXPECT_EQ(board_pwm_get(2, 0, "enable"), 1);
    backlight_enable(0);
    EXPECT_EQ(board_pwm_get(2, 0, "enable"), 0);
}

// A sensor is ready while its input is low. A line that cannot be read counts as not ready, and
// the failure is printed.
TEST_F(BoardIoTest, AlarmSensorReady)
{
    board_gpio_input_set(94, 0);
    board_gpio_input_set(95, 1);
    EXPECT_EQ(alarm_sensor1_ready(), 1);
    EXPECT_EQ(alarm_sensor2_ready(), 0);
    std::remove(board_path("/sys/class/gpio/gpio94/value").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(alarm_sensor1_ready(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("gpio94  open failed"), std::string::npos);
}

TEST_F(BoardIoTest, DecoderResetPulse)
{
    manual_clock(true);
    // Takes in the present levels before the history is cleared, so the list below holds just the
    // changes made by the pulse.
    board_gpio_sample();
    board_gpio_history_clear();
    uint64_t before = board_mono_ms();
    tp9950_reset_pulse();
    // The line goes high, low and high again, ending in the released state; the whole sequence
    // takes 30 ms on the manual clock.
    EXPECT_EQ(board_gpio_history_of(98), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(board_mono_ms() - before, 30u);
    EXPECT_EQ(tp9950_reset_released(), 1);
    tp9950_reset_hold();
    EXPECT_EQ(tp9950_reset_released(), 0);
}

// Failures are reported by a return of 0, and most also by a text, which is compared literally,
// including its spelling and spaces. A PWM channel that already exists counts as success and
// prints nothing.
TEST_F(BoardIoTest, SysfsFailures)
{
    struct row_t {
        const char *name;
        std::function<int()> call;
        int ret;
        const char *message;
    };
    // A value no line can have; it shows that a failed read does not write to the caller's
    // variable.
    int untouched = 77;
    const row_t rows[] = {
        {"level set on a missing line", [] { return gpio_level_set(5, 2); }, 0, "gpio5 set value open failed \n"},
        {"level get on a missing line", [&] { return gpio_level_get(5, &untouched); }, 0, "gpio5  open failed \n"},
        {"direction on a missing line",
         [] {
             std::remove(board_path("/sys/class/gpio/export").c_str());
             return gpio_direction_set(5, 1);
         },
         0,
         "export gpio5 failed \nexport gpio5 faild \n"},
        {"PWM chip missing", [] { return pwm_export(7, 0); }, 0, "No device was found "},
        {"PWM channel present", [] { return pwm_export(2, 0); }, 1, ""},
        {"PWM write to a missing channel", [] { return pwm_period_set(2, 5, 1); }, 0,
         "open /sys/class/pwm/pwmchip2/pwm5/period failed \n"},
        {"attribute missing", [] { return gpio_attr_write(33, "active_low", "1"); }, 0, ""},
        {"edge written", [] { return gpio_edge_set(33, 1); }, 0, ""},
    };
    for (const row_t &r : rows) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.call(), r.ret) << r.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message) << r.name;
    }
    EXPECT_EQ(untouched, 77);
    std::string edge;
    // The edge call returns 0 here although the edge is written, the same value as the failing
    // rows, so the proof of success is the file's content.
    board_read_file("/sys/class/gpio/gpio33/edge", edge);
    EXPECT_EQ(edge, "rising");
}

}  // namespace
