// The wallpaper items page: whether the lock-screen wallpaper shows the time and the calendar.
// The choices are stored when the page is left.
#include "language.h"
#include "layout_setting.h"
#include "setting_page.h"
#include "user_data.h"

using namespace setting_page;

namespace {

constexpr int ROW_TIME = 120;
constexpr int ROW_CALENDAR = 121;
constexpr uint32_t TIME_ID = 1;
constexpr uint32_t CALENDAR_ID = 2;
constexpr int32_t ITEM_TIME = 1 << 0;
constexpr int32_t ITEM_CALENDAR = 1 << 1;

void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_frame); }
// The check box toggles itself; nothing more happens until the page is left.
void item_click(lv_obj_t *, int, uint32_t) {}

const layout_btn_cb_t g_item_record = {nullptr, item_click, nullptr};

void item_create(lv_coord_t y, int row, uint32_t id, int32_t bit)
{
    lv_obj_t *cb = setting_switch_btn_create(nullptr, 56, y, 912, 72, language_string_get(row), &g_item_record,
                                             (user_data_get()->wallpaper_items & bit) != 0, SETTING_SWITCH_KIND_TICK);
    if (cb)
        lv_obj_set_id(cb, id);
}

void item_store(uint32_t id, int32_t bit)
{
    lv_obj_t *cb = lv_obj_get_child_form_id(lv_scr_act(), id);
    if (!cb)
        return;
    int32_t &items = user_data_get()->wallpaper_items;
    items = lv_checkbox_is_checked(cb) ? (items | bit) : (items & ~bit);
}

void layout_setting_frame_list_enter(void)
{
    frame_create(-1, back_click);
    item_create(75, ROW_TIME, TIME_ID, ITEM_TIME);
    item_create(150, ROW_CALENDAR, CALENDAR_ID, ITEM_CALENDAR);
}

void layout_setting_frame_list_quit(void)
{
    item_store(TIME_ID, ITEM_TIME);
    item_store(CALENDAR_ID, ITEM_CALENDAR);
    user_data_save();
}

} // namespace

extern const layout_t layout_setting_frame_list = {layout_setting_frame_list_enter, layout_setting_frame_list_quit};
