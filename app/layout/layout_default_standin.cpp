// Stand-in of the default event handlers until they are built: each handler only reports the
// event, the toast prints its text.
#include <cstdio>

#include "layout_default.h"

namespace {

int event_report(const char *what)
{
    printf("default handler: %s (not built)\n", what);
    return 1;
}

} // namespace

int layout_door1_call_default(void) { return event_report("door 1 call"); }
int layout_door2_call_default(void) { return event_report("door 2 call"); }
int layout_alarm1_trigger_default(void) { return event_report("alarm 1"); }
int layout_alarm2_trigger_default(void) { return event_report("alarm 2"); }
int layout_button_monitor_default(void) { return event_report("monitor key"); }
int vamo_event_cmd_dispatch(int type, int arg)
{
    printf("default handler: cloud command %d %d (not built)\n", type, arg);
    return 1;
}
void layout_press_tone_default(struct _lv_obj_t *, int) {}
void layout_monitor_report_vaild_channel(void) {}
int toast_message(const char *text, int, int, int)
{
    printf("toast: %s\n", text);
    return 1;
}
