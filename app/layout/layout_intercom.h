// The intercom call screens.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_intercom_call;
// Ringing the called rooms, a room calling this unit, and the answered call.
extern const layout_t layout_intercom_out;
extern const layout_t layout_intercom_in;
extern const layout_t layout_intercom_talk;
