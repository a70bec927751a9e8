#include "lv_keyboard.h"

#include <cstring>

#include "../lv_font/lv_symbol_def.h"
#include "../lv_themes/lv_theme.h"
#include "lv_textarea.h"

namespace {

constexpr lv_btnmatrix_ctrl_t F = LV_KEYBOARD_CTRL_BTN_FLAGS;
constexpr int kModes = 4;

lv_signal_cb_t ancestor_signal = nullptr;

const char *map_lc[] = {"1#", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", LV_SYMBOL_BACKSPACE, "\n",
                        "ABC", "a", "s", "d", "f", "g", "h", "j", "k", "l", LV_SYMBOL_NEW_LINE, "\n",
                        "_", "-", "z", "x", "c", "v", "b", "n", "m", ".", ",", ":", "\n",
                        LV_SYMBOL_CLOSE, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
const lv_btnmatrix_ctrl_t ctrl_lc[] = {
    F | 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 7,
    F | 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 7,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    F | 2, 2, 6, 2, F | 2};

const char *map_uc[] = {"1#", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", LV_SYMBOL_BACKSPACE, "\n",
                        "abc", "A", "S", "D", "F", "G", "H", "J", "K", "L", LV_SYMBOL_NEW_LINE, "\n",
                        "_", "-", "Z", "X", "C", "V", "B", "N", "M", ".", ",", ":", "\n",
                        LV_SYMBOL_CLOSE, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
const char *map_spec[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", LV_SYMBOL_BACKSPACE, "\n",
                          "abc", "+", "-", "/", "*", "=", "%", "!", "?", "#", "<", ">", "\n",
                          "\\", "@", "$", "(", ")", "{", "}", "[", "]", ";", "\"", "'", "\n",
                          LV_SYMBOL_CLOSE, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
const lv_btnmatrix_ctrl_t ctrl_spec[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2,
    F | 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    F | 2, 2, 6, 2, F | 2};

const char *map_num[] = {"1", "2", "3", LV_SYMBOL_CLOSE, "\n",
                         "4", "5", "6", LV_SYMBOL_OK, "\n",
                         "7", "8", "9", LV_SYMBOL_BACKSPACE, "\n",
                         "+/-", "0", ".", LV_SYMBOL_LEFT, LV_SYMBOL_RIGHT, ""};
const lv_btnmatrix_ctrl_t ctrl_num[] = {1, 1, 1, F | 2, 1, 1, 1, F | 2, 1, 1, 1, 2, 1, 1, 1, 1, 1};

/* Shared by every keyboard: replacing a mode's map changes it for all of them. */
const char **kb_map[kModes] = {map_lc, map_uc, map_spec, map_num};
/* Upper and lower case share one layout. */
const lv_btnmatrix_ctrl_t *kb_ctrl[kModes] = {ctrl_lc, ctrl_lc, ctrl_spec, ctrl_num};

lv_keyboard_ext_t *ext_of(const lv_obj_t *kb) { return static_cast<lv_keyboard_ext_t *>(lv_obj_get_ext_attr(kb)); }

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

void show_map(lv_obj_t *kb)
{
    lv_keyboard_mode_t m = ext_of(kb)->mode;
    lv_btnmatrix_set_map(kb, kb_map[m]);
    lv_btnmatrix_set_ctrl_map(kb, kb_ctrl[m]);
}

/* "+/-": a leading sign flips, or a '-' is put in front; the cursor stays on its letter. */
void toggle_sign(lv_obj_t *ta)
{
    const char *t = lv_textarea_get_text(ta);
    uint32_t cur = lv_textarea_get_cursor_pos(ta);
    if (t[0] == '-' || t[0] == '+') {
        char repl = t[0] == '-' ? '+' : '-';
        lv_textarea_set_cursor_pos(ta, 1);
        lv_textarea_del_char(ta);
        lv_textarea_add_char(ta, (uint32_t)repl);
        lv_textarea_set_cursor_pos(ta, (int32_t)cur);
    } else {
        lv_textarea_set_cursor_pos(ta, 0);
        lv_textarea_add_char(ta, '-');
        lv_textarea_set_cursor_pos(ta, (int32_t)cur + 1);
    }
}

} // namespace

lv_obj_t *lv_keyboard_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *kb = lv_btnmatrix_create(par, copy);
    if (kb == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(kb);
    auto *ext = static_cast<lv_keyboard_ext_t *>(lv_obj_allocate_ext_attr(kb, sizeof(lv_keyboard_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(kb);
        return nullptr;
    }
    ext->ta = nullptr;
    ext->mode = LV_KEYBOARD_MODE_TEXT_LOWER;
    ext->cursor_mng = 0;
    lv_obj_set_signal_cb(kb, lv_keyboard_signal);
    if (copy == nullptr) {
        lv_obj_t *p = lv_obj_get_parent(kb);
        lv_obj_set_size(kb, lv_obj_get_width_fit(p), (lv_coord_t)(lv_obj_get_height_fit(p) / 2));
        lv_obj_align(kb, nullptr, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
        lv_obj_add_protect(kb, LV_PROTECT_CLICK_FOCUS);
        lv_obj_set_event_cb(kb, lv_keyboard_def_event_cb);
        show_map(kb);
        lv_theme_apply(kb, LV_THEME_KEYBOARD);
    } else {
        const lv_keyboard_ext_t *ce = ext_of(copy);
        ext->ta = ce->ta;
        ext->mode = ce->mode;
        ext->cursor_mng = ce->cursor_mng;
        show_map(kb);
        lv_obj_refresh_style(kb, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return kb;
}

void lv_keyboard_set_textarea(lv_obj_t *kb, lv_obj_t *ta)
{
    lv_keyboard_ext_t *ext = ext_of(kb);
    if (ext->ta && ext->cursor_mng)
        lv_textarea_set_cursor_hidden(ext->ta, true);
    ext->ta = ta;
    if (ta && ext->cursor_mng)
        lv_textarea_set_cursor_hidden(ta, false);
}

void lv_keyboard_set_mode(lv_obj_t *kb, lv_keyboard_mode_t mode)
{
    if (mode >= kModes || ext_of(kb)->mode == mode)
        return;
    ext_of(kb)->mode = mode;
    show_map(kb);
}

void lv_keyboard_set_cursor_manage(lv_obj_t *kb, bool en)
{
    lv_keyboard_ext_t *ext = ext_of(kb);
    if (ext->cursor_mng == (en ? 1 : 0))
        return;
    ext->cursor_mng = en ? 1 : 0;
    if (ext->ta)
        lv_textarea_set_cursor_hidden(ext->ta, !en);
}

void lv_keyboard_set_map(lv_obj_t *kb, lv_keyboard_mode_t mode, const char *map[])
{
    if (mode >= kModes || map == nullptr)
        return;
    kb_map[mode] = map;
    if (ext_of(kb)->mode == mode)
        lv_btnmatrix_set_map(kb, map);
}

void lv_keyboard_set_ctrl_map(lv_obj_t *kb, lv_keyboard_mode_t mode, const lv_btnmatrix_ctrl_t ctrl_map[])
{
    if (mode >= kModes || ctrl_map == nullptr)
        return;
    kb_ctrl[mode] = ctrl_map;
    if (ext_of(kb)->mode == mode)
        lv_btnmatrix_set_ctrl_map(kb, ctrl_map);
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
    if (lv_btnmatrix_get_btn_ctrl(kb, id, LV_BTNMATRIX_CTRL_HIDDEN) ||
        lv_btnmatrix_get_btn_ctrl(kb, id, LV_BTNMATRIX_CTRL_DISABLED))
        return;
    const char *txt = lv_btnmatrix_get_active_btn_text(kb);
    if (txt == nullptr)
        return;
    if (is(txt, "abc")) {
        lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_TEXT_LOWER);
        return;
    }
    if (is(txt, "ABC")) {
        lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_TEXT_UPPER);
        return;
    }
    if (is(txt, "1#")) {
        lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_SPECIAL);
        return;
    }
    bool replaced = lv_obj_get_event_cb(kb) != lv_keyboard_def_event_cb;
    if (is(txt, LV_SYMBOL_CLOSE)) {
        if (replaced) {
            lv_event_send(kb, LV_EVENT_CANCEL, nullptr);
        } else {
            lv_keyboard_set_textarea(kb, nullptr);
            lv_obj_del(kb);
        }
        return;
    }
    if (is(txt, LV_SYMBOL_OK)) {
        if (replaced)
            lv_event_send(kb, LV_EVENT_APPLY, nullptr);
        else
            lv_keyboard_set_textarea(kb, nullptr);
        return;
    }
    lv_obj_t *ta = ext->ta;
    if (ta == nullptr)
        return;
    if (is(txt, "Enter") || is(txt, LV_SYMBOL_NEW_LINE))
        lv_textarea_add_char(ta, '\n');
    else if (is(txt, LV_SYMBOL_LEFT))
        lv_textarea_cursor_left(ta);
    else if (is(txt, LV_SYMBOL_RIGHT))
        lv_textarea_cursor_right(ta);
    else if (is(txt, LV_SYMBOL_BACKSPACE))
        lv_textarea_del_char(ta);
    else if (is(txt, "+/-"))
        toggle_sign(ta);
    else
        lv_textarea_add_text(ta, txt);
}

lv_res_t lv_keyboard_signal(lv_obj_t *kb, lv_signal_t sign, void *param)
{
    lv_res_t res = ancestor_signal(kb, sign, param);
    if (res != LV_RES_OK)
        return res;
    lv_keyboard_ext_t *ext = ext_of(kb);
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_keyboard");
    case LV_SIGNAL_FOCUS:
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
