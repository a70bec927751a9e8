// The player's outputs on the monitor: the H.264 decoder, the video plane, the audio output
// and the screen refresh. The decoded pictures of a clip are drawn by the callback below,
// which also keeps a copy of the last one for the paused screen.
#include <cstdio>

#include "ak/ak_platform.h"
#include "audio.h"
#include "board_io.h"
#include "gui/display.h"
#include "lvgl/lvgl.h"
#include "media_codec.h"
#include "media_ext.h"
#include "video_input.h"
#include "video_play.h"

namespace {

// The pause copy: the last decoded picture, kept under the plane lock.
struct pause_copy_t {
    uint8_t *buf = nullptr;
    int width = 0;
    int height = 0;
    int area_width = 0;
    int area_height = 0;
};

struct play_out_t {
    pause_copy_t copy;
    media_decode_cb_t old_cb = nullptr;
    const void *background = nullptr;  // the screen's pattern image, taken away while playing
    lv_obj_t *background_scr = nullptr;
};

play_out_t &po()
{
    static play_out_t p;
    return p;
}

// Callers hold the plane lock.
void pause_copy_free_locked()
{
    pause_copy_t &c = po().copy;
    if (c.buf)
        ak_mem_dma_free(c.buf);
    c = pause_copy_t{};
}

void video_play_decode_read_frame_func(const ak_vdec_frame_t *frame)
{
    if (!frame || !frame->data)
        return;
    video_plane_lock();
    pause_copy_free_locked();
    // The decoder's buffer is padded to whole macroblocks; the copy takes the padded
    // geometry, so that the blit never writes past the end of a width x height buffer.
    int bw = int(frame->buf_width), bh = int(frame->buf_height);
    int w = int(frame->width), h = int(frame->height);
    pause_copy_t &c = po().copy;
    c.buf = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, size_t(bw) * size_t(bh) * 3 / 2,
                                                     "video_play_decode_read_frame_func", ak_get_os_timestamp()));
    if (!c.buf) {
        printf("Failed to alloc pause temp buffer");
    } else {
        video_frame_convert(frame->data, c.buf, bw, bh, 0, 0, w, h, AK_TDE_FMT_YUV420);
        c.width = bw;
        c.height = bh;
        c.area_width = w;
        c.area_height = h;
    }
    video_plane_draw(frame->data, bw, bh, 0, 0, w, h, AK_TDE_FMT_YUV420);
    video_plane_unlock();
    if (video_play_picture_shown())
        refresh_screen_post();
}

int out_decode_put(const void *data, uint32_t len)
{
    return h264_decode_frame_put(static_cast<const uint8_t *>(data), len);
}

void out_decode_clear(void)
{
    h264_decode_clear();
}

void background_take(int on)
{
    play_out_t &p = po();
    if (!lv_disp_get_default())
        return;  // no display registered: nothing to keep
    if (on) {
        p.background_scr = lv_scr_act();
        p.background = _lv_obj_get_style_ptr(p.background_scr, LV_OBJ_PART_MAIN, THUMB_PATTERN_PROP);
        _lv_obj_set_style_local_ptr(p.background_scr, LV_OBJ_PART_MAIN, THUMB_PATTERN_PROP, nullptr);
    } else if (p.background_scr) {
        // Only onto the screen it was taken from, and only while that is still the active one.
        if (p.background_scr == lv_scr_act())
            _lv_obj_set_style_local_ptr(p.background_scr, LV_OBJ_PART_MAIN, THUMB_PATTERN_PROP, p.background);
        p.background_scr = nullptr;
        p.background = nullptr;
    }
}

void out_attach(int on)
{
    play_out_t &p = po();
    if (on) {
        p.old_cb = h264_decode_callback_swap(video_play_decode_read_frame_func);
        background_take(1);
        lv_video_mode_enable(1);
        refresh_video_compose_set(1);
        return;
    }
    h264_decode_callback_swap(p.old_cb);
    p.old_cb = nullptr;
    background_take(0);
    video_plane_lock();
    pause_copy_free_locked();
    video_plane_unlock();
    lv_video_mode_enable(0);
    refresh_video_compose_set(0);
}

int out_audio_queued(void)
{
    int32_t n = audio_output_buffered_get();
    return n < 0 ? 0 : int(n);  // a closed output has nothing queued
}

void out_audio_open(void)
{
    audio_output_device_reset(1, 8000);
    audio_output_volume_set(100);
    ring_amp_enable(1);
}

int out_audio_write(const void *pcm, uint32_t len)
{
    return audio_output_write(static_cast<const uint8_t *>(pcm), int(len));
}

void out_show_paused(void)
{
    video_plane_lock();
    const pause_copy_t &c = po().copy;
    int drawn = c.buf && video_plane_draw(c.buf, c.width, c.height, 0, 0, c.area_width, c.area_height,
                                          AK_TDE_FMT_YUV420);
    video_plane_unlock();
    if (drawn)
        refresh_screen_post();
}

}  // namespace

const video_play_ops_t video_play_default_ops = {
    out_decode_put, out_decode_clear, out_attach, out_audio_queued, audio_output_staged_get,
    out_audio_open, out_audio_write, out_show_paused,
};
