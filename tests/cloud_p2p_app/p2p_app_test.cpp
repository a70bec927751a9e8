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
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio.h"
#include "avi.h"
#include "board/board_media.h"
#include "board/sdcard.h"
#include "clock_service.h"
#include "gui_test_env.h"
#include "held_gate.h"
#include "run_tool.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor_ctx.h"
#include "layout_vamo.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "p2p_cmd.h"
#include "p2p_ctx.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "p2p_talk.h"
#include "thread_names.h"
#include "vamo_bridge.h"
#include "vamo_g711.h"
#include "vamo_ipc_p2p.h"
#include "vamo_p2p_app.h"
#include "uni_time.h"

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
    int ring_resets = 0;
    struct append_t {
        int channel;
        std::vector<uint8_t> data;
        uint32_t type;
        uint64_t ts;
    };
    std::vector<append_t> appends;
    struct frame_t {
        int client;
        uint32_t codec, key_or_rate, bits, channels, size;
        uint64_t pts, ts;
        uint32_t tag;  // the clip's frame number written into the frame
        uint32_t order;  // among all frames sent, video and audio
        std::vector<uint8_t> data;
    };
    std::vector<frame_t> video, audio;
    uint32_t sent = 0;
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
    [] {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->ring_resets++;
        return 1;
    },
    [](int ch, const uint8_t *d, uint32_t n, uint32_t type, uint64_t ts) {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->appends.push_back({ch, std::vector<uint8_t>(d, d + n), type, ts});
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
            g_fake->video.push_back({client, f->codec, f->i_frame, 0, 0, f->size, f->pts, f->timestamp, tag,
                                     g_fake->sent++, std::vector<uint8_t>(f->data, f->data + f->size)});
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
                                 f->timestamp, tag_of(f->data, f->size), g_fake->sent++,
                                 std::vector<uint8_t>(f->data, f->data + f->size)});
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
    vamo_ipc_check_in_dls,  // the SDK's summer-time table, as the running module reads it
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

// The clip's sound, sample by sample: each unlike its neighbours, so that sound read from
// another place than its own never passes for it.
int16_t clip_sample(long s)
{
    uint32_t x = uint32_t(s) * 2654435761u;
    x ^= x >> 15;
    return int16_t(int(x % 32001u) - 16000);
}

// The clip's samples before its video frame i.
long clip_samples_before(long frame, double fps)
{
    return long(double(frame) * 8000.0 / fps);
}

