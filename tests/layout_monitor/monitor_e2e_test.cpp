// The door call end to end on the simulated board: the whole start-up, then the board model's
// call button, the GPIO thread, the GUI event, the monitor screen ringing; answer, talk, unlock
// and gate relays, hang up; a monitoring session with the input swap; a camera watched on
// demand. Touches are scripted on the touch panel; the board clock is manual and runs on in a
// thread of its own, so every module thread runs as on the device.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "audio.h"
#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_media.h"
#include "board/board_i2c.h"
#include "board/board_uart.h"
#include "board/sdcard.h"
#include "vamo_api_double.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_rx.h"
#include "intercom_session.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "language.h"
#include "layout_monitor.h"
#include "logo_fixture.h"
#include "media_store.h"
#include "video_record.h"
#include "lvgl.h"
#include "monitor_channel.h"
#include "ringplay.h"
#include "startup.h"
#include "user_data.h"
#include "video_input.h"
#include "../support/gui_clock.h"
#include "../support/program_end.h"

namespace {

constexpr int GPIO_DOOR1_CALL = 33;
constexpr int DOOR1_LOCK_LINE = 87;
constexpr int GATE_LINE = 13;
constexpr int BOARD_FORMAT_720P30 = 12;
// The call reaches the screen through the GPIO thread's 10 ms poll and 10 ms confirmation and
// the GUI event task's 30 ms period (and a GUI pass or two of drawing on this host).
constexpr uint64_t CALL_TO_SCREEN_MAX_MS = 200;
// The talk path's line: low while a talk path holds the speaker.
constexpr int TALK_PATH_LINE = 49;
// The clock moves at twice real time while the GUI and the device keep up, a millisecond ahead
// of the GUI's last pass at most (gui_clock.h). The relays are timed by GUI tasks, on the GUI
// clock that the tick thread moves on after each board millisecond: a task made just before the
// tick caught up runs one board millisecond early. The clock waits for the tick (a bounded real
// wait), so it never trails more.
constexpr int CLOCK_PACE_US = 500;
constexpr uint64_t CLOCK_LEAD_MS = 1;
constexpr uint64_t GUI_TICK_TRAIL_MS = 1;

class MonitorE2E : public LogoTest {
protected:
    void clock_run() { clock_.start(CLOCK_PACE_US, CLOCK_LEAD_MS); }
    // GUI loop passes until done() or about limit_ms of board time.
    bool loop_until(const std::function<bool()> &done, uint64_t limit_ms)
    {
        uint64_t end = board_mono_ms() + limit_ms;
        while (board_mono_ms() < end) {
            clock_.pass_begin();
            lv_task_handler();
            clock_.pass_end();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }
    void loop_for(uint64_t ms) { loop_until([] { return false; }, ms); }
    void TearDown() override
    {
        clock_.stop();
        layout_logo_step_hook_set(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static lv_obj_t *obj(uint32_t id)
    {
        lv_obj_t *scr = lv_scr_act();
        if (lv_obj_t *o = lv_obj_get_child_form_id(scr, id))
            return o;
        for (uint32_t bar : {uint32_t(MONITOR_OBJ_TOP_BAR), uint32_t(MONITOR_OBJ_BOTTOM_BAR)})
            if (lv_obj_t *o = lv_obj_get_child_form_id(lv_obj_get_child_form_id(scr, bar), id))
                return o;
        return nullptr;
    }
    static const char *text(uint32_t id)
    {
        lv_obj_t *o = obj(id);
        return o != nullptr ? lv_label_get_text(o) : "";
    }
    // The composed frame as PNG; the clock stands while the test waits for the refresh thread
    // in real time (the GUI thread does not feed the watchdog meanwhile).
    void screenshot(const char *name)
    {
        clock_.hold(true);
        EXPECT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/" + name));
        clock_.hold(false);
    }
    // A finger on the object's centre for 80 ms, then lifted.
    void tap(uint32_t id)
    {
        lv_obj_t *o = obj(id);
        ASSERT_NE(o, nullptr) << "id " << id;
        ASSERT_FALSE(lv_obj_get_hidden(o)) << "id " << id;
        loop_for(600);  // presses closer together than this make one click mask
        int x, y;
        gui_harness_obj_centre(o, &x, &y);
        gui_harness_press(x, y);
        // Held until the screen has seen the finger down (a GUI pass can outlast a short touch).
        loop_until([o] { return (lv_obj_get_state(o, LV_OBJ_PART_MAIN) & LV_STATE_PRESSED) != 0; }, 1000);
        loop_for(40);
        gui_harness_release();
        loop_for(100);
    }
    // The times (board ms) the line went to the level since the history was cleared.
    static std::vector<uint64_t> changes(int line, int level)
    {
        std::vector<uint64_t> at;
        for (const board_gpio_change_t &c : board_gpio_history())
            if (c.line == line && c.level == level)
                at.push_back(c.mono_ms);
        return at;
    }
    GuiClock clock_;
};

// What the speaker's queue held at the first clock step that found the talk path switched on;
// looked at only while armed.
std::atomic<bool> g_talk_watch{false};
std::atomic<bool> g_talk_seen{false};
std::atomic<int> g_queue_at_talk{0};

void talk_path_step(void)
{
    if (g_talk_watch && !g_talk_seen && board_gpio_level(TALK_PATH_LINE) == 0) {
        g_queue_at_talk = audio_output_buffered_get();
        g_talk_seen = true;
    }
}

bool on_screen(const layout_t &l) { return cur_layout_get() == &l; }

TEST_F(MonitorE2E, DoorCallAnswerUnlockGateSwapAndCctv)
{
    image_file_install("/app/app");
    manual_clock();
    step_filter = [](const std::string &) { return true; };
    board_daemon_client_set(0);
    for (int input = 1; input <= 4; input++)
        board_camera_plug(input, BOARD_FORMAT_720P30);  // two door stations, two cameras
    bus_fd_ = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
    monitor_start_up();
    clock_run();
    ASSERT_TRUE(loop_until([] { return on_screen(layout_home); }, 20000));
    loop_for(3000);

    user_data_t &u = *user_data_get();
    // In English: a new unit starts in another column of the board image's table.
    u.language = 0;
    language_current_set(0);
    u.home_mode = 1;  // At Home: the ring time counts down and the ring plays
    u.ring_time = 30;
    u.ring_volume = 3;
    u.door1_unlock_time = 2;
    u.door2_video_format = 0;
    u.cctv1_video_format = 0;
    u.cctv2_video_format = 0;
    u.auto_record_mode = 0;
    u.door1_power_mode = 0;
    u.door2_power_mode = 0;
    u.push_delay = 0;  // the doorbell picture 1 s after the picture shows at the earliest
    int release_before = bus_frames(CMD_DATA_RELEASE);

    // ---- the call button on door station 1 ----
    uint64_t pressed = board_mono_ms();
    board_gpio_input_set(GPIO_DOOR1_CALL, 1);
    ASSERT_TRUE(loop_until([] { return on_screen(layout_monitor) && monitor_state_get() == MONITOR_STATE_RINGING; },
                           1000));
    uint64_t rang = board_mono_ms();
    EXPECT_LE(rang - pressed, CALL_TO_SCREEN_MAX_MS);
    board_gpio_input_set(GPIO_DOOR1_CALL, 0);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR1);
    EXPECT_STREQ(text(MONITOR_OBJ_CHANNEL), "Door1");
    EXPECT_STREQ(text(MONITOR_OBJ_COUNTDOWN), "30 s");
    EXPECT_TRUE(loop_until([] { return ringplay_is_playing() != 0; }, 1000));
    EXPECT_TRUE(loop_until([this] { return bus_frames(CMD_DOOR1_CALL) >= 1; }, 500));
    // The picture shows, and the countdown runs from the ring time.
    EXPECT_TRUE(loop_until([] { return video_input_ready() != 0; }, 20000));
    loop_for(2100);
    EXPECT_STRNE(text(MONITOR_OBJ_COUNTDOWN), "30 s");
    // One doorbell picture for the cloud, not a photo of the store.
    auto doorbell = vamo_api_double_lines("vamo_api_call_event");
    ASSERT_EQ(doorbell.size(), 1u);
    EXPECT_EQ(doorbell[0].rfind("vamo_api_call_event 1 ", 0), 0u) << doorbell[0];
    EXPECT_FALSE(lv_obj_get_hidden(obj(MONITOR_OBJ_BTN_ANSWER)));
    screenshot("monitor_ringing_en.png");

    // ---- answer: the ring stops and this unit talks ----
    // The speaker's queue holds a second of the ring: the talk path takes the speaker only once
    // the ring has left it (a second of polls at most), and the GUI thread's wait for it is no
    // stall for the watchdog.
    ASSERT_EQ(board_gpio_level(TALK_PATH_LINE), 1);
    ASSERT_GT(audio_output_buffered_get(), BOARD_AUDIO_OUT_QUEUE / 2);
    board_clock_step_listen(talk_path_step);
    g_talk_watch = true;
    tap(MONITOR_OBJ_BTN_ANSWER);
    // The clock's next step looks at the line.
    ASSERT_TRUE(loop_until([] { return g_talk_seen.load(); }, 1000)) << "the talk path never switched";
    g_talk_watch = false;
    EXPECT_LT(g_queue_at_talk.load(), BOARD_AUDIO_OUT_QUEUE / 16) << "ring left for the talk path";
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_TALKING);
    EXPECT_EQ(monitor_talk_state_get(), 1);
    EXPECT_FALSE(ringplay_is_playing());
    EXPECT_TRUE(loop_until([this] { return bus_frames(CMD_INDOOR_CALL_ANSWER) >= 1; }, 500));
    EXPECT_TRUE(lv_obj_get_state(obj(MONITOR_OBJ_BTN_ANSWER), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    // The talk time of 60 s shows at the next tick.
    EXPECT_TRUE(loop_until([] { return std::strcmp(text(MONITOR_OBJ_COUNTDOWN), "60 s") == 0; }, 1100));
    loop_for(1000);  // talk
    screenshot("monitor_answered_en.png");

    // ---- unlock: the door relay is on for the unlock time, then off ----
    board_gpio_history_clear();
    uint64_t unlock_at = board_mono_ms();
    tap(MONITOR_OBJ_BTN_UNLOCK);
    ASSERT_TRUE(loop_until([] { return board_gpio_level(DOOR1_LOCK_LINE) == 0; }, 3000));
    loop_for(20);  // the clock's next steps record the change
    auto on = changes(DOOR1_LOCK_LINE, 1), off = changes(DOOR1_LOCK_LINE, 0);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_GE(on[0], unlock_at);
    EXPECT_GE(off[0] - on[0], 2000u - GUI_TICK_TRAIL_MS);
    EXPECT_LE(off[0] - on[0], 2100u);
    auto opened = vamo_api_double_lines("vamo_api_open_door_report");
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[opened.size() - 2], "vamo_api_open_door_report 1");
    EXPECT_EQ(opened.back(), "vamo_api_open_door_report 0");

    // ---- gate: more than 3 s after the unlock press, the gate relay likewise ----
    loop_for(1200);
    board_gpio_history_clear();
    tap(MONITOR_OBJ_BTN_GATE);
    ASSERT_TRUE(loop_until([] { return board_gpio_level(GATE_LINE) == 0; }, 3000));
    loop_for(20);
    on = changes(GATE_LINE, 1);
    off = changes(GATE_LINE, 0);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_GE(off[0] - on[0], 2000u - GUI_TICK_TRAIL_MS);
    EXPECT_LE(off[0] - on[0], 2100u);

    // While talking the input stays.
    tap(MONITOR_OBJ_BTN_SWITCH_DOOR);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR1);

    // ---- hang up: home, the call released on the bus ----
    tap(MONITOR_OBJ_BTN_ANSWER);
    EXPECT_TRUE(loop_until([] { return on_screen(layout_home); }, 500));
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_IDLE);
    EXPECT_EQ(monitor_talk_state_get(), 0);
    EXPECT_EQ(intercom_busy_get(), 0);
    EXPECT_TRUE(loop_until([&] { return bus_frames(CMD_DATA_RELEASE) > release_before; }, 500));

