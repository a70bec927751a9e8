// The answer to a code typed while the wrong-code pause runs (a dialog on the security page and
// the service keypad, a toast on the password page and the alarm keypad) tells the time left as
// the keypad's prompt behind it does, counting down with it in the same pass. A dialog goes when
// the pause is over; a toast still up then is hidden.
#include <cstring>
#include <string>
#include <vector>

#include "layout_alarm.h"
#include "layout_default.h"
#include "layout_security.h"
#include "layout_setting.h"
#include "layout_setting_password.h"
#include "layout_system_password.h"
#include "board/board.h"
#include "password_guard.h"
#include "security_env.h"
#include "setting_kit.h"

namespace {

constexpr const char *PAUSED = "Code entry paused for ";
constexpr const char *SECURITY_CODE = "4321";
constexpr const char *SERVICE_CODE = "1234";

lv_obj_t *child(lv_obj_t *parent, uint32_t id) { return parent ? lv_obj_get_child_form_id(parent, id) : nullptr; }
lv_obj_t *scr(uint32_t id) { return child(lv_scr_act(), id); }

// One keypad that answers a code with the pause: how it is opened, its code entry and prompt.
struct keypad_case_t {
    const char *name;
    int guard;
    int dialog_id;  // the answer's dialog; -1 when the answer is a toast
    void (*open)();
    lv_obj_t *(*entry)();
};

const keypad_case_t KEYPADS[] = {
    {"security page", PASSWORD_GUARD_SECURITY, SECURITY_DIALOG_ID,
     [] {
         user_data_get()->alarm1_armed = 1;
         layout_switch(&layout_security);
         gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
         gui_harness_click_obj(child(scr(SECURITY_MAIN_ID), SECURITY_EXECUTION_ID));  // disarm: the keypad
         gui_harness_run(60);
     },
     [] { return child(scr(SECURITY_PANEL_ID), SECURITY_ENTRY_ID); }},
    {"service keypad", PASSWORD_GUARD_SERVICE, SYSTEM_PASSWORD_DIALOG_ID,
     [] {
         system_password_target_set(SYSTEM_PASSWORD_TARGET_STORAGE);
         layout_switch(&layout_system_password);
     },
     [] { return scr(SYSTEM_PASSWORD_ENTRY_ID); }},
    {"password page", PASSWORD_GUARD_SECURITY, -1,
     [] {
         setting_password_mode_set(SETTING_PASSWORD_SECURITY);
         layout_switch(&layout_setting_password);
     },
     [] { return scr(SETTING_PASSWORD_CURRENT_ID); }},
    {"alarm keypad", PASSWORD_GUARD_SECURITY, -1,
     [] {
         user_data_get()->alarm1_armed = 1;
         user_data_get()->alarm1_triggered = 1;
         board_clock_set_auto_advance(true);  // the alarm's ring and camera wait on the board clock
         layout_switch(&layout_alarm);
         gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
         gui_harness_click_obj(child(scr(ALARM_OBJ_MAIN), ALARM_OBJ_END));  // End: the keypad
         gui_harness_run(60);
     },
     [] { return child(scr(ALARM_OBJ_KEYPAD_PANEL), ALARM_OBJ_CODE); }},
};

// The prompt's label in the code-entry container (ids differ from screen to screen).
lv_obj_t *prompt_of(lv_obj_t *entry)
{
    for (uint32_t id : {SECURITY_ENTRY_LABEL_ID, SYSTEM_PASSWORD_LABEL_ID, SETTING_PASSWORD_LABEL_ID,
                        uint32_t(ALARM_OBJ_CODE_TITLE)}) {
        lv_obj_t *l = child(entry, id);
        lv_obj_type_t t{};
        if (l)
            lv_obj_get_type(l, &t);
        if (l && std::strcmp(t.type[0], "lv_label") == 0)
            return l;
    }
    return nullptr;
}

// Every shown text that tells a pause.
void pause_texts(lv_obj_t *parent, std::vector<std::string> &out)
{
    for (lv_obj_t *c = lv_obj_get_child_back(parent, nullptr); c; c = lv_obj_get_child_back(parent, c)) {
        if (lv_obj_get_hidden(c))
            continue;
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::strcmp(t.type[0], "lv_label") == 0 && std::strncmp(lv_label_get_text(c), PAUSED, strlen(PAUSED)) == 0)
            out.push_back(lv_label_get_text(c));
        pause_texts(c, out);
    }
}

