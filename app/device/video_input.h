// Video input, display and thumbnails: runs the SoC's video input, draws every main-channel
// frame into the full-screen video plane under the GUI layer, keeps a 640x360 copy of the sub
// channel for the encoders and the motion detector, and draws thumbnails of photos and clips.
#pragma once

#include "video_plane.h"

#include <cstdint>

#include "ak/ak_vdec.h"

struct video_input_cfg_t {
    char isp_conf_path[128];
    int32_t main_width;
    int32_t main_height;
    int32_t sub_width;
    int32_t sub_height;
    int32_t frame_rate;
};

constexpr int VIDEO_PLANE_BYTES = VIDEO_PLANE_WIDTH * VIDEO_PLANE_HEIGHT * 3;
constexpr int VIDEO_SUB_WIDTH = 640;
constexpr int VIDEO_SUB_HEIGHT = 360;
constexpr int VIDEO_SUB_BYTES = VIDEO_SUB_WIDTH * VIDEO_SUB_HEIGHT * 3 / 2;
constexpr int VIDEO_OPEN_SKIP_FRAMES = 20;  // hidden after every open
constexpr int THUMB_PATTERN_PROP = 110;     // the screen's background pattern image

int video_input_init(void);
int video_input_open(const video_input_cfg_t *cfg);
int video_input_close(void);
int video_input_ready(void);
void video_display_skip_set(int n);
int video_display_rect_set(int x, int y, int width, int height);
// Callers hold the plane lock.
int video_plane_draw(const uint8_t *frame, int width, int height, int left, int top, int area_width,
                     int area_height, int format);
int video_frame_convert(const uint8_t *src, uint8_t *dst, int width, int height, int left, int top,
                        int area_width, int area_height, int format);
// The private copy of the latest sub frame (640x360, 4:2:0). Readers that code the picture hold
// the sub-reader lock from the call until they are done with the copy.
uint8_t *video_input_sub_resident_buffer_get(uint64_t *time_ms);
void video_input_sub_lock(void);
void video_input_sub_unlock(void);

int thumb_media_start(void);
int thumb_media_stop(void);
int thumb_media_load(int x, int y, int width, int height, const char *path);
int thumb_media_clear(void);
void thumb_media_decode_cb(const ak_vdec_frame_t *frame);
