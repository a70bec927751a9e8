/*
 * Measures, breaks, draws and edits a text inside an object. Each setter stores its value and most
 * then call lv_label_refr_text, which measures the text and, by long mode, resizes the object,
 * starts a scroll animation or puts dots in. The dots are written into the text buffer itself, so
 * code that changes or measures the text has to call revert_dots_real first. label_design paints
 * with the offset that the scroll animations move, while the letter lookups walk the same line
 * breaks through for_lines.
 */
#include "lv_label.h"

#include <cstdarg>
#include <cstring>

#include "../lv_misc/lv_bidi.h"
#include "../lv_misc/lv_txt.h"
#include "../lv_themes/lv_theme.h"

/* No dots in the text. */
#define LV_LABEL_DOT_END_INV 0xFFFFFFFF

namespace {

// The base object's signal handler, taken when the first label is created; label_signal passes
// signals on to it.
lv_signal_cb_t ancestor_signal = nullptr;

lv_label_ext_t *ext_of(const lv_obj_t *l) { return static_cast<lv_label_ext_t *>(lv_obj_get_ext_attr(l)); }

const lv_font_t *font_of(const lv_obj_t *l) { return lv_obj_get_style_text_font(l, LV_LABEL_PART_MAIN); }

// The object's area without its padding. Drawing, measuring and letter lookup all start from this
// area, so they agree on the width of a line.
void txt_coords(const lv_obj_t *l, lv_area_t *a)
{
    *a = l->coords;
    a->x1 = (lv_coord_t)(a->x1 + lv_obj_get_style_pad_left(l, LV_LABEL_PART_MAIN));
    a->x2 = (lv_coord_t)(a->x2 - lv_obj_get_style_pad_right(l, LV_LABEL_PART_MAIN));
    a->y1 = (lv_coord_t)(a->y1 + lv_obj_get_style_pad_top(l, LV_LABEL_PART_MAIN));
    a->y2 = (lv_coord_t)(a->y2 - lv_obj_get_style_pad_bottom(l, LV_LABEL_PART_MAIN));
}

lv_txt_flag_t txt_flags(const lv_obj_t *l)
{
    lv_label_ext_t *ext = ext_of(l);
    lv_txt_flag_t f = LV_TXT_FLAG_NONE;
    if (ext->recolor)
        f |= LV_TXT_FLAG_RECOLOR;
    if (ext->expand)
        f |= LV_TXT_FLAG_EXPAND;
    // The getter has already turned automatic alignment into a side. Left sets no flag because it
    // is the default.
    lv_label_align_t align = lv_label_get_align(l);
    if (align == LV_LABEL_ALIGN_CENTER)
        f |= LV_TXT_FLAG_CENTER;
    if (align == LV_LABEL_ALIGN_RIGHT)
        f |= LV_TXT_FLAG_RIGHT;
    return f;
}

/* The label's base direction, a text's own one when the label leaves it to the text. */
lv_bidi_dir_t text_dir(const lv_obj_t *l)
{
    lv_bidi_dir_t dir = lv_obj_get_base_dir(l);
    return dir == LV_BIDI_DIR_AUTO ? _lv_bidi_detect_base_dir(ext_of(l)->text) : dir;
}

/* Arabic and Persian letters are kept in their joined forms, so that measuring, breaking and
 * drawing see the letters that are shown. */
void shape_text(lv_label_ext_t *ext)
{
#if LV_USE_ARABIC_PERSIAN_CHARS
    // A static text belongs to the caller and is left as it is.
    if (ext->text == nullptr || ext->static_txt)
        return;
    // The count includes the end mark, hence the comparison with strlen + 1.
    uint32_t need = _lv_txt_ap_calc_bytes_cnt(ext->text);
    if (need == std::strlen(ext->text) + 1) {
        _lv_txt_ap_proc(ext->text, ext->text); /* same length: in place */
        return;
    }
    auto *t = static_cast<char *>(lv_mem_alloc(need));
    // Without memory the label keeps its unshaped text.
    if (t == nullptr)
        return;
    _lv_txt_ap_proc(ext->text, t);
    lv_mem_free(ext->text);
    ext->text = t;
#else
    (void)ext;
#endif
}

// Runs on each animation step. Its address also identifies the horizontal scroll in lv_anim_get
// and lv_anim_del, as set_ofs_y does for the vertical one.
void set_ofs_x(void *l, lv_anim_value_t v)
{
    ext_of(static_cast<lv_obj_t *>(l))->offset.x = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(l));
}

void set_ofs_y(void *l, lv_anim_value_t v)
{
    ext_of(static_cast<lv_obj_t *>(l))->offset.y = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(l));
}

