// The bridge's side of the P2P transfer module: its start on the first "online" and the two
// callbacks handed to it. The credentials check may fetch for minutes, so it runs on the
// credentials worker (never in the system timer's thread that reports the status), and the
// module starts from there once the check is done; the skills go to the cloud after it, with
// the values the module set. A worker that cannot be made is tried again a second later on the
// system timer, as a failed fetch is, until it starts. The callbacks run in the module's
// threads: they reach the GUI thread only through its event queue and the screen manager's
// hand-over.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "clock_service.h"
#include "device/audio.h"
#include "device/media_codec.h"
#include "device/monitor_channel.h"
#include "gui/gui_event.h"
#include "gui/layout.h"
#include "layout/layout_default.h"
#include "layout/layout_home.h"
#include "layout/layout_monitor.h"
#include "layout/layout_vamo.h"
#include "sys_timer.h"
#include "vamo_bridge.h"
#include "vamo_g711.h"
#include "vamo_ipc_p2p.h"
#include "vamo_ipc_p2p_auth.h"
#include "vamo_ipc_skills.h"
#include "vamo_p2p_app.h"

#define VAMO_P2P_LOG(fmt, ...) printf("[%s][%d]" fmt "\n", __func__, __LINE__, ##__VA_ARGS__)

namespace {

constexpr uint32_t TALK_CODEC_G711U = 105, TALK_RATE = 8000, TALK_BITS = 16, TALK_MONO = 0;
// One playback and one download record per client the module admits.
constexpr int32_t P2P_MAX_CLIENTS = VAMO_PB_CLIENTS;
constexpr int32_t DEF_LIVE_MODE = 0;
constexpr int CCTV_INPUT_FIRST = 3, CCTV_INPUT_LAST = 4;
constexpr uint8_t H264_SPS_START[] = {0x00, 0x00, 0x00, 0x01, 0x67};
constexpr uint32_t P2P_START_RETRY_MS = 1000;

void spare_cb(void) {}

void transfer_var_fill(vamo_ipc_transfer_var_t *var)
{
    memset(var, 0, sizeof *var);
    var->spare_cb = spare_cb;
    var->on_talk_audio = vamo_api_talk_audio_cb;
    var->talk_codec = TALK_CODEC_G711U;
    var->talk_sample_rate = TALK_RATE;
    var->talk_databits = TALK_BITS;
    var->talk_channels = TALK_MONO;
    var->on_event = vamo_api_p2p_event_cb;
    var->max_clients = P2P_MAX_CLIENTS;
    vamo_media_info_fill(&var->media);
    var->def_live_mode = DEF_LIVE_MODE;
}

// On the credentials worker: the check's result only matters to the module's own read of the
// stored configuration, which it makes next.
void p2p_auth_checked(int result, void *)
{
    if (result != 0)
        VAMO_P2P_LOG("p2p auth check %d", result);
    vamo_ipc_transfer_var_t var;
    transfer_var_fill(&var);
    int ret = vamo_ipc_tranfser_init(&var);
    VAMO_P2P_LOG("transfer init %d", ret);
    vamo_ipc_upload_skills();
}

// The one-shot timer of the start's retry, made on the first retry.
std::mutex g_retry_lock;
bool g_retry_made = false;
uint16_t g_retry_timer = 0;

bool p2p_start(void);
void p2p_start_retry(uint16_t, void *) { p2p_start(); }

// False when the start is neither under way nor due again.
bool p2p_start(void)
{
    int ret = vamo_ipc_check_p2p_auth_update_async(p2p_auth_checked, nullptr);
    if (ret == 0)
        return true;
    // Busy: a check runs already, whose end is not this start's.
    if (ret == IPC_P2P_ERR_BUSY) {
        VAMO_P2P_LOG("p2p start not begun %d", ret);
        return false;
    }
    std::lock_guard<std::mutex> g(g_retry_lock);
    if (!g_retry_made && sys_add_timer(p2p_start_retry, nullptr, &g_retry_timer) == 0)
        g_retry_made = true;
    if (!g_retry_made || sys_start_timer(g_retry_timer, P2P_START_RETRY_MS, 0) != 0) {
        VAMO_P2P_LOG("p2p start not begun %d", ret);
        return false;
    }
    VAMO_P2P_LOG("p2p start not begun %d, again in %u ms", ret, static_cast<unsigned>(P2P_START_RETRY_MS));
    return true;
}

}  // namespace

