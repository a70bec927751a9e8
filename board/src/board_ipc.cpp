// System V message queues of the board: keys that follow the board root, and queues that go
// with the process that made them.
//
// On the device the keys come from ftok("/tmp", proj), so a restarted monitor finds the queues
// of its previous run. Here the key block follows the board root in the same way: the same
// root gets the same block again, and another root never gets it. The first key of a block is
// the block's claim: a queue holding one empty message whose type is the owner root's mark, and
// one entry per process that uses the block (type: its pid; body: its start time). A block
// whose every process is gone is removed whole by the next start of a board, so neither a
// killed run's queues nor the messages they held outlive it.
//
// A process's end (SIGINT, SIGTERM, exit()) may come while other threads still make queues. A
// queue is made and tracked in one hold of the state's lock, with the end's signals blocked;
// the release at the end lets no queue be made once it has begun, and waits for the holds under
// way before it removes what they tracked.
#include "board/board.h"
#include "board_internal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t KEY_FAMILY = 0x40000000u;       // every key of ours lies in 0x40000000-0x7FFFFFFF
constexpr uint32_t KEY_FAMILY_MASK = 0xC0000000u;
constexpr unsigned KEY_PROJ_BITS = 8;              // a block holds the keys of proj 0-255
constexpr key_t KEY_PROJ_MASK = (1 << KEY_PROJ_BITS) - 1;
constexpr uint32_t KEY_SLOT_MASK = 0x3FFFFFu;      // 4M blocks under the family bit
constexpr int CLAIM_PROJ = 0;                      // not a key the system asks for
constexpr int CLAIM_PROBES = 64;                   // blocks tried before giving up on a claim
constexpr int CLAIM_TRIES = 2;                     // a gone block at the key is removed once
constexpr uint64_t CLAIM_STEP = 0x9E3779B97F4A7C15ull;  // spreads the blocks tried next
constexpr long OWNER_TYPE_MAX = 1L << 22;          // the kernel's highest pid: entries are below
constexpr long MARK_FLOOR = 1L << 62;              // marks are above every pid
constexpr int CLAIM_ENTRIES_MAX = 1024;            // entries read from one claim
constexpr int TRACK_MAX = 4096;                    // queues one process remembers
// The release at the end waits this long for holds under way (a thread descheduled on a busy
// host); only a thread stuck inside one is left behind.
constexpr long HOLD_WAIT_NS = 200000;              // 0.2 ms per look
constexpr int HOLD_WAIT_LOOKS = 25000;             // 5 s

struct claim_msg_t {
    long type;
    char body[1];
};

// A process that uses a block.
struct owner_msg_t {
    long type;       // its pid
    uint64_t start;  // its start time, so that a reused pid is not taken for it
};
static_assert(sizeof(owner_msg_t::start) == 8);

struct ipc_state_t {
    std::mutex lock;     // taken only through ipc_hold_t
    bool fixed = false;  // the base was set by board_ipc_key_base_set()
    bool known = false;  // the base of the current root was claimed
    key_t base = 0;
    int claim = -1;      // the current block's claim queue
    bool full_told = false;
    // Made or claimed by this process; read without the lock by a signal handler.
    std::atomic<int> queues[TRACK_MAX];
    std::atomic<pid_t> owner{0};  // the process those belong to (a forked child never removes them)
    // Read and changed without the lock, by the release at the end (a signal handler too).
    std::atomic<int> holds{0};        // threads holding the lock or waiting for it
    std::atomic<bool> ending{false};  // the release at the end began: no queue is made any more
    std::atomic<board_ipc_made_probe_t> made_probe{nullptr};
    std::atomic<board_ipc_sweep_probe_t> sweep_probe{nullptr};

    ipc_state_t()
    {
        for (auto &q : queues)
            q.store(-1);
    }
};

ipc_state_t &ipc();

// A forked child has only the thread that forked: holds counted for the parent's other threads
// are none of its own.
void child_holds_reset()
{
    ipc().holds = 0;
}

ipc_state_t &ipc()
{
    static ipc_state_t &s = []() -> ipc_state_t & {
        static ipc_state_t made;
        pthread_atfork(nullptr, nullptr, child_holds_reset);
        return made;
    }();
    return s;
}

