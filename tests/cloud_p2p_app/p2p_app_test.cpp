// The bridge's side of the phone app's P2P sessions, against a fake of the transfer module:
// GUI events and screen switches of the events (headless GUI), talk-back on the board's speaker,
// the G.711 decoder, and the playback and download threads on a clip recorded on the simulated
// SD card.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "avi.h"
#include "board/board_media.h"
#include "board/sdcard.h"
#include "gui_test_env.h"
#include "held_gate.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor_ctx.h"
#include "layout_vamo.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "p2p_cmd.h"
#include "p2p_ctx.h"
#include "p2p_slot.h"
#include "thread_names.h"
#include "vamo_bridge.h"
#include "vamo_g711.h"
#include "vamo_ipc_p2p.h"
#include "vamo_p2p_app.h"

namespace {

constexpr int64_t CLIP_LOCAL = 1797336000;  // 2026-12-15 12:00:00, the clip's name
constexpr int ZONE = 8 * 3600;
constexpr uint32_t CLIP_START = uint32_t(CLIP_LOCAL - ZONE);  // what the phone asks for (UTC)
int g_zone = ZONE;  // the cloud's zone the fake module reports
constexpr int CLIP_FRAMES = 500;
constexpr double CLIP_FPS = 25.0;
constexpr int VIDEO_FRAME_BYTES = 64;

// ---- the fake transfer module --------------------------------------------------------------------------

struct fake_module_t {
    std::mutex m;
    int live = 1;  // sessions receiving live video
    int ring_resets = 0;
    struct append_t {
        int channel;
        std::vector<uint8_t> data;
        uint32_t type;
    };
    std::vector<append_t> appends;
    struct frame_t {
        int client;
        uint32_t codec, key_or_rate, bits, channels, size;
        uint64_t pts, ts;
        uint32_t tag;  // the clip's frame number written into the frame
    };
    std::vector<frame_t> video, audio;
    std::vector<int> finishes;
    struct block_t {
        int client;
        vamo_ipc_download_frame_t frame;
        std::vector<uint8_t> data;
    };
    std::vector<block_t> blocks;
    std::vector<std::pair<int, int>> statuses;
    int dl_calls = 0;
    int dl_not_ready = 0;   // first calls answered -1, as before the module's buffer is there
    int dl_fail_block = -1; // this block fails
    HeldGate *dl_gate = nullptr;  // a delivered block holds the download thread here
    HeldGate *video_gate = nullptr;  // the playback thread is held here once it sent this frame
    uint32_t video_gate_tag = 0;
};
fake_module_t *g_fake = nullptr;

uint32_t tag_of(const uint8_t *d, uint32_t n)
{
    uint32_t t = 0;
    if (n >= 4)
        std::memcpy(&t, d, 4);
    return t;
}

const vamo_p2p_app_ops_t FAKE_OPS = {
    [] { return g_fake->live; },
    [] {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->ring_resets++;
        return 1;
    },
    [](int ch, const uint8_t *d, uint32_t n, uint32_t type, uint64_t) {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->appends.push_back({ch, std::vector<uint8_t>(d, d + n), type});
        return 0;
    },
    [](uint32_t *utc, int *zone) {
        *utc = CLIP_START;
        *zone = g_zone;
        return 0;
    },
    [](int client, const vamo_ipc_video_frame_t *f) {
        HeldGate *gate = nullptr;
        {
            std::lock_guard<std::mutex> g(g_fake->m);
            const uint32_t tag = tag_of(f->data, f->size);
            g_fake->video.push_back({client, f->codec, f->i_frame, 0, 0, f->size, f->pts, f->timestamp, tag});
            if (tag == g_fake->video_gate_tag)
                gate = g_fake->video_gate;
        }
        if (gate)
            gate->hold();
        return 0;
    },
    [](int client, const vamo_ipc_audio_frame_t *f) {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->audio.push_back({client, f->codec, f->sample_rate, f->databits, f->channels, f->size, f->pts,
                                 f->timestamp, tag_of(f->data, f->size)});
        return 0;
    },
    [](int client) {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->finishes.push_back(client);
        return 0;
    },
    [](int client, const vamo_ipc_download_frame_t *f, const uint8_t *d) {
        HeldGate *gate = nullptr;
        {
            std::lock_guard<std::mutex> g(g_fake->m);
            g_fake->dl_calls++;
            if (g_fake->dl_not_ready > 0) {
                g_fake->dl_not_ready--;
                return -1;
            }
            if (int(g_fake->blocks.size()) == g_fake->dl_fail_block)
                return -1;
            g_fake->blocks.push_back({client, *f, std::vector<uint8_t>(d, d + f->size)});
            gate = g_fake->dl_gate;
        }
        if (gate)
            gate->hold();
        return 0;
    },
    [](int client, int status) {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->statuses.push_back({client, status});
        return 0;
    },
};

template <typename F> auto locked(F f)
{
    std::lock_guard<std::mutex> g(g_fake->m);
    return f(*g_fake);
}

// Waits (real time, bounded: the bound only stops a hang) until done.
bool wait_for(const std::function<bool()> &done, int ms = 60000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The module raises events in its own threads.
int event_from_module(int event, void *arg)
{
    int ret = -1;
    std::thread t([&] { ret = vamo_api_p2p_event_cb(event, arg); });
    t.join();
    return ret;
}

// A clip on the card: frame i carries i in its first bytes and so does its 640-byte audio chunk.
std::string record_clip(int frames, double fps)
{
    board_wall_set(CLIP_LOCAL);
    media_file_list_load();
    board_sdcard_insert();
    media_file_task_poll();
    char path[MEDIA_PATH_LEN] = {};
    if (!media_file_new(MEDIA_KIND_SD_VIDEO, 1, 1, path))
        return "";
    avi_t *avi = AVI_open_output_file(path);
    if (!avi)
        return "";
    AVI_set_video(avi, 640, 360, fps, "H264");
    AVI_set_audio(avi, 1, 8000, 16, 1, 128);
    std::vector<uint8_t> v(VIDEO_FRAME_BYTES, 0x5a), a(VAMO_PB_AUDIO_CHUNK, 0x11);
    for (int i = 0; i < frames; i++) {
        std::memcpy(v.data(), &i, 4);
        std::memcpy(a.data(), &i, 4);
        AVI_write_frame(avi, v.data(), long(v.size()), i % 25 == 0);
        AVI_write_audio(avi, a.data(), long(a.size()));
    }
    AVI_close(avi);
    return path;
}

class P2pAppTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        g_fake = &fake_;
        vamo_p2p_app_ops_set(&FAKE_OPS);
        vamo_p2p_app_reset();
    }
    void TearDown() override
    {
        board_clock_set_mode(BOARD_CLOCK_REAL);  // the reset joins threads asleep on the clock
        vamo_p2p_app_reset();
        vamo_p2p_app_ops_set(nullptr);
        g_fake = nullptr;
        BoardTest::TearDown();
    }
    void month_query(int client)
    {
        p2p_ev_month_t m{client, 2026, 12, 0};
        vamo_pb_month_query(&m);
        EXPECT_EQ(m.days, 1u << 15);
    }
    // The thread a call starts: the one live after it that was not before (0: none, or it has
    // ended already).
    static pid_t thread_started_by(const std::function<void()> &call)
    {
        const std::vector<pid_t> before = thread_ids();
        call();
        for (pid_t t : thread_ids())
            if (std::find(before.begin(), before.end(), t) == before.end())
                return t;
        return 0;
    }
    // On the manual clock: moves the clock a millisecond at a time, each step only once the
    // thread sleeps on it again (it has made its pass), until pred holds (at most max_passes).
    // The real-time wait for the thread only stops a hang.
    static bool passes_until(pid_t thread, const std::function<bool()> &pred, int max_passes)
    {
        for (int i = 0; i <= max_passes; i++) {
            bool met = false;
            if (!wait_for([&] { return (met = pred()) || board_clock_thread_asleep(thread); }))
                return false;
            if (met)
                return true;
            if (i < max_passes)
                board_clock_advance_ms(1);
        }
        return false;
    }
    // n passes of the thread, each seen through to its next sleep.
    static bool passes(pid_t thread, int n)
    {
        for (int i = 0; i <= n; i++) {
            if (!wait_for([&] { return board_clock_thread_asleep(thread); }))
                return false;
            if (i < n)
                board_clock_advance_ms(1);
        }
        return true;
    }
    fake_module_t fake_;
};

