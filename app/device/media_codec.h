// The SoC's codecs as device modules: H.264 and JPEG decoders feeding a registered callback,
// the H.264 encoder of the sub stream for the recorder and the cloud, the JPEG encoder for
// snapshots, the capture glue (photos, clips, cloud pictures) and the JPEG file decoder.
#pragma once

#include <cstdint>

#include "ak/ak_vdec.h"
#include "ak/ak_venc.h"

struct date_time_t;

using media_decode_cb_t = void (*)(const ak_vdec_frame_t *frame);
using media_encode_cb_t = void (*)(const ak_venc_stream_t *stream);

constexpr int CODEC_WIDTH = 640;
constexpr int CODEC_HEIGHT = 360;
constexpr uint32_t VDEC_BUF_SIZE = 307200;
constexpr int H264_OPEN_IDR_DELAY = 5;

enum h264_encode_out_e { H264_ENCODE_OUT_RECORD = 1, H264_ENCODE_OUT_CLOUD = 2 };
enum capture_flag_e {
    CAPTURE_STORE_MASK = 0x0F,
    CAPTURE_CLOUD_DOORBELL = 0x10,
    CAPTURE_CLOUD_DOOR_EVENT = 0x20,
    CAPTURE_CLOUD_ALARM_EVENT = 0x40,
};
// Ring-buffer channels of the cloud: the main stream and the sub stream, both stamped in
// microseconds like the audio, and the audio.
enum { RING_CHN_VIDEO_MS = 0, RING_CHN_VIDEO_US = 1, RING_CHN_AUDIO = 9 };
enum { RING_FRAME_VIDEO_P = 0, RING_FRAME_VIDEO_I = 1, RING_FRAME_AUDIO = 3 };

int h264_decode_init(void);
int h264_decode_start(media_decode_cb_t cb);
int h264_decode_end(void);
int h264_decode_frame_put(const uint8_t *data, uint32_t len);
int h264_decode_is_open(void);
media_decode_cb_t h264_decode_callback_swap(media_decode_cb_t cb);
// Drops every frame put before the call: queued, in the decoder, or decoded and not yet handed
// to the callback (waits for a callback in progress; never call it from the callback).
void h264_decode_clear(void);

int jpeg_decode_init(void);
int jpeg_decode_start(media_decode_cb_t cb);
int jpeg_decode_end(void);
int jpeg_decode_put(const uint8_t *data, uint32_t len);
int jpeg_decode_is_open(void);
// Drops decoded pictures not yet handed to the callback.
void jpeg_decode_clear(void);

int h264_encode_init(void);
void h264_encode_enable(uint8_t on);
int h264_encode_flag_set(int bits);
int h264_encode_flag_clear(int bits);
void h264_encode_idr_delay_set(int count);
uint8_t h264_encode_cloud_streamed(void);

int jpeg_encode_init(void);
int jpeg_encode_start(media_encode_cb_t cb);
int jpeg_encode_stop(void);
int jpeg_encode_busy(void);

int record_jpeg_start(uint8_t flags);
int record_jpeg_stop(void);
// Takes back the last snapshot asked: the encoder stops, and a picture of it coded after all
// goes nowhere. Its capture flags when no picture of it went out (still pending, or ended
// without one), else 0 (gone out, taken back already, or none asked): a caller given flags
// answers for them.
uint8_t record_jpeg_withdraw(void);
int record_video_start(uint8_t reason);
int record_video_stop(void);
void jpeg_encode_callback(const ak_venc_stream_t *stream);
void video_encode_callback(const char *path, const date_time_t *start, uint32_t tag);

int lv_jpg_decode_data(const char *path, uint8_t *img_buf, int width, int height);
