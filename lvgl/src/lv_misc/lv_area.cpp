/*
 * Sets, moves, combines and tests rectangles whose two corners are both inclusive, which is why
 * sizes carry a + 1 and the size setters a - 1. The functions keep no state and work only on what
 * the caller passes in. The containment tests compare the plain bounds first and leave rounded
 * corners to outside_corner.
 */
#include "lv_area.h"

#include "lv_math.h"

void lv_area_set(lv_area_t *a, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2)
{
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}

// The top-left corner stays fixed: x1 = 10 and w = 20 give x2 = 29. A width of 0 puts x2 just left
// of x1, which is an empty area.
void lv_area_set_width(lv_area_t *a, lv_coord_t w) { a->x2 = (lv_coord_t)(a->x1 + w - 1); }
void lv_area_set_height(lv_area_t *a, lv_coord_t h) { a->y2 = (lv_coord_t)(a->y1 + h - 1); }

void _lv_area_set_pos(lv_area_t *a, lv_coord_t x, lv_coord_t y)
{
    // Both sizes are read before x1 and y1 change, because they are derived from the corners.
    lv_coord_t w = lv_area_get_width(a);
    lv_coord_t h = lv_area_get_height(a);
    a->x1 = x;
    a->y1 = y;
    lv_area_set_width(a, w);
    lv_area_set_height(a, h);
}

uint32_t lv_area_get_size(const lv_area_t *a)
{
    // Multiplied as 32-bit values, since even 320 x 240 = 76800 exceeds 16 bits.
    return (uint32_t)(a->x2 - a->x1 + 1) * (uint32_t)(a->y2 - a->y1 + 1);
}

