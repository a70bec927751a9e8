/*
 * Lays out, draws and operates a grid of buttons that are not objects themselves but entries of a
 * text map. The map gives the texts and row breaks, and parallel arrays indexed by button number
 * hold areas, control words and patterns. Changes to the map, widths, size or style recompute the
 * areas, which drawing and hit testing then read. Signals move three indices, pressed, focused and
 * active, and a press, release or repeat sends the button number with LV_EVENT_VALUE_CHANGED. Row
 * breaks take no number, so map positions and button numbers must be kept apart.
 */
#include "lv_btnmatrix.h"

#include <cstdlib>
#include <cstring>

#include "../lv_core/lv_group.h"
#include "../lv_core/lv_indev.h"
#include "../lv_draw/lv_draw_label.h"
#include "../lv_misc/lv_bidi.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_themes/lv_theme.h"

namespace {

// Both base callbacks are saved together when the first matrix is created, before its own replace
// them.
lv_signal_cb_t ancestor_signal = nullptr;
lv_design_cb_t ancestor_design = nullptr;

// Five buttons in rows of three and two; Btn4 is button 3, since the break is not counted.
const char *def_map[] = {"Btn1", "Btn2", "Btn3", "\n", "Btn4", "Btn5", ""};

lv_btnmatrix_ext_t *ext_of(const lv_obj_t *b) { return static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(b)); }

bool is_row_break(const char *s) { return std::strcmp(s, "\n") == 0; }
// The map carries no length, so each walk over it relies on this end mark; a map without one would
// be read past its end.
bool is_end(const char *s) { return s[0] == '\0'; }

// A cleared control word counts as one unit, so a row with buttons never has a total of zero to
// divide by.
uint8_t width_of(lv_btnmatrix_ctrl_t c)
{
    uint8_t w = c & LV_BTNMATRIX_WIDTH_MASK;
    return w ? w : 1;
}

// The range check comes first, as it guards the read of the control word; a missing button is
// simply not usable.
bool usable(const lv_btnmatrix_ext_t *ext, uint16_t id)
{
    return id < ext->btn_cnt &&
           (ext->ctrl_bits[id] & (LV_BTNMATRIX_CTRL_HIDDEN | LV_BTNMATRIX_CTRL_DISABLED)) == 0;
}

int16_t row_offset(const lv_btnmatrix_ext_t *ext, uint16_t row)
{
    /* The array has room for one value per button; rows beyond that have no offset. */
    if (ext->row_offsets == nullptr || row >= LV_MATH_MAX(ext->btn_cnt, 1))
        return 0;
    return ext->row_offsets[row];
}

// Counts breaks plus one, so a break right before the end mark adds an empty last row.
uint16_t row_count(const char **map)
{
    uint16_t rows = 1;
    for (const char **m = map; !is_end(*m); m++)
        if (is_row_break(*m))
            rows++;
    return rows;
}

/* Shares the inner area between rows and, inside a row, between buttons by their widths.
 * Positions are worked out from the units before a button (not by adding widths), so
 * rounding never piles up along a row. */
void refr_areas(lv_obj_t *b)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    // Nothing can be laid out without buttons or a map, and the row loop below reads both.
    if (ext->btn_cnt == 0 || ext->map_p == nullptr)
        return;
    lv_coord_t pl = lv_obj_get_style_pad_left(b, LV_BTNMATRIX_PART_BG);
    lv_coord_t pr = lv_obj_get_style_pad_right(b, LV_BTNMATRIX_PART_BG);
    lv_coord_t pt = lv_obj_get_style_pad_top(b, LV_BTNMATRIX_PART_BG);
    lv_coord_t pb = lv_obj_get_style_pad_bottom(b, LV_BTNMATRIX_PART_BG);
    lv_coord_t pin = lv_obj_get_style_pad_inner(b, LV_BTNMATRIX_PART_BG);
    uint16_t rows = row_count(ext->map_p);
    lv_coord_t inner_w = (lv_coord_t)(lv_obj_get_width(b) - pl - pr);
    // Only the gaps between rows are taken off here: three rows have two.
    lv_coord_t inner_h = (lv_coord_t)(lv_obj_get_height(b) - pt - pb - (rows - 1) * pin);
    /* Rows share the height rounded to the nearest pixel; the last row ends on the bottom
       padding, taking what is left over (or giving back what was rounded up). */
    lv_coord_t row_h = (lv_coord_t)((inner_h + rows / 2) / rows);
    const char **m = ext->map_p;
    uint16_t id = 0;
    lv_coord_t y = pt;
    for (uint16_t r = 0; r < rows; r++) {
        // With 100 pixels, three rows and no padding, row_h is 33; the last row starts at 66 and
        // gets 34.
        lv_coord_t h = (r == rows - 1) ? (lv_coord_t)(lv_obj_get_height(b) - pb - y) : row_h;
        /* Units of this row. */
        int32_t units = 0;
        uint16_t cnt = 0;
        // A first pass over the row, since each button's share needs the total. The map pointer
        // stays at the row start until the buttons are placed.
        for (const char **k = m; !is_end(*k) && !is_row_break(*k); k++) {
            units += width_of(ext->ctrl_bits[id + cnt]);
            cnt++;
        }
        /* An indented row starts twice its offset further right and keeps its right edge. */
        int32_t indent = 2 * (int32_t)row_offset(ext, r);
        // All gaps between units are removed before sharing, even those a wide button will cover.
        int32_t avail = inner_w - indent - (units > 0 ? (units - 1) : 0) * pin;
        int32_t before = 0; /* units left of the button */
        for (uint16_t i = 0; i < cnt; i++) {
            int32_t u = width_of(ext->ctrl_bits[id]);
            // A button of several units also covers the gaps between them. With 100 pixels, a gap
            // of 5 and widths 1 and 2, avail is 90: the first is 30 wide at 0, the second 60 + 5 =
            // 65 wide at 35, ending at 99.
            int32_t w = avail * u / units + (u - 1) * pin;
            int32_t x1 = pl + indent + before * avail / units + before * pin;
            // Taken before the left edge may move below, so sharing an edge pixel does not shift
            // the right edge.
            int32_t x2 = x1 + w - 1;
            /* Without padding neighbours share their edge pixel; a row's first button starts
               at its own (indented) edge. */
            if (pin == 0 && i > 0)
                x1 = ext->button_areas[id - 1].x2;
            // Areas are relative to the matrix's top left corner; users add the object's
            // coordinates, so moving the matrix needs no new layout.
            ext->button_areas[id] = {(lv_coord_t)x1, y, (lv_coord_t)x2, (lv_coord_t)(y + h - 1)};
            before += u;
            id++;
        }
        m += cnt;
        // The end mark is not stepped over, otherwise the next row would read past the map.
        if (!is_end(*m))
            m++; /* the row break */
        y = (lv_coord_t)(y + h + pin);
    }
    lv_obj_invalidate(b);
}

