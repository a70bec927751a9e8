/*
 * Shows a list of text rows behind a fixed band and treats the row in the band as the selection.
 * The options are lines of a single label inside the page's scrollable, so positions and hits are
 * computed from the row height instead of from child objects. Drags, clicks, keys and setters
 * change sel_opt_id, then refr_position moves the scrollable to match. After a change of text,
 * font or size, refr_geometry must run first, because the target position depends on where it puts
 * the label. Infinite mode repeats the text and returns to the middle copy when a roll ends.
 */
#include "lv_roller.h"

#include <cstring>
#include <string>

#include "../lv_core/lv_group.h"
#include "../lv_core/lv_indev.h"
#include "../lv_draw/lv_draw_label.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_themes/lv_theme.h"

namespace {

// The page's own handlers, shared by all rollers. lv_roller_create fills them from the first
// roller before it installs the handlers below, which call them without a null check.
lv_signal_cb_t ancestor_signal = nullptr;
lv_signal_cb_t ancestor_scrl_signal = nullptr;
lv_design_cb_t ancestor_design = nullptr;

lv_roller_ext_t *ext_of(const lv_obj_t *r) { return static_cast<lv_roller_ext_t *>(lv_obj_get_ext_attr(r)); }

// The label is found as the scrollable's most recently created child, so adding another child
// there would break every caller. It is null while lv_roller_create has not made the label yet,
// and signals can arrive that early.
lv_obj_t *label_of(const lv_obj_t *r)
{
    lv_obj_t *scrl = ext_of(r)->page.scrl;
    return scrl ? lv_obj_get_child(scrl, nullptr) : nullptr;
}

const lv_font_t *font_of(const lv_obj_t *r) { return lv_obj_get_style_text_font(r, LV_ROLLER_PART_BG); }

// Distance from one row's top to the next: a 20 px font with 10 px line space gives 30. Hit tests
// divide by it, so it must not be 0.
lv_coord_t row_h(const lv_obj_t *r)
{
    return (lv_coord_t)(lv_font_get_line_height(font_of(r)) + lv_obj_get_style_text_line_space(r, LV_ROLLER_PART_BG));
}

lv_coord_t line_space(const lv_obj_t *r) { return lv_obj_get_style_text_line_space(r, LV_ROLLER_PART_BG); }

/* Top of the selected row's text: the text's line is centred on the roller's middle line
 * (the roller's whole height, paddings included). */
lv_coord_t sel_text_top(const lv_obj_t *r)
{
    return (lv_coord_t)(lv_obj_get_height(r) / 2 - lv_font_get_line_height(font_of(r)) / 2);
}

/* The band where the selected row sits: its text with half the line space above and below
 * (the two halvings of odd sizes give the pixel back above). */
lv_area_t sel_band(const lv_obj_t *r)
{
    // With height 90, font 20 and line space 10, the text top is 35 and the band covers 30 to 59,
    // the middle third. With height 96, font 21 and line space 11, the halvings give 33 and the
    // correction makes it 32, so the band is 32 to 63, again exactly the middle row.
    lv_area_t a = r->coords;
    lv_coord_t font_h = lv_font_get_line_height(font_of(r)), ls = line_space(r);
    a.y1 = (lv_coord_t)(r->coords.y1 + sel_text_top(r) - ls / 2);
    if ((font_h & 1) && (ls & 1))
        a.y1--;
    // Area ends are inclusive, hence the minus one.
    a.y2 = (lv_coord_t)(a.y1 + row_h(r) - 1);
    return a;
}

/* The scrollable's y that brings row `id` onto the band; the label sits in the middle of the
 * scrollable. */
lv_coord_t scrl_y_of(const lv_obj_t *r, uint16_t id)
{
    lv_obj_t *label = label_of(r);
    lv_coord_t label_y = label ? lv_obj_get_y(label) : 0;
    // Solves "scrollable y + label y + id * row height = text top" for the scrollable's y. With
    // height 90, rows of 30 and five options, the label is 140 high and sits at y 45, so row 0
    // needs 35 - 0 - 45 = -10 and row 4 needs 35 - 120 - 45 = -130.
    return (lv_coord_t)(sel_text_top(r) - id * row_h(r) - label_y);
}

/* The scrollable is as tall as the list plus the roller, the list in its middle, so the first
 * and the last row can each reach the band with room to spare. */
void refr_geometry(lv_obj_t *r)
{
    lv_roller_ext_t *ext = ext_of(r);
    lv_obj_t *scrl = ext->page.scrl;
    lv_obj_t *label = label_of(r);
    if (scrl == nullptr || label == nullptr)
        return;
    // The width comes first because inner_w is read from it. A changed width sends
    // LV_SIGNAL_COORD_CHG, which enters this function again through lv_roller_signal; the nested
    // call arrives at the same width, so it stops there.
    if (ext->auto_fit)
        lv_obj_set_width(r, (lv_coord_t)(lv_obj_get_width(label) + lv_obj_get_style_pad_left(r, LV_ROLLER_PART_BG) +
                                         lv_obj_get_style_pad_right(r, LV_ROLLER_PART_BG)));
    lv_coord_t inner_w = (lv_coord_t)(lv_obj_get_width(r) - lv_obj_get_style_pad_left(r, LV_ROLLER_PART_BG) -
                                      lv_obj_get_style_pad_right(r, LV_ROLLER_PART_BG));
    // For a 140 px label in a 90 px roller this gives 230. The scrollable then covers the roller
    // at both ends of the list: its top is at -10 for the first row and its bottom at 100 for the
    // last.
    lv_coord_t scrl_h = (lv_coord_t)(lv_obj_get_height(label) + lv_obj_get_height(r));
    lv_obj_set_size(scrl, inner_w, scrl_h);
    lv_coord_t lx = 0;
    // The label is only as wide as its longest line, so its alignment inside the roller has to be
    // made by moving the label itself.
    switch (lv_label_get_align(label)) {
    case LV_LABEL_ALIGN_CENTER: lx = (lv_coord_t)((inner_w - lv_obj_get_width(label)) / 2); break;
    case LV_LABEL_ALIGN_RIGHT: lx = (lv_coord_t)(inner_w - lv_obj_get_width(label)); break;
    default: break;
    }
    lv_obj_set_pos(label, lx, (lv_coord_t)(scrl_h / 2 - lv_obj_get_height(label) / 2));
}

void scroll_anim_ready(lv_anim_t *a);

/* Infinite lists jump back to the middle copy, so the user can roll on in both directions. */
void normalize(lv_obj_t *r)
{
    lv_roller_ext_t *ext = ext_of(r);
    if (ext->mode != LV_ROLLER_MODE_INFINITE)
        return;
    // option_cnt counts the rows of all copies, so this is the length of one copy. Taking 7 copies
    // of 5 options, row 33 becomes 33 % 5 + 3 * 5 = 18: the same text in the middle copy, so the
    // jump does not show.
    uint16_t n = (uint16_t)(ext->option_cnt / LV_ROLLER_INF_PAGES);
    if (n == 0)
        return;
    ext->sel_opt_id = (uint16_t)(ext->sel_opt_id % n + (LV_ROLLER_INF_PAGES / 2) * n);
    lv_obj_set_y(ext->page.scrl, scrl_y_of(r, ext->sel_opt_id));
}

// Also serves as the key of the animation: lv_anim_del finds a running roll by this function
// together with the scrollable.
void scroll_y(void *scrl, lv_anim_value_t v) { lv_obj_set_y(static_cast<lv_obj_t *>(scrl), v); }

// Runs only when a roll has reached its end, so the jump to the middle copy never cuts into a
// movement.
void scroll_anim_ready(lv_anim_t *a)
{
    lv_obj_t *scrl = static_cast<lv_obj_t *>(a->var);
    lv_obj_t *r = lv_obj_get_parent(scrl);
    if (r)
        normalize(r);
}

/* Brings the selected row into the band. */
void refr_position(lv_obj_t *r, lv_anim_enable_t anim)
{
    lv_roller_ext_t *ext = ext_of(r);
    lv_obj_t *scrl = ext->page.scrl;
    lv_coord_t y = scrl_y_of(r, ext->sel_opt_id);
    // A roll still under way would keep writing y and fight the new one. The new roll starts from
    // wherever the old one had got to.
    lv_anim_del(scrl, scroll_y);
    uint16_t t = lv_page_get_anim_time(r);
    // With nothing to animate, the ready callback would not be there to call normalize, so it is
    // called here.
    if (anim == LV_ANIM_OFF || t == 0 || lv_obj_get_y(scrl) == y) {
        lv_obj_set_y(scrl, y);
        normalize(r);
        return;
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, scrl);
    lv_anim_set_exec_cb(&a, scroll_y);
    lv_anim_set_values(&a, lv_obj_get_y(scrl), y);
    lv_anim_set_time(&a, t);
    lv_anim_set_ready_cb(&a, scroll_anim_ready);
    lv_anim_start(&a);
}

/* The row on the roller's middle line, counting half the line space above each row's text
 * as the row's own. */
uint16_t row_at_band(lv_obj_t *r)
{
    // Both coordinates are absolute, so the roller's top is subtracted. With height 90 and rows of
    // 30, a label top at -25 gives (44 + 25 + 5) / 30 = 2; dragged up to -41 it gives 90 / 30 = 3.
    lv_roller_ext_t *ext = ext_of(r);
    lv_obj_t *label = label_of(r);
    int32_t label_y1 = label->coords.y1 - r->coords.y1;
    int32_t mid = (r->coords.y2 - r->coords.y1) / 2;
    int32_t id = (mid - label_y1 + line_space(r) / 2) / row_h(r);
    if (id < 0)
        id = 0;
    // Space below the last row counts as the last row. lv_roller_set_options counts at least one
    // row, so the result stays at 0 or above.
    if (id >= ext->option_cnt)
        id = ext->option_cnt - 1;
    return (uint16_t)id;
}

// The event data points to a local variable and is valid only during the event. In infinite mode
// the id counts through all copies; lv_roller_get_selected gives the plain option number. A result
// other than LV_RES_OK means the roller may be gone, so callers must not touch it afterwards.
lv_res_t send_changed(lv_obj_t *r)
{
    uint32_t id = ext_of(r)->sel_opt_id;
    return lv_event_send(r, LV_EVENT_VALUE_CHANGED, &id);
}

lv_design_res_t roller_design(lv_obj_t *r, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return ancestor_design(r, clip, mode);
    if (mode == LV_DESIGN_DRAW_MAIN) {
        // The background goes first and the band over it; the label is a child and is drawn later,
        // so its text lands on top of the band.
        ancestor_design(r, clip, mode);
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        lv_obj_init_draw_rect_dsc(r, LV_ROLLER_PART_SELECTED, &d);
        lv_area_t band = sel_band(r);
        lv_draw_rect(&band, clip, &d);
        return LV_DESIGN_RES_OK;
    }
    /* The selected row's text again, in the SELECTED part's text style, over the label. */
    lv_obj_t *label = label_of(r);
    // The whole label is drawn again at its own coordinates but clipped to the band, so the new
    // glyphs fall exactly on the old ones, even halfway through a roll.
    lv_area_t band = sel_band(r), band_clip;
    if (label && _lv_area_intersect(&band_clip, &band, clip)) {
        lv_draw_label_dsc_t ld;
        lv_draw_label_dsc_init(&ld);
        lv_obj_init_draw_label_dsc(r, LV_ROLLER_PART_SELECTED, &ld);
        // Rows must keep the label's spacing whatever the SELECTED style says. With 10 in the
        // label and 4 here, row 3 would be drawn 18 px too high.
        ld.line_space = lv_obj_get_style_text_line_space(r, LV_ROLLER_PART_BG);
        switch (lv_label_get_align(label)) {
        case LV_LABEL_ALIGN_CENTER: ld.flag |= LV_TXT_FLAG_CENTER; break;
        case LV_LABEL_ALIGN_RIGHT: ld.flag |= LV_TXT_FLAG_RIGHT; break;
        default: break;
        }
        lv_draw_label(&label->coords, &band_clip, &ld, lv_label_get_text(label), nullptr);
    }
    return ancestor_design(r, clip, mode);
}

lv_res_t roller_scrl_signal(lv_obj_t *scrl, lv_signal_t sign, void *param)
{
    // The page handles the signal first, and any result but LV_RES_OK ends the work, since the
    // object may no longer exist.
    lv_res_t res = ancestor_scrl_signal(scrl, sign, param);
    if (res != LV_RES_OK)
        return res;
    /* The list of a roller says it belongs to a roller. */
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_roller");
    lv_obj_t *r = lv_obj_get_parent(scrl);
    // During cleanup the scrollable is being torn down, so the roller's data is left alone.
    if (r == nullptr || sign == LV_SIGNAL_CLEANUP)
        return res;
    lv_roller_ext_t *ext = ext_of(r);
    if (sign == LV_SIGNAL_DRAG_END) {
        /* A row picked by the pointer is confirmed at once: losing the focus keeps it. The
           choice is announced before the list snaps onto it. */
        ext->sel_opt_id = row_at_band(r);
        ext->sel_opt_id_ori = ext->sel_opt_id;
        res = send_changed(r);
        if (res != LV_RES_OK)
            return res;
        refr_position(r, LV_ANIM_ON);
    } else if (sign == LV_SIGNAL_RELEASED) {
        auto *indev = static_cast<lv_indev_t *>(param);
        // A release that ends a drag is left to LV_SIGNAL_DRAG_END, so one gesture does not select
        // twice.
        if (indev && lv_indev_get_type(indev) == LV_INDEV_TYPE_POINTER && !lv_indev_is_dragging(indev)) {
            /* A click selects the row under the point. */
            lv_point_t p;
            lv_indev_get_point(indev, &p);
            lv_obj_t *label = label_of(r);
            // Point and label are both in screen coordinates. With the label at 100, rows of 30
            // and line space 10, a tap at 158 gives (58 + 5) / 30 = row 2. Points above the list
            // give row 0, points below it the last row.
            int32_t y = p.y - label->coords.y1 + line_space(r) / 2;
            int32_t id = y >= 0 ? y / row_h(r) : 0;
            ext->sel_opt_id = (uint16_t)LV_MATH_MIN(id, (int32_t)ext->option_cnt - 1);
            ext->sel_opt_id_ori = ext->sel_opt_id;
            refr_position(r, LV_ANIM_ON);
            // Sent last, because the event handler may delete the roller and nothing here uses it
            // afterwards.
            res = send_changed(r);
        }
    }
    return res;
}

} // namespace

