/*
 * Keeps the list of input devices and reads them through their driver callbacks.
 * _lv_indev_hal_init has to run first, because registering and walking both use the list it sets
 * up. A driver struct is filled with defaults, adjusted by the caller and then registered, which
 * copies it into a list node and creates the task that polls the device.
 */
#include "lv_hal_indev.h"

#include <cstring>

#include "../lv_core/lv_indev.h"
#include "../lv_misc/lv_mem.h"

namespace {
lv_ll_t indev_ll;
}

void _lv_indev_hal_init(void) { _lv_ll_init(&indev_ll, sizeof(lv_indev_t)); }

void lv_indev_drv_init(lv_indev_drv_t *drv)
{
    std::memset(drv, 0, sizeof(*drv));
    drv->type = LV_INDEV_TYPE_NONE;
    drv->drag_limit = LV_INDEV_DEF_DRAG_LIMIT;
    drv->drag_throw = LV_INDEV_DEF_DRAG_THROW;
    drv->long_press_time = LV_INDEV_DEF_LONG_PRESS_TIME;
    drv->long_press_rep_time = LV_INDEV_DEF_LONG_PRESS_REP_TIME;
    drv->gesture_limit = LV_INDEV_DEF_GESTURE_LIMIT;
    drv->gesture_min_velocity = LV_INDEV_DEF_GESTURE_MIN_VELOCITY;
}

lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver)
{
    if (driver->disp == nullptr)
        driver->disp = lv_disp_get_default();
    // Leaving before the insert keeps the list unchanged when there is no display to attach to.
    if (driver->disp == nullptr)
        return nullptr;
    auto *indev = static_cast<lv_indev_t *>(_lv_ll_ins_head(&indev_ll));
    if (indev == nullptr)
        return nullptr;
    // Clears the run-time state too, which the driver copy below doesn't cover.
    std::memset(indev, 0, sizeof(*indev));
    indev->driver = *driver;
    indev->driver.read_task = lv_task_create(_lv_indev_read_task, LV_INDEV_DEF_READ_PERIOD, LV_TASK_PRIO_HIGH, indev);
    // The node's copy was made before the task existed, so the caller's struct is given the task
    // separately.
    driver->read_task = indev->driver.read_task;
    return indev;
}

void lv_indev_drv_update(lv_indev_t *indev, lv_indev_drv_t *new_drv)
{
    // Saved because the struct copy overwrites read_task; without this the device would lose hold
    // of its running task.
    lv_task_t *t = indev->driver.read_task;
    indev->driver = *new_drv;
    indev->driver.read_task = t;
}

lv_indev_t *lv_indev_get_next(lv_indev_t *indev)
{
    // NULL asks for the head, so a loop can start with NULL and pass back each result.
    if (indev == nullptr)
        return static_cast<lv_indev_t *>(_lv_ll_get_head(&indev_ll));
    return static_cast<lv_indev_t *>(_lv_ll_get_next(&indev_ll, indev));
}

bool _lv_indev_read(lv_indev_t *indev, lv_indev_data_t *data)
{
    // Zero equals LV_INDEV_STATE_REL, so a driver that writes no state reports a release. The last
    // point or key is then preset, so a callback may leave it alone when it has nothing new.
    std::memset(data, 0, sizeof(*data));
    if (indev->driver.type == LV_INDEV_TYPE_POINTER)
        data->point = indev->proc.pointer.act_point;
    else if (indev->driver.type == LV_INDEV_TYPE_KEYPAD)
        data->key = indev->proc.keypad.last_key;
    else if (indev->driver.type == LV_INDEV_TYPE_ENCODER)
        data->key = LV_KEY_ENTER; /* the encoder's button, unless the driver says otherwise */
    if (indev->driver.read_cb == nullptr)
        return false;
    return indev->driver.read_cb(&indev->driver, data);
}
