/* Blending into the draw buffer. Full opacity copies the colour exactly: the video colour
 * key must survive drawing untouched. */
#include "lv_draw_blend.h"

#include <algorithm>
#include <cstring>

#include "../lv_core/lv_refr.h"
#include "lv_draw_mask.h"
#include "lv_img_buf.h"

#include <vector>

namespace {

// The masks stay registered during the nested blend, so the mask count alone would send it into
// blend_masked again without end. This flag lets it through to the pixel loops.
bool masking = false; /* inside a masked blend: the rows are already masked */

struct Target {
    lv_color_t *buf;
    lv_area_t area; /* screen coordinates of the buffer */
    // Counted in pixels, not bytes, and equal to the width of area.
    int32_t stride;
    lv_disp_drv_t *drv; /* its set_px_cb, when given, writes every pixel */
};

// Fails when no display is being refreshed or it has no active buffer; the callers then draw
// nothing. The target is filled in just on success.
bool get_target(Target *t)
{
    lv_disp_t *d = _lv_refr_get_disp_refreshing();
    if (d == nullptr)
        return false;
    lv_disp_buf_t *vdb = lv_disp_get_buf(d);
    if (vdb == nullptr || vdb->buf_act == nullptr)
        return false;
    t->buf = static_cast<lv_color_t *>(vdb->buf_act);
    t->area = vdb->area;
    t->stride = lv_area_get_width(&vdb->area);
    t->drv = &d->driver;
    return true;
}

/* Buffers in another pixel format are written through the driver, pixel by pixel; opa(i, y)
 * gives the opacity of pixel i of row y (screen coordinates), colour(i, y) its colour. */
template <typename Opa, typename Colour> void blend_set_px(const Target &t, const lv_area_t &draw, Opa opa, Colour colour)
{
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        for (lv_coord_t x = draw.x1; x <= draw.x2; x++) {
            // Pixels below LV_OPA_MIN are skipped, so the driver isn't called for them. It gets
            // coordinates relative to the buffer, hence the subtraction of the area's corner.
            lv_opa_t o = opa(x, y);
            if (o >= LV_OPA_MIN)
                t.drv->set_px_cb(t.drv, reinterpret_cast<uint8_t *>(t.buf), (lv_coord_t)t.stride,
                                 (lv_coord_t)(x - t.area.x1), (lv_coord_t)(y - t.area.y1), colour(x, y), o);
        }
    }
}

lv_color_t blend_px(lv_color_t fg, lv_color_t bg, lv_opa_t opa, lv_blend_mode_t mode)
{
    if (mode == LV_BLEND_MODE_NORMAL)
        return opa >= LV_OPA_MAX ? fg : lv_color_mix(fg, bg, opa);
    lv_color_t r;
    // Any mode other than normal or additive is treated as subtractive.
    int sign = mode == LV_BLEND_MODE_ADDITIVE ? 1 : -1;
    // The limits are those of 5, 6 and 5 bit channels. The sum is made in int so that it can leave
    // the range before clamping: 20 + 15 = 35 becomes 31, and 10 - 15 = -5 becomes 0.
    r.ch.red = (uint16_t)std::clamp((int)bg.ch.red + sign * (int)fg.ch.red, 0, 31);
    r.ch.green = (uint16_t)std::clamp((int)bg.ch.green + sign * (int)fg.ch.green, 0, 63);
    r.ch.blue = (uint16_t)std::clamp((int)bg.ch.blue + sign * (int)fg.ch.blue, 0, 31);
    return opa >= LV_OPA_MAX ? r : lv_color_mix(r, bg, opa);
}

/* Normal blending at full opacity through a mask: what text, icons and anti-aliased edges
 * draw. The same result as blend_px, kept inline for the per-pixel loop. */
inline void blend_masked_px(lv_color_t *dst, lv_color_t fg, lv_opa_t mask)
{
    if (mask >= LV_OPA_MAX)
        *dst = fg;
    else if (mask >= LV_OPA_MIN)
        *dst = lv_color_mix(fg, *dst, mask);
}

// Combines two opacities. Full cover on one side returns the other unchanged, because the shift
// divides by 256 and would lose a little: 255 * 128 >> 8 is 127, not 128. For two partial values,
// 128 and 128 give 64.
inline lv_opa_t scale_opa(lv_opa_t mask, lv_opa_t opa)
{
    if (opa >= LV_OPA_MAX)
        return mask;
    if (mask >= LV_OPA_MAX)
        return opa;
    return (lv_opa_t)(((uint16_t)mask * opa) >> 8);
}

} // namespace

