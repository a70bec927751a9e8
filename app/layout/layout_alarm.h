// The alarm screen, the alarm list page and the pending-alarm check.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_alarm;
// The alarm log page ("Emergency Records"), opened from the security page.
extern const layout_t layout_alarm_list;

// Posts the alarm event of a triggered and armed input (master only); non-zero when it posted.
int alarm_trigger_pending_check(void);

// Set while a door call came in during the alarm: the alarm ring keeps playing and entering
// the alarm screen again neither logs nor notifies.
void alarm_door_call_flag_set(uint8_t flag);
uint8_t alarm_door_call_flag_get(void);

// Object ids: on the screen, the main panel and the keypad panel; in the main panel, the
// sensor text, the time label and the End button; in the keypad panel, the code container.
enum alarm_obj_id_e {
    ALARM_OBJ_MAIN = 0,
    ALARM_OBJ_KEYPAD_PANEL = 1,
    ALARM_OBJ_SENSOR_TEXT = 0,
    ALARM_OBJ_TIME = 1,
    ALARM_OBJ_END = 2,
    ALARM_OBJ_CODE = 0,
    ALARM_OBJ_CODE_TITLE = 1,
};

constexpr uint32_t ALARM_RING_TIME_MS = 60000;
constexpr uint32_t ALARM_RECORD_FIRST_MS = 3000;
constexpr uint32_t ALARM_RECORD_CHECK_MS = 1000;
constexpr uint64_t ALARM_CLIP_MS = 10000;

// The input the alarm screen shows (1 or 2; 0 before the first alarm).
int alarm_trigger_sensor_get(void);

// Handlers of GUI events 2 and 3 while the alarm screen is shown.
int layout_alarm_sensor1_trigger_func(void);
int layout_alarm_sensor2_trigger_func(void);

// Actions and tasks of the alarm screen.
void alarm_apple_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void alarm_password_keyboard_up(struct _lv_obj_t *obj, int event);
void alarm_auto_record_task(struct _lv_task_t *task);
void alram_ring_timeout_task(struct _lv_task_t *task);

void layout_alarm_enter(void);
void layout_alarm_quit(void);
void layout_alarm_list_enter(void);
void layout_alarm_list_quit(void);
