/* Image headers, descriptors and colour formats. */
#ifndef LV_IMG_BUF_H
#define LV_IMG_BUF_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
LV_C_BEGIN

#define LV_IMG_PX_SIZE_ALPHA_BYTE 3
#define LV_IMG_ZOOM_NONE 256
#define LV_IMG_BUF_SIZE_TRUE_COLOR(w, h) ((LV_COLOR_SIZE / 8) * (w) * (h))
#define LV_IMG_BUF_SIZE_TRUE_COLOR_CHROMA_KEYED(w, h) ((LV_COLOR_SIZE / 8) * (w) * (h))
#define LV_IMG_BUF_SIZE_TRUE_COLOR_ALPHA(w, h) (LV_IMG_PX_SIZE_ALPHA_BYTE * (w) * (h))
#define LV_IMG_BUF_SIZE_ALPHA_1BIT(w, h) ((((w) / 8) + 1) * (h))
#define LV_IMG_BUF_SIZE_ALPHA_2BIT(w, h) ((((w) / 4) + 1) * (h))
#define LV_IMG_BUF_SIZE_ALPHA_4BIT(w, h) ((((w) / 2) + 1) * (h))
#define LV_IMG_BUF_SIZE_ALPHA_8BIT(w, h) ((w) * (h))
#define LV_IMG_BUF_SIZE_INDEXED_1BIT(w, h) (LV_IMG_BUF_SIZE_ALPHA_1BIT(w, h) + 4 * 2)
#define LV_IMG_BUF_SIZE_INDEXED_2BIT(w, h) (LV_IMG_BUF_SIZE_ALPHA_2BIT(w, h) + 4 * 4)
#define LV_IMG_BUF_SIZE_INDEXED_4BIT(w, h) (LV_IMG_BUF_SIZE_ALPHA_4BIT(w, h) + 4 * 16)
#define LV_IMG_BUF_SIZE_INDEXED_8BIT(w, h) (LV_IMG_BUF_SIZE_ALPHA_8BIT(w, h) + 4 * 256)

enum {
    LV_IMG_CF_UNKNOWN = 0,
    LV_IMG_CF_RAW,
    LV_IMG_CF_RAW_ALPHA,
    LV_IMG_CF_RAW_CHROMA_KEYED,
    LV_IMG_CF_TRUE_COLOR,
    LV_IMG_CF_TRUE_COLOR_ALPHA,
    LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED,
    LV_IMG_CF_INDEXED_1BIT,
    LV_IMG_CF_INDEXED_2BIT,
    LV_IMG_CF_INDEXED_4BIT,
    LV_IMG_CF_INDEXED_8BIT,
    LV_IMG_CF_ALPHA_1BIT,
    LV_IMG_CF_ALPHA_2BIT,
    LV_IMG_CF_ALPHA_4BIT,
    LV_IMG_CF_ALPHA_8BIT,
    LV_IMG_CF_RESERVED_15,
    LV_IMG_CF_RESERVED_16,
    LV_IMG_CF_RESERVED_17,
    LV_IMG_CF_RESERVED_18,
    LV_IMG_CF_RESERVED_19,
    LV_IMG_CF_RESERVED_20,
    LV_IMG_CF_RESERVED_21,
    LV_IMG_CF_RESERVED_22,
    LV_IMG_CF_RESERVED_23,
    LV_IMG_CF_USER_ENCODED_0,
    LV_IMG_CF_USER_ENCODED_1,
    LV_IMG_CF_USER_ENCODED_2,
    LV_IMG_CF_USER_ENCODED_3,
    LV_IMG_CF_USER_ENCODED_4,
    LV_IMG_CF_USER_ENCODED_5,
    LV_IMG_CF_USER_ENCODED_6,
    LV_IMG_CF_USER_ENCODED_7,
};
typedef uint8_t lv_img_cf_t;

/* One 32-bit word, little-endian bit layout. */
typedef struct {
    uint32_t cf : 5;
    uint32_t always_zero : 3;
    uint32_t reserved : 2;
    uint32_t w : 11;
    uint32_t h : 11;
} lv_img_header_t;

typedef struct {
    lv_img_header_t header;
    uint32_t data_size;
    const uint8_t *data;
} lv_img_dsc_t;

/* Rotation and zoom of a pixel array: fill cfg, call _lv_img_buf_transform_init, then ask
 * _lv_img_buf_transform for each destination pixel (lv_img_transform.cpp). */
typedef struct {
    struct {
        const void *src; /* the pixels (with the palette first for indexed formats) */
        lv_coord_t src_w;
        lv_coord_t src_h;
        lv_coord_t pivot_x;
        lv_coord_t pivot_y;
        int16_t angle; /* 0.1 degree, clockwise */
        uint16_t zoom; /* 256 = 100 % */
        lv_color_t color; /* the colour of alpha-only formats */
        lv_img_cf_t cf;
        bool antialias;
    } cfg;
    struct {
        lv_color_t color;
        lv_opa_t opa;
    } res;
    struct {
        lv_img_dsc_t img_dsc;
        int32_t sinma; /* sine and cosine of the angle, 1.0 = 65536 */
        int32_t cosma;
        int32_t zoom_inv; /* 256 / zoom, 1.0 = 65536 */
        uint8_t chroma_keyed : 1;
        uint8_t has_alpha : 1;
        uint8_t native_color : 1;
    } tmp;
} lv_img_transform_dsc_t;

lv_img_dsc_t *lv_img_buf_alloc(lv_coord_t w, lv_coord_t h, lv_img_cf_t cf);
lv_color_t lv_img_buf_get_px_color(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_color_t color);
lv_opa_t lv_img_buf_get_px_alpha(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y);
void lv_img_buf_set_px_color(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_color_t c);
void lv_img_buf_set_px_alpha(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_opa_t opa);
void lv_img_buf_set_palette(lv_img_dsc_t *dsc, uint8_t id, lv_color_t c);
void lv_img_buf_free(lv_img_dsc_t *dsc);
uint32_t lv_img_buf_get_img_size(lv_coord_t w, lv_coord_t h, lv_img_cf_t cf);
/* The area (relative to the image's own top left corner) a w x h image covers once turned by
 * angle (0.1 degree) and zoomed around pivot. */
void _lv_img_buf_get_transformed_area(lv_area_t *res, lv_coord_t w, lv_coord_t h, int16_t angle, uint16_t zoom,
                                      const lv_point_t *pivot);
void _lv_img_buf_transform_init(lv_img_transform_dsc_t *dsc);
/* Colour and opacity (dsc->res) that lands on pixel (x, y) of the image's own frame; false
 * when the pixel falls outside the transformed image. */
bool _lv_img_buf_transform(lv_img_transform_dsc_t *dsc, lv_coord_t x, lv_coord_t y);

LV_C_END
#endif
