// The security page: cards refuse an input that is not in its normal state, Execution arms the
// selected inputs and locks the page, the security password (with its wrong-attempt limit)
// disarms both, Back leads by where the page was opened from.
#include <cstring>
#include <string>

#include "layout_alarm.h"
#include "layout_home.h"
#include "layout_security.h"
#include "layout_setting.h"
#include "password_guard.h"
#include "security_env.h"
#include "setting_kit.h"
#include "file_writer.h"

namespace {

// The lookups search the active screen at each call and the fixture keeps no widget pointer, so
// they can be used again after the page is reopened.
class SecurityPageTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        std::memcpy(u().security_password, "4321", 5);
    }
    // A failed ASSERT here leaves only this helper; the test that called it runs on.
    void open()
    {
        layout_switch(&layout_security);
        ASSERT_NE(main(), nullptr);
    }
    static lv_obj_t *main() { return screen_obj(SECURITY_MAIN_ID); }
    static lv_obj_t *panel() { return screen_obj(SECURITY_PANEL_ID); }
    static lv_obj_t *ctl(uint32_t id) { return lv_obj_get_child_form_id(main(), id); }
    static lv_obj_t *dialog() { return screen_obj(SECURITY_DIALOG_ID); }
    static bool checked(lv_obj_t *obj) { return lv_obj_get_state(obj, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED; }
    // Both the card and its check mark must be in the checked state, so a card that shows just one
    // of the two counts as not selected. A missing check mark counts as not selected too.
    static bool card_selected(uint32_t id)
    {
        lv_obj_t *check = lv_obj_get_child_form_id(ctl(id), SECURITY_CARD_CHECK_ID);
        return check && checked(check) && checked(ctl(id));
    }
    // Needs a dialog on the screen, and also proves that its button takes it away, so the next
    // step does not click into a dialog left open.
    static void close_dialog()
    {
        ASSERT_NE(dialog(), nullptr);
        click_obj(dialog_button(dialog()));
        ASSERT_EQ(dialog(), nullptr);
    }
    static lv_obj_t *entry() { return lv_obj_get_child_form_id(panel(), SECURITY_ENTRY_ID); }
};

TEST_F(SecurityPageTest, OpenSensorCannotBeSelectedTheOtherArmsAlone)
{
    // Opened before the page is entered, so the refusal below comes from the state at the click
    // and not from a change while the page is up.
    sensor_set(1, 0);
    open();
    click_obj(ctl(SECURITY_CARD1_ID));
    EXPECT_TRUE(text_shown("Security 1 sensor status"));
    close_dialog();
    EXPECT_FALSE(card_selected(SECURITY_CARD1_ID));
    click_obj(ctl(SECURITY_CARD2_ID));
    EXPECT_TRUE(card_selected(SECURITY_CARD2_ID));
    EXPECT_FALSE(lv_obj_get_style_value_str(ctl(SECURITY_EXECUTION_ID), LV_OBJ_PART_MAIN) == nullptr);
    EXPECT_STREQ(lv_obj_get_style_value_str(ctl(SECURITY_EXECUTION_ID), LV_OBJ_PART_MAIN), "Execution");
    EXPECT_TRUE(lv_obj_get_hidden(ctl(SECURITY_STATUS_ID)));
    click_obj(ctl(SECURITY_EXECUTION_ID));
    EXPECT_EQ(u().alarm1_armed, 0);
    EXPECT_EQ(u().alarm2_armed, 1);
    // Saved: the file says so too.
    user_data_t saved{};
    std::string file;
    file_writer_sync();  // the saves so far are on the medium
    ASSERT_TRUE(board_read_file(USER_DATA_PATH, file));
    // The size has to match before the copy below, which reads a whole record out of the file's
    // bytes.
    ASSERT_EQ(file.size(), sizeof saved);
    std::memcpy(&saved, file.data(), sizeof saved);
    EXPECT_EQ(saved.alarm2_armed, 1);
    // Locked: card 2 selected and not clickable, card 1 not selected and not clickable.
    EXPECT_TRUE(card_selected(SECURITY_CARD2_ID));
    EXPECT_FALSE(lv_obj_get_click(ctl(SECURITY_CARD2_ID)));
    EXPECT_FALSE(card_selected(SECURITY_CARD1_ID));
    EXPECT_FALSE(lv_obj_get_click(ctl(SECURITY_CARD1_ID)));
    EXPECT_FALSE(lv_obj_get_hidden(ctl(SECURITY_STATUS_ID)));
    EXPECT_TRUE(text_shown("Security function is running"));
    EXPECT_STREQ(lv_obj_get_style_value_str(ctl(SECURITY_EXECUTION_ID), LV_OBJ_PART_MAIN), "End");
    // Entered again, the page shows the same armed state.
    open();
    EXPECT_TRUE(card_selected(SECURITY_CARD2_ID));
    EXPECT_FALSE(lv_obj_get_click(ctl(SECURITY_CARD1_ID)));
}

