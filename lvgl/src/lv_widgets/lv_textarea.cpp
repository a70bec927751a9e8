/*
 * Handles typing, deleting, cursor movement and pointer selection over text that a label displays.
 * Keys and presses enter through the signal functions. Insertions pass insert_allowed, then the
 * filter, then insert_at_cursor; deletions go through delete_at. Both edits end in store_text,
 * which writes the label directly or, in password mode, keeps the real text in pwd_tmp and gives
 * the label bullets. After the text or its layout changes, lv_textarea_set_cursor_pos must run,
 * because it clamps the position, refreshes the values derived from it, scrolls and restarts the
 * blinking. The replacement text and the ancestor callbacks are static and shared by all text
 * areas.
 */
#include "lv_textarea.h"

#include <cstring>
#include <string>

#include "../lv_core/lv_group.h"
#include "../lv_core/lv_indev.h"
#include "../lv_draw/lv_draw_label.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_misc/lv_txt.h"
#include "../lv_themes/lv_theme.h"

namespace {

// The code point is used to ask the font for the glyph, the byte string to build the shown text,
// so the two must stay the same character.
constexpr uint32_t kBullet = 0x2022;
constexpr const char *kBulletUtf8 = "\xE2\x80\xA2";

// The page's own callbacks, stored by the first lv_textarea_create and called from the functions
// below that take their place.
lv_signal_cb_t ancestor_signal = nullptr;
lv_signal_cb_t ancestor_scrl_signal = nullptr;
lv_design_cb_t ancestor_design = nullptr;
const char *insert_replace = nullptr; /* set by the user inside LV_EVENT_INSERT */

lv_textarea_ext_t *ext_of(const lv_obj_t *ta) { return static_cast<lv_textarea_ext_t *>(lv_obj_get_ext_attr(ta)); }

const lv_font_t *font_of(const lv_obj_t *ta) { return lv_obj_get_style_text_font(ta, LV_TEXTAREA_PART_BG); }

// Copies with the terminating zero into LVGL's heap. The caller owns the result and releases it
// with lv_mem_free; a failed allocation gives nullptr.
char *dup_mem(const std::string &s)
{
    auto *p = static_cast<char *>(lv_mem_alloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

uint32_t char_len(const std::string &s) { return _lv_txt_get_encoded_length(s.c_str()); }

// Positions are kept in characters while std::string works in bytes. In "aéb" character 2 starts
// at byte 3, because the é takes two bytes.
size_t byte_of(const std::string &s, uint32_t char_id) { return _lv_txt_encoded_get_byte_id(s.c_str(), char_id); }

// The text to edit, never the bullets. It is returned as a copy, so callers can change it and hand
// it to store_text, which frees or overwrites the source.
std::string real_text(const lv_obj_t *ta)
{
    const lv_textarea_ext_t *ext = ext_of(ta);
    if (ext->pwd_mode)
        return ext->pwd_tmp ? ext->pwd_tmp : "";
    return lv_label_get_text(ext->label);
}

// Falls back to an asterisk when the font has no bullet glyph. Either way one shown character
// stands for one real character, which keeps cursor.pos valid in both texts.
const char *bullet_of(const lv_obj_t *ta)
{
    lv_font_glyph_dsc_t g;
    return lv_font_get_glyph_dsc(font_of(ta), &g, kBullet, 0) ? kBulletUtf8 : "*";
}

/* Password text as shown: bullets, except the last `visible` characters. */
void show_pwd(lv_obj_t *ta, uint32_t visible)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    std::string real = ext->pwd_tmp ? ext->pwd_tmp : "";
    uint32_t n = char_len(real);
    // Without this limit n - visible would wrap around, as both are unsigned.
    visible = LV_MATH_MIN(visible, n);
    std::string shown;
    const char *b = bullet_of(ta);
    // With "abcd" and visible = 1 this adds three bullets, and the substring from character 3 adds
    // "d".
    for (uint32_t i = 0; i < n - visible; i++)
        shown += b;
    shown += real.substr(byte_of(real, n - visible));
    lv_label_set_text(ext->label, shown.c_str());
}

// Does nothing on purpose: the animation serves as a timer, and its work is in pwd_hide_ready. The
// function's address still matters, because lv_anim_del finds this animation by it without
// touching the cursor blinking on the same object.
void pwd_hide_exec(void *, lv_anim_value_t) {}

void pwd_hide_ready(lv_anim_t *a)
{
    // Password mode may have changed while the time was running, so it is checked again before the
    // label is overwritten.
    lv_obj_t *ta = static_cast<lv_obj_t *>(a->var);
    if (ext_of(ta)->pwd_mode)
        show_pwd(ta, 0);
}

void cursor_blink(void *ta, lv_anim_value_t v)
{
    lv_textarea_ext_t *ext = ext_of(static_cast<lv_obj_t *>(ta));
    // The animation calls this on its steps, but a redraw is requested only when the state really
    // flips.
    if (ext->cursor.state != (v ? 1 : 0)) {
        ext->cursor.state = v ? 1 : 0;
        lv_obj_invalidate(static_cast<lv_obj_t *>(ta));
    }
}

/* Shows the cursor at once and restarts its blinking. */
void restart_blink(lv_obj_t *ta)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    ext->cursor.state = 1;
    // The old animation has to go first, also when blink_time is 0: then none is started and the
    // cursor stays lit.
    lv_anim_del(ta, cursor_blink);
    if (ext->cursor.blink_time == 0)
        return;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, ta);
    lv_anim_set_exec_cb(&a, cursor_blink);
    lv_anim_set_time(&a, ext->cursor.blink_time);
    lv_anim_set_playback_time(&a, ext->cursor.blink_time);
    // With the step path the value holds 1 until the time is over and then jumps to 0; the
    // playback does the reverse. A blink_time of 400 gives 400 ms lit and 400 ms dark.
    lv_anim_set_values(&a, 1, 0);
    lv_anim_path_t path;
    lv_anim_path_init(&path);
    lv_anim_path_set_cb(&path, lv_anim_path_step);
    lv_anim_set_path(&a, &path);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
}

