// The home screen record.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_home;
