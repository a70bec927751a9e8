/*
 * Paints into a pixel buffer supplied by the caller and shows it as an image object whose source
 * is a descriptor kept in the object's own extension. lv_canvas_set_buffer has to come first:
 * until it sets a data pointer, the painting calls return without effect. Single pixels, fills,
 * copies, blurs and transforms go through the image buffer helpers or straight to memory, while
 * shapes, text and images go through draw_into, which points the normal renderer at the buffer for
 * the length of one callback. Painting ends in changed(), which makes the screen follow the new
 * pixels.
 */
#include "lv_canvas.h"

#include <cstring>
#include <vector>

#include "../lv_core/lv_refr.h"
#include "../lv_draw/lv_draw_arc.h"
#include "../lv_draw/lv_draw_triangle.h"
#include "../lv_draw/lv_img_cache.h"
#include "../lv_misc/lv_log.h"
#include "../lv_themes/lv_theme.h"

namespace {

// Handler of the underlying image object, saved by the first lv_canvas_create and shared by all
// canvases. lv_canvas_signal calls it without a null check, so it must be set before that handler
// is installed.
lv_signal_cb_t ancestor_signal = nullptr;

lv_canvas_ext_t *ext_of(const lv_obj_t *c) { return static_cast<lv_canvas_ext_t *>(lv_obj_get_ext_attr(c)); }

bool inside(const lv_img_dsc_t &d, lv_coord_t x, lv_coord_t y)
{
    // Without a buffer no position is inside. On a 10 x 5 canvas (9, 4) is the last valid pixel.
    return d.data != nullptr && x >= 0 && y >= 0 && x < (lv_coord_t)d.header.w && y < (lv_coord_t)d.header.h;
}

void changed(lv_obj_t *c)
{
    // The image cache finds entries by source pointer, and the descriptor's address stays the same
    // when its pixels change, so a stale entry has to be dropped before the redraw.
    lv_img_cache_invalidate_src(&ext_of(c)->dsc);
    lv_obj_invalidate(c);
}

bool true_colour(lv_img_cf_t cf)
{
    // These formats store a real colour in each pixel. Palette indexes and alpha-only pixels
    // cannot be mixed or averaged as colours, so blur and transform refuse them.
    return cf == LV_IMG_CF_TRUE_COLOR || cf == LV_IMG_CF_TRUE_COLOR_ALPHA || cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED;
}

/* Puts a colour with opacity over a canvas pixel; an alpha canvas gains the opacity too. */
void put_px(lv_img_dsc_t &d, lv_coord_t x, lv_coord_t y, lv_color_t c, lv_opa_t opa)
{
    lv_color_t old = lv_img_buf_get_px_color(&d, x, y, c);
    // Without an alpha channel the canvas counts as opaque, and a nearly full opacity skips the
    // mix and stores the colour as it is.
    if (d.header.cf != LV_IMG_CF_TRUE_COLOR_ALPHA) {
        lv_img_buf_set_px_color(&d, x, y, opa >= LV_OPA_MAX ? c : lv_color_mix(c, old, opa));
        return;
    }
    uint32_t old_a = lv_img_buf_get_px_alpha(&d, x, y);
    // Combined opacity of new over old: 128 over 128 gives 128 + 128 * 127 / 255 = 191.
    uint32_t out_a = opa + old_a * (255u - opa) / 255u;
    // Weight of the new colour within the combined opacity; in the same example 128 * 255 / 191 =
    // 170. Over a fully transparent pixel the weight is 255, so the invisible old colour does not
    // tint the result. The test for 0 avoids a division by zero when both opacities are 0.
    lv_opa_t share = out_a == 0 ? (lv_opa_t)LV_OPA_COVER : (lv_opa_t)LV_MATH_MIN(255u, opa * 255u / out_a);
    lv_img_buf_set_px_color(&d, x, y, share >= LV_OPA_MAX ? c : lv_color_mix(c, old, share));
    lv_img_buf_set_px_alpha(&d, x, y, (lv_opa_t)out_a);
}

void set_px_alpha(lv_disp_drv_t *drv, uint8_t *, lv_coord_t, lv_coord_t x, lv_coord_t y, lv_color_t c, lv_opa_t opa)
{
    // The buffer pointer and width arguments are ignored because the descriptor in user_data
    // already holds both. The coordinates fit as they are, since draw_into places the buffer area
    // at 0, 0.
    put_px(*static_cast<lv_img_dsc_t *>(drv->user_data), x, y, c, opa);
}

/* Runs the drawing functions with the canvas buffer standing in for a display buffer. A
 * buffer with alpha is written pixel by pixel through the driver's set_px_cb. */
template <typename Fn> void draw_into(lv_obj_t *c, Fn fn)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    bool alpha = d.header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA;
    // The renderer produces lv_color_t pixels, so only the plain and the alpha true colour formats
    // can be drawn into; with others the call does nothing.
    if (d.data == nullptr || (d.header.cf != LV_IMG_CF_TRUE_COLOR && !alpha))
        return;
    // Static, and wiped on each run so that the pixel callback of an earlier alpha canvas does not
    // carry over to a plain one. Each lambda type gets its own pair, and fn must not start the
    // same drawing again from inside itself.
    static lv_disp_t fake;
    static lv_disp_buf_t buf;
    std::memset(&fake, 0, sizeof(fake));
    std::memset(&buf, 0, sizeof(buf));
    buf.buf1 = const_cast<uint8_t *>(d.data);
    buf.buf_act = buf.buf1;
    buf.size = (uint32_t)d.header.w * d.header.h;
    // Area ends are inclusive: a 100 pixel wide canvas spans 0 to 99.
    buf.area = {0, 0, (lv_coord_t)(d.header.w - 1), (lv_coord_t)(d.header.h - 1)};
    fake.driver.hor_res = (lv_coord_t)d.header.w;
    fake.driver.ver_res = (lv_coord_t)d.header.h;
    fake.driver.buffer = &buf;
    // An alpha pixel carries an extra opacity byte after its colour, so the renderer's direct
    // lv_color_t writes would land in the wrong places; the callback blends each pixel instead.
    if (alpha) {
        fake.driver.set_px_cb = set_px_alpha;
        fake.driver.user_data = &d;
    }
    lv_disp_t *real = lv_disp_get_default();
    if (real) {
        fake.driver.antialiasing = real->driver.antialiasing;
        fake.driver.dpi = real->driver.dpi;
    }
    // A canvas may be painted while a real display is being refreshed, so the current one is
    // remembered and put back after fn, or the rest of that refresh would go into the canvas.
    lv_disp_t *was = _lv_refr_get_disp_refreshing();
    _lv_refr_set_disp_refreshing(&fake);
    lv_area_t clip = buf.area;
    fn(&clip);
    _lv_refr_set_disp_refreshing(was);
    changed(c);
}

