/* Spinner: an arc whose indicator turns round for ever. */
#ifndef LV_SPINNER_H
#define LV_SPINNER_H
#include "../lv_misc/lv_anim.h"
#include "lv_arc.h"
/* Gives C and C++ callers the spinner's interface, defaults and record. The record extends the
   arc's with the length, turn time, type and direction from which the animations are set up. */
LV_C_BEGIN

#define LV_SPINNER_DEF_ARC_LENGTH 60
#define LV_SPINNER_DEF_SPIN_TIME 1000
#define LV_SPINNER_DEF_ANIM LV_SPINNER_TYPE_SPINNING_ARC

enum { LV_SPINNER_TYPE_SPINNING_ARC, LV_SPINNER_TYPE_FILLSPIN_ARC, LV_SPINNER_TYPE_CONSTANT_ARC };
typedef uint8_t lv_spinner_type_t;
enum { LV_SPINNER_DIR_FORWARD, LV_SPINNER_DIR_BACKWARD };
typedef uint8_t lv_spinner_dir_t;

typedef struct {
    /* Must stay first, since arc functions called on a spinner use this record too. */
    lv_arc_ext_t arc;
    lv_anim_value_t arc_length;
    /* Duration of one turn in milliseconds, at most 65535 in this field. */
    uint16_t time;
    /* Two bits hold 0 to 3, which is why the setter masks its argument. */
    lv_spinner_type_t anim_type : 2;
    lv_spinner_dir_t anim_dir : 1;
} lv_spinner_ext_t;

enum { LV_SPINNER_PART_BG = LV_ARC_PART_BG, LV_SPINNER_PART_INDIC = LV_ARC_PART_INDIC, _LV_SPINNER_PART_VIRTUAL_LAST };

lv_obj_t *lv_spinner_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_spinner_set_arc_length(lv_obj_t *spinner, lv_anim_value_t deg);
void lv_spinner_set_spin_time(lv_obj_t *spinner, uint16_t time);
void lv_spinner_set_type(lv_obj_t *spinner, lv_spinner_type_t type);
void lv_spinner_set_dir(lv_obj_t *spinner, lv_spinner_dir_t dir);
lv_anim_value_t lv_spinner_get_arc_length(const lv_obj_t *spinner);
uint16_t lv_spinner_get_spin_time(const lv_obj_t *spinner);
lv_spinner_type_t lv_spinner_get_type(lv_obj_t *spinner);
lv_spinner_dir_t lv_spinner_get_dir(lv_obj_t *spinner);
void lv_spinner_anim_cb(void *ptr, lv_anim_value_t val);

lv_res_t lv_spinner_signal(lv_obj_t *spinner, lv_signal_t sign, void *param);

LV_C_END
#endif
