// The admission loops on a fake library: records checked and closed with their reasons, five
// slots with their threads and the sixth phone turned away, the end of a session, the detector
// on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "p2p_slot.h"

namespace {

constexpr int kClients = 5;

// One fake library with the phones' sessions, and what the loops did to it.
struct FakeLib {
    std::mutex mu;
    std::condition_variable cv;
    struct Session {
        std::deque<uint8_t> ch0;
        bool closed_by_phone = false;
        int close_reason = 0;  // 0: not closed by the device
        uint64_t close_ms = 0;  // board time of the close
        bool webrtc = false;
    };
    std::map<int, Session> sessions;
    std::deque<int> accepted;
    std::vector<std::pair<int, std::vector<int>>> events;
    std::vector<uint8_t> error_steps;
    std::vector<std::pair<int, int>> rb_cleaned;
    int update_pw_calls = 0;
    int update_pw_result = 0;
    int speaker_stops = 0;
    int webrtc_result = 0;
    bool webrtc_glue = false;
};
FakeLib *g_lib;
p2p_transfer_ctx_t *g_ctx;

int fake_listen()
{
    std::lock_guard<std::mutex> l(g_lib->mu);
    if (g_lib->accepted.empty()) {
        g_ctx->listen.run = P2P_RUN_STOP;  // nothing more: end the loop
        return -16;
    }
    int h = g_lib->accepted.front();
    g_lib->accepted.pop_front();
    return h;
}

int fake_info(int handle, vamo_p2p_rtc_session_info_t *info)
{
    std::lock_guard<std::mutex> l(g_lib->mu);
    info->handle = handle;
    info->is_webrtc = g_lib->sessions[handle].webrtc ? 1 : 0;
    snprintf(info->session_id, sizeof(info->session_id), "sid-%d", handle);
    return 0;
}

int fake_recv(int handle, int channel, void *buf, int *len, int timeout_ms)
{
    {
        std::unique_lock<std::mutex> l(g_lib->mu);
        FakeLib::Session &s = g_lib->sessions[handle];
        if (s.closed_by_phone || s.close_reason != 0) {
            *len = 0;
            return VAMO_P2P_RTC_ERR_CLOSED;
        }
        if (channel == P2P_CH_CMD && !s.ch0.empty()) {
            int n = 0;
            while (n < *len && !s.ch0.empty()) {
                static_cast<uint8_t *>(buf)[n++] = s.ch0.front();
                s.ch0.pop_front();
            }
            *len = n;
            return 0;
        }
    }
    *len = 0;
    board_sleep_ms(static_cast<uint32_t>(timeout_ms));
    return VAMO_P2P_RTC_ERR_TIMEOUT;
}

int fake_close(int handle, int reason)
{
    std::lock_guard<std::mutex> l(g_lib->mu);
    FakeLib::Session &s = g_lib->sessions[handle];
    if (s.close_reason != 0) {
        return VAMO_P2P_RTC_ERR_HANDLE;  // the handle is gone after the first close
    }
    s.close_reason = reason;
    s.close_ms = board_mono_ms();
    g_lib->cv.notify_all();
    return 0;
}

int fake_update_pw(const char *)
{
    std::lock_guard<std::mutex> l(g_lib->mu);
    g_lib->update_pw_calls++;
    return g_lib->update_pw_result;
}

int fake_webrtc(int, const char *sid, p2p_webrtc_announce_fn announce, void *arg)
{
    if (g_lib->webrtc_result == 0)
        announce(arg, IPC_P2P_EVT_LIVE_VIDEO_START);
    EXPECT_EQ(strncmp(sid, "sid-", 4), 0);
    return g_lib->webrtc_result;
}

p2p_admit_env_t *g_env;

// The command thread as the command part runs it, reduced to waiting for the session's end.
void *fake_cmd_proc(void *arg)
{
    pthread_detach(pthread_self());
    auto *s = static_cast<p2p_session_slot_t *>(arg);
    s->cmd_alive = 1;
    {
        std::unique_lock<std::mutex> l(g_lib->mu);
        g_lib->cv.wait(l, [&] {
            const FakeLib::Session &fs = g_lib->sessions[s->handle];
            return fs.closed_by_phone || fs.close_reason != 0 || s->cmd_run != P2P_RUN_RUNNING;
        });
    }
    p2p_admit_session_stop(g_env, s);
    p2p_admit_session_clean(g_env, s);
    return nullptr;
}

void *fake_media_proc(void *arg)
{
    pthread_detach(pthread_self());
    auto *s = static_cast<p2p_session_slot_t *>(arg);
    s->media_alive = 1;
    while (s->media_run == P2P_RUN_RUNNING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s->media_alive = 0;
    return nullptr;
}

int fake_speaker_stop(p2p_session_slot_t *)
{
    g_lib->speaker_stops++;
    return 0;
}

void fake_rb_clean(int channel, int user)
{
    g_lib->rb_cleaned.emplace_back(channel, user);
}

int fake_event(int event, void *arg)
{
    const int *w = static_cast<const int *>(arg);
    std::lock_guard<std::mutex> l(g_lib->mu);
    g_lib->events.push_back({event, {w[0], w[1]}});
    return 0;
}

void fake_log_normal(const log_seq_step_t &) {}
void fake_log_error(const log_seq_step_t &st)
{
    std::lock_guard<std::mutex> l(g_lib->mu);
    g_lib->error_steps.push_back(st.id);
}

// What a claim of the first slot got while its clean logged (-2: no clean logged).
int g_claim_during_clean = -2;
void fake_log_error_claiming(const log_seq_step_t &st)
{
    if (st.id == P2P_STEP_SLOT_CLEAN) {
        g_claim_during_clean = p2p_slot_claim(&g_ctx->slots[0], 1, 99);
    }
    fake_log_error(st);
}

// Holds the command thread that cleans the slot of one handle in its log step, after it freed the
// slot and before it left it, until the test lets it go.
struct CleanHold {
    std::mutex mu;
    std::condition_variable cv;
    int handle = -1;
    bool held = false;
    bool released = false;
};
CleanHold g_hold;
void fake_log_error_holding(const log_seq_step_t &st)
{
    if (st.id == P2P_STEP_SLOT_CLEAN && st.value.i == g_hold.handle) {
        std::unique_lock<std::mutex> l(g_hold.mu);
        g_hold.held = true;
        g_hold.cv.notify_all();
        g_hold.cv.wait(l, [] { return g_hold.released; });
    }
    fake_log_error(st);
}

p2p_admit_ops_t fake_ops()
{
    return p2p_admit_ops_t{fake_listen,     fake_info,        fake_recv,         fake_close,
                           fake_update_pw,  fake_webrtc,      fake_cmd_proc,     fake_media_proc,
                           fake_speaker_stop, fake_rb_clean,  fake_event,        fake_log_normal,
                           fake_log_error};
}

const char *kPasswd = "Ab3dE5g7";
const char *kKey = "0123456789abcdef";

std::vector<uint8_t> record(const char *user, const char *digest, uint32_t magic = P2P_AUTH_MAGIC)
{
    std::vector<uint8_t> b(P2P_AUTH_RECORD_LEN, 0);
    for (int i = 0; i < 4; i++) {
        b[i] = static_cast<uint8_t>(magic >> (8 * i));
    }
    memcpy(&b[8], user, strlen(user));
    memcpy(&b[40], digest, strlen(digest));
    return b;
}

std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t n)
{
    b.resize(n);
    return b;
}

std::string good_digest()
{
    char d[P2P_AUTH_DIGEST_HEX_LEN + 1];
    p2p_admit_digest(kPasswd, kKey, d);
    return d;
}

class P2pAdmitLoop : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        g_lib = &lib_;
        g_ctx = &ctx_;
        ops_ = fake_ops();
        env_ = {&ctx_, &ops_};
        g_env = &env_;
        ctx_.max_clients = kClients;
        ctx_.two_stream = 1;
        ctx_.def_live_mode = 0;
        p2p_talk_clear(ctx_.talk_rec);
        snprintf(ctx_.auth.user, sizeof(ctx_.auth.user), "admin");
        snprintf(ctx_.auth.passwd, sizeof(ctx_.auth.passwd), "%s", kPasswd);
        snprintf(ctx_.auth.local_key, sizeof(ctx_.auth.local_key), "%s", kKey);
        ctx_.slots = p2p_slot_table_alloc(kClients, p2p_default_clarity(&ctx_));
        ASSERT_NE(ctx_.slots, nullptr);
    }
    void TearDown() override
    {
        // Phones hang up; every command thread cleans its slot.
        {
            std::lock_guard<std::mutex> l(lib_.mu);
            for (auto &kv : lib_.sessions) {
                kv.second.closed_by_phone = true;
            }
            lib_.cv.notify_all();
        }
        bool ended = true;
        for (int i = 0; i < kClients; i++) {
            ended = wait_for([&] { return ctx_.slots[i].cmd_alive == 0; }) && ended;
        }
        // A command thread still running keeps its slot: the table is then left, not freed
        // under it.
        EXPECT_TRUE(ended) << "a command thread did not end";
        if (ended) {
            p2p_slot_table_free(ctx_.slots, kClients);
        }
        BoardTest::TearDown();
    }
    void phone(int handle, std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        lib_.sessions[handle].ch0.assign(bytes.begin(), bytes.end());
    }
    // Phones with good records, each admitted into the next free slot.
    void admit(std::initializer_list<int> handles)
    {
        bool resend = false;
        for (int h : handles) {
            phone(h, record("admin", good_digest().c_str()));
            ASSERT_EQ(p2p_admit_session(&env_, h, &resend), 0) << h;
        }
    }
    void hang_up(int handle)
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        lib_.sessions[handle].closed_by_phone = true;
        lib_.cv.notify_all();
    }
    // Command threads still running may log while the test reads.
    long error_count(uint8_t step)
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        return std::count(lib_.error_steps.begin(), lib_.error_steps.end(), step);
    }
    int close_reason(int handle)
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        return lib_.sessions[handle].close_reason;
    }
    // Threads on the real scheduler: the bound only ends a hang, so it is far above what a
    // loaded machine or a sanitizer build needs.
    template <typename F> static bool wait_for(F f)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            if (f()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return f();
    }
    FakeLib lib_;
    p2p_transfer_ctx_t ctx_{};
    p2p_admit_ops_t ops_{};
    p2p_admit_env_t env_{};
};

}  // namespace

