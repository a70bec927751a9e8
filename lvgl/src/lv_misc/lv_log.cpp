#include "lv_log.h"

#include <cstdarg>
#include <cstdio>

namespace {
lv_log_print_g_cb_t custom_print = nullptr;
constexpr const char *kLevelNames[] = {"Trace", "Info", "Warn", "Error", "User"};
} // namespace

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { custom_print = print_cb; }

void _lv_log_add(lv_log_level_t level, const char *file, int line, const char *func, const char *format, ...)
{
    if (level < LV_LOG_LEVEL_WARN || level > LV_LOG_LEVEL_USER)
        return;
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    if (custom_print) {
        custom_print(level, file, (uint32_t)line, func, buf);
        return;
    }
    std::printf("%s: %s \t(%s #%d %s())\n", kLevelNames[level], buf, file, line, func);
}
