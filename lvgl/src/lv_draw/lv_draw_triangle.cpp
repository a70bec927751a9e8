/* A convex polygon is its bounding box seen through one line mask per edge, each keeping the
 * inner side. */
#include "lv_draw_triangle.h"

#include <vector>

#include "../lv_misc/lv_log.h"
#include "lv_draw_blend.h"
#include "lv_draw_mask.h"

void lv_draw_polygon(const lv_point_t points[], uint16_t point_cnt, const lv_area_t *clip_area,
                     const lv_draw_rect_dsc_t *draw_dsc)
{
    if (points == nullptr || point_cnt < 3 || draw_dsc->bg_opa <= LV_OPA_MIN)
        return;
    /* Repeated points would give edges without a direction. */
    std::vector<lv_point_t> p;
    for (uint16_t i = 0; i < point_cnt; i++) {
        if (p.empty() || points[i].x != p.back().x || points[i].y != p.back().y)
            p.push_back(points[i]);
    }
    while (p.size() > 1 && p.front().x == p.back().x && p.front().y == p.back().y)
        p.pop_back();
    if (p.size() < 3)
        return;
    int64_t area2 = 0;
    lv_area_t box = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (size_t i = 0; i < p.size(); i++) {
        const lv_point_t &a = p[i], &b = p[(i + 1) % p.size()];
        area2 += (int64_t)a.x * b.y - (int64_t)b.x * a.y;
        box.x1 = LV_MATH_MIN(box.x1, a.x);
        box.y1 = LV_MATH_MIN(box.y1, a.y);
        box.x2 = LV_MATH_MAX(box.x2, a.x);
        box.y2 = LV_MATH_MAX(box.y2, a.y);
    }
    if (area2 == 0)
        return;
    box.x2 = (lv_coord_t)(box.x2 - 1); /* points are corners: the last column and row are outside */
    box.y2 = (lv_coord_t)(box.y2 - 1);
    lv_area_t draw;
    if (box.x2 < box.x1 || box.y2 < box.y1 || !_lv_area_intersect(&draw, &box, clip_area))
        return;
    /* Clockwise on the screen (positive area) the inside is where the edge equation is negative. */
    int8_t keep = area2 > 0 ? -1 : 1;
    std::vector<lv_draw_mask_line_param_t> masks(p.size());
    bool ok = true;
    for (size_t i = 0; i < p.size() && ok; i++) {
        const lv_point_t &a = p[i], &b = p[(i + 1) % p.size()];
        _lv_draw_mask_line_init_fine(&masks[i], a.x * 256, a.y * 256, b.x * 256, b.y * 256, keep);
        ok = lv_draw_mask_add(&masks[i], masks.data()) != LV_MASK_ID_INV;
    }
    if (ok)
        _lv_blend_fill(&draw, &box, draw_dsc->bg_color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, draw_dsc->bg_opa,
                       draw_dsc->bg_blend_mode);
    else
        LV_LOG_WARN("lv_draw_polygon: too many edges for the free masks");
    lv_draw_mask_remove_custom(masks.data());
}

void lv_draw_triangle(const lv_point_t points[], const lv_area_t *clip_area, const lv_draw_rect_dsc_t *draw_dsc)
{
    lv_draw_polygon(points, 3, clip_area, draw_dsc);
}
