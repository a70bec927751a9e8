// Channel-0 command protocol: header codec and the handler of each command (see p2p_cmd.h).
#include "p2p_cmd.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lock/lock.h"
#include "uni_log.h"

namespace {

// Turns the bytes a phone sends on a session's command channel into requests, carries each one out
// and answers it. The read loop fills a receive buffer, first up to a whole header and then up to
// the payload it announces, and hands each complete request to its link. Parsing makes zero-padded
// words of it, and the dispatcher picks a handler by command number. Handlers work on a copy of
// the slot's state, which reaches the slot through the apply hook, so the order of apply,
// application event and waiting for the media thread matters throughout. Talk is the exception:
// its owner lives in a record shared by the sessions and guarded by its own lock.
constexpr uint32_t DAY_ENTRY_WORDS = 3;
// Also sizes the log line at 48 bytes an entry. The longest entry text is 46 characters (an
// 11-character %d and two 10-digit %u), so eight take at most 368 of the 384 bytes.
constexpr uint32_t PB_ENTRIES_PER_LINE = 8;

// Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the sign bit
// of an int. Bytes 78 56 34 12 give 0x12345678 on a host of either byte order.
uint32_t get_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// An index past the array reads as 0, the same value parsing gives to words the payload left out,
// so handlers can ask for optional arguments without checking nwords.
uint32_t word(const p2p_cmd_req_t &req, uint32_t n) { return n < P2P_CMD_WORDS_MAX ? req.words[n] : 0; }

// Everything a handler needs: the request, the slot's state and the environment.
struct cmd_call {
    // All three are references: the call object must not outlive the dispatch that built it, and
    // what a handler writes to st is seen by the dispatcher's caller.
    const p2p_cmd_req_t &req;
    p2p_cmd_state_t &st;
    const p2p_cmd_ops_t &ops;

    uint32_t w(uint32_t n) const { return word(req, n); }
    // Without a callback the result is -1 and the record stays as the handler filled it. The
    // records are locals of the handlers, so their address is good for the duration of the call.
    int event(int code, void *rec) const { return ops.event ? ops.event(ops.ctx, code, rec) : -1; }
    // The answer reuses the request's header, so command, sub-operation and request id go back
    // unchanged and the phone can match the two.
    void reply(const std::vector<uint32_t> &words) const {
        std::vector<uint8_t> out = p2p_cmd_pack_resp_words(req.hdr, words);
        if (ops.reply) ops.reply(ops.ctx, out.data(), out.size());
    }
    // Hands the working copy over, then clears the two one-shot marks. A handler may apply several
    // times and the dispatcher applies once more at the end; without the clearing, each of these
    // would repeat the counter reset and the state assignment.
    void apply() const {
        if (ops.apply) ops.apply(ops.ctx, &st);
        st.audio_cnt_reset = 0;  // one reset per request
        st.state_assigned = 0;
    }
    // The handler's slot state; it goes back even when the copy already held it.
    void state_set(int32_t state) const {
        st.state = state;
        st.state_assigned = 1;
    }
    void wait_idle() const {
        apply();  // the media thread must see the change before we wait for it
        if (ops.wait_idle) ops.wait_idle(ops.ctx);
    }
    void step(int n, int value, const char *text = nullptr) const {
        if (ops.step) ops.step(ops.ctx, n, value, text);
    }
    void client_event(int code) const {
        p2p_ev_client_t rec{st.client};
        event(code, &rec);
    }
    void stream_event(int code) const {
        p2p_ev_stream_t rec{st.client, 1};
        event(code, &rec);
    }
};

// ---- command 3: playback queries ---------------------------------------------------------------

void pb_query_month(const cmd_call &c) {
    p2p_ev_month_t rec{c.st.client, c.w(1), c.w(2), 0};
    // The application keeps the client's recordings open from here on: the session's end lets
    // them go even when no playback ran.
    c.st.pb_asked = 1;
    // The answer is built from the record after the event, so the application can change any of
    // its fields. The days word stays 0 if it writes nothing.
    c.event(IPC_P2P_EVT_PB_QUERY_MONTH, &rec);
    c.reply({uint32_t(rec.client), rec.year, rec.month, rec.days});
}

// The ranges at trace level: one to a line, or eight to a line when there are eight or more.
void pb_day_log(const uint32_t *entries, uint32_t count) {
    const uint32_t per_line = count >= PB_ENTRIES_PER_LINE ? PB_ENTRIES_PER_LINE : 1;
    char line[PB_ENTRIES_PER_LINE * 48];
    size_t used = 0;
    // With 3 entries this prints three lines; with 10 it prints one line of eight and one of two,
    // the last flushed by the i + 1 == count test.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t *e = entries + i * DAY_ENTRY_WORDS;
        const int n = snprintf(line + used, sizeof line - used, "pb by day [%d][%u~%u]", int(e[0]),
                               e[1], e[2]);
        used += n > 0 ? size_t(n) : 0;
        // snprintf returns the length it wanted, not what it stored. Without this cap a cut entry
        // would push used past the buffer and make the remaining size wrap round.
        if (used >= sizeof line) used = sizeof line - 1;
        if ((i + 1) % per_line == 0 || i + 1 == count) {
            PR_TRACE("%s", line);
            used = 0;
        }
    }
}

