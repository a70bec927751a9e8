// Pool, lists, tick, tasks and animations, without a display.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Starts and shuts down the library around each test, so every test begins with a fresh pool, tick
// and task list. The memory comparisons and the exact task orders below depend on that.
class LvCore : public ::testing::Test {
protected:
    void SetUp() override { lv_init(); }
    void TearDown() override { lv_deinit(); }
    // Advances time one millisecond at a time and runs the handler after each. A single
    // lv_tick_inc(ms) would let a periodic task run only once, however many of its periods had
    // passed.
    static void step(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; i++) {
            lv_tick_inc(1);
            lv_task_handler();
        }
    }
};

// The log that the task callbacks append to. It outlives a single test, so each test that reads it
// clears it first.
std::vector<std::string> order;

// Expects user_data to be a C string, so it suits only tasks that were given a name.
void record(lv_task_t *t) { order.push_back(static_cast<const char *>(t->user_data)); }

// The task keeps the pointer and not the text, so name must live as long as the task; string
// literals do. The cast only satisfies the void pointer parameter, since record() just reads.
lv_task_t *make(const char *name, uint32_t period, lv_task_prio_t prio)
{
    return lv_task_create(record, period, prio, const_cast<char *>(name));
}

// Makes the tasks due without moving the tick, so that a single handler call can show their order.
// The order of the arguments has no effect; priority and creation order decide.
void make_ready(std::initializer_list<lv_task_t *> tasks)
{
    for (lv_task_t *t : tasks)
        lv_task_ready(t);
}

} // namespace

TEST_F(LvCore, PoolAllocFreeReallocAndMonitor)
{
    lv_mem_monitor_t before;
    // The baseline for both leak checks below: after everything is freed, the free size must be
    // exactly this again.
    lv_mem_monitor(&before);
    EXPECT_EQ(before.total_size, LV_MEM_SIZE);
    void *a = lv_mem_alloc(100);
    void *b = lv_mem_alloc(200);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    // The block is filled so that its last byte, at index 99, can show that realloc carried the
    // old content over. After the realloc only a2 may be used.
    memset(a, 0x55, 100);
    void *a2 = lv_mem_realloc(a, 1000);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(a2)[99], 0x55);
    // The token is never freed, yet the free size must still return to the baseline, so it takes
    // nothing from the pool.
    EXPECT_NE(lv_mem_alloc(0), nullptr) << "zero-size requests get a valid token";
    EXPECT_EQ(lv_mem_alloc(LV_MEM_SIZE + 1), nullptr);
    lv_mem_free(a2);
    lv_mem_free(b);
    lv_mem_free(nullptr);
    EXPECT_EQ(lv_mem_test(), LV_RES_OK);
    lv_mem_monitor_t after;
    lv_mem_monitor(&after);
    EXPECT_EQ(after.free_size, before.free_size);
    /* Exhaustion returns NULL instead of failing. */
    std::vector<void *> blocks;
    while (void *p = lv_mem_alloc(4096))
        blocks.push_back(p);
    // The upper bound is the pool size divided by the block size, which bookkeeping can only
    // lower. The lower bound shows that the pool really was filled before NULL came back.
    EXPECT_GT(blocks.size(), 20u);
    EXPECT_LE(blocks.size(), LV_MEM_SIZE / 4096);
    for (void *p : blocks)
        lv_mem_free(p);
    lv_mem_monitor(&after);
    EXPECT_EQ(after.free_size, before.free_size);
}

