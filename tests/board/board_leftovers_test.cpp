// What a process of the board leaves on the host: its key block and its temporary root go when
// it ends by SIGINT or SIGTERM, and, when it was killed, at the next start of a board, which
// tells a gone owner from a live one by pid and start time and never touches another user's.
// Every process that holds something is a child of the test, and the test removes whatever a
// failing case left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "../support/board_fixture.h"
#include "../support/child_reap.h"
#include "../support/host_queues.h"

namespace {

namespace fs = std::filesystem;

constexpr int PROJ = 9;
constexpr uid_t OTHER_UID = 4242;  // a user the test is not
constexpr long MARK_TYPE = 1L << 62;

// Start time of a process in clock ticks since boot, field 22 of /proc/<pid>/stat.
uint64_t start_of(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; i++) {
    }
    return std::stoull(field);
}

// A pid whose process has ended.
pid_t gone_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    child_reap(pid);
    return pid;
}

// The next start of a board, in a process of its own, on a root of its own.
void next_start(const fs::path &root)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(board_init(root.c_str()) == 0 ? 0 : 1);
    int status = child_reap(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// SIGINT and SIGTERM at their default action before the board's first start, which takes their
// end over (in this process and the children it forks): a test run as a background job is
// handed SIGINT ignored, and the board leaves an ignored signal alone.
const bool g_end_signals_default = [] {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return true;
}();

// A child on a board that tells the test its key base and root, then waits to be ended.
struct holder_t {
    pid_t pid = -1;
    key_t base = 0;
    std::string root;
};

// temp: the child makes a temporary root; else it works on the test's root, whose block the
// test may share.
holder_t hold(bool temp)
{
    int up[2];
    holder_t h;
    if (pipe(up) != 0)
        return h;
    fflush(stdout);
    h.pid = fork();
    if (h.pid == 0) {
        close(up[0]);
        if (temp && board_init_temp("monitor-leftover") != 0)
            _exit(2);
        if (board_msg_queue(PROJ) < 0)
            _exit(3);
        std::string line = std::to_string(board_ipc_key_base()) + " " + board_root() + "\n";
        if (write(up[1], line.data(), line.size()) != ssize_t(line.size()))
            _exit(4);
        for (;;)
            pause();
    }
    close(up[1]);
    char buf[512] = {};
    ssize_t n = read(up[0], buf, sizeof buf - 1);
    close(up[0]);
    if (n > 0) {
        std::istringstream in(buf);
        long long base = 0;
        in >> base >> h.root;
        h.base = key_t(base);
    }
    return h;
}

bool queue_at(key_t key)
{
    return msgget(key, 0) >= 0;
}

class BoardLeftovers : public BoardTest {
protected:
    void TearDown() override
    {
        for (key_t base : bases_)
            for (const auto &[key, q] : host_queues(base))
                msgctl(q.id, IPC_RMID, nullptr);
        // A start of a board elsewhere may be removing them at the same time.
        std::error_code ec;
        for (const auto &dir : dirs_)
            fs::remove_all(dir, ec);
        BoardTest::TearDown();
    }
    void keep_track(const holder_t &h)
    {
        if (h.base)
            bases_.push_back(h.base);
        if (!h.root.empty())
            dirs_.push_back(h.root);
    }
    std::vector<key_t> bases_;
    std::vector<fs::path> dirs_;
};

}  // namespace

TEST_F(BoardLeftovers, AKilledProcessesQueuesAndRootGoAtTheNextStartALiveOnesStay)
{
    holder_t killed = hold(true), live = hold(true);
    keep_track(killed);
    keep_track(live);
    ASSERT_NE(killed.base, 0);
    ASSERT_NE(live.base, 0);
    EXPECT_EQ(killed.root, (fs::temp_directory_path() / ("monitor-leftover-" + std::to_string(killed.pid))).string());
    ASSERT_TRUE(queue_at(killed.base + PROJ));
    ASSERT_TRUE(fs::is_directory(killed.root));
    kill(killed.pid, SIGKILL);
    child_reap(killed.pid);

    next_start(root_.string() + "-next");
    EXPECT_FALSE(queue_at(killed.base));
    EXPECT_FALSE(queue_at(killed.base + PROJ));
    EXPECT_FALSE(fs::exists(killed.root));
    EXPECT_TRUE(queue_at(live.base));
    EXPECT_TRUE(queue_at(live.base + PROJ));
    EXPECT_TRUE(fs::is_directory(live.root));

    kill(live.pid, SIGKILL);
    child_reap(live.pid);
}

