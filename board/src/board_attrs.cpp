// The board's attribute tree in memory. On the device "/sys" holds the kernel's attributes: a
// write of one is a write into memory. Under the root on the host's disk every
// open with truncation of a GPIO or PWM file may wait for the disk (a synchronous discard, a busy
// disk: a fifth of a second each), and the GUI thread switches a dozen lines in one pass. So each
// tree of the root is a link to a folder on a memory file system, one per board a process
// starts; every path under the root reads as before. The speaker's sink file, begun anew (a
// truncating open) by the GUI thread's calls of the audio output, is such a link too.
//
// The folder goes with its process (board_release(), exit(), SIGINT, SIGTERM); one left by a
// killed process is removed at the next start of a board, as temporary roots are.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "board/board_media.h"
#include "board_internal.h"

namespace fs = std::filesystem;

namespace {

// The trees the kernel keeps in memory on the device that the modules write from the GUI
// thread. "/proc" stays on the root: its files are written by module threads only, and the card
// model reads its mount table back at the next start.
constexpr const char *ATTR_TREES[] = {"sys"};
// Files of the board's device models that the GUI thread's calls open with truncation: the
// speaker's sink is begun anew at each change of the output's format, which a screen's entry
// makes, under the output's lock that the screens' polls take.
constexpr const char *MEMORY_FILES[] = {BOARD_AUDIO_OUT_WAV};
// Where a memory file system is found on a host, in the order tried.
constexpr const char *MEMORY_BASES[] = {"/dev/shm", "$XDG_RUNTIME_DIR", "/run/shm"};
// The name of a process's attribute folder: prefix, pid, the count of its boards.
constexpr const char *FOLDER_PREFIX = "monitor-attrs-";
constexpr int NAME_TRIES = 16;  // names taken by another user's folders are passed over

// This process's attribute folder. path and owner are read without the lock by a signal handler.
struct attrs_t {
    std::mutex lock;  // a making, a release
    char path[PATH_MAX] = {};
    std::atomic<pid_t> owner{0};  // 0: none (a forked child's is its parent's)
    unsigned long made = 0;       // boards this process started on memory
    bool exit_hooked = false;
    bool fallback_said = false;
};

attrs_t &attrs()
{
    static attrs_t *a = new attrs_t;  // never destroyed: removed from exit handlers and signals
    return *a;
}

bool memory_fs(const std::string &dir)
{
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0)
        return false;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// The first folder of a memory file system this process may write in; "" when there is none.
std::string memory_base()
{
    for (const char *b : MEMORY_BASES) {
        std::string dir = b;
        if (b[0] == '$') {
            const char *env = std::getenv(b + 1);
            if (!env || env[0] != '/')
                continue;
            dir = env;
        }
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0 &&
            memory_fs(dir))
            return dir;
    }
    return "";
}

// Makes path a link to target in one step: whoever opens a path under it finds the old tree or
// the new one. A real folder of an older run goes first (a rename cannot replace it).
bool link_in(const std::string &path, const std::string &target)
{
    std::string tmp = path + ".link-" + std::to_string(getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0)
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        board_tree_remove(path.c_str());
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The trees as plain folders of the root (no memory file system): a link of an earlier run
// would point at a folder that is gone.
void trees_on_disk(const std::string &root)
{
    for (const char *t : ATTR_TREES) {
        std::string path = root + "/" + t;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(path.c_str());
        ::mkdir(path.c_str(), 0755);
    }
}

// A new empty folder of this process's own under base, with its owner mark; "" when none can
// be made. Called with the lock held.
std::string folder_make(attrs_t &a, const std::string &base)
{
    for (int i = 0; i < NAME_TRIES; i++) {
        std::string folder = base + "/" + FOLDER_PREFIX + std::to_string(getpid()) + "-" + std::to_string(a.made++);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0) {
            // Left by an earlier process of this pid; another user's is never touched.
            if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
                continue;
            board_tree_remove(folder.c_str());
        }
        if (folder.size() >= sizeof a.path || ::mkdir(folder.c_str(), 0700) != 0)
            continue;
        if (!board_owner_mark_write(folder)) {
            board_tree_remove(folder.c_str());
            continue;
        }
        return folder;
    }
    return "";
}

// Each of MEMORY_FILES as a link to an empty file of the folder; a file of an older run goes.
void files_link(const std::string &root, const std::string &folder)
{
    for (const char *f : MEMORY_FILES) {
        std::string name = f;
        std::string target = folder + "/" + name.substr(name.rfind('/') + 1);
        std::string path = root + name;
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        if (fd < 0 || !link_in(path, target))
            std::fprintf(stderr, "board: %s could not be put in memory: it stays a file of the root\n", path.c_str());
    }
}

// Without a memory file system the files are plain files of the root again.
void files_on_disk(const std::string &root)
{
    for (const char *f : MEMORY_FILES) {
        std::string path = root + f;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(path.c_str());
    }
}

void attrs_exit()
{
    board_attrs_remove_now();
}

}  // namespace

void board_attrs_mount(const std::string &root)
{
    attrs_t &a = attrs();
    std::lock_guard<std::mutex> g(a.lock);
    board_attrs_remove_now();  // the previous board's trees: it has no root any more
    std::string base = memory_base();
    std::string folder = base.empty() ? "" : folder_make(a, base);
    if (folder.empty()) {
        if (!a.fallback_said) {
            a.fallback_said = true;
            std::fprintf(stderr, "board: no memory file system for /sys: it stays a folder of the root\n");
        }
        trees_on_disk(root);
        files_on_disk(root);
        return;
    }
    std::memcpy(a.path, folder.c_str(), folder.size() + 1);
    a.owner = getpid();
    if (!a.exit_hooked) {
        a.exit_hooked = true;
        std::atexit(attrs_exit);
        std::at_quick_exit(attrs_exit);
    }
    for (const char *t : ATTR_TREES) {
        std::string target = folder + "/" + t;
        if (::mkdir(target.c_str(), 0755) != 0 || !link_in(root + "/" + t, target)) {
            std::fprintf(stderr, "board: %s/%s could not be put in memory: it stays a folder of the root\n",
                         root.c_str(), t);
            ::mkdir((root + "/" + t).c_str(), 0755);
        }
    }
    files_link(root, folder);
}

void board_attrs_remove_now()
{
    attrs_t &a = attrs();
    pid_t me = getpid();
    // Once, whoever comes first: a signal may arrive while a release runs.
    if (!a.owner.compare_exchange_strong(me, 0))
        return;
    board_tree_remove(a.path);
}

void board_attrs_sweep()
{
    std::string base = memory_base();
    if (!base.empty())
        board_owned_folders_sweep(base, FOLDER_PREFIX);
}
