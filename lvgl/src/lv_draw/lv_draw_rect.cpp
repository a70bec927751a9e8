/* Rectangles: shadow, background (with gradient), pattern, value text, border, outline.
 * Rounded corners get their edge coverage from the distance to the corner circle. */
#include "lv_draw_rect.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "../lv_misc/lv_bidi.h"
#include "../lv_themes/lv_theme.h"
#include "lv_draw_blend.h"
#include "lv_draw_img.h"
#include "lv_draw_label.h"
#include "lv_draw_mask.h"
#include "lv_img_decoder.h"

namespace {

// Limits r to half of the shorter side, so that opposite corner bands cannot overlap: for an 11 x
// 40 rectangle a radius of 20 becomes 5. A negative radius, or a rectangle with no area, gives 0,
// which the callers take as square corners.
lv_coord_t real_radius(const lv_area_t *a, lv_coord_t r)
{
    lv_coord_t short_side = LV_MATH_MIN(lv_area_get_width(a), lv_area_get_height(a));
    if (r > short_side / 2)
        r = (lv_coord_t)(short_side / 2);
    return r < 0 ? 0 : r;
}

/* Row coverage buffer reused between calls. */
thread_local std::vector<lv_opa_t> row_a, row_b;

// Returns room for at least n opacities. The buffer grows but never shrinks, and it keeps whatever
// the previous row left, so a caller has to write every entry it passes on. The pointer holds
// until the same vector grows again, and a second use of that vector overwrites the first.
lv_opa_t *row_buf(std::vector<lv_opa_t> &v, int32_t n)
{
    if ((int32_t)v.size() < n)
        v.resize((size_t)n);
    return v.data();
}

/* Does row y of the rect need per-pixel coverage (corner band)? */
bool row_in_corner(const lv_area_t *a, lv_coord_t r, lv_coord_t y) { return r > 0 && (y < a->y1 + r || y > a->y2 - r); }

/* Fills a shape given as coverage rows: solid middle rows in one go, corner rows per pixel. */
template <typename RowFn, typename SolidFn>
void fill_shape(const lv_area_t *bounds, const lv_area_t *clip, RowFn coverage_row, SolidFn row_is_solid,
                lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode)
{
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, bounds, clip))
        return;
    // From here entry 0 of the coverage row stands for column draw.x1, not for the left edge of
    // the shape. The intersection is not empty, so w is at least 1.
    int32_t w = lv_area_get_width(&draw);
    lv_opa_t *m = row_buf(row_a, w);
    int32_t y = draw.y1;
    while (y <= draw.y2) {
        if (row_is_solid((lv_coord_t)y)) {
            // Collects the whole run of solid rows into one fill without a coverage buffer. With
            // rows 0..99 and radius 10, rows 0..9 and 90..99 go one at a time and 10..89 become a
            // single area.
            int32_t y_end = y;
            while (y_end + 1 <= draw.y2 && row_is_solid((lv_coord_t)(y_end + 1)))
                y_end++;
            lv_area_t a = {draw.x1, (lv_coord_t)y, draw.x2, (lv_coord_t)y_end};
            _lv_blend_fill(clip, &a, color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, opa, mode);
            y = y_end + 1;
            continue;
        }
        coverage_row((lv_coord_t)y, draw.x1, draw.x2, m);
        lv_area_t a = {draw.x1, (lv_coord_t)y, draw.x2, (lv_coord_t)y};
        _lv_blend_fill(clip, &a, color, m, LV_DRAW_MASK_RES_CHANGED, opa, mode);
        y++;
    }
}

