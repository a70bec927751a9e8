// WebRTC viewers: the state, the hand-over of a session, the control messages and their
// answers, talk start and stop, private mode. The viewer thread is p2p_webrtc_proc.cpp.
#include "p2p_webrtc.h"

#include <cstdio>
#include <cstring>

#include "ipc_mqc.h"
#include "p2p_slot.h"
#include "uni_log.h"
#include "vamo_ipc_skills.h"

namespace {

// The initialisers are positional, so their order has to follow the members of p2p_webrtc_ops_t.
const p2p_webrtc_ops_t LIBRARY_OPS = {vamo_p2p_rtc_push_frame, vamo_p2p_rtc_recv_frame, vamo_p2p_rtc_close,
                                      MotoPublishMqttMsg, vamo_p2p_rtc_check_session};
// Starts at the library's table, so p2p_webrtc_ops() has a usable table even before
// p2p_webrtc_ops_set is called.
std::atomic<const p2p_webrtc_ops_t *> g_ops{&LIBRARY_OPS};

// One record shared by the message handler, the hand-over and the viewer threads. Claiming or
// freeing a slot, finding a viewer by session id and changing the talk owner happen under
// slots.lock. The in_use and running flags are atomic because the viewer count and the stop read
// them without that lock.
webrtc_state_t g_state;
webrtc_slots_t &g_slots = g_state.slots;

// Leaves in_use alone: the claim sets it after the fields are filled, and a release clears it
// after this call. The current stream returns to the sub resolution, and handle and video_channel
// to -1, so nothing of the last session reaches the next one.
void viewer_clear(webrtc_viewer_t *v, int index) REQUIRES(g_slots.lock)
{
    v->running = 0;
    v->index = uint8_t(index);
    v->spare = 0;
    v->first_video = 0;
    v->first_audio = 0;
    v->resolution = WEBRTC_RES_SUB;
    v->mic = 0;
    v->speaker = 0;
    v->video = 0;
    memset(v->session_id, 0, sizeof v->session_id);
    v->handle = -1;
    v->sps_seen = 0;
    v->video_channel = -1;
}

using SlotLock = lock_guard_t;

// Claims the first free slot for the session: its index, or -1 with four viewers.
int slot_claim(int handle, const char *session_id)
{
    SlotLock lock(g_slots.lock);
    for (int i = 0; i < WEBRTC_VIEWERS; i++) {
        webrtc_viewer_t *v = &g_slots.viewers[i];
        if (v->in_use.load())
            continue;
        viewer_clear(v, i);
        v->handle = handle;
        snprintf(v->session_id, sizeof v->session_id, "%s", session_id);
        // Running from the hand-over on, so a stop that comes before the thread runs holds.
        v->running.store(1);
        // Set last, so that a reader without the lock, such as vamo_ipc_webrtc_alive_cnt, counts
        // the slot only once it is filled.
        v->in_use.store(1);
        return i;
    }
    return -1;
}

// Creates the thread detached: nobody joins it, which is why the thread id is not kept. The thread
// gets the slot itself as its argument, so the slot must already be claimed and filled. The
// attributes are needed only until pthread_create returns.
bool start_thread(webrtc_viewer_t *v)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, WEBRTC_THREAD_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, vamo_ipc_webrtc_session_proc, v);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

// Cuts a text that is too long to size - 1 characters and terminates it either way; src must not
// be null.
void text_copy(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

// The text belongs to the cJSON tree and lives only as long as it does. A missing member and one
// that is not a string both give NULL, so the caller needs a single check.
const char *header_text(cJSON *header, const char *name)
{
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(header, name));
}

// The index of the in-use slot holding session_id, -1 when none.
int slot_of(const char *session_id) REQUIRES(g_slots.lock)
{
    for (int i = 0; i < WEBRTC_VIEWERS; i++) {
        const webrtc_viewer_t *v = &g_slots.viewers[i];
        if (v->in_use.load() && strncmp(v->session_id, session_id, sizeof v->session_id) == 0)
            return i;
    }
    return -1;
}

