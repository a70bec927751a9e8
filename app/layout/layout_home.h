// The home screen: clock and date, weather, the five main buttons, the house-mode button and
// the top bar. Its wallpaper routine and clock widgets serve other screens too.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;

extern const layout_t layout_home;

void layout_home_enter(void);
void layout_home_quit(void);

// Object ids on the home screen.
enum home_obj_id_e {
    HOME_OBJ_HOUR = 1,
    HOME_OBJ_MINUTE = 2,
    HOME_OBJ_COLON = 3,
    HOME_OBJ_DATE = 4,
    HOME_OBJ_NEW_MEDIA = 5,
    HOME_OBJ_BUSY_MONITOR = 6,
    HOME_OBJ_BUSY_CCTV = 7,
    HOME_OBJ_BUSY_INTERCOM = 8,
    HOME_OBJ_BUSY_PLAYBACK = 9,
    HOME_OBJ_BTN_MONITOR = 10,
    HOME_OBJ_BTN_CCTV = 11,
    HOME_OBJ_BTN_INTERCOM = 12,
    HOME_OBJ_BTN_PLAYBACK = 13,
    HOME_OBJ_BTN_UNLOCK = 14,
    HOME_OBJ_BTN_MODE = 15,
    HOME_OBJ_APP_BANNER = 16,
    HOME_OBJ_WIFI = 17,
    HOME_OBJ_SDCARD = 18,
    HOME_OBJ_SECURITY = 19,
    HOME_OBJ_WEATHER_ICON = 20,
    HOME_OBJ_TEMPERATURE = 21,
    HOME_OBJ_PRESSURE = 24,
    HOME_OBJ_PM25 = 26,
};

// The wallpaper of most screens on the active screen; 1.
int home_bg_display(void);

// Draws the house-mode button (icon, caption, colour) for the stored home mode.
void home_mode_btn_display(struct _lv_obj_t *btn);
// The id of the house-mode button on the home screen (15).
int home_mode_btn_id(void);

// Clock and date widgets (also on the photo frame): created on the parent with their ids,
// updated from the local time by finding them there again.
void home_clock_create(struct _lv_obj_t *parent);
void home_date_label_create(struct _lv_obj_t *parent);
void home_clock_update(struct _lv_obj_t *parent);
void home_date_update(struct _lv_obj_t *parent);

// The date line of a language index for a local time; 0 (buffer untouched) for an index
// without a format.
int home_date_text_format(char *buf, int size, int language, int year, int month, int day, int weekday);

// Click actions.
void home_monitor_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_CCTV_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_inter_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_playback_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_gate_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_mode_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_setting_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_security_icon_btn_fun_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_sdcard_icon_btn_fun_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_wifi_icon_btn_fun_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void home_date_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);

// The SD-card event handler while home is shown.
int home_sdcard_event(void);

// Redraws the busy badges and the click state of the main buttons from the bus's busy flag.
void home_busy_icon_display(void);
// Shows the new-media badge while unviewed items exist.
void home_new_media_badge_display(void);
