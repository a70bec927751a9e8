// Requests carried out on a real slot of the module state: the flags and request ids the media
// thread reads, the buffers it sends from, the module's talk owner and the talk stop of a
// session's end. The session is not open, so no reply goes to the library.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "p2p_cmd.h"
#include "p2p_ctx.h"
#include "p2p_slot.h"

namespace {

std::vector<int> g_events;

int record_event(int code, void *) {
    g_events.push_back(code);
    return 0;
}

class P2pCmdSlot : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.on_event = record_event;
        c.speaker_st.owner = -1;
        c.speaker_st.active = 0;
        slots = p2p_slot_table_alloc(2, P2P_STREAM_SUB);
        ASSERT_NE(nullptr, slots);
        for (int i = 0; i < 2; ++i) {
            slots[i].handle = 30 + i;
            slots[i].state = P2P_SLOT_CONNECTED;
        }
    }
    void TearDown() override {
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
    p2p_speaker_state_t &sp = p2p_ctx().speaker_st;
    EXPECT_EQ(30, sp.owner.load());
    EXPECT_EQ(1, sp.active.load());
    EXPECT_EQ(21u, sp.req_id.load());
    run(1, P2P_CMD_TALK, 22, {0, P2P_TALK_START});
    EXPECT_EQ(30, sp.owner.load());
    EXPECT_EQ(-1, __p2p_session_trans_speaker_stop(&slots[1]));
    EXPECT_EQ(0, __p2p_session_trans_speaker_stop(&slots[0]));  // the end of the owner's session
    EXPECT_EQ(0, sp.active.load());
    EXPECT_EQ(-1, __p2p_session_trans_speaker_stop(&slots[0]));
    EXPECT_EQ(-2, __p2p_session_trans_speaker_stop(nullptr));
    EXPECT_EQ((std::vector<int>{16, 17}), g_events);
}

template <typename F> bool wait_for(F f) {
    for (int waited = 0; waited < 5000; waited += 10) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// The thread itself: it marks the slot connected and alive, idles while the session is not
// open, and when told to stop runs the end of the session, which raises the stop events and
// frees the slot.
TEST_F(P2pCmdSlot, CommandThreadEndsTheSessionAndFreesTheSlot) {
    p2p_session_slot_t &s = slots[0];
    run(0, P2P_CMD_LIVE, 50, {0, P2P_LIVE_VIDEO_START});
    ASSERT_NE(nullptr, s.video_buf);
    g_events.clear();
    s.state = P2P_SLOT_FREE;
    s.session_open = 0;
    s.cmd_run = P2P_RUN_RUNNING;
    pthread_t tid;
    ASSERT_EQ(0, pthread_create(&tid, nullptr, __p2p_sessions_proc, &s));  // detaches itself
    ASSERT_TRUE(wait_for([&] { return s.cmd_alive.load() == 1 && s.state.load() == P2P_SLOT_CONNECTED; }));
    s.cmd_run = P2P_RUN_STOP;
    ASSERT_TRUE(wait_for([&] { return s.cmd_alive.load() == 0; }));
    EXPECT_EQ(P2P_SLOT_FREE, s.state.load());
    EXPECT_EQ(0u, s.flags.load());
    EXPECT_EQ(nullptr, s.video_buf);
    EXPECT_EQ(0, s.client);
    EXPECT_EQ((std::vector<int>{1}), g_events);  // live video stop
    p2p_ctx().online_cnt = 0;
}

}  // namespace
