// The cloud live-view screen, shown while the phone app watches.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_vamo;
