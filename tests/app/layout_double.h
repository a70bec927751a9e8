// A recording stand-in for the screen manager: tests of code that switches screens link it
// instead of the GUI.
#pragma once

#include <vector>

#include "gui/layout.h"

// Every layout_switch call, in order.
std::vector<const layout_t *> &layout_double_switches();