/* The button under a point; gaps count to the nearest button up to half the inner padding. */
uint16_t btn_at(lv_obj_t *b, const lv_point_t *p)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    // An inner padding of 10 widens each button by 5 pixels per side; the cap limits this when the
    // padding is large.
    lv_coord_t slop = (lv_coord_t)LV_MATH_MIN(lv_obj_get_style_pad_inner(b, LV_BTNMATRIX_PART_BG) / 2, LV_DPI / 4);
    for (uint16_t i = 0; i < ext->btn_cnt; i++) {
        lv_area_t a = ext->button_areas[i];
        lv_area_move(&a, b->coords.x1, b->coords.y1);
        a.x1 = (lv_coord_t)(a.x1 - slop);
        a.x2 = (lv_coord_t)(a.x2 + slop);
        a.y1 = (lv_coord_t)(a.y1 - slop);
        a.y2 = (lv_coord_t)(a.y2 + slop);
        // The first match wins, so a pixel shared by two neighbours belongs to the lower number.
        // Hidden and disabled buttons are found as well; press_btn rejects them.
        if (p->x >= a.x1 && p->x <= a.x2 && p->y >= a.y1 && p->y <= a.y2)
            return i;
    }
    return LV_BTNMATRIX_BTN_NONE;
}

void invalidate_btn(lv_obj_t *b, uint16_t id)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    // Lets callers pass the pressed index without checking whether any button is pressed.
    if (id >= ext->btn_cnt)
        return;
    lv_area_t a = ext->button_areas[id];
    lv_area_move(&a, b->coords.x1, b->coords.y1);
    lv_obj_invalidate_area(b, &a);
}

lv_res_t send_value(lv_obj_t *b, uint16_t id)
{
    // The number lives in a local during the event only, so handlers must copy it.
    uint32_t v = id;
    return lv_event_send(b, LV_EVENT_VALUE_CHANGED, &v);
}

/* Makes `id` the pressed button; VALUE_CHANGED now unless it triggers on release. A pointer
 * press leaves the focused button as it is: only keys move the focus. */
lv_res_t press_btn(lv_obj_t *b, uint16_t id)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    // The old button is marked for redraw before the index changes; otherwise it would stay
    // painted as pressed.
    invalidate_btn(b, ext->btn_id_pr);
    ext->btn_id_pr = usable(ext, id) ? id : LV_BTNMATRIX_BTN_NONE;
    // Sliding into a gap or onto an unusable button ends here with no button pressed and the
    // active one unchanged.
    if (ext->btn_id_pr == LV_BTNMATRIX_BTN_NONE)
        return LV_RES_OK;
    // Set before the event, so that a handler asking for the active button gets this one.
    ext->btn_id_act = id;
    invalidate_btn(b, id);
    if (ext->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CLICK_TRIG)
        return LV_RES_OK;
    // Nothing is read from the matrix after this call, because the handler may change the map or
    // delete the object.
    return send_value(b, id);
}

/* Toggles a checkable button; one-check keeps exactly the clicked one checked. */
void toggle(lv_obj_t *b, uint16_t id)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (!(ext->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CHECKABLE))
        return;
    // Clearing all and then setting this one means that clicking the checked button again leaves
    // it checked.
    if (ext->one_check) {
        lv_btnmatrix_clear_btn_ctrl_all(b, LV_BTNMATRIX_CTRL_CHECK_STATE);
        ext->ctrl_bits[id] |= LV_BTNMATRIX_CTRL_CHECK_STATE;
    } else {
        ext->ctrl_bits[id] ^= LV_BTNMATRIX_CTRL_CHECK_STATE;
    }
    lv_obj_invalidate(b);
}