/* Sets the real text; in password mode the newest `visible` characters stay readable. */
void store_text(lv_obj_t *ta, const std::string &txt, uint32_t visible)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    if (!ext->pwd_mode) {
        lv_label_set_text(ext->label, txt.c_str());
        return;
    }
    // The copy is made before the old text is freed, so a failed allocation leaves the previous
    // password and its bullets in place.
    char *p = dup_mem(txt);
    if (p == nullptr)
        return;
    lv_mem_free(ext->pwd_tmp);
    ext->pwd_tmp = p;
    // Deletions and lv_textarea_set_text without a filter pass visible = 0, so nothing is revealed
    // then.
    if (ext->pwd_show_time == 0 || visible == 0) {
        show_pwd(ta, 0);
        return;
    }
    show_pwd(ta, visible);
    // Restarts the wait, so while typing goes on the hiding is put off until pwd_show_time after
    // the last insertion.
    lv_anim_del(ta, pwd_hide_exec);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, ta);
    lv_anim_set_exec_cb(&a, pwd_hide_exec);
    lv_anim_set_time(&a, ext->pwd_show_time);
    lv_anim_set_values(&a, 0, 1);
    lv_anim_set_ready_cb(&a, pwd_hide_ready);
    lv_anim_start(&a);
}

// cur_len is the length before the insertion, so with max_length 4 a text of 3 characters takes
// one more and a text of 4 takes none. A max_length of 0 means no limit and a null list accepts
// every character, but an empty list accepts none.
bool char_accepted(lv_obj_t *ta, uint32_t c, uint32_t cur_len)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    if (ext->max_length > 0 && cur_len >= ext->max_length)
        return false;
    if (ext->accepted_chars == nullptr)
        return true;
    uint32_t i = 0;
    while (ext->accepted_chars[i]) {
        // Advances i by a whole encoded character, so multi-byte characters in the list are
        // compared as code points.
        if (_lv_txt_encoded_next(ext->accepted_chars, &i) == c)
            return true;
    }
    return false;
}

/* Scrolls the page so the cursor stays in view. */
void scroll_to_cursor(lv_obj_t *ta)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    lv_obj_t *scrl = ext->page.scrl;
    if (scrl == nullptr)
        return;
    lv_point_t p;
    lv_label_get_letter_pos(ext->label, ext->cursor.pos, &p);
    lv_coord_t line_h = lv_font_get_line_height(font_of(ta));
    // The cursor position is worked out relative to the scrollable. Adding the scrollable's own x
    // and y, as the tests below do, makes it relative to the text area.
    lv_coord_t cx = (lv_coord_t)(lv_obj_get_x(ext->label) + p.x);
    lv_coord_t cy = (lv_coord_t)(lv_obj_get_y(ext->label) + p.y);
    lv_coord_t pl = lv_obj_get_style_pad_left(ta, LV_TEXTAREA_PART_BG);
    lv_coord_t pt = lv_obj_get_style_pad_top(ta, LV_TEXTAREA_PART_BG);
    lv_coord_t iw = (lv_coord_t)(lv_obj_get_width(ta) - pl - lv_obj_get_style_pad_right(ta, LV_TEXTAREA_PART_BG));
    lv_coord_t ih = (lv_coord_t)(lv_obj_get_height(ta) - pt - lv_obj_get_style_pad_bottom(ta, LV_TEXTAREA_PART_BG));
    lv_coord_t x = lv_obj_get_x(scrl), y = lv_obj_get_y(scrl);
    lv_coord_t cw = lv_font_get_glyph_width(font_of(ta), ' ', 0);
    // Moves the page by the least amount that brings the cursor in. With pt = 10, ih = 100, line_h
    // = 20, cy = 120 and y = 0 the bottom, 140, lies past 110, so y becomes -30 and the cursor
    // ends exactly at 110.
    if (cy + y < pt)
        y = (lv_coord_t)(pt - cy);
    else if (cy + line_h + y > pt + ih)
        y = (lv_coord_t)(pt + ih - cy - line_h);
    if (cx + x < pl)
        x = (lv_coord_t)(pl - cx);
    else if (cx + cw + x > pl + iw)
        x = (lv_coord_t)(pl + iw - cx - cw);
    lv_obj_set_pos(scrl, x, y);
}

// Makes the label as wide as the room inside both paddings, so that its text wraps there. An area
// 200 wide with paddings of 10 on each side and 5 on each side of the scrollable leaves 170. In
// one-line mode the label sizes itself to its text, so it is left alone.
void refr_label_width(lv_obj_t *ta)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    if (ext->one_line || ext->label == nullptr)
        return;
    lv_obj_t *scrl = ext->page.scrl;
    lv_coord_t w = (lv_coord_t)(lv_obj_get_width(ta) - lv_obj_get_style_pad_left(ta, LV_TEXTAREA_PART_BG) -
                                lv_obj_get_style_pad_right(ta, LV_TEXTAREA_PART_BG) -
                                lv_obj_get_style_pad_left(scrl, LV_CONT_PART_MAIN) -
                                lv_obj_get_style_pad_right(scrl, LV_CONT_PART_MAIN));
    // Setting the width lays the text out again, so it is skipped when nothing changes.
    if (lv_obj_get_width(ext->label) != w)
        lv_obj_set_width(ext->label, w);
}

