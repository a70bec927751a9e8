// The settings kit's fixture with the alarm lines, a fresh settings record and the password
// guards forgotten; helpers to type on the numeric keypad and to find texts on the screen.
#pragma once

#include <string>

#include "kit_test_env.h"
#include "user_data.h"

class PasswordPageTest : public KitTest {
protected:
    void SetUp() override;
    static user_data_t &u() { return *user_data_get(); }
    // Input normal (1) or open (0).
    static void sensor_set(int sensor, int normal);
    // Types the digits on the numeric keypad at (124, 156), 400 × 525.
    static void type(const std::string &digits);
    static void erase_key();
    static void click_obj(lv_obj_t *obj);
    // Whether a label anywhere under parent (the screen when NULL) shows the text.
    static bool text_shown(const char *text, lv_obj_t *parent = nullptr);
    // The clickable button of a dialog box (its OK).
    static lv_obj_t *dialog_button(lv_obj_t *box);
    static lv_obj_t *screen_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }
};
