/* Image descriptor: the 12-byte record that names every picture of the GUI, either a PNG
 * inside the resource pack or a raw RGB565 buffer in memory. The image model's own header
 * (lv_img_rom.h) declares the same record; when it is already in, it is the one that counts. */
#ifndef ROM_IMG_DSC_H
#define ROM_IMG_DSC_H
#ifndef LV_IMG_ROM_H

#include <stdint.h>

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
    uint32_t location; /* PNG: offset in the pack; raw: the buffer (a board handle here) */
    uint32_t extent;
} rom_img_dsc_t;

#ifdef __cplusplus
static_assert(sizeof(rom_img_dsc_t) == 12, "the descriptor is a 12-byte record");
#endif

#endif
#endif
