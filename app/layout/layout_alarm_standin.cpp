// Stand-in of the alarm screen until it is built: an empty screen, and the pending-alarm check
// the start-up task and the bus release rely on.
#include "gui_event.h"
#include "layout_alarm.h"
#include "user_data.h"

const layout_t layout_alarm = {[] {}, nullptr};

int alarm_trigger_pending_check(void)
{
    user_data_t *u = user_data_get();
    if (u->unit_id != 0)
        return 0;
    struct input_t {
        uint8_t *armed, *triggered;
        int code;
    };
    const input_t inputs[] = {{&u->alarm1_armed, &u->alarm1_triggered, GUI_EVENT_ALARM1},
                              {&u->alarm2_armed, &u->alarm2_triggered, GUI_EVENT_ALARM2}};
    for (const input_t &in : inputs) {
        if (!*in.triggered)
            continue;
        if (*in.armed) {
            gui_event_send(in.code, 0, 0);
            return 1;
        }
        *in.triggered = 0;
        user_data_save();
    }
    return 0;
}
