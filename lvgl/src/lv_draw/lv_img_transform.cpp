/* Rotation and zoom. Each destination pixel centre is carried back into the source (inverse
 * turn around the pivot, inverse zoom) in 1/256 pixels; with anti-aliasing the four source
 * pixels around it are mixed, weighted by their share and opacity. A right angle and 100 %
 * zoom land exactly on source pixels, so such copies keep their colours exact. */
#include "lv_img_transform.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "../lv_misc/lv_log.h"
#include "lv_draw_blend.h"
#include "lv_img_cache.h"

namespace {

constexpr int32_t kSub = 256;    /* sub-pixel steps */
constexpr int32_t kOne = 65536;  /* 1.0 of the sine, cosine and inverse zoom */

// Scratch memory kept between draws, one set per thread. The two row buffers grow together, so
// checking the size of one covers both. A transform that reads from decoded stays valid only until
// the next image is decoded into it on the same thread.
thread_local std::vector<lv_color_t> row_colors;
thread_local std::vector<lv_opa_t> row_opa;
thread_local std::vector<uint8_t> decoded;

// Reads one source pixel as colour and opacity. Outside the source it returns false and leaves
// both outputs untouched, which lets mix_four ask for neighbours beyond the edge.
bool fetch(const lv_img_transform_dsc_t *t, int32_t x, int32_t y, lv_color_t *c, lv_opa_t *a)
{
    if (x < 0 || y < 0 || x >= t->cfg.src_w || y >= t->cfg.src_h)
        return false;
    auto *d = static_cast<const uint8_t *>(t->cfg.src);
    size_t i = (size_t)y * (size_t)t->cfg.src_w + (size_t)x;
    switch (t->cfg.cf) {
    case LV_IMG_CF_TRUE_COLOR:
        std::memcpy(c, d + i * 2, 2);
        *a = LV_OPA_COVER;
        return true;
    case LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED:
        std::memcpy(c, d + i * 2, 2);
        *a = c->full == LV_COLOR_TRANSP.full ? LV_OPA_TRANSP : LV_OPA_COVER;
        return true;
    case LV_IMG_CF_TRUE_COLOR_ALPHA:
        // Three-byte pixels can start at odd addresses, so the colour is copied bytewise and not
        // read through a 16-bit pointer.
        std::memcpy(c, d + i * 3, 2);
        *a = d[i * 3 + 2];
        return true;
    default: {
        auto *img = const_cast<lv_img_dsc_t *>(&t->tmp.img_dsc);
        // Alpha-only pixels hold no colour of their own and take the configured one. This test and
        // the indexed one below rely on the formats of each family being consecutive in the enum.
        bool alpha_only = t->cfg.cf >= LV_IMG_CF_ALPHA_1BIT && t->cfg.cf <= LV_IMG_CF_ALPHA_8BIT;
        *c = alpha_only ? t->cfg.color : lv_img_buf_get_px_color(img, (lv_coord_t)x, (lv_coord_t)y, t->cfg.color);
        *a = lv_img_buf_get_px_alpha(img, (lv_coord_t)x, (lv_coord_t)y);
        if (t->cfg.cf >= LV_IMG_CF_INDEXED_1BIT && t->cfg.cf <= LV_IMG_CF_INDEXED_8BIT) {
            /* The palette entry carries the opacity. */
            uint8_t bits = lv_img_cf_get_px_size(t->cfg.cf);
            uint32_t row = ((uint32_t)t->cfg.src_w * bits + 7) >> 3;
            // The palette takes 4 << bits bytes and each row starts on a whole byte. With 2 bits
            // and width 5, a row is 2 bytes; pixel (3, 1) is at bit 22, so its index is the lowest
            // two bits of d[16 + 2].
            uint32_t bit = (uint32_t)y * row * 8 + (uint32_t)x * bits;
            uint8_t idx = (uint8_t)((d[(4u << bits) + (bit >> 3)] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1));
            *a = d[idx * 4 + 3];
        }
        return true;
    }
    }
}

/* Source position (1/256 pixels) of the centre of destination pixel (x, y). */
void source_pos(const lv_img_transform_dsc_t *t, lv_coord_t x, lv_coord_t y, int64_t *sx, int64_t *sy)
{
    int64_t px = (int64_t)t->cfg.pivot_x * kSub, py = (int64_t)t->cfg.pivot_y * kSub;
    // The half step aims at the pixel's centre. With pivot (0, 0) and angle 900, destination (-1,
    // 0) gives dx = -128 and dy = 128, which turns back to (128, 128), the centre of source pixel
    // (0, 0).
    int64_t dx = (int64_t)x * kSub + kSub / 2 - px, dy = (int64_t)y * kSub + kSub / 2 - py;
    int64_t rx = (dx * t->tmp.cosma + dy * t->tmp.sinma) / kOne;
    int64_t ry = (dy * t->tmp.cosma - dx * t->tmp.sinma) / kOne;
    *sx = px + rx * t->tmp.zoom_inv / kOne;
    *sy = py + ry * t->tmp.zoom_inv / kOne;
}

// Rounds down, where plain division rounds towards zero: -1 / 256 gives -1 here, not 0. mix_four
// needs this left of and above the first pixel centre. b must be positive.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Mixes the four source pixels whose centres surround the position and stores the result in
// t->res. It returns true even when the mix is fully transparent.
bool mix_four(lv_img_transform_dsc_t *t, int64_t sx, int64_t sy)
{
    // Measures from pixel centres instead of pixel corners. Position 448 becomes 320, which is x0
    // = 1 with fx = 64, so pixel 1 gets 192 parts and pixel 2 gets 64. An exact centre such as 384
    // gives fx = 0 and uses pixel 1 alone.
    sx -= kSub / 2;
    sy -= kSub / 2;
    auto x0 = (int32_t)floor_div(sx, kSub), y0 = (int32_t)floor_div(sy, kSub);
    auto fx = (int32_t)(sx - (int64_t)x0 * kSub), fy = (int32_t)(sy - (int64_t)y0 * kSub);
    // The four weights add up to 65536, the divisor of the opacity below.
    const int32_t w[4] = {(kSub - fx) * (kSub - fy), fx * (kSub - fy), (kSub - fx) * fy, fx * fy};
    const int32_t ox[4] = {0, 1, 0, 1}, oy[4] = {0, 0, 1, 1};
    int64_t sum_a = 0, r = 0, g = 0, b = 0;
    lv_color_t any = t->cfg.color;
    for (int k = 0; k < 4; k++) {
        lv_color_t c;
        lv_opa_t a;
        // A neighbour outside the source adds nothing, yet the opacity is still divided by the
        // full weight, so edges fade out: an opaque pixel with half its weight outside ends at
        // opacity 127.
        if (w[k] == 0 || !fetch(t, x0 + ox[k], y0 + oy[k], &c, &a))
            continue;
        // Colours are weighted by opacity as well, so the hidden colour of a transparent neighbour
        // does not tint the result.
        int64_t wa = (int64_t)w[k] * a;
        sum_a += wa;
        r += wa * c.ch.red;
        g += wa * c.ch.green;
        b += wa * c.ch.blue;
        any = c;
    }
    t->res.opa = (lv_opa_t)(sum_a / (kSub * kSub));
    // With no opacity there is nothing to divide by, so the colour is simply that of the last
    // pixel read, or the configured one if none was.
    if (sum_a == 0) {
        t->res.color = any;
        return true;
    }
    // Adding half the divisor rounds to the nearest channel value.
    t->res.color.ch.red = (uint16_t)((r + sum_a / 2) / sum_a);
    t->res.color.ch.green = (uint16_t)((g + sum_a / 2) / sum_a);
    t->res.color.ch.blue = (uint16_t)((b + sum_a / 2) / sum_a);
    return true;
}

/* The pixels of an opened image in a form the transform reads directly. */
bool source_of(const lv_img_decoder_dsc_t *dd, lv_img_transform_dsc_t *t)
{
    lv_img_cf_t cf = dd->header.cf;
    int32_t w = dd->header.w, h = dd->header.h;
    /* The pack decoder's raw formats are the true-colour layouts (with and without alpha). */
    if (cf == LV_IMG_CF_RAW)
        cf = LV_IMG_CF_TRUE_COLOR;
    else if (cf == LV_IMG_CF_RAW_ALPHA)
        cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    // These layouts are used in place, without a copy, so the opened image must outlive the
    // transform.
    if (dd->img_data && (cf == LV_IMG_CF_TRUE_COLOR || cf == LV_IMG_CF_TRUE_COLOR_ALPHA ||
                         cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED)) {
        t->cfg.src = dd->img_data;
        t->cfg.cf = cf;
        return true;
    }
    /* Any other image is decoded whole, line by line, into colour + alpha. */
    decoded.resize((size_t)w * h * LV_IMG_PX_SIZE_ALPHA_BYTE);
    for (int32_t y = 0; y < h; y++) {
        if (lv_img_decoder_read_line(const_cast<lv_img_decoder_dsc_t *>(dd), 0, (lv_coord_t)y, (lv_coord_t)w,
                                     decoded.data() + (size_t)y * w * LV_IMG_PX_SIZE_ALPHA_BYTE) != LV_RES_OK)
            return false;
    }
    t->cfg.src = decoded.data();
    t->cfg.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    return true;
}

} // namespace

