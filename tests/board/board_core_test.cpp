#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "ak/ak_platform.h"
#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_media.h"
#include "board/sdcard.h"
#include "board/wakeup.h"

using BoardCore = BoardTest;

TEST_F(BoardCore, PathsStayUnderTheRoot)
{
    const std::string root = board_root();
    struct {
        const char *device;
        std::string host;
    } rows[] = {
        {"/app/data/user_data.cfg", root + "/app/data/user_data.cfg"},
        {"app/app/rom.bin", root + "/app/app/rom.bin"},
        {"/../../etc/passwd", root + "/etc/passwd"},
        {"/mnt/tf/../../../x", root + "/x"},
        {"//dev///fb0", root + "/dev/fb0"},
        {"/", root},
    };
    for (const auto &r : rows)
        EXPECT_EQ(board_path(r.device), r.host) << r.device;
}

TEST_F(BoardCore, PipelineCountsDaemonClients)
{
    board_daemon_client_set(2);
    auto r = board_cmd_line("ps aux | grep daemon_client | grep -v grep | wc -l");
    EXPECT_EQ(r.out, "2\n");
    EXPECT_EQ(board_system("killall daemon_client"), 0);
    EXPECT_EQ(board_system("./app/app/daemon_client &"), 0);
    EXPECT_EQ(board_daemon_client_count(), 1);
    EXPECT_EQ(board_cmd_log().back(), "./app/app/daemon_client &");
}

TEST_F(BoardCore, ManualClockWakesSleepers)
{
    manual_clock();
    uint64_t start = board_mono_ms();
    std::atomic<bool> woke{false};
    std::atomic<pid_t> sleeper{0};
    std::thread t([&] {
        sleeper = board_thread_self();
        board_sleep_until_us((start + 500) * 1000);
        woke = true;
    });
    // The sleeper is seen at its deadline before the clock moves, and stays asleep short of it.
    ASSERT_TRUE(board_clock_wait_sleeper_at((start + 500) * 1000, 60000));
    EXPECT_FALSE(board_clock_wait_sleeper_at((start + 499) * 1000, 0));
    EXPECT_TRUE(board_clock_thread_asleep(sleeper));
    EXPECT_FALSE(board_clock_thread_asleep(board_thread_self()));
    EXPECT_EQ(board_clock_sleepers_ahead(), 1);
    EXPECT_EQ(board_clock_sleepers_ahead(sleeper), 0);
    EXPECT_TRUE(board_clock_wait_sleepers_ahead(1, 0, 0));
    EXPECT_FALSE(board_clock_wait_sleepers_ahead(1, sleeper, 0));
    board_clock_advance_ms(499);
    EXPECT_EQ(board_clock_sleeper_deadlines(), std::vector<uint64_t>{(start + 500) * 1000});
    EXPECT_FALSE(woke);
    board_clock_advance_ms(1);
    t.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(board_mono_ms() - start, 500u);
    EXPECT_TRUE(board_clock_sleeper_deadlines().empty());
    EXPECT_FALSE(board_clock_thread_asleep(sleeper));
    EXPECT_EQ(board_clock_sleepers_ahead(), 0);
}

TEST_F(BoardCore, DateAndHwclockMoveOnlyTheBoardClock)
{
    time_t host_before = time(nullptr);
    ASSERT_EQ(board_cmd_run({"date", "-s", "2030-01-01 00:00:00"}).status, 0);
    EXPECT_NEAR(double(board_wall_sec()), double(1893456000), 2.0);
    board_cmd_run({"hwclock", "-w"});
    board_wall_set(0);
    board_cmd_run({"hwclock", "-s"});
    EXPECT_NEAR(double(board_wall_sec()), double(1893456000), 2.0);
    EXPECT_NEAR(double(time(nullptr)), double(host_before), 5.0);
}

TEST_F(BoardCore, DmaHandlesMapBothWays)
{
    auto *p = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, 1000, "t", 0));
    ASSERT_NE(p, nullptr);
    uint32_t pa = 0;
    ASSERT_EQ(ak_mem_dma_vaddr2paddr(p + 10, &pa), 0);
    EXPECT_EQ(ak_mem_dma_paddr2vaddr(pa), p + 10);
    EXPECT_EQ(ak_mem_dma_paddr2vaddr(pa - 10 + 1000), nullptr);
    ak_mem_dma_free(p);
    EXPECT_EQ(ak_mem_dma_paddr2vaddr(pa), nullptr);
}