void draw_bg(const lv_area_t *coords, const lv_area_t *clip, const lv_draw_rect_dsc_t *dsc)
{
    // The parts of the rectangle share this kind of early exit: at LV_OPA_MIN or below nothing is
    // drawn, so no geometry is worked out.
    if (dsc->bg_opa <= LV_OPA_MIN)
        return;
    lv_area_t a = *coords;
    /* Under an opaque border the background need not reach the edge. */
    if (dsc->border_width > 1 && dsc->border_opa >= LV_OPA_MAX && dsc->radius == 0 && !dsc->border_post) {
        // Half the border width, rounded down, so the background still reaches under the inner
        // part of the border: a width of 5 trims 2 pixels and leaves 3 overlapped. Only sides that
        // carry a border are trimmed; elsewhere the background has to reach the edge itself.
        lv_coord_t d = (lv_coord_t)(dsc->border_width / 2);
        if (dsc->border_side & LV_BORDER_SIDE_TOP)
            a.y1 = (lv_coord_t)(a.y1 + d);
        if (dsc->border_side & LV_BORDER_SIDE_BOTTOM)
            a.y2 = (lv_coord_t)(a.y2 - d);
        if (dsc->border_side & LV_BORDER_SIDE_LEFT)
            a.x1 = (lv_coord_t)(a.x1 + d);
        if (dsc->border_side & LV_BORDER_SIDE_RIGHT)
            a.x2 = (lv_coord_t)(a.x2 - d);
    }
    lv_coord_t r = real_radius(&a, dsc->radius);
    // Both lambdas refer to the local a and r, which works because fill_shape calls them before it
    // returns. They must agree on a and r: a row reported as solid is filled without asking for
    // its coverage.
    auto cov = [&](lv_coord_t y, lv_coord_t x1, lv_coord_t x2, lv_opa_t *out) { _lv_draw_rrect_row(&a, r, y, x1, x2, out); };
    auto solid = [&](lv_coord_t y) { return !row_in_corner(&a, r, y); };

    // Two equal colours need no ramp, so they take the cheaper path that fills the straight rows
    // in one go.
    if (dsc->bg_grad_dir == LV_GRAD_DIR_NONE || dsc->bg_color.full == dsc->bg_grad_color.full) {
        fill_shape(&a, clip, cov, solid, dsc->bg_color, dsc->bg_opa, dsc->bg_blend_mode);
        return;
    }
    /* Gradient: colour per row (vertical) or per column (horizontal). */
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, &a, clip))
        return;
    int32_t size = dsc->bg_grad_dir == LV_GRAD_DIR_VER ? lv_area_get_height(&a) : lv_area_get_width(&a);
    // Scales the stops from 0..255 to pixels along the gradient. For a height of 100, stops 0 and
    // 255 give s1 = 0 and s2 = 100.
    int32_t s1 = dsc->bg_main_color_stop * size / 255, s2 = dsc->bg_grad_color_stop * size / 255;
    auto color_at = [&](int32_t i) {
        // The main colour is tested first, so when the stops coincide or are reversed the colour
        // changes abruptly after s1, and the ramp below is not reached.
        if (i <= s1)
            return dsc->bg_color;
        if (i >= s2)
            return dsc->bg_grad_color;
        // Here s1 < i < s2. With s1 = 0 and s2 = 100, row 50 gets a mix of 127 and the last row,
        // 99, gets 252; a larger mix means more of bg_grad_color.
        int32_t mix = (i - s1) * 255 / LV_MATH_MAX(s2 - s1, 1);
        return lv_color_mix(dsc->bg_grad_color, dsc->bg_color, (uint8_t)mix);
    };
    int32_t w = lv_area_get_width(&draw);
    lv_opa_t *m = row_buf(row_a, w);
    std::vector<lv_color_t> colors((size_t)w);
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        _lv_draw_rrect_row(&a, r, y, draw.x1, draw.x2, m);
        // The index counts from the edge of a rather than from draw, so the gradient stays in
        // place when the clip area cuts part of the rectangle away. In a vertical gradient every
        // column of the row gets the same colour.
        for (int32_t i = 0; i < w; i++)
            colors[(size_t)i] = dsc->bg_grad_dir == LV_GRAD_DIR_VER ? color_at(y - a.y1) : color_at(draw.x1 + i - a.x1);
        lv_area_t row = {draw.x1, y, draw.x2, y};
        _lv_blend_map(clip, &row, colors.data(), m, LV_DRAW_MASK_RES_CHANGED, dsc->bg_opa, dsc->bg_blend_mode);
    }
}

