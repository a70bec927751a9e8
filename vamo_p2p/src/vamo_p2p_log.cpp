#include "vamo_p2p/vamo_p2p_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// The level, the console switch and the file are changed while the library's threads log: the
// file is swapped under file_lock, so a line is never written to a file its owner has closed.
struct log_settings {
    void *lock_arg;
    vamo_p2p_log_lock_fn lock;
    std::mutex file_lock;
    FILE *fp;
    std::atomic<int> level;
    std::atomic<bool> quiet;
};
log_settings g_log{};

constexpr const char *k_level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
constexpr const char *k_level_colours[] = {"\x1b[94m", "\x1b[36m", "\x1b[32m",
                                           "\x1b[33m", "\x1b[31m", "\x1b[35m"};
constexpr int k_levels = 6;

}  // namespace

void vamo_p2p_log_write(int level, const char *file, int line, const char *fmt, ...)
{
    if (level < g_log.level)
        return;
    // Levels outside the table are printed under the nearest name rather than read out of bounds.
    int idx = level < 0 ? 0 : (level >= k_levels ? k_levels - 1 : level);
    if (g_log.lock)
        g_log.lock(g_log.lock_arg, 1);
    unsigned long long now = vamo_p2p_misc_now_ms();
    if (!g_log.quiet) {
        fprintf(stderr, "%llu %s%-5s\x1b[0m \x1b[90m%s:%d:\x1b[0m ", now, k_level_colours[idx],
                k_level_names[idx], file, line);
        va_list ap;
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
        fflush(stderr);
    }
    {
        std::lock_guard<std::mutex> g(g_log.file_lock);
        if (g_log.fp) {
            fprintf(g_log.fp, "%llu %-5s %s:%d: ", now, k_level_names[idx], file, line);
            va_list ap;
            va_start(ap, fmt);
            vfprintf(g_log.fp, fmt, ap);
            va_end(ap);
            fflush(g_log.fp);
        }
    }
    if (g_log.lock)
        g_log.lock(g_log.lock_arg, 0);
}

void vamo_p2p_log_set_level(int level) { g_log.level = level; }
void vamo_p2p_log_set_quiet(int quiet) { g_log.quiet = quiet != 0; }
void vamo_p2p_log_set_file(FILE *fp)
{
    std::lock_guard<std::mutex> g(g_log.file_lock);
    g_log.fp = fp;
}
void vamo_p2p_log_set_lock(vamo_p2p_log_lock_fn fn) { g_log.lock = fn; }
void vamo_p2p_log_set_lock_arg(void *arg) { g_log.lock_arg = arg; }

void vamo_p2p_assert_fail(const char *expr, const char *file, int line, const char *func)
{
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    fflush(stderr);
    abort();
}
