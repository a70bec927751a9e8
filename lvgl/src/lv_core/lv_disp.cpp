/*
 * Keeps track of which screen a display shows and swaps screens, at once or with an animation. An
 * animated load runs in three steps: lv_scr_load_anim prepares both screens and starts the
 * animations, scr_anim_start makes the new screen the active one after the delay, and
 * scr_anim_ready deletes or resets the old one. The steps share act_scr, prev_scr, scr_to_load and
 * del_prev in the display, so a second load first completes the one under way.
 */
#include "lv_disp.h"

#include "../lv_hal/lv_hal_tick.h"
#include "lv_refr.h"

namespace {

// Null stands for the default display; the result is still null when there is no default, so
// callers test it again.
lv_disp_t *def(lv_disp_t *disp) { return disp ? disp : lv_disp_get_default(); }

void set_x(void *obj, lv_anim_value_t v) { lv_obj_set_x(static_cast<lv_obj_t *>(obj), v); }
void set_y(void *obj, lv_anim_value_t v) { lv_obj_set_y(static_cast<lv_obj_t *>(obj), v); }
// Fades through a local style property, which outlives the animation; reset_screen and
// scr_anim_ready remove it again.
void set_opa(void *obj, lv_anim_value_t v)
{
    lv_obj_set_style_local_opa_scale(static_cast<lv_obj_t *>(obj), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, (lv_opa_t)v);
}

// Undoes whatever a load animation left on a screen. The animations go first, since one still
// running would move the screen away from 0,0 again.
void reset_screen(lv_obj_t *scr)
{
    lv_anim_del(scr, nullptr);
    lv_obj_set_pos(scr, 0, 0);
    lv_obj_remove_style_local_prop(scr, LV_OBJ_PART_MAIN, LV_STYLE_OPA_SCALE);
}

/* The new screen becomes the active one when its animation starts (after the delay). */
void scr_anim_start(lv_anim_t *a)
{
    auto *scr = static_cast<lv_obj_t *>(a->var);
    lv_disp_t *d = lv_obj_get_disp(scr);
    if (d == nullptr)
        return;
    // prev_scr is set only while the animation runs; scr_anim_ready needs it to find the screen
    // that was replaced.
    d->prev_scr = d->act_scr;
    d->act_scr = scr;
    lv_obj_invalidate(scr);
}

void scr_anim_ready(lv_anim_t *a)
{
    auto *scr = static_cast<lv_obj_t *>(a->var);
    lv_disp_t *d = lv_obj_get_disp(scr);
    if (d == nullptr)
        return;
    lv_obj_t *prev = d->prev_scr;
    d->prev_scr = nullptr;
    d->scr_to_load = nullptr;
    lv_obj_remove_style_local_prop(scr, LV_OBJ_PART_MAIN, LV_STYLE_OPA_SCALE);
    // Loading the screen that is already active gives prev == scr; without this test an auto_del
    // load would delete the screen on show.
    if (prev && prev != scr) {
        if (d->del_prev)
            lv_obj_del(prev);
        else
            reset_screen(prev);
    }
    lv_obj_invalidate(scr);
}

} // namespace

lv_obj_t *lv_disp_get_scr_act(lv_disp_t *disp)
{
    disp = def(disp);
    return disp ? disp->act_scr : nullptr;
}

lv_obj_t *lv_disp_get_scr_prev(lv_disp_t *disp)
{
    disp = def(disp);
    return disp ? disp->prev_scr : nullptr;
}

void lv_disp_load_scr(lv_obj_t *scr)
{
    lv_disp_t *d = lv_obj_get_disp(scr);
    if (d == nullptr)
        return;
    d->act_scr = scr;
    lv_obj_invalidate(scr);
}

lv_obj_t *lv_disp_get_layer_top(lv_disp_t *disp)
{
    disp = def(disp);
    return disp ? disp->top_layer : nullptr;
}

lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *disp)
{
    disp = def(disp);
    return disp ? disp->sys_layer : nullptr;
}

