// What the media modules call in other folders. Each group belongs to the module named in
// its heading; the declarations move to that module's header once it lands there.
#pragma once

#include <cstdint>

// ---- display driver: video mode and refresh ---------------------------------------------------
void lv_video_mode_enable(uint8_t on);
void refresh_screen_post(void);

// ---- start-up: watchdog --------------------------------------------------------------------------
void watch_dog_feed(void);

// ---- video decoder driver and channel control -----------------------------------------------------
int tp9950_format_unknown(void);
int monitor_channel_get(void);

// ---- board I/O: amplifier and audio routes ------------------------------------------------------
void ring_amp_enable(uint8_t on);
void record_audio_route_set(uint8_t on);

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

// ---- GUI library: the active screen's pattern image ---------------------------------------------
struct _lv_obj_t;
_lv_obj_t *lv_scr_act(void);
void _lv_obj_set_style_local_ptr(_lv_obj_t *obj, uint8_t part, uint16_t prop, const void *value);

// ---- media store --------------------------------------------------------------------------------
enum media_kind_e { MEDIA_KIND_SD_PHOTO = 0, MEDIA_KIND_SD_VIDEO = 1, MEDIA_KIND_RING = 2, MEDIA_KIND_FLASH_PHOTO = 3 };
struct media_file_t;  // 32-byte record; its file name (NUL-terminated) comes first
int media_file_new(int kind, int input, int reason, char *path /* 128 bytes */);
media_file_t *media_file_get(int kind, int index);
int media_file_count_get(int kind, int *total, int *unviewed);
int media_file_verify(const char *path);
int sdcard_mounted(void);

// ---- recorder -------------------------------------------------------------------------------------
int video_record_start(uint8_t sound, void (*finished)(const char *path));
int video_record_stop(void);
int video_record_video_put(const uint8_t *data, uint32_t len);
int video_record_audio_put(const uint8_t *data, uint32_t len);

// ---- AVI container (reading) ------------------------------------------------------------------------
struct avi_t;
avi_t *AVI_open_input_file(const char *path, int getIndex);
long AVI_video_frames(avi_t *avi);
int AVI_set_video_position(avi_t *avi, long frame);
long AVI_frame_size(avi_t *avi, long frame);
long AVI_read_frame(avi_t *avi, char *buf, int *keyframe);
int AVI_close(avi_t *avi);

// ---- cloud bridge -------------------------------------------------------------------------------------
int vamo_api_cloud_online(void);
int vamo_api_viewer_count(void);
int vamo_api_call_event(int input, const uint8_t *jpeg, uint32_t len);
int vamo_api_door_event_notify(int kind, const uint8_t *jpeg, uint32_t len);
int vamo_api_alarm_event_notify(int number, const uint8_t *jpeg, uint32_t len);
int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, int frame_type,
                                     uint64_t ts);
