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

// ---- display driver: video mode and refresh ---------------------------------------------------
#include "gui/display.h"

// ---- start-up: watchdog --------------------------------------------------------------------------
void watch_dog_feed(void);

// ---- intercom sessions --------------------------------------------------------------------------
int intercom_door_tone_active(void);

// ---- resource pack: the image descriptor and the loaded pack --------------------------------------
struct rom_img_dsc_t {
    uint8_t tag;  // 'L'
    uint8_t kind; // 0 item of the pack, 1 raw pixel buffer
    uint16_t reserved;
    uint32_t location;  // pack offset, or the buffer's 32-bit address
    uint32_t extent;    // item length, or width | height << 12
};
static_assert(sizeof(rom_img_dsc_t) == 12);
uint8_t *get_rom_bin_base(void);
uint32_t rom_bin_size_get(void);  // 0 until the pack is loaded

// ---- cloud bridge -------------------------------------------------------------------------------------
int vamo_api_cloud_online(void);
int vamo_api_viewer_count(void);
int vamo_api_call_event(int input, const uint8_t *jpeg, uint32_t len);
int vamo_api_door_event_notify(int kind, const uint8_t *jpeg, uint32_t len);
int vamo_api_alarm_event_notify(int number, const uint8_t *jpeg, uint32_t len);
int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, int frame_type,
                                     uint64_t ts);
