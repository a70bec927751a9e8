// The service-password keypad: the right code (service password or access code) opens the
// page the home screen chose 150 ms later; a wrong one shows "Password Error" until OK; the
// access code is a setting of its own; wrong codes in a row pause the keypad.
#include <cstdio>
#include <cstring>
#include <string>

#include "access_code.h"
#include "board/board.h"
#include "layout_setting.h"
#include "layout_system_password.h"
#include "password_guard.h"
#include "security_env.h"
#include "setting_kit.h"
#include "file_writer.h"

namespace {

class ServiceKeypadTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        std::memcpy(u().service_password, "1234", 5);
        u().wifi_enable = 0;  // the Wi-Fi page then scans nothing
    }
    void open(int target)
    {
        system_password_target_set(target);
        layout_switch(&layout_system_password);
        ASSERT_NE(entry(), nullptr);
    }
    static lv_obj_t *entry() { return screen_obj(SYSTEM_PASSWORD_ENTRY_ID); }
    static lv_obj_t *dialog() { return screen_obj(SYSTEM_PASSWORD_DIALOG_ID); }
    static std::string prompt()
    {
        lv_obj_t *l = lv_obj_get_child_form_id(entry(), SYSTEM_PASSWORD_LABEL_ID);
        return l ? lv_label_get_text(l) : "<missing>";
    }
    static std::string paused_for(uint32_t wait_ms)
    {
        return "Code entry paused for " + std::to_string((wait_ms + 999) / 1000) + " s";
    }
};

TEST_F(ServiceKeypadTest, RightCodeOpensTheTargetPageAfterTheDelay)
{
    struct Case {
        int target;
        const char *code;
        const layout_t *page;
    } const cases[] = {
        {SYSTEM_PASSWORD_TARGET_WIFI, "1234", &layout_wifi_display},
        {SYSTEM_PASSWORD_TARGET_STORAGE, "7290", &layout_setting_storage},
        {SYSTEM_PASSWORD_TARGET_RECORD, "1234", &layout_setting_record},
        {SYSTEM_PASSWORD_TARGET_RECORD, "7290", &layout_setting_record},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        open(c.target);
        EXPECT_TRUE(text_shown("Enter Service Password"));
        type(c.code);
        EXPECT_EQ(cur_layout_get(), &layout_system_password);
        gui_harness_run(SYSTEM_PASSWORD_OPEN_DELAY_MS + 20);
        EXPECT_EQ(cur_layout_get(), c.page);
    }
}

TEST_F(ServiceKeypadTest, WrongCodeShowsTheErrorUntilOk)
{
    open(SYSTEM_PASSWORD_TARGET_STORAGE);
    type("123");
    EXPECT_EQ(code_entry_len(entry()), 3);
    EXPECT_EQ(dialog(), nullptr);
    erase_key();
    EXPECT_EQ(code_entry_len(entry()), 2);
    type("55");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(text_shown("Password Error"));
    EXPECT_EQ(code_entry_len(entry()), 4);  // the digits stay
    // The dialog's layer takes every touch: the keypad under it does nothing.
    erase_key();
    EXPECT_EQ(code_entry_len(entry()), 4);
    click_obj(dialog_button(dialog()));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(code_entry_len(entry()), 0);
    gui_harness_run(1000);
    EXPECT_EQ(cur_layout_get(), &layout_system_password);
    type("1234");
    gui_harness_run(SYSTEM_PASSWORD_OPEN_DELAY_MS + 20);
    EXPECT_EQ(cur_layout_get(), &layout_setting_storage);
}