// A claim or root names its owner by pid and start time: a pid now used by another process, or
// by nobody, is gone; another user's is never touched, whatever its owner.
TEST_F(BoardLeftovers, OwnersAreToldByPidAndStartTime)
{
    const pid_t me = getpid();
    const uint64_t my_start = start_of(me);
    struct row_t {
        const char *what;
        pid_t pid;
        uint64_t start;
        bool other_user;
        bool removed;
    } rows[] = {
        {"gone", gone_pid(), my_start, false, true},
        {"pid reused", me, my_start + 1, false, true},
        {"live", me, my_start, false, false},
        {"another user's, gone", gone_pid(), my_start, true, false},
    };
    std::mt19937 rng{uint32_t(me)};
    struct made_t {
        key_t base;
        int claim, queue;
        fs::path dir;
    };
    std::vector<made_t> made;
    // Another start of a board may sweep at any moment (other tests run beside this one): each
    // fixture is made in an order in which a sweep never takes it before it is whole (a gone
    // owner's may go from then on, as its row expects). Its queue comes before its claim, the
    // claim's mark before its owner entry (a claim with a mark and no entry stands for its last
    // sender, this live test), and another user's claim and folder are that user's before they
    // name an owner.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        made_t m{};
        do {  // a free block of our key family
            m.base = key_t(0x40000000u | ((rng() & 0x3FFFFFu) << 8));
            m.queue = msgget(m.base + PROJ, IPC_CREAT | IPC_EXCL | 0600);
        } while (m.queue < 0 && errno == EEXIST);
        ASSERT_GE(m.queue, 0);
        bases_.push_back(m.base);
        m.claim = msgget(m.base, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(m.claim, 0);
        m.dir = root_.string() + "-owner-" + std::to_string(made.size());
        dirs_.push_back(m.dir);
        // The dir stands in the temporary folder, as every temporary root does.
        ASSERT_EQ(m.dir.parent_path(), fs::temp_directory_path());
        fs::create_directories(m.dir / ".board");
        if (r.other_user) {
            msqid_ds ds{};
            ASSERT_EQ(msgctl(m.claim, IPC_STAT, &ds), 0);
            ds.msg_perm.uid = OTHER_UID;
            if (msgctl(m.claim, IPC_SET, &ds) != 0 || chown(m.dir.c_str(), OTHER_UID, OTHER_UID) != 0)
                GTEST_SKIP() << "the test cannot give a queue and a folder to another user";
        }
        long mark = MARK_TYPE | long(rng());
        ASSERT_EQ(msgsnd(m.claim, &mark, 0, IPC_NOWAIT), 0);
        // The owner file is written beside and renamed in, so that it is whole when seen.
        fs::path owner_file = m.dir / ".board" / "owner", part = m.dir / ".board" / "owner.part";
        std::ofstream(part) << r.pid << ' ' << r.start << '\n';
        if (r.other_user) {
            ASSERT_EQ(chown(part.c_str(), OTHER_UID, OTHER_UID), 0);
        }
        std::error_code ec;
        fs::rename(part, owner_file, ec);
        ASSERT_FALSE(ec) << ec.message();
        struct {
            long type;
            uint64_t start;
        } owner{r.pid, r.start};
        ASSERT_EQ(msgsnd(m.claim, &owner, sizeof owner.start, IPC_NOWAIT), 0);
        made.push_back(m);
    }

    next_start(root_.string() + "-next");
    for (size_t i = 0; i < made.size(); i++) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(queue_at(made[i].base), !rows[i].removed);
        EXPECT_EQ(queue_at(made[i].base + PROJ), !rows[i].removed);
        EXPECT_EQ(fs::exists(made[i].dir), !rows[i].removed);
    }
}