void start_scroll(lv_obj_t *l, lv_anim_exec_xcb_t cb, lv_coord_t end, bool circular, uint32_t pause)
{
    lv_label_ext_t *ext = ext_of(l);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, l);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    // The duration follows from distance and speed: 100 pixels at 25 per second take 4000 ms. It
    // has to be known here because it is also compared with the running animation.
    uint32_t t = lv_anim_speed_to_time(ext->anim_speed, 0, end);
    lv_anim_set_time(&a, t);
    lv_anim_set_values(&a, 0, end);
    lv_anim_set_exec_cb(&a, cb);
    // A plain scroll runs to the end and back, with a pause at both ends. A circular one just
    // starts over, as the second copy of the text then stands where the first began.
    if (!circular) {
        lv_anim_set_playback_time(&a, t);
        lv_anim_set_playback_delay(&a, pause);
        lv_anim_set_repeat_delay(&a, pause);
    }
    /* A running scroll keeps its position when the text is set again. */
    lv_anim_t *old = lv_anim_get(l, cb);
    // The same end and duration mean nothing has changed, so the running animation goes on
    // untouched.
    if (old && old->end == end && old->time == (int32_t)t) {
        return;
    }
    if (old) {
        // Elapsed time and direction carry over. They must be read before lv_anim_start, which
        // replaces an animation that has the same variable and callback.
        a.act_time = old->act_time;
        a.playback_now = old->playback_now;
    }
    lv_anim_start(&a);
}

void apply_dots(lv_obj_t *l, const lv_area_t *tc, const lv_font_t *font, lv_coord_t ls, lv_coord_t lsp)
{
    lv_label_ext_t *ext = ext_of(l);
    uint32_t len = _lv_txt_get_encoded_length(ext->text);
    // A text no longer than the dots themselves has no letter to spare.
    if (len <= LV_LABEL_DOT_NUM)
        return;
    lv_point_t p;
    lv_coord_t h = lv_area_get_height(tc);
    lv_coord_t lh = (lv_coord_t)(lv_font_get_line_height(font) + lsp);
    // Leaves room for the dots at the right edge: a width of 100 with dots 4 wide, spacing 1 and
    // three dots gives 100 - 15 = 85.
    p.x = (lv_coord_t)(lv_area_get_width(tc) - (lv_font_get_glyph_width(font, '.', '.') + ls) * LV_LABEL_DOT_NUM);
    // Top of the last line that fits whole: with h = 50 and lh = 20 it is 50 - 10 - 20 = 20, the
    // second line. An area lower than one line gives a negative value, which becomes 0.
    p.y = (lv_coord_t)(h - h % lh - lh);
    if (p.y < 0)
        p.y = 0;
    if (p.x < 0)
        p.x = 0;
    uint32_t letter_id = lv_label_get_letter_on(l, &p);
    // Makes sure that as many letters follow as there are dots, so the writes stay inside the
    // text. With 10 letters and three dots, letter 9 becomes 7.
    if (letter_id + LV_LABEL_DOT_NUM > len)
        letter_id = len - LV_LABEL_DOT_NUM;
    uint32_t byte_id = _lv_txt_encoded_get_byte_id(ext->text, letter_id);
    /* The dots and the new end overwrite DOT_NUM + 1 bytes; keep them to put back. */
    std::memcpy(ext->dot.tmp, ext->text + byte_id, LV_LABEL_DOT_NUM + 1);
    ext->dot_tmp_alloc = 0;
    for (uint32_t i = 0; i < LV_LABEL_DOT_NUM; i++)
        ext->text[byte_id + i] = '.';
    ext->text[byte_id + LV_LABEL_DOT_NUM] = '\0';
    // A letter index, not a byte index, just behind the last dot. A value other than
    // LV_LABEL_DOT_END_INV also marks the dots as present.
    ext->dot_end = letter_id + LV_LABEL_DOT_NUM;
}