/* The pattern settings of the buttons' part for a button's own image, which the style list
 * may not name (then its opacity and alignment are still the part's). */
void fill_pattern_dsc(lv_obj_t *b, lv_draw_rect_dsc_t *rd)
{
    rd->pattern_opa = lv_obj_get_style_pattern_opa(b, LV_BTNMATRIX_PART_BTN);
    lv_opa_t scale = lv_obj_get_style_opa_scale(b, LV_BTNMATRIX_PART_BTN);
    // Scales the opacity in steps of 1/256: 200 with a scale of 128 becomes 200 * 128 >> 8 = 100.
    if (scale < LV_OPA_MAX)
        rd->pattern_opa = (lv_opa_t)((uint16_t)rd->pattern_opa * scale >> 8);
    rd->pattern_recolor_opa = lv_obj_get_style_pattern_recolor_opa(b, LV_BTNMATRIX_PART_BTN);
    rd->pattern_recolor = lv_obj_get_style_pattern_recolor(b, LV_BTNMATRIX_PART_BTN);
    rd->pattern_repeat = lv_obj_get_style_pattern_repeat(b, LV_BTNMATRIX_PART_BTN);
    rd->pattern_align = (uint8_t)lv_obj_get_style_pattern_align(b, LV_BTNMATRIX_PART_BTN);
    rd->pattern_blend_mode = lv_obj_get_style_pattern_blend_mode(b, LV_BTNMATRIX_PART_BTN);
}

/* Button texts up to 255 bytes are shaped. */
constexpr size_t kShapedTextSize = 256;

/* A button's text, placed by the matrix's alignment and moved by its text offset. */
void draw_text(lv_obj_t *b, const lv_area_t *btn, const lv_area_t *clip, const char *txt)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    lv_draw_label_dsc_t ld;
    lv_draw_label_dsc_init(&ld);
    lv_obj_init_draw_label_dsc(b, LV_BTNMATRIX_PART_BTN, &ld);
    // Left alignment needs no flag; it is what remains when neither of these is set.
    if (ext->align == LV_LABEL_ALIGN_CENTER)
        ld.flag |= LV_TXT_FLAG_CENTER;
    else if (ext->align == LV_LABEL_ALIGN_RIGHT)
        ld.flag |= LV_TXT_FLAG_RIGHT;
    if (ext->recolor)
        ld.flag |= LV_TXT_FLAG_RECOLOR;
#if LV_USE_ARABIC_PERSIAN_CHARS
    /* Arabic and Persian letters joined before the text is measured (texts that fit the buffer). */
    const char *joined = _lv_txt_ap_shaped(txt);
    if (std::strlen(joined) < kShapedTextSize)
        txt = joined;
#endif
    /* Measured within the key's width: a longer text wraps inside the key. */
    int32_t W = lv_area_get_width(btn), H = lv_area_get_height(btn);
    lv_point_t ts;
    _lv_txt_get_size(&ts, txt, ld.font, ld.letter_space, ld.line_space, (lv_coord_t)W, ld.flag);
    int32_t x1 = btn->x1 + ext->text_ofs_x, x2;
    if (ext->align == LV_LABEL_ALIGN_CENTER) {
        // Half the spare width goes to the left: a 40 pixel text in a 60 pixel button moves 10
        // pixels to the right.
        x1 += (W - ts.x) / 2;
        x2 = x1 + ts.x;
    } else if (ext->align == LV_LABEL_ALIGN_RIGHT) {
        x1 += W - ts.x;
        x2 = x1 + ts.x;
    } else {
        // Left-aligned text may use the area up to the button's right edge, shifted by the same
        // offset.
        x2 = btn->x2 + ext->text_ofs_x;
    }
    // Vertically the text is centred for every alignment: 20 pixels of text in a 30 pixel button
    // starts 5 below the top.
    int32_t y1 = btn->y1 + ext->text_ofs_y + (H - ts.y) / 2;
    lv_area_t ta = {(lv_coord_t)x1, (lv_coord_t)y1, (lv_coord_t)x2, (lv_coord_t)(y1 + ts.y)};
    lv_draw_label(&ta, clip, &ld, txt, nullptr);
}

/* A button's own state: its control word, the pressed index and the focused index (edited
 * too while the matrix is being edited); the matrix's other states play no part. */
lv_state_t btn_state(const lv_btnmatrix_ext_t *ext, uint16_t id, lv_state_t matrix_state)
{
    // The bits add up, so a checked button that is pressed and focused is drawn with all three
    // states.
    lv_btnmatrix_ctrl_t c = ext->ctrl_bits[id];
    lv_state_t st = LV_STATE_DEFAULT;
    if (c & LV_BTNMATRIX_CTRL_CHECK_STATE)
        st |= LV_STATE_CHECKED;
    if (c & LV_BTNMATRIX_CTRL_DISABLED)
        st |= LV_STATE_DISABLED;
    if (id == ext->btn_id_pr)
        st |= LV_STATE_PRESSED;
    if (id == ext->btn_id_focused)
        st |= LV_STATE_FOCUSED | (matrix_state & LV_STATE_EDITED);
    return st;
}

