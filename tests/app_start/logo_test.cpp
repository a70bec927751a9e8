// The logo screen: the credential branches, the serial-number keypad, the start-up task's
// first screen and what leaving the screen starts. Module start-ups are skipped here (the
// boot test runs them); the hook of the fixture records which steps the task asked for.
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "vamo_api_double.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "intercom_rx.h"
#include "layout_alarm.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "logo_fixture.h"
#include "lvgl.h"
#include "user_data.h"
#include "watchdog.h"

namespace {

constexpr int KEY_BLANK = 9;
constexpr int KEY_DEL = 11;

class LogoScreen : public LogoTest {
protected:
    void SetUp() override
    {
        LogoTest::SetUp();
        // The bus write pauses on the board clock in the GUI thread: sleeps move the clock.
        manual_clock(true);
        user_data_init();
        ASSERT_EQ(gui_harness_start(), 1);
    }
    void TearDown() override
    {
        gui_harness_stop();
        LogoTest::TearDown();
    }

    void logo_show()
    {
        ASSERT_EQ(layout_switch(&layout_logo), 1);
    }
    lv_obj_t *textarea() { return lv_obj_get_child_form_id(lv_scr_act(), LOGO_TEXTAREA_ID); }
    lv_obj_t *keypad()
    {
        for (lv_obj_t *c = lv_obj_get_child(lv_scr_act(), nullptr); c; c = lv_obj_get_child(lv_scr_act(), c))
            if (lv_obj_get_signal_cb(c) == lv_keyboard_signal)
                return c;
        return nullptr;
    }
    // The button whose label reads text (the OK and SKIP buttons).
    lv_obj_t *text_button(const char *text)
    {
        for (lv_obj_t *c = lv_obj_get_child(lv_scr_act(), nullptr); c; c = lv_obj_get_child(lv_scr_act(), c)) {
            if (lv_obj_get_signal_cb(c) != lv_btn_signal)
                continue;
            lv_obj_t *label = lv_obj_get_child(c, nullptr);
            if (label && std::strcmp(lv_label_get_text(label), text) == 0)
                return c;
        }
        return nullptr;
    }
    void key_click(int id)
    {
        lv_obj_t *kb = keypad();
        ASSERT_NE(kb, nullptr);
        auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(kb));
        const lv_area_t &a = ext->button_areas[id];
        gui_harness_click(kb->coords.x1 + (a.x1 + a.x2) / 2, kb->coords.y1 + (a.y1 + a.y2) / 2);
        pause();
    }
    // Presses closer together than the click-mask window count as one gesture.
    void pause() { gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100); }
    void ok()
    {
        gui_harness_click_obj(text_button("OK"));
        pause();
    }
    std::string entry() { return lv_textarea_get_text(textarea()); }
    // The credential calls made so far (the screen left before may have called others).
    std::vector<std::string> key_calls()
    {
        std::vector<std::string> names;
        for (const auto &n : vamo_api_double_names())
            if (n.rfind("vamo_key", 0) == 0)
                names.push_back(n);
        return names;
    }
    std::vector<long long> registered()
    {
        std::vector<long long> rows;
        for (const auto &c : vamo_api_double_calls())
            if (c.name == "vamo_key_and_key_xls_register")
                rows.push_back(c.args[0]);
        return rows;
    }
    bool task_ran() { return !steps.empty() && steps.front() == "vamo_api_task_start"; }
};

// Digits to key ids: "1".."9" are keys 0..8, "0" is key 10.
int key_of(char d)
{
    return d == '0' ? 10 : d - '1';
}

TEST_F(LogoScreen, StoredCredentialsRunTheTaskAtTheNextPass)
{
    step_filter = [](const std::string &s) { return s == "first_screen"; };
    logo_show();
    EXPECT_EQ(textarea(), nullptr);
    EXPECT_EQ(key_calls(), (std::vector<std::string>{"vamo_key_storage_check"}));
    EXPECT_FALSE(task_ran());
    gui_harness_run(GUI_HARNESS_STEP_MS);
    ASSERT_TRUE(task_ran());
    EXPECT_EQ(steps.back(), "wifi");
    EXPECT_EQ(cur_layout_get(), &layout_home);
    // It ran once: nothing more after several seconds.
    size_t n = steps.size();
    gui_harness_run(3000);
    EXPECT_EQ(steps.size(), n);
}

TEST_F(LogoScreen, AutomaticBurnFromTheCardSkipsTheKeypad)
{
    vamo_api_double_cfg().key_storage_check = 0;
    vamo_api_double_cfg().auto_burn = 1;
    logo_show();
    EXPECT_EQ(textarea(), nullptr);
    EXPECT_EQ(key_calls(), (std::vector<std::string>{"vamo_key_storage_check", "vamo_key_auto_burn"}));
    gui_harness_run(GUI_HARNESS_STEP_MS);
    EXPECT_TRUE(task_ran());
}

