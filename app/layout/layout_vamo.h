// The cloud live-view screen: shown while the phone app watches the unit's picture.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_vamo;