/* A ring between an outer and an inner rounded rectangle. */
void draw_ring(const lv_area_t *outer, lv_coord_t r_out, const lv_area_t *inner, lv_coord_t r_in,
               const lv_area_t *clip, lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode)
{
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, outer, clip))
        return;
    int32_t w = lv_area_get_width(&draw);
    lv_opa_t *m = row_buf(row_a, w);
    // The outer and inner coverage are needed at the same time, hence the second buffer; taking
    // row_a twice would overwrite the first row.
    lv_opa_t *m2 = row_buf(row_b, w);
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        /* Rows fully inside the hole draw only the side strips. */
        _lv_draw_rrect_row(outer, r_out, y, draw.x1, draw.x2, m);
        // Rows above or below the hole keep the outer coverage as it is. Skipping them only saves
        // work, since _lv_draw_rrect_row would report zeros there.
        if (y >= inner->y1 && y <= inner->y2) {
            _lv_draw_rrect_row(inner, r_in, y, draw.x1, draw.x2, m2);
            // Takes the hole out of the outer shape by multiplying with its inverse. Where the
            // outer coverage is 255, an inner coverage of 255 leaves 0, one of 100 leaves 155 and
            // one of 0 leaves 255, so both edges of the ring stay smooth.
            for (int32_t i = 0; i < w; i++)
                m[i] = (lv_opa_t)((m[i] * (255 - m2[i])) / 255);
        }
        lv_area_t row = {draw.x1, y, draw.x2, y};
        _lv_blend_fill(clip, &row, color, m, LV_DRAW_MASK_RES_CHANGED, opa, mode);
    }
}

void draw_border(const lv_area_t *coords, const lv_area_t *clip, const lv_draw_rect_dsc_t *dsc)
{
    if (dsc->border_opa <= LV_OPA_MIN || dsc->border_width == 0 || dsc->border_side == LV_BORDER_SIDE_NONE)
        return;
    lv_coord_t r = real_radius(coords, dsc->radius);
    lv_coord_t bw = dsc->border_width;
    lv_area_t inner = *coords;
    // Distance by which the hole is pushed past a side without a border. It exceeds the inner
    // radius, so the hole's rounded corners on that side also fall outside the rectangle and leave
    // no traces of border.
    lv_coord_t far = (lv_coord_t)(r + bw + 1);
    // Example with coords 0..99 both ways, width 2, radius 10 and only the bottom side set: far is
    // 13, the hole spans x -13..112 and y -13..97, and only rows 98 and 99 are left to paint. If
    // opposite borders meet or cross, the hole is empty and the ring becomes a filled shape.
    inner.x1 = (lv_coord_t)(dsc->border_side & LV_BORDER_SIDE_LEFT ? coords->x1 + bw : coords->x1 - far);
    inner.x2 = (lv_coord_t)(dsc->border_side & LV_BORDER_SIDE_RIGHT ? coords->x2 - bw : coords->x2 + far);
    inner.y1 = (lv_coord_t)(dsc->border_side & LV_BORDER_SIDE_TOP ? coords->y1 + bw : coords->y1 - far);
    inner.y2 = (lv_coord_t)(dsc->border_side & LV_BORDER_SIDE_BOTTOM ? coords->y2 - bw : coords->y2 + far);
    // Subtracting the width keeps both corner circles on the same centre, so the border is equally
    // thick around the bend. A border at least as wide as the radius has square inner corners.
    lv_coord_t r_in = (lv_coord_t)LV_MATH_MAX(r - bw, 0);
    draw_ring(coords, r, &inner, r_in, clip, dsc->border_color, dsc->border_opa, dsc->border_blend_mode);
}

