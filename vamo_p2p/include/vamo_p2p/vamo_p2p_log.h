// The library's console logger: one line per call, coloured level on standard error.
#pragma once

#include <cstdio>

// Logging goes through the level macros, which stamp each message with its level, file name and
// line and pass it to one printf-style writer; the setters adjust that writer for the process.
// P2P_ASSERT takes a separate path that does not return.
enum vamo_p2p_log_level_e {
    VAMO_P2P_LOG_TRACE = 0,
    VAMO_P2P_LOG_DEBUG = 1,
    VAMO_P2P_LOG_INFO = 2,
    VAMO_P2P_LOG_WARN = 3,
    VAMO_P2P_LOG_ERROR = 4,
    VAMO_P2P_LOG_FATAL = 5,
};

typedef void (*vamo_p2p_log_lock_fn)(void *arg, int lock);

// The format attribute has the compiler check the arguments from the fifth on against fmt, so a
// mismatched conversion shows up at build time.
void vamo_p2p_log_write(int level, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void vamo_p2p_log_set_level(int level);
void vamo_p2p_log_set_quiet(int quiet);
void vamo_p2p_log_set_file(FILE *fp);
void vamo_p2p_log_set_lock(vamo_p2p_log_lock_fn fn);
void vamo_p2p_log_set_lock_arg(void *arg);

// __FILE_NAME__ is the last path component only, which keeps build directories out of the output.
// The macros test no level themselves, so arguments are evaluated even for a message the level
// setting drops.
#define P2P_LOGT(...) vamo_p2p_log_write(VAMO_P2P_LOG_TRACE, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define P2P_LOGD(...) vamo_p2p_log_write(VAMO_P2P_LOG_DEBUG, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define P2P_LOGI(...) vamo_p2p_log_write(VAMO_P2P_LOG_INFO, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define P2P_LOGW(...) vamo_p2p_log_write(VAMO_P2P_LOG_WARN, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define P2P_LOGE(...) vamo_p2p_log_write(VAMO_P2P_LOG_ERROR, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define P2P_LOGF(...) vamo_p2p_log_write(VAMO_P2P_LOG_FATAL, __FILE_NAME__, __LINE__, __VA_ARGS__)

// Internal invariants: a broken one stops the process with its text, in every build type.
[[noreturn]] void vamo_p2p_assert_fail(const char *expr, const char *file, int line,
                                       const char *func);
// Being one void expression, it fits an unbraced if/else. expr is evaluated once in every build,
// and text, not the expression's source, is what reaches the handler.
#define P2P_ASSERT(expr, text) \
    ((expr) ? (void)0 : vamo_p2p_assert_fail(text, __FILE_NAME__, __LINE__, __func__))
