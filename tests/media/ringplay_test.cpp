// Ring-tone player against the board's speaker: stop, repeat, drain, callbacks, the key tone
// from the resource pack, the SD ring list, and MP3 through libmad against ffmpeg.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <condition_variable>

#include "audio.h"
#include "board/board_media.h"
#include "board_fixture.h"
#include "media_doubles.h"
#include "ringplay.h"
#include "user_data.h"

// The player's queue reads pass through here. Armed, the gate holds the first read that finds
// the queue empty after one that took a request: the player then has a request pending and
// has not started it, and the test can post in between.
struct read_gate_t {
    std::mutex lock;
    std::condition_variable cv;
    bool armed = false;
    bool took_request = false;
    bool held = false;
    bool released = false;
};

read_gate_t &gate()
{
    static read_gate_t g;
    return g;
}

void gate_arm()
{
    read_gate_t &g = gate();
    std::lock_guard<std::mutex> l(g.lock);
    g.took_request = g.held = g.released = false;
    g.armed = true;
}

bool gate_held()
{
    read_gate_t &g = gate();
    std::lock_guard<std::mutex> l(g.lock);
    return g.held;
}

void gate_release()
{
    read_gate_t &g = gate();
    {
        std::lock_guard<std::mutex> l(g.lock);
        g.released = true;
        g.armed = false;
    }
    g.cv.notify_all();
}

// Armed, the first queue read of another thread than the arming one waits until it is
// released: the player's first read then comes after what the test posted.
struct first_read_hold_t {
    std::mutex lock;
    std::condition_variable cv;
    bool armed = false;
    pthread_t owner{};
    bool released = false;
};

first_read_hold_t &first_read_hold()
{
    static first_read_hold_t h;
    return h;
}

void first_read_wait()
{
    first_read_hold_t &h = first_read_hold();
    std::unique_lock<std::mutex> l(h.lock);
    if (!h.armed || pthread_equal(h.owner, pthread_self()))
        return;
    h.cv.wait(l, [&] { return h.released; });
    h.armed = false;
}

// The player's queue (as its reads name it) and the requests it took from it.
std::atomic<int> g_player_queue{-1};
std::atomic<int> g_requests_taken{0};
// Set once a send to the player's queue found it full.
std::atomic<bool> g_full_seen{false};

extern "C" int msgsnd(int id, const void *msg, size_t size, int flags)
{
    using msgsnd_t = int (*)(int, const void *, size_t, int);
    static const auto next = reinterpret_cast<msgsnd_t>(dlsym(RTLD_NEXT, "msgsnd"));
    msqid_ds ds{};
    if (id == g_player_queue && msgctl(id, IPC_STAT, &ds) == 0 &&
        (ds.msg_cbytes + size > ds.msg_qbytes || ds.msg_qnum + 1 > ds.msg_qbytes))
        g_full_seen = true;
    return next(id, msg, size, flags);
}

extern "C" ssize_t msgrcv(int id, void *msg, size_t size, long type, int flags)
{
    using msgrcv_t = ssize_t (*)(int, void *, size_t, long, int);
    static const auto next = reinterpret_cast<msgrcv_t>(dlsym(RTLD_NEXT, "msgrcv"));
    first_read_wait();
    ssize_t got = next(id, msg, size, type, flags);
    if (type != RINGPLAY_MSG_TYPE)
        return got;
    int err = errno;
    g_player_queue = id;
    if (got >= 0)
        g_requests_taken++;
    read_gate_t &g = gate();
    std::unique_lock<std::mutex> l(g.lock);
    if (g.armed && got >= 0) {
        g.took_request = true;
    } else if (g.armed && g.took_request) {
        g.held = true;
        g.cv.notify_all();
        g.cv.wait(l, [&] { return g.released; });
        g.armed = false;
    }
    errno = err;
    return got;
}

