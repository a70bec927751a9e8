/* Points and inclusive rectangles. */
#ifndef LV_AREA_H
#define LV_AREA_H
#include "lv_types.h"
LV_C_BEGIN

typedef int16_t lv_coord_t;
/* For the 16-bit type this is 32768 - 1000 = 31768; the margin leaves room for small offsets
   before a coordinate overflows. */
#define LV_COORD_MAX ((lv_coord_t)((uint32_t)((uint32_t)1 << (8 * sizeof(lv_coord_t) - 1)) - 1000))
#define LV_COORD_MIN (-LV_COORD_MAX)

typedef struct {
    lv_coord_t x;
    lv_coord_t y;
} lv_point_t;

/* Both corners belong to the area, so x1 = x2 is one pixel wide, and x2 < x1 means empty. */
typedef struct {
    lv_coord_t x1;
    lv_coord_t y1;
    lv_coord_t x2;
    lv_coord_t y2;
} lv_area_t;

/* IN values place the object inside the base along its edges, OUT values beside it. _lv_area_align
   has a case for each one, so a new value needs one there too. */
enum {
    LV_ALIGN_CENTER = 0,
    LV_ALIGN_IN_TOP_LEFT,
    LV_ALIGN_IN_TOP_MID,
    LV_ALIGN_IN_TOP_RIGHT,
    LV_ALIGN_IN_BOTTOM_LEFT,
    LV_ALIGN_IN_BOTTOM_MID,
    LV_ALIGN_IN_BOTTOM_RIGHT,
    LV_ALIGN_IN_LEFT_MID,
    LV_ALIGN_IN_RIGHT_MID,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
};
typedef uint8_t lv_align_t;

void lv_area_set(lv_area_t *area_p, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2);
static inline void lv_area_copy(lv_area_t *dest, const lv_area_t *src) { *dest = *src; }
/* From 0 to 9 the width is 10; without the + 1 the last column would be lost. */
static inline lv_coord_t lv_area_get_width(const lv_area_t *a) { return (lv_coord_t)(a->x2 - a->x1 + 1); }
static inline lv_coord_t lv_area_get_height(const lv_area_t *a) { return (lv_coord_t)(a->y2 - a->y1 + 1); }
void lv_area_set_width(lv_area_t *area_p, lv_coord_t w);
void lv_area_set_height(lv_area_t *area_p, lv_coord_t h);
void _lv_area_set_pos(lv_area_t *area_p, lv_coord_t x, lv_coord_t y);
uint32_t lv_area_get_size(const lv_area_t *area_p);
/* Check the return value before using res_p, as it is written even when the areas don't overlap. */
bool _lv_area_intersect(lv_area_t *res_p, const lv_area_t *a1_p, const lv_area_t *a2_p);
void _lv_area_join(lv_area_t *a_res_p, const lv_area_t *a1_p, const lv_area_t *a2_p);
/* A radius of 0 tests the plain rectangle. */
bool _lv_area_is_point_on(const lv_area_t *a_p, const lv_point_t *p_p, lv_coord_t radius);
bool _lv_area_is_on(const lv_area_t *a1_p, const lv_area_t *a2_p);
/* Areas with equal bounds count as contained when the radius is 0. */
bool _lv_area_is_in(const lv_area_t *ain_p, const lv_area_t *aholder_p, lv_coord_t radius);
void _lv_area_align(const lv_area_t *base, const lv_area_t *to_align, lv_align_t align, lv_point_t *res);
void lv_area_move(lv_area_t *area, lv_coord_t x_ofs, lv_coord_t y_ofs);

LV_C_END
#endif