    // ---- monitoring from home: switch to door 2 and back ----
    tap(HOME_OBJ_BTN_MONITOR);
    ASSERT_TRUE(loop_until([] { return on_screen(layout_monitor); }, 500));
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_DOOR);
    tap(MONITOR_OBJ_BTN_SWITCH_DOOR);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR2);
    EXPECT_STREQ(text(MONITOR_OBJ_CHANNEL), "Door2");
    // The button stays in its on-state for 3 s: a second press in that time does nothing.
    tap(MONITOR_OBJ_BTN_SWITCH_DOOR);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR2);
    loop_for(3000);
    tap(MONITOR_OBJ_BTN_SWITCH_DOOR);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR1);
    tap(MONITOR_OBJ_BTN_BACK);
    EXPECT_TRUE(loop_until([] { return on_screen(layout_home); }, 500));
    EXPECT_EQ(intercom_busy_get(), 0);

    // ---- a camera watched on demand, then the other camera ----
    tap(HOME_OBJ_BTN_CCTV);
    ASSERT_TRUE(loop_until([] { return on_screen(layout_monitor); }, 500));
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_CCTV);
    EXPECT_STREQ(text(MONITOR_OBJ_CHANNEL), "CCTV1");
    EXPECT_TRUE(lv_obj_get_hidden(obj(MONITOR_OBJ_BTN_ANSWER)));
    EXPECT_TRUE(lv_obj_get_hidden(obj(MONITOR_OBJ_BTN_UNLOCK)));
    EXPECT_TRUE(lv_obj_get_hidden(obj(MONITOR_OBJ_BTN_SWITCH_DOOR)));
    // Photo: the button stays on until the picture is done; a press meanwhile takes none.
    int photos_before = 0;
    media_file_count_get(MEDIA_KIND_FLASH_PHOTO, &photos_before, nullptr);
    EXPECT_TRUE(loop_until([] { return video_input_ready() != 0; }, 20000));
    loop_for(500);
    screenshot("monitor_cctv_en.png");
    // The camera's name and clock (white in the pattern's dark band) show below the top bar.
    int white = 0;
    for (int y = 94; y < 220; y++)
        for (int x = 0; x < 320; x++)
            white += (gui_harness_pixel(x, y) & 0xE0E0E0) == 0xE0E0E0;
    EXPECT_GT(white, 1000);
    tap(MONITOR_OBJ_BTN_PHOTO);
    EXPECT_TRUE(loop_until([] { return (lv_obj_get_state(obj(MONITOR_OBJ_BTN_PHOTO), LV_OBJ_PART_MAIN) &
                                        LV_STATE_CHECKED) == 0; }, 3000));
    // Two presses in one pass of the GUI: the second finds the first pending.
    layout_monitor_photo_btn_up(obj(MONITOR_OBJ_BTN_PHOTO), LV_EVENT_CLICKED, 0);
    layout_monitor_photo_btn_up(obj(MONITOR_OBJ_BTN_PHOTO), LV_EVENT_CLICKED, 0);
    auto photo_off = [] { return !(lv_obj_get_state(obj(MONITOR_OBJ_BTN_PHOTO), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED); };
    EXPECT_TRUE(loop_until(photo_off, 3000));
    loop_for(500);
    int photos_after = 0;
    media_file_count_get(MEDIA_KIND_FLASH_PHOTO, &photos_after, nullptr);
    EXPECT_EQ(photos_after, photos_before + 2);  // the tap's and one of the two presses
    tap(MONITOR_OBJ_BTN_SWITCH_CCTV);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_CCTV2);
    EXPECT_STREQ(text(MONITOR_OBJ_CHANNEL), "CCTV2");

    // A card goes in: its icon shows; Record starts a clip under the REC label, and leaving
    // the screen stops it.
    board_sdcard_insert();
    EXPECT_TRUE(loop_until([] { return !lv_obj_get_hidden(obj(MONITOR_OBJ_SDCARD)); }, 5000));
    EXPECT_TRUE(loop_until([] { return video_input_ready() != 0; }, 20000));
    tap(MONITOR_OBJ_BTN_RECORD);
    EXPECT_TRUE(loop_until([] { return video_record_active() != 0; }, 1000));
    EXPECT_FALSE(lv_obj_get_hidden(obj(MONITOR_OBJ_REC_LABEL)));
    EXPECT_STREQ(text(MONITOR_OBJ_REC_LABEL), "REC");
    EXPECT_TRUE(lv_obj_get_state(obj(MONITOR_OBJ_BTN_RECORD), LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    loop_for(1000);
    tap(MONITOR_OBJ_BTN_BACK);
    EXPECT_TRUE(loop_until([] { return on_screen(layout_home); }, 500));
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_IDLE);
    EXPECT_EQ(monitor_is_open(), 0);
    EXPECT_TRUE(loop_until([] { return video_record_active() == 0; }, 500));
    board_sdcard_remove();  // the next call is captured as a photo
    EXPECT_TRUE(loop_until([] { return sdcard_mounted() == 0; }, 5000));

    // ---- a door call while nobody is home: captured 3 s after the picture shows, waited out
    // by the GUI thread in the pass that takes the photo (the watchdog fed through it) ----
    u.home_mode = 0;
    loop_for(3000);  // the call button's guard time
    board_gpio_input_set(GPIO_DOOR1_CALL, 1);
    ASSERT_TRUE(loop_until([] { return on_screen(layout_monitor) && monitor_state_get() == MONITOR_STATE_RINGING; },
                           1000));
    board_gpio_input_set(GPIO_DOOR1_CALL, 0);
    uint64_t shown_at = board_mono_ms();
    ASSERT_TRUE(loop_until([] { return video_input_ready() != 0; }, 8000));
    auto photo_on = [] {
        lv_obj_t *p = obj(MONITOR_OBJ_BTN_PHOTO);
        return p != nullptr && (lv_obj_get_state(p, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);
    };
    uint64_t pass_from = board_mono_ms(), photo_pass_ms = 0;
    ASSERT_TRUE(loop_until(
        [&] {
            uint64_t now = board_mono_ms();
            bool on = photo_on();
            if (on)
                photo_pass_ms = now - pass_from;
            pass_from = now;
            return on;
        },
        5000));
    EXPECT_GE(board_mono_ms() - shown_at, 3000u);
    EXPECT_GE(photo_pass_ms, 3000u);
    tap(MONITOR_OBJ_BTN_BACK);
    EXPECT_TRUE(loop_until([] { return on_screen(layout_home); }, 500));
    EXPECT_EQ(intercom_busy_get(), 0);

    // No relay was left on.
    EXPECT_EQ(board_gpio_level(DOOR1_LOCK_LINE), 0);
    EXPECT_EQ(board_gpio_level(GATE_LINE), 0);
}

}  // namespace

// The module threads never end; the program leaves without running static destructors under
// them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
