// The settings pages that the menu column of the settings widget kit opens, and the one page
// the kit tells apart.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_setting_record;   // Recording
extern const layout_t layout_wifi_display;     // Wi-Fi (master unit only)
extern const layout_t layout_setting_volume;   // Volume
extern const layout_t layout_setting_storage;  // Storage
extern const layout_t layout_setting_datetime; // Date&Time
extern const layout_t layout_setting_display;  // Display
extern const layout_t layout_setting_etc;      // Others

// Reached from the Volume page; its switch rows draw no separator of the kit.
extern const layout_t layout_setting_volume_vol;

// Pages below the Display and Others pages.
extern const layout_t layout_setting_frame;      // Standby mode
extern const layout_t layout_setting_intercom;   // Intercom / extension number
extern const layout_t layout_setting_language;   // Language
// Built completely, but no screen leads to them: the wallpaper items and the loop-playback time.
extern const layout_t layout_setting_frame_list;
extern const layout_t layout_setting_frame_time;

// Pages the general pages open that are built with the other settings pages.
extern const layout_t layout_setting_password;    // service or security password
extern const layout_t layout_system_info;         // System information
extern const layout_t layout_setting_system_time; // System time
extern const layout_t layout_setting_night_mode;  // Night Mode
extern const layout_t layout_vamo_push_delay;     // cloud push delay
// Where the system time page returns to: 1 calendar, 2 Date and Time page.
void setting_system_time_from_set(int from);

// Shows the stored standby time on the Standby mode page and puts it in force.
void setting_frame_time_refresh(void);

// The Others page: object ids in its scrolling page (the page itself is SETTING_ETC_PAGE_ID on
// the screen): the unlock-time labels are 1 and 2, the door power switches and their ON/OFF
// labels SETTING_ETC_POWER_*_ID + door.
constexpr uint32_t SETTING_ETC_PAGE_ID = 6;
constexpr uint32_t SETTING_ETC_EXTENSION_VALUE_ID = 3;
constexpr uint32_t SETTING_ETC_POWER_SWITCH_ID = 20;
constexpr uint32_t SETTING_ETC_POWER_LABEL_ID = 30;
// The next door unlock time: 1..15 by one, on to 60 by five, then 1 again.
int setting_unlock_time_next(int seconds);
void setting_etc_door1_open_time_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void setting_etc_door2_open_time_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
// Opens the security page, whose Back then returns to the Others page.
void setting_etc_alarm_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
// The System Reset row: the factory-reset dialog (id 4), unless one is open already.
void setting_etc_reset_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
