// Changes on an open store: where values go, what the facade reports, what is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "aes_inf.h"
#include "board_fixture.h"
#include "held_gate.h"
#include "uni_error.h"
#include "kvs_test_util.h"
#include "log_capture.h"
#include "mem_pool.h"
#include "sys_timer.h"
#include "uni_time.h"

using namespace kvs_test;

namespace {

// Drives one open store through the kvs facade and, where the engine's own result codes matter,
// through the simplekv calls beneath it. Each test starts with an empty store that SetUp has
// opened, changes it, then checks the values read back, the header and files on disk, or the
// captured log lines. Tests that need control of time close that store and open it again under the
// manual clock. Step, allocation and cipher hooks are global to the process, so a test that
// installs one removes it before the fixture closes the store.
class KvsEngineTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        uni_time_setup();
        board_mkdirs(DIR);
        // A fatal failure here skips the test body, so no test runs against a store that did not
        // open.
        ASSERT_EQ(open_store(), 0);
    }
    void TearDown() override
    {
        // Tests may have closed the store already; closing a closed one is accepted.
        kvs_deinit();
        BoardTest::TearDown();
    }
    size_t file_len() { return device_file(NORMAL).size(); }
};

}  // namespace

TEST_F(KvsEngineTest, ReservedSizesAndPlacement)
{
    struct {
        const char *key;
        size_t len;
        uint32_t datalen, size;
    } rows[] = {{"fifteen", 15, 16, 84}, {"sixteen", 16, 32, 100}, {"big", 65519, 65520, 65588}};
    for (auto &r : rows) {
        ASSERT_EQ(write_value(r.key, std::string(r.len, 'a')), 0) << r.key;
        DATA_HD_S hd = disk_header();
        // Nothing has been freed in this store, so a new key takes the last slot in the table.
        const MAG_REC_S &rec = hd.mag_rec[hd.mag_rec_cnt - 1];
        EXPECT_EQ(rec.datalen, r.datalen) << r.key;
        EXPECT_EQ(rec.size, r.size) << r.key;
        EXPECT_EQ(read_value(r.key), std::string(r.len, 'a'));
    }
    // One byte more than the longest accepted value: 65520 is already a multiple of 16 and would
    // pad to 65536.
    EXPECT_EQ(write_value("huge", std::string(65520, 'a')), -2);
    EXPECT_EQ(write_value("empty", ""), -2);
    EXPECT_EQ(write_value(std::string(33, 'k').c_str(), "v"), -2);
    EXPECT_EQ(write_value(std::string(32, 'k').c_str(), "v"), 0);
}

TEST_F(KvsEngineTest, RewriteInPlaceGrowMovesAndFreedSpaceIsReused)
{
    ASSERT_EQ(write_value("a", "one"), 0);
    size_t len = file_len();
    ASSERT_EQ(write_value("a", "two"), 0);  // same stored length: in place
    EXPECT_EQ(disk_header().mag_rec_cnt, 1u);
    EXPECT_EQ(file_len(), len);
    // 200 bytes pad to 208, more than the 84 bytes reserved for the three-byte value.
    ASSERT_EQ(write_value("a", std::string(200, 'g')), 0);  // beyond its area: moves
    DATA_HD_S hd = disk_header();
    EXPECT_EQ(hd.mag_rec_cnt, 2u);
    EXPECT_EQ(hd.mag_rec[0].valid, 0u);
    // 19 bytes pad to 32, which fit in the 84 bytes left behind, so slot 0 is taken again and the
    // table stays at two slots.
    ASSERT_EQ(write_value("b", "fits the freed area"), 0);
    hd = disk_header();
    EXPECT_EQ(hd.mag_rec_cnt, 2u);
    EXPECT_EQ(std::string(hd.mag_rec[0].key), "b");
    EXPECT_EQ(read_value("a"), std::string(200, 'g'));
    EXPECT_EQ(read_value("b"), "fits the freed area");
}

