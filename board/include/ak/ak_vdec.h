// Video decoder of the SoC: H.264 (libavcodec) and JPEG (libjpeg-turbo) into planar 4:2:0
// pictures in DMA memory.
#pragma once

#include <cstdint>

enum { AK_VDEC_TYPE_H264 = 0, AK_VDEC_TYPE_JPEG = 1 };

struct ak_vdec_param_t {
    uint32_t vdec_type;  // AK_VDEC_TYPE_*
    uint32_t width;      // largest picture expected
    uint32_t height;
    uint32_t output_type;
    uint32_t buf_size;   // bytes the stream buffer holds
    uint32_t frame_depth;
};
static_assert(sizeof(ak_vdec_param_t) == 24);

// A decoded picture: the buffer is buf_width x buf_height (4:2:0), the picture is the
// top-left width x height of it.
struct ak_vdec_frame_t {
    uint8_t *data;
    uint32_t len;
    uint32_t phyaddr;
    uint32_t width;
    uint32_t height;
    uint32_t buf_width;
    uint32_t buf_height;
    uint32_t format;  // AK_TDE_FMT_YUV420
    uint32_t seq_no;
    uint64_t ts;
};
static_assert(sizeof(ak_vdec_frame_t) == 48);

// A handle (>= 0) or -1.
int ak_vdec_open(const ak_vdec_param_t *param);
int ak_vdec_close(int handle);
// Hands stream bytes to the decoder; *consumed says how many it took. 0, or -1 when the
// stream could not be decoded (the bytes count as consumed).
int ak_vdec_send_stream(int handle, const uint8_t *data, uint32_t len, int mode, uint32_t *consumed);
// Never waits: 0 and a picture to release, or -1 when none is ready.
int ak_vdec_get_frame(int handle, ak_vdec_frame_t *frame);
int ak_vdec_release_frame(int handle, ak_vdec_frame_t *frame);
// End of stream: the decoder gives out what it holds, then reports itself finished.
int ak_vdec_end_stream(int handle);
int ak_vdec_get_decode_finish(int handle, int *finished);
// Drops held stream data and pictures.
int ak_vdec_clear(int handle);
