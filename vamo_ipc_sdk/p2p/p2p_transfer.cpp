// The transfer module's state and its module-wide controls: start-up, quit, close all,
// secret mode, the viewer count and the "p2p_mod" online-log sequence.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "cloud_streamer.h"
#include "gw_cntl.h"
#include "ipc_mqc.h"
#include "lan_pro.h"
#include "log_serv.h"
#include "mem_pool.h"
#include "p2p_ctx.h"
#include "p2p_slot.h"
#include "uni_log.h"
#include "uni_system.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_skills.h"

namespace {

constexpr const char *P2P_LOG_SEQ_NAME = "p2p_mod";
constexpr int32_t WEBRTC_SKILL_VALUE = 51;
constexpr int WSM_ACTIVATED = 2;  // "gw actived"
constexpr int ACTIVATION_POLLS = 1000;
constexpr uint32_t ACTIVATION_POLL_MS = 30;
constexpr int AUTH_TRIES = 3;
constexpr uint32_t AUTH_RETRY_MS = 100;
constexpr uint32_t P2P_TYPE_V3 = 4;  // bit of the P2P type that starts the library
constexpr uint32_t QUIT_SETTLE_MS = 500;

p2p_transfer_ctx_t &g_ctx = p2p_ctx();

// The application's talk-audio callback as the cloud streamer reaches it (the streamer's
// source value is not the application's to know).
std::atomic<vamo_ipc_talk_audio_cb> g_streamer_talk{nullptr};
// Set once the start-up started the cloud streamer: it runs on when the rest of the start-up
// fails, and its viewers still count.
std::atomic<int> g_streamer_started{0};
// The application's event callback as the cloud streamer reaches it, and whether its session
// receives live video: from its start event until its stop event was told (a session still
// connecting to the gateway receives nothing), and while any stop of it is told.
std::atomic<vamo_ipc_p2p_event_cb> g_streamer_event{nullptr};
std::atomic<int> g_streamer_live{0};

int streamer_talk_cb(vamo_ipc_audio_frame_t *frame, int)
{
    vamo_ipc_talk_audio_cb cb = g_streamer_talk.load();
    return cb ? cb(frame) : 0;
}


void streamer_start(const vamo_ipc_transfer_var_t *var)
{
    vamo_streamer_t *s = GetVStreamerInstance();
    if (!s)
        return;
    g_streamer_talk = var->on_talk_audio;
    g_streamer_event = var->on_event;
    s->SetMediaSetting(&var->media);
    s->RegisterCallBack(p2p_streamer_event, streamer_talk_cb);
    s->FillCloudGwSkills();
    g_streamer_started.store(1);
}

void thread_clear(p2p_thread_t *t)
{
    t->tid = pthread_t{};
    t->started = 0;
    t->run.store(P2P_RUN_STOPPED);
}

// Clears every field; the record holds atomics, so it is not memset.
void ctx_clear(p2p_transfer_ctx_t *c)
{
    c->max_clients = 0;
    c->inited.store(0);
    thread_clear(&c->listen);
    thread_clear(&c->speaker);
    thread_clear(&c->detector);
    c->talk = p2p_talk_format_t{};
    c->online_cnt.store(0);
    c->two_stream = 0;
    c->def_live_mode = 0;
    c->media = p2p_media_table_t{};
    p2p_talk_clear(c->talk_rec);
    c->speaker_st = p2p_speaker_state_t{-1, 0, 0, 0, 0, 0};
    c->secret_mode.store(0);
    c->log = nullptr;
    memset(&c->auth, 0, sizeof(c->auth));
    memset(&c->auth_param, 0, sizeof(c->auth_param));
    c->on_event = nullptr;
    c->on_talk_audio = nullptr;
    c->slots = nullptr;
}

void p2p_err_log_seq_cb(log_seq *ls, uint32_t, uint8_t) { log_serv_post_log_seq(ls); }

bool record_ok(const vamo_ipc_transfer_var_t *var)
{
    if (!var) {
        PR_ERR("Input Is Null\n");
        return false;
    }
    if (!var->on_talk_audio || !var->on_event) {
        PR_ERR("Input Is Illegal\n");
        return false;
    }
    return true;
}

void wait_activation(void)
{
    for (int i = 0; i < ACTIVATION_POLLS; i++) {
        if (vamo_iot_get_wsm_stat() == WSM_ACTIVATED) {
            PR_DEBUG("gw actived");
            return;
        }
        uni_sleep_ms(ACTIVATION_POLL_MS);
    }
}

uint32_t clamp_clients(int32_t wanted)
{
    uint32_t n = static_cast<uint32_t>(wanted);
    if (n > static_cast<uint32_t>(IPC_P2P_MAX_CLIENTS_LIMIT)) {
        PR_ERR("user set client count too big ,set to default");
        n = IPC_P2P_MAX_CLIENTS_LIMIT;
    }
    return n;
}

void media_setup(const vamo_ipc_transfer_var_t *var)
{
    __p2p_avinfo_transfer_save(&var->media, &g_ctx.media);
    g_ctx.two_stream = var->media.channel_enable[0] && var->media.channel_enable[1] ? 1 : 0;
    g_ctx.def_live_mode = var->def_live_mode;
    g_ctx.talk.codec = __p2p_audio_codec_trans(var->talk_codec);
    g_ctx.talk.sample = __p2p_audio_sample_trans(var->talk_sample_rate);
    g_ctx.talk.databits = __p2p_audio_databits_trans(var->talk_databits);
    g_ctx.talk.channel = __p2p_audio_channel_trans(var->talk_channels);
    PR_DEBUG("need speaker audio codec[%d] sample[%d] databits[%d] channel[%d] defLiveMode[%d]",
             static_cast<int>(g_ctx.talk.codec), static_cast<int>(g_ctx.talk.sample),
             static_cast<int>(g_ctx.talk.databits), static_cast<int>(g_ctx.talk.channel), g_ctx.def_live_mode);
}

// The credentials: the login record, then the stored configuration (refreshed first), read
// up to three times. 0 or the last read's error.
int auth_load(void)
{
    int ret = vamo_ipc_get_p2p_auth(&g_ctx.auth);
    if (ret != 0)
        PR_ERR("get p2p auth record failed %d", ret);
    ret = vamo_ipc_check_p2p_auth_update();
    if (ret != 0)
        PR_ERR("check p2p auth update failed %d", ret);
    for (int i = 0; i < AUTH_TRIES; i++) {
        if (i > 0)
            uni_sleep_ms(AUTH_RETRY_MS);
        ret = vamo_ipc_p2p_get_auth_param(&g_ctx.auth_param);
        if (ret == 0) {
            // The login id is the configuration's P2P id, cut to the record's field.
            size_t n = strnlen(g_ctx.auth_param.p2p_id, sizeof(g_ctx.auth.p2p_id) - 1);
            memcpy(g_ctx.auth.p2p_id, g_ctx.auth_param.p2p_id, n);
            g_ctx.auth.p2p_id[n] = '\0';
            return 0;
        }
    }
    return ret;
}

// Frees what a start-up that stopped before the library made (a later start begins afresh).
void startup_undo(void)
{
    p2p_slot_table_free(g_ctx.slots, static_cast<int>(g_ctx.max_clients));
    g_ctx.slots = nullptr;
    if (g_ctx.log)
        release_log_seq(g_ctx.log);
    g_ctx.log = nullptr;
    memset(&g_ctx.auth, 0, sizeof(g_ctx.auth));
    memset(&g_ctx.auth_param, 0, sizeof(g_ctx.auth_param));
}

// A start-up that stopped after the library was started: the listen thread ends and a session
// it admitted meanwhile is closed and waited for, as at quit, so nothing uses the slot table
// any more; the library stops; then what the start made is freed as for an earlier stop.
void startup_stop_library(void)
{
    p2p_admit_env_t env{&g_ctx, &p2p_admit_default_ops};
    p2p_admit_quit_wait(&env);
    vamo_p2p_rtc_deinit();
    startup_undo();
}

int threads_start(void)
{
    int ret = p2p_thread_start(&g_ctx.speaker, __p2p_sessions_speaker_task, nullptr);
    if (ret != 0) {
        PR_ERR("speaker start failed");
        p2p_log_error(log_seq_step_none(P2P_STEP_SPEAKER_FAIL));
        return -1;
    }
    ret = p2p_thread_start(&g_ctx.detector, __p2p_session_detech, nullptr);
    if (ret != 0) {
        PR_ERR("create p2p session detech task failed");
        p2p_log_error(log_seq_step_none(P2P_STEP_DETECT_FAIL));
        g_ctx.speaker.run.store(P2P_RUN_STOP);
        __p2p_thread_exit(&g_ctx.speaker);
        return ret;
    }
    return 0;
}

// Reads a connected slot's handle and open flag under its mutex: 1 when the slot is connected.
int slot_session(p2p_session_slot_t *slot, int32_t *handle, int *open)
{
    pthread_mutex_lock(&slot->mutex);
    int connected = slot->state.load() != P2P_SLOT_FREE;
    *handle = slot->handle;
    *open = slot->session_open.load();
    pthread_mutex_unlock(&slot->mutex);
    return connected;
}

// Closes every connected, open session with reason; logs each when log_each.
void close_sessions(int reason, bool log_each)
{
    for (uint32_t i = 0; g_ctx.slots && i < g_ctx.max_clients; i++) {
        int32_t handle = -1;
        int open = 0;
        if (!slot_session(&g_ctx.slots[i], &handle, &open) || !open)
            continue;
        if (log_each)
            PR_NOTICE("user close session[%d]", static_cast<int>(handle));
        vamo_p2p_rtc_close(handle, reason);
    }
}

void signalling_register(void)
{
    vamo_ipc_rtc_msg_register_cb(gw_p2p_mqtt_data_cb);
    lan_ipc_frm_register_cb(lan_p2p_frm_data_cb);
    MotoMqttOps *moto = GetMotoMqttIntf();
    int ret = moto && moto->book_topic_force ? moto->book_topic_force() : MotoMqttBookTopicForce();
    if (ret != 0)
        PR_ERR("moto topic subscribe failed %d", ret);
}

}  // namespace

