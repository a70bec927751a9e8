// The password page: the service or the security password (setting_password_mode_get) is
// changed after the current one was typed, the new one typed twice alike.
#pragma once

#include <cstdint>

void layout_setting_password_enter(void);
void layout_setting_password_quit(void);
// Keypad actions of the two phases (current password, new password with confirmation).
void setting_password_keyboard_enter_password_btn_up(struct _lv_obj_t *obj, int event);
void setting_password_keyboard_new_password_btn_up(struct _lv_obj_t *obj, int event);

constexpr uint32_t SETTING_PASSWORD_CURRENT_ID = 1;  // container of the current password
constexpr uint32_t SETTING_PASSWORD_LABEL_ID = 2;    // its caption
constexpr uint32_t SETTING_PASSWORD_NEW_ID = 4;      // container of the new password, twice
constexpr uint32_t SETTING_PASSWORD_ERROR_ID = 5;    // full-screen error layer
constexpr uint32_t SETTING_PASSWORD_APPLY_ID = 6;
constexpr uint32_t SETTING_PASSWORD_ERROR_MS = 1000;
