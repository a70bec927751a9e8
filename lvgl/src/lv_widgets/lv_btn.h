/* Button: a clickable container, optionally checkable. */
#ifndef LV_BTN_H
#define LV_BTN_H
#include "lv_cont.h"
LV_C_BEGIN

enum {
    /* States count from 0 to 5, so _LV_BTN_STATE_LAST is their number, 6. New states go before it
       and need a case in lv_btn_set_state, which ignores values it does not know. */
    LV_BTN_STATE_RELEASED,
    LV_BTN_STATE_PRESSED,
    LV_BTN_STATE_DISABLED,
    LV_BTN_STATE_CHECKED_RELEASED,
    LV_BTN_STATE_CHECKED_PRESSED,
    LV_BTN_STATE_CHECKED_DISABLED,
    _LV_BTN_STATE_LAST,
};
typedef uint8_t lv_btn_state_t;

typedef struct {
    /* Must stay the first member: the container functions work on the same extension data and
       expect their part at its start. */
    lv_cont_ext_t cont;
    uint8_t checkable : 1;
} lv_btn_ext_t;

/* The main part is the base object's own, so the button has no style list to add; its look follows
   the object's state bits. */
enum { LV_BTN_PART_MAIN = LV_OBJ_PART_MAIN, _LV_BTN_PART_VIRTUAL_LAST, _LV_BTN_PART_REAL_LAST = _LV_OBJ_PART_REAL_LAST };
typedef uint8_t lv_btn_part_t;

lv_obj_t *lv_btn_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_btn_set_checkable(lv_obj_t *btn, bool tgl);
void lv_btn_set_state(lv_obj_t *btn, lv_btn_state_t state);
void lv_btn_toggle(lv_obj_t *btn);
/* The layout and fit calls forward to the container, and the button keeps no copy of these
   settings. */
static inline void lv_btn_set_layout(lv_obj_t *btn, lv_layout_t layout) { lv_cont_set_layout(btn, layout); }
static inline void lv_btn_set_fit4(lv_obj_t *btn, lv_fit_t l, lv_fit_t r, lv_fit_t t, lv_fit_t b) { lv_cont_set_fit4(btn, l, r, t, b); }
static inline void lv_btn_set_fit2(lv_obj_t *btn, lv_fit_t hor, lv_fit_t ver) { lv_cont_set_fit2(btn, hor, ver); }
static inline void lv_btn_set_fit(lv_obj_t *btn, lv_fit_t fit) { lv_cont_set_fit(btn, fit); }
lv_btn_state_t lv_btn_get_state(const lv_obj_t *btn);
bool lv_btn_get_checkable(const lv_obj_t *btn);
static inline lv_layout_t lv_btn_get_layout(const lv_obj_t *btn) { return lv_cont_get_layout(btn); }
static inline lv_fit_t lv_btn_get_fit_left(const lv_obj_t *btn) { return lv_cont_get_fit_left(btn); }
static inline lv_fit_t lv_btn_get_fit_right(const lv_obj_t *btn) { return lv_cont_get_fit_right(btn); }
static inline lv_fit_t lv_btn_get_fit_top(const lv_obj_t *btn) { return lv_cont_get_fit_top(btn); }
static inline lv_fit_t lv_btn_get_fit_bottom(const lv_obj_t *btn) { return lv_cont_get_fit_bottom(btn); }

lv_res_t lv_btn_signal(lv_obj_t *btn, lv_signal_t sign, void *param);

LV_C_END
#endif