// ---- start-up -----------------------------------------------------------------------------------

int vamo_ipc_tranfser_init(const vamo_ipc_transfer_var_t *var)
{
    if (!record_ok(var))
        return -2;
    int32_t webrtc = WEBRTC_SKILL_VALUE;
    vamo_ipc_skill_enable(IPC_SKILL_WEBRTC, &webrtc);
    vamo_ipc_webrtc_audio_init(var->on_talk_audio, var->on_event, &var->media);
    if (g_ctx.inited.load()) {
        PR_ERR("The Transfer Module Is Inited\n");
        return -1;
    }
    wait_activation();
    streamer_start(var);

    ctx_clear(&g_ctx);
    g_ctx.on_event = var->on_event;
    g_ctx.on_talk_audio = var->on_talk_audio;
    int ret = create_log_seq(P2P_LOG_SEQ_NAME, p2p_err_log_seq_cb, &g_ctx.log);
    if (ret != 0) {
        PR_ERR("p2p log seq <http> fail..%d", ret);
        g_ctx.log = nullptr;
    }
    g_ctx.max_clients = clamp_clients(var->max_clients);
    media_setup(var);

    g_ctx.slots = p2p_slot_table_alloc(static_cast<int>(g_ctx.max_clients), p2p_default_stream_index());
    if (!g_ctx.slots) {
        PR_ERR("malloc failed");
        startup_undo();
        return -3;
    }

    ret = auth_load();
    if (ret != 0) {
        p2p_log_normal(log_seq_step_str(P2P_STEP_AUTH, "auth failed"));
        PR_ERR("get p2p auth info failed");
        startup_undo();
        return ret;
    }
    p2p_log_normal(log_seq_step_int(P2P_STEP_TYPE, g_ctx.auth_param.type));
    if (static_cast<uint32_t>(g_ctx.auth_param.type) & P2P_TYPE_V3) {
        ret = __p2p_v3_login_init();
        if (ret == 0) {
            p2p_log_normal(log_seq_step_int(P2P_STEP_LIB_START, 0));
            PR_NOTICE("p2p v3 init ok");
        } else {
            p2p_log_error(log_seq_step_int(P2P_STEP_LIB_START, ret));
            PR_ERR("p2p v3 init failed");
        }
    }

    ret = threads_start();
    if (ret != 0) {
        startup_stop_library();
        return ret;
    }
    g_ctx.inited.store(1);
    p2p_log_error(log_seq_step_none(P2P_STEP_INIT_DONE));
    return 0;
}

