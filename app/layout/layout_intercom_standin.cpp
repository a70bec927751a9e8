// Stand-in of the intercom call screen until it is built (see layout_standin.h).
#include "layout_intercom.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("intercom call screen"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_intercom_call = {standin_enter, standin_quit};