lv_design_res_t label_design(lv_obj_t *l, const lv_area_t *clip, lv_design_mode_t mode)
{
    // Letters leave gaps, so a label never claims to hide what is behind it.
    if (mode == LV_DESIGN_COVER_CHK)
        return LV_DESIGN_RES_NOT_COVER;
    if (mode != LV_DESIGN_DRAW_MAIN)
        return LV_DESIGN_RES_OK;
    lv_label_ext_t *ext = ext_of(l);
    lv_draw_rect_dsc_t bg;
    lv_draw_rect_dsc_init(&bg);
    lv_obj_init_draw_rect_dsc(l, LV_LABEL_PART_MAIN, &bg);
    // The background fills the whole object, whereas the text below is limited to the padded area.
    lv_draw_rect(&l->coords, clip, &bg);
    if (ext->text == nullptr)
        return LV_DESIGN_RES_OK;
    lv_area_t tc;
    txt_coords(l, &tc);
    lv_area_t tclip;
    if (!_lv_area_intersect(&tclip, clip, &tc))
        return LV_DESIGN_RES_OK;
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.sel_start = lv_label_get_text_sel_start(l);
    d.sel_end = lv_label_get_text_sel_end(l);
    d.ofs_x = ext->offset.x;
    d.ofs_y = ext->offset.y;
    d.flag = txt_flags(l);
#if LV_USE_BIDI
    d.bidi_dir = text_dir(l);
#endif
    lv_obj_init_draw_label_dsc(l, LV_LABEL_PART_MAIN, &d);
    // The object already has the size of its text, so lines end only at the text's own breaks.
    if (ext->long_mode == LV_LABEL_LONG_EXPAND)
        d.flag |= LV_TXT_FLAG_EXPAND;
    // The hint remembers where a line lies so that a long text need not be walked from its start.
    // A circular text is drawn twice at different offsets, so it goes without.
    lv_draw_label_hint_t *hint = ext->long_mode == LV_LABEL_LONG_SROLL_CIRC ? nullptr : &ext->hint;
    lv_draw_label(&tc, &tclip, &d, ext->text, hint);
    if (ext->long_mode == LV_LABEL_LONG_SROLL_CIRC) {
        /* The text follows itself after a gap of three spaces. */
        lv_point_t size;
        _lv_txt_get_size(&size, ext->text, d.font, d.letter_space, d.line_space, LV_COORD_MAX, d.flag);
        // Must equal the gap in lv_label_refr_text, which sets how far the animation runs.
        lv_coord_t gap = (lv_coord_t)(lv_font_get_glyph_width(d.font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT);
        if (size.x > lv_area_get_width(&tc)) {
            // With a text 200 wide and a gap of 15 the second copy starts 215 further on. The
            // animation ends at -215, where this copy stands at 0, so the jump back is not seen.
            d.ofs_x = (lv_coord_t)(ext->offset.x + size.x + gap);
            d.ofs_y = ext->offset.y;
            lv_draw_label(&tc, &tclip, &d, ext->text, nullptr);
        } else if (size.y > lv_area_get_height(&tc)) {
            d.ofs_x = ext->offset.x;
            // The vertical gap is one line height, again the same as in the animation's end value.
            d.ofs_y = (lv_coord_t)(ext->offset.y + size.y + lv_font_get_line_height(d.font));
            lv_draw_label(&tc, &tclip, &d, ext->text, nullptr);
        }
    }
    return LV_DESIGN_RES_OK;
}

void free_dot_tmp(lv_label_ext_t *ext)
{
    // apply_dots clears dot_tmp_alloc because it keeps the bytes in the record, so there is
    // nothing to free after it.
    if (ext->dot_tmp_alloc && ext->dot.tmp_ptr)
        lv_mem_free(ext->dot.tmp_ptr);
    ext->dot_tmp_alloc = 0;
    ext->dot.tmp_ptr = nullptr;
}

lv_res_t label_signal(lv_obj_t *l, lv_signal_t sign, void *param);

} // namespace

namespace {

// Puts the letters under the dots back. It does nothing when no dots are present, so it can be
// called freely, but it also checks the long mode and so has to run before that changes.
void revert_dots_real(lv_obj_t *l)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->long_mode != LV_LABEL_LONG_DOT || ext->dot_end == LV_LABEL_DOT_END_INV || ext->text == nullptr)
        return;
    // The letters before the dots were not touched, so counting up to them finds the byte where
    // apply_dots wrote. With dot_end = 10 and three dots that is letter 7.
    uint32_t byte_i = _lv_txt_encoded_get_byte_id(ext->text, ext->dot_end - LV_LABEL_DOT_NUM);
    // The bytes go back before free_dot_tmp resets their store.
    std::memcpy(ext->text + byte_i, ext->dot.tmp, LV_LABEL_DOT_NUM + 1);
    free_dot_tmp(ext);
    ext->dot_end = LV_LABEL_DOT_END_INV;
}

} // namespace