TEST_F(P2pAdmitLoop, RejectedRecordsCloseWithReason5AndReportThePasswordUntilOneReportSucceeds)
{
    std::string upper = good_digest();
    for (char &c : upper) {
        c = static_cast<char>(toupper(c));
    }
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int update_pw_result;
        int want_update_calls;  // total so far
    } cases[] = {
        {"upper-case digest", record("admin", upper.c_str()), -1, 1},
        {"report failed: reported again", record("admin", "0123"), 0, 2},
        {"report succeeded: not again", record("guest", good_digest().c_str()), 0, 2},
        {"wrong magic", record("admin", good_digest().c_str(), 0x87654321), 0, 2},
        {"100 of 104 bytes", cut(record("admin", good_digest().c_str()), 100), 0, 2},
    };
    bool resend = false;
    int handle = 1;
    for (const Case &c : cases) {
        phone(handle, c.bytes);
        lib_.update_pw_result = c.update_pw_result;
        uint64_t t0 = board_mono_ms();
        EXPECT_EQ(p2p_admit_session(&env_, handle, &resend), P2P_CLOSE_AUTH_FAIL) << c.what;
        EXPECT_EQ(close_reason(handle), P2P_CLOSE_AUTH_FAIL) << c.what;
        EXPECT_EQ(lib_.update_pw_calls, c.want_update_calls) << c.what;
        if (c.bytes.size() < P2P_AUTH_RECORD_LEN) {
            // 100 reads of 100 ms wait for the missing bytes.
            EXPECT_GE(board_mono_ms() - t0, 9900u) << c.what;
        }
        handle++;
    }
    EXPECT_EQ(p2p_slot_connected(ctx_.slots, kClients), 0);
    EXPECT_EQ(error_count(P2P_STEP_ADMIT_REJECT), 5);
}

