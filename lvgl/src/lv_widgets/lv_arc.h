/* Arc: a background arc and an indicator arc showing a value, optionally adjustable by dragging. */
#ifndef LV_ARC_H
#define LV_ARC_H
#include "../lv_core/lv_obj.h"
LV_C_BEGIN

enum { LV_ARC_TYPE_NORMAL, LV_ARC_TYPE_SYMMETRIC, LV_ARC_TYPE_REVERSE };
/* A one-byte type keeps the parameter size the same for C and C++ callers; the values 0 to 2 also
   fit the two-bit type field below. */
typedef uint8_t lv_arc_type_t;

/* State kept for each arc. Angles are unsigned, while the value and its limits are signed, so a
   range such as -50 to 50 can be held. */
typedef struct {
    uint16_t rotation_angle;
    uint16_t arc_angle_start;
    uint16_t arc_angle_end;
    uint16_t bg_angle_start;
    uint16_t bg_angle_end;
    lv_style_list_t style_arc;
    lv_style_list_t style_knob;
    int16_t cur_value;
    int16_t min_value;
    int16_t max_value;
    uint16_t dragging : 1;
    /* Two bits hold 0 to 3, so a larger number would lose its upper bits when stored. */
    uint16_t type : 2;
    uint16_t adjustable : 1;
    uint16_t min_close : 1; /* while dragging: the pointer is nearer the minimum end */
    uint16_t chg_rate;
    uint32_t last_tick;
    /* Signed, unlike the angle fields above, so it can also hold a negative number. */
    int16_t last_angle;
} lv_arc_ext_t;

/* The named parts count from 0 to 2 and _LV_ARC_PART_VIRTUAL_LAST is 3, so a new virtual part
   belongs before it. The end of the real parts is taken from the base object, as the arc declares
   no real parts of its own. */
enum { LV_ARC_PART_BG, LV_ARC_PART_INDIC, LV_ARC_PART_KNOB, _LV_ARC_PART_VIRTUAL_LAST, _LV_ARC_PART_REAL_LAST = _LV_OBJ_PART_REAL_LAST };
typedef uint8_t lv_arc_part_t;

lv_obj_t *lv_arc_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_arc_set_start_angle(lv_obj_t *arc, uint16_t start);
void lv_arc_set_end_angle(lv_obj_t *arc, uint16_t end);
void lv_arc_set_angles(lv_obj_t *arc, uint16_t start, uint16_t end);
void lv_arc_set_bg_start_angle(lv_obj_t *arc, uint16_t start);
void lv_arc_set_bg_end_angle(lv_obj_t *arc, uint16_t end);
void lv_arc_set_bg_angles(lv_obj_t *arc, uint16_t start, uint16_t end);
void lv_arc_set_rotation(lv_obj_t *arc, uint16_t rotation_angle);
void lv_arc_set_type(lv_obj_t *arc, lv_arc_type_t type);
void lv_arc_set_value(lv_obj_t *arc, int16_t value);
void lv_arc_set_range(lv_obj_t *arc, int16_t min, int16_t max);
void lv_arc_set_chg_rate(lv_obj_t *arc, uint16_t threshold);
void lv_arc_set_adjustable(lv_obj_t *arc, bool adjustable);
uint16_t lv_arc_get_angle_start(lv_obj_t *arc);
uint16_t lv_arc_get_angle_end(lv_obj_t *arc);
uint16_t lv_arc_get_bg_angle_start(lv_obj_t *arc);
uint16_t lv_arc_get_bg_angle_end(lv_obj_t *arc);
lv_arc_type_t lv_arc_get_type(const lv_obj_t *arc);
int16_t lv_arc_get_value(const lv_obj_t *arc);
int16_t lv_arc_get_min_value(const lv_obj_t *arc);
int16_t lv_arc_get_max_value(const lv_obj_t *arc);
bool lv_arc_is_dragged(const lv_obj_t *arc);
bool lv_arc_get_adjustable(lv_obj_t *arc);

lv_res_t lv_arc_signal(lv_obj_t *arc, lv_signal_t sign, void *param);

LV_C_END
#endif