// ---- G.711 ----------------------------------------------------------------------------------------------

TEST(G711Test, DecodesMuLawAndRefusesWhatDoesNotFit)
{
    const struct {
        uint8_t in;
        int16_t out;
    } rows[] = {{0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}, {0xEF, 132}, {0xFE, 8}, {0xF0, 120},
                {0x70, -120}, {0xCF, 924}};
    for (const auto &r : rows)
        EXPECT_EQ(vamo_g711_ulaw_sample(r.in), r.out) << int(r.in);
    // Through the monitor's own encoder and back: within one quantisation step.
    for (int v : {-32000, -5000, -700, -33, 0, 40, 900, 12345, 32000}) {
        int16_t s = int16_t(v);
        uint8_t u = 0;
        ASSERT_EQ(audio_ulaw_encode(&s, 1, &u, 1), 1);
        int back = vamo_g711_ulaw_sample(u);
        EXPECT_LE(std::abs(back - v), std::max(8, std::abs(v) / 16)) << v;
    }
    uint8_t in[4] = {0xFF, 0x80, 0x00, 0x7F}, out[8] = {};
    EXPECT_EQ(vamo_g711_decode(in, 4, out, sizeof out), 8);
    EXPECT_EQ(vamo_g711_decode(in, 4, out, 7), -1);
    EXPECT_EQ(vamo_g711_decode(nullptr, 4, out, sizeof out), -1);
}

// ---- playback ---------------------------------------------------------------------------------------------

TEST_F(P2pAppTest, DayQueryListsTheRangesOnlyForAClientInUse)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    p2p_ev_day_t d{0, 2026, 12, 15, nullptr};
    vamo_pb_day_query(&d);
    EXPECT_EQ(d.list, nullptr);
    month_query(0);
    vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_QUERY_DAY, &d);
    ASSERT_NE(d.list, nullptr);
    EXPECT_EQ(d.list[0], 1u);
    EXPECT_EQ(d.list[1], 2u);
    EXPECT_EQ(d.list[2], CLIP_START);
    EXPECT_EQ(d.list[3] - d.list[2], uint32_t(CLIP_FRAMES / CLIP_FPS) - 1);  // whole seconds, rounded down
    free(d.list);
    p2p_ev_day_t other{7, 2026, 12, 15, nullptr};
    vamo_pb_day_query(&other);
    EXPECT_EQ(other.list, nullptr);
}

