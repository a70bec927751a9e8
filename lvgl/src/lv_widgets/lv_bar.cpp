/*
 * Implements a bar whose filled part follows a value and, for the custom type, a start value.
 * Setters clamp and store the target at once, while a separate animation record per value moves a
 * progress number from 0 to 256. Drawing turns target and progress into the value shown at that
 * moment, works out the indicator rectangle from it and paints it over the background. The target
 * fields therefore tell where the bar is going, not what is on screen. Both animations point into
 * the bar's extension data and must be deleted before that data goes away.
 */
#include "lv_bar.h"

#include "../lv_draw/lv_draw_rect.h"
#include "../lv_themes/lv_theme.h"

namespace {

constexpr uint16_t kDefAnimTime = 200;
constexpr lv_coord_t kMinIndicSize = 4; /* thinner indicators would vanish */

// Callbacks of the base object, taken from the first bar created before its own are installed, and
// shared by all bars.
lv_signal_cb_t ancestor_signal = nullptr;
lv_design_cb_t ancestor_design = nullptr;

lv_bar_ext_t *ext_of(const lv_obj_t *bar) { return static_cast<lv_bar_ext_t *>(lv_obj_get_ext_attr(bar)); }

// Runs on each animation step. It stores only the progress; the value is interpolated when the bar
// is drawn.
void anim_exec(void *var, lv_anim_value_t v)
{
    auto *a = static_cast<lv_bar_anim_t *>(var);
    a->anim_state = v;
    lv_obj_invalidate(a->bar);
}

void anim_ready(lv_anim_t *a)
{
    auto *ba = static_cast<lv_bar_anim_t *>(a->var);
    // Marks the animation as idle, so anim_drawn returns the target itself from now on.
    ba->anim_state = LV_BAR_ANIM_STATE_INV;
    lv_obj_invalidate(ba->bar);
}

/* The value an animation currently shows. */
int16_t anim_drawn(const lv_bar_anim_t &a, int16_t target)
{
    if (a.anim_state == LV_BAR_ANIM_STATE_INV)
        return target;
    // Linear interpolation: from 20 to 60 at progress 64 gives 20 + 40 * 64 / 256 = 30. The
    // product is formed in 32 bits because 16 would overflow.
    return (int16_t)(a.anim_start + (int32_t)(a.anim_end - a.anim_start) * a.anim_state / LV_BAR_ANIM_STATE_END);
}

void set_value_with_anim(lv_obj_t *bar, int16_t new_value, int16_t *value_ptr, lv_bar_anim_t *anim,
                         lv_anim_enable_t en)
{
    lv_bar_ext_t *ext = ext_of(bar);
    if (en == LV_ANIM_OFF || ext->anim_time == 0) {
        // The running animation goes first, so no later step can overwrite the idle mark set next.
        lv_anim_del(anim, nullptr);
        anim->anim_state = LV_BAR_ANIM_STATE_INV;
        *value_ptr = new_value;
        lv_obj_invalidate(bar);
        return;
    }
    /* A running animation continues from where it is drawn now. */
    anim->anim_start = anim_drawn(*anim, *value_ptr);
    // The start was read before the target is overwritten below, because an idle record draws the
    // target: going from 30 to 70 must start at 30.
    anim->anim_end = new_value;
    *value_ptr = new_value;
    lv_anim_del(anim, nullptr);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, anim);
    lv_anim_set_values(&a, LV_BAR_ANIM_STATE_START, LV_BAR_ANIM_STATE_END);
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_ready_cb(&a, anim_ready);
    lv_anim_set_time(&a, ext->anim_time);
    // Set before the start so that a draw ahead of the first step shows the old value instead of
    // jumping to the new target.
    anim->anim_state = LV_BAR_ANIM_STATE_START;
    lv_anim_start(&a);
}

