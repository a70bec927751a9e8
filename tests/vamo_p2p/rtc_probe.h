// What a test may ask of a running session from inside the library.
#pragma once

#include <mutex>

#include "../../vamo_p2p/src/rtc_internal.h"
#include "vamo_p2p/rtc_channel.h"

// True while a read waits inside a data channel of the session (its call got past the session's
// checks, and ends only by data, its time-out or the session's end).
inline bool rtc_reader_waiting(int handle, int channel)
{
    rtc_session_t *s = ctx_get_session_by_handle(rtc_ctx_get(), handle);
    if (!s)
        return false;
    bool in = false;
    if (s->channels) {
        rtc_channel_t *chan = &static_cast<rtc_channels_t *>(s->channels)->chans[channel];
        std::lock_guard<std::mutex> g(chan->lock);
        in = chan->waiting > 0;
    }
    rtc_session_release(s);
    return in;
}
