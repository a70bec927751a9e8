// The command thread of a phone session: reads requests from channel 0 (p2p_cmd_read_loop), runs the protocol's
// handlers (p2p_cmd.cpp) on the slot and writes their replies back on channel 0. The handlers
// work on a copy of the slot's fields; the copy is written back under the slot's mutex whenever
// a handler publishes a change, so the media thread sees it before the command waits on it.
// Only what the handler changed goes back: the application's event callback may change the
// slot itself meanwhile (a playback's finish clears its flags), and that must stand. The talk
// record is the module's own, never copied: a talk start or stop decides under its lock.
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "board/board.h"
#include "mem_pool.h"
#include "p2p_cmd.h"
#include "p2p_ctx.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "uni_log.h"
#include "vamo_ipc_ring_buffer.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

constexpr int SEND_NO_TIMEOUT = P2P_SEND_NO_TIMEOUT;
constexpr uint32_t CLOSED_POLL_MS = 100;

struct proc_env {
    p2p_session_slot_t *slot;
    p2p_cmd_media_t media;
    p2p_cmd_state_t base;  // the slot's fields as loaded or last written back
};

p2p_session_slot_t *slot_of(void *ctx) { return static_cast<proc_env *>(ctx)->slot; }

void lock(p2p_session_slot_t *s) { pthread_mutex_lock(&s->mutex); }
void unlock(p2p_session_slot_t *s) { pthread_mutex_unlock(&s->mutex); }

void state_load(p2p_session_slot_t *s, p2p_cmd_state_t *st) {
    lock(s);
    st->handle = s->handle;
    st->open = s->session_open.load();
    st->client = s->client;
    st->state = s->state.load();
    st->flags = s->flags.load();
    st->live_starting = s->live_starting.load();
    st->pb_asked = s->pb_asked.load();
    st->stream_index = s->clarity;
    st->video_req_id = s->video_req_id;
    st->audio_req_id = s->audio_req_id;
    st->dl_req_id = s->dl_req_id;
    st->dl_bits = s->dl_state.load();
    memcpy(st->pb_header, s->pb_header, sizeof st->pb_header);
    memcpy(st->dl_header, s->dl_header, sizeof st->dl_header);
    unlock(s);
}

template <typename T, typename V> void put_changed(T &field, V now, V was) {
    if (now != was) field = now;
}

// Bits the handler set or cleared since the base, on whatever the slot holds now.
template <typename A> void bits_changed(A &field, uint32_t now, uint32_t was) {
    const uint32_t set = now & ~was, cleared = was & ~now;
    if (set | cleared) field = (field.load() & ~cleared) | set;
}

void header_changed(uint8_t (&field)[P2P_CMD_HDR_LEN], const uint8_t (&now)[P2P_CMD_HDR_LEN],
                    const uint8_t (&was)[P2P_CMD_HDR_LEN]) {
    if (memcmp(now, was, sizeof now) != 0) memcpy(field, now, sizeof field);
}

void op_reader_reset(void *ctx, int rb_channel) {
    const int user = p2p_slot_rb_user(slot_of(ctx)->client);
    if (user >= 0) vamo_ipc_ring_buffer_clean_user_state(rb_channel, user);
}

void op_apply(void *ctx, const p2p_cmd_state_t *st) {
    proc_env *env = static_cast<proc_env *>(ctx);
    p2p_session_slot_t *s = env->slot;
    const p2p_cmd_state_t &b = env->base;
    // A stream the session turns to (a clarity change, a video start's stream index while video
    // runs) starts at its latest I-frame, as a video start's does: the slot's reader of that
    // channel stands where it was left, by this session or by the slot's last one, and would
    // hand on the frames behind it, from a frame that is no I-frame. Before the media thread
    // reads the new index, so it is never reset under that thread.
    const int channel = p2p_clarity_channel(st->stream_index);
    if (channel != p2p_clarity_channel(b.stream_index)) op_reader_reset(ctx, channel);
    lock(s);
    if (st->state_assigned) s->state = st->state;
    put_changed(s->state, st->state, b.state);
    bits_changed(s->flags, st->flags, b.flags);
    put_changed(s->live_starting, st->live_starting, b.live_starting);
    put_changed(s->pb_asked, st->pb_asked, b.pb_asked);
    put_changed(s->clarity, st->stream_index, b.stream_index);
    put_changed(s->video_req_id, st->video_req_id, b.video_req_id);
    put_changed(s->audio_req_id, st->audio_req_id, b.audio_req_id);
    if (st->audio_cnt_reset) s->audio_sent = 0;
    put_changed(s->dl_req_id, st->dl_req_id, b.dl_req_id);
    bits_changed(s->dl_state, st->dl_bits, b.dl_bits);
    header_changed(s->pb_header, st->pb_header, b.pb_header);
    header_changed(s->dl_header, st->dl_header, b.dl_header);
    unlock(s);
    env->base = *st;
}

