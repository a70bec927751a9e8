// The media thread of a session: follows the slot's stream flags and sends live video and audio
// from the ring buffer, read as the session's own reader; and the direct-send entries, which
// push one frame to every streaming session.
#include <pthread.h>

#include "board/board.h"
#include "p2p_ctx.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "uni_log.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

constexpr uint32_t IDLE_MS = 20;         // slot not streaming
constexpr uint32_t NO_FRAME_MS = 10;     // nothing new in the ring buffer
constexpr uint32_t STREAM_POLL_MS = 5;   // live video or audio on
constexpr uint32_t QUIET_POLL_MS = 30;   // streaming without live media (playback is pushed)
// Counted in loop rounds, not time: with the 20 ms idle sleep 1000 rounds last about 20 s, with
// the 30 ms quiet sleep about 30 s.
constexpr int ALIVE_LOG_EVERY = 1000;
constexpr int NO_DATA_LOG_EVERY = 1000;
constexpr int FAIL_LOG_EVERY = 50;
constexpr uint32_t IFRAME_LOG_EVERY = 30;
constexpr uint32_t AUDIO_LOG_EVERY = 100;
constexpr uint32_t DIRECT_VIDEO_CODEC_H264 = 2;

void log_step(uint8_t step, int handle) { p2p_log_normal(log_seq_step_int(step, handle)); }

// Lives on the media thread's stack, so its counters need no lock. A retry field of 1 goes into
// the next ring-buffer read after a send returned -1.
struct media_thread_t {
    p2p_session_slot_t *slot;
    int client;
    int user;  // ring-buffer reader
    uint32_t audio_wire;
    int rb_channel = 0;  // of the stream index, read with the flags
    int video_retry = 0;
    int audio_retry = 0;
    int no_video = 0;
    int video_fail = 0;
    int audio_fail = 0;
};

// Handles at most one frame per call: fetch, check the flag again, fill the slot's frame fields,
// send, then turn the result into the retry value for the next fetch.
void live_video_round(media_thread_t *t)
{
    p2p_session_slot_t *s = t->slot;
    const int ch = t->rb_channel;
    rb_frame_node_t *f = vamo_ipc_ring_buffer_get_video_frame(ch, t->user, t->video_retry);
    if (f == nullptr) {
        // The count is not reset when a frame arrives, so it logs the 1000th, 2000th and so on
        // miss of the whole session, not of one gap.
        if (++t->no_video % NO_DATA_LOG_EVERY == 0)
            PR_DEBUG("no video data count = [%d]\n", t->no_video);
        board_sleep_ms(NO_FRAME_MS);
        return;
    }
    const uint8_t *data = f->data.load();
    const int size = int(f->size.load());
    const uint64_t ts = f->timestamp.load();
    const bool h265 = p2p_ctx().media.video_codec[ch] == P2P_WIRE_VIDEO_H265;
    uint32_t count = 0;
    int rc = 0;
    {
        // Live video was on when this round began; the frame may have taken a key frame's wait
        // to come, and a playback started meanwhile owns the slot's video buffers now.
        p2p_sending_scope sending(s);
        // Checked inside the scope; a check made before it could go stale by the time the scope is
        // entered.
        if ((p2p_slot_stream_flags(s) & P2P_STREAM_LIVE_VIDEO) == 0)
            return;
        // These fields must be set before the pack call, which takes no times itself: the
        // extension header is built from video_ts_ms and video_iframe, the RTP packets from
        // video_pts.
        s->video_pts = p2p_frame_time(f->pts.load(), ts);
        s->video_ts_ms = ts;
        s->video_iframe = f->type.load() == RB_FRAME_TYPE_I ? 1 : 0;
        count = s->iframes_sent;
        if (s->video_iframe)
            count = ++s->iframes_sent;
        rc = h265 ? __p2p_pack_h265_rtp_and_send(data, size, t->client)
                  : __p2p_pack_h264_rtp_and_send(data, size, t->client);
    }
    // Only -1 asks for the frame again. A result of -2, such as for a frame longer than the slot's
    // buffer, would come out the same each time, so that frame is given up.
    t->video_retry = rc == -1 ? 1 : 0;
    // With 30 the remainder is 1 for key frames 1, 31, 61, so the first one of a session is
    // logged.
    if (rc == 0 && s->video_iframe && count % IFRAME_LOG_EVERY == 1) {
        PR_NOTICE("session[%d] I Frame Send ok len[%d] pts[%llu] count[%u]timestamp[%llu]", s->handle, size,
                  static_cast<unsigned long long>(s->video_pts), count, static_cast<unsigned long long>(ts));
        log_step(P2P_STEP_IFRAME_SENT, s->handle);
    } else if (rc == -1 && ++t->video_fail % FAIL_LOG_EVERY == 0) {
        PR_ERR("video send failed count = [%d]\n", t->video_fail);
    }
}

