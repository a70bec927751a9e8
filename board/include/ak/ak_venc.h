// Video encoder of the SoC: H.264 (libavcodec with libx264 on the simulated board) and JPEG
// (libjpeg-turbo). Input pictures are planar 4:2:0 at the opened size.
#pragma once

#include <cstdint>

enum { AK_VENC_OUT_H264 = 0, AK_VENC_OUT_JPEG = 1 };
enum { AK_VENC_FRAME_P = 0, AK_VENC_FRAME_I = 1 };

// The open record, field by field in the system's order.
struct ak_venc_param_t {
    uint16_t width;
    uint16_t height;
    uint16_t min_qp;
    uint16_t max_qp;
    uint16_t target_kbps;
    uint16_t max_kbps;
    uint32_t br_mode;
    uint32_t enc_out_type;  // AK_VENC_OUT_H264 or AK_VENC_OUT_JPEG
    uint16_t init_qp;
    uint16_t fps;
    uint16_t goplen;
    uint32_t profile;
    uint32_t enc_grp;
    uint32_t smart_mode;
    uint32_t smart_goplen_bytes;
    uint16_t smart_quality;
    uint32_t smart_static_value;
    uint16_t jpeg_quality;
    uint16_t smart_max_qp;
    uint16_t reserved;
};

// The stream record: the sixth 32-bit word is the frame type.
struct ak_venc_stream_t {
    uint8_t *data;
    uint32_t len;
    uint32_t seq_no;
    uint32_t ts;
    uint32_t frame_type;  // AK_VENC_FRAME_I for a key frame
};
static_assert(sizeof(ak_venc_stream_t) == 24);

// A handle (>= 0) or -1.
int ak_venc_open(const ak_venc_param_t *param);
int ak_venc_close(int handle);
// Codes one picture (width x height x 3 / 2 bytes); 0 and a stream to release, or -1.
int ak_venc_encode_frame(int handle, const uint8_t *frame, uint32_t len, ak_venc_stream_t *stream);
int ak_venc_release_stream(int handle, ak_venc_stream_t *stream);
// The next picture is coded as an IDR frame.
int ak_venc_request_idr(int handle);
