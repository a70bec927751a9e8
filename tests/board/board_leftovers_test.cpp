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

#include <algorithm>
#include <cerrno>
#include <climits>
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

// The folder in memory behind a root's attribute trees ("" when they are not links).
fs::path attrs_folder(const fs::path &root)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(root / "sys", ec);
    return ec ? fs::path() : target.parent_path();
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
// Its queues are known by their ids: once its block is gone, another process whose root hashes
// near it may claim the same keys.
struct holder_t {
    pid_t pid = -1;
    key_t base = 0;
    std::string root;
    std::vector<int> ids;  // the queues it made (its claim too, on a root of its own)
};

// A child's report: its key base, its root and the ids of its queues, on one line.
bool report(int fd, const std::vector<int> &ids)
{
    std::string line = std::to_string(board_ipc_key_base()) + " " + board_root();
    for (int id : ids)
        line += " " + std::to_string(id);
    line += "\n";
    return write(fd, line.data(), line.size()) == ssize_t(line.size());
}

// Reads a child's report (and what follows it, up to a line end or `last`) into h.
bool report_read(int fd, holder_t &h, char last = '\n')
{
    char buf[512] = {};
    size_t got = 0;
    while (got < sizeof buf - 1 && (got == 0 || buf[got - 1] != last)) {
        ssize_t n = read(fd, buf + got, sizeof buf - 1 - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    std::istringstream in(buf);
    long long base = 0;
    in >> base >> h.root;
    h.base = key_t(base);
    for (int id; in >> id;)
        h.ids.push_back(id);
    return got > 0 && buf[got - 1] == last;
}

// A removed queue's id is not handed out again until its slot's sequence wraps.
bool queue_gone(int id)
{
    msqid_ds ds{};
    return msgctl(id, IPC_STAT, &ds) != 0;
}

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
        int queue = board_msg_queue(PROJ);
        if (queue < 0)
            _exit(3);
        std::vector<int> ids = {queue};
        if (temp)
            ids.push_back(msgget(board_ipc_key_base(), 0));  // its claim
        if (!report(up[1], ids))
            _exit(4);
        for (;;)
            pause();
    }
    close(up[1]);
    report_read(up[0], h);
    close(up[0]);
    return h;
}

// A gone or live owner's block and temporary root as a test makes them, each made so that a
// start of a board beside the test (other tests run meanwhile) never sweeps one before it is
// whole: the claim's mark before its owner entry (a claim with a mark and no entry stands for
// its last sender, the live maker) and the owner file renamed in whole; a gone owner's may go
// from then on, as its row expects. 0, or the step that failed.
constexpr int FIXTURE_KEY_TAKEN = 1;
constexpr int FIXTURE_NOT_ANOTHER_USER = 9;

int fixture_make(key_t base, const fs::path &dir, long mark, pid_t pid, uint64_t start)
{
    int claim = msgget(base, IPC_CREAT | IPC_EXCL | 0600);
    if (claim < 0)
        return errno == EEXIST ? FIXTURE_KEY_TAKEN : 2;
    if (msgsnd(claim, &mark, 0, IPC_NOWAIT) != 0)
        return 3;
    std::error_code ec;
    fs::create_directories(dir / ".board", ec);
    if (ec)
        return 4;
    const fs::path part = dir / ".board" / "owner.part";
    if (!(std::ofstream(part) << pid << ' ' << start << '\n'))
        return 5;
    fs::rename(part, dir / ".board" / "owner", ec);
    if (ec)
        return 6;
    struct {
        long type;
        uint64_t start;
    } owner{pid, start};
    return msgsnd(claim, &owner, sizeof owner.start, IPC_NOWAIT) == 0 ? 0 : 7;
}

// The same, made by a child that is another user: the claim and the folder are that user's from
// the moment they exist (handed over afterwards, a sweep could find them this user's and gone).
int fixture_make_as(uid_t uid, key_t base, const fs::path &dir, long mark, pid_t pid, uint64_t start)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(FIXTURE_NOT_ANOTHER_USER);
        _exit(fixture_make(base, dir, mark, pid, start));
    }
    int status = child_reap(child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 8;
}