// Unlike the video round it does not sleep when no frame is there; the sleep at the end of the
// thread's loop sets the pace.
void live_audio_round(media_thread_t *t)
{
    p2p_session_slot_t *s = t->slot;
    rb_frame_node_t *f = vamo_ipc_ring_buffer_get_audio_frame(P2P_AUDIO_CHANNEL, t->user, t->audio_retry);
    if (f == nullptr)
        return;
    const uint64_t ts = f->timestamp.load();
    int rc = 0;
    {
        p2p_sending_scope sending(s);  // as for video: once live audio is off, its frame stays
        if ((p2p_slot_stream_flags(s) & P2P_STREAM_LIVE_AUDIO) == 0)
            return;
        // Returns 1 for a codec that is neither AAC nor G.711: such a frame is neither counted as
        // sent nor retried. The call opens its own sending scope, so two are nested here.
        rc = p2p_send_audio_frame(s, f->data.load(), int(f->size.load()), t->audio_wire,
                                  p2p_frame_time(f->pts.load(), ts), ts);
    }
    t->audio_retry = rc == -1 ? 1 : 0;
    if (rc == 0) {
        const uint32_t n = ++s->audio_sent;
        if (n % AUDIO_LOG_EVERY == 0) {
            PR_NOTICE("session[%d] audio Frame Send type[%d] count[%u]", s->handle, int(t->audio_wire), n);
            log_step(P2P_STEP_AUDIO_SENT, s->handle);
        }
    } else if (rc == -1 && ++t->audio_fail % FAIL_LOG_EVERY == 0) {
        PR_ERR("audio send failed count = [%d]", t->audio_fail);
    }
}

}  // namespace

void *__p2p_video_send_proc(void *arg)
{
    // Detached, so nobody can join this thread; media_alive is what shows whether it is still
    // running.
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "p2p_video");
    auto *s = static_cast<p2p_session_slot_t *>(arg);
    // The audio codec is read once here and kept for the thread's life, while the video codec is
    // looked up for each frame. The fields not listed take their defaults.
    media_thread_t t{s, s->client, p2p_slot_rb_user(s->client), p2p_ctx().media.audio_codec};
    PR_NOTICE("cur send audio type[%d], into p2p video send, index %d", int(t.audio_wire), t.client);
    s->media_alive = 1;
    log_step(P2P_STEP_MEDIA_START, s->handle);
    // A stop request is seen only between rounds. A send waiting for channel room does not look at
    // media_run; cleared stream flags or a closed session end that wait.
    for (int round = 1; s->media_run == P2P_RUN_RUNNING; round++) {
        // State, flags and clarity are copied together under the mutex, which is released before
        // the rounds because they lock it again.
        pthread_mutex_lock(&s->mutex);
        const int state = s->state;
        const uint32_t flags = s->flags;
        t.rb_channel = p2p_clarity_channel(s->clarity);
        pthread_mutex_unlock(&s->mutex);
        if (round % ALIVE_LOG_EVERY == 0)
            PR_DEBUG("video send proc alive [%d][%d] stat[%d]cmd[%d]", t.client, s->handle, state, int(flags));
        // The reader index is fixed at start, so a negative one leaves the thread idling here
        // until it is stopped.
        if (state != P2P_SLOT_STREAMING || t.user < 0) {
            board_sleep_ms(IDLE_MS);
            continue;
        }
        const bool video = flags & P2P_STREAM_LIVE_VIDEO;
        const bool audio = flags & P2P_STREAM_LIVE_AUDIO;
        if (video)
            live_video_round(&t);
        if (audio)
            live_audio_round(&t);
        // A round that found no video frame has already slept 10 ms, so with this 5 ms it waits 15
        // ms in all.
        board_sleep_ms(video || audio ? STREAM_POLL_MS : QUIET_POLL_MS);
    }
    // The thread does not touch the slot after this store.
    s->media_alive = 0;
    return nullptr;
}

