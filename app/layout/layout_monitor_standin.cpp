// Stand-in of the monitor screen until it is built (see layout_standin.h).
#include "layout_monitor.h"
#include "layout_standin.h"

namespace {
void standin_enter(void) { layout_standin_enter("monitor screen"); }
void standin_quit(void) { layout_screen_click_set(nullptr); }
}  // namespace

__attribute__((weak)) extern const layout_t layout_monitor = {standin_enter, standin_quit};

__attribute__((weak)) uint8_t monitor_talk_state_get(void)
{
    return 0;
}

__attribute__((weak)) void layout_monitor_door_swap_btn_up(struct _lv_obj_t *, int, uint32_t) {}
__attribute__((weak)) void layout_monitor_cctv_swap_btn_up(int) {}