// The application answers by setting rec.list: word 0 is the number of entries, followed by three
// words for each. A null list is answered as failed, while a list with count 0 is a valid answer
// with no ranges.
void pb_query_day(const cmd_call &c) {
    p2p_ev_day_t rec{c.st.client, c.w(1), c.w(2), c.w(3), nullptr};
    c.event(IPC_P2P_EVT_PB_QUERY_DAY, &rec);
    const uint32_t client = uint32_t(rec.client);
    if (rec.list == nullptr) {
        c.step(P2P_STEP_PB_QUERY, 0, "pb query");
        c.reply({client, P2P_CMD_ST_FAILED});
        return;
    }
    const uint32_t count = rec.list[0];
    // 24 + 12 * count bytes must fit an int: a larger list cannot be answered.
    if (count > (uint32_t(INT_MAX) - 24) / (DAY_ENTRY_WORDS * 4)) {
        PR_ERR("malloc failed[%d][%d]", c.st.client, int(count));
        c.reply({client, P2P_CMD_ST_FAILED});
    } else {
        // Five leading words, three per entry and a closing 0. Two entries make 5 + 6 + 1 = 12
        // words, or 48 bytes, which is the 24 + 12 * count of the check above.
        std::vector<uint32_t> words{client, rec.year, rec.month, rec.day, count};
        const uint32_t *entries = rec.list + 1;
        words.insert(words.end(), entries, entries + size_t(count) * DAY_ENTRY_WORDS);
        words.push_back(0);
        pb_day_log(entries, count);
        c.reply(words);
    }
    // Reached by the answered and the too-large case alike, so the list is released once on either
    // path. The words were copied into the reply before this.
    free(rec.list);  // the application allocated it with the C allocator
}

void cmd_pb_query(const cmd_call &c) {
    switch (c.req.hdr.sub_op) {
    case P2P_PB_QUERY_MONTH: pb_query_month(c); break;
    case P2P_PB_QUERY_DAY: pb_query_day(c); break;
    default: PR_ERR("recv cmd [%d] error", c.req.hdr.sub_op); break;
    }
}

// ---- command 6: live -------------------------------------------------------------------------

// Live video takes over from this session's playback: playback paused, its audio off.
void live_pause_playback(const cmd_call &c) {
    // Turning the playback bit into the paused bit is what lets a later resume in, since pb_resume
    // accepts nothing but a paused session. The change stays in the working copy until
    // live_video_start calls wait_idle.
    p2p_cmd_state_t &st = c.st;
    if (st.flags & P2P_STREAM_PLAYBACK_PAUSED) {
        PR_DEBUG("session[%d] [%d] pb pause", st.handle, st.client);
        return;
    }
    if (st.flags & P2P_STREAM_PLAYBACK) {
        PR_NOTICE("session[%d] [%d] pb already start,force pause", st.handle, st.client);
        c.client_event(IPC_P2P_EVT_PB_PAUSE);
        st.flags = (st.flags & ~P2P_STREAM_PLAYBACK) | P2P_STREAM_PLAYBACK_PAUSED;
    }
    if (st.flags & P2P_STREAM_PLAYBACK_AUDIO) {
        c.client_event(IPC_P2P_EVT_PB_AUDIO_OFF);
        st.flags &= ~P2P_STREAM_PLAYBACK_AUDIO;
    }
}

void live_video_start(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    // Stored before the refusals below, as is the stream index: a repeated start does not restart
    // the video, but the dispatcher's last apply still carries the new id and index to the slot.
    st.video_req_id = c.req.hdr.req_id;
    if (c.w(0) != 0) {
        st.stream_index = int32_t(c.w(0));
        PR_DEBUG("session [%d] recv chn[%d]", st.handle, st.stream_index);
    }
    if (st.flags & P2P_STREAM_LIVE_VIDEO) {
        PR_ERR("param error or video started");
        PR_ERR("CTRL VIDEO START failed");
        return;
    }
    if (!c.ops.has_event_cb) {
        PR_ERR("session[%d] event cb not enable", st.handle);
        PR_ERR("CTRL VIDEO START failed");
        return;
    }
    if (c.ops.reader_reset) c.ops.reader_reset(c.ops.ctx, p2p_clarity_channel(st.stream_index));
    live_pause_playback(c);
    // Playback has to be marked paused and the media thread has to be out of its current send
    // before the buffers below are prepared for live video.
    c.wait_idle();
    // On failure the live bit is still off and the application has not heard of a start, so no
    // matching stop is owed to it.
    if (c.ops.video_bufs && c.ops.video_bufs(c.ops.ctx, 1) != 0) return;
    PR_DEBUG("session[%d] [%d] send video start to dev", st.handle, st.client);
    // Counted among the live viewers while the application hears of the start, as it is while
    // it hears of the stop: live video itself comes on only after the event.
    st.live_starting = 1;
    c.apply();
    c.stream_event(IPC_P2P_EVT_LIVE_VIDEO_START);
    st.flags |= P2P_STREAM_LIVE_VIDEO;
    // Cleared in the same apply that brings the live bit, so the slot does not pass through a
    // moment in which this viewer has neither mark.
    st.live_starting = 0;
    c.state_set(P2P_SLOT_STREAMING);
    c.apply();
    PR_DEBUG("session video start[%d]", st.handle);
}