lv_obj_t *lv_label_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *l = lv_obj_create(par, copy);
    if (l == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr) {
        // Taken before label_signal is installed, so that it holds the base object's handler.
        ancestor_signal = lv_obj_get_signal_cb(l);
    }
    auto *ext = static_cast<lv_label_ext_t *>(lv_obj_allocate_ext_attr(l, sizeof(lv_label_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(l);
        return nullptr;
    }
    // Clears text and flags first: the setters called below read them, and a null text makes
    // lv_label_refr_text return at once.
    std::memset(ext, 0, sizeof(*ext));
    ext->long_mode = LV_LABEL_LONG_EXPAND;
    ext->align = LV_LABEL_ALIGN_AUTO;
    ext->anim_speed = LV_LABEL_DEF_SCROLL_SPEED;
    ext->dot_end = LV_LABEL_DOT_END_INV;
    ext->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    ext->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    // Marks the drawing hint as not valid.
    ext->hint.line_start = -1;
    lv_obj_set_design_cb(l, label_design);
    lv_obj_set_signal_cb(l, label_signal);
    if (copy == nullptr) {
        lv_obj_set_click(l, false);
        lv_label_set_long_mode(l, LV_LABEL_LONG_EXPAND);
        lv_label_set_text(l, "Text");
        lv_theme_apply(l, LV_THEME_LABEL);
    } else {
        lv_label_ext_t *ce = ext_of(copy);
        // Mode, recolouring and alignment go in while the text is still null, so the text is laid
        // out with them in place.
        lv_label_set_long_mode(l, lv_label_get_long_mode(copy));
        lv_label_set_recolor(l, lv_label_get_recolor(copy));
        lv_label_set_align(l, lv_label_get_align(copy));
        // A static text is shared by both labels; otherwise the new label gets its own buffer.
        if (ce->static_txt)
            lv_label_set_text_static(l, ce->text);
        else
            lv_label_set_text(l, ce->text);
        ext->anim_speed = ce->anim_speed;
        lv_obj_refresh_style(l, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return l;
}

// Takes a copy of the text. Null means that the present text is kept and only laid out again,
// which lv_label_ins_text uses after editing the buffer.
void lv_label_set_text(lv_obj_t *l, const char *text)
{
    lv_obj_invalidate(l);
    lv_label_ext_t *ext = ext_of(l);
    if (text == nullptr) {
        lv_label_refr_text(l);
        return;
    }
    // Needed before the comparison and strlen below, as the dots cut the text short.
    revert_dots_real(l);
    // A caller may edit the buffer from lv_label_get_text and pass it back. Freeing it here would
    // destroy the text before it could be copied. A static text does not come this way: it gets a
    // buffer of its own.
    if (ext->text == text && !ext->static_txt) {
        /* Same buffer: only re-fit it. */
        char *t = static_cast<char *>(lv_mem_realloc(ext->text, std::strlen(ext->text) + 1));
        if (t)
            ext->text = t;
    } else {
        size_t len = std::strlen(text) + 1;
        if (ext->text && !ext->static_txt)
            lv_mem_free(ext->text);
        ext->text = static_cast<char *>(lv_mem_alloc(len));
        // Without memory the label is left without text and draws only its background.
        if (ext->text == nullptr)
            return;
        std::memcpy(ext->text, text, len);
        ext->static_txt = 0;
    }
    // Shaping can change the letters and the buffer, so it comes before measuring.
    shape_text(ext);
    lv_label_refr_text(l);
}

void lv_label_set_text_fmt(lv_obj_t *l, const char *fmt, ...)
{
    lv_obj_invalidate(l);
    lv_label_ext_t *ext = ext_of(l);
    revert_dots_real(l);
    if (ext->text && !ext->static_txt)
        lv_mem_free(ext->text);
    ext->text = nullptr;
    va_list ap;
    va_start(ap, fmt);
    ext->text = _lv_txt_set_text_vfmt(fmt, ap);
    va_end(ap);
    // The formatted text is a new heap buffer that the label owns, so later setters and the
    // cleanup free it.
    ext->static_txt = 0;
    shape_text(ext);
    lv_label_refr_text(l);
}

// Keeps the caller's pointer without a copy, so the buffer must outlive its use here. With
// LV_LABEL_LONG_DOT it must also be writable, because apply_dots edits it in place.
void lv_label_set_text_static(lv_obj_t *l, const char *text)
{
    lv_label_ext_t *ext = ext_of(l);
    revert_dots_real(l);
    if (!ext->static_txt && ext->text)
        lv_mem_free(ext->text);
    ext->static_txt = 1;
    ext->text = const_cast<char *>(text);
    lv_label_refr_text(l);
}

void lv_label_set_long_mode(lv_obj_t *l, lv_label_long_mode_t mode)
{
    lv_label_ext_t *ext = ext_of(l);
    // The animations go first, or their next step would overwrite the offset that is reset below.
    lv_anim_del(l, set_ofs_x);
    lv_anim_del(l, set_ofs_y);
    ext->offset = {0, 0};
    // Has to come before long_mode is stored: under another mode revert_dots_real would return and
    // leave the dots in the text.
    revert_dots_real(l);
    // In these three modes lines are not wrapped at the object's width; what is too wide is
    // scrolled or cut.
    ext->expand = (mode == LV_LABEL_LONG_SROLL || mode == LV_LABEL_LONG_SROLL_CIRC || mode == LV_LABEL_LONG_CROP) ? 1 : 0;
    ext->long_mode = mode;
    lv_label_refr_text(l);
}

void lv_label_set_align(lv_obj_t *l, lv_label_align_t align)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->align == align)
        return;
    ext->align = align;
    // Alignment moves lines but does not change their size, so a redraw is enough.
    lv_obj_invalidate(l);
}

void lv_label_set_recolor(lv_obj_t *l, bool en)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->recolor == (en ? 1 : 0))
        return;
    ext->recolor = en ? 1 : 0;
    // Colour commands take up no room once they are recognised, so the text has to be measured
    // again.
    lv_label_refr_text(l);
}