namespace {

constexpr uint32_t KEYTONE_OFFSET = 180896;
constexpr uint32_t KEYTONE_SIZE = 2750;

struct calls_t {
    std::mutex lock;
    std::vector<std::string> log;
};

calls_t &calls()
{
    static calls_t c;
    return c;
}

void log_call(const std::string &s)
{
    std::lock_guard<std::mutex> g(calls().lock);
    calls().log.push_back(s);
}

void on_start(int index)
{
    log_call("start " + std::to_string(index));
}

void on_end(int index)
{
    log_call("end " + std::to_string(index));
}

size_t count_of(const std::string &s)
{
    std::lock_guard<std::mutex> g(calls().lock);
    return size_t(std::count(calls().log.begin(), calls().log.end(), s));
}

std::vector<std::string> log_copy()
{
    std::lock_guard<std::mutex> g(calls().lock);
    return calls().log;
}

class RingplayTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        dbl().reset();
        manual_clock(false);
        {
            std::lock_guard<std::mutex> g(calls().lock);
            calls().log.clear();
        }
        // The board image's tones, made at build time.
        std::filesystem::path rings = std::filesystem::path(MONITOR_BINARY_DIR) / "image/app/app/rings";
        board_mkdirs("/app/app/rings");
        for (const auto &e : std::filesystem::directory_iterator(rings))
            std::filesystem::copy_file(e.path(), board_path("/app/app/rings/" + e.path().filename().string()));
        static bool inited = false;
        if (!inited) {
            audio_output_init();
            ASSERT_EQ(ringplay_init(), 1);
            EXPECT_EQ(ringplay_init(), 0);
            inited = true;
        }
        ringplay_disable_set(0);
        ringplay_keytone_disable_set(0);
        ringplay_keytone_volume_set(100);
        // Key tone in the pack: a ramp, so that its bytes are recognisable.
        dbl().pack.assign(KEYTONE_OFFSET + KEYTONE_SIZE + 64, 0);
        for (uint32_t i = 0; i < KEYTONE_SIZE; i++)
            dbl().pack[KEYTONE_OFFSET + i] = uint8_t(i * 13 + 1);
        dbl().pack_loaded = true;
        rom_img_dsc_t key{'L', 0, 0, KEYTONE_OFFSET, KEYTONE_SIZE};
        ASSERT_EQ(ringplay_keytone_src_set(&key), 1);
        EXPECT_EQ(ringplay_keytone_src_set(nullptr), 0);
        idle();
        board_audio_out_clear();
    }
    void TearDown() override
    {
        ringplay_stop_on_clock();
        idle();
        // The clock stays manual: the player sleeps on it for the whole program.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static void idle()
    {
        advance_until([] { return !ringplay_is_playing() && audio_output_buffered_get() <= 0; }, 60000, 10);
    }
    static void ringplay_stop_on_clock()
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            ringplay_stop();
            done = true;
        });
        advance_while_running([&] { return done.load(); });
        t.join();
    }
    static bool wait_log(const std::string &s, size_t n = 1, uint64_t max_ms = 60000)
    {
        return advance_until([&] { return count_of(s) >= n; }, max_ms, 10);
    }
    // What the speaker played at one rate, all runs joined.
    static std::vector<uint8_t> played(int rate)
    {
        std::vector<uint8_t> out;
        for (const auto &s : board_audio_out_report().segments)
            if (s.sample_rate == rate)
                out.insert(out.end(), s.pcm.begin(), s.pcm.end());
        return out;
    }
};

TEST_F(RingplayTest, PcmToneIsPlayedToItsLastByte)
{
    std::string file;
    ASSERT_TRUE(board_read_file("/app/app/rings/unlock.pcm", file));
    ringplay_start(21, 100, on_start, on_end, 0, 1);
    ASSERT_TRUE(wait_log("end 21"));
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 21", "end 21"}));
    auto pcm = played(16000);
    ASSERT_GE(pcm.size(), file.size());
    EXPECT_LT(pcm.size(), file.size() + 2048);
    std::vector<uint8_t> want(file.begin(), file.end());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), pcm.begin()));
    for (uint32_t l : board_audio_out_report().frame_lens)
        EXPECT_EQ(l, 2048u);
    // The end callback came after the speaker's queue had drained.
    EXPECT_LE(audio_output_buffered_get(), 0);
}