void live_video_stop(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    if (!(st.flags & P2P_STREAM_LIVE_VIDEO)) {
        PR_ERR("param error or session cmd[%d]", int(st.flags));
        PR_ERR("CTRL VIDEO STOP failed");
        return;
    }
    // The event goes out while the live bit is still set in the slot, so this viewer still counts
    // as live while the application handles the stop.
    c.stream_event(IPC_P2P_EVT_LIVE_VIDEO_STOP);
    st.flags &= ~P2P_STREAM_LIVE_VIDEO;
    c.state_set(P2P_SLOT_CONNECTED);  // halts live audio too until a stream starts again
    c.apply();
}

void live_audio_start(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    // A repeated start is refused below but its request id is kept, through the dispatcher's final
    // apply.
    st.audio_req_id = c.req.hdr.req_id;
    if (st.flags & P2P_STREAM_LIVE_AUDIO) {
        PR_ERR("param error or audio started");
        return;
    }
    c.client_event(IPC_P2P_EVT_LIVE_AUDIO_START);
    if (c.ops.reader_reset) c.ops.reader_reset(c.ops.ctx, P2P_AUDIO_CHANNEL);
    if (c.ops.audio_bufs && c.ops.audio_bufs(c.ops.ctx) != 0) return;
    st.flags |= P2P_STREAM_LIVE_AUDIO;
    c.state_set(P2P_SLOT_STREAMING);
    c.apply();
}

void live_audio_stop(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    if (!(st.flags & P2P_STREAM_LIVE_AUDIO)) {
        PR_ERR("param error or audio not start");
        return;
    }
    c.client_event(IPC_P2P_EVT_LIVE_AUDIO_STOP);
    st.flags &= ~P2P_STREAM_LIVE_AUDIO;
    c.apply();
}

void cmd_live(const cmd_call &c) {
    const uint32_t op = c.w(1);
    c.step(P2P_STEP_CMD_LIVE, int(op));
    // Accepted means received, not done: the answer goes out before the operation runs, also for
    // an unknown one, and a refusal further down appears in the log alone.
    c.reply({c.w(0), P2P_CMD_ST_ACCEPTED});
    switch (op) {
    case P2P_LIVE_VIDEO_START: live_video_start(c); break;
    case P2P_LIVE_VIDEO_STOP: live_video_stop(c); break;
    case P2P_LIVE_AUDIO_START: live_audio_start(c); break;
    case P2P_LIVE_AUDIO_STOP: live_audio_stop(c); break;
    default: PR_ERR("CTRL ERROR chn[%d] op[%d]", c.req.hdr.cmd, int(op)); break;
    }
}

// ---- command 7: playback ---------------------------------------------------------------------

// Playback takes over from this session's live streams.
void pb_stop_live(const cmd_call &c) {
    // Works on the copy and leaves the state word alone. Both callers go on to wait_idle, which
    // applies the cleared bits and waits for the media thread before playback touches the buffers.
    p2p_cmd_state_t &st = c.st;
    if (st.state != P2P_SLOT_STREAMING) return;
    if (st.flags & P2P_STREAM_LIVE_VIDEO) {
        PR_NOTICE("session[%d]video running force close", st.handle);
        c.stream_event(IPC_P2P_EVT_LIVE_VIDEO_STOP);
        st.flags &= ~P2P_STREAM_LIVE_VIDEO;
    }
    if (st.flags & P2P_STREAM_LIVE_AUDIO) {
        c.client_event(IPC_P2P_EVT_LIVE_AUDIO_STOP);
        st.flags &= ~P2P_STREAM_LIVE_AUDIO;
    }
}

void pb_start(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    p2p_ev_pb_start_t rec{st.client, c.w(2), c.w(3), c.w(4)};
    st.video_req_id = c.req.hdr.req_id;
    // Keeps the request's header in wire form in the slot state, beside the request id; dl_start
    // does the same for downloads.
    p2p_cmd_header_write(c.req.hdr, st.pb_header);
    pb_stop_live(c);
    c.wait_idle();
    // 1 when playback was off, 0 when this start arrives over a playback that is already on. It
    // must be read before the flags change below.
    const int zero_rtp = !(st.flags & P2P_STREAM_PLAYBACK);
    // A missing allocation hook counts as success. The playback bit and the streaming state are
    // set together or not at all, and they are applied before the application hears of the start.
    if (!c.ops.video_bufs || c.ops.video_bufs(c.ops.ctx, zero_rtp) == 0) {
        st.flags = (st.flags | P2P_STREAM_PLAYBACK) & ~P2P_STREAM_PLAYBACK_PAUSED;
        c.state_set(P2P_SLOT_STREAMING);
    }
    c.apply();
    c.event(IPC_P2P_EVT_PB_START, &rec);
    if (st.flags & P2P_STREAM_PLAYBACK_PAUSED) {  // only after a failed allocation
        c.client_event(IPC_P2P_EVT_PB_RESUME);
        st.flags &= ~P2P_STREAM_PLAYBACK_PAUSED;
        c.apply();
    }
}

