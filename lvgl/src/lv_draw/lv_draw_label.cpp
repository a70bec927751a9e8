/* Text: lines from the line breaker, glyphs from the font interface, recolour commands. */
#include "lv_draw_label.h"

#include <cstdlib>
#include <vector>

#include "../lv_misc/lv_bidi.h"
#include "../lv_themes/lv_theme.h"
#include "lv_draw_blend.h"

namespace {

// Opacities of one unpacked glyph, row by row. It grows to the largest glyph met and is reused.
thread_local std::vector<lv_opa_t> glyph_mask;
thread_local std::vector<char> visual; /* a right-to-left line in shown order */

// Reads one pixel of a packed glyph, highest bits first, and stretches it to 0..255. At 2 bits a
// pixel, bit_index 10 selects byte 1 and shift 8 - 2 - 2 = 4, and a value of 2 becomes 170. A
// pixel must not straddle two bytes.
lv_opa_t bpp_value(const uint8_t *bitmap, uint32_t bit_index, uint8_t bpp)
{
    if (bpp == 8)
        return bitmap[bit_index >> 3];
    uint8_t byte = bitmap[bit_index >> 3];
    uint8_t shift = (uint8_t)(8 - bpp - (bit_index & 7));
    uint8_t v = (uint8_t)((byte >> shift) & ((1 << bpp) - 1));
    switch (bpp) {
    case 1: return v ? 255 : 0;
    case 2: return (lv_opa_t)(v * 85);
    case 4: return (lv_opa_t)(v * 17);
    default: return v;
    }
}

// Blends one glyph as a colour fill with the glyph's opacities as mask. pos is the top left of the
// letter's cell in the line, not of the glyph's own box. Glyphs without pixels or outside clip
// return before the bitmap is fetched.
void draw_letter(const lv_point_t *pos, const lv_area_t *clip, const lv_font_t *font, uint32_t letter,
                 lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode)
{
    lv_font_glyph_dsc_t g;
    if (!lv_font_get_glyph_dsc(font, &g, letter, '\0'))
        return;
    if (g.box_w == 0 || g.box_h == 0 || g.bpp == 0)
        return;
    lv_coord_t x = (lv_coord_t)(pos->x + g.ofs_x);
    // The box is placed from the baseline. With line_height 20, base_line 4, box_h 10 and ofs_y
    // -2, the top is 16 - 10 + 2 = 8 rows below pos, so the last two rows hang below the baseline.
    lv_coord_t y = (lv_coord_t)(pos->y + (font->line_height - font->base_line) - g.box_h - g.ofs_y);
    lv_area_t box = {x, y, (lv_coord_t)(x + g.box_w - 1), (lv_coord_t)(y + g.box_h - 1)};
    if (!_lv_area_is_on(&box, clip))
        return;
    const uint8_t *bitmap = lv_font_get_glyph_bitmap(font, letter);
    if (bitmap == nullptr)
        return;
    if (g.bpp == 8) {
        /* Eight bits a pixel are the mask already. */
        _lv_blend_fill(clip, &box, color, bitmap, LV_DRAW_MASK_RES_CHANGED, opa, mode);
        return;
    }
    size_t n = (size_t)g.box_w * g.box_h;
    if (glyph_mask.size() < n)
        glyph_mask.resize(n);
    // The bit position runs on from row to row, as glyph rows are packed without padding to a full
    // byte.
    uint32_t bit = 0;
    for (uint32_t r = 0; r < g.box_h; r++) {
        for (uint32_t c = 0; c < g.box_w; c++, bit += g.bpp)
            glyph_mask[r * g.box_w + c] = bpp_value(bitmap, bit, g.bpp);
    }
    _lv_blend_fill(clip, &box, color, glyph_mask.data(), LV_DRAW_MASK_RES_CHANGED, opa, mode);
}

/* "#rrggbb " → colour; anything else keeps the default. */
lv_color_t parse_recolor(const char *p, uint32_t len, lv_color_t def)
{
    if (len != 6)
        return def;
    // strtoul needs a terminated string, while p points into the middle of the text.
    char buf[7];
    for (int i = 0; i < 6; i++) {
        char c = p[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return def;
        buf[i] = c;
    }
    buf[6] = '\0';
    return lv_color_hex((uint32_t)std::strtoul(buf, nullptr, 16));
}

} // namespace

void lv_draw_label_dsc_init(lv_draw_label_dsc_t *dsc)
{
    *dsc = lv_draw_label_dsc_t{};
    dsc->opa = LV_OPA_COVER;
    dsc->color = LV_COLOR_BLACK;
    // A null font makes lv_draw_label take the theme's normal font at draw time.
    dsc->font = nullptr;
    dsc->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_color = LV_COLOR_BLACK;
    dsc->sel_bg_color = LV_COLOR_BLUE;
    dsc->bidi_dir = 0;
}

// Breaks the text into lines, skips those above the clip, stops below it, and draws the rest
// letter by letter. Recolour commands, selection and decoration are handled on the way. hint may
// be NULL; otherwise it is read at the start and updated while lines are skipped.
void lv_draw_label(const lv_area_t *coords, const lv_area_t *mask, const lv_draw_label_dsc_t *dsc, const char *txt,
                   lv_draw_label_hint_t *hint)
{
    if (dsc->opa <= LV_OPA_MIN || txt == nullptr || txt[0] == '\0')
        return;
    const lv_font_t *font = dsc->font ? dsc->font : lv_theme_get_font_normal();
    lv_area_t clip;
    if (!_lv_area_intersect(&clip, coords, mask))
        return;
    // Lines are broken to the full width of coords, not of the clip, so a partial redraw gets the
    // same breaks as a full one.
    lv_coord_t w = lv_area_get_width(coords);
    if ((dsc->flag & LV_TXT_FLAG_EXPAND) == 0 && w <= 0)
        return;
    lv_coord_t line_h = (lv_coord_t)(font->line_height + dsc->line_space);
    int32_t pos_y = coords->y1 + dsc->ofs_y;
    uint32_t line_start = 0;
    /* Skip lines above the clip area quickly; the hint remembers where a long text got to. */
    if (hint && hint->coord_y == coords->y1 && hint->line_start >= 0 && coords->y1 + hint->y <= clip.y1) {
        // The conditions reject a hint stored for another top position, and one that lies below
        // the clip's first row and would leave visible lines out.
        line_start = (uint32_t)hint->line_start;
        pos_y += hint->y;
    }
    lv_txt_cmd_state_t cmd = LV_TXT_CMD_STATE_WAIT;
    lv_color_t recolor = dsc->color;
    /* Selected letters [sel_start, sel_end) (letter indexes, either order) get their own colour on
     * a box of the selection background. */
    uint32_t sel_start = LV_MATH_MIN(dsc->sel_start, dsc->sel_end);
    uint32_t sel_end = LV_MATH_MAX(dsc->sel_start, dsc->sel_end);
    // The marker is tested on the original fields, so one unset end is enough to turn selection
    // off. Equal ends select nothing.
    bool sel = dsc->sel_start != LV_DRAW_LABEL_NO_TXT_SEL && dsc->sel_end != LV_DRAW_LABEL_NO_TXT_SEL &&
               sel_start != sel_end;
    while (txt[line_start] != '\0') {
        uint32_t len = _lv_txt_get_next_line(&txt[line_start], font, dsc->letter_space, w, dsc->flag);
        // A line of no bytes would leave line_start where it is and loop for ever.
        if (len == 0)
            break;
        // A line is skipped when its last row is above the clip. With line_h 20 and pos_y 30 it
        // covers rows 30 to 49, so a clip starting at 50 skips it. Each skipped line overwrites
        // the hint, which ends up at the line after the last one skipped.
        if (pos_y + line_h <= clip.y1) {
            if (hint) {
                hint->line_start = (int32_t)(line_start + len);
                hint->y = pos_y + line_h - coords->y1;
                hint->coord_y = coords->y1;
            }
            /* Keep the recolour state across skipped lines. */
            if (dsc->flag & LV_TXT_FLAG_RECOLOR) {
                uint32_t i = line_start;
                while (i < line_start + len) {
                    uint32_t c = _lv_txt_encoded_next(txt, &i);
                    _lv_txt_is_cmd(&cmd, c);
                }
            }
            line_start += len;
            pos_y += line_h;
            continue;
        }
        if (pos_y > clip.y2)
            break;
        /* The line's letters in the order they are shown. */
        const char *lt = &txt[line_start];
        const uint32_t ll = len;
#if LV_USE_BIDI
        // From here on lt may point into visual instead of txt, so i, at and par_start are offsets
        // into lt and must not be used on txt.
        if (dsc->bidi_dir == LV_BIDI_DIR_RTL || _lv_bidi_has_rtl(lt, ll)) {
            visual.resize(ll + 1);
            _lv_bidi_process_paragraph(lt, visual.data(), ll, dsc->bidi_dir);
            lt = visual.data();
        }
#endif
        int32_t pos_x = coords->x1 + dsc->ofs_x;
        if (dsc->flag & (LV_TXT_FLAG_CENTER | LV_TXT_FLAG_RIGHT)) {
            lv_coord_t lw = _lv_txt_get_width(lt, ll, font, dsc->letter_space, dsc->flag);
            if (dsc->flag & LV_TXT_FLAG_CENTER)
                pos_x += (w - lw) / 2;
            else
                pos_x += w - lw;
        }
        int32_t line_x1 = pos_x;
        uint32_t i = 0;
        // Selection limits count letters while line_start counts bytes, so the offset is converted
        // here once a line.
        uint32_t letter_id = sel ? _lv_txt_encoded_get_char_id(txt, line_start) : 0;
        uint32_t par_start = 0;
        while (i < ll && lt[i] != '\0') {
            uint32_t at = i;
            uint32_t letter = _lv_txt_encoded_next(lt, &i);
            bool selected = sel && letter_id >= sel_start && letter_id < sel_end;
            letter_id++;
            if (dsc->flag & LV_TXT_FLAG_RECOLOR) {
                // Commands are recognised by the change of state, so the state before this letter
                // has to be kept.
                lv_txt_cmd_state_t before = cmd;
                if (_lv_txt_is_cmd(&cmd, letter)) {
                    // The parameter runs from the byte after the opening sign up to the letter
                    // that ends it. In "#ff0000 Hi#" par_start is 1 and at is 7, which gives the
                    // six digits parse_recolor expects.
                    if (before == LV_TXT_CMD_STATE_WAIT && cmd == LV_TXT_CMD_STATE_PAR)
                        par_start = i;
                    else if (before == LV_TXT_CMD_STATE_PAR && cmd == LV_TXT_CMD_STATE_IN)
                        recolor = parse_recolor(&lt[par_start], at - par_start, dsc->color);
                    // Command letters take no width and are not drawn, but letter_id has already
                    // counted them, so selection indexes include them.
                    continue;
                }
            }
            lv_color_t color = (cmd == LV_TXT_CMD_STATE_IN) ? recolor : dsc->color;
            if (letter == '\n' || letter == '\r')
                continue;
            // The look-ahead uses its own index so that i stays on the following letter. The width
            // can depend on the next letter, and 0 stands for the end of the line.
            uint32_t j = i;
            uint32_t next = i < ll ? _lv_txt_encoded_next(lt, &j) : 0;
            lv_coord_t lw = (lv_coord_t)lv_font_get_glyph_width(font, letter, next);
            // The background goes down before the glyph, or it would cover it. The box includes
            // letter_space, so neighbouring selected letters leave no gap.
            if (selected) {
                lv_area_t box = {(lv_coord_t)pos_x, (lv_coord_t)pos_y, (lv_coord_t)(pos_x + lw + dsc->letter_space - 1),
                                 (lv_coord_t)(pos_y + font->line_height - 1)};
                _lv_blend_fill(&clip, &box, dsc->sel_bg_color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa,
                               dsc->blend_mode);
                color = dsc->sel_color;
            }
            // Letters beside the clip are not drawn, but pos_x still advances so that later ones
            // land in the right place.
            if (pos_x + lw >= clip.x1 && pos_x <= clip.x2) {
                lv_point_t p = {(lv_coord_t)pos_x, (lv_coord_t)pos_y};
                draw_letter(&p, &clip, font, letter, color, dsc->opa, dsc->blend_mode);
            }
            // Zero-width letters add no letter spacing either.
            if (lw > 0)
                pos_x += lw + dsc->letter_space;
        }
        // Decoration waits until the letters are placed, because only then does pos_x hold the
        // line's right end. It uses the base colour even where letters were recoloured or
        // selected.
        if (dsc->decor & (LV_TEXT_DECOR_UNDERLINE | LV_TEXT_DECOR_STRIKETHROUGH)) {
            lv_coord_t th = (lv_coord_t)LV_MATH_MAX(font->underline_thickness, 1);
            lv_coord_t base = (lv_coord_t)(pos_y + font->line_height - font->base_line);
            // yy is the top row of the stroke, which grows downwards by th rows. A font that gives
            // no thickness still gets one row.
            auto line_at = [&](lv_coord_t yy) {
                lv_area_t a = {(lv_coord_t)line_x1, yy, (lv_coord_t)(pos_x - 1), (lv_coord_t)(yy + th - 1)};
                _lv_blend_fill(&clip, &a, dsc->color, nullptr, LV_DRAW_MASK_RES_FULL_COVER, dsc->opa, dsc->blend_mode);
            };
            if (dsc->decor & LV_TEXT_DECOR_UNDERLINE)
                line_at((lv_coord_t)(base - font->underline_position));
            // Halfway between the top of the line and the baseline: line_height 20 and base_line 4
            // put it 8 rows down.
            if (dsc->decor & LV_TEXT_DECOR_STRIKETHROUGH)
                line_at((lv_coord_t)(pos_y + (font->line_height - font->base_line) / 2));
        }
        line_start += len;
        pos_y += line_h;
    }
}
