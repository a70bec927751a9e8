/* Refresh: join the invalidated areas, render each in strips of the draw buffer, flush. */
#include "lv_refr.h"

#include <cstring>

#include "../lv_hal/lv_hal_tick.h"
#include "lv_disp.h"

namespace {

// Redraws what changed on a display. _lv_inv_area collects clipped areas and raises the refresh
// task's priority; _lv_disp_refr_task joins them, and refr_area cuts each remaining one into
// strips that fit the draw buffer. For a strip, refr_area_part finds the top-most covering object
// of each screen, draws from there upwards, adds the two layers and calls flush. The strip's
// position and the last_area and last_part marks travel in the display buffer struct, so they must
// be set before the strip is drawn.
lv_disp_t *disp_refr = nullptr;
// Sum of the area sizes drawn in the current run, handed to monitor_cb.
uint32_t px_num = 0;

void join_areas(lv_disp_t *d)
{
    for (uint32_t i = 0; i < d->inv_p; i++) {
        if (d->inv_area_joined[i])
            continue;
        for (uint32_t j = 0; j < d->inv_p; j++) {
            if (i == j || d->inv_area_joined[j])
                continue;
            // Two 10x10 areas overlapping by half have a 15x10 union, 150 < 200 pixels, and are
            // joined. Touching only at a corner pixel, the union is 19x19 = 361 and they stay
            // apart.
            if (!_lv_area_is_on(&d->inv_areas[i], &d->inv_areas[j]))
                continue;
            lv_area_t joined;
            _lv_area_join(&joined, &d->inv_areas[i], &d->inv_areas[j]);
            /* Only if the union is smaller than the two drawn apart. */
            if (lv_area_get_size(&joined) < lv_area_get_size(&d->inv_areas[i]) + lv_area_get_size(&d->inv_areas[j])) {
                d->inv_areas[i] = joined;
                d->inv_area_joined[j] = 1;
            }
        }
    }
}

/* The top-most object that fully covers the area, searched from obj down. */
lv_obj_t *get_top_obj(const lv_area_t *area, lv_obj_t *obj)
{
    lv_obj_t *found = nullptr;
    if (obj->hidden || !_lv_area_is_in(area, &obj->coords, 0))
        return nullptr;
    // A masked object may let things behind it show through, so neither it nor its children can
    // serve as the starting point.
    if (obj->design_cb(obj, area, LV_DESIGN_COVER_CHK) == LV_DESIGN_RES_MASKED)
        return nullptr;
    // Newest child first, the reverse of the drawing order, so the first hit is the one on top.
    for (lv_obj_t *c = lv_obj_get_child(obj, nullptr); c; c = lv_obj_get_child(obj, c)) {
        found = get_top_obj(area, c);
        if (found)
            return found;
    }
    if (obj->design_cb(obj, area, LV_DESIGN_COVER_CHK) == LV_DESIGN_RES_COVER)
        return obj;
    return nullptr;
}

// The object itself may draw ext_draw_pad pixels beyond its coordinates, for example a shadow, but
// its children are clipped to the plain coordinates. The post-draw call comes after the children
// so that it lands on top of them.
void refr_obj(lv_obj_t *obj, const lv_area_t *mask)
{
    if (obj->hidden)
        return;
    lv_area_t ext = obj->coords;
    ext.x1 = (lv_coord_t)(ext.x1 - obj->ext_draw_pad);
    ext.y1 = (lv_coord_t)(ext.y1 - obj->ext_draw_pad);
    ext.x2 = (lv_coord_t)(ext.x2 + obj->ext_draw_pad);
    ext.y2 = (lv_coord_t)(ext.y2 + obj->ext_draw_pad);
    lv_area_t obj_mask;
    if (!_lv_area_intersect(&obj_mask, mask, &ext))
        return;
    obj->design_cb(obj, &obj_mask, LV_DESIGN_DRAW_MAIN);
    lv_area_t child_mask;
    if (_lv_area_intersect(&child_mask, mask, &obj->coords)) {
        /* Oldest child first, so the newest ends up on top. */
        for (lv_obj_t *c = lv_obj_get_child_back(obj, nullptr); c; c = lv_obj_get_child_back(obj, c))
            refr_obj(c, &child_mask);
    }
    obj->design_cb(obj, &obj_mask, LV_DESIGN_DRAW_POST);
}

/* Draws top and everything drawn after it: younger siblings of it and of its ancestors. */
void refr_obj_and_children(lv_obj_t *top, const lv_area_t *mask)
{
    if (top == nullptr)
        return;
    refr_obj(top, mask);
    lv_obj_t *border = top;
    lv_obj_t *par = top->parent;
    // Climbs to the screen. The ancestors' main drawing is left out, since top covers the mask or
    // is the root itself, but their post drawing still belongs above their children.
    while (par) {
        for (lv_obj_t *i = static_cast<lv_obj_t *>(_lv_ll_get_prev(&par->child_ll, border)); i;
             i = static_cast<lv_obj_t *>(_lv_ll_get_prev(&par->child_ll, i)))
            refr_obj(i, mask);
        par->design_cb(par, mask, LV_DESIGN_DRAW_POST);
        border = par;
        par = par->parent;
    }
}

void flush(lv_disp_t *d)
{
    lv_disp_buf_t *vdb = lv_disp_get_buf(d);
    // With two buffers the wait comes here, so the next strip can be rendered while the previous
    // one is sent. With a single buffer refr_area_part waits before drawing into it.
    if (vdb->buf1 && vdb->buf2) {
        while (vdb->flushing) {
            if (d->driver.wait_cb)
                d->driver.wait_cb(&d->driver);
        }
    }
    // Set before flush_cb, because a driver that finishes within the callback clears it there.
    vdb->flushing = 1;
    // Marks the final strip of the final area, the point at which the frame is complete.
    vdb->flushing_last = (vdb->last_area && vdb->last_part) ? 1 : 0;
    if (d->driver.gpu_wait_cb)
        d->driver.gpu_wait_cb(&d->driver);
    if (d->driver.flush_cb)
        d->driver.flush_cb(&d->driver, &vdb->area, static_cast<lv_color_t *>(vdb->buf_act));
    else
        vdb->flushing = 0;
    // Rendering moves on to the buffer that was not just handed to the driver.
    if (vdb->buf1 && vdb->buf2)
        vdb->buf_act = (vdb->buf_act == vdb->buf1) ? vdb->buf2 : vdb->buf1;
}

void refr_area_part(lv_disp_t *d, const lv_area_t *area)
{
    lv_disp_buf_t *vdb = lv_disp_get_buf(d);
    if (!(vdb->buf1 && vdb->buf2)) {
        while (vdb->flushing) {
            if (d->driver.wait_cb)
                d->driver.wait_cb(&d->driver);
        }
    }
    lv_area_t start_mask;
    _lv_area_intersect(&start_mask, area, &vdb->area);
    lv_obj_t *top_act = d->act_scr ? get_top_obj(&start_mask, d->act_scr) : nullptr;
    lv_obj_t *top_prev = d->prev_scr ? get_top_obj(&start_mask, d->prev_scr) : nullptr;
    // The display background matters only where neither screen covers the strip completely.
    if (top_act == nullptr && top_prev == nullptr) {
        if (d->bg_img) {
            lv_draw_img_dsc_t dsc;
            lv_draw_img_dsc_init(&dsc);
            dsc.opa = d->bg_opa;
            lv_img_header_t header;
            if (lv_img_decoder_get_info(static_cast<const char *>(d->bg_img), &header) == LV_RES_OK) {
                lv_area_t a = {0, 0, (lv_coord_t)(header.w - 1), (lv_coord_t)(header.h - 1)};
                lv_draw_img(&a, &start_mask, d->bg_img, &dsc);
            }
        } else if (d->bg_opa > LV_OPA_MIN) {
            lv_draw_rect_dsc_t dsc;
            lv_draw_rect_dsc_init(&dsc);
            dsc.bg_color = d->bg_color;
            dsc.bg_opa = d->bg_opa;
            lv_draw_rect(&start_mask, &start_mask, &dsc);
        }
    }
    // The previous screen goes first so that the active one is drawn over it. Without a covering
    // object, drawing starts at the screen itself.
    if (d->prev_scr) {
        refr_obj_and_children(top_prev ? top_prev : d->prev_scr, &start_mask);
    }
    if (d->act_scr)
        refr_obj_and_children(top_act ? top_act : d->act_scr, &start_mask);
    refr_obj_and_children(d->top_layer, &start_mask);
    refr_obj_and_children(d->sys_layer, &start_mask);
    flush(d);
}

void refr_area(lv_disp_t *d, const lv_area_t *area)
{
    lv_disp_buf_t *vdb = lv_disp_get_buf(d);
    lv_coord_t w = lv_area_get_width(area);
    lv_coord_t h = lv_area_get_height(area);
    // The rounder in _lv_inv_area runs after clipping and may have pushed the area below the
    // screen.
    lv_coord_t y2 = LV_MATH_MIN(area->y2, (lv_coord_t)(lv_disp_get_ver_res(d) - 1));
    if ((uint32_t)w > vdb->size) {
        /* Not even one row fits the buffer: drawing would run past its end. */
        LV_LOG_ERROR("draw buffer smaller than one row of the area (%d px)", (int)w);
        return;
    }
    // With 1000 pixels and w = 240 a strip has 4 rows, so rows 10..19 are drawn as 10..13, 14..17
    // and 18..19.
    int32_t max_row = (int32_t)(vdb->size / (uint32_t)w);
    if (max_row > h)
        max_row = h;
    if (max_row < 1)
        max_row = 1;
    if (d->driver.rounder_cb) {
        lv_area_t tmp = {0, 0, (lv_coord_t)(w - 1), 0};
        int32_t rows = max_row;
        // Looks for the largest row count that still fits after rounding. If the rounder extends
        // heights to multiples of 8 and max_row is 12, the counts 12 to 9 all round to 16 and 8 is
        // taken.
        do {
            tmp.y2 = (lv_coord_t)(rows - 1);
            d->driver.rounder_cb(&d->driver, &tmp);
            if (lv_area_get_height(&tmp) <= max_row && (uint32_t)lv_area_get_size(&tmp) <= vdb->size)
                break;
            rows--;
        } while (rows > 0);
        if (rows > 0)
            max_row = rows;
    }
    vdb->last_part = 0;
    for (int32_t row = area->y1; row <= y2; row += max_row) {
        lv_coord_t row_last = (lv_coord_t)LV_MATH_MIN(row + max_row - 1, (int32_t)y2);
        vdb->area.x1 = area->x1;
        vdb->area.x2 = area->x2;
        vdb->area.y1 = (lv_coord_t)row;
        vdb->area.y2 = row_last;
        if (d->driver.rounder_cb)
            d->driver.rounder_cb(&d->driver, &vdb->area);
        // Compares the row before rounding, as the rounder may have changed vdb->area.y2. flush
        // reads the mark during the call below.
        if (row_last == y2)
            vdb->last_part = 1;
        refr_area_part(d, area);
    }
}

} // namespace

