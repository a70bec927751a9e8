// The default handlers of door calls, alarms, the monitor key and the cloud commands, on a
// headless GUI with the manual clock: screens shown, bus commands, rings, relays and reports.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board_fixture.h"
#include "board_io.h"
#include "default_doubles.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout.h"
#include "layout_alarm.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor.h"
#include "layout_vamo.h"
#include "lvgl.h"
#include "monitor_channel.h"
#include "standby.h"
#include "unlock_release.h"
#include "user_data.h"
#include "vamo_api_double.h"

namespace {

// Line numbers are written out here rather than taken from the board code, so a test fails if a
// function drives another line than before. TONE_TO_DOOR_LINE is active low: 0 routes the tone to
// the door, 1 releases it.
constexpr int GATE_LINE = 13;
constexpr int DOOR1_LOCK_LINE = 87;
constexpr int DOOR2_LOCK_LINE = 88;
constexpr int RING_AMP_LINE = 75;
constexpr int TALK_AMP_LINE = 76;
constexpr int TALK_LED_LINE = 11;
constexpr int DOOR1_AUDIO_LINE = 80;
constexpr int DOOR2_AUDIO_LINE = 79;
constexpr int APP_TALK81_LINE = 81;
constexpr int APP_TALK82_LINE = 82;
constexpr int TONE_TO_DOOR_LINE = 97;

// Has to build the same text as the intercom_cmd_send double, address in decimal and command as
// two hex digits, because tests compare whole lines.
std::string bus(int address, int command)
{
    char s[32];
    snprintf(s, sizeof(s), "bus %d %02x", address, command);
    return s;
}

// Cloud reports are recorded by their own double, apart from calls(). A test can check the order
// within each list, but not between a bus command and a report.
std::vector<std::string> cloud_calls(const std::string &name)
{
    return vamo_api_double_lines(name);
}

bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A 24-bit colour as the RGB565 panel shows it.
uint32_t on_panel(uint32_t rgb)
{
    // Keeps the top 5, 6 and 5 bits of red, green and blue, then fills the low bits by repeating
    // the high ones. For 0xB0B0B0 red and blue become 22 and then 22*8 + 5 = 181 (0xB5), green
    // becomes 44 and then 44*4 + 2 = 178 (0xB2), so the result is 0xB5B2B5.
    uint32_t r = (rgb >> 19) & 0x1F, g = (rgb >> 10) & 0x3F, b = (rgb >> 3) & 0x1F;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// Counts LVGL tasks by their callback. The handle getters show one task at most, so this is how a
// test finds a second timer, or one still alive after its handle was cleared.
int tasks_alive(lv_task_cb_t cb)
{
    int n = 0;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        n += t->task_cb == cb;
    return n;
}

// Starts each test on the home screen as unit 0 (the master), at home, with the bus free and no
// calls recorded. The board's file tree, the GUI and the settings are real code, while the bus,
// player, monitor path and cloud are doubles.
class DefaultTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board_io_setup();
        board_mkdirs("/app/data");
        // The app's files have to be in the device tree before the GUI harness starts.
        install("/app/app/rom.bin");
        install("/app/app/sat_dax.ttf");
        user_data_reset();
        ASSERT_EQ(gui_harness_start(), 1);
        gpio_lines_init();
        doubles_clear();
        vamo_api_double_reset();
        layout_default_reset();
        alarm_door_call_flag_set(0);
        intercom_busy_set(0);
        language_current_set(0);
        // The two doors get different rings (5 and 6) and unlock times (3 and 5 s), so a handler
        // that takes the other door's setting is caught. ring_volume 3 is the level that shows up
        // as 100 in the recorded rings.
        user_data_t &u = ud();
        u.unit_id = 0;
        u.home_mode = 1;
        u.ring_volume = 3;
        u.ring_time = 30;
        u.door1_ring_index = 5;
        u.door2_ring_index = 6;
        u.user_ring_enable = 0;
        u.nobody_home_reminder = 1;
        u.door1_unlock_time = 3;
        u.door2_unlock_time = 5;
        layout_switch(&layout_home);
        // Has to come last: the resets and the screen switch above may record calls of their own,
        // and many tests compare the whole list.
        calls().clear();
    }
    void TearDown() override
    {
        gui_harness_stop();
        BoardTest::TearDown();
    }
    // Copies a file of the built image to the same path in the test's device tree, making its
    // directories and replacing a copy left there.
    void install(const char *device_path)
    {
        std::filesystem::path src = std::string(MONITOR_BINARY_DIR) + "/image" + device_path;
        std::filesystem::path dst = board_path(device_path);
        std::filesystem::create_directories(dst.parent_path());
        std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    }
    static user_data_t &ud() { return *user_data_get(); }
    // The settings file as stored.
    static user_data_t stored()
    {
        // user_data_init loads the file over the settings in memory, so these are saved first and
        // put back afterwards. The result shows what really was written, and values a test changed
        // without saving survive the check.
        user_data_t copy = *user_data_get();
        user_data_init();
        user_data_t file = *user_data_get();
        *user_data_get() = copy;
        return file;
    }
};

// ---- the handlers behind the GUI event queue -----------------------------------------------

TEST_F(DefaultTest, GuiEventsReachTheDefaultHandlers)
{
    // Installed as the start-up task installs them.
    gui_event_register_door1_call(layout_door1_call_default);
    gui_event_register_door2_call(layout_door2_call_default);
    gui_event_register_alarm1(layout_alarm1_trigger_default);
    gui_event_register_alarm2(layout_alarm2_trigger_default);
    gui_event_register_cloud(vamo_event_cmd_dispatch);
    gui_event_register_key2(layout_button_monitor_default);

    // Each event is sent and then handled while the harness runs the GUI, so the checks have to
    // come after gui_harness_run.
    gui_event_send(GUI_EVENT_KEY2, 0, 0);  // the monitor key
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
    EXPECT_EQ(calls(), std::vector<std::string>{bus(INTERCOM_ADDR_ALL, CMD_DATA_BUSY)});

    // A cloud event carries two numbers, the command and its argument; the other events here pass
    // 0 for both.
    gui_event_send(GUI_EVENT_CLOUD, vamo_event_cmd_gate_open, 1);
    gui_harness_run(100);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);

    gui_event_send(GUI_EVENT_ALARM2, 0, 0);
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_alarm);

    calls().clear();
    // What a door call does depends on the monitor state: during a talk it would send
    // CMD_INDOOR2_CALL. The monitor key above changed the state, so it goes back to idle to get
    // the CMD_DOOR2_CALL of a new call.
    monitor_state_set(MONITOR_STATE_IDLE);
    gui_event_send(GUI_EVENT_DOOR2_CALL, 0, 0);
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
    EXPECT_TRUE(has(calls(), bus(INTERCOM_ADDR_ALL, CMD_DOOR2_CALL)));

    // The handlers are registered globally and would stay for later tests in the same process. The
    // cloud handler takes two arguments and so has another type, which is why it is cleared
    // outside this list.
    for (auto reg : {gui_event_register_door1_call, gui_event_register_door2_call, gui_event_register_alarm1,
                     gui_event_register_alarm2, gui_event_register_key2})
        reg(nullptr);
    gui_event_register_cloud(nullptr);
}

// ---- door calls ----------------------------------------------------------------------------

