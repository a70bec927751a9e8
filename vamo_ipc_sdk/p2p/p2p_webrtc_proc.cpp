// The viewer thread of a WebRTC session: live video and audio from the ring buffer into the
// library's frame interface, talk-back from the library to the application, until the push
// fails, the session is gone or the viewer is stopped; then talk stop, the session closed and
// the slot freed.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "p2p_webrtc.h"
#include "uni_log.h"
#include "vamo_g711.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

constexpr uint32_t AUDIO_CODEC_PCM = 101;
constexpr uint32_t AUDIO_CODEC_G711U = 105;
constexpr uint32_t RATE_8K = 8000;
constexpr uint32_t RATE_16K = 16000;
constexpr size_t START_CODE_LEN = 4;
constexpr uint8_t NAL_TYPE_MASK = 0x1F;
constexpr uint8_t NAL_IDR = 5, NAL_SPS = 7, NAL_PPS = 8;
constexpr uint32_t IDLE_SLEEP_MS = 10;  // no video frame this round
constexpr uint64_t BUSY_SLEEP_US = 10;
constexpr int THREAD_NAME_LEN = 16;
constexpr int TALK_SHORT_MORE = 3, TALK_MEDIUM_MORE = 1;

int rb_reader(const webrtc_viewer_t *v) { return v->index + WEBRTC_RB_READER_BASE; }

// Polled every round without the slots' lock, which talk start and stop hold across the
// application's events: a flag a stop cleared a moment ago costs one more round of talk-back.
bool is_talker(const webrtc_viewer_t *v) NO_THREAD_SAFETY_ANALYSIS
{
    const webrtc_slots_t &s = p2p_webrtc_state().slots;
    return s.talk_active.load() && s.talk_index.load() == v->index;
}

// The first NAL unit's type, 0 when the frame is too short to have one.
uint8_t first_nal_type(const uint8_t *data, uint32_t len)
{
    if (len <= START_CODE_LEN) {
        PR_ERR("data len too short %d", int(len));
        return 0;
    }
    if (data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1)
        PR_ERR("nalu header error, %d %d %d %d", data[0], data[1], data[2], data[3]);
    return data[START_CODE_LEN] & NAL_TYPE_MASK;
}

// Converts one channel-9 frame into out (WEBRTC_AUDIO_BUF_LEN bytes): the bytes to push, or -1.
// A frame whose converted form would not fit is dropped whole: a cut frame would play a piece
// of sound under the whole frame's time stamp.
int audio_convert(const uint8_t *data, uint32_t len, uint8_t *out)
{
    const webrtc_state_t &s = p2p_webrtc_state();
    uint32_t codec = s.audio_codec.load();
    int n = -1;
    if (codec == AUDIO_CODEC_PCM) {
        uint32_t rate = s.audio_rate.load();
        if (rate == RATE_8K) {
            n = vamo_g711_encode(data, len, out, WEBRTC_AUDIO_BUF_LEN);
        } else if (rate == RATE_16K) {
            n = vamo_g711_encode_16K(data, len, out, WEBRTC_AUDIO_BUF_LEN);
        } else {
            PR_ERR("sample not support(%d)", int(rate));
            return -1;
        }
    } else if (codec == AUDIO_CODEC_G711U) {
        if (len <= WEBRTC_AUDIO_BUF_LEN) {
            memcpy(out, data, len);
            n = int(len);
        }
    } else {
        return int(WEBRTC_AUDIO_BUF_LEN);  // a codec the browser cannot take: silence of the buffer
    }
    if (n < 0)
        PR_ERR("audio frame too long %d, dropped", int(len));
    return n;
}

int push(const webrtc_viewer_t *v, uint8_t *data, uint32_t len, const rb_frame_node_t *node, int type)
{
    vamo_p2p_rtc_frame_t f{};
    f.data = data;
    f.length = len;
    f.pts = node->pts.load();  // microseconds on every channel, as the library takes them
    f.timestamp = node->timestamp.load();
    f.type = type;
    return p2p_webrtc_ops()->push_frame(v->handle, &f);
}