// Maps the drawn values to pixels along the longer side of the padded area. With 100 pixels and a
// range of 0 to 100, a value of 40 gives offsets 0 and 40, so pixels x0 to x0 + 39 are filled.
void calc_indic_area(lv_obj_t *bar)
{
    lv_bar_ext_t *ext = ext_of(bar);
    lv_area_t a = bar->coords;
    a.x1 = (lv_coord_t)(a.x1 + lv_obj_get_style_pad_left(bar, LV_BAR_PART_BG));
    a.x2 = (lv_coord_t)(a.x2 - lv_obj_get_style_pad_right(bar, LV_BAR_PART_BG));
    a.y1 = (lv_coord_t)(a.y1 + lv_obj_get_style_pad_top(bar, LV_BAR_PART_BG));
    a.y2 = (lv_coord_t)(a.y2 - lv_obj_get_style_pad_bottom(bar, LV_BAR_PART_BG));
    bool hor = lv_obj_get_width(bar) >= lv_obj_get_height(bar);
    /* Keep the indicator visible across a thin background. */
    if (hor && lv_area_get_height(&a) < kMinIndicSize) {
        a.y1 = (lv_coord_t)(bar->coords.y1 + lv_obj_get_height(bar) / 2 - kMinIndicSize / 2);
        // The end coordinate is inclusive: a 10 pixel high bar at y 0 gets rows 3 to 6, which is
        // four pixels.
        a.y2 = (lv_coord_t)(a.y1 + kMinIndicSize - 1);
    } else if (!hor && lv_area_get_width(&a) < kMinIndicSize) {
        a.x1 = (lv_coord_t)(bar->coords.x1 + lv_obj_get_width(bar) / 2 - kMinIndicSize / 2);
        a.x2 = (lv_coord_t)(a.x1 + kMinIndicSize - 1);
    }
    int32_t range = ext->max_value - ext->min_value;
    int32_t from = _lv_bar_get_drawn_start_value(bar);
    int32_t to = _lv_bar_get_drawn_value(bar);
    if (ext->type == LV_BAR_TYPE_NORMAL)
        from = ext->min_value;
    else if (ext->type == LV_BAR_TYPE_SYMMETRICAL)
        from = (ext->min_value < 0 && ext->max_value > 0) ? 0 : ext->min_value;
    // A symmetrical bar below zero runs backwards: in a range of -50 to 50, the value -20 gives 0
    // to -20, which is swapped to -20 to 0.
    if (from > to) {
        int32_t t = from;
        from = to;
        to = t;
    }
    int32_t len = hor ? lv_area_get_width(&a) : lv_area_get_height(&a);
    // With equal limits both offsets become 0, which avoids the division and yields an empty area.
    int32_t p1 = range > 0 ? (from - ext->min_value) * len / range : 0;
    int32_t p2 = range > 0 ? (to - ext->min_value) * len / range : 0;
    if (hor) {
        lv_coord_t x0 = a.x1;
        a.x1 = (lv_coord_t)(x0 + p1);
        a.x2 = (lv_coord_t)(x0 + p2 - 1);
    } else {
        // Screen y grows downwards, so a vertical bar is measured up from its bottom edge.
        lv_coord_t y0 = a.y2;
        a.y2 = (lv_coord_t)(y0 - p1);
        a.y1 = (lv_coord_t)(y0 - p2 + 1);
    }
    ext->indic_area = a;
}

// The main pass paints the background itself and does not call the ancestor; only the cover check
// is passed on.
lv_design_res_t bar_design(lv_obj_t *bar, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return ancestor_design(bar, clip, mode);
    if (mode == LV_DESIGN_DRAW_MAIN)
        _lv_bar_draw(bar, clip);
    return LV_DESIGN_RES_OK;
}

} // namespace

int16_t _lv_bar_get_drawn_value(const lv_obj_t *bar)
{
    const lv_bar_ext_t *ext = ext_of(bar);
    return anim_drawn(ext->cur_value_anim, ext->cur_value);
}

