/*
 * Draws an arc whose indicator shows a value on a background arc, and lets a pointer or keys
 * change that value. The value, range, type and background setters store their fields in the ext
 * data and go through value_update(), which turns the value into indicator angles and requests a
 * redraw. A press away from the centre starts a drag, pressing signals then move the value at a
 * limited rate, and changes made by the user send LV_EVENT_VALUE_CHANGED. Stored angles leave out
 * the rotation, which is added when drawing and taken off when reading the pointer.
 */
#include "lv_arc.h"

#include "../lv_core/lv_group.h"
#include "../lv_core/lv_indev.h"
#include "../lv_draw/lv_draw_arc.h"
#include "../lv_draw/lv_draw_rect.h"
#include "../lv_hal/lv_hal_tick.h"
#include "../lv_themes/lv_theme.h"

namespace {

constexpr uint16_t kDefChgRate = 540; /* degrees per second */

// Taken from the base object by the first lv_arc_create() call, before the arc installs its own
// callback; lv_arc_signal() forwards to it and needs it set.
lv_signal_cb_t ancestor_signal = nullptr;
lv_design_cb_t ancestor_design = nullptr;

lv_arc_ext_t *ext_of(const lv_obj_t *a) { return static_cast<lv_arc_ext_t *>(lv_obj_get_ext_attr(a)); }

uint16_t norm(int32_t deg)
{
    // The C++ remainder keeps the sign, so -30 stays -30 here and becomes 330 in the return; 360
    // gives 0.
    deg %= 360;
    return (uint16_t)(deg < 0 ? deg + 360 : deg);
}

/* Degrees the background covers, 1..360. */
int32_t bg_span(const lv_arc_ext_t *ext)
{
    // From 135 to 45 this gives 270. Equal ends, or 0 and 360, give 0 and count as a full circle,
    // so the result is never 0 and can be divided by.
    int32_t s = ((int32_t)ext->bg_angle_end - ext->bg_angle_start + 360) % 360;
    return s == 0 ? 360 : s;
}

/* Indicator angles that show the current value on the background arc. */
void value_update(lv_obj_t *a)
{
    lv_arc_ext_t *ext = ext_of(a);
    int32_t range = ext->max_value - ext->min_value;
    int32_t span = bg_span(ext);
    // With 0..100 on a 270 degree background, value 50 gives 135 degrees. An empty range would
    // divide by zero, so it maps to the start.
    int32_t off = range > 0 ? (int32_t)(ext->cur_value - ext->min_value) * span / range : 0;
    int32_t start = ext->bg_angle_start;
    switch (ext->type) {
    case LV_ARC_TYPE_SYMMETRIC: {
        // The indicator runs between the middle and the value. For 135..45 the middle is 270;
        // value 25 of 100 has offset 67 and gives 202..270, value 75 has offset 202 and gives
        // 270..337. The comparison needs unwrapped angles, since wrapping past 360 would upset the
        // order.
        int32_t mid = start + span / 2;
        int32_t at = start + off;
        if (at < mid)
            lv_arc_set_angles(a, norm(at), norm(mid));
        else
            lv_arc_set_angles(a, norm(mid), norm(at));
        break;
    }
    // Grows backwards from the fixed end: value 25 of 100 on 135..45 starts at 135 + 270 - 67 =
    // 338 and ends at 45.
    case LV_ARC_TYPE_REVERSE: lv_arc_set_angles(a, norm(start + span - off), ext->bg_angle_end); break;
    default: lv_arc_set_angles(a, ext->bg_angle_start, norm(start + off)); break;
    }
}

struct Geometry {
    lv_coord_t cx, cy, r;
};

Geometry geometry(const lv_obj_t *a)
{
    lv_coord_t l = lv_obj_get_style_pad_left(a, LV_ARC_PART_BG), r = lv_obj_get_style_pad_right(a, LV_ARC_PART_BG);
    lv_coord_t t = lv_obj_get_style_pad_top(a, LV_ARC_PART_BG), b = lv_obj_get_style_pad_bottom(a, LV_ARC_PART_BG);
    lv_coord_t w = (lv_coord_t)(lv_obj_get_width(a) - l - r), h = (lv_coord_t)(lv_obj_get_height(a) - t - b);
    return {(lv_coord_t)(a->coords.x1 + l + w / 2), (lv_coord_t)(a->coords.y1 + t + h / 2),
            (lv_coord_t)(LV_MATH_MIN(w, h) / 2)};
}

/* Draws an arc given in widget angles; a full circle is passed as start..start+360. */
void draw_arc(const Geometry &g, lv_coord_t r, int32_t start, int32_t end, uint16_t rot, const lv_area_t *clip,
              const lv_draw_line_dsc_t *d)
{
    int32_t span = (end - start + 360) % 360;
    // Tells a full circle (0..360, different numbers) from an empty arc (equal numbers), which
    // both have span 0 at this point.
    if (span == 0 && end != start)
        span = 360;
    if (span == 0 || r <= 0)
        return;
    uint16_t s = norm(start + rot);
    lv_draw_arc(g.cx, g.cy, (uint16_t)r, s, (uint16_t)(span == 360 ? s + 360 : norm(start + rot + span)), clip, d);
}

lv_design_res_t arc_design(lv_obj_t *a, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return LV_DESIGN_RES_NOT_COVER;
    if (mode != LV_DESIGN_DRAW_MAIN)
        return LV_DESIGN_RES_OK;
    lv_arc_ext_t *ext = ext_of(a);
    lv_draw_rect_dsc_t bg;
    lv_draw_rect_dsc_init(&bg);
    lv_obj_init_draw_rect_dsc(a, LV_ARC_PART_BG, &bg);
    lv_draw_rect(&a->coords, clip, &bg);
    Geometry g = geometry(a);
    if (g.r <= 0)
        return LV_DESIGN_RES_OK;
    lv_draw_line_dsc_t ld;
    lv_draw_line_dsc_init(&ld);
    lv_obj_init_draw_line_dsc(a, LV_ARC_PART_BG, &ld);
    uint16_t rot = ext->rotation_angle;
    draw_arc(g, g.r, ext->bg_angle_start, ext->bg_angle_end, rot, clip, &ld);
    /* The indicator sits inside the background by the indicator part's paddings. */
    lv_coord_t ir = (lv_coord_t)(g.r - lv_obj_get_style_pad_left(a, LV_ARC_PART_INDIC));
    if (ir > 0 && ext->arc_angle_start != ext->arc_angle_end) {
        lv_draw_line_dsc_t id;
        lv_draw_line_dsc_init(&id);
        lv_obj_init_draw_line_dsc(a, LV_ARC_PART_INDIC, &id);
        draw_arc(g, ir, ext->arc_angle_start, ext->arc_angle_end, rot, clip, &id);
    }
    if (ext->adjustable) {
        /* Knob: a square as wide as the indicator, centred on the value end of it. */
        lv_coord_t iw = lv_obj_get_style_line_width(a, LV_ARC_PART_INDIC);
        // A reverse indicator keeps its end and moves its start with the value, so the knob
        // follows the start there.
        uint16_t ang = norm((ext->type == LV_ARC_TYPE_REVERSE ? ext->arc_angle_start : ext->arc_angle_end) + rot);
        lv_coord_t kr = (lv_coord_t)(ir - iw / 2);
        // Sine of the angle plus 90 is its cosine. Angles run clockwise from the right because y
        // grows downwards: 90 puts the knob straight below the centre.
        lv_coord_t kx = (lv_coord_t)(g.cx + (int32_t)_lv_trigo_sin((int16_t)(ang + 90)) * kr / LV_TRIGO_SIN_MAX);
        lv_coord_t ky = (lv_coord_t)(g.cy + (int32_t)_lv_trigo_sin((int16_t)ang) * kr / LV_TRIGO_SIN_MAX);
        lv_coord_t half = (lv_coord_t)(iw / 2);
        lv_area_t k = {(lv_coord_t)(kx - half - lv_obj_get_style_pad_left(a, LV_ARC_PART_KNOB)),
                       (lv_coord_t)(ky - half - lv_obj_get_style_pad_top(a, LV_ARC_PART_KNOB)),
                       (lv_coord_t)(kx + half + lv_obj_get_style_pad_right(a, LV_ARC_PART_KNOB)),
                       (lv_coord_t)(ky + half + lv_obj_get_style_pad_bottom(a, LV_ARC_PART_KNOB))};
        lv_draw_rect_dsc_t kd;
        lv_draw_rect_dsc_init(&kd);
        lv_obj_init_draw_rect_dsc(a, LV_ARC_PART_KNOB, &kd);
        lv_draw_rect(&k, clip, &kd);
    }
    return LV_DESIGN_RES_OK;
}

// Used for changes by the user, unlike lv_arc_set_value(), which sends no event. The value is
// clamped first, so a key press at the end of the range sends nothing. The event's result must
// reach the signal's caller, since a handler may have deleted the arc.
lv_res_t set_and_report(lv_obj_t *a, int16_t v)
{
    lv_arc_ext_t *ext = ext_of(a);
    v = LV_MATH_MAX(ext->min_value, LV_MATH_MIN(v, ext->max_value));
    if (v == ext->cur_value)
        return LV_RES_OK;
    lv_arc_set_value(a, v);
    return lv_event_send(a, LV_EVENT_VALUE_CHANGED, nullptr);
}

/* Follows the pointer's angle around the centre, at most chg_rate degrees per second. */
lv_res_t drag_to(lv_obj_t *a, const lv_point_t &p)
{
    lv_arc_ext_t *ext = ext_of(a);
    Geometry g = geometry(a);
    int32_t span = bg_span(ext);
    // Counted from the start of the background arc with the rotation removed, so 0 is its start
    // and anything above span lies in the gap.
    int32_t angle = norm((int32_t)_lv_atan2(p.x - g.cx, p.y - g.cy) - ext->rotation_angle - ext->bg_angle_start);
    if (angle > span) {
        /* In the gap: stick to the end the pointer left from. */
        angle = ext->min_close ? 0 : span;
    } else {
        // Remembers the nearer end while the pointer is on the arc, for use once it enters the
        // gap; without it the value could jump from one end to the other.
        ext->min_close = angle < span / 2 ? 1 : 0;
    }
    uint32_t elapsed = lv_tick_elaps(ext->last_tick);
    int32_t max_step = (int32_t)ext->chg_rate * (int32_t)elapsed / 1000;
    int32_t delta = angle - ext->last_angle;
    if (delta > max_step)
        delta = max_step;
    else if (delta < -max_step)
        delta = -max_step;
    // last_tick is left alone here, so short intervals add up: at the default rate 1 ms allows 0
    // degrees, 2 ms allow 1.
    if (delta == 0 && angle != ext->last_angle)
        return LV_RES_OK; /* wait until enough time passed to move */
    angle = ext->last_angle + delta;
    // The tracked angle is kept, not the rounded value, so small moves add up even when one value
    // step spans many degrees.
    ext->last_angle = (int16_t)angle;
    ext->last_tick = lv_tick_get();
    int32_t range = ext->max_value - ext->min_value;
    // Half a span is added to round to the nearest value: 102 degrees of 270 on 0..100 gives
    // (10200 + 135) / 270 = 38.
    int32_t v = ext->min_value + (angle * range + span / 2) / span;
    return set_and_report(a, (int16_t)v);
}

} // namespace