// Reads that follow a talk-back frame of n bytes in the same round.
int talk_more_reads(int n)
{
    if (n <= 0)
        return 0;
    if (uint32_t(n) <= WEBRTC_TALK_SHORT)
        return TALK_SHORT_MORE;
    return uint32_t(n) <= WEBRTC_TALK_MEDIUM ? TALK_MEDIUM_MORE : 0;
}

// One round of talk-back: false once the library says the session's receive side is closed.
bool talk_back(webrtc_viewer_t *v)
{
    int n = vamo_ipc_webrtc_read_audio(v);
    for (int i = talk_more_reads(n); i > 0 && n >= 0; i--)
        n = vamo_ipc_webrtc_read_audio(v);
    return n >= 0;
}

// Whether the viewer's session still lives. Asked on rounds with nothing to push: a push to a
// closed session fails, but with no frame (the unit off its live view, the encoder stopped) and
// no talk-back nothing else would notice that the browser left or its transport went.
bool session_alive(const webrtc_viewer_t *v)
{
    int ret = p2p_webrtc_ops()->check_session(v->handle);
    if (ret < 0)
        PR_NOTICE("rtc session %d gone, ret = %d\n", int(v->handle), ret);
    return ret >= 0;
}

}  // namespace

int vamo_ipc_webrtc_pack_video(webrtc_viewer_t *v)
{
    int ch = v->resolution.load() == WEBRTC_RES_SUB ? WEBRTC_RB_SUB : WEBRTC_RB_MAIN;
    rb_frame_node_t *node = nullptr;
    // A new stream (the first frame, or a resolution change) starts at its latest I-frame.
    if (!v->first_video.load() || ch != v->video_channel) {
        node = vamo_ipc_ring_buffer_get_pre_video_frame(ch, rb_reader(v), 1);
        if (!node)
            return WEBRTC_NO_FRAME;
        if (ch == WEBRTC_RB_SUB)
            PR_DEBUG("get second video, channel(%d)", ch);
        else
            PR_DEBUG("get first video, channel(%d)", ch);
        v->video_channel = ch;
        v->first_video = 1;
    } else {
        node = vamo_ipc_ring_buffer_get_video_frame(ch, rb_reader(v), 0);
    }
    uint8_t *data = node ? node->data.load() : nullptr;
    uint32_t len = node ? node->size.load() : 0;
    if (!data || len == 0)
        return WEBRTC_NO_FRAME;
    uint8_t nal = first_nal_type(data, len);
    int type = VAMO_P2P_RTC_FRAME_VIDEO_P;
    if (!v->sps_seen) {
        if (nal != NAL_SPS)
            return 0;
        PR_DEBUG("video get sps pps info...\n");
        v->sps_seen = 1;
        type = VAMO_P2P_RTC_FRAME_VIDEO_I;
    } else if (nal == NAL_IDR || nal == NAL_SPS || nal == NAL_PPS) {
        type = VAMO_P2P_RTC_FRAME_VIDEO_I;
    }
    int ret = push(v, data, len, node, type);
    if (ret < 0) {
        PR_ERR("send video frame failed, ret = %d\n", ret);
        return WEBRTC_PUSH_FAILED;
    }
    return 0;
}

int vamo_ipc_webrtc_pack_audio(webrtc_viewer_t *v)
{
    if (!v->sps_seen)
        return WEBRTC_NO_FRAME;
    rb_frame_node_t *node = vamo_ipc_ring_buffer_get_audio_frame(WEBRTC_RB_AUDIO, rb_reader(v), 0);
    uint8_t *data = node ? node->data.load() : nullptr;
    uint32_t len = node ? node->size.load() : 0;
    if (node && !v->first_audio.load()) {
        v->first_audio = 1;
        PR_DEBUG("get first audio, channel(%d)\n", WEBRTC_RB_AUDIO);
        PR_DEBUG("first audio pts(%llu)\n", static_cast<unsigned long long>(node->pts.load()));
    }
    if (!data || len == 0)
        return WEBRTC_NO_FRAME;
    uint8_t out[WEBRTC_AUDIO_BUF_LEN] = {};
    int n = audio_convert(data, len, out);
    if (n < 0)
        return WEBRTC_NO_FRAME;
    int ret = push(v, out, uint32_t(n), node, VAMO_P2P_RTC_FRAME_AUDIO);
    if (ret < 0) {
        PR_ERR("send audio frame failed, ret = %d\n", ret);
        return WEBRTC_PUSH_FAILED;
    }
    return 0;
}