TEST_F(LvCore, LinkedListOrder)
{
    lv_ll_t ll;
    // The size given here is the payload of each node. The insert calls return a pointer to that
    // payload, which the test then fills in.
    _lv_ll_init(&ll, sizeof(int));
    int *a = static_cast<int *>(_lv_ll_ins_head(&ll));
    *a = 1;
    int *b = static_cast<int *>(_lv_ll_ins_head(&ll));
    *b = 2;
    int *c = static_cast<int *>(_lv_ll_ins_tail(&ll));
    *c = 3;
    // The list grows as 1, then 2 1, then 2 1 3, and with 4 placed before the 1 it becomes 2 4 1
    // 3.
    int *d = static_cast<int *>(_lv_ll_ins_prev(&ll, a));
    *d = 4;
    std::vector<int> seen;
    void *i;
    _LV_LL_READ(ll, i) seen.push_back(*static_cast<int *>(i));
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 1, 3}));
    // Moving the 3 before the 2 gives 3 2 4 1, which reads 1 4 2 3 from the back.
    _lv_ll_move_before(&ll, c, b);
    seen.clear();
    _LV_LL_READ_BACK(ll, i) seen.push_back(*static_cast<int *>(i));
    EXPECT_EQ(seen, (std::vector<int>{1, 4, 2, 3}));
    EXPECT_EQ(_lv_ll_get_len(&ll), 4u);
    // Removing only unlinks the node, so its memory has to be freed separately. Clearing the list
    // frees the nodes that are still in it.
    _lv_ll_remove(&ll, d);
    lv_mem_free(d);
    EXPECT_EQ(_lv_ll_get_len(&ll), 3u);
    _lv_ll_clear(&ll);
    EXPECT_TRUE(_lv_ll_is_empty(&ll));
}

TEST_F(LvCore, TickElapsWrapsAround)
{
    uint32_t now = lv_tick_get();
    lv_tick_inc(25);
    EXPECT_EQ(lv_tick_elaps(now), 25u);
    // A start time 10 ms in the future gives 0 - 10 in unsigned arithmetic, which is 0xFFFFFFF6.
    // The same wrap keeps the elapsed time right when the tick counter itself overflows.
    EXPECT_EQ(lv_tick_elaps(lv_tick_get() + 10), 0xFFFFFFFFu - 9u);
}

TEST_F(LvCore, TasksRunByPriorityNewestFirstAndHigherOnesAfterEveryRun)
{
    order.clear();
    lv_task_t *low1 = make("low1", 10, LV_TASK_PRIO_LOW);
    lv_task_t *mid = make("mid", 10, LV_TASK_PRIO_MID);
    lv_task_t *low2 = make("low2", 10, LV_TASK_PRIO_LOW);
    // With a period of 0 this task is always due, so it needs no make_ready().
    lv_task_t *top = make("top", 0, LV_TASK_PRIO_HIGHEST);
    make_ready({low1, mid, low2});
    lv_task_handler();
    // After each run the scan starts over from the highest priority, which is why "top" appears
    // between all the others. The other tasks run once, as their period starts anew with the run.
    // Of the two low ones the newer goes first.
    EXPECT_EQ(order, (std::vector<std::string>{"top", "mid", "top", "low2", "top", "low1", "top"}));
    (void)top;
}

TEST_F(LvCore, TaskListOrderFollowsPriorityChanges)
{
    lv_task_t *a = make("a", 10, LV_TASK_PRIO_LOW);
    lv_task_t *b = make("b", 10, LV_TASK_PRIO_LOW);
    lv_task_t *c = make("c", 10, LV_TASK_PRIO_HIGH);
    std::vector<std::string> list;
    // Reads the names in list order. The callback filter skips tasks the library made for itself,
    // whose user data need not be a string.
    auto snapshot = [&] {
        list.clear();
        for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
            if (t->task_cb == record)
                list.push_back(static_cast<const char *>(t->user_data));
    };
    snapshot();
    EXPECT_EQ(list, (std::vector<std::string>{"c", "b", "a"}));
    // A task that changes priority goes in front of those that already have the new one, so "a"
    // now precedes "c".
    lv_task_set_prio(a, LV_TASK_PRIO_HIGH);
    snapshot();
    EXPECT_EQ(list, (std::vector<std::string>{"a", "c", "b"}));
    // A task that is off stays in the list, at its end, and can be given a priority again.
    lv_task_set_prio(c, LV_TASK_PRIO_OFF);
    snapshot();
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
    (void)b;
}

namespace {

// The task that delete_other() removes. It is held here because a callback receives only its own
// task, and it is cleared after the deletion so that no stale pointer remains.
lv_task_t *victim = nullptr;

// The log entry comes first, because t must not be used once it has been deleted.
void delete_self(lv_task_t *t)
{
    order.push_back("self");
    lv_task_del(t);
}

void delete_other(lv_task_t *)
{
    order.push_back("killer");
    lv_task_del(victim);
    victim = nullptr;
}

void create_one(lv_task_t *)
{
    order.push_back("creator");
    lv_task_create(record, 10, LV_TASK_PRIO_LOWEST, const_cast<char *>("born"));
}

} // namespace

