/*
 * Builds an on/off switch from a bar whose range is 0 to 1, with drawing and input handling of its
 * own. A release or a key changes the bar's value and the checked state together through the on
 * and off calls, then sends a value-changed event. The design callback draws background, indicator
 * and knob itself and takes the knob's position from the bar's value animation, so a change can
 * slide into place. Signals, apart from requests for the knob's style, go to the bar's callback
 * first.
 */
#include "lv_switch.h"

#include "../lv_core/lv_group.h"
#include "../lv_core/lv_indev.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_themes/lv_theme.h"

namespace {

lv_signal_cb_t ancestor_signal = nullptr;

lv_switch_ext_t *ext_of(const lv_obj_t *sw) { return static_cast<lv_switch_ext_t *>(lv_obj_get_ext_attr(sw)); }

/* The knob slides from the left end (off) to the right end (on) as the drawn value goes 0..1. */
lv_design_res_t switch_design(lv_obj_t *sw, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return LV_DESIGN_RES_NOT_COVER;
    if (mode != LV_DESIGN_DRAW_MAIN)
        return LV_DESIGN_RES_OK;
    lv_draw_rect_dsc_t bg;
    lv_draw_rect_dsc_init(&bg);
    lv_obj_init_draw_rect_dsc(sw, LV_SWITCH_PART_BG, &bg);
    lv_draw_rect(&sw->coords, clip, &bg);

    lv_bar_ext_t *b = &ext_of(sw)->bar;
    // The weighted sum below needs no scaling by the range because the values are just 0 and 1:
    // going on, 0 * 192 + 1 * 64 = 64, a quarter of the way; going off at the same state gives
    // 192.
    const lv_bar_anim_t &an = b->cur_value_anim;
    /* Progress 0..256 of the knob, animated or settled. */
    int32_t prog = an.anim_state == LV_BAR_ANIM_STATE_INV
                       ? (b->cur_value ? LV_BAR_ANIM_STATE_END : 0)
                       : (an.anim_start * (LV_BAR_ANIM_STATE_END - an.anim_state) + an.anim_end * an.anim_state);
    lv_coord_t w = lv_obj_get_width(sw), h = lv_obj_get_height(sw);
    lv_coord_t knob = h;
    // The knob is as wide as the switch is high, so it travels w - knob: for 60 by 30 at prog 128,
    // x lies 15 from the left edge.
    lv_coord_t x = (lv_coord_t)(sw->coords.x1 + (w - knob) * prog / LV_BAR_ANIM_STATE_END);

    lv_area_t ind = sw->coords;
    // Ends under the knob's middle, so the knob, drawn later, covers the indicator's end.
    ind.x2 = (lv_coord_t)(x + knob / 2);
    ind.x1 = (lv_coord_t)(ind.x1 + lv_obj_get_style_pad_left(sw, LV_SWITCH_PART_BG));
    ind.y1 = (lv_coord_t)(ind.y1 + lv_obj_get_style_pad_top(sw, LV_SWITCH_PART_BG));
    ind.y2 = (lv_coord_t)(ind.y2 - lv_obj_get_style_pad_bottom(sw, LV_SWITCH_PART_BG));
    if (prog > 0) {
        lv_draw_rect_dsc_t id;
        lv_draw_rect_dsc_init(&id);
        lv_obj_init_draw_rect_dsc(sw, LV_SWITCH_PART_INDIC, &id);
        lv_draw_rect(&ind, clip, &id);
    }
    b->indic_area = ind;

    lv_area_t ka = {x, sw->coords.y1, (lv_coord_t)(x + knob - 1), sw->coords.y2};
    ka.x1 = (lv_coord_t)(ka.x1 - lv_obj_get_style_pad_left(sw, LV_SWITCH_PART_KNOB));
    ka.x2 = (lv_coord_t)(ka.x2 + lv_obj_get_style_pad_right(sw, LV_SWITCH_PART_KNOB));
    ka.y1 = (lv_coord_t)(ka.y1 - lv_obj_get_style_pad_top(sw, LV_SWITCH_PART_KNOB));
    ka.y2 = (lv_coord_t)(ka.y2 + lv_obj_get_style_pad_bottom(sw, LV_SWITCH_PART_KNOB));
    lv_draw_rect_dsc_t kd;
    lv_draw_rect_dsc_init(&kd);
    lv_obj_init_draw_rect_dsc(sw, LV_SWITCH_PART_KNOB, &kd);
    lv_draw_rect(&ka, clip, &kd);
    return LV_DESIGN_RES_OK;
}

} // namespace

