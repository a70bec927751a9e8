/* Input device driver: a read callback and the timing settings. */
#ifndef LV_HAL_INDEV_H
#define LV_HAL_INDEV_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_task.h"
#include "lv_hal_disp.h"
LV_C_BEGIN

struct _lv_obj_t;
struct _lv_group_t;

enum {
    LV_INDEV_TYPE_NONE,
    LV_INDEV_TYPE_POINTER,
    LV_INDEV_TYPE_KEYPAD,
    LV_INDEV_TYPE_BUTTON,
    LV_INDEV_TYPE_ENCODER,
};
typedef uint8_t lv_indev_type_t;

/* Released must stay 0, because _lv_indev_read clears the data record and relies on that as the
   default state. */
enum { LV_INDEV_STATE_REL = 0, LV_INDEV_STATE_PR };
typedef uint8_t lv_indev_state_t;

/* Bit flags: BOTH is HOR | VER (0x1 | 0x2 = 0x3), while ONE is a bit of its own. Together they
   reach at most 0x7, which fits the 3-bit drag_dir field. */
enum {
    LV_DRAG_DIR_HOR = 0x1,
    LV_DRAG_DIR_VER = 0x2,
    LV_DRAG_DIR_BOTH = 0x3,
    LV_DRAG_DIR_ONE = 0x4,
};
typedef uint8_t lv_drag_dir_t;

enum {
    LV_GESTURE_DIR_TOP,
    LV_GESTURE_DIR_BOTTOM,
    LV_GESTURE_DIR_LEFT,
    LV_GESTURE_DIR_RIGHT,
};
typedef uint8_t lv_gesture_dir_t;

/* One record serves all device types; a driver fills in the members that suit its type. */
typedef struct {
    lv_point_t point;
    uint32_t key;
    uint32_t btn_id;
    int16_t enc_diff;
    lv_indev_state_t state;
} lv_indev_data_t;

typedef struct _lv_indev_drv_t {
    lv_indev_type_t type;
    /* The record arrives preset by _lv_indev_read, and the return value is passed straight on to
       that function's caller. */
    bool (*read_cb)(struct _lv_indev_drv_t *indev_drv, lv_indev_data_t *data);
    void (*feedback_cb)(struct _lv_indev_drv_t *, uint8_t);
    lv_indev_drv_user_data_t user_data;
    /* May be left NULL before registering; lv_indev_drv_register then writes the default display
       here, in the caller's struct too. */
    struct _disp_t *disp;
    /* Set by registration and kept across lv_indev_drv_update, so a value put here by hand is
       overwritten. */
    lv_task_t *read_task;
    uint8_t drag_limit;
    uint8_t drag_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    uint16_t long_press_time;
    uint16_t long_press_rep_time;
} lv_indev_drv_t;

/* Run-time state of one input device. */
typedef struct _lv_indev_proc_t {
    lv_indev_state_t state;
    struct {
        /* Also the point that _lv_indev_read offers to the driver as the default for the next
           reading. */
        lv_point_t act_point;
        lv_point_t last_point;
        lv_point_t vect;
        lv_point_t drag_sum;
        lv_point_t drag_throw_vect;
        struct _lv_obj_t *act_obj;
        struct _lv_obj_t *last_obj;
        struct _lv_obj_t *last_pressed;
        lv_gesture_dir_t gesture_dir;
        lv_point_t gesture_sum;
        uint8_t drag_limit_out : 1;
        uint8_t drag_in_prog : 1;
        lv_drag_dir_t drag_dir : 3;
        uint8_t gesture_sent : 1;
    } pointer;
    struct {
        lv_indev_state_t last_state;
        uint32_t last_key;
    } keypad;
    uint32_t pr_timestamp;
    uint32_t longpr_rep_timestamp;
    uint8_t long_pr_sent : 1;
    uint8_t reset_query : 1;
    uint8_t disabled : 1;
    uint8_t wait_until_release : 1;
} _lv_indev_proc_t;

/* Holds its own copy of the driver, so changing the caller's struct after registration has no
   effect until lv_indev_drv_update is called. */
typedef struct _lv_indev_t {
    lv_indev_drv_t driver;
    _lv_indev_proc_t proc;
    struct _lv_obj_t *cursor;
    struct _lv_group_t *group;
    /* Only a pointer is held, so the array must outlive its use by the device. */
    const lv_point_t *btn_points;
} lv_indev_t;

void lv_indev_drv_init(lv_indev_drv_t *driver);
lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver);
void lv_indev_drv_update(lv_indev_t *indev, lv_indev_drv_t *new_drv);
lv_indev_t *lv_indev_get_next(lv_indev_t *indev);
bool _lv_indev_read(lv_indev_t *indev, lv_indev_data_t *data);

void _lv_indev_hal_init(void);

LV_C_END
#endif
