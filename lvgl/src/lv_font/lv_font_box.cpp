#include "lv_font_box.h"

#include <array>
#include <cstring>

namespace {

/* Largest line height of the built-in instances; bitmaps of one glyph fit this buffer. */
constexpr int kMaxPx = 32;

/* Each glyph is a pattern of 3 x 5 blocks. */
constexpr int kPatternCols = 3;
constexpr int kPatternRows = 5;

struct BoxFont {
    std::array<uint8_t, kMaxPx * kMaxPx> bitmap;
    uint32_t pattern = 0; /* the pattern in bitmap; 0 is never one */
};

BoxFont box16, box24, box32;

int box_w(int h) { return h / 2 > 2 ? h / 2 : 2; }
int box_h(int h) { return (h * 5) / 8 > 2 ? (h * 5) / 8 : 2; }

bool get_dsc(const lv_font_t *font, lv_font_glyph_dsc_t *g, uint32_t letter, uint32_t)
{
    int h = font->line_height;
    g->adv_w = lv_font_box_adv((lv_coord_t)h);
    g->ofs_x = 0;
    g->ofs_y = 0;
    g->bpp = 8;
    if (letter < 0x20 || letter == ' ') {
        g->adv_w = letter < 0x20 ? 0 : g->adv_w;
        g->box_w = 0;
        g->box_h = 0;
        return true;
    }
    g->box_w = (uint16_t)box_w(h);
    g->box_h = (uint16_t)box_h(h);
    return true;
}

/* A 3 x 5 block pattern chosen by the code point, scaled to the glyph box: five distinct rows,
 * each made once and copied down its band. The last pattern drawn is kept, so a letter drawn
 * twice in a row is not made again. */
const uint8_t *get_bitmap(const lv_font_t *font, uint32_t letter)
{
    auto *bf = static_cast<BoxFont *>(font->dsc);
    int h = font->line_height;
    int w = box_w(h), bh = box_h(h);
    uint32_t pattern = (letter * 2654435761u) >> 17;
    pattern |= 0x4925; /* keep a stem so no glyph is empty */
    if (bf->pattern == pattern)
        return bf->bitmap.data();
    uint8_t rows[kPatternRows][kMaxPx];
    for (int cy = 0; cy < kPatternRows; cy++)
        for (int x = 0; x < w; x++)
            rows[cy][x] = (pattern >> (cy * kPatternCols + x * kPatternCols / w)) & 1 ? 255 : 0;
    for (int y = 0; y < bh; y++)
        std::memcpy(&bf->bitmap[(size_t)(y * w)], rows[y * kPatternRows / bh], (size_t)w);
    bf->pattern = pattern;
    return bf->bitmap.data();
}

constexpr lv_font_t make(int px, BoxFont *bf)
{
    lv_font_t f{};
    f.get_glyph_dsc = get_dsc;
    f.get_glyph_bitmap = get_bitmap;
    f.line_height = (lv_coord_t)px;
    f.base_line = (lv_coord_t)(px / 4);
    f.subpx = LV_FONT_SUBPX_NONE;
    f.underline_position = -1;
    f.underline_thickness = 1;
    f.dsc = bf;
    f.user_data = nullptr;
    return f;
}

} // namespace

uint16_t lv_font_box_adv(lv_coord_t line_height) { return (uint16_t)(box_w(line_height) + (line_height >= 16 ? 2 : 1)); }

const lv_font_t lv_font_box_16 = make(16, &box16);
const lv_font_t lv_font_box_24 = make(24, &box24);
const lv_font_t lv_font_box_32 = make(32, &box32);