TEST_F(KvsEngineTest, UnchangedWritesAreSkipped)
{
    ASSERT_EQ(write_value("k", "value"), 0);
    uint32_t count = disk_header().wr_count;
    ASSERT_EQ(write_value("k", "value"), 0);
    EXPECT_EQ(disk_header().wr_count, count);
    // Both values pad to 16 bytes, so neither the stored length nor a comparison over the old
    // length alone would show the change.
    ASSERT_EQ(write_value("k", "value+"), 0);  // a stored prefix of it is a real change
    EXPECT_EQ(disk_header().wr_count, count + 1);
    EXPECT_EQ(read_value("k"), "value+");
}

TEST_F(KvsEngineTest, DeletesAndTheirResults)
{
    for (const char *k : {"ddi_a", "DDI_b", "ddx", "other"})
        ASSERT_EQ(write_value(k, k), 0);
    uint32_t count = disk_header().wr_count;
    EXPECT_EQ(kvs_delete("missing"), 0);
    EXPECT_EQ(disk_header().wr_count, count);  // nothing written
    EXPECT_EQ(kvs_fuzz_delete("ddi"), 0);
    EXPECT_EQ(disk_header().wr_count, count + 1);  // one header write for all matches
    EXPECT_EQ(kvs_delete("other"), 0);
    // The matches as the engine logs them: its bit set word by word, then each slot freed.
    for (const char *line : {"] cnt:4 delete bit arr len:1\r\n", "] fuzzy del find 0 ddi_a And set Arr[0]=0x1\r\n",
                             "] fuzzy del find 1 DDI_b And set Arr[0]=0x3\r\n", "] Delete key:1 DDI_b\r\n",
                             "] delete key find 3\r\n", "] Delete key:other 3 success\r\n"})
        EXPECT_GE(LogCapture::find(line), 0) << line;
    struct {
        const char *key;
        int ret;
    } rows[] = {{"ddi_a", KVS_ERR_KEY_MISSING}, {"DDI_b", KVS_ERR_KEY_MISSING}, {"ddx", 0},
                {"other", KVS_ERR_KEY_MISSING}, {"never", KVS_ERR_KEY_MISSING},
                {"a-key-of-thirty-three-characters!", -1}};
    for (auto &r : rows) {
        // Starts at a value that no row expects, so a read that leaves the result unset fails the
        // check.
        int ret = 1;
        read_value(r.key, &ret);
        EXPECT_EQ(ret, r.ret) << r.key;
    }
    EXPECT_EQ(kvs_free_data(nullptr), -2);
    EXPECT_EQ(kvs_format(), 0);
    EXPECT_EQ(disk_header().mag_rec_cnt, 0u);
    int ret = 0;
    read_value("ddx", &ret);
    EXPECT_EQ(ret, KVS_ERR_KEY_MISSING);
}

TEST_F(KvsEngineTest, FullTableRefusesTheNextKey)
{
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(write_value(("k" + std::to_string(i)).c_str(), "v"), 0) << i;
    // The 512 slots are all valid now, so a new key has nowhere to go.
    EXPECT_EQ(write_value("k512", "v"), KVS_ERR_FULL);
    EXPECT_EQ(write_value("k7", "w"), 0);  // existing keys still change in place
    ASSERT_EQ(kvs_delete("k3"), 0);
    EXPECT_EQ(write_value("k512", "v"), 0);  // the freed slot takes it
}

TEST_F(KvsEngineTest, BackupsAreDeferredInsideAMinute)
{
    manual_clock();
    // SetUp opened the store under the real clock; opening it again starts its timing on the
    // manual one.
    kvs_deinit();
    ASSERT_EQ(open_store(), 0);
    ASSERT_EQ(write_value("a", "1"), 0);  // first change backs up at once
    std::string first = device_file(BAK);
    board_clock_advance_ms(30000);
    ASSERT_EQ(write_value("b", "2"), 0);  // deferred
    EXPECT_TRUE(device_file(BAK) == first);
    std::string now = device_file(NORMAL);
    // The deferred backup runs 120 s after the last change, in the timer thread.
    for (int i = 0; i < 121; i++) {
        board_clock_advance_ms(1000);
        board_clock_wait_sleepers(1, 2000);
    }
    ASSERT_TRUE(wait_until_true([&] { return device_file(BAK) == now; }));
    EXPECT_FALSE(board_exists(std::string(BAK) + ".new"));
}

