// Requests carried out on a real slot of the module state: the flags and request ids the media
// thread reads, the buffers it sends from, the module's talk owner and the talk stop of a
// session's end. The sessions are not open, so no reply goes to the library; a test that reads
// the replies opens them over a fake library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "held_gate.h"
#include "p2p_cmd.h"
#include "p2p_ctx.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

std::vector<int> g_events;
// The slot's flags, state and live viewers as the application finds them in each event.
struct seen_t {
    int code;
    uint32_t flags;
    int32_t state;
    int live;
};
std::vector<seen_t> g_seen;
p2p_session_slot_t *g_seen_slots = nullptr;
// The slot the application finishes (as a playback's finish does: connected, no stream) when
// it hears g_finish_on, or none.
p2p_session_slot_t *g_finish_slot = nullptr;
int g_finish_on = -1;

int record_event(int code, void *) {
    g_events.push_back(code);
    if (g_seen_slots != nullptr)
        g_seen.push_back({code, g_seen_slots[0].flags.load(), g_seen_slots[0].state.load(),
                          p2p_slot_live(g_seen_slots, 2)});
    if (code == g_finish_on && g_finish_slot != nullptr) {
        pthread_mutex_lock(&g_finish_slot->mutex);
        g_finish_slot->state = P2P_SLOT_CONNECTED;
        g_finish_slot->flags = 0;
        pthread_mutex_unlock(&g_finish_slot->mutex);
    }
    return 0;
}

class P2pCmdSlot : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.on_event = record_event;
        p2p_talk_clear(c.talk_rec);
        slots = p2p_slot_table_alloc(2, P2P_STREAM_SUB);
        ASSERT_NE(nullptr, slots);
        for (int i = 0; i < 2; ++i) {
            slots[i].handle = 30 + i;
            slots[i].state = P2P_SLOT_CONNECTED;
        }
    }
    void TearDown() override {
        vamo_ipc_ring_buffer_release_all();
        p2p_io_set(nullptr);
        p2p_talk_clear(p2p_ctx().talk_rec);
        g_seen_slots = nullptr;
        g_seen.clear();
        g_finish_slot = nullptr;
        g_finish_on = -1;
        p2p_slot_table_free(slots, 2);
        p2p_ctx().on_event = nullptr;
    }
    void run(int i, uint16_t cmd, uint32_t req_id, const std::vector<uint32_t> &words) {
        const std::vector<uint8_t> b = p2p_cmd_request_build(cmd, 0, req_id, words);
        p2p_cmd_slot_request(&slots[i], b.data(), uint32_t(b.size()));
    }
    p2p_session_slot_t *slots = nullptr;
};

TEST_F(P2pCmdSlot, LiveAndPlaybackReachTheSlot) {
    run(0, P2P_CMD_LIVE, 11, {0, P2P_LIVE_VIDEO_START});
    run(0, P2P_CMD_LIVE, 12, {0, P2P_LIVE_AUDIO_START});
    p2p_session_slot_t &s = slots[0];
    EXPECT_EQ(P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO, s.flags.load());
    EXPECT_EQ(P2P_SLOT_STREAMING, s.state.load());
    EXPECT_EQ(11u, s.video_req_id);
    EXPECT_EQ(12u, s.audio_req_id);
    EXPECT_EQ(P2P_STREAM_SUB, s.clarity);
    ASSERT_NE(nullptr, s.video_buf);
    EXPECT_EQ(P2P_VIDEO_FRAME_DEFAULT, s.video_buf_len);  // the ring buffer is not set up
    EXPECT_NE(nullptr, s.video_rtp);
    EXPECT_NE(nullptr, s.audio_rtp);
    EXPECT_NE(nullptr, s.audio_work);

    run(0, P2P_CMD_PLAYBACK, 13, {0, P2P_PB_START, 100, 0, 100});
    EXPECT_EQ(P2P_STREAM_PLAYBACK, s.flags.load());
    EXPECT_EQ(13u, s.video_req_id);
    EXPECT_EQ(13u, s.pb_header[4]);
    EXPECT_EQ((std::vector<int>{0, 2, 1, 3, 10}), g_events);
    EXPECT_EQ(0u, slots[1].flags.load()) << "the other slot is untouched";

    run(0, P2P_CMD_DOWNLOAD, 14, {0, P2P_DL_START, 1, 2});
    EXPECT_NE(nullptr, s.dl_buf);
    EXPECT_EQ(14u, s.dl_req_id);
}

