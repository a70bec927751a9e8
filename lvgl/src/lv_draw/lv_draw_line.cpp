/* Lines: straight ones as filled rectangles (with dashes), skewed ones through line masks,
 * which also give the anti-aliased edges. */
#include "lv_draw_line.h"

#include <cmath>

#include "lv_draw_blend.h"
#include "lv_draw_mask.h"
#include "lv_draw_rect.h"

namespace {

// Draws a horizontal or vertical line as one rectangle, or as one rectangle per dash. It relies on
// the points sharing a coordinate and being distinct.
void draw_straight(const lv_point_t *p1, const lv_point_t *p2, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    bool hor = p1->y == p2->y;
    lv_coord_t w = dsc->width;
    lv_area_t a;
    if (hor) {
        // An even width puts its extra row after the centre: width 4 at y = 10 covers 9 to 12,
        // while width 3 covers 9 to 11.
        a = {LV_MATH_MIN(p1->x, p2->x), (lv_coord_t)(p1->y - (w - 1) / 2), LV_MATH_MAX(p1->x, p2->x),
             (lv_coord_t)(p1->y + w / 2)};
        // Without raw_end the pixel at the larger coordinate is left out, whichever point it came
        // from.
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
    // Dashes start at the smaller coordinate and the last one is cut at the end. From 10 to 29
    // with dash 5 and gap 3 they cover 10-14, 18-22 and 26-29.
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

/* Sets up a line mask through two points (1/256 pixels) keeping the side where ref lies. */
void line_keeping(lv_draw_mask_line_param_t *m, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t ref_x,
                  int32_t ref_y)
{
    // The sign of f tells on which side of the line the reference lies, in the same form LineWalk
    // uses. The products need 64 bits: 500 pixels are 128000 steps, and that squared is beyond 32
    // bits.
    int64_t f = (int64_t)(ref_x - x1) * (y2 - y1) - (int64_t)(ref_y - y1) * (x2 - x1);
    _lv_draw_mask_line_init_fine(m, x1, y1, x2, y2, f >= 0 ? 1 : -1);
}

// Centres a square of the line's width on the end point, rounding as draw_straight does, and has
// it filled with a circle.
void draw_cap(const lv_point_t *p, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    lv_area_t a = {(lv_coord_t)(p->x - (dsc->width - 1) / 2), (lv_coord_t)(p->y - (dsc->width - 1) / 2), 0, 0};
    a.x2 = (lv_coord_t)(a.x1 + dsc->width - 1);
    a.y2 = (lv_coord_t)(a.y1 + dsc->width - 1);
    _lv_draw_line_cap(&a, clip, dsc);
}

/* A skewed line is its bounding box seen through four line masks: both long sides and a
 * square cut at each end; rounded ends add a circle. */
void draw_skew(const lv_point_t *p1, const lv_point_t *p2, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    // Room for half the width plus two spare pixels, so that the masks and not the box shape the
    // edges.
    lv_coord_t pad = (lv_coord_t)(dsc->width / 2 + 2);
    lv_area_t box = {(lv_coord_t)(LV_MATH_MIN(p1->x, p2->x) - pad), (lv_coord_t)(LV_MATH_MIN(p1->y, p2->y) - pad),
                     (lv_coord_t)(LV_MATH_MAX(p1->x, p2->x) + pad), (lv_coord_t)(LV_MATH_MAX(p1->y, p2->y) + pad)};
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, &box, clip))
        return;
    constexpr int32_t kFine = 256;
    // Half a pixel is added so that the line runs through the centres of the end pixels.
    int32_t ax = p1->x * kFine + kFine / 2, ay = p1->y * kFine + kFine / 2;
    int32_t bx = p2->x * kFine + kFine / 2, by = p2->y * kFine + kFine / 2;
    int32_t dx = p2->x - p1->x, dy = p2->y - p1->y;
    // Cannot be zero here, since lv_draw_line turns away equal points; the divisions below depend
    // on that.
    double len = std::sqrt((double)dx * dx + (double)dy * dy);
    /* Half the width along the normal, in 1/256 pixels. */
    auto ox = (int32_t)std::lround(-dy * dsc->width * (kFine / 2) / len);
    // For dx = 30, dy = 40 and width 10, len is 50 and the offset is (-1024, 768), or 4 pixels
    // left and 3 down: 5 pixels, half the width.
    auto oy = (int32_t)std::lround(dx * dsc->width * (kFine / 2) / len);
    lv_draw_mask_line_param_t m[4];
    // The first two masks are the long sides, each keeping the side with the centre line. The
    // other two run through an end point along the normal (-dy, dx) and keep the side of the
    // opposite end.
    line_keeping(&m[0], ax + ox, ay + oy, bx + ox, by + oy, ax, ay);
    line_keeping(&m[1], ax - ox, ay - oy, bx - ox, by - oy, ax, ay);
    line_keeping(&m[2], ax, ay, ax - dy * kFine, ay + dx * kFine, bx, by);
    line_keeping(&m[3], bx, by, bx - dy * kFine, by + dx * kFine, ax, ay);
    bool ok = true;
    // The list stores the address of these local masks, so they must be taken out before the
    // function returns. The array's address serves as their common id.
    for (lv_draw_mask_line_param_t &mp : m)
        ok &= lv_draw_mask_add(&mp, m) != LV_MASK_ID_INV;
    if (ok)
        _lv_blend_fill(&draw, &box, dsc->color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
    // Also runs when adding failed, to drop the masks that did get a slot. It must come before the
    // caps, which would otherwise be cut off at the line's ends.
    lv_draw_mask_remove_custom(m);
    if (ok && dsc->round_start)
        draw_cap(p1, clip, dsc);
    if (ok && dsc->round_end)
        draw_cap(p2, clip, dsc);
}

} // namespace

// Draws the cap as a rectangle with the largest radius, so a square area gives a circle. It takes
// the line's colour, opacity and blend mode.
void _lv_draw_line_cap(const lv_area_t *area, const lv_area_t *clip, const lv_draw_line_dsc_t *dsc)
{
    lv_draw_rect_dsc_t cap;
    lv_draw_rect_dsc_init(&cap);
    cap.radius = LV_RADIUS_CIRCLE;
    cap.bg_color = dsc->color;
    cap.bg_opa = dsc->opa;
    cap.bg_blend_mode = dsc->blend_mode;
    lv_draw_rect(area, clip, &cap);
}

// Zero dash_width and dash_gap, left by the value-initialisation, mean a solid line.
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
    // A line without length draws nothing, not even round ends.
    if (p1->x == p2->x && p1->y == p2->y)
        return;
    if (p1->x == p2->x || p1->y == p2->y)
        draw_straight(p1, p2, clip, dsc);
    else
        draw_skew(p1, p2, clip, dsc);
}
