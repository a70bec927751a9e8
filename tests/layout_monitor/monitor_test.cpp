// The monitor screen on a headless GUI with the manual clock: what leaving it does in each call
// state (bus frames read from the bus line, the session state, the door and gate relays), the
// shared unlock filter, the extension's unlock, a second door call while talking, the
// countdown and the picture panel.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "board/board_uart.h"
#include "ak/ak_platform.h"
#include "display.h"
#include "screen_fixture.h"
#include "board_io.h"
#include "clock_service.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout.h"
#include "layout_close.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor.h"
#include "lvgl.h"
#include "monitor_channel.h"
#include "uart.h"
#include "unlock_release.h"
#include "user_data.h"
#include "vamo_api_double.h"
#include "video_input.h"

// What the device modules call of modules this test does not link.
const layout_t layout_close = {nullptr, nullptr};

namespace {

constexpr int GATE_LINE = 13;
constexpr int DOOR1_LOCK_LINE = 87;
constexpr int DOOR2_LOCK_LINE = 88;
constexpr int ALL = 255;
constexpr uint8_t TP9950_PAGE_REG = 0x40;

struct frame_t {
    int src, dst, cmd;
    bool operator==(const frame_t &) const = default;
};

std::ostream &operator<<(std::ostream &os, const frame_t &f)
{
    return os << "{" << f.src << "->" << f.dst << " 0x" << std::hex << f.cmd << std::dec << "}";
}

// An object of the screen, its top bar or its bottom bar.
lv_obj_t *obj(uint32_t id)
{
    lv_obj_t *scr = lv_scr_act();
    if (lv_obj_t *o = lv_obj_get_child_form_id(scr, id))
        return o;
    for (uint32_t bar : {uint32_t(MONITOR_OBJ_TOP_BAR), uint32_t(MONITOR_OBJ_BOTTOM_BAR)})
        if (lv_obj_t *o = lv_obj_get_child_form_id(lv_obj_get_child_form_id(scr, bar), id))
            return o;
    return nullptr;
}

class MonitorTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        board_clock_set_auto_advance(true);  // the bus line's pauses move the clock
        gpio_lines_init();
        vamo_api_double_reset();
        layout_default_reset();
        intercom_busy_set(0);
        intercom_peer_set(0);
        intercom_call_mask_set(0);
        language_current_set(0);
        int fd = uart_open("ttySAK1", 9600, 8, 1, 'n');
        ASSERT_GE(fd, 0);
        intercom_uart_fd_set(fd);
        line_ = board_uart_open("/dev/ttySAK1");
        ASSERT_GE(line_, 0);
        u().unit_id = 0;
        u().home_mode = 1;
        u().ring_time = 20;
        u().door1_unlock_time = 3;
        u().door2_unlock_time = 5;
        u().door2_video_format = 0;
        u().cctv1_video_format = 0;
        u().cctv2_video_format = 0;
        u().language = 0;
        layout_switch(&layout_home);
    }
    void TearDown() override
    {
        layout_switch(&layout_home);
        gui_harness_run(6000);  // release tasks still pending finish here
        board_uart_close(line_);
        uart_close(intercom_uart_fd());
        intercom_uart_fd_set(-1);
        ScreenTest::TearDown();
    }
    // Shows the monitor screen in a state on an input, as the callers of the screen do.
    void enter(int state, int input)
    {
        monitor_channel_set(input);
        monitor_state_set(state);
        intercom_busy_set(1);
        layout_switch(&layout_monitor);
        ASSERT_EQ(cur_layout_get(), &layout_monitor);
        gui_harness_run(100);
        frames();  // forget what came before
    }
    void click(uint32_t id)
    {
        lv_obj_t *o = obj(id);
        ASSERT_NE(o, nullptr) << "id " << id;
        ASSERT_FALSE(lv_obj_get_hidden(o)) << "id " << id;
        gui_harness_run(600);  // presses closer together than this make one click mask
        int x, y;
        gui_harness_obj_centre(o, &x, &y);
        gui_harness_press(x, y);
        // Held until the screen has seen the finger down, then lifted.
        for (int i = 0; i < 100 && !(lv_obj_get_state(o, LV_OBJ_PART_MAIN) & LV_STATE_PRESSED); i++)
            gui_harness_run(GUI_HARNESS_STEP_MS);
        gui_harness_run(20);
        gui_harness_release();
        gui_harness_run(60);
    }
    // Frames written on the bus line since the last call (the line's own time let pass first).
    std::vector<frame_t> frames()
    {
        gui_harness_run(50);
        std::vector<uint8_t> bytes;
        uint8_t buf[64];
        ssize_t n;
        while ((n = board_uart_read(line_, buf, sizeof buf)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::vector<frame_t> out;
        for (size_t i = 0; i + INTERCOM_FRAME_SIZE <= bytes.size(); i += INTERCOM_FRAME_SIZE)
            out.push_back({bytes[i + 1], bytes[i + 2], bytes[i + 3]});
        return out;
    }
    int line_ = -1;
};

// ---- leaving the screen, by call state -------------------------------------------------------

TEST_F(MonitorTest, QuitByStateBusFramesSessionAndRelays)
{
    struct Case {
        const char *name;
        int unit;
        int state;
        int input;
        bool answer_here;   // Answer pressed on this unit (state 4 then)
        int state_on_quit;  // set as another unit's bus command would (0: leave as is)
        int others_in_call; // call-mask bits of other units, set while the call rings
        bool unlock;        // Unlock pressed just before leaving
        std::vector<frame_t> frames;  // on the bus from the unlock on
        int busy_after;
        int state_after;
        int door_line;      // the lock relay the unlock switched (0: none)
        int relay_after_quit;  // its level right after leaving: the release locks at once
    };
    const int M = 1, E = 2;  // bus addresses of the master and of extension unit 1
    const Case cases[] = {
        {"door monitoring", 0, MONITOR_STATE_DOOR, 1, false, 0, 0, true,
         {{M, ALL, CMD_DATA_BUSY_NORMAL}, {M, ALL, CMD_DATA_RELEASE}}, 0, MONITOR_STATE_IDLE, DOOR1_LOCK_LINE, 0},
        {"cctv monitoring", 0, MONITOR_STATE_CCTV, 3, false, 0, 0, false,
         {{M, ALL, CMD_DATA_BUSY_NORMAL}, {M, ALL, CMD_DATA_RELEASE}}, 0, MONITOR_STATE_IDLE, 0, 0},
        {"ringing, nobody else in the call", 0, MONITOR_STATE_RINGING, 2, false, 0, 0, true,
         {{M, ALL, CMD_DATA_BUSY_NORMAL}, {M, ALL, CMD_DATA_RELEASE}}, 0, MONITOR_STATE_IDLE, DOOR2_LOCK_LINE, 0},
        {"ringing, other units still in the call", 0, MONITOR_STATE_RINGING, 1, false, 0, 0x4, false,
         {{M, ALL, CMD_DATA_BUSY_NORMAL}, {M, ALL, CMD_DATA_BUSY_ACK}}, 1, MONITOR_STATE_RINGING, 0, 0},
        {"ringing on an extension", 1, MONITOR_STATE_RINGING, 1, false, 0, 0, true,
         {{E, M, CMD_OPEN_DOOR1}, {E, ALL, CMD_DATA_BUSY_NORMAL}, {E, M, CMD_DOOR_CALL_QUIT}, {E, M, CMD_DOOR_CALL_QUIT},
          {E, ALL, CMD_DATA_BUSY_ACK}},
         1, MONITOR_STATE_RINGING, 0, 0},
        {"answered here", 0, MONITOR_STATE_RINGING, 1, true, 0, 0, true,
         {{M, ALL, CMD_DATA_BUSY_NORMAL}, {M, ALL, CMD_DATA_RELEASE}}, 0, MONITOR_STATE_IDLE, DOOR1_LOCK_LINE, 0},
        {"answered on another unit", 0, MONITOR_STATE_RINGING, 1, false, MONITOR_STATE_TALKING, 0, true,
         {{M, ALL, CMD_DATA_BUSY_NORMAL}}, 1, MONITOR_STATE_TALKING, DOOR1_LOCK_LINE, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u().unit_id = uint8_t(c.unit);
        enter(c.state, c.input);
        std::vector<frame_t> before;
        // The buttons' actions are called straight: the touch path is the other tests' part.
        if (c.answer_here) {
            layout_monitor_answer_btn_up(obj(MONITOR_OBJ_BTN_ANSWER), LV_EVENT_CLICKED, 0);
            EXPECT_EQ(monitor_state_get(), MONITOR_STATE_TALKING);
            EXPECT_EQ(monitor_talk_state_get(), 1);
            before = frames();
            EXPECT_NE(std::find(before.begin(), before.end(), frame_t{M, ALL, CMD_INDOOR_CALL_ANSWER}), before.end());
        }
        if (c.state_on_quit)
            monitor_state_set(c.state_on_quit);
        if (c.others_in_call)
            intercom_call_mask_set(0x1 | c.others_in_call);
        board_gpio_history_clear();
        if (c.unlock) {
            layout_monitor_lock_normal_btn_up(obj(MONITOR_OBJ_BTN_UNLOCK), LV_EVENT_CLICKED, 0);
            if (c.unit == 0) {
                EXPECT_EQ(board_gpio_level(c.door_line), 1);
            }
        }
        std::vector<frame_t> unlock_frames = frames();
        layout_switch(&layout_home);
        std::vector<frame_t> got = unlock_frames;
        for (const frame_t &f : frames())
            got.push_back(f);
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(intercom_busy_get(), c.busy_after);
        EXPECT_EQ(monitor_state_get(), c.state_after);
        EXPECT_EQ(monitor_talk_state_get(), 0);
        if (c.others_in_call) {
            EXPECT_EQ(intercom_call_mask_get(), c.others_in_call);
        }
        // The release locks the door with the call; without it, the release task locks it
        // after its time although the screen went.
        if (c.door_line) {
            int seconds = c.door_line == DOOR1_LOCK_LINE ? u().door1_unlock_time : u().door2_unlock_time;
            EXPECT_EQ(board_gpio_level(c.door_line), c.relay_after_quit);
            gui_harness_run(uint32_t(seconds) * 1000 - 200);
            EXPECT_EQ(board_gpio_level(c.door_line), c.relay_after_quit);
            gui_harness_run(200);
            gui_harness_run(uint32_t(seconds) * 1000);
            EXPECT_EQ(board_gpio_level(c.door_line), 0);
        }
        // An extension never switches a door relay of its own.
        if (c.unit != 0) {
            for (int line : {DOOR1_LOCK_LINE, DOOR2_LOCK_LINE})
                EXPECT_TRUE(board_gpio_history_of(line).empty());
        }
        gui_harness_run(6000);
        intercom_call_mask_set(0);
        u().unit_id = 0;
    }
}

// ---- unlock ----------------------------------------------------------------------------------

TEST_F(MonitorTest, UnlockThenGateWithinThreeSecondsIsOnePress)
{
    enter(MONITOR_STATE_DOOR, 1);
    click(MONITOR_OBJ_BTN_UNLOCK);
    EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 1);
    EXPECT_FALSE(lv_obj_get_hidden(obj(MONITOR_OBJ_UNLOCK_ICON)));
    click(MONITOR_OBJ_BTN_GATE);  // 0.7 s later: ignored
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
    gui_harness_run(2500);  // past 3 s since the unlock press
    EXPECT_TRUE(lv_obj_get_hidden(obj(MONITOR_OBJ_UNLOCK_ICON)));
    click(MONITOR_OBJ_BTN_GATE);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);
    // The gate outlives the screen too.
    layout_switch(&layout_home);
    gui_harness_run(uint32_t(u().door1_unlock_time) * 1000);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
    EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 0);
    auto gate = vamo_api_double_lines("vamo_api_garage_door_report");
    EXPECT_EQ(gate, (std::vector<std::string>{"vamo_api_garage_door_report 1", "vamo_api_garage_door_report 0"}));
}