// Derives the per-pixel constants from cfg. It must run after all cfg fields are final, including
// the src and cf that source_of replaces, because it copies them into tmp.
void _lv_img_buf_transform_init(lv_img_transform_dsc_t *dsc)
{
    // The angle is in tenths of a degree. Rounding makes right angles exact: 900 gives a sine of
    // 65536 and a cosine of 0.
    double rad = dsc->cfg.angle * M_PI / 1800.0;
    dsc->tmp.sinma = (int32_t)std::lround(std::sin(rad) * kOne);
    dsc->tmp.cosma = (int32_t)std::lround(std::cos(rad) * kOne);
    uint16_t zoom = dsc->cfg.zoom == 0 ? 1 : dsc->cfg.zoom;
    // The inverse is stored because drawing goes from destination to source: zoom 512 gives 32768,
    // half a source pixel per drawn pixel. Zoom 0 was raised to 1 above to avoid dividing by zero.
    dsc->tmp.zoom_inv = (int32_t)(((int64_t)LV_IMG_ZOOM_NONE * kOne) / zoom);
    dsc->tmp.img_dsc = lv_img_dsc_t{};
    dsc->tmp.img_dsc.header.cf = dsc->cfg.cf;
    dsc->tmp.img_dsc.header.w = (uint32_t)dsc->cfg.src_w;
    dsc->tmp.img_dsc.header.h = (uint32_t)dsc->cfg.src_h;
    dsc->tmp.img_dsc.data = static_cast<const uint8_t *>(dsc->cfg.src);
    dsc->tmp.chroma_keyed = lv_img_cf_is_chroma_keyed(dsc->cfg.cf) ? 1 : 0;
    dsc->tmp.has_alpha = lv_img_cf_has_alpha(dsc->cfg.cf) ? 1 : 0;
    dsc->tmp.native_color = dsc->cfg.cf == LV_IMG_CF_TRUE_COLOR || dsc->cfg.cf == LV_IMG_CF_TRUE_COLOR_ALPHA ||
                            dsc->cfg.cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED;
    dsc->res.color = dsc->cfg.color;
    dsc->res.opa = LV_OPA_TRANSP;
}