/* With internal border sides a button draws no border on the sides that lie on the matrix's
 * padded outer edges: only the lines between buttons are drawn. `m` is the button's entry in
 * the map. */
void internal_border_sides(const lv_obj_t *b, const lv_area_t *a, const char **m, lv_draw_rect_dsc_t *rd)
{
    if (!(rd->border_side & LV_BORDER_SIDE_INTERNAL))
        return;
    const lv_btnmatrix_ext_t *ext = ext_of(b);
    if (a->y1 == b->coords.y1 + lv_obj_get_style_pad_top(b, LV_BTNMATRIX_PART_BG))
        rd->border_side = (lv_style_int_t)(rd->border_side & ~LV_BORDER_SIDE_TOP);
    // An exact comparison works because refr_areas ends the last row on the bottom padding,
    // whatever the rounding was.
    if (a->y2 == b->coords.y2 - lv_obj_get_style_pad_bottom(b, LV_BTNMATRIX_PART_BG))
        rd->border_side = (lv_style_int_t)(rd->border_side & ~LV_BORDER_SIDE_BOTTOM);
    // The left and right ends are found from the map rather than from coordinates, so they also
    // hold for indented rows. The first entry is tested before m[-1], which would lie outside the
    // map.
    if (m == ext->map_p || is_row_break(m[-1]))
        rd->border_side = (lv_style_int_t)(rd->border_side & ~LV_BORDER_SIDE_LEFT);
    if (is_end(m[1]) || is_row_break(m[1]))
        rd->border_side = (lv_style_int_t)(rd->border_side & ~LV_BORDER_SIDE_RIGHT);
}

lv_design_res_t btnm_design(lv_obj_t *b, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return ancestor_design(b, clip, mode);
    if (mode != LV_DESIGN_DRAW_MAIN)
        return ancestor_design(b, clip, mode);
    // The ancestor paints the background first; the buttons go on top of it.
    ancestor_design(b, clip, mode);
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (ext->map_p == nullptr)
        return LV_DESIGN_RES_OK;
    // Kept for the whole loop, both to restore the object afterwards and to pass the edited bit to
    // the focused button.
    lv_state_t saved = b->state;
    /* Each button is drawn in its own state: the shared style list is read with the object's
       state switched for a moment, without caching or transitions. */
    _lv_obj_disable_style_caching(b, true);
    const char **m = ext->map_p;
    for (uint16_t id = 0; id < ext->btn_cnt; id++, m++) {
        // Brings the map pointer back in step with the button number, skipping several breaks in a
        // row if need be.
        while (is_row_break(*m))
            m++;
        // The loop header still advances number and map entry together, so hiding a button does
        // not shift the texts of those after it.
        if (ext->ctrl_bits[id] & LV_BTNMATRIX_CTRL_HIDDEN)
            continue;
        b->state = btn_state(ext, id, saved);
        lv_area_t a = ext->button_areas[id];
        lv_area_move(&a, b->coords.x1, b->coords.y1);
        lv_draw_rect_dsc_t rd;
        lv_draw_rect_dsc_init(&rd);
        lv_obj_init_draw_rect_dsc(b, LV_BTNMATRIX_PART_BTN, &rd);
        internal_border_sides(b, &a, m, &rd);
        // Once an image has been set for some button, the array decides for all: a button without
        // an entry gets no pattern image, even if the style names one.
        if (ext->pattern_mode) {
            rd.pattern_image = ext->patterns ? ext->patterns[id] : nullptr;
            if (rd.pattern_image)
                fill_pattern_dsc(b, &rd);
        }
        lv_draw_rect(&a, clip, &rd);
        draw_text(b, &a, clip, *m);
    }
    // Must run after the loop, or the object would keep the state of the last button drawn.
    b->state = saved;
    _lv_obj_disable_style_caching(b, false);
    return LV_DESIGN_RES_OK;
}

/* Next usable button in a direction (linear for left/right). */
uint16_t step(const lv_btnmatrix_ext_t *ext, uint16_t from, int dir)
{
    // With no button selected the search starts just outside the array, so the first step lands on
    // button 0 or on the last one.
    int32_t i = from == LV_BTNMATRIX_BTN_NONE ? (dir > 0 ? -1 : ext->btn_cnt) : from;
    for (i += dir; i >= 0 && i < ext->btn_cnt; i += dir)
        if (usable(ext, (uint16_t)i))
            return (uint16_t)i;
    // There is no wrapping: at the end of the matrix the selection stays where it was.
    return from;
}

/* The usable button in the row above/below nearest in x to the current one. */
uint16_t step_vertical(const lv_btnmatrix_ext_t *ext, uint16_t from, int dir)
{
    // Without a valid current button there is no position to compare, so the first usable one is
    // taken for either direction.
    if (from >= ext->btn_cnt)
        return step(ext, from, 1);
    const lv_area_t &cur = ext->button_areas[from];
    lv_coord_t cx = (lv_coord_t)((cur.x1 + cur.x2) / 2);
    uint16_t best = from;
    int32_t best_dy = INT32_MAX, best_dx = INT32_MAX;
    for (uint16_t i = 0; i < ext->btn_cnt; i++) {
        if (!usable(ext, i))
            continue;
        const lv_area_t &a = ext->button_areas[i];
        // The distance between the facing edges. Buttons of the same row give a negative number
        // and are skipped; touching rows give 1, since end coordinates are inclusive.
        int32_t dy = dir > 0 ? a.y1 - cur.y2 : cur.y1 - a.y2;
        if (dy <= 0)
            continue;
        int32_t dx = std::abs((a.x1 + a.x2) / 2 - cx);
        // The nearest row wins first, then the closest centre. Strict comparison keeps the lower
        // number on a tie, and if nothing qualifies the current button is returned.
        if (dy < best_dy || (dy == best_dy && dx < best_dx)) {
            best = i;
            best_dy = dy;
            best_dx = dx;
        }
    }
    return best;
}