void draw_outline(const lv_area_t *coords, const lv_area_t *clip, const lv_draw_rect_dsc_t *dsc)
{
    if (dsc->outline_opa <= LV_OPA_MIN || dsc->outline_width == 0)
        return;
    lv_coord_t pad = dsc->outline_pad, ow = dsc->outline_width;
    // The gap of outline_pad lies between the rectangle and the hole, and the ring grows outwards
    // from there. The outline therefore paints beyond coords, and only clip limits it.
    lv_area_t inner = {(lv_coord_t)(coords->x1 - pad), (lv_coord_t)(coords->y1 - pad), (lv_coord_t)(coords->x2 + pad),
                       (lv_coord_t)(coords->y2 + pad)};
    lv_area_t outer = {(lv_coord_t)(inner.x1 - ow), (lv_coord_t)(inner.y1 - ow), (lv_coord_t)(inner.x2 + ow),
                       (lv_coord_t)(inner.y2 + ow)};
    lv_coord_t r = real_radius(coords, dsc->radius);
    // Each radius grows with its distance from the rectangle, which keeps the curves parallel:
    // radius 8, pad 2 and width 3 give 10 inside and 13 outside. A square rectangle keeps a square
    // outline.
    lv_coord_t r_in = r > 0 ? real_radius(&inner, (lv_coord_t)(r + pad)) : 0;
    lv_coord_t r_out = r > 0 ? real_radius(&outer, (lv_coord_t)(r_in + ow)) : 0;
    draw_ring(&outer, r_out, &inner, r_in, clip, dsc->outline_color, dsc->outline_opa, dsc->outline_blend_mode);
}

void draw_shadow(const lv_area_t *coords, const lv_area_t *clip, const lv_draw_rect_dsc_t *dsc)
{
    if (dsc->shadow_width == 0 || dsc->shadow_opa <= LV_OPA_MIN)
        return;
    lv_coord_t sw = dsc->shadow_width;
    // The core is the rectangle moved by the shadow offset and enlarged by the spread. The blur is
    // centred on its edge, so half of shadow_width reaches outwards.
    lv_area_t core = *coords;
    lv_area_move(&core, dsc->shadow_ofs_x, dsc->shadow_ofs_y);
    core.x1 = (lv_coord_t)(core.x1 - dsc->shadow_spread);
    core.y1 = (lv_coord_t)(core.y1 - dsc->shadow_spread);
    core.x2 = (lv_coord_t)(core.x2 + dsc->shadow_spread);
    core.y2 = (lv_coord_t)(core.y2 + dsc->shadow_spread);
    // The integer halving loses nothing for odd widths. With sw = 5 the area reaches 2 pixels past
    // the core; the first pixel left out beside a straight edge has its centre 2.5 away, exactly
    // half, where the opacity is 0 anyway.
    lv_area_t bounds = {(lv_coord_t)(core.x1 - sw / 2), (lv_coord_t)(core.y1 - sw / 2), (lv_coord_t)(core.x2 + sw / 2),
                        (lv_coord_t)(core.y2 + sw / 2)};
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, &bounds, clip))
        return;
    lv_coord_t r = real_radius(&core, dsc->radius);
    int32_t w = lv_area_get_width(&draw);
    lv_opa_t *m = row_buf(row_a, w);
    float half = sw / 2.0f;
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        for (int32_t i = 0; i < w; i++) {
            // Pixel centres are measured, hence the 0.5; the right and bottom edges of the core
            // are then at x2 + 1 and y2 + 1.
            float px = (float)(draw.x1 + i) + 0.5f, py = (float)y + 0.5f;
            /* Distance outside the rounded core (0 inside). */
            float cx = std::clamp(px, (float)core.x1 + r, (float)core.x2 + 1 - r);
            // cx and cy give the nearest point of the core shrunk by r, so beside a corner that is
            // the centre of its circle. real_radius keeps 2 * r within the shorter side, which
            // keeps the clamp limits in order for a core that is not empty.
            float cy = std::clamp(py, (float)core.y1 + r, (float)core.y2 + 1 - r);
            float d = std::hypot(px - cx, py - cy) - (float)r;
            // Linear fade across the edge, where d is 0. With sw = 10, d = 0 gives 0.5 (opacity
            // 127), d = 2.5 gives 0.25 (63) and d = 5 gives 0.
            float v = d <= -half ? 1.0f : 1.0f - (d + half) / (2 * half);
            lv_point_t pt = {(lv_coord_t)(draw.x1 + i), y};
            // Pixels within coords get no shadow, so it does not show through a translucent
            // background.
            bool under_obj = _lv_area_is_point_on(coords, &pt, 0);
            m[i] = under_obj ? 0 : (lv_opa_t)(std::clamp(v, 0.0f, 1.0f) * 255);
        }
        lv_area_t row = {draw.x1, y, draw.x2, y};
        _lv_blend_fill(clip, &row, dsc->shadow_color, m, LV_DRAW_MASK_RES_CHANGED, dsc->shadow_opa,
                       dsc->shadow_blend_mode);
    }
}

