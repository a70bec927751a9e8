// Stand-ins of the screens that home opens and that are not built yet: each shows its name and
// goes back home on a click anywhere. Each is replaced by its screen when that lands.
#include <cstdio>

#include "layout_alarm.h"
#include "layout_calendar.h"
#include "layout_home.h"
#include "layout_intercom.h"
#include "layout_monitor.h"
#include "layout_playback.h"
#include "layout_security.h"
#include "layout_system_password.h"
#include "layout_vamo.h"
#include "lvgl.h"
#include "user_data.h"
#include "gui_event.h"

namespace {

void standin_back(lv_obj_t *, int, uint32_t) { layout_switch(&layout_home); }

void standin_show(const char *name)
{
    std::printf("%s: screen not built\n", name);
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    if (label != nullptr) {
        lv_label_set_text(label, name);
        lv_obj_align(label, nullptr, LV_ALIGN_CENTER, 0, 0);
    }
    layout_screen_click_set(standin_back);
}

void standin_quit(void) { layout_screen_click_set(nullptr); }

#define STANDIN_SCREEN(record)                              \
    void record##_standin_enter(void) { standin_show(#record); } \
    }                                                       \
    const layout_t record = {record##_standin_enter, standin_quit}; \
    namespace {

STANDIN_SCREEN(layout_monitor)
STANDIN_SCREEN(layout_intercom_call)
STANDIN_SCREEN(layout_playback)
STANDIN_SCREEN(layout_system_password)
STANDIN_SCREEN(layout_security)
STANDIN_SCREEN(layout_calendar)
STANDIN_SCREEN(layout_vamo)
STANDIN_SCREEN(layout_alarm)

#undef STANDIN_SCREEN

int security_from_setting = 0;

}  // namespace

void layout_playback_parm_init(void) {}

void layout_security_from_setting_set(int from_setting) { security_from_setting = from_setting; }
int layout_security_from_setting_get(void) { return security_from_setting; }

// Master only: posts the alarm event of an input that is triggered and armed; an input that is
// triggered but no longer armed forgets its trigger.
int alarm_trigger_pending_check(void)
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
