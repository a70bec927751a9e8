// Stand-in of the Others page until it is built (see layout_setting_standin.h).
#include "layout_setting.h"
#include "layout_setting_standin.h"
#include "setting_kit.h"

namespace {
void standin_enter(void) { layout_setting_standin_enter(SETTING_MENU_ETC); }
void standin_quit(void) {}
}  // namespace

__attribute__((weak)) extern const layout_t layout_setting_etc = {standin_enter, standin_quit};