// A hold of the state's lock. The end's signals stay blocked while it lasts, so their handler
// never runs on a thread that holds the lock, and it is counted, so that the release at the end
// can wait for it.
class ipc_hold_t {
public:
    explicit ipc_hold_t(ipc_state_t &s) : s_(s)
    {
        sigset_t end = board_release_signal_set();
        pthread_sigmask(SIG_BLOCK, &end, &old_);
        s_.holds.fetch_add(1);
        s_.lock.lock();
    }
    ~ipc_hold_t()
    {
        s_.lock.unlock();
        s_.holds.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    ipc_hold_t(const ipc_hold_t &) = delete;
    ipc_hold_t &operator=(const ipc_hold_t &) = delete;

private:
    ipc_state_t &s_;
    sigset_t old_;
};

void exit_release()
{
    board_ipc_release_now();
}

// Once per process, before its first queue, and outside any hold.
void exit_hook()
{
    static const bool hooked = [] {
        std::atexit(exit_release);
        std::at_quick_exit(exit_release);
        return true;
    }();
    (void)hooked;
}

// Removes the queues tracked now; signal-safe.
void tracked_remove(ipc_state_t &s)
{
    bool mine = s.owner.load() == getpid();
    for (auto &q : s.queues) {
        int id = q.exchange(-1);
        if (mine && id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }
}

// Waits until no thread is inside a hold (with a bound, see HOLD_WAIT_LOOKS); signal-safe.
void holds_wait(ipc_state_t &s)
{
    const timespec look{0, HOLD_WAIT_NS};
    for (int i = 0; i < HOLD_WAIT_LOOKS && s.holds.load() > 0; i++)
        nanosleep(&look, nullptr);
}

// Takes the queues over for this process: after a fork they are the parent's to remove.
// True when they were another process's.
bool adopt_locked(ipc_state_t &s)
{
    pid_t me = getpid();
    pid_t was = s.owner.exchange(me);
    if (was == me)
        return false;
    for (auto &q : s.queues)
        q.store(-1);
    return was != 0;
}

// Remembers a queue for board_ipc_release(); the caller holds the lock.
void track_locked(ipc_state_t &s, int id)
{
    int free_slot = -1;
    for (int i = 0; i < TRACK_MAX; i++) {
        int q = s.queues[i].load();
        if (q == id)
            return;
        if (q < 0 && free_slot < 0)
            free_slot = i;
    }
    if (free_slot >= 0) {
        s.queues[free_slot].store(id);
    } else if (!s.full_told) {
        // It stays until the next start of a board finds this process gone.
        s.full_told = true;
        std::fprintf(stderr, "board: more than %d queues, the rest go when the process is gone\n", TRACK_MAX);
    }
}

uint64_t root_hash(const std::string &root)
{
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (unsigned char c : root) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

key_t block_base(uint64_t h)
{
    return key_t(KEY_FAMILY | ((uint32_t(h >> 20) & KEY_SLOT_MASK) << KEY_PROJ_BITS));
}

// ---- the host's queues ----

struct host_queue_t {
    key_t key;
    int id;
    msqid_ds ds;
};

bool ours(const msqid_ds &ds)
{
    return ds.msg_perm.uid == geteuid() && ds.msg_perm.cuid == geteuid();
}

bool in_family(key_t key)
{
    return (uint32_t(key) & KEY_FAMILY_MASK) == KEY_FAMILY;
}

// This user's queues in our key family.
std::vector<host_queue_t> host_queues()
{
    std::vector<host_queue_t> out;
    msginfo info{};
    int last = msgctl(0, MSG_INFO, reinterpret_cast<msqid_ds *>(&info));
    for (int index = 0; index <= last; index++) {
        host_queue_t q{};
        q.id = msgctl(index, MSG_STAT, &q.ds);
        q.key = q.ds.msg_perm.__key;
        if (q.id >= 0 && in_family(q.key) && ours(q.ds))
            out.push_back(q);
    }
    return out;
}

// ---- owners of a block ----

// The process entries of a claim; false when the kernel cannot show a queue's messages
// without taking them (then no block is ever judged gone).
bool claim_owners(int claim, std::vector<board_owner_t> &owners)
{
    for (long index = 0; index < CLAIM_ENTRIES_MAX; index++) {
        owner_msg_t m{};
        ssize_t n = msgrcv(claim, &m, sizeof m.start, index, IPC_NOWAIT | MSG_COPY | MSG_NOERROR);
        if (n < 0)
            return errno == ENOMSG;  // past the last message
        if (m.type <= OWNER_TYPE_MAX && n == ssize_t(sizeof m.start))
            owners.push_back({pid_t(m.type), m.start});
    }
    return true;
}

enum block_life_e { BLOCK_LIVE, BLOCK_GONE, BLOCK_UNKNOWN };

block_life_e block_life(int claim, const msqid_ds &ds)
{
    std::vector<board_owner_t> owners;
    if (!claim_owners(claim, owners))
        return BLOCK_UNKNOWN;
    for (const auto &o : owners)
        if (board_owner_alive(o))
            return BLOCK_LIVE;
    if (!owners.empty())
        return BLOCK_GONE;
    // No entry: a claim being made (nothing sent yet), or one whose maker could not tell its
    // start time; its last sender stands for it.
    if (ds.msg_qnum == 0 || ds.msg_lspid <= 0)
        return BLOCK_UNKNOWN;
    return board_process_start(ds.msg_lspid) ? BLOCK_LIVE : BLOCK_GONE;
}

// Removes a gone block: every queue of this user at its keys as they are now, the claim last.
// Looked up here, not taken from the list that showed the block gone: a queue its process
// made while that list was read (just before it was killed) would stay for good, in a block
// without a claim that no start of a board looks at again. A queue is removed only while the
// gone claim still stands: once another start has removed it, a new owner may have claimed
// the block and made queues at the same keys.
void block_remove(key_t base, int claim)
{
    for (key_t key = base + 1; key <= base + KEY_PROJ_MASK; key++) {
        int id = msgget(key, 0);
        msqid_ds ds{};
        if (id < 0)
            continue;
        if (msgctl(claim, IPC_STAT, &ds) != 0)
            return;  // removed by another start meanwhile
        if (msgctl(id, IPC_STAT, &ds) == 0 && ours(ds))
            msgctl(id, IPC_RMID, nullptr);
    }
    msgctl(claim, IPC_RMID, nullptr);
}

// Adds this process's entry to a claim, and drops the entries of processes that are gone.
void owner_register(int claim)
{
    board_owner_t me = board_owner_self();
    if (me.start == 0)
        return;
    std::vector<board_owner_t> owners;
    claim_owners(claim, owners);
    bool listed = false;
    for (const auto &o : owners) {
        if (o.pid == me.pid && o.start == me.start) {
            listed = true;
            continue;
        }
        if (board_owner_alive(o))
            continue;
        owner_msg_t m{};
        if (msgrcv(claim, &m, sizeof m.start, o.pid, IPC_NOWAIT | MSG_NOERROR) >= 0 &&
            board_owner_alive({pid_t(m.type), m.start}))
            msgsnd(claim, &m, sizeof m.start, IPC_NOWAIT);  // the live one of a reused pid
    }
    if (listed)
        return;
    owner_msg_t m{me.pid, me.start};
    msgsnd(claim, &m, sizeof m.start, IPC_NOWAIT);
}

void claim_taken_locked(ipc_state_t &s, int id)
{
    adopt_locked(s);
    track_locked(s, id);
    s.claim = id;
}

// True when the block at base is this root's: claimed now, or claimed by an earlier run on it
// that is still running. A block whose processes are all gone is removed and claimed anew.
bool block_claim_locked(ipc_state_t &s, key_t base, long mark)
{
    key_t key = base + CLAIM_PROJ;
    claim_msg_t m{mark, {0}};
    for (int attempt = 0; attempt < CLAIM_TRIES; attempt++) {
        int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) {
            // The entry before the mark: a claim that shows a mark shows its process.
            owner_register(id);
            if (msgsnd(id, &m, 0, IPC_NOWAIT) != 0) {
                msgctl(id, IPC_RMID, nullptr);
                return false;
            }
            claim_taken_locked(s, id);
            return true;
        }
        msqid_ds ds{};
        if (errno != EEXIST || (id = msgget(key, 0)) < 0 || msgctl(id, IPC_STAT, &ds) != 0 || !ours(ds))
            return false;
        if (block_life(id, ds) == BLOCK_GONE) {
            block_remove(base, id);
            continue;
        }
        // Only this root's mark is taken; the mark goes straight back.
        if (msgrcv(id, &m, 0, mark, IPC_NOWAIT | MSG_NOERROR) < 0)
            return false;
        msgsnd(id, &m, 0, IPC_NOWAIT);
        owner_register(id);
        claim_taken_locked(s, id);
        return true;
    }
    return false;
}

}  // namespace

key_t board_ipc_key_base()
{
    std::string root = board_root();  // before the lock: it may start the board
    auto &s = ipc();
    exit_hook();
    ipc_hold_t hold(s);
    if (s.fixed || s.known)
        return s.base;
    uint64_t h = root_hash(root);
    long mark = long((h >> 1) | uint64_t(MARK_FLOOR));
    s.base = block_base(h);
    if (s.ending.load())
        return s.base;  // the process is ending: nothing is claimed any more
    for (int i = 0; i < CLAIM_PROBES; i++) {
        key_t base = block_base(h + uint64_t(i) * CLAIM_STEP);
        if (block_claim_locked(s, base, mark)) {
            s.base = base;
            break;
        }
    }
    s.known = true;
    return s.base;
}

void board_ipc_key_base_set(key_t base)
{
    auto &s = ipc();
    ipc_hold_t hold(s);
    s.base = base;
    s.fixed = true;
}

key_t board_ipc_key(int proj)
{
    return board_ipc_key_base() + key_t(proj & 0xFF);
}

int board_msg_queue(int proj)
{
    key_t key = board_ipc_key(proj);
    auto &s = ipc();
    // Made and tracked in one hold: a release never finds a queue made but not yet tracked.
    ipc_hold_t hold(s);
    // A forked child that takes queues of the block uses it too.
    if (adopt_locked(s) && s.known && s.claim >= 0)
        owner_register(s.claim);
    if (s.ending.load()) {
        errno = EIDRM;
        return -1;
    }
    int id = msgget(key, IPC_CREAT | 0600);
    if (id < 0)
        return -1;
    if (board_ipc_made_probe_t probe = s.made_probe.load())
        probe(id);
    track_locked(s, id);
    return id;
}

void board_ipc_made_probe_set(board_ipc_made_probe_t probe)
{
    ipc().made_probe = probe;
}

void board_ipc_release()
{
    auto &s = ipc();
    {
        ipc_hold_t hold(s);
        s.claim = -1;
        s.known = false;
    }
    // Outside the hold: the queues being made now are tracked when their holds end.
    tracked_remove(s);
    holds_wait(s);
    tracked_remove(s);
}

void board_ipc_release_now()
{
    auto &s = ipc();
    s.ending = true;
    tracked_remove(s);
    holds_wait(s);
    tracked_remove(s);
}

void board_ipc_reroot()
{
    auto &s = ipc();
    ipc_hold_t hold(s);
    s.known = false;
    s.claim = -1;
}

void board_ipc_sweep()
{
    auto &s = ipc();  // made here, never first in a signal handler
    if (board_owner_self().start == 0)
        return;  // nothing can be told apart from a live process
    std::vector<host_queue_t> queues = host_queues();
    for (const auto &q : queues) {
        if ((q.key & KEY_PROJ_MASK) != CLAIM_PROJ)
            continue;
        if (board_ipc_sweep_probe_t probe = s.sweep_probe.load())
            probe(q.key);
        if (block_life(q.id, q.ds) == BLOCK_GONE)
            block_remove(q.key, q.id);
    }
}

void board_ipc_sweep_probe_set(board_ipc_sweep_probe_t probe)
{
    ipc().sweep_probe = probe;
}