namespace {

// The backup timer's callback, held where it begins its work.
HeldGate &held_backup()
{
    static HeldGate *g = new HeldGate;  // the timer thread may still pass by after the test
    return *g;
}
// The hook is called with the name of every step, so all but the timer's own pass straight
// through.
void hold_backup(const char *step)
{
    if (strcmp(step, "backup timer") == 0)
        held_backup().hold();
}

}  // namespace

TEST_F(KvsEngineTest, CloseWaitsForABackupInProgress)
{
    manual_clock();
    kvs_deinit();
    ASSERT_EQ(open_store(), 0);
    ASSERT_EQ(write_value("a", "1"), 0);
    board_clock_advance_ms(30000);
    ASSERT_EQ(write_value("b", "2"), 0);  // its backup is deferred to the timer
    simplekv_set_step_hook(hold_backup);
    // Runs on an early return from a failed ASSERT too. The gate must open before TearDown closes
    // the store, since that close waits for the held backup.
    struct Restore {
        ~Restore()
        {
            held_backup().release();
            simplekv_set_step_hook(nullptr);
        }
    } restore;
    for (int i = 0; i < 121; i++) {
        board_clock_advance_ms(1000);
        board_clock_wait_sleepers(1, 2000);
    }
    ASSERT_TRUE(held_backup().wait_entered());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        kvs_deinit();
        closed = true;
    });
    // The log line proves the closer has reached its wait; without it, the flag could be false
    // merely because the thread had not started. These checks are EXPECTs because returning before
    // the join would destroy a running std::thread and end the process.
    EXPECT_GE(LogCapture::wait_for("backup in progress, close waits for it", 10000), 0);
    EXPECT_FALSE(closed);
    held_backup().release();
    closer.join();
    EXPECT_TRUE(device_file(BAK) == device_file(NORMAL));  // the backup it waited for is whole
}

