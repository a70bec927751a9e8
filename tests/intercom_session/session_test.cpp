// The session handlers of one unit, driven through the bus dispatch as the GUI thread runs
// them, with the manual clock: intercom calls between rooms, monitoring and door calls over
// the bus, the local release, the busy check, the remote unlock and the door lines, and the GUI
// watchdog through the longest bursts of sends. Frames the unit sends are read from the bus line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board_fixture.h"
#include "board_io.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_intercom.h"
#include "layout_logo.h"
#include "layout_monitor.h"
#include "monitor_channel.h"
#include "session_unit.h"
#include "uart.h"
#include "user_data.h"
#include "watchdog.h"

namespace {

constexpr int ALL = INTERCOM_ADDR_ALL;
constexpr int DOOR1_LOCK_LINE = 87;

user_data_t &u() { return *user_data_get(); }

class SessionTest : public BoardTest {
public:
    int dispatch(int source, int command) { return intercom_receive_dispatch(source, command); }
    // Becomes another unit (the bus address follows the unit number).
    void become(int unit_id) { u().unit_id = uint8_t(unit_id); }
    void show(const layout_t &screen)
    {
        layout_switch(&screen);
        unit_frames();
    }

protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        unit_start(0);
    }
    void TearDown() override
    {
        unit_stop();
        BoardTest::TearDown();
    }
};

// ---- intercom calls between rooms -----------------------------------------------------------

TEST_F(SessionTest, IncomingCallRingsUnlessTheMonitorScreenIsShown)
{
    show(layout_monitor);
    EXPECT_EQ(dispatch(2, CMD_INTERPHONE_CALL), 0);
    EXPECT_EQ(unit_screen(), "monitor");
    EXPECT_EQ(intercom_peer_get(), 0);
    EXPECT_TRUE(unit_frames().empty());

    become(2);  // room 3 is called by room 2
    show(layout_home);
    EXPECT_EQ(dispatch(2, CMD_INTERPHONE_CALL), 1);
    EXPECT_EQ(unit_screen(), "in");
    EXPECT_EQ(intercom_peer_get(), 2);
    EXPECT_EQ(intercom_call_mask_get(), 0x2);
    EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{3, 2, CMD_INTERPHONE_JOIN}}));
}

TEST_F(SessionTest, CallerCollectsJoinsAndAnswersOfTheRoomsCalled)
{
    intercom_peer_set(1);
    show(layout_intercom_call);
    intercom_call_mask_set(0x6);  // rooms 2 and 3
    EXPECT_EQ(dispatch(2, CMD_INTERPHONE_JOIN), 1);
    EXPECT_EQ(unit_screen(), "out");
    EXPECT_EQ(dispatch(4, CMD_INTERPHONE_JOIN), 1);  // not called: no bit
    EXPECT_EQ(intercom_call_mask_get(), 0x26);
    EXPECT_EQ(dispatch(3, CMD_INTERPHONE_ANSWER), 1);
    EXPECT_EQ(unit_screen(), "talk");
    EXPECT_EQ(intercom_call_mask_get(), 0x466);
    // A second room answering only adds its bits; the talk screen stays.
    EXPECT_EQ(dispatch(2, CMD_INTERPHONE_ANSWER), 1);
    EXPECT_EQ(unit_screen(), "talk");
    EXPECT_EQ(intercom_call_mask_get(), 0x666);
    // An answer to a call this unit did not open is not ours.
    intercom_peer_set(3);
    EXPECT_EQ(dispatch(4, CMD_INTERPHONE_ANSWER), 0);
    EXPECT_EQ(intercom_call_mask_get(), 0x666);
}

TEST_F(SessionTest, QuitOfAnUnansweredRoomEndsTheCallOnlyWhenItWasTheLast)
{
    intercom_peer_set(1);
    intercom_busy_set(1);
    show(layout_intercom_out);
    intercom_call_mask_set(0x6 | 0x20 | 0x40);
    EXPECT_EQ(dispatch(2, CMD_INTERPHONE_QUIT), 1);
    EXPECT_EQ(unit_screen(), "out");
    EXPECT_EQ(intercom_call_mask_get(), 0x44);
    EXPECT_EQ(intercom_busy_get(), 1);
    EXPECT_EQ(dispatch(3, CMD_INTERPHONE_QUIT), 1);
    EXPECT_EQ(unit_screen(), "home");
    EXPECT_EQ(intercom_busy_get(), 0);

    // The callee: a quit from another room than the caller is not its business.
    show(layout_intercom_in);
    intercom_peer_set(2);
    intercom_busy_set(1);
    EXPECT_EQ(dispatch(3, CMD_INTERPHONE_QUIT), 0);
    EXPECT_EQ(unit_screen(), "in");
    EXPECT_EQ(dispatch(2, CMD_INTERPHONE_QUIT), 1);
    EXPECT_EQ(unit_screen(), "home");
    EXPECT_EQ(intercom_busy_get(), 0);
}

