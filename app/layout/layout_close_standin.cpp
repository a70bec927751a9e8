// Stand-in of the standby screen until it is built: a blank screen that a touch leaves for the
// home screen.
#include "layout_close.h"
#include "layout_home.h"
#include "lvgl.h"

namespace {

void close_clicked(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_home);
}

void close_enter(void)
{
    layout_screen_click_set(close_clicked);
}

void close_quit(void)
{
    layout_screen_click_set(nullptr);
}

} // namespace

const layout_t layout_close = {close_enter, close_quit};