TEST_F(P2pAdmitLoop, FiveSlotsThenTheSixthIsClosedWithReason4ThenAFreedSlotIsGivenAgain)
{
    bool resend = false;
    for (int h = 10; h < 15; h++) {
        phone(h, record("admin", good_digest().c_str()));
        ASSERT_EQ(p2p_admit_session(&env_, h, &resend), 0) << h;
        EXPECT_EQ(close_reason(h), 0);
    }
    EXPECT_TRUE(resend);
    EXPECT_EQ(ctx_.online_cnt, 5);
    for (int i = 0; i < kClients; i++) {
        EXPECT_EQ(ctx_.slots[i].handle, 10 + i);
        EXPECT_EQ(ctx_.slots[i].state, P2P_SLOT_CONNECTED);
        EXPECT_EQ(ctx_.slots[i].clarity, P2P_STREAM_SUB);
        EXPECT_TRUE(wait_for([&] { return ctx_.slots[i].media_alive == 1; }));
    }

    phone(15, record("admin", good_digest().c_str()));
    uint64_t t0 = board_mono_ms();
    EXPECT_EQ(p2p_admit_session(&env_, 15, &resend), P2P_CLOSE_NO_SLOT);
    EXPECT_EQ(close_reason(15), P2P_CLOSE_NO_SLOT);
    EXPECT_GE(board_mono_ms() - t0, 3000u);  // the listen thread waits before listening again
    EXPECT_EQ(error_count(P2P_STEP_NO_SLOT), 1);

    // The third phone hangs up: its command thread ends the session and frees the slot.
    ctx_.slots[2].flags = P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO;
    hang_up(12);
    ASSERT_TRUE(wait_for([&] { return ctx_.slots[2].cmd_alive == 0; }));
    EXPECT_EQ(ctx_.slots[2].state, P2P_SLOT_FREE);
    EXPECT_EQ(ctx_.slots[2].media_alive, 0);
    EXPECT_EQ(ctx_.slots[2].client, 2);
    EXPECT_EQ(ctx_.online_cnt, 4);

    phone(16, record("admin", good_digest().c_str()));
    EXPECT_EQ(p2p_admit_session(&env_, 16, &resend), 0);
    EXPECT_EQ(ctx_.slots[2].handle, 16);
    EXPECT_EQ(ctx_.online_cnt, 5);
}