lv_obj_t *lv_arc_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *a = lv_obj_create(par, copy);
    if (a == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr) {
        ancestor_signal = lv_obj_get_signal_cb(a);
        ancestor_design = lv_obj_get_design_cb(a);
    }
    auto *ext = static_cast<lv_arc_ext_t *>(lv_obj_allocate_ext_attr(a, sizeof(lv_arc_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(a);
        return nullptr;
    }
    ext->rotation_angle = 0;
    ext->bg_angle_start = 135;
    ext->bg_angle_end = 45;
    ext->arc_angle_start = 135;
    ext->arc_angle_end = 270;
    ext->type = LV_ARC_TYPE_NORMAL;
    // Lies below the minimum, so lv_arc_set_value() further down sees a change and computes the
    // indicator angles instead of returning early.
    ext->cur_value = -1;
    ext->min_value = 0;
    ext->max_value = 100;
    ext->dragging = 0;
    ext->adjustable = 0;
    ext->min_close = 1;
    ext->chg_rate = kDefChgRate;
    ext->last_tick = lv_tick_get();
    ext->last_angle = 0;
    lv_style_list_init(&ext->style_arc);
    lv_style_list_init(&ext->style_knob);
    // Set once the style lists are ready, because this callback hands them out when LVGL asks for
    // a part's styles, as happens during lv_theme_apply() below.
    lv_obj_set_signal_cb(a, lv_arc_signal);
    lv_obj_set_design_cb(a, arc_design);
    if (copy == nullptr) {
        lv_obj_set_size(a, LV_DPI, LV_DPI);
        lv_obj_set_click(a, true);
        // Keeps a drag going when the pointer slides off the widget.
        lv_obj_add_protect(a, LV_PROTECT_PRESS_LOST);
        lv_obj_set_ext_click_area(a, LV_DPI / 10, LV_DPI / 10, LV_DPI / 10, LV_DPI / 10);
        lv_arc_set_value(a, ext->min_value);
        lv_theme_apply(a, LV_THEME_ARC);
    } else {
        const lv_arc_ext_t *ce = ext_of(copy);
        ext->rotation_angle = ce->rotation_angle;
        ext->bg_angle_start = ce->bg_angle_start;
        ext->bg_angle_end = ce->bg_angle_end;
        ext->arc_angle_start = ce->arc_angle_start;
        ext->arc_angle_end = ce->arc_angle_end;
        ext->type = ce->type;
        ext->cur_value = ce->cur_value;
        ext->min_value = ce->min_value;
        ext->max_value = ce->max_value;
        ext->adjustable = ce->adjustable;
        ext->chg_rate = ce->chg_rate;
        lv_style_list_copy(&ext->style_arc, &ce->style_arc);
        lv_style_list_copy(&ext->style_knob, &ce->style_knob);
        lv_obj_refresh_style(a, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return a;
}

void lv_arc_set_start_angle(lv_obj_t *a, uint16_t start) { lv_arc_set_angles(a, start, ext_of(a)->arc_angle_end); }
void lv_arc_set_end_angle(lv_obj_t *a, uint16_t end) { lv_arc_set_angles(a, ext_of(a)->arc_angle_start, end); }

void lv_arc_set_angles(lv_obj_t *a, uint16_t start, uint16_t end)
{
    lv_arc_ext_t *ext = ext_of(a);
    /* 360 stays 360 so a full circle can be asked for; beyond it wraps. */
    ext->arc_angle_start = start > 360 ? norm(start) : start;
    ext->arc_angle_end = end > 360 ? norm(end) : end;
    lv_obj_invalidate(a);
}

void lv_arc_set_bg_start_angle(lv_obj_t *a, uint16_t start) { lv_arc_set_bg_angles(a, start, ext_of(a)->bg_angle_end); }
void lv_arc_set_bg_end_angle(lv_obj_t *a, uint16_t end) { lv_arc_set_bg_angles(a, ext_of(a)->bg_angle_start, end); }

void lv_arc_set_bg_angles(lv_obj_t *a, uint16_t start, uint16_t end)
{
    lv_arc_ext_t *ext = ext_of(a);
    ext->bg_angle_start = start > 360 ? norm(start) : start;
    ext->bg_angle_end = end > 360 ? norm(end) : end;
    // Maps the value onto the new background, which overwrites indicator angles set by hand.
    value_update(a);
}

void lv_arc_set_rotation(lv_obj_t *a, uint16_t rotation_angle)
{
    ext_of(a)->rotation_angle = norm(rotation_angle);
    lv_obj_invalidate(a);
}

void lv_arc_set_type(lv_obj_t *a, lv_arc_type_t type)
{
    lv_arc_ext_t *ext = ext_of(a);
    ext->type = type & 0x3;
    value_update(a);
}

void lv_arc_set_value(lv_obj_t *a, int16_t value)
{
    lv_arc_ext_t *ext = ext_of(a);
    int16_t v = LV_MATH_MAX(ext->min_value, LV_MATH_MIN(value, ext->max_value));
    // An unchanged value does not restore the indicator after lv_arc_set_angles().
    if (v == ext->cur_value)
        return;
    ext->cur_value = v;
    value_update(a);
}

void lv_arc_set_range(lv_obj_t *a, int16_t min, int16_t max)
{
    lv_arc_ext_t *ext = ext_of(a);
    if (min > max)
        max = min; /* an empty range keeps the mapping defined */
    ext->min_value = min;
    ext->max_value = max;
    ext->cur_value = LV_MATH_MAX(min, LV_MATH_MIN(ext->cur_value, max));
    value_update(a);
}

// A rate of 0 stops dragging from moving the value; keys still work.
void lv_arc_set_chg_rate(lv_obj_t *a, uint16_t threshold) { ext_of(a)->chg_rate = threshold; }
void lv_arc_set_adjustable(lv_obj_t *a, bool adjustable)
{
    ext_of(a)->adjustable = adjustable ? 1 : 0;
    if (!adjustable)
        ext_of(a)->dragging = 0;
    lv_obj_invalidate(a);
}

uint16_t lv_arc_get_angle_start(lv_obj_t *a) { return ext_of(a)->arc_angle_start; }
uint16_t lv_arc_get_angle_end(lv_obj_t *a) { return ext_of(a)->arc_angle_end; }
uint16_t lv_arc_get_bg_angle_start(lv_obj_t *a) { return ext_of(a)->bg_angle_start; }
uint16_t lv_arc_get_bg_angle_end(lv_obj_t *a) { return ext_of(a)->bg_angle_end; }
lv_arc_type_t lv_arc_get_type(const lv_obj_t *a) { return ext_of(a)->type; }
int16_t lv_arc_get_value(const lv_obj_t *a) { return ext_of(a)->cur_value; }
int16_t lv_arc_get_min_value(const lv_obj_t *a) { return ext_of(a)->min_value; }
int16_t lv_arc_get_max_value(const lv_obj_t *a) { return ext_of(a)->max_value; }
bool lv_arc_is_dragged(const lv_obj_t *a) { return ext_of(a)->dragging; }
bool lv_arc_get_adjustable(lv_obj_t *a) { return ext_of(a)->adjustable; }

lv_res_t lv_arc_signal(lv_obj_t *a, lv_signal_t sign, void *param)
{
    lv_arc_ext_t *ext = ext_of(a);
    // Answered before the base object's handler, which does not know the indicator and knob parts.
    // The background uses the object's own style list.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        switch (info->part) {
        case LV_ARC_PART_BG: info->result = &a->style_list; break;
        case LV_ARC_PART_INDIC: info->result = &ext->style_arc; break;
        case LV_ARC_PART_KNOB: info->result = &ext->style_knob; break;
        default: info->result = nullptr; break;
        }
        return LV_RES_OK;
    }
    lv_res_t res = ancestor_signal(a, sign, param);
    // Anything but OK means the object may be gone, so its data must not be touched.
    if (res != LV_RES_OK)
        return res;
    auto *indev = static_cast<lv_indev_t *>(param);
    switch (sign) {
    case LV_SIGNAL_GET_TYPE: return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_arc");
    case LV_SIGNAL_PRESSED: {
        if (!ext->adjustable || indev == nullptr || lv_indev_get_type(indev) != LV_INDEV_TYPE_POINTER)
            break;
        /* Presses near the centre do not grab the arc. */
        lv_point_t p;
        lv_indev_get_point(indev, &p);
        Geometry g = geometry(a);
        int32_t dx = p.x - g.cx, dy = p.y - g.cy;
        // Squares avoid a root: with radius 60 a press closer than 30 pixels is ignored.
        if (dx * dx + dy * dy < (int32_t)g.r * g.r / 4)
            break;
        ext->dragging = 1;
        int32_t range = ext->max_value - ext->min_value;
        // Starts from the shown value, not the pressed point, so the arc moves towards the pointer
        // at the limited rate instead of jumping.
        ext->last_angle = (int16_t)(range > 0 ? (int32_t)(ext->cur_value - ext->min_value) * bg_span(ext) / range : 0);
        ext->min_close = ext->last_angle < bg_span(ext) / 2 ? 1 : 0;
        ext->last_tick = lv_tick_get();
        break;
    }
    case LV_SIGNAL_PRESSING: {
        if (!ext->dragging || indev == nullptr)
            break;
        lv_point_t p;
        lv_indev_get_point(indev, &p);
        res = drag_to(a, p);
        break;
    }
    case LV_SIGNAL_RELEASED:
    case LV_SIGNAL_PRESS_LOST: ext->dragging = 0; break;
    case LV_SIGNAL_CONTROL: {
        if (!ext->adjustable)
            break;
        char c = (char)*static_cast<uint32_t *>(param);
        if (c == LV_KEY_RIGHT || c == LV_KEY_UP)
            res = set_and_report(a, (int16_t)(ext->cur_value + 1));
        else if (c == LV_KEY_LEFT || c == LV_KEY_DOWN)
            res = set_and_report(a, (int16_t)(ext->cur_value - 1));
        break;
    }
    case LV_SIGNAL_GET_EDITABLE: *static_cast<bool *>(param) = true; break;
    case LV_SIGNAL_CLEANUP:
        // Frees the two lists the arc added; the background list belongs to the base object.
        _lv_style_list_reset(&ext->style_arc);
        _lv_style_list_reset(&ext->style_knob);
        break;
    default: break;
    }
    return res;
}
