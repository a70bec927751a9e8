/*
 * Builds a button on top of a container and adds one setting, whether a click toggles its checked
 * state. Pressed, checked and disabled live in the base object's state bits, and the setter and
 * getter translate between those bits and the six button states. The signal handler lets the
 * container act first, then toggles on release or on arrow keys and reports the new state as 0 or
 * 1 through LV_EVENT_VALUE_CHANGED.
 */
#include "lv_btn.h"

#include "../lv_core/lv_group.h"
#include "../lv_core/lv_indev.h"
#include "../lv_themes/lv_theme.h"

namespace {

// The container's handler, saved from the first button created before lv_btn_signal replaces it.
lv_signal_cb_t ancestor_signal = nullptr;

lv_btn_ext_t *ext_of(const lv_obj_t *btn) { return static_cast<lv_btn_ext_t *>(lv_obj_get_ext_attr(btn)); }

// The event data is the address of a local, so a handler must copy the number rather than keep the
// pointer.
lv_res_t send_value(lv_obj_t *btn, uint32_t v) { return lv_event_send(btn, LV_EVENT_VALUE_CHANGED, &v); }

} // namespace

lv_obj_t *lv_btn_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *btn = lv_cont_create(par, copy);
    if (btn == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(btn);
    // Enlarges the container's extension data to the button's size, which relies on the container
    // part coming first in lv_btn_ext_t.
    auto *ext = static_cast<lv_btn_ext_t *>(lv_obj_allocate_ext_attr(btn, sizeof(lv_btn_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(btn);
        return nullptr;
    }
    ext->checkable = 0;
    lv_obj_set_signal_cb(btn, lv_btn_signal);
    if (copy == nullptr) {
        lv_obj_set_size(btn, LV_DPI, LV_DPI / 3);
        lv_btn_set_layout(btn, LV_LAYOUT_CENTER);
        lv_obj_set_click(btn, true);
        lv_theme_apply(btn, LV_THEME_BTN);
    } else {
        ext->checkable = ext_of(copy)->checkable;
        lv_obj_refresh_style(btn, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return btn;
}

// Changes only the permission to toggle; a button that is already checked stays checked.
void lv_btn_set_checkable(lv_obj_t *btn, bool tgl) { ext_of(btn)->checkable = tgl ? 1 : 0; }

// Each case clears the bits that do not belong to the state and adds those that do. Other bits,
// such as focus, are left as they are, and unknown values change nothing.
void lv_btn_set_state(lv_obj_t *btn, lv_btn_state_t state)
{
    switch (state) {
    case LV_BTN_STATE_RELEASED: lv_obj_clear_state(btn, LV_STATE_PRESSED | LV_STATE_CHECKED | LV_STATE_DISABLED); break;
    case LV_BTN_STATE_PRESSED:
        lv_obj_clear_state(btn, LV_STATE_CHECKED | LV_STATE_DISABLED);
        lv_obj_add_state(btn, LV_STATE_PRESSED);
        break;
    case LV_BTN_STATE_DISABLED:
        lv_obj_clear_state(btn, LV_STATE_PRESSED | LV_STATE_CHECKED);
        lv_obj_add_state(btn, LV_STATE_DISABLED);
        break;
    case LV_BTN_STATE_CHECKED_RELEASED:
        lv_obj_clear_state(btn, LV_STATE_PRESSED | LV_STATE_DISABLED);
        lv_obj_add_state(btn, LV_STATE_CHECKED);
        break;
    case LV_BTN_STATE_CHECKED_PRESSED:
        lv_obj_clear_state(btn, LV_STATE_DISABLED);
        lv_obj_add_state(btn, LV_STATE_PRESSED | LV_STATE_CHECKED);
        break;
    case LV_BTN_STATE_CHECKED_DISABLED:
        lv_obj_clear_state(btn, LV_STATE_PRESSED);
        lv_obj_add_state(btn, LV_STATE_DISABLED | LV_STATE_CHECKED);
        break;
    default: break;
    }
}

// Flips the checked bit only, whether or not the button is checkable, and sends no event.
void lv_btn_toggle(lv_obj_t *btn)
{
    if (lv_obj_get_state(btn, LV_BTN_PART_MAIN) & LV_STATE_CHECKED)
        lv_obj_clear_state(btn, LV_STATE_CHECKED);
    else
        lv_obj_add_state(btn, LV_STATE_CHECKED);
}

lv_btn_state_t lv_btn_get_state(const lv_obj_t *btn)
{
    lv_state_t s = lv_obj_get_state(btn, LV_BTN_PART_MAIN);
    // Disabled is tested first and hides pressed: a disabled, checked and pressed button reports
    // LV_BTN_STATE_CHECKED_DISABLED.
    if (s & LV_STATE_DISABLED)
        return (s & LV_STATE_CHECKED) ? LV_BTN_STATE_CHECKED_DISABLED : LV_BTN_STATE_DISABLED;
    if (s & LV_STATE_CHECKED)
        return (s & LV_STATE_PRESSED) ? LV_BTN_STATE_CHECKED_PRESSED : LV_BTN_STATE_CHECKED_RELEASED;
    return (s & LV_STATE_PRESSED) ? LV_BTN_STATE_PRESSED : LV_BTN_STATE_RELEASED;
}

bool lv_btn_get_checkable(const lv_obj_t *btn) { return ext_of(btn)->checkable; }

lv_res_t lv_btn_signal(lv_obj_t *btn, lv_signal_t sign, void *param)
{
    lv_res_t res = ancestor_signal(btn, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_btn");
    bool tgl = ext_of(btn)->checkable;
    if (sign == LV_SIGNAL_RELEASED) {
        /* Toggled inside the signal, so the user's click events already see the new state. */
        if (tgl && !lv_indev_is_dragging(static_cast<lv_indev_t *>(param))) {
            uint32_t checked;
            if (lv_obj_get_state(btn, LV_BTN_PART_MAIN) & LV_STATE_CHECKED) {
                lv_btn_set_state(btn, LV_BTN_STATE_RELEASED);
                checked = 0;
            } else {
                lv_btn_set_state(btn, LV_BTN_STATE_CHECKED_RELEASED);
                checked = 1;
            }
            // The result is passed up because the event handler may have deleted the button.
            return send_value(btn, checked);
        }
    } else if (sign == LV_SIGNAL_CONTROL && tgl) {
        // Keys set a fixed state instead of toggling, so pressing right twice leaves the button
        // checked and sends 1 both times.
        char c = (char)*static_cast<uint32_t *>(param);
        if (c == LV_KEY_RIGHT || c == LV_KEY_UP) {
            lv_btn_set_state(btn, LV_BTN_STATE_CHECKED_RELEASED);
            return send_value(btn, 1);
        } else if (c == LV_KEY_LEFT || c == LV_KEY_DOWN) {
            lv_btn_set_state(btn, LV_BTN_STATE_RELEASED);
            return send_value(btn, 0);
        }
    }
    return res;
}
