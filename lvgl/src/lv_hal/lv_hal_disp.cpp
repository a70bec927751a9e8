/*
 * Keeps the list of registered displays and the default one, which most queries fall back to when
 * given a null display. Registering copies the driver, then creates the refresh task, a screen and
 * two layers; removing undoes this. Resolution, rotation and density are read from the copied
 * driver, so a change takes effect through lv_disp_drv_update, which also resizes the screens.
 * _lv_disp_core_init must run before any display is registered.
 */
#include "lv_hal_disp.h"

#include <cstring>

#include "../lv_core/lv_disp.h"
#include "../lv_core/lv_obj.h"
#include "../lv_core/lv_refr.h"
#include "../lv_misc/lv_mem.h"

namespace {
lv_ll_t disp_ll;
lv_disp_t *disp_def = nullptr;
} // namespace

// Starts an empty list without releasing displays registered earlier.
void _lv_disp_core_init(void)
{
    _lv_ll_init(&disp_ll, sizeof(lv_disp_t));
    disp_def = nullptr;
}

lv_ll_t *_lv_disp_get_ll(void) { return &disp_ll; }

void lv_disp_drv_init(lv_disp_drv_t *drv)
{
    std::memset(drv, 0, sizeof(*drv));
    drv->hor_res = LV_HOR_RES_MAX;
    drv->ver_res = LV_VER_RES_MAX;
    drv->antialiasing = LV_ANTIALIAS;
    drv->rotated = LV_DISP_ROT_NONE;
    drv->dpi = LV_DPI;
    drv->color_chroma_key = LV_COLOR_TRANSP;
}

// The size counts pixels, not bytes, and applies to each buffer. A null buf2 means single
// buffering.
void lv_disp_buf_init(lv_disp_buf_t *buf, void *buf1, void *buf2, uint32_t size_in_px_cnt)
{
    std::memset(buf, 0, sizeof(*buf));
    buf->buf1 = buf1;
    buf->buf2 = buf2;
    buf->buf_act = buf1;
    buf->size = size_in_px_cnt;
}

lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver)
{
    auto *disp = static_cast<lv_disp_t *>(_lv_ll_ins_head(&disp_ll));
    if (disp == nullptr)
        return nullptr;
    std::memset(disp, 0, sizeof(*disp));
    // The driver struct is copied, but its buffer pointer is shared, so flush flags set through
    // either copy reach the same buffer.
    disp->driver = *driver;
    _lv_ll_init(&disp->scr_ll, sizeof(lv_obj_t));
    disp->bg_color = LV_COLOR_WHITE;
    disp->bg_opa = LV_OPA_COVER;
    disp->last_activity_time = 0;

    /* Screens are created on the default display: make this one the default meanwhile;
     * the first registered display stays the default. */
    lv_disp_t *prev_def = disp_def;
    disp_def = disp;

    disp->refr_task = lv_task_create(_lv_disp_refr_task, LV_DISP_DEF_REFR_PERIOD, LV_REFR_TASK_PRIO, disp);
    disp->act_scr = lv_obj_create(nullptr, nullptr);
    disp->top_layer = lv_obj_create(nullptr, nullptr);
    disp->sys_layer = lv_obj_create(nullptr, nullptr);
    // Both layers lie over the screen: without styles they do not cover it, and without click they
    // let presses through to it.
    lv_obj_reset_style_list(disp->top_layer, LV_OBJ_PART_MAIN);
    lv_obj_reset_style_list(disp->sys_layer, LV_OBJ_PART_MAIN);
    lv_obj_set_click(disp->top_layer, false);
    lv_obj_set_click(disp->sys_layer, false);
    lv_obj_invalidate(disp->act_scr);

    // For the first display prev_def is null, so the new one remains the default.
    if (prev_def != nullptr)
        disp_def = prev_def;
    if (disp->refr_task)
        lv_task_ready(disp->refr_task);
    return disp;
}

// new_drv may be the display's own driver, as lv_disp_set_rotation passes it. The driver is stored
// first because the resolution getters used for resizing read it.
void lv_disp_drv_update(lv_disp_t *disp, lv_disp_drv_t *new_drv)
{
    disp->driver = *new_drv;
    for (void *s = _lv_ll_get_head(&disp->scr_ll); s; s = _lv_ll_get_next(&disp->scr_ll, s)) {
        auto *scr = static_cast<lv_obj_t *>(s);
        lv_obj_set_size(scr, lv_disp_get_hor_res(disp), lv_disp_get_ver_res(disp));
    }
    _lv_inv_area(disp, nullptr);
    if (disp->act_scr)
        lv_obj_invalidate(disp->act_scr);
}

void lv_disp_remove(lv_disp_t *disp)
{
    bool was_default = disp == disp_def;
    lv_disp_t *old_def = disp_def;
    // The display is made the default while its screens are deleted, as it was while they were
    // created.
    disp_def = disp;
    void *s;
    // Takes the head afresh each time, since deleting a screen removes it from this list.
    while ((s = _lv_ll_get_head(&disp->scr_ll)) != nullptr)
        lv_obj_del(static_cast<lv_obj_t *>(s));
    disp_def = old_def;
    if (disp->refr_task)
        lv_task_del(disp->refr_task);
    _lv_ll_remove(&disp_ll, disp);
    lv_mem_free(disp);
    // New displays go in at the head, so the most recently registered one left takes over, or null
    // if none is.
    if (was_default)
        disp_def = static_cast<lv_disp_t *>(_lv_ll_get_head(&disp_ll));
}

