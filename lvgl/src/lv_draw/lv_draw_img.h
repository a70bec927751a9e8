/*
 * Declares the image drawing call and its descriptor, which callers set up with
 * lv_draw_img_dsc_init before changing single fields.
 */
#ifndef LV_DRAW_IMG_H
#define LV_DRAW_IMG_H
#include "lv_img_decoder.h"
#include "../lv_core/lv_style.h"
LV_C_BEGIN

typedef struct {
    lv_opa_t opa;
    uint16_t angle;
    lv_point_t pivot;
    uint16_t zoom;
    /* Recolouring is skipped at LV_OPA_MIN or below. */
    lv_opa_t recolor_opa;
    lv_color_t recolor;
    lv_blend_mode_t blend_mode;
    uint8_t antialias : 1;
} lv_draw_img_dsc_t;

void lv_draw_img_dsc_init(lv_draw_img_dsc_t *dsc);
void lv_draw_img(const lv_area_t *coords, const lv_area_t *mask, const void *src, const lv_draw_img_dsc_t *dsc);

LV_C_END
#endif