TEST_F(DefaultTest, DoorCallAcrossHomeModeUnitAndAppView)
{
    struct Case {
        int home_mode;
        int unit;
        int pview;
        int talk;
    };
    // 3 home modes, 2 units and 3 view/talk pairs make 18 cases, run for both doors: 36 calls.
    // Talk without a view is left out of the pairs.
    std::vector<Case> cases;
    for (int mode : {0, 1, 2})
        for (int unit : {0, 1})
            for (auto [pview, talk] : {std::pair{0, 0}, {1, 0}, {1, 1}})
                cases.push_back({mode, unit, pview, talk});

    for (int door : {1, 2})
        for (const Case &c : cases) {
            SCOPED_TRACE("door " + std::to_string(door) + " mode " + std::to_string(c.home_mode) + " unit " +
                         std::to_string(c.unit) + " view " + std::to_string(c.pview) + " talk " +
                         std::to_string(c.talk));
            // Each case starts from nothing, since a call still ringing from the case before would
            // turn this one into a second press. doubles_clear comes after the switch and also
            // forgets the input, the busy flag and the peer.
            layout_default_reset();
            layout_switch(&layout_home);
            doubles_clear();
            ud().home_mode = (uint8_t)c.home_mode;
            ud().unit_id = (uint8_t)c.unit;
            if (c.pview) {
                // The start moves to the live view screen, where a door call would be dropped, so
                // the case goes back to home while the app's view stays active.
                vamo_event_cmd_dispatch(vamo_event_cmd_video_start, 0);
                layout_switch(&layout_home);  // the live view left by the app
                if (c.talk)
                    vamo_event_cmd_dispatch(vamo_event_cmd_audio_start, 0);
                // Drops the lines of the app's start, above all its "monitor_open" and bus
                // commands, so that the checks below see the door call alone.
                calls().clear();
            }

            EXPECT_EQ(door == 1 ? layout_door1_call_default() : layout_door2_call_default(), 1);

            // Opening the door's line and choosing its input happen in every case, whatever the
            // home mode, unit or view.
            EXPECT_TRUE(has(calls(), door == 1 ? "line1" : "line2"));
            EXPECT_EQ(monitor_channel_get(), door);
            const std::string call_cmd = bus(INTERCOM_ADDR_ALL, door == 1 ? CMD_DOOR1_CALL : CMD_DOOR2_CALL);
            // Without an app view the call takes over the screen, and unit 0 alone passes it on to
            // the bus. With a view the screen and the idle state stay as they are and nothing is
            // sent.
            if (!c.pview) {
                EXPECT_EQ(cur_layout_get(), &layout_monitor);
                EXPECT_EQ(monitor_state_get(), MONITOR_STATE_RINGING);
                EXPECT_EQ(has(calls(), call_cmd), c.unit == 0);
            } else {
                EXPECT_EQ(cur_layout_get(), &layout_home);
                EXPECT_EQ(monitor_state_get(), MONITOR_STATE_IDLE);
                EXPECT_FALSE(has(calls(), call_cmd));
                // The view started on input 1: door 2 reopens the path on its input.
                EXPECT_EQ(has(calls(), "monitor_open 0 1"), door == 2);
            }

            std::vector<std::string> rings = calls_of("ring ");
            std::vector<std::string> user_rings = calls_of("user_ring ");
            // Three things keep the unit silent: the app is talking, home mode 2, or home mode 0
            // on a unit other than 0. No ring timer may be left in these cases.
            if (c.talk || c.home_mode == 2 || (c.home_mode == 0 && c.unit != 0)) {
                EXPECT_TRUE(rings.empty());
                EXPECT_TRUE(user_rings.empty());
                EXPECT_EQ(door_ring_timer_get(), nullptr);
            } else if (c.home_mode == 0) {
                // Home mode 0 on unit 0 plays the reminder through the plain ring; 16 is the tone
                // for language 0, which SetUp chose.
                EXPECT_EQ(rings, std::vector<std::string>{"ring 16 100 0 1"});
                EXPECT_TRUE(user_rings.empty());
            } else {
                EXPECT_TRUE(rings.empty());
                EXPECT_EQ(user_rings, std::vector<std::string>{door == 1 ? "user_ring 5 100 1 1" : "user_ring 6 100 1 1"});
                ASSERT_NE(door_ring_timer_get(), nullptr);
                // The period is in milliseconds and longer than the ring_time setting. The timer
                // test below sees a 10 s setting end at about 14 s, which makes the extra 4 s and
                // this period 34000.
                EXPECT_EQ(door_ring_timer_get()->period, (uint32_t)(30 + DOOR_RING_EXTRA_S) * 1000);
            }
        }
}

// The second press sends CMD_INDOOR1_CALL instead of CMD_DOOR1_CALL and starts no ring. Comparing
// the timer's address shows that the first ring keeps its own end and is not prolonged.
TEST_F(DefaultTest, SecondPressWhileRingingOnlyTellsTheOtherUnits)
{
    layout_door1_call_default();
    lv_task_t *timer = door_ring_timer_get();
    ASSERT_NE(timer, nullptr);
    calls().clear();

    layout_door1_call_default();
    EXPECT_EQ(calls(), (std::vector<std::string>{"line1", bus(INTERCOM_ADDR_ALL, CMD_INDOOR1_CALL)}));
    EXPECT_EQ(door_ring_timer_get(), timer);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
}

TEST_F(DefaultTest, DoorTwoDuringAnAnsweredCallGoesToTheBusOnly)
{
    layout_door1_call_default();
    monitor_state_set(MONITOR_STATE_TALKING);  // answered on this unit
    calls().clear();

    layout_door2_call_default();
    // The picture path changes to input 2 while the talk, the screen and the state stay. No ring
    // is in the list, so the person talking is not disturbed by a tone.
    EXPECT_EQ(calls(), (std::vector<std::string>{"line2", "monitor_open 0 2", bus(INTERCOM_ADDR_ALL, CMD_INDOOR2_CALL)}));
    EXPECT_EQ(monitor_channel_get(), 2);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_TALKING);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);

    // The same on an extension unit sends nothing on the bus.
    ud().unit_id = 2;
    calls().clear();
    // Back to input 1, so that the second call has to change the input just as the first did.
    monitor_channel_set(1);
    layout_door2_call_default();
    EXPECT_EQ(calls(), (std::vector<std::string>{"line2", "monitor_open 0 2"}));
}

// The drop is complete: not even the door's line is opened, and the printed text is the one trace.
// The handler still returns 1, so the return value does not tell a caller whether the call was
// shown.
TEST_F(DefaultTest, DoorCallOnTheLiveViewScreenIsDropped)
{
    layout_switch(&layout_vamo);
    calls().clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(layout_door2_call_default(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("door 1 call while in vamo"), std::string::npos);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(cur_layout_get(), &layout_vamo);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_IDLE);
}