// The viewer a control may act on: in use under that session id and not ending (its thread
// clears running, under the lock, before it stops its talk). NULL otherwise.
webrtc_viewer_t *live_viewer_of(const webrtc_ctrl_t *ctrl) REQUIRES(g_slots.lock)
{
    int ch = ctrl ? slot_of(ctrl->session_id) : -1;
    webrtc_viewer_t *v = ch < 0 ? nullptr : &g_slots.viewers[ch];
    return v && v->running.load() ? v : nullptr;
}

// Talk start (state 1) or stop (any other) for viewer ch. Under the slots' lock, which the
// viewer's end takes too: a start never comes after the viewer stopped its talk.
int talk_set(int ch, int state) REQUIRES(g_slots.lock)
{
    p2p_ev_talk_t arg{WEBRTC_EVENT_WORD};
    if (state == 1) {
        if (g_slots.talk_active.load()) {
            if (g_slots.talk_index.load() == ch) {
                PR_DEBUG("audio is already start, do not need restart\n");
                return 0;
            }
            PR_ERR("audio is start，start failed \n");
            return -1;
        }
        // The application decides first: the owner is recorded only when it returns 0, so a
        // refused start leaves the talk free for another viewer. Without a callback the event
        // gives -1 and no talk starts.
        int ret = p2p_webrtc_event(IPC_P2P_EVT_TALK_START, &arg);
        if (ret != 0) {
            PR_ERR("speak set failed! %d\n", ret);
            return -1;
        }
        g_slots.talk_index = ch;
        g_slots.talk_active = 1;
        PR_NOTICE("TRANS_SPEAKER_START channel:%d return %d\n", ch, ret);
        return 0;
    }
    if (!g_slots.talk_active.load() || g_slots.talk_index.load() != ch) {
        PR_ERR("speaker channel not match [%d] [%d]，audio stop failed\n", g_slots.talk_index.load(), ch);
        return -1;
    }
    int ret = p2p_webrtc_event(IPC_P2P_EVT_TALK_STOP, &arg);
    // A refused stop keeps the talk active under the same owner, so that viewer can ask again;
    // p2p_webrtc_viewer_leave ends it whatever the callback answers.
    if (ret != 0) {
        PR_ERR("speak set failed! %d\n", ret);
        return -1;
    }
    g_slots.talk_active = 0;
    PR_NOTICE("TRANS_SPEAKER_STOP channel:%d return %d\n", ch, ret);
    return 0;
}

}  // namespace

webrtc_state_t &p2p_webrtc_state(void) { return g_state; }

// Checks only the range of the index; the slot returned may be free.
webrtc_viewer_t *p2p_webrtc_viewer(int index)
{
    return index >= 0 && index < WEBRTC_VIEWERS ? &g_slots.viewers[index] : nullptr;
}

const p2p_webrtc_ops_t *p2p_webrtc_ops(void) { return g_ops.load(std::memory_order_acquire); }

// Null brings the library's table back. Only the pointer is stored, so the table must outlive its
// use; the release here pairs with the acquire in p2p_webrtc_ops(), so a reader sees the table's
// contents as they were filled before this call.
void p2p_webrtc_ops_set(const p2p_webrtc_ops_t *ops)
{
    g_ops.store(ops ? ops : &LIBRARY_OPS, std::memory_order_release);
}

// With no callback set the result is -1, the same as a refusal, and talk_set relies on that.
int p2p_webrtc_event(int event, void *arg)
{
    vamo_ipc_p2p_event_cb cb = g_state.on_event.load();
    return cb ? cb(event, arg) : -1;
}

// ---- start-up -------------------------------------------------------------------------------------

int vamo_ipc_webrtc_audio_init(vamo_ipc_talk_audio_cb on_talk_audio, vamo_ipc_p2p_event_cb on_event,
                               const vamo_ipc_media_info_t *media)
{
    g_state.on_talk_audio = on_talk_audio;
    g_state.on_event = on_event;
    // Without media information the codec and rate of an earlier call stay in force.
    if (media) {
        g_state.audio_codec = media->audio_codec[WEBRTC_RB_AUDIO];
        g_state.audio_rate = media->audio_sample[WEBRTC_RB_AUDIO];
    }
    PR_DEBUG("--audio-:%d,format:%d", int(g_state.audio_rate.load()), int(g_state.audio_codec.load()));
    PR_DEBUG("end___ audiocbk_hdl(%p)\n", reinterpret_cast<void *>(on_talk_audio));
    // Registered after the callbacks are stored, because a control message may arrive from here on
    // and a talk start needs on_event.
    int ret = MotoModuleRegist(WEBRTC_MOTO_MODULE, vamo_ipc_webrtc_parse);
    if (ret != 0)
        PR_ERR("moto module %s regist failed %d", WEBRTC_MOTO_MODULE, ret);
    return 0;
}

