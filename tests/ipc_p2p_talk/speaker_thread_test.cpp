// The speaker thread over a scripted channel 2: the frames of the current talk reach the
// talk-audio callback in SDK codes, other frames do not, and a gone session, a bad header or a
// too-large frame end the talk with event 17. Also the talk stop of a session's end. The
// thread body runs in the test's thread on the manual clock; the script's end stops it.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "lock/lock.h"
#include "p2p_cmd.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "p2p_talk.h"

namespace {

constexpr int kOwner = 12;
constexpr uint32_t kReq = 77;

struct Read {
    int rc;
    std::vector<uint8_t> bytes;
    int handle = kOwner;           // whose channel 2 it is read from
    std::function<void()> before;  // what happens meanwhile, before the read is answered
};

struct Played {
    vamo_ipc_audio_frame_t rec;
    std::vector<uint8_t> data;
};

std::deque<Read> g_script;
std::vector<Played> g_played;
std::vector<int> g_events;
std::vector<int> g_event_words;
std::vector<std::pair<int, uint32_t>> g_event_talks;  // {source word, talk number}
int g_event_answer = 0;
int g_stops_run_on = 0;  // talk stops after which the thread runs on; any other ends its run
int g_reads = 0;

// Gives each scripted read's bytes, at most *len at a time; the end of the script stops the
// thread.
int fake_recv(int handle, int channel, void *buf, int *len, int) {
    EXPECT_EQ(P2P_CH_AUDIO, channel);
    ++g_reads;
    if (g_script.empty()) {
        p2p_ctx().speaker.run = P2P_RUN_STOP;
        *len = 0;
        return -3;
    }
    Read &r = g_script.front();
    EXPECT_EQ(r.handle, handle);
    if (r.before) {
        const std::function<void()> before = std::move(r.before);
        r.before = nullptr;
        before();
    }
    if (r.rc != 0) {
        const int rc = r.rc;
        g_script.pop_front();
        *len = 0;
        return rc;
    }
    const size_t n = std::min(size_t(*len), r.bytes.size());
    memcpy(buf, r.bytes.data(), n);
    r.bytes.erase(r.bytes.begin(), r.bytes.begin() + long(n));
    if (r.bytes.empty()) g_script.pop_front();
    *len = int(n);
    return 0;
}

int fake_send(int, int, const void *, int len, int) { return len; }
int fake_check(int, int, int *unsent, int *unread) {
    *unsent = 0;
    *unread = 0;
    return 0;
}
const p2p_io_ops_t FAKE_IO = {fake_send, fake_recv, fake_check};

int on_audio(vamo_ipc_audio_frame_t *f) {
    g_played.push_back({*f, std::vector<uint8_t>(f->data, f->data + f->size)});
    return 0;
}

int on_event(int code, void *arg) {
    g_events.push_back(code);
    g_event_words.push_back(static_cast<p2p_ev_talk_t *>(arg)->one);
    g_event_talks.push_back({static_cast<p2p_ev_talk_t *>(arg)->one, static_cast<p2p_ev_talk_t *>(arg)->talk});
    if (code == IPC_P2P_EVT_TALK_STOP && g_event_answer == 0 && g_stops_run_on-- <= 0)
        p2p_ctx().speaker.run = P2P_RUN_STOP;
    return g_event_answer;
}

std::vector<uint8_t> talk_frame(uint32_t req_id, uint32_t ts, size_t payload_len, uint32_t magic = P2P_TALK_MAGIC) {
    p2p_talk_header_t h{magic, req_id, 0x85, 0, 1, 0, ts, uint32_t(payload_len)};
    std::vector<uint8_t> out(sizeof h);
    memcpy(out.data(), &h, sizeof h);
    for (size_t i = 0; i < payload_len; ++i) out.push_back(uint8_t(ts + i));
    return out;
}

// Splits bytes into scripted reads of `chunk` bytes from a session's channel.
void script_bytes(const std::vector<uint8_t> &b, size_t chunk, int handle = kOwner) {
    for (size_t pos = 0; pos < b.size(); pos += chunk)
        g_script.push_back({0, std::vector<uint8_t>(b.begin() + long(pos),
                                                    b.begin() + long(std::min(b.size(), pos + chunk))),
                            handle, nullptr});
}

class P2pSpeaker : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        manual_clock(true);
        reset_talk();
    }
    void reset_talk() {
        g_script.clear();
        g_played.clear();
        g_events.clear();
        g_event_words.clear();
        g_event_answer = 0;
        g_stops_run_on = 0;
        g_reads = 0;
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.on_event = on_event;
        c.on_talk_audio = on_audio;
        p2p_talk_record_t &t = c.talk_rec;
        t.owner = kOwner;
        t.owner_open = 1;
        t.req_id = kReq;
        t.active = 1;
        t.starts = 1;
        c.speaker_st = p2p_speaker_state_t{-1, 0, 0, 0, 0, 0};
        p2p_io_set(&FAKE_IO);
    }
    void TearDown() override {
        p2p_slot_table_free(phones_, 2);
        p2p_io_set(nullptr);
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.on_event = nullptr;
        c.on_talk_audio = nullptr;
        c.speaker.run = P2P_RUN_STOPPED;
        p2p_talk_clear(c.talk_rec);
        BoardTest::TearDown();
    }
    // Two connected phones' slots, handles kOwner and kOwner + 1, freed with the test.
    p2p_session_slot_t *phones() {
        phones_ = p2p_slot_table_alloc(2, P2P_STREAM_MAIN);
        for (int i = 0; phones_ != nullptr && i < 2; ++i) {
            phones_[i].handle = kOwner + i;
            phones_[i].state = P2P_SLOT_CONNECTED;
            phones_[i].session_open = 1;
        }
        return phones_;
    }
    // A talk request of a phone, carried out as its command thread does.
    static void talk_command(p2p_session_slot_t *slot, uint32_t req_id, uint32_t op) {
        const std::vector<uint8_t> b = p2p_cmd_request_build(P2P_CMD_TALK, 0, req_id, {0, op});
        p2p_cmd_slot_request(slot, b.data(), uint32_t(b.size()));
    }
    p2p_session_slot_t *phones_ = nullptr;
    void run_thread() {
        p2p_ctx().speaker.run = P2P_RUN_RUNNING;
        __p2p_sessions_speaker_task(nullptr);
    }
};

