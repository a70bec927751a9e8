/* Image object: shows an image source (through the decoders) or a symbol. */
#ifndef LV_IMG_H
#define LV_IMG_H
#include "../lv_core/lv_obj.h"
/* Declares the image object with its per-object record, which lv_img_set_src fills from the
   picture and the other setters adjust, and which the getters read back without change. */
LV_C_BEGIN

typedef struct {
    /* Owned by the object: lv_img_set_src puts a heap copy here. */
    const void *src;
    /* Shift of the repeated tiles, less than one tile once a picture is set. */
    lv_point_t offset;
    lv_coord_t w;
    lv_coord_t h;
    uint16_t angle;
    /* Measured from the picture's top left corner; a new source puts it back to the centre. */
    lv_point_t pivot;
    uint16_t zoom;
    /* Two bits, so at most four source types fit. */
    uint8_t src_type : 2;
    uint8_t auto_size : 1;
    uint8_t cf : 5;
    uint8_t antialias : 1;
} lv_img_ext_t;

enum { LV_IMG_PART_MAIN };
typedef uint8_t lv_img_part_t;

lv_obj_t *lv_img_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_img_set_src(lv_obj_t *img, const void *src_img);
void lv_img_set_auto_size(lv_obj_t *img, bool autosize_en);
void lv_img_set_offset_x(lv_obj_t *img, lv_coord_t x);
void lv_img_set_offset_y(lv_obj_t *img, lv_coord_t y);
void lv_img_set_pivot(lv_obj_t *img, lv_coord_t pivot_x, lv_coord_t pivot_y);
void lv_img_set_angle(lv_obj_t *img, int16_t angle);
void lv_img_set_zoom(lv_obj_t *img, uint16_t zoom);
void lv_img_set_antialias(lv_obj_t *img, bool antialias);
const void *lv_img_get_src(lv_obj_t *img);
const char *lv_img_get_file_name(const lv_obj_t *img);
bool lv_img_get_auto_size(const lv_obj_t *img);
lv_coord_t lv_img_get_offset_x(lv_obj_t *img);
lv_coord_t lv_img_get_offset_y(lv_obj_t *img);
uint16_t lv_img_get_angle(lv_obj_t *img);
void lv_img_get_pivot(lv_obj_t *img, lv_point_t *center);
uint16_t lv_img_get_zoom(lv_obj_t *img);
bool lv_img_get_antialias(lv_obj_t *img);

LV_C_END
#endif