/* A rounded-rectangle mask active for the life of the record (when wanted). */
class RadiusMask {
public:
    RadiusMask(const lv_area_t *rect, lv_coord_t radius, bool wanted)
    {
        if (!wanted)
            return;
        // The mask is registered by the address of param_, so this object must stay in place until
        // the destructor removes the mask again.
        lv_draw_mask_radius_init(&param_, rect, radius, false);
        id_ = lv_draw_mask_add(&param_, nullptr);
    }
    ~RadiusMask()
    {
        // id_ still has its initial value when no mask was wanted, and then there is nothing to
        // remove.
        if (id_ != LV_MASK_ID_INV)
            lv_draw_mask_remove_id(id_);
    }
    // A copy would hold the same id and remove it a second time, and its param_ would not be the
    // registered one.
    RadiusMask(const RadiusMask &) = delete;
    RadiusMask &operator=(const RadiusMask &) = delete;

private:
    lv_draw_mask_radius_param_t param_{};
    int16_t id_ = LV_MASK_ID_INV;
};

/* Top-left corner of a single pattern image of w x h in the rectangle. The halving rounds
 * toward zero, so an image larger than the rectangle overhangs both sides equally. Alignments
 * other than top, left and right are centred. */
lv_point_t pattern_pos(const lv_area_t *coords, lv_coord_t w, lv_coord_t h, uint8_t align)
{
    int32_t W = lv_area_get_width(coords), H = lv_area_get_height(coords);
    // With W = 100, an image 20 wide starts at 40 and one 120 wide starts at -10, relative to x1.
    // The subtraction is done in int32_t, and the result is narrowed only on return.
    int32_t x = coords->x1 + (W - w) / 2;
    int32_t y = coords->y1 + (H - h) / 2;
    switch (align) {
    case LV_ALIGN_IN_TOP_MID: y = coords->y1; break;
    case LV_ALIGN_IN_LEFT_MID: x = coords->x1; break;
    // Coordinates are inclusive, so the + 1 puts the last image column on x2: with x2 = 99 and w =
    // 20 the image covers 80..99.
    case LV_ALIGN_IN_RIGHT_MID: x = coords->x2 + 1 - w; break;
    default: break;
    }
    return {(lv_coord_t)x, (lv_coord_t)y};
}