int vamo_ipc_tranfser_inited(void) { return g_ctx.inited.load(); }

int __p2p_v3_login_init(void)
{
    uint32_t v = vamo_p2p_rtc_get_version();
    printf("P2P API Version: %d.%d.%d.%d\n", int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF),
           int(v & 0xFF));
    gw_cntl_t *gw = get_gw_cntl();
    if (!gw) {
        PR_ERR("unlikely error");
        return -1;
    }
    vamo_p2p_rtc_options_t opt;
    p2p_rtc_options_fill(gw->gw_if.id, &opt);
    signalling_register();
    if (vamo_p2p_rtc_init(&opt) != 0) {
        PR_ERR("mqtt p2p init failed");
        return -2;
    }
    p2p_transfer_ctx_t &c = p2p_ctx();
    if (p2p_thread_start(&c.listen, __p2p_mqtt_listen_sessions, nullptr) != 0) {
        PR_ERR("create mqtt p2p listen task failed");
        return -3;
    }
    PR_NOTICE("_mqtt_p2p_listen_sessions create");
    int32_t skill = vamo_p2p_rtc_get_skill();
    vamo_ipc_skill_enable(IPC_SKILL_P2P, &skill);
    return 0;
}

// ---- module-wide controls -------------------------------------------------------------------------