// Fits the area to one line of its font plus the vertical paddings of the background and the
// scrollable. It has to run again when the style changes, since all of these come from styles.
void refr_one_line_height(lv_obj_t *ta)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    if (!ext->one_line)
        return;
    lv_obj_t *scrl = ext->page.scrl;
    lv_coord_t h = (lv_coord_t)(lv_font_get_line_height(font_of(ta)) + lv_obj_get_style_pad_top(ta, LV_TEXTAREA_PART_BG) +
                                lv_obj_get_style_pad_bottom(ta, LV_TEXTAREA_PART_BG) +
                                lv_obj_get_style_pad_top(scrl, LV_CONT_PART_MAIN) +
                                lv_obj_get_style_pad_bottom(scrl, LV_CONT_PART_MAIN));
    lv_obj_set_height(ta, h);
}

/* Ends a selecting press: the page scrolls by dragging again. */
void end_selecting(lv_obj_t *ta)
{
#if LV_LABEL_TEXT_SEL
    lv_textarea_ext_t *ext = ext_of(ta);
    if (!ext->text_sel_in_prog)
        return;
    ext->text_sel_in_prog = 0;
    lv_obj_set_drag(lv_page_get_scrollable(ta), true);
#else
    (void)ta;
#endif
}

/* Moves the cursor to the letter under a point of the screen; with text selection a press
 * anchors a selection that the pointer then stretches to the letter under it. */
void cursor_to_point(lv_obj_t *ta, lv_signal_t sign, lv_indev_t *indev)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    // Release and loss of the press are handled before the device is looked at, so dragging is
    // given back whatever state the device is in.
    if (sign == LV_SIGNAL_RELEASED || sign == LV_SIGNAL_PRESS_LOST) {
        end_selecting(ta);
        return;
    }
    // This test has to come before indev is used: ta_scrl_signal passes on the parameter of other
    // signals too, and there it need not be an input device.
    if (sign != LV_SIGNAL_PRESSED && sign != LV_SIGNAL_PRESSING)
        return;
    // A drag scrolls the page, so it must not move the cursor as well.
    if (indev == nullptr || lv_indev_get_type(indev) != LV_INDEV_TYPE_POINTER || lv_indev_is_dragging(indev))
        return;
    bool selecting = false;
#if LV_LABEL_TEXT_SEL
    selecting = ext->text_sel_en;
#endif
    if (!ext->cursor.click_pos && !selecting)
        return;
    lv_point_t p;
    lv_indev_get_point(indev, &p);
    // Screen coordinates become label coordinates. A press in the padding left of or above the
    // label would be negative and is moved to 0, the nearest edge of the text.
    lv_point_t rel = {(lv_coord_t)(p.x - ext->label->coords.x1), (lv_coord_t)(p.y - ext->label->coords.y1)};
    if (rel.x < 0)
        rel.x = 0;
    if (rel.y < 0)
        rel.y = 0;
    uint32_t id = lv_label_get_letter_on(ext->label, &rel);
#if LV_LABEL_TEXT_SEL
    if (selecting && sign == LV_SIGNAL_PRESSED) {
        // A new press drops the old selection and only sets the anchor; nothing is selected until
        // the pointer reaches another letter.
        lv_textarea_clear_selection(ta);
        ext->sel_anchor = id;
        ext->text_sel_in_prog = 1;
        // With dragging left on, the pointer's movement would scroll the page, and the drag test
        // above would then end the stretching.
        lv_obj_set_drag(lv_page_get_scrollable(ta), false);
    } else if (selecting && ext->text_sel_in_prog) {
        // Back on the anchor the selection is empty, so it is removed. Otherwise the ends are put
        // in order: anchor 5 and letter 2 give 2 to 5, anchor 5 and letter 8 give 5 to 8.
        if (id == ext->sel_anchor) {
            lv_textarea_clear_selection(ta);
        } else {
            lv_label_set_text_sel_start(ext->label, LV_MATH_MIN(id, ext->sel_anchor));
            lv_label_set_text_sel_end(ext->label, LV_MATH_MAX(id, ext->sel_anchor));
        }
    }
#endif
    if (ext->cursor.click_pos)
        lv_textarea_set_cursor_pos(ta, (int32_t)id);
}