// Two unlocks of one relay, the second after a screen switch and before the first one's time
// is up, from the places that unlock on the master: the monitor screen, home's Unlock (the
// gate), the cloud's commands and an extension over the bus. The relay is held the whole unlock
// time after the second unlock and goes off once then; every place that unlocked sees it closed.
TEST_F(MonitorTest, SecondUnlockAcrossAScreenSwitchHoldsTheRelayItsWholeTime)
{
    enum from_e { MONITOR, HOME, CLOUD, BUS };
    struct Case {
        const char *name;
        from_e first, second;
        bool gate;
    };
    const Case cases[] = {
        {"monitor door, left and entered again", MONITOR, MONITOR, false},
        {"cloud door, then the monitor screen", CLOUD, MONITOR, false},
        {"monitor door, then an extension", MONITOR, BUS, false},
        {"home's gate, then the monitor screen", HOME, MONITOR, true},
        {"monitor gate, then home's", MONITOR, HOME, true},
        {"cloud gate, then home's", CLOUD, HOME, true},
    };
    u().door1_unlock_time = 5;  // the gate's time too
    const uint64_t unlock_ms = 5000;
    const uint64_t second_after_ms = 3000;
    auto run_to = [](uint64_t mono_ms) {
        uint64_t now = board_mono_ms();
        if (mono_ms > now)
            gui_harness_run(uint32_t(mono_ms - now));
    };
    // Unlocks from a place (showing its screen first); the board time of the unlock.
    auto unlock = [&](from_e from, bool gate) {
        if (from == MONITOR)
            enter(MONITOR_STATE_DOOR, 1);
        if (from == HOME) {
            layout_switch(&layout_home);
            gui_harness_run(100);
        }
        uint64_t at = board_mono_ms();
        switch (from) {
        case MONITOR:
            if (gate)
                layout_monitor_lock_indoor_btn_up(obj(MONITOR_OBJ_BTN_GATE), LV_EVENT_CLICKED, 0);
            else
                layout_monitor_lock_normal_btn_up(obj(MONITOR_OBJ_BTN_UNLOCK), LV_EVENT_CLICKED, 0);
            break;
        case HOME: home_gate_btn_up(lv_obj_get_child_form_id(lv_scr_act(), HOME_OBJ_BTN_UNLOCK), LV_EVENT_CLICKED, 0); break;
        case CLOUD:
            monitor_channel_set(1);
            vamo_event_cmd_dispatch(gate ? vamo_event_cmd_gate_open : vamo_event_cmd_door_open, 1);
            break;
        case BUS: intercom_receive_dispatch(2, CMD_OPEN_DOOR1); break;
        }
        return at;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int line = c.gate ? GATE_LINE : DOOR1_LOCK_LINE;
        layout_switch(&layout_home);
        gui_harness_run(100);
        vamo_api_double_reset();
        uint64_t first = unlock(c.first, c.gate);
        EXPECT_EQ(board_gpio_level(line), 1);
        gui_harness_run(1000);
        layout_switch(&layout_home);  // leaving the first place
        run_to(first + second_after_ms);
        uint64_t second = unlock(c.second, c.gate);
        EXPECT_EQ(board_gpio_level(line), 1);
        // Still on past the first unlock's time, until the second one's is up.
        run_to(second + unlock_ms - 20);
        EXPECT_EQ(board_gpio_level(line), 1);
        board_gpio_history_clear();
        run_to(second + unlock_ms + 100);
        EXPECT_EQ(board_gpio_level(line), 0);
        std::vector<board_gpio_change_t> offs;
        for (const board_gpio_change_t &ch : board_gpio_history())
            if (ch.line == line)
                offs.push_back(ch);
        ASSERT_EQ(offs.size(), 1u);
        EXPECT_EQ(offs[0].level, 0);
        EXPECT_GE(offs[0].mono_ms, second + unlock_ms);
        // The GUI's tick follows the harness's steps; the unlock's own pauses (bus sends, on
        // this test's self-advancing clock) move the board clock past it by a few ms.
        EXPECT_LE(offs[0].mono_ms, second + unlock_ms + 50);
        const char *report = c.gate ? "vamo_api_garage_door_report 0" : "vamo_api_open_door_report 0";
        std::vector<std::string> reports =
            vamo_api_double_lines(c.gate ? "vamo_api_garage_door_report" : "vamo_api_open_door_report");
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), report);
        // The place shown now takes a new unlock at once: its flag or button saw the release.
        if (c.second == HOME) {
            EXPECT_FALSE(lv_obj_get_state(lv_obj_get_child_form_id(lv_scr_act(), HOME_OBJ_BTN_UNLOCK),
                                          LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
        }
        if (c.second == MONITOR) {
            gui_harness_run(3000);  // past the screen's filter of presses
            unlock(MONITOR, c.gate);
            EXPECT_EQ(board_gpio_level(line), 1);
            gui_harness_run(uint32_t(unlock_ms) + 100);
            EXPECT_EQ(board_gpio_level(line), 0);
        }
    }

    // The cloud's close is the release at once: home's Unlock sees the gate closed.
    layout_switch(&layout_home);
    gui_harness_run(100);
    unlock(HOME, true);
    vamo_event_cmd_dispatch(vamo_event_cmd_gate_open, 0);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
    EXPECT_EQ(unlock_release_pending(UNLOCK_RELAY_GATE), 0);
    EXPECT_FALSE(lv_obj_get_state(lv_obj_get_child_form_id(lv_scr_act(), HOME_OBJ_BTN_UNLOCK), LV_OBJ_PART_MAIN) &
                 LV_STATE_CHECKED);
}