/* Averages every run of r pixels of one line (edges repeat their last pixel). get/set take
 * the position along the line. */
template <typename Get, typename Set> void blur_line(int32_t n, uint16_t r, Get get, Set set)
{
    // The line is copied before anything is written, because set changes the same pixels that get
    // reads and the averages must come from the original values. The vectors keep their capacity
    // from line to line.
    static thread_local std::vector<lv_color_t> c;
    static thread_local std::vector<lv_opa_t> a;
    c.resize((size_t)n);
    a.resize((size_t)n);
    for (int32_t i = 0; i < n; i++)
        get(i, &c[(size_t)i], &a[(size_t)i]);
    // Splits the window around the pixel, with the extra one in front when r is even: r = 4 covers
    // i - 1 to i + 2, r = 5 covers i - 2 to i + 2.
    int32_t back = (r - 1) / 2, front = r / 2;
    auto at = [&](int32_t i) { return (size_t)LV_MATH_MIN(LV_MATH_MAX(i, 0), n - 1); };
    // Running sums keep the cost per pixel independent of r. With values 10, 20, 60 and r = 3 the
    // first window is 10, 10, 20, sum 40, result 13; sliding on gives sums 90 and 140, results 30
    // and 47.
    uint32_t sr = 0, sg = 0, sb = 0, sa = 0;
    for (int32_t i = -back; i <= front; i++) {
        sr += c[at(i)].ch.red;
        sg += c[at(i)].ch.green;
        sb += c[at(i)].ch.blue;
        sa += a[at(i)];
    }
    for (int32_t i = 0; i < n; i++) {
        lv_color_t out;
        // Adding r / 2 before dividing rounds to the nearest value instead of down.
        out.ch.red = (uint16_t)((sr + r / 2) / r);
        out.ch.green = (uint16_t)((sg + r / 2) / r);
        out.ch.blue = (uint16_t)((sb + r / 2) / r);
        set(i, out, (lv_opa_t)((sa + r / 2) / r));
        size_t gone = at(i - back), come = at(i + front + 1);
        // The difference may be negative and wrap around, but unsigned arithmetic brings the sum
        // back to the right value.
        sr += c[come].ch.red - (uint32_t)c[gone].ch.red;
        sg += c[come].ch.green - (uint32_t)c[gone].ch.green;
        sb += c[come].ch.blue - (uint32_t)c[gone].ch.blue;
        sa += a[come] - (uint32_t)a[gone];
    }
}