// The main pass draws the page and, while the label is empty, the placeholder. The cursor belongs
// to the later pass, after the children are drawn, so that it lies on top of the label's text.
lv_design_res_t ta_design(lv_obj_t *ta, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return ancestor_design(ta, clip, mode);
    lv_textarea_ext_t *ext = ext_of(ta);
    if (mode == LV_DESIGN_DRAW_MAIN) {
        ancestor_design(ta, clip, mode);
        const char *t = lv_label_get_text(ext->label);
        if (ext->placeholder_txt && (t == nullptr || t[0] == '\0')) {
            lv_draw_label_dsc_t ld;
            lv_draw_label_dsc_init(&ld);
            lv_obj_init_draw_label_dsc(ta, LV_TEXTAREA_PART_PLACEHOLDER, &ld);
            // Keeps the placeholder on one line instead of wrapping it at the label's width.
            if (ext->one_line)
                ld.flag |= LV_TXT_FLAG_EXPAND;
            lv_draw_label(&ext->label->coords, clip, &ld, ext->placeholder_txt, nullptr);
        }
        return LV_DESIGN_RES_OK;
    }
    ancestor_design(ta, clip, mode);
    if (ext->cursor.hidden || !ext->cursor.state)
        return LV_DESIGN_RES_OK;
    /* The cursor as a box the size of the letter it stands on (or a space at the end). */
    lv_point_t p;
    lv_label_get_letter_pos(ext->label, ext->cursor.pos, &p);
    // The label's text is read here, not the real one, so in password mode the box is as wide as
    // the bullet on the screen.
    const char *t = lv_label_get_text(ext->label);
    uint32_t b = _lv_txt_encoded_get_byte_id(t, ext->cursor.pos);
    uint32_t i = b;
    uint32_t letter = t[b] ? _lv_txt_encoded_next(t, &i) : ' ';
    // Line breaks have no width of their own to show, so the cursor gets the width of a space
    // there.
    if (letter == '\n' || letter == '\r')
        letter = ' ';
    const lv_font_t *font = font_of(ta);
    lv_coord_t lw = lv_font_get_glyph_width(font, letter, 0);
    lv_area_t a;
    a.x1 = (lv_coord_t)(ext->label->coords.x1 + p.x - lv_obj_get_style_pad_left(ta, LV_TEXTAREA_PART_CURSOR));
    a.y1 = (lv_coord_t)(ext->label->coords.y1 + p.y - lv_obj_get_style_pad_top(ta, LV_TEXTAREA_PART_CURSOR));
    // Area ends are inclusive, hence the - 1: a letter 8 wide that starts at x = 50 covers 50 to
    // 57 before the padding is added.
    a.x2 = (lv_coord_t)(ext->label->coords.x1 + p.x + lw - 1 + lv_obj_get_style_pad_right(ta, LV_TEXTAREA_PART_CURSOR));
    a.y2 = (lv_coord_t)(ext->label->coords.y1 + p.y + lv_font_get_line_height(font) - 1 +
                        lv_obj_get_style_pad_bottom(ta, LV_TEXTAREA_PART_CURSOR));
    ext->cursor.area = a;
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(ta, LV_TEXTAREA_PART_CURSOR, &d);
    lv_area_t page_clip;
    // Limits the drawing to the text area, so a cursor scrolled out of view does not paint over
    // its neighbours.
    if (_lv_area_intersect(&page_clip, clip, &ta->coords))
        lv_draw_rect(&a, &page_clip, &d);
    return LV_DESIGN_RES_OK;
}

// A press on the text lands on the scrollable, not on the text area itself, so it is passed on
// from here to cursor_to_point.
lv_res_t ta_scrl_signal(lv_obj_t *scrl, lv_signal_t sign, void *param)
{
    lv_res_t res = ancestor_scrl_signal(scrl, sign, param);
    // Any other result means the object may be gone, so neither it nor its parent is touched.
    if (res != LV_RES_OK)
        return res;
    lv_obj_t *ta = lv_obj_get_parent(scrl);
    if (ta == nullptr || sign == LV_SIGNAL_CLEANUP)
        return res;
    cursor_to_point(ta, sign, static_cast<lv_indev_t *>(param));
    return res;
}

/* Sends LV_EVENT_INSERT; false when the handler dropped the text or put its replacement in. */
bool insert_allowed(lv_obj_t *ta, const char *txt)
{
    // Cleared before the event so that only a value set by this event's handler counts, and again
    // afterwards, before lv_textarea_add_text below sends an event of its own.
    insert_replace = nullptr;
    lv_event_send(ta, LV_EVENT_INSERT, txt);
    const char *rep = insert_replace;
    insert_replace = nullptr;
    if (rep == nullptr)
        return true;
    if (rep[0] == '\0')
        return false;
    // A replacement goes in as new text and is announced again. If the handler turns "a" into "A",
    // the nested call announces "A"; the handler sets "A" once more, the strings match and it is
    // inserted. The outer call returns false, so "a" is not added too.
    if (std::strcmp(rep, txt) != 0) {
        lv_textarea_add_text(ta, rep);
        return false;
    }
    return true;
}

/* A filter (accepted characters, maximum length) is applied a character at a time, each
 * one announced and reported on its own, as if typed. */
bool filtered(const lv_obj_t *ta) { return ext_of(ta)->accepted_chars || ext_of(ta)->max_length; }

void add_each_char(lv_obj_t *ta, const char *txt)
{
    uint32_t i = 0;
    while (txt[i]) {
        uint32_t c = _lv_txt_encoded_next(txt, &i);
        if (c == 0)
            break;
        lv_textarea_add_char(ta, c);
    }
}

/* Puts the text in at the cursor (already announced and filtered). */
void insert_at_cursor(lv_obj_t *ta, const char *txt)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    std::string real = real_text(ta);
    uint32_t len = char_len(real);
    uint32_t added = char_len(txt);
    if (added == 0)
        return;
    uint32_t pos = LV_MATH_MIN(ext->cursor.pos, len);
    // The position is in characters and is turned into bytes for the insertion. The cursor then
    // moves behind the new text: 2 characters put in at position 3 leave it at 5.
    real.insert(byte_of(real, pos), txt);
    store_text(ta, real, added);
    lv_textarea_set_cursor_pos(ta, (int32_t)(pos + added));
    lv_event_send(ta, LV_EVENT_VALUE_CHANGED, nullptr);
}

