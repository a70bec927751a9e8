// The recording and watching pages: Recording (auto recording, always monitoring), Motion
// detection, Active Motion Timers, Night Mode and the cloud push delay. Object ids the pages give.
#pragma once

#include "gui/layout.h"
#include "lvgl.h"

// Recording page.
constexpr uint32_t RECORD_AUTO_VALUE_ID = 1;
constexpr uint32_t RECORD_DIALOG_ID = 2;  // and its layer 3
constexpr uint32_t RECORD_LIST_ID = 4;
// Motion detection page: the container of the five rows and their value objects.
constexpr uint32_t MOTION_CONT_ID = 1;
constexpr uint32_t MOTION_CHANNEL_VALUE_ID = 2;
constexpr uint32_t MOTION_STORAGE_VALUE_ID = 3;
constexpr uint32_t MOTION_SENSITIVITY_VALUE_ID = 4;
constexpr uint32_t MOTION_LCD_VALUE_ID = 6;
constexpr uint32_t MOTION_DIALOG_ID = 7;  // and its layer 8
constexpr uint32_t MOTION_LIST_ID = 9;
// Active Motion Timers and Night Mode: the roller container.
constexpr uint32_t WINDOW_CONT_ID = 1;
// Start-window roller ids (year, month, day, hour, minute, second) and the end window's.
constexpr uint32_t MOTION_TIMER_START_IDS[6] = {2, 3, 4, 5, 6, 7};
constexpr uint32_t MOTION_TIMER_END_IDS[6] = {8, 9, 10, 15, 16, 17};
// Night Mode rollers: start hour, start minute, end hour, end minute.
constexpr uint32_t NIGHT_MODE_ROLLER_IDS[4] = {2, 3, 4, 7};
// Push delay: the container and its value label.
constexpr uint32_t PUSH_DELAY_CONT_ID = 1;
constexpr uint32_t PUSH_DELAY_LABEL_ID = 2;

// Clicked actions of the Recording page's dialogs.
void setting_msgdialog_confirm_btn_up(lv_obj_t *obj, int event, uint32_t mask);
void setting_always_msgdialog_confirm_btn_up(lv_obj_t *obj, int event, uint32_t mask);
void setting_aways_msgdialog_create(void);
// The push-delay row's action.
void vamo_select_of_send_time_btn_up(lv_obj_t *obj, int event, uint32_t mask);

// The pages of this group (the Recording page's record is in layout_setting.h).
extern const layout_t layout_setting_motion;        // Motion detection (from Recording)
extern const layout_t layout_setting_motion_timer;  // Active Motion Timers (from Motion detection)
extern const layout_t layout_setting_night_mode;    // Night Mode (from Standby mode)
extern const layout_t layout_vamo_push_delay;       // cloud push delay (from Others)
// The Standby mode page, where Night Mode returns.
extern const layout_t layout_setting_frame;