TEST_F(BoardCore, HandleRangesStayInsideOneBlock)
{
    // Two one-page blocks whose handles follow each other.
    auto *a = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, 4096, "t", 0));
    auto *b = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, 4096, "t", 0));
    uint32_t pa = 0, pb = 0;
    ak_mem_dma_vaddr2paddr(a, &pa);
    ak_mem_dma_vaddr2paddr(b, &pb);
    ASSERT_EQ(pb, pa + 4096);
    struct {
        uint32_t handle;
        size_t len;
        void *want;
    } rows[] = {
        {pa, 4096, a},           {pa, 4097, nullptr},         {pa + 4095, 1, a + 4095},
        {pa + 4095, 2, nullptr}, {pa + 10, SIZE_MAX, nullptr}, {pb, 4096, b},
        {pb + 4096, 1, nullptr}, {0, 1, nullptr},
    };
    for (const auto &r : rows)
        EXPECT_EQ(board_handle_range(r.handle, r.len), r.want) << std::hex << r.handle << " +" << std::dec << r.len;
    ak_mem_dma_free(a);
    ak_mem_dma_free(b);
}

// A unit decodes every picture into a DMA block of its own: the handles of freed blocks are
// handed out again, never those of a live block. Bases are only keys here: no memory is touched.
TEST_F(BoardCore, FreedHandlesAreHandedOutAgain)
{
    constexpr size_t PICTURE = 640 * 360 * 3 / 2;
    constexpr int PICTURES = 20000;  // 6.6 GiB in all, more than the whole space
    uintptr_t base = uintptr_t(1) << 44;
    for (int i = 0; i < PICTURES; i++) {
        uint32_t h = board_handle_register(reinterpret_cast<void *>(base + i), PICTURE);
        ASSERT_NE(h, 0u) << "picture " << i;
        board_handle_unregister(reinterpret_cast<void *>(base + i));
    }
    // Three live blocks; the middle one freed: a smaller block takes its place, a larger one
    // goes elsewhere, and no live block's handles are given twice.
    auto reg = [base](int k, size_t size) { return board_handle_register(reinterpret_cast<void *>(base + k), size); };
    uint32_t a = reg(1, 3 * 4096), b = reg(2, 3 * 4096), c = reg(3, 3 * 4096);
    ASSERT_TRUE(a && b && c);
    board_handle_unregister(reinterpret_cast<void *>(base + 2));
    uint32_t small = reg(4, 4096), large = reg(5, 4 * 4096);
    EXPECT_EQ(small, b);
    EXPECT_TRUE(large >= c + 3 * 4096 || large + 4 * 4096 <= a) << std::hex << large;
    EXPECT_EQ(board_handle_range(a, 3 * 4096), reinterpret_cast<void *>(base + 1));
    EXPECT_EQ(board_handle_range(c, 3 * 4096), reinterpret_cast<void *>(base + 3));
    EXPECT_EQ(board_handle_range(small, 4096), reinterpret_cast<void *>(base + 4));
    EXPECT_EQ(board_handle_range(small + 4096, 1), nullptr);  // the rest of the freed block
    for (int k : {1, 3, 4, 5})
        board_handle_unregister(reinterpret_cast<void *>(base + k));
}

TEST_F(BoardCore, PoolHandsOutEachBlockOnce)
{
    int pool = -1;
    ASSERT_EQ(ak_mem_pool_init_(&pool, AK_MEM_KIND_NORMAL, 2, 64, "t", 0), 0);
    void *x = nullptr, *y = nullptr, *z = nullptr;
    ASSERT_EQ(ak_mem_pool_alloc(&x, pool), 0);
    ASSERT_EQ(ak_mem_pool_alloc(&y, pool), 0);
    EXPECT_NE(x, y);
    EXPECT_EQ(ak_mem_pool_alloc(&z, pool), AK_MEM_POOL_ERR_EMPTY);
    EXPECT_EQ(ak_mem_pool_free(x, pool), 0);
    EXPECT_EQ(ak_mem_pool_free(x, pool), AK_MEM_POOL_ERR_HANDLE);  // a second free is refused
    EXPECT_EQ(ak_mem_pool_free(static_cast<uint8_t *>(y) + 1, pool), AK_MEM_POOL_ERR_HANDLE);
    EXPECT_EQ(ak_mem_pool_free_count(pool), 1);
    ASSERT_EQ(ak_mem_pool_alloc(&z, pool), 0);
    EXPECT_EQ(z, x);
    EXPECT_EQ(ak_mem_pool_alloc(&z, pool), AK_MEM_POOL_ERR_EMPTY);
}

