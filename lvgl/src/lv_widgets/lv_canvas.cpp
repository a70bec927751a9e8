#include "lv_canvas.h"

#include <cstring>

#include "../lv_core/lv_refr.h"
#include "../lv_draw/lv_img_cache.h"
#include "../lv_themes/lv_theme.h"

namespace {

lv_signal_cb_t ancestor_signal = nullptr;

lv_canvas_ext_t *ext_of(const lv_obj_t *c) { return static_cast<lv_canvas_ext_t *>(lv_obj_get_ext_attr(c)); }

bool inside(const lv_img_dsc_t &d, lv_coord_t x, lv_coord_t y)
{
    return d.data != nullptr && x >= 0 && y >= 0 && x < (lv_coord_t)d.header.w && y < (lv_coord_t)d.header.h;
}

void changed(lv_obj_t *c)
{
    lv_img_cache_invalidate_src(&ext_of(c)->dsc);
    lv_obj_invalidate(c);
}

/* Runs the drawing functions with the canvas buffer standing in for a display buffer.
 * Only true-colour buffers can be drawn into this way. */
template <typename Fn> void draw_into(lv_obj_t *c, Fn fn)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (d.data == nullptr || d.header.cf != LV_IMG_CF_TRUE_COLOR)
        return;
    static lv_disp_t fake;
    static lv_disp_buf_t buf;
    std::memset(&fake, 0, sizeof(fake));
    std::memset(&buf, 0, sizeof(buf));
    buf.buf1 = const_cast<uint8_t *>(d.data);
    buf.buf_act = buf.buf1;
    buf.size = (uint32_t)d.header.w * d.header.h;
    buf.area = {0, 0, (lv_coord_t)(d.header.w - 1), (lv_coord_t)(d.header.h - 1)};
    fake.driver.hor_res = (lv_coord_t)d.header.w;
    fake.driver.ver_res = (lv_coord_t)d.header.h;
    fake.driver.buffer = &buf;
    lv_disp_t *real = lv_disp_get_default();
    if (real) {
        fake.driver.antialiasing = real->driver.antialiasing;
        fake.driver.dpi = real->driver.dpi;
    }
    lv_disp_t *was = _lv_refr_get_disp_refreshing();
    _lv_refr_set_disp_refreshing(&fake);
    lv_area_t clip = buf.area;
    fn(&clip);
    _lv_refr_set_disp_refreshing(was);
    changed(c);
}

} // namespace

lv_obj_t *lv_canvas_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *c = lv_img_create(par, copy);
    if (c == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(c);
    auto *ext = static_cast<lv_canvas_ext_t *>(lv_obj_allocate_ext_attr(c, sizeof(lv_canvas_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(c);
        return nullptr;
    }
    std::memset(&ext->dsc, 0, sizeof(ext->dsc));
    ext->dsc.header.always_zero = 0;
    ext->dsc.header.cf = LV_IMG_CF_TRUE_COLOR;
    lv_obj_set_signal_cb(c, lv_canvas_signal);
    lv_img_set_src(c, &ext->dsc);
    if (copy == nullptr)
        lv_theme_apply(c, LV_THEME_CANVAS);
    return c;
}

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
    lv_img_set_src(c, &ext->dsc);
}

void lv_canvas_set_px(lv_obj_t *c, lv_coord_t x, lv_coord_t y, lv_color_t color)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (!inside(d, x, y))
        return;
    lv_img_buf_set_px_color(&d, x, y, color);
    changed(c);
}

void lv_canvas_set_palette(lv_obj_t *c, uint8_t id, lv_color_t color)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (d.data == nullptr)
        return;
    lv_img_buf_set_palette(&d, id, color);
    changed(c);
}

lv_color_t lv_canvas_get_px(lv_obj_t *c, lv_coord_t x, lv_coord_t y)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    if (!inside(d, x, y))
        return LV_COLOR_BLACK;
    return lv_img_buf_get_px_color(&d, x, y, lv_obj_get_style_image_recolor(c, LV_CANVAS_PART_MAIN));
}

lv_img_dsc_t *lv_canvas_get_img(lv_obj_t *c) { return &ext_of(c)->dsc; }

void lv_canvas_copy_buf(lv_obj_t *c, const void *to_copy, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_img_dsc_t &d = ext_of(c)->dsc;
    /* Whole rectangle inside the canvas, or nothing is copied. */
    if (to_copy == nullptr || d.data == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0 ||
        x + w > (lv_coord_t)d.header.w || y + h > (lv_coord_t)d.header.h)
        return;
    uint32_t px = lv_img_cf_get_px_size(d.header.cf) >> 3;
    if (px == 0)
        return;
    auto *dst = const_cast<uint8_t *>(d.data);
    auto *src = static_cast<const uint8_t *>(to_copy);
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
        lv_area_t a = {x, y, (lv_coord_t)(x + max_w - 1), clip->y2};
        lv_draw_label_dsc_t d = *dsc;
        if (align == LV_LABEL_ALIGN_CENTER)
            d.flag |= LV_TXT_FLAG_CENTER;
        else if (align == LV_LABEL_ALIGN_RIGHT)
            d.flag |= LV_TXT_FLAG_RIGHT;
        lv_draw_label(&a, clip, &d, txt, nullptr);
    });
}

lv_res_t lv_canvas_signal(lv_obj_t *c, lv_signal_t sign, void *param)
{
    lv_res_t res = ancestor_signal(c, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_canvas");
    if (sign == LV_SIGNAL_CLEANUP)
        lv_img_cache_invalidate_src(&ext_of(c)->dsc);
    return res;
}
