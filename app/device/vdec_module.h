// What the H.264 and JPEG decoder modules share: the started flag and callback under the
// module's lock, and the decode thread's step (open when started, deliver pictures, close when
// the stream has ended).
#pragma once

#include <atomic>
#include <mutex>

#include "ak/ak_vdec.h"
#include "media_codec.h"

struct vdec_module_t {
    std::mutex lock;
    // Held by a decode thread that runs its step without the module lock, from taking a picture
    // until the callback has returned: a clear takes it first (before the module lock), so that
    // no picture of the stream it drops is still on its way to the callback.
    std::mutex deliver_lock;
    bool inited = false;
    std::atomic<int> handle{-1};
    std::atomic<uint8_t> started{0};
    media_decode_cb_t cb = nullptr;
};

// 1 when started now, 0 when it already was.
int vdec_module_start(vdec_module_t &m, media_decode_cb_t cb);
// Ends the stream of a started module; always 1.
int vdec_module_end(vdec_module_t &m);
// Drops the pictures and stream data the decoder holds. The caller holds the module lock and,
// for a module stepped without it, the deliver lock.
void vdec_module_clear_locked(vdec_module_t &m);
// One pass of the decode thread; the caller says whether it holds the module lock.
void vdec_module_step(vdec_module_t &m, const ak_vdec_param_t &param, bool locked, const char *opened,
                      const char *closed);