int vamo_ipc_tranfser_close(void)
{
    if (!g_ctx.inited.load()) {
        PR_ERR("The Transfer Module not Inited\n");
        return -1;
    }
    close_sessions(P2P_CLOSE_USER, true);
    p2p_log_error(log_seq_step_str(P2P_STEP_CLOSE_ALL, "p2p_close"));
    return 0;
}

int vamo_ipc_tranfser_secret_mode(int on)
{
    if (!g_ctx.inited.load()) {
        PR_ERR("The Transfer Module not Inited\n");
        return -1;
    }
    PR_NOTICE("set secret mode [%d]", on);
    close_sessions(P2P_CLOSE_SECRET, false);
    g_ctx.secret_mode.store(on);
    if (on)
        vamo_ipc_media_privacy_enter();
    else
        vamo_ipc_media_privacy_leave();
    p2p_log_error(log_seq_step_int(P2P_STEP_SECRET, on));
    PR_NOTICE("set secret mode over");
    return 0;
}

void vamo_ipc_media_privacy_enter(void)
{
    PR_DEBUG("media privacy enter");
    vamo_ipc_webrtc_set_private(1);
    if (vamo_streamer_t *s = GetVStreamerInstance())
        s->PauseStreaming();
}

void vamo_ipc_media_privacy_leave(void)
{
    PR_DEBUG("media privacy leave");
    vamo_ipc_webrtc_set_private(0);
    if (vamo_streamer_t *s = GetVStreamerInstance())
        s->ResumeStreaming();
}

int vamo_ipc_get_client_online_num(void)
{
    // The slot table is read once the start has published it (inited is set after it). A start
    // that gave up after it started the cloud streamer leaves that running: its viewers count, or
    // the bridge would see none and feed them no sound.
    if (!g_ctx.inited.load())
        return g_streamer_started.load() ? vamo_ipc_streamer_online_num() : -1;
    int webrtc = 0;
    vamo_ipc_webrtc_alive_cnt(&webrtc);
    return p2p_slot_connected(g_ctx.slots, static_cast<int>(g_ctx.max_clients)) + webrtc +
           vamo_ipc_streamer_online_num();
}

int vamo_ipc_get_live_viewer_num(void)
{
    int webrtc = 0;
    vamo_ipc_webrtc_alive_cnt(&webrtc);
    int n = webrtc + g_streamer_live.load();
    if (g_ctx.inited.load())
        n += p2p_slot_live(g_ctx.slots, static_cast<int>(g_ctx.max_clients));
    return n;
}

