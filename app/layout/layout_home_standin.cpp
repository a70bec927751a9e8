// Stand-in of the home screen until it is built: a title on an empty screen.
#include "layout_home.h"
#include "lvgl.h"

namespace {

void home_enter(void)
{
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    lv_label_set_text(label, "home");
    lv_obj_align(label, nullptr, LV_ALIGN_CENTER, 0, 0);
}

} // namespace

const layout_t layout_home = {home_enter, nullptr};
