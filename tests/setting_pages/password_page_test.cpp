// The password page in both modes: the current password first (with the shared wrong-attempt
// guard), then the new one twice; what the stored record holds afterwards.
#include "layout_setting.h"
#include "layout_setting_password.h"
#include "password_guard.h"
#include "action_pages_env.h"
#include "setting_kit.h"

namespace {

class PasswordChangeTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        manual_clock();
        // Five bytes are the four digits and the closing zero. The two passwords differ, so a page
        // that checks or writes the wrong one of the pair is caught.
        std::memcpy(u().service_password, "1234", 5);
        std::memcpy(u().security_password, "4321", 5);
        user_data_save();
    }
    static void open(int mode)
    {
        // The mode is set before the switch, so the page is already told which password it edits
        // when it is entered.
        setting_password_mode_set(mode);
        layout_switch(&layout_setting_password);
    }
    static lv_obj_t *obj(uint32_t id) { return screen_obj(id); }
    static bool apply_enabled() { return !(lv_obj_get_state(obj(SETTING_PASSWORD_APPLY_ID), LV_BTN_PART_MAIN) & LV_STATE_DISABLED); }
    static void apply()
    {
        // The wait outlasts the click mask window by 100 ms, so the touch counts as a fresh click.
        // The 60 ms after it let the page handle it.
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_click(640, 800 - 47);
        gui_harness_run(60);
    }
    static std::string caption()
    {
        // The label is a child of the current-password entry. When it is absent the text
        // "<missing>" makes the comparison fail readably instead of reading a null object.
        lv_obj_t *l = lv_obj_get_child_form_id(obj(SETTING_PASSWORD_CURRENT_ID), SETTING_PASSWORD_LABEL_ID);
        return l ? lv_label_get_text(l) : "<missing>";
    }
};

TEST_F(PasswordChangeTest, CurrentPasswordGatesTheNewOne)
{
    struct Case {
        int mode;
        const char *title, *typed;
        // Drives the expectations below: a right code swaps the current entry for the new one and
        // shows Apply, a wrong one leaves all three as they were.
        bool right;
    } const cases[] = {
        {SETTING_PASSWORD_SECURITY, "Enter Security Password", "4321", true},
        {SETTING_PASSWORD_SECURITY, "Enter Security Password", "1234", false},  // the other password
        {SETTING_PASSWORD_SERVICE, "Enter Service Password", "1234", true},
        {SETTING_PASSWORD_SERVICE, "Enter Service Password", "1243", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.typed);
        // The two wrong codes in the table count as attempts, so the guard starts from zero in
        // each round and no case depends on the ones before it.
        password_guard_reset();
        open(c.mode);
        EXPECT_EQ(caption(), c.title);
        EXPECT_TRUE(lv_obj_get_hidden(obj(SETTING_PASSWORD_APPLY_ID)));
        type(c.typed);
        EXPECT_EQ(lv_obj_get_hidden(obj(SETTING_PASSWORD_CURRENT_ID)), c.right);
        EXPECT_EQ(lv_obj_get_hidden(obj(SETTING_PASSWORD_NEW_ID)), !c.right);
        EXPECT_EQ(lv_obj_get_hidden(obj(SETTING_PASSWORD_APPLY_ID)), !c.right);
        if (c.right) {
            // Apply is visible by now but stays disabled, because no digit of the new password has
            // been typed.
            EXPECT_FALSE(apply_enabled());
            continue;
        }
        EXPECT_EQ(caption(), "Password Error");
        EXPECT_TRUE(text_shown("Password Error"));
        // 1100 ms outlasts the error text. The prompt that follows is the general "Enter
        // Password", not the title the page opened with, and the wrong digits are gone.
        gui_harness_run(1100);
        EXPECT_EQ(caption(), "Enter Password");
        EXPECT_EQ(code_entry_len(obj(SETTING_PASSWORD_CURRENT_ID)), 0);
    }
}