int vamo_api_p2p_init(void) { return p2p_start() ? 1 : 0; }

void vamo_api_transfer_var_fill(vamo_ipc_transfer_var_t *var) { transfer_var_fill(var); }

namespace {

// ---- the live view's viewers -------------------------------------------------------------------

// The live view's viewers as their start and stop events told them. Whether an event changes the
// live view and what it posts for it are one step under the lock: two starts or stops at the
// same moment never each leave the live view to the other, and the start and stop posted reach
// the GUI thread in the order they were decided. A phone counts by its client index, WebRTC
// viewers by their number (their events carry no index of their own), the cloud's stream by a
// flag. A stop for a viewer not counted (a cloud stream that never streamed, a viewer already
// counted out) changes nothing: the live view's stop follows only a start it gave.
struct live_viewers_t {
    std::mutex lock;
    uint32_t phones = 0;  // guarded by lock: one bit per client index
    int webrtc = 0;       // guarded by lock
    bool stream = false;  // guarded by lock: the cloud's stream
};
live_viewers_t g_live;

enum live_kind_e { LIVE_PHONE, LIVE_WEBRTC, LIVE_STREAM };
struct live_viewer_t {
    live_kind_e kind;
    int client;  // a phone's index
};
constexpr int LIVE_PHONE_BITS = 32;

// Under the lock.
bool live_any(const live_viewers_t &v) { return v.phones != 0 || v.webrtc > 0 || v.stream; }

// Counts the viewer in (under the lock): false when it was counted already.
bool live_count_in(live_viewers_t &v, const live_viewer_t &who)
{
    switch (who.kind) {
    case LIVE_PHONE: {
        const uint32_t bit = 1u << who.client;
        const bool fresh = (v.phones & bit) == 0;
        v.phones |= bit;
        return fresh;
    }
    case LIVE_WEBRTC: v.webrtc++; return true;
    case LIVE_STREAM: {
        const bool fresh = !v.stream;
        v.stream = true;
        return fresh;
    }
    }
    return false;
}

// Counts the viewer out (under the lock): false when it was not counted.
bool live_count_out(live_viewers_t &v, const live_viewer_t &who)
{
    switch (who.kind) {
    case LIVE_PHONE: {
        const uint32_t bit = 1u << who.client;
        const bool counted = (v.phones & bit) != 0;
        v.phones &= ~bit;
        return counted;
    }
    case LIVE_WEBRTC:
        if (v.webrtc == 0)
            return false;
        v.webrtc--;
        return true;
    case LIVE_STREAM: {
        const bool counted = v.stream;
        v.stream = false;
        return counted;
    }
    }
    return false;
}

// The viewer a live event's record names: false for a record no viewer sends.
bool live_viewer_of(const void *arg, live_viewer_t *who)
{
    const int client = arg ? static_cast<const p2p_ev_stream_t *>(arg)->client : -1;
    if (client == IPC_P2P_WEBRTC_CLIENT) {
        *who = live_viewer_t{LIVE_WEBRTC, client};
        return true;
    }
    if (client >= 0 && client < LIVE_PHONE_BITS) {
        *who = live_viewer_t{LIVE_PHONE, client};
        return true;
    }
    VAMO_P2P_LOG("live event of client %d ignored", client);
    return false;
}

// The first viewer brings the live view up.
void live_video_start(const live_viewer_t &who)
{
    std::lock_guard<std::mutex> g(g_live.lock);
    const bool first = !live_any(g_live);
    if (!live_count_in(g_live, who) || !first)
        return;
    vamo_p2p_app_ops()->ring_reset();
    gui_event_send(GUI_EVENT_CLOUD, vamo_event_cmd_video_start, 0);
}

// The last viewer lets it go, with a key frame and an audio frame of nothing, so that readers
// waiting on the channels return.
void live_video_stop(const live_viewer_t &who)
{
    std::lock_guard<std::mutex> g(g_live.lock);
    if (!live_count_out(g_live, who) || live_any(g_live))
        return;
    uint8_t frame[VAMO_LIVE_STOP_FRAME] = {};
    memcpy(frame, H264_SPS_START, sizeof H264_SPS_START);
    const uint8_t silence[VAMO_LIVE_STOP_FRAME] = {};
    const vamo_p2p_app_ops_t *ops = vamo_p2p_app_ops();
    // In microseconds, as every frame of the two channels before them.
    const uint64_t us = time_us_get();
    ops->ring_append(RING_CHN_VIDEO_MS, frame, sizeof frame, RING_FRAME_VIDEO_I, us);
    ops->ring_append(RING_CHN_AUDIO, silence, sizeof silence, RING_FRAME_AUDIO, us);
    gui_event_send(GUI_EVENT_CLOUD, vamo_event_cmd_video_stop, 0);
}

void live_event(int event, const void *arg)
{
    live_viewer_t who{};
    if (!live_viewer_of(arg, &who))
        return;
    if (event == IPC_P2P_EVT_LIVE_VIDEO_START)
        live_video_start(who);
    else
        live_video_stop(who);
}

// The cloud's stream is a viewer like a phone's live view: it brings the live view up and lets
// it go, so the gateway gets the encoder's frames.
void stream_event(int event, const void *arg)
{
    const bool start = event == IPC_P2P_EVT_CLOUD_STREAM_START;
    printf("streaming %s type %d\n", start ? "start" : "stop", arg ? *static_cast<const int32_t *>(arg) : 0);
    const live_viewer_t stream{LIVE_STREAM, 0};
    if (start)
        live_video_start(stream);
    else
        live_video_stop(stream);
}

// ---- playback screen -----------------------------------------------------------------------------

// The screen manager hands a switch asked for here to the GUI thread.
void playback_screen_show(void)
{
    if (cur_layout_get() != &layout_vamo_video_playback)
        layout_switch(&layout_vamo_video_playback);
}

// Home comes back when the last client in the recordings leaves them, from the playback screen
// only: a session's end during a door call, an alarm or an intercom call leaves that screen.
void playback_stop(int client, bool finish)
{
    if (finish)
        vamo_p2p_app_ops()->pb_finish(client);
    if (vamo_pb_stop(client) && cur_layout_get() == &layout_vamo_video_playback)
        layout_switch(&layout_home);
}

// ---- talk-back ---------------------------------------------------------------------------------------

// Set by a talk start, cleared by the first talk frame that sets up the speaker.
std::atomic<bool> g_talk_first{false};

// The clients talking back, one bit per source (the talk record's word: 1 a phone, 2 a WebRTC
// viewer, 3 the cloud streamer): the app talk starts with the first and stops with the last, so
// one client's end never cuts another's talk. A stop acts only for a client whose start was let
// through: a cloud stream's end that never talked, or a talk refused while the monitor talks
// itself, leaves the monitor's own door talk alone. Check and post are one step under the lock.
//
// Each app talk start posted carries a number, which the screen names when it refuses that start
// after all (the monitor answered a door call between this check and the screen's): the talk then
// ends as one refused here, its clients no longer counted, its frames dropped and no stop posted
// for it. The screen's thread must not wait behind this lock (a post under it may wait for that
// very thread): it leaves the refusal in an atomic, taken under the lock by the next talk event
// or frame, and reads the talk through a copy written under the lock.
constexpr int TALK_SOURCES = 32;
constexpr int TALK_REFUSED = -1;
struct talk_state_t {
    std::mutex lock;
    uint32_t talkers = 0;  // guarded by lock
    uint32_t start_no = 0; // guarded by lock: the number of the last app talk start posted
    uint32_t phone = 0;    // guarded by lock: the module's number of the phone's talk, 0 none
    // The number of the start the screen refused, 0 none.
    std::atomic<uint32_t> refused{0};
    // {start number while a talk runs (else 0), phone's talk number}: written under the lock.
    std::atomic<uint64_t> seen{0};
};
talk_state_t g_talk;

uint32_t talk_bit(int source) { return source > 0 && source < TALK_SOURCES ? 1u << source : 1u; }

// Under the lock, after every change.
void talk_seen_publish(void)
{
    const uint64_t running = g_talk.talkers != 0 ? g_talk.start_no : 0;
    g_talk.seen = running << 32 | g_talk.phone;
}

// Under the lock: the screen's refusal of the talk now running ends it. A refusal of a start
// whose talk stopped since (and another started) changes nothing.
void talk_refusal_take(void)
{
    const uint32_t refused = g_talk.refused.exchange(0);
    if (refused == 0 || refused != g_talk.start_no || g_talk.talkers == 0)
        return;
    VAMO_P2P_LOG("app talk %u refused by the screen, clients 0x%x dropped", refused, g_talk.talkers);
    g_talk.talkers = 0;
    g_talk.phone = 0;
    g_talk_first = false;
    talk_seen_publish();
}

// Refused while the monitor talks itself: the phone is told so, and keeps no talk.
int talk_start(int source, uint32_t talk)
{
    if (monitor_talk_state_get()) {
        VAMO_P2P_LOG("monitor is talking, talk of source %d refused", source);
        return TALK_REFUSED;
    }
    std::lock_guard<std::mutex> g(g_talk.lock);
    talk_refusal_take();
    const bool others = (g_talk.talkers & ~talk_bit(source)) != 0;
    g_talk.talkers |= talk_bit(source);
    if (source == IPC_P2P_TALK_SESSION)
        g_talk.phone = talk;
    if (!others) {
        g_talk_first = true;
        if (++g_talk.start_no == 0)
            g_talk.start_no = 1;
    }
    // Before the post: the screen may refuse the start as soon as it is posted.
    talk_seen_publish();
    if (!others)
        gui_event_send(GUI_EVENT_CLOUD, vamo_event_cmd_audio_start, int(g_talk.start_no));
    return 0;
}

void talk_stop(int source)
{
    std::lock_guard<std::mutex> g(g_talk.lock);
    talk_refusal_take();
    if ((g_talk.talkers & talk_bit(source)) == 0)
        return;
    g_talk.talkers &= ~talk_bit(source);
    if (source == IPC_P2P_TALK_SESSION)
        g_talk.phone = 0;
    talk_seen_publish();
    if (g_talk.talkers != 0)
        return;
    g_talk_first = false;
    // The talk's last piece short of a speaker frame would otherwise wait for a next write.
    audio_output_flush();
    gui_event_send(GUI_EVENT_CLOUD, vamo_event_cmd_audio_stop, 0);
}

// No client's talk let through: a cloud stream's talk refused while the monitor talked goes on
// sending, and must not reach the speaker once the monitor hangs up.
bool talk_admitted()
{
    std::lock_guard<std::mutex> g(g_talk.lock);
    talk_refusal_take();
    return g_talk.talkers != 0;
}

int talk_source_of(const void *arg) { return arg ? static_cast<const p2p_ev_talk_t *>(arg)->one : 0; }

// Only a phone's session gives its talk's number: the cloud streamer's record is one word.
uint32_t talk_number_of(const void *arg)
{
    return talk_source_of(arg) == IPC_P2P_TALK_SESSION ? static_cast<const p2p_ev_talk_t *>(arg)->talk : 0;
}

int client_of(const void *arg) { return arg ? static_cast<const p2p_ev_client_t *>(arg)->client : -1; }

}  // namespace

