// The alarm screen's record and its door-call flag for the default handlers' tests: a screen
// that shows its name, so that the real alarm screen's device modules stay out beside the
// doubles.
#include <atomic>

#include "layout_alarm.h"
#include "layout_standin.h"

namespace {
std::atomic<uint8_t> g_door_call_flag{0};
void double_enter(void) { layout_standin_enter("alarm screen"); }
void double_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

extern const layout_t layout_alarm = {double_enter, double_quit};

void alarm_door_call_flag_set(uint8_t flag)
{
    g_door_call_flag = flag;
}

uint8_t alarm_door_call_flag_get(void)
{
    return g_door_call_flag;
}