TEST_F(P2pSpeaker, OnlyTheCurrentTalksFramesArePlayed) {
    script_bytes(talk_frame(kReq - 1, 500, 320), 1000);  // a previous talk's frame
    script_bytes(talk_frame(kReq, 1000, 320), 100);       // header and payload split
    g_script.push_back({-3, {}});                          // a time-out between reads
    g_script.push_back({-7, {}});                          // an error: read again
    script_bytes(talk_frame(kReq, 1040, 160), 7);
    run_thread();

    ASSERT_EQ(2u, g_played.size());
    const vamo_ipc_audio_frame_t &r = g_played[0].rec;
    EXPECT_EQ(105u, r.codec);
    EXPECT_EQ(8000u, r.sample_rate);
    EXPECT_EQ(16u, r.databits);
    EXPECT_EQ(0u, r.channels);
    EXPECT_EQ(320u, r.size);
    EXPECT_EQ(0u, r.pts);
    EXPECT_EQ(0u, r.timestamp);
    const std::vector<uint8_t> first = talk_frame(kReq, 1000, 320);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 32, first.end()), g_played[0].data);
    EXPECT_EQ(160u, g_played[1].rec.size);
    EXPECT_EQ(2u, p2p_ctx().speaker_st.frame_cnt);
    EXPECT_EQ(1000u, p2p_ctx().speaker_st.first_ts);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(1, p2p_ctx().talk_rec.active);
}

TEST_F(P2pSpeaker, FramesRunningAheadOfRealTimeAreDropped) {
    // The manual clock stands still while the frames arrive: no time has passed since the first.
    script_bytes(talk_frame(kReq, 0, 80), 4096);
    script_bytes(talk_frame(kReq, 6000, 80), 4096);
    script_bytes(talk_frame(kReq, 4000, 80), 4096);
    run_thread();
    ASSERT_EQ(2u, g_played.size());
    EXPECT_EQ(uint8_t(4000), g_played[1].data[0]) << "the 6 s frame was dropped";
}

