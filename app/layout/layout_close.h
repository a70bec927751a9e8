// The standby screen record, and the two screens shown when nobody uses the unit: the photo
// frame (the lock-screen wallpaper with a large clock) and the cleaning screen.
#pragma once

#include <cstdint>

#include "gui/layout.h"
#include "lvgl/src/lv_draw/lv_img_rom.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_close;
extern const layout_t layout_frame_show;
extern const layout_t layout_cleaning;

// ---- standby screen --------------------------------------------------------------------------

void layout_close_enter(void);
void layout_close_quit(void);
// The handler of GUI event 4 while the standby screen watches.
int layout_close_sdcard_event(void);
void layout_close_wake_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);

// Object ids of the status bar shown while the standby screen watches a camera.
enum close_obj_id_e {
    CLOSE_OBJ_STATUS_BAR = 0,  // on the screen
    CLOSE_OBJ_RECORD = 0,      // inside the bar from here on
    CLOSE_OBJ_CAMERA = 1,
    CLOSE_OBJ_TIME = 2,
    CLOSE_OBJ_COUNTDOWN = 3,
    CLOSE_OBJ_SDCARD = 4,
};
constexpr int CLOSE_STATUS_BAR_H = 93;
constexpr uint32_t MOTION_BUSY_CHECK_MS = 5000;
constexpr uint32_t MOTION_TIMER_WAIT_MS = 1000;
constexpr uint32_t MOTION_CHECK_MS = 200;
constexpr uint32_t MOTION_DISPLAY_MS = 1000;
constexpr uint32_t MOTION_REARM_MS = 3000;
constexpr uint64_t MOTION_WATCH_MAX_MS = 3600000;  // a watch without motion ends after an hour
constexpr int32_t MOTION_COUNTDOWN_S = 10;         // seconds of live video after a motion
constexpr uint8_t MOTION_CLIP_REASON = 3;
constexpr uint8_t MOTION_SNAPSHOT_CLOUD = 0x40;    // picture to the cloud only
constexpr uint8_t MOTION_SNAPSHOT_STORED = 0x43;   // picture stored and sent to the cloud

// The tasks of the motion watch (exposed for the tests that drive them).
void motion_device_is_busy_check_task(struct _lv_task_t *task);
void motion_timer_wait_task(struct _lv_task_t *task);
void motion_detection_check_task(struct _lv_task_t *task);
void motion_detected_display_task(struct _lv_task_t *task);
void motion_rearm_task(struct _lv_task_t *task);
// Whether the motion timer lets the watch run now.
bool motion_timer_active(void);
// Shows the countdown and counts it down while live video is ready; the value it showed.
int layout_motion_timeout_label_display(void);

// ---- photo frame -----------------------------------------------------------------------------

void layout_frame_show_enter(void);
void layout_frame_show_quit(void);
void layout_frame_show_wake_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_frame_show_close_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);

// The weather icon of a condition code of the cloud's weather record, the same on the photo
// frame and the home screen: codes 19, 120, 146 cloudy; the rain group rainy; the snow group
// snowy; any other code sunny.
const rom_img_dsc_t *weather_icon_of(int condition);

enum frame_obj_id_e {
    FRAME_OBJ_CLOSE = 1,
    FRAME_OBJ_HOUR = 6,
    FRAME_OBJ_MINUTE = 7,
    FRAME_OBJ_COLON = 8,
    FRAME_OBJ_DATE = 9,
    FRAME_OBJ_WEATHER_ICON = 15,
    FRAME_OBJ_TEMPERATURE = 16,
    FRAME_OBJ_PRESSURE = 17,
    FRAME_OBJ_PM25 = 18,
};

// Whether a time of day (minutes since midnight) lies inside the night window from start to
// end (minutes); both ends are outside, a window may run across midnight.
bool frame_show_night_window(int cur, int start, int end);

// ---- cleaning screen -------------------------------------------------------------------------

void layout_cleaning_enter(void);
void layout_cleaning_quit(void);
void layout_cleaning_back_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_cleaning_countdown_task(struct _lv_task_t *task);
constexpr int CLEANING_COUNTDOWN_S = 30;
