// The cloud bridge: what the monitor's screens and device modules call of the cloud side.
// Every call runs synchronously in the caller's thread. Functions return 1/0 unless said.
#pragma once

#include <cstdint>

// The cloud product this unit belongs to; handed to the bridge at start.
constexpr const char *VAMO_PRODUCT_ID = "k7wq2nzd0xvyeh3r";

// The weather last fetched from the cloud; condition 0 means none fetched yet.
struct vamo_weather_t {
    int32_t temperature; // degrees C
    int32_t condition;
    int32_t humidity;
    int32_t pressure; // hPa
    int32_t pm10;
    int32_t pm25;
    int32_t aqi;
    int32_t high;
    int32_t low;
};
static_assert(sizeof(vamo_weather_t) == 36, "nine 32-bit values");

// Network state of vamo_api_network_state_get.
enum vamo_network_state_e {
    VAMO_NET_LINK_DOWN = 0,
    VAMO_NET_NO_INTERNET = 1,
    VAMO_NET_ONLINE = 2,
};

// ---- start-up -----------------------------------------------------------------------------------
// Starts the bridge thread (once, from the start-up task in the GUI thread).
int vamo_api_task_start(const char *pid);

// ---- credentials ----------------------------------------------------------------------------------
// 1 when credentials are stored or there is nothing to register; 0 when exactly one dated sheet
// waits on the SD card (its name is kept for the registration).
int vamo_key_storage_check(void);
// Registers the row the SD card's counter file names; 1 on success.
int vamo_key_auto_burn(void);
// The sheet row last tried by vamo_key_auto_burn; 0 when none is pending.
int vamo_api_register_index_get(void);
void vamo_api_register_index_set(int index);
// Registers one row of the kept sheet; shows its own error toast on failure.
int vamo_key_and_key_xls_register(int row);
// Reads the registered device id and key into two cleared 64-byte buffers.
int vamo_uuid_and_key_read(char *uuid, char *key);
// The registered credential file's name up to its first '.', into a 64-byte buffer.
int vamo_key_conf_name_get(char *name);
// Removes the cloud client's stored state (factory reset); the result of the removal. The
// durable writer flushes it: file_writer_sync() waits for that.
int vaom_api_data_reset(void);

// ---- state ----------------------------------------------------------------------------------------
int vamo_api_cloud_online(void);
int vamo_api_network_state_get(void);
int vamo_api_home_page_flag_set(uint8_t flag);
void vamo_api_weather_request_set(uint8_t flag);
vamo_weather_t *vamo_api_weather_get(vamo_weather_t *out);
// Viewers connected from the phone app (0 while offline); never blocks.
int vamo_api_viewer_count(void);
// The pairing QR text, or NULL while none is held.
const char *vamo_api_qrcode_get(void);
int vamo_api_wifi_connected_notify(void);
// The name the phone app gave input 1..4, or NULL until it named it.
const char *vamo_api_channel_name_get(int input);

// ---- reports (each returns the online flag unless said) -------------------------------------------------
int vamo_api_open_door_report(int value);
int vamo_api_garage_door_report(int value);
// home_mode 0..2; other values are refused (0).
int vamo_api_home_mode_report(int home_mode);
// The current input 1..4, then for inputs 1..4 a valid flag and a name.
int vamo_api_channel_list_report(int current, int valid1, const char *name1, int valid2, const char *name2,
                                 int valid3, const char *name3, int valid4, const char *name4);

// ---- the phone app's talk ----------------------------------------------------------------------------
// The screen refused the app talk start posted with this number (the argument of the cloud
// command), as the monitor took a door call after the bridge let the talk through: that talk
// ends, its frames are dropped and no stop is posted for it. Never waits (GUI thread): 1.
int vamo_api_app_talk_refused(int start);

// ---- events with pictures -------------------------------------------------------------------------
int vamo_api_call_event(int input, const uint8_t *jpeg, uint32_t len);
int vamo_api_door_event_notify(int kind, const uint8_t *jpeg, uint32_t len);
int vamo_api_alarm_event_notify(int number, const uint8_t *jpeg, uint32_t len);

// ---- media ring buffer ------------------------------------------------------------------------------
// frame_type: 1 video key frame, 0 other video frame, 3 audio. 0, -1 not set up / no space,
// -2 bad channel or frame too large.
int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, uint32_t frame_type,
                                     uint64_t ts);
