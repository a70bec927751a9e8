// Playback towards one phone: the application's playback thread pushes recorded frames through
// these entries, which pack them on the slot's media channels while the slot plays back, and
// tells the phone on channel 0 when a fragment or the whole playback has ended.
#include <pthread.h>

#include <vector>

#include "p2p_cmd.h"
#include "p2p_ctx.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "uni_log.h"

namespace {

constexpr int PB_NOT_PLAYING = -6;
constexpr uint32_t PB_VIDEO_CODEC_H265 = 4;
constexpr uint32_t PB_IFRAME_LOG_EVERY = 30;
constexpr uint32_t PB_AUDIO_LOG_EVERY = 100;
constexpr uint32_t PB_MSG_FINISH = 3;
constexpr uint32_t PB_SUBOP_FRAGMENT_END = 6;

// The common checks of the frame entries: the slot, streaming with the stream flags in need
// set and not paused (its flags in *flags), or NULL with *rc set (-6, not logged, when it does
// not play). A paused playback sends nothing: the phone asked it to stand still, or its live
// view took over.
p2p_session_slot_t *frame_slot(int client, const void *frame, const uint8_t *data, const char *invalid,
                               uint32_t need, uint32_t *flags, int *rc)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    if (!c.inited) {
        PR_ERR("The Transfer Module Is Not Inited");
        *rc = -1;
        return nullptr;
    }
    if (client < 0 || uint32_t(client) >= c.max_clients) {
        PR_ERR("client num [%d]", client);
        *rc = -2;
        return nullptr;
    }
    if (frame == nullptr || data == nullptr) {
        PR_ERR("%s", invalid);
        *rc = -2;
        return nullptr;
    }
    p2p_session_slot_t *s = &c.slots[client];
    const int state = s->state;
    if (state == P2P_SLOT_FREE) {
        PR_ERR("sesion running status[%d]", state);
        *rc = -1;
        return nullptr;
    }
    pthread_mutex_lock(&s->mutex);  // state and flags read together
    const int now = s->state;
    *flags = s->flags;
    pthread_mutex_unlock(&s->mutex);
    if (now != P2P_SLOT_STREAMING || (*flags & need) != need || (*flags & P2P_STREAM_PLAYBACK_PAUSED) != 0) {
        *rc = PB_NOT_PLAYING;
        return nullptr;
    }
    return s;
}

// The saved playback start header as a message from the device with the given payload, on
// channel 0 while the session is open. Called with the slot mutex held; releases it before the
// write.
void send_pb_message_unlock(p2p_session_slot_t *s, int sub_op, const std::vector<uint32_t> &words)
{
    p2p_cmd_header_t hdr{};
    p2p_cmd_header_read(s->pb_header, sizeof s->pb_header, &hdr);
    if (sub_op >= 0)
        hdr.sub_op = uint16_t(sub_op);
    const std::vector<uint8_t> msg = p2p_cmd_pack_resp_words(hdr, words);
    const int handle = s->handle;
    const bool open = s->session_open != 0;
    pthread_mutex_unlock(&s->mutex);
    if (!open)
        return;
    const int rc = p2p_io()->send(handle, P2P_CH_CMD, msg.data(), int(msg.size()), P2P_SEND_NO_TIMEOUT);
    if (rc < 0)
        PR_ERR("p2p Write failed ret = %d", rc);
}

// The client's slot with its mutex held, or NULL for a bad client (logged).
p2p_session_slot_t *slot_locked(int client)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    if (c.slots == nullptr || client < 0 || uint32_t(client) >= c.max_clients) {
        PR_ERR("client num [%d]", client);
        return nullptr;
    }
    p2p_session_slot_t *s = &c.slots[client];
    pthread_mutex_lock(&s->mutex);
    return s;
}

}  // namespace