namespace {

// Kept between calls to spare an allocation per blend. The nested blend must not resize it, since
// it reads its mask from this storage.
thread_local std::vector<lv_opa_t> masked_row;

/* With active masks every row gets its own coverage first, then goes the plain way. */
template <typename RowBlend>
void blend_masked(const lv_area_t *clip, const lv_area_t *area, const lv_opa_t *mask, lv_draw_mask_res_t mask_res,
                  RowBlend blend_row)
{
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, clip, area))
        return;
    // The width of the whole area, not of the clipped part, because the caller's mask is laid out
    // in rows of that width.
    int32_t w = lv_area_get_width(area);
    if ((int32_t)masked_row.size() < w)
        masked_row.resize((size_t)w);
    bool use_mask = mask != nullptr && mask_res != LV_DRAW_MASK_RES_FULL_COVER;
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        lv_opa_t *m = masked_row.data();
        // Refilled for each row, as lv_draw_mask_apply changes the coverage in place. Without a
        // mask of its own the row starts fully covered.
        for (int32_t i = 0; i < w; i++)
            m[i] = use_mask ? mask[(y - area->y1) * w + i] : (lv_opa_t)LV_OPA_COVER;
        if (lv_draw_mask_apply(m, area->x1, y, (lv_coord_t)w) == LV_DRAW_MASK_RES_TRANSP)
            continue;
        // The row area keeps the full width and starts at this y, so m[0] belongs to area->x1 and
        // the nested blend finds its row offset to be 0. Clipping is passed separately.
        lv_area_t row_area = {area->x1, y, area->x2, y};
        lv_area_t row_clip = {draw.x1, y, draw.x2, y};
        // The last argument is where this row starts in a map of the area's size: the third row of
        // a 10 pixel wide area starts at 20.
        blend_row(&row_clip, &row_area, m, (int32_t)(y - area->y1) * w);
    }
}

} // namespace

void _lv_blend_fill(const lv_area_t *clip_area, const lv_area_t *fill_area, lv_color_t color, const lv_opa_t *mask,
                    lv_draw_mask_res_t mask_res, lv_opa_t opa, lv_blend_mode_t mode)
{
    if (opa < LV_OPA_MIN || mask_res == LV_DRAW_MASK_RES_TRANSP)
        return;
    // With masks registered, the call splits into rows and comes back here once per visible row
    // with the combined coverage as its mask.
    if (lv_draw_mask_get_cnt() > 0 && !masking) {
        masking = true;
        blend_masked(clip_area, fill_area, mask, mask_res,
                     [&](const lv_area_t *c, const lv_area_t *a, const lv_opa_t *m, int32_t) {
                         // LV_DRAW_MASK_RES_CHANGED makes the nested call read m; with full cover
                         // it would ignore the mask.
                         _lv_blend_fill(c, a, color, m, LV_DRAW_MASK_RES_CHANGED, opa, mode);
                     });
        masking = false;
        return;
    }
    Target t;
    if (!get_target(&t))
        return;
    lv_area_t draw;
    // Cut to the clip first and then to the buffer, so the row pointers below stay inside the
    // buffer.
    if (!_lv_area_intersect(&draw, clip_area, fill_area) || !_lv_area_intersect(&draw, &draw, &t.area))
        return;
    int32_t mask_w = lv_area_get_width(fill_area);
    bool use_mask = mask != nullptr && mask_res != LV_DRAW_MASK_RES_FULL_COVER;
    if (t.drv->set_px_cb) {
        blend_set_px(
            t, draw,
            [&](lv_coord_t x, lv_coord_t y) {
                return use_mask ? scale_opa(mask[(y - fill_area->y1) * mask_w + (x - fill_area->x1)], opa) : opa;
            },
            [&](lv_coord_t, lv_coord_t) { return color; });
        return;
    }
    for (int32_t y = draw.y1; y <= draw.y2; y++) {
        // For a 320 pixel wide buffer whose area starts at (0, 40), screen pixel (10, 42) is at 2
        // * 320 + 10 = 650.
        lv_color_t *row = t.buf + (y - t.area.y1) * t.stride + (draw.x1 - t.area.x1);
        int32_t n = draw.x2 - draw.x1 + 1;
        if (!use_mask) {
            if (opa >= LV_OPA_MAX && mode == LV_BLEND_MODE_NORMAL) {
                lv_color_fill(row, color, (uint32_t)n);
            } else if (mode == LV_BLEND_MODE_NORMAL) {
                for (int32_t i = 0; i < n; i++)
                    row[i] = lv_color_mix(color, row[i], opa);
            } else {
                for (int32_t i = 0; i < n; i++)
                    row[i] = blend_px(color, row[i], opa, mode);
            }
            continue;
        }
        // The mask is indexed from the corner of fill_area, so the part cut off on the left has to
        // be skipped here.
        const lv_opa_t *m = mask + (y - fill_area->y1) * mask_w + (draw.x1 - fill_area->x1);
        if (opa >= LV_OPA_MAX && mode == LV_BLEND_MODE_NORMAL) {
            for (int32_t i = 0; i < n; i++)
                blend_masked_px(&row[i], color, m[i]);
            continue;
        }
        for (int32_t i = 0; i < n; i++) {
            // Mask and opacity are joined before the threshold test, so a pixel can drop out
            // although both values alone are visible.
            lv_opa_t o = scale_opa(m[i], opa);
            if (o < LV_OPA_MIN)
                continue;
            row[i] = blend_px(color, row[i], o, mode);
        }
    }
}

