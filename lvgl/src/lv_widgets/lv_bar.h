/* Bar: an indicator showing a value inside a range, optionally animated. */
#ifndef LV_BAR_H
#define LV_BAR_H
#include "../lv_core/lv_obj.h"
#include "../lv_misc/lv_anim.h"
LV_C_BEGIN

#define LV_BAR_ANIM_STATE_START 0
#define LV_BAR_ANIM_STATE_END 256
#define LV_BAR_ANIM_STATE_INV -1
#define LV_BAR_ANIM_STATE_NORM 8

enum { LV_BAR_TYPE_NORMAL, LV_BAR_TYPE_SYMMETRICAL, LV_BAR_TYPE_CUSTOM };
typedef uint8_t lv_bar_type_t;

/* One value's animation: the drawn value moves from anim_start to anim_end. */
typedef struct {
    lv_obj_t *bar;
    lv_anim_value_t anim_start;
    lv_anim_value_t anim_end;
    lv_anim_value_t anim_state;
} lv_bar_anim_t;

typedef struct {
    int16_t cur_value;
    int16_t min_value;
    int16_t max_value;
    int16_t start_value;
    lv_area_t indic_area;
    uint16_t anim_time;
    lv_bar_anim_t cur_value_anim;
    lv_bar_anim_t start_value_anim;
    uint8_t type : 2;
    lv_style_list_t style_indic;
} lv_bar_ext_t;

enum { LV_BAR_PART_BG, LV_BAR_PART_INDIC, _LV_BAR_PART_VIRTUAL_LAST };
typedef uint8_t lv_bar_part_t;

lv_obj_t *lv_bar_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_bar_set_value(lv_obj_t *bar, int16_t value, lv_anim_enable_t anim);
void lv_bar_set_start_value(lv_obj_t *bar, int16_t start_value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t *bar, int16_t min, int16_t max);
void lv_bar_set_type(lv_obj_t *bar, lv_bar_type_t type);
void lv_bar_set_anim_time(lv_obj_t *bar, uint16_t anim_time);
int16_t lv_bar_get_value(const lv_obj_t *bar);
int16_t lv_bar_get_start_value(const lv_obj_t *bar);
int16_t lv_bar_get_min_value(const lv_obj_t *bar);
int16_t lv_bar_get_max_value(const lv_obj_t *bar);
lv_bar_type_t lv_bar_get_type(lv_obj_t *bar);
uint16_t lv_bar_get_anim_time(const lv_obj_t *bar);
static inline void lv_bar_set_sym(lv_obj_t *bar, bool en)
{
    lv_bar_set_type(bar, en ? LV_BAR_TYPE_SYMMETRICAL : LV_BAR_TYPE_NORMAL);
}
static inline bool lv_bar_get_sym(lv_obj_t *bar) { return lv_bar_get_type(bar) == LV_BAR_TYPE_SYMMETRICAL; }

lv_res_t lv_bar_signal(lv_obj_t *bar, lv_signal_t sign, void *param);
/* The drawn values (animation in progress included), for derived widgets. */
int16_t _lv_bar_get_drawn_value(const lv_obj_t *bar);
int16_t _lv_bar_get_drawn_start_value(const lv_obj_t *bar);
/* Draws background and indicator; derived widgets add their own parts afterwards. */
void _lv_bar_draw(lv_obj_t *bar, const lv_area_t *clip);

LV_C_END
#endif