int vamo_ipc_webrtc_read_audio(webrtc_viewer_t *v)
{
    uint8_t buf[WEBRTC_TALK_BUF_LEN];
    vamo_p2p_rtc_frame_t f{};
    f.data = buf;
    f.capacity = sizeof buf;
    int ret = p2p_webrtc_ops()->recv_frame(v->handle, &f);
    if (ret <= 0)
        return ret;
    // Never more than the buffer holds, whatever the call reports.
    uint32_t len = f.length < sizeof buf ? f.length : uint32_t(sizeof buf);
    vamo_ipc_talk_audio_cb cb = p2p_webrtc_state().on_talk_audio.load();
    if (cb && len > 0) {
        vamo_ipc_audio_frame_t frame{};
        frame.codec = WEBRTC_TALK_CODEC;
        frame.sample_rate = WEBRTC_TALK_RATE;
        frame.databits = WEBRTC_TALK_BITS;
        frame.channels = WEBRTC_TALK_CHANNELS;
        frame.data = buf;
        frame.size = len;
        cb(&frame);
    }
    return int(len);
}

void *vamo_ipc_webrtc_session_proc(void *arg)
{
    auto *v = static_cast<webrtc_viewer_t *>(arg);
    v->tid = pthread_self();
    char name[THREAD_NAME_LEN];
    snprintf(name, sizeof name, "sess%d", v->handle);
    pthread_setname_np(pthread_self(), name);
    PR_DEBUG("begin___, (%d)\n", v->handle);
    webrtc_state_t &s = p2p_webrtc_state();
    vamo_ipc_webrtc_hook_t hook;
    {
        lock_guard_t lock(s.slots.lock);
        hook = s.slots.hook;
    }

    bool started = !hook.on_start || hook.on_start(hook.user, v->index) == 0;
    if (started) {
        p2p_webrtc_talk_begin(v);
        // Private mode may have come while the viewer was handed over.
        while (v->running.load() && !s.private_mode.load()) {
            if (vamo_ipc_webrtc_pack_audio(v) == WEBRTC_PUSH_FAILED)
                break;
            int video = vamo_ipc_webrtc_pack_video(v);
            if (video == WEBRTC_PUSH_FAILED)
                break;
            if (v->speaker.load() && is_talker(v) && !talk_back(v))
                break;
            if (video != WEBRTC_NO_FRAME) {
                board_sleep_us(BUSY_SLEEP_US);
                continue;
            }
            if (!session_alive(v))
                break;
            board_sleep_ms(IDLE_SLEEP_MS);
        }
    } else {
        PR_NOTICE("end___, no need to start webrtc server!\n");
    }

    // From here no control reaches the viewer; a talk it holds (its own, or one a control
    // started while it was handed over) stops.
    p2p_webrtc_viewer_leave(v);
    p2p_webrtc_ops()->close(v->handle, WEBRTC_CLOSE_REASON);
    if (started && hook.on_stop)
        hook.on_stop(hook.user, v->index);
    for (int ch : {WEBRTC_RB_MAIN, WEBRTC_RB_SUB, WEBRTC_RB_AUDIO})
        vamo_ipc_ring_buffer_clean_user_state(ch, rb_reader(v));
    // Told while the viewer still counts, so the application sees how many stay (its live view
    // ends only with the last viewer, as for a phone's session).
    int ev[2] = {IPC_P2P_WEBRTC_CLIENT, WEBRTC_EVENT_WORD};
    p2p_webrtc_event(IPC_P2P_EVT_LIVE_VIDEO_STOP, ev);
    p2p_webrtc_slot_release(v);
    PR_DEBUG("end___\n");
    return nullptr;
}