// x and y are relative to the untransformed top left corner and may be negative. On false, the
// opacity is transparent and the colour must not be used.
bool _lv_img_buf_transform(lv_img_transform_dsc_t *dsc, lv_coord_t x, lv_coord_t y)
{
    if (dsc->cfg.src == nullptr) {
        dsc->res.opa = LV_OPA_TRANSP;
        return false;
    }
    int64_t sx, sy;
    source_pos(dsc, x, y, &sx, &sy);
    /* Only pixels whose centre falls on the source image are drawn. */
    if (sx < 0 || sy < 0 || sx >= (int64_t)dsc->cfg.src_w * kSub || sy >= (int64_t)dsc->cfg.src_h * kSub) {
        dsc->res.opa = LV_OPA_TRANSP;
        return false;
    }
    if (dsc->cfg.antialias)
        return mix_four(dsc, sx, sy);
    // Plain division is enough here, as the check above has ruled out negative positions.
    return fetch(dsc, (int32_t)(sx / kSub), (int32_t)(sy / kSub), &dsc->res.color, &dsc->res.opa);
}

// Gives the box enclosing the turned and zoomed picture, relative to its untransformed top left
// corner, with inclusive ends.
void _lv_img_buf_get_transformed_area(lv_area_t *res, lv_coord_t w, lv_coord_t h, int16_t angle, uint16_t zoom,
                                      const lv_point_t *pivot)
{
    if (angle == 0 && zoom == LV_IMG_ZOOM_NONE) {
        *res = {0, 0, (lv_coord_t)(w - 1), (lv_coord_t)(h - 1)};
        return;
    }
    double rad = angle * M_PI / 1800.0, z = (zoom == 0 ? 1 : zoom) / 256.0;
    double s = std::sin(rad), c = std::cos(rad);
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    // The corners are the outer edges 0 and w, not the last pixel w - 1, so the box covers whole
    // pixels.
    for (const double cx : {0.0, (double)w}) {
        for (const double cy : {0.0, (double)h}) {
            double dx = (cx - pivot->x) * z, dy = (cy - pivot->y) * z;
            double x = pivot->x + dx * c - dy * s, y = pivot->y + dx * s + dy * c;
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
    }
    /* Rounding noise of the turn must not add a row or column. */
    constexpr double kEps = 1e-6;
    // A 4 x 2 picture turned by 900 around (0, 0) spans x from -2 to 0 and y from 0 to 4, which
    // gives columns -2 to -1 and rows 0 to 3.
    res->x1 = (lv_coord_t)std::floor(xmin + kEps);
    res->y1 = (lv_coord_t)std::floor(ymin + kEps);
    res->x2 = (lv_coord_t)(std::ceil(xmax - kEps) - 1);
    res->y2 = (lv_coord_t)(std::ceil(ymax - kEps) - 1);
}

void _lv_draw_img_transformed(const lv_area_t *coords, const lv_area_t *clip, const void *src,
                              const lv_draw_img_dsc_t *dsc)
{
    lv_img_cache_entry_t *e = _lv_img_cache_open(src, dsc->recolor);
    if (e == nullptr)
        return;
    const lv_img_decoder_dsc_t *dd = &e->dec_dsc;
    lv_coord_t w = (lv_coord_t)dd->header.w, h = (lv_coord_t)dd->header.h;
    lv_area_t area;
    _lv_img_buf_get_transformed_area(&area, w, h, (int16_t)dsc->angle, dsc->zoom, &dsc->pivot);
    lv_area_move(&area, coords->x1, coords->y1);
    lv_area_t draw;
    // Clipping comes before source_of, so a picture out of view is not decoded line by line.
    if (!_lv_area_intersect(&draw, &area, clip))
        return;
    lv_img_transform_dsc_t t{};
    t.cfg.src_w = w;
    t.cfg.src_h = h;
    t.cfg.pivot_x = dsc->pivot.x;
    t.cfg.pivot_y = dsc->pivot.y;
    t.cfg.angle = (int16_t)dsc->angle;
    t.cfg.zoom = dsc->zoom;
    t.cfg.color = dsc->recolor;
    t.cfg.antialias = dsc->antialias;
    if (!source_of(dd, &t)) {
        LV_LOG_WARN("Image draw: the image cannot be read for the transform");
        return;
    }
    _lv_img_buf_transform_init(&t);
    int32_t n = lv_area_get_width(&draw);
    if ((int32_t)row_colors.size() < n) {
        row_colors.resize((size_t)n);
        row_opa.resize((size_t)n);
    }
    bool recolor = dsc->recolor_opa > LV_OPA_MIN;
    for (lv_coord_t y = draw.y1; y <= draw.y2; y++) {
        bool any = false;
        for (int32_t i = 0; i < n; i++) {
            // The transform wants picture coordinates, so the screen position of the corner is
            // taken off again.
            if (_lv_img_buf_transform(&t, (lv_coord_t)(draw.x1 + i - coords->x1), (lv_coord_t)(y - coords->y1))) {
                row_colors[(size_t)i] = recolor ? lv_color_mix(dsc->recolor, t.res.color, dsc->recolor_opa) : t.res.color;
                row_opa[(size_t)i] = t.res.opa;
                any |= t.res.opa > LV_OPA_MIN;
            } else {
                // Only the opacity is reset; the colour slot may still hold a value from an
                // earlier row.
                row_opa[(size_t)i] = LV_OPA_TRANSP;
            }
        }
        if (!any)
            continue;
        lv_area_t row = {draw.x1, y, draw.x2, y};
        // The changed-mask result makes the blend use the opacity of each pixel, with dsc->opa
        // applied on top.
        _lv_blend_map(&draw, &row, row_colors.data(), row_opa.data(), LV_DRAW_MASK_RES_CHANGED, dsc->opa,
                      dsc->blend_mode);
    }
}