// The phone's view ending arms standby on the live-view screen, and leaves it off where the
// screen shown turned it off (the user's own monitor view or talk, an alarm).
TEST_F(DefaultTest, ViewStopArmsStandbyOnlyOnTheLiveViewScreen)
{
    const struct {
        const char *name;
        const layout_t *screen;
        bool armed;
    } rows[] = {
        {"live view", &layout_vamo, true},
        {"monitor", &layout_monitor, false},
        {"alarm", &layout_alarm, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        vamo_event_cmd_dispatch(vamo_event_cmd_video_start, 0);
        layout_switch(r.screen);
        // Puts standby in a known off state, so that a 1 read below can come from nothing but the
        // video stop.
        standby_disable();  // as these screens do when they open
        vamo_event_cmd_dispatch(vamo_event_cmd_video_stop, 0);
        // standby_disable returns whether standby was armed, so it serves as the probe here and
        // also turns standby off again for the next row.
        EXPECT_EQ(standby_disable(), r.armed ? 1 : 0);
        layout_switch(&layout_home);
    }
}

// Home mode 1 would normally give "user_ring 5" and a ring timer. Coming from the alarm screen,
// the call plays tone 14 instead, starts no timer, and sets the flag that tells the alarm code a
// door call came in between.
TEST_F(DefaultTest, DoorCallDuringAnAlarmKeepsTheAlarmRing)
{
    layout_switch(&layout_alarm);
    calls().clear();
    layout_door1_call_default();
    EXPECT_EQ(alarm_door_call_flag_get(), 1);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
    EXPECT_EQ(calls_of("ring "), std::vector<std::string>{"ring 14 100 0 1"});
    EXPECT_TRUE(calls_of("user_ring").empty());
    EXPECT_EQ(door_ring_timer_get(), nullptr);
}

// The reminder tone follows the language: 20 for column 2, 17 for column 4, and 16 for columns 0
// and 5. At ring_volume 0 the recorded volume stays 100, and the last number, enable, is expected
// as 0 for door 1 and 1 for door 2. With the reminder setting off nothing rings at all.
TEST_F(DefaultTest, LeaveHomeReminderByLanguageAndVolume)
{
    struct Row {
        int door;
        int column;
        int volume;
        int reminder;
        std::vector<std::string> rings;
    };
    const Row rows[] = {
        {1, 2, 3, 1, {"ring 20 100 0 1"}}, {1, 4, 3, 1, {"ring 17 100 0 1"}}, {1, 0, 3, 1, {"ring 16 100 0 1"}},
        {1, 5, 3, 1, {"ring 16 100 0 1"}}, {1, 2, 0, 1, {"ring 20 100 0 0"}}, {2, 2, 0, 1, {"ring 20 100 0 1"}},
        {2, 4, 3, 0, {}},
    };
    ud().home_mode = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE("door " + std::to_string(r.door) + " column " + std::to_string(r.column));
        // Without the reset a row could be taken for a second press on a door that is still
        // ringing, which plays nothing.
        layout_default_reset();
        layout_switch(&layout_home);
        calls().clear();
        language_current_set(r.column);
        ud().ring_volume = r.volume;
        ud().nobody_home_reminder = (uint8_t)r.reminder;
        r.door == 1 ? layout_door1_call_default() : layout_door2_call_default();
        EXPECT_EQ(calls_of("ring "), r.rings);
        EXPECT_EQ(door_ring_timer_get(), nullptr);
    }
}

// With user_ring_enable set, the door's own user ring (9 or 11) replaces the index 5 or 6 from
// SetUp. The call and its repeat flag stay the same.
TEST_F(DefaultTest, AtHomeRingUsesTheUserRingAndVolume)
{
    ud().user_ring_enable = 1;
    ud().door1_user_ring = 9;
    ud().door2_user_ring = 11;
    layout_door2_call_default();
    EXPECT_EQ(calls_of("user_ring"), std::vector<std::string>{"user_ring 11 100 1 1"});

    layout_default_reset();
    layout_switch(&layout_home);
    calls().clear();
    ud().ring_volume = 0;
    layout_door1_call_default();
    // Volume 0 changes the enable number to 0 and keeps the rest, so the player is still asked to
    // play but without sound.
    EXPECT_EQ(calls_of("user_ring"), std::vector<std::string>{"user_ring 9 100 1 0"});
    EXPECT_NE(door_ring_timer_get(), nullptr);  // the timer runs whatever the volume
}

// Follows the ring timer through its whole life: replaced by another door's call, kept across a
// screen switch, run out by itself, and removed by the app's video start.
TEST_F(DefaultTest, DoorRingTimerOutlivesScreenSwitchesAndForgetsItself)
{
    ud().ring_time = 10;
    manual_clock();
    layout_door1_call_default();
    lv_task_t *first = door_ring_timer_get();
    ASSERT_NE(first, nullptr);
    // Tasks with this flag belong to a screen. The timer must be without it, because it has to
    // survive the switch to the home screen below.
    EXPECT_FALSE(first->reserved_flags & LV_TASK_FLAG_LAYOUT);

    // A call on the other door while ringing replaces the timer ("task reset").
    testing::internal::CaptureStdout();
    layout_door2_call_default();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("task reset"), std::string::npos);
    // The count matters more than the handle here: a replaced timer that was not deleted would
    // still be in LVGL's list and fire later.
    EXPECT_EQ(tasks_alive(door_ring_timer_task), 1);

    layout_switch(&layout_home);  // answered elsewhere: the screen goes, the timer stays
    EXPECT_EQ(tasks_alive(door_ring_timer_task), 1);
    // With a 10 s setting the timer is due after 14 s. It is still there after 13.9 s and gone
    // after 14.1 s.
    gui_harness_run(13900, 50);
    EXPECT_NE(door_ring_timer_get(), nullptr);
    gui_harness_run(200, 50);
    // The handle must be cleared when the task ends. Otherwise the next door call or video start
    // would work on a task LVGL has already freed.
    EXPECT_EQ(door_ring_timer_get(), nullptr);
    EXPECT_EQ(tasks_alive(door_ring_timer_task), 0);

    // A later call and a video start find no stale handle.
    layout_door1_call_default();
    ASSERT_NE(door_ring_timer_get(), nullptr);
    // The app taking the call ends the ring early, so the timer has to go at once and not when its
    // time is up.
    vamo_event_cmd_dispatch(vamo_event_cmd_video_start, 0);
    EXPECT_EQ(door_ring_timer_get(), nullptr);
    EXPECT_EQ(tasks_alive(door_ring_timer_task), 0);
}

// ---- alarms and the monitor key ------------------------------------------------------------

TEST_F(DefaultTest, AlarmInputsShowTheAlarmAndTellTheOtherUnits)
{
    for (int unit : {0, 3})
        for (int n : {1, 2}) {
            SCOPED_TRACE("unit " + std::to_string(unit) + " alarm " + std::to_string(n));
            ud().unit_id = (uint8_t)unit;
            // Both flags are cleared and saved first, so a flag found in the file afterwards was
            // written by this row's handler.
            ud().alarm1_triggered = ud().alarm2_triggered = 0;
            user_data_save();
            layout_switch(&layout_home);
            // Starts from 1, so that the 0 expected below proves the alarm handler cleared the
            // flag left by an earlier door call.
            alarm_door_call_flag_set(1);
            calls().clear();
            EXPECT_EQ(n == 1 ? layout_alarm1_trigger_default() : layout_alarm2_trigger_default(), 1);
            EXPECT_EQ(alarm_door_call_flag_get(), 0);
            EXPECT_EQ(cur_layout_get(), &layout_alarm);
            user_data_t file = stored();
            EXPECT_EQ(file.alarm1_triggered, n == 1);
            EXPECT_EQ(file.alarm2_triggered, n == 2);
            std::vector<std::string> expect;
            // The alarm is shown and stored on each unit, but unit 0 is the one that reports it on
            // the bus; unit 3 must send nothing.
            if (unit == 0)
                expect.push_back(bus(INTERCOM_ADDR_ALL, n == 1 ? CMD_ALARM_SENSOR1 : CMD_ALARM_SENSOR2));
            EXPECT_EQ(calls(), expect);
        }
}