int16_t _lv_bar_get_drawn_start_value(const lv_obj_t *bar)
{
    const lv_bar_ext_t *ext = ext_of(bar);
    return anim_drawn(ext->start_value_anim, ext->start_value);
}

void _lv_bar_draw(lv_obj_t *bar, const lv_area_t *clip)
{
    lv_draw_rect_dsc_t bg;
    lv_draw_rect_dsc_init(&bg);
    lv_obj_init_draw_rect_dsc(bar, LV_BAR_PART_BG, &bg);
    lv_draw_rect(&bar->coords, clip, &bg);
    // Recomputed on every draw, since size, padding, values and animation progress all feed into
    // it.
    calc_indic_area(bar);
    lv_bar_ext_t *ext = ext_of(bar);
    // Equal offsets leave the end one pixel before the start, which means there is nothing to
    // fill.
    if (ext->indic_area.x2 < ext->indic_area.x1 || ext->indic_area.y2 < ext->indic_area.y1)
        return;
    lv_draw_rect_dsc_t ind;
    lv_draw_rect_dsc_init(&ind);
    lv_obj_init_draw_rect_dsc(bar, LV_BAR_PART_INDIC, &ind);
    lv_draw_rect(&ext->indic_area, clip, &ind);
}

lv_obj_t *lv_bar_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *bar = lv_obj_create(par, copy);
    if (bar == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(bar);
    if (ancestor_design == nullptr)
        ancestor_design = lv_obj_get_design_cb(bar);
    auto *ext = static_cast<lv_bar_ext_t *>(lv_obj_allocate_ext_attr(bar, sizeof(lv_bar_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(bar);
        return nullptr;
    }
    ext->min_value = 0;
    ext->max_value = 100;
    ext->cur_value = 0;
    ext->start_value = 0;
    ext->anim_time = kDefAnimTime;
    ext->type = LV_BAR_TYPE_NORMAL;
    // Each record points back to its own bar for redrawing. A copied bar starts idle too, so it
    // shows the copied targets at once.
    ext->cur_value_anim = {bar, 0, 0, LV_BAR_ANIM_STATE_INV};
    ext->start_value_anim = {bar, 0, 0, LV_BAR_ANIM_STATE_INV};
    ext->indic_area = {0, 0, -1, -1};
    lv_style_list_init(&ext->style_indic);
    lv_obj_set_signal_cb(bar, lv_bar_signal);
    lv_obj_set_design_cb(bar, bar_design);
    if (copy == nullptr) {
        lv_obj_set_click(bar, false);
        lv_obj_set_size(bar, LV_DPI * 2, LV_DPI / 10);
        lv_theme_apply(bar, LV_THEME_BAR);
    } else {
        const lv_bar_ext_t *ce = ext_of(copy);
        ext->min_value = ce->min_value;
        ext->max_value = ce->max_value;
        ext->cur_value = ce->cur_value;
        ext->start_value = ce->start_value;
        ext->anim_time = ce->anim_time;
        ext->type = ce->type;
        lv_style_list_copy(&ext->style_indic, &ce->style_indic);
        lv_obj_refresh_style(bar, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return bar;
}

// Clamps to the range, then raises the result to the start value: with a start of 30, asking for
// 10 gives 30. An unchanged target returns early and leaves a running animation alone.
void lv_bar_set_value(lv_obj_t *bar, int16_t value, lv_anim_enable_t anim)
{
    lv_bar_ext_t *ext = ext_of(bar);
    int16_t v = LV_MATH_MAX(ext->min_value, LV_MATH_MIN(value, ext->max_value));
    v = LV_MATH_MAX(v, ext->start_value);
    if (v == ext->cur_value)
        return;
    set_value_with_anim(bar, v, &ext->cur_value, &ext->cur_value_anim, anim);
}

// The counterpart of lv_bar_set_value: the start is held at or below the current value, so the two
// never cross.
void lv_bar_set_start_value(lv_obj_t *bar, int16_t start_value, lv_anim_enable_t anim)
{
    lv_bar_ext_t *ext = ext_of(bar);
    int16_t v = LV_MATH_MAX(ext->min_value, LV_MATH_MIN(start_value, ext->max_value));
    v = LV_MATH_MIN(v, ext->cur_value);
    if (v == ext->start_value)
        return;
    set_value_with_anim(bar, v, &ext->start_value, &ext->start_value_anim, anim);
}

void lv_bar_set_range(lv_obj_t *bar, int16_t min, int16_t max)
{
    lv_bar_ext_t *ext = ext_of(bar);
    if (ext->min_value == min && ext->max_value == max)
        return;
    if (min > max) /* an empty range would divide by zero when drawn */
        max = min;
    // An inverted pair has collapsed to its minimum by now: 50 and 10 become 50 to 50.
    ext->max_value = max;
    ext->min_value = min;
    if (ext->type != LV_BAR_TYPE_CUSTOM)
        ext->start_value = min;
    // The value is clamped before the start because the start is limited by it: a custom bar at 60
    // to 80 given the range 0 to 50 ends with both at 50.
    ext->cur_value = LV_MATH_MAX(min, LV_MATH_MIN(ext->cur_value, max));
    ext->start_value = LV_MATH_MAX(min, LV_MATH_MIN(ext->start_value, ext->cur_value));
    lv_obj_invalidate(bar);
}

void lv_bar_set_type(lv_obj_t *bar, lv_bar_type_t type)
{
    lv_bar_ext_t *ext = ext_of(bar);
    ext->type = type & 0x3;
    if (ext->type != LV_BAR_TYPE_CUSTOM)
        ext->start_value = ext->min_value;
    lv_obj_invalidate(bar);
}

void lv_bar_set_anim_time(lv_obj_t *bar, uint16_t anim_time) { ext_of(bar)->anim_time = anim_time; }
int16_t lv_bar_get_value(const lv_obj_t *bar) { return ext_of(bar)->cur_value; }
// Only the custom type reports the stored start; for the others the minimum is returned.
int16_t lv_bar_get_start_value(const lv_obj_t *bar)
{
    const lv_bar_ext_t *ext = ext_of(bar);
    return ext->type == LV_BAR_TYPE_CUSTOM ? ext->start_value : ext->min_value;
}
int16_t lv_bar_get_min_value(const lv_obj_t *bar) { return ext_of(bar)->min_value; }
int16_t lv_bar_get_max_value(const lv_obj_t *bar) { return ext_of(bar)->max_value; }
lv_bar_type_t lv_bar_get_type(lv_obj_t *bar) { return ext_of(bar)->type; }
uint16_t lv_bar_get_anim_time(const lv_obj_t *bar) { return ext_of(bar)->anim_time; }

lv_res_t lv_bar_signal(lv_obj_t *bar, lv_signal_t sign, void *param)
{
    // Style requests are answered before the ancestor sees them, because only the bar knows the
    // list of its indicator part.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        switch (info->part) {
        case LV_BAR_PART_BG: info->result = &bar->style_list; break;
        case LV_BAR_PART_INDIC: info->result = &ext_of(bar)->style_indic; break;
        default: info->result = nullptr; break;
        }
        return LV_RES_OK;
    }
    // Any result other than LV_RES_OK ends handling here, before the extension data is touched, as
    // the object may have been deleted.
    lv_res_t res = ancestor_signal(bar, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_bar");
    if (sign == LV_SIGNAL_CLEANUP) {
        lv_bar_ext_t *ext = ext_of(bar);
        // The animations hold pointers into the extension data, so they must stop before it is
        // released.
        lv_anim_del(&ext->cur_value_anim, nullptr);
        lv_anim_del(&ext->start_value_anim, nullptr);
        _lv_style_list_reset(&ext->style_indic);
    }
    return res;
}