TEST_F(MonitorTest, ExtensionAsksTheMasterToUnlockAndSwitches)
{
    u().unit_id = 1;
    enter(MONITOR_STATE_DOOR, 2);
    click(MONITOR_OBJ_BTN_UNLOCK);
    EXPECT_EQ(frames(), (std::vector<frame_t>{{2, 1, CMD_OPEN_DOOR2}}));
    EXPECT_EQ(board_gpio_level(DOOR2_LOCK_LINE), 0);
    // The switch only asks the master, and locks for 3 s.
    gui_harness_run(3000);
    click(MONITOR_OBJ_BTN_SWITCH_DOOR);
    EXPECT_EQ(frames(), (std::vector<frame_t>{{2, 1, CMD_SWITCH_DOOR1}}));
    EXPECT_EQ(monitor_channel_get(), 2);
    click(MONITOR_OBJ_BTN_SWITCH_DOOR);
    EXPECT_TRUE(frames().empty());
    // The gate relay is the extension's own.
    click(MONITOR_OBJ_BTN_GATE);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 1);
}

// ---- door calls and the countdown -------------------------------------------------------------

TEST_F(MonitorTest, SecondDoorCallWhileTalkingSwitchesPictureWithoutRinging)
{
    enter(MONITOR_STATE_RINGING, 1);
    click(MONITOR_OBJ_BTN_ANSWER);
    frames();
    gui_event_send(GUI_EVENT_DOOR2_CALL, 0, 0);
    gui_harness_run(100);
    EXPECT_EQ(monitor_channel_get(), 2);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_TALKING);
    EXPECT_EQ(monitor_talk_state_get(), 1);
    EXPECT_STREQ(lv_label_get_text(obj(MONITOR_OBJ_CHANNEL)), "Door2");
    EXPECT_TRUE(frames().empty());  // an answered call is announced no more
}

