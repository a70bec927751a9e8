/*
 * Draws a picture that can be shifted, turned and zoomed, as an object type on top of lv_obj. The
 * setters store their values in the object's lv_img_ext_t and mark the object for redraw;
 * img_design later paints from that record, either once around the pivot or as repeated tiles.
 * lv_img_set_src fills in size, colour format and a centred pivot, so a caller's own pivot has to
 * be set after it. img_signal answers hit tests, widens the drawing margin and releases the
 * source.
 */
#include "lv_img.h"

#include <cstring>

#include "../lv_themes/lv_theme.h"

namespace {

// The base object's signal handler, taken when the first image is created and shared by the later
// ones.
lv_signal_cb_t ancestor_signal = nullptr;

lv_img_ext_t *ext_of(const lv_obj_t *img) { return static_cast<lv_img_ext_t *>(lv_obj_get_ext_attr(img)); }

// Decides by the stored type, so it has to run while src_type still describes the old src. The
// null left in src keeps a second call from freeing it again.
void free_src(lv_img_ext_t *ext)
{
    if (ext->src && (ext->src_type == LV_IMG_SRC_FILE || ext->src_type == LV_IMG_SRC_SYMBOL))
        lv_mem_free(ext->src);
    ext->src = nullptr;
}

bool transformed(const lv_img_ext_t *ext) { return ext->angle != 0 || ext->zoom != LV_IMG_ZOOM_NONE; }

/* Where the turned and zoomed picture lies on the screen. */
void transformed_area(const lv_obj_t *img, lv_area_t *a)
{
    const lv_img_ext_t *ext = ext_of(img);
    // The library gives the area relative to the picture's own top left corner; the move by x1 and
    // y1 below turns it into screen coordinates.
    _lv_img_buf_get_transformed_area(a, ext->w, ext->h, (int16_t)ext->angle, ext->zoom, &ext->pivot);
    lv_area_move(a, img->coords.x1, img->coords.y1);
}

/* Redraws what the picture covers before and after a change of its transform. */
template <typename Change> void retransform(lv_obj_t *img, Change change)
{
    // This call marks the old area with the old margin, the last one marks the new area with the
    // new margin. Without the first, parts of the old picture would stay on the screen; without
    // the refresh between them, parts outside the object would be cut off.
    lv_obj_invalidate(img);
    change(ext_of(img));
    lv_obj_refresh_ext_draw_pad(img);
    lv_obj_invalidate(img);
}

lv_design_res_t img_design(lv_obj_t *img, const lv_area_t *clip, lv_design_mode_t mode)
{
    lv_img_ext_t *ext = ext_of(img);
    // A cover answer lets the library skip what lies behind the object. So the answer is no
    // without a picture, with a format that may have transparent pixels, with a turn or zoom, and
    // with reduced opacity.
    if (mode == LV_DESIGN_COVER_CHK) {
        if (ext->src_type == LV_IMG_SRC_UNKNOWN || ext->src_type == LV_IMG_SRC_SYMBOL)
            return LV_DESIGN_RES_NOT_COVER;
        if (ext->cf != LV_IMG_CF_TRUE_COLOR && ext->cf != LV_IMG_CF_RAW)
            return LV_DESIGN_RES_NOT_COVER;
        if (ext->angle != 0 || ext->zoom != LV_IMG_ZOOM_NONE)
            return LV_DESIGN_RES_NOT_COVER;
        if (lv_obj_get_style_image_opa(img, LV_IMG_PART_MAIN) < LV_OPA_MAX)
            return LV_DESIGN_RES_NOT_COVER;
        if (lv_obj_get_style_opa_scale(img, LV_IMG_PART_MAIN) < LV_OPA_MAX)
            return LV_DESIGN_RES_NOT_COVER;
        return _lv_area_is_in(clip, &img->coords, 0) ? LV_DESIGN_RES_COVER : LV_DESIGN_RES_NOT_COVER;
    }
    if (mode != LV_DESIGN_DRAW_MAIN)
        return LV_DESIGN_RES_OK;
    lv_draw_rect_dsc_t bg;
    lv_draw_rect_dsc_init(&bg);
    lv_obj_init_draw_rect_dsc(img, LV_IMG_PART_MAIN, &bg);
    // The background comes first and is drawn even when there is no picture.
    lv_draw_rect(&img->coords, clip, &bg);
    // Width and height are divisors and loop steps below, so neither may be zero past this point.
    if (ext->h == 0 || ext->w == 0 || ext->src == nullptr)
        return LV_DESIGN_RES_OK;
    if (ext->src_type == LV_IMG_SRC_SYMBOL) {
        lv_draw_label_dsc_t d;
        lv_draw_label_dsc_init(&d);
        lv_obj_init_draw_label_dsc(img, LV_IMG_PART_MAIN, &d);
        d.color = lv_obj_get_style_image_recolor(img, LV_IMG_PART_MAIN);
        lv_draw_label(&img->coords, clip, &d, static_cast<const char *>(ext->src), nullptr);
        return LV_DESIGN_RES_OK;
    }
    lv_draw_img_dsc_t d;
    lv_draw_img_dsc_init(&d);
    lv_obj_init_draw_img_dsc(img, LV_IMG_PART_MAIN, &d);
    // Set after the style values are loaded, so that the object's own transform is the one that
    // counts.
    d.zoom = ext->zoom;
    d.angle = ext->angle;
    d.pivot = ext->pivot;
    d.antialias = ext->antialias;
    if (transformed(ext)) {
        /* Turned or zoomed, the picture is drawn once, around its pivot. */
        lv_draw_img(&img->coords, clip, ext->src, &d);
        return LV_DESIGN_RES_OK;
    }
    /* The picture repeats over the object, shifted by the offset. */
    lv_area_t cords;
    // The first tile starts at or before the object's top edge. With y1 = 100 and h = 30, an
    // offset of 10 gives 100 + 10 - 30 = 80, an offset of -10 gives 90, and an offset of 0 gives
    // 100.
    for (lv_coord_t y = (lv_coord_t)(img->coords.y1 + ext->offset.y % ext->h - (ext->offset.y % ext->h > 0 ? ext->h : 0));
         y <= img->coords.y2; y = (lv_coord_t)(y + ext->h)) {
        for (lv_coord_t x = (lv_coord_t)(img->coords.x1 + ext->offset.x % ext->w - (ext->offset.x % ext->w > 0 ? ext->w : 0));
             x <= img->coords.x2; x = (lv_coord_t)(x + ext->w)) {
            // Areas include both end points: a tile 30 wide at x = 80 ends at 109.
            cords = {x, y, (lv_coord_t)(x + ext->w - 1), (lv_coord_t)(y + ext->h - 1)};
            lv_area_t c;
            // The outer tiles can stick out of the object, so drawing is limited to the part of
            // the clip area inside it.
            if (_lv_area_intersect(&c, clip, &img->coords))
                lv_draw_img(&cords, &c, ext->src, &d);
        }
    }
    return LV_DESIGN_RES_OK;
}

lv_res_t img_signal(lv_obj_t *img, lv_signal_t sign, void *param)
{
    // Answered without asking the base handler: the main part has the object's own style list,
    // another part gets null.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        info->result = info->part == LV_IMG_PART_MAIN ? &img->style_list : nullptr;
        return LV_RES_OK;
    }
    // The base handler goes first. A result other than LV_RES_OK can mean that the object is gone,
    // so its record is not touched after that.
    lv_res_t res = ancestor_signal(img, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_img");
    lv_img_ext_t *ext = ext_of(img);
    if (sign == LV_SIGNAL_CLEANUP) {
        free_src(ext);
        ext->src_type = LV_IMG_SRC_UNKNOWN;
    } else if (sign == LV_SIGNAL_STYLE_CHG) {
        if (ext->src_type == LV_IMG_SRC_SYMBOL)
            lv_img_set_src(img, ext->src);
    } else if (sign == LV_SIGNAL_HIT_TEST) {
        /* A zoomed picture is hit where it shows; a turned one on the object. */
        auto *info = static_cast<lv_hit_test_info_t *>(param);
        lv_area_t a = img->coords;
        if (ext->zoom != LV_IMG_ZOOM_NONE && ext->angle == 0)
            transformed_area(img, &a);
        info->result = _lv_area_is_point_on(&a, info->point, 0);
    } else if (sign == LV_SIGNAL_REFR_EXT_DRAW_PAD && transformed(ext)) {
        lv_area_t a;
        transformed_area(img, &a);
        // The largest overhang over the four sides. An object from x 100 to 199 whose picture
        // covers 90 to 215 sticks out by 10 and 16, so with less overhang above and below the
        // margin is 16.
        lv_coord_t pad = LV_MATH_MAX(LV_MATH_MAX(img->coords.x1 - a.x1, img->coords.y1 - a.y1),
                                     LV_MATH_MAX(a.x2 - img->coords.x2, a.y2 - img->coords.y2));
        // The base handler has already set its own margin for this signal; the larger one wins,
        // which also drops a negative overhang.
        img->ext_draw_pad = LV_MATH_MAX(img->ext_draw_pad, pad);
    }
    return res;
}

} // namespace