TEST_F(ServiceKeypadTest, AccessCodeIsASettingWithItsDefault)
{
    char code[ACCESS_CODE_DIGITS + 1];
    struct Case {
        const char *file;  // nullptr: no file
        const char *code;
    } const cases[] = {
        {nullptr, "7290"}, {"1357\n", "1357"}, {"1357", "1357"}, {"12a4\n", "7290"},
        {"12345\n", "7290"}, {"", "7290"}, {"\n0000", "7290"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(none)");
        if (c.file)
            ASSERT_EQ(board_write_file(ACCESS_CODE_PATH, c.file), 0);
        else
            std::remove(board_path(ACCESS_CODE_PATH).c_str());
        ASSERT_EQ(access_code_get(code, sizeof code), 1);
        EXPECT_STREQ(code, c.code);
    }
    EXPECT_EQ(access_code_get(code, 4), 0);
    for (const char *bad : {"123", "12345", "abcd", ""})
        EXPECT_EQ(access_code_set(bad), 0) << bad;

    // A changed access code replaces the default on the keypad; the settings file is untouched.
    ASSERT_EQ(access_code_set("2468"), 1);
    user_data_save();
    std::string before;
    file_writer_sync();  // the saves so far are on the medium
    ASSERT_TRUE(board_read_file(USER_DATA_PATH, before));
    open(SYSTEM_PASSWORD_TARGET_RECORD);
    type("7290");
    ASSERT_NE(dialog(), nullptr);
    click_obj(dialog_button(dialog()));
    type("2468");
    gui_harness_run(SYSTEM_PASSWORD_OPEN_DELAY_MS + 20);
    EXPECT_EQ(cur_layout_get(), &layout_setting_record);
    std::string after;
    file_writer_sync();  // the saves so far are on the medium
    ASSERT_TRUE(board_read_file(USER_DATA_PATH, after));
    EXPECT_EQ(before, after);
    EXPECT_EQ(after.size(), sizeof(user_data_t));
}

TEST_F(ServiceKeypadTest, WrongCodesInARowPauseTheKeypad)
{
    open(SYSTEM_PASSWORD_TARGET_STORAGE);
    for (int i = 0; i < PASSWORD_GUARD_TRIES; i++) {
        SCOPED_TRACE(i);
        type("0000");
        ASSERT_NE(dialog(), nullptr);
        // The wrong code that starts the pause says so at once, and for how long.
        bool last = i + 1 == PASSWORD_GUARD_TRIES;
        EXPECT_EQ(text_shown("Password Error", dialog()), !last);
        EXPECT_EQ(text_shown("Code entry paused for 60 s", dialog()), last);
        click_obj(dialog_button(dialog()));
    }
    // The keypad's prompt tells the pause from its start, before a code is typed, and counts
    // its seconds down; a keypad opened again meanwhile tells it too.
    EXPECT_EQ(prompt(), paused_for(password_guard_wait_ms(PASSWORD_GUARD_SERVICE)));
    gui_harness_run(10000, 50);
    EXPECT_EQ(prompt(), paused_for(password_guard_wait_ms(PASSWORD_GUARD_SERVICE)));
    EXPECT_NE(prompt(), paused_for(PASSWORD_GUARD_PAUSE_MS));
    open(SYSTEM_PASSWORD_TARGET_STORAGE);
    EXPECT_EQ(prompt(), paused_for(password_guard_wait_ms(PASSWORD_GUARD_SERVICE)));
    // Paused: even the right code is refused, and the answer is the pause with the time left.
    gui_harness_run(10000, 50);
    type("1234");
    ASSERT_NE(dialog(), nullptr);
    uint32_t left_s = (password_guard_wait_ms(PASSWORD_GUARD_SERVICE) + 999) / 1000;
    EXPECT_GT(left_s, 30u);
    EXPECT_LE(left_s, 40u);
    EXPECT_TRUE(text_shown(("Code entry paused for " + std::to_string(left_s) + " s").c_str(), dialog()));
    EXPECT_FALSE(text_shown("Password Error", dialog()));
    click_obj(dialog_button(dialog()));
    gui_harness_run(SYSTEM_PASSWORD_OPEN_DELAY_MS + 20);
    EXPECT_EQ(cur_layout_get(), &layout_system_password);
    gui_harness_run(PASSWORD_GUARD_PAUSE_MS, 50);
    EXPECT_EQ(prompt(), "Enter Service Password");
    // After the pause a wrong code is a wrong code again.
    type("0000");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(text_shown("Password Error", dialog()));
    click_obj(dialog_button(dialog()));
    type("7290");
    gui_harness_run(SYSTEM_PASSWORD_OPEN_DELAY_MS + 20);
    EXPECT_EQ(cur_layout_get(), &layout_setting_storage);
}

} // namespace
