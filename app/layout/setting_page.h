// What the general settings pages share: the page frame, the RGB565 colours of their texts and
// the saved change of the settings record.
#pragma once

#include <cstdint>

#include "lvgl.h"
#include "setting_kit.h"

namespace setting_page {

constexpr int ROW_CONFIGURATION = 39;
constexpr int ROW_OFF = 1;
constexpr int ROW_ON = 2;
constexpr int LANGUAGE_RUSSIAN = 2;  // the language with its own units and format names
constexpr uint16_t COLOUR_VALUE = 0x94B2;

inline lv_color_t rgb565(uint16_t v)
{
    lv_color_t c;
    c.full = v;
    return c;
}

// Wallpaper, title bar with "Configuration" (the title object is returned), the back button
// (action NULL: home) and, for menu >= 0, the menu column with that entry selected.
lv_obj_t *frame_create(int menu, setting_click_cb_t back);

// "ON" or "OFF".
const char *on_off_text(int on);

// Checks or unchecks a check row.
void check_set(lv_obj_t *cb, bool on);

} // namespace setting_page