std::vector<std::string> pause_texts()
{
    std::vector<std::string> out;
    pause_texts(lv_scr_act(), out);
    return out;
}

std::string paused_now(int guard)
{
    return PAUSED + std::to_string((password_guard_wait_ms(guard) + 999) / 1000) + " s";
}

// Runs to the middle of a second of the pause, where every text has been looked at since the
// second began: what a screen shows is then the time left now.
void to_mid_second(int guard)
{
    gui_harness_run((password_guard_wait_ms(guard) % 1000 + 500) % 1000, 50);
}

class PauseAnswerTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        std::memcpy(u().security_password, SECURITY_CODE, 5);
        std::memcpy(u().service_password, SERVICE_CODE, 5);
    }
};

TEST_F(PauseAnswerTest, AnswerCountsDownWithThePromptAndEndsWithThePause)
{
    for (const keypad_case_t &k : KEYPADS) {
        SCOPED_TRACE(k.name);
        password_guard_reset();
        k.open();
        lv_obj_t *entry = k.entry();
        ASSERT_NE(entry, nullptr);
        lv_obj_t *prompt = prompt_of(entry);
        ASSERT_NE(prompt, nullptr);
        const char *code = k.guard == PASSWORD_GUARD_SECURITY ? SECURITY_CODE : SERVICE_CODE;
        // Four wrong codes elsewhere; the fifth, typed here, starts the pause and is answered so.
        for (int i = 0; i + 1 < PASSWORD_GUARD_TRIES; i++)
            password_guard_check(k.guard, "0000", code);
        type("0000");
        ASSERT_GT(password_guard_wait_ms(k.guard), 0u);
        if (k.dialog_id >= 0) {
            ASSERT_NE(scr(uint32_t(k.dialog_id)), nullptr);
        }
        // The prompt and the answer: the same time left, second by second (a toast shows 2 s).
        to_mid_second(k.guard);
        EXPECT_EQ(pause_texts(), std::vector<std::string>(2, std::string(PAUSED) + "60 s"));
        gui_harness_run(1000, 50);
        EXPECT_EQ(pause_texts(), std::vector<std::string>(2, std::string(PAUSED) + "59 s"));
        if (k.dialog_id >= 0) {
            gui_harness_run(30000, 50);
            EXPECT_EQ(pause_texts(), std::vector<std::string>(2, paused_now(k.guard)));
        } else {
            // A toast asked for late in the pause: it goes with the pause, before its own end.
            code_entry_clear(entry, CODE_ENTRY_DIGITS);
            type("000");
            gui_harness_run(password_guard_wait_ms(k.guard) - 1500, 50);
            type("0");
            uint32_t left = password_guard_wait_ms(k.guard);
            ASSERT_GT(left, 0u);
            ASSERT_LT(left + 100, TOAST_HOLD_MS);
            to_mid_second(k.guard);
            EXPECT_EQ(pause_texts(), std::vector<std::string>(2, paused_now(k.guard)));
        }
        gui_harness_run(password_guard_wait_ms(k.guard) + 300, 50);
        EXPECT_EQ(password_guard_wait_ms(k.guard), 0u);
        EXPECT_TRUE(pause_texts().empty());  // the prompt asks for the code again
        if (k.dialog_id >= 0) {
            EXPECT_EQ(scr(uint32_t(k.dialog_id)), nullptr) << "the dialog told only the pause";
        }
        blank_screen();
    }
}

}  // namespace
