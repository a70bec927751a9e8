// Two indoor units on one bus: each a process of its own (the real session module, home,
// monitor and intercom screens and default handlers), joined by the board's bus hub. The test steps both manual clocks in turn and drives each unit by what its screens
// would do: a door call rings on both and an answer on one releases the other; room 1 calls
// room 2, which answers, talks and hangs up, or declines; both rooms pressing Intercom at once; a bus left
// busy is freed by asking the other unit; and neither unit's GUI watchdog fires through the
// hang-ups and door switches, wherever in the feed task's period they fall.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "board/board.h"
#include "board/board_uart.h"
#include "board_io.h"
#include "gui/gui_event.h"
#include "intercom.h"
#include "intercom_session.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_intercom.h"
#include "lvgl.h"
#include "layout_monitor.h"
#include "monitor_channel.h"
#include "session_unit.h"
#include "user_data.h"

namespace {

namespace fs = std::filesystem;

constexpr int REPLY_TIMEOUT_MS = 30000;  // real time; only a hung unit takes this long
constexpr uint32_t SLICE_MS = 5;

// ---- the unit process ---------------------------------------------------------------------

// What the units are pressed by: the door station's call button, home's Intercom and Monitor
// buttons, the monitor screen's door switch, a hang-up (every hang-up button of the call
// screens goes home), and a touch on an object of the shown screen by its id. Besides: the
// door-power options, and the watchdog armed, or a wait until its count reaches arg.
bool act(const std::string &name, int arg)
{
    if (name == "door-call") {  // as the GPIO thread posts it
        gui_event_send(arg == 1 ? GUI_EVENT_DOOR1_CALL : GUI_EVENT_DOOR2_CALL, 0, 0);
    } else if (name == "monitor-answer") {  // Answer on the monitor screen; a second press hangs up
        layout_monitor_answer_btn_up(nullptr, 0, 0);
    } else if (name == "home-intercom") {
        home_inter_btn_up(nullptr, 0, 0);
    } else if (name == "home-monitor") {
        home_monitor_btn_up(nullptr, 0, 0);
    } else if (name == "monitor-door-switch") {
        lv_obj_t *bar = lv_obj_get_child_form_id(lv_scr_act(), MONITOR_OBJ_BOTTOM_BAR);
        lv_obj_t *button = bar ? lv_obj_get_child_form_id(bar, MONITOR_OBJ_BTN_SWITCH_DOOR) : nullptr;
        if (button == nullptr)
            return false;
        layout_monitor_door_swap_btn_up(button);
    } else if (name == "hang-up") {
        layout_switch(&layout_home);
    } else if (name == "touch") {
        unit_touch(uint32_t(arg));
    } else if (name == "busy") {
        intercom_busy_set(arg);
    } else if (name == "door-power") {
        user_data_get()->door1_power_mode = uint8_t(arg);
        user_data_get()->door2_power_mode = uint8_t(arg);
    } else if (name == "door2-video-format") {
        user_data_get()->door2_video_format = uint8_t(arg);
    } else if (name == "watchdog") {
        unit_watchdog_arm();
    } else if (name == "watchdog-phase") {
        return unit_watchdog_phase(arg);
    }
    return true;
}

std::string state_line(void)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %d %d %d %d %d", unit_screen().c_str(), intercom_busy_get(), intercom_peer_get(),
                  intercom_call_mask_get(), monitor_state_get(), monitor_channel_get());
    return buf;
}

bool line_read(int fd, std::string *line)
{
    line->clear();
    char c;
    for (;;) {
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

[[noreturn]] void unit_main(const fs::path &root, const fs::path &hub, int unit_id, int in, int out)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);  // the unit's log survives its _exit
    if (board_init(root.c_str()) != 0)
        _exit(2);
    board_uart_hub_dir_set(hub.string());
    unit_start(unit_id);
    std::string line;
    while (line_read(in, &line)) {
        std::istringstream is(line);
        std::string cmd, name;
        int arg = 0;
        is >> cmd;
        std::string reply = "ok";
        if (cmd == "run") {
            is >> arg;
            unit_run(uint32_t(arg));
        } else if (cmd == "do") {
            is >> name >> arg;
            if (!act(name, arg))
                reply = "failed";
        } else if (cmd == "state") {
            reply = state_line();
        } else if (cmd == "watchdog") {
            unit_watchdog_t w = unit_watchdog();
            reply = std::to_string(w.peak) + " " + std::to_string(w.timeouts);
        } else if (cmd == "quit") {
            break;
        }
        reply += "\n";
        if (write(out, reply.data(), reply.size()) != ssize_t(reply.size())) {
            board_ipc_release();
            _exit(3);
        }
    }
    unit_stop();
    board_ipc_release();
    _exit(0);
}