TEST_F(DefaultTest, MonitorKeyOnMasterExtensionBusyAndMonitorScreen)
{
    // Master: door 1 on the monitor screen, the bus marked busy with this unit as the peer.
    ud().unit_id = 0;
    EXPECT_EQ(layout_button_monitor_default(), 1);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
    EXPECT_EQ(monitor_channel_get(), 1);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_DOOR);
    // The busy flag and the peer are state in the doubles and leave no line in calls(), so they
    // are read back here.
    EXPECT_EQ(intercom_busy_get(), 1);
    EXPECT_EQ(intercom_peer_get(), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{bus(INTERCOM_ADDR_ALL, CMD_DATA_BUSY)});

    // On the monitor screen the key does nothing.
    calls().clear();
    layout_button_monitor_default();
    EXPECT_TRUE(calls().empty());

    // Bus busy elsewhere: a "Device busy" toast and nothing else.
    layout_switch(&layout_home);
    calls().clear();
    uint32_t children = lv_obj_count_children(lv_scr_act());
    // Nothing has cleared the busy flag that the first press set, and the monitor double does
    // nothing when it is left, so this press finds the bus busy.
    layout_button_monitor_default();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(cur_layout_get(), &layout_home);
    ASSERT_EQ(lv_obj_count_children(lv_scr_act()), children + 1);
    // LVGL puts new children first, so asking for the child after nullptr gives the newest one:
    // here the toast, and inside it the label.
    lv_obj_t *toast = lv_obj_get_child(lv_scr_act(), nullptr);
    lv_obj_t *label = lv_obj_get_child(toast, nullptr);  // the text, made after the icon
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(lv_label_get_text(label), "Device busy");

    // Extension, bus free: asks the master and shows nothing.
    intercom_busy_set(0);
    ud().unit_id = 2;
    monitor_state_set(MONITOR_STATE_IDLE);
    calls().clear();
    layout_button_monitor_default();
    // An extension does not take the bus itself. It asks the master and leaves its own screen,
    // state and busy flag alone.
    EXPECT_EQ(calls(), std::vector<std::string>{bus(INTERCOM_ADDR_MASTER, CMD_DOOR_ENTER)});
    EXPECT_EQ(cur_layout_get(), &layout_home);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_IDLE);
    EXPECT_EQ(intercom_busy_get(), 0);
}

// The hook is called without an object, so it must not touch its first argument to play the tone.
TEST_F(DefaultTest, PressHookPlaysTheKeyTone)
{
    layout_press_tone_default(nullptr, LV_EVENT_PRESSED);
    EXPECT_EQ(calls(), std::vector<std::string>{"keytone"});
}

// ---- cloud commands ------------------------------------------------------------------------

TEST_F(DefaultTest, VideoStartFromIdleOpensTheLiveViewAndKeepsTheBusBusy)
{
    manual_clock();
    // No input is chosen yet, which is what makes the start fall back to input 1, as checked
    // below.
    ASSERT_EQ(monitor_channel_get(), 0);
    EXPECT_EQ(vamo_event_cmd_dispatch(vamo_event_cmd_video_start, 0), 1);
    const std::vector<std::string> expect = {
        bus(INTERCOM_ADDR_ALL, CMD_INDOOR_CALL_ANSWER),
        "ring_stop",
        bus(INTERCOM_ADDR_ALL, CMD_DATA_BUSY),
        bus(INTERCOM_ADDR_ALL, CMD_INDOOR_CALL_ANSWER),
        "monitor_open 0 3",
        "audio_flag 2",
        "audio_enable 1",
        "h264_flag 2",
        "h264_enable 1",
        "h264_idr 5",
    };
    // The whole order is fixed here: other units are told and the ring is stopped before the path
    // opens, and the encoder is enabled after the path and the audio input. The answer command is
    // expected twice, so removing either one fails the test.
    EXPECT_EQ(calls(), expect);
    EXPECT_EQ(monitor_channel_get(), 1);
    EXPECT_EQ(cur_layout_get(), &layout_vamo);
    EXPECT_EQ(vamo_pview_state_get(), 1);
    EXPECT_EQ(intercom_busy_get(), 1);

    // The keep-alive outlives screen switches and runs every 30 s.
    layout_switch(&layout_home);
    ASSERT_EQ(tasks_alive(vamo_pview_keepalive_task), 1);
    // A mask that is not zero shows that the keep-alive round clears it, and not just that it was
    // 0 all along.
    intercom_unack_mask_set(0x6);
    calls().clear();
    // Runs 100 ms past one period. The list must then hold a single line, so a second keep-alive
    // task would show up as a second command.
    gui_harness_run(VAMO_PVIEW_KEEPALIVE_MS + 100, 100);
    EXPECT_EQ(calls(), std::vector<std::string>{bus(INTERCOM_ADDR_ALL, CMD_DATA_BUSY_NORMAL)});
    EXPECT_EQ(intercom_unack_mask_get(), 0);

    // A second start replaces the keep-alive instead of adding one.
    vamo_event_cmd_dispatch(vamo_event_cmd_video_start, 0);
    EXPECT_EQ(tasks_alive(vamo_pview_keepalive_task), 1);
}

// The door call already opened input 2, so the start adds the app to that path with "av_switch 2
// 3" instead of opening it afresh with "monitor_open 0 3". The monitor screen stays, and the ring
// timer ends because the app has taken the call.
TEST_F(DefaultTest, VideoStartDuringADoorCallRoutesTheOpenInput)
{
    layout_door2_call_default();
    ASSERT_EQ(cur_layout_get(), &layout_monitor);
    calls().clear();
    vamo_event_cmd_dispatch(vamo_event_cmd_video_start, 0);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
    EXPECT_TRUE(has(calls(), "av_switch 2 3"));
    EXPECT_FALSE(has(calls(), "monitor_open 0 3"));
    EXPECT_EQ(door_ring_timer_get(), nullptr);
    EXPECT_EQ(monitor_channel_get(), 2);
}

TEST_F(DefaultTest, VideoStopOnTheLiveViewReleasesEverythingAndASecondStopOnlyClearsFlags)
{
    vamo_event_cmd_dispatch(vamo_event_cmd_video_start, 0);
    vamo_event_cmd_dispatch(vamo_event_cmd_audio_start, 0);
    ASSERT_EQ(cur_layout_get(), &layout_vamo);
    ASSERT_EQ(board_gpio_level(APP_TALK81_LINE), 1);
    calls().clear();

    EXPECT_EQ(vamo_event_cmd_dispatch(vamo_event_cmd_video_stop, 0), 1);
    const std::vector<std::string> expect = {
        bus(INTERCOM_ADDR_ALL, CMD_DATA_RELEASE), "h264_clear 2", "monitor_close", "audio_enable 0",
        "h264_enable 0",                          "audio_clear 2",
    };
    // The other units get the bus back first, then the encoder flag is cleared, the path closed,
    // and audio input and encoder turned off. The flag bits 2 are the ones the start had set.
    EXPECT_EQ(calls(), expect);
    EXPECT_EQ(vamo_pview_state_get(), 0);
    EXPECT_EQ(vamo_talk_state_get(), 0);
    // The stop also ends the app's talk without a separate audio stop: flag, state, busy mark,
    // both talk lines and the keep-alive are back to rest.
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_IDLE);
    EXPECT_EQ(intercom_busy_get(), 0);
    EXPECT_EQ(board_gpio_level(APP_TALK81_LINE), 0);
    EXPECT_EQ(board_gpio_level(APP_TALK82_LINE), 0);
    EXPECT_EQ(tasks_alive(vamo_pview_keepalive_task), 0);

    layout_switch(&layout_home);  // the live view leaves by itself
    calls().clear();
    vamo_event_cmd_dispatch(vamo_event_cmd_video_stop, 0);
    // With no view active the stop must not release the bus or close the path, since another user
    // may hold them by then. Clearing the audio flag is harmless to repeat.
    EXPECT_EQ(calls(), std::vector<std::string>{"audio_clear 2"});
    EXPECT_EQ(vamo_pview_state_get(), 0);
}