int vamo_ipc_webrtc_init(const vamo_ipc_webrtc_hook_t *hook)
{
    {
        // The hook is copied whole under the lock, so the caller's record is not needed
        // afterwards; null clears the hook.
        SlotLock lock(g_slots.lock);
        g_slots.hook = hook ? *hook : vamo_ipc_webrtc_hook_t{};
    }
    int32_t skill = WEBRTC_SKILL_HOOKED;
    vamo_ipc_skill_enable(IPC_SKILL_WEBRTC, &skill);
    return 0;
}

// ---- viewers ---------------------------------------------------------------------------------------

int vamo_ipc_webrtc_create_session(int handle, const char *session_id)
{
    return p2p_webrtc_create_announced(handle, session_id, nullptr, nullptr);
}

// Returns 0 once the viewer thread is started, -1 in private mode, with no free slot or when the
// thread cannot be created. The first two refusals come before any announcement, so a caller hears
// of a start only for a session that holds a slot.
int p2p_webrtc_create_announced(int handle, const char *session_id, p2p_webrtc_announce_fn announce, void *arg)
{
    if (g_state.private_mode.load()) {
        PR_NOTICE("end___,id: %d, in private mode!", handle);
        return -1;
    }
    const char *id = session_id ? session_id : "";
    int index = slot_claim(handle, id);
    if (index < 0) {
        PR_ERR("no free webrtc slot, session %d", handle);
        return -1;
    }
    webrtc_viewer_t *v = &g_slots.viewers[index];
    // Told before the thread exists, so the start comes ahead of anything the viewer thread does.
    if (announce)
        announce(arg, IPC_P2P_EVT_LIVE_VIDEO_START);
    if (!start_thread(v)) {
        PR_ERR("webrtc session thread start failed, session %d", handle);
        // Balances the start already told. The slot is freed only afterwards, so
        // vamo_ipc_get_live_viewer_num still counts this viewer while the stop is told.
        if (announce)
            announce(arg, IPC_P2P_EVT_LIVE_VIDEO_STOP);
        SlotLock lock(g_slots.lock);
        viewer_clear(v, index);
        v->in_use.store(0);
        return -1;
    }
    // The caller's id, not the slot's copy: the thread may have ended and freed the slot
    // (and another session taken it) by now.
    PR_NOTICE("end___, index: %d, channel: %d ,sessionid:%s\n", index, handle, id);
    return 0;
}

// Checking running and starting the talk share one hold of the lock with p2p_webrtc_viewer_leave's
// clearing: either the talk starts first and the leave stops it, or the leave came first and this
// returns -1. The speaker flag is taken back when the talk is refused.
int p2p_webrtc_talk_begin(webrtc_viewer_t *v)
{
    SlotLock lock(g_slots.lock);
    if (!v->running.load())
        return -1;
    v->speaker = 1;
    if (talk_set(v->index, 1) == 0)
        return 0;
    v->speaker = 0;
    return -1;
}

// Ends the viewer for controls and stops its talk in one hold of the lock, so no control can start
// a talk in between. Another viewer's talk is left running.
void p2p_webrtc_viewer_leave(webrtc_viewer_t *v)
{
    SlotLock lock(g_slots.lock);
    v->running = 0;
    if (!g_slots.talk_active.load() || g_slots.talk_index.load() != v->index)
        return;
    p2p_ev_talk_t arg{WEBRTC_EVENT_WORD};
    int ret = p2p_webrtc_event(IPC_P2P_EVT_TALK_STOP, &arg);
    PR_NOTICE("rtc close,TRANS_SPEAKER_STOP return %d\n", ret);
    // Cleared whatever the callback returned: the owner is going away, and a talk left active
    // would make talk_set refuse the other viewers' starts.
    g_slots.talk_active = 0;
}