void _lv_refr_init(void)
{
    disp_refr = nullptr;
    px_num = 0;
}

// Runs the animations first so that the areas they invalidate are part of this redraw. A null disp
// refreshes every display.
void lv_refr_now(lv_disp_t *disp)
{
    lv_anim_refr_now();
    if (disp) {
        _lv_disp_refr_task(disp->refr_task);
        return;
    }
    for (lv_disp_t *d = lv_disp_get_next(nullptr); d; d = lv_disp_get_next(d))
        _lv_disp_refr_task(d->refr_task);
}

// A null disp means the default display, and a null area_p discards what is pending. Areas outside
// the screen are ignored.
void _lv_inv_area(lv_disp_t *disp, const lv_area_t *area_p)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    if (disp == nullptr)
        return;
    if (area_p == nullptr) {
        disp->inv_p = 0;
        return;
    }
    // Coordinates are inclusive, hence the - 1.
    lv_area_t scr = {0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1), (lv_coord_t)(lv_disp_get_ver_res(disp) - 1)};
    lv_area_t a;
    if (!_lv_area_intersect(&a, area_p, &scr))
        return;
    if (disp->driver.rounder_cb)
        disp->driver.rounder_cb(&disp->driver, &a);
    // Only a new area inside an old one is dropped here. An old one inside the new is absorbed
    // later by join_areas, as their union is no larger than the new area.
    for (uint32_t i = 0; i < disp->inv_p; i++)
        if (_lv_area_is_in(&a, &disp->inv_areas[i], 0))
            return;
    if (disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p] = a;
        disp->inv_p++;
    } else {
        /* Too many areas: redraw the whole screen once. */
        disp->inv_p = 0;
        disp->inv_areas[0] = scr;
        disp->inv_p = 1;
    }
    if (disp->refr_task)
        lv_task_set_prio(disp->refr_task, LV_REFR_TASK_PRIO);
}