TEST_F(P2pCmdSlot, RefusedRequestsStillKeepTheirRequestIdsAndCounterReset) {
    p2p_session_slot_t &s = slots[0];
    run(0, P2P_CMD_LIVE, 40, {0, P2P_LIVE_VIDEO_START});
    run(0, P2P_CMD_LIVE, 41, {P2P_STREAM_MAIN, P2P_LIVE_VIDEO_START});  // refused: video runs
    EXPECT_EQ(41u, s.video_req_id);
    EXPECT_EQ(P2P_STREAM_MAIN, s.clarity);
    run(0, P2P_CMD_PLAYBACK, 42, {0, P2P_PB_START, 100, 0, 100});
    run(0, P2P_CMD_PLAYBACK, 43, {0, P2P_PB_AUDIO_ON});
    s.audio_sent = 57;  // frames the media side counted meanwhile
    run(0, P2P_CMD_PLAYBACK, 44, {0, P2P_PB_PAUSE});
    EXPECT_EQ(57u, s.audio_sent.load()) << "other requests leave the counter alone";
    run(0, P2P_CMD_PLAYBACK, 45, {0, P2P_PB_AUDIO_ON});  // refused: already open
    EXPECT_EQ(45u, s.audio_req_id);
    EXPECT_EQ(0u, s.audio_sent.load());
}

TEST_F(P2pCmdSlot, TalkOwnerIsModuleWide) {
    run(0, P2P_CMD_TALK, 21, {0, P2P_TALK_START});
    p2p_talk_record_t &t = p2p_ctx().talk_rec;
    EXPECT_EQ(30, t.owner);
    EXPECT_EQ(1, t.active);
    EXPECT_EQ(21u, t.req_id);
    run(1, P2P_CMD_TALK, 22, {0, P2P_TALK_START});
    EXPECT_EQ(30, t.owner);
    EXPECT_EQ(-1, __p2p_session_trans_speaker_stop(&slots[1]));
    EXPECT_EQ(0, __p2p_session_trans_speaker_stop(&slots[0]));  // the end of the owner's session
    EXPECT_EQ(0, t.active);
    EXPECT_EQ(-1, __p2p_session_trans_speaker_stop(&slots[0]));
    EXPECT_EQ(-2, __p2p_session_trans_speaker_stop(nullptr));
    EXPECT_EQ((std::vector<int>{16, 17}), g_events);
}

// Two phones ask for talk at the same moment: the first is held while the application hears of
// its start, the second has read the request and answered it with "accepted" meanwhile. The
// second decides only once the first has: it finds talk taken and hears "failed", and the
// application heard of one start.
struct talk_race_t {
    std::mutex m;
    std::vector<std::pair<int, std::vector<uint32_t>>> replies;  // {handle, words}
    HeldGate first_start;   // the first phone inside its talk start's event
    HeldGate second_reply;  // the second phone at its first reply
    int starts = 0;
};
talk_race_t *g_race = nullptr;

int race_send(int handle, int, const void *data, int len, int) {
    p2p_cmd_header_t hdr{};
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    EXPECT_EQ(0, p2p_cmd_header_read(bytes, size_t(len), &hdr));
    std::vector<uint32_t> words(hdr.len / 4);
    memcpy(words.data(), bytes + P2P_CMD_HDR_LEN, words.size() * 4);
    bool hold = false;
    {
        std::lock_guard<std::mutex> g(g_race->m);
        g_race->replies.push_back({handle, words});
        hold = handle == 31 && g_race->replies.size() == 2;
    }
    if (hold) g_race->second_reply.hold();
    return len;
}
int race_recv(int, int, void *, int *len, int) {
    *len = 0;
    return -3;
}
int race_check(int, int, int *unsent, int *unread) {
    *unsent = 0;
    *unread = 0;
    return 0;
}
const p2p_io_ops_t RACE_IO = {race_send, race_recv, race_check};

