// Stand-in of the service-password keypad until it is built (see layout_standin.h).
#include "layout_system_password.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("service-password keypad"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_system_password = {standin_enter, standin_quit};
