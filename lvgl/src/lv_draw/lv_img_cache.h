/* Cache of opened images, aged on every open. */
#ifndef LV_IMG_CACHE_H
#define LV_IMG_CACHE_H
#include "lv_img_decoder.h"
LV_C_BEGIN

#define LV_IMG_CACHE_AGING 1
#define LV_IMG_CACHE_LIFE_GAIN 1
#define LV_IMG_CACHE_LIFE_LIMIT 1000

typedef struct {
    lv_img_decoder_dsc_t dec_dsc;
    int32_t life;
} lv_img_cache_entry_t;

lv_img_cache_entry_t *_lv_img_cache_open(const void *src, lv_color_t color);
void lv_img_cache_set_size(uint16_t new_slot_num);
/* Closes every entry of the descriptor's location (any colour); NULL empties the cache. */
void lv_img_cache_invalidate_src(const void *src);
/* Closes and empties every entry. */
void lv_img_cache_clear_all(void);
/* The entry opened for the descriptor's location, for any colour; NULL when there is none. */
lv_img_cache_entry_t *lv_img_cache_png_get_from_rom_bin(const void *src);
/* The entries, for code that walks the cache. */
lv_img_cache_entry_t *_lv_img_cache_get_entries(uint16_t *count);

LV_C_END
#endif
