// Stand-in of the cloud live-view screen until it is built (see layout_standin.h).
#include "layout_standin.h"
#include "layout_vamo.h"

namespace {
void standin_enter(void) { layout_standin_enter("cloud live view"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_vamo = {standin_enter, standin_quit};
