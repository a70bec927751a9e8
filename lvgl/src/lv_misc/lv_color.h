/* RGB565 colours and opacity. */
#ifndef LV_COLOR_H
#define LV_COLOR_H
#include "lv_types.h"
#include "lv_math.h"
LV_C_BEGIN

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    /* The percentages are taken of 255 and rounded down: 50 % is 127.5, kept as 127. */
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
typedef uint8_t lv_opa_t;
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

/* One pixel seen as channels or as a whole. On the usual little-endian ABIs the first bit-field
   takes the lowest bits, so red sits on top and pure red is 0xF800 in full. lv_color_make builds
   full by shifts and lv_color_mix writes ch, so both views must agree. */
typedef union {
    struct {
        uint16_t blue : 5;
        uint16_t green : 6;
        uint16_t red : 5;
    } ch;
    uint16_t full;
} lv_color16_t;
typedef lv_color16_t lv_color_t;
typedef uint16_t lv_color_int_t;

/* On a little-endian machine full reads as 0xAARRGGBB, the layout lv_color_to32 returns. */
typedef union {
    struct {
        uint8_t blue;
        uint8_t green;
        uint8_t red;
        uint8_t alpha;
    } ch;
    uint32_t full;
} lv_color32_t;

typedef struct {
    uint16_t h;
    uint8_t s;
    uint8_t v;
} lv_color_hsv_t;

#define LV_COLOR_SIZE 16
/* The initialisers follow the field order of ch, blue first, so reordering the fields would swap
   colours here. */
#define LV_COLOR_MAKE(r8, g8, b8) ((lv_color_t){{(uint16_t)((b8) >> 3), (uint16_t)((g8) >> 2), (uint16_t)((r8) >> 3)}})

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b)
{
    lv_color_t c;
    /* The low bits of each channel are cut off, not rounded: 0xFF, 0xA5, 0x00 gives 31, 41, 0,
       packed as 0xFD20. */
    c.full = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    return c;
}
static inline lv_color_t lv_color_hex(uint32_t c)
{
    return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF));
}
/* Each hex digit is doubled into a byte: 0xF80 becomes 0xFF, 0x88, 0x00. */
static inline lv_color_t lv_color_hex3(uint32_t c)
{
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
                         (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}
static inline uint16_t lv_color_to16(lv_color_t c) { return c.full; }
static inline uint32_t lv_color_to32(lv_color_t c)
{
    /* Widens 5 and 6 bits to 8 so that both ends are met: red 31 gives 8160 >> 5 = 255, and 0
       gives 7 >> 5 = 0. A plain left shift would stop at 248. */
    uint32_t r = (c.ch.red * 263 + 7) >> 5, g = (c.ch.green * 259 + 3) >> 6, b = (c.ch.blue * 263 + 7) >> 5;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
/* mix = 255 gives c1, 0 gives c2; per channel with rounding as the library does. */
static inline lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix)
{
    lv_color_t r;
    /* The two weights add up to 255, so mixing a colour with itself leaves it unchanged. Red 31
       over red 0 at mix 128 gives (3968 + 128) / 255 = 16. */
    r.ch.red = (uint16_t)LV_MATH_UDIV255((uint32_t)c1.ch.red * mix + (uint32_t)c2.ch.red * (255 - mix) + 128);
    r.ch.green = (uint16_t)LV_MATH_UDIV255((uint32_t)c1.ch.green * mix + (uint32_t)c2.ch.green * (255 - mix) + 128);
    r.ch.blue = (uint16_t)LV_MATH_UDIV255((uint32_t)c1.ch.blue * mix + (uint32_t)c2.ch.blue * (255 - mix) + 128);
    return r;
}
static inline uint8_t lv_color_brightness(lv_color_t c)
{
    uint32_t v = lv_color_to32(c);
    /* The weights 2, 5 and 1 add up to 8, so the shift brings the sum back to 0..255: white gives
       255, pure red 510 >> 3 = 63. */
    return (uint8_t)((((v >> 16) & 0xFF) * 2 + ((v >> 8) & 0xFF) * 5 + (v & 0xFF)) >> 3);
}
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) { return a.full == b.full; }
void lv_color_fill(lv_color_t *buf, lv_color_t color, uint32_t px_num);
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v);

#define LV_COLOR_WHITE LV_COLOR_MAKE(0xFF, 0xFF, 0xFF)
#define LV_COLOR_SILVER LV_COLOR_MAKE(0xC0, 0xC0, 0xC0)
#define LV_COLOR_GRAY LV_COLOR_MAKE(0x80, 0x80, 0x80)
#define LV_COLOR_BLACK LV_COLOR_MAKE(0x00, 0x00, 0x00)
#define LV_COLOR_RED LV_COLOR_MAKE(0xFF, 0x00, 0x00)
#define LV_COLOR_MAROON LV_COLOR_MAKE(0x80, 0x00, 0x00)
#define LV_COLOR_YELLOW LV_COLOR_MAKE(0xFF, 0xFF, 0x00)
#define LV_COLOR_OLIVE LV_COLOR_MAKE(0x80, 0x80, 0x00)
#define LV_COLOR_LIME LV_COLOR_MAKE(0x00, 0xFF, 0x00)
#define LV_COLOR_GREEN LV_COLOR_MAKE(0x00, 0x80, 0x00)
#define LV_COLOR_CYAN LV_COLOR_MAKE(0x00, 0xFF, 0xFF)
#define LV_COLOR_AQUA LV_COLOR_CYAN
#define LV_COLOR_TEAL LV_COLOR_MAKE(0x00, 0x80, 0x80)
#define LV_COLOR_BLUE LV_COLOR_MAKE(0x00, 0x00, 0xFF)
#define LV_COLOR_NAVY LV_COLOR_MAKE(0x00, 0x00, 0x80)
#define LV_COLOR_MAGENTA LV_COLOR_MAKE(0xFF, 0x00, 0xFF)
#define LV_COLOR_PURPLE LV_COLOR_MAKE(0x80, 0x00, 0x80)
#define LV_COLOR_ORANGE LV_COLOR_MAKE(0xFF, 0xA5, 0x00)
/* Has the same value as lime, 0x07E0, so a comparison cannot tell the two apart. */
#define LV_COLOR_TRANSP LV_COLOR_LIME

LV_C_END
#endif