void lv_label_set_anim_speed(lv_obj_t *l, uint16_t speed)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->anim_speed == speed)
        return;
    ext->anim_speed = speed;
    // Only scrolling depends on the speed. The refresh works out a new duration, and start_scroll
    // carries on from the elapsed time.
    if (ext->long_mode == LV_LABEL_LONG_SROLL || ext->long_mode == LV_LABEL_LONG_SROLL_CIRC)
        lv_label_refr_text(l);
}

/* Without text selection in the configuration the range stays unset. */
void lv_label_set_text_sel_start(lv_obj_t *l, uint32_t index)
{
#if LV_LABEL_TEXT_SEL
    ext_of(l)->sel_start = index;
    lv_obj_invalidate(l);
#else
    (void)l;
    (void)index;
#endif
}

void lv_label_set_text_sel_end(lv_obj_t *l, uint32_t index)
{
#if LV_LABEL_TEXT_SEL
    ext_of(l)->sel_end = index;
    lv_obj_invalidate(l);
#else
    (void)l;
    (void)index;
#endif
}
// Gives the label's own buffer, valid until the text is next set or edited. While dots are shown,
// it contains them.
char *lv_label_get_text(const lv_obj_t *l) { return ext_of(l)->text; }
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *l) { return ext_of(l)->long_mode; }

lv_label_align_t lv_label_get_align(const lv_obj_t *l)
{
    // Automatic alignment is resolved on each call, so it follows a change of the text or of the
    // base direction.
    lv_label_align_t a = ext_of(l)->align;
    if (a != LV_LABEL_ALIGN_AUTO)
        return a;
#if LV_USE_BIDI
    return text_dir(l) == LV_BIDI_DIR_RTL ? (lv_label_align_t)LV_LABEL_ALIGN_RIGHT : (lv_label_align_t)LV_LABEL_ALIGN_LEFT;
#else
    return LV_LABEL_ALIGN_LEFT;
#endif
}

bool lv_label_get_recolor(const lv_obj_t *l) { return ext_of(l)->recolor; }
uint16_t lv_label_get_anim_speed(const lv_obj_t *l) { return ext_of(l)->anim_speed; }
uint32_t lv_label_get_text_sel_start(const lv_obj_t *l) { return ext_of(l)->sel_start; }
uint32_t lv_label_get_text_sel_end(const lv_obj_t *l) { return ext_of(l)->sel_end; }
lv_style_list_t *lv_label_get_style(lv_obj_t *l, uint8_t type) { return lv_obj_get_style_list(l, type); }

