// The always-monitoring tour: the enabled inputs one after another full screen, a set number of
// seconds each, every segment recorded (a clip on the SD card, else a photo). Entered from the
// Always monitoring dialog of the Recording page.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_always_monitor;

void layout_always_monitor_enter(void);
void layout_always_monitor_quit(void);

// Object ids: on the screen the top bar, pause and record buttons; in the top bar the rest.
enum always_monitor_obj_id_e {
    ALWAYS_MONITOR_OBJ_TOP_BAR = 0,
    ALWAYS_MONITOR_OBJ_PAUSE = 1,
    ALWAYS_MONITOR_OBJ_RECORD = 2,
    ALWAYS_MONITOR_OBJ_BACK = 0,       // in the top bar
    ALWAYS_MONITOR_OBJ_CHANNEL = 1,    // in the top bar
    ALWAYS_MONITOR_OBJ_TIME = 2,       // in the top bar
    ALWAYS_MONITOR_OBJ_AUTO_REC = 4,   // in the top bar
    ALWAYS_MONITOR_OBJ_SD = 5,         // in the top bar
    ALWAYS_MONITOR_OBJ_COUNTDOWN = 6,  // in the top bar
};
constexpr uint8_t ALWAYS_MONITOR_CAPTURE_FLAG = 4;
constexpr int ALWAYS_MONITOR_PERIOD_DEFAULT_S = 10;

// Seconds per input (10, 30 or 60), set by the dialog before it switches here.
void always_monitor_period_set(int seconds);
int always_monitor_period_get(void);
// Selects the next input of the tour (or keeps the paused one), opens it, drives the door lines.
void always_record_channel_get(void);
// 1 while the tour moves on at every period, 0 while paused.
int always_monitor_tour_running_get(void);

// Click actions and the SD-card handler.
void layout_always_monitor_back_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_always_monitor_tour_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_always_monitor_record_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
int layout_always_monitor_sdcard_event(void);