TEST_F(LogoScreen, FinishedUpgradeIsClearedAndSaved)
{
    user_data_get()->upgrade_state = 1;
    logo_show();
    EXPECT_EQ(user_data_get()->upgrade_state, 0);
    user_data_get()->upgrade_state = 5;
    user_data_init(); // read back what was saved
    EXPECT_EQ(user_data_get()->upgrade_state, 0);
}

class LogoKeypad : public LogoScreen {
protected:
    void SetUp() override
    {
        LogoScreen::SetUp();
        vamo_api_double_cfg().key_storage_check = 0;
        vamo_api_double_cfg().auto_burn = 0;
        vamo_api_double_cfg().register_index = 7;
        testing::internal::CaptureStdout();
        logo_show();
        shown_ = testing::internal::GetCapturedStdout();
        ASSERT_NE(textarea(), nullptr);
        ASSERT_NE(keypad(), nullptr);
    }
    void digits(const char *text)
    {
        for (const char *d = text; *d; d++)
            key_click(key_of(*d));
    }
    std::string shown_;
};

TEST_F(LogoKeypad, ShownWhenNoCredentialCanBeBurnt)
{
    EXPECT_NE(shown_.find("auto uuid burn err"), std::string::npos);
    EXPECT_NE(text_button("OK"), nullptr);
    EXPECT_NE(text_button("SKIP"), nullptr);
    EXPECT_EQ(entry(), "");
    gui_harness_run(2000);
    EXPECT_FALSE(task_ran());
}

