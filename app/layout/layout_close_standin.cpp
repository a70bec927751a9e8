// Stand-in of the standby screen until it is built (see layout_standin.h).
#include "layout_close.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("standby screen"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_close = {standin_enter, standin_quit};
