// System V message queues of the board: keys that follow the board root, and queues that go
// with the process that made them.
//
// On the device the keys come from ftok("/tmp", proj), so a restarted monitor finds the queues
// of its previous run. Here the key block follows the board root in the same way: the same
// root gets the same block again, and another root never gets it. The first key of a block is
// the block's claim: a queue holding one empty message whose type is the owner root's hash.
#include "board/board.h"
#include "board_internal.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr uint32_t KEY_FAMILY = 0x40000000u;  // every key of ours lies in 0x40000000-0x7FFFFFFF
constexpr unsigned KEY_PROJ_BITS = 8;          // a block holds the keys of proj 0-255
constexpr uint32_t KEY_SLOT_MASK = 0x3FFFFFu;  // 4M blocks under the family bit
constexpr int CLAIM_PROJ = 0;                  // not a key the system asks for
constexpr int CLAIM_PROBES = 64;               // blocks tried before giving up on a claim
constexpr uint64_t CLAIM_STEP = 0x9E3779B97F4A7C15ull;  // spreads the blocks tried next

struct claim_msg_t {
    long type;
    char body[1];
};

struct ipc_state_t {
    std::mutex lock;
    bool fixed = false;  // the base was set by board_ipc_key_base_set()
    bool known = false;  // the base of the current root was claimed
    key_t base = 0;
    std::set<int> queues;  // made or claimed by this process
    pid_t owner = 0;       // the process those belong to (a forked child never removes them)
    bool exit_hooked = false;
};

ipc_state_t &ipc()
{
    static ipc_state_t s;
    return s;
}

void exit_release()
{
    board_ipc_release();
}

// Remembers a queue for board_ipc_release(); the caller holds the lock.
void track_locked(ipc_state_t &s, int id)
{
    if (s.owner != getpid()) {
        // Inherited from the parent across fork(): those are the parent's to remove.
        s.queues.clear();
        s.owner = getpid();
    }
    s.queues.insert(id);
    if (!s.exit_hooked) {
        s.exit_hooked = true;
        std::atexit(exit_release);
        std::at_quick_exit(exit_release);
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

// True when the block at base is this root's: claimed now, or claimed by an earlier run on it.
bool block_claim_locked(ipc_state_t &s, key_t base, long mark)
{
    key_t key = base + CLAIM_PROJ;
    claim_msg_t m{mark, {0}};
    int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
        if (msgsnd(id, &m, 0, IPC_NOWAIT) != 0) {
            msgctl(id, IPC_RMID, nullptr);
            return false;
        }
        track_locked(s, id);
        return true;
    }
    if (errno != EEXIST || (id = msgget(key, 0)) < 0)
        return false;
    // Only this root's mark is taken; the mark goes straight back.
    if (msgrcv(id, &m, 0, mark, IPC_NOWAIT | MSG_NOERROR) < 0)
        return false;
    msgsnd(id, &m, 0, IPC_NOWAIT);
    track_locked(s, id);
    return true;
}

}  // namespace

key_t board_ipc_key_base()
{
    std::string root = board_root();  // before the lock: it may start the board
    auto &s = ipc();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.fixed || s.known)
        return s.base;
    uint64_t h = root_hash(root);
    long mark = long((h >> 1) | 1);
    s.base = block_base(h);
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
    std::lock_guard<std::mutex> g(s.lock);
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
    int id = msgget(key, IPC_CREAT | 0600);
    if (id >= 0) {
        auto &s = ipc();
        std::lock_guard<std::mutex> g(s.lock);
        track_locked(s, id);
    }
    return id;
}

void board_ipc_release()
{
    auto &s = ipc();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.owner == getpid())
        for (int id : s.queues)
            msgctl(id, IPC_RMID, nullptr);
    s.queues.clear();
    s.known = false;
}

void board_ipc_reroot()
{
    auto &s = ipc();
    std::lock_guard<std::mutex> g(s.lock);
    s.known = false;
}
