// The settings kit's fixture with the board's lines, a fresh settings record in English and
// helpers to work a page: dialogs, rollers, value texts and the record as stored in its file.
#pragma once

#include <string>

#include "kit_test_env.h"
#include "user_data.h"

class PagesTest : public KitTest {
protected:
    void SetUp() override;
    static user_data_t &u() { return *user_data_get(); }
    // The record as its file holds it.
    static user_data_t stored();
    static lv_obj_t *screen_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }
    static lv_obj_t *child(lv_obj_t *parent, uint32_t id) { return parent ? lv_obj_get_child_form_id(parent, id) : nullptr; }
    static void click_obj(lv_obj_t *obj);
    // The clickable row whose title (value text) is text, anywhere on the screen; NULL if none.
    static lv_obj_t *row(const char *title, lv_obj_t *parent = nullptr);
    static void click_row(const char *title);
    // Whether a visible label or value text anywhere on the screen shows text.
    static bool text_shown(const char *text, lv_obj_t *parent = nullptr);
    // In the dialog box id: clicks line i of its list (lines one per button), then Confirm.
    static void dialog_choose(uint32_t box_id, uint32_t list_id, int line, int lines);
    static void dialog_confirm(uint32_t box_id);
    // Sets a number roller to value and reports the turn as a finger would.
    static void roller_turn(lv_obj_t *roller, int value);
    static int roller_value(lv_obj_t *roller);
    static std::string label_text(lv_obj_t *label);
};