TEST_F(BoardCore, NewRootIsANewBoard)
{
    board_wall_set(0);
    board_rtc_set(5);
    board_cmd_run({"insmod", "x.ko"});
    board_event_post("reboot");
    ASSERT_EQ(board_init((root_.string() + "-second").c_str()), 0);
    EXPECT_NEAR(double(board_wall_sec()), double(time(nullptr)), 5.0);
    EXPECT_NEAR(double(board_rtc_get()), double(time(nullptr)), 5.0);
    EXPECT_TRUE(board_modules().empty());
    EXPECT_EQ(board_event_count("reboot"), 0);
    EXPECT_TRUE(board_cmd_log().empty());
    for (const char *d : {"/app/app", "/app/data", "/etc/config", "/tmp", "/dev"})
        EXPECT_TRUE(board_exists(d)) << d;
    std::filesystem::remove_all(root_.string() + "-second");
}

TEST_F(BoardCore, SysfsFilesAreRealFilesAndKeepWhatModelsWrote)
{
    board_sysfs_gpio_create(5);
    board_sysfs_pwm_create(0, 1);
    board_sysfs_iio_create(0, 2, 1234);
    struct {
        const char *path, *content;
    } rows[] = {
        {"/sys/class/gpio/gpio5/value", "0\n"},        {"/sys/class/gpio/gpio5/direction", "in\n"},
        {"/sys/class/gpio/gpio5/edge", "none\n"},      {"/sys/class/gpio/export", ""},
        {"/sys/class/pwm/pwmchip0/pwm1/enable", "0\n"}, {"/sys/class/pwm/pwmchip0/pwm1/duty_cycle", "0\n"},
        {"/sys/class/pwm/pwmchip0/export", ""},        {"/sys/bus/iio/devices/iio:device0/in_voltage2_raw", "1234\n"},
    };
    for (const auto &r : rows) {
        std::string got;
        EXPECT_TRUE(board_read_file(r.path, got)) << r.path;
        EXPECT_EQ(got, r.content) << r.path;
    }
    // A second creation leaves a level that the board model set.
    ASSERT_EQ(board_write_file("/sys/class/gpio/gpio5/value", "1\n"), 0);
    board_sysfs_gpio_create(5);
    std::string level;
    board_read_file("/sys/class/gpio/gpio5/value", level);
    EXPECT_EQ(level, "1\n");
}

