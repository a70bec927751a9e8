// The monitor screen: live video of a door station or camera.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_monitor;

void layout_monitor_enter(void);
void layout_monitor_quit(void);

// 1 while this unit talks with the door (read by other threads without a lock).
uint8_t monitor_talk_state_get(void);

// Object ids on the monitor screen.
enum monitor_obj_id_e {
    MONITOR_OBJ_TOP_BAR = 1,
    MONITOR_OBJ_CHANNEL = 2,
    MONITOR_OBJ_TIME = 3,
    MONITOR_OBJ_COUNTDOWN = 5,
    MONITOR_OBJ_BTN_ANSWER = 6,
    MONITOR_OBJ_BTN_BACK = 7,
    MONITOR_OBJ_BTN_UNLOCK = 8,
    MONITOR_OBJ_BTN_GATE = 9,
    MONITOR_OBJ_BTN_RECORD = 12,
    MONITOR_OBJ_BTN_PHOTO = 13,
    MONITOR_OBJ_BTN_SWITCH_CCTV = 14,
    MONITOR_OBJ_BTN_SWITCH_DOOR = 15,
    MONITOR_OBJ_UNLOCK_ICON = 16,
    MONITOR_OBJ_BOTTOM_BAR = 17,
    MONITOR_OBJ_SDCARD = 26,
    MONITOR_OBJ_ADJUST_PANEL = 29,
    MONITOR_OBJ_BTN_ADJUST = 30,
    MONITOR_OBJ_SLIDER_RING = 31,
    MONITOR_OBJ_SLIDER_TALK = 33,
    MONITOR_OBJ_SLIDER_BRIGHT = 35,
    MONITOR_OBJ_SLIDER_COLOR = 37,
    MONITOR_OBJ_SLIDER_CONT = 39,
    MONITOR_OBJ_BTN_ADJUST_RESET = 41,
    MONITOR_OBJ_APP_BANNER = 42,
    MONITOR_OBJ_REC_LABEL = 43,
};

// Seconds of the countdown when no ring time applies.
constexpr int MONITOR_COUNTDOWN_S = 60;
// Presses of either unlock button closer together than this are one press.
constexpr uint64_t MONITOR_UNLOCK_FILTER_MS = 3000;
constexpr uint32_t MONITOR_UNLOCK_ICON_MS = 3000;
constexpr uint32_t MONITOR_KEEPALIVE_MS = 30000;
// Capture flags of a photo or clip.
constexpr uint8_t MONITOR_CAPTURE_USER = 1;
constexpr uint8_t MONITOR_CAPTURE_DOOR_CALL = 2;
constexpr uint8_t MONITOR_CAPTURE_DOORBELL = 16;
// A door-call photo is taken this long after the picture shows.
constexpr uint32_t MONITOR_CALL_PHOTO_WAIT_MS = 3000;

// The circular image button of the monitor screens: a #404040 disc (#399535 while pressed)
// holding a picture of its size, normal and on-state (checked) pictures; id 0 keeps the
// creation value. parent NULL = the active screen.
struct _lv_obj_t *layout_circle_img_btn_create(struct _lv_obj_t *parent, int x, int y, int w, int h,
                                               const char *caption, const layout_btn_cb_t *action,
                                               const void *img_normal, const void *img_on, uint32_t id);
// Puts a circular button (and its picture) in or out of its on-state.
void layout_circle_img_btn_on_set(struct _lv_obj_t *btn, bool on);

// Input switches: obj = the pressed button, or NULL from a bus handler; pressed = nonzero when
// pressed on the screen, 0 from a bus handler.
void layout_monitor_door_swap_btn_up(struct _lv_obj_t *obj);
void layout_monitor_cctv_swap_btn_up(int pressed);

// Sets the countdown seconds.
void layout_montior_timeout_reset(int seconds);

// Event handlers of the screen.
int layout_monitor_door1_call_func(void);
int layout_monitor_door2_call_func(void);
int layout_monitor_button_1_func(void);
int layout_monitor_button_3_func(void);
int layout_monitor_button_4_func(void);
void layout_monitor_press_func(struct _lv_obj_t *obj, int event);
void layout_monitor_screen_click(struct _lv_obj_t *obj, int event, uint32_t mask);

// Click actions.
void layout_monitor_answer_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_lock_normal_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_lock_indoor_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_back_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);

// Tasks.
void layout_monitor_clock_task(struct _lv_task_t *task);
// The screen's parts of the door and gate releases (unlock_release.h), run after the relay went
// off, whichever screen is shown then.
void layout_monitor_close_door_task(void);
void layout_monitor_close_gate_task(void);

// ---- capture and picture panel -------------------------------------------------------------

void layout_monitor_photo_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_record_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_adjust_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_adjust_reset_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_slider_event(struct _lv_obj_t *obj, int event);

// Starts a photo: the result of record_jpeg_start (1 started, 0 refused).
int layout_monitor_snap_process(uint8_t flags);
void layout_monitor_record_toggle(uint8_t flags);
void button_monitor_record_refresh(void);
void layout_monitor_adjust_cont_hide(bool hide);
void adjust_param_reget(void);
int layout_monitor_sdcard_event(void);

void layout_monitor_mjpeg_snap_task(struct _lv_task_t *task);
void monitor_call_snap_delay_task(struct _lv_task_t *task);
void monitor_call_record_delay_task(struct _lv_task_t *task);