// Moves a screen to another display by relinking its list node, so the object keeps its address.
// Objects with a parent are ignored, because only screens are in scr_ll.
void lv_disp_assign_screen(lv_disp_t *disp, lv_obj_t *scr)
{
    if (lv_obj_get_parent(scr) != nullptr)
        return;
    lv_disp_t *old = lv_obj_get_disp(scr);
    if (old == nullptr || old == disp)
        return;
    _lv_ll_chg_list(&old->scr_ll, &disp->scr_ll, scr, true);
}

void lv_disp_set_bg_color(lv_disp_t *disp, lv_color_t color)
{
    disp = def(disp);
    if (disp == nullptr)
        return;
    disp->bg_color = color;
    // Area corners are inclusive, hence the -1: a width of 1280 gives x from 0 to 1279.
    lv_area_t a = {0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1), (lv_coord_t)(lv_disp_get_ver_res(disp) - 1)};
    _lv_inv_area(disp, &a);
}

void lv_disp_set_bg_image(lv_disp_t *disp, const void *img_src)
{
    disp = def(disp);
    if (disp == nullptr)
        return;
    // Only the pointer is kept, so the image source must stay valid while it is the background.
    disp->bg_img = img_src;
    lv_area_t a = {0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1), (lv_coord_t)(lv_disp_get_ver_res(disp) - 1)};
    _lv_inv_area(disp, &a);
}

void lv_disp_set_bg_opa(lv_disp_t *disp, lv_opa_t opa)
{
    disp = def(disp);
    if (disp == nullptr)
        return;
    disp->bg_opa = opa;
    lv_area_t a = {0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1), (lv_coord_t)(lv_disp_get_ver_res(disp) - 1)};
    _lv_inv_area(disp, &a);
}