TEST_F(LvCore, SelfDeletionEndsTheCurrentHandlerCall)
{
    order.clear();
    lv_task_t *later = make("later", 10, LV_TASK_PRIO_LOW);
    lv_task_t *self = lv_task_create(delete_self, 10, LV_TASK_PRIO_MID, nullptr);
    make_ready({later, self});
    // After a task deletes itself the handler returns at once. "later" stays due and gets its turn
    // in the second call.
    lv_task_handler();
    EXPECT_EQ(order, (std::vector<std::string>{"self"}));
    lv_task_handler();
    EXPECT_EQ(order, (std::vector<std::string>{"self", "later"}));
}

TEST_F(LvCore, LastRepeatDeletesTheTaskAndEndsTheCall)
{
    order.clear();
    lv_task_t *later = make("later", 10, LV_TASK_PRIO_LOW);
    lv_task_t *once = make("once", 10, LV_TASK_PRIO_MID);
    lv_task_set_repeat_count(once, 2);
    make_ready({later, once});
    lv_task_handler(); /* once (1 left), then later */
    EXPECT_EQ(order, (std::vector<std::string>{"once", "later"}));
    make_ready({later, once});
    lv_task_handler(); /* once runs its last time and goes; later waits */
    EXPECT_EQ(order, (std::vector<std::string>{"once", "later", "once"}));
    lv_task_handler();
    EXPECT_EQ(order, (std::vector<std::string>{"once", "later", "once", "later"}));
    // Walks the task list to show that the task is really gone, not merely idle. The null check
    // has to come first, since other tasks may have no user data and a string cannot be built from
    // null.
    uint32_t n = 0;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        if (t->user_data && std::string(static_cast<const char *>(t->user_data)) == "once")
            n++;
    EXPECT_EQ(n, 0u);
}

TEST_F(LvCore, DeletingAnotherTaskRestartsTheScan)
{
    order.clear();
    lv_task_t *low = make("low", 10, LV_TASK_PRIO_LOW);
    victim = make("victim", 10, LV_TASK_PRIO_LOWEST);
    lv_task_t *killer = lv_task_create(delete_other, 10, LV_TASK_PRIO_MID, nullptr);
    make_ready({low, victim, killer});
    // Unlike self-deletion, removing another task does not end the call: the scan starts over, so
    // "low" still runs. The victim was due as well, but it is gone before its turn.
    lv_task_handler();
    EXPECT_EQ(order, (std::vector<std::string>{"killer", "low"}));
}

TEST_F(LvCore, CreatingATaskEndsTheCall)
{
    order.clear();
    lv_task_t *low = make("low", 10, LV_TASK_PRIO_LOW);
    lv_task_t *creator = lv_task_create(create_one, 10, LV_TASK_PRIO_MID, nullptr);
    // With one repeat the creator is deleted after its run, so it cannot create a second task
    // during the steps below.
    lv_task_set_repeat_count(creator, 1);
    make_ready({low, creator});
    lv_task_handler();
    EXPECT_EQ(order, (std::vector<std::string>{"creator"}));
    // "low" has been due since the first call and runs in the first millisecond. "born" has a
    // period of 10 and runs in the tenth. "low" would next be due in the eleventh, so it appears
    // only once.
    step(10);
    EXPECT_EQ(order, (std::vector<std::string>{"creator", "low", "born"}));
}

