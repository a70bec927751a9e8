/*
 * Forwards glyph queries to the callbacks of the font, with the width taken from the metrics
 * query, and answers null, false or 0 when the font or its callback is null.
 */
#include "lv_font.h"

const uint8_t *lv_font_get_glyph_bitmap(const lv_font_t *font, uint32_t letter)
{
    if (font == nullptr || font->get_glyph_bitmap == nullptr)
        return nullptr;
    return font->get_glyph_bitmap(font, letter);
}

bool lv_font_get_glyph_dsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t letter_next)
{
    // Cleared before the check, so without a font the caller gets zero metrics.
    dsc->adv_w = 0;
    dsc->box_w = 0;
    dsc->box_h = 0;
    dsc->ofs_x = 0;
    dsc->ofs_y = 0;
    dsc->bpp = 0;
    if (font == nullptr || font->get_glyph_dsc == nullptr)
        return false;
    return font->get_glyph_dsc(font, dsc, letter, letter_next);
}

uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next)
{
    lv_font_glyph_dsc_t g;
    if (!lv_font_get_glyph_dsc(font, &g, letter, letter_next))
        return 0;
    return g.adv_w;
}