TEST_F(DefaultTest, AppTalkStartAndStopDriveTheDoorAudioLines)
{
    struct Row {
        int input;
        int door1_audio;
        int door2_audio;
    };
    // Inputs 1 and 2 each switch on their own door's audio line. Input 3 is a camera, so neither
    // door line may go on, though the app's talk lines and the amplifier do.
    for (const Row &r : {Row{1, 1, 0}, Row{2, 0, 1}, Row{3, 0, 0}}) {
        SCOPED_TRACE("input " + std::to_string(r.input));
        // Puts the lines back to their start levels, so the door audio line of one row cannot make
        // the next row pass.
        gpio_lines_init();
        monitor_channel_set(r.input);
        calls().clear();
        testing::internal::CaptureStdout();
        vamo_event_cmd_dispatch(vamo_event_cmd_audio_start, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(vamo_talk_state_get(), 1);
        // The ring is stopped before the app's audio starts, and the other units hear that the
        // call is answered.
        EXPECT_EQ(calls(), (std::vector<std::string>{"ring_stop", "audio_flag 2", "audio_enable 1",
                                                     bus(INTERCOM_ADDR_ALL, CMD_INDOOR_CALL_ANSWER)}));
        EXPECT_EQ(board_gpio_level(APP_TALK81_LINE), 1);
        EXPECT_EQ(board_gpio_level(APP_TALK82_LINE), 1);
        EXPECT_EQ(board_gpio_level(DOOR1_AUDIO_LINE), r.door1_audio);
        EXPECT_EQ(board_gpio_level(DOOR2_AUDIO_LINE), r.door2_audio);
        EXPECT_EQ(board_gpio_level(TALK_AMP_LINE), 1);
        EXPECT_EQ(board_gpio_level(TALK_LED_LINE), 0);
        EXPECT_NE(out.find("inGPIO76 value: 1"), std::string::npos);

        testing::internal::CaptureStdout();
        vamo_event_cmd_dispatch(vamo_event_cmd_audio_stop, 0);
        out = testing::internal::GetCapturedStdout();
        // The stop has to undo the talk flag, both app talk lines and the amplifier, here while
        // the monitor itself is not talking.
        EXPECT_EQ(vamo_talk_state_get(), 0);
        EXPECT_EQ(board_gpio_level(APP_TALK81_LINE), 0);
        EXPECT_EQ(board_gpio_level(APP_TALK82_LINE), 0);
        EXPECT_EQ(board_gpio_level(TALK_AMP_LINE), 0);
        EXPECT_NE(out.find("outGPIO76 value: 0"), std::string::npos);
    }
}

TEST_F(DefaultTest, AppTalkIsRefusedWhileTheMonitorTalks)
{
    layout_door1_call_default();
    monitor_state_set(MONITOR_STATE_TALKING);
    double_cfg().monitor_talking = 1;
    calls().clear();
    // 7 is the number of this start. It comes back in the refusal report, so the bridge can tell
    // which talk was refused.
    vamo_event_cmd_dispatch(vamo_event_cmd_audio_start, 7);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(vamo_talk_state_get(), 0);
    EXPECT_EQ(board_gpio_level(APP_TALK81_LINE), 0);
    // The bridge let that talk through before the answer: it hears of the refusal, by the
    // start's number, and ends the talk.
    EXPECT_EQ(cloud_calls("vamo_api_app_talk_refused"), std::vector<std::string>{"vamo_api_app_talk_refused 7"});

    // The door ring's end leaves the amplifier and the talk route alone while this unit talks.
    audio_route_talk_set(AUDIO_ROUTE_DOOR1);
    // Checked first, so that the same level after the callback means the callback left the line
    // alone.
    ASSERT_EQ(board_gpio_level(RING_AMP_LINE), 1);
    door_ring_end_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 1);
}

// The app's talk stop ends the app's talk, never the monitor's own: a talk the monitor screen
// took while the app talked (the app's view ended and cleared its flag) or whose answer came
// between the bridge's check and the app's start (the start refused here) keeps its amplifier.
TEST_F(DefaultTest, AppTalkStopLeavesTheMonitorsOwnTalkItsAmplifier)
{
    struct Row {
        const char *how;
        bool app_talk_started;
    };
    // Two orders of events that end alike: the monitor talks, the app's talk flag is 0, and a late
    // audio stop from the app arrives.
    for (const Row &r : {Row{"view ended, then the monitor answered", true},
                         Row{"monitor answered before the app's start", false}}) {
        SCOPED_TRACE(r.how);
        gpio_lines_init();
        double_cfg().monitor_talking = 0;
        monitor_channel_set(MONITOR_CHANNEL_DOOR1);
        if (r.app_talk_started) {
            vamo_event_cmd_dispatch(vamo_event_cmd_audio_start, 0);
            // Ending the view clears the app's talk flag, so the later audio stop finds no app
            // talk to end.
            vamo_event_cmd_dispatch(vamo_event_cmd_video_stop, 0);
            ASSERT_EQ(vamo_talk_state_get(), 0);
        }
        // The monitor screen's answer.
        double_cfg().monitor_talking = 1;
        // Switches on the talk amplifier on behalf of the monitor; this is the level the app's
        // stop must not change.
        audio_route_talk_set(AUDIO_ROUTE_DOOR1);
        // The app's start comes after the answer here and is refused, so the app never owned the
        // amplifier its stop refers to.
        if (!r.app_talk_started)
            vamo_event_cmd_dispatch(vamo_event_cmd_audio_start, 0);
        ASSERT_EQ(board_gpio_level(TALK_AMP_LINE), 1);

        vamo_event_cmd_dispatch(vamo_event_cmd_audio_stop, 0);
        // The amplifier belongs to the monitor and stays on, while the two app lines must be off
        // either way.
        EXPECT_EQ(board_gpio_level(TALK_AMP_LINE), 1);
        EXPECT_EQ(board_gpio_level(APP_TALK81_LINE), 0);
        EXPECT_EQ(board_gpio_level(APP_TALK82_LINE), 0);
        EXPECT_EQ(vamo_talk_state_get(), 0);
    }
    double_cfg().monitor_talking = 0;
}

TEST_F(DefaultTest, ChannelReportNamesAndFlags)
{
    double_cfg().valid[3] = 0;
    monitor_channel_set(2);
    vamo_event_cmd_dispatch(vamo_event_cmd_report_channel, 0);
    // The report holds the current input (2), then the valid flags of inputs 1 to 4, then their
    // names. The 0 in fourth place is input 3, marked not valid above.
    EXPECT_EQ(cloud_calls("vamo_api_channel_list_report"),
              std::vector<std::string>{"vamo_api_channel_list_report 2 1 1 0 1 Door1 Door2 CCTV1 CCTV2"});

    // Once the app named any input, its names are used.
    vamo_api_double_reset();
    // Two of the four inputs are named. That is enough to drop the built-in names altogether, even
    // for inputs whose own name is empty, so "Door1" must not appear.
    vamo_api_double_cfg().names = {"Front", "", "Yard", ""};
    layout_monitor_report_vaild_channel();
    std::vector<std::string> r = cloud_calls("vamo_api_channel_list_report");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].find("Door1"), std::string::npos);
    EXPECT_NE(r[0].find("Front"), std::string::npos);
    EXPECT_NE(r[0].find("Yard"), std::string::npos);
}

