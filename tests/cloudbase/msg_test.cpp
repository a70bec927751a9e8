// Modules, message queues, timer messages and reference-counted data.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "log_capture.h"
#include "malloc_hold.h"
#include "mem_pool.h"
#include "msg_queue.h"
#include "sys_timer.h"
#include "uni_system.h"
#include "uni_time.h"

namespace {

struct seen_t {
    std::mutex lock;
    std::vector<std::string> items;  // "id:data" or what a handler records
    std::vector<std::string> threads;
    void add(const std::string &s)
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> g(lock);
        items.push_back(s);
        threads.push_back(name);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(lock);
        return items.size();
    }
    std::string joined()
    {
        std::lock_guard<std::mutex> g(lock);
        std::string j;
        for (const auto &s : items)
            j += s + " ";
        return j;
    }
};

seen_t g_seen;
std::atomic<bool> g_gate{true};
std::atomic<int> g_in_handler{0};

void record_msg(MSG_ENTRY_S *m)
{
    g_seen.add(std::to_string(m->msgID) + ":" + (m->pMsgData ? static_cast<const char *>(m->pMsgData) : "-"));
}

void gated_msg(MSG_ENTRY_S *m)
{
    g_in_handler++;
    while (!g_gate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    record_msg(m);
    g_in_handler--;
}

void free_msg(MSG_ENTRY_S *m)
{
    record_msg(m);
    Free(m->pMsgData);
}

THRD_CREATE_PARAM_S g_param = {4096, 4, "cmmod"};

class MsgTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        uni_time_setup();
        std::lock_guard<std::mutex> g(g_seen.lock);
        g_seen.items.clear();
        g_seen.threads.clear();
        g_gate = true;
    }
};

}  // namespace

