/*
 * Drives the password pages through touches and input lines, and reads the result back from the
 * widget tree. SetUp gives each test the same start, with the guards reset and both inputs normal.
 * Each click first outwaits the click mask window, so typing also uses up time, which matters to
 * tests that watch a running pause.
 */
#include "security_env.h"

#include <cstring>

#include "board/board_gpio.h"
#include "board_io.h"
#include "language.h"
#include "password_guard.h"

namespace {
constexpr int ALARM1_LINE = 94;
constexpr int ALARM2_LINE = 95;
constexpr int KEYPAD_X = 124, KEYPAD_Y = 156, KEYPAD_W = 400, KEYPAD_H = 525;

// Aims at the centre of a cell in a grid of 3 columns by 4 rows: column 0, row 2 (the digit 7)
// gives x = 124 + 400 / 6 = 190 and y = 156 + 2625 / 8 = 484.
void key_at(int col, int row)
{
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click(KEYPAD_X + (KEYPAD_W * (2 * col + 1)) / 6, KEYPAD_Y + (KEYPAD_H * (2 * row + 1)) / 8);
    gui_harness_run(60);
}
} // namespace

void PasswordPageTest::SetUp()
{
    KitTest::SetUp();
    if (HasFatalFailure())
        return;
    gpio_lines_init();
    language_current_set(0);
    password_guard_reset();
    sensor_set(1, 1);
    sensor_set(2, 1);
}

void PasswordPageTest::sensor_set(int sensor, int normal)
{
    board_gpio_input_set(sensor == 1 ? ALARM1_LINE : ALARM2_LINE, normal ? 0 : 1);
}

void PasswordPageTest::type(const std::string &digits)
{
    for (char d : digits) {
        if (d == '0')
            key_at(1, 3);
        else
            key_at((d - '1') % 3, (d - '1') / 3);
    }
}

void PasswordPageTest::erase_key() { key_at(2, 3); }

void PasswordPageTest::click_obj(lv_obj_t *obj)
{
    ASSERT_NE(obj, nullptr);
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click_obj(obj);
    gui_harness_run(60);
}

// Matches the whole text, not a part of it, and skips a hidden object together with its children.
bool PasswordPageTest::text_shown(const char *text, lv_obj_t *parent)
{
    if (!parent)
        parent = lv_scr_act();
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
        if (lv_obj_get_hidden(c))
            continue;
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::strcmp(t.type[0], "lv_label") == 0 && std::strcmp(lv_label_get_text(c), text) == 0)
            return true;
        const char *value = lv_obj_get_style_value_str(c, LV_OBJ_PART_MAIN);
        if (value && std::strcmp(value, text) == 0)
            return true;
        if (text_shown(text, c))
            return true;
    }
    return false;
}

lv_obj_t *PasswordPageTest::dialog_button(lv_obj_t *box)
{
    if (!box)
        return nullptr;
    for (lv_obj_t *c = lv_obj_get_child(box, nullptr); c; c = lv_obj_get_child(box, c))
        if (c->obj_btn_cb)
            return c;
    return nullptr;
}