// ---- the test's side ----------------------------------------------------------------------

struct unit_state_t {
    std::string screen;
    int busy = 0, peer = 0, mask = 0, state = 0, input = 0;
};
using st = const unit_state_t &;

struct unit_proc_t {
    pid_t pid = -1;
    int to = -1, from = -1;

    std::string call(const std::string &request)
    {
        std::string r = request + "\n";
        if (write(to, r.data(), r.size()) != ssize_t(r.size()))
            return "";
        pollfd p{from, POLLIN, 0};
        if (poll(&p, 1, REPLY_TIMEOUT_MS) <= 0)
            return "";
        std::string line;
        return line_read(from, &line) ? line : "";
    }
    unit_state_t state()
    {
        unit_state_t s;
        std::istringstream is(call("state"));
        is >> s.screen >> s.busy >> s.peer >> s.mask >> s.state >> s.input;
        return s;
    }
    void act(const std::string &name, int arg = 0) { EXPECT_EQ(call("do " + name + " " + std::to_string(arg)), "ok") << name; }
    unit_watchdog_t watchdog()
    {
        unit_watchdog_t w{};
        std::istringstream is(call("watchdog"));
        is >> w.peak >> w.timeouts;
        return w;
    }
};

class TwoUnitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        base_ = fs::temp_directory_path() / ("monitor-units-" + std::to_string(getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "hub");
        for (int u = 0; u < 2; u++)
            units_[u] = spawn(u);
    }
    void TearDown() override
    {
        for (unit_proc_t &p : units_) {
            if (p.pid < 0)
                continue;
            if (p.call("quit").empty())
                kill(p.pid, SIGKILL);  // a unit that hangs is ended by its own id
            int status = 0;
            waitpid(p.pid, &status, 0);
            close(p.to);
            close(p.from);
        }
        fs::remove_all(base_);
    }
    unit_proc_t spawn(int unit_id)
    {
        int down[2], up[2];
        unit_proc_t p;
        if (pipe(down) != 0 || pipe(up) != 0)
            return p;
        pid_t pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            unit_main(base_ / ("unit" + std::to_string(unit_id)), base_ / "hub", unit_id, down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        p.pid = pid;
        p.to = down[1];
        p.from = up[0];
        return p;
    }
    // Steps both units' clocks in turn, slice by slice, for ms.
    void run(uint32_t ms, uint32_t slice = SLICE_MS)
    {
        for (uint32_t t = 0; t < ms; t += slice)
            for (unit_proc_t &p : units_)
                ASSERT_EQ(p.call("run " + std::to_string(slice)), "ok");
    }
    // Steps both until the condition on their states holds; false after max_ms of board time.
    bool run_until(const std::function<bool(const unit_state_t &, const unit_state_t &)> &done, uint32_t max_ms,
                   uint32_t slice = SLICE_MS)
    {
        for (uint32_t t = 0; t <= max_ms; t += slice) {
            if (done(master().state(), extension().state()))
                return true;
            run(slice, slice);
        }
        return false;
    }
    unit_proc_t &master() { return units_[0]; }
    unit_proc_t &extension() { return units_[1]; }
    // Room 1 calls room 2 from home: room 2 rings and room 1 waits for its answer.
    bool room1_calls_room2(void)
    {
        master().act("home-intercom");
        if (!run_until([](st m, st) { return m.screen == "call"; }, 1000))
            return false;
        master().act("touch", INTERCOM_CALL_OBJ_TILE1);
        master().act("touch", INTERCOM_CALL_OBJ_CALL);
        return run_until([](st m, st e) { return m.screen == "out" && e.screen == "in"; }, 2000);
    }

    fs::path base_;
    unit_proc_t units_[2];
};

