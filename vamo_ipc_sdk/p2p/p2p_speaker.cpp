// The speaker thread: reads talk-back frames from the session that holds talk (channel 2) and
// hands the frames of the current talk to the application's talk-audio callback. The talk
// record is written by the command threads under its lock; this thread copies it under the lock
// each round and only clears the owner (talk over) or the active flag (session gone, bad frame,
// a talk the application asked it to end).
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "lock/lock.h"
#include "p2p_send.h"
#include "p2p_talk.h"
#include "uni_log.h"
#include "uni_system.h"

// ---- frame collector ------------------------------------------------------------------------------

void p2p_talk_rx_reset(p2p_talk_rx_t *rx) {
    rx->have = 0;
    rx->in_payload = 0;
}

bool p2p_talk_rx_idle(const p2p_talk_rx_t *rx) { return !rx->in_payload && rx->have == 0; }

uint8_t *p2p_talk_rx_space(p2p_talk_rx_t *rx, uint32_t *room) {
    if (rx->in_payload) {
        *room = rx->hdr.len - rx->have;
        return rx->payload + rx->have;
    }
    *room = uint32_t(P2P_TALK_HDR_LEN) - rx->have;
    return rx->head + rx->have;
}

int p2p_talk_rx_feed(p2p_talk_rx_t *rx, uint32_t n) {
    uint32_t room = 0;
    p2p_talk_rx_space(rx, &room);
    rx->have += n < room ? n : room;
    if (!rx->in_payload) {
        if (rx->have < P2P_TALK_HDR_LEN) return P2P_TALK_RX_MORE;
        memcpy(&rx->hdr, rx->head, sizeof rx->hdr);
        rx->have = 0;
        if (rx->hdr.magic != P2P_TALK_MAGIC) return P2P_TALK_RX_BAD_MAGIC;
        if (rx->hdr.len > P2P_TALK_PAYLOAD_MAX) return P2P_TALK_RX_TOO_LONG;
        if (rx->hdr.len > 0) {
            rx->in_payload = 1;
            return P2P_TALK_RX_MORE;
        }
        return P2P_TALK_RX_FRAME;
    }
    if (rx->have < rx->hdr.len) return P2P_TALK_RX_MORE;
    p2p_talk_rx_reset(rx);
    return P2P_TALK_RX_FRAME;
}

// ---- judging a whole frame ---------------------------------------------------------------------

bool __p2p_speak_overdue(uint32_t first_ts, uint32_t first_ms, uint32_t ts, uint32_t now_ms) {
    const uint32_t ahead = ts - first_ts;
    const uint32_t elapsed = now_ms - first_ms;
    return ahead > elapsed + P2P_TALK_OVERDUE_MS;
}

int p2p_talk_frame_judge(p2p_speaker_state_t *sp, const p2p_talk_header_t &hdr, uint32_t now_ms) {
    if (hdr.req_id != sp->req_id) return P2P_TALK_DROP_ID;
    if (sp->frame_cnt == 0) {
        sp->first_ts = hdr.ts_ms;
        sp->first_ms = now_ms;
        sp->frame_cnt = 1;
        return P2P_TALK_PLAY_LOG;
    }
    if (__p2p_speak_overdue(uint32_t(sp->first_ts), sp->first_ms, hdr.ts_ms, now_ms)) {
        PR_ERR("session[%d] speak data overdua time[%u~%u] time[%u~%u]", sp->owner,
               uint32_t(sp->first_ts), hdr.ts_ms, sp->first_ms, now_ms);
        return P2P_TALK_DROP_OVERDUE;
    }
    sp->frame_cnt++;
    return sp->frame_cnt % P2P_TALK_LOG_EVERY == 1 ? P2P_TALK_PLAY_LOG : P2P_TALK_PLAY;
}

void p2p_talk_frame_record(const p2p_talk_header_t &hdr, uint8_t *data, vamo_ipc_audio_frame_t *out) {
    *out = vamo_ipc_audio_frame_t{};
    out->codec = __p2p_audio_codec_trans2(hdr.codec);
    out->sample_rate = __p2p_audio_sample_trans2(hdr.sample);
    out->databits = __p2p_audio_databits_trans2(hdr.databits);
    out->channels = __p2p_audio_channel_trans2(hdr.channels);
    out->data = data;
    out->size = hdr.len;
}