namespace {

bool on_memory_fs(const std::filesystem::path &p)
{
    struct statfs fs {};
    return ::statfs(p.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

std::string host_read(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "(unreadable)";
}

}  // namespace

// The kernel's attribute tree is in memory, as on the device: an attribute write never waits
// for the host's disk. The root's "sys" leads there, so a tool that reads the root
// (or copies it) finds the files where they always were; a root of an older run, whose trees are
// real folders or links to memory that is gone, gets fresh trees.
TEST_F(BoardCore, AttributeTreesAreInMemoryUnderTheRootsPaths)
{
    namespace fs = std::filesystem;
    if (!on_memory_fs("/dev/shm"))
        GTEST_SKIP() << "this host has no memory file system at /dev/shm";
    const fs::path older = root_.string() + "-older";
    struct row_t {
        const char *how;
        std::function<void()> leave;  // what an older run left in the root
    } rows[] = {
        {"a new root", [] {}},
        {"trees that are folders",
         [&] {
             fs::create_directories(older / "sys/class/gpio/gpio33");
             std::ofstream(older / "sys/class/gpio/gpio33/value") << "1\n";
             std::ofstream(older / "sys/stale") << "x";
             fs::create_directories(older / "var/board");
             std::ofstream(older / "var/board/speaker.wav") << "an older run's sound";
         }},
        {"links to memory that is gone",
         [&] {
             fs::create_directories(older);
             fs::create_directory_symlink("/dev/shm/monitor-attrs-gone/sys", older / "sys");
         }},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.how);
        fs::remove_all(older);
        r.leave();
        ASSERT_EQ(board_init(older.c_str()), 0);
        EXPECT_TRUE(fs::is_symlink(older / "sys"));
        EXPECT_TRUE(on_memory_fs(older / "sys"));
        EXPECT_FALSE(fs::exists(older / "sys/stale"));
        // The speaker's sink, begun anew by the GUI thread's calls, is in memory too.
        const fs::path sink = older.string() + BOARD_AUDIO_OUT_WAV;
        EXPECT_TRUE(fs::is_symlink(sink));
        EXPECT_TRUE(on_memory_fs(sink));
        EXPECT_EQ(host_read(sink), "");
        // The kernel's files of a booted unit, read by the board and from the host alike.
        for (const char *file : {"/sys/class/gpio/gpio33/value", "/sys/class/pwm/pwmchip2/pwm0/period",
                                 "/sys/bus/iio/devices/iio:device0/in_voltage0_raw"}) {
            std::string via_board;
            EXPECT_TRUE(board_read_file(file, via_board)) << file;
            EXPECT_EQ(host_read(older.string() + file), via_board) << file;
        }
        EXPECT_EQ(board_gpio_level(33), 0);
        board_gpio_input_set(33, 1);
        EXPECT_EQ(host_read(older / "sys/class/gpio/gpio33/value"), "1\n");
        // A copy of the root holds the trees' files.
        const fs::path copy = older.string() + "-copy";
        fs::remove_all(copy);
        fs::copy(older, copy, fs::copy_options::recursive);
        EXPECT_FALSE(fs::is_symlink(copy / "sys"));
        EXPECT_EQ(host_read(copy / "sys/class/gpio/gpio33/value"), "1\n");
        fs::remove_all(copy);
    }
    // The trees of a board that is re-rooted go from memory with it.
    const fs::path memory = fs::read_symlink(older / "sys").parent_path();
    ASSERT_TRUE(fs::is_directory(memory));
    ASSERT_EQ(board_init(root_.c_str()), 0);
    EXPECT_FALSE(fs::exists(memory));
    EXPECT_TRUE(on_memory_fs(root_ / "sys"));
    fs::remove_all(older);
}

TEST_F(BoardCore, FrameBufferIsMappedMemoryWithTwoPages)
{
    int fd = board_open("/dev/fb0", O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    auto *fbm = static_cast<uint8_t *>(osal_fb_mmap_viraddr(2 * BOARD_FB_PAGE_BYTES, fd));
    ASSERT_EQ(fbm, board_fb_mem());
    EXPECT_EQ(osal_fb_mmap_viraddr(2 * BOARD_FB_PAGE_BYTES + 1, fd), nullptr);
    EXPECT_EQ(ak_mem_dma_paddr2vaddr(board_fb_paddr()), fbm);
    fbm[BOARD_FB_PAGE_BYTES] = 0x7F;
    board_fb_var_t var = board_fb_var_get();
    EXPECT_EQ(var.xres, 1280u);
    EXPECT_EQ(var.yres_virtual, 1600u);
    uint64_t flips = board_fb_flip_count();
    var.reserved0 ^= 1;
    board_fb_var_set(var);
    EXPECT_EQ(board_fb_flip_count(), flips + 1);
    ASSERT_EQ(var.reserved0, 1u);
    uint8_t shown = 0;
    ASSERT_TRUE(board_fb_shown_copy(0, &shown, 1));
    EXPECT_EQ(shown, 0x7F);  // the second page is shown
    var.reserved0 ^= 1;
    board_fb_var_set(var);
    close(fd);
}

// A screenshot or the simulator's window copies the shown page while the refresh thread draws
// the hidden one and flips: each copy is one whole frame, never the halves of two.
TEST_F(BoardCore, ShownPageCopiesAreWholeFramesWhileThePagesFlip)
{
    constexpr int FRAMES = 100;
    std::atomic<bool> drawn{false};
    std::thread painter([&] {
        board_fb_var_t var = board_fb_var_get();
        for (int n = 1; n <= FRAMES; n++) {
            uint8_t *hidden = board_fb_mem() + (var.reserved0 ? 0 : BOARD_FB_PAGE_BYTES);
            std::memset(hidden, n, BOARD_FB_PAGE_BYTES);
            var.reserved0 ^= 1;
            board_fb_var_set(var);
        }
        drawn = true;
    });
    std::vector<uint8_t> copy(BOARD_FB_PAGE_BYTES);
    int torn = 0, copies = 0;
    while (!drawn.load() || copies == 0) {
        ASSERT_TRUE(board_fb_shown_copy(0, copy.data(), copy.size()));
        copies++;
        if (std::memcmp(copy.data(), copy.data() + 1, copy.size() - 1) != 0)
            torn++;
    }
    painter.join();
    EXPECT_EQ(torn, 0) << "of " << copies << " copies";
    EXPECT_FALSE(board_fb_shown_copy(BOARD_FB_PAGE_BYTES - 2, copy.data(), 3));  // past the page's end
    EXPECT_TRUE(board_fb_shown_copy(BOARD_FB_PAGE_BYTES - 3, copy.data(), 3));
}

// Threads that map paths while the board is given another root (a test starting while the last
// one's threads still run) read one root or the other, never a mix.
TEST_F(BoardCore, RootReadWhileTheBoardIsReRootedIsOneRoot)
{
    const std::string a = root_.string() + "-a", b = root_.string() + "-bb";
    ASSERT_EQ(board_init(a.c_str()), 0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            std::string p = board_path("/x");
            if (p != a + "/x" && p != b + "/x") {
                ADD_FAILURE() << "mixed root: " << p;
                return;
            }
        }
    });
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(board_init(a.c_str()), 0);
        ASSERT_EQ(board_init(b.c_str()), 0);
    }
    done = true;
    reader.join();
    ASSERT_EQ(board_init(root_.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(a, ec);
    std::filesystem::remove_all(b, ec);
}

namespace {

constexpr int FIRST_CALLERS = 8;
constexpr int64_t FIRST_WALL_SEC = 2000000000;

// The child of the first-start test: threads that all ask for the root before the board has
// started. One of them sets the wall clock at once, which a second start would set back.
int first_start_child(const std::string &root)
{
    std::latch go(FIRST_CALLERS);
    std::vector<std::string> got(FIRST_CALLERS);
    std::vector<std::thread> callers;
    for (int i = 0; i < FIRST_CALLERS; i++)
        callers.emplace_back([&, i] {
            go.arrive_and_wait();
            got[size_t(i)] = board_root();
            if (i == 0)
                board_wall_set(FIRST_WALL_SEC);
        });
    for (auto &t : callers)
        t.join();
    for (const std::string &r : got)
        if (r != root)
            return 1;
    int64_t wall = board_wall_sec();
    return wall >= FIRST_WALL_SEC && wall < FIRST_WALL_SEC + 60 ? 0 : 2;
}

}  // namespace

TEST(BoardFirstStart, ThreadsAskingFirstStartTheBoardOnce)
{
    // The child is this program again, with this test alone: its board has not started. It runs
    // this body again and finds the root the parent named in its environment.
    constexpr const char *ROOT_ENV = "MONITOR_BOARD_ROOT", *CHILD_ENV = "MONITOR_TEST_FIRST_START";
    const bool parent = std::getenv(CHILD_ENV) == nullptr;
    std::filesystem::path made =
        std::filesystem::temp_directory_path() / ("monitor-test-" + std::to_string(getpid()) + "-first-start");
    if (parent) {
        setenv(CHILD_ENV, "1", 1);
        setenv(ROOT_ENV, made.c_str(), 1);
    }
    const std::string root = std::getenv(ROOT_ENV);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(first_start_child(root)), testing::ExitedWithCode(0), "");
    unsetenv(ROOT_ENV);
    unsetenv(CHILD_ENV);
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
}