// The player's libmad output matches ffmpeg's decoding of the same file, tail included.
TEST_F(RingplayTest, Mp3MatchesFfmpegDecoding)
{
    ringplay_start(13, 100, on_start, on_end, 0, 1);
    ASSERT_TRUE(wait_log("end 13"));
    auto pcm = played(16000);
    int st = -1;
    std::string ref = run_capture({"ffmpeg", "-v", "error", "-i", board_path("/app/app/rings/unlock.mp3"), "-f", "s16le",
                                   "-ac", "1", "-ar", "16000", "-"},
                                  &st);
    ASSERT_EQ(st, 0);
    auto sample = [](const uint8_t *p, size_t i) { return double(int16_t(p[2 * i] | p[2 * i + 1] << 8)); };
    const auto *a = pcm.data();
    const auto *b = reinterpret_cast<const uint8_t *>(ref.data());
    size_t na = pcm.size() / 2, nb = ref.size() / 2;
    ASSERT_GT(nb, 4000u);
    // ffmpeg leaves out the encoder's delay; find where its first samples sit in ours.
    size_t best = 0;
    double best_err = 1e300;
    for (size_t off = 0; off < 3000 && off + 2000 < na; off++) {
        double e = 0;
        for (size_t i = 0; i < 2000; i++)
            e += std::pow(sample(a, off + i) - sample(b, i), 2);
        if (e < best_err) {
            best_err = e;
            best = off;
        }
    }
    ASSERT_LE(best + nb, na) << "the end of the tone is missing";
    double err = 0, sig = 0;
    for (size_t i = 0; i < nb; i++) {
        err += std::pow(sample(a, best + i) - sample(b, i), 2);
        sig += std::pow(sample(b, i), 2);
    }
    EXPECT_LT(std::sqrt(err / sig), 0.01);
    // The format is reset for the first frame, with the amplifier off while the queue drains.
    auto ev = dbl().events;
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front(), "amp 0");
    EXPECT_EQ(ev.back(), "amp 1");
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "amp 0"), 1);
    // The next play resets the format again at its first frame, even at the same rate.
    ringplay_start(13, 100, on_start, on_end, 0, 1);
    ASSERT_TRUE(wait_log("end 13", 2));
    ev = dbl().events;
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "amp 0"), 2);
}

// The log names the ring's file at every loop of the tone.
TEST_F(RingplayTest, RepeatPlaysUntilStoppedWithOneEndCallback)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    ringplay_start(21, 100, on_start, on_end, 1, 1);
    ASSERT_TRUE(wait_log("start 21"));
    std::string file;
    board_read_file("/app/app/rings/unlock.pcm", file);
    // Three times through, then a stop.
    ASSERT_TRUE(advance_until([&] { return played(16000).size() >= 3 * file.size(); }, 60000, 10));
    EXPECT_EQ(ringplay_is_playing(), 1);
    EXPECT_EQ(count_of("end 21"), 0u);
    ringplay_stop_on_clock();
    EXPECT_EQ(ringplay_is_playing(), 0);
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 21", "end 21"}));
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    size_t named = 0;
    for (size_t at = 0; (at = out.find("play :unlock.pcm \n", at)) != std::string::npos; at++)
        named++;
    EXPECT_GE(named, 3u) << out;
}

// A user's ring from the card is named, path and all, on every loop too.
TEST_F(RingplayTest, RepeatedSdRingNamesItsFileOnEveryLoop)
{
    board_mkdirs("/mnt/tf/ring");
    std::filesystem::copy_file(board_path("/app/app/rings/unlock.mp3"), board_path("/mnt/tf/ring/mine.mp3"));
    dbl().sd_rings = {"mine.mp3"};
    fflush(stdout);
    testing::internal::CaptureStdout();
    ringplay_start_sd(0, 100, on_start, on_end, 1, 1);
    // Every loop resets the output at its first MP3 frame, with the amplifier off meanwhile.
    auto loops = [] {
        std::lock_guard<std::mutex> g(dbl().lock);
        return std::count(dbl().events.begin(), dbl().events.end(), "amp 0");
    };
    bool looped = advance_until([&] { return loops() >= 3; }, 60000, 10);
    ringplay_stop_on_clock();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(looped);
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 0", "end 0"}));
    for (const char *line :
         {"music file_path display: [/mnt/tf/ring/mine.mp3]", "play :/mnt/tf/ring/mine.mp3 \n"}) {
        size_t named = 0;
        for (size_t at = 0; (at = out.find(line, at)) != std::string::npos; at++)
            named++;
        EXPECT_GE(named, 3u) << line;
    }
}

// A request posted after the player found its queue empty, but before it started the request
// it holds, still ends that one: it is not started, the new one plays.
TEST_F(RingplayTest, RequestPostedBeforeThePendingOneStartsReplacesIt)
{
    gate_arm();
    ringplay_start(21, 100, on_start, on_end, 1, 1);
    bool was_held = advance_until(gate_held, 10000, 10);
    ringplay_start(13, 100, on_start, on_end, 0, 1);
    gate_release();
    ASSERT_TRUE(was_held);
    EXPECT_TRUE(wait_log("end 13", 1, 10000));
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 13", "end 13"}));
}