// ---- the thread -----------------------------------------------------------------------------------

namespace {

constexpr int LOG_TEXT_LEN = 32;

int thread_id(void) { return static_cast<int>(pthread_self()); }

uint32_t wall_ms32(void) {
    int64_t sec = 0;
    int32_t usec = 0;
    board_wall_time(&sec, &usec);
    return uint32_t(uint64_t(sec) * 1000u + uint64_t(usec) / 1000u);
}

// Receive results that mean the owner's session is gone.
bool session_closed(int rc) { return rc <= -11 && rc >= -14; }

// The talk record as this round reads it.
struct talk_now_t {
    int32_t owner;
    int32_t owner_open;
    uint32_t req_id;
    int32_t active;
    uint32_t starts;
};

talk_now_t talk_now(p2p_talk_record_t &t) {
    lock_guard_t g(t.lock);
    return talk_now_t{t.owner, t.owner_open, t.req_id, t.active, t.starts};
}

// Follows the record: the frame being collected came from the owner's channel, so another
// owner's bytes never complete it (a phone that stopped talking half-way through a frame
// leaves it behind); a new talk start counts its frames from the first again.
void talk_follow(p2p_speaker_state_t &sp, p2p_talk_rx_t *rx, const talk_now_t &now) {
    if (now.owner != sp.owner) {
        p2p_talk_rx_reset(rx);
        sp.owner = now.owner;
    }
    if (now.starts != sp.starts) {
        sp.starts = now.starts;
        sp.frame_cnt = 0;
        sp.first_ms = 0;
        sp.first_ts = 0;
    }
    sp.req_id = now.req_id;
}

// Without a talk the owner is forgotten, unless a talk start took it meanwhile.
void owner_forget(p2p_talk_record_t &t) {
    lock_guard_t g(t.lock);
    if (!t.active && t.owner != -1) t.owner = -1;
}

// The current talk ends from this side: the application hears event 17 and talk is no longer
// active.
void talk_end_locked(p2p_talk_record_t &t) REQUIRES(t.lock) {
    if (t.active) {
        p2p_ev_talk_t rec{IPC_P2P_TALK_SESSION, t.starts};
        p2p_event_raise(IPC_P2P_EVT_TALK_STOP, &rec);
    }
    t.active = 0;
}

// The talk of this owner ends. A talk another session took meanwhile is left alone.
void talk_end(p2p_talk_record_t &t, int32_t owner) {
    lock_guard_t g(t.lock);
    if (t.owner != owner) return;
    talk_end_locked(t);
}

// The talk the application asked to end (it let the start through, then could not carry it),
// unless that talk is over already: a phone that stopped and started again keeps its new talk.
void talk_end_asked(p2p_talk_record_t &t) {
    const uint32_t talk = t.end_asked.exchange(0);
    if (talk == 0) return;
    lock_guard_t g(t.lock);
    if (!t.active || t.starts != talk) return;
    PR_NOTICE("session[%d] talk[%u] ended by the application", t.owner, talk);
    talk_end_locked(t);
}

// A frame above the buffer: the owner is cleared, and the next round ends the talk.
void owner_drop(p2p_talk_record_t &t, int32_t owner) {
    lock_guard_t g(t.lock);
    if (t.owner == owner) t.owner = -1;
}

void frame_done(p2p_transfer_ctx_t &c, p2p_talk_rx_t *rx) {
    if (c.on_talk_audio == nullptr) return;
    p2p_speaker_state_t &sp = c.speaker_st;
    vamo_ipc_audio_frame_t rec;
    p2p_talk_frame_record(rx->hdr, rx->payload, &rec);
    const int verdict = p2p_talk_frame_judge(&sp, rx->hdr, wall_ms32());
    if (verdict == P2P_TALK_DROP_ID || verdict == P2P_TALK_DROP_OVERDUE) return;
    if (verdict == P2P_TALK_PLAY_LOG) {
        PR_NOTICE("session[%d] recv speaker codec[%d][%d] cnt[%d] len[%d]", sp.owner,
                  int(rx->hdr.codec), int(rec.codec), int(sp.frame_cnt), int(rx->hdr.len));
        char text[LOG_TEXT_LEN];
        snprintf(text, sizeof text, "spk|%d|%d", int(sp.frame_cnt), sp.owner);
        p2p_log_normal(log_seq_step_str(P2P_STEP_SPEAKER_RECV, text));
    }
    c.on_talk_audio(&rec);
}

// The read that completed a frame may have waited its time-out while talk changed hands: the
// frame goes by the talk as it stands now. Talk taken by another session drops it (its bytes
// came from the channel of a phone that no longer talks); a new talk of the same phone judges
// it by that talk's request id.
bool frame_talk_follow(p2p_transfer_ctx_t &c, p2p_talk_rx_t *rx, int32_t owner) {
    const talk_now_t now = talk_now(c.talk_rec);
    if (now.owner != owner) return false;
    talk_follow(c.speaker_st, rx, now);
    return true;
}

// One read of the owner's channel 2 and what the bytes complete.
void speaker_read(p2p_transfer_ctx_t &c, p2p_talk_rx_t *rx) {
    const int owner = c.speaker_st.owner;
    uint32_t room = 0;
    uint8_t *dst = p2p_talk_rx_space(rx, &room);
    int len = int(room);
    // A cleared owner (talk ended by a bad frame) reads as a session that is gone.
    const int rc = owner < 0 ? -11 : p2p_io()->recv(owner, P2P_CH_AUDIO, dst, &len, P2P_TALK_RECV_TIMEOUT_MS);
    if (rc == -3) return;  // time-out: nothing read
    if (session_closed(rc)) {
        PR_NOTICE(" session closed[%d] exit speaker task pthreadId[%d]", rc, thread_id());
        talk_end(c.talk_rec, owner);
        p2p_talk_rx_reset(rx);
        return;
    }
    if (rc < 0) {
        PR_ERR(" read data failed ret[%d] session[%d] wholeData[%d]readsize[%d]tmpsize[%d]curRead[%d]",
               rc, owner, int(rx->in_payload ? rx->hdr.len : P2P_TALK_HDR_LEN), int(rx->have),
               int(room), len);
        return;
    }
    const uint32_t got = len <= 0 ? 0 : uint32_t(len) < room ? uint32_t(len) : room;
    switch (p2p_talk_rx_feed(rx, got)) {
    case P2P_TALK_RX_BAD_MAGIC:
        PR_ERR("session[%d],data error pthreadId[%d]", owner, thread_id());
        talk_end(c.talk_rec, owner);
        break;
    case P2P_TALK_RX_TOO_LONG:
        PR_ERR("app send speaker data size error[%d]", int(rx->hdr.len));
        owner_drop(c.talk_rec, owner);
        break;
    case P2P_TALK_RX_FRAME:
        if (frame_talk_follow(c, rx, owner)) frame_done(c, rx);
        break;
    default: break;
    }
}

}  // namespace

void *__p2p_sessions_speaker_task(void *) {
    p2p_transfer_ctx_t &c = p2p_ctx();
    p2p_talk_rx_t rx_state;  // 16 KiB on the thread's 1 MiB stack
    p2p_talk_rx_t *rx = &rx_state;
    p2p_talk_rx_reset(rx);
    while (c.speaker.run.load() == P2P_RUN_RUNNING) {
        talk_end_asked(c.talk_rec);
        const talk_now_t now = talk_now(c.talk_rec);
        talk_follow(c.speaker_st, rx, now);
        if (p2p_talk_rx_idle(rx) && !now.active) {
            owner_forget(c.talk_rec);
            uni_sleep_ms(P2P_TALK_IDLE_MS);
            continue;
        }
        if (!now.owner_open) {
            uni_sleep_ms(P2P_TALK_IDLE_MS);
            continue;
        }
        speaker_read(c, rx);
    }
    return nullptr;
}

int vamo_ipc_p2p_talk_end(uint32_t talk) {
    p2p_transfer_ctx_t &c = p2p_ctx();
    if (!c.inited.load()) return -1;
    c.talk_rec.end_asked.store(talk);
    return 0;
}