TEST_F(SecurityPageTest, ExecutionChecksTheSelection)
{
    // The inputs change after the cards are selected, because a card refuses an input that is
    // already open. A null dialog_text covers two outcomes, told apart by the selection: with no
    // card selected the toast shows, while in the last case input 1 is open but not selected, so
    // input 2 is armed alone.
    struct Case {
        const char *name;
        bool select1, select2;
        int normal1, normal2;  // after selecting
        const char *dialog_text;  // nullptr: the toast instead
    } const cases[] = {
        {"nothing selected", false, false, 1, 1, nullptr},
        {"sensor 2 opened, 1 normal", true, true, 1, 0, "Security 2 sensor status"},
        {"both opened", true, true, 0, 0, "Check Security 1, 2 sensor status"},
        {"sensor 1 opened", true, true, 0, 1, "Security 1 sensor status"},
        {"sensor 1 opened, only 2 selected", false, true, 0, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sensor_set(1, 1);
        sensor_set(2, 1);
        // An armed page locks its cards, so the flags are cleared before the page is opened for
        // the next case.
        u().alarm1_armed = u().alarm2_armed = 0;
        open();
        if (c.select1)
            click_obj(ctl(SECURITY_CARD1_ID));
        if (c.select2)
            click_obj(ctl(SECURITY_CARD2_ID));
        sensor_set(1, c.normal1);
        sensor_set(2, c.normal2);
        click_obj(ctl(SECURITY_EXECUTION_ID));
        if (c.dialog_text) {
            EXPECT_TRUE(text_shown(c.dialog_text));
            close_dialog();
            // The sum is 0 only when neither flag is set: a refused Execution must not arm the
            // input that is still normal either.
            EXPECT_EQ(u().alarm1_armed + u().alarm2_armed, 0);
        } else if (!c.select1 && !c.select2) {
            EXPECT_EQ(dialog(), nullptr);
            EXPECT_TRUE(text_shown("Sensor not selected"));
            EXPECT_EQ(u().alarm1_armed + u().alarm2_armed, 0);
        } else {
            EXPECT_EQ(u().alarm1_armed, 0);
            EXPECT_EQ(u().alarm2_armed, 1);
        }
    }
}

TEST_F(SecurityPageTest, PasswordDisarmsBothAndUnlocksAutoRec)
{
    open();
    click_obj(ctl(SECURITY_CARD1_ID));
    click_obj(ctl(SECURITY_CARD2_ID));
    click_obj(ctl(SECURITY_AUTO_REC_ID));
    EXPECT_EQ(u().alarm_auto_record, 1);
    EXPECT_TRUE(checked(ctl(SECURITY_AUTO_REC_ID)));
    click_obj(ctl(SECURITY_EXECUTION_ID));
    // Fatal, since the steps below mean something only while both inputs are armed: the button
    // must now read as End and open the keypad.
    ASSERT_EQ(u().alarm1_armed + u().alarm2_armed, 2);
    // Armed: Auto Rec does not react.
    click_obj(ctl(SECURITY_AUTO_REC_ID));
    EXPECT_EQ(u().alarm_auto_record, 1);

    // End asks for the password; Back returns to the page.
    click_obj(ctl(SECURITY_EXECUTION_ID));
    EXPECT_TRUE(lv_obj_get_hidden(main()));
    EXPECT_FALSE(lv_obj_get_hidden(panel()));
    EXPECT_TRUE(text_shown("Enter Security Password"));
    type("1111");
    EXPECT_TRUE(text_shown("Password Error"));
    EXPECT_EQ(code_entry_len(entry()), 4);
    // The handler is called directly, with the error dialog still up. From the keypad it takes the
    // dialog away and shows the main container again, staying on the same layout with both inputs
    // armed; from the main container it leaves the page.
    security_cancel_btn_up(nullptr, LV_EVENT_CLICKED, 0);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(lv_obj_get_hidden(main()));
    EXPECT_TRUE(lv_obj_get_hidden(panel()));
    EXPECT_EQ(cur_layout_get(), &layout_security);
    EXPECT_EQ(u().alarm1_armed + u().alarm2_armed, 2);

    open();
    click_obj(ctl(SECURITY_EXECUTION_ID));
    type("4321");
    EXPECT_EQ(u().alarm1_armed + u().alarm2_armed, 0);
    EXPECT_EQ(cur_layout_get(), &layout_security);
    EXPECT_FALSE(lv_obj_get_hidden(main()));
    EXPECT_TRUE(lv_obj_get_click(ctl(SECURITY_CARD1_ID)));
    // The same click that was ignored while armed now switches recording from 1 back to 0, which
    // shows the lock has gone with the arming.
    click_obj(ctl(SECURITY_AUTO_REC_ID));
    EXPECT_EQ(u().alarm_auto_record, 0);
}

TEST_F(SecurityPageTest, WrongPasswordsInARowPauseTheKeypad)
{
    // Set straight in the record, so that the page opens armed and the first click on Execution
    // leads to the keypad without selecting a card.
    u().alarm1_armed = 1;
    open();
    click_obj(ctl(SECURITY_EXECUTION_ID));
    for (int i = 0; i < PASSWORD_GUARD_TRIES; i++) {
        type("9999");
        // The wrong code that starts the pause says so, and for how long.
        bool last = i + 1 == PASSWORD_GUARD_TRIES;
        EXPECT_EQ(text_shown("Password Error"), !last) << i;
        EXPECT_EQ(text_shown("Code entry paused for 60 s"), last) << i;
        close_dialog();
        // The four wrong digits can outlast their answer, so the entry is emptied here for the
        // next round to start at its first digit.
        code_entry_clear(entry(), CODE_ENTRY_DIGITS);
    }
    // The keypad's prompt tells the pause from its start, before a code is typed.
    lv_obj_t *prompt = lv_obj_get_child_form_id(entry(), SECURITY_ENTRY_LABEL_ID);
    ASSERT_NE(prompt, nullptr);
    // Rounds up to whole seconds, as the page does: 59940 ms left gives 60939 / 1000 = 60, and 1
    // ms still gives 1. That is why the text can read 60 s although some time has passed since the
    // last key.
    auto paused_now = [] {
        return "Code entry paused for " + std::to_string((password_guard_wait_ms(PASSWORD_GUARD_SECURITY) + 999) / 1000) +
               " s";
    };
    EXPECT_EQ(std::string(lv_label_get_text(prompt)), paused_now());
    gui_harness_run(5000, 50);
    EXPECT_EQ(std::string(lv_label_get_text(prompt)), paused_now());
    // The right code, typed during the pause, must be answered with the time left and must not
    // disarm. The expected text is worked out after typing, because the key presses themselves run
    // the clock.
    type("4321");
    EXPECT_FALSE(text_shown("Password Error"));
    EXPECT_TRUE(text_shown(("Code entry paused for " +
                            std::to_string((password_guard_wait_ms(PASSWORD_GUARD_SECURITY) + 999) / 1000) + " s")
                               .c_str()));
    close_dialog();
    EXPECT_EQ(u().alarm1_armed, 1);
    code_entry_clear(entry(), CODE_ENTRY_DIGITS);
    // Part of the pause has already gone by, so running its full length again is sure to pass the
    // end.
    gui_harness_run(PASSWORD_GUARD_PAUSE_MS, 50);
    EXPECT_STREQ(lv_label_get_text(prompt), "Enter Security Password");
    type("4321");
    EXPECT_EQ(u().alarm1_armed, 0);
}

TEST_F(SecurityPageTest, BackLeadsWhereThePageWasOpenedFrom)
{
    // The flag is set before the page is opened, and 1 leads back to the settings page, 0 to the
    // home screen. A card is selected first to show that a selection not yet executed does not
    // hold Back up.
    for (auto [from, page] : {std::pair{1, &layout_setting_etc}, std::pair{0, &layout_home}}) {
        layout_security_from_setting_set(from);
        open();
        click_obj(ctl(SECURITY_CARD1_ID));
        security_cancel_btn_up(nullptr, LV_EVENT_CLICKED, 0);
        EXPECT_EQ(cur_layout_get(), page);
    }
}

TEST_F(SecurityPageTest, RecordsButtonOpensTheAlarmList)
{
    open();
    // The records button: the main container's child at its top-left corner.
    lv_obj_t *records = nullptr;
    // Found by position, width and having a button callback, not by an id. If nothing matches,
    // records stays null and click_obj reports the failure.
    for (lv_obj_t *c = lv_obj_get_child(main(), nullptr); c; c = lv_obj_get_child(main(), c))
        if (c->coords.x1 == 0 && c->coords.y1 == 0 && lv_obj_get_width(c) == 100 && c->obj_btn_cb)
            records = c;
    click_obj(records);
    EXPECT_EQ(cur_layout_get(), &layout_alarm_list);
}

TEST_F(SecurityPageTest, BothSensorsOpenShowTheCheckToast)
{
    // Both inputs are opened before the page, and nothing is clicked afterwards: the toast has to
    // come from entering the page alone.
    sensor_set(1, 0);
    sensor_set(2, 0);
    open();
    EXPECT_TRUE(text_shown("Please check sensor state"));
}

} // namespace
