// The display driver, screens, intercom bus and cloud notifications that the device library
// calls are not part of the player and recorder tests. Weak, so that a real one linked in takes
// their place.
#include "play_standins.h"

#include <cstdint>

#include "gui/display.h"
#include "gui/gui_event.h"
#include "gui/layout.h"
#include "intercom/intercom.h"
#include "media_ext.h"

#define STANDIN __attribute__((weak))

play_display_t &play_display()
{
    static play_display_t d;
    return d;
}

STANDIN void lv_video_mode_enable(int on)
{
    play_display().video_mode = on;
}
STANDIN void refresh_screen_post(void)
{
    play_display().refresh_posts++;
}
STANDIN void refresh_video_compose_set(int on)
{
    play_display().compose = on;
}
STANDIN void watch_dog_feed(void) {}
STANDIN const layout_t *cur_layout_get(void)
{
    return nullptr;
}
STANDIN extern const layout_t layout_close = {nullptr, nullptr};
STANDIN void layout_monitor_report_vaild_channel(void) {}
STANDIN int gui_event_send(int, int, int)
{
    return 1;
}
STANDIN int intercom_cmd_send(int, int)
{
    return 1;
}
// Offline: nothing goes to the cloud.
STANDIN int vamo_api_call_event(int, const uint8_t *, uint32_t)
{
    return 0;
}
STANDIN int vamo_api_door_event_notify(int, const uint8_t *, uint32_t)
{
    return 0;
}
STANDIN int vamo_api_alarm_event_notify(int, const uint8_t *, uint32_t)
{
    return 0;
}