namespace {

/* Walks the laid-out lines; calls fn(line_start, len, y) until it returns true. */
template <typename Fn>
void for_lines(const lv_obj_t *l, Fn fn)
{
    lv_label_ext_t *ext = ext_of(l);
    const char *txt = ext->text;
    if (txt == nullptr)
        return;
    const lv_font_t *font = font_of(l);
    lv_area_t tc;
    txt_coords(l, &tc);
    lv_coord_t ls = lv_obj_get_style_text_letter_space(l, LV_LABEL_PART_MAIN);
    lv_coord_t lsp = lv_obj_get_style_text_line_space(l, LV_LABEL_PART_MAIN);
    // Has to lead to the same breaks as lv_label_refr_text, or lookups would find letters on other
    // lines than those drawn.
    lv_coord_t max_w =
        (ext->expand || ext->long_mode == LV_LABEL_LONG_EXPAND) ? LV_COORD_MAX : lv_area_get_width(&tc);
    uint32_t start = 0;
    int32_t y = 0;
    for (;;) {
        // The length includes the line break: "ab\ncd" gives start 0 and len 3, then start 3 and
        // len 2.
        uint32_t len = _lv_txt_get_next_line(&txt[start], font, ls, max_w, txt_flags(l));
        bool last = txt[start + len] == '\0';
        if (fn(start, len, y, last))
            return;
        // A length of zero would never move start on and the loop would not end.
        if (len == 0 || last)
            return;
        start += len;
        y += lv_font_get_line_height(font) + lsp;
    }
}

lv_coord_t line_x0(const lv_obj_t *l, const char *line, uint32_t len)
{
    lv_area_t tc;
    txt_coords(l, &tc);
    lv_txt_flag_t f = txt_flags(l);
    if (!(f & (LV_TXT_FLAG_CENTER | LV_TXT_FLAG_RIGHT)))
        return 0;
    lv_coord_t lw = _lv_txt_get_width(line, len, font_of(l), lv_obj_get_style_text_letter_space(l, 0), f);
    lv_coord_t w = lv_area_get_width(&tc);
    return (f & LV_TXT_FLAG_CENTER) ? (lv_coord_t)((w - lw) / 2) : (lv_coord_t)(w - lw);
}

} // namespace

// Gives the position relative to the text area, without padding and scroll offset. index counts
// letters and is turned into bytes because for_lines works in bytes.
void lv_label_get_letter_pos(const lv_obj_t *l, uint32_t index, lv_point_t *pos)
{
    lv_label_ext_t *ext = ext_of(l);
    pos->x = 0;
    pos->y = 0;
    if (ext->text == nullptr)
        return;
    uint32_t byte_id = _lv_txt_encoded_get_byte_id(ext->text, index);
    for_lines(l, [&](uint32_t start, uint32_t len, int32_t y, bool last) {
        // The last line also takes an index past the end, which then lands behind the final
        // letter.
        if (byte_id < start + len || last) {
            const char *line = ext->text + start;
            lv_coord_t x = _lv_txt_get_width(line, byte_id - start, font_of(l), lv_obj_get_style_text_letter_space(l, 0),
                                             txt_flags(l));
            // The measured width has no spacing after its last letter, so it is added once. With
            // letters 10 wide and spacing 2, index 2 is at 22 + 2 = 24.
            if (byte_id > start)
                x = (lv_coord_t)(x + lv_obj_get_style_text_letter_space(l, 0));
            pos->x = (lv_coord_t)(x + line_x0(l, line, len));
            pos->y = (lv_coord_t)y;
            return true;
        }
        return false;
    });
}

// The reverse of lv_label_get_letter_pos. It always settles on a position: a point above the text
// uses the first line, one below it the last, and one behind a line the end of that line.
uint32_t lv_label_get_letter_on(const lv_obj_t *l, lv_point_t *pos)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->text == nullptr)
        return 0;
    const lv_font_t *font = font_of(l);
    lv_coord_t lsp = lv_obj_get_style_text_line_space(l, 0);
    lv_coord_t ls = lv_obj_get_style_text_letter_space(l, 0);
    lv_coord_t lh = (lv_coord_t)(lv_font_get_line_height(font) + lsp);
    uint32_t result = 0;
    for_lines(l, [&](uint32_t start, uint32_t len, int32_t y, bool last) {
        if (pos->y > y + lh - 1 && !last)
            return false;
        const char *line = ext->text + start;
        int32_t x = line_x0(l, line, len);
        uint32_t i = 0;
        lv_txt_cmd_state_t cmd = LV_TXT_CMD_STATE_WAIT;
        while (i < len) {
            uint32_t at = i;
            uint32_t letter = _lv_txt_encoded_next(line, &i);
            // The characters of a colour command are not drawn, so they are passed over without
            // moving x.
            if ((txt_flags(l) & LV_TXT_FLAG_RECOLOR) && _lv_txt_is_cmd(&cmd, letter))
                continue;
            if (letter == '\n' || letter == '\r') {
                // Steps back onto the break itself; one further would be the start of the next
                // line.
                i = at;
                break;
            }
            int32_t gw = lv_font_get_glyph_width(font, letter, 0);
            // A letter also owns half the spacing behind it. With letters 10 wide and spacing 4,
            // the first one ends at 12, and the second starts at 14 and ends at 26.
            if (pos->x < x + gw + ls / 2) {
                i = at;
                break;
            }
            x += gw + ls;
        }
        result = _lv_txt_encoded_get_char_id(ext->text, start + i);
        return true;
    });
    return result;
}

