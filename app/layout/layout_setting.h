// The settings pages that the menu column of the settings widget kit opens.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_setting_record;   // Recording
extern const layout_t layout_wifi_display;     // Wi-Fi (master unit only)
extern const layout_t layout_setting_volume;   // Volume
extern const layout_t layout_setting_storage;  // Storage
extern const layout_t layout_setting_datetime; // Date&Time
extern const layout_t layout_setting_display;  // Display
extern const layout_t layout_setting_etc;      // Others
