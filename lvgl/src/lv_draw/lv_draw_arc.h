/*
 * Declares arc drawing, which takes its width, colour, opacity and rounded ends from a line
 * descriptor.
 */
#ifndef LV_DRAW_ARC_H
#define LV_DRAW_ARC_H
#include "lv_draw_line.h"
LV_C_BEGIN

/* Angles in degrees, 0 = right, growing clockwise. */
void lv_draw_arc(lv_coord_t center_x, lv_coord_t center_y, uint16_t radius, uint16_t start_angle, uint16_t end_angle,
                 const lv_area_t *clip_area, const lv_draw_line_dsc_t *dsc);

LV_C_END
#endif