// OK is drawn like a key (green while pressed, no border); SKIP is only white and round, and
// keeps the theme's look while pressed.
TEST_F(LogoKeypad, OkLooksLikeAKeyAndSkipKeepsTheThemesPress)
{
    const lv_color_t key_green = lv_color_hex(0x399535);
    struct Case {
        const char *text;
        lv_style_int_t radius;
        bool green_when_pressed;
    };
    for (const Case &c : {Case{"OK", 15, true}, Case{"SKIP", 16, false}}) {
        SCOPED_TRACE(c.text);
        lv_obj_t *btn = text_button(c.text);
        ASSERT_NE(btn, nullptr);
        EXPECT_EQ(lv_obj_get_style_bg_color(btn, LV_BTN_PART_MAIN).full, LV_COLOR_WHITE.full);
        EXPECT_EQ(lv_obj_get_style_bg_opa(btn, LV_BTN_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_radius(btn, LV_BTN_PART_MAIN), c.radius);
        lv_obj_add_state(btn, LV_STATE_PRESSED);
        EXPECT_EQ(lv_obj_get_style_bg_color(btn, LV_BTN_PART_MAIN).full == key_green.full, c.green_when_pressed);
        lv_obj_clear_state(btn, LV_STATE_PRESSED);
    }
}

TEST_F(LogoKeypad, EntryAndMatchingConfirmationRegisterTheRow)
{
    digits("12");
    EXPECT_EQ(entry(), "12");
    ok();
    EXPECT_EQ(entry(), "");
    digits("12");
    board_cmd_log_clear();
    ok();
    EXPECT_EQ(registered(), (std::vector<long long>{12}));
    EXPECT_EQ(board_cmd_log(), (std::vector<std::string>{"umount /mnt"}));
    EXPECT_EQ(lv_obj_count_children(lv_scr_act()), 0);
    gui_harness_run(GUI_HARNESS_STEP_MS);
    EXPECT_TRUE(task_ran());
}

TEST_F(LogoKeypad, MismatchStartsOverWithANewFirstEntry)
{
    digits("12");
    ok();
    digits("13");
    ok();
    EXPECT_EQ(entry(), "");
    EXPECT_TRUE(registered().empty());
    // The next text is a new first entry, not a confirmation.
    digits("5");
    ok();
    EXPECT_TRUE(registered().empty());
    digits("5");
    ok();
    EXPECT_EQ(registered(), (std::vector<long long>{5}));
}

TEST_F(LogoKeypad, FailedRegistrationKeepsTheKeypad)
{
    vamo_api_double_cfg().xls_register = 0;
    digits("3");
    ok();
    digits("3");
    ok();
    EXPECT_EQ(registered(), (std::vector<long long>{3}));
    EXPECT_NE(textarea(), nullptr);
    gui_harness_run(2000);
    EXPECT_FALSE(task_ran());
}

TEST_F(LogoKeypad, EntryEditing)
{
    ok(); // empty: nothing happens
    digits("1");
    EXPECT_EQ(entry(), "1");
    key_click(KEY_DEL);
    EXPECT_EQ(entry(), "");
    key_click(KEY_DEL); // at the start: nothing
    EXPECT_EQ(entry(), "");
    key_click(KEY_BLANK); // hidden: not pressable
    EXPECT_EQ(entry(), "");
    digits("123456"); // a sixth digit cannot be typed
    EXPECT_EQ(entry(), "12345");
    key_click(KEY_DEL);
    EXPECT_EQ(entry(), "1234");
    // An empty field is still ignored by OK after an entry was cleared.
    for (int i = 0; i < 4; i++)
        key_click(KEY_DEL);
    ok();
    digits("9");
    ok();
    digits("9");
    ok();
    EXPECT_EQ(registered(), (std::vector<long long>{9}));
}

TEST_F(LogoKeypad, SkipStartsWithoutCredentials)
{
    gui_harness_click_obj(text_button("SKIP"));
    EXPECT_EQ(lv_obj_count_children(lv_scr_act()), 0);
    EXPECT_TRUE(registered().empty());
    gui_harness_run(GUI_HARNESS_STEP_MS);
    EXPECT_TRUE(task_ran());
}

// The first screen, with only the steps it needs running.
class LogoFirstScreen : public LogoScreen {
protected:
    void SetUp() override
    {
        LogoScreen::SetUp();
        step_filter = [](const std::string &s) { return s == "first_screen" || s == "gui_event_handlers_register"; };
        bus_listen();
    }
    static int alarm_events;
    static int alarm_seen(void)
    {
        alarm_events++;
        return 1;
    }
};
int LogoFirstScreen::alarm_events = 0;

struct first_screen_case_t {
    const char *name;
    uint8_t unit_id, alarm1_armed, alarm1_triggered;
    bool home;        // the home screen follows (else the logo screen waits for the alarm)
    int reboot_sent;  // CMD_DATA_REBOOT frames on the bus
    int alarm_events; // alarm 1 events posted by the pending check
};

class LogoFirstScreenCase : public LogoFirstScreen, public testing::WithParamInterface<first_screen_case_t> {};

TEST_P(LogoFirstScreenCase, ByUnitAndPendingAlarm)
{
    const auto &c = GetParam();
    user_data_t *u = user_data_get();
    u->unit_id = c.unit_id;
    u->alarm1_armed = c.alarm1_armed;
    u->alarm1_triggered = c.alarm1_triggered;
    alarm_events = 0;
    logo_show();
    gui_harness_run(GUI_HARNESS_STEP_MS);
    ASSERT_TRUE(task_ran());
    // A posted alarm event is still queued; whoever handles alarm 1 takes over from here.
    gui_event_register_alarm1(alarm_seen);
    gui_harness_run(200);
    EXPECT_EQ(cur_layout_get(), c.home ? &layout_home : &layout_logo);
    EXPECT_EQ(bus_frames(CMD_DATA_REBOOT), c.reboot_sent);
    EXPECT_EQ(alarm_events, c.alarm_events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogoFirstScreenCase,
    testing::Values(first_screen_case_t{"MasterNoAlarm", 0, 0, 0, true, 1, 0},
                    first_screen_case_t{"MasterPendingAlarm", 0, 1, 1, false, 0, 1},
                    // triggered but no longer armed: cleared, not pending
                    first_screen_case_t{"MasterDisarmedAlarm", 0, 0, 1, true, 1, 0},
                    first_screen_case_t{"ExtensionPendingAlarm", 2, 1, 1, true, 1, 0}),
    [](const testing::TestParamInfo<first_screen_case_t> &i) { return std::string(i.param.name); });

TEST_F(LogoFirstScreen, LeavingArmsTheWatchdogAndStartsTheFeed)
{
    logo_show();
    gui_harness_run(GUI_HARNESS_STEP_MS);
    ASSERT_EQ(cur_layout_get(), &layout_home);
    ASSERT_TRUE(watch_dog_armed());
    // The tick thread's passes, one per millisecond, while the GUI loop runs its tasks: the
    // one-second feed keeps the counter far below the limit.
    int32_t highest = 0;
    for (int ms = 0; ms < 5000; ms++) {
        gui_harness_run(1, 1);
        highest = std::max(highest, watch_dog_count_inc());
    }
    EXPECT_LT(highest, 1100);
    // A stalled loop: the counter reaches the limit.
    int32_t last = 0;
    for (int pass = 0; pass < WATCH_DOG_TIMEOUT_PASSES + 1; pass++)
        last = watch_dog_count_inc();
    EXPECT_GE(last, WATCH_DOG_TIMEOUT_PASSES);
}

TEST_F(LogoFirstScreen, ClockDriftRunsEveryMinuteAfterLeaving)
{
    logo_show();
    gui_harness_run(GUI_HARNESS_STEP_MS);
    ASSERT_EQ(cur_layout_get(), &layout_home);
    board_cmd_log_clear();
    int64_t s0;
    int32_t u0;
    board_wall_time(&s0, &u0);
    uint64_t m0 = board_mono_us();
    gui_harness_run(120000, 100);
    int64_t s1;
    int32_t u1;
    board_wall_time(&s1, &u1);
    int64_t ran_us = int64_t(board_mono_us() - m0);
    int hwclock = 0;
    for (const auto &l : board_cmd_log())
        hwclock += l == "hwclock -w";
    EXPECT_EQ(hwclock, 2);
    // Two minutes passed on the board; its wall clock shows 6 ms less.
    EXPECT_GE(ran_us, 120000000);
    EXPECT_EQ((s1 - s0) * 1000000 + (u1 - u0), ran_us - 6000);
}

} // namespace
