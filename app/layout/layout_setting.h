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