/* Focus given by keys picks the first usable button (an encoder only while editing); a focus
 * given by a pointer or without an input device picks none. */
void focus_first(lv_obj_t *b)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    lv_indev_t *indev = lv_indev_get_act();
    // Focus can also be set by code while no input is being processed; the first registered device
    // then stands for the kind of input in use.
    if (indev == nullptr)
        indev = lv_indev_get_next(nullptr);
    lv_indev_type_t type = indev ? lv_indev_get_type(indev) : (lv_indev_type_t)LV_INDEV_TYPE_NONE;
    bool editing = lv_obj_get_group(b) && lv_group_get_editing(static_cast<lv_group_t *>(lv_obj_get_group(b)));
    if (type == LV_INDEV_TYPE_KEYPAD || (type == LV_INDEV_TYPE_ENCODER && editing)) {
        ext->btn_id_focused = step(ext, LV_BTNMATRIX_BTN_NONE, 1);
        ext->btn_id_act = ext->btn_id_focused;
    } else if (type == LV_INDEV_TYPE_ENCODER) {
        // An encoder that is not editing moves between objects, so no single button is marked.
        ext->btn_id_focused = LV_BTNMATRIX_BTN_NONE;
    }
}

void free_arrays(lv_btnmatrix_ext_t *ext)
{
    lv_mem_free(ext->button_areas);
    lv_mem_free(ext->ctrl_bits);
    lv_mem_free(ext->row_offsets);
    lv_mem_free(ext->patterns);
    // Cleared pointers and a zero count make later loops and range checks treat the matrix as
    // empty.
    ext->button_areas = nullptr;
    ext->ctrl_bits = nullptr;
    ext->row_offsets = nullptr;
    ext->patterns = nullptr;
    ext->btn_cnt = 0;
}

/* The per-button arrays live and change together: areas, control words, row offsets and
 * patterns, zeroed. */
bool alloc_arrays(lv_btnmatrix_ext_t *ext, uint16_t cnt)
{
    // The old arrays are released before the new ones are requested, so after a failure the
    // previous contents are gone and the caller must drop its map.
    free_arrays(ext);
    // At least one element is allocated, so a map without buttons still gets real arrays and is
    // not taken for a failure.
    size_t n = cnt ? cnt : 1;
    ext->button_areas = static_cast<lv_area_t *>(lv_mem_alloc(sizeof(lv_area_t) * n));
    ext->ctrl_bits = static_cast<lv_btnmatrix_ctrl_t *>(lv_mem_alloc(sizeof(lv_btnmatrix_ctrl_t) * n));
    ext->row_offsets = static_cast<int16_t *>(lv_mem_alloc(sizeof(int16_t) * n));
    ext->patterns = static_cast<const void **>(lv_mem_alloc(sizeof(const void *) * n));
    // All or nothing: if one request fails, the others are released too, so the arrays are either
    // all present or all null.
    if (!ext->button_areas || !ext->ctrl_bits || !ext->row_offsets || !ext->patterns) {
        free_arrays(ext);
        return false;
    }
    std::memset(ext->button_areas, 0, sizeof(lv_area_t) * n);
    std::memset(ext->ctrl_bits, 0, sizeof(lv_btnmatrix_ctrl_t) * n);
    std::memset(ext->row_offsets, 0, sizeof(int16_t) * n);
    std::memset(static_cast<void *>(ext->patterns), 0, sizeof(const void *) * n);
    // The count is published only after the arrays exist and are cleared.
    ext->btn_cnt = cnt;
    return true;
}

} // namespace

