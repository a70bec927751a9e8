// The system timer on the manual board clock.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "log_capture.h"
#include "malloc_hold.h"
#include "sys_timer.h"
#include "uni_time.h"

namespace {

struct fires_t {
    std::mutex lock;
    std::vector<uint64_t> at;  // board time of each firing
    void add()
    {
        std::lock_guard<std::mutex> g(lock);
        at.push_back(board_mono_ms());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return at.size();
    }
};

void record(uint16_t, void *arg)
{
    static_cast<fires_t *>(arg)->add();
}

void delete_self(uint16_t id, void *arg)
{
    static_cast<fires_t *>(arg)->add();
    sys_delete_timer(id);
}

void nothing(uint16_t, void *) {}

class TimerTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
        LogCapture::start();
        uni_time_setup();
        ASSERT_EQ(system_timer_init(), OPRT_OK);
        // The timer thread is asleep on the board clock before each case steps it.
        ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
    }
    void TearDown() override
    {
        for (uint16_t id : ids_)
            sys_delete_timer(id);
        BoardTest::TearDown();
    }
    uint16_t add(TIMER_CB cb, void *arg)
    {
        uint16_t id = 0;
        EXPECT_EQ(sys_add_timer(cb, arg, &id), OPRT_OK);
        ids_.push_back(id);
        return id;
    }
    // Steps the board clock one millisecond at a time, letting the timer thread finish each
    // pass before the next step.
    void step(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; i++) {
            board_clock_advance_ms(1);
            ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
        }
    }
    std::vector<uint16_t> ids_;
};

}  // namespace

// Runs first in this program: the service does not exist yet.
TEST(TimerBeforeInit, EveryOperationFails)
{
    LogCapture::start();
    uint16_t id = 0;
    // Each operation answers and logs "system timer has not been inited" (Err) once.
    struct {
        const char *op;
        int (*call)(uint16_t *id);
        int want;
    } rows[] = {
        {"add", [](uint16_t *id) { return sys_add_timer(nothing, nullptr, id); }, OPRT_COM_ERROR},
        {"start", [](uint16_t *) { return sys_start_timer(1, 100, 0); }, OPRT_COM_ERROR},
        {"stop", [](uint16_t *) { return sys_stop_timer(1); }, OPRT_COM_ERROR},
        {"trigger", [](uint16_t *) { return sys_trigger_timer(1); }, OPRT_COM_ERROR},
        {"delete", [](uint16_t *) { return sys_delete_timer(1); }, OPRT_COM_ERROR},
        {"is run", [](uint16_t *) { return IsThisSysTimerRun(1); }, 0},
        {"release", [](uint16_t *) { return system_timer_release(); }, OPRT_COM_ERROR},
    };
    for (const auto &r : rows) {
        LogCapture::clear();
        EXPECT_EQ(r.call(&id), r.want) << r.op;
        EXPECT_EQ(LogCapture::count("system timer has not been inited"), 1) << r.op;
        EXPECT_GE(LogCapture::find(" VAMO Err][sys_timer.cpp:"), 0) << r.op;
    }
}

TEST_F(TimerTest, IdsFollowTheLastTimer)
{
    EXPECT_EQ(system_timer_init(), OPRT_OK);
    EXPECT_GE(LogCapture::find("system timer has been inited"), 0);
    uint16_t a = add(nothing, nullptr), b = add(nothing, nullptr), c = add(nothing, nullptr);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(sys_delete_timer(3), OPRT_OK);
    EXPECT_EQ(add(nothing, nullptr), 3);
    EXPECT_EQ(sys_delete_timer(2), OPRT_OK);
    EXPECT_EQ(add(nothing, nullptr), 4);
    EXPECT_EQ(sys_delete_timer(2), OPRT_TIMER_NOT_FOUND);
    EXPECT_EQ(sys_stop_timer(77), OPRT_TIMER_NOT_FOUND);
    EXPECT_GE(LogCapture::find("Stop Timer Fails 77 ret:-402"), 0);
    EXPECT_EQ(sys_start_timer(0, 10, 0), OPRT_INVALID_PARM);
    EXPECT_EQ(sys_add_timer(nullptr, nullptr, &a), OPRT_INVALID_PARM);
    EXPECT_GE(LogCapture::find("add timer fails, invild input"), 0);
    EXPECT_EQ(sys_add_timer(nothing, nullptr, nullptr), OPRT_INVALID_PARM);
}

