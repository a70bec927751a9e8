// The settings record and the alarm log: raw little-endian images of their files.
#pragma once

#include <cstddef>
#include <cstdint>

// Broken-down local time, eleven signed 32-bit words, stored inside both files.
struct date_time_t {
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;      // 1..31
    int32_t month;    // 1..12
    int32_t year;     // full year
    int32_t weekday;  // 1..7, Monday = 1
    int32_t yday;     // 0..365
    int32_t isdst;
    int32_t gmtoff;   // offset from UTC in seconds
    int32_t spare;    // no meaning in a file
};
// Eleven 4-byte words without padding. Both files store this struct raw, so another size would
// shift whatever follows it.
static_assert(sizeof(date_time_t) == 44);

// The settings file "/app/data/user_data.cfg", 304 bytes.
struct user_data_t {
    // The one field whose accepted range goes below zero: -2..1 on load, anything else becomes 0.
    int32_t upgrade_state;
    uint8_t home_mode;
    uint8_t auto_record_mode;
    uint8_t always_monitor_mode;
    uint8_t wifi_enable;
    uint8_t motion_enable;
    uint8_t motion_channel;
    uint8_t motion_record_mode;
    uint8_t motion_sensitivity;
    uint8_t motion_timer_enable;
    uint8_t motion_lcd_on;
    // Fills bytes 14 and 15 (4 + 10 single bytes come before) so that the windows start at 16. The
    // other reserved fields likewise carry their offset in the name.
    uint8_t reserved_14[2];
    date_time_t motion_timer_start;
    date_time_t motion_timer_end;
    uint8_t touch_tone_enable;
    uint8_t ring_mute;
    uint8_t reserved_106[2];
    // The ring indexes run from 1 to 12. A zero left by a shorter file is therefore repaired on
    // load, to 4, 11 and 12 in this order.
    int32_t door1_ring_index;
    int32_t door2_ring_index;
    int32_t intercom_ring_index;
    int32_t ring_time;
    uint8_t melody_enable;
    uint8_t reserved_125[3];
    int32_t ring_volume;
    int32_t talk_volume;
    int32_t intercom_ring_volume;
    int32_t intercom_talk_volume;
    int32_t standby_time_level;
    uint8_t standby_wallpaper;
    uint8_t reserved_149[3];
    int32_t brightness;
    uint8_t loop_playback_mode;
    uint8_t reserved_157[3];
    int32_t loop_playback_start;
    int32_t loop_playback_end;
    uint8_t night_mode_enable;
    uint8_t reserved_169[3];
    int32_t night_mode_start;
    int32_t night_mode_end;
    int32_t wallpaper_items;
    uint8_t background_image;
    uint8_t reserved_185[3];
    int32_t picture_adjust[4][3];  // {brightness, contrast, colour} of Door1, Door2, CCTV1, CCTV2
    // Accepts 0..6 on load, while the other three inputs accept 0..7.
    int32_t door1_video_format;
    int32_t door2_video_format;
    int32_t cctv1_video_format;
    int32_t cctv2_video_format;
    int32_t locked_video_format[4];
    uint8_t language;
    uint8_t intercom_enable;
    // The bus receive thread reads this too, so write it through user_data_unit_id_set, which
    // takes the lock.
    uint8_t unit_id;
    uint8_t door1_unlock_time;
    uint8_t door2_unlock_time;
    // Four digits and a terminator. The load check repairs each bad digit alone from the same
    // place of the default: "12x4" becomes "1244".
    char service_password[5];
    char security_password[5];
    // Valid are 0..25 and the steps 30, 45 and 60; 27, for example, is reset to 0 on load.
    uint8_t push_delay;
    uint8_t push_enable;
    uint8_t alarm_auto_record;
    uint8_t alarm1_armed;
    uint8_t alarm1_triggered;
    uint8_t alarm2_armed;
    uint8_t alarm2_triggered;
    uint8_t reserved_290;
    uint8_t user_ring_enable;
    int32_t door1_user_ring;
    int32_t door2_user_ring;
    uint8_t nobody_home_reminder;
    uint8_t door1_power_mode;
    uint8_t door2_power_mode;
    uint8_t reserved_303;
};
static_assert(sizeof(user_data_t) == 304);
// The offsets are pinned as well as the size, since two swapped fields could keep 304 bytes and
// still misread every saved file.
static_assert(offsetof(user_data_t, motion_timer_start) == 16);
static_assert(offsetof(user_data_t, touch_tone_enable) == 104);
static_assert(offsetof(user_data_t, door1_ring_index) == 108);
static_assert(offsetof(user_data_t, melody_enable) == 124);
static_assert(offsetof(user_data_t, standby_wallpaper) == 148);
static_assert(offsetof(user_data_t, brightness) == 152);
static_assert(offsetof(user_data_t, night_mode_enable) == 168);
static_assert(offsetof(user_data_t, wallpaper_items) == 180);
static_assert(offsetof(user_data_t, background_image) == 184);
static_assert(offsetof(user_data_t, picture_adjust) == 188);
static_assert(offsetof(user_data_t, door1_video_format) == 236);
static_assert(offsetof(user_data_t, locked_video_format) == 252);
static_assert(offsetof(user_data_t, language) == 268);
static_assert(offsetof(user_data_t, service_password) == 273);
static_assert(offsetof(user_data_t, security_password) == 278);
static_assert(offsetof(user_data_t, push_delay) == 283);
static_assert(offsetof(user_data_t, alarm2_triggered) == 289);
static_assert(offsetof(user_data_t, user_ring_enable) == 291);
static_assert(offsetof(user_data_t, door1_user_ring) == 292);
static_assert(offsetof(user_data_t, nobody_home_reminder) == 300);
static_assert(offsetof(user_data_t, door2_power_mode) == 302);

// One alarm-log entry, 48 bytes.
struct user_alarm_record_t {
    int32_t source;  // 1 = alarm input 1, 2 = alarm input 2
    date_time_t time;
};
// The log file has no header: its entry count follows from its length, so three entries make 144
// bytes.
static_assert(sizeof(user_alarm_record_t) == 48);

constexpr const char *USER_DATA_PATH = "/app/data/user_data.cfg";
constexpr const char *USER_ALARM_LIST_PATH = "/etc/config/user_alarm_list.cfg";
constexpr int USER_ALARM_LIST_MAX = 256;

// Points at the one live record. Changes made through it reach the file only with user_data_save.
user_data_t *user_data_get(void);
// Returns 1 when the file was read and repaired, 0 when it could not be opened and the defaults
// were filled in memory only.
int user_data_init(void);
// Returns 1 once the record is handed to the writer; a later write failure is only printed.
int user_data_save(void);
// Keeps the language, and returns after waiting for the writer.
void user_data_reset(void);
// The unit number for a thread other than the GUI thread, and its writer: under the record's
// lock, which user_data_init and user_data_reset hold while they write the record.
uint8_t user_data_unit_id_get(void);
void user_data_unit_id_set(uint8_t unit_id);

// Drops entries whose source is neither 1 nor 2, then saves the list again.
int user_alarm_list_init(void);
// A full log loses its oldest entry, index 0, and the rest move down by one.
int user_alarm_list_add(int source, date_time_t time);
// Returns 0 for an index outside the log; either output pointer may be null.
int user_alarm_list_get(int index, int *source, date_time_t *time);
int user_alarm_list_count(int *count);
int user_alarm_list_clear(void);
int user_alarm_list_save(void);