TEST_F(MonitorTest, DoorCallWhileWatchingACameraRearrangesTheBar)
{
    enter(MONITOR_STATE_CCTV, 3);
    EXPECT_TRUE(lv_obj_get_hidden(obj(MONITOR_OBJ_BTN_ANSWER)));
    EXPECT_EQ(lv_obj_get_x(obj(MONITOR_OBJ_BTN_PHOTO)), 501);
    // The unlock key on a camera opens nothing and tells the cloud nothing: a camera has no
    // lock, and no release would ever clear the door's open state.
    gui_event_send(GUI_EVENT_KEY3, 0, 0);
    gui_harness_run(100);
    EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 0);
    EXPECT_EQ(board_gpio_level(DOOR2_LOCK_LINE), 0);
    EXPECT_TRUE(vamo_api_double_lines("vamo_api_open_door_report").empty());
    gui_harness_run(3000);  // past the screen's filter of presses
    gui_event_send(GUI_EVENT_DOOR1_CALL, 0, 0);
    gui_harness_run(100);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_RINGING);
    EXPECT_EQ(monitor_channel_get(), 1);
    std::vector<frame_t> sent = frames();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), frame_t{1, ALL, CMD_DOOR1_CALL}), 1);
    const std::pair<uint32_t, int> places[] = {
        {MONITOR_OBJ_BTN_SWITCH_DOOR, 117}, {MONITOR_OBJ_BTN_PHOTO, 267}, {MONITOR_OBJ_BTN_RECORD, 417},
        {MONITOR_OBJ_BTN_ANSWER, 576},      {MONITOR_OBJ_BTN_UNLOCK, 717}, {MONITOR_OBJ_BTN_GATE, 866},
        {MONITOR_OBJ_BTN_BACK, 1016}};
    for (auto [id, x] : places) {
        EXPECT_FALSE(lv_obj_get_hidden(obj(id))) << id;
        EXPECT_EQ(lv_obj_get_x(obj(id)), x) << id;
    }
    EXPECT_TRUE(lv_obj_get_hidden(obj(MONITOR_OBJ_BTN_SWITCH_CCTV)));
    // The door that called opens.
    gui_event_send(GUI_EVENT_KEY3, 0, 0);
    gui_harness_run(100);
    EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 1);
}