bool _lv_area_intersect(lv_area_t *res, const lv_area_t *a1, const lv_area_t *a2)
{
    // Built in a local so that res may be the same object as a1 or a2.
    lv_area_t r;
    r.x1 = LV_MATH_MAX(a1->x1, a2->x1);
    r.y1 = LV_MATH_MAX(a1->y1, a2->y1);
    r.x2 = LV_MATH_MIN(a1->x2, a2->x2);
    r.y2 = LV_MATH_MIN(a1->y2, a2->y2);
    *res = r;
    // Without overlap the result is false, but res has still been written and holds reversed
    // corners: 0..9 with 20..29 gives x1 = 20, x2 = 9.
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// Yields the smallest rectangle around both areas, which can also cover space that belongs to
// neither.
void _lv_area_join(lv_area_t *res, const lv_area_t *a1, const lv_area_t *a2)
{
    lv_area_t r;
    r.x1 = LV_MATH_MIN(a1->x1, a2->x1);
    r.y1 = LV_MATH_MIN(a1->y1, a2->y1);
    r.x2 = LV_MATH_MAX(a1->x2, a2->x2);
    r.y2 = LV_MATH_MAX(a1->y2, a2->y2);
    *res = r;
}

namespace {

/* Is the point outside the rounded corner of the given radius? */
bool outside_corner(const lv_area_t *a, const lv_point_t *p, lv_coord_t radius)
{
    int32_t w = lv_area_get_width(a), h = lv_area_get_height(a);
    // Limited to half the shorter side, so opposite corners can't overlap and an oversized radius
    // gives fully round ends.
    int32_t r = LV_MATH_MIN(radius, (int32_t)LV_MATH_MIN(w, h) / 2);
    if (r <= 0)
        return false;
    int32_t cx, cy;
    // Picks the centre of the nearest corner circle. A point between the left and right corner
    // columns, or between the top and bottom rows, isn't in a corner and can't be cut off.
    if (p->x < a->x1 + r)
        cx = a->x1 + r;
    else if (p->x > a->x2 - r)
        cx = a->x2 - r;
    else
        return false;
    if (p->y < a->y1 + r)
        cy = a->y1 + r;
    else if (p->y > a->y2 - r)
        cy = a->y2 - r;
    else
        return false;
    int32_t dx = p->x - cx, dy = p->y - cy;
    // Compares squares to avoid a root. For the area 0..99 with radius 10 the centre is (10, 10):
    // point (0, 0) gives 200 > 100 and is outside, while (3, 3) gives 98 and is inside.
    return dx * dx + dy * dy > r * r;
}

} // namespace

bool _lv_area_is_point_on(const lv_area_t *a, const lv_point_t *p, lv_coord_t radius)
{
    if (p->x < a->x1 || p->x > a->x2 || p->y < a->y1 || p->y > a->y2)
        return false;
    return !outside_corner(a, p, radius);
}

bool _lv_area_is_on(const lv_area_t *a1, const lv_area_t *a2)
{
    // Sharing a single column or row counts as overlap: 0..9 and 9..20 touch, 0..9 and 10..20
    // don't.
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

bool _lv_area_is_in(const lv_area_t *in, const lv_area_t *holder, lv_coord_t radius)
{
    if (in->x1 < holder->x1 || in->y1 < holder->y1 || in->x2 > holder->x2 || in->y2 > holder->y2)
        return false;
    if (radius == 0)
        return true;
    // A rounded rectangle is convex, so if the four corners of the inner area lie within it, the
    // rest does too.
    lv_point_t c[4] = {{in->x1, in->y1}, {in->x2, in->y1}, {in->x1, in->y2}, {in->x2, in->y2}};
    for (auto &p : c)
        if (outside_corner(holder, &p, radius))
            return false;
    return true;
}

/* Top-left of to_align relative to base's top-left, for each alignment value. */
void _lv_area_align(const lv_area_t *base, const lv_area_t *to_align, lv_align_t align, lv_point_t *res)
{
    // Only sizes are used, so the caller has to add the base's x1 and y1 for an absolute position.
    // With W = 100, H = 40 and w = 30, OUT_BOTTOM_MID gives x = 50 - 15 = 35 and y = 40, the first
    // row below the base.
    lv_coord_t W = lv_area_get_width(base), H = lv_area_get_height(base);
    lv_coord_t w = lv_area_get_width(to_align), h = lv_area_get_height(to_align);
    lv_coord_t x = 0, y = 0;
    switch (align) {
    case LV_ALIGN_CENTER: x = W / 2 - w / 2; y = H / 2 - h / 2; break;
    case LV_ALIGN_IN_TOP_LEFT: x = 0; y = 0; break;
    case LV_ALIGN_IN_TOP_MID: x = W / 2 - w / 2; y = 0; break;
    case LV_ALIGN_IN_TOP_RIGHT: x = W - w; y = 0; break;
    case LV_ALIGN_IN_BOTTOM_LEFT: x = 0; y = H - h; break;
    case LV_ALIGN_IN_BOTTOM_MID: x = W / 2 - w / 2; y = H - h; break;
    case LV_ALIGN_IN_BOTTOM_RIGHT: x = W - w; y = H - h; break;
    case LV_ALIGN_IN_LEFT_MID: x = 0; y = H / 2 - h / 2; break;
    case LV_ALIGN_IN_RIGHT_MID: x = W - w; y = H / 2 - h / 2; break;
    case LV_ALIGN_OUT_TOP_LEFT: x = 0; y = -h; break;
    case LV_ALIGN_OUT_TOP_MID: x = W / 2 - w / 2; y = -h; break;
    case LV_ALIGN_OUT_TOP_RIGHT: x = W - w; y = -h; break;
    case LV_ALIGN_OUT_BOTTOM_LEFT: x = 0; y = H; break;
    case LV_ALIGN_OUT_BOTTOM_MID: x = W / 2 - w / 2; y = H; break;
    case LV_ALIGN_OUT_BOTTOM_RIGHT: x = W - w; y = H; break;
    case LV_ALIGN_OUT_LEFT_TOP: x = -w; y = 0; break;
    case LV_ALIGN_OUT_LEFT_MID: x = -w; y = H / 2 - h / 2; break;
    case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = H - h; break;
    case LV_ALIGN_OUT_RIGHT_TOP: x = W; y = 0; break;
    case LV_ALIGN_OUT_RIGHT_MID: x = W; y = H / 2 - h / 2; break;
    case LV_ALIGN_OUT_RIGHT_BOTTOM: x = W; y = H - h; break;
    // An unlisted value keeps 0, 0, the same as IN_TOP_LEFT.
    default: break;
    }
    res->x = x;
    res->y = y;
}

void lv_area_move(lv_area_t *a, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    // Both corners shift by the same offset, so the size is unchanged.
    a->x1 = (lv_coord_t)(a->x1 + x_ofs);
    a->x2 = (lv_coord_t)(a->x2 + x_ofs);
    a->y1 = (lv_coord_t)(a->y1 + y_ofs);
    a->y2 = (lv_coord_t)(a->y2 + y_ofs);
}