// Removes the character at pos, counted in characters. A position at or past the end does nothing
// and sends no event.
void delete_at(lv_obj_t *ta, uint32_t pos)
{
    std::string real = real_text(ta);
    if (pos >= char_len(real))
        return;
    /* A deletion is announced as the DEL key, so the handler can refuse it. */
    const char del_key[2] = {(char)LV_KEY_DEL, '\0'};
    if (!insert_allowed(ta, del_key))
        return;
    // The handler may have changed the text during the event, so it is read and the position
    // checked again.
    real = real_text(ta);
    if (pos >= char_len(real))
        return;
    size_t b = byte_of(real, pos);
    // Erases all bytes of one character: for position 1 in "aéb" these are bytes 1 and 2, as
    // character 2 starts at byte 3.
    real.erase(b, byte_of(real, pos + 1) - b);
    store_text(ta, real, 0);
    lv_textarea_set_cursor_pos(ta, (int32_t)pos);
    lv_event_send(ta, LV_EVENT_VALUE_CHANGED, nullptr);
}

} // namespace

lv_obj_t *lv_textarea_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *ta = lv_page_create(par, copy);
    if (ta == nullptr)
        return nullptr;
    // Has to happen before the callbacks are replaced below, otherwise the text area's functions
    // would end up calling themselves.
    if (ancestor_signal == nullptr) {
        ancestor_signal = lv_obj_get_signal_cb(ta);
        ancestor_design = lv_obj_get_design_cb(ta);
        ancestor_scrl_signal = lv_obj_get_signal_cb(lv_page_get_scrollable(ta));
    }
    auto *ext = static_cast<lv_textarea_ext_t *>(lv_obj_allocate_ext_attr(ta, sizeof(lv_textarea_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(ta);
        return nullptr;
    }
    // The signal functions test the label for null, so it must be cleared before they are
    // installed: style and size signals can arrive before the label exists.
    ext->label = nullptr;
    ext->placeholder_txt = nullptr;
    lv_style_list_init(&ext->style_placeholder);
    ext->pwd_tmp = nullptr;
    ext->accepted_chars = nullptr;
    ext->max_length = 0;
    ext->pwd_show_time = LV_TEXTAREA_DEF_PWD_SHOW_TIME;
    lv_style_list_init(&ext->cursor.style);
    ext->cursor.valid_x = 0;
    ext->cursor.pos = 0;
    ext->cursor.blink_time = LV_TEXTAREA_DEF_CURSOR_BLINK_TIME;
    ext->cursor.area = {0, 0, -1, -1};
    ext->cursor.txt_byte_pos = 0;
    ext->cursor.state = 1;
    ext->cursor.hidden = 0;
    ext->cursor.click_pos = 1;
    ext->pwd_mode = 0;
    ext->one_line = 0;
    lv_obj_t *scrl = ext->page.scrl;
    lv_obj_set_signal_cb(ta, lv_textarea_signal);
    lv_obj_set_signal_cb(scrl, ta_scrl_signal);
    lv_obj_set_design_cb(ta, ta_design);
    if (copy == nullptr) {
        lv_page_set_scrollable_fit2(ta, LV_FIT_PARENT, LV_FIT_TIGHT);
        ext->label = lv_label_create(ta, nullptr);
        lv_label_set_long_mode(ext->label, LV_LABEL_LONG_BREAK);
        lv_obj_set_size(ta, LV_DPI * 2, LV_DPI);
        lv_page_set_scrollbar_mode(ta, LV_SCROLLBAR_MODE_DRAG);
        lv_theme_apply(ta, LV_THEME_TEXTAREA);
        refr_label_width(ta);
        lv_label_set_text(ext->label, "Text area");
        lv_textarea_set_cursor_pos(ta, 0);
    } else {
        const lv_textarea_ext_t *ce = ext_of(copy);
        // The copied label already shows the right text, bullets included, so only the real
        // password has to be copied separately.
        ext->label = lv_label_create(ta, ce->label);
        ext->pwd_mode = ce->pwd_mode;
        ext->one_line = ce->one_line;
        // Only the pointer is shared, as the list belongs to the caller. The password and the
        // placeholder are duplicated instead, because each text area frees its own on cleanup.
        ext->accepted_chars = ce->accepted_chars;
        ext->max_length = ce->max_length;
        ext->pwd_show_time = ce->pwd_show_time;
        ext->cursor.blink_time = ce->cursor.blink_time;
        ext->cursor.hidden = ce->cursor.hidden;
        ext->cursor.click_pos = ce->cursor.click_pos;
        if (ce->pwd_tmp)
            ext->pwd_tmp = dup_mem(ce->pwd_tmp);
        if (ce->placeholder_txt)
            ext->placeholder_txt = dup_mem(ce->placeholder_txt);
        lv_style_list_copy(&ext->cursor.style, &ce->cursor.style);
        lv_style_list_copy(&ext->style_placeholder, &ce->style_placeholder);
        lv_obj_refresh_style(ta, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
        lv_textarea_set_cursor_pos(ta, LV_TEXTAREA_CURSOR_LAST);
    }
    restart_blink(ta);
    return ta;
}

// Takes a Unicode code point. The zeroed buffer holds up to four bytes and the end mark, so the
// result is a proper string; code point 0 becomes an empty one and inserts nothing.
void lv_textarea_add_char(lv_obj_t *ta, uint32_t c)
{
    /* Encode the letter as UTF-8 so one path serves characters and texts. */
    char buf[5] = {0};
    if (c < 0x80) {
        buf[0] = (char)c;
    } else if (c < 0x800) {
        // For é, 0xE9, the upper bits give 0xC3 and the lower six give 0xA9.
        buf[0] = (char)(0xC0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        buf[0] = (char)(0xE0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
    } else {
        buf[0] = (char)(0xF0 | ((c >> 18) & 0x07));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[3] = (char)(0x80 | (c & 0x3F));
    }
    /* Announced first, then checked against the one-line mode and the filter. */
    if (!insert_allowed(ta, buf))
        return;
    if (ext_of(ta)->one_line && (c == '\n' || c == '\r'))
        return;
    // The length is measured after the event, so changes made by the handler count towards the
    // maximum.
    if (char_accepted(ta, c, char_len(real_text(ta))))
        insert_at_cursor(ta, buf);
}

// Without a filter the whole text is announced and inserted in one go, with one LV_EVENT_INSERT
// and one LV_EVENT_VALUE_CHANGED.
void lv_textarea_add_text(lv_obj_t *ta, const char *txt)
{
    if (txt == nullptr)
        return;
    if (filtered(ta)) {
        add_each_char(ta, txt);
        return;
    }
    if (insert_allowed(ta, txt))
        insert_at_cursor(ta, txt);
}

void lv_textarea_del_char(lv_obj_t *ta)
{
    uint32_t pos = ext_of(ta)->cursor.pos;
    if (pos == 0)
        return;
    delete_at(ta, pos - 1);
}

void lv_textarea_del_char_forward(lv_obj_t *ta) { delete_at(ta, ext_of(ta)->cursor.pos); }

// Replaces the whole text and puts the cursor at its end. Without a filter no LV_EVENT_INSERT is
// sent. With one, each character is announced and reported on its own, and a final
// LV_EVENT_VALUE_CHANGED follows. A null text is ignored.
void lv_textarea_set_text(lv_obj_t *ta, const char *txt)
{
    if (txt == nullptr)
        return;
    lv_textarea_ext_t *ext = ext_of(ta);
    if (filtered(ta)) {
        // The old text goes first so that the maximum length counts from zero: with a limit of 4,
        // "12345" ends up as "1234".
        store_text(ta, "", 0);
        ext->cursor.pos = 0;
        add_each_char(ta, txt);
    } else {
        store_text(ta, txt, 0);
    }
    lv_textarea_set_cursor_pos(ta, LV_TEXTAREA_CURSOR_LAST);
    lv_event_send(ta, LV_EVENT_VALUE_CHANGED, nullptr);
}

void lv_textarea_set_placeholder_text(lv_obj_t *ta, const char *txt)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    lv_mem_free(ext->placeholder_txt);
    ext->placeholder_txt = (txt && txt[0]) ? dup_mem(txt) : nullptr;
    lv_obj_invalidate(ta);
}

// A negative position counts back from the end: with 10 characters -1 gives 9, and -20 gives 0.
// Anything past the end, as well as LV_TEXTAREA_CURSOR_LAST, gives 10.
void lv_textarea_set_cursor_pos(lv_obj_t *ta, int32_t pos)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    uint32_t len = char_len(real_text(ta));
    if (pos < 0)
        pos = (int32_t)len + pos;
    if (pos < 0)
        pos = 0;
    if ((uint32_t)pos > len || pos == LV_TEXTAREA_CURSOR_LAST)
        pos = (int32_t)len;
    ext->cursor.pos = (uint32_t)pos;
    ext->cursor.txt_byte_pos = _lv_txt_encoded_get_byte_id(lv_label_get_text(ext->label), ext->cursor.pos);
    lv_point_t p;
    lv_label_get_letter_pos(ext->label, ext->cursor.pos, &p);
    // Remembers the column for vertical moves. Each call overwrites it, which is why
    // cursor_vertical saves it and puts it back.
    ext->cursor.valid_x = p.x;
    scroll_to_cursor(ta);
    restart_blink(ta);
    lv_obj_invalidate(ta);
}

void lv_textarea_set_cursor_hidden(lv_obj_t *ta, bool hide)
{
    // Only the drawing stops; position, scrolling and blinking carry on.
    ext_of(ta)->cursor.hidden = hide ? 1 : 0;
    lv_obj_invalidate(ta);
}

void lv_textarea_set_cursor_click_pos(lv_obj_t *ta, bool en) { ext_of(ta)->cursor.click_pos = en ? 1 : 0; }

void lv_textarea_set_pwd_mode(lv_obj_t *ta, bool en)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    if (ext->pwd_mode == (en ? 1 : 0))
        return;
    if (en) {
        // The text must be read before the flag changes and before store_text fills the label with
        // bullets.
        std::string real = lv_label_get_text(ext->label);
        ext->pwd_mode = 1;
        store_text(ta, real, 0);
    } else {
        // Stops the waiting hide step, then takes the real text while pwd_mode still points
        // real_text to pwd_tmp. Only after that can the buffer be freed.
        lv_anim_del(ta, pwd_hide_exec);
        std::string real = real_text(ta);
        ext->pwd_mode = 0;
        lv_mem_free(ext->pwd_tmp);
        ext->pwd_tmp = nullptr;
        lv_label_set_text(ext->label, real.c_str());
    }
    // Bullets and letters differ in width, so the same position has a new place on the screen.
    lv_textarea_set_cursor_pos(ta, (int32_t)ext->cursor.pos);
}

void lv_textarea_set_one_line(lv_obj_t *ta, bool en)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    if (ext->one_line == (en ? 1 : 0))
        return;
    // Set before the helpers below run, as both look at it to decide whether to do anything.
    ext->one_line = en ? 1 : 0;
    if (en) {
        // The scrollable may now grow wider than the area along with the label, so a long line
        // scrolls sideways instead of wrapping.
        lv_page_set_scrollable_fit2(ta, LV_FIT_MAX, LV_FIT_PARENT);
        lv_label_set_long_mode(ext->label, LV_LABEL_LONG_EXPAND);
        refr_one_line_height(ta);
        lv_obj_set_pos(ext->label, 0, 0);
    } else {
        lv_page_set_scrollable_fit2(ta, LV_FIT_PARENT, LV_FIT_TIGHT);
        lv_label_set_long_mode(ext->label, LV_LABEL_LONG_BREAK);
        // Goes back to the default height, not to the one the area had before one-line mode.
        lv_obj_set_height(ta, LV_DPI);
        refr_label_width(ta);
    }
    lv_textarea_set_cursor_pos(ta, (int32_t)ext->cursor.pos);
}