void draw_pattern(const lv_area_t *coords, const lv_area_t *clip, const lv_draw_rect_dsc_t *dsc)
{
    if (dsc->pattern_image == nullptr || dsc->pattern_opa <= LV_OPA_MIN)
        return;
    // The type decides how pattern_image is read: a symbol is text, measured and drawn with a
    // font, while other known types go through the image decoder. Only the descriptor belonging to
    // that type is initialised, so draw_one has to branch on the same type.
    lv_img_src_t type = lv_img_src_get_type(dsc->pattern_image);
    if (type == LV_IMG_SRC_UNKNOWN) {
        LV_LOG_WARN("lv_img_design: image source type is unknown");
        return;
    }
    lv_coord_t img_w, img_h;
    lv_draw_label_dsc_t label_dsc;
    lv_draw_img_dsc_t img_dsc;
    if (type == LV_IMG_SRC_SYMBOL) {
        lv_point_t size;
        const lv_font_t *font = dsc->pattern_font ? dsc->pattern_font : lv_theme_get_font_normal();
        _lv_txt_get_size(&size, static_cast<const char *>(dsc->pattern_image), font, 0, 0, LV_COORD_MAX,
                         LV_TXT_FLAG_NONE);
        img_w = size.x;
        img_h = size.y;
        lv_draw_label_dsc_init(&label_dsc);
        label_dsc.color = dsc->pattern_recolor;
        label_dsc.font = font;
        label_dsc.opa = dsc->pattern_opa;
    } else {
        lv_img_header_t header;
        if (lv_img_decoder_get_info(static_cast<const char *>(dsc->pattern_image), &header) != LV_RES_OK) {
            LV_LOG_WARN("draw_img: can't get image info");
            return;
        }
        img_w = (lv_coord_t)header.w;
        img_h = (lv_coord_t)header.h;
        lv_draw_img_dsc_init(&img_dsc);
        img_dsc.opa = dsc->pattern_opa;
        img_dsc.recolor_opa = dsc->pattern_recolor_opa;
        img_dsc.recolor = dsc->pattern_recolor;
    }
    // An empty image would make the modulo below divide by zero and the tile loops stand still, so
    // this check must come before them.
    if (img_w <= 0 || img_h <= 0)
        return;
    // Limits the pattern to the rectangle, so tiles or a large image that reach past its edges are
    // cut there. The rounded corners need the separate mask.
    lv_area_t pclip;
    if (!_lv_area_intersect(&pclip, coords, clip))
        return;
    auto draw_one = [&](const lv_area_t *a) {
        if (type == LV_IMG_SRC_SYMBOL)
            lv_draw_label(a, &pclip, &label_dsc, static_cast<const char *>(dsc->pattern_image), nullptr);
        else
            lv_draw_img(a, &pclip, dsc->pattern_image, &img_dsc);
    };
    lv_coord_t W = lv_area_get_width(coords), H = lv_area_get_height(coords);
    lv_coord_t r = real_radius(coords, dsc->radius);
    if (dsc->pattern_repeat) {
        /* Tiles centred in the rectangle (the part of a tile left over is shared by both
           sides, the odd pixel going to the far side), kept inside its rounded corners. */
        RadiusMask corners(coords, r, r > 0);
        lv_coord_t ox = (lv_coord_t)(coords->x1 - (W % img_w) / 2);
        lv_coord_t oy = (lv_coord_t)(coords->y1 - (H % img_h) / 2);
        for (lv_coord_t y = oy; y <= pclip.y2; y = (lv_coord_t)(y + img_h)) {
            // Skips tiles that end before the visible part: a tile at y = 0 with height 20 covers
            // rows 0..19 and is left out when pclip starts at row 20. The columns below follow the
            // same rule.
            if (y + img_h <= pclip.y1)
                continue;
            for (lv_coord_t x = ox; x <= pclip.x2; x = (lv_coord_t)(x + img_w)) {
                if (x + img_w <= pclip.x1)
                    continue;
                lv_area_t a = {x, y, (lv_coord_t)(x + img_w - 1), (lv_coord_t)(y + img_h - 1)};
                draw_one(&a);
            }
        }
        return;
    }
    lv_point_t pos = pattern_pos(coords, img_w, img_h, dsc->pattern_align);
    lv_area_t a = {pos.x, pos.y, (lv_coord_t)(pos.x + img_w - 1), (lv_coord_t)(pos.y + img_h - 1)};
    /* Only an image that reaches over the rounded edge needs the corner mask. */
    RadiusMask corners(coords, r, !_lv_area_is_in(&a, coords, r));
    draw_one(&a);
}