// The day query's ranges and the playback's start read the clip's name in the same zone, the
// cloud's: a range the phone got starts the clip whatever the zone.
TEST_F(P2pAppTest, DayRangesAndPlaybackAgreeOnTheCloudsZone)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    for (int zone : {ZONE, 2 * 3600, 0, -5 * 3600, 5 * 3600 + 1800}) {
        SCOPED_TRACE(zone);
        g_zone = zone;
        vamo_pb_state_reset();  // the zone is read once per process
        month_query(0);
        p2p_ev_day_t d{0, 2026, 12, 15, nullptr};
        vamo_pb_day_query(&d);
        ASSERT_NE(d.list, nullptr);
        ASSERT_EQ(d.list[0], 1u);
        EXPECT_EQ(int64_t(d.list[2]), CLIP_LOCAL - zone);
        char path[MEDIA_PATH_LEN] = {};
        EXPECT_EQ(vamo_pb_recording_find(d.list[2], path), 1) << "the range's start finds no clip";
        free(d.list);
    }
    g_zone = ZONE;
}

TEST_F(P2pAppTest, PlaybackFromTenSecondsInStartsAtFrame250WithAudioChunks)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    month_query(2);
    manual_clock();
    p2p_ev_pb_start_t s{2, CLIP_START, 77, CLIP_START + 10};
    const pid_t pb = thread_started_by([&] { EXPECT_EQ(vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &s), 0); });
    ASSERT_NE(pb, 0);
    EXPECT_EQ(vamo_pb_view(2).running, 1);
    // Frames 250..499; audio read after each frame at the frame number then reached, one
    // round without audio after 212 chunks.
    const size_t videos = CLIP_FRAMES - 250, audios = CLIP_FRAMES - 251 - 1;
    ASSERT_TRUE(passes_until(
        pb, [&] { return locked([&](fake_module_t &f) { return f.video.size() >= videos && f.audio.size() >= audios; }); },
        2 * CLIP_FRAMES));
    EXPECT_TRUE(passes(pb, 50));  // nothing beyond the clip's end
    board_clock_set_mode(BOARD_CLOCK_REAL);
    EXPECT_EQ(vamo_pb_stop(2), 1);
    EXPECT_EQ(vamo_pb_view(2).running, 0);
    EXPECT_EQ(vamo_pb_view(2).in_use, 0);

    std::lock_guard<std::mutex> g(fake_.m);
    ASSERT_EQ(fake_.video.size(), videos);
    ASSERT_EQ(fake_.audio.size(), audios);
    const uint64_t base = uint64_t(CLIP_LOCAL) * 1000;
    for (size_t k = 0; k < videos; k++) {
        const auto &v = fake_.video[k];
        ASSERT_EQ(v.tag, 250 + k);
        EXPECT_EQ(v.client, 2);
        EXPECT_EQ(v.codec, VAMO_PB_VIDEO_CODEC);
        EXPECT_EQ(v.key_or_rate, (250 + k) % 25 == 0 ? 1u : 0u);
        EXPECT_EQ(v.size, uint32_t(VIDEO_FRAME_BYTES));
        EXPECT_EQ(v.ts, base + (250 + k) * 40);
        EXPECT_EQ(v.pts, v.ts);
    }
    for (size_t k = 0; k < audios; k++) {
        const auto &a = fake_.audio[k];
        uint32_t frame = uint32_t(251 + k + (k >= VAMO_PB_AUDIO_ROUNDS ? 1 : 0));
        ASSERT_EQ(a.tag, frame) << k;
        EXPECT_EQ(a.codec, VAMO_PB_AUDIO_CODEC);
        EXPECT_EQ(a.key_or_rate, 8000u);
        EXPECT_EQ(a.bits, 16u);
        EXPECT_EQ(a.channels, 0u);
        EXPECT_EQ(a.size, VAMO_PB_AUDIO_CHUNK);
        EXPECT_EQ(a.ts, base + uint64_t(frame) * 40 + 10);
    }
}

TEST_F(P2pAppTest, PlaybackWithoutAMatchingRecordingSendsNothing)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    testing::internal::CaptureStdout();
    p2p_ev_pb_start_t not_in_use{1, CLIP_START, 0, CLIP_START};
    vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &not_in_use);
    EXPECT_EQ(vamo_pb_view(1).running, 0);
    month_query(1);
    p2p_ev_pb_start_t later{1, CLIP_START + 3600, 0, CLIP_START + 3600};
    // Its thread finds no clip and ends; a clip it took for the one asked would have sent its
    // frames by then (a thread playing one never ends by itself).
    const pid_t pb = thread_started_by([&] { vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &later); });
    EXPECT_TRUE(wait_for(
        [&] {
            std::vector<pid_t> live = thread_ids();
            return std::find(live.begin(), live.end(), pb) == live.end();
        },
        60000));
    vamo_pb_stop(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("channel is no exit\n"), std::string::npos);
    EXPECT_NE(out.find("path:261215-130000 is no exit\n"), std::string::npos);
    std::lock_guard<std::mutex> g(fake_.m);
    EXPECT_TRUE(fake_.video.empty());
    EXPECT_TRUE(fake_.audio.empty());
}