void blur(lv_obj_t *c, const lv_area_t *area, uint16_t r, bool hor)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (r <= 1 || d.data == nullptr || !true_colour(d.header.cf))
        return;
    lv_area_t all = {0, 0, (lv_coord_t)(d.header.w - 1), (lv_coord_t)(d.header.h - 1)};
    // A null area means the whole canvas. Otherwise only the part on the canvas is blurred, and
    // pixels beyond that part are not read either: its border pixels are repeated instead.
    lv_area_t a = all;
    if (area && !_lv_area_intersect(&a, area, &all))
        return;
    bool alpha = d.header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA;
    auto get_at = [&](lv_coord_t x, lv_coord_t y, lv_color_t *col, lv_opa_t *opa) {
        *col = lv_img_buf_get_px_color(&d, x, y, LV_COLOR_BLACK);
        *opa = lv_img_buf_get_px_alpha(&d, x, y);
    };
    auto set_at = [&](lv_coord_t x, lv_coord_t y, lv_color_t col, lv_opa_t opa) {
        lv_img_buf_set_px_color(&d, x, y, col);
        if (alpha)
            lv_img_buf_set_px_alpha(&d, x, y, opa);
    };
    if (hor) {
        for (lv_coord_t y = a.y1; y <= a.y2; y++)
            blur_line(lv_area_get_width(&a), r,
                      [&](int32_t i, lv_color_t *col, lv_opa_t *opa) { get_at((lv_coord_t)(a.x1 + i), y, col, opa); },
                      [&](int32_t i, lv_color_t col, lv_opa_t opa) { set_at((lv_coord_t)(a.x1 + i), y, col, opa); });
    } else {
        for (lv_coord_t x = a.x1; x <= a.x2; x++)
            blur_line(lv_area_get_height(&a), r,
                      [&](int32_t i, lv_color_t *col, lv_opa_t *opa) { get_at(x, (lv_coord_t)(a.y1 + i), col, opa); },
                      [&](int32_t i, lv_color_t col, lv_opa_t opa) { set_at(x, (lv_coord_t)(a.y1 + i), col, opa); });
    }
    changed(c);
}

} // namespace