TEST_F(MonitorTest, CountdownWaitsForVideoThenGoesHome)
{
    u().ring_time = 3;
    enter(MONITOR_STATE_RINGING, 1);
    EXPECT_STREQ(lv_label_get_text(obj(MONITOR_OBJ_COUNTDOWN)), "03 s");
    // No picture on this board: five ticks are spent waiting, then 3, 2, 1, 0, then home 1 s on.
    gui_harness_run(5000);
    EXPECT_STREQ(lv_label_get_text(obj(MONITOR_OBJ_COUNTDOWN)), "03 s");
    gui_harness_run(3000);
    EXPECT_EQ(cur_layout_get(), &layout_monitor);
    gui_harness_run(2100);
    EXPECT_EQ(cur_layout_get(), &layout_home);
}

TEST_F(MonitorTest, CountdownUnitByLanguageAndTimeOfAMonitoringSession)
{
    auto minute_text = [] {
        date_time_t now{};
        local_time_get(&now);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", int(now.year), int(now.month), int(now.day),
                      int(now.hour), int(now.minute));
        return std::string(text);
    };
    u().language = 2;
    // The board clock is the real one here: the minute may turn while the screen is built.
    std::string before = minute_text();
    enter(MONITOR_STATE_DOOR, 1);
    std::string after = minute_text();
    EXPECT_STREQ(lv_label_get_text(obj(MONITOR_OBJ_COUNTDOWN)), "60 c.");
    std::string shown = lv_label_get_text(obj(MONITOR_OBJ_TIME));
    EXPECT_TRUE(shown == before || shown == after) << shown << " is neither " << before << " nor " << after;
}

