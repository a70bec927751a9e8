// The intercom call screens.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_intercom_call;
