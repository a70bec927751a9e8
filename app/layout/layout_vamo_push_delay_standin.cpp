// Stand-in of the push delay page until it is built (see layout_standin.h).
#include "layout_setting.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("push delay page"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_vamo_push_delay = {standin_enter, standin_quit};
