/*
 * Turns a bar into a slider by adding knobs and input handling. Creation builds a bar, enlarges
 * its record and replaces its signal and design callbacks, keeping the old signal callback so that
 * signals other than knob style requests still go through the bar. A press picks the value to
 * move, pressing signals convert the pointer position into a value, and release or press loss
 * clears the choice; keys step the value instead. The values live in the bar's part of the record.
 */
#include "lv_slider.h"

#include <cstdlib>

#include "../lv_core/lv_group.h"
#include "../lv_core/lv_indev.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_themes/lv_theme.h"

namespace {

lv_signal_cb_t ancestor_signal = nullptr;
lv_design_cb_t ancestor_design = nullptr;

lv_slider_ext_t *ext_of(const lv_obj_t *s) { return static_cast<lv_slider_ext_t *>(lv_obj_get_ext_attr(s)); }

// A square object counts as horizontal; drawing and pointer conversion share this test, so they
// agree on the axis.
bool is_hor(const lv_obj_t *s) { return lv_obj_get_width(s) >= lv_obj_get_height(s); }

/* The knob is a square as thick as the bar, centred on the indicator's end. */
lv_area_t knob_area(lv_obj_t *s, lv_coord_t pos)
{
    // The shorter side is the thickness. With size 11 and pos 50 the knob spans 45 to 55 before
    // paddings; area ends are inclusive, hence the -1.
    lv_coord_t size = is_hor(s) ? lv_obj_get_height(s) : lv_obj_get_width(s);
    lv_area_t a;
    if (is_hor(s)) {
        a.x1 = (lv_coord_t)(pos - size / 2);
        a.x2 = (lv_coord_t)(a.x1 + size - 1);
        a.y1 = s->coords.y1;
        a.y2 = s->coords.y2;
    } else {
        a.y1 = (lv_coord_t)(pos - size / 2);
        a.y2 = (lv_coord_t)(a.y1 + size - 1);
        a.x1 = s->coords.x1;
        a.x2 = s->coords.x2;
    }
    a.x1 = (lv_coord_t)(a.x1 - lv_obj_get_style_pad_left(s, LV_SLIDER_PART_KNOB));
    a.x2 = (lv_coord_t)(a.x2 + lv_obj_get_style_pad_right(s, LV_SLIDER_PART_KNOB));
    a.y1 = (lv_coord_t)(a.y1 - lv_obj_get_style_pad_top(s, LV_SLIDER_PART_KNOB));
    a.y2 = (lv_coord_t)(a.y2 + lv_obj_get_style_pad_bottom(s, LV_SLIDER_PART_KNOB));
    return a;
}

lv_design_res_t slider_design(lv_obj_t *s, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return LV_DESIGN_RES_NOT_COVER;
    if (mode != LV_DESIGN_DRAW_MAIN)
        return LV_DESIGN_RES_OK;
    // The bar goes first: the knobs must lie on top of it, and indic_area is read only after its
    // drawing.
    _lv_bar_draw(s, clip);
    lv_slider_ext_t *ext = ext_of(s);
    const lv_area_t &ind = ext->bar.indic_area;
    bool hor = is_hor(s);
    lv_draw_rect_dsc_t kd;
    lv_draw_rect_dsc_init(&kd);
    lv_obj_init_draw_rect_dsc(s, LV_SLIDER_PART_KNOB, &kd);
    // The value end is the right edge or, when vertical, the top one, because y grows downwards.
    ext->right_knob_area = knob_area(s, hor ? ind.x2 : ind.y1);
    lv_draw_rect(&ext->right_knob_area, clip, &kd);
    if (ext->bar.type == LV_BAR_TYPE_CUSTOM) {
        ext->left_knob_area = knob_area(s, hor ? ind.x1 : ind.y2);
        lv_draw_rect(&ext->left_knob_area, clip, &kd);
    }
    return LV_DESIGN_RES_OK;
}

/* Value under the point: the padded area's left (or bottom) edge is min, the other edge max. */
int16_t value_at(lv_obj_t *s, const lv_point_t &p)
{
    lv_bar_ext_t *b = &ext_of(s)->bar;
    int32_t range = b->max_value - b->min_value;
    int32_t v;
    if (is_hor(s)) {
        lv_coord_t x1 = (lv_coord_t)(s->coords.x1 + lv_obj_get_style_pad_left(s, LV_SLIDER_PART_BG));
        lv_coord_t w = (lv_coord_t)(lv_obj_get_width(s) - lv_obj_get_style_pad_left(s, LV_SLIDER_PART_BG) -
                                    lv_obj_get_style_pad_right(s, LV_SLIDER_PART_BG));
        // Adding w / 2 rounds to the nearest step: with min 0, max 10 and w 100, offset 27 gives
        // (270 + 50) / 100 = 3 and offset 24 gives 2. Without any width the result is min, which
        // avoids dividing by zero.
        v = w > 0 ? b->min_value + ((int32_t)(p.x - x1) * range + w / 2) / w : b->min_value;
    } else {
        lv_coord_t y1 = (lv_coord_t)(s->coords.y1 + lv_obj_get_style_pad_top(s, LV_SLIDER_PART_BG));
        lv_coord_t h = (lv_coord_t)(lv_obj_get_height(s) - lv_obj_get_style_pad_top(s, LV_SLIDER_PART_BG) -
                                    lv_obj_get_style_pad_bottom(s, LV_SLIDER_PART_BG));
        // Subtracted from max because the top is the maximum: with the same numbers, 27 below the
        // top gives 10 - 3 = 7.
        v = h > 0 ? b->max_value - ((int32_t)(p.y - y1) * range + h / 2) / h : b->min_value;
    }
    // The pointer may lie outside the padded area: offset -30 in the example above gives -2, which
    // becomes 0.
    return (int16_t)LV_MATH_MAX((int32_t)b->min_value, LV_MATH_MIN(v, (int32_t)b->max_value));
}

/* Moves the value the pointer holds; VALUE_CHANGED only when it really changed. */
lv_res_t move_to(lv_obj_t *s, int16_t v)
{
    lv_slider_ext_t *ext = ext_of(s);
    lv_bar_ext_t *b = &ext->bar;
    // The pointer is only compared, to tell which value is held; the write goes through the bar's
    // setter. The held value stops at the other one: with 20 and 60, dragging the left knob to 80
    // yields 60.
    if (ext->value_to_set == &b->start_value) {
        v = LV_MATH_MIN(v, b->cur_value);
        if (v == b->start_value)
            return LV_RES_OK;
        lv_bar_set_start_value(s, v, LV_ANIM_OFF);
    } else {
        v = LV_MATH_MAX(v, b->start_value);
        if (v == b->cur_value)
            return LV_RES_OK;
        lv_bar_set_value(s, v, LV_ANIM_OFF);
    }
    // An event handler may delete the slider; the result then tells the caller not to touch it
    // again.
    return lv_event_send(s, LV_EVENT_VALUE_CHANGED, nullptr);
}

} // namespace

