// The home screen record the kit's back button returns to, for this test only until the home
// screen is part of the screens' library.
#include "gui/layout.h"

namespace {
void home_enter(void) {}
void home_quit(void) {}
} // namespace

const layout_t layout_home = {home_enter, home_quit};
