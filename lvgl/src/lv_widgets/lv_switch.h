/* Switch: a two-state bar with a knob, toggled by a click. */
#ifndef LV_SWITCH_H
#define LV_SWITCH_H
#include "lv_bar.h"
/* Gives C and C++ callers the switch's interface; the on/off state is the bar's value, so the
   record adds only a knob style. */
LV_C_BEGIN

typedef struct {
    /* Must stay first, because bar functions called on a switch use this record too. */
    lv_bar_ext_t bar;
    lv_style_list_t style_knob;
} lv_switch_ext_t;

enum { LV_SWITCH_PART_BG, LV_SWITCH_PART_INDIC, LV_SWITCH_PART_KNOB, _LV_SWITCH_PART_VIRTUAL_LAST };
typedef uint8_t lv_switch_part_t;

lv_obj_t *lv_switch_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_switch_on(lv_obj_t *sw, lv_anim_enable_t anim);
void lv_switch_off(lv_obj_t *sw, lv_anim_enable_t anim);
/* Returns the state after the change, true for on. */
bool lv_switch_toggle(lv_obj_t *sw, lv_anim_enable_t anim);
static inline void lv_switch_set_anim_time(lv_obj_t *sw, uint16_t anim_time) { lv_bar_set_anim_time(sw, anim_time); }
static inline bool lv_switch_get_state(const lv_obj_t *sw) { return lv_bar_get_value(sw) == 1; }
static inline uint16_t lv_switch_get_anim_time(const lv_obj_t *sw) { return lv_bar_get_anim_time(sw); }

lv_res_t lv_switch_signal(lv_obj_t *sw, lv_signal_t sign, void *param);

LV_C_END
#endif
