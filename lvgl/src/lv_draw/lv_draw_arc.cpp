/* Arcs: the ring between radius - width and radius, limited to the angle range. */
#include "lv_draw_arc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lv_draw_blend.h"

namespace {

thread_local std::vector<lv_opa_t> arc_mask;

bool angle_in(float a, float start, float end)
{
    if (start <= end)
        return a >= start && a <= end;
    return a >= start || a <= end;
}

} // namespace

void lv_draw_arc(lv_coord_t cx, lv_coord_t cy, uint16_t radius, uint16_t start_angle, uint16_t end_angle,
                 const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    if (dsc->opa <= LV_OPA_MIN || dsc->width == 0 || start_angle == end_angle || radius == 0)
        return;
    float start = (float)(start_angle % 360), end = (float)(end_angle % 360);
    bool full = (end_angle > start_angle ? end_angle - start_angle : start_angle - end_angle) >= 360 ||
                (start == end);
    float r_out = (float)radius;
    float r_in = std::max(0.0f, r_out - (float)dsc->width);
    float half_w = (r_out - r_in) / 2;
    float r_mid = r_in + half_w;
    lv_area_t box = {(lv_coord_t)(cx - radius), (lv_coord_t)(cy - radius), (lv_coord_t)(cx + radius),
                     (lv_coord_t)(cy + radius)};
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, &box, clip))
        return;
    float ccx = cx + 0.5f, ccy = cy + 0.5f;
    auto end_point = [&](float deg, float *x, float *y) {
        float rad = deg * (float)M_PI / 180.0f;
        *x = ccx + r_mid * std::cos(rad);
        *y = ccy + r_mid * std::sin(rad);
    };
    float sx, sy, ex, ey;
    end_point(start, &sx, &sy);
    end_point(end, &ex, &ey);
    bool round = dsc->round_start || dsc->round_end;
    int32_t w = lv_area_get_width(&draw);
    if ((int32_t)arc_mask.size() < w)
        arc_mask.resize((size_t)w);
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        for (int32_t i = 0; i < w; i++) {
            float px = (float)(draw.x1 + i) + 0.5f, py = (float)y + 0.5f;
            float d = std::hypot(px - ccx, py - ccy);
            float v = std::min(r_out - d + 0.5f, d - r_in + 0.5f);
            float cov = v >= 1.0f ? 1.0f : v <= 0.0f ? 0.0f : v;
            if (cov > 0.0f && !full) {
                float a = std::atan2(py - ccy, px - ccx) * 180.0f / (float)M_PI;
                if (a < 0)
                    a += 360.0f;
                if (!angle_in(a, start, end))
                    cov = 0.0f;
            }
            if (round && !full) {
                float de = std::min(std::hypot(px - sx, py - sy), std::hypot(px - ex, py - ey));
                float vr = half_w - de + 0.5f;
                float cr = vr >= 1.0f ? 1.0f : vr <= 0.0f ? 0.0f : vr;
                cov = std::max(cov, cr);
            }
            arc_mask[(size_t)i] = (lv_opa_t)(cov * 255);
        }
        lv_area_t row = {draw.x1, y, draw.x2, y};
        _lv_blend_fill(clip, &row, dsc->color, arc_mask.data(), LV_DRAW_MASK_RES_CHANGED, dsc->opa, dsc->blend_mode);
    }
}