// The talk state is not touched here, so p2p_webrtc_viewer_leave has to come first. After this
// returns the slot may belong to a new session, and the caller must not use v any more.
void p2p_webrtc_slot_release(webrtc_viewer_t *v)
{
    SlotLock lock(g_slots.lock);
    viewer_clear(v, v->index);
    v->in_use.store(0);
}

int __webRtc_sessionId_2_channel(const char *session_id)
{
    if (!session_id) {
        PR_ERR("sessionId is error\n");
        return -1;
    }
    SlotLock lock(g_slots.lock);
    return slot_of(session_id);
}

// Counts slots in use, not running ones: a viewer told to stop still counts until its thread
// releases the slot. Being read without the lock, the number is a momentary one.
int vamo_ipc_webrtc_alive_cnt(int *count)
{
    if (!count) {
        PR_ERR("input param error");
        return -2;
    }
    int n = 0;
    for (const webrtc_viewer_t &v : g_slots.viewers)
        n += v.in_use.load() ? 1 : 0;
    *count = n;
    return 0;
}

// Only asks the viewers to end and does not wait; their slots stay in use until released.
void vamo_ipc_webrtc_stop(void)
{
    PR_DEBUG("begin___\n");
    // Each viewer sees its flag on its next round; a control that found a viewer before acts
    // on it still, and the viewer's end, under the slots' lock, comes after.
    for (webrtc_viewer_t &v : g_slots.viewers)
        if (v.running.load())
            v.running = 0;
    PR_DEBUG("end___\n");
}

void vamo_ipc_webrtc_set_private(int on)
{
    // The flag is set before the running viewers are stopped, so hand-overs that check it from
    // then on are refused. Switching private mode off revives no viewer; sessions have to be
    // created again.
    g_state.private_mode = on ? 1 : 0;
    if (on)
        vamo_ipc_webrtc_stop();
}

// ---- talk-back ---------------------------------------------------------------------------------------

int webRtc_set_audio(const webrtc_ctrl_t *ctrl, int state)
{
    SlotLock lock(g_slots.lock);
    webrtc_viewer_t *v = live_viewer_of(ctrl);
    return v ? talk_set(v->index, state) : -1;
}

// ---- control messages ---------------------------------------------------------------------------------

// The whole control runs under the slots' lock: the viewer found is the one whose values are
// written and whose talk starts, even when it ends or its slot is taken meanwhile.
int webRtc_set_callback(const webrtc_ctrl_t *ctrl)
{
    // Returns -1 when no running viewer has the session id. A type that matches none of the names
    // below changes nothing and returns 0.
    SlotLock lock(g_slots.lock);
    webrtc_viewer_t *v = live_viewer_of(ctrl);
    if (!v)
        return -1;
    PR_DEBUG("webRtc_set_callback:session_id:%s,ch:%d,%s is %d\n", ctrl->session_id, int(v->index), ctrl->type,
             ctrl->value);
    uint8_t value = uint8_t(ctrl->value);
    if (strcmp(ctrl->type, "resolution") == 0) {
        // The viewer thread restarts at an I-frame of the new stream.
        if (v->resolution.load() != value) {
            v->first_video = 0;
            v->resolution = value;
        }
    } else if (strcmp(ctrl->type, "mic") == 0) {
        v->mic = value;
    } else if (strcmp(ctrl->type, "video") == 0) {
        v->video = value;
    } else if (strcmp(ctrl->type, "speaker") == 0) {
        v->speaker = value;
        return talk_set(v->index, ctrl->value);
    }
    return 0;
}