int op_event(void *, int code, void *rec) { return p2p_event_raise(code, rec); }

// __p2p_session_pack_resp: one Malloc block, written with no time-out while the session is open.
void op_reply(void *ctx, const uint8_t *data, size_t len) {
    p2p_session_slot_t *s = slot_of(ctx);
    if (data == nullptr || len < P2P_CMD_HDR_LEN) {
        PR_ERR("param error");
        return;
    }
    uint8_t *buf = static_cast<uint8_t *>(Malloc(int(len)));
    if (buf == nullptr) {
        PR_ERR("malloc failed len[%d]", int(len));
        return;
    }
    memcpy(buf, data, len);
    if (s->session_open) {
        const int rc = p2p_io()->send(s->handle, P2P_CH_CMD, buf, int(len), SEND_NO_TIMEOUT);
        if (rc < 0) PR_ERR("p2p Write failed ret = %d", rc);
    }
    Free(buf);
}

void op_wait_idle(void *ctx) { __p2p_wait_concurr_idle(slot_of(ctx)); }

uint32_t largest_frame(void) {
    const int n = vamo_ipc_ring_buffer_get_max_frame_size();
    return n > 0 ? uint32_t(n) : P2P_VIDEO_FRAME_DEFAULT;
}

// Allocates *buf of len bytes when missing: 0, or -1 (logged with what).
int alloc_missing(uint8_t **buf, uint32_t len, int handle, const char *what) {
    if (*buf != nullptr) return 0;
    *buf = static_cast<uint8_t *>(Malloc(int(len)));
    if (*buf != nullptr) return 0;
    PR_ERR("session[%d] %s malloc failed", handle, what);
    return -1;
}

int op_video_bufs(void *ctx, int zero_rtp) {
    p2p_session_slot_t *s = slot_of(ctx);
    lock(s);
    int rc = 0;
    if (s->video_buf == nullptr) {
        const uint32_t len = largest_frame();
        rc = alloc_missing(&s->video_buf, len, s->handle, "pVideoData");
        if (rc == 0) s->video_buf_len = len;
    }
    if (rc == 0) rc = alloc_missing(&s->video_rtp, P2P_RTP_BUF_LEN, s->handle, "rtpBuff");
    if (rc == 0 && zero_rtp) {
        memset(s->video_rtp, 0, P2P_RTP_BUF_LEN);
        s->video_rtp_len = 0;
    }
    unlock(s);
    return rc;
}

int op_audio_bufs(void *ctx) {
    p2p_session_slot_t *s = slot_of(ctx);
    // The other audio stream may be packing into the buffer: it is zeroed between frames.
    std::lock_guard<std::mutex> pack(s->audio_pack);
    lock(s);
    int rc = alloc_missing(&s->audio_rtp, P2P_RTP_BUF_LEN, s->handle, "rtpBuff");
    if (rc == 0) rc = alloc_missing(&s->audio_work, P2P_RTP_BUF_LEN, s->handle, "rtpBuff");
    if (rc == 0) {
        memset(s->audio_rtp, 0, P2P_RTP_BUF_LEN);
        s->audio_rtp_len = 0;
    }
    unlock(s);
    return rc;
}

int op_dl_buf(void *ctx) {
    p2p_session_slot_t *s = slot_of(ctx);
    lock(s);
    if (s->dl_buf != nullptr) {
        PR_ERR("unlikely error");
        Free(s->dl_buf);
        s->dl_buf = nullptr;
        s->dl_buf_len = 0;
    }
    const uint32_t len = largest_frame();
    s->dl_buf = static_cast<uint8_t *>(Malloc(int(len)));
    if (s->dl_buf != nullptr) s->dl_buf_len = len;
    const int rc = s->dl_buf != nullptr ? 0 : -1;
    unlock(s);
    return rc;
}

void op_step(void *, int step, int value, const char *text) {
    p2p_log_normal(text != nullptr ? log_seq_step_str(uint8_t(step), text)
                                   : log_seq_step_int(uint8_t(step), value));
}