void pb_pause(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    if (!(st.flags & P2P_STREAM_PLAYBACK)) {
        PR_ERR("cur session cmd[%d]", int(st.flags));
        return;
    }
    c.client_event(IPC_P2P_EVT_PB_PAUSE);
    // The playback bit stays on beside the paused one, so a paused session can still be stopped by
    // pb_stop. When live video takes over, the playback bit goes off and just the paused one
    // remains.
    st.flags |= P2P_STREAM_PLAYBACK_PAUSED;
    c.apply();
}

void pb_resume(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    st.video_req_id = c.req.hdr.req_id;
    if (!(st.flags & P2P_STREAM_PLAYBACK_PAUSED) || !c.ops.has_event_cb) {
        PR_ERR("cur session cmd[%d] not in pause", int(st.flags));
        return;
    }
    // Live streams end and the media thread goes idle first, so live and playback frames do not
    // mix in one session.
    pb_stop_live(c);
    c.wait_idle();
    // Playback on again, also after live video took it over (which turned it off), and so before
    // the application hears the resume: its first frames are taken, and the phone's stop is.
    st.flags = (st.flags | P2P_STREAM_PLAYBACK) & ~P2P_STREAM_PLAYBACK_PAUSED;
    c.state_set(P2P_SLOT_STREAMING);
    c.apply();
    c.client_event(IPC_P2P_EVT_PB_RESUME);
}

void pb_stop(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    if (!(st.flags & P2P_STREAM_PLAYBACK)) {
        PR_ERR("session[%d] cur cmd[%d]", st.handle, int(st.flags));
        return;
    }
    // The phone's stop reaches the application as a pause, and the session is left with the paused
    // bit alone. A resume is therefore still accepted, and p2p_admit_session_stop, which tests
    // that bit, raises the real playback stop when the session ends.
    c.client_event(IPC_P2P_EVT_PB_PAUSE);
    st.flags = (st.flags & ~(P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO)) | P2P_STREAM_PLAYBACK_PAUSED;
    c.state_set(P2P_SLOT_CONNECTED);
    c.apply();
}

void pb_audio_on(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    st.audio_req_id = c.req.hdr.req_id;
    // Set before the already-open test, so a repeated request resets the count as well: the early
    // return leaves the mark to the dispatcher's apply.
    st.audio_cnt_reset = 1;
    if (st.flags & P2P_STREAM_PLAYBACK_AUDIO) {
        PR_ERR("session[%d] audio already open", st.handle);
        return;
    }
    if (c.ops.audio_bufs && c.ops.audio_bufs(c.ops.ctx) != 0) return;
    st.flags |= P2P_STREAM_PLAYBACK_AUDIO;
    // The audio bit is in the slot before the application is told, so audio it produces straight
    // from the event meets a session that has the bit on.
    c.apply();
    c.client_event(IPC_P2P_EVT_PB_AUDIO_ON);
}

void pb_audio_off(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    // Raised without looking at the flag, so the application may hear off for audio that was not
    // on.
    c.client_event(IPC_P2P_EVT_PB_AUDIO_OFF);
    st.flags &= ~P2P_STREAM_PLAYBACK_AUDIO;
    c.apply();
    PR_DEBUG("session pb audio stop[%d]", st.handle);
}

void cmd_playback(const cmd_call &c) {
    const uint32_t op = c.w(1);
    c.step(P2P_STEP_CMD_PB, int(op));
    c.reply({c.w(0), P2P_CMD_ST_ACCEPTED});
    switch (op) {
    case P2P_PB_START: pb_start(c); break;
    case P2P_PB_PAUSE: pb_pause(c); break;
    case P2P_PB_RESUME: pb_resume(c); break;
    case P2P_PB_STOP: pb_stop(c); break;
    case P2P_PB_AUDIO_ON: pb_audio_on(c); break;
    case P2P_PB_AUDIO_OFF: pb_audio_off(c); break;
    default: PR_ERR("CTRL chn[%d] op[%d] cur not support", c.req.hdr.cmd, int(op)); break;
    }
}

// ---- command 8: talk -------------------------------------------------------------------------

