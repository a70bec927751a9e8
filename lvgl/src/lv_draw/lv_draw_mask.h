/* Masks that every blend applies while they are active (rounded-rectangle masks). */
#ifndef LV_DRAW_MASK_H
#define LV_DRAW_MASK_H
#include "lv_draw_blend.h"
LV_C_BEGIN

#define LV_MASK_ID_INV (-1)
#define _LV_MASK_MAX_NUM 16

enum { LV_DRAW_MASK_TYPE_RADIUS = 1 };
typedef uint8_t lv_draw_mask_type_t;

typedef struct {
    lv_draw_mask_type_t type;
    struct {
        lv_area_t rect;
        lv_coord_t radius;
        uint8_t outer : 1; /* keep what is outside the rectangle instead */
    } cfg;
} lv_draw_mask_radius_param_t;

void lv_draw_mask_radius_init(lv_draw_mask_radius_param_t *param, const lv_area_t *rect, lv_coord_t radius, bool inv);
int16_t lv_draw_mask_add(void *param, void *custom_id);
void *lv_draw_mask_remove_id(int16_t id);
void *lv_draw_mask_remove_custom(void *custom_id);
uint8_t lv_draw_mask_get_cnt(void);
/* Multiplies one row of opacities (len pixels from abs_x on row abs_y) by every active mask. */
lv_draw_mask_res_t lv_draw_mask_apply(lv_opa_t *mask_buf, lv_coord_t abs_x, lv_coord_t abs_y, lv_coord_t len);

LV_C_END
#endif