TEST_F(TimerTest, IdsKeepWorkingAfter65535Additions)
{
    // A rolling window of live timers: every addition gets an id not in use, never 0, also
    // after the ids have passed 65535.
    std::deque<uint16_t> live;
    std::set<uint16_t> in_use;
    for (int i = 0; i < 70000; i++) {
        uint16_t id = 0;
        ASSERT_EQ(sys_add_timer(nothing, nullptr, &id), OPRT_OK) << i;
        ASSERT_NE(id, 0);
        ASSERT_TRUE(in_use.insert(id).second) << "id " << id << " handed out twice";
        live.push_back(id);
        if (live.size() > 3) {
            ASSERT_EQ(sys_delete_timer(live.front()), OPRT_OK);
            in_use.erase(live.front());
            live.pop_front();
        }
    }
    for (uint16_t id : live)
        EXPECT_EQ(sys_delete_timer(id), OPRT_OK);

    // The list itself refuses an id in use.
    SYS_TIMER_QUE_S *que = nullptr;
    ASSERT_EQ(sys_timer_que_create(&que), OPRT_OK);
    EXPECT_EQ(sys_timer_que_add(que, 5, nothing, nullptr), OPRT_OK);
    EXPECT_EQ(sys_timer_que_add(que, 5, nothing, nullptr), OPRT_TIMER_ID_IN_USE);
    EXPECT_EQ(sys_timer_que_add(que, 0, nothing, nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(sys_timer_que_add(que, 65535, nothing, nullptr), OPRT_OK);
    uint16_t next = 9;
    EXPECT_EQ(sys_timer_next_id(que, &next), OPRT_OK);
    EXPECT_EQ(next, 0);  // 65535 + 1 wraps to the invalid id
    EXPECT_EQ(sys_timer_idle_id(que, &next), OPRT_OK);
    EXPECT_EQ(next, 1);  // a new timer takes the lowest free id
    EXPECT_EQ(sys_timer_que_count(que), 2);
    EXPECT_EQ(ReleaseTimerQue(que), OPRT_OK);
}

// Two threads add a timer at the same moment: one is held inside its addition (where it
// allocates its timer) while the other adds one whole. Each gets its timer, under an id of its
// own.
TEST_F(TimerTest, TimersAddedAtOnceGetIdsOfTheirOwn)
{
    add(nothing, nullptr);  // the list is not empty: the ids follow its last timer
    int held_ret = -1;
    uint16_t held_id = 0;
    MallocHold hold(int(sizeof(SYS_TIMER_NODE_S)), [&] { held_ret = sys_add_timer(nothing, nullptr, &held_id); });
    ASSERT_TRUE(hold.held());
    uint16_t other = add(nothing, nullptr);
    hold.finish();
    ASSERT_EQ(held_ret, OPRT_OK);
    ids_.push_back(held_id);
    EXPECT_NE(held_id, other);
    for (uint16_t id : {held_id, other})
        EXPECT_EQ(sys_start_timer(id, 1000, 0), OPRT_OK) << id;
}

TEST_F(TimerTest, OneShotOf1500MsFiresOnceInItsWindow)
{
    fires_t f;
    uint16_t id = add(record, &f);
    uint64_t t0 = board_mono_ms();
    ASSERT_EQ(sys_start_timer(id, 1500, 0), OPRT_OK);
    EXPECT_EQ(IsThisSysTimerRun(id), 1);
    step(1499);
    EXPECT_EQ(f.count(), 0u);
    step(30);
    ASSERT_EQ(f.count(), 1u);
    EXPECT_GE(f.at[0], t0 + 1500);
    EXPECT_LT(f.at[0], t0 + 1510);
    EXPECT_EQ(IsThisSysTimerRun(id), 0);
    step(1600);
    EXPECT_EQ(f.count(), 1u);
    // A one-shot timer stays in the list and can be started again.
    ASSERT_EQ(sys_start_timer(id, 0, 0), OPRT_OK);
    step(1510);
    EXPECT_EQ(f.count(), 2u);
}

TEST_F(TimerTest, CyclicTimerStopAndRestart)
{
    fires_t f;
    uint16_t id = add(record, &f);
    uint64_t t0 = board_mono_ms();
    ASSERT_EQ(sys_start_timer(id, 1000, 1), OPRT_OK);
    step(3050);
    ASSERT_EQ(f.count(), 3u);
    uint64_t prev = t0;
    for (uint64_t at : f.at) {
        EXPECT_GE(at - prev, 1000u);  // the period counts from the firing: interval + pass delay
        EXPECT_LT(at - prev, 1010u);
        prev = at;
    }
    EXPECT_EQ(sys_stop_timer(id), OPRT_OK);
    step(2500);
    EXPECT_EQ(f.count(), 3u);
    ASSERT_EQ(sys_start_timer(id, 0, 1), OPRT_OK);  // the stored interval
    step(2050);
    EXPECT_EQ(f.count(), 5u);
}

TEST_F(TimerTest, ZeroIntervalsAndTrigger)
{
    fires_t f, g, h;
    uint16_t a = add(record, &f);
    ASSERT_EQ(sys_start_timer(a, 0, 0), OPRT_OK);  // never started: due at once
    step(10);
    EXPECT_EQ(f.count(), 1u);

    // A cyclic timer of 0 ms fires once per pass; the pass ends.
    uint16_t b = add(record, &g);
    ASSERT_EQ(sys_start_timer(b, 0, 1), OPRT_OK);
    step(40);
    EXPECT_GE(g.count(), 3u);
    EXPECT_LE(g.count(), 5u);
    sys_stop_timer(b);

    uint16_t c = add(record, &h);
    ASSERT_EQ(sys_start_timer(c, 60000, 0), OPRT_OK);
    EXPECT_EQ(sys_trigger_timer(c), OPRT_OK);
    step(10);
    EXPECT_EQ(h.count(), 1u);
    EXPECT_EQ(sys_trigger_timer(c), OPRT_OK);  // stopped: stays stopped
    step(20);
    EXPECT_EQ(h.count(), 1u);
}

TEST_F(TimerTest, CallbackDeletesItsOwnTimer)
{
    fires_t f;
    uint16_t id = 0;
    ASSERT_EQ(sys_add_timer(delete_self, &f, &id), OPRT_OK);
    ASSERT_EQ(sys_start_timer(id, 100, 1), OPRT_OK);
    step(350);
    EXPECT_EQ(f.count(), 1u);
    EXPECT_EQ(sys_stop_timer(id), OPRT_TIMER_NOT_FOUND);
}

TEST_F(TimerTest, ReleaseWaitsForTheThread)
{
    std::atomic<int> ret{1};
    std::thread releaser([&] { ret = system_timer_release(); });
    // The thread leaves its loop after its current 10 ms sleep.
    while (ret.load() == 1) {
        board_clock_advance_ms(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    releaser.join();
    EXPECT_EQ(ret.load(), OPRT_OK);
    EXPECT_GE(LogCapture::find("system timer process exit."), 0);
    EXPECT_GE(LogCapture::find("ReleaseTimerQue Success"), 0);
    uint16_t id;
    EXPECT_EQ(sys_add_timer(nothing, nullptr, &id), OPRT_COM_ERROR);
    ids_.clear();
    // Its function returned, the old thread lingers one poll of board time before it ends. It
    // must be gone before the new one is stepped: its sleep would pass for the new thread's.
    const std::string finished = std::string("Thread:") + SYS_TIMER_NAME + " Exec Finish";
    for (int i = 0; i < 100 && LogCapture::find(finished) < 0; i++) {
        board_clock_advance_ms(10);
        LogCapture::wait_for(finished, 100);
    }
    ASSERT_GE(LogCapture::find(finished), 0);
    // The service starts again.
    ASSERT_EQ(system_timer_init(), OPRT_OK);
    fires_t f;
    id = add(record, &f);
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
    ASSERT_EQ(sys_start_timer(id, 50, 0), OPRT_OK);
    step(49);
    EXPECT_EQ(f.count(), 0u);
    step(SYS_TIMER_PASS_MS + 1);  // the thread's next pass after the time
    EXPECT_EQ(f.count(), 1u);
}
