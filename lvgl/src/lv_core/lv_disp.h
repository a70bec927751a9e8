/* Screens and layers of a display. */
#ifndef LV_DISP_H
#define LV_DISP_H
#include "../lv_hal/lv_hal.h"
#include "lv_obj.h"
/* Declares how screens are shown, layered and swapped on a display, with C linkage for C and C++
   callers. The short inline forms below work on the default display, while the lv_disp_ functions
   take the display or find it from the screen. */
LV_C_BEGIN

enum {
    /* OVER slides the new screen over a still old one, MOVE pushes the old one out as well,
       FADE_ON raises the opacity. NONE switches after the delay without movement. */
    LV_SCR_LOAD_ANIM_NONE,
    LV_SCR_LOAD_ANIM_OVER_LEFT,
    LV_SCR_LOAD_ANIM_OVER_RIGHT,
    LV_SCR_LOAD_ANIM_OVER_TOP,
    LV_SCR_LOAD_ANIM_OVER_BOTTOM,
    LV_SCR_LOAD_ANIM_MOVE_LEFT,
    LV_SCR_LOAD_ANIM_MOVE_RIGHT,
    LV_SCR_LOAD_ANIM_MOVE_TOP,
    LV_SCR_LOAD_ANIM_MOVE_BOTTOM,
    LV_SCR_LOAD_ANIM_FADE_ON,
};
typedef uint8_t lv_scr_load_anim_t;

lv_obj_t *lv_disp_get_scr_act(lv_disp_t *disp);
lv_obj_t *lv_disp_get_scr_prev(lv_disp_t *disp);
void lv_disp_load_scr(lv_obj_t *scr);
lv_obj_t *lv_disp_get_layer_top(lv_disp_t *disp);
lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *disp);
void lv_disp_assign_screen(lv_disp_t *disp, lv_obj_t *scr);
void lv_disp_set_bg_color(lv_disp_t *disp, lv_color_t color);
void lv_disp_set_bg_image(lv_disp_t *disp, const void *img_src);
void lv_disp_set_bg_opa(lv_disp_t *disp, lv_opa_t opa);
void lv_scr_load_anim(lv_obj_t *scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay, bool auto_del);
uint32_t lv_disp_get_inactive_time(const lv_disp_t *disp);
void lv_disp_trig_activity(lv_disp_t *disp);
void lv_disp_clean_dcache(lv_disp_t *disp);
lv_task_t *_lv_disp_get_refr_task(lv_disp_t *disp);

static inline lv_obj_t *lv_scr_act(void) { return lv_disp_get_scr_act(lv_disp_get_default()); }
static inline lv_obj_t *lv_layer_top(void) { return lv_disp_get_layer_top(lv_disp_get_default()); }
static inline lv_obj_t *lv_layer_sys(void) { return lv_disp_get_layer_sys(lv_disp_get_default()); }
static inline void lv_scr_load(lv_obj_t *scr) { lv_disp_load_scr(scr); }

/* A function call at each use, not a constant, so it cannot size a static array. */
#define LV_HOR_RES lv_disp_get_hor_res(lv_disp_get_default())
#define LV_VER_RES lv_disp_get_ver_res(lv_disp_get_default())

LV_C_END
#endif
