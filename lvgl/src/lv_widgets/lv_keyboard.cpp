/*
 * Turns presses on a button matrix into text for an attached text area. Key and control maps live
 * in one table per mode that all keyboards share, while each keyboard's own record holds its mode,
 * its text area and whether it manages the cursor. A mode change goes through change_mode to
 * show_mode, which hands the maps to the button matrix. A press arrives in
 * lv_keyboard_def_event_cb, which switches the mode, edits the text area or lets go of it.
 */
#include "lv_keyboard.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "../lv_themes/lv_theme.h"
#include "lv_textarea.h"

namespace {

constexpr int kModes = 4;
/* The built-in handler's two fixed keys, counted over all keys of the map. */
constexpr uint16_t kDeleteKey = 27;
constexpr uint16_t kSpaceKey = 30;

// The button matrix's signal handler, taken when the first keyboard is created.
lv_signal_cb_t ancestor_signal = nullptr;

// A "\n" entry ends a row and the empty string ends the map. Neither is a key, so neither has an
// entry in the control map.
const char *map_lc[] = {"1#", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "del", "\n",
                        "ABC", "a", "s", "d", "f", "g", "h", "j", "k", "l", "ABC", "\n",
                        "_", "-", "z", "x", "c", "v", "b", "n", "m", ".", ",", ":", "\n",
                        "clear", "<-", " ", "->", "ok", ""};
// One entry per key, row by row: 12 + 11 + 12 + 5 = 40, as many as the keys of map_lc and of
// map_uc.
const lv_btnmatrix_ctrl_t ctrl_lc[] = {
    5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 7,
    6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 6,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 6, 2, 2};

const char *map_uc[] = {"1#", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "del", "\n",
                        "abc", "A", "S", "D", "F", "G", "H", "J", "K", "L", "abc", "\n",
                        "_", "-", "Z", "X", "C", "V", "B", "N", "M", ".", ",", ":", "\n",
                        "clear", "<-", " ", "->", "ok", ""};

const char *map_spec[] = {"~", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "del", "\n",
                          "abc", "+", "-", "/", "*", "=", "%", "!", "?", "#", "<", ">", "\n",
                          "\\", "@", "$", "(", ")", "{", "}", "[", "]", ";", "\"", "'", "\n",
                          "clear", "<-", " ", "->", "ok", ""};
// 12 + 12 + 12 + 5 = 41 entries for the 41 keys of map_spec; its second row has one key more than
// the letter maps.
const lv_btnmatrix_ctrl_t ctrl_spec[] = {
    5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 7,
    2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 6, 2, 2};

const char *map_num[] = {"1", "2", "3", "\n", "4", "5", "6", "\n", "7", "8", "9", "\n", "0", " ", ""};
const lv_btnmatrix_ctrl_t ctrl_num[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

/* Row indents per mode (fixed): the digits' last row starts 2 x 52 px in. A replaced map
 * may have more rows than these; its further rows get no indent. */
constexpr uint16_t kOffsetRows = 4;
const int16_t rows_text[kOffsetRows] = {0, 0, 0, 0};
const int16_t rows_num[kOffsetRows] = {0, 0, 0, 52};

/* A mode's control map and its number of entries: the key count of the mode's key map when
 * the control map was set (a caller's map has one entry per key, as for a button matrix). */
struct ctrl_map_t {
    const lv_btnmatrix_ctrl_t *map;
    uint16_t entries;
};

/* Shared by every keyboard: replacing a mode's map changes it for all of them. Upper and lower
 * case share one layout. */
constexpr const char **kDefMap[kModes] = {map_lc, map_uc, map_spec, map_num};
// Kept constant beside the table that can change, so that _lv_keyboard_maps_reset has something to
// restore from.
constexpr ctrl_map_t kDefCtrl[kModes] = {{ctrl_lc, (uint16_t)std::size(ctrl_lc)},
                                         {ctrl_lc, (uint16_t)std::size(ctrl_lc)},
                                         {ctrl_spec, (uint16_t)std::size(ctrl_spec)},
                                         {ctrl_num, (uint16_t)std::size(ctrl_num)}};
const char **kb_map[kModes] = {map_lc, map_uc, map_spec, map_num};
ctrl_map_t kb_ctrl[kModes] = {kDefCtrl[0], kDefCtrl[1], kDefCtrl[2], kDefCtrl[3]};
const int16_t *const kb_rows[kModes] = {rows_text, rows_text, rows_text, rows_num};

lv_keyboard_ext_t *ext_of(const lv_obj_t *kb) { return static_cast<lv_keyboard_ext_t *>(lv_obj_get_ext_attr(kb)); }

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

uint16_t rows_of(const char **map)
{
    // Breaks stand between rows, so there is one row more than breaks: map_num has three breaks
    // and four rows.
    uint16_t rows = 1;
    for (const char **k = map; **k != '\0'; k++)
        if (is(*k, "\n"))
            rows++;
    return rows;
}

// Counts entries that are not row breaks, 11 for map_num. The map must end with an empty string,
// since that alone stops the loop.
uint16_t keys_of(const char **map)
{
    uint16_t keys = 0;
    for (const char **k = map; **k != '\0'; k++)
        if (!is(*k, "\n"))
            keys++;
    return keys;
}

/* Applies the mode's control map, which lays the keys out. A control map with fewer entries
 * than the key map has keys is not read (past its end): the keys then have no control words
 * until a control map that fits is set. */
void show_ctrl(lv_obj_t *kb, lv_keyboard_mode_t m)
{
    uint16_t keys = keys_of(kb_map[m]);
    if (kb_ctrl[m].map != nullptr && kb_ctrl[m].entries >= keys) {
        lv_btnmatrix_set_ctrl_map(kb, kb_ctrl[m].map);
        return;
    }
    // At least one element, so that data() points to real storage even for a map without keys. The
    // vector lives only until the function returns, so this relies on the button matrix keeping
    // its own copy.
    std::vector<lv_btnmatrix_ctrl_t> none(LV_MATH_MAX(keys, 1), 0);
    lv_btnmatrix_set_ctrl_map(kb, none.data());
}

/* Key map, row offsets, then control map: the last one lays the keys out with the offsets.
 * The offsets are copied per row of the map, never read past the fixed four. */
void show_mode(lv_obj_t *kb)
{
    lv_keyboard_mode_t m = ext_of(kb)->mode;
    lv_btnmatrix_set_map(kb, kb_map[m]);
    // At least four entries, because the copy below writes four even for a two-row map. A map of
    // six rows gets six entries, the last two zero.
    std::vector<int16_t> offsets(LV_MATH_MAX(rows_of(kb_map[m]), kOffsetRows), 0);
    std::copy(kb_rows[m], kb_rows[m] + kOffsetRows, offsets.begin());
    lv_btnmatrix_set_lines_offset_map(kb, offsets.data());
    show_ctrl(kb, m);
}

void change_mode(lv_obj_t *kb, lv_keyboard_mode_t mode)
{
    lv_keyboard_ext_t *ext = ext_of(kb);
    // An unknown mode is ignored, as it would index past the tables; the current mode is ignored
    // to save a new layout.
    if (mode >= kModes || ext->mode == mode)
        return;
    ext->mode = mode;
    show_mode(kb);
}

} // namespace

lv_obj_t *lv_keyboard_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *kb = lv_btnmatrix_create(par, copy);
    if (kb == nullptr)
        return nullptr;
    // Read before lv_keyboard_signal is installed, which passes each signal on to this handler.
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(kb);
    auto *ext = static_cast<lv_keyboard_ext_t *>(lv_obj_allocate_ext_attr(kb, sizeof(lv_keyboard_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(kb);
        return nullptr;
    }
    // Only the fields behind btnm are set. lv_btnmatrix_create has already filled that leading
    // part, and clearing the whole record would wipe it.
    ext->ta = nullptr;
    ext->mode = LV_KEYBOARD_MODE_TEXT_LOWER;
    ext->cursor_mng = 0;
    lv_obj_set_signal_cb(kb, lv_keyboard_signal);
    if (copy == nullptr) {
        lv_obj_t *p = lv_obj_get_parent(kb);
        // As wide as the parent's inner area and half as high, then placed at its bottom.
        lv_obj_set_size(kb, lv_obj_get_width_fit(p), (lv_coord_t)(lv_obj_get_height_fit(p) / 2));
        lv_obj_align(kb, nullptr, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
        lv_obj_set_event_cb(kb, lv_keyboard_def_event_cb);
        lv_obj_set_base_dir(kb, LV_BIDI_DIR_LTR);
        // Keeps a click on the keys from moving the focus to the keyboard.
        lv_obj_add_protect(kb, LV_PROTECT_CLICK_FOCUS);
        show_mode(kb);
        lv_theme_apply(kb, LV_THEME_KEYBOARD);
    } else {
        const lv_keyboard_ext_t *ce = ext_of(copy);
        // The copy types into the same text area. The mode must be stored before show_mode, which
        // reads it to choose the maps.
        ext->ta = ce->ta;
        ext->mode = ce->mode;
        ext->cursor_mng = ce->cursor_mng;
        show_mode(kb);
        lv_obj_refresh_style(kb, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return kb;
}

// Moves the visible cursor along with the keyboard: hidden in the old area, shown in the new one.
// Null detaches. The text area is not owned, so detach it before deleting it.
void lv_keyboard_set_textarea(lv_obj_t *kb, lv_obj_t *ta)
{
    lv_keyboard_ext_t *ext = ext_of(kb);
    if (ext->ta && ext->cursor_mng)
        lv_textarea_set_cursor_hidden(ext->ta, true);
    ext->ta = ta;
    if (ta && ext->cursor_mng)
        lv_textarea_set_cursor_hidden(ta, false);
}

void lv_keyboard_set_mode(lv_obj_t *kb, lv_keyboard_mode_t mode) { change_mode(kb, mode); }

void lv_keyboard_set_cursor_manage(lv_obj_t *kb, bool en)
{
    lv_keyboard_ext_t *ext = ext_of(kb);
    if (ext->cursor_mng == (en ? 1 : 0))
        return;
    // Turning management on shows the cursor at once, turning it off hides it.
    ext->cursor_mng = en ? 1 : 0;
    if (ext->ta)
        lv_textarea_set_cursor_hidden(ext->ta, !en);
}

// Stores the caller's pointer in the shared table, so the array must stay alive while it is there.
// Only kb is updated here; other keyboards pick the map up when they next show this mode.
void lv_keyboard_set_map(lv_obj_t *kb, lv_keyboard_mode_t mode, const char *map[])
{
    if (mode >= kModes || map == nullptr)
        return;
    // The control map keeps its old entry count. From 40 keys to 30 it still fits and is used;
    // from 40 to 45 show_ctrl falls back to zeros.
    kb_map[mode] = map;
    lv_keyboard_update_map(kb);
}

void lv_keyboard_set_ctrl_map(lv_obj_t *kb, lv_keyboard_mode_t mode, const lv_btnmatrix_ctrl_t ctrl_map[])
{
    if (mode >= kModes || ctrl_map == nullptr)
        return;
    // The length is counted from the key map in place now, so set a new key map first and its
    // control map second. This array is not copied either.
    kb_ctrl[mode] = {ctrl_map, keys_of(kb_map[mode])};
    lv_keyboard_update_map(kb);
}

void lv_keyboard_set_pattern_image(lv_obj_t *kb, uint16_t key_id, const void *img_dsc)
{
    lv_btnmatrix_set_pattern_image(kb, key_id, img_dsc);
}

void lv_keyboard_update_map(lv_obj_t *kb)
{
    lv_keyboard_mode_t m = ext_of(kb)->mode;
    lv_btnmatrix_set_map(kb, kb_map[m]);
    show_ctrl(kb, m);
}

void _lv_keyboard_maps_reset(void)
{
    // Only the table changes; a keyboard keeps what it shows until its maps are applied again.
    for (int m = 0; m < kModes; m++) {
        kb_map[m] = kDefMap[m];
        kb_ctrl[m] = kDefCtrl[m];
    }
}

lv_obj_t *lv_keyboard_get_textarea(const lv_obj_t *kb) { return ext_of(kb)->ta; }
lv_keyboard_mode_t lv_keyboard_get_mode(const lv_obj_t *kb) { return ext_of(kb)->mode; }
bool lv_keyboard_get_cursor_manage(const lv_obj_t *kb) { return ext_of(kb)->cursor_mng; }

void lv_keyboard_def_event_cb(lv_obj_t *kb, lv_event_t event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    lv_keyboard_ext_t *ext = ext_of(kb);
    uint16_t id = lv_btnmatrix_get_active_btn(kb);
    if (id == LV_BTNMATRIX_BTN_NONE)
        return;
    // Hidden and disabled keys are ignored even when reported as active.
    if (lv_btnmatrix_get_btn_ctrl(kb, id, LV_BTNMATRIX_CTRL_HIDDEN) ||
        lv_btnmatrix_get_btn_ctrl(kb, id, LV_BTNMATRIX_CTRL_DISABLED))
        return;
    const char *txt = lv_btnmatrix_get_active_btn_text(kb);
    if (txt == nullptr)
        return;
    if (is(txt, "Aa")) {
        // Indexed by the current mode. The modes swap in pairs: lower with upper case, symbols
        // with digits.
        static const lv_keyboard_mode_t next[kModes] = {LV_KEYBOARD_MODE_TEXT_UPPER, LV_KEYBOARD_MODE_TEXT_LOWER,
                                                        LV_KEYBOARD_MODE_NUM, LV_KEYBOARD_MODE_SPECIAL};
        change_mode(kb, ext->mode < kModes ? next[ext->mode] : (lv_keyboard_mode_t)LV_KEYBOARD_MODE_TEXT_LOWER);
        return;
    }
    if (is(txt, "?123")) {
        change_mode(kb, (lv_keyboard_mode_t)(ext->mode == LV_KEYBOARD_MODE_SPECIAL ? LV_KEYBOARD_MODE_TEXT_LOWER : LV_KEYBOARD_MODE_SPECIAL));
        return;
    }
    lv_obj_t *ta = ext->ta;
    if (id == kDeleteKey) {
        if (ta)
            lv_textarea_del_char(ta);
        return;
    }
    if (id == kSpaceKey) {
        if (ta)
            lv_textarea_add_char(ta, ' ');
        return;
    }
    if (is(txt, "ok")) {
        // The text area is let go only when this function is itself the installed handler. An
        // application handler that calls it for the typing keeps its text area.
        if (lv_obj_get_event_cb(kb) == lv_keyboard_def_event_cb)
            lv_keyboard_set_textarea(kb, nullptr);
        return;
    }
    // Other keys type their label as it stands. Without a text area the press is dropped, though
    // the mode keys above still work.
    if (ta)
        lv_textarea_add_text(ta, txt);
}

lv_res_t lv_keyboard_signal(lv_obj_t *kb, lv_signal_t sign, void *param)
{
    // The button matrix handles the signal first; on another result than LV_RES_OK the keyboard's
    // record must not be used.
    lv_res_t res = ancestor_signal(kb, sign, param);
    if (res != LV_RES_OK)
        return res;
    lv_keyboard_ext_t *ext = ext_of(kb);
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_keyboard");
    case LV_SIGNAL_FOCUS:
        // With management on, the cursor of the attached area follows the keyboard's focus: shown
        // here, hidden on defocus.
        if (ext->cursor_mng && ext->ta)
            lv_textarea_set_cursor_hidden(ext->ta, false);
        break;
    case LV_SIGNAL_DEFOCUS:
        if (ext->cursor_mng && ext->ta)
            lv_textarea_set_cursor_hidden(ext->ta, true);
        break;
    default: break;
    }
    return res;
}