lv_obj_t *lv_canvas_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *c = lv_img_create(par, copy);
    if (c == nullptr)
        return nullptr;
    // Must be read before lv_canvas_signal is installed below, or the canvas handler would end up
    // calling itself.
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(c);
    // Enlarges the extension block the image object already has, so pointers to the old block must
    // not be kept across this call.
    auto *ext = static_cast<lv_canvas_ext_t *>(lv_obj_allocate_ext_attr(c, sizeof(lv_canvas_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(c);
        return nullptr;
    }
    // A copy also starts empty: it does not share the pixel buffer of the original and needs its
    // own lv_canvas_set_buffer.
    std::memset(&ext->dsc, 0, sizeof(ext->dsc));
    ext->dsc.header.always_zero = 0;
    ext->dsc.header.cf = LV_IMG_CF_TRUE_COLOR;
    lv_obj_set_signal_cb(c, lv_canvas_signal);
    lv_img_set_src(c, &ext->dsc);
    if (copy == nullptr)
        lv_theme_apply(c, LV_THEME_CANVAS);
    return c;
}

// The buffer is neither copied nor freed here, so the caller must keep it alive while the canvas
// uses it. It must hold as many bytes as the size and format require; a null buffer detaches the
// canvas from its pixels.
void lv_canvas_set_buffer(lv_obj_t *c, void *buf, lv_coord_t w, lv_coord_t h, lv_img_cf_t cf)
{
    lv_canvas_ext_t *ext = ext_of(c);
    if (w < 0 || h < 0)
        return;
    ext->dsc.header.cf = cf;
    ext->dsc.header.w = (uint32_t)w;
    ext->dsc.header.h = (uint32_t)h;
    ext->dsc.data = static_cast<const uint8_t *>(buf);
    ext->dsc.data_size = lv_img_buf_get_img_size(w, h, cf);
    lv_img_cache_invalidate_src(&ext->dsc);
    // Set again although the pointer is unchanged, so that the image object reads the new size and
    // format from the descriptor.
    lv_img_set_src(c, &ext->dsc);
}

void lv_canvas_set_px(lv_obj_t *c, lv_coord_t x, lv_coord_t y, lv_color_t color)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (!inside(d, x, y))
        return;
    // Only the colour is written; on an alpha canvas the pixel keeps its opacity. On an indexed
    // canvas the raw colour value is taken as the palette index.
    lv_img_buf_set_px_color(&d, x, y, color);
    changed(c);
}

void lv_canvas_set_palette(lv_obj_t *c, uint8_t id, lv_color_t color)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (d.data == nullptr)
        return;
    // The palette sits at the start of the pixel buffer, so it belongs to that buffer and has to
    // be set again after switching to a fresh one.
    lv_img_buf_set_palette(&d, id, color);
    changed(c);
}

lv_color_t lv_canvas_get_px(lv_obj_t *c, lv_coord_t x, lv_coord_t y)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (!inside(d, x, y))
        return LV_COLOR_BLACK;
    // The recolour style supplies the colour for alpha-only formats, whose pixels store none.
    return lv_img_buf_get_px_color(&d, x, y, lv_obj_get_style_image_recolor(c, LV_CANVAS_PART_MAIN));
}

// Gives out the live descriptor, not a copy. Pixels changed through it do not pass through
// changed(), so the caller has to invalidate the object.
lv_img_dsc_t *lv_canvas_get_img(lv_obj_t *c) { return &ext_of(c)->dsc; }

void lv_canvas_copy_buf(lv_obj_t *c, const void *to_copy, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    /* Whole rectangle inside the canvas, or nothing is copied. */
    if (to_copy == nullptr || d.data == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0 ||
        x + w > (lv_coord_t)d.header.w || y + h > (lv_coord_t)d.header.h)
        return;
    // Bytes per pixel. Formats with less than 8 bits give 0 and are refused, because their pixels
    // share bytes.
    uint32_t px = lv_img_cf_get_px_size(d.header.cf) >> 3;
    if (px == 0)
        return;
    auto *dst = const_cast<uint8_t *>(d.data);
    auto *src = static_cast<const uint8_t *>(to_copy);
    // The source must have the canvas's pixel format and tightly packed rows of w pixels, while
    // the target advances by the full canvas width. On a 100 pixel wide canvas a copy to (10, 2)
    // starts at pixel 210.
    for (lv_coord_t row = 0; row < h; row++)
        std::memcpy(dst + ((size_t)(y + row) * d.header.w + x) * px, src + (size_t)row * w * px, (size_t)w * px);
    changed(c);
}

void lv_canvas_fill_bg(lv_obj_t *c, lv_color_t color, lv_opa_t opa)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (d.data == nullptr)
        return;
    for (uint32_t y = 0; y < d.header.h; y++) {
        for (uint32_t x = 0; x < d.header.w; x++) {
            lv_img_buf_set_px_color(&d, (lv_coord_t)x, (lv_coord_t)y, color);
            // The opacity is stored, not blended, so a fill can also make the canvas transparent.
            // Other formats ignore opa.
            if (d.header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA)
                lv_img_buf_set_px_alpha(&d, (lv_coord_t)x, (lv_coord_t)y, opa);
        }
    }
    changed(c);
}

