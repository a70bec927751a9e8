// The decode-thread step and the start / end requests shared by both decoder modules.
#include "vdec_module.h"

#include <cstdio>

int vdec_module_start(vdec_module_t &m, media_decode_cb_t cb)
{
    std::lock_guard<std::mutex> g(m.lock);
    if (m.started)
        return 0;
    m.cb = cb;
    m.started = 1;
    return 1;
}

int vdec_module_end(vdec_module_t &m)
{
    std::lock_guard<std::mutex> g(m.lock);
    if (m.started) {
        if (m.handle >= 0)
            ak_vdec_end_stream(m.handle);
        m.started = 0;
    }
    return 1;
}

void vdec_module_clear_locked(vdec_module_t &m)
{
    int h = m.handle;
    if (h >= 0)
        ak_vdec_clear(h);
}

void vdec_module_step(vdec_module_t &m, const ak_vdec_param_t &param, bool locked, const char *opened,
                      const char *closed)
{
    if (m.started && m.handle < 0) {
        int h = ak_vdec_open(&param);
        if (h >= 0) {
            ak_vdec_clear(h);
            m.handle = h;
            if (opened)
                printf("%s", opened);
        }
    }
    // Taken before the handle is read, so that a clear never falls between taking a picture of
    // the old stream and handing it on.
    std::unique_lock<std::mutex> deliver(m.deliver_lock, std::defer_lock);
    if (!locked)
        deliver.lock();
    int h = m.handle;
    if (h < 0)
        return;
    ak_vdec_frame_t f;
    if (ak_vdec_get_frame(h, &f) == 0) {
        media_decode_cb_t cb;
        if (locked) {
            cb = m.started ? m.cb : nullptr;
        } else {
            std::lock_guard<std::mutex> g(m.lock);
            cb = m.started ? m.cb : nullptr;
        }
        if (cb)
            cb(&f);
        ak_vdec_release_frame(h, &f);
    } else if (!m.started) {
        int finished = 0;
        if (ak_vdec_get_decode_finish(h, &finished) == 0 && finished) {
            m.handle = -1;
            ak_vdec_close(h);
            if (closed)
                printf("%s", closed);
        }
    }
}
