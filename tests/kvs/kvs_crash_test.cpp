// A writer killed with SIGKILL at random points never costs a committed value. The test forks
// its own writer child, kills only that child, and checks the store in another child, so the
// test process itself never opens the store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "board_fixture.h"
#include "child_reap.h"
#include "kvs_test_util.h"
#include "log_capture.h"
#include "uni_time.h"

using namespace kvs_test;

namespace {

constexpr int KEYS = 17;
constexpr int ROUNDS = 40;

std::string key_of(int i) { return "key" + std::to_string(i % KEYS); }

// Lengths vary so that values move, reuse freed areas and rewrite in place.
std::string value_of(int i) { return "v" + std::to_string(i) + std::string(size_t(i * 37 % 150), char('a' + i % 26)); }

void child_setup()
{
    LogCapture::start();
    uni_log_set_level(LOG_LEVEL_ERR);
    uni_time_setup();
}

int g_steps_left = -1;

void kill_at_step(const char *)
{
    if (g_steps_left >= 0 && g_steps_left-- == 0)
        raise(SIGKILL);
}

// Writes values from `first` on, reporting each committed index on the pipe, until killed.
[[noreturn]] void writer(int first, int fd, int kill_step)
{
    child_setup();
    g_steps_left = kill_step;
    simplekv_set_step_hook(kill_at_step);
    if (open_store() != 0)
        _exit(2);
    for (int i = first;; i++) {
        if (write_value(key_of(i).c_str(), value_of(i)) != 0)
            _exit(3);
        if (write(fd, &i, sizeof(i)) != sizeof(i))
            _exit(4);
    }
}

// Every key holds its last committed value, or the one whose write was cut off.
[[noreturn]] void checker(int last)
{
    child_setup();
    if (open_store() != 0)
        _exit(2);
    for (int k = 0; k < KEYS; k++) {
        int committed = -1;
        for (int i = 0; i <= last; i++)
            if (i % KEYS == k)
                committed = i;
        int ret = 0;
        std::string v = read_value(("key" + std::to_string(k)).c_str(), &ret);
        bool ok = committed < 0 ? (ret == KVS_ERR_KEY_MISSING || v == value_of(last + 1))
                                : (v == value_of(committed) || ((last + 1) % KEYS == k && v == value_of(last + 1)));
        if (!ok) {
            fprintf(stderr, "key%d: ret %d, got %zu bytes, last committed index %d\n", k, ret, v.size(), committed);
            _exit(1);
        }
    }
    _exit(0);
}

}  // namespace

class KvsCrashTest : public BoardTest {};

TEST_F(KvsCrashTest, KilledWriterNeverLosesACommittedValue)
{
    board_mkdirs(DIR);
    std::mt19937 rng(20261214);
    int last = -1;
    for (int round = 0; round < ROUNDS; round++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // Half the rounds stop the writer between two steps of a change, the others
            // at a random moment of real time.
            writer(last + 1, fds[1], round % 2 ? int(rng() % 60) : -1);
        }
        close(fds[1]);
        if (round % 2 == 0) {
            usleep(useconds_t(2000 + rng() % 40000));
            kill(pid, SIGKILL);
        }
        int status = child_reap(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << WEXITSTATUS(status);
        int i;
        while (read(fds[0], &i, sizeof(i)) == sizeof(i))
            last = i;
        close(fds[0]);

        pid_t check = fork();
        ASSERT_GE(check, 0);
        if (check == 0)
            checker(last);
        status = child_reap(check);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " after index " << last;
    }
    EXPECT_GT(last, ROUNDS);  // the writers got work done between the kills
}