lv_obj_t *lv_switch_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *sw = lv_bar_create(par, copy);
    if (sw == nullptr)
        return nullptr;
    // Saved before lv_switch_signal is installed, because that function calls it; all switches
    // share this one pointer.
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(sw);
    auto *ext = static_cast<lv_switch_ext_t *>(lv_obj_allocate_ext_attr(sw, sizeof(lv_switch_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(sw);
        return nullptr;
    }
    ext->bar.cur_value_anim.bar = sw;
    ext->bar.start_value_anim.bar = sw;
    // The list must be valid before the signal callback is installed, since the theme and style
    // calls below ask for it.
    lv_style_list_init(&ext->style_knob);
    lv_obj_set_signal_cb(sw, lv_switch_signal);
    lv_obj_set_design_cb(sw, switch_design);
    if (copy == nullptr) {
        lv_obj_set_click(sw, true);
        lv_obj_add_protect(sw, LV_PROTECT_PRESS_LOST);
        lv_obj_set_size(sw, LV_DPX(60), LV_DPX(35));
        // switch_design and lv_switch_get_state both rely on the value being 0 or 1.
        lv_bar_set_range(sw, 0, 1);
        lv_theme_apply(sw, LV_THEME_SWITCH);
    } else {
        lv_style_list_copy(&ext->style_knob, &ext_of(copy)->style_knob);
        lv_obj_refresh_style(sw, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return sw;
}

void lv_switch_on(lv_obj_t *sw, lv_anim_enable_t anim)
{
    // Value and state must change together: lv_switch_get_state reads the value, while
    // LV_STATE_CHECKED selects the styles.
    lv_bar_set_value(sw, 1, anim);
    lv_obj_add_state(sw, LV_STATE_CHECKED);
}

void lv_switch_off(lv_obj_t *sw, lv_anim_enable_t anim)
{
    lv_bar_set_value(sw, 0, anim);
    lv_obj_clear_state(sw, LV_STATE_CHECKED);
}

bool lv_switch_toggle(lv_obj_t *sw, lv_anim_enable_t anim)
{
    bool on = !lv_switch_get_state(sw);
    if (on)
        lv_switch_on(sw, anim);
    else
        lv_switch_off(sw, anim);
    return on;
}

lv_res_t lv_switch_signal(lv_obj_t *sw, lv_signal_t sign, void *param)
{
    lv_switch_ext_t *ext = ext_of(sw);
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        if (info->part == LV_SWITCH_PART_KNOB) {
            info->result = &ext->style_knob;
            return LV_RES_OK;
        }
        return ancestor_signal(sw, sign, param);
    }
    lv_res_t res = ancestor_signal(sw, sign, param);
    if (res != LV_RES_OK)
        return res;
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_switch");
    case LV_SIGNAL_RELEASED:
        /* A release that ended a drag (a page scrolled from the switch's row) leaves the switch as
         * it was, as a checkable button does: no click follows such a release, so whoever acts on
         * the click would never learn of a new state the switch showed. */
        if (lv_indev_is_dragging(static_cast<lv_indev_t *>(param)))
            break;
        /* Toggled inside the signal: the click events see the new state. */
        lv_switch_toggle(sw, LV_ANIM_ON);
        res = lv_event_send(sw, LV_EVENT_VALUE_CHANGED, nullptr);
        break;
    case LV_SIGNAL_CONTROL: {
        char c = (char)*static_cast<uint32_t *>(param);
        // Keys set a fixed state rather than toggling, and the event is sent even if the switch
        // already had that state.
        if (c == LV_KEY_RIGHT || c == LV_KEY_UP) {
            lv_switch_on(sw, LV_ANIM_ON);
            res = lv_event_send(sw, LV_EVENT_VALUE_CHANGED, nullptr);
        } else if (c == LV_KEY_LEFT || c == LV_KEY_DOWN) {
            lv_switch_off(sw, LV_ANIM_ON);
            res = lv_event_send(sw, LV_EVENT_VALUE_CHANGED, nullptr);
        }
        break;
    }
    // Not editable, so an encoder's click reaches the switch as a press and release instead of
    // opening edit mode.
    case LV_SIGNAL_GET_EDITABLE: *static_cast<bool *>(param) = false; break;
    case LV_SIGNAL_REFR_EXT_DRAW_PAD: {
        // The knob is as tall as the switch and travels between its ends, so only its paddings
        // reach outside; with paddings of 2, 5, 3 and 3 the extra area is at least 5.
        lv_coord_t pad = LV_MATH_MAX(lv_obj_get_style_pad_left(sw, LV_SWITCH_PART_KNOB),
                                     lv_obj_get_style_pad_top(sw, LV_SWITCH_PART_KNOB));
        pad = LV_MATH_MAX(pad, lv_obj_get_style_pad_right(sw, LV_SWITCH_PART_KNOB));
        pad = LV_MATH_MAX(pad, lv_obj_get_style_pad_bottom(sw, LV_SWITCH_PART_KNOB));
        sw->ext_draw_pad = LV_MATH_MAX(sw->ext_draw_pad, pad);
        break;
    }
    // The switch's size does not enter the pad above, so only a style change asks for it again.
    case LV_SIGNAL_STYLE_CHG: lv_obj_refresh_ext_draw_pad(sw); break;
    case LV_SIGNAL_CLEANUP: _lv_style_list_reset(&ext->style_knob); break;
    default: break;
    }
    return res;
}