// A clip on the card: frame i carries i in its first bytes; its sound (8 kHz 16-bit mono)
// runs with the pictures, the samples of frame i's time after it.
std::string record_clip(int frames, double fps, bool set_clock = true)
{
    if (set_clock)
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
    std::vector<uint8_t> v(VIDEO_FRAME_BYTES, 0x5a);
    for (int i = 0; i < frames; i++) {
        std::memcpy(v.data(), &i, 4);
        AVI_write_frame(avi, v.data(), long(v.size()), i % 25 == 0);
        std::vector<int16_t> a;
        for (long k = clip_samples_before(i, fps); k < clip_samples_before(i + 1, fps); k++)
            a.push_back(clip_sample(k));
        AVI_write_audio(avi, a.data(), long(a.size() * 2));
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

// Each video frame goes out with its own sound right after it, whatever the clip's frame rate:
// the samples of the frame's time, G.711 mu-law as the label says (an outside decoder gives the
// clip's samples back), each chunk stamped with the time of its first sample. From 10 s in at
// 25 fps the clip starts at frame 250.
TEST_F(P2pAppTest, PlaybackSendsEachFramesSoundAfterItAsMuLaw)
{
    struct row_t {
        const char *name;
        int frames;
        double fps;
        uint32_t from_s;
        int first;
    } rows[] = {
        {"25 fps from 10 s in", 500, 25.0, 10, 250},
        {"12.5 fps from the start", 250, 12.5, 0, 0},
        {"12.5 fps from 8 s in", 250, 12.5, 8, 100},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        media_file_clear(MEDIA_KIND_SD_VIDEO, 1);
        const std::string clip = record_clip(r.frames, r.fps);
        ASSERT_FALSE(clip.empty());
        {
            std::lock_guard<std::mutex> g(fake_.m);
            fake_.video.clear();
            fake_.audio.clear();
        }
        const long first_sample = clip_samples_before(r.first, r.fps),
                   samples = clip_samples_before(r.frames, r.fps) - first_sample;
        const size_t videos = size_t(r.frames - r.first);
        auto audio_bytes = [](fake_module_t &f) {
            size_t n = 0;
            for (const auto &a : f.audio)
                n += a.data.size();
            return n;
        };
        month_query(2);
        manual_clock();
        p2p_ev_pb_start_t s{2, CLIP_START, 77, CLIP_START + r.from_s};
        const pid_t pb = thread_started_by([&] { EXPECT_EQ(vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &s), 0); });
        ASSERT_NE(pb, 0);
        EXPECT_EQ(vamo_pb_view(2).running, 1);
        ASSERT_TRUE(passes_until(
            pb, [&] { return locked([&](fake_module_t &f) { return f.video.size() >= videos; }); },
            int(1000.0 * r.frames / r.fps)));
        EXPECT_TRUE(passes(pb, 50));  // nothing beyond the clip's end
        board_clock_set_mode(BOARD_CLOCK_REAL);
        // The stop joins the thread, which sends a frame's sound in the pass that sent the frame.
        EXPECT_EQ(vamo_pb_stop(2), 1);
        EXPECT_EQ(vamo_pb_view(2).running, 0);
        EXPECT_EQ(vamo_pb_view(2).in_use, 0);

        std::lock_guard<std::mutex> g(fake_.m);
        ASSERT_EQ(fake_.video.size(), videos);
        EXPECT_EQ(audio_bytes(fake_), size_t(samples)) << "one mu-law byte a sample, every sample once";
        const uint64_t base = uint64_t(CLIP_LOCAL) * 1000;
        for (size_t k = 0; k < videos; k++) {
            const auto &v = fake_.video[k];
            ASSERT_EQ(v.tag, r.first + k);
            EXPECT_EQ(v.client, 2);
            EXPECT_EQ(v.codec, VAMO_PB_VIDEO_CODEC);
            EXPECT_EQ(v.key_or_rate, (r.first + k) % 25 == 0 ? 1u : 0u);
            EXPECT_EQ(v.size, uint32_t(VIDEO_FRAME_BYTES));
            EXPECT_EQ(v.ts, base + uint64_t(double(r.first + k) * 1000.0 / r.fps));
            EXPECT_EQ(v.pts, v.ts);
        }
        // Each chunk: its label, its time, and its place between its frame and the next one.
        long at = first_sample, mistimed = 0, misplaced = 0;
        std::vector<uint8_t> ulaw;
        for (const auto &a : fake_.audio) {
            ASSERT_EQ(std::vector<uint32_t>({a.codec, a.key_or_rate, a.bits, a.channels}),
                      std::vector<uint32_t>({VAMO_PB_AUDIO_CODEC, 8000, 16, 0}));
            EXPECT_LE(a.size, VAMO_PB_AUDIO_CHUNK / 2);
            EXPECT_EQ(a.pts, a.ts);
            if (a.ts != base + uint64_t(at) * 1000 / 8000 + VAMO_PB_AUDIO_LEAD_MS && mistimed++ == 0)
                ADD_FAILURE() << "the chunk of sample " << at << " at " << a.ts - base << " ms";
            size_t frame = size_t(r.first);
            while (frame < size_t(r.frames) && clip_samples_before(long(frame) + 1, r.fps) <= at)
                frame++;
            const size_t k = frame - size_t(r.first);
            const bool after_its_frame = k < videos && a.order > fake_.video[k].order,
                       before_the_next = k + 1 >= videos || a.order < fake_.video[k + 1].order;
            if (!(after_its_frame && before_the_next) && misplaced++ == 0)
                ADD_FAILURE() << "the sound of frame " << frame << " sent " << (after_its_frame ? "late" : "early");
            ulaw.insert(ulaw.end(), a.data.begin(), a.data.end());
            at += long(a.data.size());
        }
        EXPECT_EQ(mistimed, 0);
        EXPECT_EQ(misplaced, 0);
        // The bytes, decoded by ffmpeg as mu-law, are the clip's samples within a step of the code.
        const std::string file = board_path("/pb.ulaw");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(ulaw.data()), long(ulaw.size()));
        std::string pcm;
        ASSERT_EQ(test_support::run_output({"ffmpeg", "-v", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i",
                                            file, "-f", "s16le", "-"},
                                           &pcm),
                  0);
        ASSERT_EQ(pcm.size(), ulaw.size() * 2);
        long wrong = 0;
        for (long k = 0; k < samples && size_t(k) < ulaw.size(); k++) {
            int16_t got = 0;
            std::memcpy(&got, pcm.data() + 2 * k, 2);
            const int want = clip_sample(first_sample + k);
            if (std::abs(got - want) > std::max(8, std::abs(want) / 16))
                wrong++;
        }
        EXPECT_EQ(wrong, 0) << "of " << samples << " samples";
    }
}

