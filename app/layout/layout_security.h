// The security page: arming the alarm inputs.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;

extern const layout_t layout_security;

// Where the page's Back leads: 1 the Others settings page, 0 home.
void layout_security_from_setting_set(int from_setting);
int layout_security_from_setting_get(void);

void layout_security_enter(void);
void layout_security_quit(void);

// Object ids: on the screen the main container and the keypad panel; in the main container
// the controls; in the keypad panel the code-entry container with its caption.
constexpr uint32_t SECURITY_MAIN_ID = 0;
constexpr uint32_t SECURITY_PANEL_ID = 1;
constexpr uint32_t SECURITY_AUTO_REC_ID = 0;
constexpr uint32_t SECURITY_CARD1_ID = 1;
constexpr uint32_t SECURITY_CARD2_ID = 2;
constexpr uint32_t SECURITY_STATUS_ID = 3;
constexpr uint32_t SECURITY_EXECUTION_ID = 4;
constexpr uint32_t SECURITY_CARD_CHECK_ID = 0;  // the check box inside a card
constexpr uint32_t SECURITY_ENTRY_ID = 0;       // in the keypad panel
constexpr uint32_t SECURITY_ENTRY_LABEL_ID = 1; // in the code-entry container
constexpr int SECURITY_DIALOG_ID = 2;           // the status dialog

// Actions of the page (exposed for the tests that drive them).
void security_cancel_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void security_keypad_event(struct _lv_obj_t *obj, int event);