bool lv_label_is_char_under_pos(const lv_obj_t *l, lv_point_t *pos)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->text == nullptr)
        return false;
    // The lookup returns the nearest letter even for a point far away, so the result is checked
    // against that letter's box below.
    uint32_t id = lv_label_get_letter_on(l, pos);
    uint32_t byte_id = _lv_txt_encoded_get_byte_id(ext->text, id);
    if (ext->text[byte_id] == '\0')
        return false;
    lv_point_t lp;
    lv_label_get_letter_pos(l, id, &lp);
    uint32_t j = byte_id;
    uint32_t letter = _lv_txt_encoded_next(ext->text, &j);
    lv_coord_t w = (lv_coord_t)lv_font_get_glyph_width(font_of(l), letter, 0);
    lv_coord_t h = lv_font_get_line_height(font_of(l));
    // The right and bottom edges do not count. A point in the spacing between letters or lines is
    // under no letter.
    return pos->x >= lp.x && pos->x < lp.x + w && pos->y >= lp.y && pos->y < lp.y + h;
}

void lv_label_ins_text(lv_obj_t *l, uint32_t pos, const char *txt)
{
    lv_label_ext_t *ext = ext_of(l);
    // A static text belongs to the caller and cannot be enlarged, so the call is ignored.
    if (ext->static_txt || ext->text == nullptr || txt == nullptr)
        return;
    // Must precede strlen: with dots in place the end mark sits too early and the buffer would
    // come out too small.
    revert_dots_real(l);
    size_t old_len = std::strlen(ext->text), ins_len = std::strlen(txt);
    char *t = static_cast<char *>(lv_mem_realloc(ext->text, old_len + ins_len + 1));
    // A failed realloc leaves the old buffer as it was, so the label keeps its text.
    if (t == nullptr)
        return;
    ext->text = t;
    // Positions count letters, so the end of the text is its number of letters, not of bytes.
    if (pos == LV_LABEL_POS_LAST)
        pos = _lv_txt_get_encoded_length(ext->text);
    _lv_txt_ins(ext->text, pos, txt);
    lv_label_set_text(l, nullptr);
}

void lv_label_cut_text(lv_obj_t *l, uint32_t pos, uint32_t cnt)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->static_txt || ext->text == nullptr)
        return;
    // Restores the full text first, so that pos and cnt refer to real letters instead of dots. The
    // buffer keeps its size after the cut.
    revert_dots_real(l);
    _lv_txt_cut(ext->text, pos, cnt);
    lv_label_refr_text(l);
}