// ---- direct sends -------------------------------------------------------------------------------

namespace {

// Calls fn on every slot that streams with the given flag on.
template <typename Fn>
void for_streaming(uint32_t flag, Fn fn)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    for (uint32_t i = 0; c.slots != nullptr && i < c.max_clients; i++) {
        p2p_session_slot_t *s = &c.slots[i];
        // The lock covers only the check, since fn locks the same mutex while sending. If all
        // streams stop in between, the sender drops the packets and returns 0.
        pthread_mutex_lock(&s->mutex);
        const bool on = s->state == P2P_SLOT_STREAMING && (s->flags & flag) != 0;
        pthread_mutex_unlock(&s->mutex);
        if (on)
            fn(s);
    }
}

}  // namespace

int vamo_ipc_live_send_video_frame(const vamo_ipc_video_frame_t *frame)
{
    if (!p2p_ctx().inited) {
        PR_ERR("The Transfer Module Is Not Inited");
        return -1;
    }
    if (frame == nullptr || frame->data == nullptr) {
        PR_ERR("live input video frame invalid");
        return -2;
    }
    if (frame->codec != DIRECT_VIDEO_CODEC_H264)
        PR_ERR("video_frame_type error[%d]", int(frame->codec));
    for_streaming(P2P_STREAM_LIVE_VIDEO, [frame](p2p_session_slot_t *s) {
        s->video_pts = p2p_frame_time(frame->pts, frame->timestamp);
        s->video_ts_ms = frame->timestamp;
        s->video_iframe = frame->i_frame == 1 ? 1 : 0;
        if (s->video_iframe)
            ++s->iframes_sent;
        p2p_sending_scope sending(s);
        // Runs in the caller's thread, one slot after another, so the call lasts as long as all
        // the waits for channel room together. The result is not passed on: 0 means the frame was
        // accepted, not delivered.
        __p2p_pack_h264_rtp_and_send(frame->data, int(frame->size), s->client);
    });
    return 0;
}

int vamo_ipc_live_send_audio_frame(const vamo_ipc_audio_frame_t *frame)
{
    if (!p2p_ctx().inited) {
        PR_ERR("The Transfer Module Is Not Inited");
        return -1;
    }
    if (frame == nullptr || frame->data == nullptr) {
        PR_ERR("live input audio frame invalid");
        return -2;
    }
    const uint32_t wire = __p2p_audio_codec_trans(frame->codec);
    for_streaming(P2P_STREAM_LIVE_AUDIO, [frame, wire](p2p_session_slot_t *s) {
        // The slot's audio_pack lock, taken inside, keeps this frame from mixing with one the
        // media thread is building in the same audio buffer.
        if (p2p_send_audio_frame(s, frame->data, int(frame->size), wire, p2p_frame_time(frame->pts, frame->timestamp),
                                 frame->timestamp) == 0)
            ++s->audio_sent;
    });
    return 0;
}