void lv_canvas_draw_rect(lv_obj_t *c, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                         const lv_draw_rect_dsc_t *rect_dsc)
{
    if (rect_dsc == nullptr || w <= 0 || h <= 0)
        return;
    draw_into(c, [&](const lv_area_t *clip) {
        lv_area_t a = {x, y, (lv_coord_t)(x + w - 1), (lv_coord_t)(y + h - 1)};
        lv_draw_rect(&a, clip, rect_dsc);
    });
}

void lv_canvas_draw_text(lv_obj_t *c, lv_coord_t x, lv_coord_t y, lv_coord_t max_w, lv_draw_label_dsc_t *dsc,
                         const char *txt, lv_label_align_t align)
{
    if (dsc == nullptr || txt == nullptr || max_w <= 0)
        return;
    draw_into(c, [&](const lv_area_t *clip) {
        // Text wraps within max_w and may run down to the bottom of the canvas.
        lv_area_t a = {x, y, (lv_coord_t)(x + max_w - 1), clip->y2};
        // Works on a copy so that the alignment flags do not stay in the caller's descriptor.
        lv_draw_label_dsc_t d = *dsc;
        if (align == LV_LABEL_ALIGN_CENTER)
            d.flag |= LV_TXT_FLAG_CENTER;
        else if (align == LV_LABEL_ALIGN_RIGHT)
            d.flag |= LV_TXT_FLAG_RIGHT;
        lv_draw_label(&a, clip, &d, txt, nullptr);
    });
}

void lv_canvas_draw_img(lv_obj_t *c, lv_coord_t x, lv_coord_t y, const void *src, const lv_draw_img_dsc_t *dsc)
{
    if (src == nullptr || dsc == nullptr)
        return;
    // Drawing would read pixels that it has already overwritten.
    if (src == &ext_of(c)->dsc) {
        LV_LOG_WARN("lv_canvas_draw_img: cannot draw the canvas onto itself");
        return;
    }
    lv_img_header_t header;
    if (lv_img_decoder_get_info(static_cast<const char *>(src), &header) != LV_RES_OK) {
        LV_LOG_WARN("lv_canvas_draw_img: the image source is not valid");
        return;
    }
    draw_into(c, [&](const lv_area_t *clip) {
        lv_area_t a = {x, y, (lv_coord_t)(x + header.w - 1), (lv_coord_t)(y + header.h - 1)};
        lv_draw_img(&a, clip, src, dsc);
    });
}

void lv_canvas_draw_line(lv_obj_t *c, const lv_point_t points[], uint32_t point_cnt, const lv_draw_line_dsc_t *dsc)
{
    if (points == nullptr || dsc == nullptr || point_cnt < 2)
        return;
    draw_into(c, [&](const lv_area_t *clip) {
        // Joins neighbouring points, so n points give n - 1 segments and the line is not closed.
        // One draw_into covers them all, with a single redraw request.
        for (uint32_t i = 0; i + 1 < point_cnt; i++)
            lv_draw_line(&points[i], &points[i + 1], clip, dsc);
    });
}

void lv_canvas_draw_polygon(lv_obj_t *c, const lv_point_t points[], uint32_t point_cnt, const lv_draw_rect_dsc_t *dsc)
{
    // The renderer takes a 16-bit count; without the upper limit 65537 points would be cut to 1.
    if (points == nullptr || dsc == nullptr || point_cnt < 3 || point_cnt > UINT16_MAX)
        return;
    draw_into(c, [&](const lv_area_t *clip) { lv_draw_polygon(points, (uint16_t)point_cnt, clip, dsc); });
}

void lv_canvas_draw_arc(lv_obj_t *c, lv_coord_t x, lv_coord_t y, lv_coord_t r, int32_t start_angle, int32_t end_angle,
                        const lv_draw_line_dsc_t *dsc)
{
    if (dsc == nullptr || r <= 0)
        return;
    // The remainder of a negative number is negative in C++, hence the second step: -90 becomes
    // 270.
    auto norm = [](int32_t a) { return (uint16_t)(((a % 360) + 360) % 360); };
    uint16_t s = norm(start_angle);
    // A full turn would otherwise normalise to equal angles, 0 to 360 becoming 0 to 0, so the end
    // is kept 360 above the start.
    uint16_t e = end_angle - start_angle >= 360 ? (uint16_t)(s + 360) : norm(end_angle);
    draw_into(c, [&](const lv_area_t *clip) { lv_draw_arc(x, y, (uint16_t)r, s, e, clip, dsc); });
}

