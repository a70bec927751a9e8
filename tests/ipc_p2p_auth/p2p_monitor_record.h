// The init record the monitor hands the P2P transfer module: both video streams 640x360 at 25
// frames, 8 kHz 16-bit audio on ring-buffer channel 9, talk-back of the same kind.
#pragma once

#include "vamo_ipc_p2p.h"

inline vamo_ipc_transfer_var_t p2p_monitor_record(int32_t max_clients, int (*talk_cb)(vamo_ipc_audio_frame_t *),
                                                  int (*event_cb)(int, void *))
{
    vamo_ipc_transfer_var_t v{};
    v.on_talk_audio = talk_cb;
    v.talk_codec = 105;
    v.talk_sample_rate = 8000;
    v.talk_databits = 16;
    v.on_event = event_cb;
    v.max_clients = max_clients;
    v.media.channel_enable[0] = v.media.channel_enable[1] = v.media.channel_enable[9] = 1;
    for (int s = 0; s < 2; s++) {
        v.media.video_codec[s] = 2;
        v.media.video_fps[s] = 25;
        v.media.video_width[s] = 640;
        v.media.video_height[s] = 360;
    }
    v.media.video_bitrate[0] = 2048;
    v.media.video_bitrate[1] = 512;
    v.media.audio_codec[9] = 105;
    v.media.audio_sample[9] = 8000;
    v.media.audio_databits[9] = 16;
    return v;
}