int race_event(int code, void *) {
    if (code != IPC_P2P_EVT_TALK_START) return 0;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(g_race->m);
        first = ++g_race->starts == 1;
    }
    if (first) g_race->first_start.hold();
    return 0;
}

TEST_F(P2pCmdSlot, TwoTalkStartsAtOnceMakeOneOwner) {
    talk_race_t race;
    g_race = &race;
    p2p_io_set(&RACE_IO);
    p2p_ctx().on_event = race_event;
    slots[0].session_open = 1;
    slots[1].session_open = 1;
    std::thread a([&] { run(0, P2P_CMD_TALK, 51, {0, P2P_TALK_START}); });
    ASSERT_TRUE(race.first_start.wait_entered(60000));
    std::thread b([&] { run(1, P2P_CMD_TALK, 52, {0, P2P_TALK_START}); });
    const bool b_arrived = race.second_reply.wait_entered(60000);
    race.first_start.release();
    a.join();
    race.second_reply.release();
    b.join();
    g_race = nullptr;
    ASSERT_TRUE(b_arrived);

    const std::vector<std::pair<int, std::vector<uint32_t>>> want = {
        {30, {0, P2P_CMD_ST_ACCEPTED}}, {31, {0, P2P_CMD_ST_ACCEPTED}},
        {30, {0, P2P_CMD_ST_DONE}},     {31, {0, P2P_CMD_ST_FAILED}}};
    EXPECT_EQ(want, race.replies);
    EXPECT_EQ(1, race.starts);
    p2p_talk_record_t &t = p2p_ctx().talk_rec;
    EXPECT_EQ(30, t.owner);
    EXPECT_EQ(51u, t.req_id);
    EXPECT_EQ(1, t.active);
}

// The application changes the slot inside the event a request raises (the playback's finish);
// the request writes back only what its handler changed, so the finish stands.
TEST_F(P2pCmdSlot, ChangesTheApplicationMakesInsideAnEventStand) {
    struct step_t {
        uint16_t cmd;
        std::vector<uint32_t> words;
    };
    const step_t pb_start{P2P_CMD_PLAYBACK, {0, P2P_PB_START, 100, 0, 100}};
    const step_t pb_audio_on{P2P_CMD_PLAYBACK, {0, P2P_PB_AUDIO_ON}};
    const step_t pb_pause{P2P_CMD_PLAYBACK, {0, P2P_PB_PAUSE}};
    struct row_t {
        const char *name;
        std::vector<step_t> before;
        step_t request;
        int event;  // the event inside which the application finishes the slot
        uint32_t flags;
        int32_t state;
    };
    const row_t rows[] = {
        {"playback audio off", {pb_start, pb_audio_on}, {P2P_CMD_PLAYBACK, {0, P2P_PB_AUDIO_OFF}}, 13, 0,
         P2P_SLOT_CONNECTED},
        {"playback pause", {pb_start}, pb_pause, 11, P2P_STREAM_PLAYBACK_PAUSED, P2P_SLOT_CONNECTED},
        {"playback stop", {pb_start, pb_audio_on}, {P2P_CMD_PLAYBACK, {0, P2P_PB_STOP}}, 11,
         P2P_STREAM_PLAYBACK_PAUSED, P2P_SLOT_CONNECTED},
        {"playback resume (raised once written back)", {pb_start, pb_pause}, {P2P_CMD_PLAYBACK, {0, P2P_PB_RESUME}},
         12, 0, P2P_SLOT_CONNECTED},
        {"playback audio on (raised once written back)", {pb_start}, pb_audio_on, 14, 0, P2P_SLOT_CONNECTED},
        {"live audio start", {pb_start}, {P2P_CMD_LIVE, {0, P2P_LIVE_AUDIO_START}}, 2, P2P_STREAM_LIVE_AUDIO,
         P2P_SLOT_STREAMING},
        {"live audio stop", {pb_start, {P2P_CMD_LIVE, {0, P2P_LIVE_AUDIO_START}}},
         {P2P_CMD_LIVE, {0, P2P_LIVE_AUDIO_STOP}}, 3, 0, P2P_SLOT_CONNECTED},
        {"live video stop", {{P2P_CMD_LIVE, {0, P2P_LIVE_VIDEO_START}}, {P2P_CMD_LIVE, {0, P2P_LIVE_AUDIO_START}}},
         {P2P_CMD_LIVE, {0, P2P_LIVE_VIDEO_STOP}}, 1, 0, P2P_SLOT_CONNECTED},
        {"clarity", {pb_start}, {P2P_CMD_CLARITY_SET, {0, P2P_STREAM_MAIN}}, 4, 0, P2P_SLOT_CONNECTED},
        {"download start", {pb_start}, {P2P_CMD_DOWNLOAD, {0, P2P_DL_START, 1, 2}}, 19, 0, P2P_SLOT_CONNECTED},
    };
    uint32_t req = 100;
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        p2p_session_slot_t &s = slots[0];
        s.state = P2P_SLOT_CONNECTED;
        s.flags = 0;
        s.dl_state = 0;
        for (const step_t &b : r.before) run(0, b.cmd, ++req, b.words);
        g_events.clear();
        g_finish_slot = &s;
        g_finish_on = r.event;
        run(0, r.request.cmd, ++req, r.request.words);
        g_finish_slot = nullptr;
        EXPECT_NE(g_events.end(), std::find(g_events.begin(), g_events.end(), r.event));
        EXPECT_EQ(r.flags, s.flags.load());
        EXPECT_EQ(r.state, s.state.load());
    }
    EXPECT_EQ(P2P_STREAM_MAIN, slots[0].clarity) << "what a handler changes still goes back";
}