TEST_F(P2pAdmitLoop, SessionEndRaisesTheStopEventsOfWhatRan)
{
    bool resend = false;
    phone(20, record("admin", good_digest().c_str()));
    ASSERT_EQ(p2p_admit_session(&env_, 20, &resend), 0);
    p2p_session_slot_t *s = &ctx_.slots[0];
    s->flags = P2P_STREAM_LIVE_VIDEO | P2P_STREAM_PLAYBACK_PAUSED | P2P_STREAM_PLAYBACK_AUDIO;
    s->dl_state = P2P_DOWNLOAD_PAUSED;
    s->clarity = P2P_STREAM_MAIN;
    ctx_.talk_rec.owner = 20;
    g_claim_during_clean = -2;
    ops_.log_error = fake_log_error_claiming;
    s->cmd_run = P2P_RUN_STOP;  // the command thread ends on its own: the device closes
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        lib_.cv.notify_all();
    }
    ASSERT_TRUE(wait_for([&] { return s->cmd_alive == 0; }));
    EXPECT_EQ(close_reason(20), P2P_CLOSE_CMD_ENDED);
    std::vector<int> got;
    for (auto &e : lib_.events) {
        got.push_back(e.first);
        EXPECT_EQ(e.second[0], 0);  // client index
    }
    EXPECT_EQ(got, (std::vector<int>{IPC_P2P_EVT_LIVE_VIDEO_STOP, IPC_P2P_EVT_PB_STOP,
                                     IPC_P2P_EVT_PB_AUDIO_OFF, IPC_P2P_EVT_DL_STOP}));
    ASSERT_EQ(lib_.rb_cleaned.size(), 1u);
    EXPECT_EQ(lib_.rb_cleaned[0], std::make_pair(0, 5));  // main stream, reader 5
    EXPECT_EQ(lib_.speaker_stops, 1);
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->clarity, P2P_STREAM_SUB);
    EXPECT_EQ(ctx_.online_cnt, 0);
    EXPECT_EQ(error_count(P2P_STEP_SLOT_CLEAN), 1);
    // The slot is not given out while its command thread still cleans it.
    EXPECT_EQ(g_claim_during_clean, -1);
    EXPECT_EQ(s->state, P2P_SLOT_FREE);
}

