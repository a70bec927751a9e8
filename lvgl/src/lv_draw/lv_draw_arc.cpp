/* Arcs: the square around the circle seen through an outer and an inner circle mask and an
 * angle mask; rounded ends are circles on the middle of the ring. The centre is the corner
 * (center_x, center_y), where the angle mask has its vertex, so the ring is symmetric. */
#include "lv_draw_arc.h"

#include <cmath>

#include "lv_draw_blend.h"
#include "lv_draw_mask.h"

namespace {

void draw_end(lv_coord_t cx, lv_coord_t cy, uint16_t radius, uint16_t angle, const lv_area_t *clip,
              const lv_draw_line_dsc_t *dsc)
{
    lv_coord_t w = LV_MATH_MIN(dsc->width, (lv_coord_t)radius);
    double mid = radius - w / 2.0;
    double rad = (angle % 360) * M_PI / 180.0;
    /* The cap's square, centred on the middle of the ring at that angle. */
    auto x1 = (lv_coord_t)std::lround(cx + mid * std::cos(rad) - w / 2.0);
    auto y1 = (lv_coord_t)std::lround(cy + mid * std::sin(rad) - w / 2.0);
    lv_area_t a = {x1, y1, (lv_coord_t)(x1 + w - 1), (lv_coord_t)(y1 + w - 1)};
    _lv_draw_line_cap(&a, clip, dsc);
}

} // namespace

void lv_draw_arc(lv_coord_t cx, lv_coord_t cy, uint16_t radius, uint16_t start_angle, uint16_t end_angle,
                 const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    if (dsc->opa <= LV_OPA_MIN || dsc->width == 0 || start_angle == end_angle || radius == 0)
        return;
    bool full = (end_angle > start_angle ? end_angle - start_angle : start_angle - end_angle) >= 360 ||
                start_angle % 360 == end_angle % 360;
    lv_area_t box = {(lv_coord_t)(cx - radius), (lv_coord_t)(cy - radius), (lv_coord_t)(cx + radius - 1),
                     (lv_coord_t)(cy + radius - 1)};
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, &box, clip))
        return;
    lv_draw_mask_radius_param_t outer, inner;
    lv_draw_mask_angle_param_t wedge;
    lv_draw_mask_radius_init(&outer, &box, LV_RADIUS_CIRCLE, false);
    bool ok = lv_draw_mask_add(&outer, &outer) != LV_MASK_ID_INV;
    if (dsc->width < radius) {
        lv_area_t hole = {(lv_coord_t)(box.x1 + dsc->width), (lv_coord_t)(box.y1 + dsc->width),
                          (lv_coord_t)(box.x2 - dsc->width), (lv_coord_t)(box.y2 - dsc->width)};
        lv_draw_mask_radius_init(&inner, &hole, LV_RADIUS_CIRCLE, true);
        ok &= lv_draw_mask_add(&inner, &outer) != LV_MASK_ID_INV;
    }
    if (!full) {
        lv_draw_mask_angle_init(&wedge, cx, cy, (lv_coord_t)(start_angle % 360), (lv_coord_t)(end_angle % 360));
        ok &= lv_draw_mask_add(&wedge, &outer) != LV_MASK_ID_INV;
    }
    if (ok)
        _lv_blend_fill(&draw, &box, dsc->color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
    lv_draw_mask_remove_custom(&outer);
    if (!ok || full)
        return;
    if (dsc->round_start)
        draw_end(cx, cy, radius, start_angle, clip, dsc);
    if (dsc->round_end)
        draw_end(cx, cy, radius, end_angle, clip, dsc);
}