// The application finishes the playback when it hears playback audio off, which a phone may
// ask for while it watches live: the live view goes on, and its stop is still told.
int finish_on_audio_off(int code, void *arg) {
    g_events.push_back(code);
    if (code == IPC_P2P_EVT_PB_AUDIO_OFF) {
        EXPECT_EQ(0, vamo_ipc_playback_send_finish(*static_cast<int *>(arg)));
    }
    return 0;
}

TEST_F(P2pCmdSlot, PlaybackFinishLeavesTheLiveViewToItsStop) {
    p2p_transfer_ctx_t &c = p2p_ctx();
    c.on_event = finish_on_audio_off;
    c.slots = slots;
    c.max_clients = 2;
    p2p_session_slot_t &s = slots[0];
    const std::vector<uint32_t> pb_start{0, P2P_PB_START, 100, 0, 100};
    const std::vector<uint32_t> video_start{0, P2P_LIVE_VIDEO_START}, audio_start{0, P2P_LIVE_AUDIO_START};
    struct row_t {
        const char *name;
        std::vector<std::pair<uint16_t, std::vector<uint32_t>>> before;
        uint32_t flags;
        int32_t state;
    };
    const row_t rows[] = {
        {"live video", {{P2P_CMD_LIVE, video_start}}, P2P_STREAM_LIVE_VIDEO, P2P_SLOT_STREAMING},
        {"live video and audio", {{P2P_CMD_LIVE, video_start}, {P2P_CMD_LIVE, audio_start}},
         P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO, P2P_SLOT_STREAMING},
        {"paused playback beside live video", {{P2P_CMD_PLAYBACK, pb_start}, {P2P_CMD_LIVE, video_start}},
         P2P_STREAM_LIVE_VIDEO, P2P_SLOT_STREAMING},
        {"playback only", {{P2P_CMD_PLAYBACK, pb_start}}, 0, P2P_SLOT_CONNECTED},
    };
    uint32_t req = 300;
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        s.state = P2P_SLOT_CONNECTED;
        s.flags = 0;
        for (const auto &b : r.before) run(0, b.first, ++req, b.second);
        run(0, P2P_CMD_PLAYBACK, ++req, {0, P2P_PB_AUDIO_OFF});
        EXPECT_EQ(r.flags, s.flags.load());
        EXPECT_EQ(r.state, s.state.load());
        g_events.clear();
        run(0, P2P_CMD_LIVE, ++req, {0, P2P_LIVE_VIDEO_STOP});
        const bool stop_told =
            std::find(g_events.begin(), g_events.end(), IPC_P2P_EVT_LIVE_VIDEO_STOP) != g_events.end();
        EXPECT_EQ((r.flags & P2P_STREAM_LIVE_VIDEO) != 0, stop_told);
        if (s.flags & P2P_STREAM_LIVE_AUDIO)
            run(0, P2P_CMD_LIVE, ++req, {0, P2P_LIVE_AUDIO_STOP});
    }
    c.slots = nullptr;
    c.max_clients = 0;
}

