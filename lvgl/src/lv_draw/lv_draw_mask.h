/* Masks that every blend applies while they are active: lines, angles, rounded rectangles,
 * vertical fades and opacity maps. A mask multiplies the opacity of each pixel it covers. */
#ifndef LV_DRAW_MASK_H
#define LV_DRAW_MASK_H
#include "lv_draw_blend.h"
LV_C_BEGIN

#define LV_MASK_ID_INV (-1)
#define _LV_MASK_MAX_NUM 16

enum {
    LV_DRAW_MASK_TYPE_LINE,
    LV_DRAW_MASK_TYPE_ANGLE,
    LV_DRAW_MASK_TYPE_RADIUS,
    LV_DRAW_MASK_TYPE_FADE,
    LV_DRAW_MASK_TYPE_MAP,
};
typedef uint8_t lv_draw_mask_type_t;

enum {
    LV_DRAW_MASK_LINE_SIDE_LEFT = 0,
    LV_DRAW_MASK_LINE_SIDE_RIGHT,
    LV_DRAW_MASK_LINE_SIDE_TOP,
    LV_DRAW_MASK_LINE_SIDE_BOTTOM,
};
typedef uint8_t lv_draw_mask_line_side_t;

/* Multiplies len opacities of row abs_y (from abs_x) by the mask described by p. */
typedef lv_draw_mask_res_t (*lv_draw_mask_xcb_t)(lv_opa_t *mask_buf, lv_coord_t abs_x, lv_coord_t abs_y,
                                                  lv_coord_t len, void *p);

typedef struct {
    lv_draw_mask_xcb_t cb;
    lv_draw_mask_type_t type;
} _lv_draw_mask_common_dsc_t;

typedef struct {
    _lv_draw_mask_common_dsc_t dsc;
    struct {
        lv_point_t p1;
        lv_point_t p2;
        lv_draw_mask_line_side_t side : 2;
    } cfg;
    /* The line in 1/256 pixels: a point, its direction and which side is kept. */
    int32_t origo_x;
    int32_t origo_y;
    int32_t dx;
    int32_t dy;
    int8_t keep_sign; /* +1 or -1: the sign of the side kept; 0 keeps everything */
} lv_draw_mask_line_param_t;

typedef struct {
    _lv_draw_mask_common_dsc_t dsc;
    struct {
        lv_point_t vertex_p;
        lv_coord_t start_angle;
        lv_coord_t end_angle;
    } cfg;
    lv_draw_mask_line_param_t start_line;
    lv_draw_mask_line_param_t end_line;
    uint16_t delta_deg;
} lv_draw_mask_angle_param_t;

typedef struct {
    _lv_draw_mask_common_dsc_t dsc;
    struct {
        lv_area_t rect;
        lv_coord_t radius;
        uint8_t outer : 1; /* keep what is outside the rectangle instead */
    } cfg;
} lv_draw_mask_radius_param_t;

typedef struct {
    _lv_draw_mask_common_dsc_t dsc;
    struct {
        lv_area_t coords;
        lv_coord_t y_top;
        lv_coord_t y_bottom;
        lv_opa_t opa_top;
        lv_opa_t opa_bottom;
    } cfg;
} lv_draw_mask_fade_param_t;

typedef struct _lv_draw_mask_map_param_t {
    _lv_draw_mask_common_dsc_t dsc;
    struct {
        lv_area_t coords;
        const lv_opa_t *map;
    } cfg;
} lv_draw_mask_map_param_t;

typedef struct {
    void *param;
    void *custom_id;
} _lv_draw_mask_saved_t;
typedef _lv_draw_mask_saved_t _lv_draw_mask_saved_arr_t[_LV_MASK_MAX_NUM];

int16_t lv_draw_mask_add(void *param, void *custom_id);
/* Multiplies one row of opacities (len pixels from abs_x on row abs_y) by every active mask. */
lv_draw_mask_res_t lv_draw_mask_apply(lv_opa_t *mask_buf, lv_coord_t abs_x, lv_coord_t abs_y, lv_coord_t len);
void *lv_draw_mask_remove_id(int16_t id);
void *lv_draw_mask_remove_custom(void *custom_id);
uint8_t lv_draw_mask_get_cnt(void);

/* Keeps one side of the line through p1 and p2; points are pixel corners, so a vertical line
 * at x = 10 keeps the columns 0..9 on its left side and 10.. on its right side. For a
 * horizontal line LEFT means TOP and RIGHT means BOTTOM; for a vertical line TOP means LEFT
 * and BOTTOM means RIGHT. */
void lv_draw_mask_line_points_init(lv_draw_mask_line_param_t *param, lv_coord_t p1x, lv_coord_t p1y, lv_coord_t p2x,
                                   lv_coord_t p2y, lv_draw_mask_line_side_t side);
/* The line through (p1x, py) at angle degrees (0 = horizontal, growing clockwise). */
void lv_draw_mask_line_angle_init(lv_draw_mask_line_param_t *param, lv_coord_t p1x, lv_coord_t py, int16_t angle,
                                  lv_draw_mask_line_side_t side);
/* Keeps the wedge from start_angle clockwise to end_angle (degrees, 0 = right, 0..360)
 * around the vertex (a pixel corner, as for line masks). Equal angles keep nothing, 0..360
 * keeps all. */
void lv_draw_mask_angle_init(lv_draw_mask_angle_param_t *param, lv_coord_t vertex_x, lv_coord_t vertex_y,
                             lv_coord_t start_angle, lv_coord_t end_angle);
void lv_draw_mask_radius_init(lv_draw_mask_radius_param_t *param, const lv_area_t *rect, lv_coord_t radius, bool inv);
/* Inside coords: opa_top above y_top, opa_bottom below y_bottom, a linear ramp between.
 * Pixels outside coords are left alone. */
void lv_draw_mask_fade_init(lv_draw_mask_fade_param_t *param, const lv_area_t *coords, lv_opa_t opa_top,
                            lv_coord_t y_top, lv_opa_t opa_bottom, lv_coord_t y_bottom);
/* Inside coords each pixel takes the opacity of map (one byte per pixel, row by row);
 * pixels outside coords are left alone. */
void lv_draw_mask_map_init(lv_draw_mask_map_param_t *param, const lv_area_t *coords, const lv_opa_t *map);

/* Line mask with its points in 1/256 pixels and the kept side given as the sign of
 * (x - x1) * dy - (y - y1) * dx at the pixel centres; for drawers that need sub-pixel lines. */
void _lv_draw_mask_line_init_fine(lv_draw_mask_line_param_t *param, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                  int8_t keep_sign);

LV_C_END
#endif
