// Bounded waits of the GUI thread inside the device modules: each step of such a wait feeds the
// watchdog, as its deliberate waits do, so a wait of a second begun late in the feed period does
// not end the unit. The test thread is the watched thread; the watchdog's passes are counted
// on the board clock, one per millisecond it moves (the tick thread's pace).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "audio.h"
#include "board/board_media.h"
#include "file_writer.h"
#include "media_codec.h"
#include "user_data.h"
#include "watchdog.h"
#include "wifi.h"

namespace {

// The tick thread's passes as the clock moves: the most unfed passes seen.
struct tick_count_t {
    std::atomic<bool> on{false};
    std::atomic<uint64_t> last_ms{0};
    std::atomic<int32_t> peak{0};
};

tick_count_t &ticks()
{
    static tick_count_t t;
    return t;
}

void tick_on_step(void)
{
    tick_count_t &t = ticks();
    if (!t.on)
        return;
    uint64_t now = board_mono_ms();
    for (uint64_t ms = t.last_ms.exchange(now); ms < now; ms++)
        t.peak = std::max(t.peak.load(), watch_dog_count_inc() + 1);
}

class GuiThreadWaits : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);  // the waits of this one thread move the clock
        board_clock_step_listen(tick_on_step);
        watch_dog_start();  // the test thread is the GUI thread
    }
    void TearDown() override
    {
        ticks().on = false;
        BoardTest::TearDown();
    }
    // The most passes the watchdog counted unfed while wait() ran, and how long it took.
    static int32_t unfed_passes(const std::function<void()> &wait, uint64_t *took_ms)
    {
        tick_count_t &t = ticks();
        watch_dog_feed();
        t.peak = 0;
        t.last_ms = board_mono_ms();
        uint64_t start = board_mono_ms();
        t.on = true;
        wait();
        t.on = false;
        *took_ms = board_mono_ms() - start;
        return t.peak;
    }
};

struct gui_wait_case_t {
    const char *name;
    std::function<void()> setup, wait;
};

TEST_F(GuiThreadWaits, EachStepFeedsTheWatchdog)
{
    const gui_wait_case_t cases[] = {
        // A screen's speaker reset while a talk filled the queue with two seconds of sound.
        {"speaker reset behind a full queue",
         [] {
             audio_output_device_reset(1, 8000);
             std::vector<uint8_t> pcm(AUDIO_OUT_FRAME, 0x10);
             for (int i = 0; i < BOARD_AUDIO_OUT_QUEUE / AUDIO_OUT_FRAME; i++)
                 audio_output_write(pcm.data(), int(pcm.size()));
         },
         [] { audio_output_device_reset(1, 8000); }},
        // A thumbnail's picture handed over before the decoder opened (its thread never does).
        {"JPEG decoder that never opens", [] { jpeg_decode_start(nullptr); },
         [] {
             static const uint8_t jpeg[4] = {0xff, 0xd8, 0xff, 0xd9};
             EXPECT_EQ(jpeg_decode_put(jpeg, sizeof jpeg), 0);
         }},
    };
    for (const gui_wait_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        uint64_t took = 0;
        int32_t unfed = unfed_passes(c.wait, &took);
        EXPECT_GE(took, 900u);  // a wait of its whole bound
        EXPECT_LT(unfed, 100);
    }
}