TEST_F(DefaultTest, ChannelChangeChecksTheInput)
{
    monitor_channel_set(1);
    double_cfg().valid[4] = 0;
    // Input 4 is within the range but marked not valid; the others lie outside the range. Each
    // must leave the input, the path and the cloud untouched, without even a list report.
    for (int bad : {-1, 0, 4, 5, 99, 1 << 20}) {
        SCOPED_TRACE(bad);
        vamo_event_cmd_dispatch(vamo_event_cmd_ch_channge, bad);
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(vamo_api_double_calls().empty());
        EXPECT_EQ(monitor_channel_get(), 1);
    }
    // The current input only reports the list.
    vamo_event_cmd_dispatch(vamo_event_cmd_ch_channge, 1);
    // Choosing the input already shown must not reopen the path, which would interrupt the picture
    // for nothing.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(cloud_calls("vamo_api_channel_list_report").size(), 1u);

    // Another input off the monitor screen: the path reopens on it.
    vamo_event_cmd_dispatch(vamo_event_cmd_ch_channge, 3);
    // The encoder is prepared before the path moves to the new input, so the order of the two
    // lines counts.
    EXPECT_EQ(calls(), (std::vector<std::string>{"h264_idr 50", "monitor_open 0 1"}));
    EXPECT_EQ(monitor_channel_get(), 3);

    // On the monitor screen: the screen is entered again.
    layout_switch(&layout_monitor);
    calls().clear();
    vamo_event_cmd_dispatch(vamo_event_cmd_ch_channge, 2);
    // Here the screen opens its own path when it is entered, and the double's enter function is
    // empty, so no "monitor_open" line is expected.
    EXPECT_EQ(calls(), std::vector<std::string>{"h264_idr 50"});
    EXPECT_EQ(monitor_channel_get(), 2);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
}

TEST_F(DefaultTest, MotionAndHomeModeCommands)
{
    vamo_event_cmd_dispatch(vamo_event_cmd_motion_enable, 7);
    // A value other than 0 is stored as 1, so 7 does not reach the file.
    EXPECT_EQ(stored().motion_enable, 1);
    vamo_event_cmd_dispatch(vamo_event_cmd_motion_enable, 0);
    EXPECT_EQ(stored().motion_enable, 0);

    struct Row {
        int type;
        int arg;
        int mode;  // -1: refused, the mode stays
    };
    // Each accepted row changes the mode left by the one before: from 1 to 0, 2, 1, then after
    // three refusals to 0, 1, 2. A command that did nothing would therefore be noticed. 255 and -1
    // are both tried because home_mode is kept in 8 bits, where they are the same value.
    const Row rows[] = {
        {vamo_event_cmd_scene_mode, 0, 0}, {vamo_event_cmd_scene_mode, 2, 2},  {vamo_event_cmd_scene_mode, 1, 1},
        {vamo_event_cmd_scene_mode, 3, -1}, {vamo_event_cmd_scene_mode, -1, -1}, {vamo_event_cmd_scene_mode, 255, -1},
        {vamo_event_cmd_leave_home, 0, 0},  {vamo_event_cmd_at_home, 0, 1},      {vamo_event_cmd_sleep, 0, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.arg));
        int before = ud().home_mode;
        vamo_api_double_reset();
        EXPECT_EQ(vamo_event_cmd_dispatch(r.type, r.arg), 1);
        std::vector<std::string> reports = cloud_calls("vamo_api_home_mode_report");
        // A refused mode must be neither taken over nor reported, as the app would otherwise show
        // a mode the unit does not have.
        if (r.mode < 0) {
            EXPECT_EQ(ud().home_mode, before);
            EXPECT_TRUE(reports.empty());
        } else {
            EXPECT_EQ(ud().home_mode, r.mode);
            // Memory, file and cloud report must agree, so that the mode is the same after a
            // restart.
            EXPECT_EQ(stored().home_mode, r.mode);
            EXPECT_EQ(reports, std::vector<std::string>{"vamo_api_home_mode_report " + std::to_string(r.mode)});
        }
    }

    // Code 4 reports the stored mode again.
    ud().home_mode = 2;
    vamo_api_double_reset();
    vamo_event_cmd_dispatch(vamo_event_updata_mode, 0);
    EXPECT_EQ(cloud_calls("vamo_api_home_mode_report"), std::vector<std::string>{"vamo_api_home_mode_report 2"});
}

TEST_F(DefaultTest, ModeChangeRedrawsTheHomeModeButtonOnlyOnHome)
{
    // Home shown with its mode button: redrawn, 1.
    EXPECT_EQ(vamo_event_cmd_sleep_mode(), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{"mode_btn"});

    // Home shown without it: 0 and "obj is NULL", the mode stored and reported all the same.
    lv_obj_del(lv_obj_get_child_form_id(lv_scr_act(), (uint32_t)home_mode_btn_id()));
    calls().clear();
    vamo_api_double_reset();
    testing::internal::CaptureStdout();
    // The return value tells whether the redraw went well, not whether the mode changed. Storing
    // and reporting must not depend on the button being there.
    EXPECT_EQ(vamo_event_cmd_at_mode(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("obj is NULL"), std::string::npos);
    EXPECT_EQ(stored().home_mode, 1);
    EXPECT_EQ(cloud_calls("vamo_api_home_mode_report"), std::vector<std::string>{"vamo_api_home_mode_report 1"});

    // Another screen that has an object with the same id: left alone, 1.
    layout_switch(&layout_alarm);
    // An id is unique on its own screen at best. A handler that searched the screen by id without
    // checking which screen is shown would redraw this foreign object and record "mode_btn".
    lv_obj_set_id(lv_obj_create(lv_scr_act(), nullptr), (uint32_t)home_mode_btn_id());
    EXPECT_EQ(vamo_event_cmd_leave_mode(), 1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(stored().home_mode, 0);
}

TEST_F(DefaultTest, GateOpensAndClosesByItselfAcrossScreens)
{
    manual_clock();
    vamo_event_cmd_dispatch(vamo_event_cmd_gate_open, 1);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);
    EXPECT_EQ(cloud_calls("vamo_api_garage_door_report"), std::vector<std::string>{"vamo_api_garage_door_report 1"});
    // The release must not be tied to the screen on which the gate was opened; otherwise the relay
    // would stay on after this switch.
    layout_switch(&layout_monitor);
    // The gate is released after 3 s: still open after 2.9 s, closed after 3.1 s, with a second
    // report when it closes.
    gui_harness_run(2900, 50);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);
    gui_harness_run(200, 50);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
    EXPECT_EQ(cloud_calls("vamo_api_garage_door_report"),
              (std::vector<std::string>{"vamo_api_garage_door_report 1", "vamo_api_garage_door_report 0"}));
    EXPECT_EQ(unlock_release_pending(UNLOCK_RELAY_GATE), 0);

    vamo_api_double_reset();
    // The relay is switched directly, so no release is pending and the close command has to do the
    // work by itself.
    gate_relay_set(1);
    vamo_event_cmd_dispatch(vamo_event_cmd_gate_open, 0);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
    EXPECT_EQ(cloud_calls("vamo_api_garage_door_report"), std::vector<std::string>{"vamo_api_garage_door_report 0"});
}