lv_obj_t *lv_btnmatrix_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *b = lv_obj_create(par, copy);
    if (b == nullptr)
        return nullptr;
    // One test serves both callbacks, as they are stored together.
    if (ancestor_signal == nullptr) {
        ancestor_signal = lv_obj_get_signal_cb(b);
        ancestor_design = lv_obj_get_design_cb(b);
    }
    auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_allocate_ext_attr(b, sizeof(lv_btnmatrix_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(b);
        return nullptr;
    }
    // The pointers must be null before the first lv_btnmatrix_set_map, which frees the old arrays
    // when it allocates new ones.
    ext->map_p = nullptr;
    ext->button_areas = nullptr;
    ext->ctrl_bits = nullptr;
    ext->btn_cnt = 0;
    ext->btn_id_pr = LV_BTNMATRIX_BTN_NONE;
    ext->btn_id_focused = LV_BTNMATRIX_BTN_NONE;
    ext->btn_id_act = LV_BTNMATRIX_BTN_NONE;
    ext->recolor = 0;
    ext->one_check = 0;
    ext->align = LV_LABEL_ALIGN_CENTER;
    ext->row_offsets = nullptr;
    ext->text_ofs_x = 0;
    ext->text_ofs_y = 0;
    ext->pattern_mode = 0;
    ext->patterns = nullptr;
    lv_style_list_init(&ext->style_btn);
    // Drawing switches the object's state from button to button, and those switches must not start
    // style transitions.
    ext->style_btn.ignore_trans = 1;
    lv_obj_set_signal_cb(b, lv_btnmatrix_signal);
    lv_obj_set_design_cb(b, btnm_design);
    if (copy == nullptr) {
        lv_obj_set_size(b, LV_DPI * 2, LV_DPI);
        lv_btnmatrix_set_map(b, def_map);
        lv_theme_apply(b, LV_THEME_BTNMATRIX);
    } else {
        const lv_btnmatrix_ext_t *ce = ext_of(copy);
        lv_style_list_copy(&ext->style_btn, &ce->style_btn);
        // The map comes first: it allocates the control words that the next call fills. The map
        // pointer itself is shared with the source matrix.
        lv_btnmatrix_set_map(b, ce->map_p);
        lv_btnmatrix_set_ctrl_map(b, ce->ctrl_bits);
        lv_obj_refresh_style(b, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return b;
}

// Keeps the caller's pointer instead of copying, so the array and its texts must stay valid while
// the matrix uses them. A null map is ignored.
void lv_btnmatrix_set_map(lv_obj_t *b, const char *map[])
{
    if (map == nullptr)
        return;
    lv_btnmatrix_ext_t *ext = ext_of(b);
    uint16_t cnt = 0;
    for (const char **m = map; !is_end(*m); m++)
        if (!is_row_break(*m))
            cnt++;
    // With an unchanged number of buttons the control words, row offsets and patterns are kept and
    // apply to the new texts.
    if (cnt != ext->btn_cnt || ext->ctrl_bits == nullptr) {
        /* A new number of buttons gets fresh, cleared per-button arrays. */
        if (!alloc_arrays(ext, cnt)) {
            // Without arrays the map is dropped as well, so drawing and layout skip the buttons.
            ext->map_p = nullptr;
            return;
        }
    }
    ext->map_p = map;
    // Indices beyond the new count are reset; those still in range survive the change of map.
    if (ext->btn_id_focused >= cnt)
        ext->btn_id_focused = LV_BTNMATRIX_BTN_NONE;
    /* A key held while its own press changes the map (a mode key) stays the pressed one, so
       the finger resting on it does not press it again. */
    if (ext->btn_id_pr >= cnt)
        ext->btn_id_pr = LV_BTNMATRIX_BTN_NONE;
    if (ext->btn_id_act >= cnt)
        ext->btn_id_act = LV_BTNMATRIX_BTN_NONE;
    refr_areas(b);
}

void lv_btnmatrix_set_ctrl_map(lv_obj_t *b, const lv_btnmatrix_ctrl_t ctrl_map[])
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (ctrl_map == nullptr || ext->ctrl_bits == nullptr)
        return;
    // The source needs one entry per button, with none for row breaks, and replaces the old words
    // completely, widths included.
    std::memcpy(ext->ctrl_bits, ctrl_map, sizeof(lv_btnmatrix_ctrl_t) * ext->btn_cnt);
    refr_areas(b);
}

// LV_BTNMATRIX_BTN_NONE removes the focus, while other numbers out of range are ignored. The
// active button is not changed.
void lv_btnmatrix_set_focused_btn(lv_obj_t *b, uint16_t id)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (id >= ext->btn_cnt && id != LV_BTNMATRIX_BTN_NONE)
        return;
    ext->btn_id_focused = id;
    lv_obj_invalidate(b);
}

void lv_btnmatrix_set_recolor(const lv_obj_t *b, bool en)
{
    ext_of(b)->recolor = en ? 1 : 0;
    lv_obj_invalidate(b);
}

void lv_btnmatrix_set_btn_ctrl(lv_obj_t *b, uint16_t id, lv_btnmatrix_ctrl_t ctrl)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (id >= ext->btn_cnt)
        return;
    // Clears the other check marks before the new one is set, which keeps at most one button
    // checked.
    if (ext->one_check && (ctrl & LV_BTNMATRIX_CTRL_CHECK_STATE))
        lv_btnmatrix_clear_btn_ctrl_all(b, LV_BTNMATRIX_CTRL_CHECK_STATE);
    ext->ctrl_bits[id] |= ctrl;
    // A full layout is needed because the control word also holds the width; it marks the matrix
    // for redraw too.
    refr_areas(b);
}

void lv_btnmatrix_clear_btn_ctrl(const lv_obj_t *b, uint16_t id, lv_btnmatrix_ctrl_t ctrl)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (id >= ext->btn_cnt)
        return;
    ext->ctrl_bits[id] &= (lv_btnmatrix_ctrl_t)~ctrl;
    refr_areas(const_cast<lv_obj_t *>(b));
}

void lv_btnmatrix_set_btn_ctrl_all(lv_obj_t *b, lv_btnmatrix_ctrl_t ctrl)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    for (uint16_t i = 0; i < ext->btn_cnt; i++)
        ext->ctrl_bits[i] |= ctrl;
    refr_areas(b);
}