lv_obj_t *lv_img_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *img = lv_obj_create(par, copy);
    if (img == nullptr)
        return nullptr;
    // Read before img_signal is installed below, or img_signal would end up calling itself.
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(img);
    auto *ext = static_cast<lv_img_ext_t *>(lv_obj_allocate_ext_attr(img, sizeof(lv_img_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(img);
        return nullptr;
    }
    std::memset(ext, 0, sizeof(*ext));
    ext->src_type = LV_IMG_SRC_UNKNOWN;
    ext->cf = LV_IMG_CF_UNKNOWN;
    ext->auto_size = 1;
    ext->zoom = LV_IMG_ZOOM_NONE;
    ext->antialias = LV_ANTIALIAS;
    lv_obj_set_signal_cb(img, img_signal);
    lv_obj_set_design_cb(img, img_design);
    if (copy == nullptr) {
        lv_obj_set_click(img, false);
        // Makes the library ask through LV_SIGNAL_HIT_TEST, so that img_signal can test the zoomed
        // area instead of the plain object.
        lv_obj_set_adv_hittest(img, true);
        // Without a parent the object is a screen, which must not take the size of its picture.
        if (par == nullptr)
            ext->auto_size = 0;
        lv_theme_apply(img, LV_THEME_IMAGE);
    } else {
        lv_img_ext_t *ce = ext_of(copy);
        ext->auto_size = ce->auto_size;
        ext->zoom = ce->zoom;
        ext->angle = ce->angle;
        ext->antialias = ce->antialias;
        ext->offset = ce->offset;
        // Follows the fields above because it reads auto_size for the object's size, and the
        // margin refresh in it reads zoom and angle. The new image gets its own descriptor, not a
        // share in the other one's.
        lv_img_set_src(img, ce->src);
        lv_obj_refresh_style(img, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return img;
}

void lv_img_set_src(lv_obj_t *img, const void *src)
{
    lv_img_ext_t *ext = ext_of(img);
    lv_img_src_t type = lv_img_src_get_type(src);
    if (type != LV_IMG_SRC_FILE) {
        /* Only descriptors are pictures: anything else leaves the object empty. */
        free_src(ext);
        ext->src_type = LV_IMG_SRC_UNKNOWN;
        ext->w = ext->h = 0;
        lv_obj_invalidate(img);
        return;
    }
    /* A refused descriptor gives an empty header: the object keeps it and shows nothing. */
    lv_img_header_t header;
    lv_img_decoder_get_info(static_cast<const char *>(src), &header);
    // Passing back the pointer from lv_img_get_src means the copy is already held, so only the
    // fields below are renewed.
    if (ext->src != src) {
        /* Keep our own copy of the descriptor (the caller's may be a temporary). */
        void *copy = lv_mem_alloc(sizeof(rom_img_dsc_t));
        // The old source is freed only after this succeeds: on failure the previous picture and
        // all its fields stay as they were.
        if (copy == nullptr)
            return;
        // Copies the struct alone; data it may refer to is not duplicated.
        std::memcpy(copy, src, sizeof(rom_img_dsc_t));
        free_src(ext);
        ext->src = copy;
    }
    // Must follow free_src, which still needed the type of the old source.
    ext->src_type = type;
    ext->w = (lv_coord_t)header.w;
    ext->h = (lv_coord_t)header.h;
    ext->cf = header.cf;
    ext->pivot.x = (lv_coord_t)(header.w / 2);
    ext->pivot.y = (lv_coord_t)(header.h / 2);
    if (ext->auto_size)
        lv_obj_set_size(img, ext->w, ext->h);
    lv_obj_refresh_ext_draw_pad(img);
    lv_obj_invalidate(img);
}

// Only stores the choice; the object's size changes at the next lv_img_set_src.
void lv_img_set_auto_size(lv_obj_t *img, bool en) { ext_of(img)->auto_size = en ? 1 : 0; }

void lv_img_set_offset_x(lv_obj_t *img, lv_coord_t x)
{
    lv_img_ext_t *ext = ext_of(img);
    // Keeps the shift within one tile: with w = 100, 130 becomes 30 and -130 becomes -30. Without
    // a picture there is no width to divide by, so x is stored as given.
    if (ext->w)
        x = (lv_coord_t)(x % ext->w);
    ext->offset.x = x;
    lv_obj_invalidate(img);
}

void lv_img_set_offset_y(lv_obj_t *img, lv_coord_t y)
{
    lv_img_ext_t *ext = ext_of(img);
    if (ext->h)
        y = (lv_coord_t)(y % ext->h);
    ext->offset.y = y;
    lv_obj_invalidate(img);
}

void lv_img_set_pivot(lv_obj_t *img, lv_coord_t x, lv_coord_t y)
{
    retransform(img, [&](lv_img_ext_t *ext) { ext->pivot = {x, y}; });
}

void lv_img_set_angle(lv_obj_t *img, int16_t angle)
{
    // A full turn is 3600 steps. The remainder keeps its sign, so -900 stays -900 here and becomes
    // 2700 below, while 3600 becomes 0.
    angle = (int16_t)(angle % 3600);
    if (angle < 0)
        angle = (int16_t)(angle + 3600);
    if (ext_of(img)->angle == (uint16_t)angle)
        return;
    retransform(img, [&](lv_img_ext_t *ext) { ext->angle = (uint16_t)angle; });
}

void lv_img_set_zoom(lv_obj_t *img, uint16_t zoom)
{
    // Zero is raised to 1, so a zoom of zero is never stored.
    zoom = zoom == 0 ? 1 : zoom;
    if (ext_of(img)->zoom == zoom)
        return;
    retransform(img, [&](lv_img_ext_t *ext) { ext->zoom = zoom; });
}

void lv_img_set_antialias(lv_obj_t *img, bool aa)
{
    ext_of(img)->antialias = aa;
    lv_obj_invalidate(img);
}
// Returns the object's own copy, not the pointer the caller once passed. It is valid until another
// source is set or the object is cleaned up.
const void *lv_img_get_src(lv_obj_t *img) { return ext_of(img)->src; }

const char *lv_img_get_file_name(const lv_obj_t *img)
{
    lv_img_ext_t *ext = ext_of(img);
    return ext->src_type == LV_IMG_SRC_FILE ? static_cast<const char *>(ext->src) : "";
}

bool lv_img_get_auto_size(const lv_obj_t *img) { return ext_of(img)->auto_size; }
lv_coord_t lv_img_get_offset_x(lv_obj_t *img) { return ext_of(img)->offset.x; }
lv_coord_t lv_img_get_offset_y(lv_obj_t *img) { return ext_of(img)->offset.y; }
uint16_t lv_img_get_angle(lv_obj_t *img) { return ext_of(img)->angle; }
void lv_img_get_pivot(lv_obj_t *img, lv_point_t *center) { *center = ext_of(img)->pivot; }
uint16_t lv_img_get_zoom(lv_obj_t *img) { return ext_of(img)->zoom; }
bool lv_img_get_antialias(lv_obj_t *img) { return ext_of(img)->antialias; }
