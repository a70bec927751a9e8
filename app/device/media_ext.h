// What the media modules call of their neighbours. The groups below have no header of their
// owner yet; each moves there once its module lands.
#pragma once

#include <cstdint>

// Their owners' headers, for the neighbours that have landed.
#include "avi.h"
#include "board_io.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "tp9950.h"
#include "video_record.h"
// The image descriptor and the loaded resource pack.
#include "lvgl/src/lv_draw/lv_img_rom.h"

// ---- display driver: video mode and refresh ---------------------------------------------------
#include "gui/display.h"

// ---- start-up: watchdog --------------------------------------------------------------------------
void watch_dog_feed(void);

// ---- intercom sessions --------------------------------------------------------------------------
int intercom_door_tone_active(void);

// ---- cloud bridge -------------------------------------------------------------------------------------
int vamo_api_cloud_online(void);
int vamo_api_viewer_count(void);
int vamo_api_call_event(int input, const uint8_t *jpeg, uint32_t len);
int vamo_api_door_event_notify(int kind, const uint8_t *jpeg, uint32_t len);
int vamo_api_alarm_event_notify(int number, const uint8_t *jpeg, uint32_t len);
int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, uint32_t frame_type,
                                     uint64_t ts);