void lv_btnmatrix_clear_btn_ctrl_all(lv_obj_t *b, lv_btnmatrix_ctrl_t ctrl)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    for (uint16_t i = 0; i < ext->btn_cnt; i++)
        ext->ctrl_bits[i] &= (lv_btnmatrix_ctrl_t)~ctrl;
    refr_areas(b);
}

void lv_btnmatrix_set_btn_width(lv_obj_t *b, uint16_t id, uint8_t width)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (id >= ext->btn_cnt)
        return;
    // The old width is masked out first, as just adding bits would mix the two widths. Bits
    // outside the mask are dropped, and 0 is laid out as 1.
    ext->ctrl_bits[id] = (lv_btnmatrix_ctrl_t)((ext->ctrl_bits[id] & ~LV_BTNMATRIX_WIDTH_MASK) |
                                               (width & LV_BTNMATRIX_WIDTH_MASK));
    refr_areas(b);
}

void lv_btnmatrix_set_one_check(lv_obj_t *b, bool one_chk)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    ext->one_check = one_chk ? 1 : 0;
    if (!one_chk)
        return;
    /* Keep only the first checked button. */
    bool seen = false;
    for (uint16_t i = 0; i < ext->btn_cnt; i++) {
        if (!(ext->ctrl_bits[i] & LV_BTNMATRIX_CTRL_CHECK_STATE))
            continue;
        // The lowest-numbered checked button keeps its mark, and each later one loses it.
        if (seen)
            ext->ctrl_bits[i] &= (lv_btnmatrix_ctrl_t)~LV_BTNMATRIX_CTRL_CHECK_STATE;
        seen = true;
    }
    lv_obj_invalidate(b);
}

void lv_btnmatrix_set_align(lv_obj_t *b, lv_label_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    align &= 0x3;
    // Repeated calls with the same settings cause no redraw.
    if (ext->align == align && ext->text_ofs_x == x_ofs && ext->text_ofs_y == y_ofs)
        return;
    ext->align = align;
    ext->text_ofs_x = x_ofs;
    ext->text_ofs_y = y_ofs;
    lv_obj_invalidate(b);
}

// Stores one offset per row, so the source needs an entry for each row of the map. Call it after
// lv_btnmatrix_set_map, since a new button count clears the offsets; positions follow at the next
// layout.
void lv_btnmatrix_set_lines_offset_map(lv_obj_t *b, const int16_t offsets[])
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (offsets == nullptr || ext->map_p == nullptr || ext->row_offsets == nullptr)
        return;
    // The array has one slot per button, so rows beyond that number are not stored, matching the
    // limit in row_offset.
    uint16_t rows = LV_MATH_MIN(row_count(ext->map_p), LV_MATH_MAX(ext->btn_cnt, 1));
    for (uint16_t r = 0; r < rows; r++)
        ext->row_offsets[r] = offsets[r];
}

void lv_btnmatrix_set_pattern_image(lv_obj_t *b, uint16_t btn_id, const void *img_dsc)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    if (btn_id >= ext->btn_cnt || ext->patterns == nullptr) {
        LV_LOG_WARN("button matrix btn id out");
        return;
    }
    // Only the pointer is stored, so the image must outlive its use here. Null leaves this button
    // without an image.
    ext->patterns[btn_id] = img_dsc;
    ext->pattern_mode = 1;
}

const char **lv_btnmatrix_get_map_array(const lv_obj_t *b) { return ext_of(b)->map_p; }
bool lv_btnmatrix_get_recolor(const lv_obj_t *b) { return ext_of(b)->recolor; }
uint16_t lv_btnmatrix_get_active_btn(const lv_obj_t *b) { return ext_of(b)->btn_id_act; }
const char *lv_btnmatrix_get_active_btn_text(const lv_obj_t *b)
{
    return lv_btnmatrix_get_btn_text(b, ext_of(b)->btn_id_act);
}
uint16_t lv_btnmatrix_get_focused_btn(const lv_obj_t *b) { return ext_of(b)->btn_id_focused; }

// Walks the map and counts only real buttons: in the default map, number 3 skips the break and
// returns Btn4. An unknown number or a missing map gives null.
const char *lv_btnmatrix_get_btn_text(const lv_obj_t *b, uint16_t btn_id)
{
    const lv_btnmatrix_ext_t *ext = ext_of(b);
    if (btn_id >= ext->btn_cnt || ext->map_p == nullptr)
        return nullptr;
    uint16_t id = 0;
    for (const char **m = ext->map_p; !is_end(*m); m++) {
        if (is_row_break(*m))
            continue;
        if (id == btn_id)
            return *m;
        id++;
    }
    return nullptr;
}

bool lv_btnmatrix_get_btn_ctrl(lv_obj_t *b, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl)
{
    const lv_btnmatrix_ext_t *ext = ext_of(b);
    if (btn_id >= ext->btn_cnt)
        return false;
    // All requested bits must be set: asking for hidden and disabled together is false if only one
    // applies.
    return (ext->ctrl_bits[btn_id] & ctrl) == ctrl;
}

bool lv_btnmatrix_get_one_check(const lv_obj_t *b) { return ext_of(b)->one_check; }
lv_label_align_t lv_btnmatrix_get_align(const lv_obj_t *b) { return ext_of(b)->align; }