void lv_textarea_set_text_align(lv_obj_t *ta, lv_label_align_t align)
{
    lv_label_set_align(ext_of(ta)->label, align);
    lv_textarea_set_cursor_pos(ta, (int32_t)ext_of(ta)->cursor.pos);
}

// Keeps the pointer, so the list must outlive its use here. This and the maximum length apply to
// later insertions; text already present is not checked again.
void lv_textarea_set_accepted_chars(lv_obj_t *ta, const char *list) { ext_of(ta)->accepted_chars = list; }
void lv_textarea_set_max_length(lv_obj_t *ta, uint32_t num) { ext_of(ta)->max_length = num; }
// Meant to be called from an LV_EVENT_INSERT handler, since insert_allowed clears the value before
// sending the event. An empty string drops the text. The string is not copied and is read after
// the handler returns, so it must not be a local buffer of the handler.
void lv_textarea_set_insert_replace(lv_obj_t *ta, const char *txt)
{
    (void)ta;
    insert_replace = txt;
}
void lv_textarea_set_text_sel(lv_obj_t *ta, bool en)
{
#if LV_LABEL_TEXT_SEL
    ext_of(ta)->text_sel_en = en ? 1 : 0;
    if (!en)
        lv_textarea_clear_selection(ta);
#else
    (void)ta;
    (void)en;
#endif
}
void lv_textarea_set_pwd_show_time(lv_obj_t *ta, uint16_t time) { ext_of(ta)->pwd_show_time = time; }
void lv_textarea_set_cursor_blink_time(lv_obj_t *ta, uint16_t time)
{
    ext_of(ta)->cursor.blink_time = time;
    restart_blink(ta);
}