void lv_disp_set_default(lv_disp_t *disp) { disp_def = disp; }
lv_disp_t *lv_disp_get_default(void) { return disp_def; }

lv_coord_t lv_disp_get_hor_res(lv_disp_t *disp)
{
    if (disp == nullptr)
        disp = disp_def;
    if (disp == nullptr)
        return LV_HOR_RES_MAX;
    // The driver keeps its unrotated resolution: an 800 x 480 panel turned by 90 degrees reports
    // 480 wide here and 800 high below.
    bool swap = disp->driver.rotated == LV_DISP_ROT_90 || disp->driver.rotated == LV_DISP_ROT_270;
    return swap ? disp->driver.ver_res : disp->driver.hor_res;
}

lv_coord_t lv_disp_get_ver_res(lv_disp_t *disp)
{
    if (disp == nullptr)
        disp = disp_def;
    if (disp == nullptr)
        return LV_VER_RES_MAX;
    bool swap = disp->driver.rotated == LV_DISP_ROT_90 || disp->driver.rotated == LV_DISP_ROT_270;
    return swap ? disp->driver.hor_res : disp->driver.ver_res;
}

bool lv_disp_get_antialiasing(lv_disp_t *disp)
{
    if (disp == nullptr)
        disp = disp_def;
    return disp ? disp->driver.antialiasing : false;
}

lv_coord_t lv_disp_get_dpi(lv_disp_t *disp)
{
    if (disp == nullptr)
        disp = disp_def;
    return disp ? (lv_coord_t)disp->driver.dpi : (lv_coord_t)LV_DPI;
}

lv_disp_size_t lv_disp_get_size_category(lv_disp_t *disp)
{
    // The width in tenths of an inch, kept in integers: 800 pixels at 160 dpi give 50.
    uint32_t w10 = (uint32_t)lv_disp_get_hor_res(disp) * 10 / (uint32_t)lv_disp_get_dpi(disp);
    if (w10 < LV_DISP_SMALL_LIMIT)
        return LV_DISP_SIZE_SMALL;
    if (w10 < LV_DISP_MEDIUM_LIMIT)
        return LV_DISP_SIZE_MEDIUM;
    if (w10 < LV_DISP_LARGE_LIMIT)
        return LV_DISP_SIZE_LARGE;
    return LV_DISP_SIZE_EXTRA_LARGE;
}

void lv_disp_set_rotation(lv_disp_t *disp, lv_disp_rot_t rotation)
{
    if (disp == nullptr)
        disp = disp_def;
    if (disp == nullptr)
        return;
    disp->driver.rotated = rotation;
    lv_disp_drv_update(disp, &disp->driver);
}

lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *disp)
{
    if (disp == nullptr)
        disp = disp_def;
    return disp ? (lv_disp_rot_t)disp->driver.rotated : (lv_disp_rot_t)LV_DISP_ROT_NONE;
}

// Marks the buffer free again; the driver calls this once its flush is done.
void lv_disp_flush_ready(lv_disp_drv_t *drv)
{
    drv->buffer->flushing = 0;
    drv->buffer->flushing_last = 0;
}

bool lv_disp_flush_is_last(lv_disp_drv_t *drv) { return drv->buffer->flushing_last; }

// Null starts the walk at the head, so displays come newest first.
lv_disp_t *lv_disp_get_next(lv_disp_t *disp)
{
    if (disp == nullptr)
        return static_cast<lv_disp_t *>(_lv_ll_get_head(&disp_ll));
    return static_cast<lv_disp_t *>(_lv_ll_get_next(&disp_ll, disp));
}

lv_disp_buf_t *lv_disp_get_buf(lv_disp_t *disp) { return disp->driver.buffer; }
uint16_t lv_disp_get_inv_buf_size(lv_disp_t *disp) { return (uint16_t)disp->inv_p; }

void _lv_disp_pop_from_inv_buf(lv_disp_t *disp, uint16_t num)
{
    // Dropping more areas than are pending empties the count instead of taking it below zero.
    if (disp->inv_p < num)
        disp->inv_p = 0;
    else
        disp->inv_p -= num;
}

bool lv_disp_is_double_buf(lv_disp_t *disp) { return disp->driver.buffer->buf1 && disp->driver.buffer->buf2; }

bool lv_disp_is_true_double_buf(lv_disp_t *disp)
{
    // Each buffer must hold exactly one full screen, 384000 pixels for 800 x 480. Rotation does
    // not matter, as the product stays the same.
    uint32_t scr_size = (uint32_t)disp->driver.hor_res * (uint32_t)disp->driver.ver_res;
    return lv_disp_is_double_buf(disp) && disp->driver.buffer->size == scr_size;
}
