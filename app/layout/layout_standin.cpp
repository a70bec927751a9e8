// A plain screen for test programs (see layout_standin.h).
#include "layout_standin.h"

#include "layout_home.h"
#include "lvgl.h"

namespace {

// Puts a centred name label on the active screen and registers a screen click that opens home;
// clearing that click is left to the caller.
void standin_clicked(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_home);
}

}  // namespace

void layout_standin_enter(const char *name)
{
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    lv_label_set_text_fmt(label, "%s (not built yet)", name);
    lv_obj_align(label, nullptr, LV_ALIGN_CENTER, 0, 0);
    layout_screen_click_set(standin_clicked);
}
