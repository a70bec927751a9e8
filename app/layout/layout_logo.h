// The logo screen: the first screen of the process. It settles the cloud credentials (from
// flash, from the SD card, or typed on a keypad), then runs the start-up task once, which
// starts the cloud bridge and every device module and shows the first real screen. Leaving it
// arms the GUI watchdog.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_logo;

void layout_logo_enter(void);
void layout_logo_quit(void);

// Creates the start-up task (screen-tagged, 1000 ms) and makes it run at the next pass.
void layout_logo_task_start(void);
void layout_logo_loding_task(struct _lv_task_t *task);

// The serial-number keypad.
constexpr int LOGO_SERIAL_MAX = 5;
constexpr uint32_t LOGO_TEXTAREA_ID = 0;
void layout_logo_keypad_create(struct _lv_obj_t *parent, struct _lv_obj_t *textarea);
void layout_logo_keypad_event_cb(struct _lv_obj_t *obj, int event);
void layout_logo_serial_ok_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_logo_skip_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);

// Plain GUI tasks that live for the rest of the process once the logo screen is left.
constexpr uint32_t WATCH_DOG_FEED_PERIOD_MS = 1000;
constexpr uint32_t CLOCK_DRIFT_PERIOD_MS = 60000;
constexpr int32_t CLOCK_DRIFT_STEP_US = 3000;
void watch_dog_feed_task(struct _lv_task_t *task);
void clock_drift_correct_task(struct _lv_task_t *task);

// The software version printed at the end of the start-up.
constexpr const char *MONITOR_SOFTWARE_VERSION = "VORLAN 10 FHD v.1.0.00025";

// Test seam: asked with each step's name before the start-up task runs it; a step runs when
// the hook returns true (NULL, the default: every step runs).
void layout_logo_step_hook_set(bool (*hook)(const char *step));
