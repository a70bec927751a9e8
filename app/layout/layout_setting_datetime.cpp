// The Date and Time page: the system time page and, on the master unit, sending the unit's
// date and time to every extension unit.
#include "clock_service.h"
#include "intercom.h"
#include "language.h"
#include "layout_setting.h"
#include "setting_page.h"
#include "user_data.h"

using namespace setting_page;

namespace {

constexpr int ROW_SYSTEM_TIME = 84;
constexpr int ROW_SYNC_TIME = 85;
constexpr int TIME_FROM_DATETIME = 2;
constexpr int ADDRESS_ALL = 255;

void system_time_click(lv_obj_t *, int, uint32_t)
{
    // Set before the switch, so that the system time page already knows to return here when it
    // opens.
    setting_system_time_from_set(TIME_FROM_DATETIME);
    layout_switch(&layout_setting_system_time);
}

// Sends only a time that was really read: if local_time_get fails, the zeroed structure is not
// broadcast and the other units keep their clocks.
void sync_time_click(lv_obj_t *, int, uint32_t)
{
    date_time_t now{};
    if (local_time_get(&now))
        intercom_time_broadcast(ADDRESS_ALL, &now);
}

const layout_btn_cb_t g_system_time_record = {nullptr, system_time_click, nullptr};
const layout_btn_cb_t g_sync_time_record = {nullptr, sync_time_click, nullptr};

void layout_setting_datetime_enter(void)
{
    frame_create(SETTING_MENU_DATETIME, nullptr);
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(0), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(ROW_SYSTEM_TIME), nullptr, &g_system_time_record, 0);
    // Unit 0 is the master. Extension units do not get this row, so they cannot start a broadcast
    // from this page.
    if (user_data_get()->unit_id == 0)
        setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(1), SETTING_ROW_W, SETTING_ROW_H,
                               language_string_get(ROW_SYNC_TIME), nullptr, &g_sync_time_record, 0);
}

void layout_setting_datetime_quit(void) {}

} // namespace

// Without extern, const would keep the object private to this source file.
extern const layout_t layout_setting_datetime = {layout_setting_datetime_enter, layout_setting_datetime_quit};