TEST_F(PasswordChangeTest, NewPasswordTypedTwiceIsStored)
{
    struct Case {
        const char *name;
        int mode;
        // Eight digits in one string: "90879088" is the new password 9087 confirmed as 9088, so it
        // must be refused.
        const char *current, *typed;  // typed: new then confirmation
        bool stored;
    } const cases[] = {
        {"security, alike", SETTING_PASSWORD_SECURITY, "4321", "90879087", true},
        {"security, last digit differs", SETTING_PASSWORD_SECURITY, "4321", "90879088", false},
        {"service, alike", SETTING_PASSWORD_SERVICE, "1234", "00000000", true},
        {"service, first digit differs", SETTING_PASSWORD_SERVICE, "1234", "55551555", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both passwords are put back each round. After the first case the security password is
        // 9087, and the second case could not get in with 4321.
        std::memcpy(u().service_password, "1234", 5);
        std::memcpy(u().security_password, "4321", 5);
        user_data_save();
        open(c.mode);
        type(c.current);
        // Apply waits for all eight digits, and again after one is erased.
        type(std::string(c.typed, 7));
        EXPECT_FALSE(apply_enabled());
        // With seven digits the button is touched all the same: the page must neither store nor
        // leave.
        apply();
        EXPECT_EQ(cur_layout_get(), &layout_setting_password);
        type(std::string(1, c.typed[7]));
        EXPECT_TRUE(apply_enabled());
        erase_key();
        EXPECT_FALSE(apply_enabled());
        type(std::string(1, c.typed[7]));
        EXPECT_TRUE(apply_enabled());
        apply();
        user_data_t saved{};
        ASSERT_TRUE(saved_record(&saved));
        // The mode decides which field should have changed. The other one is checked at the end of
        // the round against its starting value.
        const char *edited = c.mode == SETTING_PASSWORD_SECURITY ? saved.security_password : saved.service_password;
        const char *other = c.mode == SETTING_PASSWORD_SECURITY ? saved.service_password : saved.security_password;
        if (c.stored) {
            EXPECT_EQ(cur_layout_get(), &layout_setting_etc);
            // Five bytes are compared, so the closing zero is checked along with the digits:
            // "90879087" must be stored as 9087 and a zero.
            EXPECT_EQ(std::string(edited, 5), std::string(c.typed, 4) + '\0');
        } else {
            EXPECT_EQ(cur_layout_get(), &layout_setting_password);
            EXPECT_FALSE(lv_obj_get_hidden(obj(SETTING_PASSWORD_ERROR_ID)));
            EXPECT_STREQ(edited, c.mode == SETTING_PASSWORD_SECURITY ? "4321" : "1234");
            gui_harness_run(1100);
            EXPECT_TRUE(lv_obj_get_hidden(obj(SETTING_PASSWORD_ERROR_ID)));
            EXPECT_EQ(code_entry_len(obj(SETTING_PASSWORD_NEW_ID)), 8);  // the digits stay
        }
        EXPECT_STREQ(other, c.mode == SETTING_PASSWORD_SECURITY ? "1234" : "4321");
    }
}

TEST_F(PasswordChangeTest, WrongCurrentPasswordsCountAgainstTheGuard)
{
    open(SETTING_PASSWORD_SERVICE);
    for (int i = 0; i < PASSWORD_GUARD_TRIES; i++) {
        // 9999 matches neither stored password, so each round is a wrong attempt whatever the
        // mode.
        type("9999");
        // The wrong code that starts the pause says so, and for how long.
        bool last = i + 1 == PASSWORD_GUARD_TRIES;
        EXPECT_EQ(caption(), last ? "Code entry paused for 60 s" : "Password Error") << i;
        EXPECT_EQ(text_shown("Code entry paused for 60 s"), last) << i;
        // Lets the error text run out before the next code is typed.
        gui_harness_run(1100);
    }
    // The prompt keeps telling the pause, before a code is typed, its seconds counting down.
    auto paused_now = [] {
        // Adding 999 before dividing rounds up to whole seconds: 54100 ms left reads as 55 s, and
        // the last millisecond still reads as 1 s.
        return "Code entry paused for " + std::to_string((password_guard_wait_ms(PASSWORD_GUARD_SERVICE) + 999) / 1000) +
               " s";
    };
    EXPECT_EQ(caption(), paused_now());
    gui_harness_run(5000, 50);
    EXPECT_EQ(caption(), paused_now());
    // Paused: even the right code is not taken now, and the answer is the pause's time left.
    type("1234");
    // The current entry is still showing, so the correct code was not accepted during the pause.
    EXPECT_FALSE(lv_obj_get_hidden(obj(SETTING_PASSWORD_CURRENT_ID)));
    uint32_t left_s = (password_guard_wait_ms(PASSWORD_GUARD_SERVICE) + 999) / 1000;
    EXPECT_GT(left_s, 0u);
    EXPECT_LT(left_s, 60u);
    EXPECT_EQ(caption(), "Code entry paused for " + std::to_string(left_s) + " s");
    gui_harness_run(1100);
    EXPECT_EQ(caption(), paused_now());
    // Runs the full pause length although part of it has passed, so the pause is certainly over
    // when the plain prompt is expected.
    gui_harness_run(PASSWORD_GUARD_PAUSE_MS, 50);
    EXPECT_EQ(caption(), "Enter Password");
}

TEST_F(PasswordChangeTest, BackLeadsToOthersAndChangesNothing)
{
    open(SETTING_PASSWORD_SECURITY);
    type("4321");
    // Only the new password is typed, without its confirmation, so Back is pressed on a
    // half-finished change.
    type("5678");
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click(1225, 50);
    gui_harness_run(60);
    EXPECT_EQ(cur_layout_get(), &layout_setting_etc);
    user_data_t saved{};
    ASSERT_TRUE(saved_record(&saved));
    EXPECT_STREQ(saved.security_password, "4321");
    // Opened again, the page starts with the current password.
    open(SETTING_PASSWORD_SECURITY);
    EXPECT_FALSE(lv_obj_get_hidden(obj(SETTING_PASSWORD_CURRENT_ID)));
    type("4321");
    EXPECT_TRUE(lv_obj_get_hidden(obj(SETTING_PASSWORD_CURRENT_ID)));
}

} // namespace
