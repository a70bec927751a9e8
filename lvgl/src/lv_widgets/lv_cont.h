/* Container: an object that arranges its children (layout) and sizes itself (fit). */
#ifndef LV_CONT_H
#define LV_CONT_H
#include "../lv_core/lv_obj.h"
/* Offers an object type that keeps a layout and one fit per edge in a packed per-object record.
   Callers create a container and change these values through the setters, where both short fit
   setters end in lv_cont_set_fit4. Widgets built on the container can also reach its signal
   handler and its two refresh functions. */
LV_C_BEGIN

enum {
    LV_LAYOUT_OFF = 0,
    LV_LAYOUT_CENTER,
    LV_LAYOUT_COLUMN_LEFT,
    LV_LAYOUT_COLUMN_MID,
    LV_LAYOUT_COLUMN_RIGHT,
    LV_LAYOUT_ROW_TOP,
    LV_LAYOUT_ROW_MID,
    LV_LAYOUT_ROW_BOTTOM,
    LV_LAYOUT_PRETTY_TOP,
    LV_LAYOUT_PRETTY_MID,
    LV_LAYOUT_PRETTY_BOTTOM,
    LV_LAYOUT_GRID,
    _LV_LAYOUT_LAST
};
typedef uint8_t lv_layout_t;

enum {
    LV_FIT_NONE,
    LV_FIT_TIGHT,
    LV_FIT_PARENT,
    LV_FIT_MAX,
    _LV_FIT_LAST
};
typedef uint8_t lv_fit_t;

/* Four bits hold 0 to 15, enough for the layouts 0 to 11. Two bits hold 0 to 3, exactly the four
   fits, so one more fit value would need wider fields. */
typedef struct {
    lv_layout_t layout : 4;
    lv_fit_t fit_left : 2;
    lv_fit_t fit_right : 2;
    lv_fit_t fit_top : 2;
    lv_fit_t fit_bottom : 2;
} lv_cont_ext_t;

enum { LV_CONT_PART_MAIN = LV_OBJ_PART_MAIN, _LV_CONT_PART_VIRTUAL_LAST = _LV_OBJ_PART_VIRTUAL_LAST,
       _LV_CONT_PART_REAL_LAST = _LV_OBJ_PART_REAL_LAST };

lv_obj_t *lv_cont_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_cont_set_layout(lv_obj_t *cont, lv_layout_t layout);
void lv_cont_set_fit4(lv_obj_t *cont, lv_fit_t left, lv_fit_t right, lv_fit_t top, lv_fit_t bottom);
/* hor goes to the left and right edges, ver to the top and bottom. */
static inline void lv_cont_set_fit2(lv_obj_t *cont, lv_fit_t hor, lv_fit_t ver) { lv_cont_set_fit4(cont, hor, hor, ver, ver); }
static inline void lv_cont_set_fit(lv_obj_t *cont, lv_fit_t fit) { lv_cont_set_fit4(cont, fit, fit, fit, fit); }
lv_layout_t lv_cont_get_layout(const lv_obj_t *cont);
lv_fit_t lv_cont_get_fit_left(const lv_obj_t *cont);
lv_fit_t lv_cont_get_fit_right(const lv_obj_t *cont);
lv_fit_t lv_cont_get_fit_top(const lv_obj_t *cont);
lv_fit_t lv_cont_get_fit_bottom(const lv_obj_t *cont);

/* For widgets built on the container. */
lv_res_t lv_cont_signal(lv_obj_t *cont, lv_signal_t sign, void *param);
void _lv_cont_refr_layout(lv_obj_t *cont);
void _lv_cont_refr_autofit(lv_obj_t *cont);

LV_C_END
#endif
