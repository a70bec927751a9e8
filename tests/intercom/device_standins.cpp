// The device library comes along with the bus (the channel flags); the screens and video
// modules its other files call are not part of these tests. Weak, so that a real one, once
// it is built into a library these tests link, takes their place.
#include "device/video_input.h"
#include "gui/display.h"
#include "gui/layout.h"

#define STANDIN __attribute__((weak))

STANDIN const layout_t *cur_layout_get(void)
{
    return nullptr;
}
STANDIN extern const layout_t layout_close = {nullptr, nullptr};
STANDIN void layout_monitor_report_vaild_channel(void) {}
STANDIN void refresh_video_compose_set(int) {}
STANDIN int video_input_open(const video_input_cfg_t *)
{
    return 1;
}
STANDIN int video_input_close(void)
{
    return 1;
}
STANDIN void video_display_skip_set(int) {}
STANDIN int ringplay_keytone(void (*)(int), void (*)(int))
{
    return 1;
}
