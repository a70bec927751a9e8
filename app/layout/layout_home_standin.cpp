// Stand-in of the home screen until it is built (see layout_standin.h).
#include "layout_home.h"
#include "lvgl.h"

namespace {
void standin_enter(void)
{
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    lv_label_set_text(label, "home screen (not built yet)");
    lv_obj_align(label, nullptr, LV_ALIGN_CENTER, 0, 0);
}
void standin_quit(void) {}
}  // namespace

__attribute__((weak)) extern const layout_t layout_home = {standin_enter, standin_quit};

__attribute__((weak)) int home_mode_btn_id(void)
{
    return 15;
}

__attribute__((weak)) void home_mode_btn_display(struct _lv_obj_t *) {}