// The cloud sets the monitor's clock to its zone's time, plus the summer hour while summer time
// holds, and that clock names the clips. The day's range and the playback read a name back
// with the offset that named it: the range starts when the clip began (UTC), its start finds
// the clip, and the frames carry the local time of the name, in summer as in winter.
TEST_F(P2pAppTest, ClipsAreListedAndPlayedAtTheTimeThatNamedThem)
{
    ASSERT_EQ(__get_time_zone("+08:00"), 0);
    for (bool summer : {false, true}) {
        SCOPED_TRACE(summer ? "summer" : "winter");
        const uint32_t began = uint32_t(CLIP_LOCAL - ZONE - (summer ? 3600 : 0));
        const UNI_DST_S interval{began - 86400, began + 86400};
        uni_time_set_dst_table(summer ? &interval : nullptr, summer ? 1 : 0);
        vamo_pb_state_reset();
        media_file_clear(MEDIA_KIND_SD_VIDEO, 1);
        ASSERT_EQ(vamo_api_time_apply(began), 1);
        ASSERT_EQ(board_wall_sec(), CLIP_LOCAL);
        ASSERT_FALSE(record_clip(50, CLIP_FPS, false).empty());
        {
            std::lock_guard<std::mutex> g(fake_.m);
            fake_.video.clear();
        }
        month_query(0);
        p2p_ev_day_t d{0, 2026, 12, 15, nullptr};
        vamo_pb_day_query(&d);
        ASSERT_NE(d.list, nullptr);
        ASSERT_EQ(d.list[0], 1u);
        EXPECT_EQ(d.list[2], began);
        free(d.list);
        p2p_ev_pb_start_t s{0, began, 0, began};
        EXPECT_EQ(vamo_api_p2p_event_cb(IPC_P2P_EVT_PB_START, &s), 0);
        ASSERT_TRUE(wait_for([&] { return locked([](fake_module_t &f) { return f.video.size() >= 50; }); }));
        vamo_pb_stop(0);
        std::lock_guard<std::mutex> g(fake_.m);
        EXPECT_EQ(fake_.video[0].tag, 0u);
        EXPECT_EQ(fake_.video[0].ts, uint64_t(CLIP_LOCAL) * 1000);
    }
    uni_time_set_dst_table(nullptr, 0);
    __get_time_zone("+00:00");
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
        p2p_io_set(nullptr);
        p2p_transfer_reset_for_test();
        g_fake = nullptr;
        GuiTest::TearDown();
    }
    // The transfer module's own slots for n phones (handles 30, 31, ...), connected, whose events
    // reach on_event, and the bridge on the module's own entries.
    p2p_session_slot_t *module_slots(int n, vamo_ipc_p2p_event_cb on_event = vamo_api_p2p_event_cb)
    {
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.slots = p2p_slot_table_alloc(n, P2P_STREAM_SUB);
        if (c.slots == nullptr)
            return nullptr;
        c.max_clients = uint32_t(n);
        for (int i = 0; i < n; i++) {
            c.slots[i].handle = 30 + i;
            c.slots[i].state = P2P_SLOT_CONNECTED;
        }
        c.on_event = on_event;
        c.inited = 1;
        vamo_p2p_app_ops_set(nullptr);
        return c.slots;
    }
    // One request of a phone, carried out in the slot's command thread beside the GUI.
    void phone_request(p2p_session_slot_t *slot, uint16_t cmd, uint16_t sub, const std::vector<uint32_t> &words)
    {
        const std::vector<uint8_t> b = p2p_cmd_request_build(cmd, sub, ++req_, words);
        run_beside_gui([&] { p2p_cmd_slot_request(slot, b.data(), uint32_t(b.size())); });
    }
    // The phone hangs up: the slot's command thread ends the session and cleans the slot.
    void phone_hangs_up(p2p_session_slot_t *slot)
    {
        slot->session_open = 0;
        run_beside_gui([&] {
            __p2p_session_all_stop(slot);
            __p2p_session_init(slot);
        });
    }
    fake_module_t fake_;
    uint32_t req_ = 0;
};