TEST_F(P2pSpeaker, TalkEndsWhenTheChannelFailsTheFrame) {
    struct Case {
        const char *name;
        std::vector<Read> reads;
        int owner_after;  // -2: not checked
    } cases[] = {
        {"session closed", {{-13, {}}}, -2},
        {"session handle gone", {{-11, {}}}, -2},
        {"wrong magic", {{0, talk_frame(kReq, 0, 0, 0xdeadbeef)}}, -2},
        {"payload above the buffer", {{0, talk_frame(kReq, 0, 0)}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_talk();
        g_script.assign(c.reads.begin(), c.reads.end());
        if (c.owner_after == -1) {  // announce one byte more than the buffer holds
            p2p_talk_header_t h{};
            memcpy(&h, g_script.front().bytes.data(), sizeof h);
            h.len = P2P_TALK_PAYLOAD_MAX + 1;
            memcpy(g_script.front().bytes.data(), &h, sizeof h);
        }
        run_thread();
        EXPECT_EQ(std::vector<int>{IPC_P2P_EVT_TALK_STOP}, g_events);
        EXPECT_EQ(std::vector<int>{1}, g_event_words);
        EXPECT_EQ(0, p2p_ctx().talk_rec.active);
        EXPECT_TRUE(g_played.empty());
        if (c.owner_after != -2) {
            EXPECT_EQ(c.owner_after, p2p_ctx().talk_rec.owner);
        }
    }
}

TEST_F(P2pSpeaker, WithoutATalkAudioCallbackFramesAreDropped) {
    p2p_ctx().on_talk_audio = nullptr;
    script_bytes(talk_frame(kReq, 0, 80), 4096);
    run_thread();
    EXPECT_TRUE(g_played.empty());
    EXPECT_EQ(0u, p2p_ctx().speaker_st.frame_cnt);
}

// A phone stops talking half-way through a frame and another phone starts: the half frame,
// read from the first phone's channel, is dropped, and the second phone's frames are read from
// their first byte and played whole.
TEST_F(P2pSpeaker, ANewOwnersFramesAreReadFromTheirStart) {
    constexpr int kNext = 13;
    constexpr uint32_t kNextReq = 90;
    p2p_session_slot_t *slots = phones();
    ASSERT_NE(nullptr, slots);
    g_stops_run_on = 1;  // the first phone's own stop
    auto command = [&](int slot, uint32_t req_id, uint32_t op) { talk_command(&slots[slot], req_id, op); };
    script_bytes(talk_frame(kReq, 1000, 160), 4096);
    const std::vector<uint8_t> cut = talk_frame(kReq, 1040, 160);
    g_script.push_back({0, std::vector<uint8_t>(cut.begin(), cut.begin() + 32 + 60)});
    // Read from the first phone's channel while its talk stops and the next phone's starts.
    g_script.push_back({-3, {}, kOwner, [&] {
                            command(0, kReq + 1, P2P_TALK_STOP);
                            command(1, kNextReq, P2P_TALK_START);
                        }});
    const std::vector<uint8_t> next1 = talk_frame(kNextReq, 5000, 200), next2 = talk_frame(kNextReq, 5040, 120);
    script_bytes(next1, 50, kNext);
    script_bytes(next2, 4096, kNext);
    run_thread();

    EXPECT_EQ((std::vector<int>{IPC_P2P_EVT_TALK_STOP, IPC_P2P_EVT_TALK_START}), g_events)
        << "the next phone's talk ends on no frame of its own";
    ASSERT_EQ(3u, g_played.size());
    EXPECT_EQ(std::vector<uint8_t>(next1.begin() + 32, next1.end()), g_played[1].data);
    EXPECT_EQ(std::vector<uint8_t>(next2.begin() + 32, next2.end()), g_played[2].data);
    EXPECT_EQ(2u, p2p_ctx().speaker_st.frame_cnt) << "the next talk counts its own frames";
    EXPECT_EQ(5000u, p2p_ctx().speaker_st.first_ts);
    EXPECT_EQ(kNext, p2p_talk_owner(p2p_ctx().talk_rec));
}

// The last bytes of a phone's frame are read while its talk stops and a new talk starts, of
// another phone or of the same phone: the frame belongs to the talk that ended and is not
// played; the new talk's frames are.
TEST_F(P2pSpeaker, AFrameCompletedAfterTalkChangedHandsIsNotPlayed) {
    constexpr uint32_t kNextReq = 90;
    p2p_session_slot_t *slots = phones();
    ASSERT_NE(nullptr, slots);
    auto command = [&](int slot, uint32_t req_id, uint32_t op) { talk_command(&slots[slot], req_id, op); };
    struct Case {
        const char *name;
        int next;  // the slot whose talk starts
    } cases[] = {{"another phone", 1}, {"the same phone", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_talk();
        g_stops_run_on = 1;  // the first talk's own stop
        const std::vector<uint8_t> cut = talk_frame(kReq, 1000, 160);
        g_script.push_back({0, std::vector<uint8_t>(cut.begin(), cut.begin() + 32 + 60)});
        g_script.push_back({0, std::vector<uint8_t>(cut.begin() + 32 + 60, cut.end()), kOwner, [&] {
                                command(0, kReq + 1, P2P_TALK_STOP);
                                command(c.next, kNextReq, P2P_TALK_START);
                            }});
        const std::vector<uint8_t> next = talk_frame(kNextReq, 5000, 120);
        script_bytes(next, 4096, kOwner + c.next);
        run_thread();

        EXPECT_EQ((std::vector<int>{IPC_P2P_EVT_TALK_STOP, IPC_P2P_EVT_TALK_START}), g_events);
        ASSERT_EQ(1u, g_played.size()) << "the ended talk's frame is not played";
        EXPECT_EQ(std::vector<uint8_t>(next.begin() + 32, next.end()), g_played[0].data);
        EXPECT_EQ(1u, p2p_ctx().speaker_st.frame_cnt) << "the new talk counts its own frames";
        EXPECT_EQ(kOwner + c.next, p2p_talk_owner(p2p_ctx().talk_rec));
    }
}

// The application asks to end a talk it let through and can no longer carry: the thread ends
// it as it ends a talk itself (event 17 with the talk's number, none of its frames played), but
// not a talk started since, whose frames play on.
TEST_F(P2pSpeaker, TalkEndAskedByTheApplication) {
    struct Case {
        const char *name;
        uint32_t starts;  // the talk now running
        uint32_t asked;   // the talk asked to end
        bool ends;
    } cases[] = {
        {"the talk running", 1, 1, true},
        {"a talk before it", 2, 1, false},
    };
    p2p_ctx().inited = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_talk();
        {
            lock_guard_t g(p2p_ctx().talk_rec.lock);
            p2p_ctx().talk_rec.starts = c.starts;
        }
        g_event_talks.clear();
        script_bytes(talk_frame(kReq, 1000, 160), 4096);
        ASSERT_EQ(0, vamo_ipc_p2p_talk_end(c.asked));
        run_thread();
        EXPECT_EQ(c.ends ? std::vector<int>{IPC_P2P_EVT_TALK_STOP} : std::vector<int>{}, g_events);
        if (c.ends) {
            EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{1, c.asked}}), g_event_talks);
        }
        EXPECT_EQ(c.ends ? 0u : 1u, g_played.size());
        EXPECT_EQ(c.ends ? 0 : 1, p2p_ctx().talk_rec.active);
    }
    p2p_ctx().inited = 0;
    EXPECT_EQ(-1, vamo_ipc_p2p_talk_end(1)) << "before start-up";
}