TEST_F(P2pAppTest, SecondStartJoinsTheRunningPlayback)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    month_query(0);
    p2p_ev_pb_start_t s{0, CLIP_START, 0, CLIP_START};
    vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &s);
    ASSERT_TRUE(wait_for([&] { return locked([](fake_module_t &f) { return f.video.size() >= CLIP_FRAMES; }); }));
    s.play_from = CLIP_START + 19;  // the last second again
    vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &s);
    ASSERT_TRUE(wait_for([&] { return locked([](fake_module_t &f) { return f.video.size() >= CLIP_FRAMES + 25; }); }));
    vamo_pb_stop(0);
    std::lock_guard<std::mutex> g(fake_.m);
    EXPECT_EQ(fake_.video.size(), size_t(CLIP_FRAMES + 25));
    EXPECT_EQ(fake_.video[CLIP_FRAMES].tag, 475u);
}

// The phone's pause holds the clip at the frame it reached (live video taking the playback
// over pauses it the same way); the resume goes on with the next frame, none skipped.
TEST_F(P2pAppTest, PauseHoldsThePlaybackAndResumeGoesOnWithTheNextFrame)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    month_query(3);
    HeldGate gate;
    fake_.video_gate = &gate;
    fake_.video_gate_tag = 100;
    manual_clock();
    p2p_ev_pb_start_t s{3, CLIP_START, 0, CLIP_START};
    const pid_t pb = thread_started_by([&] { vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &s); });
    ASSERT_NE(pb, 0);
    ASSERT_TRUE(passes_until(pb, [&] { return gate.wait_entered(0); }, 2 * CLIP_FRAMES)) << "frame 100 is on its way";
    p2p_ev_client_t c{3};
    EXPECT_EQ(event_from_module(IPC_P2P_EVT_PB_PAUSE, &c), 0);
    gate.release();
    EXPECT_TRUE(passes(pb, 200));  // a clip running on moves meanwhile
    EXPECT_EQ(locked([](fake_module_t &f) { return f.video.size(); }), 101u) << "frames sent while paused";
    EXPECT_EQ(event_from_module(IPC_P2P_EVT_PB_RESUME, &c), 0);
    ASSERT_TRUE(passes_until(pb, [&] { return locked([](fake_module_t &f) { return f.video.size() >= CLIP_FRAMES; }); },
                             2 * CLIP_FRAMES));
    board_clock_set_mode(BOARD_CLOCK_REAL);
    vamo_pb_stop(3);
    std::lock_guard<std::mutex> g(fake_.m);
    ASSERT_EQ(fake_.video.size(), size_t(CLIP_FRAMES));
    for (size_t k = 0; k < fake_.video.size(); k++)
        ASSERT_EQ(fake_.video[k].tag, k);
}

// ---- download -------------------------------------------------------------------------------------------------

TEST_F(P2pAppTest, DownloadSendsTheFileInOrderThenFinished)
{
    std::string path = record_clip(CLIP_FRAMES, CLIP_FPS);
    ASSERT_FALSE(path.empty());
    std::string file;
    ASSERT_TRUE(board_read_file(path, file));
    const size_t blocks = (file.size() + VAMO_DL_BLOCK - 1) / VAMO_DL_BLOCK;
    ASSERT_GT(blocks, 3u);
    const struct {
        const char *name;
        int not_ready, fail_block;
        size_t sent;
        bool finished;
    } rows[] = {
        {"whole file", 0, -1, blocks, true},
        {"buffer set up late", 3, -1, blocks, true},
        {"a block fails", 0, 2, 2, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> g(fake_.m);
            fake_.blocks.clear();
            fake_.statuses.clear();
            fake_.dl_calls = 0;
            fake_.dl_not_ready = r.not_ready;
            fake_.dl_fail_block = r.fail_block;
        }
        p2p_ev_dl_start_t ev{3, CLIP_START, 0};
        EXPECT_EQ(event_from_module(IPC_P2P_EVT_DL_START, &ev), 0);
        int calls = int(r.sent) + r.not_ready + (r.finished ? 0 : 1);
        ASSERT_TRUE(wait_for([&] {
            return locked([&](fake_module_t &f) { return f.dl_calls >= calls && (!r.finished || !f.statuses.empty()); });
        }));
        // Sent whole or given up, the download ends by itself: nothing more comes after that.
        EXPECT_TRUE(wait_for([] { return vamo_pb_view(3).dl_running == 0; }));
        EXPECT_EQ(event_from_module(IPC_P2P_EVT_DL_STOP, &ev), 0);
        EXPECT_EQ(vamo_pb_view(3).dl_running, 0);

        std::lock_guard<std::mutex> g(fake_.m);
        ASSERT_EQ(fake_.blocks.size(), r.sent);
        std::string joined;
        for (const auto &b : fake_.blocks) {
            EXPECT_EQ(b.client, 3);
            EXPECT_EQ(b.frame.type, VAMO_DL_FRAME_TYPE);
            EXPECT_EQ(b.frame.value0, joined.size());
            EXPECT_EQ(b.frame.value1, file.size());
            EXPECT_EQ(b.frame.size, b.data.size());
            EXPECT_LE(b.data.size(), VAMO_DL_BLOCK);
            joined.append(b.data.begin(), b.data.end());
        }
        EXPECT_EQ(joined, file.substr(0, joined.size()));
        if (r.finished) {
            EXPECT_EQ(joined.size(), file.size());
            EXPECT_EQ(fake_.statuses, (std::vector<std::pair<int, int>>{{3, IPC_P2P_DOWNLOAD_FINISHED}}));
        } else {
            EXPECT_TRUE(fake_.statuses.empty());
        }
    }
}

