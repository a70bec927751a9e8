// Stand-in of the Display page until it is built (see layout_setting_standin.h).
#include "layout_setting.h"
#include "layout_setting_standin.h"
#include "setting_kit.h"

namespace {
void standin_enter(void) { layout_setting_standin_enter(SETTING_MENU_DISPLAY); }
void standin_quit(void) {}
}  // namespace

__attribute__((weak)) extern const layout_t layout_setting_display = {standin_enter, standin_quit};
