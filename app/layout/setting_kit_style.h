// Small style helpers the settings widget kit's files share (not for the pages).
#pragma once

#include <cstdint>

#include "lvgl.h"

namespace setting_kit {

// A 16-bit display colour taken unchanged (RGB565 values of the screens).
inline lv_color_t rgb565(uint16_t v)
{
    lv_color_t c;
    c.full = v;
    return c;
}

// Colours the kit uses more than once.
inline constexpr uint16_t COLOUR_WHITE = 0xFFFF;
inline constexpr uint16_t COLOUR_TEXT_PRESSED = 0x632C;
inline constexpr uint16_t COLOUR_LINE = 0x3186;
inline constexpr uint16_t COLOUR_LINE_PRESSED = 0x2104;

// Where a single pattern image sits (LV_STYLE_PATTERN_ALIGN).
inline constexpr lv_style_int_t PATTERN_CENTRE = LV_ALIGN_CENTER;
inline constexpr lv_style_int_t PATTERN_LEFT = LV_ALIGN_IN_LEFT_MID;
inline constexpr lv_style_int_t PATTERN_RIGHT = LV_ALIGN_IN_RIGHT_MID;

// The value text of an object's main part in the default state.
inline void value_text(lv_obj_t *obj, const char *text, const lv_font_t *font, lv_align_t align, lv_coord_t ofs_x,
                       lv_color_t colour)
{
    lv_obj_set_style_local_value_str(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, text);
    if (font)
        lv_obj_set_style_local_value_font(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_value_align(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, align);
    lv_obj_set_style_local_value_ofs_x(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, ofs_x);
    lv_obj_set_style_local_value_color(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, colour);
}

// One pattern image placed once on an object's part.
inline void pattern(lv_obj_t *obj, uint8_t part, lv_state_t state, const void *img, lv_style_int_t align)
{
    lv_obj_set_style_local_pattern_image(obj, part, state, img);
    lv_obj_set_style_local_pattern_align(obj, part, state, align);
}

// The hairline under a row: a non-clickable object at the row's bottom edge.
lv_obj_t *separator_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, bool opaque);

} // namespace setting_kit
