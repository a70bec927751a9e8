// Media to a phone, one packet at a time: the extension header of the slot's current frame, the
// frame walkers that cut video NAL units and audio frames into RTP packets built in place in the
// slot's 1378-byte buffers (behind room for the header), and the sender that writes one packet
// while the channel's unsent bytes stay under the limit.
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "board/board.h"
#include "mem_pool.h"
#include "p2p_ctx.h"
#include "p2p_media.h"
#include "p2p_rtp.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "uni_log.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

constexpr uint32_t SEND_WAIT_MS = 20;
constexpr int SEND_WAIT_LOG_EVERY = 100;
constexpr uint32_t ALL_STREAMS =
    P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO | P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO;
// Largest audio payloads that fit the audio buffer behind the long header and the RTP headers.
constexpr int AAC_RAW_MAX = int(P2P_RTP_BUF_LEN) - P2P_MEDIA_EXT_LONG_LEN - P2P_RTP_AAC_HEADER_LEN;
constexpr int PCM_MAX = int(P2P_RTP_BUF_LEN) - P2P_MEDIA_EXT_LONG_LEN - P2P_RTP_HEADER_LEN;
static_assert(AAC_RAW_MAX == 1326 && PCM_MAX == 1330, "audio payload limits");
static_assert(P2P_MEDIA_EXT_LONG_LEN + P2P_RTP_VIDEO_PACKET_MAX <= int(P2P_RTP_BUF_LEN),
              "every video packet fits behind the long header");

// The slot of a client index, or NULL when the module has no such slot.
p2p_session_slot_t *slot_of(int client)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    if (client < 0 || uint32_t(client) >= c.max_clients || c.slots == nullptr)
        return nullptr;
    return &c.slots[client];
}

uint32_t largest_frame(void)
{
    const int n = vamo_ipc_ring_buffer_get_max_frame_size();
    return n > 0 ? uint32_t(n) : P2P_VIDEO_FRAME_DEFAULT;
}

// One packet of a video frame: where the header is and which channel it goes to.
struct video_emit_t {
    p2p_session_slot_t *slot;
    const uint8_t *hdr;
    int hdr_len;
    int send_rc;  // the last send's result, to tell the sender's errors from the packer's
};

// The packer wrote rtp_len bytes behind the header room: the header goes in front, then send.
int video_emit(void *arg, int rtp_len)
{
    auto *e = static_cast<video_emit_t *>(arg);
    p2p_session_slot_t *s = e->slot;
    memcpy(s->video_rtp, e->hdr, size_t(e->hdr_len));
    p2p_media_ext_set_rtp_len(s->video_rtp, e->hdr_len, uint32_t(rtp_len));
    s->video_rtp_len = uint32_t(e->hdr_len + rtp_len);
    e->send_rc = __p2p_send_rtp_data(s->client, P2P_CH_VIDEO);
    return e->send_rc;
}

// The slot's NAL record, allocated on first use (freed with the slot's buffers).
vamo_ipc_nalu_t *slot_nalu(p2p_session_slot_t *s)
{
    if (s->nalu == nullptr) {
        s->nalu = Malloc(int(sizeof(vamo_ipc_nalu_t)));
        if (s->nalu != nullptr)
            memset(s->nalu, 0, sizeof(vamo_ipc_nalu_t));
    }
    return static_cast<vamo_ipc_nalu_t *>(s->nalu);
}

int pack_video_and_send(bool h265, const uint8_t *frame, int len, int client)
{
    p2p_session_slot_t *s = slot_of(client);
    if (frame == nullptr || len <= 0) {
        PR_ERR("input error");
        return -2;
    }
    if (s == nullptr) {
        PR_ERR("client num [%d]", client);
        return -2;
    }
    vamo_ipc_nalu_t *nalu = slot_nalu(s);
    if (s->video_buf == nullptr || s->video_rtp == nullptr || nalu == nullptr) {
        PR_ERR("input error");
        return -2;
    }
    if (uint32_t(len) > largest_frame() || uint32_t(len) > s->video_buf_len) {
        PR_ERR("frame len too big[%d]", len);
        return -2;
    }
    uint8_t hdr[P2P_MEDIA_EXT_LONG_LEN];
    int hdr_len = 0;
    if (__p2p_ext_protocol_pack(client, P2P_EXT_VIDEO, hdr, &hdr_len) != 0)
        return -2;
    memcpy(s->video_buf, frame, size_t(len));

    video_emit_t emit = {s, hdr, hdr_len, 0};
    int pos = 0;
    while (pos < len) {
        int nal_len = 0;
        const int off = vamo_ipc_get_nal_offset(s->video_buf + pos, len - pos, &nal_len);
        if (off < 0) {
            PR_ERR("video_frame_data not support");
            return -2;
        }
        uint8_t *at = s->video_buf + pos + off;
        if (vamo_ipc_get_annexb_nalu(nalu, at, nal_len) != 0) {
            PR_ERR("get_annexb_nalu error offset [%d] nalLen[%d] data_len[%d]", pos + off, nal_len, len);
            return -2;
        }
        int rc = p2p_rtp_pack_nalu(h265, nalu, s->video_pts, client, s->video_rtp + hdr_len, video_emit, &emit);
        if (rc != 0 && emit.send_rc == 0)
            PR_ERR("pack h264 error");
        if (rc != 0)
            return rc;
        pos += off + nal_len;
        if (len - pos < 0) {
            PR_ERR("unlikely error");
            return -2;
        }
    }
    return 0;
}

