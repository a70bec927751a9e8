// Small pieces the recording, motion, night-mode, push-delay, ring-tone and volume pages share:
// colours, transparent containers, value texts found by id, on/off texts and the single-choice
// list of a dialog. GUI thread only.
#pragma once

#include <cstdint>

#include "lvgl.h"

constexpr int ROW_OFF = 1;
constexpr int ROW_ON = 2;
constexpr int LANGUAGE_SECONDS_CYRILLIC = 2;  // the language whose seconds unit is "c."

lv_color_t setting_rgb565(uint16_t v);
// A transparent, borderless container (id when nonzero) with the changed flag as user data when
// given; hidden when shown is 0. NULL after printing fail_msg.
lv_obj_t *setting_page_cont_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                   uint32_t id, int shown, int *changed, const char *fail_msg);
// The language row of an on/off field.
const char *setting_on_off_text(int on);
// The seconds unit of the current language ("c." or "s").
const char *setting_seconds_unit(void);
// Replaces the value text of the child id of parent; 1, or 0 when it is missing.
int setting_value_text_set(lv_obj_t *parent, uint32_t id, const char *text);
// Shows or hides the child id of the screen; 1, or 0 when it is missing.
int setting_page_cont_show(uint32_t id, int shown);
// Checks button index of a dialog list (unchecking the others).
void setting_list_check(lv_obj_t *list, uint16_t index);
// The first checked button of a list of count buttons, or -1.
int setting_list_checked(lv_obj_t *list, uint16_t count);
