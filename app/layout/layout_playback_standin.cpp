// Stand-in of the playback screen until it is built (see layout_standin.h).
#include "layout_playback.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("playback screen"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_playback = {standin_enter, standin_quit};

__attribute__((weak)) void layout_playback_parm_init(void) {}