TEST_F(TwoUnitsTest, DoorCallRingsOnBothAndAnAnswerReleasesTheOther)
{
    ASSERT_GT(master().pid, 0);
    ASSERT_GT(extension().pid, 0);
    for (int answering : {1, 0}) {
        SCOPED_TRACE(answering == 1 ? "the extension answers" : "the master answers");
        unit_proc_t &answers = units_[answering];
        unit_proc_t &other = units_[1 - answering];
        master().act("door-call", 1);
        // Both ring; the master counts the extension in the call (bits 0 and 1).
        ASSERT_TRUE(run_until(
            [](st m, st e) {
                return m.screen == "monitor" && e.screen == "monitor" && m.state == MONITOR_STATE_RINGING &&
                       e.state == MONITOR_STATE_RINGING && (m.mask & 0x3) == 0x3;
            },
            2000));
        answers.act("monitor-answer");
        // The other unit stops ringing and goes home; the bus stays busy for the talk.
        ASSERT_TRUE(run_until([&](st, st) { return other.state().screen == "home"; }, 2000));
        unit_state_t o = other.state(), a = answers.state();
        EXPECT_EQ(o.busy, 1);
        EXPECT_EQ(a.screen, "monitor");
        EXPECT_EQ(a.state, MONITOR_STATE_TALKING);
        run(1000);  // talking
        answers.act("monitor-answer");  // pressed again: hang up
        ASSERT_TRUE(run_until(
            [](st m, st e) {
                return m.screen == "home" && e.screen == "home" && m.busy == 0 && e.busy == 0 &&
                       m.state == MONITOR_STATE_IDLE && e.state == MONITOR_STATE_IDLE;
            },
            2000));
        run(500);
    }
}

TEST_F(TwoUnitsTest, Room1CallsRoom2WhichAnswersTalksAndHangsUp)
{
    master().act("home-intercom");
    ASSERT_TRUE(run_until([](st m, st e) { return m.screen == "call" && e.busy == 1; }, 1000));
    EXPECT_EQ(master().state().peer, 1);
    master().act("touch", INTERCOM_CALL_OBJ_TILE1);  // room 2 on the master's call screen
    master().act("touch", INTERCOM_CALL_OBJ_CALL);
    // Room 2 rings with room 1 as its peer; room 1 rings back once room 2 joined.
    ASSERT_TRUE(run_until([](st m, st e) { return m.screen == "out" && e.screen == "in"; }, 2000));
    unit_state_t m = master().state(), e = extension().state();
    EXPECT_EQ(e.peer, 1);
    EXPECT_EQ(e.mask, 0x1);
    EXPECT_EQ(m.mask, 0x22);
    extension().act("touch", INTERCOM_OBJ_IN_ANSWER);
    ASSERT_TRUE(run_until([](st m, st e) { return m.screen == "talk" && e.screen == "talk"; }, 2000));
    run(2000);  // talking; the second answer frame only adds the bits it had
    m = master().state();
    EXPECT_EQ(m.screen, "talk");
    EXPECT_EQ(m.mask, 0x222);
    master().act("touch", INTERCOM_OBJ_TALK_HANGUP);
    ASSERT_TRUE(run_until(
        [](st m, st e) { return m.screen == "home" && e.screen == "home" && m.busy == 0 && e.busy == 0 && e.peer == 0; },
        2000));
}

TEST_F(TwoUnitsTest, Room2DecliningTheCallSendsRoom1Home)
{
    ASSERT_TRUE(room1_calls_room2());
    extension().act("touch", INTERCOM_OBJ_IN_HANGUP);
    ASSERT_TRUE(run_until(
        [](st m, st e) { return m.screen == "home" && e.screen == "home" && m.busy == 0 && e.busy == 0; }, 2000));
}

TEST_F(TwoUnitsTest, BothRoomsPressingIntercomAtOnceLeaveTheBusToOne)
{
    master().act("home-intercom");
    extension().act("home-intercom");
    ASSERT_TRUE(run_until([](st m, st) { return m.screen == "call"; }, 1000));
    run(1000);
    unit_state_t m = master().state(), e = extension().state();
    EXPECT_EQ(m.screen, "call");
    EXPECT_EQ(e.screen, "home");  // it found the bus busy when its turn came
    EXPECT_EQ(e.busy, 1);
    // Pressing again while the other room holds the bus changes nothing.
    extension().act("home-intercom");
    run(1000);
    EXPECT_EQ(extension().state().screen, "home");
}

TEST_F(TwoUnitsTest, BusLeftBusyIsFreedByAskingTheOtherUnit)
{
    extension().act("busy", 1);  // as if the unit that held it went away
    constexpr uint32_t SLOW_SLICE_MS = 50;
    run(INTERCOM_BUSY_IDLE_MS - 1000, SLOW_SLICE_MS);
    EXPECT_EQ(extension().state().busy, 1);
    // The ask, the master's idle reply, the 3 s wait and the release for all.
    EXPECT_TRUE(run_until([](st m, st e) { return e.busy == 0 && m.busy == 0; },
                          1000 + INTERCOM_BUSY_ANSWER_MS + 1000, SLOW_SLICE_MS));
}

