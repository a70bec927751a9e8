// The calendar screen.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_calendar;
