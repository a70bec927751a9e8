// Stand-in of the system time page until it is built (see layout_standin.h).
#include "layout_setting.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("system time page"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_setting_system_time = {standin_enter, standin_quit};
__attribute__((weak)) void setting_system_time_from_set(int) {}