// SIGINT and SIGTERM end the process as they would, after its queues and its temporary root
// went. The test holds the child's block too, so no start of a board elsewhere can take the
// queue for it: only the child's own release does.
TEST_F(BoardLeftovers, SigintAndSigtermReleaseAtOnce)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        key_t base = board_ipc_key_base();
        bases_.push_back(base);
        holder_t shared = hold(false);
        ASSERT_EQ(shared.base, base);
        ASSERT_TRUE(queue_at(base + PROJ));
        kill(shared.pid, sig);
        int status = child_reap(shared.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(queue_at(base + PROJ));
        EXPECT_TRUE(queue_at(base));  // the test's claim

        holder_t own = hold(true);
        keep_track(own);
        ASSERT_TRUE(fs::is_directory(own.root));
        kill(own.pid, sig);
        status = child_reap(own.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(fs::exists(own.root));
        EXPECT_FALSE(queue_at(own.base));
        board_ipc_release();
    }
}

namespace {

// The child's queue whose removal shows that the release has begun, and the pipe the probe
// reports on.
int g_first_queue = -1;
int g_made_fd = -1;
constexpr int RELEASE_WAIT_LOOKS = 600000;  // 0.1 ms each: gives up after a minute, never hangs

// Holds the thread that made a queue, before it is tracked, until the release is under way.
void hold_until_release(int)
{
    char made = 'm';
    if (write(g_made_fd, &made, 1) != 1)
        _exit(5);
    msqid_ds ds{};
    for (int i = 0; i < RELEASE_WAIT_LOOKS && msgctl(g_first_queue, IPC_STAT, &ds) == 0; i++)
        usleep(100);
}

}  // namespace

// A queue that another thread is making when SIGINT or SIGTERM comes goes with the others: the
// probe holds that thread between making its queue and tracking it until the release has
// begun (its first queue is gone).
TEST_F(BoardLeftovers, AQueueMadeWhileTheSignalReleasesGoesToo)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        holder_t h;
        int up[2];
        ASSERT_EQ(pipe(up), 0);
        fflush(stdout);
        h.pid = fork();
        if (h.pid == 0) {
            close(up[0]);
            if (board_init_temp("monitor-leftover") != 0 || (g_first_queue = board_msg_queue(PROJ)) < 0)
                _exit(2);
            std::string line = std::to_string(board_ipc_key_base()) + " " + board_root() + "\n";
            if (write(up[1], line.data(), line.size()) != ssize_t(line.size()))
                _exit(4);
            g_made_fd = up[1];
            board_ipc_made_probe_set(hold_until_release);
            std::thread([] { board_msg_queue(PROJ + 1); }).detach();
            for (;;)
                pause();
        }
        close(up[1]);
        char buf[512] = {};
        size_t got = 0;
        // The line, then the probe's mark once the second queue is made.
        while (got < sizeof buf - 1 && (got == 0 || buf[got - 1] != 'm')) {
            ssize_t n = read(up[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        close(up[0]);
        std::istringstream in(buf);
        long long base = 0;
        in >> base >> h.root;
        h.base = key_t(base);
        keep_track(h);
        if (got == 0 || buf[got - 1] != 'm') {
            kill(h.pid, SIGKILL);
            child_reap(h.pid);
            FAIL() << "the child did not make its queues: " << buf;
        }
        EXPECT_EQ(host_queues(h.base).size(), 3u);  // the claim and two queues
        kill(h.pid, sig);
        int status = child_reap(h.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(host_queues(h.base).empty()) << host_queues(h.base).size() << " left";
        EXPECT_FALSE(fs::exists(h.root));
    }
}
