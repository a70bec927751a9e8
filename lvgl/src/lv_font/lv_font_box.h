/* Built-in box font: glyphs made in code (a block pattern per code point), so the
 * library and its tests can draw text before a real font driver is plugged in. */
#ifndef LV_FONT_BOX_H
#define LV_FONT_BOX_H
#include "lv_font.h"
LV_C_BEGIN

extern const lv_font_t lv_font_box_16;
extern const lv_font_t lv_font_box_24;
extern const lv_font_t lv_font_box_32;

/* Glyph metrics of the box font of line height h (for tests that compute sizes). */
uint16_t lv_font_box_adv(lv_coord_t line_height);

LV_C_END
#endif
