/* Filled triangles and polygons. */
#ifndef LV_DRAW_TRIANGLE_H
#define LV_DRAW_TRIANGLE_H
#include "lv_draw_rect.h"
LV_C_BEGIN

/* Fills the convex polygon with the background colour, opacity and blend mode of draw_dsc.
 * Points are pixel corners: the square (10,10) (20,10) (20,20) (10,20) fills pixels 10..19. */
void lv_draw_polygon(const lv_point_t points[], uint16_t point_cnt, const lv_area_t *clip_area,
                     const lv_draw_rect_dsc_t *draw_dsc);
void lv_draw_triangle(const lv_point_t points[], const lv_area_t *clip_area, const lv_draw_rect_dsc_t *draw_dsc);

LV_C_END
#endif