lv_obj_t *lv_slider_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *s = lv_bar_create(par, copy);
    if (s == nullptr)
        return nullptr;
    // Must be read before the slider's own callback is installed below, otherwise lv_slider_signal
    // would call itself without end.
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(s);
    if (ancestor_design == nullptr)
        ancestor_design = lv_obj_get_design_cb(s);
    auto *ext = static_cast<lv_slider_ext_t *>(lv_obj_allocate_ext_attr(s, sizeof(lv_slider_ext_t)));
    if (ext == nullptr) {
        // The bar's callbacks are still in place here, so the deletion runs no slider code on a
        // bar's record.
        lv_obj_del(s);
        return nullptr;
    }
    /* The bar's animation records point back at the object; they moved with the record. */
    ext->bar.cur_value_anim.bar = s;
    ext->bar.start_value_anim.bar = s;
    lv_style_list_init(&ext->style_knob);
    ext->left_knob_area = {0, 0, -1, -1};
    ext->right_knob_area = {0, 0, -1, -1};
    ext->value_to_set = nullptr;
    ext->dragging = 0;
    ext->left_knob_focus = 0;
    // Installed only after the record is set up, because style requests raised by the theme or
    // refresh below read style_knob.
    lv_obj_set_signal_cb(s, lv_slider_signal);
    lv_obj_set_design_cb(s, slider_design);
    if (copy == nullptr) {
        lv_obj_set_click(s, true);
        lv_obj_add_protect(s, LV_PROTECT_PRESS_LOST);
        lv_obj_set_ext_click_area(s, 0, 0, LV_DPI / 10, LV_DPI / 10);
        lv_obj_set_height(s, LV_DPI / 15);
        lv_theme_apply(s, LV_THEME_SLIDER);
    } else {
        lv_style_list_copy(&ext->style_knob, &ext_of(copy)->style_knob);
        lv_obj_refresh_style(s, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return s;
}

int16_t lv_slider_get_value(const lv_obj_t *slider) { return lv_bar_get_value(slider); }
bool lv_slider_is_dragged(const lv_obj_t *slider) { return ext_of(slider)->dragging; }

lv_res_t lv_slider_signal(lv_obj_t *s, lv_signal_t sign, void *param)
{
    lv_slider_ext_t *ext = ext_of(s);
    // Answered first: the knob part belongs to the slider, while the bar answers for the other
    // parts.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        if (info->part == LV_SLIDER_PART_KNOB) {
            info->result = &ext->style_knob;
            return LV_RES_OK;
        }
        return ancestor_signal(s, sign, param);
    }
    lv_res_t res = ancestor_signal(s, sign, param);
    // The object may be gone after any other result, so nothing below may use it then.
    if (res != LV_RES_OK)
        return res;
    lv_bar_ext_t *b = &ext->bar;
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_slider");
    case LV_SIGNAL_PRESSED: {
        ext->dragging = 1;
        ext->value_to_set = &b->cur_value;
        if (b->type == LV_BAR_TYPE_CUSTOM) {
            /* The knob nearer the press point moves; the right one wins a tie on its side. */
            lv_point_t p;
            lv_indev_get_point(static_cast<lv_indev_t *>(param), &p);
            // With 20 and 60, a press at 30 takes the left knob and one at 40, equally far, the
            // right. When both stand at 50, a press at 40 takes the left, since only that one can
            // go down.
            int16_t v = value_at(s, p);
            if (std::abs(v - b->start_value) < std::abs(v - b->cur_value) || v < b->start_value)
                ext->value_to_set = &b->start_value;
        }
        break;
    }
    case LV_SIGNAL_PRESSING: {
        if (ext->value_to_set == nullptr)
            break;
        lv_point_t p;
        lv_indev_get_point(static_cast<lv_indev_t *>(param), &p);
        res = move_to(s, value_at(s, p));
        break;
    }
    case LV_SIGNAL_RELEASED:
    case LV_SIGNAL_PRESS_LOST:
        ext->dragging = 0;
        ext->value_to_set = nullptr;
        if (sign == LV_SIGNAL_RELEASED) {
            /* An encoder click ends editing; a range slider first moves on to its left knob. */
            lv_indev_t *indev = lv_indev_get_act();
            lv_group_t *g = static_cast<lv_group_t *>(lv_obj_get_group(s));
            if (indev && lv_indev_get_type(indev) == LV_INDEV_TYPE_ENCODER && g && lv_group_get_editing(g)) {
                // On a range slider the first click hands the keys to the left knob and the second
                // leaves edit mode; other types leave at the first.
                if (b->type == LV_BAR_TYPE_CUSTOM && !ext->left_knob_focus) {
                    ext->left_knob_focus = 1;
                } else {
                    ext->left_knob_focus = 0;
                    lv_group_set_editing(g, false);
                }
            }
        }
        break;
    case LV_SIGNAL_FOCUS: ext->left_knob_focus = 0; break;
    case LV_SIGNAL_COORD_CHG:
    // Size and knob paddings both enter the extra area, so either change asks for
    // LV_SIGNAL_REFR_EXT_DRAW_PAD again.
    case LV_SIGNAL_STYLE_CHG: lv_obj_refresh_ext_draw_pad(s); break;
    case LV_SIGNAL_REFR_EXT_DRAW_PAD: {
        /* The knob reaches outside the bar by half its size plus its paddings. */
        lv_coord_t knob = (lv_coord_t)(LV_MATH_MIN(lv_obj_get_width(s), lv_obj_get_height(s)) / 2 + 1);
        lv_coord_t pad = LV_MATH_MAX(lv_obj_get_style_pad_left(s, LV_SLIDER_PART_KNOB),
                                     lv_obj_get_style_pad_top(s, LV_SLIDER_PART_KNOB));
        pad = LV_MATH_MAX(pad, lv_obj_get_style_pad_right(s, LV_SLIDER_PART_KNOB));
        pad = LV_MATH_MAX(pad, lv_obj_get_style_pad_bottom(s, LV_SLIDER_PART_KNOB));
        s->ext_draw_pad = LV_MATH_MAX(s->ext_draw_pad, (lv_coord_t)(knob + pad));
        break;
    }
    case LV_SIGNAL_CONTROL: {
        char c = (char)*static_cast<uint32_t *>(param);
        bool left = b->type == LV_BAR_TYPE_CUSTOM && ext->left_knob_focus;
        int16_t cur = left ? b->start_value : b->cur_value;
        int16_t delta = 0;
        if (c == LV_KEY_RIGHT || c == LV_KEY_UP)
            delta = 1;
        else if (c == LV_KEY_LEFT || c == LV_KEY_DOWN)
            delta = -1;
        if (delta == 0)
            break;
        // The new value goes to the bar's setter without a range check here, and the event follows
        // every step key, without the test for a real change that move_to makes.
        if (left)
            lv_bar_set_start_value(s, (int16_t)(cur + delta), LV_ANIM_ON);
        else
            lv_bar_set_value(s, (int16_t)(cur + delta), LV_ANIM_ON);
        res = lv_event_send(s, LV_EVENT_VALUE_CHANGED, nullptr);
        break;
    }
    case LV_SIGNAL_GET_EDITABLE: *static_cast<bool *>(param) = true; break;
    case LV_SIGNAL_CLEANUP: _lv_style_list_reset(&ext->style_knob); break;
    default: break;
    }
    return res;
}
