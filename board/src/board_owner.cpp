// What a process of the board leaves on the host (its message queues, a temporary root) and how
// it goes: at the process's end, on SIGINT or SIGTERM, or, when the process was killed, at the
// next start of a board that finds the owner gone.
//
// A process is known by its pid and its start time (in clock ticks since boot, from
// /proc/<pid>/stat), so a pid that the kernel handed to a new process is not taken for the
// old owner.
#include "board_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t STAT_MAX = 1024;              // /proc/<pid>/stat of any process fits
constexpr int STAT_STARTTIME_FIELD = 22;       // proc(5), counted from 1
constexpr int STAT_STATE_FIELD = 3;
constexpr int TREE_DEPTH_MAX = 24;             // deeper folders are left (never seen on a board)
constexpr size_t DENTS_BUF = 1024;             // per level, on the stack of a signal handler
constexpr int TREE_PASSES = 4;                 // threads may still write while a tree goes
constexpr int RELEASE_SIGNALS[] = {SIGINT, SIGTERM};
// A folder a process owns names the process in this file, so that the next start of a board
// can tell whether it was left by a process that is gone.
constexpr const char *OWNER_MARK = "/.board/owner";
constexpr size_t OWNER_MARK_MAX = 64;

// Formats n in decimal into out (at least 21 bytes); signal-safe.
void decimal(uint64_t n, char *out)
{
    char tmp[21];
    int len = 0;
    do {
        tmp[len++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    for (int i = 0; i < len; i++)
        out[i] = tmp[len - 1 - i];
    out[len] = '\0';
}

// The fields of /proc/<pid>/stat after the command name, which may hold blanks and ')'.
// Signal-safe; false when the process does not exist.
bool stat_fields(pid_t pid, char *buf, size_t size, const char **after_name)
{
    char path[40] = "/proc/";
    decimal(uint64_t(pid), path + 6);
    std::strcat(path, "/stat");
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = ::read(fd, buf, size - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    if (!close)
        return false;
    *after_name = close + 1;
    return true;
}

// Field `field` (counted as in proc(5)) of the text after the name, which starts at field 3.
const char *stat_field(const char *after_name, int field)
{
    const char *p = after_name;
    for (int f = STAT_STATE_FIELD; p && *p; f++) {
        while (*p == ' ')
            p++;
        if (f == field)
            return p;
        p = std::strchr(p, ' ');
    }
    return nullptr;
}

uint64_t parse_u64(const char *p)
{
    uint64_t v = 0;
    while (p && *p >= '0' && *p <= '9')
        v = v * 10 + uint64_t(*p++ - '0');
    return v;
}

// ---- removing a folder tree with system calls only (it also runs in a signal handler) ----

bool is_dot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void tree_remove_at(int parent, const char *name, int depth);

// Empties the open folder fd; true when a pass found nothing left.
bool folder_empty_out(int fd, int depth)
{
    alignas(8) char buf[DENTS_BUF];
    bool empty = true;
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *d = reinterpret_cast<const struct dirent64 *>(buf + at);
            at += d->d_reclen;
            if (is_dot(d->d_name))
                continue;
            empty = false;
            if (d->d_type == DT_DIR)
                tree_remove_at(fd, d->d_name, depth + 1);
            else if (::unlinkat(fd, d->d_name, 0) != 0 && errno == EISDIR)
                tree_remove_at(fd, d->d_name, depth + 1);
        }
    }
    return empty;
}

void tree_remove_at(int parent, const char *name, int depth)
{
    if (depth > TREE_DEPTH_MAX)
        return;
    // Never through a link: only what lies inside the tree goes.
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    for (int pass = 0; pass < TREE_PASSES && !folder_empty_out(fd, depth); pass++) {
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// ---- release on SIGINT and SIGTERM ----

void on_release_signal(int sig)
{
    int saved = errno;
    board_ipc_release_now();
    board_temp_root_remove_now();
    board_attrs_remove_now();
    // The signal's own end: the default action, once the handler returns and unblocks it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

}  // namespace

uint64_t board_process_start(pid_t pid)
{
    char buf[STAT_MAX];
    const char *rest = nullptr;
    if (!stat_fields(pid, buf, sizeof buf, &rest))
        return 0;
    const char *state = stat_field(rest, STAT_STATE_FIELD);
    // A zombie has ended; only its exit status waits for its parent.
    if (!state || *state == 'Z' || *state == 'X')
        return 0;
    return parse_u64(stat_field(rest, STAT_STARTTIME_FIELD));
}

board_owner_t board_owner_self()
{
    static const board_owner_t self_at_start{getpid(), board_process_start(getpid())};
    // A forked child is another owner than the process it was forked from.
    if (self_at_start.pid == getpid())
        return self_at_start;
    return {getpid(), board_process_start(getpid())};
}

bool board_owner_alive(const board_owner_t &o)
{
    if (o.pid <= 0)
        return false;
    uint64_t start = board_process_start(o.pid);
    return start != 0 && start == o.start;
}

bool board_owner_mark_read(const std::string &folder, board_owner_t *o)
{
    std::string mark = folder + OWNER_MARK;
    struct stat st {};
    if (::lstat(mark.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        size_t(st.st_size) >= OWNER_MARK_MAX)
        return false;
    std::ifstream in(mark);
    long long pid = 0;
    unsigned long long start = 0;
    if (!(in >> pid >> start) || pid <= 0)
        return false;
    *o = {pid_t(pid), uint64_t(start)};
    return true;
}

bool board_owner_mark_write(const std::string &folder)
{
    board_owner_t me = board_owner_self();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder + OWNER_MARK).parent_path(), ec);
    std::ofstream out(folder + OWNER_MARK, std::ios::trunc);
    out << me.pid << ' ' << me.start << '\n';
    return bool(out.flush());
}

void board_owned_folders_sweep(const std::string &dir, const char *prefix)
{
    board_owner_t me = board_owner_self();
    if (me.start == 0)
        return;  // nothing can be told apart from a live process
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> gone;
    while (const struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::strncmp(e->d_name, prefix, std::strlen(prefix)) != 0 ||
            (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN))
            continue;
        std::string folder = dir + "/" + e->d_name;
        struct stat st {};
        board_owner_t o{};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            !board_owner_mark_read(folder, &o))
            continue;
        if ((o.pid == me.pid && o.start == me.start) || board_owner_alive(o))
            continue;
        gone.push_back(folder);
    }
    ::closedir(d);
    for (const std::string &f : gone)
        board_tree_remove(f.c_str());
}

void board_tree_remove(const char *path)
{
    tree_remove_at(AT_FDCWD, path, 0);
}

sigset_t board_release_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : RELEASE_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

void board_release_signals_hook()
{
    for (int sig : RELEASE_SIGNALS) {
        struct sigaction old {};
        // A program with its own way of ending (a handler, or the signal ignored) keeps it.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_release_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}