TEST_F(DefaultTest, DoorOpenReportsOpenedOnlyWhenALockSwitched)
{
    manual_clock();
    struct Row {
        int input;
        int line;         // lock line that opens, 0 none
        uint32_t close_ms;
    };
    // The times are the unlock settings of SetUp in milliseconds, 3 s for door 1 and 5 s for door
    // 2. Inputs 3 and 4 have no lock.
    for (const Row &r : {Row{1, DOOR1_LOCK_LINE, 3000}, Row{2, DOOR2_LOCK_LINE, 5000}, Row{3, 0, 0}, Row{4, 0, 0}}) {
        SCOPED_TRACE("input " + std::to_string(r.input));
        vamo_api_double_reset();
        monitor_channel_set(r.input);
        vamo_event_cmd_dispatch(vamo_event_cmd_door_open, 1);
        std::vector<std::string> reports = cloud_calls("vamo_api_open_door_report");
        if (r.line == 0) {
            // The app asked to open, but no lock moved, so it must hear 0, and no release may be
            // pending for either door.
            EXPECT_EQ(reports, std::vector<std::string>{"vamo_api_open_door_report 0"});
            EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 0);
            EXPECT_EQ(board_gpio_level(DOOR2_LOCK_LINE), 0);
            EXPECT_EQ(unlock_release_pending(UNLOCK_RELAY_DOOR1), 0);
            EXPECT_EQ(unlock_release_pending(UNLOCK_RELAY_DOOR2), 0);
            continue;
        }
        EXPECT_EQ(reports, std::vector<std::string>{"vamo_api_open_door_report 1"});
        EXPECT_EQ(board_gpio_level(r.line), 1);
        layout_switch(&layout_home);
        // Checks both sides of the release: for door 1 open after 2.9 s and closed after 3.1 s,
        // for door 2 after 4.9 s and 5.1 s. The switch to home before it shows that the release
        // does not depend on the screen.
        gui_harness_run(r.close_ms - 100, 50);
        EXPECT_EQ(board_gpio_level(r.line), 1);
        gui_harness_run(200, 50);
        EXPECT_EQ(board_gpio_level(r.line), 0);
        EXPECT_EQ(cloud_calls("vamo_api_open_door_report"),
                  (std::vector<std::string>{"vamo_api_open_door_report 1", "vamo_api_open_door_report 0"}));
    }

    // Close: every lock released, reported closed.
    vamo_api_double_reset();
    door_lock_relay_set(1, 1);
    door_lock_relay_set(2, 1);
    // The current input is still 4, which has no lock. Both locks open anyway being released shows
    // that a close does not go by the input.
    vamo_event_cmd_dispatch(vamo_event_cmd_door_open, 0);
    EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 0);
    EXPECT_EQ(board_gpio_level(DOOR2_LOCK_LINE), 0);
    EXPECT_EQ(cloud_calls("vamo_api_open_door_report"), std::vector<std::string>{"vamo_api_open_door_report 0"});
}

// A second open by the app within the release window: one release, the whole time after the
// second open; a close by command leaves no release behind.
TEST_F(DefaultTest, SecondOpenWithinTheReleaseWindowRestartsTheRelease)
{
    manual_clock();
    monitor_channel_set(1);
    struct Row {
        const char *name;
        int command;
        int line;
        int relay;
        const char *report;
    } const rows[] = {
        {"gate", vamo_event_cmd_gate_open, GATE_LINE, UNLOCK_RELAY_GATE, "vamo_api_garage_door_report"},
        {"door 1", vamo_event_cmd_door_open, DOOR1_LOCK_LINE, UNLOCK_RELAY_DOOR1, "vamo_api_open_door_report"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        vamo_api_double_reset();
        vamo_event_cmd_dispatch(r.command, 1);
        gui_harness_run(2000, 50);
        // The first open would be released at 3 s. The second comes at 2 s, so the release moves
        // to 5 s: still open at 4.9 s, closed at 5.1 s.
        vamo_event_cmd_dispatch(r.command, 1);
        EXPECT_EQ(unlock_release_pending(r.relay), 1);
        gui_harness_run(2900, 50);  // past the first open's release time, short of the second's
        EXPECT_EQ(board_gpio_level(r.line), 1);
        gui_harness_run(200, 50);
        EXPECT_EQ(board_gpio_level(r.line), 0);
        EXPECT_EQ(unlock_release_pending(r.relay), 0);
        // Both opens are reported but there is a single close report; a release left over from the
        // first open would add another.
        EXPECT_EQ(cloud_calls(r.report), (std::vector<std::string>{std::string(r.report) + " 1",
                                                                   std::string(r.report) + " 1",
                                                                   std::string(r.report) + " 0"}));
        vamo_event_cmd_dispatch(r.command, 1);
        // A pending release that survived the close would later cut short a new opening.
        vamo_event_cmd_dispatch(r.command, 0);
        EXPECT_EQ(board_gpio_level(r.line), 0);
        EXPECT_EQ(unlock_release_pending(r.relay), 0);
    }
}

// Codes below and above the known ones have no effect, and the dispatcher still returns 1, so its
// result cannot be used to detect an unknown command.
TEST_F(DefaultTest, UnknownCommandsAreIgnored)
{
    for (int type : {-1, 14, 99}) {
        EXPECT_EQ(vamo_event_cmd_dispatch(type, 1), 1);
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(vamo_api_double_calls().empty());
    }
}

// ---- ring callbacks and picture values -----------------------------------------------------

TEST_F(DefaultTest, DoorRingCallbacksDriveTheAmplifierAndTheToneRoute)
{
    ud().melody_enable = 1;
    ud().ring_volume = 2;
    monitor_channel_set(2);
    layout_switch(&layout_monitor);
    // The ring doubles drop their callbacks, so these are called by hand. On the monitor screen
    // the tone is also routed to the door of the current input, here door 2.
    door_ring_start_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 1);
    EXPECT_EQ(board_gpio_level(TONE_TO_DOOR_LINE), 0);  // routed (active low)
    EXPECT_EQ(board_gpio_level(DOOR2_AUDIO_LINE), 1);
    EXPECT_EQ(board_gpio_level(DOOR1_AUDIO_LINE), 0);

    audio_switch77_set(0);
    door_ring_end_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 0);
    EXPECT_EQ(board_gpio_level(TONE_TO_DOOR_LINE), 1);  // released
    EXPECT_EQ(board_gpio_level(DOOR2_AUDIO_LINE), 0);

    // Muted: the amplifier stays off; off the monitor screen nothing is routed.
    gpio_lines_init();
    // Muting affects the door ring. The setting stays on for the rest of the test, so the key tone
    // and the intercom ring below also show that they sound in spite of it.
    ud().ring_mute = 1;
    layout_switch(&layout_home);
    door_ring_start_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 0);
    EXPECT_EQ(board_gpio_level(TONE_TO_DOOR_LINE), 1);

    // Key tone: level 3 on; at its end (the player still counts as playing) off unless another
    // tone waits.
    keytone_start_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 1);
    // The end callback runs while the player still counts as playing. Taking that as a reason to
    // keep the amplifier would leave it on for good, so a waiting tone is what decides.
    double_cfg().ring_playing = 1;
    double_cfg().ring_waiting = 1;
    keytone_end_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 1);
    double_cfg().ring_waiting = 0;
    keytone_end_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 0);
    double_cfg().ring_playing = 0;

    // Intercom ring: at its own volume (0 keeps the amplifier off), off at the end.
    ud().intercom_ring_volume = 2;
    // This ring takes its level from intercom_ring_volume and not from ring_volume, which is still
    // 2 when the last check expects silence.
    intercom_ring_start_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 1);
    intercom_ring_end_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 0);
    ud().intercom_ring_volume = 0;
    intercom_ring_start_cb(0);
    EXPECT_EQ(board_gpio_level(RING_AMP_LINE), 0);
}