TEST_F(P2pAppTest, DownloadStopAndCancelEndTheThread)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    for (int ev_code : {IPC_P2P_EVT_DL_STOP, IPC_P2P_EVT_DL_CANCEL}) {
        SCOPED_TRACE(ev_code);
        HeldGate gate;
        locked([&](fake_module_t &f) { f.blocks.clear(); f.dl_gate = &gate; return 0; });
        p2p_ev_dl_start_t ev{4, CLIP_START, 0};
        event_from_module(IPC_P2P_EVT_DL_START, &ev);
        // The first block is out and the thread is held in the module's call: the stop comes
        // in the middle of the file, whatever the host's load.
        ASSERT_TRUE(gate.wait_entered(60000));
        std::atomic<int> stopped{1};
        std::thread stopper([&] { stopped = event_from_module(ev_code, &ev); });
        bool asked = wait_for([] { return vamo_pb_view(4).dl_running == 0; }, 60000);
        gate.release();
        stopper.join();
        locked([](fake_module_t &f) { f.dl_gate = nullptr; return 0; });
        ASSERT_TRUE(asked) << "the stop did not reach the thread";
        EXPECT_EQ(stopped.load(), 0);
        EXPECT_EQ(vamo_pb_view(4).dl_running, 0);
        // The stop joined the thread: the block in hand was the last.
        EXPECT_EQ(locked([](fake_module_t &f) { return f.blocks.size(); }), 1u);
    }
    EXPECT_TRUE(fake_.statuses.empty());
}

TEST_F(P2pAppTest, DownloadOfAMissingRecordingSendsNothing)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    p2p_ev_dl_start_t ev{0, CLIP_START + 1, 0};
    event_from_module(IPC_P2P_EVT_DL_START, &ev);
    // The download finds no recording and ends by itself: what it sent, it sent before.
    EXPECT_TRUE(wait_for([] { return vamo_pb_view(0).dl_running == 0; }));
    event_from_module(IPC_P2P_EVT_DL_CANCEL, &ev);
    EXPECT_EQ(fake_.dl_calls, 0);
    EXPECT_TRUE(fake_.statuses.empty());
}

// A download that ends by itself, its file sent or none found, gets no stop (the session's end
// stops only a download under way): its thread lets itself go instead of waiting, finished,
// for the client's next download to join it.
TEST_F(P2pAppTest, DownloadThatEndsByItselfLeavesNoThread)
{
    ASSERT_FALSE(record_clip(CLIP_FRAMES, CLIP_FPS).empty());
    for (uint32_t start : {CLIP_START, CLIP_START + 1}) {
        SCOPED_TRACE(start);
        p2p_ev_dl_start_t ev{2, start, 0};
        EXPECT_EQ(event_from_module(IPC_P2P_EVT_DL_START, &ev), 0);
        EXPECT_TRUE(wait_for([] { return vamo_pb_view(2).dl_running == 0; }));
    }
    std::lock_guard<std::mutex> g(fake_.m);
    EXPECT_EQ(fake_.statuses, (std::vector<std::pair<int, int>>{{2, IPC_P2P_DOWNLOAD_FINISHED}}));
}

// ---- on the GUI ------------------------------------------------------------------------------------------------

std::vector<std::pair<int, int>> g_cloud_cmds;
int cloud_cmd_seen(int type, int arg)
{
    g_cloud_cmds.push_back({type, arg});
    return 1;
}

void blank_enter(void) {}
const layout_t blank_layout = {blank_enter, nullptr};

// Runs what a phone's command thread or the streamer does in a thread of its own while the GUI
// runs (the bridge's events wait for the GUI thread), then lets the GUI act on what it was told.
template <typename F> void run_beside_gui(F work)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    while (!done)
        gui_harness_run(10);
    t.join();
    gui_harness_run(200);
}

class P2pAppGuiTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        g_fake = &fake_;
        vamo_p2p_app_ops_set(&FAKE_OPS);
        vamo_p2p_app_reset();
        g_cloud_cmds.clear();
        gui_event_register_cloud(cloud_cmd_seen);
        monitor_ctx().talk = 0;
        monitor_channel_set(1);
        audio_output_volume_set(100);
    }
    void TearDown() override
    {
        // Whatever switch is still waiting ends on an empty screen.
        std::thread([] { layout_switch(&blank_layout); }).join();
        gui_harness_run(100);
        monitor_ctx().talk = 0;
        vamo_p2p_app_reset();
        vamo_p2p_app_ops_set(nullptr);
        g_fake = nullptr;
        GuiTest::TearDown();
    }
    fake_module_t fake_;
};

