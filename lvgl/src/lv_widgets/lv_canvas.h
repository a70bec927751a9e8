/* Canvas: an image whose pixels the program sets or draws into. */
#ifndef LV_CANVAS_H
#define LV_CANVAS_H
#include "../lv_draw/lv_draw_label.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_draw/lv_draw_line.h"
#include "../lv_draw/lv_draw_img.h"
#include "../lv_draw/lv_img_buf.h"
#include "lv_img.h"
#include "lv_label.h"
/* Declares the C interface of a widget that adds an image descriptor to the image widget's data. A
   caller sizes an array with one of the buffer-size macros, hands it over with its width, height
   and colour format, then sets single pixels, copies blocks or draws shapes, text and images into
   it. The drawing calls take no buffer argument and reach it through the canvas object, so the
   buffer has to be set first. */
LV_C_BEGIN

typedef struct {
    /* Stays the first member, so a pointer to this struct also works as a pointer to the image
       widget's data. */
    lv_img_ext_t img;
    lv_img_dsc_t dsc;
} lv_canvas_ext_t;

enum { LV_CANVAS_PART_MAIN };
typedef uint8_t lv_canvas_part_t;

/* These macros pass w and h straight to their image counterparts; take the one that matches the cf
   given to lv_canvas_set_buffer. */
#define LV_CANVAS_BUF_SIZE_TRUE_COLOR(w, h) LV_IMG_BUF_SIZE_TRUE_COLOR(w, h)
#define LV_CANVAS_BUF_SIZE_TRUE_COLOR_CHROMA_KEYED(w, h) LV_IMG_BUF_SIZE_TRUE_COLOR_CHROMA_KEYED(w, h)
#define LV_CANVAS_BUF_SIZE_TRUE_COLOR_ALPHA(w, h) LV_IMG_BUF_SIZE_TRUE_COLOR_ALPHA(w, h)
#define LV_CANVAS_BUF_SIZE_ALPHA_1BIT(w, h) LV_IMG_BUF_SIZE_ALPHA_1BIT(w, h)
#define LV_CANVAS_BUF_SIZE_ALPHA_2BIT(w, h) LV_IMG_BUF_SIZE_ALPHA_2BIT(w, h)
#define LV_CANVAS_BUF_SIZE_ALPHA_4BIT(w, h) LV_IMG_BUF_SIZE_ALPHA_4BIT(w, h)
#define LV_CANVAS_BUF_SIZE_ALPHA_8BIT(w, h) LV_IMG_BUF_SIZE_ALPHA_8BIT(w, h)
#define LV_CANVAS_BUF_SIZE_INDEXED_1BIT(w, h) LV_IMG_BUF_SIZE_INDEXED_1BIT(w, h)
#define LV_CANVAS_BUF_SIZE_INDEXED_2BIT(w, h) LV_IMG_BUF_SIZE_INDEXED_2BIT(w, h)
#define LV_CANVAS_BUF_SIZE_INDEXED_4BIT(w, h) LV_IMG_BUF_SIZE_INDEXED_4BIT(w, h)
#define LV_CANVAS_BUF_SIZE_INDEXED_8BIT(w, h) LV_IMG_BUF_SIZE_INDEXED_8BIT(w, h)

lv_obj_t *lv_canvas_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_canvas_set_buffer(lv_obj_t *canvas, void *buf, lv_coord_t w, lv_coord_t h, lv_img_cf_t cf);
void lv_canvas_set_px(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y, lv_color_t c);
/* id has 8 bits: an 8-bit indexed buffer can use 0 to 255, a 2-bit one has colours 0 to 3. */
void lv_canvas_set_palette(lv_obj_t *canvas, uint8_t id, lv_color_t c);
lv_color_t lv_canvas_get_px(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y);
lv_img_dsc_t *lv_canvas_get_img(lv_obj_t *canvas);
/* No format goes with to_copy, so its pixels must already be in the canvas's colour format. */
void lv_canvas_copy_buf(lv_obj_t *canvas, const void *to_copy, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h);
void lv_canvas_fill_bg(lv_obj_t *canvas, lv_color_t color, lv_opa_t opa);
void lv_canvas_draw_rect(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                         const lv_draw_rect_dsc_t *rect_dsc);
/* label_draw_dsc is not const, unlike the other drawing descriptors, so don't rely on it being
   unchanged after the call. */
void lv_canvas_draw_text(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y, lv_coord_t max_w,
                         lv_draw_label_dsc_t *label_draw_dsc, const char *txt, lv_label_align_t align);
void lv_canvas_draw_img(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y, const void *src,
                        const lv_draw_img_dsc_t *img_draw_dsc);
void lv_canvas_draw_line(lv_obj_t *canvas, const lv_point_t points[], uint32_t point_cnt,
                         const lv_draw_line_dsc_t *line_draw_dsc);
/* Convex polygons only (points are pixel corners, see lv_draw_polygon). */
void lv_canvas_draw_polygon(lv_obj_t *canvas, const lv_point_t points[], uint32_t point_cnt,
                            const lv_draw_rect_dsc_t *poly_draw_dsc);
void lv_canvas_draw_arc(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y, lv_coord_t r, int32_t start_angle,
                        int32_t end_angle, const lv_draw_line_dsc_t *arc_draw_dsc);
/* Draws img turned by angle (0.1 degree) and zoomed around its pivot onto the canvas, its top
 * left corner at (offset_x, offset_y); img must not be the canvas's own buffer. */
void lv_canvas_transform(lv_obj_t *canvas, lv_img_dsc_t *img, int16_t angle, uint16_t zoom, lv_coord_t offset_x,
                         lv_coord_t offset_y, int32_t pivot_x, int32_t pivot_y, bool antialias);
/* Box blur of r pixels across (hor) or along (ver) the area (canvas coordinates, NULL = all). */
void lv_canvas_blur_hor(lv_obj_t *canvas, const lv_area_t *area, uint16_t r);
/* Works in one direction; a blur both ways takes this and lv_canvas_blur_hor with the same area
   and r. */
void lv_canvas_blur_ver(lv_obj_t *canvas, const lv_area_t *area, uint16_t r);

lv_res_t lv_canvas_signal(lv_obj_t *canvas, lv_signal_t sign, void *param);

LV_C_END
#endif
