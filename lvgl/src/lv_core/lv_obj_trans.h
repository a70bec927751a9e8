/* Style transitions on state changes (internal to the object module). */
#ifndef LV_OBJ_TRANS_H
#define LV_OBJ_TRANS_H
#include "lv_obj.h"
LV_C_BEGIN

void _lv_obj_trans_init(void);
/* Starts the transitions the new state's styles ask for; call before the state changes. */
void _lv_obj_trans_start(lv_obj_t *obj, lv_state_t prev_state, lv_state_t new_state);
/* Stops the transitions of a part (0xFF: every part) without finishing them. */
void _lv_obj_trans_del(lv_obj_t *obj, uint8_t part);
/* Jumps the part's transitions to their end. */
void _lv_obj_trans_finish(lv_obj_t *obj, uint8_t part);

LV_C_END
#endif
