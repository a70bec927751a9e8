// The service-password keypad: opens the page chosen by the service-password target.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_system_password;