lv_disp_t *_lv_refr_get_disp_refreshing(void) { return disp_refr; }
void _lv_refr_set_disp_refreshing(lv_disp_t *disp) { disp_refr = disp; }

void _lv_disp_refr_task(lv_task_t *task)
{
    uint32_t start = lv_tick_get();
    auto *d = static_cast<lv_disp_t *>(task->user_data);
    disp_refr = d;
    // Switched off until _lv_inv_area raises the priority again, so an unchanged display costs
    // nothing.
    lv_task_set_prio(task, LV_TASK_PRIO_OFF);
    if (d->act_scr == nullptr) {
        d->inv_p = 0;
        disp_refr = nullptr;
        return;
    }
    join_areas(d);
    px_num = 0;
    lv_disp_buf_t *vdb = lv_disp_get_buf(d);
    // Searched after joining, since the highest entry may have been absorbed: with 3 areas and the
    // third joined into the first, the last one to draw is index 1.
    int32_t last = -1;
    for (uint32_t i = 0; i < d->inv_p; i++)
        if (!d->inv_area_joined[i])
            last = (int32_t)i;
    vdb->last_area = 0;
    vdb->last_part = 0;
    for (uint32_t i = 0; i < d->inv_p; i++) {
        if (d->inv_area_joined[i])
            continue;
        if ((int32_t)i == last)
            vdb->last_area = 1;
        refr_area(d, &d->inv_areas[i]);
        px_num += lv_area_get_size(&d->inv_areas[i]);
    }
    // Taken before inv_p is cleared; monitor_cb is not called for a run with nothing to draw.
    bool any = d->inv_p > 0;
    std::memset(d->inv_areas, 0, sizeof(d->inv_areas));
    std::memset(d->inv_area_joined, 0, sizeof(d->inv_area_joined));
    d->inv_p = 0;
    if (any && d->driver.monitor_cb)
        d->driver.monitor_cb(&d->driver, lv_tick_elaps(start), px_num);
    disp_refr = nullptr;
}