// The pointer belongs to the text area: in password mode the next change of the text frees the
// buffer behind it.
const char *lv_textarea_get_text(const lv_obj_t *ta)
{
    const lv_textarea_ext_t *ext = ext_of(ta);
    if (ext->pwd_mode)
        return ext->pwd_tmp ? ext->pwd_tmp : "";
    return lv_label_get_text(ext->label);
}
const char *lv_textarea_get_placeholder_text(lv_obj_t *ta)
{
    const char *p = ext_of(ta)->placeholder_txt;
    return p ? p : "";
}
lv_obj_t *lv_textarea_get_label(const lv_obj_t *ta) { return ext_of(ta)->label; }
uint32_t lv_textarea_get_cursor_pos(const lv_obj_t *ta) { return ext_of(ta)->cursor.pos; }
bool lv_textarea_get_cursor_hidden(const lv_obj_t *ta) { return ext_of(ta)->cursor.hidden; }
bool lv_textarea_get_cursor_click_pos(lv_obj_t *ta) { return ext_of(ta)->cursor.click_pos; }
bool lv_textarea_get_pwd_mode(const lv_obj_t *ta) { return ext_of(ta)->pwd_mode; }
bool lv_textarea_get_one_line(const lv_obj_t *ta) { return ext_of(ta)->one_line; }
const char *lv_textarea_get_accepted_chars(lv_obj_t *ta) { return ext_of(ta)->accepted_chars; }
uint32_t lv_textarea_get_max_length(lv_obj_t *ta) { return ext_of(ta)->max_length; }
bool lv_textarea_text_is_selected(const lv_obj_t *ta)
{
    const lv_obj_t *l = ext_of(ta)->label;
    return lv_label_get_text_sel_start(l) != LV_DRAW_LABEL_NO_TXT_SEL &&
           lv_label_get_text_sel_end(l) != LV_DRAW_LABEL_NO_TXT_SEL;
}
bool lv_textarea_get_text_sel_en(lv_obj_t *ta) { return ext_of(ta)->text_sel_en; }
uint16_t lv_textarea_get_pwd_show_time(lv_obj_t *ta) { return ext_of(ta)->pwd_show_time; }
uint16_t lv_textarea_get_cursor_blink_time(lv_obj_t *ta) { return ext_of(ta)->cursor.blink_time; }
void lv_textarea_clear_selection(lv_obj_t *ta)
{
    if (!lv_textarea_text_is_selected(ta))
        return;
    lv_obj_t *l = ext_of(ta)->label;
    lv_label_set_text_sel_start(l, LV_DRAW_LABEL_NO_TXT_SEL);
    lv_label_set_text_sel_end(l, LV_DRAW_LABEL_NO_TXT_SEL);
}

void lv_textarea_cursor_right(lv_obj_t *ta) { lv_textarea_set_cursor_pos(ta, (int32_t)ext_of(ta)->cursor.pos + 1); }

void lv_textarea_cursor_left(lv_obj_t *ta)
{
    uint32_t pos = ext_of(ta)->cursor.pos;
    // At 0 the call would pass -1, which lv_textarea_set_cursor_pos takes as counted from the end,
    // and the cursor would jump there.
    if (pos > 0)
        lv_textarea_set_cursor_pos(ta, (int32_t)pos - 1);
}

