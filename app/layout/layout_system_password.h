// The service-password keypad: opens the page chosen by the service-password target.
#pragma once

#include "gui/layout.h"

struct _lv_obj_t;

extern const layout_t layout_system_password;

void layout_system_password_enter(void);
void layout_system_password_quit(void);

// Object ids on the keypad screen.
constexpr uint32_t SYSTEM_PASSWORD_ENTRY_ID = 1;   // container of the code entry
constexpr uint32_t SYSTEM_PASSWORD_LABEL_ID = 2;   // its caption
constexpr int SYSTEM_PASSWORD_DIALOG_ID = 5;       // the "Password Error" dialog
// A right code opens the target page this long after the fourth digit.
constexpr uint32_t SYSTEM_PASSWORD_OPEN_DELAY_MS = 150;

// The keypad's key action (value-changed only).
void system_password_keyboard_enter_password_btn_up(struct _lv_obj_t *obj, int event);