void lv_canvas_transform(lv_obj_t *c, lv_img_dsc_t *img, int16_t angle, uint16_t zoom, lv_coord_t offset_x,
                         lv_coord_t offset_y, int32_t pivot_x, int32_t pivot_y, bool antialias)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (img == nullptr || img->data == nullptr || d.data == nullptr || !true_colour(d.header.cf))
        return;
    if (img->data == d.data) {
        LV_LOG_WARN("lv_canvas_transform: the source must not be the canvas's own buffer");
        return;
    }
    /* A source whose stated size cannot hold its pixels is refused, as the decoder does. */
    uint32_t need = lv_img_buf_get_img_size((lv_coord_t)img->header.w, (lv_coord_t)img->header.h, img->header.cf);
    // A size of 0 in the descriptor counts as not stated and is accepted.
    if (need == 0 || (img->data_size != 0 && img->data_size < need)) {
        LV_LOG_WARN("lv_canvas_transform: the source image is not valid");
        return;
    }
    lv_img_transform_dsc_t t{};
    t.cfg.src = img->data;
    t.cfg.src_w = (lv_coord_t)img->header.w;
    t.cfg.src_h = (lv_coord_t)img->header.h;
    t.cfg.cf = img->header.cf;
    t.cfg.pivot_x = (lv_coord_t)pivot_x;
    t.cfg.pivot_y = (lv_coord_t)pivot_y;
    // Angles are in tenths of a degree, brought into 0 to 3599: -900 becomes 2700.
    t.cfg.angle = (int16_t)(((angle % 3600) + 3600) % 3600);
    t.cfg.zoom = zoom;
    t.cfg.color = lv_obj_get_style_image_recolor(c, LV_CANVAS_PART_MAIN);
    t.cfg.antialias = antialias;
    // Derives its working values from cfg, so it has to run after all the fields above are set.
    _lv_img_buf_transform_init(&t);
    lv_point_t pivot = {(lv_coord_t)pivot_x, (lv_coord_t)pivot_y};
    lv_area_t a, all = {0, 0, (lv_coord_t)(d.header.w - 1), (lv_coord_t)(d.header.h - 1)};
    // Bounding box of the turned and zoomed image, then shifted by the offset and clipped, so the
    // loops visit only canvas pixels it can reach.
    _lv_img_buf_get_transformed_area(&a, t.cfg.src_w, t.cfg.src_h, t.cfg.angle, zoom, &pivot);
    lv_area_move(&a, offset_x, offset_y);
    if (!_lv_area_intersect(&a, &a, &all))
        return;
    for (lv_coord_t y = a.y1; y <= a.y2; y++) {
        for (lv_coord_t x = a.x1; x <= a.x2; x++) {
            // Works backwards from each canvas pixel to the source, which leaves no holes when
            // enlarging. With offset_x 20, canvas column 25 asks for column 5 of the transformed
            // image. Positions that fall outside the source are skipped.
            if (_lv_img_buf_transform(&t, (lv_coord_t)(x - offset_x), (lv_coord_t)(y - offset_y)) &&
                t.res.opa > LV_OPA_MIN)
                put_px(d, x, y, t.res.color, t.res.opa);
        }
    }
    changed(c);
}

// Each call blurs along one axis; calling both in turn softens the area in both directions.
void lv_canvas_blur_hor(lv_obj_t *c, const lv_area_t *area, uint16_t r) { blur(c, area, r, true); }
void lv_canvas_blur_ver(lv_obj_t *c, const lv_area_t *area, uint16_t r) { blur(c, area, r, false); }

lv_res_t lv_canvas_signal(lv_obj_t *c, lv_signal_t sign, void *param)
{
    // The image part handles each signal first, and any result other than LV_RES_OK ends
    // processing, since the object may no longer exist.
    lv_res_t res = ancestor_signal(c, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_canvas");
    // The descriptor goes away with the object's extension, so a cache entry must not keep
    // pointing to it. The pixel buffer stays with the caller.
    if (sign == LV_SIGNAL_CLEANUP)
        lv_img_cache_invalidate_src(&ext_of(c)->dsc);
    return res;
}