int vamo_api_p2p_event_cb(int event, void *arg)
{
    printf("=================>>>>>>>>>p2p_event[%d]\n", event);
    switch (event) {
    case IPC_P2P_EVT_LIVE_VIDEO_START:
    case IPC_P2P_EVT_LIVE_VIDEO_STOP: live_event(event, arg); break;
    case IPC_P2P_EVT_PB_QUERY_MONTH:
        if (arg) {
            playback_screen_show();
            vamo_pb_month_query(static_cast<p2p_ev_month_t *>(arg));
        }
        break;
    case IPC_P2P_EVT_PB_QUERY_DAY:
        if (arg)
            vamo_pb_day_query(static_cast<p2p_ev_day_t *>(arg));
        break;
    case IPC_P2P_EVT_PB_START:
        if (arg)
            vamo_pb_start(static_cast<const p2p_ev_pb_start_t *>(arg));
        break;
    // The clip holds its place while paused, instead of running on through frames the phone
    // does not take.
    case IPC_P2P_EVT_PB_PAUSE: vamo_pb_pause(client_of(arg), 1); break;
    case IPC_P2P_EVT_PB_RESUME: vamo_pb_pause(client_of(arg), 0); break;
    case IPC_P2P_EVT_PB_AUDIO_OFF: playback_stop(client_of(arg), true); break;
    // The session's end: its playback stops without a word to the phone.
    case IPC_P2P_EVT_PB_STOP: playback_stop(client_of(arg), false); break;
    // A refused talk start is the module's to tell the phone.
    case IPC_P2P_EVT_TALK_START: return talk_start(talk_source_of(arg), talk_number_of(arg));
    case IPC_P2P_EVT_TALK_STOP: talk_stop(talk_source_of(arg)); break;
    case IPC_P2P_EVT_DL_START:
        if (arg)
            vamo_dl_start(static_cast<const p2p_ev_dl_start_t *>(arg));
        break;
    case IPC_P2P_EVT_DL_STOP:
    case IPC_P2P_EVT_DL_CANCEL: vamo_dl_stop(client_of(arg)); break;
    case IPC_P2P_EVT_CLOUD_STREAM_START:
    case IPC_P2P_EVT_CLOUD_STREAM_STOP: stream_event(event, arg); break;
    default: break;
    }
    return 0;
}

