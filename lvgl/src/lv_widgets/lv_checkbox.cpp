/*
 * Builds a checkbox from a button with two children, a bullet object and a label. The button
 * handles input and holds the state; after each signal that may change that state, it is copied
 * onto the bullet so that the bullet's styles follow. The bullet's size is derived from the
 * label's font and is worked out again when the text or a style changes. Requests for the bullet
 * part are answered from the bullet object, and the rest goes to the button's handler.
 */
#include "lv_checkbox.h"

#include "../lv_themes/lv_theme.h"

namespace {

// Shared by all checkboxes and taken from the first button created, before lv_checkbox_signal
// replaces it there; read later, it would make the handler call itself.
lv_signal_cb_t ancestor_signal = nullptr;

lv_checkbox_ext_t *ext_of(const lv_obj_t *cb) { return static_cast<lv_checkbox_ext_t *>(lv_obj_get_ext_attr(cb)); }

/* The bullet is as tall as a line of the label's font plus its own paddings. */
void refr_bullet_size(lv_obj_t *cb)
{
    lv_checkbox_ext_t *ext = ext_of(cb);
    // Signals can arrive while create has made neither child or just the bullet, and again after
    // cleanup.
    if (ext->bullet == nullptr || ext->label == nullptr)
        return;
    const lv_font_t *font = lv_obj_get_style_text_font(ext->label, LV_LABEL_PART_MAIN);
    lv_coord_t line_h = lv_font_get_line_height(font);
    // With a line height of 20 and paddings of 3 on each side, the bullet becomes 26 by 26.
    lv_obj_set_size(ext->bullet,
                    (lv_coord_t)(line_h + lv_obj_get_style_pad_left(ext->bullet, LV_OBJ_PART_MAIN) +
                                 lv_obj_get_style_pad_right(ext->bullet, LV_OBJ_PART_MAIN)),
                    (lv_coord_t)(line_h + lv_obj_get_style_pad_top(ext->bullet, LV_OBJ_PART_MAIN) +
                                 lv_obj_get_style_pad_bottom(ext->bullet, LV_OBJ_PART_MAIN)));
}

void mirror_state(lv_obj_t *cb)
{
    lv_checkbox_ext_t *ext = ext_of(cb);
    if (ext->bullet == nullptr)
        return;
    lv_state_t s = lv_obj_get_state(cb, LV_CHECKBOX_PART_BG);
    // Clearing and adding are both needed for an exact copy: bullet bits 0110 with s = 0011 become
    // 0010, then 0011.
    lv_obj_clear_state(ext->bullet, (lv_state_t)~s);
    lv_obj_add_state(ext->bullet, s);
}

} // namespace

