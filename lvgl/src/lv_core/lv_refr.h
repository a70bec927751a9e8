/* Redrawing the invalidated areas of a display in strips of its draw buffer. */
#ifndef LV_REFR_H
#define LV_REFR_H
#include "lv_obj.h"
LV_C_BEGIN

#define LV_REFR_TASK_PRIO LV_TASK_PRIO_MID

void _lv_refr_init(void);
void lv_refr_now(lv_disp_t *disp);
void _lv_inv_area(lv_disp_t *disp, const lv_area_t *area_p);
lv_disp_t *_lv_refr_get_disp_refreshing(void);
void _lv_refr_set_disp_refreshing(lv_disp_t *disp);
void _lv_disp_refr_task(lv_task_t *task);

LV_C_END
#endif
