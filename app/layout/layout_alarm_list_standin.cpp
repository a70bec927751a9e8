// Stand-in of the alarm list page until it is built (see layout_standin.h).
#include "layout_alarm.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("alarm list"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_alarm_list = {standin_enter, standin_quit};
