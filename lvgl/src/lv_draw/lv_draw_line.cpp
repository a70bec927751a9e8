/* Lines: straight ones as filled rectangles (with dashes), skewed ones by the pixel's
 * distance to the segment, which also gives the anti-aliased edge. */
#include "lv_draw_line.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lv_draw_blend.h"

namespace {

thread_local std::vector<lv_opa_t> line_mask;

void draw_straight(const lv_point_t *p1, const lv_point_t *p2, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    bool hor = p1->y == p2->y;
    lv_coord_t w = dsc->width;
    lv_area_t a;
    if (hor) {
        a = {LV_MATH_MIN(p1->x, p2->x), (lv_coord_t)(p1->y - (w - 1) / 2), LV_MATH_MAX(p1->x, p2->x),
             (lv_coord_t)(p1->y + w / 2)};
        if (!dsc->raw_end)
            a.x2 = (lv_coord_t)(a.x2 - 1);
    } else {
        a = {(lv_coord_t)(p1->x - (w - 1) / 2), LV_MATH_MIN(p1->y, p2->y), (lv_coord_t)(p1->x + w / 2),
             LV_MATH_MAX(p1->y, p2->y)};
        if (!dsc->raw_end)
            a.y2 = (lv_coord_t)(a.y2 - 1);
    }
    if (dsc->dash_width == 0 || dsc->dash_gap == 0) {
        _lv_blend_fill(clip, &a, dsc->color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
        return;
    }
    int32_t period = dsc->dash_width + dsc->dash_gap;
    if (hor) {
        for (lv_coord_t x = a.x1; x <= a.x2; x = (lv_coord_t)(x + period)) {
            lv_area_t d = {x, a.y1, (lv_coord_t)LV_MATH_MIN(x + dsc->dash_width - 1, (int32_t)a.x2), a.y2};
            _lv_blend_fill(clip, &d, dsc->color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
        }
    } else {
        for (lv_coord_t y = a.y1; y <= a.y2; y = (lv_coord_t)(y + period)) {
            lv_area_t d = {a.x1, y, a.x2, (lv_coord_t)LV_MATH_MIN(y + dsc->dash_width - 1, (int32_t)a.y2)};
            _lv_blend_fill(clip, &d, dsc->color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
        }
    }
}

void draw_skew(const lv_point_t *p1, const lv_point_t *p2, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    float half = dsc->width / 2.0f;
    bool round = dsc->round_start || dsc->round_end;
    lv_coord_t pad = (lv_coord_t)(half + 2);
    lv_area_t box = {(lv_coord_t)(LV_MATH_MIN(p1->x, p2->x) - pad), (lv_coord_t)(LV_MATH_MIN(p1->y, p2->y) - pad),
                     (lv_coord_t)(LV_MATH_MAX(p1->x, p2->x) + pad), (lv_coord_t)(LV_MATH_MAX(p1->y, p2->y) + pad)};
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, &box, clip))
        return;
    float ax = p1->x + 0.5f, ay = p1->y + 0.5f, bx = p2->x + 0.5f, by = p2->y + 0.5f;
    float dx = bx - ax, dy = by - ay;
    float len2 = dx * dx + dy * dy;
    int32_t w = lv_area_get_width(&draw);
    if ((int32_t)line_mask.size() < w)
        line_mask.resize((size_t)w);
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        for (int32_t i = 0; i < w; i++) {
            float px = (float)(draw.x1 + i) + 0.5f, py = (float)y + 0.5f;
            float t = ((px - ax) * dx + (py - ay) * dy) / len2;
            float d;
            if (round) {
                float tc = std::clamp(t, 0.0f, 1.0f);
                d = std::hypot(px - (ax + tc * dx), py - (ay + tc * dy));
            } else {
                if (t < 0.0f || t > 1.0f) {
                    line_mask[(size_t)i] = 0;
                    continue;
                }
                d = std::fabs((px - ax) * dy - (py - ay) * dx) / std::sqrt(len2);
            }
            float v = half - d + 0.5f;
            line_mask[(size_t)i] = (lv_opa_t)(v >= 1.0f ? 255 : v <= 0.0f ? 0 : (int)(v * 255));
        }
        lv_area_t row = {draw.x1, y, draw.x2, y};
        _lv_blend_fill(clip, &row, dsc->color, line_mask.data(), LV_DRAW_MASK_RES_CHANGED, dsc->opa, dsc->blend_mode);
    }
}

} // namespace

void lv_draw_line_dsc_init(lv_draw_line_dsc_t *dsc)
{
    *dsc = lv_draw_line_dsc_t{};
    dsc->width = 1;
    dsc->opa = LV_OPA_COVER;
    dsc->color = LV_COLOR_BLACK;
}

void lv_draw_line(const lv_point_t *p1, const lv_point_t *p2, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    if (dsc->width == 0 || dsc->opa <= LV_OPA_MIN)
        return;
    if (p1->x == p2->x && p1->y == p2->y)
        return;
    if (p1->x == p2->x || p1->y == p2->y)
        draw_straight(p1, p2, clip, dsc);
    else
        draw_skew(p1, p2, clip, dsc);
}