// ---- monitoring over the bus ----------------------------------------------------------------

TEST_F(SessionTest, MasterAnswersDoorMonitoringByTheSignalOfItsDoors)
{
    struct Case {
        const char *name;
        int busy, door1, door2;
        std::vector<bus_frame_t> reply;
        int input, state;
        const char *screen;
    };
    const Case cases[] = {
        {"busy: refused without reply", 1, 1, 1, {}, MONITOR_CHANNEL_NONE, MONITOR_STATE_IDLE, "home"},
        {"door 1 first", 0, 1, 1, {{1, 3, CMD_MONITOR_DOOR1}}, MONITOR_CHANNEL_DOOR1, MONITOR_STATE_DOOR, "call"},
        {"door 2 when door 1 is dark", 0, 0, 1, {{1, 3, CMD_MONITOR_DOOR2}}, MONITOR_CHANNEL_DOOR2,
         MONITOR_STATE_DOOR, "call"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(layout_intercom_call);
        monitor_channel_set(MONITOR_CHANNEL_NONE);
        monitor_state_set(MONITOR_STATE_IDLE);
        intercom_busy_set(c.busy);
        monitor_channel_valid_set(MONITOR_CHANNEL_DOOR1, c.door1);
        monitor_channel_valid_set(MONITOR_CHANNEL_DOOR2, c.door2);
        dispatch(3, CMD_DOOR_ENTER);
        EXPECT_EQ(unit_frames(), c.reply);
        EXPECT_EQ(monitor_channel_get(), c.input);
        EXPECT_EQ(monitor_state_get(), c.state);
        EXPECT_EQ(unit_screen(), c.screen);
    }
}

TEST_F(SessionTest, MasterSwitchesInputsForAnExtension)
{
    struct Case {
        const char *name;
        int command, valid_input, valid;
        int input;  // the input afterwards (3 = unchanged from the start)
        bool echo;
    };
    const Case cases[] = {
        {"door 1 without signal", CMD_SWITCH_DOOR1, MONITOR_CHANNEL_DOOR1, 0, MONITOR_CHANNEL_CCTV1, false},
        {"door 1 with signal", CMD_SWITCH_DOOR1, MONITOR_CHANNEL_DOOR1, 1, MONITOR_CHANNEL_DOOR1, true},
        {"door 2 without signal", CMD_SWITCH_DOOR2, MONITOR_CHANNEL_DOOR2, 0, MONITOR_CHANNEL_DOOR2, true},
        {"camera 2 without signal", CMD_DOORTOCCTV2, MONITOR_CHANNEL_CCTV2, 0, MONITOR_CHANNEL_CCTV1, false},
        {"camera 2 with signal", CMD_DOORTOCCTV2, MONITOR_CHANNEL_CCTV2, 1, MONITOR_CHANNEL_CCTV2, true},
        {"camera 2 by the switch", CMD_SWITCH_CCTV2, MONITOR_CHANNEL_CCTV2, 0, MONITOR_CHANNEL_CCTV2, true},
        {"back to door 2", CMD_CCTVTODOOR2, MONITOR_CHANNEL_DOOR2, 0, MONITOR_CHANNEL_DOOR2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        monitor_channel_set(MONITOR_CHANNEL_CCTV1);
        monitor_channel_valid_set(c.valid_input, c.valid);
        dispatch(2, c.command);
        EXPECT_EQ(monitor_channel_get(), c.input);
        std::vector<bus_frame_t> echo;
        if (c.echo)
            echo.push_back({1, 2, c.command});
        EXPECT_EQ(unit_frames(), echo);
        monitor_channel_valid_set(c.valid_input, 1);
    }
}

// An extension that asked the master for the other door or camera follows the master's answer:
// it shows that input, and its unlock and its next switch go by it.
TEST_F(SessionTest, ExtensionFollowsTheInputTheMasterSwitchedTo)
{
    struct Case {
        const char *name;
        int shown, state;  // the input shown when asking, and the session
        uint32_t button;   // the switch button pressed
        int echo;          // the master's answer
        int input;         // the input afterwards
        const char *label;
        int unlock, next;  // what its unlock (0: none) and its next switch send to the master
    };
    const Case cases[] = {
        {"door 1 to door 2", MONITOR_CHANNEL_DOOR1, MONITOR_STATE_DOOR, MONITOR_OBJ_BTN_SWITCH_DOOR, CMD_SWITCH_DOOR2,
         MONITOR_CHANNEL_DOOR2, "Door2", CMD_OPEN_DOOR2, CMD_SWITCH_DOOR1},
        {"door 2 to door 1", MONITOR_CHANNEL_DOOR2, MONITOR_STATE_DOOR, MONITOR_OBJ_BTN_SWITCH_DOOR, CMD_SWITCH_DOOR1,
         MONITOR_CHANNEL_DOOR1, "Door1", CMD_OPEN_DOOR1, CMD_SWITCH_DOOR2},
        {"camera 1 to camera 2", MONITOR_CHANNEL_CCTV1, MONITOR_STATE_CCTV, MONITOR_OBJ_BTN_SWITCH_CCTV,
         CMD_SWITCH_CCTV2, MONITOR_CHANNEL_CCTV2, "CCTV2", 0, CMD_SWITCH_CCTV1},
        {"camera 2 to camera 1", MONITOR_CHANNEL_CCTV2, MONITOR_STATE_CCTV, MONITOR_OBJ_BTN_SWITCH_CCTV,
         CMD_SWITCH_CCTV1, MONITOR_CHANNEL_CCTV1, "CCTV1", 0, CMD_SWITCH_CCTV2},
    };
    become(1);
    u().door2_video_format = 0;  // every input on
    u().cctv1_video_format = 0;
    u().cctv2_video_format = 0;
    auto bar_obj = [](uint32_t bar, uint32_t id) {
        return lv_obj_get_child_form_id(lv_obj_get_child_form_id(lv_scr_act(), bar), id);
    };
    auto press = [&](uint32_t button) {
        if (button == MONITOR_OBJ_BTN_SWITCH_CCTV)
            layout_monitor_cctv_swap_btn_up(1);
        else
            layout_monitor_door_swap_btn_up(bar_obj(MONITOR_OBJ_BOTTOM_BAR, button));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        monitor_channel_set(c.shown);
        monitor_state_set(c.state);
        show(layout_monitor);
        press(c.button);
        EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{2, 1, c.echo}}));

        EXPECT_EQ(dispatch(1, c.echo), 1);
        EXPECT_EQ(monitor_channel_get(), c.input);
        lv_obj_t *label = bar_obj(MONITOR_OBJ_TOP_BAR, MONITOR_OBJ_CHANNEL);
        ASSERT_NE(label, nullptr);
        EXPECT_STREQ(lv_label_get_text(label), c.label);
        if (c.unlock != 0) {
            layout_monitor_lock_normal_btn_up(nullptr, 0, 0);
            EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{2, 1, c.unlock}}));
        }
        unit_run(3100);  // the switch button's 3 s lock
        press(c.button);
        EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{2, 1, c.next}}));
        show(layout_home);
    }
}

