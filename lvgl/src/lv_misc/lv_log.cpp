/*
 * Formats warnings, errors and user messages, prints them to the console and passes them on to one
 * optional callback; lower levels are dropped.
 */
#include "lv_log.h"

#include <cstdarg>
#include <cstdio>

namespace {
lv_log_print_g_cb_t custom_print = nullptr;
// Indexed by level, like kLineFormat. The null formats there belong to the levels that _lv_log_add
// drops.
constexpr const char *kLevelNames[] = {"Trace", "Info", "Warn", "Error", "User"};
/* Warnings bold yellow, errors bold red, user lines plain: they stand out in the console. */
constexpr const char *kLineFormat[] = {nullptr, nullptr, "\033[0;1;33m%s: %s \t(%s #%d %s())\n\033[0m",
                                       "\033[0;1;31m%s: %s \t(%s #%d %s())\n\033[0m", "%s: %s \t(%s #%d %s())\n"};

/* The name after the last '/' or '\\'. */
const char *short_name(const char *file)
{
    if (file == nullptr)
        return "";
    const char *s = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\')
            s = p + 1;
    return s;
}
} // namespace

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { custom_print = print_cb; }

void _lv_log_add(lv_log_level_t level, const char *file, int line, const char *func, const char *format, ...)
{
    // Also keeps level inside both tables.
    if (level < LV_LOG_LEVEL_WARN || level > LV_LOG_LEVEL_USER)
        return;
    // Longer messages are cut to 255 characters.
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    std::printf(kLineFormat[level], kLevelNames[level], buf, short_name(file), line, func ? func : "");
    std::fflush(stdout);
    // The callback gets the full path, not the short name. buf ends with this call, so text to be
    // kept must be copied.
    if (custom_print)
        custom_print(level, file, (uint32_t)line, func, buf);
}
