// A WebRTC session's media path: the engine of rtc_media.h bound to the session (ICE path, SRTP
// sessions, signalling), its answer with audio and video sections, and the two frame calls.
#include <cjson/cJSON.h>

#include <cstring>

#include "rtc_internal.h"
#include "vamo_p2p/rtc_sdp.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_ice.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// Static RTP payload type for PCMU; 96 and 97 below are dynamic numbers that get their meaning
// only from the session description.
constexpr int AUDIO_PT = 0;
constexpr int AUDIO_CLOCK = 8000;
constexpr int VIDEO_PT = 96;
constexpr int RTX_PT = 97;
constexpr int VIDEO_CLOCK = 90000;
constexpr const char *VIDEO_PROFILE = "42001f";
constexpr const char *AUDIO_MID = "audio0";  // the sections an offering device describes
constexpr const char *VIDEO_MID = "video0";
// Indexes into local_ssrc. rtc_media_desc_formats and rtc_media_desc_bind must use the same ones,
// or the engine would send with an SSRC the peer was not told about.
enum { SSRC_AUDIO = 0, SSRC_VIDEO = 1, SSRC_RTX = 2 };

int media_send(void *user, const uint8_t *data, size_t len)
{
    // Media has the ICE path only, with no relay fallback: once rtc_session_stop_transports has
    // cleared s->ice, a send gives -1.
    auto *s = static_cast<rtc_session_t *>(user);
    return s->ice ? vamo_p2p_ice_send(s->ice, data, len) : -1;
}

rtc_srtp *srtp_of(void *user) { return static_cast<rtc_session_t *>(user)->srtp; }

int protect_rtp(void *user, uint8_t *pkt, size_t len, size_t cap, size_t *out)
{
    // cap goes along with len because SRTP lengthens the packet in place by its authentication
    // tag.
    return rtc_srtp_protect_rtp(srtp_of(user), pkt, len, cap, out);
}
int unprotect_rtp(void *user, uint8_t *pkt, size_t len, size_t *out)
{
    return rtc_srtp_unprotect_rtp(srtp_of(user), pkt, len, out);
}
int unprotect_rtcp(void *user, uint8_t *pkt, size_t len, size_t *out)
{
    return rtc_srtp_unprotect_rtcp(srtp_of(user), pkt, len, out);
}

uint32_t random_ssrc()
{
    uint32_t v = 0;
    // Drawn again while it is 0, so a local SSRC is never 0.
    while (v == 0)
        vamo_p2p_misc_random_bytes(reinterpret_cast<uint8_t *>(&v), sizeof v);
    return v;
}

void send_report(rtc_session_t *s, uint64_t now)
{
    cJSON *info = rtc_media_report_info(s->media, now, s->start_ms, s->stream_ms);
    if (!info) {
        P2P_LOGE("invalid report info\n");
        return;
    }
    // The header and the message whole, or no report.
    cJSON *o = rtc_session_header(s, "report");
    cJSON *msg = o ? cJSON_AddObjectToObject(o, "msg") : nullptr;
    bool whole = msg && cJSON_AddStringToObject(msg, "type", "vamo_sdk_webrtc") &&
                 cJSON_AddItemToObject(msg, "info", info);
    // info is attached last, so when whole is false it still belongs to this function. Once
    // attached it is freed with o, and freeing it here as well would free it twice.
    if (!whole)
        cJSON_Delete(info);
    char *text = whole ? cJSON_PrintUnformatted(o) : nullptr;
    cJSON_Delete(o);
    if (!text || ctx_queue_out_signaling(s->ctx, text, RTC_PATH_MQTT) < 0)
        P2P_LOGE("report failed\n");
    cJSON_free(text);
}

// Looks up a WebRTC session for the frame calls; on success the caller releases it.
int media_session(rtc_ctx_t *ctx, int handle, rtc_session_t **out)
{
    if (!ctx)
        return VAMO_P2P_RTC_ERR_NOT_INIT;
    rtc_session_t *s = ctx_get_session_by_handle(ctx, handle);
    if (!s)
        return VAMO_P2P_RTC_ERR_HANDLE;
    // A data session looks like an unknown handle to the frame calls. The reference is dropped
    // here because the caller releases only after a 0.
    if (!s->params.webrtc || !s->media) {
        rtc_session_release(s);
        return VAMO_P2P_RTC_ERR_HANDLE;
    }
    *out = s;
    return 0;
}

}  // namespace

int rtc_media_session_init(rtc_session_t *s)
{
    // s goes in as the user pointer that media_send casts back, so the engine must not outlive the
    // session.
    s->media = rtc_media_create(s->handle, s->ctx->opt.video_bitrate_kbps, vamo_p2p_misc_now_ms(), media_send, s);
    for (uint32_t &ssrc : s->local_ssrc)
        ssrc = random_ssrc();
    return s->media ? 0 : -1;
}

void rtc_media_session_free(rtc_session_t *s)
{
    rtc_media_destroy(s->media);
    // The cleared pointer turns later packet, step and close calls into no-ops.
    s->media = nullptr;
}