// ---- door calls -----------------------------------------------------------------------------

TEST_F(SessionTest, ExtensionJoinsADoorCallAndTheMasterCountsItsUnits)
{
    become(1);
    EXPECT_EQ(dispatch(1, CMD_DOOR1_CALL), 1);
    bus_frame_t join{2, 1, CMD_DOOR_CALL_JOIN};
    EXPECT_EQ(unit_frames(), std::vector<bus_frame_t>{join});
    unit_run(100, false);  // the posted door call runs the default handler
    EXPECT_EQ(unit_screen(), "monitor");
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_RINGING);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR1);
    // Talking already: the call only brings the door's picture.
    monitor_state_set(MONITOR_STATE_TALKING);
    EXPECT_EQ(dispatch(1, CMD_DOOR2_CALL), 1);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR2);
    EXPECT_TRUE(unit_frames().empty());

    become(0);
    unit_frames();
    monitor_state_set(MONITOR_STATE_RINGING);
    monitor_channel_set(MONITOR_CHANNEL_DOOR1);
    intercom_busy_set(1);
    intercom_call_mask_set(0);
    dispatch(2, CMD_DOOR_CALL_JOIN);
    dispatch(4, CMD_DOOR_CALL_JOIN);
    EXPECT_EQ(intercom_call_mask_get(), 0xB);
    dispatch(2, CMD_DOOR_CALL_QUIT);
    EXPECT_EQ(intercom_call_mask_get(), 0x9);
    EXPECT_TRUE(unit_frames().empty());
    dispatch(4, CMD_DOOR_CALL_QUIT);
    dispatch(1, CMD_DOOR_CALL_QUIT);  // the master's own bit: the last one
    EXPECT_EQ(intercom_busy_get(), 0);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_IDLE);
    EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{1, ALL, CMD_DATA_RELEASE}}));
}

