// The work queue and hash chains.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "hash_chain.h"
#include "log_capture.h"
#include "work_queue.h"

namespace {

struct job_t {
    std::atomic<bool> gate{true};
    std::atomic<bool> started{false}, done{false};
    std::string worker;
    int order = 0;
};

std::atomic<int> g_order{0};

void run_job(void *arg)
{
    auto *j = static_cast<job_t *>(arg);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    j->worker = name;
    j->order = ++g_order;
    j->started = true;
    while (!j->gate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    j->done = true;
}

void push_more(void *arg)
{
    auto *j = static_cast<job_t *>(arg);
    vq_work_queue_add(run_job, j + 1);  // jobs may push further jobs
    run_job(j);
}

class WorkTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
    }
};

}  // namespace

// Runs first: the work queue does not exist yet.
TEST_F(WorkTest, AddBeforeInitFails)
{
    job_t j;
    EXPECT_EQ(vq_work_queue_add(run_job, &j), OPRT_COM_ERROR);
    EXPECT_GE(LogCapture::find("vq work queue is NOT inited"), 0);
    ASSERT_EQ(vq_work_queue_init(), OPRT_OK);
    EXPECT_GE(LogCapture::find("init work queue. stack size:2560 pro:3 num:2"), 0);
    EXPECT_GE(LogCapture::find("vq work queue create success"), 0);
    EXPECT_EQ(vq_work_queue_init(), OPRT_OK);
    EXPECT_GE(LogCapture::find("vq work queue is alreayd inited"), 0);
    EXPECT_EQ(vq_work_queue_add(nullptr, &j), OPRT_INVALID_PARM);
    EXPECT_GE(LogCapture::find("vq work queue add fails. ret:-2"), 0);
}

TEST_F(WorkTest, APushWhileWorkerZeroIsBusyWakesWorkerOne)
{
    ASSERT_EQ(vq_work_queue_init(), OPRT_OK);
    job_t a, b;
    a.gate = false;
    ASSERT_EQ(vq_work_queue_add(run_job, &a), OPRT_OK);
    ASSERT_TRUE(wait_until_true([&] { return a.started.load(); }));
    EXPECT_EQ(a.worker, "wk_th-0");
    ASSERT_EQ(vq_work_queue_add(run_job, &b), OPRT_OK);
    ASSERT_TRUE(wait_until_true([&] { return b.done.load(); }));
    EXPECT_EQ(b.worker, "wk_th-1");
    EXPECT_FALSE(a.done.load());  // b ran beside a
    a.gate = true;
    ASSERT_TRUE(wait_until_true([&] { return a.done.load(); }));
}

TEST_F(WorkTest, QuickPushesToAnIdleQueueWakeWorkerZeroOnly)
{
    ASSERT_EQ(vq_work_queue_init(), OPRT_OK);
    // Two pushes in a row both wake worker 0 while it is still idle: it takes both in turn,
    // worker 1 stays idle. Worker 0 wakes asynchronously, so a round where it took the first
    // job before the second push (then worker 1 rightly gets it) is skipped.
    int both_on_zero = 0;
    for (int round = 0; round < 20; round++) {
        job_t a, b;
        a.gate = false;
        ASSERT_EQ(vq_work_queue_add(run_job, &a), OPRT_OK);
        ASSERT_EQ(vq_work_queue_add(run_job, &b), OPRT_OK);
        ASSERT_TRUE(wait_until_true([&] { return a.started.load(); }));
        wait_until_true([&] { return b.started.load(); }, 30);
        bool b_beside_a = b.started.load();
        a.gate = true;
        ASSERT_TRUE(wait_until_true([&] { return a.done.load() && b.done.load(); }));
        // Worker 1 still looking for work after the last round's job (its own wake after a job)
        // may take the first push: the queue was not idle, the round is skipped.
        if (a.worker == "wk_th-1")
            continue;
        if (b.worker == "wk_th-0") {
            both_on_zero++;  // b waited behind a on worker 0
            EXPECT_FALSE(b_beside_a);
            EXPECT_GT(b.order, a.order);
        } else {
            EXPECT_EQ(b.worker, "wk_th-1");
        }
    }
    EXPECT_GT(both_on_zero, 0);
}