namespace {

bool queue_exists(key_t key)
{
    return msgget(key, 0) >= 0;
}

}  // namespace

// The key block follows the root: the same root finds its block (and its queues) again, another
// root gets another block, and a block that another root holds is passed over.
TEST_F(BoardCore, QueueKeysFollowTheRootAndGoWithTheRelease)
{
    std::string a = root_.string() + "-a", b = root_.string() + "-b";
    ASSERT_EQ(board_init(a.c_str()), 0);
    key_t base_a = board_ipc_key_base();
    int queue_a = board_msg_queue(77);
    ASSERT_GE(queue_a, 0);
    EXPECT_EQ(board_ipc_key(77), base_a + 77);

    ASSERT_EQ(board_init(b.c_str()), 0);
    key_t base_b = board_ipc_key_base();
    EXPECT_NE(base_b, base_a);
    EXPECT_GE(board_msg_queue(77), 0);
    EXPECT_NE(board_msg_queue(77), queue_a);

    ASSERT_EQ(board_init(a.c_str()), 0);
    EXPECT_EQ(board_ipc_key_base(), base_a);
    EXPECT_EQ(board_msg_queue(77), queue_a);

    board_ipc_release();
    for (key_t key : {base_a, base_a + 77, base_b, base_b + 77})
        EXPECT_FALSE(queue_exists(key)) << std::hex << key;

    // Another root's claim on a's block (a queue there without a's mark): a moves elsewhere.
    int foreign = msgget(base_a, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(board_init(a.c_str()), 0);
    EXPECT_NE(board_ipc_key_base(), base_a);
    board_ipc_release();
    msgctl(foreign, IPC_RMID, nullptr);
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

// A thread waiting on a wake-up: on the real clock it leaves its (far) deadline when the wake-up
// is given or the clock changes mode; on the manual clock it keeps its poll as a sleeper.
TEST_F(BoardCore, WakeUpEndsARealWaitAndKeepsTheManualPoll)
{
    constexpr uint64_t FAR_US = 3600ull * 1000 * 1000;  // a missed wake-up hangs the test
    constexpr uint64_t POLL_US = 1000;
    board_wakeup_t wake;
    struct row_t {
        const char *how;
        std::function<void()> end;
    } rows[] = {{"given", [&wake] { wake.give(); }},
                {"mode switch", [] { board_clock_set_mode(BOARD_CLOCK_MANUAL); }}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.how);
        board_clock_set_mode(BOARD_CLOCK_REAL);
        std::atomic<bool> waiting{false}, done{false};
        std::thread t([&] {
            waiting = true;
            wake.wait_until_us(board_mono_us() + FAR_US, POLL_US);
            done = true;
        });
        while (!waiting)
            std::this_thread::yield();
        r.end();
        // A thread that only began to wait after the switch polls the manual clock instead.
        while (!done) {
            if (board_clock_mode() == BOARD_CLOCK_MANUAL)
                board_clock_advance_us(POLL_US);
            std::this_thread::yield();
        }
        t.join();
    }
    // Manual clock: the poll, seen as a sleeper until the clock passes it.
    manual_clock();
    std::atomic<bool> done{false};
    std::thread t([&] {
        wake.wait_until_us(board_mono_us() + FAR_US, POLL_US);
        done = true;
    });
    ASSERT_TRUE(board_clock_wait_sleepers(1, 10000));
    EXPECT_FALSE(done);
    board_clock_advance_us(POLL_US);
    t.join();
    EXPECT_TRUE(done);
}

// The board's state outlives the process's modules: a thread that maps paths and handles and
// steps the clock (the GPIO model samples its lines) while the process exits finds it whole. The root,
// the handle table and the GPIO model were destroyed under such threads (the thread sanitizer
// reported each, and AddressSanitizer a use after free).
TEST_F(BoardCore, ThreadsUsingTheBoardWhileTheProcessExitsFindItsStateWhole)
{
    manual_clock();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static char block[64];
            uint32_t handle = board_handle_register(block, sizeof block);
            std::atomic<int> rounds{0};
            std::thread([&rounds, handle] {
                for (;;) {
                    if (board_path("/app/data").empty() || board_handle_ptr(handle) != block)
                        _exit(2);
                    board_clock_advance_ms(1);
                    rounds++;
                }
            }).detach();
            while (rounds < 2)
                std::this_thread::yield();
            std::error_code ec;
            std::filesystem::remove_all(board_root(), ec);  // the exit skips the fixture's end
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A stopped wake-up ends the wait under way and every later one, on either clock: on the manual
// clock without anybody moving it (a thread's end at the process's exit).
TEST_F(BoardCore, AStoppedWakeUpEndsEveryWaitOnEitherClock)
{
    constexpr uint64_t FAR_US = 3600ull * 1000 * 1000;  // a wait that is not ended hangs the test
    for (board_clock_mode_e mode : {BOARD_CLOCK_REAL, BOARD_CLOCK_MANUAL}) {
        SCOPED_TRACE(mode == BOARD_CLOCK_MANUAL ? "manual clock" : "real clock");
        board_clock_set_mode(mode);
        board_wakeup_t wake;
        std::atomic<bool> waiting{false};
        std::thread t([&] {
            waiting = true;
            wake.wait_until_us(board_mono_us() + FAR_US, FAR_US);
        });
        while (!waiting)
            std::this_thread::yield();
        if (mode == BOARD_CLOCK_MANUAL) {
            ASSERT_TRUE(board_clock_wait_sleepers(1, 10000));
        }
        uint64_t before = board_mono_us();
        wake.stop();
        t.join();
        wake.wait_until_us(board_mono_us() + FAR_US, FAR_US);
        if (mode == BOARD_CLOCK_MANUAL) {
            EXPECT_EQ(board_mono_us(), before);
        }
    }
}

// A thread watching the board's inputs sleeps on the real clock until one is driven: a call
// button, an alarm contact, a key voltage, the key channel vanishing, a card put in or taken
// out. Each must end a wait whose deadline is an hour away.
TEST_F(BoardCore, DrivenInputsWakeAThreadWatchingThem)
{
    constexpr uint64_t FAR_US = 3600ull * 1000 * 1000;  // a missed wake-up hangs the test
    board_io_setup();
    // Watched for the rest of the program, as a module thread's wake-up is.
    static board_wakeup_t &wake = *new board_wakeup_t;
    board_io_inputs_watch(&wake);
    struct row_t {
        const char *how;
        std::function<void()> drive;
    } rows[] = {
        {"call button", [] { board_gpio_input_set(board_gpio_lines().front(), 1); }},
        {"alarm contact released", [] { board_gpio_input_set(board_gpio_lines().front(), 0); }},
        {"key voltage", [] { board_key_voltage_set(1000); }},
        {"key channel gone", [] { board_key_voltage_remove(); }},
        {"card in", [] { board_sdcard_insert(); }},
        {"card out", [] { board_sdcard_remove(); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.how);
        board_clock_set_mode(BOARD_CLOCK_REAL);
        wake.wait_until_us(board_mono_us(), 0);  // a wake-up left from the previous row
        std::atomic<bool> waiting{false}, done{false};
        std::thread t([&] {
            waiting = true;
            wake.wait_until_us(board_mono_us() + FAR_US, 0);
            done = true;
        });
        while (!waiting)
            std::this_thread::yield();
        r.drive();
        t.join();
        EXPECT_TRUE(done);
    }
}

// A module thread polls an input's file while the board drives it: every read finds a whole
// value, the old or the new, never an empty file (a value written over in place is empty for
// a moment, and the thread takes that for a failed read).
TEST_F(BoardCore, DrivenInputsReadWholeWhileTheyChange)
{
    constexpr int CHANGES = 300;
    board_io_setup();
    const int line = board_gpio_lines().front();
    struct row_t {
        const char *how;
        std::string file;
        std::function<void(int)> drive;
    } rows[] = {
        {"call line", "/sys/class/gpio/gpio" + std::to_string(line) + "/value",
         [line](int i) { board_gpio_input_set(line, i & 1); }},
        {"key voltage", "/sys/bus/iio/devices/iio:device0/in_voltage0_raw",
         [](int i) { board_key_voltage_set(i & 1 ? 1000 : 2999); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.how);
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0}, empty{0};
        std::thread poller([&] {
            while (!stop) {
                int fd = board_open(r.file, O_RDONLY | O_CLOEXEC);
                char c;
                if (fd < 0 || ::read(fd, &c, 1) != 1)
                    empty++;
                if (fd >= 0)
                    ::close(fd);
                reads++;
            }
        });
        // The poller is reading before the first change and after the last.
        while (reads == 0)
            std::this_thread::yield();
        for (int i = 0; i < CHANGES; i++)
            r.drive(i);
        int seen = reads;
        while (reads == seen)
            std::this_thread::yield();
        stop = true;
        poller.join();
        EXPECT_EQ(empty, 0) << "of " << reads << " reads";
    }
}
