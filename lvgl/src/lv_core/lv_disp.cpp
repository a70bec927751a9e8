#include "lv_disp.h"

#include "../lv_hal/lv_hal_tick.h"
#include "lv_refr.h"

namespace {

lv_disp_t *def(lv_disp_t *disp) { return disp ? disp : lv_disp_get_default(); }

struct ScrLoad {
    lv_obj_t *scr;
    bool auto_del;
};

void scr_load_now(lv_obj_t *scr, bool auto_del)
{
    lv_disp_t *d = lv_obj_get_disp(scr);
    if (d == nullptr)
        return;
    lv_obj_t *old = d->act_scr;
    d->prev_scr = nullptr;
    d->scr_to_load = nullptr;
    d->act_scr = scr;
    lv_obj_invalidate(scr);
    if (auto_del && old && old != scr)
        lv_obj_del(old);
}

void scr_load_delayed(lv_anim_t *a)
{
    auto *scr = static_cast<lv_obj_t *>(a->var);
    lv_disp_t *d = lv_obj_get_disp(scr);
    scr_load_now(scr, d ? d->del_prev : false);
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
    lv_area_t a = {0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1), (lv_coord_t)(lv_disp_get_ver_res(disp) - 1)};
    _lv_inv_area(disp, &a);
}

void lv_disp_set_bg_image(lv_disp_t *disp, const void *img_src)
{
    disp = def(disp);
    if (disp == nullptr)
        return;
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

/* Loads a screen after the delay; the moving and fading variants are shown as a plain switch. */
void lv_scr_load_anim(lv_obj_t *scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay, bool auto_del)
{
    (void)anim_type;
    lv_disp_t *d = lv_obj_get_disp(scr);
    if (d == nullptr)
        return;
    if (d->scr_to_load)
        scr_load_now(d->scr_to_load, d->del_prev);
    if (time + delay == 0) {
        scr_load_now(scr, auto_del);
        return;
    }
    d->scr_to_load = scr;
    d->del_prev = auto_del;
    d->prev_scr = d->act_scr;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, scr);
    lv_anim_set_time(&a, time);
    lv_anim_set_delay(&a, delay);
    lv_anim_set_ready_cb(&a, scr_load_delayed);
    lv_anim_start(&a);
}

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

lv_task_t *_lv_disp_get_refr_task(lv_disp_t *disp) { return disp ? disp->refr_task : nullptr; }