// What the application finds in the slot when it hears of a resume, and whom it finds
// watching live while it hears of a live start and stop: the phone itself, and only phones
// with a live view (the other slot is connected, without one).
TEST_F(P2pCmdSlot, EventsFindTheSlotAsTheyTellIt) {
    g_seen_slots = slots;
    run(0, P2P_CMD_PLAYBACK, 60, {0, P2P_PB_START, 100, 0, 100});
    run(0, P2P_CMD_PLAYBACK, 61, {0, P2P_PB_PAUSE});
    run(0, P2P_CMD_PLAYBACK, 62, {0, P2P_PB_RESUME});
    run(0, P2P_CMD_LIVE, 63, {0, P2P_LIVE_VIDEO_START});
    run(0, P2P_CMD_LIVE, 64, {0, P2P_LIVE_VIDEO_STOP});
    struct want_t {
        int code;
        uint32_t flags;
        int32_t state;
        int live;
    };
    const want_t want[] = {
        {IPC_P2P_EVT_PB_START, P2P_STREAM_PLAYBACK, P2P_SLOT_STREAMING, 0},
        {IPC_P2P_EVT_PB_PAUSE, P2P_STREAM_PLAYBACK, P2P_SLOT_STREAMING, 0},
        {IPC_P2P_EVT_PB_RESUME, P2P_STREAM_PLAYBACK, P2P_SLOT_STREAMING, 0},
        {IPC_P2P_EVT_PB_PAUSE, P2P_STREAM_PLAYBACK, P2P_SLOT_STREAMING, 0},  // live video takes over
        {IPC_P2P_EVT_LIVE_VIDEO_START, P2P_STREAM_PLAYBACK_PAUSED, P2P_SLOT_STREAMING, 1},
        {IPC_P2P_EVT_LIVE_VIDEO_STOP, P2P_STREAM_LIVE_VIDEO | P2P_STREAM_PLAYBACK_PAUSED, P2P_SLOT_STREAMING, 1},
    };
    ASSERT_EQ(std::size(want), g_seen.size());
    for (size_t i = 0; i < g_seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].code, g_seen[i].code);
        EXPECT_EQ(want[i].flags, g_seen[i].flags);
        EXPECT_EQ(want[i].state, g_seen[i].state);
        EXPECT_EQ(want[i].live, g_seen[i].live);
    }
    EXPECT_EQ(0, p2p_slot_live(slots, 2));
}