// A phone that only opened the recordings calendar (a month query, no playback): its end lets
// the application's hold on the client's recordings go, as a playback's end does.
TEST_F(P2pAdmitLoop, SessionEndAfterTheCalendarAloneRaisesPlaybackStop)
{
    bool resend = false;
    phone(21, record("admin", good_digest().c_str()));
    ASSERT_EQ(p2p_admit_session(&env_, 21, &resend), 0);
    p2p_session_slot_t *s = &ctx_.slots[0];
    s->pb_asked = 1;  // as the month query leaves it
    s->cmd_run = P2P_RUN_STOP;
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        lib_.cv.notify_all();
    }
    ASSERT_TRUE(wait_for([&] { return s->cmd_alive == 0; }));
    std::vector<int> got;
    for (auto &e : lib_.events) {
        got.push_back(e.first);
        EXPECT_EQ(e.second[0], 0);  // client index
    }
    EXPECT_EQ(got, std::vector<int>{IPC_P2P_EVT_PB_STOP});
    EXPECT_EQ(s->pb_asked, 0) << "the slot's next phone starts without it";
}

TEST_F(P2pAdmitLoop, SecretModeWebRtcAndThreadFailures)
{
    bool resend = false;
    // Secret mode turns every phone away before its record is read.
    ctx_.secret_mode = 1;
    phone(30, record("admin", good_digest().c_str()));
    EXPECT_EQ(p2p_admit_session(&env_, 30, &resend), P2P_CLOSE_SECRET_MODE);
    EXPECT_EQ(close_reason(30), P2P_CLOSE_SECRET_MODE);
    ctx_.secret_mode = 0;

    // A WebRTC viewer goes to the glue, or is closed with 7 when the glue refuses or is absent.
    lib_.sessions[31].webrtc = true;
    EXPECT_EQ(p2p_admit_session(&env_, 31, &resend), 0);
    ASSERT_EQ(lib_.events.size(), 1u);
    EXPECT_EQ(lib_.events[0].first, IPC_P2P_EVT_LIVE_VIDEO_START);
    EXPECT_EQ(lib_.events[0].second, (std::vector<int>{IPC_P2P_WEBRTC_CLIENT, 2}));
    lib_.sessions[32].webrtc = true;
    lib_.webrtc_result = -1;
    EXPECT_EQ(p2p_admit_session(&env_, 32, &resend), P2P_CLOSE_WEBRTC_REFUSED);
    lib_.sessions[33].webrtc = true;
    ops_.webrtc_create = nullptr;
    EXPECT_EQ(p2p_admit_session(&env_, 33, &resend), P2P_CLOSE_WEBRTC_REFUSED);
    EXPECT_EQ(p2p_slot_connected(ctx_.slots, kClients), 0);

    // No media thread, then no command thread: closed with 3, the slot free again, the media
    // thread that did start stopped.
    ops_.media_proc = nullptr;
    phone(34, record("admin", good_digest().c_str()));
    EXPECT_EQ(p2p_admit_session(&env_, 34, &resend), P2P_CLOSE_THREAD_FAIL);
    ops_.media_proc = fake_media_proc;
    ops_.cmd_proc = nullptr;
    phone(35, record("admin", good_digest().c_str()));
    EXPECT_EQ(p2p_admit_session(&env_, 35, &resend), P2P_CLOSE_THREAD_FAIL);
    EXPECT_EQ(close_reason(35), P2P_CLOSE_THREAD_FAIL);
    EXPECT_EQ(ctx_.slots[0].media_alive, 0);
    EXPECT_EQ(ctx_.slots[0].state, P2P_SLOT_FREE);
    EXPECT_EQ(ctx_.slots[0].cmd_alive, 0);
    EXPECT_EQ(ctx_.online_cnt, 0);
    EXPECT_EQ(error_count(P2P_STEP_MEDIA_THREAD_FAIL), 1);
    EXPECT_EQ(error_count(P2P_STEP_CMD_THREAD_FAIL), 1);
    ops_.cmd_proc = fake_cmd_proc;
}

TEST_F(P2pAdmitLoop, ListenLoopAdmitsInTurn)
{
    std::string bad = good_digest();
    bad[0] = bad[0] == 'a' ? 'b' : 'a';
    phone(40, record("admin", bad.c_str()));
    phone(41, record("admin", good_digest().c_str()));
    lib_.accepted = {40, 41};
    ctx_.listen.run = P2P_RUN_RUNNING;
    p2p_admit_listen_loop(&env_);  // ends when the fake has no more sessions
    EXPECT_EQ(close_reason(40), P2P_CLOSE_AUTH_FAIL);
    EXPECT_EQ(close_reason(41), 0);
    EXPECT_EQ(ctx_.slots[0].handle, 41);
}