// ---- the picture panel ------------------------------------------------------------------------

TEST_F(MonitorTest, PanelSlidersStoreAndResetRestoresDefaults)
{
    u().picture_adjust[0][0] = 4;  // door 1 brightness
    u().ring_volume = 4;
    enter(MONITOR_STATE_DOOR, 1);
    lv_obj_t *panel = obj(MONITOR_OBJ_ADJUST_PANEL);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(lv_obj_get_hidden(panel));
    click(MONITOR_OBJ_BTN_ADJUST);
    EXPECT_FALSE(lv_obj_get_hidden(panel));
    EXPECT_FALSE(lv_obj_get_hidden(obj(MONITOR_OBJ_BTN_ADJUST_RESET)));
    lv_obj_t *bright = lv_obj_get_child_form_id(panel, MONITOR_OBJ_SLIDER_BRIGHT);
    ASSERT_NE(bright, nullptr);
    EXPECT_EQ(lv_slider_get_value(bright), 4);
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child_form_id(panel, MONITOR_OBJ_SLIDER_BRIGHT + 1)), "4");

    // Releasing a bar stores its value for the shown input.
    lv_slider_set_value(bright, 15, LV_ANIM_OFF);
    layout_monitor_slider_event(bright, LV_EVENT_VALUE_CHANGED);
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child_form_id(panel, MONITOR_OBJ_SLIDER_BRIGHT + 1)), "15");
    EXPECT_EQ(u().picture_adjust[0][0], 4);
    layout_monitor_slider_event(bright, LV_EVENT_RELEASED);
    EXPECT_EQ(u().picture_adjust[0][0], 15);

    click(MONITOR_OBJ_BTN_ADJUST_RESET);
    EXPECT_EQ(u().picture_adjust[0][0], 10);
    EXPECT_EQ(u().ring_volume, 2);
    EXPECT_EQ(lv_slider_get_value(bright), 10);
    // Another button hides the panel.
    click(MONITOR_OBJ_BTN_PHOTO);
    EXPECT_TRUE(lv_obj_get_hidden(panel));
}