TEST_F(WorkTest, JobsPushJobsAndAllRunInOrder)
{
    ASSERT_EQ(vq_work_queue_init(), OPRT_OK);
    std::vector<job_t> jobs(2);
    ASSERT_EQ(vq_work_queue_add(push_more, &jobs[0]), OPRT_OK);
    ASSERT_TRUE(wait_until_true([&] { return jobs[0].done.load() && jobs[1].done.load(); }));

    // Own queue with one worker: many jobs, run one after another in push order.
    WORK_QUEUE_S *q = nullptr;
    ASSERT_EQ(vq_work_queue_create(&q, VQ_WORK_STACK, VQ_WORK_PRIO, 1), OPRT_OK);
    std::vector<job_t> many(50);
    g_order = 0;
    for (auto &j : many)
        ASSERT_EQ(vq_work_queue_push(q, run_job, &j), OPRT_OK);
    ASSERT_TRUE(wait_until_true([&] { return many.back().done.load(); }));
    for (size_t i = 0; i < many.size(); i++) {
        EXPECT_EQ(many[i].order, int(i) + 1);
        EXPECT_EQ(many[i].worker, "wk_th-0");
    }
    EXPECT_EQ(vq_work_queue_push(q, nullptr, nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(vq_work_queue_push(nullptr, run_job, nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(vq_work_queue_create(nullptr, 1, 1, 1), OPRT_INVALID_PARM);
}

// A job pushed the moment the queue is made, before its worker thread has run, is run: the
// worker counts as idle from its creation, so the push wakes it (a worker that first marked
// itself idle when its thread ran would sleep on, with the job pending, until another push).
TEST_F(WorkTest, JobPushedBeforeTheWorkerRunsIsRun)
{
    WORK_QUEUE_S *q = nullptr;
    ASSERT_EQ(vq_work_queue_create(&q, VQ_WORK_STACK, VQ_WORK_PRIO, 1), OPRT_OK);
    job_t j;
    ASSERT_EQ(vq_work_queue_push(q, run_job, &j), OPRT_OK);
    EXPECT_TRUE(wait_until_true([&] { return j.done.load(); }));
}

TEST(HashChain, LinksAndBackLinks)
{
    HASH_BUCKET_S b = {nullptr};
    HASH_NODE_S n1, n2, n3, n4;
    for (HASH_NODE_S *n : {&n1, &n2, &n3, &n4})
        hash_node_init(n);
    EXPECT_TRUE(hash_bucket_is_empty(&b));
    hash_node_del_init(&n1);  // unchained: nothing changes
    EXPECT_TRUE(hash_node_unhashed(&n1));
    hash_node_add_head(&n1, &b);
    EXPECT_FALSE(hash_bucket_is_empty(&b));
    EXPECT_EQ(n1.pprev, &b.first);
    hash_node_add_head(&n2, &b);      // n2 n1
    hash_node_add_after(&n1, &n3);    // n2 n1 n3
    hash_node_add_before(&n4, &n1);   // n2 n4 n1 n3
    auto order = [&] {
        std::string s;
        for (HASH_NODE_S *n = b.first; n; n = n->next)
            s += n == &n1 ? '1' : n == &n2 ? '2' : n == &n3 ? '3' : '4';
        return s;
    };
    EXPECT_EQ(order(), "2413");
    EXPECT_EQ(n4.pprev, &n2.next);
    hash_node_unlink(&n2);  // the head
    EXPECT_EQ(order(), "413");
    EXPECT_EQ(n4.pprev, &b.first);
    hash_node_del_init(&n1);
    EXPECT_TRUE(hash_node_unhashed(&n1));
    EXPECT_EQ(order(), "43");
    EXPECT_EQ(n3.pprev, &n4.next);
    hash_node_del(&n3);
    hash_node_del(&n4);
    EXPECT_TRUE(hash_bucket_is_empty(&b));
}
