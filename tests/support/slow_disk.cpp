// A host whose disk is slow, preloaded into a test program (LD_PRELOAD): an open of a file for
// writing (or truncation) under the board root that lies on a file system other than a memory
// one waits, as an open with truncation waits for a synchronous discard or a busy disk. Off until
// the test turns it on (slow_disk.h); paths outside the root and reads are never slowed, so the
// test's own start and the host's files are as fast as ever.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "slow_disk.h"

namespace {

struct slow_disk_t {
    // Never freed: an open on another thread may still read the old prefix.
    std::atomic<const char *> prefix{nullptr};
    std::atomic<unsigned> wait_ms{0};
    std::atomic<slow_disk_wait_fn> wait{nullptr};
    std::atomic<unsigned> waits{0};
};

slow_disk_t g_disk;

// 1: a memory file system, 0: another, -1: the path cannot be looked at.
int fs_kind(const char *path)
{
    struct statfs fs {};
    if (::statfs(path, &fs) != 0)
        return -1;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC ? 1 : 0;
}

// The file system a path is on, or the one its file will be made on.
bool on_memory(const char *path)
{
    int kind = fs_kind(path);
    if (kind < 0) {
        std::string dir(path);
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos && slash > 0)
            kind = fs_kind(dir.substr(0, slash).c_str());
    }
    return kind == 1;
}

bool under_prefix(const char *path)
{
    const char *prefix = g_disk.prefix.load();
    if (!prefix || !path || path[0] != '/')
        return false;
    size_t n = std::strlen(prefix);
    return std::strncmp(path, prefix, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

void maybe_wait(const char *path, bool writing)
{
    unsigned ms = g_disk.wait_ms.load();
    if (!writing || ms == 0 || !under_prefix(path) || on_memory(path))
        return;
    g_disk.waits++;
    if (slow_disk_wait_fn wait = g_disk.wait.load()) {
        wait(ms);
        return;
    }
    struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

bool flags_write(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

bool mode_write(const char *mode)
{
    return mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'));
}

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t mode_arg(int flags, va_list ap)
{
    return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode_t(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

void slow_disk_set(const char *root, unsigned wait_ms, slow_disk_wait_fn wait)
{
    g_disk.wait_ms = 0;
    g_disk.wait = wait;
    g_disk.prefix = root ? strdup(root) : nullptr;
    g_disk.wait_ms = root ? wait_ms : 0;
}

unsigned slow_disk_waits(void)
{
    return g_disk.waits.load();
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    maybe_wait(path, flags_write(flags));
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    maybe_wait(path, flags_write(flags));
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    maybe_wait(path, flags_write(flags));  // a relative path is never under the root's prefix
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    maybe_wait(path, flags_write(flags));
    static auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    return real(dirfd, path, flags, mode);
}

FILE *fopen(const char *path, const char *mode)
{
    maybe_wait(path, mode_write(mode));
    static auto real = next<FILE *(*)(const char *, const char *)>("fopen");
    return real(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    maybe_wait(path, mode_write(mode));
    static auto real = next<FILE *(*)(const char *, const char *)>("fopen64");
    return real(path, mode);
}

}  // extern "C"