lv_obj_t *lv_roller_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *r = lv_page_create(par, copy);
    if (r == nullptr)
        return nullptr;
    // Has to happen before the roller's own callbacks are set, or they would be saved as their own
    // ancestors and call themselves forever.
    if (ancestor_signal == nullptr) {
        ancestor_signal = lv_obj_get_signal_cb(r);
        ancestor_design = lv_obj_get_design_cb(r);
        ancestor_scrl_signal = lv_obj_get_signal_cb(lv_page_get_scrollable(r));
    }
    // Enlarges the page's ext data and may move it, so ext pointers taken earlier are no longer
    // valid. The added fields are filled in before the handlers that read them are installed.
    auto *ext = static_cast<lv_roller_ext_t *>(lv_obj_allocate_ext_attr(r, sizeof(lv_roller_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(r);
        return nullptr;
    }
    lv_style_list_init(&ext->style_sel);
    ext->option_cnt = 0;
    ext->sel_opt_id = 0;
    ext->sel_opt_id_ori = 0;
    ext->row_cnt = 3;
    ext->mode = LV_ROLLER_MODE_NORMAL;
    ext->auto_fit = 1;
    lv_obj_t *scrl = ext->page.scrl;
    lv_obj_set_signal_cb(scrl, roller_scrl_signal);
    lv_obj_set_signal_cb(r, lv_roller_signal);
    lv_obj_set_design_cb(r, roller_design);
    if (copy == nullptr) {
        lv_page_set_anim_time(r, LV_ROLLER_DEF_ANIM_TIME);
        lv_page_set_scrollbar_mode(r, LV_SCROLLBAR_MODE_OFF);
        // refr_geometry sets the scrollable's size itself; an automatic fit would undo it.
        lv_cont_set_fit(scrl, LV_FIT_NONE);
        lv_obj_set_drag_dir(scrl, LV_DRAG_DIR_VER);
        lv_obj_t *label = lv_label_create(scrl, nullptr);
        lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
        // Presses have to reach the scrollable, whose handler turns them into a row.
        lv_obj_set_click(label, false);
        // Follows the handler setup because the theme reaches the SELECTED part's style list
        // through LV_SIGNAL_GET_STYLE.
        lv_theme_apply(r, LV_THEME_ROLLER);
        lv_obj_clean_style_list(r, LV_PAGE_PART_SCROLLABLE); /* the list shows through */
        lv_roller_set_options(r, "Option 1\nOption 2\nOption 3\nOption 4\nOption 5", LV_ROLLER_MODE_NORMAL);
        lv_roller_set_visible_row_count(r, 3);
    } else {
        const lv_roller_ext_t *ce = ext_of(copy);
        // The copied label brings the full text, repeated copies included, so mode and count are
        // copied to match. lv_roller_set_options would repeat the text once more.
        lv_label_create(scrl, label_of(copy));
        ext->mode = ce->mode;
        ext->option_cnt = ce->option_cnt;
        ext->sel_opt_id = ce->sel_opt_id;
        ext->auto_fit = ce->auto_fit;
        ext->row_cnt = ce->row_cnt;
        lv_style_list_copy(&ext->style_sel, &ce->style_sel);
        lv_obj_refresh_style(r, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
        lv_roller_set_visible_row_count(r, ext->row_cnt);
    }
    return r;
}

// Replaces the list and selects its first option without sending an event. Rows are newlines plus
// one: "A\nB\nC" gives 3, an empty string gives 1, and a trailing newline adds an empty row. The
// pointer must not be null.
void lv_roller_set_options(lv_obj_t *roller, const char *options, lv_roller_mode_t mode)
{
    lv_roller_ext_t *ext = ext_of(roller);
    lv_obj_t *label = label_of(roller);
    uint32_t n = 1;
    for (const char *c = options; *c; c++)
        if (*c == '\n')
            n++;
    ext->mode = mode & 1;
    if (ext->mode == LV_ROLLER_MODE_NORMAL) {
        ext->option_cnt = (uint16_t)n;
        ext->sel_opt_id = 0;
        lv_label_set_text(label, options);
    } else {
        std::string all;
        for (int i = 0; i < LV_ROLLER_INF_PAGES; i++) {
            // The newline goes only between copies; one at the end would add a row and upset the
            // division by LV_ROLLER_INF_PAGES.
            if (i)
                all += '\n';
            all += options;
        }
        // Row numbers have 16 bits, so options times copies must not exceed 65535.
        ext->option_cnt = (uint16_t)(n * LV_ROLLER_INF_PAGES);
        // First option of the middle copy: with 7 copies of 5 options, row 15.
        ext->sel_opt_id = (uint16_t)((LV_ROLLER_INF_PAGES / 2) * n);
        lv_label_set_text(label, all.c_str());
    }
    ext->sel_opt_id_ori = ext->sel_opt_id;
    refr_geometry(roller);
    refr_position(roller, LV_ANIM_OFF);
}

// Only the label's x changes, so the scrollable can stay where it is.
void lv_roller_set_align(lv_obj_t *roller, lv_label_align_t align)
{
    lv_label_set_align(label_of(roller), align);
    refr_geometry(roller);
}

void lv_roller_set_selected(lv_obj_t *roller, uint16_t sel_opt, lv_anim_enable_t anim)
{
    lv_roller_ext_t *ext = ext_of(roller);
    if (ext->option_cnt == 0)
        return;
    // Numbers past the end select the last option: with 5 options, 9 becomes 4. Infinite mode
    // wraps instead, so 7 becomes 2.
    uint16_t id = LV_MATH_MIN(sel_opt, (uint16_t)(ext->option_cnt - 1));
    if (ext->mode == LV_ROLLER_MODE_INFINITE) {
        /* Moving within the current copy keeps the roll short. */
        uint16_t n = (uint16_t)(ext->option_cnt / LV_ROLLER_INF_PAGES);
        id = (uint16_t)(sel_opt % n);
    }
    if (lv_roller_get_selected(roller) == id && (ext->mode == LV_ROLLER_MODE_INFINITE || ext->sel_opt_id == id))
        return;
    ext->sel_opt_id = id;
    ext->sel_opt_id_ori = id;
    refr_position(roller, anim);
}

void lv_roller_set_visible_row_count(lv_obj_t *roller, uint8_t row_cnt)
{
    /* The rows alone, paddings left out: a taller roller would show parts of the rows beside. */
    ext_of(roller)->row_cnt = row_cnt;
    // Three rows of 30 give 90, with one full row on each side of the band. An even count puts
    // half rows at the edges: four rows give 120 and a band from 45 to 74.
    lv_obj_set_height(roller, (lv_coord_t)(row_h(roller) * row_cnt));
    // Called even if the height stays the same, because a style change can alter the label's size
    // or the row height without changing the roller's size.
    refr_geometry(roller);
    refr_position(roller, LV_ANIM_OFF);
}

void lv_roller_set_auto_fit(lv_obj_t *roller, bool auto_fit)
{
    ext_of(roller)->auto_fit = auto_fit ? 1 : 0;
    refr_geometry(roller);
}

// Auto fit has to be off first; otherwise the size change would run refr_geometry, which would put
// the label's width back.
void lv_roller_set_fix_width(lv_obj_t *roller, lv_coord_t w)
{
    lv_roller_set_auto_fit(roller, false);
    lv_obj_set_width(roller, w);
}

uint16_t lv_roller_get_selected(const lv_obj_t *roller)
{
    const lv_roller_ext_t *ext = ext_of(roller);
    if (ext->mode == LV_ROLLER_MODE_INFINITE) {
        uint16_t n = (uint16_t)(ext->option_cnt / LV_ROLLER_INF_PAGES);
        // option_cnt is 0 until the first options are set, and the check avoids dividing by zero.
        return n ? (uint16_t)(ext->sel_opt_id % n) : 0;
    }
    return ext->sel_opt_id;
}

uint16_t lv_roller_get_option_cnt(const lv_obj_t *roller)
{
    const lv_roller_ext_t *ext = ext_of(roller);
    return ext->mode == LV_ROLLER_MODE_INFINITE ? (uint16_t)(ext->option_cnt / LV_ROLLER_INF_PAGES) : ext->option_cnt;
}

// Copies the selected line without its newline and always ends it with a zero byte: a 4-byte
// buffer gets "Opt" from "Option 1". A null or zero-sized buffer is left untouched.
void lv_roller_get_selected_str(const lv_obj_t *roller, char *buf, uint32_t buf_size)
{
    if (buf == nullptr || buf_size == 0)
        return;
    const char *txt = lv_label_get_text(label_of(roller));
    // The raw row is right here, not the reduced option number, because the label's text holds all
    // the copies.
    uint16_t want = ext_of(roller)->sel_opt_id;
    uint16_t line = 0;
    while (*txt && line < want) {
        if (*txt == '\n')
            line++;
        txt++;
    }
    uint32_t i = 0;
    /* Bounded by the caller's buffer: long options are cut, never overrun. */
    while (txt[i] && txt[i] != '\n' && i + 1 < buf_size) {
        buf[i] = txt[i];
        i++;
    }
    buf[i] = '\0';
}

lv_label_align_t lv_roller_get_align(const lv_obj_t *roller) { return lv_label_get_align(label_of(roller)); }
bool lv_roller_get_auto_fit(lv_obj_t *roller) { return ext_of(roller)->auto_fit; }
// Returns the label's own text, which the caller must not free and which a later
// lv_roller_set_options replaces. In infinite mode it contains every copy.
const char *lv_roller_get_options(const lv_obj_t *roller) { return lv_label_get_text(label_of(roller)); }

lv_res_t lv_roller_signal(lv_obj_t *r, lv_signal_t sign, void *param)
{
    lv_roller_ext_t *ext = ext_of(r);
    // Answered before the page sees it, because the SELECTED part belongs to the roller alone;
    // requests for other parts go on to the page.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        if (info->part == LV_ROLLER_PART_SELECTED) {
            info->result = &ext->style_sel;
            return LV_RES_OK;
        }
        return ancestor_signal(r, sign, param);
    }
    lv_res_t res = ancestor_signal(r, sign, param);
    if (res != LV_RES_OK)
        return res;
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_roller");
    // A new font or line space changes the row height, so the stored row count is turned into a
    // height again.
    case LV_SIGNAL_STYLE_CHG:
        if (label_of(r)) {
            lv_roller_set_visible_row_count(r, ext->row_cnt);
        }
        break;
    case LV_SIGNAL_COORD_CHG: {
        auto *ori = static_cast<lv_area_t *>(param);
        // The parameter holds the old area. A mere move carries the children along, so only a
        // change of size needs a new layout.
        if (label_of(r) && (lv_area_get_width(ori) != lv_obj_get_width(r) || lv_area_get_height(ori) != lv_obj_get_height(r))) {
            refr_geometry(r);
            refr_position(r, LV_ANIM_OFF);
        }
        break;
    }
    // Remembers the row to return to if the focus is lost before a choice is confirmed.
    case LV_SIGNAL_FOCUS: ext->sel_opt_id_ori = ext->sel_opt_id; break;
    case LV_SIGNAL_DEFOCUS:
        /* An unconfirmed choice made with keys is dropped. */
        if (ext->sel_opt_id != ext->sel_opt_id_ori) {
            ext->sel_opt_id = ext->sel_opt_id_ori;
            refr_position(r, LV_ANIM_ON);
        }
        break;
    case LV_SIGNAL_CONTROL: {
        char c = (char)*static_cast<uint32_t *>(param);
        // Keys stop at the ends of the list and send no event; that waits for the release. In
        // infinite mode each finished roll returns to the middle copy, which leaves room in both
        // directions.
        if ((c == LV_KEY_RIGHT || c == LV_KEY_DOWN) && ext->sel_opt_id + 1 < ext->option_cnt) {
            ext->sel_opt_id++;
            refr_position(r, LV_ANIM_ON);
        } else if ((c == LV_KEY_LEFT || c == LV_KEY_UP) && ext->sel_opt_id > 0) {
            ext->sel_opt_id--;
            refr_position(r, LV_ANIM_ON);
        }
        break;
    }
    case LV_SIGNAL_RELEASED: {
        /* Keypad and encoder confirm the row they moved to. */
        auto *indev = static_cast<lv_indev_t *>(param);
        // Pointer releases are left to roller_scrl_signal, which knows the row under the point.
        if (indev && lv_indev_get_type(indev) != LV_INDEV_TYPE_POINTER) {
            ext->sel_opt_id_ori = ext->sel_opt_id;
            res = send_changed(r);
        }
        break;
    }
    // Lets an encoder enter edit mode, where turning it moves through the rows instead of on to
    // the next widget.
    case LV_SIGNAL_GET_EDITABLE: *static_cast<bool *>(param) = true; break;
    // Stops a roll still under way, so neither scroll_y nor its ready callback runs for a roller
    // being deleted, then releases the style list that the roller added to the page's.
    case LV_SIGNAL_CLEANUP:
        if (ext->page.scrl)
            lv_anim_del(ext->page.scrl, scroll_y);
        _lv_style_list_reset(&ext->style_sel);
        break;
    default: break;
    }
    return res;
}
