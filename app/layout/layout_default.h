// Default event handlers: what the GUI thread does with door calls, alarm inputs, the monitor
// key and the phone app's cloud commands while no screen has put its own handlers in place.
// Also the shared call state (monitor state, phone-app view and talk flags), the ring
// callbacks that drive the amplifiers, the per-input picture values, the cloud channel report
// and two small widgets every screen uses: the toast message and the loading box.
#pragma once

#include <cstdint>

struct _lv_obj_t;
struct _lv_task_t;

// ---- call state ------------------------------------------------------------------------------

enum monitor_state_e {
    MONITOR_STATE_IDLE = 0,
    MONITOR_STATE_DOOR = 1,      // door monitoring
    MONITOR_STATE_CCTV = 2,      // CCTV monitoring
    MONITOR_STATE_RINGING = 3,   // door call ringing
    MONITOR_STATE_TALKING = 4,   // door call answered
    MONITOR_STATE_BUS_ADJUST = 5,  // a door picture adjusted after a bus monitor reply
};

void monitor_state_set(int state);
int monitor_state_get(void);
// Back to the start state: idle, no phone app, no task handles (after the GUI library was
// started afresh, as tests do).
void layout_default_reset(void);
// The phone app's live view and talk flags (read by other threads without a lock).
uint8_t vamo_pview_state_get(void);
uint8_t vamo_talk_state_get(void);

// ---- cloud commands (code in a of GUI event 6, argument in b) ------------------------------

enum vamo_event_cmd_e {
    vamo_event_cmd_video_start = 0,
    vamo_event_cmd_video_stop = 1,
    vamo_event_cmd_audio_start = 2,
    vamo_event_cmd_report_channel = 3,
    vamo_event_updata_mode = 4,
    vamo_event_cmd_ch_channge = 5,
    vamo_event_cmd_motion_enable = 6,
    vamo_event_cmd_scene_mode = 7,
    vamo_event_cmd_leave_home = 8,
    vamo_event_cmd_at_home = 9,
    vamo_event_cmd_sleep = 10,
    vamo_event_cmd_gate_open = 11,
    vamo_event_cmd_door_open = 12,
    vamo_event_cmd_audio_stop = 13,
};

// The GUI event 6 handler; 1 for every code (unknown codes are ignored).
int vamo_event_cmd_dispatch(int type, int arg);
// Store, save and report a home mode; redraw the home screen's mode button when it is shown.
// 0 when the home screen is shown and its mode button cannot be found, else 1.
int vamo_event_cmd_at_mode(void);
int vamo_event_cmd_leave_mode(void);
int vamo_event_cmd_sleep_mode(void);
// Reports the channel list (names, valid flags, current input) to the cloud.
void layout_monitor_report_vaild_channel(void);

// GUI task of the cloud commands (exposed for the tests that drive it).
void vamo_pview_keepalive_task(struct _lv_task_t *task);
// The cloud's parts of the gate and door releases (unlock_release.h): the log line and the
// report, once the relay went off.
void vamo_event_cmd_gate_close_delay(void);
void vamo_door_close_delay_task(void);
constexpr uint32_t VAMO_PVIEW_KEEPALIVE_MS = 30000;

// ---- default GUI event handlers (GUI thread) -----------------------------------------------

int layout_door1_call_default(void);
int layout_door2_call_default(void);
int layout_alarm1_trigger_default(void);
int layout_alarm2_trigger_default(void);
int layout_button_monitor_default(void);
// The press hook of the screen manager: the key tone.
void layout_press_tone_default(struct _lv_obj_t *obj, int event);

// The one-shot door ring timer: runs (ring_time + 4) s after an at-home door call rang.
void door_ring_timer_task(struct _lv_task_t *task);
// The timer while it runs, else NULL.
struct _lv_task_t *door_ring_timer_get(void);
constexpr int DOOR_RING_EXTRA_S = 4;

// ---- ring callbacks (run in the ring-tone player's thread; GPIO lines only) ----------------

void keytone_start_cb(int index);
void keytone_end_cb(int index);
void door_ring_start_cb(int index);
void door_ring_end_cb(int index);
void intercom_ring_start_cb(int index);
void intercom_ring_end_cb(int index);

// ---- picture values of the current input ---------------------------------------------------

int monitor_display_bright_vol_get(void);
int monitor_display_cont_vol_get(void);
int monitor_display_color_vol_get(void);
void monitor_display_bright_vol_set(int value);
void monitor_display_cont_vol_set(int value);
void monitor_display_color_vol_set(int value);

// ---- widgets ---------------------------------------------------------------------------------

enum toast_icon_e { TOAST_ICON_OK = 0, TOAST_ICON_INFO = 1, TOAST_ICON_ERROR = 2 };
constexpr uint32_t TOAST_HOLD_MS = 2000;
constexpr uint32_t TOAST_SHRINK_MS = 300;

// A transient message box on the active screen: shown for 2 s, then shrunk to nothing `repeat`
// times (0 and 1 both mean once) and deleted. position moves it down by tenths of the screen.
int toast_message(const char *text, int icon, int repeat, int position);
// The same, giving the toast's text label, for a text that changes while it shows.
struct _lv_obj_t *toast_message_label(const char *text, int icon, int repeat, int position);
// Hides the toast whose text label this is before its time (it is deleted at its end as ever).
void toast_message_hide(struct _lv_obj_t *label);
// A modal busy box over the whole screen: a dimming layer on the active screen holding the box.
// A non-zero id is given to the box and to its layer, so that the caller finds the layer on the
// active screen (deleting it removes the box too) and the box inside it.
int loading_message(const char *text, uint32_t id);