TEST_F(LvCore, ReadyResetPeriodAndNextDueTime)
{
    order.clear();
    lv_task_t *t = make("t", 100, LV_TASK_PRIO_MID);
    // The handler returns the milliseconds until the next task is due, here the full period, and
    // 60 after 40 have passed.
    EXPECT_EQ(lv_task_handler(), 100u);
    step(40);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(lv_task_handler(), 60u);
    lv_task_ready(t);
    EXPECT_TRUE(order.empty()) << "ready does not run the task at once";
    lv_task_handler();
    EXPECT_EQ(order.size(), 1u);
    // The early run restarted the period, so the next one comes 100 ms after it and not at the
    // original due time.
    step(99);
    EXPECT_EQ(order.size(), 1u);
    step(1);
    EXPECT_EQ(order.size(), 2u);
    lv_task_reset(t);
    step(99);
    EXPECT_EQ(order.size(), 2u);
    // While tasks are disabled the time still counts. The task passes its 100 ms here without
    // running, the handler reports 1, and the overdue run happens in the first call after
    // enabling.
    lv_task_enable(false);
    step(10);
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(lv_task_handler(), 1u);
    lv_task_enable(true);
    lv_task_handler();
    EXPECT_EQ(order.size(), 3u);
    lv_task_set_prio(t, LV_TASK_PRIO_OFF);
    step(200);
    EXPECT_EQ(order.size(), 3u);
}

namespace {

// What the animation callbacks record. They are plain functions, so the results live at file scope
// and each test resets what it uses.
std::vector<int> anim_values;
int ready_calls = 0;
int start_calls = 0;

void anim_exec(void *, lv_anim_value_t v) { anim_values.push_back(v); }
void anim_ready(lv_anim_t *) { ready_calls++; }
void anim_start_cb(lv_anim_t *) { start_calls++; }

} // namespace

TEST_F(LvCore, AnimationRunsAlongItsPathAndCallsReadyOnce)
{
    anim_values.clear();
    ready_calls = 0;
    start_calls = 0;
    int var = 0;
    lv_anim_t a;
    lv_anim_init(&a);
    EXPECT_EQ(a.time, 500);
    EXPECT_EQ(a.repeat_cnt, 1);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_time(&a, 330);
    lv_anim_set_delay(&a, 33);
    lv_anim_set_ready_cb(&a, anim_ready);
    lv_anim_set_start_cb(&a, anim_start_cb);
    lv_anim_start(&a);
    ASSERT_EQ(anim_values.size(), 1u) << "early apply sets the start value";
    EXPECT_EQ(anim_values[0], 0);
    EXPECT_EQ(lv_anim_count_running(), 1);
    // Delay and duration add up to 363 ms, so 400 ms is enough to finish.
    step(400);
    EXPECT_EQ(start_calls, 1);
    EXPECT_EQ(ready_calls, 1);
    EXPECT_EQ(anim_values.back(), 100);
    EXPECT_EQ(lv_anim_count_running(), 0);
    // Strictly rising values show both that the path never goes back and that no value is reported
    // twice in a row.
    for (size_t i = 1; i < anim_values.size(); i++)
        EXPECT_GT(anim_values[i], anim_values[i - 1]) << "the exec callback runs only on a change";
}

TEST_F(LvCore, AnimationPlaybackRepeatAndDelete)
{
    anim_values.clear();
    ready_calls = 0;
    int var = 0;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_values(&a, 10, 20);
    lv_anim_set_time(&a, 100);
    lv_anim_set_playback_time(&a, 100);
    lv_anim_set_ready_cb(&a, anim_ready);
    lv_anim_start(&a);
    // At 150 ms the animation has reached 20 and is halfway back. Ready must not have been called
    // yet, because the way back belongs to the same run.
    step(150);
    EXPECT_EQ(ready_calls, 0);
    int peak = *std::max_element(anim_values.begin(), anim_values.end());
    EXPECT_EQ(peak, 20);
    step(150);
    EXPECT_EQ(ready_calls, 1);
    EXPECT_EQ(anim_values.back(), 10);

    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    // One round trip takes 200 ms, so this covers about five of them without the animation ending.
    step(1000);
    EXPECT_EQ(lv_anim_count_running(), 1);
    /* Starting again on the same variable and callback replaces the running one. */
    lv_anim_start(&a);
    EXPECT_EQ(lv_anim_count_running(), 1);
    EXPECT_TRUE(lv_anim_del(&var, anim_exec));
    EXPECT_EQ(ready_calls, 1) << "deleting never calls ready";
    // A null callback matches any animation of the variable. False therefore means that nothing is
    // left for it at all.
    EXPECT_FALSE(lv_anim_del(&var, nullptr));
    lv_anim_start(&a);
    lv_anim_del_all();
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(LvCore, AnimationPathsAndSpeed)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 0, 1024);
    lv_anim_set_time(&a, 1000);
    // One path function, the time in milliseconds at which it is asked, and the inclusive range
    // its value must fall in.
    struct Row {
        lv_anim_path_cb_t cb;
        int32_t at;
        int lo, hi;
    };
    const Row rows[] = {
        {lv_anim_path_linear, 500, 510, 514},   {lv_anim_path_ease_in, 250, 0, 100},
        {lv_anim_path_ease_out, 250, 500, 800}, {lv_anim_path_ease_in_out, 500, 480, 544},
        {lv_anim_path_overshoot, 800, 1025, 1300}, {lv_anim_path_step, 999, 0, 0},
        {lv_anim_path_step, 1000, 1024, 1024},  {lv_anim_path_bounce, 1000, 1000, 1024},
    };
    // The path functions are called directly with a chosen elapsed time; no animation is started.
    // Halfway along, the linear path gives 1024 / 2 = 512. The step path stays at the start value
    // until the very last millisecond, and overshoot goes past the end value before it settles.
    for (const Row &r : rows) {
        a.act_time = r.at;
        lv_anim_value_t v = r.cb(&a.path, &a);
        EXPECT_GE(v, r.lo) << r.at;
        EXPECT_LE(v, r.hi) << r.at;
    }
    // The speed is in units per second: 50 units at 100 per second take 500 ms. With no distance
    // to cover the result is 1, so the duration is never zero.
    EXPECT_EQ(lv_anim_speed_to_time(100, 0, 50), 500u);
    EXPECT_EQ(lv_anim_speed_to_time(1000, 0, 0), 1u);
}