class BoardLeftovers : public BoardTest {
protected:
    void TearDown() override
    {
        // A child a failed case did not end; not yet reaped, its pid is still its own.
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            child_reap(pid);
        }
        // By id: the keys may belong to another process by now.
        for (int id : ids_)
            msgctl(id, IPC_RMID, nullptr);
        // A start of a board elsewhere may be removing them at the same time.
        std::error_code ec;
        for (const auto &dir : dirs_)
            fs::remove_all(dir, ec);
        BoardTest::TearDown();
    }
    void keep_track(const holder_t &h)
    {
        if (h.pid > 0)
            running_.push_back(h.pid);
        ids_.insert(ids_.end(), h.ids.begin(), h.ids.end());
        if (!h.root.empty())
            dirs_.push_back(h.root);
    }
    // Ends a child with a signal (0: waits for it to end by itself); its wait status.
    int end(holder_t &h, int sig)
    {
        if (sig)
            kill(h.pid, sig);
        int status = child_reap(h.pid);
        running_.erase(std::remove(running_.begin(), running_.end(), h.pid), running_.end());
        return status;
    }
    std::vector<pid_t> running_;
    std::vector<int> ids_;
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
    ASSERT_EQ(killed.ids.size(), 2u);  // the claim and the queue
    ASSERT_EQ(live.ids.size(), 2u);
    ASSERT_TRUE(fs::is_directory(killed.root));
    const fs::path killed_attrs = attrs_folder(killed.root), live_attrs = attrs_folder(live.root);
    ASSERT_TRUE(fs::is_directory(killed_attrs)) << killed_attrs;
    ASSERT_TRUE(fs::is_directory(live_attrs)) << live_attrs;
    dirs_.push_back(killed_attrs);
    dirs_.push_back(live_attrs);
    end(killed, SIGKILL);

    next_start(root_.string() + "-next");
    for (int id : killed.ids)
        EXPECT_TRUE(queue_gone(id)) << id;
    EXPECT_FALSE(fs::exists(killed.root));
    EXPECT_FALSE(fs::exists(killed_attrs));
    for (int id : live.ids)
        EXPECT_FALSE(queue_gone(id)) << id;
    EXPECT_TRUE(fs::is_directory(live.root));
    EXPECT_TRUE(fs::is_directory(live_attrs));
    end(live, SIGKILL);
}

// The memory behind a board's attribute trees goes with the board however its process ends:
// at exit(), at a release before _exit() (the monitor's own end), and with a re-rooted board;
// a forked child that made no board of its own leaves its parent's.
TEST_F(BoardLeftovers, AttributeTreesInMemoryGoWithTheirBoard)
{
    struct row_t {
        const char *how;
        void (*end)();
    } rows[] = {
        {"exit", [] { std::exit(0); }},
        {"release, then _exit", [] {
             board_release();
             _exit(0);
         }},
        {"re-rooted, then killed", [] {
             if (board_init((board_root() + "-again").c_str()) != 0)
                 _exit(6);
             raise(SIGKILL);
         }},
    };
    const fs::path mine = attrs_folder(root_);
    ASSERT_TRUE(fs::is_directory(mine));
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.how);
        int up[2];
        ASSERT_EQ(pipe(up), 0);
        fflush(stdout);
        const fs::path root = root_.string() + "-child";
        pid_t pid = fork();
        if (pid == 0) {
            close(up[0]);
            if (board_init(root.c_str()) != 0)
                _exit(2);
            std::string folder = attrs_folder(root).string() + "\n";
            if (write(up[1], folder.data(), folder.size()) != ssize_t(folder.size()))
                _exit(3);
            r.end();
        }
        close(up[1]);
        holder_t h;
        h.pid = pid;
        running_.push_back(pid);
        dirs_.push_back(root);
        dirs_.push_back(root.string() + "-again");
        char buf[PATH_MAX] = {};
        ssize_t n = read(up[0], buf, sizeof buf - 1);
        close(up[0]);
        end(h, 0);
        if (fs::path again = attrs_folder(root.string() + "-again"); !again.empty())
            dirs_.push_back(again);  // the killed child's last board: swept at a later start
        ASSERT_GT(n, 1);
        const fs::path folder(std::string(buf, size_t(n - 1)));
        dirs_.push_back(folder);
        EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_TRUE(fs::is_directory(mine));
    }
}

