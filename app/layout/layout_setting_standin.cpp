// Stand-ins for the settings pages the menu opens, until their own screens are built: each shows
// the page frame (title, back button, menu with its entry selected) so the menu can be walked.
// Each page's own source file replaces its record here.
#include "language.h"
#include "layout_setting.h"
#include "setting_kit.h"

namespace {

constexpr int ROW_CONFIGURATION = 39;

template <int MENU_INDEX>
void standin_enter(void)
{
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(nullptr);
    setting_menu_create(MENU_INDEX);
}

void standin_quit(void) {}

void back_to_volume(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_volume); }

void volume_vol_enter(void)
{
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(back_to_volume);
}

} // namespace

const layout_t layout_setting_record = {standin_enter<SETTING_MENU_RECORD>, standin_quit};
const layout_t layout_wifi_display = {standin_enter<SETTING_MENU_WIFI>, standin_quit};
const layout_t layout_setting_volume = {standin_enter<SETTING_MENU_VOLUME>, standin_quit};
const layout_t layout_setting_storage = {standin_enter<SETTING_MENU_STORAGE>, standin_quit};
const layout_t layout_setting_datetime = {standin_enter<SETTING_MENU_DATETIME>, standin_quit};
const layout_t layout_setting_display = {standin_enter<SETTING_MENU_DISPLAY>, standin_quit};
const layout_t layout_setting_etc = {standin_enter<SETTING_MENU_ETC>, standin_quit};
const layout_t layout_setting_volume_vol = {volume_vol_enter, standin_quit};
