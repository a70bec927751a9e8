// Named threads with deferred delete, mutexes and semaphores.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "log_capture.h"
#include "mem_pool.h"
#include "thread_names.h"
#include "uni_thread.h"

namespace {

// Reads the comm file of each task under /proc/self/task, so the result is what the kernel holds
// as thread names, not what the thread module believes. Equal names collapse into one entry. A
// task that ends between readdir and the open leaves n empty, which only adds an empty string. If
// the directory cannot be opened the set is empty.
std::set<std::string> thread_names()
{
    std::set<std::string> names;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        // Skips "." and ".."; the other entries are numeric task ids.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        std::getline(f, n);
        names.insert(n);
    }
    closedir(d);
    return names;
}

// A loop thread: runs while its state is "running".
struct looper_t {
    THRD_HDL_T h = nullptr;
    std::atomic<int> turns{0};
    std::atomic<bool> hold{false};  // keeps the function from returning
};

// Ends only when the state has left STATE_RUNNING and hold is false, so a delete request alone
// does not stop a held looper. The looper_t lives on the test's stack, so a test has to wait for
// the thread's "Final Free" line before it returns.
void loop_body(void *arg)
{
    auto *l = static_cast<looper_t *>(arg);
    while (GetThrdSta(l->h) == STATE_RUNNING || l->hold.load()) {
        l->turns++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void return_at_once(void *) {}

// Returns at once, leaving its thread's id for the test.
std::atomic<pthread_t> g_quick_id{0};
void note_id_and_return(void *)
{
    g_quick_id = pthread_self();
}

std::atomic<bool> g_enter_gate{false};
// These counters outlive a single test, so a test that compares one with an exact value sets it to
// 0 before it creates its thread.
std::atomic<int> g_enters{0}, g_exits{0};
// Runs as the enter callback, ahead of the thread function. It counts itself before it waits, so
// g_enters == 1 tells the test that the thread is parked here and its function has not begun.
void gated_enter()
{
    g_enters++;
    while (!g_enter_gate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void count_exit()
{
    g_exits++;
}

class ThreadTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
    }
};

}  // namespace

TEST_F(ThreadTest, NamesAreReadableFromProcAndCutToTenCharacters)
{
    looper_t a, b;
    // The name has 14 characters and would fit the 15 that Linux allows, so the cut to
    // "mq_medial_" comes from the thread module and not from the kernel.
    THRD_CREATE_PARAM_S pa = {4096, 4, "mq_medial_task"};
    THRD_CREATE_PARAM_S pb = {4096, 4, "cmmod"};
    ASSERT_EQ(CreateAndStart(&a.h, nullptr, nullptr, loop_body, &a, &pa), OPRT_OK);
    ASSERT_EQ(CreateAndStart(&b.h, nullptr, nullptr, loop_body, &b, &pb), OPRT_OK);
    // A turn counted by each loop proves both threads are past their start-up, so names and the
    // start line can be checked without further waiting.
    ASSERT_TRUE(wait_until_true([&] { return a.turns > 0 && b.turns > 0; }));
    std::set<std::string> names = thread_names();
    EXPECT_TRUE(names.count("mq_medial_")) << "ten characters of mq_medial_task";
    EXPECT_TRUE(names.count("cmmod"));
    EXPECT_GE(LogCapture::find("Thread:mq_medial_ Exec Start. Set to Running Status"), 0);
    EXPECT_EQ(DeleteThrdHandle(a.h), OPRT_OK);
    EXPECT_EQ(DeleteThrdHandle(b.h), OPRT_OK);
    // The free happens after DeleteThrdHandle has returned, hence wait_for instead of find. It
    // also keeps a and b alive until their loops are done.
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:cmmod"), 0);
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:mq_medial_"), 0);
}

TEST_F(ThreadTest, FinishedThreadLingersUntilDeleteThenIsFreed)
{
    manual_clock();
    looper_t l;
    THRD_CREATE_PARAM_S p = {2048, 1, "quick"};
    g_exits = 0;
    ASSERT_EQ(CreateAndStart(&l.h, nullptr, count_exit, note_id_and_return, nullptr, &p), OPRT_OK);
    ASSERT_TRUE(wait_until_true([&] { return GetThrdSta(l.h) == STATE_RUNNING; }));
    // The function has returned, yet the thread stays "running" until it is deleted.
    for (int i = 0; i < 5; i++) {
        // Board time moves only when the test advances it. Waiting for the sleeper first makes
        // each 200 ms step reach a poll that is already waiting; five steps give 1000 ms of board
        // time.
        ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
        board_clock_advance_ms(200);
    }
    EXPECT_EQ(GetThrdSta(l.h), STATE_RUNNING);
    // The exit callback is tied to the delete request, not to the return of the thread function.
    EXPECT_EQ(g_exits.load(), 0);
    ASSERT_EQ(DeleteThrdHandle(l.h), OPRT_OK);
    EXPECT_EQ(GetThrdSta(l.h), STATE_DELETE);
    EXPECT_GE(LogCapture::find("Add Thread:quick To Delete List"), 0);
    // The wrapper polls every 200 ms of board time: at most two polls see the request.
    // After each step the poll has run once the thread sleeps again, or it is on its way out.
    int freed = -1;
    for (int i = 0; i < 5 && freed < 0; i++) {
        ASSERT_TRUE(board_clock_wait_sleepers(1, 60000)) << i;
        board_clock_advance_ms(200);
        // Either outcome ends the wait. On its last poll the thread does not go back to sleep, so
        // waiting for a sleeper alone would run into the timeout.
        ASSERT_TRUE(wait_until_true([] {
            return LogCapture::find("Final Free Thread:quick") >= 0 || board_clock_wait_sleepers(1, 0);
        })) << i;
        freed = LogCapture::find("Final Free Thread:quick");
    }
    ASSERT_GE(freed, 0);
    EXPECT_EQ(g_exits.load(), 1);
    // find gives -1 for a missing line and otherwise its position, so the chained comparison
    // checks both presence and order: exit callback, finish, free.
    int exit_line = LogCapture::find("exit Thread:quick func call");
    int finish_line = LogCapture::find("Thread:quick Exec Finish. Set to Delete Status");
    EXPECT_TRUE(exit_line >= 0 && exit_line < finish_line && finish_line < freed);
    // The freed thread's id as a 32-bit hexadecimal number.
    char freed_line[64];
    // The cast keeps the low 32 bits of the id: 0x7f12a4b6c700 would be printed as 0xa4b6c700.
    snprintf(freed_line, sizeof(freed_line), "] real delete thread:0x%x\r\n", unsigned(g_quick_id.load()));
    EXPECT_GE(LogCapture::wait_for(freed_line), 0) << freed_line;
}

TEST_F(ThreadTest, DeleteBeforeTheFunctionStartsIsRefused)
{
    looper_t l;
    THRD_CREATE_PARAM_S p = {2048, 1, "gated"};
    g_enter_gate = false;
    g_enters = 0;
    ASSERT_EQ(CreateAndStart(&l.h, gated_enter, nullptr, loop_body, &l, &p), OPRT_OK);
    ASSERT_TRUE(wait_until_true([] { return g_enters.load() == 1; }));
    // The state becomes STATE_RUNNING only after the enter callback has returned; until then a
    // delete request gets OPRT_COM_ERROR.
    EXPECT_EQ(GetThrdSta(l.h), STATE_EMPTY);
    EXPECT_EQ(DeleteThrdHandle(l.h), OPRT_COM_ERROR);
    g_enter_gate = true;
    ASSERT_TRUE(wait_until_true([&] { return l.turns > 0; }));
    EXPECT_EQ(GetThrdSta(l.h), STATE_RUNNING);  // the refused request changed nothing
    EXPECT_GE(LogCapture::find("enter Thread:gated func call"), 0);
    EXPECT_EQ(DeleteThrdHandle(l.h), OPRT_OK);
    EXPECT_GE(LogCapture::wait_for("Final Free Thread:gated"), 0);
}

TEST_F(ThreadTest, RecordsAreFreedInDeleteOrder)
{
    looper_t a, b;
    THRD_CREATE_PARAM_S pa = {2048, 1, "first"};
    THRD_CREATE_PARAM_S pb = {2048, 1, "second"};
    a.hold = true;  // A keeps running after its delete request
    ASSERT_EQ(CreateAndStart(&a.h, nullptr, nullptr, loop_body, &a, &pa), OPRT_OK);
    // b lends only its handle here: the function ignores its argument, so the thread is done at
    // once and just waits for its delete.
    ASSERT_EQ(CreateAndStart(&b.h, nullptr, nullptr, return_at_once, nullptr, &pb), OPRT_OK);
    ASSERT_TRUE(wait_until_true([&] { return a.turns > 0 && GetThrdSta(b.h) == STATE_RUNNING; }));
    ASSERT_EQ(DeleteThrdHandle(a.h), OPRT_OK);
    ASSERT_EQ(DeleteThrdHandle(b.h), OPRT_OK);
    // B finishes first but waits behind A.
    ASSERT_GE(LogCapture::wait_for("Thread:second Exec Finish"), 0);
    // This line shows that the delete list was looked at while A was still alive, which gives the
    // missing free line of "second" below its meaning.
    ASSERT_GE(LogCapture::wait_for("Thread:first is still running.."), 0);
    EXPECT_EQ(LogCapture::find("Final Free Thread:second"), -1);
    a.hold = false;
    int fa = LogCapture::wait_for("Final Free Thread:first");
    int fb = LogCapture::wait_for("Final Free Thread:second");
    ASSERT_GE(fa, 0);
    // Since fa is at least 0, this also fails when the line for "second" never came and fb is -1.
    EXPECT_GT(fb, fa);
}

TEST_F(ThreadTest, BadArguments)
{
    THRD_HDL_T h = nullptr;
    THRD_CREATE_PARAM_S p = {2048, 1, "x"};
    EXPECT_EQ(CreateAndStart(&h, nullptr, nullptr, nullptr, nullptr, &p), OPRT_INVALID_PARM);
    EXPECT_EQ(CreateAndStart(nullptr, nullptr, nullptr, return_at_once, nullptr, &p), OPRT_INVALID_PARM);
    EXPECT_EQ(GetThrdSta(nullptr), -1);
    EXPECT_EQ(DeleteThrdHandle(nullptr), OPRT_INVALID_PARM);
    pthread_t self = pthread_self();
    int is_self = -1;
    EXPECT_EQ(ThrdIsSelf(&self, &is_self), OPRT_OK);
    EXPECT_EQ(is_self, 1);
    EXPECT_EQ(ThrdIsSelf(nullptr, &is_self), OPRT_INVALID_PARM);
    pthread_t none = THRD_ID_NONE;
    // Preset to a value that is neither yes nor no, so the last check shows that a failed call
    // leaves the output untouched.
    is_self = -1;
    EXPECT_EQ(ThrdIsSelf(&none, &is_self), OPRT_COM_ERROR);
    EXPECT_EQ(is_self, -1);
}

TEST(Mutex, LifecycleAndErrors)
{
    MUTEX_HDL_T m = nullptr;
    EXPECT_EQ(CreateMutexAndInit(nullptr), OPRT_INVALID_PARM);
    ASSERT_EQ(CreateMutexAndInit(&m), OPRT_OK);
    EXPECT_EQ(LockMutex(m), OPRT_OK);
#if defined(__SANITIZE_THREAD__)
    EXPECT_EQ(UnlockMutex(m), OPRT_OK);  // the thread checker reports a locked destroy itself
    EXPECT_EQ(DestroyMutex(m), OPRT_OK);
#else
    // Destroying a locked mutex: the platform decides; on failure the block stays usable.
    int r = DestroyMutex(m);
    EXPECT_TRUE(r == OPRT_OK || r == OPRT_MUTEX_RELEASE_FAILED) << r;
    // Only a failed destroy leaves m usable; after a successful one it must not be touched again.
    if (r == OPRT_MUTEX_RELEASE_FAILED) {
        EXPECT_EQ(UnlockMutex(m), OPRT_OK);
        EXPECT_EQ(DestroyMutex(m), OPRT_OK);
    }
#endif
    EXPECT_EQ(LockMutex(nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(UnlockMutex(nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(DestroyMutex(nullptr), OPRT_INVALID_PARM);

    // Counting under contention, with the block pool serving the allocations.
    ASSERT_EQ(mem_pool_init_default(), OPRT_OK);
    ASSERT_EQ(CreateMutexAndInit(&m), OPRT_OK);
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                // Taken before the lock, so the four threads allocate concurrently, while Free
                // below runs with the guard still held.
                void *blk = Malloc(24);
                UniLockGuard g(m);
                counter++;
                Free(blk);
            }
        });
    for (auto &t : ts)
        t.join();
    // 4 threads times 2000 rounds; a lost update would leave the plain long below 8000.
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(DestroyMutex(m), OPRT_OK);
    mem_pool_release();
}

TEST(Semaphore, CountsAndErrors)
{
    SEM_HDL_T s = nullptr;
    EXPECT_EQ(CreateAndInitSemaphore(nullptr, 0, 1), OPRT_INVALID_PARM);
    // A negative start count has its own error code, unlike a null argument, and leaves the handle
    // null.
    EXPECT_EQ(CreateAndInitSemaphore(&s, -1, 1), OPRT_INIT_SEM_FAILED);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(CreateAndInitSemaphore(&s, 2, SEM_MAX_DEFAULT), OPRT_OK);
    // The start count of 2 lets exactly these two waits through without a post.
    EXPECT_EQ(SemaphoreWait(s), OPRT_OK);
    EXPECT_EQ(SemaphoreWait(s), OPRT_OK);
    std::atomic<bool> woke{false};
    // 0 means the waiter has not published its id yet. The kernel's task id is used, since
    // pthread_self gives no number known to /proc.
    std::atomic<pid_t> waiter_id{0};
    std::thread waiter([&] {
        waiter_id = pid_t(syscall(SYS_gettid));
        SemaphoreWait(s);
        woke = true;
    });
    // The count is spent: the waiter blocks in the kernel. A count that let it through would
    // have it woken instead, whatever the host's speed.
    EXPECT_TRUE(wait_until_true([&] {
        pid_t id = waiter_id.load();
        // 'S' is the kernel's letter for a sleeping task. A wrongly passed wait sets woke and ends
        // the polling at once, and the check after it then fails.
        return woke.load() || (id != 0 && thread_state(id) == 'S');
    }));
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(SemaphorePost(s), OPRT_OK);
    waiter.join();
    EXPECT_TRUE(woke.load());
    // Released only after the join, when no thread can still be waiting on it.
    EXPECT_EQ(SemaphoreRelease(s), OPRT_OK);
    EXPECT_EQ(SemaphoreWait(nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(SemaphorePost(nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(SemaphoreRelease(nullptr), OPRT_INVALID_PARM);
}
