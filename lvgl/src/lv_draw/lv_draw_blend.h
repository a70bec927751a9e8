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

/* True when a blend at this opacity and mode writes the draw buffer itself: no mask is active
 * and the display has no pixel writer of its own. */
bool _lv_blend_is_direct(lv_opa_t opa, lv_blend_mode_t mode);
/* Pixels of two colour bytes and an alpha byte each (LV_IMG_CF_TRUE_COLOR_ALPHA), one row of
 * map_area per map_w pixels, blended as _lv_blend_map would with their alphas as the mask.
 * Only where _lv_blend_is_direct(LV_OPA_COVER, LV_BLEND_MODE_NORMAL) holds; draws nothing else. */
void _lv_blend_map_alpha(const lv_area_t *clip_area, const lv_area_t *map_area, const uint8_t *map_px);

LV_C_END
#endif
