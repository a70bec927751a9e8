/*
 * Declares line drawing between two points, straight or skewed, with a descriptor that
 * lv_draw_line_dsc_init sets to a solid black line one pixel wide.
 */
#ifndef LV_DRAW_LINE_H
#define LV_DRAW_LINE_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
#include "../lv_core/lv_style.h"
LV_C_BEGIN

typedef struct {
    lv_color_t color;
    lv_style_int_t width;
    /* Dashes need both this and dash_gap to be non-zero, and apply to horizontal and vertical
       lines. */
    lv_style_int_t dash_width;
    lv_style_int_t dash_gap;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode : 2;
    uint8_t round_start : 1;
    uint8_t round_end : 1;
    uint8_t raw_end : 1;
} lv_draw_line_dsc_t;

void lv_draw_line_dsc_init(lv_draw_line_dsc_t *dsc);
/* A round line end: the circle filling area, in the line's colour. */
void _lv_draw_line_cap(const lv_area_t *area, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc);
void lv_draw_line(const lv_point_t *point1, const lv_point_t *point2, const lv_area_t *clip,
                  const lv_draw_line_dsc_t *dsc);

LV_C_END
#endif
