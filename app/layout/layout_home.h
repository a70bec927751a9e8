// The home screen: clock, date, the main buttons and the house-mode button.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;

extern const layout_t layout_home;

// The object id of the house-mode button on the home screen.
int home_mode_btn_id(void);
// Draws the house-mode button for the stored home mode.
void home_mode_btn_display(struct _lv_obj_t *btn);