namespace {

// The block a start of a board is to find gone, and the pipes to the test while it looks.
key_t g_swept_base = 0;
int g_sweep_up = -1, g_sweep_down = -1;

// Holds the start once it has listed the host's queues and before it looks at the block, while
// the test has the block's process make one more queue and kills it: a queue made while a start
// reads the list, just before its process is killed.
void hold_after_list(key_t base)
{
    if (base != g_swept_base || g_sweep_up < 0)
        return;
    char c = 'l';
    if (write(g_sweep_up, &c, 1) != 1 || read(g_sweep_down, &c, 1) != 1)
        _exit(5);
    g_sweep_up = -1;
}

}  // namespace

// A start of a board removes a gone block whole, also a queue its process made while the start
// read the host's queues.
TEST_F(BoardLeftovers, AQueueMadeWhileAStartListsTheHostsQueuesGoesWithItsBlock)
{
    int to_holder[2];
    ASSERT_EQ(pipe(to_holder), 0);
    int up[2];
    ASSERT_EQ(pipe(up), 0);
    fflush(stdout);
    holder_t killed;
    killed.pid = fork();
    if (killed.pid == 0) {
        close(up[0]);
        close(to_holder[1]);
        if (board_init_temp("monitor-leftover") != 0)
            _exit(2);
        int queue = board_msg_queue(PROJ);
        if (queue < 0 || !report(up[1], {queue, msgget(board_ipc_key_base(), 0)}))
            _exit(3);
        char c;
        if (read(to_holder[0], &c, 1) != 1)
            _exit(4);
        int late = board_msg_queue(PROJ + 1);
        if (late < 0 || !report(up[1], {late}))
            _exit(5);
        for (;;)
            pause();
    }
    close(up[1]);
    close(to_holder[0]);
    running_.push_back(killed.pid);
    bool reported = report_read(up[0], killed);
    ids_.insert(ids_.end(), killed.ids.begin(), killed.ids.end());
    ASSERT_TRUE(reported);
    dirs_.push_back(killed.root);
    ASSERT_EQ(killed.ids.size(), 2u);  // the queue and the claim

    int sweep_up[2], sweep_down[2];
    ASSERT_EQ(pipe(sweep_up), 0);
    ASSERT_EQ(pipe(sweep_down), 0);
    const fs::path sweep_root = root_.string() + "-sweep";
    dirs_.push_back(sweep_root);
    holder_t start;
    start.pid = fork();
    if (start.pid == 0) {
        close(sweep_up[0]);
        close(sweep_down[1]);
        g_swept_base = killed.base;
        g_sweep_up = sweep_up[1];
        g_sweep_down = sweep_down[0];
        board_ipc_sweep_probe_set(hold_after_list);
        _exit(board_init(sweep_root.c_str()) == 0 ? 0 : 2);
    }
    close(sweep_up[1]);
    close(sweep_down[0]);
    keep_track(start);
    char c = 0;
    bool listed = read(sweep_up[0], &c, 1) == 1;
    // The late queue, then the process is gone before the start looks at its block.
    holder_t late;
    bool made = listed && write(to_holder[1], "q", 1) == 1 && report_read(up[0], late);
    end(killed, SIGKILL);
    ids_.insert(ids_.end(), late.ids.begin(), late.ids.end());
    if (listed) {
        EXPECT_EQ(write(sweep_down[1], "k", 1), 1);
    }
    close(sweep_down[1]);
    close(sweep_up[0]);
    close(up[0]);
    close(to_holder[1]);
    int status = end(start, 0);
    ASSERT_TRUE(listed) << "the start did not list the block";
    ASSERT_TRUE(made) << "the late queue was not made";
    ASSERT_EQ(late.ids.size(), 1u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int id : killed.ids)
        EXPECT_TRUE(queue_gone(id)) << id;
    EXPECT_TRUE(queue_gone(late.ids[0])) << "the queue made while the start listed the queues";
    EXPECT_FALSE(fs::exists(killed.root));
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
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        made_t m{};
        m.dir = root_.string() + "-owner-" + std::to_string(made.size());
        dirs_.push_back(m.dir);
        // The dir stands in the temporary folder, as every temporary root does.
        ASSERT_EQ(m.dir.parent_path(), fs::temp_directory_path());
        const long mark = MARK_TYPE | long(rng());
        for (;;) {  // a free block of our key family
            m.base = key_t(0x40000000u | ((rng() & 0x3FFFFFu) << 8));
            m.queue = msgget(m.base + PROJ, IPC_CREAT | IPC_EXCL | 0600);
            if (m.queue < 0 && errno == EEXIST)
                continue;
            ASSERT_GE(m.queue, 0) << strerror(errno);
            ids_.push_back(m.queue);
            int made_by = r.other_user ? fixture_make_as(OTHER_UID, m.base, m.dir, mark, r.pid, r.start)
                                       : fixture_make(m.base, m.dir, mark, r.pid, r.start);
            if (made_by == FIXTURE_NOT_ANOTHER_USER)
                GTEST_SKIP() << "the test cannot act as another user";
            if (made_by == FIXTURE_KEY_TAKEN)
                continue;  // another process claimed the block meanwhile
            ASSERT_EQ(made_by, 0) << "step that failed";
            break;
        }
        m.claim = msgget(m.base, 0);
        ASSERT_GE(m.claim, 0);
        ids_.push_back(m.claim);
        made.push_back(m);
    }

    next_start(root_.string() + "-next");
    for (size_t i = 0; i < made.size(); i++) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(queue_gone(made[i].claim), rows[i].removed);
        EXPECT_EQ(queue_gone(made[i].queue), rows[i].removed);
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
        const int claim = msgget(base, 0);
        ASSERT_GE(claim, 0);
        holder_t shared = hold(false);
        keep_track(shared);
        ASSERT_EQ(shared.base, base);
        const int queue = msgget(base + PROJ, 0);
        ASSERT_GE(queue, 0);
        int status = end(shared, sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(queue_gone(queue));
        EXPECT_FALSE(queue_gone(claim));  // the test's

        holder_t own = hold(true);
        keep_track(own);
        ASSERT_TRUE(fs::is_directory(own.root));
        const fs::path own_attrs = attrs_folder(own.root);
        ASSERT_TRUE(fs::is_directory(own_attrs)) << own_attrs;
        dirs_.push_back(own_attrs);
        status = end(own, sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(fs::exists(own.root));
        EXPECT_FALSE(fs::exists(own_attrs));
        EXPECT_TRUE(fs::is_directory(attrs_folder(root_)));  // the test's, which the child shared
        ASSERT_FALSE(own.ids.empty());
        for (int id : own.ids)
            EXPECT_TRUE(queue_gone(id)) << id;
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
void hold_until_release(int id)
{
    std::string made = std::to_string(id) + " m";
    if (write(g_made_fd, made.data(), made.size()) != ssize_t(made.size()))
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
            if (!report(up[1], {g_first_queue, msgget(board_ipc_key_base(), 0)}))
                _exit(4);
            g_made_fd = up[1];
            board_ipc_made_probe_set(hold_until_release);
            std::thread([] { board_msg_queue(PROJ + 1); }).detach();
            for (;;)
                pause();
        }
        close(up[1]);
        // The report, then the probe's id of the second queue and its mark once it is made.
        bool made = report_read(up[0], h, 'm');
        close(up[0]);
        keep_track(h);
        ASSERT_TRUE(made) << "the child did not make its queues";
        ASSERT_EQ(h.ids.size(), 3u);  // the first queue, the claim and the second queue
        int status = end(h, sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        for (int id : h.ids)
            EXPECT_TRUE(queue_gone(id)) << id;
        EXPECT_FALSE(fs::exists(h.root));
    }
}