void _lv_blend_map(const lv_area_t *clip_area, const lv_area_t *map_area, const lv_color_t *map_buf,
                   const lv_opa_t *mask, lv_draw_mask_res_t mask_res, lv_opa_t opa, lv_blend_mode_t mode)
{
    if (opa < LV_OPA_MIN || mask_res == LV_DRAW_MASK_RES_TRANSP)
        return;
    if (lv_draw_mask_get_cnt() > 0 && !masking) {
        masking = true;
        blend_masked(clip_area, map_area, mask, mask_res,
                     [&](const lv_area_t *c, const lv_area_t *a, const lv_opa_t *m, int32_t ofs) {
                         // The nested call sees a one-row area, so the map pointer has to move on
                         // to that row; m already starts there.
                         _lv_blend_map(c, a, map_buf + ofs, m, LV_DRAW_MASK_RES_CHANGED, opa, mode);
                     });
        masking = false;
        return;
    }
    Target t;
    if (!get_target(&t))
        return;
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, clip_area, map_area) || !_lv_area_intersect(&draw, &draw, &t.area))
        return;
    int32_t map_w = lv_area_get_width(map_area);
    bool use_mask = mask != nullptr && mask_res != LV_DRAW_MASK_RES_FULL_COVER;
    // One index serves both the map and the mask, as both cover map_area row by row.
    auto at = [&](lv_coord_t x, lv_coord_t y) { return (y - map_area->y1) * map_w + (x - map_area->x1); };
    if (t.drv->set_px_cb) {
        blend_set_px(
            t, draw, [&](lv_coord_t x, lv_coord_t y) { return use_mask ? scale_opa(mask[at(x, y)], opa) : opa; },
            [&](lv_coord_t x, lv_coord_t y) { return map_buf[at(x, y)]; });
        return;
    }
    for (int32_t y = draw.y1; y <= draw.y2; y++) {
        lv_color_t *row = t.buf + (y - t.area.y1) * t.stride + (draw.x1 - t.area.x1);
        int32_t off = (y - map_area->y1) * map_w + (draw.x1 - map_area->x1);
        const lv_color_t *src = map_buf + off;
        int32_t n = draw.x2 - draw.x1 + 1;
        if (opa >= LV_OPA_MAX && mode == LV_BLEND_MODE_NORMAL) {
            // An unmasked, opaque row is copied as it is, without any mixing.
            if (!use_mask)
                std::copy(src, src + n, row);
            else
                for (int32_t i = 0; i < n; i++)
                    blend_masked_px(&row[i], src[i], mask[off + i]);
            continue;
        }
        for (int32_t i = 0; i < n; i++) {
            lv_opa_t o = use_mask ? scale_opa(mask[off + i], opa) : opa;
            if (o < LV_OPA_MIN)
                continue;
            row[i] = blend_px(src[i], row[i], o, mode);
        }
    }
}

// True when a blend would write straight into the buffer: opaque, normal mode, no masks and no
// pixel callback in the driver.
bool _lv_blend_is_direct(lv_opa_t opa, lv_blend_mode_t mode)
{
    if (opa < LV_OPA_MAX || mode != LV_BLEND_MODE_NORMAL || masking || lv_draw_mask_get_cnt() > 0)
        return false;
    Target t;
    // get_target must come first, because t.drv is not set when it fails.
    return get_target(&t) && t.drv->set_px_cb == nullptr;
}

void _lv_blend_map_alpha(const lv_area_t *clip_area, const lv_area_t *map_area, const uint8_t *map_px)
{
    Target t;
    // Draws nothing at all when direct writing isn't possible, so callers should ask
    // _lv_blend_is_direct first and have another way ready.
    if (!_lv_blend_is_direct(LV_OPA_COVER, LV_BLEND_MODE_NORMAL) || !get_target(&t))
        return;
    lv_area_t draw;
    if (!_lv_area_intersect(&draw, clip_area, map_area) || !_lv_area_intersect(&draw, &draw, &t.area))
        return;
    constexpr size_t kPx = LV_IMG_PX_SIZE_ALPHA_BYTE;
    int32_t map_w = lv_area_get_width(map_area);
    int32_t n = draw.x2 - draw.x1 + 1;
    for (int32_t y = draw.y1; y <= draw.y2; y++) {
        lv_color_t *row = t.buf + (y - t.area.y1) * t.stride + (draw.x1 - t.area.x1);
        // The pixel index is scaled to bytes: at three bytes per pixel, row 2, column 4 of a 10
        // pixel wide map is pixel 24, byte 72.
        const uint8_t *src = map_px + ((size_t)(y - map_area->y1) * map_w + (draw.x1 - map_area->x1)) * kPx;
        for (int32_t i = 0; i < n; i++, src += kPx) {
            lv_color_t c;
            // Copied bytewise because a packed pixel may start at an address that isn't aligned
            // for lv_color_t.
            std::memcpy(&c, src, sizeof(c));
            // The byte after the colour is the pixel's alpha and is used as its mask value.
            blend_masked_px(&row[i], c, src[sizeof(c)]);
        }
    }
}