TEST_F(LvCore, AsyncCallRunsOnceAtTheNextHandlerCall)
{
    // Static storage keeps its value between runs in the same process, hence the separate reset.
    // The lambda captures nothing, so that it converts to a plain function pointer, and it reaches
    // the counter through its argument.
    static int calls;
    calls = 0;
    lv_async_call([](void *p) { (*static_cast<int *>(p))++; }, &calls);
    EXPECT_EQ(calls, 0);
    lv_task_handler();
    EXPECT_EQ(calls, 1);
    lv_task_handler();
    EXPECT_EQ(calls, 1);
}

TEST_F(LvCore, SecondInitOnlyWarns)
{
    lv_mem_monitor_t m1, m2;
    // A live allocation makes a pool reset visible: if the second lv_init() set the pool up again,
    // this block would be lost and the free size would change.
    void *keep = lv_mem_alloc(64);
    lv_mem_monitor(&m1);
    lv_init();
    lv_mem_monitor(&m2);
    EXPECT_EQ(m1.free_size, m2.free_size);
    lv_mem_free(keep);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(LvCore, SanitizerSeesUseOfFreedPoolMemory)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which is more dependable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pool is not the system heap, so the sanitizer can catch this only if the pool marks
    // freed blocks as poisoned itself, hence the expected message. The access through volatile
    // keeps the compiler from dropping the write. It all happens in the child process, so the
    // parent's pool is untouched.
    EXPECT_DEATH(
        {
            volatile char *p = static_cast<volatile char *>(lv_mem_alloc(16));
            lv_mem_free(const_cast<char *>(p));
            p[0] = 1;
        },
        "use-after-poison");
}
#endif

namespace {

// Changes its own priority while it is running, which moves the task within the list that the
// handler is scanning.
void switch_off(lv_task_t *t)
{
    order.push_back("off");
    lv_task_set_prio(t, LV_TASK_PRIO_OFF); /* as the display refresh does after each run */
}

} // namespace

TEST_F(LvCore, ATaskThatTurnsItselfOffLetsLowerOnesRunInTheSameCall)
{
    order.clear();
    lv_task_t *low = make("low", 10, LV_TASK_PRIO_LOW);
    lv_task_t *mid = lv_task_create(switch_off, 10, LV_TASK_PRIO_MID, nullptr);
    make_ready({low, mid});
    // Switching off is not treated like a deletion: the handler goes on scanning, so "low" runs in
    // this same call. Were the call to end here, lower tasks would have to wait after every such
    // run.
    lv_task_handler();
    EXPECT_EQ(order, (std::vector<std::string>{"off", "low"}));
}