void cmd_talk(const cmd_call &c) {
    const uint32_t op = c.w(1);
    c.step(P2P_STEP_CMD_TALK, int(op));
    c.reply({c.w(0), P2P_CMD_ST_ACCEPTED});
    if (op == P2P_TALK_START) {
        // A start gets two answers with the same request id: accepted at once, then done or failed
        // when the application has decided. A stop gets the first one alone.
        const int rc = p2p_cmd_talk_start(c.st, c.ops, c.req.hdr.req_id);
        c.reply({c.w(0), rc == 0 ? P2P_CMD_ST_DONE : P2P_CMD_ST_FAILED});
    } else if (op == P2P_TALK_STOP) {
        p2p_cmd_talk_stop(c.st, c.ops);
    } else {
        PR_ERR("cmd [%d] error", int(op));
    }
}

// ---- command 11: download --------------------------------------------------------------------

uint32_t dl_start(const cmd_call &c) {
    // Returns the status word for the reply. The download handlers here read dl_bits but do not
    // write them.
    p2p_cmd_state_t &st = c.st;
    if (st.dl_bits & P2P_DOWNLOAD_STARTED) {
        PR_ERR("session[%d] dl already started", st.handle);
        return P2P_CMD_ST_FAILED;
    }
    p2p_ev_dl_start_t rec{st.client, c.w(2), c.w(3)};
    c.event(IPC_P2P_EVT_DL_START, &rec);
    st.dl_req_id = c.req.hdr.req_id;
    PR_DEBUG("update reqId[%d]", int(st.dl_req_id));
    p2p_cmd_header_write(c.req.hdr, st.dl_header);
    // The request id and header reach the slot before the buffer is asked for.
    c.apply();
    if (c.ops.dl_buf && c.ops.dl_buf(c.ops.ctx) != 0) {
        PR_ERR("malloc failed");
        return P2P_CMD_ST_FAILED;
    }
    return P2P_CMD_ST_DONE;
}

// Stop, pause, resume and cancel: each refused while its own bit is set.
struct dl_op_desc {
    uint32_t bit;
    int event;
    const char *refused;
};
// Indexed by op - P2P_DL_STOP, so the rows must keep the order of the operation codes, stop to
// cancel without gaps. The refusal texts are used as formats with one int argument, so each needs
// exactly one %d.
constexpr dl_op_desc DL_OPS[] = {
    {P2P_DOWNLOAD_STOPPED, IPC_P2P_EVT_DL_STOP, "session[%d] dl already stop"},
    {P2P_DOWNLOAD_PAUSED, IPC_P2P_EVT_DL_PAUSE, "session[%d] dl already pause"},
    {P2P_DOWNLOAD_RESUMED, IPC_P2P_EVT_DL_RESUME, "session[%d] dl already resume"},
    {P2P_DOWNLOAD_CANCELLED, IPC_P2P_EVT_DL_CANCEL, "session[%d] dl already cancle"},
};

void cmd_download(const cmd_call &c) {
    const uint32_t op = c.w(1);
    PR_DEBUG("CTRL AUDIO session[%d]chn[%d] op[%d]", c.st.handle, c.req.hdr.cmd, int(op));
    if (op == P2P_DL_START) {
        const uint32_t status = dl_start(c);
        const p2p_cmd_media_t m = c.ops.media ? *c.ops.media : p2p_cmd_media_t{};
        // Eleven words: the echoed first argument, eight of media format, a 0 and the status. The
        // format is sent on failure too, and is all zeros when no media description is set.
        c.reply({c.w(0), m.video_codec, m.video_fps, m.video_width, m.video_height, m.audio_codec,
                 m.audio_sample, m.audio_channels, m.audio_databits, 0, status});
        return;
    }
    // The range test keeps the table index valid. An operation outside it gets no answer, unlike
    // the unknown operations of live and playback.
    if (op < P2P_DL_STOP || op > P2P_DL_CANCEL) {
        PR_ERR("not support op[%d]", int(op));
        return;
    }
    const dl_op_desc &d = DL_OPS[op - P2P_DL_STOP];
    uint32_t status = P2P_CMD_ST_DONE;
    if (c.st.dl_bits & d.bit) {
        PR_ERR(d.refused, c.st.handle);
        status = P2P_CMD_ST_FAILED;
    } else {
        c.client_event(d.event);
    }
    c.reply({c.w(0), op, status});
}

// ---- the small commands ----------------------------------------------------------------------

void cmd_app_query(const cmd_call &c) {
    p2p_ev_app_query_t rec{c.w(0), 0};
    c.event(IPC_P2P_EVT_APP_QUERY, &rec);
    c.reply({rec.word0, rec.word1});
}

void cmd_talk_format(const cmd_call &c) {
    const p2p_cmd_media_t m = c.ops.media ? *c.ops.media : p2p_cmd_media_t{};
    c.reply({c.w(0), P2P_CMD_ST_ACCEPTED, m.talk_codec, m.talk_sample, m.talk_databits,
             m.talk_channels});
}