void draw_value(const lv_area_t *coords, const lv_area_t *clip, const lv_draw_rect_dsc_t *dsc)
{
    if (dsc->value_str == nullptr || dsc->value_opa <= LV_OPA_MIN)
        return;
    const char *str = dsc->value_str;
#if LV_USE_ARABIC_PERSIAN_CHARS
    /* Arabic and Persian letters joined before the text is measured. */
    str = _lv_txt_ap_shaped(str);
#endif
    const lv_font_t *font = dsc->value_font ? dsc->value_font : lv_theme_get_font_normal();
    lv_point_t s;
    // Measured with the font and spacing that are later copied into ld; if the two differed, the
    // aligned area would not fit the drawn text. LV_COORD_MAX as the width keeps lines from
    // wrapping.
    _lv_txt_get_size(&s, str, font, dsc->value_letter_space, dsc->value_line_space, LV_COORD_MAX,
                     LV_TXT_FLAG_NONE);
    lv_area_t txt = {0, 0, (lv_coord_t)(s.x - 1), (lv_coord_t)(s.y - 1)};
    lv_point_t p;
    // The text area starts at 0,0, and p is used as an offset from the top-left corner of coords,
    // to which the value offsets are added.
    _lv_area_align(coords, &txt, dsc->value_align, &p);
    lv_area_t a;
    a.x1 = (lv_coord_t)(coords->x1 + p.x + dsc->value_ofs_x);
    a.y1 = (lv_coord_t)(coords->y1 + p.y + dsc->value_ofs_y);
    a.x2 = (lv_coord_t)(a.x1 + s.x - 1);
    a.y2 = (lv_coord_t)(a.y1 + s.y - 1);
    lv_draw_label_dsc_t ld;
    lv_draw_label_dsc_init(&ld);
    ld.font = font;
    ld.letter_space = dsc->value_letter_space;
    ld.line_space = dsc->value_line_space;
    ld.color = dsc->value_color;
    ld.opa = dsc->value_opa;
    ld.blend_mode = dsc->value_blend_mode;
    // Gets the full clip rather than its intersection with coords, unlike the pattern, so
    // alignment or offsets can place the text outside the rectangle.
    lv_draw_label(&a, clip, &ld, str, nullptr);
}

} // namespace

