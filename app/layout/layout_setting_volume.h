// The ring-tone and volume pages: Volume (key tone, ring tones, ring time), the volume levels
// and the User Ringtone page. Object ids the pages give and their named actions.
#pragma once

#include "gui/layout.h"
#include "lvgl.h"

// Volume page value objects.
constexpr uint32_t VOLUME_DOOR1_VALUE_ID = 2;
constexpr uint32_t VOLUME_DOOR2_VALUE_ID = 3;
constexpr uint32_t VOLUME_INTERCOM_VALUE_ID = 4;
constexpr uint32_t VOLUME_RING_TIME_VALUE_ID = 5;
// Volume-levels page: bar and label ids of the four levels.
constexpr uint32_t VOLUME_RING_BAR_ID = 16, VOLUME_RING_LABEL_ID = 17;
constexpr uint32_t VOLUME_TALK_BAR_ID = 32, VOLUME_TALK_LABEL_ID = 33;
constexpr uint32_t VOLUME_INTERCOM_RING_BAR_ID = 48, VOLUME_INTERCOM_RING_LABEL_ID = 49;
constexpr uint32_t VOLUME_INTERCOM_TALK_BAR_ID = 64, VOLUME_INTERCOM_TALK_LABEL_ID = 65;
constexpr int VOLUME_LEVEL_MAX = 4;
// User Ringtone page: the container of the two stepper rows and their labels.
constexpr uint32_t USER_RING_CONT_ID = 1;
constexpr uint32_t USER_RING_DOOR1_LABEL_ID = 4;
constexpr uint32_t USER_RING_DOOR2_LABEL_ID = 5;

extern const layout_t layout_setting_user_ring;

void setting_volume_intercom_tone_btn_up(lv_obj_t *obj, int event, uint32_t mask);
void setting_volume_ring_time_click(lv_obj_t *obj, int event, uint32_t mask);
void setting_volume_ring_time_refresh(void);
void setting_volume_vol_inter_tone_volume_bar_left_up(lv_obj_t *obj, int event, uint32_t mask);
void setting_volume_vol_inter_tone_volume_bar_right_up(lv_obj_t *obj, int event, uint32_t mask);