void cmd_clarity_set(const cmd_call &c) {
    p2p_cmd_state_t &st = c.st;
    const uint32_t index = c.w(1);
    c.step(P2P_STEP_CMD_CLARITY, int(index));
    // The application learns main or not main; any other index gives 0, while the full index is
    // kept in the state and returned by the clarity query.
    p2p_ev_main_stream_t rec{index == uint32_t(P2P_STREAM_MAIN) ? 1 : 0};
    c.event(IPC_P2P_EVT_CLARITY_SET, &rec);
    st.stream_index = int32_t(index);
    st.video_req_id = c.req.hdr.req_id;
    c.apply();
    c.reply({c.w(0), P2P_CMD_ST_DONE});
}

}  // namespace

// Decodes fixed offsets instead of casting the buffer to a struct, so alignment, padding and host
// byte order do not matter. The magic and the length are not judged here.
int p2p_cmd_header_read(const uint8_t *buf, size_t len, p2p_cmd_header_t *hdr) {
    if (buf == nullptr || hdr == nullptr || len < P2P_CMD_HDR_LEN) return -2;
    hdr->magic = get_le32(buf);
    hdr->req_id = get_le32(buf + 4);
    hdr->dir = get_le32(buf + 8);
    hdr->cmd = uint16_t(buf[12] | buf[13] << 8);
    hdr->sub_op = uint16_t(buf[14] | buf[15] << 8);
    hdr->len = get_le32(buf + 16);
    return 0;
}

void p2p_cmd_header_write(const p2p_cmd_header_t &hdr, uint8_t out[P2P_CMD_HDR_LEN]) {
    put_le32(out, hdr.magic);
    put_le32(out + 4, hdr.req_id);
    put_le32(out + 8, hdr.dir);
    out[12] = uint8_t(hdr.cmd);
    out[13] = uint8_t(hdr.cmd >> 8);
    out[14] = uint8_t(hdr.sub_op);
    out[15] = uint8_t(hdr.sub_op >> 8);
    put_le32(out + 16, hdr.len);
}

// The one bound on a length that comes from the phone. The receive buffer and the parser's payload
// array both rely on it, so P2P_CMD_PAYLOAD_MAX must not grow beyond either.
int p2p_cmd_header_check(const p2p_cmd_header_t &hdr) {
    if (hdr.len > P2P_CMD_PAYLOAD_MAX) return -2;
    return 0;
}

int p2p_cmd_request_parse(const uint8_t *buf, size_t len, p2p_cmd_req_t *req) {
    if (req == nullptr || p2p_cmd_header_read(buf, len, &req->hdr) != 0) return -2;
    const int rc = p2p_cmd_header_check(req->hdr);
    if (rc != 0) return rc;
    // The subtraction cannot wrap, because the header read has refused anything shorter than a
    // header. Bytes after the announced payload are ignored.
    if (len - P2P_CMD_HDR_LEN < req->hdr.len) return -2;
    // As from the cleared receive buffer: what the payload leaves out, wholly or in part, is 0.
    uint8_t payload[P2P_CMD_WORDS_MAX * 4] = {};
    memcpy(payload, buf + P2P_CMD_HDR_LEN, req->hdr.len);
    // Rounds up, so a payload of 5 bytes counts as 2 words, the second holding one byte of data
    // and three zeros.
    req->nwords = (req->hdr.len + 3) / 4;
    for (uint32_t i = 0; i < P2P_CMD_WORDS_MAX; ++i) req->words[i] = get_le32(payload + 4 * i);
    return 0;
}

std::vector<uint8_t> p2p_cmd_request_build(uint16_t cmd, uint16_t sub_op, uint32_t req_id,
                                           const std::vector<uint32_t> &words) {
    std::vector<uint8_t> out(P2P_CMD_HDR_LEN + 4 * words.size());
    p2p_cmd_header_t hdr{P2P_CMD_MAGIC, req_id, 0, cmd, sub_op, uint32_t(4 * words.size())};
    p2p_cmd_header_write(hdr, out.data());
    for (size_t i = 0; i < words.size(); ++i) put_le32(out.data() + P2P_CMD_HDR_LEN + 4 * i, words[i]);
    return out;
}

// The length field is rewritten to the reply's own payload. A null payload with a length gives
// that many zero bytes, since the vector starts cleared.
std::vector<uint8_t> p2p_cmd_pack_resp(const p2p_cmd_header_t &req_hdr, const uint8_t *payload,
                                       size_t len) {
    p2p_cmd_header_t hdr = req_hdr;
    hdr.dir = P2P_CMD_DIR_REPLY;
    hdr.len = uint32_t(len);
    std::vector<uint8_t> out(P2P_CMD_HDR_LEN + len);
    p2p_cmd_header_write(hdr, out.data());
    if (len > 0 && payload != nullptr) memcpy(out.data() + P2P_CMD_HDR_LEN, payload, len);
    return out;
}

std::vector<uint8_t> p2p_cmd_pack_resp_words(const p2p_cmd_header_t &req_hdr,
                                             const std::vector<uint32_t> &words) {
    std::vector<uint8_t> payload(4 * words.size());
    for (size_t i = 0; i < words.size(); ++i) put_le32(payload.data() + 4 * i, words[i]);
    return p2p_cmd_pack_resp(req_hdr, payload.data(), payload.size());
}