// Door 1 (2) calls again while its call rings or is answered: the master sends CMD_INDOOR1_CALL
// (CMD_INDOOR2_CALL) to all, and every unit not showing that door joins with CMD_DOOR_CALL_JOIN
// to all, each in its own answer slot. Two extensions answering at once would put their frames
// on the wire together: the bits of both merge into one frame whose checksum fails, and the
// master would count neither.
TEST_F(SessionTest, ExtensionsJoinARepeatedDoorCallEachInItsOwnSlot)
{
    // One end of the bus per unit; the handlers write on the end of the unit they run as.
    int ends[3] = {intercom_uart_fd(), uart_open(INTERCOM_UART_NAME, INTERCOM_UART_SPEED, 8, 1, 'n'),
                   uart_open(INTERCOM_UART_NAME, INTERCOM_UART_SPEED, 8, 1, 'n')};
    const int units[2] = {1, 2};  // bus addresses 2 and 3
    const int master_end = 2;
    for (int call : {CMD_INDOOR1_CALL, CMD_INDOOR2_CALL}) {
        SCOPED_TRACE(call == CMD_INDOOR1_CALL ? "door 1" : "door 2");
        // Both take the master's frame as it comes off the wire, one character time apart.
        for (int i = 0; i < 2; i++) {
            become(units[i]);
            intercom_uart_fd_set(ends[i]);
            monitor_channel_set(MONITOR_CHANNEL_NONE);
            EXPECT_EQ(dispatch(1, call), 1);
        }
        unit_run(100, false);  // the door calls they posted ring on the extension
        EXPECT_EQ(unit_frames(),
                  (std::vector<bus_frame_t>{{2, ALL, CMD_DOOR_CALL_JOIN}, {3, ALL, CMD_DOOR_CALL_JOIN}}));
        // The master reads the line as its receive thread does and counts both.
        become(0);
        intercom_uart_fd_set(ends[master_end]);
        intercom_call_mask_set(0);
        unit_run(100);
        EXPECT_EQ(intercom_call_mask_get(), 0x7);
        show(layout_home);
    }
    intercom_uart_fd_set(ends[0]);
    uart_close(ends[1]);
    uart_close(ends[2]);
}

// A unit that restarts clears busy and peer on the others, not the door call: an extension
// that joined it still holds the master's call, which ends only when the master's bit goes.
TEST_F(SessionTest, RestartNoticeLeavesTheDoorCallsUnits)
{
    monitor_state_set(MONITOR_STATE_RINGING);
    monitor_channel_set(MONITOR_CHANNEL_DOOR1);
    monitor_open(0, MONITOR_MASK_BUS);
    intercom_busy_set(1);
    intercom_call_mask_set(0);
    unit_frames();
    dispatch(3, CMD_DOOR_CALL_JOIN);
    EXPECT_EQ(intercom_call_mask_get(), 0x005);
    intercom_peer_set(3);
    dispatch(4, CMD_DATA_REBOOT);
    EXPECT_EQ(intercom_busy_get(), 0);
    EXPECT_EQ(intercom_peer_get(), 0);
    EXPECT_EQ(intercom_call_mask_get(), 0x005);
    dispatch(3, CMD_DOOR_CALL_QUIT);
    EXPECT_EQ(intercom_call_mask_get(), 0x001);
    EXPECT_TRUE(unit_frames().empty());
    EXPECT_EQ(monitor_is_open(), 1);
}

TEST_F(SessionTest, AnAnswerElsewhereReleasesTheRingingUnit)
{
    // The master answered: an extension that rang leaves for home with the bus busy.
    become(1);
    show(layout_monitor);
    monitor_state_set(MONITOR_STATE_RINGING);
    dispatch(1, CMD_INDOOR_CALL_ANSWER);
    EXPECT_EQ(unit_screen(), "home");
    EXPECT_EQ(intercom_busy_get(), 1);

    // An extension answered: the master leaves too and passes the door to the bus.
    become(0);
    show(layout_monitor);
    monitor_state_set(MONITOR_STATE_RINGING);
    monitor_channel_set(MONITOR_CHANNEL_DOOR1);
    intercom_call_mask_set(0x3);
    dispatch(2, CMD_DOOR1_AUDIO);
    EXPECT_EQ(unit_screen(), "home");
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_TALKING);
    EXPECT_EQ(intercom_busy_get(), 1);
    EXPECT_EQ(intercom_call_mask_get(), 0x1);
}

