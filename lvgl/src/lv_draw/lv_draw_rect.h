/*
 * Holds the attributes of one rectangle in a flat record and declares the calls that draw from it.
 * Background, border, outline, shadow, pattern and value text each have their own opacity and
 * blend mode, so one part can be changed without touching the others. The polygon code in
 * lv_draw_triangle.cpp takes the same record but reads just the background colour, opacity and
 * blend mode.
 */
#ifndef LV_DRAW_RECT_H
#define LV_DRAW_RECT_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
#include "../lv_core/lv_style.h"
#include "../lv_font/lv_font.h"
LV_C_BEGIN

typedef struct {
    lv_style_int_t radius;
    /* Background */
    lv_color_t bg_color;
    lv_color_t bg_grad_color;
    lv_grad_dir_t bg_grad_dir;
    lv_style_int_t bg_main_color_stop;
    lv_style_int_t bg_grad_color_stop;
    /* lv_draw_polygon draws nothing when this is LV_OPA_MIN or less. */
    lv_opa_t bg_opa;
    lv_blend_mode_t bg_blend_mode;
    /* Border */
    lv_color_t border_color;
    lv_style_int_t border_width;
    lv_style_int_t border_side;
    lv_opa_t border_opa;
    lv_blend_mode_t border_blend_mode;
    /* One bit wide: storing 2 leaves 0, so assign a plain 0 or 1. */
    uint8_t border_post : 1;
    /* Outline */
    lv_color_t outline_color;
    lv_style_int_t outline_width;
    lv_style_int_t outline_pad;
    lv_opa_t outline_opa;
    lv_blend_mode_t outline_blend_mode;
    /* Shadow */
    lv_color_t shadow_color;
    lv_style_int_t shadow_width;
    lv_style_int_t shadow_ofs_x;
    lv_style_int_t shadow_ofs_y;
    lv_style_int_t shadow_spread;
    lv_opa_t shadow_opa;
    lv_blend_mode_t shadow_blend_mode;
    /* Pattern */
    const void *pattern_image;
    const lv_font_t *pattern_font;
    lv_color_t pattern_recolor;
    lv_opa_t pattern_opa;
    lv_opa_t pattern_recolor_opa;
    uint8_t pattern_repeat : 1;
    uint8_t pattern_align; /* placement of a single image: 0 centre, 2 top, 7 left, 8 right */
    lv_blend_mode_t pattern_blend_mode;
    /* Value text */
    const char *value_str;
    /* Like value_str, a borrowed pointer: copying the record does not copy the text or the font,
       so both must outlive its use. */
    const lv_font_t *value_font;
    lv_opa_t value_opa;
    lv_color_t value_color;
    lv_style_int_t value_ofs_x;
    lv_style_int_t value_ofs_y;
    lv_style_int_t value_letter_space;
    lv_style_int_t value_line_space;
    lv_align_t value_align;
    lv_blend_mode_t value_blend_mode;
} lv_draw_rect_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t *dsc);
void lv_draw_rect(const lv_area_t *coords, const lv_area_t *mask, const lv_draw_rect_dsc_t *dsc);
void lv_draw_px(const lv_point_t *point, const lv_area_t *clip_area, const lv_style_t *style);

/* Coverage (0..255) of one row of a rounded rectangle, for x1..x2 of that row; used by
 * every shape with rounded corners. */
void _lv_draw_rrect_row(const lv_area_t *rect, lv_coord_t radius, lv_coord_t y, lv_coord_t x1, lv_coord_t x2,
                        lv_opa_t *out);

LV_C_END
#endif
