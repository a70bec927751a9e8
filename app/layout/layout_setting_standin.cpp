// Content of the settings pages' stand-ins (see layout_standin.h): the page frame with the
// page's menu entry selected, so that the menu can be walked before the pages are built.
#include "layout_setting_standin.h"

#include "language.h"
#include "layout_home.h"
#include "setting_kit.h"

namespace {
constexpr int ROW_CONFIGURATION = 39;
}  // namespace

void layout_setting_standin_enter(int menu_index)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(nullptr);
    if (menu_index >= 0)
        setting_menu_create(menu_index);
}