// ---- release --------------------------------------------------------------------------------

TEST_F(SessionTest, ReleaseKeepsTheSessionOfTheMonitorScreen)
{
    struct Case {
        const layout_t *screen;
        const char *after;
        bool cleared;
    };
    const Case cases[] = {
        {&layout_monitor, "monitor", false},
        {&layout_home, "home", true},
        {&layout_intercom_talk, "home", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        show(*c.screen);
        intercom_busy_set(1);
        intercom_peer_set(2);
        board_gpio_sample();
        door_lock_relay_set(1, 1);
        EXPECT_EQ(dispatch(2, CMD_DATA_RELEASE), 1);
        EXPECT_EQ(unit_screen(), c.after);
        EXPECT_EQ(intercom_busy_get(), c.cleared ? 0 : 1);
        EXPECT_EQ(intercom_peer_get(), c.cleared ? 0 : 2);
        EXPECT_EQ(unit_lock_relay(1), c.cleared ? 0 : 1);
        door_lock_relay_set(1, 0);
    }
}

// ---- busy check -----------------------------------------------------------------------------

// A bus left busy while this unit idles: after 35 s it asks the others, collects their idle
// replies by bus address, and after its own 3 s wait releases the bus for all.
TEST_F(SessionTest, StaleBusyIsFreedAfterAskingTheOthers)
{
    struct Case {
        const char *name;
        int unit;
        std::vector<int> idle_repliers;  // bus addresses replying "idle"
        bool normal_reply;               // one unit still holds a session
        bool released;
    };
    const Case cases[] = {
        {"master, one extension idle", 0, {2}, false, true},
        {"extension, master idle", 1, {1}, false, true},
        {"last unit, nobody else present", 3, {}, false, true},
        {"all others idle before the wait ends", 2, {1, 2, 4}, false, true},
        {"a session still runs elsewhere", 1, {1}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        become(c.unit);
        int own = c.unit + 1;
        show(layout_home);
        intercom_busy_set(1);
        dispatch(0, CMD_INTERPHONE_QUERY);
        EXPECT_EQ(intercom_busy_timer_running(), 1);
        unit_run(INTERCOM_BUSY_IDLE_MS - 100, false);
        EXPECT_TRUE(unit_frames().empty());
        unit_run(200, false);
        EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{own, ALL, CMD_DATA_BUSY_ACK}}));
        for (int a : c.idle_repliers)
            if (a != own)
                dispatch(a, CMD_DATA_BUSY_UNACK);
        if (c.normal_reply)
            dispatch(own == 1 ? 2 : 1, CMD_DATA_BUSY_NORMAL);
        unit_run(INTERCOM_BUSY_ANSWER_MS, false);
        std::vector<bus_frame_t> sent = unit_frames();
        bool release_sent = false;
        for (const bus_frame_t &f : sent)
            release_sent |= f == bus_frame_t{own, ALL, CMD_DATA_RELEASE};
        EXPECT_EQ(release_sent, c.released);
        EXPECT_EQ(intercom_busy_get(), c.released ? 0 : 1);
        EXPECT_EQ(intercom_unack_mask_get(), 0);
        intercom_busy_timer_stop();
    }
}

// Every other unit reported itself idle before the own 3 s wait ended: the bus is released at
// once and the own step is over with it, so a session that another unit opens within those 3 s
// is not released a second time by the asker.
TEST_F(SessionTest, BusyCheckCompletedEarlyEndsTheOwnWait)
{
    become(2);  // bus address 3
    show(layout_home);
    intercom_busy_set(1);
    dispatch(0, CMD_INTERPHONE_QUERY);
    unit_run(INTERCOM_BUSY_IDLE_MS + 100, false);
    EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{3, ALL, CMD_DATA_BUSY_ACK}}));
    for (int a : {1, 2, 4})
        dispatch(a, CMD_DATA_BUSY_UNACK);
    // The release to all, then the lock relays an extension frees on each of the two local
    // releases (the send handler's and the step's own).
    EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{3, ALL, CMD_DATA_RELEASE},
                                                       {3, 1, CMD_CLOSE_THE_DOOR},
                                                       {3, 1, CMD_CLOSE_THE_DOOR}}));
    EXPECT_EQ(intercom_busy_get(), 0);
    EXPECT_EQ(intercom_busy_timer_running(), 0);

    dispatch(1, CMD_DATA_BUSY);  // the master opens a session
    unit_run(INTERCOM_BUSY_ANSWER_MS + 100, false);
    EXPECT_TRUE(unit_frames().empty());
    EXPECT_EQ(intercom_busy_get(), 1);
}