int p2p_streamer_event(int event, void *arg)
{
    // The stop is told on every end of the streamer's session, also one that never streamed:
    // the streamer counts itself among the live viewers while it is told, as every viewer does.
    if (event == IPC_P2P_EVT_CLOUD_STREAM_START || event == IPC_P2P_EVT_CLOUD_STREAM_STOP)
        g_streamer_live.store(1);
    vamo_ipc_p2p_event_cb cb = g_streamer_event.load();
    int ret = cb ? cb(event, arg) : -1;
    if (event == IPC_P2P_EVT_CLOUD_STREAM_STOP)
        g_streamer_live.store(0);
    return ret;
}

int vamo_ipc_get_client_conn_info(int *count, vamo_ipc_p2p_conn_info_t **info)
{
    if (!count || !info)
        return -2;
    *count = 0;
    *info = nullptr;
    if (!g_ctx.inited.load()) {
        PR_ERR("p2p quit or not init");
        return 0;
    }
    int n = p2p_slot_connected(g_ctx.slots, static_cast<int>(g_ctx.max_clients));
    if (n <= 0)
        return 0;
    auto *out = static_cast<vamo_ipc_p2p_conn_info_t *>(Malloc(n * static_cast<int>(sizeof(vamo_ipc_p2p_conn_info_t))));
    if (!out)
        return -3;
    // A session may come or go meanwhile: fill at most the counted records.
    int filled = 0;
    for (uint32_t i = 0; i < g_ctx.max_clients && filled < n; i++) {
        p2p_session_slot_t *slot = &g_ctx.slots[i];
        pthread_mutex_lock(&slot->mutex);
        if (slot->state.load() != P2P_SLOT_FREE)
            memcpy(out[filled++].info, slot->conn_info, sizeof(out->info));
        pthread_mutex_unlock(&slot->mutex);
    }
    *count = filled;
    *info = out;
    return 0;
}

int vamo_ipc_tranfser_quit(void)
{
    if (!g_ctx.inited.load()) {
        PR_ERR("The Transfer Module Is Not Inited");
        return -1;
    }
    g_ctx.detector.run.store(P2P_RUN_STOP);
    g_ctx.speaker.run.store(P2P_RUN_STOP);
    __p2p_thread_exit(&g_ctx.detector);
    __p2p_thread_exit(&g_ctx.speaker);
    // The listen thread ends first, then every session's command thread.
    p2p_admit_env_t env{&g_ctx, &p2p_admit_default_ops};
    p2p_admit_quit_wait(&env);
    uni_sleep_ms(QUIT_SETTLE_MS);
    p2p_log_error(log_seq_step_str(P2P_STEP_QUIT, "p2p_quit"));
    log_seq *ls = g_ctx.log;
    p2p_session_slot_t *slots = g_ctx.slots;
    int count = static_cast<int>(g_ctx.max_clients);
    ctx_clear(&g_ctx);
    if (ls)
        release_log_seq(ls);
    p2p_slot_table_free(slots, count);
    vamo_p2p_rtc_deinit();
    return 0;
}

void vamo_p2p_hex_dump(const void *buf, int len)
{
    const auto *p = static_cast<const uint8_t *>(buf);
    for (int off = 0; p && off < len; off += 16) {
        char line[16 * 3 + 16];
        int used = snprintf(line, sizeof(line), "%08xh: ", static_cast<unsigned>(off));
        for (int i = off; i < len && i < off + 16; i++)
            used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), "%02x ", p[i]);
        PR_DEBUG("%s", line);
    }
}

void vamo_p2p_free(void *ptr) { Free(ptr); }

void p2p_streamer_event_cb_set_for_test(vamo_ipc_p2p_event_cb cb) { g_streamer_event.store(cb); }

void p2p_transfer_reset_for_test(void)
{
    g_streamer_event.store(nullptr);
    g_streamer_started.store(0);
    g_streamer_live.store(0);
    if (g_ctx.slots)
        p2p_slot_table_free(g_ctx.slots, static_cast<int>(g_ctx.max_clients));
    if (g_ctx.log)
        release_log_seq(g_ctx.log);
    ctx_clear(&g_ctx);
}