template <typename F> bool wait_for(F f) {
    for (int waited = 0; waited < 60000; waited += 10) {  // only stops a hang
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// The slot's command thread, started on an open session and told to stop: it runs the end of
// the session.
void end_by_command_thread(p2p_session_slot_t &s) {
    s.state = P2P_SLOT_FREE;
    s.session_open = 0;
    s.cmd_run = P2P_RUN_RUNNING;
    pthread_t tid;
    ASSERT_EQ(0, pthread_create(&tid, nullptr, __p2p_sessions_proc, &s));  // detaches itself
    ASSERT_TRUE(wait_for([&] { return s.cmd_alive.load() == 1 && s.state.load() == P2P_SLOT_CONNECTED; }));
    s.cmd_run = P2P_RUN_STOP;
    ASSERT_TRUE(wait_for([&] { return s.cmd_alive.load() == 0; }));
}

// The thread itself: it marks the slot connected and alive, idles while the session is not
// open, and when told to stop runs the end of the session, which raises the stop events and
// frees the slot.
TEST_F(P2pCmdSlot, CommandThreadEndsTheSessionAndFreesTheSlot) {
    p2p_session_slot_t &s = slots[0];
    run(0, P2P_CMD_LIVE, 50, {0, P2P_LIVE_VIDEO_START});
    ASSERT_NE(nullptr, s.video_buf);
    g_events.clear();
    ASSERT_NO_FATAL_FAILURE(end_by_command_thread(s));
    EXPECT_EQ(P2P_SLOT_FREE, s.state.load());
    EXPECT_EQ(0u, s.flags.load());
    EXPECT_EQ(nullptr, s.video_buf);
    EXPECT_EQ(0, s.client);
    EXPECT_EQ((std::vector<int>{1}), g_events);  // live video stop
    p2p_ctx().online_cnt = 0;
}

// A stream a phone turns to starts at that channel's latest I-frame, also where the slot's
// reader was left mid-stream on it by the slot's last phone: the main stream read a while, then
// the sub stream, and the session ended. Frames from where the reader was left would reach the
// next phone first, old and from a frame that is no I-frame. The test reads the ring buffer as
// the slot's media thread does.
TEST_F(P2pCmdSlot, StreamTurnedToStartsAtItsLatestKeyFrame) {
    constexpr int MAIN = 0, SUB = 1, READER = P2P_RB_READER_BASE;  // slot 0's reader
    for (int ch : {MAIN, SUB}) ASSERT_EQ(0, vamo_ipc_ring_buffer_init(ch, 512, 10, 10, nullptr));
    uint32_t appended = 0, latest_key = 0;  // the same frames on both channels
    auto frames = [&](int n) {  // a key frame every ten
        static const uint8_t BYTES[64] = {0, 0, 0, 1};
        for (int i = 0; i < n; ++i) {
            const bool key = i % 10 == 0;
            for (int ch : {MAIN, SUB})
                ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(ch, BYTES, sizeof BYTES, key ? RB_FRAME_TYPE_I : 0, 0));
            ++appended;
            if (key) latest_key = appended;
        }
    };
    auto read = [&](int ch) { return vamo_ipc_ring_buffer_get_video_frame(ch, READER, 0); };
    frames(10);
    p2p_session_slot_t &s = slots[0];
    run(0, P2P_CMD_LIVE, 80, {P2P_STREAM_MAIN, P2P_LIVE_VIDEO_START});
    for (int i = 0; i < 3; ++i) ASSERT_NE(nullptr, read(MAIN));
    frames(5);
    run(0, P2P_CMD_CLARITY_SET, 81, {0, P2P_STREAM_SUB});
    ASSERT_NE(nullptr, read(SUB));
    frames(25);
    // The session ends (its command thread's end), and the next phone gets the slot.
    ASSERT_NO_FATAL_FAILURE(end_by_command_thread(s));
    p2p_ctx().online_cnt = 0;
    s.handle = 40;
    s.state = P2P_SLOT_CONNECTED;

    run(0, P2P_CMD_LIVE, 90, {P2P_STREAM_SUB, P2P_LIVE_VIDEO_START});
    rb_frame_node_t *n = read(SUB);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(latest_key, n->seqNo.load());
    run(0, P2P_CMD_CLARITY_SET, 91, {0, P2P_STREAM_MAIN});
    n = read(MAIN);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(RB_FRAME_TYPE_I, n->type.load());
    EXPECT_EQ(latest_key, n->seqNo.load());
    // Turned back within the session, the sub stream starts at its latest I-frame too.
    frames(12);
    run(0, P2P_CMD_CLARITY_SET, 92, {0, P2P_STREAM_SUB});
    n = read(SUB);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(latest_key, n->seqNo.load());
}

}  // namespace