TEST_F(SessionTest, BusyAskIsAnsweredByWhatTheUnitShows)
{
    struct Case {
        const layout_t *screen;
        int reply;
    };
    const Case cases[] = {
        {&layout_home, CMD_DATA_BUSY_UNACK},
        {&layout_monitor, CMD_DATA_BUSY_NORMAL},
        {&layout_intercom_talk, CMD_DATA_BUSY_NORMAL},
    };
    become(2);
    for (const Case &c : cases) {
        show(*c.screen);
        intercom_unack_mask_set(0);
        dispatch(1, CMD_DATA_BUSY_ACK);
        EXPECT_EQ(unit_frames(), (std::vector<bus_frame_t>{{3, 1, c.reply}}));
        // The idle replier notes the asker, by its bus address, and releases nothing itself.
        EXPECT_EQ(intercom_unack_mask_get(), c.reply == CMD_DATA_BUSY_UNACK ? 1 << 1 : 0);
    }
}

TEST_F(SessionTest, QueryTicksLeaveABusySessionAlone)
{
    intercom_busy_set(1);
    show(layout_monitor);
    dispatch(0, CMD_INTERPHONE_QUERY);
    EXPECT_EQ(intercom_busy_timer_running(), 0);
    show(layout_home);
    dispatch(0, CMD_INTERPHONE_QUERY);
    EXPECT_EQ(intercom_busy_timer_running(), 1);
    intercom_unack_mask_set(0x4);
    show(layout_monitor);  // the session is back: the check stops
    dispatch(0, CMD_INTERPHONE_QUERY);
    EXPECT_EQ(intercom_busy_timer_running(), 0);
    EXPECT_EQ(intercom_unack_mask_get(), 0);
}

