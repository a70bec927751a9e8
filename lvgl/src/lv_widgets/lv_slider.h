/* Slider: a bar with a knob the user drags. */
#ifndef LV_SLIDER_H
#define LV_SLIDER_H
#include "lv_bar.h"
/* Gives C and C++ callers the slider's interface. Values, range, animation time and symmetry are
   held by the bar and reached through thin inline calls. The slider's record adds the knob style,
   the knob areas and the state of a press or key edit. */
LV_C_BEGIN

enum { LV_SLIDER_TYPE_NORMAL, LV_SLIDER_TYPE_SYMMETRICAL, LV_SLIDER_TYPE_RANGE };
typedef uint8_t lv_slider_type_t;

typedef struct {
    /* Must stay first: bar functions called on a slider read this same record as an lv_bar_ext_t. */
    lv_bar_ext_t bar;
    lv_style_list_t style_knob;
    lv_area_t left_knob_area;
    lv_area_t right_knob_area;
    /* Points into bar of this same record, at cur_value or start_value, so it must not be carried
       over to another slider. */
    int16_t *value_to_set; /* the value the pointer moves: NULL when not pressed */
    uint8_t dragging : 1;
    /* Tells which value the keys step on a range slider: 1 for the left, 0 for the other. */
    uint8_t left_knob_focus : 1;
} lv_slider_ext_t;

enum { LV_SLIDER_PART_BG, LV_SLIDER_PART_INDIC, LV_SLIDER_PART_KNOB };
typedef uint8_t lv_slider_part_t;

lv_obj_t *lv_slider_create(lv_obj_t *par, const lv_obj_t *copy);
static inline void lv_slider_set_value(lv_obj_t *slider, int16_t value, lv_anim_enable_t anim)
{
    lv_bar_set_value(slider, value, anim);
}
static inline void lv_slider_set_left_value(lv_obj_t *slider, int16_t left_value, lv_anim_enable_t anim)
{
    lv_bar_set_start_value(slider, left_value, anim);
}
static inline void lv_slider_set_range(lv_obj_t *slider, int16_t min, int16_t max) { lv_bar_set_range(slider, min, max); }
static inline void lv_slider_set_anim_time(lv_obj_t *slider, uint16_t anim_time) { lv_bar_set_anim_time(slider, anim_time); }
static inline void lv_slider_set_type(lv_obj_t *slider, lv_slider_type_t type)
{
    /* Only the range type is translated; the other two pass as plain numbers, so their values must
       match the bar's. */
    lv_bar_set_type(slider, type == LV_SLIDER_TYPE_RANGE ? (lv_bar_type_t)LV_BAR_TYPE_CUSTOM : type);
}
int16_t lv_slider_get_value(const lv_obj_t *slider);
static inline int16_t lv_slider_get_left_value(const lv_obj_t *slider) { return lv_bar_get_start_value(slider); }
static inline int16_t lv_slider_get_min_value(const lv_obj_t *slider) { return lv_bar_get_min_value(slider); }
static inline int16_t lv_slider_get_max_value(const lv_obj_t *slider) { return lv_bar_get_max_value(slider); }
bool lv_slider_is_dragged(const lv_obj_t *slider);
static inline uint16_t lv_slider_get_anim_time(lv_obj_t *slider) { return lv_bar_get_anim_time(slider); }
static inline lv_slider_type_t lv_slider_get_type(lv_obj_t *slider)
{
    lv_bar_type_t t = lv_bar_get_type(slider);
    return t == LV_BAR_TYPE_CUSTOM ? (lv_slider_type_t)LV_SLIDER_TYPE_RANGE : t;
}
static inline void lv_slider_set_sym(lv_obj_t *slider, bool en) { lv_bar_set_sym(slider, en); }
static inline bool lv_slider_get_sym(lv_obj_t *slider) { return lv_bar_get_sym(slider); }

lv_res_t lv_slider_signal(lv_obj_t *slider, lv_signal_t sign, void *param);

LV_C_END
#endif
