/* Checkbox: a checkable button holding a bullet and a label. */
#ifndef LV_CHECKBOX_H
#define LV_CHECKBOX_H
#include "lv_btn.h"
#include "lv_label.h"
/* Declares the checkbox interface, where state queries go straight to the underlying button and
   text calls go to the label. */
LV_C_BEGIN

typedef struct {
    /* Stays first so that button code can use the same data pointer. */
    lv_btn_ext_t bg_btn;
    /* Child object of the checkbox; null until create has made it and after cleanup. */
    lv_obj_t *bullet;
    lv_obj_t *label;
} lv_checkbox_ext_t;

enum {
    LV_CHECKBOX_PART_BG = LV_BTN_PART_MAIN,
    _LV_CHECKBOX_PART_VIRTUAL_LAST,
    /* Numbering continues after the button's last real part, so a bullet request can't be mistaken
       for one of the button's parts. */
    LV_CHECKBOX_PART_BULLET = _LV_BTN_PART_REAL_LAST,
    _LV_CHECKBOX_PART_REAL_LAST,
};
typedef uint8_t lv_checkbox_part_t;

lv_obj_t *lv_checkbox_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_checkbox_set_text(lv_obj_t *cb, const char *txt);
void lv_checkbox_set_text_static(lv_obj_t *cb, const char *txt);
void lv_checkbox_set_checked(lv_obj_t *cb, bool checked);
void lv_checkbox_set_disabled(lv_obj_t *cb);
void lv_checkbox_set_state(lv_obj_t *cb, lv_btn_state_t state);
const char *lv_checkbox_get_text(const lv_obj_t *cb);
static inline bool lv_checkbox_is_checked(const lv_obj_t *cb) { return lv_btn_get_state(cb) != LV_BTN_STATE_RELEASED; }
static inline bool lv_checkbox_is_inactive(const lv_obj_t *cb) { return lv_btn_get_state(cb) == LV_BTN_STATE_DISABLED; }
static inline lv_btn_state_t lv_checkbox_get_state(const lv_obj_t *cb) { return lv_btn_get_state(cb); }
static inline void lv_checkbox_set_static_text(lv_obj_t *cb, const char *txt) { lv_checkbox_set_text_static(cb, txt); }

lv_res_t lv_checkbox_signal(lv_obj_t *cb, lv_signal_t sign, void *param);

LV_C_END
#endif