// The handlers' console lines, each as it stands: none of these ends its line.
TEST_F(SessionTest, ConsoleLinesAsTheHandlersPrintThem)
{
    struct Case {
        const char *text;
        void (*act)(SessionTest *);
    };
    const Case cases[] = {
        {"You don't do anything ", [](SessionTest *t) { t->dispatch(2, CAM_ALARM_STOP); }},
        {"channel door1 is invalid",
         [](SessionTest *t) {
             monitor_channel_valid_set(MONITOR_CHANNEL_DOOR1, 0);
             t->dispatch(2, CMD_SWITCH_DOOR1);
             monitor_channel_valid_set(MONITOR_CHANNEL_DOOR1, 1);
         }},
        {"monitor call answer and set intercom to busy...",
         [](SessionTest *t) { t->dispatch(2, CMD_INDOOR_CALL_ANSWER); }},
        {"monitor fast mode audio answer and set intercom to busy...",
         [](SessionTest *t) { t->dispatch(2, CMD_DOOR_FASTMODE); }},
        {"close monitor", [](SessionTest *t) { t->dispatch(2, CMD_DATA_RELEASE); }},
        {"intercom_busy_timer_start(35000)",
         [](SessionTest *t) {
             intercom_busy_set(1);
             t->dispatch(1, CMD_INTERPHONE_QUERY);
         }},
        {" CMD DATA BUSY UNACK ", [](SessionTest *) { intercom_busy_timer_task(nullptr); }},
        // The master (address 1) notes unit 1 idle; the others' bits complete the check.
        {"mask:0x0 set mask:0x4loc_mask:0x1c", [](SessionTest *t) { t->dispatch(2, CMD_DATA_BUSY_UNACK); }},
        {"qvb:open door1",
         [](SessionTest *) {
             u().door1_power_mode = 1;
             door1_line_open();
         }},
        {"qvb:close door1",
         [](SessionTest *) {
             u().door1_power_mode = 1;
             door1_line_close();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        show(layout_home);
        intercom_busy_timer_stop();
        intercom_unack_mask_set(0);
        testing::internal::CaptureStdout();
        c.act(this);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_EQ(out.find(std::string(c.text) + "\n"), std::string::npos) << out;
        u().door1_power_mode = 0;
        intercom_busy_set(0);
    }
}

// ---- handlers that index by the source ------------------------------------------------------

TEST_F(SessionTest, SourcesOutsideTheBusAreIgnoredByHandlersThatIndexByThem)
{
    const int commands[] = {CMD_INTERPHONE_CALL,  CMD_INTERPHONE_JOIN,   CMD_INTERPHONE_ANSWER,
                            CMD_INTERPHONE_QUIT,  CMD_DOOR_CALL_JOIN,    CMD_DOOR_CALL_QUIT,
                            CMD_DOOR1_AUDIO,      CMD_DOOR_FASTMODE,     CMD_DATA_BUSY_ACK,
                            CMD_DATA_BUSY_UNACK,  CMD_DOOR_ENTER,        CMD_CCTV_ENTER,
                            CMD_SWITCH_DOOR1,     CMD_SWITCH_CCTV2,      CMD_DOORTOCCTV1};
    for (int source : {0, 5, 33, 0xFF, -1}) {
        for (int command : commands) {
            SCOPED_TRACE(testing::Message() << "source " << source << " command 0x" << std::hex << command);
            intercom_peer_set(0);  // leaving a call of its own would release the bus
            show(layout_intercom_out);
            intercom_peer_set(1);
            intercom_call_mask_set(0x6);
            intercom_unack_mask_set(0);
            EXPECT_EQ(dispatch(source, command), 0);
            EXPECT_EQ(intercom_call_mask_get(), 0x6);
            EXPECT_EQ(intercom_unack_mask_get(), 0);
            EXPECT_EQ(unit_screen(), "out");
            EXPECT_TRUE(unit_frames().empty());
        }
    }
}

// ---- remote unlock and door lines -----------------------------------------------------------

TEST_F(SessionTest, RemoteUnlockHoldsEachLockForItsTimeAcrossScreenSwitches)
{
    u().door1_unlock_time = 5;
    u().door2_unlock_time = 5;
    dispatch(2, CMD_OPEN_DOOR1);
    EXPECT_EQ(unit_lock_relay(1), 1);
    unit_run(2000, false);
    show(layout_monitor);  // a switch does not cancel the release
    dispatch(2, CMD_OPEN_DOOR2);  // nor does the other door's unlock
    show(layout_home);
    unit_run(2900, false);
    EXPECT_EQ(unit_lock_relay(1), 1);
    unit_run(200, false);
    EXPECT_EQ(unit_lock_relay(1), 0);
    EXPECT_EQ(unit_lock_relay(2), 1);
    unit_run(2000, false);
    EXPECT_EQ(unit_lock_relay(2), 0);

    // The tone's callbacks keep the local ring amplifier off while it plays at the door.
    intercom_open_door_tone_start_cb(13);
    EXPECT_EQ(intercom_door_tone_active(), 1);
    intercom_open_door_tone_end_cb(13);
    EXPECT_EQ(intercom_door_tone_active(), 0);
}

// ---- the GUI watchdog through the heaviest bursts of bus sends -------------------------------

// The screens' and handlers' longest runs of bus sends in one pass of the GUI loop: answer slots
// (300 ms on the master, 200 ms on the last extension), the screens' repeats 100 ms apart, and
// on a master with the door-power options the door lines' pulses and closes. Each begins just
// before the feed task is due, where the watchdog had only a third of its 1500 passes left;
// the waits in them do not count, so the watchdog never gets near its time-out.
TEST_F(SessionTest, HeaviestBurstsOfBusSendsAreNoStallForTheWatchdog)
{
    struct burst_t {
        const char *name;
        int unit;
        uint32_t min_ms;  // how long it holds the GUI thread
        std::function<void(SessionTest *)> setup, burst;
    };
    auto door_lines_on = [] {
        u().door1_power_mode = 1;
        u().door2_power_mode = 1;
    };
    auto door1_line_opened = [door_lines_on] {
        door_lines_on();
        monitor_channel_set(MONITOR_CHANNEL_DOOR1);
        door1_line_open();
    };
    const burst_t bursts[] = {
        {"room 1 hangs up an intercom call: the release twice", 0, 700,
         [](SessionTest *t) {
             intercom_peer_set(1);
             intercom_busy_set(1);
             t->show(layout_intercom_talk);
         },
         [](SessionTest *) { layout_switch(&layout_home); }},
        {"room 4 leaves a ringing door call: its quit twice and the busy ask", 3, 500,
         [](SessionTest *t) {
             monitor_channel_set(MONITOR_CHANNEL_DOOR1);
             monitor_state_set(MONITOR_STATE_RINGING);
             t->show(layout_monitor);
         },
         [](SessionTest *) { layout_switch(&layout_home); }},
        {"the master switches an extension to door 2, door lines on", 0, 950,
         [door1_line_opened](SessionTest *) { door1_line_opened(); },
         [](SessionTest *t) { t->dispatch(2, CMD_SWITCH_DOOR2); }},
        {"the master opens door monitoring for an extension, door lines on", 0, 800,
         [door_lines_on](SessionTest *t) {
             door_lines_on();
             monitor_channel_set(MONITOR_CHANNEL_NONE);
             intercom_busy_set(0);
             t->show(layout_home);
         },
         [](SessionTest *t) { t->dispatch(2, CMD_DOOR_ENTER); }},
        {"the master leaves door monitoring, door lines on", 0, 400,
         [door1_line_opened](SessionTest *t) {
             door1_line_opened();
             monitor_state_set(MONITOR_STATE_DOOR);
             t->show(layout_monitor);
         },
         [](SessionTest *) { layout_switch(&layout_home); }},
    };
    unit_watchdog_arm();
    for (const burst_t &b : bursts) {
        SCOPED_TRACE(b.name);
        become(b.unit);
        b.setup(this);
        unit_frames();
        ASSERT_TRUE(unit_watchdog_phase(WATCH_DOG_FEED_PERIOD_MS - 10));
        uint64_t start = board_mono_ms();
        b.burst(this);
        uint64_t held = board_mono_ms() - start;
        EXPECT_GE(held, b.min_ms);
        EXPECT_FALSE(unit_frames().empty());
        unit_run(100);  // the feed task, overdue now
        unit_watchdog_t w = unit_watchdog();
        EXPECT_EQ(w.timeouts, 0);
        // Only the frames' own writes and the passes of the phase are left unfed.
        EXPECT_LT(w.peak, int32_t(WATCH_DOG_FEED_PERIOD_MS + 100)) << "held " << held << " ms";
        u().door1_power_mode = 0;
        u().door2_power_mode = 0;
        show(layout_home);
    }
}

TEST_F(SessionTest, DoorLinesPulseOnlyForPoweredStationsOfTheMaster)
{
    struct Case {
        const char *name;
        int unit, power_mode;
        size_t open_changes;  // level changes of lock relay 1 by door1_line_open
        int open_flag;
    };
    const Case cases[] = {
        {"extension", 1, 1, 0, 0},
        {"master, plain door station", 0, 0, 0, 0},
        {"master, station woken by its lock", 0, 1, 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        become(c.unit);
        u().door1_power_mode = uint8_t(c.power_mode);
        board_gpio_sample();
        size_t before = board_gpio_history_of(DOOR1_LOCK_LINE).size();
        door1_line_open();
        board_gpio_sample();
        EXPECT_EQ(board_gpio_history_of(DOOR1_LOCK_LINE).size() - before, c.open_changes);
        EXPECT_EQ(door1_line_open_get(), c.open_flag);
        door1_line_close();
        EXPECT_EQ(door1_line_open_get(), 0);
    }
    // Closing pulses once even when the line was not open.
    u().door1_power_mode = 1;
    board_gpio_sample();
    size_t before = board_gpio_history_of(DOOR1_LOCK_LINE).size();
    door1_line_close();
    board_gpio_sample();
    EXPECT_EQ(board_gpio_history_of(DOOR1_LOCK_LINE).size() - before, 2u);
    EXPECT_EQ(unit_lock_relay(1), 0);
}

}  // namespace

namespace {

// Handles of tasks the GUI library dropped when it was started afresh are forgotten, not
// deleted a second time.
TEST_F(SessionTest, TasksOfAnEarlierGuiAreNotDeletedAgain)
{
    intercom_busy_set(1);
    dispatch(0, CMD_INTERPHONE_QUERY);
    dispatch(2, CMD_OPEN_DOOR1);
    ASSERT_EQ(intercom_busy_timer_running(), 1);
    gui_harness_stop();
    ASSERT_EQ(gui_harness_start(), 1);
    layout_switch(&layout_home);
    EXPECT_EQ(intercom_busy_timer_running(), 0);
    dispatch(2, CMD_OPEN_DOOR1);  // replaces the lost release task
    dispatch(0, CMD_INTERPHONE_QUERY);
    EXPECT_EQ(intercom_busy_timer_running(), 1);
    unit_run(u().door1_unlock_time * 1000 + 100, false);
    EXPECT_EQ(unit_lock_relay(1), 0);
}

}  // namespace