TEST_F(P2pAppGuiTest, LiveViewAndTalkEventsPostCloudCommands)
{
    const std::vector<uint8_t> sps_start = {0, 0, 0, 1, 0x67};
    const struct {
        const char *name;
        int event, viewers, local_talk;
        std::vector<std::pair<int, int>> cmds;
        int resets;
        size_t appends;
    } rows[] = {
        {"live start", IPC_P2P_EVT_LIVE_VIDEO_START, 1, 0, {{vamo_event_cmd_video_start, 0}}, 1, 0},
        {"live start, second viewer", IPC_P2P_EVT_LIVE_VIDEO_START, 2, 0, {}, 0, 0},
        {"live stop", IPC_P2P_EVT_LIVE_VIDEO_STOP, 1, 0, {{vamo_event_cmd_video_stop, 0}}, 0, 2},
        {"live stop, one of two", IPC_P2P_EVT_LIVE_VIDEO_STOP, 2, 0, {}, 0, 0},
        {"talk start", IPC_P2P_EVT_TALK_START, 1, 0, {{vamo_event_cmd_audio_start, 0}}, 0, 0},
        {"talk start while answered here", IPC_P2P_EVT_TALK_START, 1, 1, {}, 0, 0},
        {"talk stop", IPC_P2P_EVT_TALK_STOP, 1, 0, {{vamo_event_cmd_audio_stop, 0}}, 0, 0},
        {"cloud stream", IPC_P2P_EVT_CLOUD_STREAM_START, 1, 0, {{vamo_event_cmd_video_start, 0}}, 1, 0},
        {"cloud stream beside a phone", IPC_P2P_EVT_CLOUD_STREAM_START, 2, 0, {}, 0, 0},
        {"cloud stream end", IPC_P2P_EVT_CLOUD_STREAM_STOP, 1, 0, {{vamo_event_cmd_video_stop, 0}}, 0, 2},
        {"cloud stream end, a phone still watching", IPC_P2P_EVT_CLOUD_STREAM_STOP, 2, 0, {}, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        fake_.ring_resets = 0;
        fake_.appends.clear();
        fake_.live = r.viewers;
        monitor_ctx().talk = uint8_t(r.local_talk);
        p2p_ev_stream_t arg{5, 1};
        EXPECT_EQ(event_from_module(r.event, &arg), 0);
        gui_harness_run(200);
        EXPECT_EQ(g_cloud_cmds, r.cmds);
        EXPECT_EQ(fake_.ring_resets, r.resets);
        ASSERT_EQ(fake_.appends.size(), r.appends);
        if (r.appends) {
            EXPECT_EQ(fake_.appends[0].channel, 0);
            EXPECT_EQ(fake_.appends[0].type, 1u);
            ASSERT_EQ(fake_.appends[0].data.size(), VAMO_LIVE_STOP_FRAME);
            EXPECT_TRUE(std::equal(sps_start.begin(), sps_start.end(), fake_.appends[0].data.begin()));
            EXPECT_TRUE(std::all_of(fake_.appends[0].data.begin() + 5, fake_.appends[0].data.end(), [](uint8_t b) { return b == 0; }));
            EXPECT_EQ(fake_.appends[1].channel, 9);
            EXPECT_EQ(fake_.appends[1].type, 3u);
            EXPECT_EQ(fake_.appends[1].data, std::vector<uint8_t>(VAMO_LIVE_STOP_FRAME, 0));
        }
    }
}

// Two phones on the transfer module's own slots and its viewer count: phone A connected with
// its app on the device page, watching nothing. Phone B's live view still brings the monitor's
// live view up, and the last live viewer's stop lets it go, whatever A does not watch.
TEST_F(P2pAppGuiTest, LiveViewFollowsThePhonesThatWatchNotThoseConnected)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    c.slots = p2p_slot_table_alloc(2, P2P_STREAM_SUB);
    ASSERT_NE(c.slots, nullptr);
    c.max_clients = 2;
    for (int i = 0; i < 2; i++) {
        c.slots[i].handle = 30 + i;
        c.slots[i].state = P2P_SLOT_CONNECTED;
    }
    c.on_event = vamo_api_p2p_event_cb;
    c.inited = 1;
    vamo_p2p_app_ops_set(nullptr);  // the module's own entries
    constexpr int A = 0, B = 1;
    const std::pair<int, int> up{vamo_event_cmd_video_start, 0}, down{vamo_event_cmd_video_stop, 0};
    const struct {
        const char *name;
        int phone;
        uint32_t op;
        std::vector<std::pair<int, int>> cmds;
    } rows[] = {
        {"B starts beside A, who watches nothing", B, P2P_LIVE_VIDEO_START, {up}},
        {"A starts while B watches", A, P2P_LIVE_VIDEO_START, {}},
        {"B stops while A watches", B, P2P_LIVE_VIDEO_STOP, {}},
        {"A stops, the last to watch", A, P2P_LIVE_VIDEO_STOP, {down}},
        {"B starts again", B, P2P_LIVE_VIDEO_START, {up}},
        {"B stops beside A, who watches nothing", B, P2P_LIVE_VIDEO_STOP, {down}},
    };
    uint32_t req = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        // As the phone's command thread carries it out: the events reach the bridge there.
        const std::vector<uint8_t> b = p2p_cmd_request_build(P2P_CMD_LIVE, 0, ++req, {0, r.op});
        run_beside_gui([&] { p2p_cmd_slot_request(&c.slots[r.phone], b.data(), uint32_t(b.size())); });
        EXPECT_EQ(g_cloud_cmds, r.cmds);
    }
    p2p_transfer_reset_for_test();
}

