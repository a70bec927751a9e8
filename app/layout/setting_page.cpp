// The frame every general settings page starts with.
#include "setting_page.h"

#include "language.h"
#include "layout_home.h"

namespace setting_page {

lv_obj_t *frame_create(int menu, setting_click_cb_t back)
{
    home_bg_display();
    lv_obj_t *head = setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(back);
    // Entry 0 is a real menu entry, so only a negative number leaves the column out.
    if (menu >= 0)
        setting_menu_create(menu);
    return head;
}

const char *on_off_text(int on) { return language_string_get(on ? ROW_ON : ROW_OFF); }

void check_set(lv_obj_t *cb, bool on)
{
    // A null row is skipped, so the caller need not test for it first.
    if (cb)
        lv_checkbox_set_checked(cb, on);
}

} // namespace setting_page