// ---- the GUI watchdog through hang-ups ------------------------------------------------------
//
// The watchdog allows 1500 passes of the tick thread without a feed and the feed task runs once
// a second, so a stall of the GUI thread that begins late in the feed task's period has only
// about 500 passes left. A hang-up sends its releases after their answer slots (300 ms on the
// master, twice from the talk screen) and a master with the door-power options pulses its door
// lines; each unit's watchdog counts on its board clock, and the hang-ups begin at points
// across the period, the last just before the feed is due.

constexpr int32_t FEED_PHASES[] = {10, 800, 990};

class WatchDogThroughHangUpsTest : public TwoUnitsTest {
protected:
    void SetUp() override
    {
        TwoUnitsTest::SetUp();
        for (unit_proc_t &p : units_)
            p.act("watchdog");
    }
    // No pass of either unit's tick thread has found the time-out so far.
    void expect_watchdog_quiet(void)
    {
        for (int u = 0; u < 2; u++) {
            unit_watchdog_t w = units_[u].watchdog();
            EXPECT_EQ(w.timeouts, 0) << "unit " << u << " went " << w.peak << " passes without a feed";
        }
    }
    bool both_idle_at_home(void)
    {
        return run_until(
            [](st m, st e) {
                return m.screen == "home" && e.screen == "home" && m.busy == 0 && e.busy == 0 &&
                       m.state == MONITOR_STATE_IDLE && e.state == MONITOR_STATE_IDLE;
            },
            3000);
    }
};

TEST_F(WatchDogThroughHangUpsTest, IntercomCallsHungUpOnEitherSide)
{
    for (int hanging : {0, 1}) {
        for (int32_t phase : FEED_PHASES) {
            SCOPED_TRACE(std::string(hanging == 0 ? "room 1" : "room 2") + " hangs up " + std::to_string(phase) +
                         " ms after a feed");
            ASSERT_TRUE(room1_calls_room2());
            extension().act("touch", INTERCOM_OBJ_IN_ANSWER);
            ASSERT_TRUE(run_until([](st m, st e) { return m.screen == "talk" && e.screen == "talk"; }, 2000));
            units_[hanging].act("watchdog-phase", phase);
            units_[hanging].act("hang-up");
            ASSERT_TRUE(both_idle_at_home());
            run(1000);  // the other side's releases as it leaves its talk screen
            expect_watchdog_quiet();
        }
    }
}

TEST_F(WatchDogThroughHangUpsTest, DoorCallsHungUpOnEitherSideWithTheDoorLines)
{
    master().act("door-power", 1);
    for (int answering : {1, 0}) {
        for (int32_t phase : FEED_PHASES) {
            SCOPED_TRACE(std::string(answering == 1 ? "the extension" : "the master") + " hangs up " +
                         std::to_string(phase) + " ms after a feed");
            unit_proc_t &answers = units_[answering];
            master().act("door-call", 1);
            ASSERT_TRUE(run_until([](st m, st e) { return m.state == MONITOR_STATE_RINGING && e.state == MONITOR_STATE_RINGING && (m.mask & 0x3) == 0x3; },
                                  3000));
            answers.act("monitor-answer");
            ASSERT_TRUE(run_until([&](st, st) { return units_[1 - answering].state().screen == "home"; }, 2000));
            run(500);  // talking
            answers.act("watchdog-phase", phase);
            answers.act("monitor-answer");  // pressed again: hang up
            ASSERT_TRUE(both_idle_at_home());
            run(1000);
            expect_watchdog_quiet();
        }
    }
}

// An extension watching door 1 switches to door 2: a master with the door-power options closes
// door 1's line, pulses door 2's, echoes the switch and opens the new input, all in one pass.
TEST_F(WatchDogThroughHangUpsTest, AnExtensionSwitchingDoorsOnAMasterWithTheDoorLines)
{
    master().act("door-power", 1);
    extension().act("door2-video-format", 5);
    for (int32_t phase : {10, 500, 900}) {
        SCOPED_TRACE("the switch reaches the master about " + std::to_string(phase) + " ms after a feed");
        extension().act("home-monitor");
        ASSERT_TRUE(run_until([](st m, st e) { return e.screen == "monitor" && m.input == MONITOR_CHANNEL_DOOR1; },
                              3000));
        run(500);
        master().act("watchdog-phase", phase);
        extension().act("monitor-door-switch");
        ASSERT_TRUE(run_until([](st m, st) { return m.input == MONITOR_CHANNEL_DOOR2; }, 3000));
        run(100);
        expect_watchdog_quiet();
        extension().act("hang-up");
        ASSERT_TRUE(both_idle_at_home());
        run(1000);
    }
}

}  // namespace