TEST_F(P2pAdmitLoop, DetectorClosesAStillSessionAfter120RoundsOfTenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(admit({50, 51}));
    p2p_session_slot_t *still = &ctx_.slots[0];
    p2p_session_slot_t *moving = &ctx_.slots[1];

    // The detector on the manual clock: each of its sleeps moves the clock. The second session's
    // media moves every round (an audio frame sent per round, counted by the fake log step).
    ops_.log_normal = [](const log_seq_step_t &st) {
        if (st.id == P2P_STEP_DETECT_ROUND + 1) {
            g_ctx->slots[1].audio_sent++;
        }
    };
    ctx_.detector.run = P2P_RUN_RUNNING;
    uint64_t t0 = board_mono_ms();
    std::thread det([&] { p2p_admit_detect_loop(&env_); });
    bool closed = wait_for([&] { return close_reason(50) != 0; });
    uint64_t elapsed;
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        elapsed = lib_.sessions[50].close_ms - t0;
    }
    // Stopped and joined before any check can leave the test.
    ctx_.detector.run = P2P_RUN_STOP;
    det.join();
    ASSERT_TRUE(closed);
    EXPECT_EQ(close_reason(50), P2P_CLOSE_IDLE);
    EXPECT_GE(elapsed, 119u * 10000u);  // 120 rounds, 10 s apart
    EXPECT_LE(elapsed, 121u * 10000u);
    EXPECT_EQ(close_reason(51), 0);
    EXPECT_EQ(error_count(P2P_STEP_DETECT_CLOSE), 1);
    // The closed session ends through its command thread and frees the slot.
    ASSERT_TRUE(wait_for([&] { return still->cmd_alive == 0; }));
    EXPECT_EQ(still->state, P2P_SLOT_FREE);
    EXPECT_NE(moving->state, P2P_SLOT_FREE);
}

// A session that ended by itself leaves its idle rounds behind: the next phone in its slot is
// given its own 120 rounds, also when it came before a round saw the slot free.
TEST_F(P2pAdmitLoop, DetectorCountsTheNextSessionInASlotAfresh)
{
    std::vector<p2p_detect_counter_t> counters(kClients);
    // Rounds until the session is closed, 0 when it is still open after max rounds.
    auto rounds_to_close = [&](int handle, uint32_t max) {
        for (uint32_t r = 1; r <= max; r++) {
            p2p_admit_detect_round(&env_, counters.data());
            if (close_reason(handle) != 0) {
                return r;
            }
        }
        return 0u;
    };
    struct row {
        const char *what;
        bool round_sees_free;  // a round runs between the end and the next phone
    } rows[] = {{"the next phone comes at once", false}, {"a round sees the slot free", true}};
    int handle = 70;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(admit({handle}));
        ASSERT_EQ(ctx_.slots[0].handle, handle);
        EXPECT_EQ(rounds_to_close(handle, 100), 0u);
        hang_up(handle);
        ASSERT_TRUE(wait_for([&] { return ctx_.slots[0].cmd_alive == 0; }));
        if (r.round_sees_free) {
            p2p_admit_detect_round(&env_, counters.data());
        }
        ASSERT_NO_FATAL_FAILURE(admit({handle + 1}));
        ASSERT_EQ(ctx_.slots[0].handle, handle + 1);
        EXPECT_EQ(rounds_to_close(handle + 1, 120), 120u);
        EXPECT_EQ(close_reason(handle + 1), P2P_CLOSE_IDLE);
        ASSERT_TRUE(wait_for([&] { return ctx_.slots[0].cmd_alive == 0; }));
        handle += 10;
    }
}

