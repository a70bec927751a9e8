// Stand-in of the alarm screen until it is built (see layout_standin.h).
#include <atomic>

#include "layout_alarm.h"
#include "layout_standin.h"

namespace {
std::atomic<uint8_t> g_door_call_flag{0};
void standin_enter(void) { layout_standin_enter("alarm screen"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_alarm = {standin_enter, standin_quit};

__attribute__((weak)) void alarm_door_call_flag_set(uint8_t flag)
{
    g_door_call_flag = flag;
}

__attribute__((weak)) uint8_t alarm_door_call_flag_get(void)
{
    return g_door_call_flag;
}
