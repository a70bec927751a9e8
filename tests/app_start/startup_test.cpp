// Start-up and supervision: the build date, the companion process check, the watchdog and the
// tick thread, and the clock-drift correction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "layout_logo.h"
#include "lvgl.h"
#include "startup.h"
#include "watchdog.h"

namespace {

struct date_case_t {
    const char *in;
    const char *out;
};

TEST(ReleaseDate, BuildDateTurnsIntoDayMonthYear)
{
    const date_case_t cases[] = {
        {"Mar 16 2026", "16.03.2026"},
        {"Mar  6 2026", "06.03.2026"},  // blank-padded day
        {"Xyz 16 2026", "16.Xyz.2026"}, // a month outside the table stays
        {"Jan 01 2000", "01.01.2000"},
        {"Dec 31 1999", "31.12.1999"},
        {"Sep", ".09."}, // cut short: nothing read past the end
    };
    for (const auto &c : cases) {
        char out[RELEASE_DATE_SIZE];
        std::memset(out, 'x', sizeof out);
        date_to_ddmmyyyy(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// The diagnostics as they stand, none of them ending its line.
TEST(ReleaseDate, UpdateFillsTheSharedBuffer)
{
    testing::internal::CaptureStdout();
    _release_date_update();
    std::string out = testing::internal::GetCapturedStdout();
    std::string d(release_date);
    EXPECT_EQ(out, "------------------------------------date:" + d + "------------------------------------formatted_date:" +
                       d + "------------------------------------RELEASE_DATE:" + d);
    ASSERT_EQ(std::strlen(release_date), 10u);
    EXPECT_EQ(release_date[2], '.');
    EXPECT_EQ(release_date[5], '.');
}

class DaemonClientCheck : public BoardTest {};

TEST_F(DaemonClientCheck, StartsOneUnlessExactlyOneRuns)
{
    struct {
        int running;
        bool killed, started;
        const char *line;
    } cases[] = {{0, false, true, "start runing daemon_client processes."},
                 {1, false, false, "daemon_client processes are running."},
                 {3, true, true, "start runing daemon_client processes."}};
    for (const auto &c : cases) {
        board_daemon_client_set(c.running);
        board_cmd_log_clear();
        testing::internal::CaptureStdout();
        daemon_client_check();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        std::string log;
        for (const auto &l : board_cmd_log())
            log += l + "\n";
        EXPECT_EQ(board_daemon_client_count(), 1) << c.running;
        EXPECT_NE(log.find("ps aux"), std::string::npos) << log;
        EXPECT_EQ(log.find("killall daemon_client") != std::string::npos, c.killed) << log;
        EXPECT_EQ(log.find("daemon_client &") != std::string::npos, c.started) << log;
    }
}

// The watchdog state is process-wide and is never disarmed again, so the armed cases run in
// child processes.
TEST(WatchDog, DisarmedCounterNeverAdvances)
{
    ASSERT_FALSE(watch_dog_armed());
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(watch_dog_count_inc(), 0);
}

void tick_thread_start(void)
{
    pthread_t t;
    pthread_create(&t, nullptr, tick_watchdog_task, nullptr);
    pthread_detach(t);
}

// One pass of the tick thread: it sleeps 1 ms on the board clock, then counts.
void tick_pass(void)
{
    board_clock_wait_sleepers(1, 60000);
    board_clock_advance_ms(1);
}

constexpr int MONITOR_FIRST_QUEUE_PROJ = 77;

// The queue a child said it made ("queue <id> <key>") no longer exists on the host. (Left
// behind, it goes at the next start of a board.)
bool queue_said_gone(const std::string &said)
{
    int id = -1;
    long key = 0;
    size_t at = said.find("queue ");
    if (at == std::string::npos || std::sscanf(said.c_str() + at, "queue %d %ld", &id, &key) != 2 || id < 0)
        return false;
    struct msqid_ds ds {};
    return msgctl(id, IPC_STAT, &ds) != 0 || long(ds.msg_perm.__key) != key;
}

class WatchDogDeath : public BoardTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        BoardTest::SetUp();
    }
};

TEST_F(WatchDogDeath, ArmedCounterCountsAndFeedClears)
{
    EXPECT_EXIT(
        {
            watch_dog_start();
            for (int i = 0; i < 10; i++)
                if (watch_dog_count_inc() != i)
                    _exit(1);
            watch_dog_feed();
            _exit(watch_dog_count_inc() == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WatchDogDeath, StalledGuiLoopEndsTheProcess)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            manual_clock();
            // The process ends without running exit handlers: they would destroy the board's
            // state while the other threads still use it.
            atexit([] { fprintf(stderr, "exit handlers ran\n"); });
            // Nor does it leave its message queues on the host.
            fprintf(stderr, "queue %d %ld\n", board_msg_queue(MONITOR_FIRST_QUEUE_PROJ),
                    long(board_ipc_key(MONITOR_FIRST_QUEUE_PROJ)));
            watch_dog_start();
            tick_thread_start();
            // 1500 passes without a feed are allowed; the one after ends the process.
            for (int pass = 0; pass < 1500; pass++)
                tick_pass();
            board_clock_wait_sleepers(1, 60000);
            fprintf(stderr, "still alive after 1500 passes\n");
            for (;;)
                tick_pass();
        },
        ::testing::ExitedWithCode(255),
        ::testing::AllOf(::testing::ContainsRegex("still alive after 1500 passes.*Watch dog timeout\n$"),
                         ::testing::Not(::testing::HasSubstr("exit handlers ran")), ::testing::Truly(queue_said_gone)));
}

TEST_F(WatchDogDeath, FeedOnTimeKeepsTheProcess)
{
    EXPECT_EXIT(
        {
            manual_clock();
            watch_dog_start();
            tick_thread_start();
            for (int pass = 0; pass < 6000; pass++) {
                if (pass % 1000 == 0)
                    watch_dog_feed_task(nullptr);
                tick_pass();
            }
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

// The GUI loop as the watchdog sees it, on the manual clock: its feed task runs once a second,
// then one pass of the loop stalls; a step of the stall is either one of the GUI thread's
// deliberate waits (a bus answer slot, a door-line pulse, a settle pause) or time the loop
// spends otherwise (a frame written, the switch and first draw of a screen).
struct stall_step_t {
    bool wait;
    uint32_t ms;
};

struct stall_case_t {
    const char *name;
    uint32_t start_ms;  // after the last feed; the next is due at 1000
    std::vector<stall_step_t> stall;
    bool stuck;         // the loop never comes back
    bool other_waits;   // meanwhile another thread makes deliberate waits of its own
};

constexpr uint32_t FEED_PERIOD_MS = WATCH_DOG_FEED_PERIOD_MS;

stall_step_t wait_ms(uint32_t ms) { return {true, ms}; }
stall_step_t busy_ms(uint32_t ms) { return {false, ms}; }

// The door-line pulses: four pulses of 100 ms, 100 ms apart.
std::vector<stall_step_t> line_pulses(void)
{
    std::vector<stall_step_t> s;
    for (int i = 0; i < 7; i++)
        s.push_back(wait_ms(100));
    return s;
}

std::vector<stall_step_t> concat(std::vector<std::vector<stall_step_t>> parts)
{
    std::vector<stall_step_t> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

[[noreturn]] void gui_loop_model(const stall_case_t &c)
{
    watch_dog_start();
    watch_dog_feed_task(nullptr);
    board_sleep_ms(FEED_PERIOD_MS);
    watch_dog_feed_task(nullptr);
    board_sleep_ms(c.start_ms);
    for (const stall_step_t &s : c.stall) {
        if (s.wait)
            watch_dog_wait_ms(s.ms);
        else
            board_sleep_ms(s.ms);
    }
    if (c.stuck)
        for (;;)
            board_sleep_ms(1);
    // Back in the loop: the overdue feed at once, then on time.
    for (int i = 0; i < 2; i++) {
        watch_dog_feed_task(nullptr);
        board_sleep_ms(FEED_PERIOD_MS);
    }
    fprintf(stderr, "the loop ran on\n");
    _exit(0);
}

[[noreturn]] void other_thread_waits(void)
{
    for (;;)
        watch_dog_wait_ms(100);
}

template <typename F>
void thread_start(F f)
{
    pthread_t t;
    auto *fp = new F(f);
    pthread_create(
        &t, nullptr,
        [](void *arg) -> void * {
            (*static_cast<F *>(arg))();
            return nullptr;
        },
        fp);
    pthread_detach(t);
}

TEST_F(WatchDogDeath, DeliberateWaitsOfTheGuiThreadAreNoStallButAStuckLoopStillEnds)
{
    const stall_case_t cases[] = {
        // The master's hang-up: CMD_DATA_RELEASE twice, 100 ms apart, each after the 300 ms
        // slot, then home drawn: about 712 ms from late in the feed period.
        {"hang-up releases 950 ms after a feed",
         950, {wait_ms(300), busy_ms(1), wait_ms(100), wait_ms(300), busy_ms(1), busy_ms(10)}, false, false},
        // A master with the door-power options switching doors for an extension: the old line's
        // close, the new line's pulses, the echo, its pause and the input's settle: 951 ms.
        {"door switch 750 ms after a feed", 750,
         concat({{wait_ms(100)}, line_pulses(), {busy_ms(1), wait_ms(50), wait_ms(100)}}), false, false},
        {"a stuck loop", 200, {wait_ms(300)}, true, false},
        // Waits of the cloud's command thread (its door-line pulses) do not hide it.
        {"a stuck loop while another thread waits", 200, {}, true, true},
    };
    for (const stall_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                manual_clock();
                tick_thread_start();
                thread_start([&c] { gui_loop_model(c); });
                int sleepers = 2;
                if (c.other_waits) {
                    thread_start([] { other_thread_waits(); });
                    sleepers++;
                }
                // One pass of the tick thread per step, once every thread has done its part.
                for (;;) {
                    board_clock_wait_sleepers(sleepers, 60000);
                    board_clock_advance_ms(1);
                }
            },
            ::testing::ExitedWithCode(c.stuck ? WATCH_DOG_EXIT_STATUS : 0),
            c.stuck ? "Watch dog timeout\n$" : "the loop ran on");
    }
}

TEST_F(WatchDogDeath, DisarmedTickThreadNeverEnds)
{
    EXPECT_EXIT(
        {
            manual_clock();
            tick_thread_start();
            for (int pass = 0; pass < 4000; pass++)
                tick_pass();
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(WatchDogDeath, TickThreadFeedsTheGuiClockByElapsedTime)
{
    EXPECT_EXIT(
        {
            manual_clock();
            uint32_t before = lv_tick_get();
            tick_thread_start();
            board_clock_wait_sleepers(1, 60000);
            // One long pass counts in full, not as 1 ms.
            board_clock_advance_ms(250);
            board_clock_wait_sleepers(1, 60000);
            uint32_t elapsed = lv_tick_get() - before;
            _exit(elapsed == 250 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The wall clock is set by hand, by the time sync and by the drift correction; the GUI clock
// counts time passed: a step of an hour back or forth moves it by nothing.
TEST_F(WatchDogDeath, WallClockStepLeavesTheGuiClockAlone)
{
    EXPECT_EXIT(
        {
            manual_clock();
            tick_thread_start();
            board_clock_wait_sleepers(1, 60000);
            uint32_t before = lv_tick_get();
            for (int64_t step : {-3600, 3600}) {
                board_wall_set(board_wall_sec() + step);
                board_clock_advance_ms(1);
                board_clock_wait_sleepers(1, 60000);
            }
            uint32_t elapsed = lv_tick_get() - before;
            fprintf(stderr, "elapsed %u\n", elapsed);
            _exit(elapsed == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class ClockDrift : public BoardTest {};

TEST_F(ClockDrift, MovesTheBoardClockBackThreeMilliseconds)
{
    manual_clock();
    struct {
        int64_t sec;
        int32_t usec;
        int64_t want_sec;
        int32_t want_usec;
    } cases[] = {
        {1000, 500000, 1000, 497000},
        {1000, 3001, 1000, 1},
        {1000, 3000, 1000, 0}, // exactly 3 ms: the whole second, not 999 s + 1000000 us
        {1000, 0, 999, 997000},
        {1000, 2999, 999, 999999},
    };
    for (const auto &c : cases) {
        board_wall_set_us(c.sec, c.usec);
        board_cmd_log_clear();
        clock_drift_correct_task(nullptr);
        int64_t sec;
        int32_t usec;
        board_wall_time(&sec, &usec);
        EXPECT_EQ(sec, c.want_sec) << c.sec << "." << c.usec;
        EXPECT_EQ(usec, c.want_usec) << c.sec << "." << c.usec;
        ASSERT_EQ(board_cmd_log().size(), 1u);
        EXPECT_EQ(board_cmd_log()[0], "hwclock -w");
        EXPECT_EQ(board_rtc_get(), c.want_sec);
    }
}

TEST_F(ClockDrift, HostClockIsNeverTouched)
{
    // Real mode: the board clock is the host's plus an offset of its own.
    int64_t b0;
    int32_t u0;
    for (int i = 0; i < 100; i++)
        clock_drift_correct_task(nullptr);
    board_wall_time(&b0, &u0);
    auto host = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    int64_t board = b0 * 1000000 + u0;
    // 100 corrections put the board 300 ms behind the host, which stays where it was.
    EXPECT_NEAR(double(host - board), 300000.0, 200000.0);
}

} // namespace