void lv_scr_load_anim(lv_obj_t *scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay, bool auto_del)
{
    lv_disp_t *d = lv_obj_get_disp(scr);
    if (d == nullptr)
        return;
    /* A load still in progress is finished first. */
    if (d->scr_to_load && d->scr_to_load != scr) {
        lv_anim_t *running = lv_anim_get(d->scr_to_load, nullptr);
        if (running) {
            // lv_anim_del frees the running animation, so the callbacks below get a copy.
            lv_anim_t copy = *running;
            lv_anim_del(d->scr_to_load, nullptr);
            // During its delay the earlier load has not switched screens yet; the start step is
            // made up for here, so that the ready step finds the right prev_scr. del_prev still
            // holds the earlier load's choice at this point.
            if (d->act_scr != d->scr_to_load)
                scr_anim_start(&copy);
            scr_anim_ready(&copy);
        }
    }
    // Read only now, because finishing the earlier load may have changed act_scr.
    lv_obj_t *old = d->act_scr;
    d->scr_to_load = scr;
    d->del_prev = auto_del;
    reset_screen(scr);
    if (old)
        reset_screen(old);
    lv_coord_t w = lv_disp_get_hor_res(d), h = lv_disp_get_ver_res(d);
    lv_anim_t a_new, a_old;
    lv_anim_init(&a_new);
    lv_anim_set_var(&a_new, scr);
    lv_anim_set_start_cb(&a_new, scr_anim_start);
    lv_anim_set_ready_cb(&a_new, scr_anim_ready);
    lv_anim_set_time(&a_new, time);
    lv_anim_set_delay(&a_new, delay);
    // Without this the start value would be applied at once, and the new screen would be placed
    // before its delay is over.
    a_new.early_apply = 0;
    lv_anim_init(&a_old);
    lv_anim_set_var(&a_old, old);
    lv_anim_set_time(&a_old, time);
    lv_anim_set_delay(&a_old, delay);
    a_old.early_apply = 0;
    bool move_old = false;
    switch (anim_type) {
    // The new screen slides over a still one: at 1280 pixels wide, x runs from 1280 to 0, entering
    // from the right.
    case LV_SCR_LOAD_ANIM_OVER_LEFT: lv_anim_set_exec_cb(&a_new, set_x); lv_anim_set_values(&a_new, w, 0); break;
    case LV_SCR_LOAD_ANIM_OVER_RIGHT: lv_anim_set_exec_cb(&a_new, set_x); lv_anim_set_values(&a_new, (lv_coord_t)-w, 0); break;
    case LV_SCR_LOAD_ANIM_OVER_TOP: lv_anim_set_exec_cb(&a_new, set_y); lv_anim_set_values(&a_new, h, 0); break;
    case LV_SCR_LOAD_ANIM_OVER_BOTTOM: lv_anim_set_exec_cb(&a_new, set_y); lv_anim_set_values(&a_new, (lv_coord_t)-h, 0); break;
    // Both screens move by the same distance in the same time, so they stay edge to edge: the new
    // one from 1280 to 0, the old one from 0 to -1280.
    case LV_SCR_LOAD_ANIM_MOVE_LEFT:
        lv_anim_set_exec_cb(&a_new, set_x);
        lv_anim_set_values(&a_new, w, 0);
        lv_anim_set_exec_cb(&a_old, set_x);
        lv_anim_set_values(&a_old, 0, (lv_coord_t)-w);
        move_old = true;
        break;
    case LV_SCR_LOAD_ANIM_MOVE_RIGHT:
        lv_anim_set_exec_cb(&a_new, set_x);
        lv_anim_set_values(&a_new, (lv_coord_t)-w, 0);
        lv_anim_set_exec_cb(&a_old, set_x);
        lv_anim_set_values(&a_old, 0, w);
        move_old = true;
        break;
    case LV_SCR_LOAD_ANIM_MOVE_TOP:
        lv_anim_set_exec_cb(&a_new, set_y);
        lv_anim_set_values(&a_new, h, 0);
        lv_anim_set_exec_cb(&a_old, set_y);
        lv_anim_set_values(&a_old, 0, (lv_coord_t)-h);
        move_old = true;
        break;
    case LV_SCR_LOAD_ANIM_MOVE_BOTTOM:
        lv_anim_set_exec_cb(&a_new, set_y);
        lv_anim_set_values(&a_new, (lv_coord_t)-h, 0);
        lv_anim_set_exec_cb(&a_old, set_y);
        lv_anim_set_values(&a_old, 0, h);
        move_old = true;
        break;
    case LV_SCR_LOAD_ANIM_FADE_ON: lv_anim_set_exec_cb(&a_new, set_opa); lv_anim_set_values(&a_new, LV_OPA_TRANSP, LV_OPA_COVER); break;
    default:
        /* No movement: the animation only carries the delay. */
        lv_anim_set_values(&a_new, 0, 0);
        break;
    }
    lv_anim_start(&a_new);
    if (move_old && old)
        lv_anim_start(&a_old);
}

// With null, gives the shortest idle time of all displays: 500 ms and 2000 ms give 500. Without
// any display the result is UINT32_MAX.
uint32_t lv_disp_get_inactive_time(const lv_disp_t *disp)
{
    if (disp)
        return lv_tick_elaps(disp->last_activity_time);
    uint32_t t = UINT32_MAX;
    for (lv_disp_t *d = lv_disp_get_next(nullptr); d; d = lv_disp_get_next(d)) {
        uint32_t e = lv_tick_elaps(d->last_activity_time);
        if (e < t)
            t = e;
    }
    return t;
}

// Restarts the idle time as if there had been input; the input read task writes the same field.
void lv_disp_trig_activity(lv_disp_t *disp)
{
    disp = def(disp);
    if (disp)
        disp->last_activity_time = lv_tick_get();
}

void lv_disp_clean_dcache(lv_disp_t *disp)
{
    disp = def(disp);
    if (disp && disp->driver.clean_dcache_cb)
        disp->driver.clean_dcache_cb(&disp->driver);
}

// Unlike the getters above, null gives null here, not the default display's task.
lv_task_t *_lv_disp_get_refr_task(lv_disp_t *disp) { return disp ? disp->refr_task : nullptr; }