void p2p_cmd_rx_reset(p2p_cmd_rx_t *rx) {
    rx->have = 0;
    rx->need = P2P_CMD_HDR_LEN;
    rx->drain = 0;
}

// Offers no more than the current stage lacks, so one read cannot swallow the start of the next
// request. The buffer must hold a header plus the largest payload.
uint8_t *p2p_cmd_rx_space(p2p_cmd_rx_t *rx, uint32_t *room) {
    if (rx->drain > 0) {  // skipped bytes land at the buffer's start and are overwritten
        *room = rx->drain < P2P_CMD_BUF_LEN ? rx->drain : uint32_t(P2P_CMD_BUF_LEN);
        return rx->buf;
    }
    *room = rx->need - rx->have;
    return rx->buf + rx->have;
}

// Takes the count of bytes written at the address p2p_cmd_rx_space gave, so the two must be called
// in pairs. A count above the room is cut to it, and 0 changes nothing.
int p2p_cmd_rx_feed(p2p_cmd_rx_t *rx, uint32_t n) {
    if (rx->drain > 0) {
        rx->drain -= n < rx->drain ? n : rx->drain;
        if (rx->drain > 0) return P2P_RX_MORE;
        p2p_cmd_rx_reset(rx);
        return P2P_RX_SKIPPED;
    }
    const uint32_t room = rx->need - rx->have;
    rx->have += n < room ? n : room;
    if (rx->have < rx->need) return P2P_RX_MORE;
    // need equals the header length until a payload is added to it, so the header is decoded once.
    // With a payload of 8, need grows by 8 and the call returns for more; with none, it falls
    // through and the request is complete.
    if (rx->need == P2P_CMD_HDR_LEN) {  // the header is complete
        p2p_cmd_header_read(rx->buf, rx->have, &rx->hdr);
        if (p2p_cmd_header_check(rx->hdr) != 0) {
            p2p_cmd_rx_reset(rx);
            // Set after the reset, which would clear it. Counting the payload off instead of
            // dropping the session keeps the stream in step: the next byte after it starts a
            // header.
            rx->drain = rx->hdr.len;
            return P2P_RX_TOO_LONG;
        }
        rx->need += rx->hdr.len;
        if (rx->have < rx->need) return P2P_RX_MORE;
    }
    return P2P_RX_REQUEST;
}

namespace {
constexpr int CMD_RECV_TIMEOUT_MS = 100;
constexpr uint32_t ALIVE_LOG_ROUNDS = 100;

// Receive results that mean the session is gone.
bool session_gone(int rc) {
    switch (rc) {
    case -1: case -5: case -11: case -12: case -13: case -14: return true;
    default: return false;
    }
}
}  // namespace

// Returns 0 when running turns false and the receive code when the session is gone. A request that
// is half read survives time-outs, other errors and idle rounds, because rx is reset only at
// request boundaries.
int p2p_cmd_read_loop(const p2p_cmd_link_t &link) {
    p2p_cmd_rx_t rx;
    p2p_cmd_rx_reset(&rx);
    uint32_t rounds = 0;
    while (link.running(link.ctx)) {
        if (++rounds % ALIVE_LOG_ROUNDS == 0) PR_DEBUG("session [%d] alive", link.handle);
        if (!link.open(link.ctx)) {
            link.idle(link.ctx);
            continue;
        }
        uint32_t room = 0;
        uint8_t *dst = p2p_cmd_rx_space(&rx, &room);
        int len = int(room);
        const int rc = link.recv(link.ctx, dst, &len, CMD_RECV_TIMEOUT_MS);
        if (rc == -3) continue;  // time-out: nothing read
        if (session_gone(rc)) {
            PR_NOTICE("session[%d] was close by client ret[%d]", link.handle, rc);
            return rc;
        }
        if (rc < 0) {
            PR_ERR("session[%d] ###### error ret = [%d]", link.handle, rc);
            continue;
        }
        // The length is clamped both ways before it is used: zero or negative counts as nothing
        // read, and more than the room counts as the room.
        const uint32_t got = len <= 0 ? 0 : uint32_t(len) < room ? uint32_t(len) : room;
        switch (p2p_cmd_rx_feed(&rx, got)) {
        case P2P_RX_REQUEST:
            // The link gets a pointer into the receive buffer, which the next receive overwrites,
            // so the request must be used up or copied before this returns.
            link.run(link.ctx, rx.buf, rx.have);
            p2p_cmd_rx_reset(&rx);
            break;
        case P2P_RX_TOO_LONG:
            PR_ERR("session[%d] cmd[%d] payload len[%u] above %u, skipped", link.handle, rx.hdr.cmd,
                   rx.hdr.len, unsigned(P2P_CMD_PAYLOAD_MAX));
            break;
        default: break;
        }
    }
    return 0;
}