// The text comes from cJSON's allocator and is the caller's to release with cJSON_free. Every add
// is checked in one chain, so when memory runs out the result is NULL and never a partly filled
// answer. Member names are case-sensitive: the request carries "sessionId", the answer
// "sessionid".
char *webrtc_answer_text(const char *from, const char *to, const char *moto_id, const webrtc_ctrl_t *ctrl,
                         int result)
{
    // cJSON writes the members in this order without spaces, as peers read the answer, and
    // escapes what the request carried.
    cJSON *root = cJSON_CreateObject();
    cJSON *header = cJSON_AddObjectToObject(root, "header");
    cJSON *msg = cJSON_AddObjectToObject(root, "msg");
    char *text = nullptr;
    if (header && msg && cJSON_AddStringToObject(header, "from", from) &&
        cJSON_AddStringToObject(header, "to", to) && cJSON_AddStringToObject(header, "type", ctrl->type) &&
        cJSON_AddStringToObject(header, "sessionid", ctrl->session_id) &&
        cJSON_AddStringToObject(header, "sub_dev_id", ctrl->sub_dev_id) &&
        cJSON_AddStringToObject(header, "moto_id", moto_id) && cJSON_AddStringToObject(header, "tid", ctrl->tid) &&
        cJSON_AddNumberToObject(msg, "resCode", result))
        text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

// Checks the message, applies the control, then publishes the answer. A message with a missing
// member gets no answer and returns -1; a complete one whose control fails is still answered, with
// resCode -1. The tree stays the caller's, as nothing here deletes it.
int vamo_ipc_webrtc_parse(cJSON *data)
{
    if (!data) {
        PR_ERR("null mqtt message");
        return -1;
    }
    cJSON *header = cJSON_GetObjectItemCaseSensitive(data, "header");
    cJSON *msg = cJSON_GetObjectItemCaseSensitive(data, "msg");
    if (!header || !msg) {
        PR_ERR("No header or msg in message");
        return -1;
    }
    const char *type = header_text(header, "type");
    const char *from = header_text(header, "from");
    const char *to = header_text(header, "to");
    const char *session_id = header_text(header, "sessionId");
    const char *moto_id = header_text(header, "moto_id");
    const char *tid = header_text(header, "tid");
    const char *sub_dev_id = header_text(header, "sub_dev_id");
    cJSON *value = cJSON_GetObjectItemCaseSensitive(msg, "cmdValue");
    if (!type || !from || !to || !session_id || !moto_id || !tid || !sub_dev_id || !cJSON_IsNumber(value)) {
        PR_ERR("webrtc control message incomplete");
        return -1;
    }
    webrtc_ctrl_t ctrl{};
    text_copy(ctrl.tid, sizeof ctrl.tid, tid);
    text_copy(ctrl.sub_dev_id, sizeof ctrl.sub_dev_id, sub_dev_id);
    text_copy(ctrl.session_id, sizeof ctrl.session_id, session_id);
    text_copy(ctrl.type, sizeof ctrl.type, type);
    // cJSON has already made an integer of the number: 1.9 arrives as 1, and values beyond the int
    // range are held at its limits.
    ctrl.value = value->valueint;
    int result = webRtc_set_callback(&ctrl) == 0 ? 0 : -1;
    // Sender and receiver change places, since the answer goes back to the peer that sent the
    // request.
    char *answer = webrtc_answer_text(to, from, moto_id, &ctrl, result);
    if (!answer) {
        PR_ERR("webrtc answer: no memory");
        return -1;
    }
    int ret = p2p_webrtc_ops()->publish(moto_id, WEBRTC_MOTO_PROTOCOL, answer);
    if (ret != 0)
        PR_ERR("webrtc answer publish failed %d", ret);
    // Freed whether or not the publish succeeded. A failed publish is logged and still returns 0,
    // as the control itself has already been carried out.
    cJSON_free(answer);
    return 0;
}

// ---- tests -------------------------------------------------------------------------------------------------

void p2p_webrtc_reset_for_test(void)
{
    {
        SlotLock lock(g_slots.lock);
        for (int i = 0; i < WEBRTC_VIEWERS; i++) {
            viewer_clear(&g_slots.viewers[i], i);
            g_slots.viewers[i].in_use = 0;
        }
        g_slots.hook = vamo_ipc_webrtc_hook_t{};
        g_slots.talk_active = 0;
        g_slots.talk_index = 0;
    }
    g_state.private_mode = 0;
    g_state.on_talk_audio = nullptr;
    g_state.on_event = nullptr;
    g_state.audio_codec = 0;
    g_state.audio_rate = 0;
    p2p_webrtc_ops_set(nullptr);
}
