#include "lv_color.h"

#include <algorithm>
#include <cstring>

void lv_color_fill(lv_color_t *buf, lv_color_t color, uint32_t px_num)
{
    /* Sixteen bytes a store: filled rows are the largest share of a redraw, and a plain loop of
     * 2-byte stores is what the compiler makes of a fill of unknown length. */
    constexpr uint32_t kBlock = 16 / sizeof(lv_color_t);
    lv_color_t block[kBlock];
    std::fill(block, block + kBlock, color);
    uint32_t i = 0;
    for (; i + kBlock <= px_num; i += kBlock)
        std::memcpy(buf + i, block, sizeof(block));
    for (; i < px_num; i++)
        buf[i] = color;
}

lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(LV_COLOR_WHITE, c, lvl); }

lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(LV_COLOR_BLACK, c, lvl); }

lv_color_t lv_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v)
{
    h = (uint16_t)(((uint32_t)h << 8) / 360);
    s = (uint8_t)(((uint16_t)s << 8) / 100);
    v = (uint8_t)(((uint16_t)v << 8) / 100);
    if (s == 0)
        return lv_color_make(v, v, v);
    uint8_t region = (uint8_t)(h / 43);
    uint8_t rem = (uint8_t)((h - region * 43) * 6);
    uint8_t p = (uint8_t)((v * (255 - s)) >> 8);
    uint8_t q = (uint8_t)((v * (255 - ((s * rem) >> 8))) >> 8);
    uint8_t t = (uint8_t)((v * (255 - ((s * (255 - rem)) >> 8))) >> 8);
    switch (region) {
    case 0: return lv_color_make(v, t, p);
    case 1: return lv_color_make(q, v, p);
    case 2: return lv_color_make(p, v, t);
    case 3: return lv_color_make(p, q, v);
    case 4: return lv_color_make(t, p, v);
    default: return lv_color_make(v, p, q);
    }
}