// The decision runs under the talk record's lock, the application's answer included: a second
// session's start waits for it and finds talk taken, so only one session is ever told "done".
int p2p_cmd_talk_start(p2p_cmd_state_t &st, const p2p_cmd_ops_t &ops, uint32_t req_id) {
    p2p_talk_record_t *talk = ops.talk;
    if (talk == nullptr) return -2;
    lock_guard_t g(talk->lock);
    int rc = 0;
    // A start from the session that already owns talk is accepted without asking the application
    // again, but it still renews the request id and takes a new start number below.
    if (talk->active) {
        if (talk->owner != st.handle) {
            PR_ERR("speaker already start cb[%p] by another session[%d]", (void *)ops.event,
                   talk->owner);
            return -1;
        }
        PR_DEBUG("speaker already start cb[%p] session[%d] return ok", (void *)ops.event,
                 st.handle);
    } else {
        p2p_ev_talk_t rec{IPC_P2P_TALK_SESSION, talk->starts + 1};  // the number it gets if taken
        // Called with the lock held, so the callback must not wait for another session's talk
        // start or stop. With starts at 4 the record says 5; a refusal leaves 4, and the next
        // attempt offers 5 again.
        rc = ops.has_event_cb && ops.event ? ops.event(ops.ctx, IPC_P2P_EVT_TALK_START, &rec) : -1;
        PR_DEBUG("TRANS_SPEAKER_START return %d\n", rc);
    }
    if (rc == 0) {
        talk->owner = st.handle;
        talk->active = 1;
        talk->owner_open = st.open;
        talk->req_id = req_id;
        talk->starts++;  // the speaker thread counts this talk's frames anew
    }
    PR_DEBUG("__p2p_session_trans_speaker_start return %d\n", rc);
    return rc;
}

int p2p_cmd_talk_stop(p2p_cmd_state_t &st, const p2p_cmd_ops_t &ops) {
    p2p_talk_record_t *talk = ops.talk;
    if (talk == nullptr) {
        PR_ERR("param error");
        return -2;
    }
    lock_guard_t g(talk->lock);
    if (!talk->active) {
        PR_ERR("speaker not start");
        return -1;
    }
    if (talk->owner != st.handle) {
        PR_ERR("speaker session not match [%d] [%d]", talk->owner, st.handle);
        return -1;
    }
    // No one can be asked, so talk stays active and its owner unchanged.
    if (!ops.has_event_cb || ops.event == nullptr) return 99;
    p2p_ev_talk_t rec{IPC_P2P_TALK_SESSION, talk->starts};
    const int rc = ops.event(ops.ctx, IPC_P2P_EVT_TALK_STOP, &rec);
    PR_DEBUG("TRANS_SPEAKER_Stop return %d\n", rc);
    // Talk is released only if the application agreed. After a refusal the record stays active and
    // other sessions are still turned away.
    if (rc == 0) talk->active = 0;
    return rc;
}

// The result is 0 on every path; refusals show in the replies and the log.
int p2p_cmd_dispatch(const p2p_cmd_req_t &req, p2p_cmd_state_t &st, const p2p_cmd_ops_t &ops) {
    // A wrong magic is only logged: the request is carried out all the same (phones rely on it).
    if (req.hdr.magic != P2P_CMD_MAGIC) PR_ERR("session[%d] read data error mark[0x%x]", st.handle, req.hdr.magic);
    if (!ops.has_event_cb) {
        PR_ERR("event call back not init");
        // Leaves before any handler, so the phone gets no answer and the state is not applied.
        return 0;
    }
    const cmd_call c{req, st, ops};
    switch (req.hdr.cmd) {
    case P2P_CMD_NONE: break;
    case P2P_CMD_APP_QUERY: cmd_app_query(c); break;
    case P2P_CMD_TALK_FORMAT: cmd_talk_format(c); break;
    case P2P_CMD_PB_QUERY: cmd_pb_query(c); break;
    case P2P_CMD_4: c.reply({c.w(0), P2P_CMD_ST_FAILED}); break;
    case P2P_CMD_CLARITY_QUERY:
        c.reply({c.w(0), P2P_CMD_CLARITY_STATUS, uint32_t(st.stream_index)});
        break;
    case P2P_CMD_LIVE: cmd_live(c); break;
    case P2P_CMD_PLAYBACK: cmd_playback(c); break;
    case P2P_CMD_TALK: cmd_talk(c); break;
    case P2P_CMD_CLARITY_SET: cmd_clarity_set(c); break;
    case P2P_CMD_PROTO_QUERY: c.reply({P2P_CMD_PROTO_VERSION}); break;
    case P2P_CMD_DOWNLOAD: cmd_download(c); break;
    default:
        PR_ERR("CTRL CMD ERROR[%d]", req.hdr.cmd);
        // An unknown command is still answered, with two zero words.
        c.reply({0, 0});
        break;
    }
    // What a refused operation changed all the same (request ids, stream index) is kept too.
    c.apply();
    return 0;
}