void rtc_media_session_close(rtc_session_t *s)
{
    // Closing keeps the engine object, so a frame call still holding the session has a valid
    // s->media; rtc_media_session_free does the freeing.
    if (s->media)
        rtc_media_close(s->media);
}

void rtc_media_session_on_packet(rtc_session_t *s, const uint8_t *data, size_t len)
{
    if (!s->media || len == 0)
        return;
    // DTLS and media arrive on the same path, so the engine sorts each datagram first and only
    // DTLS comes back to the session's handshake.
    if (rtc_media_on_datagram(s->media, data, len) == RTC_MEDIA_DTLS) {
        P2P_LOGD("on dtls msg: len = %d\n", static_cast<int>(len));
        rtc_session_dtls_input(s, data, len);
    }
}

void rtc_media_session_step(rtc_session_t *s, uint64_t now)
{
    // The crypto callbacks read s->srtp, so the engine is neither started nor stepped before that
    // exists.
    if (!s->media || !s->srtp)
        return;
    // An empty protect_rtp doubles as the mark for an engine not yet started, so this block runs
    // once. The payload types and SSRCs in media_cfg were filled earlier by rtc_media_desc_bind,
    // when the answer was written.
    if (!s->media_crypto.protect_rtp) {
        s->media_crypto = {s, protect_rtp, unprotect_rtp, unprotect_rtcp};
        s->media_cfg.session = s->handle;
        // The handle is known only after registration.
        rtc_media_start(s->media, &s->media_cfg, &s->media_crypto, now);
    }
    rtc_media_step(s->media, now);
    if (rtc_media_report_due(s->media, now))
        send_report(s, now);
}

void rtc_media_desc_formats(rtc_session_t *s, rtc_sdp_t *local)
{
    rtc_sdp_add_audio_codec(local, "PCMU", AUDIO_PT, s->local_ssrc[SSRC_AUDIO], AUDIO_CLOCK, 1);
    rtc_sdp_add_video_codec(local, "H264", VIDEO_PT, s->local_ssrc[SSRC_VIDEO], VIDEO_CLOCK, VIDEO_PROFILE);
    // Bound to VIDEO_PT, the payload type whose packets it repeats, so the two numbers must change
    // together.
    rtc_sdp_add_rtx(local, VIDEO_PT, RTX_PT, s->local_ssrc[SSRC_RTX], VIDEO_CLOCK);
    // An answer takes its sections from the offer, so only the offering side adds its own.
    if (!s->params.incoming) {
        rtc_sdp_add_media(local, AUDIO_MID, "audio");
        rtc_sdp_add_media(local, VIDEO_MID, "video");
    }
}

void rtc_media_desc_bind(rtc_session_t *s, const rtc_sdp_t *local, const rtc_sdp_t *remote)
{
    // Must run after rtc_sdp_negotiate. Payload types come from the negotiated selection and not
    // from the constants, as a peer may number the same codec differently; the SSRCs stay our own.
    rtc_media_cfg_t &cfg = s->media_cfg;
    cfg.audio_pt = static_cast<uint8_t>(local->audio_sel.pt);
    cfg.audio_ssrc = s->local_ssrc[SSRC_AUDIO];
    cfg.video_pt = static_cast<uint8_t>(local->video_sel.pt);
    cfg.video_ssrc = s->local_ssrc[SSRC_VIDEO];
    cfg.rtx = local->rtx == RTC_SDP_RTX_ON ? 1 : 0;
    cfg.rtx_pt = static_cast<uint8_t>(local->rtx_sel.pt);
    cfg.rtx_ssrc = s->local_ssrc[SSRC_RTX];
    cfg.remote_audio_ssrc = remote->audio_sel.ssrc;
    // Video decides this: an outcome with audio alone leaves it false.
    s->media_negotiated = local->video_sel.name[0] != '\0';
}

int vamo_p2p_rtc_push_frame(int handle, vamo_p2p_rtc_frame_t *frame)
{
    rtc_call call;
    rtc_session_t *s = nullptr;
    int rc = media_session(call.ctx, handle, &s);
    if (rc != 0)
        return rc;
    // A null frame gives 0, but only after the handle was checked, so a bad handle is still
    // reported.
    rc = frame ? rtc_media_push_frame(s->media, frame, vamo_p2p_misc_now_ms()) : 0;
    rtc_session_release(s);
    return rc;
}

int vamo_p2p_rtc_recv_frame(int handle, vamo_p2p_rtc_frame_t *frame)
{
    // Here the frame is checked first: with no buffer to fill the answer is 0, even for a bad
    // handle.
    if (!frame || !frame->data || frame->capacity == 0)
        return 0;
    rtc_call call;
    rtc_session_t *s = nullptr;
    int rc = media_session(call.ctx, handle, &s);
    if (rc != 0)
        return rc;
    rc = rtc_media_recv_frame(s->media, frame);
    rtc_session_release(s);
    return rc;
}