// The live view's viewers as their events tell them, phones by index, WebRTC viewers by number
// and the cloud's stream: the first brings the live view up, the last lets it go with the
// frames that wake the ring readers, stamped in microseconds as the channels' other frames,
// and a stop of a viewer never counted changes nothing.
TEST_F(P2pAppGuiTest, LiveViewFollowsItsFirstAndLastViewer)
{
    constexpr int A = 0, B = 3, WEBRTC = IPC_P2P_WEBRTC_CLIENT, STREAM = -1;
    constexpr int START = IPC_P2P_EVT_LIVE_VIDEO_START, STOP = IPC_P2P_EVT_LIVE_VIDEO_STOP;
    const std::pair<int, int> up{vamo_event_cmd_video_start, 0}, down{vamo_event_cmd_video_stop, 0};
    const std::vector<uint8_t> sps_start = {0, 0, 0, 1, 0x67};
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> steps;  // {event, client}; STREAM: the cloud stream's
        std::vector<std::pair<int, int>> cmds;
        int resets;
        size_t appends;
    } rows[] = {
        {"a phone starts", {{START, A}}, {up}, 1, 0},
        {"a second phone starts", {{START, B}}, {}, 0, 0},
        {"one of two stops", {{STOP, A}}, {}, 0, 0},
        {"the last stops", {{STOP, B}}, {down}, 0, 2},
        {"a phone that does not watch stops", {{STOP, A}}, {}, 0, 0},
        {"a WebRTC viewer, the cloud's stream, a second viewer",
         {{START, WEBRTC}, {IPC_P2P_EVT_CLOUD_STREAM_START, STREAM}, {START, WEBRTC}}, {up}, 1, 0},
        {"a viewer and the stream stop", {{STOP, WEBRTC}, {IPC_P2P_EVT_CLOUD_STREAM_STOP, STREAM}}, {}, 0, 0},
        {"the last viewer stops", {{STOP, WEBRTC}}, {down}, 0, 2},
        {"a cloud stream that never streamed ends", {{IPC_P2P_EVT_CLOUD_STREAM_STOP, STREAM}}, {}, 0, 0},
        {"the cloud's stream alone", {{IPC_P2P_EVT_CLOUD_STREAM_START, STREAM}}, {up}, 1, 0},
        {"its end", {{IPC_P2P_EVT_CLOUD_STREAM_STOP, STREAM}}, {down}, 0, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        fake_.ring_resets = 0;
        fake_.appends.clear();
        const uint64_t before_us = time_us_get();
        for (const auto &[event, client] : r.steps) {
            p2p_ev_stream_t arg{client == STREAM ? 3 : client, client == WEBRTC ? 2 : 1};
            EXPECT_EQ(event_from_module(event, &arg), 0);
        }
        const uint64_t after_us = time_us_get();
        for (const auto &a : fake_.appends) {
            EXPECT_GE(a.ts, before_us) << "channel " << a.channel;
            EXPECT_LE(a.ts, after_us) << "channel " << a.channel;
        }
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
    p2p_session_slot_t *slots = module_slots(2);
    ASSERT_NE(slots, nullptr);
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
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        // As the phone's command thread carries it out: the events reach the bridge there.
        phone_request(&slots[r.phone], P2P_CMD_LIVE, 0, {0, r.op});
        EXPECT_EQ(g_cloud_cmds, r.cmds);
    }
}

// The cloud's stream tells its stop on every end of its session, also one that never streamed
// (its gateway refused it): a phone watching meanwhile keeps the live view.
TEST_F(P2pAppGuiTest, CloudStreamEndingWithoutHavingStreamedLeavesAPhonesLiveViewOn)
{
    p2p_session_slot_t *slots = module_slots(1);
    ASSERT_NE(slots, nullptr);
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
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        if (r.phone)
            phone_request(&slots[0], P2P_CMD_LIVE, 0, {0, r.phone_op});
        else
            run_beside_gui([&] { p2p_streamer_event(r.stream_event, const_cast<int32_t *>(&type)); });
        EXPECT_EQ(g_cloud_cmds, r.cmds);
    }
    EXPECT_EQ(vamo_ipc_get_live_viewer_num(), 0);
}

// Runs the GUI until done() holds (read once per pass); false when it did not within a bound
// far above any loaded run.
bool pump_until(const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        gui_harness_run(10);
    }
    return true;
}

bool gate_entered(HeldGate &gate)
{
    std::lock_guard<std::mutex> g(gate.lock);
    return gate.entered;
}

// One phone's live event held in the module, before the bridge hears of it or after (its live
// flag still on).
struct live_hold_t {
    int event;
    int client;
    bool after_bridge;
    HeldGate gate;
};
live_hold_t *g_live_hold = nullptr;

int live_held_event_cb(int event, void *arg)
{
    live_hold_t *h = g_live_hold;
    const bool held = h && event == h->event && arg && static_cast<p2p_ev_stream_t *>(arg)->client == h->client;
    if (held && !h->after_bridge)
        h->gate.hold();
    const int ret = vamo_api_p2p_event_cb(event, arg);
    if (held && h->after_bridge)
        h->gate.hold();
    return ret;
}