// The cloud's stream tells its stop on every end of its session, also one that never streamed
// (its gateway refused it): a phone watching meanwhile keeps the live view.
TEST_F(P2pAppGuiTest, CloudStreamEndingWithoutHavingStreamedLeavesAPhonesLiveViewOn)
{
    p2p_transfer_ctx_t &c = p2p_ctx();
    c.slots = p2p_slot_table_alloc(1, P2P_STREAM_SUB);
    ASSERT_NE(c.slots, nullptr);
    c.max_clients = 1;
    c.slots[0].handle = 30;
    c.slots[0].state = P2P_SLOT_CONNECTED;
    c.on_event = vamo_api_p2p_event_cb;
    c.inited = 1;
    vamo_p2p_app_ops_set(nullptr);  // the module's own entries
    p2p_streamer_event_cb_set_for_test(vamo_api_p2p_event_cb);
    const std::pair<int, int> up{vamo_event_cmd_video_start, 0}, down{vamo_event_cmd_video_stop, 0};
    const int32_t type = 0;
    const struct {
        const char *name;
        bool phone;  // the phone's command, else the streamer's event
        uint32_t phone_op;
        int stream_event;
        std::vector<std::pair<int, int>> cmds;
    } rows[] = {
        {"the phone starts", true, P2P_LIVE_VIDEO_START, 0, {up}},
        {"the stream ends unstreamed", false, 0, IPC_P2P_EVT_CLOUD_STREAM_STOP, {}},
        {"the stream starts beside the phone", false, 0, IPC_P2P_EVT_CLOUD_STREAM_START, {}},
        {"the stream ends after streaming", false, 0, IPC_P2P_EVT_CLOUD_STREAM_STOP, {}},
        {"the phone stops, the last to watch", true, P2P_LIVE_VIDEO_STOP, 0, {down}},
    };
    uint32_t req = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        run_beside_gui([&] {
            if (r.phone) {
                const std::vector<uint8_t> b = p2p_cmd_request_build(P2P_CMD_LIVE, 0, ++req, {0, r.phone_op});
                p2p_cmd_slot_request(&c.slots[0], b.data(), uint32_t(b.size()));
            } else {
                p2p_streamer_event(r.stream_event, const_cast<int32_t *>(&type));
            }
        });
        EXPECT_EQ(g_cloud_cmds, r.cmds);
    }
    EXPECT_EQ(vamo_ipc_get_live_viewer_num(), 0);
    p2p_transfer_reset_for_test();
}

// Each talking client keeps its own talk: the app talk starts with the first client and stops
// only with the last (a WebRTC viewer or the cloud's stream ending leaves a phone talking).
TEST_F(P2pAppGuiTest, TalkBackRunsWhileAnyClientTalks)
{
    constexpr int PHONE = 1, WEBRTC = 2, STREAMER = 3;
    const std::pair<int, int> start{vamo_event_cmd_audio_start, 0}, stop{vamo_event_cmd_audio_stop, 0};
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> steps;  // {event, source}
        std::vector<std::pair<int, int>> cmds;
    } rows[] = {
        {"phone, then a viewer comes and goes",
         {{IPC_P2P_EVT_TALK_START, PHONE}, {IPC_P2P_EVT_TALK_START, WEBRTC}, {IPC_P2P_EVT_TALK_STOP, WEBRTC}},
         {start}},
        {"the phone stops last", {{IPC_P2P_EVT_TALK_STOP, PHONE}}, {stop}},
        {"the cloud stream ends while a viewer talks",
         {{IPC_P2P_EVT_TALK_START, WEBRTC}, {IPC_P2P_EVT_TALK_STOP, STREAMER}}, {start}},
        {"the viewer stops", {{IPC_P2P_EVT_TALK_STOP, WEBRTC}}, {stop}},
        {"a stop with nobody talking", {{IPC_P2P_EVT_TALK_STOP, PHONE}}, {stop}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        for (const auto &[event, source] : r.steps) {
            p2p_ev_talk_t arg{source};
            EXPECT_EQ(event_from_module(event, &arg), 0);
        }
        gui_harness_run(200);
        EXPECT_EQ(g_cloud_cmds, r.cmds);
    }
}