TEST_F(DefaultTest, PictureValuesFollowTheCurrentInput)
{
    // Each input gets its own three numbers, for example 2, 7 and 12 for input 2. A value written
    // to the wrong row or column is then visible in the file.
    for (int input : {1, 2, 3, 4}) {
        monitor_channel_set(input);
        monitor_display_bright_vol_set(input);
        monitor_display_cont_vol_set(5 + input);
        monitor_display_color_vol_set(10 + input);
    }
    // Read once after the whole loop, so it also shows that setting a later input did not
    // overwrite an earlier one.
    user_data_t file = stored();
    for (int input : {1, 2, 3, 4}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(file.picture_adjust[input - 1][0], input);
        EXPECT_EQ(file.picture_adjust[input - 1][1], 5 + input);
        EXPECT_EQ(file.picture_adjust[input - 1][2], 10 + input);
        monitor_channel_set(input);
        EXPECT_EQ(monitor_display_bright_vol_get(), input);
        testing::internal::CaptureStdout();
        EXPECT_EQ(monitor_display_cont_vol_get(), 5 + input);
        const char *names[] = {"door1", "door2", "cctv1", "cctv2"};
        // The getter prints as well as returns, and the whole text is compared, for input 2 "door2
        // cont 7" and a line end.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(names[input - 1]) + " cont " + std::to_string(5 + input) + "\n");
        EXPECT_EQ(monitor_display_color_vol_get(), 10 + input);
    }
    // No input counts as the last row.
    monitor_channel_set(0);
    // 14 is 10 + 4, the colour value of input 4.
    EXPECT_EQ(monitor_display_color_vol_get(), 14);
}

// ---- toast and loading boxes ---------------------------------------------------------------

TEST_F(DefaultTest, ToastShrinksForEachRunThenGoes)
{
    manual_clock();
    struct Row {
        int repeat;
        int runs;
        int position;
    };
    // A repeat of 0 still gives one run, the same as 1; a repeat of 3 gives three.
    for (const Row &r : {Row{0, 1, 0}, Row{1, 1, 2}, Row{3, 3, -1}}) {
        SCOPED_TRACE("repeat " + std::to_string(r.repeat));
        layout_switch(&layout_home);
        uint32_t before = lv_obj_count_children(lv_scr_act());
        EXPECT_EQ(toast_message("Saved", TOAST_ICON_OK, r.repeat, r.position), 1);
        ASSERT_EQ(lv_obj_count_children(lv_scr_act()), before + 1);
        lv_obj_t *box = lv_obj_get_child(lv_scr_act(), nullptr);
        lv_coord_t h = lv_obj_get_height(box);
        lv_coord_t w = lv_obj_get_width(box);
        EXPECT_GE(h, 24 + 2 * 12);
        // Neither the box nor its children may take clicks, so that touches reach the screen below
        // while the toast is shown.
        EXPECT_FALSE(lv_obj_get_click(box));
        lv_area_t a;
        lv_obj_get_coords(box, &a);
        EXPECT_NEAR((a.x1 + a.x2 + 1) / 2, 640, 1);
        // The centre moves down by a tenth of the 800 px height per step, starting a fifth below
        // the middle: position 0 gives 560, position 2 gives 720 and position -1 gives 480.
        EXPECT_NEAR((a.y1 + a.y2 + 1) / 2, 400 + (int)((r.position * 0.1 + 0.2) * 800), 1);
        for (lv_obj_t *c = lv_obj_get_child(box, nullptr); c; c = lv_obj_get_child(box, c))
            EXPECT_FALSE(lv_obj_get_click(c));

        // The toast keeps its full size for about 2 s before it begins to shrink.
        gui_harness_run(1950, 10);
        EXPECT_EQ(lv_obj_get_height(box), h);
        EXPECT_EQ(lv_obj_get_width(box), w);
        for (int run = 0; run < r.runs; run++) {
            // Each pass takes 300 ms in all, the length of one run. The size is checked at 2150,
            // 2450 and 2750 ms, in the middle of a run, where the box is smaller but not yet gone.
            gui_harness_run(200, 10);  // halfway through this run
            EXPECT_LT(lv_obj_get_height(box), h);
            EXPECT_GT(lv_obj_get_height(box), 0);
            gui_harness_run(100, 10);
        }
        // Goes a little past the end of the last run, after which the box must be deleted and not
        // just shrunk to nothing.
        gui_harness_run(100, 10);
        EXPECT_EQ(lv_obj_count_children(lv_scr_act()), before);
    }
}

TEST_F(DefaultTest, ToastLooksAsItShould)
{
    layout_switch(&layout_home);
    toast_message("Device busy", TOAST_ICON_INFO, 0, 0);
    // Lets the GUI draw the toast, since the picture and the pixels are read from the panel. 100
    // ms is well before the shrinking starts.
    gui_harness_run(100);
    const std::filesystem::path shot = std::filesystem::path(MONITOR_BINARY_DIR) / "layout_default_toast.png";
    ASSERT_TRUE(gui_harness_screenshot(shot.string()));
    lv_obj_t *box = lv_obj_get_child(lv_scr_act(), nullptr);
    lv_area_t a;
    lv_obj_get_coords(box, &a);
    // Inside the box, away from its icon and text: the box colour.
    const uint32_t bg = on_panel(0xB0B0B0);
    // Both points avoid icon and text: one 4 px below the top edge, the other 4 px from the left
    // edge, before the icon begins. The colour is compared as the panel holds it, so 0xB0B0B0 is
    // expected as 0xB5B2B5.
    EXPECT_EQ(gui_harness_pixel(a.x2 - 10, a.y1 + 4), bg);
    EXPECT_EQ(gui_harness_pixel(a.x1 + 4, (a.y1 + a.y2) / 2), bg);
    // The icon lies 24 px in from the left edge, as wide as the icon.
    bool icon_pixel = false;
    // Scans the middle row across the 24 px of the icon. One pixel that differs from the box is
    // enough, because the icon need not fill its whole width.
    for (int x = a.x1 + 24; x < a.x1 + 48; x++)
        icon_pixel = icon_pixel || gui_harness_pixel(x, (a.y1 + a.y2) / 2) != bg;
    EXPECT_TRUE(icon_pixel);
}

TEST_F(DefaultTest, LoadingBoxIsFoundByItsIdAndGoesWithItsLayer)
{
    layout_switch(&layout_home);
    uint32_t before = lv_obj_count_children(lv_scr_act());
    testing::internal::CaptureStdout();
    EXPECT_EQ(loading_message("connecting", 4), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "connecting\n");
    lv_obj_t *layer = lv_obj_get_child_form_id(lv_scr_act(), 4);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(lv_obj_get_width(layer), 1280);
    EXPECT_EQ(lv_obj_get_height(layer), 800);
    EXPECT_EQ(lv_obj_get_style_bg_opa(layer, LV_OBJ_PART_MAIN), 127);
    // The layer and the box inside it carry the same id, so the box has to be looked up from the
    // layer and not from the screen.
    lv_obj_t *box = lv_obj_get_child_form_id(layer, 4);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(lv_obj_get_width(box), 714);
    EXPECT_EQ(lv_obj_get_height(box), 390);
    lv_area_t a;
    lv_obj_get_coords(box, &a);
    // The box is centred on the 1280 x 800 screen: its left edge is at 283 and its top at 205.
    EXPECT_EQ(a.x1, (1280 - 714) / 2);
    EXPECT_EQ(a.y1, (800 - 390) / 2);
    // The text is a style value of the box and not a label. LVGL keeps just the pointer for such a
    // value, so the string behind it must live as long as the box.
    EXPECT_STREQ(lv_obj_get_style_value_str(box, LV_OBJ_PART_MAIN), "connecting");
    gui_harness_run(100);
    lv_obj_t *spinner = lv_obj_get_child(box, nullptr);
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(lv_obj_get_width(spinner), 200);
    EXPECT_TRUE(gui_harness_screenshot((std::filesystem::path(MONITOR_BINARY_DIR) / "layout_default_loading.png").string()));
    // The text outlives the caller's buffer.
    {
        std::string text = "temporary";
        loading_message(text.c_str(), 0);
    }
    // Deleting the layer takes the box and its spinner along, as LVGL deletes children with their
    // parent. The one object left over is the layer of the second message.
    lv_obj_del(layer);
    EXPECT_EQ(lv_obj_count_children(lv_scr_act()), before + 1);
}

}  // namespace
