/* Writes colours into the draw buffer of the display being refreshed. */
#ifndef LV_DRAW_BLEND_H
#define LV_DRAW_BLEND_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
#include "../lv_core/lv_style.h"
LV_C_BEGIN

enum {
    LV_DRAW_MASK_RES_TRANSP,
    LV_DRAW_MASK_RES_FULL_COVER,
    LV_DRAW_MASK_RES_CHANGED,
    LV_DRAW_MASK_RES_UNKNOWN,
};
typedef uint8_t lv_draw_mask_res_t;

/* mask: one opacity per pixel of fill_area/map_area (row-major), or NULL with FULL_COVER. */
void _lv_blend_fill(const lv_area_t *clip_area, const lv_area_t *fill_area, lv_color_t color, const lv_opa_t *mask,
                    lv_draw_mask_res_t mask_res, lv_opa_t opa, lv_blend_mode_t mode);
void _lv_blend_map(const lv_area_t *clip_area, const lv_area_t *map_area, const lv_color_t *map_buf,
                   const lv_opa_t *mask, lv_draw_mask_res_t mask_res, lv_opa_t opa, lv_blend_mode_t mode);

LV_C_END
#endif