int vamo_ipc_playback_send_video_frame(int client, const vamo_ipc_video_frame_t *frame)
{
    int rc = 0;
    uint32_t flags = 0;
    p2p_session_slot_t *s = frame_slot(client, frame, frame ? frame->data : nullptr, "pb input video frame invalid",
                                       P2P_STREAM_PLAYBACK, &flags, &rc);
    if (s == nullptr)
        return rc;
    s->video_pts = p2p_frame_time(frame->pts, frame->timestamp);
    s->video_ts_ms = frame->timestamp;
    s->video_iframe = frame->i_frame == 1 ? 1 : 0;
    uint32_t count = s->iframes_sent;
    if (s->video_iframe)
        count = ++s->iframes_sent;
    {
        p2p_sending_scope sending(s);
        rc = frame->codec == PB_VIDEO_CODEC_H265 ? __p2p_pack_h265_rtp_and_send(frame->data, int(frame->size), client)
                                                  : __p2p_pack_h264_rtp_and_send(frame->data, int(frame->size), client);
    }
    if (rc != 0)
        PR_ERR("pb video send error");
    else if (s->video_iframe && count % PB_IFRAME_LOG_EVERY == 0)
        PR_NOTICE("pb video send cnt[%u]", count);
    return rc;
}

int vamo_ipc_playback_send_audio_frame(int client, const vamo_ipc_audio_frame_t *frame)
{
    int rc = 0;
    uint32_t flags = 0;
    p2p_session_slot_t *s = frame_slot(client, frame, frame ? frame->data : nullptr, "pb input audio frame invalid",
                                       0, &flags, &rc);
    if (s == nullptr)
        return rc;
    if ((flags & P2P_STREAM_PLAYBACK_AUDIO) == 0)
        return 0;
    const uint32_t wire = __p2p_audio_codec_trans(frame->codec);
    rc = p2p_send_audio_frame(s, frame->data, int(frame->size), wire, p2p_frame_time(frame->pts, frame->timestamp),
                              frame->timestamp);
    if (rc == 1)
        rc = -1;  // a codec sent as nothing
    if (rc == 0) {
        const uint32_t n = ++s->audio_sent;
        if (n % PB_AUDIO_LOG_EVERY == 0)
            PR_NOTICE("session[%d] audio Frame Send type[%d] count[%u]", s->handle, int(wire), n);
    }
    return rc;
}

int vamo_ipc_playback_send_finish(int client)
{
    p2p_session_slot_t *s = slot_locked(client);
    if (s == nullptr)
        return -2;
    // A slot given back must stay free: marking it connected would keep it from every new phone.
    if (s->state == P2P_SLOT_FREE) {
        pthread_mutex_unlock(&s->mutex);
        PR_ERR("sesion running status[%d]", int(P2P_SLOT_FREE));
        return -2;
    }
    // The playback ends; a live view the phone runs beside it goes on. Cleared here, its flag
    // would stop the live stream with no stop told: the monitor would stay in the live view
    // after the phone left it, since its later stop, and the session's end, find it off.
    const uint32_t live = s->flags & (P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO);
    if (live == 0)
        s->state = P2P_SLOT_CONNECTED;
    s->flags = live;
    p2p_cmd_header_t hdr{};
    p2p_cmd_header_read(s->pb_header, sizeof s->pb_header, &hdr);
    PR_NOTICE("pb finish session[%d] client[%d] pbIndex[%d] reqId[%u]", s->handle, client, client, hdr.req_id);
    send_pb_message_unlock(s, -1, {uint32_t(client), PB_MSG_FINISH});
    return 0;
}

int vamo_ipc_playback_send_fragment_end(int client, uint32_t start, uint32_t end)
{
    p2p_session_slot_t *s = slot_locked(client);
    if (s == nullptr)
        return -2;
    const int state = s->state;
    const uint32_t flags = s->flags;
    if (state == P2P_SLOT_FREE || (flags & P2P_STREAM_PLAYBACK) == 0) {
        pthread_mutex_unlock(&s->mutex);
        PR_ERR("sesion running status[%d] cur cmd[%d]", state, int(flags));
        return -2;
    }
    send_pb_message_unlock(s, int(PB_SUBOP_FRAGMENT_END), {uint32_t(client), PB_SUBOP_FRAGMENT_END, start, end, 0});
    return 0;
}