TEST_F(KvsEngineTest, ClosedStoreCodes)
{
    kvs_deinit();
    int ret = 0;
    read_value("a", &ret);
    EXPECT_EQ(ret, -1);
    // The caller's earlier pointer and length do not survive a failed read.
    uint8_t stale = 0;
    uint8_t *v = &stale;
    uint32_t n = 7, idx = 2;
    EXPECT_EQ(kvs_read("a", &v, &n), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(n, 0u);
    v = &stale;
    n = 7;
    EXPECT_EQ(kvs_fuzz_read("a", &idx, &v, &n), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(n, 0u);
    // The caller's position in a prefix read is kept, unlike the pointer and length.
    EXPECT_EQ(idx, 2u);
    // The engine reports a closed store with a different code for each call, while closing it
    // again counts as success.
    EXPECT_EQ(simplekv_write("a", reinterpret_cast<const uint8_t *>("v"), 1), -3);
    EXPECT_EQ(simplekv_delete("a"), -2);
    EXPECT_EQ(simplekv_format(), -1);
    EXPECT_EQ(simplekv_deinit(), 0);
    EXPECT_EQ(kvs_init(DIR, DEVICE_KEY, 15), -8);
    std::string long_dir = "/" + std::string(120, 'd') + "/";
    EXPECT_EQ(kvs_init(long_dir.c_str(), DEVICE_KEY, 16), -1);
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(kvs_init("/elsewhere/", DEVICE_KEY, 16), 0);  // already open: arguments ignored
    ASSERT_EQ(write_value("a", "1"), 0);
    EXPECT_EQ(simplekv_factory(), 0);
    EXPECT_FALSE(board_exists(NORMAL));
    EXPECT_FALSE(board_exists(BAK));
    // The reset also closed the store, so this write gets the same -3 as before the open.
    EXPECT_EQ(simplekv_write("a", reinterpret_cast<const uint8_t *>("v"), 1), -3);
}

// A factory reset of a store that has no backup file still removes the store: the device must
// not keep its old records (its binding) across the reset.
TEST_F(KvsEngineTest, FactoryResetWithoutABackupRemovesTheStore)
{
    ASSERT_EQ(write_value("gw_bi", "bound"), 0);
    // The first change made a backup, and the assert confirms there was one to remove.
    ASSERT_TRUE(std::filesystem::remove(board_path(BAK)));
    EXPECT_EQ(simplekv_factory(), 0);
    EXPECT_FALSE(board_exists(NORMAL));
}

// An open that cannot add its backup timer or make its mutex logs the call's own code and
// leaves no store open.
TEST_F(KvsEngineTest, OpenThatCannotMakeItsTimerOrMutexSaysWhy)
{
    // The hook below knows an allocation only by its size, so equal sizes would make the first of
    // the two fail in both rows.
    static_assert(sizeof(SYS_TIMER_NODE_S) != sizeof(pthread_mutex_t), "the two allocations told apart");
    struct {
        int size;
        int ret;
        const char *line;
    } rows[] = {{int(sizeof(SYS_TIMER_NODE_S)), -6, "] sys_add_timer error:-3\r\n"},
                {int(sizeof(pthread_mutex_t)), -7, "] CreateMutexAndInit error:-3\r\n"}};
    for (const auto &r : rows) {
        kvs_deinit();
        LogCapture::clear();
        // The hook is a plain function pointer, so its lambda cannot capture; it can read a
        // static. The assignment is separate because a static's initializer would run for the
        // first row only.
        static int fail_size;
        fail_size = r.size;
        mem_pool_set_fail_hook([](int size) { return size == fail_size; });
        int ret = simplekv_init(DIR, DEVICE_KEY, 16);
        // Removed before the checks, so that only allocations made during the open can fail.
        mem_pool_set_fail_hook(nullptr);
        EXPECT_EQ(ret, r.ret) << r.line;
        EXPECT_GE(LogCapture::find(r.line), 0) << r.line;
        EXPECT_EQ(simplekv_show_status(), -1);  // nothing open
        ASSERT_EQ(open_store(), 0);
    }
}

namespace {
int decode_out_of_memory(const uint8_t *, int, uint8_t *, const uint8_t *) { return OPRT_MALLOC_FAILED; }
}  // namespace

TEST_F(KvsEngineTest, OutOfMemoryWhileDecryptingIsAFailureNotAMissingKey)
{
    ASSERT_EQ(write_value("k", "v"), 0);
    AES_HOOKS_S hooks{};
    hooks.ecb_decode = decode_out_of_memory;
    aes_register_hooks(&hooks, nullptr);
    uint8_t *v = nullptr;
    uint32_t n = 0;
    // The engine names the memory failure; the facade below turns it into -1, which a caller can
    // still tell from KVS_ERR_KEY_MISSING.
    EXPECT_EQ(simplekv_read("k", &v, &n), SKV_ERR_NOMEM);
    int ret = 0;
    read_value("k", &ret);
    EXPECT_EQ(ret, -1);
    aes_clear_hooks();
    // The failed reads left the stored value intact, and it decrypts again once the hook is gone.
    EXPECT_EQ(read_value("k"), "v");
}

TEST_F(KvsEngineTest, ThreadsChangingTheirOwnKeysSeeTheirOwnValues)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock; they are read after
    // the joins.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &bad] {
            std::string key = "thread" + std::to_string(t);
            for (int i = 0; i < 40; i++) {
                std::string v = key + ":" + std::string(size_t(i * 13 % 70), char('a' + t)) + std::to_string(i);
                if (write_value(key.c_str(), v) != 0 || read_value(key.c_str()) != v)
                    bad[size_t(t)]++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    kvs_deinit();
    ASSERT_EQ(open_store(), 0);
    // The last round has i = 39: 39 * 13 = 507, and 507 % 70 = 17, so 17 letters stand before
    // "39". Reading it after a reopen shows that it reached the file.
    EXPECT_EQ(read_value("thread2"), "thread2:" + std::string(39 * 13 % 70, 'c') + "39");
}