// Header in front of the audio packet at audio_rtp + hdr_len, then send on channel 2.
int audio_emit(p2p_session_slot_t *s, const uint8_t *hdr, int hdr_len, int rtp_len)
{
    memcpy(s->audio_rtp, hdr, size_t(hdr_len));
    p2p_media_ext_set_rtp_len(s->audio_rtp, hdr_len, uint32_t(rtp_len));
    s->audio_rtp_len = uint32_t(hdr_len + rtp_len);
    return __p2p_send_rtp_data(s->client, P2P_CH_AUDIO);
}

}  // namespace

uint32_t p2p_slot_stream_flags(p2p_session_slot_t *s)
{
    pthread_mutex_lock(&s->mutex);
    const uint32_t flags = s->state == P2P_SLOT_STREAMING ? s->flags.load() : 0;
    pthread_mutex_unlock(&s->mutex);
    return flags;
}

int __p2p_ext_protocol_pack(int client, int kind, uint8_t *header, int *header_len)
{
    p2p_session_slot_t *s = slot_of(client);
    if (s == nullptr) {
        PR_ERR("client num [%d]", client);
        return -1;
    }
    if (header == nullptr || header_len == nullptr) {
        PR_ERR("input error");
        return -1;
    }
    const p2p_media_table_t &m = p2p_ctx().media;
    p2p_media_ext_info_t info;
    if (kind == P2P_EXT_VIDEO) {
        const int ch = p2p_clarity_channel(s->clarity);
        info = p2p_media_ext_video(s->video_req_id, s->video_ts_ms, s->video_iframe != 0,
                                   uint16_t(m.video_width[ch]), uint16_t(m.video_height[ch]),
                                   uint16_t(m.video_fps[ch]));
    } else {
        info = p2p_media_ext_audio(s->audio_req_id, s->audio_ts_ms, uint16_t(m.audio_sample),
                                   uint16_t(m.audio_channel), uint16_t(m.audio_databits));
    }
    *header_len = p2p_media_ext_pack(&info, header);
    return 0;
}

// The slot mutex is held while the room is checked and the packet written, and released before
// every wait. A session whose library session is gone has its packet dropped at once (never
// waited on), whatever flags are still set: the end of the session clears them next.
int __p2p_send_rtp_data(int client, int channel)
{
    p2p_session_slot_t *s = slot_of(client);
    if (s == nullptr || (channel != P2P_CH_VIDEO && channel != P2P_CH_AUDIO)) {
        PR_ERR("input errorclient[%d]channel[%d]", client, channel);
        return -1;
    }
    const p2p_io_ops_t *io = p2p_io();
    for (int round = 1;; round++) {
        pthread_mutex_lock(&s->mutex);
        const uint32_t flags = s->flags;
        if (s->session_open == 0) {
            if ((flags & (P2P_STREAM_LIVE_VIDEO | P2P_STREAM_PLAYBACK)) == 0)
                PR_NOTICE("session[%d] cmd", s->handle);
            pthread_mutex_unlock(&s->mutex);
            return 0;
        }
        if ((flags & ALL_STREAMS) == 0) {
            pthread_mutex_unlock(&s->mutex);
            return 0;
        }
        const uint8_t *buf = channel == P2P_CH_VIDEO ? s->video_rtp : s->audio_rtp;
        const int len = int(channel == P2P_CH_VIDEO ? s->video_rtp_len : s->audio_rtp_len);
        if (buf == nullptr || len <= 0 || len > int(P2P_RTP_BUF_LEN)) {
            pthread_mutex_unlock(&s->mutex);
            PR_ERR("input errorclient[%d]channel[%d]", client, channel);
            return -1;
        }
        int unsent = 0;
        int unread = 0;
        if (io->check_buffer(s->handle, channel, &unsent, &unread) < 0) {
            pthread_mutex_unlock(&s->mutex);
            return -1;
        }
        if (unsent <= P2P_SEND_BUFFER_LIMIT) {
            const int rc = io->send(s->handle, channel, buf, len, P2P_SEND_NO_TIMEOUT);
            if (rc < len)
                PR_ERR("Write data failed [%d][%d]", rc, len);
            pthread_mutex_unlock(&s->mutex);
            return 0;
        }
        if (round % SEND_WAIT_LOG_EVERY == 0) {
            PR_NOTICE("Check_Buffer not enough buffer_size[%d] len[%d] session[%d] channel[%d]", unsent, len,
                      s->handle, channel);
        }
        pthread_mutex_unlock(&s->mutex);
        board_sleep_ms(SEND_WAIT_MS);
    }
}