TEST_F(MsgTest, HandlersRunInTheModuleThreadInOrder)
{
    MSG_MODULE_S *mod = nullptr;
    ASSERT_EQ(module_create(&mod, nullptr, nullptr, &g_param), OPRT_OK);
    uint16_t a, b;
    ASSERT_EQ(module_get_free_msg_id(mod, &a), OPRT_OK);
    ASSERT_EQ(module_reg_msg_cb(mod, a, record_msg), OPRT_OK);
    ASSERT_EQ(module_get_free_msg_id(mod, &b), OPRT_OK);
    ASSERT_EQ(module_reg_msg_cb(mod, b, free_msg), OPRT_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    static char one[] = "one", two[] = "two";
    EXPECT_EQ(module_post_msg(mod, a, one, 4), OPRT_OK);
    char local[] = "copy";
    EXPECT_EQ(module_post_msg_copy(mod, b, local, sizeof(local)), OPRT_OK);
    local[0] = 'X';  // the handler sees the copy
    EXPECT_EQ(module_post_msg(mod, 3, two, 4), OPRT_OK);  // a free slot: dropped
    EXPECT_EQ(module_post_msg(mod, 4, two, 4), OPRT_OK);  // id = table size: dropped
    EXPECT_EQ(module_post_msg(mod, a, two, 4), OPRT_OK);
    ASSERT_TRUE(wait_until_true([] { return g_seen.size() == 3; }));
    EXPECT_EQ(g_seen.joined(), "0:one 1:copy 0:two ");
    for (const auto &t : g_seen.threads)
        EXPECT_EQ(t, "cmmod");
    EXPECT_EQ(module_post_msg(nullptr, a, one, 4), OPRT_INVALID_PARM);
    EXPECT_EQ(module_release(mod), OPRT_OK);
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:cmmod"), 0);
}

TEST_F(MsgTest, FreeIdsGrowTheTableFourAtATime)
{
    MSG_QUEUE_S *q = nullptr;
    ASSERT_EQ(CreateMsgQueAndInit(&q), OPRT_OK);
    uint16_t id = 99;
    ASSERT_EQ(MsgQueGetFreeId(q, &id), OPRT_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(q->cb_size, 4);
    for (uint16_t i = 0; i < 4; i++)
        ASSERT_EQ(MsgQueRegCb(q, i, record_msg), OPRT_OK);
    ASSERT_EQ(MsgQueGetFreeId(q, &id), OPRT_OK);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(q->cb_size, 8);
    ASSERT_EQ(MsgQueUnregCb(q, 1), OPRT_OK);
    ASSERT_EQ(MsgQueUnregCb(q, 3), OPRT_OK);
    ASSERT_EQ(MsgQueGetFreeId(q, &id), OPRT_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(MsgQueRegCb(q, 8, record_msg), OPRT_INVALID_PARM);
    EXPECT_EQ(MsgQueRegCb(q, 1, nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(MsgQueUnregCb(q, 8), OPRT_INVALID_PARM);

    QUEUE_MSG_S *node = nullptr;
    EXPECT_EQ(MsgQuePeekFirst(q, &node), OPRT_MSG_LIST_EMPTY);
    EXPECT_EQ(MsgQuePost(q, 5, nullptr, 0), OPRT_OK);
    EXPECT_EQ(MsgQuePost(q, 6, nullptr, 0), OPRT_OK);
    EXPECT_EQ(MsgQuePostUrgent(q, 7, nullptr, 0), OPRT_OK);
    uint32_t count = 0;
    EXPECT_EQ(MsgQueGetCount(q, &count), OPRT_OK);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(MsgQueWait(q, &node), OPRT_OK);
    EXPECT_EQ(node->msg.msgID, 7);
    EXPECT_EQ(MsgQueFindNode(q, 6, &node), OPRT_OK);
    EXPECT_EQ(MsgQueFindNode(q, 9, &node), OPRT_MSG_NOT_FOUND);
    EXPECT_EQ(MsgQueFreeNode(q, node), OPRT_OK);
    EXPECT_EQ(MsgQueGetCount(q, &count), OPRT_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(MsgQueRelease(q), OPRT_OK);  // no loop runs it: freed at once
    EXPECT_EQ(CreateMsgQueAndInit(nullptr), OPRT_INVALID_PARM);
    EXPECT_GE(LogCapture::find("create msg queue fails, invalid param"), 0);
}

// Two timer messages made at the same moment on one queue: one is held inside its making
// (where it allocates its record) while the other is made whole. Each takes a message id of its
// own, so that releasing one leaves the other's handler in place.
TEST_F(MsgTest, TimerMessagesMadeAtOnceTakeIdsOfTheirOwn)
{
    ASSERT_EQ(system_timer_init(), OPRT_OK);
    MSG_QUEUE_S *q = nullptr;
    ASSERT_EQ(CreateMsgQueAndInit(&q), OPRT_OK);
    uint16_t first = 0;
    ASSERT_EQ(MsgQueGetFreeId(q, &first), OPRT_OK);  // the table has room: no growth meanwhile
    TIMER_MSG_S *held = nullptr, *other = nullptr;
    int held_ret = -1;
    TM_MSG_CB idle = [](TIMER_MSG_S *) {};
    MallocHold hold(int(sizeof(TIMER_MSG_S)), [&] { held_ret = MsgQueCreateTmMsg(q, nullptr, idle, &held); });
    ASSERT_TRUE(hold.held());
    ASSERT_EQ(MsgQueCreateTmMsg(q, nullptr, idle, &other), OPRT_OK);
    hold.finish();
    ASSERT_EQ(held_ret, OPRT_OK);
    EXPECT_NE(held->msg_id, other->msg_id);
    EXPECT_NE(held->timer_id, other->timer_id);
    const uint16_t other_id = other->msg_id;
    ReleaseTmMsg(held);
    uint16_t free_id = 0;
    ASSERT_EQ(MsgQueGetFreeId(q, &free_id), OPRT_OK);
    EXPECT_NE(free_id, other_id) << "the other's handler went with the released one";
    ReleaseTmMsg(other);
    EXPECT_EQ(MsgQueRelease(q), OPRT_OK);
}

TEST_F(MsgTest, UrgentMessageGoesBeforeWaitingOnes)
{
    MSG_MODULE_S *mod = nullptr;
    ASSERT_EQ(module_create(&mod, nullptr, nullptr, &g_param), OPRT_OK);
    uint16_t id;
    module_get_free_msg_id(mod, &id);
    module_reg_msg_cb(mod, id, gated_msg);
    static char a[] = "a", b[] = "b", c[] = "c", d[] = "d", u[] = "u";
    g_gate = false;
    module_post_msg(mod, id, a, 2);
    ASSERT_TRUE(wait_until_true([] { return g_in_handler.load() == 1; }));
    module_post_msg(mod, id, b, 2);
    module_post_msg(mod, id, c, 2);
    module_post_msg(mod, id, d, 2);
    module_post_urgent_msg(mod, id, u, 2);
    g_gate = true;
    ASSERT_TRUE(wait_until_true([] { return g_seen.size() == 5; }));
    EXPECT_EQ(g_seen.joined(), "0:a 0:u 0:b 0:c 0:d ");
    module_release(mod);
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:cmmod"), 0);
}

TEST_F(MsgTest, ReleasingAnIdleModuleEndsItsLoopWithinOneCheck)
{
    manual_clock();
    MSG_MODULE_S *mod = nullptr;
    ASSERT_EQ(module_create(&mod, nullptr, nullptr, &g_param), OPRT_OK);
    ASSERT_GE(LogCapture::wait_for("Thread:cmmod Exec Start"), 0);
    std::atomic<bool> done{false};
    std::atomic<pid_t> releaser{0};
    std::thread t([&] {
        releaser = board_thread_self();
        module_release(mod);
        done = true;
    });
    // The release polls every 10 ms of board time; the loop has ended by its first check, so
    // one step of 10 ms at most lets it return. Each step waits until the releasing thread has
    // returned or sleeps in its poll, and the timer thread and the module thread (lingering
    // after its loop) sleep too; after a step, until the releasing thread has returned or
    // sleeps in its next poll.
    auto settled = [&] {
        pid_t r = releaser.load();
        return done.load() || (r != 0 && board_clock_thread_asleep(r));
    };
    int steps = 0;
    while (steps < 5 && wait_until_true(settled) && !done.load()) {
        if (!board_clock_wait_sleepers(3, 60000))
            break;
        board_clock_advance_ms(10);
        steps++;
    }
    EXPECT_TRUE(done.load());
    EXPECT_LE(steps, 1);
    while (!done.load()) {  // a release still polling ends as the clock moves on
        board_clock_advance_ms(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    // The module thread lingers after its loop, polling every 200 ms of board time beside the
    // timer thread: after a step it has polled once both sleep again, or it is on its way out.
    for (int i = 0; i < 3 && LogCapture::find("Final Free Thread:cmmod") < 0; i++) {
        board_clock_wait_sleepers(2, 60000);
        board_clock_advance_ms(200);
        wait_until_true([] {
            return LogCapture::find("Final Free Thread:cmmod") >= 0 || board_clock_wait_sleepers(2, 0);
        });
    }
    EXPECT_GE(LogCapture::find("Final Free Thread:cmmod"), 0);
}

TEST_F(MsgTest, ReleasingWhileAHandlerRunsNeverFreesTheQueueUnderIt)
{
    MSG_MODULE_S *mod = nullptr;
    ASSERT_EQ(module_create(&mod, nullptr, nullptr, &g_param), OPRT_OK);
    uint16_t id;
    module_get_free_msg_id(mod, &id);
    module_reg_msg_cb(mod, id, gated_msg);
    static char a[] = "a", b[] = "b";
    g_gate = false;
    module_post_msg(mod, id, a, 2);
    module_post_msg(mod, id, b, 2);
    ASSERT_TRUE(wait_until_true([] { return g_in_handler.load() == 1; }));
    // The release gives up waiting after its ten checks and leaves the queue to the loop.
    EXPECT_EQ(module_release(mod), OPRT_OK);
    EXPECT_EQ(g_in_handler.load(), 1);
    g_gate = true;  // the handler returns into a live queue; the loop then ends and frees it
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:cmmod"), 0);
    EXPECT_EQ(g_seen.joined(), "0:a ");  // the queued message was not run after the release
}

namespace {

struct slow_tm_t {
    std::mutex lock;
    std::vector<uint64_t> starts;
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return starts.size();
    }
};

void slow_tm_cb(TIMER_MSG_S *tm)
{
    auto *s = static_cast<slow_tm_t *>(tm->data);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    EXPECT_STREQ(name, "cmmod");  // never the timer thread
    uint64_t start = board_mono_ms();
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->starts.push_back(start);
    }
    board_sleep_until_us((start + 2500) * 1000);  // busy for 2500 ms from its start
}

// Releases a module while the manual clock runs (its release waits on the board clock), then
// goes back to the real clock.
void release_on_manual_clock(MSG_MODULE_S *mod)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        module_release(mod);
        done = true;
    });
    while (!done.load()) {
        board_clock_advance_ms(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    board_clock_set_mode(BOARD_CLOCK_REAL);
}

void stamp_tm_cb(TIMER_MSG_S *tm)
{
    auto *s = static_cast<slow_tm_t *>(tm->data);
    std::lock_guard<std::mutex> g(s->lock);
    s->starts.push_back(board_mono_ms());
}

std::atomic<int> g_probes{0};
void probe_msg(MSG_ENTRY_S *) { g_probes++; }

// Returns once the module thread has handled every message posted before the call (a probe
// posted behind them has run): what a clock step made due has then run at that step's time.
bool module_drained(MSG_MODULE_S *mod, uint16_t probe_id)
{
    const int before = g_probes.load();
    return module_post_msg(mod, probe_id, nullptr, 0) == OPRT_OK &&
           wait_until_true([before] { return g_probes.load() > before; });
}

}  // namespace

// A timer message started again with 0 ms after running with 1000 ms: through the module it is
// due at the next pass ("again now"); the queue-level start keeps the 1000 ms interval, as the
// system timer arms it.
TEST_F(MsgTest, TimerMessageStartedAgainWithZero)
{
    struct {
        const char *name;
        int (*start)(TIMER_MSG_S *, uint32_t, int);
        uint64_t earliest, latest;  // ms after the restart
    } rows[] = {
        {"module", module_start_tm_msg, 0, 20},
        {"queue", StartTmMsg, 1000, 1020},
    };
    manual_clock();
    MSG_MODULE_S *mod = nullptr;
    ASSERT_EQ(module_create(&mod, nullptr, nullptr, &g_param), OPRT_OK);
    ASSERT_GE(LogCapture::wait_for("Thread:cmmod Exec Start"), 0);
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
    uint16_t probe_id;
    ASSERT_EQ(module_get_free_msg_id(mod, &probe_id), OPRT_OK);
    ASSERT_EQ(module_reg_msg_cb(mod, probe_id, probe_msg), OPRT_OK);
    for (const auto &r : rows) {
        slow_tm_t s;
        TIMER_MSG_S *tm = nullptr;
        ASSERT_EQ(module_create_tm_msg(mod, &s, stamp_tm_cb, &tm), OPRT_OK) << r.name;
        // Steps the clock a pass at a time until the callback ran n times (bounded); after each
        // step the timer thread sleeps again (it posted what fell due) and the module has
        // handled it, so a callback runs at the time of the step that made it due.
        auto run_until_count = [&](size_t n) {
            for (int i = 0; i < 300 && s.count() < n; i++) {
                board_clock_advance_ms(10);
                ASSERT_TRUE(board_clock_wait_sleepers(1, 60000)) << i;
                ASSERT_TRUE(module_drained(mod, probe_id)) << i;
            }
        };
        ASSERT_EQ(r.start(tm, 1000, 0), OPRT_OK) << r.name;
        run_until_count(1);
        ASSERT_EQ(s.count(), 1u) << r.name;
        uint64_t restarted = board_mono_ms();
        ASSERT_EQ(r.start(tm, 0, 0), OPRT_OK) << r.name;
        run_until_count(2);
        ASSERT_EQ(s.count(), 2u) << r.name;
        EXPECT_GE(s.starts[1], restarted + r.earliest) << r.name;
        EXPECT_LE(s.starts[1], restarted + r.latest) << r.name;
        EXPECT_EQ(module_release_tm_msg(tm), OPRT_OK);
    }
    release_on_manual_clock(mod);
}

TEST_F(MsgTest, TimerMessagesQueueUpBehindASlowCallbackAndReleaseSafely)
{
    manual_clock();
    mem_pool_init_default();  // timer records and nodes come from the pool (reused addresses)
    MSG_MODULE_S *mod = nullptr;
    ASSERT_EQ(module_create(&mod, nullptr, nullptr, &g_param), OPRT_OK);
    ASSERT_GE(LogCapture::wait_for("Thread:cmmod Exec Start"), 0);
    slow_tm_t s;
    TIMER_MSG_S *tm = nullptr;
    ASSERT_EQ(module_create_tm_msg(mod, &s, slow_tm_cb, &tm), OPRT_OK);
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
    uint64_t t0 = board_mono_ms();
    ASSERT_EQ(module_start_tm_msg(tm, 1000, 1), OPRT_OK);
    // Step 8 s: the timer thread and, once the first expiry arrived, the module thread in its
    // callback are both asleep on the board clock after each step.
    for (int i = 0; i < 8000; i++) {
        board_clock_advance_ms(1);
        ASSERT_TRUE(board_clock_wait_sleepers(1, 60000)) << i;
        // An expiry just posted is taken by the idle module thread before the next step.
        ASSERT_TRUE(wait_until_true([&] {
            uint32_t q = 0;
            MsgQueGetCount(mod->que, &q);
            return q == 0 || s.count() > 0;
        }));
        if (s.count() > 0) {
            ASSERT_TRUE(board_clock_wait_sleepers(2, 60000)) << i;
        }
    }
    ASSERT_EQ(s.count(), 3u);
    // The first callback starts at the first expiry (the test may step on a few ms before the
    // idle module thread wakes); from then on the module thread is always asleep in a callback.
    EXPECT_GE(s.starts[0], t0 + 1000);
    EXPECT_LT(s.starts[0], t0 + 1200);
    EXPECT_EQ(s.starts[1], s.starts[0] + 2500);  // expiries are not merged: each runs in turn
    EXPECT_EQ(s.starts[2], s.starts[1] + 2500);
    uint32_t queued = 0;
    MsgQueGetCount(mod->que, &queued);
    EXPECT_GE(queued, 3u);

    // Released with expiries still queued and its callback running: nothing runs after the
    // current callback, nothing is touched after it is freed.
    EXPECT_EQ(module_release_tm_msg(tm), OPRT_OK);
    MsgQueGetCount(mod->que, &queued);
    EXPECT_EQ(queued, 0u);
    for (int i = 0; i < 6000; i++) {
        board_clock_advance_ms(1);
        ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
    }
    EXPECT_EQ(s.count(), 3u);

    // A new timer message may take the same pool block and message id: old expiries cannot
    // reach it.
    slow_tm_t s2;
    TIMER_MSG_S *tm2 = nullptr;
    ASSERT_EQ(module_create_tm_msg(mod, &s2, slow_tm_cb, &tm2), OPRT_OK);
    EXPECT_EQ(module_stop_tm_msg(tm2), OPRT_OK);
    EXPECT_EQ(module_release_tm_msg(tm2), OPRT_OK);
    EXPECT_EQ(module_start_tm_msg(nullptr, 1, 1), OPRT_INVALID_PARM);
    EXPECT_EQ(module_create_tm_msg(mod, &s2, nullptr, &tm2), OPRT_INVALID_PARM);

    release_on_manual_clock(mod);
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:cmmod"), 0);
}

TEST(RfcData, CountsAndOwnership)
{
    char text[] = "frame";
    RFC_DATA_S *r = cr_rfc_data(text, sizeof(text), 1, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->inline_data, 1);
    EXPECT_NE(r->data, static_cast<void *>(text));
    EXPECT_STREQ(static_cast<char *>(r->data), "frame");
    inc_rfc_data(r);
    dec_rfc_data(r);
    dec_rfc_data(r);  // the last holder frees the one block (LeakSanitizer checks)

    void *owned = Malloc(100);
    RFC_DATA_S *o = cr_rfc_data(owned, 100, 0, 2);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->data, owned);
    dec_rfc_data(o);
    dec_rfc_data(o);  // record and data freed

    EXPECT_EQ(cr_rfc_data(nullptr, 4, 1, 1), nullptr);
    EXPECT_EQ(cr_rfc_data(text, 0, 1, 1), nullptr);
    inc_rfc_data(nullptr);
    dec_rfc_data(nullptr);
    RFC_DATA_S *d = cr_rfc_data(text, 3, 1, 5);
    del_rfc_data(d);
}

// A copy that cannot be queued is freed again, not lost: the next block of its size is the
// very block the copy had.
TEST(MsgPostCopy, ACopyThatCannotBeQueuedIsFreed)
{
    mem_pool_init_default();  // the copy and the node come from the pool (its blocks are reused first)
    MSG_QUEUE_S *q = nullptr;
    ASSERT_EQ(CreateMsgQueAndInit(&q), OPRT_OK);
    MSG_MODULE_S mod = {nullptr, q};
    void *block = Malloc(200);
    Free(block);
    char data[200] = {};
    mem_pool_set_fail_hook([](int size) { return size == int(sizeof(QUEUE_MSG_S)); });
    EXPECT_EQ(module_post_msg_copy(&mod, 0, data, sizeof(data)), OPRT_MALLOC_FAILED);
    mem_pool_set_fail_hook(nullptr);
    void *again = Malloc(200);
    EXPECT_EQ(again, block);
    Free(again);
    EXPECT_EQ(MsgQueRelease(q), OPRT_OK);
}

// Released before its thread has entered its function, a module still ends that thread: the
// release waits until the thread can take the request.
TEST_F(MsgTest, ReleasingAModuleBeforeItsThreadRunsEndsTheThread)
{
    g_gate = false;
    MSG_MODULE_S *mod = nullptr;
    ASSERT_EQ(module_create(&mod, [] {
        while (!g_gate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, nullptr, &g_param), OPRT_OK);
    std::atomic<bool> done{false};
    std::thread t([&] {
        EXPECT_EQ(module_release(mod), OPRT_OK);
        done = true;
    });
    EXPECT_GE(LogCapture::wait_for("Delete Thread:cmmod"), 0);  // refused: not yet running
    EXPECT_FALSE(done.load());
    g_gate = true;
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:cmmod"), 0);
}