lv_obj_t *lv_checkbox_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *cb = lv_btn_create(par, copy);
    if (cb == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(cb);
    auto *ext = static_cast<lv_checkbox_ext_t *>(lv_obj_allocate_ext_attr(cb, sizeof(lv_checkbox_ext_t)));
    if (ext == nullptr) {
        // The button's own handler is still installed here, so the deletion doesn't reach
        // lv_checkbox_signal without its data.
        lv_obj_del(cb);
        return nullptr;
    }
    // Nulled before the handler is installed, since it tests these pointers.
    ext->bullet = nullptr;
    ext->label = nullptr;
    lv_obj_set_signal_cb(cb, lv_checkbox_signal);
    if (copy == nullptr) {
        ext->bullet = lv_obj_create(cb, nullptr);
        // Presses on the bullet must reach the button, which does the toggling.
        lv_obj_set_click(ext->bullet, false);
        ext->label = lv_label_create(cb, nullptr);
        lv_checkbox_set_text(cb, "Check box");
        lv_btn_set_layout(cb, LV_LAYOUT_ROW_MID);
        lv_btn_set_fit(cb, LV_FIT_TIGHT);
        lv_btn_set_checkable(cb, true);
        // Keeps the press when the finger slides off the checkbox.
        lv_obj_add_protect(cb, LV_PROTECT_PRESS_LOST);
        lv_theme_apply(cb, LV_THEME_CHECKBOX);
    } else {
        const lv_checkbox_ext_t *ce = ext_of(copy);
        // Each child is made from its counterpart, so the copy owns its own bullet and label.
        ext->bullet = lv_obj_create(cb, ce->bullet);
        ext->label = lv_label_create(cb, ce->label);
        lv_obj_refresh_style(cb, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    // Repeated after the theme or the copied styles are in place, as they can change font and
    // paddings.
    refr_bullet_size(cb);
    return cb;
}

void lv_checkbox_set_text(lv_obj_t *cb, const char *txt)
{
    lv_label_set_text(ext_of(cb)->label, txt);
    refr_bullet_size(cb);
}

void lv_checkbox_set_text_static(lv_obj_t *cb, const char *txt)
{
    // The label keeps the pointer, so txt must stay valid while it is shown.
    lv_label_set_text_static(ext_of(cb)->label, txt);
    refr_bullet_size(cb);
}

void lv_checkbox_set_checked(lv_obj_t *cb, bool checked)
{
    lv_btn_set_state(cb, checked ? LV_BTN_STATE_CHECKED_RELEASED : LV_BTN_STATE_RELEASED);
    mirror_state(cb);
    // Ends running style animations so the new state shows at once. This follows mirror_state
    // because changing the bullet's state can start transitions too.
    lv_obj_finish_transitions(cb, LV_OBJ_PART_ALL);
    if (ext_of(cb)->bullet)
        lv_obj_finish_transitions(ext_of(cb)->bullet, LV_OBJ_PART_ALL);
}

void lv_checkbox_set_disabled(lv_obj_t *cb) { lv_checkbox_set_state(cb, LV_BTN_STATE_DISABLED); }

void lv_checkbox_set_state(lv_obj_t *cb, lv_btn_state_t state)
{
    lv_btn_set_state(cb, state);
    mirror_state(cb);
}

const char *lv_checkbox_get_text(const lv_obj_t *cb) { return lv_label_get_text(ext_of(cb)->label); }

lv_res_t lv_checkbox_signal(lv_obj_t *cb, lv_signal_t sign, void *param)
{
    lv_checkbox_ext_t *ext = ext_of(cb);
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        if (info->part == LV_CHECKBOX_PART_BULLET) {
            // The bullet part maps to the main part of a separate object; without a bullet there
            // is no style list.
            info->result = ext->bullet ? lv_obj_get_style_list(ext->bullet, LV_OBJ_PART_MAIN) : nullptr;
            return LV_RES_OK;
        }
        return ancestor_signal(cb, sign, param);
    }
    if (sign == LV_SIGNAL_GET_STATE_DSC) {
        auto *info = static_cast<lv_get_state_info_t *>(param);
        if (info->part == LV_CHECKBOX_PART_BULLET && ext->bullet) {
            info->result = lv_obj_get_state(ext->bullet, LV_OBJ_PART_MAIN);
            return LV_RES_OK;
        }
        return ancestor_signal(cb, sign, param);
    }
    // The button handles the signal first, so mirror_state below reads the updated state.
    lv_res_t res = ancestor_signal(cb, sign, param);
    if (res != LV_RES_OK)
        return res;
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_checkbox");
    case LV_SIGNAL_STYLE_CHG: refr_bullet_size(cb); break;
    case LV_SIGNAL_PRESSED:
    case LV_SIGNAL_RELEASED:
    case LV_SIGNAL_PRESS_LOST:
    case LV_SIGNAL_FOCUS:
    case LV_SIGNAL_DEFOCUS:
    case LV_SIGNAL_CONTROL: mirror_state(cb); break;
    case LV_SIGNAL_CLEANUP:
        // Stops later signals from using children that are being deleted.
        ext->bullet = nullptr;
        ext->label = nullptr;
        break;
    default: break;
    }
    return res;
}
