/* Processing of input devices: hit search, press/release events, drag, gestures. */
#ifndef LV_INDEV_H
#define LV_INDEV_H
#include "lv_obj.h"
#include "lv_group.h"
/* Declares the calls that set up, configure and query input devices, and the read task that serves
   them. The functions without a device argument, such as lv_indev_get_act and
   lv_indev_get_obj_act, ask about the device being processed at that moment. lv_event_send_func in
   lv_obj.cpp uses lv_indev_get_act this way and checks the result for null before using the
   driver's feedback callback. */
LV_C_BEGIN

void _lv_indev_init(void);
void _lv_indev_read_task(lv_task_t *task);
lv_indev_t *lv_indev_get_act(void);
lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev);
void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj);
void lv_indev_reset_long_press(lv_indev_t *indev);
void lv_indev_enable(lv_indev_t *indev, bool en);
void lv_indev_set_cursor(lv_indev_t *indev, lv_obj_t *cur_obj);
void lv_indev_set_group(lv_indev_t *indev, lv_group_t *group);
void lv_indev_set_button_points(lv_indev_t *indev, const lv_point_t points[]);
void lv_indev_get_point(const lv_indev_t *indev, lv_point_t *point);
lv_gesture_dir_t lv_indev_get_gesture_dir(const lv_indev_t *indev);
uint32_t lv_indev_get_key(const lv_indev_t *indev);
bool lv_indev_is_dragging(const lv_indev_t *indev);
void lv_indev_get_vect(const lv_indev_t *indev, lv_point_t *point);
lv_res_t lv_indev_finish_drag(lv_indev_t *indev);
void lv_indev_wait_release(lv_indev_t *indev);
lv_obj_t *lv_indev_get_obj_act(void);
lv_obj_t *lv_indev_search_obj(lv_obj_t *obj, lv_point_t *point);
lv_task_t *lv_indev_get_read_task(lv_disp_t *indev);

LV_C_END
#endif