/* Up and down keep the column the cursor had before it moved vertically. */
static void cursor_vertical(lv_obj_t *ta, int dir)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    lv_point_t p;
    lv_label_get_letter_pos(ext->label, ext->cursor.pos, &p);
    lv_coord_t line = (lv_coord_t)(lv_font_get_line_height(font_of(ta)) +
                                   lv_obj_get_style_text_line_space(ext->label, LV_LABEL_PART_MAIN));
    lv_coord_t y = (lv_coord_t)(p.y + dir * line + line / 2);
    if (y < 0 || y >= lv_obj_get_height(ext->label))
        return;
    lv_coord_t valid_x = ext->cursor.valid_x;
    lv_point_t q = {valid_x, y};
    lv_textarea_set_cursor_pos(ta, (int32_t)lv_label_get_letter_on(ext->label, &q));
    // Without this a short line would lose the column: going down from x = 90 through a line that
    // ends at 30, the cursor would stay at 30 on the next long line.
    ext->cursor.valid_x = valid_x;
}

void lv_textarea_cursor_down(lv_obj_t *ta) { cursor_vertical(ta, 1); }
void lv_textarea_cursor_up(lv_obj_t *ta) { cursor_vertical(ta, -1); }

lv_res_t lv_textarea_signal(lv_obj_t *ta, lv_signal_t sign, void *param)
{
    lv_textarea_ext_t *ext = ext_of(ta);
    // Answered before the page is asked, because the cursor and placeholder styles are kept here
    // and the page does not know these parts.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        if (info->part == LV_TEXTAREA_PART_CURSOR) {
            info->result = &ext->cursor.style;
            return LV_RES_OK;
        }
        if (info->part == LV_TEXTAREA_PART_PLACEHOLDER) {
            info->result = &ext->style_placeholder;
            return LV_RES_OK;
        }
        return ancestor_signal(ta, sign, param);
    }
    lv_res_t res = ancestor_signal(ta, sign, param);
    // The object may have been deleted by a handler, so ext must not be used after any other
    // result.
    if (res != LV_RES_OK)
        return res;
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_textarea");
    case LV_SIGNAL_STYLE_CHG:
        if (ext->label) {
            refr_label_width(ta);
            refr_one_line_height(ta);
        }
        break;
    case LV_SIGNAL_COORD_CHG:
        if (ext->label) {
            auto *ori = static_cast<lv_area_t *>(param);
            // The parameter holds the old area. A mere move changes neither the wrapping nor the
            // cursor's place in the text, so only a new size is acted on.
            if (lv_area_get_width(ori) != lv_obj_get_width(ta) || lv_area_get_height(ori) != lv_obj_get_height(ta)) {
                refr_label_width(ta);
                lv_textarea_set_cursor_pos(ta, (int32_t)ext->cursor.pos);
            }
        }
        break;
    case LV_SIGNAL_CONTROL: {
        uint32_t c = *static_cast<uint32_t *>(param);
        switch (c) {
        case LV_KEY_RIGHT: lv_textarea_cursor_right(ta); break;
        case LV_KEY_LEFT: lv_textarea_cursor_left(ta); break;
        case LV_KEY_UP: lv_textarea_cursor_up(ta); break;
        case LV_KEY_DOWN: lv_textarea_cursor_down(ta); break;
        case LV_KEY_BACKSPACE: lv_textarea_del_char(ta); break;
        case LV_KEY_DEL: lv_textarea_del_char_forward(ta); break;
        case LV_KEY_HOME: lv_textarea_set_cursor_pos(ta, 0); break;
        case LV_KEY_END: lv_textarea_set_cursor_pos(ta, LV_TEXTAREA_CURSOR_LAST); break;
        case LV_KEY_ENTER:
            // One line has no use for a line break, so Enter reports LV_EVENT_APPLY instead. The
            // event's result is returned because its handler may delete the text area.
            if (ext->one_line)
                res = lv_event_send(ta, LV_EVENT_APPLY, nullptr);
            else
                lv_textarea_add_char(ta, '\n');
            break;
        // Listed so that they do not fall into the default case, which would insert them as
        // characters.
        case LV_KEY_ESC:
        case LV_KEY_NEXT:
        case LV_KEY_PREV: break;
        default: lv_textarea_add_char(ta, c); break;
        }
        break;
    }
    case LV_SIGNAL_GET_EDITABLE: *static_cast<bool *>(param) = true; break;
    case LV_SIGNAL_PRESSED:
    case LV_SIGNAL_PRESSING:
    case LV_SIGNAL_RELEASED:
    case LV_SIGNAL_PRESS_LOST: cursor_to_point(ta, sign, static_cast<lv_indev_t *>(param)); break;
    case LV_SIGNAL_CLEANUP:
        // Both animations hold a pointer to this object and would run on freed memory if they were
        // left.
        lv_anim_del(ta, cursor_blink);
        lv_anim_del(ta, pwd_hide_exec);
        lv_mem_free(ext->pwd_tmp);
        ext->pwd_tmp = nullptr;
        lv_mem_free(ext->placeholder_txt);
        ext->placeholder_txt = nullptr;
        _lv_style_list_reset(&ext->cursor.style);
        _lv_style_list_reset(&ext->style_placeholder);
        // The label is an object of its own and is not freed here; accepted_chars belongs to the
        // caller.
        ext->label = nullptr;
        break;
    default: break;
    }
    return res;
}