lv_res_t lv_btnmatrix_signal(lv_obj_t *b, lv_signal_t sign, void *param)
{
    lv_btnmatrix_ext_t *ext = ext_of(b);
    // Answered before the ancestor runs, because only the matrix knows the style list of its
    // buttons.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        switch (info->part) {
        case LV_BTNMATRIX_PART_BG: info->result = &b->style_list; break;
        case LV_BTNMATRIX_PART_BTN: info->result = &ext->style_btn; break;
        default: info->result = nullptr; break;
        }
        return LV_RES_OK;
    }
    lv_res_t res = ancestor_signal(b, sign, param);
    if (res != LV_RES_OK)
        return res;
    // The meaning of param depends on the signal, so this pointer is used only in the press cases
    // below.
    auto *indev = static_cast<lv_indev_t *>(param);
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_btnmatrix");
    // Paddings come from the style and shape every button area.
    case LV_SIGNAL_STYLE_CHG: refr_areas(b); break;
    case LV_SIGNAL_COORD_CHG: {
        auto *ori = static_cast<lv_area_t *>(param);
        // A plain move keeps the areas valid, as they are relative; only a new size needs a
        // layout.
        if (lv_area_get_width(ori) != lv_obj_get_width(b) || lv_area_get_height(ori) != lv_obj_get_height(b))
            refr_areas(b);
        break;
    }
    case LV_SIGNAL_PRESSED: {
        uint16_t id;
        if (indev && lv_indev_get_type(indev) == LV_INDEV_TYPE_POINTER) {
            lv_point_t p;
            lv_indev_get_point(indev, &p);
            id = btn_at(b, &p);
        } else {
            // Keys and encoders have no position, so they press the focused button.
            id = ext->btn_id_focused;
        }
        res = press_btn(b, id);
        break;
    }
    case LV_SIGNAL_PRESSING: {
        if (indev == nullptr || lv_indev_get_type(indev) != LV_INDEV_TYPE_POINTER)
            break;
        lv_point_t p;
        lv_indev_get_point(indev, &p);
        uint16_t id = btn_at(b, &p);
        // Resting on the pressed button does nothing, so one press does not send an event on every
        // signal.
        if (id == ext->btn_id_pr)
            break;
        /* Sliding onto another button presses that one instead, with a new long-press time. */
        if (usable(ext, id))
            lv_indev_reset_long_press(indev);
        res = press_btn(b, id);
        break;
    }
    case LV_SIGNAL_RELEASED: {
        uint16_t id = ext->btn_id_pr;
        // Cleared first, so the redraw shows the button released and an event handler finds
        // nothing pressed.
        ext->btn_id_pr = LV_BTNMATRIX_BTN_NONE;
        if (!usable(ext, id))
            break;
        invalidate_btn(b, id);
        // Toggled before the event, so the handler reads the new check state.
        toggle(b, id);
        if (ext->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CLICK_TRIG)
            res = send_value(b, id);
        break;
    }
    case LV_SIGNAL_LONG_PRESS_REP: {
        uint16_t id = ext->btn_id_pr;
        if (usable(ext, id))
            res = send_value(b, id);
        break;
    }
    case LV_SIGNAL_PRESS_LOST:
        // The button is marked for redraw while its number is still known. No event is sent and no
        // check state changes.
        invalidate_btn(b, ext->btn_id_pr);
        ext->btn_id_pr = LV_BTNMATRIX_BTN_NONE;
        break;
    case LV_SIGNAL_FOCUS:
        focus_first(b);
        lv_obj_invalidate(b);
        break;
    case LV_SIGNAL_DEFOCUS:
    case LV_SIGNAL_LEAVE:
        // All three indices are dropped, so after losing focus the matrix reports no active button
        // either.
        ext->btn_id_pr = LV_BTNMATRIX_BTN_NONE;
        ext->btn_id_focused = LV_BTNMATRIX_BTN_NONE;
        ext->btn_id_act = LV_BTNMATRIX_BTN_NONE;
        lv_obj_invalidate(b);
        break;
    case LV_SIGNAL_CONTROL: {
        char c = (char)*static_cast<uint32_t *>(param);
        uint16_t to = ext->btn_id_focused;
        if (c == LV_KEY_RIGHT)
            to = step(ext, to, 1);
        else if (c == LV_KEY_LEFT)
            to = step(ext, to, -1);
        else if (c == LV_KEY_DOWN)
            to = step_vertical(ext, to, 1);
        else if (c == LV_KEY_UP)
            to = step_vertical(ext, to, -1);
        else
            break;
        ext->btn_id_focused = to;
        // The active button follows the focus, so its text can be read before it is pressed.
        // Moving sends no event from here.
        ext->btn_id_act = to;
        lv_obj_invalidate(b);
        break;
    }
    // Tells the group that the matrix can be edited, which is what lets an encoder move between
    // its buttons.
    case LV_SIGNAL_GET_EDITABLE: *static_cast<bool *>(param) = true; break;
    case LV_SIGNAL_CLEANUP:
        // The ancestor has already handled the cleanup; what is left is the style list and the
        // arrays owned by the matrix. The map belongs to the caller and is not freed.
        _lv_style_list_reset(&ext->style_btn);
        free_arrays(ext);
        break;
    default: break;
    }
    return res;
}