namespace {

#define CHILD_CHECK(cond)                                                   \
    do {                                                                    \
        if (!(cond)) {                                                      \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            _exit(1);                                                       \
        }                                                                   \
    } while (0)

// Runs with a file size limit below the store's size: the backup copy and any growth fail.
[[noreturn]] void short_writes()
{
    child_setup();
    uni_log_set_level(LOG_LEVEL_DEBUG);  // the engine tells of the failed backup at level Debug
    board_clock_set_mode(BOARD_CLOCK_MANUAL);
    CHILD_CHECK(open_store() == 0);
    CHILD_CHECK(write_value("a", "1") == 0);
    CHILD_CHECK(write_value("b", "2") == 0);
    std::string bak = device_file(BAK);
    size_t normal = device_file(NORMAL).size();
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {rlim_t(normal - 64), rlim_t(normal - 64)};
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &lim) == 0);

    board_clock_advance_ms(61000);  // the next change backs up, and that copy cannot be whole
    CHILD_CHECK(write_value("a", "3") == 0);  // a failed backup does not stop the change
    CHILD_CHECK(device_file(BAK) == bak);     // the old backup is kept whole
    CHILD_CHECK(LogCapture::find("backup of the store failed") >= 0);
    CHILD_CHECK(!board_exists(std::string(BAK) + ".new"));
    CHILD_CHECK(write_value("c", std::string(1000, 'c')) == -7);  // growth fails and says so
    int ret = 0;
    read_value("c", &ret);
    CHILD_CHECK(ret == KVS_ERR_KEY_MISSING);
    CHILD_CHECK(read_value("a") == "3");
    CHILD_CHECK(read_value("b") == "2");
    kvs_deinit();
    CHILD_CHECK(open_store() == 0);
    CHILD_CHECK(read_value("a") == "3");
    CHILD_CHECK(read_value("b") == "2");
    _exit(0);
}

// A change that failed after its journal record was written never comes back: a later repair
// from the journal puts the store as it was before that change.
[[noreturn]] void failed_change_stays_failed()
{
    child_setup();
    board_clock_set_mode(BOARD_CLOCK_MANUAL);  // the backup keeps the store before "a"
    CHILD_CHECK(open_store() == 0);
    CHILD_CHECK(write_value("a", "1") == 0);
    CHILD_CHECK(write_value("b", "2") == 0);
    size_t normal = device_file(NORMAL).size();
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    CHILD_CHECK(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // Room for the journal record of a 1000-byte value (its header and 1008 bytes), not for
    // the area the value would take at the end of the store (1076 bytes).
    struct rlimit lim = {rlim_t(normal + 950), old.rlim_max};
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &lim) == 0);
    CHILD_CHECK(write_value("c", std::string(1000, 'c')) == -7);
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &old) == 0);
    kvs_deinit();
    // The header is damaged later (a write of it cut off): the next open repairs the store
    // from its journal.
    std::string f = device_file(NORMAL);
    f[0] = char(f[0] ^ 0x55);
    board_write_file(NORMAL, f, 0600);
    CHILD_CHECK(open_store() == 0);
    int ret = 0;
    read_value("c", &ret);
    CHILD_CHECK(ret == KVS_ERR_KEY_MISSING);
    CHILD_CHECK(read_value("a") == "1");
    CHILD_CHECK(read_value("b") == "2");
    _exit(0);
}

// Runs a checking child on the test's board; it passes when the child exits with 0.
void expect_child_passes(void (*child)())
{
    board_mkdirs(DIR);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        child();
    int status = child_reap(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Opens the store, stopped by SIGKILL after the given number of steps of its work.
[[noreturn]] void open_killed_after(int steps)
{
    child_setup();
    g_steps_left = steps;
    simplekv_set_step_hook(kill_at_step);
    _exit(open_store() == 0 ? 0 : 2);
}

[[noreturn]] void upgraded_values_read_back()
{
    child_setup();
    CHILD_CHECK(open_store() == 0);
    CHILD_CHECK(read_value("gw_bi") == "plain identity");
    CHILD_CHECK(read_value("gw_ai") == "plain activation");
    CHILD_CHECK(disk_header().version == 2);
    _exit(0);
}

}  // namespace

// An upgrade of an older file stopped at any of its steps (the larger header written before
// the values behind it moved, a value written encrypted before the header that says so)
// loses nothing: the older file stays whole until its upgraded copy replaces it, and the next
// open upgrades it again.
TEST_F(KvsCrashTest, AnUpgradeStoppedAtAnyStepIsDoneAgainAtTheNextOpen)
{
    for (const char *name : {"v0.db", "v1.db"}) {
        for (int steps = 0; steps < 6; steps++) {
            SCOPED_TRACE(std::string(name) + " stopped after " + std::to_string(steps) + " steps");
            std::filesystem::remove_all(board_path(DIR));
            place(KEYFILE, "vamo_enckey.db");
            place(NORMAL, name);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                open_killed_after(steps);
            int status = child_reap(pid);
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
            expect_child_passes(upgraded_values_read_back);
        }
    }
}

TEST_F(KvsCrashTest, AFailedChangeIsNotReplayedByALaterRepair)
{
    expect_child_passes(failed_change_stays_failed);
}

TEST_F(KvsCrashTest, ShortWritesAreFailuresAndKeepTheOldBackup)
{
    expect_child_passes(short_writes);
}
