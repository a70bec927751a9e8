/* Canvas: an image whose pixels the program sets or draws into. */
#ifndef LV_CANVAS_H
#define LV_CANVAS_H
#include "../lv_draw/lv_draw_label.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_draw/lv_img_buf.h"
#include "lv_img.h"
#include "lv_label.h"
LV_C_BEGIN

typedef struct {
    lv_img_ext_t img;
    lv_img_dsc_t dsc;
} lv_canvas_ext_t;

enum { LV_CANVAS_PART_MAIN };
typedef uint8_t lv_canvas_part_t;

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
void lv_canvas_set_palette(lv_obj_t *canvas, uint8_t id, lv_color_t c);
lv_color_t lv_canvas_get_px(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y);
lv_img_dsc_t *lv_canvas_get_img(lv_obj_t *canvas);
void lv_canvas_copy_buf(lv_obj_t *canvas, const void *to_copy, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h);
void lv_canvas_fill_bg(lv_obj_t *canvas, lv_color_t color, lv_opa_t opa);
void lv_canvas_draw_rect(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                         const lv_draw_rect_dsc_t *rect_dsc);
void lv_canvas_draw_text(lv_obj_t *canvas, lv_coord_t x, lv_coord_t y, lv_coord_t max_w,
                         lv_draw_label_dsc_t *label_draw_dsc, const char *txt, lv_label_align_t align);

lv_res_t lv_canvas_signal(lv_obj_t *canvas, lv_signal_t sign, void *param);

LV_C_END
#endif
