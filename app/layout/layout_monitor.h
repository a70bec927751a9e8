// The monitor screen: live video of a door station or camera.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_monitor;
