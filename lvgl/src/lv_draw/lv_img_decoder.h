/* Image decoders: a list of info/open/read-line/close callbacks, newest tried first. */
#ifndef LV_IMG_DECODER_H
#define LV_IMG_DECODER_H
#include "lv_img_buf.h"
LV_C_BEGIN

enum {
    LV_IMG_SRC_VARIABLE,
    LV_IMG_SRC_FILE,
    LV_IMG_SRC_SYMBOL,
    LV_IMG_SRC_UNKNOWN,
};
typedef uint8_t lv_img_src_t;

struct _lv_img_decoder;
struct _lv_img_decoder_dsc;

/* The pack decoder answers this from the PNG's head alone, without decoding any pixels, and
   returns LV_RES_INV for a source it does not handle. */
typedef lv_res_t (*lv_img_decoder_info_f_t)(struct _lv_img_decoder *decoder, const void *src,
                                            lv_img_header_t *header);
/* Finds the source in dsc->src and, on success, leaves dsc->header and dsc->img_data describing
   the opened picture. */
typedef lv_res_t (*lv_img_decoder_open_f_t)(struct _lv_img_decoder *decoder, struct _lv_img_decoder_dsc *dsc);
/* Needed when img_data cannot be used directly. The transform then asks for whole rows, x = 0 and
   len = width, into a buffer of LV_IMG_PX_SIZE_ALPHA_BYTE bytes per pixel. */
typedef lv_res_t (*lv_img_decoder_read_line_f_t)(struct _lv_img_decoder *decoder, struct _lv_img_decoder_dsc *dsc,
                                                 lv_coord_t x, lv_coord_t y, lv_coord_t len, uint8_t *buf);
typedef void (*lv_img_decoder_close_f_t)(struct _lv_img_decoder *decoder, struct _lv_img_decoder_dsc *dsc);

typedef struct _lv_img_decoder {
    lv_img_decoder_info_f_t info_cb;
    lv_img_decoder_open_f_t open_cb;
    lv_img_decoder_read_line_f_t read_line_cb;
    lv_img_decoder_close_f_t close_cb;
    lv_img_decoder_user_data_t user_data;
} lv_img_decoder_t;

typedef struct _lv_img_decoder_dsc {
    lv_img_decoder_t *decoder;
    /* The pack decoder reads the record behind this pointer again on close to tell its own PNG
       pixels from a borrowed raw buffer, so it must still be readable and unchanged then. */
    const void *src;
    lv_color_t color;
    lv_img_src_t src_type;
    /* Must match the pixels at img_data, because readers compute their offsets from this width and
       format. */
    lv_img_header_t header;
    /* Null when the picture has no directly readable pixels. Whether close frees it is up to the
       decoder: the pack decoder frees PNG pixels and leaves raw buffers alone. */
    const uint8_t *img_data;
    uint32_t time_to_open;
    const char *error_msg;
    void *user_data;
} lv_img_decoder_dsc_t;

void _lv_img_decoder_init(void);
lv_res_t lv_img_decoder_get_info(const char *src, lv_img_header_t *header);
lv_res_t lv_img_decoder_open(lv_img_decoder_dsc_t *dsc, const void *src, lv_color_t color);
lv_res_t lv_img_decoder_read_line(lv_img_decoder_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_coord_t len,
                                  uint8_t *buf);
void lv_img_decoder_close(lv_img_decoder_dsc_t *dsc);
lv_img_decoder_t *lv_img_decoder_create(void);
void lv_img_decoder_delete(lv_img_decoder_t *decoder);
void lv_img_decoder_set_info_cb(lv_img_decoder_t *decoder, lv_img_decoder_info_f_t info_cb);
void lv_img_decoder_set_open_cb(lv_img_decoder_t *decoder, lv_img_decoder_open_f_t open_cb);
void lv_img_decoder_set_read_line_cb(lv_img_decoder_t *decoder, lv_img_decoder_read_line_f_t read_line_cb);
void lv_img_decoder_set_close_cb(lv_img_decoder_t *decoder, lv_img_decoder_close_f_t close_cb);
lv_res_t lv_img_decoder_built_in_info(lv_img_decoder_t *decoder, const void *src, lv_img_header_t *header);
lv_res_t lv_img_decoder_built_in_open(lv_img_decoder_t *decoder, lv_img_decoder_dsc_t *dsc);
lv_res_t lv_img_decoder_built_in_read_line(lv_img_decoder_t *decoder, lv_img_decoder_dsc_t *dsc, lv_coord_t x,
                                           lv_coord_t y, lv_coord_t len, uint8_t *buf);
void lv_img_decoder_built_in_close(lv_img_decoder_t *decoder, lv_img_decoder_dsc_t *dsc);

lv_img_src_t lv_img_src_get_type(const void *src);
/* The size is in bits, not bytes: a row of 10 pixels at 1 bit takes 10 bits, rounded up to 2
   bytes. */
uint8_t lv_img_cf_get_px_size(lv_img_cf_t cf);
bool lv_img_cf_is_chroma_keyed(lv_img_cf_t cf);
bool lv_img_cf_has_alpha(lv_img_cf_t cf);
/* The decoder list itself, for code that replaces the built-in decoders. */
void *_lv_img_decoder_get_ll(void);

LV_C_END
#include "lv_img_rom.h"
#endif