// In the GUI thread: nothing here waits. The phone's talk ends in the transfer module too, so
// that its frames are no longer read and its next start is decided afresh.
int vamo_api_app_talk_refused(int start)
{
    const uint32_t refused = uint32_t(start);
    // The talk read before the refusal is left: a talk event taking it meanwhile clears the copy.
    const uint64_t seen = g_talk.seen;
    g_talk.refused = refused;
    // After it: the module's end of the talk finds the refusal, and posts no stop.
    const uint32_t phone = uint32_t(seen);
    if (refused != 0 && uint32_t(seen >> 32) == refused && phone != 0)
        vamo_ipc_p2p_talk_end(phone);
    return 1;
}

int vamo_api_talk_audio_cb(vamo_ipc_audio_frame_t *frame)
{
    if (monitor_talk_state_get() || !talk_admitted())
        return 0;
    int input = monitor_channel_get();
    if (input >= CCTV_INPUT_FIRST && input <= CCTV_INPUT_LAST)
        return 0;
    return vamo_device_audio_receive_cb(frame);
}

int vamo_device_audio_receive_cb(vamo_ipc_audio_frame_t *frame)
{
    if (!frame || !frame->data)
        return 0;
    if (g_talk_first.exchange(false)) {
        printf("vamo preview quit ");
        audio_output_device_reset(VAMO_TALK_CHANNELS, VAMO_TALK_RATE);
        audio_input_aec_reset();
        printf("======[%s]====[%d]=======request aec enable \n", __func__, __LINE__);
    }
    // Longer payloads go in pieces, so the PCM never runs past its buffer.
    uint8_t pcm[VAMO_TALK_PCM];
    for (size_t done = 0; done < frame->size; done += VAMO_TALK_PIECE) {
        size_t piece = frame->size - done < VAMO_TALK_PIECE ? frame->size - done : VAMO_TALK_PIECE;
        int n = vamo_g711_decode(frame->data + done, piece, pcm, sizeof pcm);
        if (n > 0)
            audio_output_write(pcm, n);
    }
    return 0;
}

void vamo_p2p_app_reset(void)
{
    vamo_pb_state_reset();
    g_talk_first = false;
    {
        std::lock_guard<std::mutex> g(g_talk.lock);
        g_talk.talkers = 0;
        g_talk.start_no = 0;
        g_talk.phone = 0;
        g_talk.refused = 0;
        talk_seen_publish();
    }
    std::lock_guard<std::mutex> g(g_live.lock);
    g_live.phones = 0;
    g_live.webrtc = 0;
    g_live.stream = false;
}