void media_load(p2p_cmd_media_t *m) {
    const p2p_transfer_ctx_t &c = p2p_ctx();
    m->talk_codec = c.talk.codec;
    m->talk_sample = c.talk.sample;
    m->talk_databits = c.talk.databits;
    m->talk_channels = c.talk.channel;
    m->video_codec = c.media.video_codec[0];
    m->video_fps = c.media.video_fps[0];
    m->video_width = c.media.video_width[0];
    m->video_height = c.media.video_height[0];
    m->audio_codec = c.media.audio_codec;
    m->audio_sample = c.media.audio_sample;
    m->audio_channels = c.media.audio_channel;
    m->audio_databits = c.media.audio_databits;
}

p2p_cmd_ops_t ops_of(proc_env *env) {
    p2p_cmd_ops_t o{};
    o.ctx = env;
    o.has_event_cb = p2p_ctx().on_event != nullptr;
    o.event = op_event;
    o.reply = op_reply;
    o.apply = op_apply;
    o.wait_idle = op_wait_idle;
    o.reader_reset = op_reader_reset;
    o.video_bufs = op_video_bufs;
    o.audio_bufs = op_audio_bufs;
    o.dl_buf = op_dl_buf;
    o.step = op_step;
    o.talk = &p2p_ctx().talk_rec;
    o.media = &env->media;
    return o;
}

void run_request(void *ctx, const uint8_t *buf, uint32_t len) {
    p2p_cmd_slot_request(static_cast<p2p_session_slot_t *>(ctx), buf, len);
}

p2p_cmd_link_t link_of(p2p_session_slot_t *slot) {
    p2p_cmd_link_t l{};
    l.ctx = slot;
    l.handle = slot->handle;
    l.running = [](void *c) {
        return int(static_cast<p2p_session_slot_t *>(c)->cmd_run.load() == P2P_RUN_RUNNING);
    };
    l.open = [](void *c) { return static_cast<p2p_session_slot_t *>(c)->session_open.load(); };
    l.recv = [](void *c, uint8_t *buf, int *len, int timeout_ms) {
        return vamo_p2p_rtc_recv(static_cast<p2p_session_slot_t *>(c)->handle, P2P_CH_CMD, buf, len,
                                 timeout_ms);
    };
    l.idle = [](void *) { board_sleep_ms(CLOSED_POLL_MS); };
    l.run = run_request;
    return l;
}

// A download stop or cancel is marked before the request waits for the slot's mutex, which a
// block waiting for room on channel 3 may hold; a start clears the mark.
void download_halt_mark(p2p_session_slot_t *slot, const p2p_cmd_req_t &req) {
    if (req.hdr.cmd != P2P_CMD_DOWNLOAD) return;
    const uint32_t op = req.words[1];
    if (op == P2P_DL_START)
        slot->dl_halt = 0;
    else if (op == P2P_DL_STOP || op == P2P_DL_CANCEL)
        slot->dl_halt = 1;
}

}  // namespace

void p2p_cmd_slot_request(p2p_session_slot_t *slot, const uint8_t *buf, uint32_t len) {
    p2p_cmd_req_t req{};
    if (p2p_cmd_request_parse(buf, len, &req) != 0) return;
    download_halt_mark(slot, req);
    proc_env env{slot, {}, {}};
    media_load(&env.media);
    p2p_cmd_state_t st{};
    state_load(slot, &st);
    env.base = st;
    p2p_cmd_dispatch(req, st, ops_of(&env));
}

int __p2p_session_trans_speaker_stop(p2p_session_slot_t *slot) {
    if (slot == nullptr) {
        PR_ERR("param error");
        return -2;
    }
    proc_env env{slot, {}, {}};
    p2p_cmd_state_t st{};
    state_load(slot, &st);
    env.base = st;
    return p2p_cmd_talk_stop(st, ops_of(&env));
}

void *__p2p_sessions_proc(void *arg) {
    pthread_detach(pthread_self());
    p2p_session_slot_t *slot = static_cast<p2p_session_slot_t *>(arg);
    PR_NOTICE("New Thread To proc New Session:%d", slot->handle);
    slot->state = P2P_SLOT_CONNECTED;
    slot->cmd_alive = 1;

    p2p_cmd_read_loop(link_of(slot));
    __p2p_session_all_stop(slot);
    __p2p_session_init(slot);
    return nullptr;
}
