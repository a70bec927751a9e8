// The settings pages that the menu column of the settings widget kit opens, and the one page
// the kit tells apart.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_setting_record;   // Recording
extern const layout_t layout_wifi_display;     // Wi-Fi (master unit only)
extern const layout_t layout_setting_volume;   // Volume
extern const layout_t layout_setting_storage;  // Storage
extern const layout_t layout_setting_datetime; // Date&Time
extern const layout_t layout_setting_display;  // Display
extern const layout_t layout_setting_etc;      // Others

// Reached from the Volume page; its switch rows draw no separator of the kit.
extern const layout_t layout_setting_volume_vol;

// Pages of the Others page and the settings pages no menu entry opens.
extern const layout_t layout_setting_password;     // service or security password
extern const layout_t layout_system_info;          // System information
extern const layout_t layout_setting_background;   // wallpaper choice
extern const layout_t layout_setting_standby;      // Standby mode (the wallpaper page's back)
