// The security page: arming the alarm inputs.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_security;

// Where the page's Back leads: 1 the Others settings page, 0 home.
void layout_security_from_setting_set(int from_setting);
int layout_security_from_setting_get(void);