// Posts into a full queue, made while the player holds a request it has not started: the post
// that finds no room waits for it without keeping the player from starting, every post says
// it was sent, and the player takes each request it was told was sent.
TEST_F(RingplayTest, FullQueueWaitsForRoomWithoutStoppingThePlayer)
{
    constexpr int FULL_QUEUE_REQUESTS = 8;
    // A queue of room for a few requests fills as a deep one does, only sooner.
    ASSERT_GE(g_player_queue, 0);
    msqid_ds ds{};
    ASSERT_EQ(msgctl(g_player_queue, IPC_STAT, &ds), 0);
    const msglen_t room = ds.msg_qbytes;
    struct room_restore_t {
        msglen_t room;
        ~room_restore_t()
        {
            msqid_ds d{};
            if (msgctl(g_player_queue, IPC_STAT, &d) == 0) {
                d.msg_qbytes = room;
                msgctl(g_player_queue, IPC_SET, &d);
            }
        }
    } restore{room};
    ds.msg_qbytes = FULL_QUEUE_REQUESTS * sizeof(ringplay_body_t);
    ASSERT_EQ(msgctl(g_player_queue, IPC_SET, &ds), 0);

    int taken0 = g_requests_taken;
    gate_arm();
    ringplay_start(13, 100, on_start, on_end, 0, 1);
    ASSERT_TRUE(advance_until(gate_held, 10000, 10));

    // Another thread (the GUI's, the key thread's) posts until a post finds the queue full.
    g_full_seen = false;
    std::atomic<int> sent{0}, refused{0};
    std::atomic<bool> posting{true};
    std::thread poster([&] {
        while (!g_full_seen) {
            if (ringplay_post(21, 100, on_start, on_end, 0) == 1)
                sent++;
            else
                refused++;
        }
        posting = false;
    });
    // The posts go in without the clock (a bound only to outlast a loaded host).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_full_seen && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_full_seen);
    gate_release();

    // The player goes on: it drains the queue (a request a pass), the waiting post gets in.
    bool drained = advance_until([&] { return !posting; }, 10000, 10);
    if (!drained) {
        // Stuck: free both by emptying the queue here, so that the rest of the tests can run.
        struct {
            long type;
            ringplay_body_t body;
        } m;
        while (posting)
            while (msgrcv(g_player_queue, &m, sizeof m.body, RINGPLAY_MSG_TYPE, IPC_NOWAIT) >= 0) {
            }
    }
    poster.join();
    ASSERT_TRUE(drained) << "the player stopped with a post waiting for room";
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(sent, FULL_QUEUE_REQUESTS + 1);
    EXPECT_TRUE(advance_until([&] { return g_requests_taken - taken0 >= 1 + sent; }, 60000, 10));
    EXPECT_EQ(g_requests_taken - taken0, 1 + sent);
    EXPECT_TRUE(wait_log("end 21", 1, 60000));
    EXPECT_EQ(count_of("start 13"), 0u);  // replaced before it started
}

TEST_F(RingplayTest, KeyPressEndsTheRingAndPlaysTheKeyTone)
{
    ringplay_start(1, 100, on_start, on_end, 1, 1);
    ASSERT_TRUE(wait_log("start 1"));
    ASSERT_TRUE(advance_until([] { return played(16000).size() > 8192; }, 10000, 10));
    // A disabled key tone posts nothing and leaves the ring alone, as does enable 0.
    ringplay_keytone_disable_set(1);
    EXPECT_EQ(ringplay_keytone(on_start, on_end), 0);
    ringplay_start(13, 100, on_start, on_end, 0, 0);
    advance_until([] { return false; }, 200, 10);
    EXPECT_EQ(count_of("end 1"), 0u);
    ringplay_keytone_disable_set(0);
    board_audio_out_clear();
    EXPECT_EQ(ringplay_keytone(on_start, on_end), 1);
    ASSERT_TRUE(wait_log("end 0"));
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 1", "end 1", "start 0", "end 0"}));
    // The key tone's 2750 bytes in one write: one frame and the padded rest.
    auto pcm = played(8000);
    ASSERT_EQ(pcm.size(), 4096u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + KEYTONE_SIZE, dbl().pack.begin() + KEYTONE_OFFSET));
    EXPECT_TRUE(std::all_of(pcm.begin() + KEYTONE_SIZE, pcm.end(), [](uint8_t b) { return b == 0; }));
}