// Without a talk the thread reads nothing and forgets the owner; a talk start wakes it.
TEST_F(P2pSpeaker, IdleUntilATalkStarts) {
    manual_clock(false);
    p2p_talk_record_t &rec = p2p_ctx().talk_rec;
    rec.active = 0;
    p2p_ctx().speaker.run = P2P_RUN_RUNNING;
    std::thread t([] { __p2p_sessions_speaker_task(nullptr); });
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
    EXPECT_EQ(-1, p2p_talk_owner(rec));
    EXPECT_EQ(0, g_reads);

    script_bytes(talk_frame(kReq, 0, 80), 4096);
    {
        lock_guard_t g(rec.lock);  // as a talk start writes it
        rec.owner = kOwner;
        rec.active = 1;
        rec.starts++;
    }
    board_clock_advance_ms(P2P_TALK_IDLE_MS);
    t.join();  // the script's end stops the thread
    EXPECT_EQ(1u, g_played.size());
}

// The talk stop of a session's end: its result and event 17 {1}.
TEST_F(P2pSpeaker, SessionTalkStop) {
    p2p_session_slot_t *slots = p2p_slot_table_alloc(1, P2P_STREAM_MAIN);
    ASSERT_NE(nullptr, slots);
    slots[0].handle = kOwner;
    slots[0].state = P2P_SLOT_CONNECTED;
    struct Case {
        const char *name;
        bool callback;
        int answer;
        int rc;
        int active_after;
    } cases[] = {
        {"no event callback", false, 0, 99, 1},
        {"callback refuses", true, 5, 5, 1},
        {"callback accepts", true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        g_event_words.clear();
        g_event_answer = c.answer;
        p2p_ctx().on_event = c.callback ? on_event : nullptr;
        p2p_ctx().talk_rec.active = 1;
        EXPECT_EQ(c.rc, __p2p_session_trans_speaker_stop(&slots[0]));
        EXPECT_EQ(c.active_after, p2p_ctx().talk_rec.active);
        EXPECT_EQ(c.callback ? std::vector<int>{IPC_P2P_EVT_TALK_STOP} : std::vector<int>{}, g_events);
        if (c.callback) {
            EXPECT_EQ(std::vector<int>{1}, g_event_words);
        }
    }
    p2p_slot_table_free(slots, 1);
}

}  // namespace
