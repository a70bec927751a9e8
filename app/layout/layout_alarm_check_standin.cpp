// Stand-in of the pending-alarm check until the alarm screen is built (see layout_standin.h).
#include "gui_event.h"
#include "layout_alarm.h"
#include "user_data.h"

// Master only: posts the alarm event of an input that is triggered and armed; an input that is
// triggered but no longer armed forgets its trigger.
__attribute__((weak)) int alarm_trigger_pending_check(void)
{
    user_data_t *ud = user_data_get();
    if (ud->unit_id != 0)
        return 0;
    struct input_t {
        uint8_t *triggered;
        uint8_t armed;
        int event;
    };
    const input_t inputs[2] = {{&ud->alarm1_triggered, ud->alarm1_armed, GUI_EVENT_ALARM1},
                               {&ud->alarm2_triggered, ud->alarm2_armed, GUI_EVENT_ALARM2}};
    for (const input_t &in : inputs) {
        if (!*in.triggered)
            continue;
        if (in.armed) {
            gui_event_send(in.event, 0, 0);
            return 1;
        }
        *in.triggered = 0;
        user_data_save();
    }
    return 0;
}