// Inside an end callback the player still counts as playing; whether another request waits
// tells the callback if a tone follows (a key tone's end switches the amplifier off by it).
TEST_F(RingplayTest, EndCallbackSeesWhetherAnotherRequestWaits)
{
    static std::atomic<int> waiting_at_end{-1}, playing_at_end{-1};
    auto on_end_state = [](int index) {
        waiting_at_end = ringplay_request_waiting();
        playing_at_end = ringplay_is_playing();
        on_end(index);
    };
    EXPECT_EQ(ringplay_keytone(on_start, on_end_state), 1);
    ASSERT_TRUE(wait_log("end 0"));
    EXPECT_EQ(waiting_at_end, 0);
    EXPECT_EQ(playing_at_end, 1);
    idle();

    // A ring cut short by a key tone: the key tone waits while the ring's end runs.
    ringplay_start(1, 100, on_start, on_end_state, 1, 1);
    ASSERT_TRUE(wait_log("start 1"));
    EXPECT_EQ(ringplay_keytone(on_start, on_end), 1);
    ASSERT_TRUE(wait_log("end 1"));
    EXPECT_EQ(waiting_at_end, 1);
    ASSERT_TRUE(wait_log("end 0"));
}

TEST_F(RingplayTest, KeyToneWithoutPackPlaysNothing)
{
    struct row_t {
        const char *name;
        bool loaded;
        uint32_t offset, size;
    } rows[] = {
        {"no pack yet", false, KEYTONE_OFFSET, KEYTONE_SIZE},
        {"item past the pack's end", true, KEYTONE_OFFSET + 100, KEYTONE_SIZE},
        {"offset past the end", true, 0xFFFFFF00u, 0x200},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> g(calls().lock);
            calls().log.clear();
        }
        dbl().pack_loaded = r.loaded;
        rom_img_dsc_t key{'L', 0, 0, r.offset, r.size};
        ringplay_keytone_src_set(&key);
        board_audio_out_clear();
        ringplay_keytone(on_start, on_end);
        ASSERT_TRUE(wait_log("end 0"));
        EXPECT_TRUE(played(8000).empty());
    }
}

TEST_F(RingplayTest, RequestsOutsideTheListsAreDropped)
{
    dbl().sd_rings = {"mine.mp3"};
    ringplay_start(24, 100, on_start, on_end, 0, 1);
    ringplay_start(-1, 100, on_start, on_end, 0, 1);
    ringplay_start_sd(1, 100, on_start, on_end, 0, 1);
    advance_until([] { return false; }, 300, 10);
    EXPECT_TRUE(log_copy().empty());
    EXPECT_TRUE(board_audio_out_report().frame_lens.empty());
    // Disabled requests are refused at the post.
    ringplay_disable_set(1);
    EXPECT_EQ(ringplay_post(13, 100, on_start, on_end, 0), 0);
    EXPECT_EQ(ringplay_keytone(on_start, on_end), 0);
    ringplay_disable_set(0);
}

// The SD choice goes with each request: an SD request followed at once by a built-in one
// that is dropped still plays the SD file.
TEST_F(RingplayTest, SdChoiceTravelsWithTheRequest)
{
    board_mkdirs("/mnt/tf/ring");
    std::filesystem::copy_file(board_path("/app/app/rings/unlock.mp3"), board_path("/mnt/tf/ring/mine.mp3"));
    dbl().sd_rings = {"mine.mp3"};
    ringplay_start_sd(0, 100, on_start, on_end, 0, 1);
    ringplay_start(24, 100, on_start, on_end, 0, 1);
    ASSERT_TRUE(wait_log("end 0"));
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 0", "end 0"}));
    EXPECT_TRUE(played(8000).empty());  // not the key tone of row 0
    EXPECT_GT(played(16000).size(), 20000u);
    // The user-ring setting picks the list at the post.
    user_data_get()->user_ring_enable = 1;
    board_audio_out_clear();
    ringplay_start_user(0, 100, on_start, on_end, 0, 1);
    user_data_get()->user_ring_enable = 0;
    ASSERT_TRUE(wait_log("end 0", 2));
    EXPECT_TRUE(played(8000).empty());
    EXPECT_GT(played(16000).size(), 20000u);
}

