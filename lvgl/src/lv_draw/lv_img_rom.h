/* The system's image model: every picture is named by a 12-byte descriptor that points either
 * at a PNG inside the resource pack or at a raw RGB565 buffer filled at run time. The pack
 * decoder is the library's only image decoder. */
#ifndef LV_IMG_ROM_H
#define LV_IMG_ROM_H
#include "lv_img_decoder.h"
LV_C_BEGIN

/* The record and its macros; rom_img_dsc.h of the drive folder may have brought the very
 * same definitions first. */
#ifndef ROM_IMG_DSC_H
#define ROM_IMG_DSC_H
#define ROM_IMG_TAG 'L'
#define ROM_IMG_KIND_PNG 0 /* location: offset in the pack; extent: length of the PNG */
#define ROM_IMG_KIND_RAW 1 /* location: 32-bit buffer address; extent: packed width and height */
/* Packed size of a raw buffer: width in bits 0-10, height in bits 12-22. */
#define ROM_IMG_RAW_EXTENT(w, h) ((uint32_t)(w) | ((uint32_t)(h) << 12))
#define ROM_IMG_RAW_W(extent) ((uint32_t)(extent) & 0x7FFu)
#define ROM_IMG_RAW_H(extent) (((uint32_t)(extent) >> 12) & 0x7FFu)
/* Little-endian on every target the system runs on; always copied whole. */
typedef struct {
    uint8_t tag;       /* ROM_IMG_TAG */
    uint8_t kind;      /* ROM_IMG_KIND_* */
    uint16_t reserved; /* 0 */
    uint32_t location; /* the cache's key */
    uint32_t extent;
} rom_img_dsc_t;
#endif
/* PNG pictures above this size are refused. */
#define ROM_IMG_PNG_MAX_W 1024
#define ROM_IMG_PNG_MAX_H 600
/* The pack's file on the device. */
#define ROM_BIN_PATH "/app/app/rom.bin"

/* The pack: loaded whole on the first call, kept for the life of the process. NULL (and size 0)
 * while it cannot be read; the next call tries again. */
uint8_t *get_rom_bin_base(void);
uint32_t rom_bin_size_get(void);

/* Images the pack decoder holds open (rises on every open, falls on every close). */
extern int32_t rom_img_open_count;

lv_img_decoder_t *rom_img_decoder_init(uint8_t *rom_base, uint32_t rom_size);
lv_res_t rom_img_decoder_info(lv_img_decoder_t *decoder, const void *src, lv_img_header_t *header);
lv_res_t rom_img_decoder_open(lv_img_decoder_t *decoder, lv_img_decoder_dsc_t *dsc);
void rom_img_decoder_close(lv_img_decoder_t *decoder, lv_img_decoder_dsc_t *dsc);

/* For tests: forget the loaded pack, so that the next call reads the file again. */
void _lv_rom_bin_forget(void);

LV_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(rom_img_dsc_t) == 12, "the descriptor is a 12-byte record");
static_assert(offsetof(rom_img_dsc_t, location) == 4 && offsetof(rom_img_dsc_t, extent) == 8,
              "location and extent words");
#endif
#endif