int __p2p_pack_h264_rtp_and_send(const uint8_t *frame, int len, int client)
{
    return pack_video_and_send(false, frame, len, client);
}

int __p2p_pack_h265_rtp_and_send(const uint8_t *frame, int len, int client)
{
    return pack_video_and_send(true, frame, len, client);
}

int __p2p_pack_aac_rtp_and_send(const uint8_t *data, int len, int client)
{
    p2p_session_slot_t *s = slot_of(client);
    if (data == nullptr || len <= 0 || s == nullptr || s->audio_rtp == nullptr) {
        PR_ERR("data[%p] client num [%d]", static_cast<const void *>(data), client);
        return -2;
    }
    PR_DEBUG("aac audio len[%d]", len);
    uint8_t hdr[P2P_MEDIA_EXT_LONG_LEN];
    int hdr_len = 0;
    if (__p2p_ext_protocol_pack(client, P2P_EXT_AUDIO, hdr, &hdr_len) != 0)
        return -2;
    // An ADTS-less buffer, or one whose last frame runs past its end, is dropped (-2) rather
    // than failed (-1): a failure makes the reader hand the same buffer again, forever.
    int rc = -2;
    int pos = 0;
    while (pos + ADTS_HEADER_LEN <= len) {
        vamo_ipc_adts_header_t adts;
        if (vamo_ipc_parse_adts_header(data + pos, &adts) != 0) {
            pos++;
            continue;
        }
        PR_TRACE("adts profile[%u] sf[%u] ch[%u] len[%u]", adts.profile, adts.sf_index, adts.channel_configuration,
                 adts.aac_frame_length);
        const int frame_len = int(adts.aac_frame_length);
        if (frame_len < ADTS_HEADER_LEN || frame_len > len - pos) {
            PR_ERR("calc len error parse index[%d]aac_len[%d]len[%d]", pos, frame_len, len);
            return -2;
        }
        const int raw = frame_len - ADTS_HEADER_LEN;
        if (raw <= AAC_RAW_MAX) {
            int rtp_len = 0;
            rc = vamo_ipc_pack_aac_rtp(data + pos + ADTS_HEADER_LEN, raw, &rtp_len, s->audio_rtp + hdr_len, client);
            if (rc == 0)
                rc = audio_emit(s, hdr, hdr_len, rtp_len);
            if (rc != 0)
                return rc;
        } else {
            PR_ERR("aac data too big [%d] [%d]", raw, AAC_RAW_MAX);
        }
        pos += frame_len;
    }
    return rc;
}

int __p2p_pack_g711_rtp_and_send(const uint8_t *data, int len, uint32_t wire_codec, int client)
{
    p2p_session_slot_t *s = slot_of(client);
    if (data == nullptr || len <= 0 || s == nullptr || s->audio_rtp == nullptr) {
        PR_ERR("data[%p] client num [%d]", static_cast<const void *>(data), client);
        return -2;
    }
    if (len > PCM_MAX) {
        PR_ERR("data too big %d", len);
        return -2;
    }
    uint8_t hdr[P2P_MEDIA_EXT_LONG_LEN];
    int hdr_len = 0;
    if (__p2p_ext_protocol_pack(client, P2P_EXT_AUDIO, hdr, &hdr_len) != 0)
        return -2;
    int rtp_len = 0;
    if (vamo_ipc_pack_pcm_rtp(data, len, int(wire_codec), &rtp_len, s->audio_rtp + hdr_len, s->audio_pts, client) !=
        0) {
        PR_ERR("vamo_ipc_pack_pcm_rtp failed");
        return -1;
    }
    return audio_emit(s, hdr, hdr_len, rtp_len);
}

int p2p_send_audio_frame(p2p_session_slot_t *s, const uint8_t *data, int len, uint32_t wire, uint64_t pts,
                         uint64_t ts_ms)
{
    p2p_sending_scope sending(s);  // also while it waits for the buffer
    std::lock_guard<std::mutex> pack(s->audio_pack);
    s->audio_pts = pts;
    s->audio_ts_ms = ts_ms;
    if (wire == P2P_WIRE_AUDIO_AAC)
        return __p2p_pack_aac_rtp_and_send(data, len, s->client);
    if (p2p_wire_audio_is_g711(wire))
        return __p2p_pack_g711_rtp_and_send(data, len, wire, s->client);
    return 1;
}