// Brings size, scrolling and dots in line with the present text, style and mode. Without a text it
// changes nothing.
void lv_label_refr_text(lv_obj_t *l)
{
    lv_label_ext_t *ext = ext_of(l);
    if (ext->text == nullptr)
        return;
    // The remembered line may no longer exist in the new layout.
    ext->hint.line_start = -1;
    lv_area_t tc;
    txt_coords(l, &tc);
    lv_coord_t max_w = ext->long_mode == LV_LABEL_LONG_EXPAND ? LV_COORD_MAX : lv_area_get_width(&tc);
    const lv_font_t *font = font_of(l);
    lv_coord_t lsp = lv_obj_get_style_text_line_space(l, LV_LABEL_PART_MAIN);
    lv_coord_t ls = lv_obj_get_style_text_letter_space(l, LV_LABEL_PART_MAIN);
    lv_point_t size;
    _lv_txt_get_size(&size, ext->text, font, ls, lsp, max_w, txt_flags(l));
    lv_coord_t pad_w = (lv_coord_t)(lv_obj_get_style_pad_left(l, 0) + lv_obj_get_style_pad_right(l, 0));
    lv_coord_t pad_h = (lv_coord_t)(lv_obj_get_style_pad_top(l, 0) + lv_obj_get_style_pad_bottom(l, 0));
    switch (ext->long_mode) {
    case LV_LABEL_LONG_EXPAND:
        // A new size comes back through LV_SIGNAL_COORD_CHG and calls this function once more.
        // That second pass measures the same size, so it ends there.
        lv_obj_set_size(l, (lv_coord_t)(size.x + pad_w), (lv_coord_t)(size.y + pad_h));
        break;
    case LV_LABEL_LONG_BREAK:
        // The width is the caller's; only the height follows the wrapped lines.
        lv_obj_set_height(l, (lv_coord_t)(size.y + pad_h));
        break;
    case LV_LABEL_LONG_SROLL: {
        // The time to pass one space at the scroll speed, multiplied by the wait count. A space of
        // 4 plus spacing 1 at speed 25 gives 200 ms each. The lower limit of 1 avoids a division
        // by zero.
        uint32_t pause = (uint32_t)((lv_font_get_glyph_width(font, ' ', ' ') + ls) * 1000 /
                                    LV_MATH_MAX(ext->anim_speed, 1)) *
                         LV_LABEL_WAIT_CHAR_COUNT;
        if (size.x > lv_area_get_width(&tc)) {
            // Only one direction scrolls at a time and too wide goes before too high, so the other
            // animation is stopped and its offset cleared.
            lv_anim_del(l, set_ofs_y);
            ext->offset.y = 0;
            // A negative end: an area 100 wide and a text 160 wide give -60, where the text's
            // right edge meets that of the area.
            start_scroll(l, set_ofs_x, (lv_coord_t)(lv_area_get_width(&tc) - size.x), false, pause);
        } else if (size.y > lv_area_get_height(&tc)) {
            lv_anim_del(l, set_ofs_x);
            ext->offset.x = 0;
            start_scroll(l, set_ofs_y, (lv_coord_t)(lv_area_get_height(&tc) - size.y - lv_font_get_line_height(font)),
                         false, pause);
        } else {
            // The text fits now, so a scroll left from a longer text is stopped.
            lv_anim_del(l, set_ofs_x);
            lv_anim_del(l, set_ofs_y);
            ext->offset = {0, 0};
        }
        break;
    }
    case LV_LABEL_LONG_SROLL_CIRC: {
        lv_coord_t gap = (lv_coord_t)(lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT);
        if (size.x > lv_area_get_width(&tc)) {
            lv_anim_del(l, set_ofs_y);
            ext->offset.y = 0;
            // Runs the text's full length plus the gap, which is where label_design places the
            // second copy. There is no pause between rounds.
            start_scroll(l, set_ofs_x, (lv_coord_t)-(size.x + gap), true, 0);
        } else if (size.y > lv_area_get_height(&tc)) {
            lv_anim_del(l, set_ofs_x);
            ext->offset.x = 0;
            start_scroll(l, set_ofs_y, (lv_coord_t)-(size.y + lv_font_get_line_height(font)), true, 0);
        } else {
            lv_anim_del(l, set_ofs_x);
            lv_anim_del(l, set_ofs_y);
            ext->offset = {0, 0};
        }
        break;
    }
    case LV_LABEL_LONG_DOT:
        // With dots already in place the text is left alone: a second round would save the dots as
        // if they were the original letters.
        if (size.y > lv_area_get_height(&tc) && ext->dot_end == LV_LABEL_DOT_END_INV)
            apply_dots(l, &tc, font, ls, lsp);
        break;
    default:
        break;
    }
    lv_obj_invalidate(l);
}

namespace {

lv_res_t label_signal(lv_obj_t *l, lv_signal_t sign, void *param)
{
    // Answered here without the base handler; parts other than the main one get null.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        info->result = info->part == LV_LABEL_PART_MAIN ? &l->style_list : nullptr;
        return LV_RES_OK;
    }
    lv_res_t res = ancestor_signal(l, sign, param);
    // The object may no longer exist after another result, so its record is read only below this
    // line.
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_label");
    lv_label_ext_t *ext = ext_of(l);
    switch (sign) {
    case LV_SIGNAL_CLEANUP:
        // Only a buffer of the label's own is freed.
        if (!ext->static_txt && ext->text)
            lv_mem_free(ext->text);
        ext->text = nullptr;
        free_dot_tmp(ext);
        break;
    case LV_SIGNAL_STYLE_CHG:
        // A new font or padding can move the place of the dots, so the full text is restored
        // before it is measured.
        revert_dots_real(l);
        lv_label_refr_text(l);
        break;
    case LV_SIGNAL_COORD_CHG: {
        auto *ori = static_cast<lv_area_t *>(param);
        // The parameter holds the area before the change. A label that only moved keeps its
        // layout; one with a new size may need dots elsewhere, or none.
        if (lv_area_get_width(ori) != lv_obj_get_width(l) || lv_area_get_height(ori) != lv_obj_get_height(l)) {
            revert_dots_real(l);
            lv_label_refr_text(l);
        }
        break;
    }
    case LV_SIGNAL_BASE_DIR_CHG:
        // The direction decides the side of an automatically aligned text.
        lv_label_refr_text(l);
        break;
    default:
        break;
    }
    return res;
}

} // namespace
