/* Images through the cache; true-colour rows are copied straight into the buffer. */
#include "lv_draw_img.h"

#include <cstring>
#include <vector>

#include "../lv_misc/lv_log.h"
#include "lv_draw_blend.h"
#include "lv_img_cache.h"
#include "lv_img_transform.h"

namespace {

// Scratch for one row of the visible width, filled by lv_draw_img. The three vectors grow together
// and keep their size between calls.
thread_local std::vector<lv_color_t> row_colors;
thread_local std::vector<lv_opa_t> row_mask;
thread_local std::vector<uint8_t> row_raw;

} // namespace

// The value-initialisation clears angle, pivot, recolor_opa and blend_mode, so a fresh descriptor
// draws without rotation or recolouring.
void lv_draw_img_dsc_init(lv_draw_img_dsc_t *dsc)
{
    *dsc = lv_draw_img_dsc_t{};
    dsc->recolor = LV_COLOR_BLACK;
    dsc->opa = LV_OPA_COVER;
    dsc->zoom = LV_IMG_ZOOM_NONE;
    dsc->antialias = LV_ANTIALIAS;
}

// Rotated or zoomed images go to the transform code. Others are clipped to coords, mask and the
// picture's real size, then take the cheapest route their format permits: one blend for the whole
// picture, one per row from the source pixels, or one per row through row_colors and row_mask.
void lv_draw_img(const lv_area_t *coords, const lv_area_t *mask, const void *src, const lv_draw_img_dsc_t *dsc)
{
    if (src == nullptr) {
        LV_LOG_WARN("Image draw: src is NULL");
        return;
    }
    if (dsc->opa <= LV_OPA_MIN)
        return;
    if (dsc->angle != 0 || dsc->zoom != LV_IMG_ZOOM_NONE) {
        _lv_draw_img_transformed(coords, mask, src, dsc);
        return;
    }
    lv_area_t clip;
    if (!_lv_area_intersect(&clip, coords, mask))
        return;
    lv_img_cache_entry_t *e = _lv_img_cache_open(src, dsc->recolor);
    if (e == nullptr)
        return;
    const lv_img_decoder_dsc_t *dd = &e->dec_dsc;
    lv_img_cf_t cf = dd->header.cf;
    bool alpha = lv_img_cf_has_alpha(cf);
    bool chroma = cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED || cf == LV_IMG_CF_RAW_CHROMA_KEYED;
    int32_t img_w = dd->header.w;
    int32_t img_h = dd->header.h;
    /* Only the part the image really covers. */
    lv_area_t img_area = {coords->x1, coords->y1, (lv_coord_t)(coords->x1 + img_w - 1), (lv_coord_t)(coords->y1 + img_h - 1)};
    if (!_lv_area_intersect(&clip, &clip, &img_area))
        return;
    int32_t w = lv_area_get_width(&clip);
    // row_colors stands for the size of all three, so they must be resized together. row_raw takes
    // three bytes a pixel because decoder lines are read as colour plus alpha.
    if ((int32_t)row_colors.size() < w) {
        row_colors.resize((size_t)w);
        row_mask.resize((size_t)w);
        row_raw.resize((size_t)w * 3);
    }
    bool recolor = dsc->recolor_opa > LV_OPA_MIN;
    if (dd->img_data && alpha && !chroma && !recolor && _lv_blend_is_direct(dsc->opa, dsc->blend_mode)) {
        /* A decoded picture with alpha: blended straight from its pixels. */
        _lv_blend_map_alpha(&clip, &img_area, dd->img_data);
        return;
    }
    // The blend reads whole lv_color_t values through a cast pointer, so unaligned data has to go
    // row by row below.
    bool aligned = reinterpret_cast<uintptr_t>(dd->img_data) % alignof(lv_color_t) == 0;
    if (dd->img_data && aligned && !alpha && !chroma && !recolor && _lv_blend_is_direct(dsc->opa, dsc->blend_mode)) {
        /* Plain true colour: every row copied in one blend. */
        _lv_blend_map(&clip, &img_area, reinterpret_cast<const lv_color_t *>(dd->img_data), nullptr,
                      LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
        return;
    }
    uint32_t px_size = alpha ? LV_IMG_PX_SIZE_ALPHA_BYTE : 2;
    for (lv_coord_t y = clip.y1; y <= clip.y2; y++) {
        // Source position of the first visible pixel. With coords->x1 = 10, clip.x1 = 14, sy = 2
        // and a 20 pixel wide image, sx is 4 and a two-byte format starts at byte (40 + 4) * 2 =
        // 88.
        int32_t sy = y - coords->y1;
        int32_t sx = clip.x1 - coords->x1;
        const uint8_t *px;
        if (dd->img_data) {
            px = dd->img_data + ((size_t)sy * img_w + sx) * px_size;
        } else {
            // Without decoded data the decoder supplies just the visible part of the line. A
            // failed read ends the drawing, and rows already blended stay.
            if (lv_img_decoder_read_line(const_cast<lv_img_decoder_dsc_t *>(dd), (lv_coord_t)sx, (lv_coord_t)sy,
                                         (lv_coord_t)w, row_raw.data()) != LV_RES_OK)
                return;
            px = row_raw.data();
            // Decoder lines carry an alpha byte whatever the header's format says, so the pixel
            // loop must switch to that layout.
            px_size = LV_IMG_PX_SIZE_ALPHA_BYTE;
            alpha = true;
        }
        lv_area_t row = {clip.x1, y, clip.x2, y};
        if (!alpha && !chroma && !recolor) {
            /* Straight from the image row (copied first only when it is not aligned). */
            const lv_color_t *src = reinterpret_cast<const lv_color_t *>(px);
            if (reinterpret_cast<uintptr_t>(px) % alignof(lv_color_t) != 0) {
                std::memcpy(row_colors.data(), px, (size_t)w * 2);
                src = row_colors.data();
            }
            _lv_blend_map(&clip, &row, src, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
            continue;
        }
        for (int32_t i = 0; i < w; i++) {
            lv_color_t c;
            // Copied bytewise because a three-byte pixel can start at an odd address.
            std::memcpy(&c, px + (size_t)i * px_size, 2);
            lv_opa_t a = alpha ? px[(size_t)i * px_size + 2] : (lv_opa_t)LV_OPA_COVER;
            // The key is compared with the stored colour, so this has to come before recolouring
            // changes c.
            if (chroma && c.full == LV_COLOR_TRANSP.full)
                a = LV_OPA_TRANSP;
            if (recolor)
                c = lv_color_mix(dsc->recolor, c, dsc->recolor_opa);
            row_colors[(size_t)i] = c;
            row_mask[(size_t)i] = a;
        }
        _lv_blend_map(&clip, &row, row_colors.data(), row_mask.data(), LV_DRAW_MASK_RES_CHANGED, dsc->opa,
                      dsc->blend_mode);
    }
}
