/* Drawing an image turned and zoomed around its pivot. The pixel transform itself is declared
 * with the image buffers (lv_img_buf.h). */
#ifndef LV_IMG_TRANSFORM_H
#define LV_IMG_TRANSFORM_H
#include "lv_draw_img.h"
LV_C_BEGIN

/* Draws src, whose untransformed top left corner is at coords, with dsc's angle, zoom and
 * pivot, clipped to clip. */
void _lv_draw_img_transformed(const lv_area_t *coords, const lv_area_t *clip, const void *src,
                              const lv_draw_img_dsc_t *dsc);

LV_C_END
#endif
