// The intercom call screens on a headless GUI with the manual clock: room tiles and the unit
// mask they call, the bus frames each screen sends on its way in and out, the countdowns, the
// ring rules, the sliders, the talk screen's room list, and a screenshot.
#include <string>
#include <vector>

#include "board/board.h"
#include "display.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "layout.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_intercom.h"
#include "layout_monitor.h"
#include "screen_fixture.h"

namespace {

constexpr int ALL = 255;
constexpr int DND = 2;

using frames_t = std::vector<bus_frame_t>;

class IntercomScreens : public ScreenTest {
protected:
    // Shows a screen from home, with the session state the bus handler would have set (a
    // release on the way out of the previous screen clears it).
    void enter(const layout_t *screen, int peer = 1, int mask = 0)
    {
        layout_switch(&layout_home);
        settle();
        intercom_peer_set(peer);
        intercom_call_mask_set(mask);
        layout_switch(screen);
        ASSERT_EQ(cur_layout_get(), screen);
        settle();
        ring_calls().clear();
    }
    // Lets the bus line carry what was sent, and forgets it.
    void settle()
    {
        gui_harness_run(300);
        frames();
    }
    // What reached the bus line by now.
    frames_t sent()
    {
        gui_harness_run(300);
        return frames();
    }
    static bool selected(lv_obj_t *o) { return o && (lv_obj_get_state(o, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED); }
    static std::string countdown() { return lv_label_get_text(scr_obj(INTERCOM_OBJ_COUNTDOWN)); }
    static std::string rooms() { return lv_label_get_text(scr_obj(INTERCOM_OBJ_ROOMS)); }
    std::vector<std::string> rings_started()
    {
        std::vector<std::string> out;
        for (const std::string &c : ring_calls())
            if (c.rfind("ring ", 0) == 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(IntercomScreens, TilesSkipTheOwnRoomAndCallTheirUnits)
{
    struct Case {
        int unit;
        std::vector<std::string> rooms;  // tiles 1..3
        int tiles;                       // selected, bits 0..2
        int mask;
    };
    const Case cases[] = {
        {0, {"Room 2", "Room 3", "Room 4"}, 0b001, 0x02},
        {0, {"Room 2", "Room 3", "Room 4"}, 0b111, 0x0E},
        {1, {"Room 1", "Room 3", "Room 4"}, 0b101, 0x09},
        {2, {"Room 1", "Room 2", "Room 4"}, 0b110, 0x0A},
        {3, {"Room 1", "Room 2", "Room 3"}, 0b111, 0x07},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.unit));
        EXPECT_EQ(intercom_call_tiles_mask(c.unit, c.tiles), c.mask);
        u().unit_id = uint8_t(c.unit);
        enter(&layout_intercom_call);
        for (int t = 0; t < 3; t++)
            EXPECT_TRUE(text_under(scr_obj(uint32_t(INTERCOM_CALL_OBJ_TILE1 + t)), c.rooms[size_t(t)]));
        EXPECT_TRUE(text_under(lv_scr_act(), "Room " + std::to_string(c.unit + 1)));  // own room at the top
        for (int t = 0; t < 3; t++)
            if (c.tiles & (1 << t))
                click(scr_obj(uint32_t(INTERCOM_CALL_OBJ_TILE1 + t)));
        click(scr_obj(INTERCOM_CALL_OBJ_CALL));
        EXPECT_EQ(intercom_call_mask_get(), c.mask);
        frames_t want;
        for (int n = 0; n < 4; n++)
            if (c.mask & (1 << n))
                want.push_back({c.unit + 1, n + 1, CMD_INTERPHONE_CALL});
        EXPECT_EQ(sent(), want);
    }
}

TEST_F(IntercomScreens, SelectionDrivesTheCallButtonAndNoAnswerComesBack)
{
    enter(&layout_intercom_call);
    lv_obj_t *call = scr_obj(INTERCOM_CALL_OBJ_CALL);
    lv_obj_t *t1 = scr_obj(INTERCOM_CALL_OBJ_TILE1), *t2 = scr_obj(INTERCOM_CALL_OBJ_TILE2);

    // Nothing selected: a call sends nothing.
    click(call);
    EXPECT_TRUE(sent().empty());
    click(t1);
    click(t2);
    EXPECT_TRUE(selected(t1) && selected(t2) && selected(call));
    click(t1);
    EXPECT_FALSE(selected(t1));
    EXPECT_TRUE(selected(call));
    click(t2);  // the last one: the call button goes off too
    EXPECT_FALSE(selected(call));

    click(t2);
    click(call);
    EXPECT_EQ(sent(), (frames_t{{1, 3, CMD_INTERPHONE_CALL}}));
    EXPECT_FALSE(lv_obj_get_click(call));
    click(call);  // not taken while the call is out
    EXPECT_TRUE(sent().empty());
    gui_harness_run(INTERCOM_NO_ANSWER_MS);
    EXPECT_TRUE(lv_obj_get_click(call));
    EXPECT_TRUE(text_under(lv_scr_act(), "No answer"));
}

TEST_F(IntercomScreens, LeavingReleasesTheBusOnlyForACallThisUnitOpened)
{
    struct Case {
        const char *name;
        const layout_t *from;
        const layout_t *to;
        int peer;  // 1 = this unit's own address
        frames_t sent;
    };
    const Case cases[] = {
        {"chooser to home", &layout_intercom_call, &layout_home, 1, {{1, ALL, CMD_DATA_RELEASE}}},
        {"chooser to outgoing", &layout_intercom_call, &layout_intercom_out, 1, {}},
        {"chooser to monitor", &layout_intercom_call, &layout_monitor, 1, {}},
        {"chooser, peer another room", &layout_intercom_call, &layout_home, 3, {}},
        {"outgoing to home", &layout_intercom_out, &layout_home, 1, {{1, ALL, CMD_DATA_RELEASE}}},
        {"outgoing to talk", &layout_intercom_out, &layout_intercom_talk, 1, {}},
        {"outgoing to monitor", &layout_intercom_out, &layout_monitor, 1, {}},
        {"talk to home", &layout_intercom_talk, &layout_home, 1,
         {{1, ALL, CMD_DATA_RELEASE}, {1, ALL, CMD_DATA_RELEASE}}},
        {"talk to home, callee", &layout_intercom_talk, &layout_home, 3,
         {{1, ALL, CMD_DATA_RELEASE}, {1, ALL, CMD_DATA_RELEASE}}},
        {"talk to monitor", &layout_intercom_talk, &layout_monitor, 1, {}},
        {"incoming to home", &layout_intercom_in, &layout_home, 3, {{1, 3, CMD_INTERPHONE_QUIT}}},
        {"incoming to talk", &layout_intercom_in, &layout_intercom_talk, 3, {}},
        {"incoming to monitor", &layout_intercom_in, &layout_monitor, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Room 3 calls this unit, or this unit called room 2.
        enter(c.from, c.peer, c.from == &layout_intercom_in ? 0x04 : 0x02);
        uint64_t t0 = board_mono_ms();
        layout_switch(c.to);
        if (!c.sent.empty() && c.from != &layout_intercom_talk) {
            EXPECT_GE(board_mono_ms() - t0, 200u);  // the bus settles before the frame
        }
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(IntercomScreens, IncomingQuitGoesToTheOneCallingRoom)
{
    const std::pair<int, int> cases[] = {{0x01, 1}, {0x02, 2}, {0x04, 3}, {0x08, 4}, {0x03, ALL}, {0x00, ALL}};
    for (auto [mask, address] : cases)
        EXPECT_EQ(intercom_call_mask_address(mask), address) << mask;
}

TEST_F(IntercomScreens, AnswerSendsTwiceAndTalks)
{
    enter(&layout_intercom_in, 2, 0x02);
    EXPECT_EQ(rooms(), "#FFFFFF Room 2#\n");
    click(scr_obj(INTERCOM_OBJ_IN_ANSWER));
    EXPECT_EQ(cur_layout_get(), &layout_intercom_talk);
    EXPECT_EQ(sent(), (frames_t{{1, ALL, CMD_INTERPHONE_ANSWER}, {1, ALL, CMD_INTERPHONE_ANSWER}}));
    EXPECT_EQ(ring_calls().back(), "ring_stop");

    enter(&layout_intercom_in, 2, 0x02 | 0x20);  // room 2 calls; an acknowledge bit beside it
    click(scr_obj(INTERCOM_OBJ_IN_HANGUP));
    EXPECT_EQ(cur_layout_get(), &layout_home);
    EXPECT_EQ(sent(), (frames_t{{1, 2, CMD_INTERPHONE_QUIT}}));
}

TEST_F(IntercomScreens, CountdownsShowZeroForOneSecondThenGoHome)
{
    struct Case {
        const layout_t *screen;
        int seconds;
        const char *first;
    };
    const Case cases[] = {{&layout_intercom_out, 30, "00:30"},
                          {&layout_intercom_in, 30, "00:30"},
                          {&layout_intercom_talk, 60, "01:00"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        layout_switch(&layout_home);
        layout_switch(c.screen);
        EXPECT_EQ(countdown(), c.first);
        gui_harness_run(uint32_t(c.seconds) * 1000 + 20, 20);
        EXPECT_EQ(countdown(), "00:00");
        EXPECT_EQ(cur_layout_get(), c.screen);
        gui_harness_run(1000);
        EXPECT_EQ(cur_layout_get(), &layout_home);
    }
}

TEST_F(IntercomScreens, RingingScreensRingUnlessSilenced)
{
    struct Case {
        const char *name;
        int mute, volume, mode;
        bool rings;
    };
    const Case cases[] = {
        {"rings", 0, 3, 1, true},
        {"muted", 1, 3, 1, false},
        {"volume 0", 0, 0, 1, false},
        {"do not disturb", 0, 3, DND, false},
    };
    for (const Case &c : cases) {
        for (const layout_t *screen : {&layout_intercom_in, &layout_intercom_out}) {
            SCOPED_TRACE(std::string(c.name) + (screen == &layout_intercom_in ? " in" : " out"));
            u().ring_mute = uint8_t(c.mute);
            u().intercom_ring_volume = c.volume;
            u().home_mode = uint8_t(c.mode);
            layout_switch(&layout_home);
            ring_calls().clear();
            layout_switch(screen);
            std::vector<std::string> want;
            if (c.rings)
                want.push_back("ring 5 100 1 3");
            EXPECT_EQ(rings_started(), want);
        }
    }
}

TEST_F(IntercomScreens, VolumeSliderStoresAppliesAndStartsTheRing)
{
    u().intercom_ring_volume = 0;
    enter(&layout_intercom_in);
    EXPECT_TRUE(rings_started().empty());
    lv_obj_t *panel = scr_obj(INTERCOM_OBJ_VOL_PANEL);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(lv_obj_get_hidden(panel));
    intercom_call_volome_btn_up(nullptr, 0, 0);
    EXPECT_FALSE(lv_obj_get_hidden(panel));
    lv_obj_t *slider = nullptr;
    for (lv_obj_t *c = lv_obj_get_child(panel, nullptr); c; c = lv_obj_get_child(panel, c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::string(t.type[0]) == "lv_slider")
            slider = c;
    }
    ASSERT_NE(slider, nullptr);
    lv_slider_set_value(slider, 2, LV_ANIM_OFF);
    lv_event_send(slider, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(u().intercom_ring_volume, 2);
    EXPECT_TRUE(text_under(panel, "2"));
    EXPECT_EQ(rings_started(), (std::vector<std::string>{"ring 5 100 1 2"}));

    // Playing: down to 0 stops it.
    ring_playing_set(1);
    ring_calls().clear();
    lv_slider_set_value(slider, 0, LV_ANIM_OFF);
    lv_event_send(slider, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(ring_calls(), (std::vector<std::string>{"ring_stop"}));
    ring_playing_set(0);

    // In Do-not-disturb the slider never starts the ring; the talk screen's microphone slider
    // stores the talk volume.
    u().home_mode = DND;
    ring_calls().clear();
    lv_slider_set_value(slider, 4, LV_ANIM_OFF);
    lv_event_send(slider, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_TRUE(rings_started().empty());
    enter(&layout_intercom_talk);
    lv_obj_t *mic_panel = scr_obj(INTERCOM_OBJ_MIC_PANEL);
    ASSERT_NE(mic_panel, nullptr);
    lv_obj_t *mic = lv_obj_get_child(mic_panel, nullptr);  // the slider, created last
    lv_slider_set_value(mic, 4, LV_ANIM_OFF);
    lv_event_send(mic, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(u().intercom_talk_volume, 4);
}

TEST_F(IntercomScreens, TalkScreenTurnsAnsweringRoomsGreenWithinASecond)
{
    enter(&layout_intercom_talk, 1, 0x0E | 0x200);  // rooms 2..4 called, room 2 answered
    EXPECT_EQ(rooms(), "#00FF00 Room 2#\n#FFFFFF Room 3#\n#FFFFFF Room 4#\n");
    intercom_call_mask_set(0x0E | 0x200 | 0x800);
    gui_harness_run(1000);
    EXPECT_EQ(rooms(), "#00FF00 Room 2#\n#FFFFFF Room 3#\n#00FF00 Room 4#\n");
    // The talk screen's key tone plays without the amplifier callbacks, through its own hook.
    click(scr_obj(INTERCOM_OBJ_TALK_HANGUP));
    EXPECT_EQ(cur_layout_get(), &layout_home);
}

// The incoming-call screen and the room chooser as a resident sees them (no wallpaper on the
// board): PNGs in the build folder.
TEST_F(IntercomScreens, ScreenshotOfAnIncomingCall)
{
    enter(&layout_intercom_in, 3, 0x04);
    gui_harness_run(100);
    const std::string path = std::string(MONITOR_BINARY_DIR) + "/intercom_in_en.png";
    ASSERT_TRUE(gui_harness_screenshot(path));
    // The answer button's green shows where it stands.
    int x = 0, y = 0;
    gui_harness_obj_centre(scr_obj(INTERCOM_OBJ_IN_ANSWER), &x, &y);
    uint32_t px = gui_harness_pixel(x - 40, y);
    EXPECT_GT((px >> 8) & 0xFF, (px >> 16) & 0xFF);  // more green than red

    enter(&layout_intercom_call);
    click(scr_obj(INTERCOM_CALL_OBJ_TILE2));
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/intercom_call_en.png"));
    // The selected tile's light grey beside the dark unselected ones.
    gui_harness_obj_centre(scr_obj(INTERCOM_CALL_OBJ_TILE2), &x, &y);
    EXPECT_GT(gui_harness_pixel(x - 120, y) & 0xFF, 0x60u);
    gui_harness_obj_centre(scr_obj(INTERCOM_CALL_OBJ_TILE1), &x, &y);
    EXPECT_LT(gui_harness_pixel(x - 120, y) & 0xFF, 0x30u);
}

}  // namespace