TEST_F(P2pAppGuiTest, PlaybackScreenAndHomeSwitchInTheGuiThread)
{
    const layout_t *seen = nullptr;
    auto seen_by_module = [&] { std::thread([&] { seen = cur_layout_get(); }).join(); return seen; };
    p2p_ev_month_t m0{0, 2026, 12, 99}, m1{1, 2026, 12, 99};
    EXPECT_EQ(event_from_module(IPC_P2P_EVT_PB_QUERY_MONTH, &m0), 0);
    EXPECT_EQ(seen_by_module(), &layout_vamo_video_playback);
    EXPECT_NE(cur_layout_get(), &layout_vamo_video_playback);  // not switched in the module's thread
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_vamo_video_playback);
    event_from_module(IPC_P2P_EVT_PB_QUERY_MONTH, &m1);
    EXPECT_EQ(seen_by_module(), &layout_vamo_video_playback);
    EXPECT_EQ(vamo_pb_view(0).in_use, 1);
    EXPECT_EQ(vamo_pb_view(1).in_use, 1);

    // Audio off for one client: the phone is told, the other client still plays back.
    p2p_ev_client_t c0{0}, c1{1};
    event_from_module(IPC_P2P_EVT_PB_AUDIO_OFF, &c0);
    EXPECT_EQ(fake_.finishes, std::vector<int>{0});
    EXPECT_EQ(vamo_pb_view(0).in_use, 0);
    EXPECT_EQ(seen_by_module(), &layout_vamo_video_playback);
    // The session's end for the other: no record in use, home comes back on the GUI thread.
    event_from_module(IPC_P2P_EVT_PB_STOP, &c1);
    EXPECT_EQ(fake_.finishes, std::vector<int>{0});
    EXPECT_EQ(seen_by_module(), &layout_home);
    EXPECT_EQ(cur_layout_get(), &layout_vamo_video_playback);
}

// The talk's last piece, short of a speaker frame, is played when the talk stops.
TEST_F(P2pAppGuiTest, TalkStopPlaysTheLastPartialFrame)
{
    const std::vector<uint8_t> payload(300, 0x35);  // 600 bytes of PCM, under one frame
    std::vector<uint8_t> pcm(payload.size() * 2);
    ASSERT_EQ(vamo_g711_decode(payload.data(), payload.size(), pcm.data(), pcm.size()), 600);
    audio_output_buffer_clear();
    board_audio_out_clear();
    p2p_ev_talk_t phone{1};
    event_from_module(IPC_P2P_EVT_TALK_START, &phone);
    vamo_ipc_audio_frame_t f{105, 8000, 16, 0, const_cast<uint8_t *>(payload.data()), uint32_t(payload.size()), 0, 0};
    EXPECT_EQ(vamo_api_talk_audio_cb(&f), 0);
    EXPECT_EQ(audio_output_staged_get(), 600);
    event_from_module(IPC_P2P_EVT_TALK_STOP, &phone);
    EXPECT_EQ(audio_output_staged_get(), 0);
    const auto rep = board_audio_out_report();
    ASSERT_FALSE(rep.segments.empty());
    const auto &seg = rep.segments.back();
    ASSERT_GE(seg.pcm.size(), pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), seg.pcm.end() - AUDIO_OUT_FRAME));
}

TEST_F(P2pAppGuiTest, TalkFramesPlayOnTheSpeaker)
{
    std::vector<uint8_t> payload(700);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = uint8_t(i * 7);
    std::vector<uint8_t> pcm(payload.size() * 2);
    ASSERT_EQ(vamo_g711_decode(payload.data(), payload.size(), pcm.data(), pcm.size()), 1400);
    auto frame_of = [&](size_t n) {
        return vamo_ipc_audio_frame_t{105, 8000, 16, 0, payload.data(), uint32_t(n), 0, 0};
    };
    const struct {
        const char *name;
        int local_talk, input;
        bool played;
    } rows[] = {
        {"door 1", 0, 1, true},      {"door 2", 0, 2, true},   {"answered here", 1, 1, false},
        {"CCTV 3", 0, 3, false},     {"CCTV 4", 0, 4, false},
    };
    p2p_ev_talk_t one{1};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        audio_output_device_reset(2, 16000);
        audio_output_buffer_clear();
        board_audio_out_clear();
        event_from_module(IPC_P2P_EVT_TALK_START, &one);
        monitor_ctx().talk = uint8_t(r.local_talk);
        monitor_channel_set(r.input);
        // 700 bytes: more than one 320-byte piece, every sample played.
        vamo_ipc_audio_frame_t f = frame_of(payload.size());
        EXPECT_EQ(vamo_api_talk_audio_cb(&f), 0);
        EXPECT_EQ(audio_output_staged_get(), r.played ? 1400 : 0);
        EXPECT_EQ(board_audio_out_report().resets, r.played ? 1 : 0);  // mono 8 kHz before it plays
        if (!r.played)
            continue;
        // Later frames of the same talk leave the speaker's format alone.
        audio_output_device_reset(2, 16000);
        f = frame_of(100);
        vamo_api_talk_audio_cb(&f);
        EXPECT_EQ(board_audio_out_report().resets, 2);
        audio_output_device_reset(1, 8000);
        audio_output_flush();
        auto rep = board_audio_out_report();
        ASSERT_FALSE(rep.segments.empty());
        const auto &seg = rep.segments.back();
        EXPECT_EQ(seg.channels, 1);
        EXPECT_EQ(seg.sample_rate, 8000);
        ASSERT_GE(seg.pcm.size(), 1600u);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), seg.pcm.begin()));
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 200, seg.pcm.begin() + 1400));
    }
    monitor_channel_set(1);
    event_from_module(IPC_P2P_EVT_TALK_STOP, &one);
}

}  // namespace