// A tone written back to back (the ring's decoder) while a screen sets the volume: the writer
// waits for room in the speaker's queue, the screen's call does not wait for the writer.
TEST_F(GuiThreadWaits, SpeakerCallWaitsForNoWriterOfAFullQueue)
{
    manual_clock(false);  // moved by a thread of its own: the writer and the test both wait
    audio_output_device_reset(1, 8000);
    constexpr int PIECES = 3 * BOARD_AUDIO_OUT_QUEUE / AUDIO_OUT_FRAME;  // six seconds of sound
    std::atomic<bool> written{false}, stop{false};
    std::thread writer([&written] {
        std::vector<uint8_t> pcm(AUDIO_OUT_FRAME, 0x10);
        for (int i = 0; i < PIECES; i++)
            audio_output_write(pcm.data(), int(pcm.size()));
        written = true;
    });
    // The clock stands while the screen's call runs: a call that waits for the writer only
    // comes back once the clock moves on after a second of real time (a bound against a hang).
    std::atomic<bool> calling{false};
    std::thread stepper([&stop, &calling] {
        auto called = std::chrono::steady_clock::now();
        while (!stop) {
            if (!calling)
                called = std::chrono::steady_clock::now();
            else if (std::chrono::steady_clock::now() - called < std::chrono::seconds(1)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            board_clock_advance_ms(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // The writer waits for room once the queue is full.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (audio_output_buffered_get() < BOARD_AUDIO_OUT_QUEUE - 2 * AUDIO_OUT_FRAME &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t took = 0;
    calling = true;
    int32_t unfed = unfed_passes([] { audio_output_volume_set(50); }, &took);
    calling = false;
    EXPECT_FALSE(written.load());  // the tone still had seconds to go
    EXPECT_EQ(took, 0u);
    EXPECT_LT(unfed, 100);
    writer.join();
    stop = true;
    stepper.join();
    audio_output_volume_set(100);
}

// The medium's flushes ("sync", "fsync") made as slow as a busy disk's: one on the test thread,
// the GUI thread, takes FLUSH_MS of the board clock; one on any other thread is held until the
// case has looked at the watchdog (it would move the clock while the case counts).
class FlushProbe {
public:
    static constexpr uint32_t FLUSH_MS = 2000;  // past the watchdog's time-out

    FlushProbe()
    {
        for (const char *name : {"sync", "fsync"}) {
            board_cmd_handler_t real = board_cmd_handler(name);
            saved_.emplace_back(name, real);
            board_cmd_register(name, [this, real](const std::vector<std::string> &argv) {
                flush(std::this_thread::get_id() == gui_);
                return real(argv);
            });
        }
    }
    ~FlushProbe()
    {
        release();
        for (auto &[name, real] : saved_)
            board_cmd_register(name, real);
    }
    // Lets the held flushes go.
    void release()
    {
        std::lock_guard<std::mutex> g(lock_);
        held_ = false;
        moved_.notify_all();
    }
    void hold()
    {
        std::lock_guard<std::mutex> g(lock_);
        held_ = true;
        off_gui_ = 0;
    }
    int off_gui(void)
    {
        std::lock_guard<std::mutex> g(lock_);
        return off_gui_;
    }

private:
    void flush(bool on_gui)
    {
        if (on_gui) {
            board_sleep_ms(FLUSH_MS);
            return;
        }
        std::unique_lock<std::mutex> g(lock_);
        off_gui_++;
        // A real-time bound against a hang only.
        moved_.wait_for(g, std::chrono::seconds(60), [this] { return !held_; });
    }

    std::thread::id gui_ = std::this_thread::get_id();
    std::mutex lock_;  // held_, off_gui_
    std::condition_variable moved_;
    bool held_ = true;
    int off_gui_ = 0;
    std::vector<std::pair<std::string, board_cmd_handler_t>> saved_;
};

// What a screen writes and then flushes to the medium: the Wi-Fi network joined, the factory
// reset's defaults. The flush is the durable writer's wait; the screen's
// call comes back at once, and file_writer_sync() still finds the flush done.
TEST_F(GuiThreadWaits, ScreensHandTheirFlushesToTheWriter)
{
    const gui_wait_case_t cases[] = {
        {"Wi-Fi network joined",
         [] { ASSERT_EQ(board_write_file("/tmp/wpa_supplicant.conf", "network={\n}\n", 0600), 0); },
         [] { EXPECT_EQ(wifi_conf_commit(), 1); }},
        {"Wi-Fi defaults written", [] {}, [] { EXPECT_EQ(wifi_conf_default_write(), 1); }},
        {"settings reset", [] {}, [] { user_data_reset(); }},
    };
    FlushProbe probe;
    for (const gui_wait_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        probe.hold();
        c.setup();
        uint64_t took = 0;
        int32_t unfed = unfed_passes(c.wait, &took);
        EXPECT_LT(took, FlushProbe::FLUSH_MS);
        EXPECT_LT(unfed, 100);
        probe.release();
        EXPECT_EQ(file_writer_sync(), 1);
        EXPECT_GE(probe.off_gui(), 1);  // flushed all the same
    }
}

}  // namespace