TEST_F(RingplayTest, MissingFilePlaysNothingButCallsBack)
{
    std::filesystem::remove(board_path("/app/app/rings/alarm.mp3"));
    ringplay_start(14, 100, on_start, on_end, 0, 1);
    ASSERT_TRUE(wait_log("end 14"));
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 14", "end 14"}));
    EXPECT_TRUE(played(16000).empty());
}

// A repeating ring whose file is missing tries it again on every loop, each try printing its
// failure, until it is stopped; the end callback still comes once.
TEST_F(RingplayTest, RepeatOfAMissingFileTriesItOnEveryLoop)
{
    std::filesystem::remove(board_path("/app/app/rings/alarm.mp3"));
    std::string out_path = board_path("/tmp/ringplay_stdout.txt");
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE *out = fopen(out_path.c_str(), "w");
    ASSERT_TRUE(out && saved >= 0);
    dup2(fileno(out), STDOUT_FILENO);
    const std::string fail_line = "open /app/app/rings/alarm.mp3 failed \n";
    auto tries = [&] {
        fflush(stdout);
        std::ifstream in(out_path);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        size_t n = 0;
        for (size_t pos = all.find(fail_line); pos != std::string::npos; pos = all.find(fail_line, pos + 1))
            n++;
        return n;
    };
    ringplay_start(14, 100, on_start, on_end, 1, 1);
    bool tried_again = advance_until([&] { return tries() >= 3; }, 60000, 10);
    ringplay_stop_on_clock();
    bool ended = wait_log("end 14");
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(out);
    EXPECT_TRUE(tried_again);
    ASSERT_TRUE(ended);
    EXPECT_EQ(log_copy(), (std::vector<std::string>{"start 14", "end 14"}));
    EXPECT_TRUE(played(16000).empty());
}

// A stop that finds the player still busy after its 500 tries says so, on a line it does not end.
TEST_F(RingplayTest, StopThatTimesOutSaysSo)
{
    static std::atomic<bool> hold;
    hold = true;
    ringplay_start(
        13, 100,
        [](int index) {
            on_start(index);
            while (hold)  // the start of the tone is held up until the stop gave up
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        on_end, 0, 1);
    ASSERT_TRUE(wait_log("start 13"));
    testing::internal::CaptureStdout();
    ringplay_stop_on_clock();
    std::string out = testing::internal::GetCapturedStdout();
    hold = false;
    EXPECT_EQ(out, "closing ringplay  timeout ");
    ASSERT_TRUE(wait_log("end 13"));
}

// Before the player is started: a fresh process, on the board alone.
using RingplayFresh = BoardTest;

// A request that cannot be sent says so with the body size the line gives, and the post fails.
TEST_F(RingplayFresh, PostThatCannotBeSentSaysSoAndFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            int r = ringplay_post(1, 100, on_start, on_end, 0);
            fflush(stdout);
            _exit(r);
        },
        ::testing::ExitedWithCode(0), "send ringplay queue fail \\(-1\\) send size:24 --- Invalid argument\n$");
}

// What a previous run left is gone before the player starts: a request posted as soon as the
// player is started is played, even when the player's thread reads the queue only after it.
TEST_F(RingplayFresh, RequestPostedRightAfterTheStartIsPlayed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            manual_clock(false);
            audio_output_init();
            {
                std::lock_guard<std::mutex> g(first_read_hold().lock);
                first_read_hold().armed = true;
                first_read_hold().owner = pthread_self();
            }
            ringplay_init();
            ringplay_start(1, 100, on_start, on_end, 0, 1);  // no such file: the callbacks alone
            {
                std::lock_guard<std::mutex> g(first_read_hold().lock);
                first_read_hold().released = true;
            }
            first_read_hold().cv.notify_all();
            bool ended = advance_until([] { return count_of("end 1") >= 1; }, 60000, 10);
            board_ipc_release();
            _exit(ended && count_of("start 1") == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The player drops what a previous run left, says once that it runs, without a line end, and
// waits for requests.
TEST_F(RingplayFresh, TaskSaysItRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(thread_start_output_exit([] { ringplay_init(); }), ::testing::ExitedWithCode(0),
                "\\*\\*\\*\\*\\* ringplay task create success ! \\*\\*\\*\\*\\*\\[asleep\\]$");
}

}  // namespace