// Writes the coverage of one row of a rounded rectangle, 0 outside to 255 inside. out needs x2 -
// x1 + 1 entries, with entry 0 for column x1, and is overwritten rather than multiplied. The span
// may extend past the rectangle, and radius is limited here, so callers can pass it unchecked.
void _lv_draw_rrect_row(const lv_area_t *a, lv_coord_t radius, lv_coord_t y, lv_coord_t x1, lv_coord_t x2,
                        lv_opa_t *out)
{
    int32_t n = x2 - x1 + 1;
    if (y < a->y1 || y > a->y2) {
        std::fill(out, out + n, (lv_opa_t)0);
        return;
    }
    lv_coord_t r = real_radius(a, radius);
    for (int32_t i = 0; i < n; i++) {
        lv_coord_t x = (lv_coord_t)(x1 + i);
        // Starts with square corners; the loops at the end replace only the columns inside the
        // corner bands.
        out[i] = (x < a->x1 || x > a->x2) ? 0 : 255;
    }
    if (r == 0 || !row_in_corner(a, r, y))
        return;
    float py = (float)y + 0.5f;
    // Chooses the top or bottom circle. For rows 0..99 and radius 10 the centres are at y = 10 and
    // y = 90, measured on pixel edges, so row 3 uses 10 and row 95 uses 90.
    float cy = py < a->y1 + r ? (float)(a->y1 + r) : (float)(a->y2 + 1 - r);
    float fr = (float)r;
    auto cov = [&](lv_coord_t x, float cx) {
        float d = std::hypot((float)x + 0.5f - cx, py - cy);
        // Coverage falls from 1 to 0 over one pixel across the circle. In the top-left corner at
        // 0,0 with radius 10, pixel (2, 3) is 9.92 from the centre, which gives about 0.575 and an
        // opacity of 146; pixel (3, 3) is fully covered and (0, 0) not at all.
        float v = fr - d + 0.5f;
        return (lv_opa_t)(v >= 1.0f ? 255 : v <= 0.0f ? 0 : (int)(v * 255.0f));
    };
    // The corner columns are limited to the requested span, so out is not written past its ends.
    // If the span misses the corner, the loop does not run.
    lv_coord_t lx2 = (lv_coord_t)LV_MATH_MIN(a->x1 + r - 1, x2);
    for (lv_coord_t x = LV_MATH_MAX(a->x1, x1); x <= lx2; x++)
        out[x - x1] = cov(x, (float)(a->x1 + r));
    // Mirrors the left side: for columns 0..99 and radius 10 this is 90..99, around a centre at x
    // = 90.
    lv_coord_t rx1 = (lv_coord_t)LV_MATH_MAX(a->x2 - r + 1, x1);
    for (lv_coord_t x = rx1; x <= LV_MATH_MIN(a->x2, x2); x++)
        out[x - x1] = cov(x, (float)(a->x2 + 1 - r));
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t *dsc)
{
    *dsc = lv_draw_rect_dsc_t{};
    dsc->bg_grad_color_stop = 0xFF;
    dsc->bg_opa = LV_OPA_COVER;
    dsc->bg_color = LV_COLOR_WHITE;
    dsc->bg_grad_color = LV_COLOR_BLACK;
    // Full opacity alone does not make a part visible: border, outline and shadow are also skipped
    // while their width is 0, and pattern and value while their pointer is null.
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_color = LV_COLOR_BLACK;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->pattern_opa = LV_OPA_COVER;
    dsc->pattern_font = nullptr;
    dsc->value_opa = LV_OPA_COVER;
    dsc->value_font = nullptr;
    dsc->outline_opa = LV_OPA_COVER;
    dsc->shadow_opa = LV_OPA_COVER;
}

void lv_draw_rect(const lv_area_t *coords, const lv_area_t *clip, const lv_draw_rect_dsc_t *dsc)
{
    // An empty or inverted rectangle draws nothing at all, not even its shadow or outline.
    if (lv_area_get_height(coords) < 1 || lv_area_get_width(coords) < 1)
        return;
    // Later parts paint over earlier ones, so the order of these calls matters. With border_post
    // set the border moves from below the value text to the very end, above the outline; the two
    // opposite tests make sure it is drawn once.
    draw_shadow(coords, clip, dsc);
    draw_bg(coords, clip, dsc);
    draw_pattern(coords, clip, dsc);
    if (!dsc->border_post)
        draw_border(coords, clip, dsc);
    draw_value(coords, clip, dsc);
    draw_outline(coords, clip, dsc);
    if (dsc->border_post)
        draw_border(coords, clip, dsc);
}

void lv_draw_px(const lv_point_t *point, const lv_area_t *clip_area, const lv_style_t *style)
{
    (void)style;
    // Both corners are inclusive, so repeating the point gives an area of exactly one pixel.
    lv_area_t a = {point->x, point->y, point->x, point->y};
    _lv_blend_fill(clip_area, &a, LV_COLOR_BLACK, nullptr, LV_DRAW_MASK_RES_FULL_COVER, LV_OPA_COVER,
                   LV_BLEND_MODE_NORMAL);
}