TEST_F(MonitorTest, RecordWithoutCardShowsToastAndNoRecLabel)
{
    enter(MONITOR_STATE_DOOR, 1);
    testing::internal::CaptureStdout();
    layout_monitor_record_toggle(MONITOR_CAPTURE_USER);
    std::string said = testing::internal::GetCapturedStdout();
    // The toast is the refusal's only word: the newest object of the screen, row 164's text.
    lv_obj_t *toast = lv_obj_get_child(lv_scr_act(), nullptr);
    ASSERT_NE(toast, nullptr);
    bool toast_text = false;
    for (lv_obj_t *c = lv_obj_get_child(toast, nullptr); c; c = lv_obj_get_child(toast, c))
    {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        toast_text = toast_text || (std::strcmp(t.type[0], "lv_label") == 0 &&
                                    std::strcmp(lv_label_get_text(c), language_string_get(164)) == 0);
    }
    EXPECT_TRUE(toast_text);
    EXPECT_EQ(said, "");
    EXPECT_TRUE(lv_obj_get_hidden(obj(MONITOR_OBJ_REC_LABEL)));
    // The hidden label keeps the text it was made with, the photo's.
    EXPECT_STREQ(lv_label_get_text(obj(MONITOR_OBJ_REC_LABEL)), language_string_get(207));
    EXPECT_FALSE(lv_obj_get_state(obj(MONITOR_OBJ_BTN_RECORD), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
}

}  // namespace

namespace {

// A picture bar writes its own decoder register only, live while it moves, and the stored value
// gives the same register value when the input is shown again.
TEST_F(MonitorTest, PictureBarsWriteOnlyTheirDecoderRegister)
{
    struct Case {
        uint32_t slider;
        uint8_t reg;
    };
    const Case cases[] = {{MONITOR_OBJ_SLIDER_CONT, 0x11}, {MONITOR_OBJ_SLIDER_COLOR, 0x12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slider);
        enter(MONITOR_STATE_DOOR, 1);
        lv_obj_t *bar = lv_obj_get_child_form_id(obj(MONITOR_OBJ_ADJUST_PANEL), c.slider);
        ASSERT_NE(bar, nullptr);
        board_tp9950_writes_clear();
        lv_slider_set_value(bar, 17, LV_ANIM_OFF);
        layout_monitor_slider_event(bar, LV_EVENT_VALUE_CHANGED);
        std::vector<board_tp9950_write_t> writes = board_tp9950_writes();
        ASSERT_FALSE(writes.empty());
        for (const board_tp9950_write_t &w : writes) {
            if (w.reg != TP9950_PAGE_REG) {
                EXPECT_EQ(w.reg, c.reg);
            }
        }
        uint8_t live = board_tp9950_reg(0, c.reg);
        layout_monitor_slider_event(bar, LV_EVENT_RELEASED);
        // Shown again: the stored value is applied once more.
        layout_switch(&layout_home);
        board_tp9950_writes_clear();
        enter(MONITOR_STATE_DOOR, 1);
        EXPECT_EQ(board_tp9950_reg(0, c.reg), live);
        EXPECT_EQ(lv_slider_get_value(lv_obj_get_child_form_id(obj(MONITOR_OBJ_ADJUST_PANEL), c.slider)), 17);
        layout_switch(&layout_home);
        gui_harness_run(100);
    }
}

}  // namespace

namespace {

// The hardware keys while a call rings: key 4 answers (the master tells all units, an extension
// asks for the door's audio), key 3 unlocks, key 1 goes home; the default handlers come back.
TEST_F(MonitorTest, KeysAnswerUnlockAndLeave)
{
    struct Case {
        int unit;
        frame_t answer_frame;
    };
    for (const Case &c : {Case{0, {1, ALL, CMD_INDOOR_CALL_ANSWER}}, Case{1, {2, ALL, CMD_DOOR1_AUDIO}}}) {
        SCOPED_TRACE(c.unit);
        u().unit_id = uint8_t(c.unit);
        enter(MONITOR_STATE_RINGING, 1);
        gui_event_send(GUI_EVENT_KEY4, 0, 0);
        gui_harness_run(100);
        EXPECT_EQ(monitor_state_get(), MONITOR_STATE_TALKING);
        EXPECT_EQ(monitor_talk_state_get(), 1);
        std::vector<frame_t> sent = frames();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), c.answer_frame), 1);
        gui_event_send(GUI_EVENT_KEY3, 0, 0);
        gui_harness_run(100);
        if (c.unit == 0) {
            EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 1);
        } else {
            EXPECT_EQ(frames(), (std::vector<frame_t>{{2, 1, CMD_OPEN_DOOR1}}));
        }
        gui_event_send(GUI_EVENT_KEY1, 0, 0);
        gui_harness_run(100);
        EXPECT_EQ(cur_layout_get(), &layout_home);
        gui_harness_run(6000);
        u().unit_id = 0;
    }
}

