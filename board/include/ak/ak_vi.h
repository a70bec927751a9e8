// Video input of the SoC (ISP device 0, main channel 0 and sub channel 1). On the simulated
// board every input of the crosspoint switch shows a moving test pattern with its name and a
// running clock, or its video file (board_media.h), in planar 4:2:0 (AK_TDE_FMT_YUV420) at the
// sizes the attributes ask.
#pragma once

#include <cstdint>

enum { AK_VI_DEV_0 = 0, AK_VI_CHN_MAIN = 0, AK_VI_CHN_SUB = 1, AK_VI_CHN_COUNT = 2 };

// Device attributes: the system fills only the last seven words.
struct ak_vi_dev_attr_t {
    uint32_t reserved[7];
    int32_t crop_width;
    int32_t crop_height;
    int32_t main_width;
    int32_t main_height;
    int32_t frame_rate;
    int32_t sub_width;
    int32_t sub_height;
};
static_assert(sizeof(ak_vi_dev_attr_t) == 56);

struct ak_vi_chn_attr_t {
    int32_t chn_id;
    int32_t frame_rate;
    int32_t width;
    int32_t height;
    int32_t frame_depth;  // frames the channel may hold
};
static_assert(sizeof(ak_vi_chn_attr_t) == 20);

// One captured frame: 4:2:0 planar, width x height, in DMA memory.
struct ak_vi_frame_t {
    uint8_t *data;
    uint32_t len;
    uint32_t phyaddr;
    uint32_t width;
    uint32_t height;
    uint64_t ts_ms;  // board monotonic milliseconds
    uint32_t seq_no;
    uint32_t reserved;
};

// All return 0 on success and -1 on failure.
int ak_vi_open(int dev);
int ak_vi_close(int dev);
int ak_vi_load_sensor_cfg(int dev, const char *path);
int ak_vi_set_dev_attr(int dev, const ak_vi_dev_attr_t *attr);
int ak_vi_set_chn_attr(int chn, const ak_vi_chn_attr_t *attr);
int ak_vi_enable_dev(int dev);
int ak_vi_disable_dev(int dev);
int ak_vi_enable_chn(int chn);
int ak_vi_disable_chn(int chn);
// Never waits: -1 when no new frame is due yet. A frame stays valid until it is released.
int ak_vi_get_frame(int chn, ak_vi_frame_t *frame);
int ak_vi_release_frame(int chn, ak_vi_frame_t *frame);
// The board's own addition: the board monotonic time (ms) at which the channel's next frame is
// due, so a reader can sleep until then; UINT64_MAX while the channel is not enabled.
uint64_t board_vi_next_frame_ms(int chn);