// Two phones start their live views at the same moment, and later stop them at the same
// moment: one phone is held in the module while the other's whole request runs. Their starts
// bring the live view up once, their stops let it go once.
TEST_F(P2pAppGuiTest, LiveStartsAndStopsAtTheSameMomentPostOnce)
{
    p2p_session_slot_t *slots = module_slots(2, live_held_event_cb);
    ASSERT_NE(slots, nullptr);
    constexpr int A = 0, B = 1;
    const std::pair<int, int> up{vamo_event_cmd_video_start, 0}, down{vamo_event_cmd_video_stop, 0};
    const struct {
        const char *name;
        int event;
        int held;
        bool after_bridge;
        uint32_t op;
        std::vector<std::pair<int, int>> cmds;
    } rows[] = {
        // A counts among the live viewers from before the bridge hears of its start.
        {"starts", IPC_P2P_EVT_LIVE_VIDEO_START, A, false, P2P_LIVE_VIDEO_START, {up}},
        // A's live flag stays on until the bridge has heard of its stop.
        {"stops", IPC_P2P_EVT_LIVE_VIDEO_STOP, A, true, P2P_LIVE_VIDEO_STOP, {down}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        live_hold_t hold{r.event, r.held, r.after_bridge, {}};
        g_live_hold = &hold;
        const std::vector<uint8_t> held_req = p2p_cmd_request_build(P2P_CMD_LIVE, 0, ++req_, {0, r.op});
        std::atomic<bool> held_done{false};
        std::thread held([&] {
            p2p_cmd_slot_request(&slots[r.held], held_req.data(), uint32_t(held_req.size()));
            held_done = true;
        });
        const bool entered = pump_until([&] { return gate_entered(hold.gate); });
        if (entered)
            phone_request(&slots[B], P2P_CMD_LIVE, 0, {0, r.op});
        hold.gate.release();
        pump_until([&] { return held_done.load(); });
        held.join();
        g_live_hold = nullptr;
        gui_harness_run(200);
        ASSERT_TRUE(entered);
        EXPECT_EQ(g_cloud_cmds, r.cmds);
    }
}

// The phones' channel 0 as the module answers on it: each reply's words, by session handle.
std::mutex g_replies_lock;
std::vector<std::pair<int, std::vector<uint32_t>>> g_replies;

int replies_send(int handle, int, const void *data, int len, int)
{
    p2p_cmd_header_t hdr{};
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (p2p_cmd_header_read(bytes, size_t(len), &hdr) != 0 || size_t(len) < P2P_CMD_HDR_LEN + hdr.len)
        return -1;
    std::vector<uint32_t> words(hdr.len / 4);
    std::memcpy(words.data(), bytes + P2P_CMD_HDR_LEN, words.size() * 4);
    std::lock_guard<std::mutex> g(g_replies_lock);
    g_replies.push_back({handle, words});
    return len;
}
int replies_recv(int, int, void *, int *len, int)
{
    *len = 0;
    return -3;
}
int replies_check(int, int, int *unsent, int *unread)
{
    *unsent = 0;
    *unread = 0;
    return 0;
}
const p2p_io_ops_t REPLIES_IO = {replies_send, replies_recv, replies_check};

std::vector<std::pair<int, std::vector<uint32_t>>> replies_take(void)
{
    std::lock_guard<std::mutex> g(g_replies_lock);
    return std::exchange(g_replies, {});
}

// A phone asks for talk while the monitor answers a door call itself: the phone hears "failed"
// after "accepted", and no talk stays set in the module. Once the monitor hangs up, a second
// phone's talk goes through, and the first phone's stop changes nothing.
TEST_F(P2pAppGuiTest, TalkRefusedDuringTheMonitorsOwnTalkIsToldAndNotKept)
{
    p2p_session_slot_t *slots = module_slots(2);
    ASSERT_NE(slots, nullptr);
    replies_take();
    p2p_io_set(&REPLIES_IO);
    slots[0].session_open = 1;
    slots[1].session_open = 1;
    constexpr int A = 0, B = 1;
    // Each app talk start posted carries its number.
    const std::pair<int, int> start{vamo_event_cmd_audio_start, 1}, stop{vamo_event_cmd_audio_stop, 0};
    using reply_t = std::pair<int, std::vector<uint32_t>>;
    const struct {
        const char *name;
        int local_talk;
        int phone;
        uint32_t op;
        std::vector<reply_t> replies;
        std::vector<std::pair<int, int>> cmds;
    } rows[] = {
        {"A during the door talk", 1, A, P2P_TALK_START, {{30, {0, P2P_CMD_ST_ACCEPTED}}, {30, {0, P2P_CMD_ST_FAILED}}}, {}},
        {"B after the hang-up", 0, B, P2P_TALK_START, {{31, {0, P2P_CMD_ST_ACCEPTED}}, {31, {0, P2P_CMD_ST_DONE}}}, {start}},
        {"A stops", 0, A, P2P_TALK_STOP, {{30, {0, P2P_CMD_ST_ACCEPTED}}}, {}},
        {"B stops", 0, B, P2P_TALK_STOP, {{31, {0, P2P_CMD_ST_ACCEPTED}}}, {stop}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        monitor_ctx().talk = uint8_t(r.local_talk);
        phone_request(&slots[r.phone], P2P_CMD_TALK, 0, {0, r.op});
        EXPECT_EQ(replies_take(), r.replies);
        EXPECT_EQ(g_cloud_cmds, r.cmds);
    }
}

// ---- a talk the screen refuses after the bridge let it through --------------------------------------

// The phones' channel 2 as the speaker thread reads it: the frames each phone sent (by session
// handle) handed whole; with none waiting, a read waits its time-out on the board clock.
std::mutex g_talk_io_lock;
std::map<int, std::deque<std::vector<uint8_t>>> g_talk_sent;

int talk_io_recv(int handle, int channel, void *buf, int *len, int timeout_ms)
{
    if (channel == P2P_CH_AUDIO) {
        std::lock_guard<std::mutex> g(g_talk_io_lock);
        std::deque<std::vector<uint8_t>> &q = g_talk_sent[handle];
        if (!q.empty()) {  // at most what is asked for: a header, then its payload
            std::vector<uint8_t> &f = q.front();
            const size_t n = std::min(size_t(*len), f.size());
            std::memcpy(buf, f.data(), n);
            f.erase(f.begin(), f.begin() + long(n));
            if (f.empty())
                q.pop_front();
            *len = int(n);
            return 0;
        }
    }
    *len = 0;
    board_sleep_ms(uint32_t(timeout_ms));
    return -3;
}
const p2p_io_ops_t TALK_IO = {replies_send, talk_io_recv, replies_check};

// The phone of this handle talks: frames of 320 bytes of G.711 for the talk start req_id.
void phone_talks(int handle, uint32_t req_id, int frames)
{
    std::lock_guard<std::mutex> g(g_talk_io_lock);
    for (int i = 0; i < frames; i++) {
        const p2p_talk_header_t h{P2P_TALK_MAGIC, req_id, 0x85, 0, 1, 0, uint32_t(40 * i), 320};
        std::vector<uint8_t> f(sizeof h + 320, 0x35);
        std::memcpy(f.data(), &h, sizeof h);
        g_talk_sent[handle].push_back(std::move(f));
    }
}

// Bytes the speaker got since the last call: played and staged.
size_t speaker_heard(void)
{
    size_t n = size_t(audio_output_staged_get());
    for (const auto &seg : board_audio_out_report().segments)
        n += seg.pcm.size();
    audio_output_buffer_clear();
    board_audio_out_clear();
    return n;
}

// The screen's side of the app's talk as the default handler decides it (tested with the screens,
// whose talk start also drives the bus): a start while the monitor talks is refused and the
// bridge told, by the start's number; else the app talks. The householder hangs up as the
// screen comes to the given command (-1: not then).
int g_hang_up_at = -1;
std::atomic<int> g_app_talking{0};
int cloud_cmd_screen(int type, int arg)
{
    cloud_cmd_seen(type, arg);
    if (type == g_hang_up_at)
        monitor_ctx().talk = 0;
    if (type == vamo_event_cmd_audio_start) {
        if (monitor_ctx().talk)
            vamo_api_app_talk_refused(arg);
        else
            g_app_talking = 1;
    } else if (type == vamo_event_cmd_audio_stop) {
        g_app_talking = 0;
    }
    return 1;
}

class P2pAppTalkTest : public P2pAppGuiTest {
protected:
    void SetUp() override
    {
        P2pAppGuiTest::SetUp();
        slots_ = module_slots(2);
        ASSERT_NE(slots_, nullptr);
        for (int i = 0; i < 2; i++)
            slots_[i].session_open = 1;
        replies_take();
        g_talk_sent.clear();
        p2p_io_set(&TALK_IO);
        gui_event_register_cloud(cloud_cmd_screen);
        g_hang_up_at = -1;
        g_app_talking = 0;
        p2p_ctx().on_talk_audio = vamo_api_talk_audio_cb;
        speaker_heard();
    }
    void TearDown() override
    {
        g_hang_up_at = -1;
        p2p_ctx().on_talk_audio = nullptr;
        P2pAppGuiTest::TearDown();
    }
    // A talk request of a phone in its command thread, the GUI not running meanwhile: a start
    // posted waits in the queue. Returns the request id.
    uint32_t talk_request(int phone, uint32_t op)
    {
        const std::vector<uint8_t> b = p2p_cmd_request_build(P2P_CMD_TALK, 0, ++req_, {0, op});
        std::thread([&] { p2p_cmd_slot_request(&slots_[phone], b.data(), uint32_t(b.size())); }).join();
        return req_;
    }
    // The module's speaker thread for a few passes, each seen through to its sleep on the board
    // clock: it reads what the talking phone sent (or ends a talk it was asked to), then stops.
    void speaker_passes(int passes)
    {
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.speaker.run = P2P_RUN_RUNNING;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> ended{false};
        std::thread t([&] {
            tid = board_thread_self();
            __p2p_sessions_speaker_task(nullptr);
            ended = true;
        });
        bool asleep = wait_for([&] { return tid.load() != 0; });
        for (int i = 0; asleep && i < passes; i++) {
            asleep = wait_for([&] { return board_clock_thread_asleep(tid.load()); });
            board_clock_advance_ms(P2P_TALK_IDLE_MS);
        }
        // Stopped, it ends at its next wake-up.
        c.speaker.run = P2P_RUN_STOP;
        wait_for([&] { return ended.load() || board_clock_thread_asleep(tid.load()); });
        if (!ended)
            board_clock_advance_ms(P2P_TALK_IDLE_MS);
        t.join();
        EXPECT_TRUE(asleep) << "the speaker thread never slept";
    }
    using reply_t = std::pair<int, std::vector<uint32_t>>;
    p2p_session_slot_t *slots_ = nullptr;
};

// The phone's talk start passes the bridge's check and is answered "done"; before the screen
// starts the talk the householder answers a door call, so the screen refuses it. Once the
// monitor hangs up the phone, still sending, is not heard, its stop posts no stop of a talk the
// screen never started, and its next start is decided afresh and heard.
TEST_F(P2pAppTalkTest, TalkTheScreenRefusedIsNotHeardAfterTheHangUp)
{
    constexpr int A = 0;
    const std::vector<reply_t> done = {{30, {0, P2P_CMD_ST_ACCEPTED}}, {30, {0, P2P_CMD_ST_DONE}}};
    const uint32_t first = talk_request(A, P2P_TALK_START);
    EXPECT_EQ(replies_take(), done);
    monitor_ctx().talk = 1;  // the door call answered on the monitor
    gui_harness_run(200);
    EXPECT_EQ(g_cloud_cmds, (std::vector<std::pair<int, int>>{{vamo_event_cmd_audio_start, 1}}));
    EXPECT_EQ(g_app_talking, 0) << "the screen refused the app's talk";
    monitor_ctx().talk = 0;  // the monitor hangs up

    phone_talks(30, first, 5);
    speaker_passes(2);
    EXPECT_EQ(speaker_heard(), 0u) << "the phone is heard after the hang-up";
    EXPECT_EQ(p2p_talk_owner(p2p_ctx().talk_rec), -1) << "the module keeps the refused talk";

    g_cloud_cmds.clear();
    talk_request(A, P2P_TALK_STOP);
    gui_harness_run(200);
    EXPECT_EQ(replies_take(), (std::vector<reply_t>{{30, {0, P2P_CMD_ST_ACCEPTED}}}));
    EXPECT_TRUE(g_cloud_cmds.empty()) << "a stop posted for a talk the screen never started";

    const uint32_t again = talk_request(A, P2P_TALK_START);
    EXPECT_EQ(replies_take(), done);
    gui_harness_run(200);
    EXPECT_EQ(g_cloud_cmds, (std::vector<std::pair<int, int>>{{vamo_event_cmd_audio_start, 2}}));
    EXPECT_EQ(g_app_talking, 1);
    phone_talks(30, again, 5);  // behind the refused talk's frames, still unread
    speaker_passes(2);
    EXPECT_EQ(speaker_heard(), 5u * 640u);
}

// The screen refuses a talk start only after that talk stopped and a new one started, of the
// same phone or of another: the monitor answered before the screen came to the first start and
// hangs up as it comes to the stop, so the new start finds it free. The refusal leaves the new
// talk alone: it is started and heard.
TEST_F(P2pAppTalkTest, RefusalOfAnEarlierTalkLeavesTheNextOneOn)
{
    constexpr int A = 0, B = 1;
    for (int next : {A, B}) {
        SCOPED_TRACE(next == A ? "the same phone" : "another phone");
        g_cloud_cmds.clear();
        talk_request(A, P2P_TALK_START);
        talk_request(A, P2P_TALK_STOP);
        const uint32_t req = talk_request(next, P2P_TALK_START);
        const int handle = 30 + next;
        EXPECT_EQ(replies_take().back(), (reply_t{handle, {0, P2P_CMD_ST_DONE}}));
        // The door call answered before the screen came to the first start.
        monitor_ctx().talk = 1;
        g_hang_up_at = vamo_event_cmd_audio_stop;
        gui_harness_run(300);
        ASSERT_EQ(g_cloud_cmds.size(), 3u);
        EXPECT_EQ(g_cloud_cmds[2].first, vamo_event_cmd_audio_start);
        EXPECT_EQ(g_app_talking, 1) << "the screen started the new talk";

        phone_talks(handle, req, 3);
        speaker_passes(2);
        EXPECT_EQ(speaker_heard(), 3u * 640u);
        EXPECT_EQ(p2p_talk_owner(p2p_ctx().talk_rec), handle);

        g_hang_up_at = -1;
        talk_request(next, P2P_TALK_STOP);
        gui_harness_run(200);
        replies_take();
    }
}

// A phone that only opens the recordings calendar and goes: its session's end lets the client's
// recordings go and brings home back from the playback screen; the next phone in that slot gets
// no day list before its own month query. A session's end while the monitor shows another
// screen (a door call came meanwhile) leaves that screen.
TEST_F(P2pAppGuiTest, CalendarOnlySessionEndBringsHomeBack)
{
    p2p_session_slot_t *slots = module_slots(1);
    ASSERT_NE(slots, nullptr);
    replies_take();
    p2p_io_set(&REPLIES_IO);
    const struct {
        const char *name;
        const layout_t *shown_at_end;  // a screen shown before the session ends, or none
        const layout_t *after;
    } rows[] = {
        {"from the playback screen", nullptr, &layout_home},
        {"a door call meanwhile", &blank_layout, &blank_layout},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        p2p_session_slot_t *s = &slots[0];
        s->handle = 30;
        s->state = P2P_SLOT_CONNECTED;
        s->session_open = 1;
        phone_request(s, P2P_CMD_PB_QUERY, P2P_PB_QUERY_MONTH, {0, 2026, 12});
        EXPECT_EQ(cur_layout_get(), &layout_vamo_video_playback);
        EXPECT_EQ(vamo_pb_view(0).in_use, 1);
        if (r.shown_at_end) {
            layout_switch(r.shown_at_end);
            gui_harness_run(50);
        }
        phone_hangs_up(s);
        EXPECT_EQ(cur_layout_get(), r.after);
        EXPECT_EQ(vamo_pb_view(0).in_use, 0);

        // The slot's next phone asks for a day straight away.
        s->handle = 31;
        s->state = P2P_SLOT_CONNECTED;
        s->session_open = 1;
        replies_take();
        phone_request(s, P2P_CMD_PB_QUERY, P2P_PB_QUERY_DAY, {0, 2026, 12, 15});
        EXPECT_EQ(replies_take(), (std::vector<std::pair<int, std::vector<uint32_t>>>{{31, {0, P2P_CMD_ST_FAILED}}}));
        phone_hangs_up(s);
        replies_take();
    }
}

// Each talking client keeps its own talk: the app talk starts with the first client and stops
// only with the last (a WebRTC viewer or the cloud's stream ending leaves a phone talking). A
// stop acts only for a client whose start went through: a cloud stream that ends without having
// talked, or a phone refused while the monitor answered a door call itself, leaves the monitor's
// own talk alone. A refused start is answered as refused.
TEST_F(P2pAppGuiTest, TalkBackRunsWhileAnyClientTalks)
{
    constexpr int PHONE = 1, WEBRTC = 2, STREAMER = 3, OK = 0;
    constexpr int START = IPC_P2P_EVT_TALK_START, STOP = IPC_P2P_EVT_TALK_STOP;
    // Each app talk start posted carries its number.
    const std::pair<int, int> start{vamo_event_cmd_audio_start, 1}, start2{vamo_event_cmd_audio_start, 2},
        stop{vamo_event_cmd_audio_stop, 0};
    struct step_t {
        int event, source, answer;
    };
    const struct {
        const char *name;
        int local_talk;  // the monitor answered a door call itself
        std::vector<step_t> steps;
        std::vector<std::pair<int, int>> cmds;
    } rows[] = {
        {"phone, then a viewer comes and goes", 0,
         {{START, PHONE, OK}, {START, WEBRTC, OK}, {STOP, WEBRTC, OK}}, {start}},
        {"the phone stops last", 0, {{STOP, PHONE, OK}}, {stop}},
        {"the cloud stream ends while a viewer talks", 0, {{START, WEBRTC, OK}, {STOP, STREAMER, OK}}, {start2}},
        {"the viewer stops", 0, {{STOP, WEBRTC, OK}}, {stop}},
        {"a stop with nobody talking", 0, {{STOP, PHONE, OK}}, {}},
        {"a cloud stream that never talked ends", 0, {{STOP, STREAMER, OK}}, {}},
        {"a phone during the monitor's own door talk", 1, {{START, PHONE, -1}, {STOP, PHONE, OK}}, {}},
        {"the cloud stream during it", 1, {{START, STREAMER, -1}, {STOP, STREAMER, OK}}, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        g_cloud_cmds.clear();
        monitor_ctx().talk = uint8_t(r.local_talk);
        for (const step_t &st : r.steps) {
            p2p_ev_talk_t arg{st.source};
            EXPECT_EQ(event_from_module(st.event, &arg), st.answer) << st.event << " of " << st.source;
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

// Talk audio of no client whose talk was let through stays off the speaker once the monitor is
// free again: a cloud stream's talk refused during the monitor's own (its gateway sends on
// regardless), and a phone's frames still in flight after its talk stopped.
TEST_F(P2pAppGuiTest, TalkAudioOfNoAdmittedTalkStaysOffTheSpeaker)
{
    constexpr int PHONE = 1, STREAMER = 3;
    std::vector<uint8_t> payload(320, 0x35);
    const struct {
        const char *name;
        int source;
        int local_talk_at_start;
        int answer;
        bool stopped_before;
    } rows[] = {
        {"stream talk refused, the monitor hung up", STREAMER, 1, -1, false},
        {"phone frames after its talk stop", PHONE, 0, 0, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        monitor_channel_set(1);
        monitor_ctx().talk = uint8_t(r.local_talk_at_start);
        p2p_ev_talk_t arg{r.source};
        EXPECT_EQ(event_from_module(IPC_P2P_EVT_TALK_START, &arg), r.answer);
        if (r.stopped_before)
            event_from_module(IPC_P2P_EVT_TALK_STOP, &arg);
        monitor_ctx().talk = 0;  // the monitor free again
        audio_output_buffer_clear();
        board_audio_out_clear();
        vamo_ipc_audio_frame_t f{105, 8000, 16, 0, payload.data(), uint32_t(payload.size()), 0, 0};
        EXPECT_EQ(vamo_api_talk_audio_cb(&f), 0);
        EXPECT_EQ(audio_output_staged_get(), 0);
        EXPECT_EQ(board_audio_out_report().resets, 0);
        event_from_module(IPC_P2P_EVT_TALK_STOP, &arg);
    }
}

}  // namespace