namespace {

// Quit closes what is open with reason 10 and waits for every command thread, also one whose
// slot it already finds free: that thread still logs and counts before it leaves the slot, and
// the table and the log are freed right after the wait.
TEST_F(P2pAdmitLoop, QuitWaitsForEveryCommandThreadAlsoOneThatAlreadyFreedItsSlot)
{
    ASSERT_NO_FATAL_FAILURE(admit({60, 61}));
    p2p_session_slot_t *ending = &ctx_.slots[0];
    g_hold.handle = 60;
    ops_.log_error = fake_log_error_holding;
    hang_up(60);
    {
        std::unique_lock<std::mutex> l(g_hold.mu);
        g_hold.cv.wait(l, [] { return g_hold.held; });
    }
    ASSERT_EQ(ending->state, P2P_SLOT_FREE);
    ASSERT_EQ(ending->cmd_alive, 1);

    // Quit's waits move the clock on: 30 s of them and it still waits for the held thread.
    std::atomic<bool> quit_done{false};
    uint64_t t0 = board_mono_ms();
    std::thread quit([&] {
        p2p_admit_quit_wait(&env_);
        quit_done = true;
    });
    bool waited = wait_for([&] { return quit_done.load() || board_mono_ms() - t0 >= 30000; });
    EXPECT_TRUE(waited);
    EXPECT_FALSE(quit_done.load()) << "quit returned while a command thread was still in its slot";
    {
        std::lock_guard<std::mutex> l(g_hold.mu);
        g_hold.released = true;
        g_hold.cv.notify_all();
    }
    quit.join();
    EXPECT_EQ(ending->cmd_alive, 0);
    EXPECT_EQ(ctx_.slots[1].cmd_alive, 0);
    EXPECT_EQ(close_reason(61), P2P_CLOSE_QUIT);
    EXPECT_EQ(close_reason(60), P2P_CLOSE_CMD_ENDED);
    EXPECT_EQ(ctx_.online_cnt, 0);
    EXPECT_EQ(error_count(P2P_STEP_SLOT_CLEAN), 2);
}

// The library's listen as a thread blocked in it sees it: it returns the next accepted session,
// or -16 once broken.
bool g_listen_broken = false;
bool g_listening = false;
int blocking_listen()
{
    std::unique_lock<std::mutex> l(g_lib->mu);
    g_listening = true;
    g_lib->cv.notify_all();
    g_lib->cv.wait(l, [] { return g_listen_broken || !g_lib->accepted.empty(); });
    g_listening = false;
    if (g_listen_broken) {
        g_listen_broken = false;
        return VAMO_P2P_RTC_ERR_BREAK;
    }
    int h = g_lib->accepted.front();
    g_lib->accepted.pop_front();
    return h;
}
int break_listen()
{
    std::lock_guard<std::mutex> l(g_lib->mu);
    g_listen_broken = true;
    g_lib->cv.notify_all();
    return 0;
}

// Quit ends the listen thread before it walks the slots and frees the table: a phone the
// library accepts afterwards is never given a slot of the table being freed.
TEST_F(P2pAdmitLoop, QuitEndsTheListenThreadBeforeTheSlots)
{
    ops_.listen = blocking_listen;
    ops_.listen_break = break_listen;
    g_listen_broken = false;
    g_listening = false;
    ctx_.listen.run = P2P_RUN_RUNNING;
    ctx_.listen.started = 1;
    std::atomic<bool> ended{false};
    std::thread listener([&] {
        p2p_admit_listen_loop(&env_);
        ended = true;
    });
    {
        std::unique_lock<std::mutex> l(lib_.mu);
        lib_.cv.wait(l, [] { return g_listening; });
    }
    p2p_admit_quit_wait(&env_);
    EXPECT_TRUE(ended.load()) << "quit went on while the listen thread still ran";
    EXPECT_EQ(ctx_.listen.run.load(), P2P_RUN_STOPPED);
    EXPECT_EQ(ctx_.listen.started, 0);

    // A phone accepted now stays with the library.
    phone(70, record("admin", good_digest().c_str()));
    {
        std::lock_guard<std::mutex> l(lib_.mu);
        lib_.accepted.push_back(70);
        lib_.cv.notify_all();
    }
    if (!ended.load()) {
        // Only a listen thread quit left running gets here: it has taken the phone by now.
        wait_for([&] { return ctx_.slots[0].state != P2P_SLOT_FREE; });
        ctx_.listen.run = P2P_RUN_STOP;
        break_listen();
    }
    listener.join();
    for (int i = 0; i < kClients; i++) {
        EXPECT_EQ(ctx_.slots[i].state, P2P_SLOT_FREE) << i;
    }
}

}  // namespace