// ---- the screen in other languages ------------------------------------------------------------

// A door call in Korean, Russian and Arabic over door station 1's picture, as the window shows
// the composed frame buffer: PNGs in the build folder (monitor_screen_<language>.png). The
// top bar names the door in the language's own word of the board image's table.
TEST_F(MonitorTest, ScreenshotsInOtherLanguages)
{
    board_image_install("/app/app/language.xls");
    ASSERT_EQ(init_language_xls_info(), 1);
    ASSERT_EQ(video_input_init(), 1);
    video_display_rect_set(0, 0, VIDEO_PLANE_WIDTH, VIDEO_PLANE_HEIGHT);
    constexpr int W = 1280, H = 720;
    constexpr int ROW_DOOR1 = 7;
    auto *yuv = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, W * H * 3 / 2, "test picture", 0));
    ASSERT_NE(yuv, nullptr);
    for (auto [language, name] : {std::pair{1, "ko"}, std::pair{2, "ru"}, std::pair{12, "ar"}}) {
        SCOPED_TRACE(name);
        language_current_set(language);
        u().language = uint8_t(language);
        enter(MONITOR_STATE_RINGING, 1);
        // Not the English name (an Arabic text is kept shaped, in its joined letter forms).
        EXPECT_STRNE(lv_label_get_text(obj(MONITOR_OBJ_CHANNEL)), language_string_get_in(ROW_DOOR1, 0));
        EXPECT_STRNE(lv_label_get_text(obj(MONITOR_OBJ_CHANNEL)), "");
        lv_video_mode_enable(1);
        refresh_video_compose_set(1);
        board_video_pattern_draw(yuv, W, H, 1, uint32_t(language) * 40, board_wall_sec());
        video_plane_lock();
        ASSERT_EQ(video_plane_draw(yuv, W, H, 0, 0, W, H, AK_TDE_FMT_YUV420), 1);
        video_plane_unlock();
        gui_harness_run(200);
        EXPECT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/monitor_screen_" + name + ".png"));
        layout_switch(&layout_home);
        gui_harness_run(6000);
    }
    refresh_video_compose_set(0);
    lv_video_mode_enable(0);
    ak_mem_dma_free(yuv);
    language_current_set(0);
}

}  // namespace
