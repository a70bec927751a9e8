// The cloud code's log: level filter, "[date time module level][file:line] " prefix, CR LF,
// one shared line buffer under one lock, and a list of named outputs.
#pragma once

#include <cstdio>

// Sets the severity scale and the calls that print, filter and route log lines. The PR_ macros go
// through UNI_LOG to uni_log_print with no module name, so the global level decides about them.
// uni_log_init has to succeed first: until then the other calls that return a status answer
// OPRT_INVALID_PARM and nothing is printed.
enum UNI_LOG_LEVEL_E {
    LOG_LEVEL_ERR = 0,
    LOG_LEVEL_WARN = 1,
    LOG_LEVEL_NOTICE = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_DEBUG = 4,
    LOG_LEVEL_TRACE = 5,
};

constexpr int UNI_LOG_DEFAULT_LEVEL = LOG_LEVEL_DEBUG;
constexpr int UNI_LOG_DEFAULT_BUF_SIZE = 1024;
constexpr int UNI_LOG_MIN_BUF_SIZE = 3;  // room for CR, LF and the NUL
constexpr const char *UNI_LOG_DEFAULT_MODULE = "VAMO";
constexpr const char *UNI_LOG_DEF_OUTPUT = "def_output";
constexpr const char *UNI_LOG_USR_OUTPUT = "usr_output";

using LOG_OUTPUT_FUNC = void (*)(const char *line);
using LOG_USR_OUTPUT_FUNC = void (*)(const char *line, FILE *fp);

int uni_log_init(unsigned int level, int buf_size, LOG_OUTPUT_FUNC def_output);
// The format attribute counts parameters from 1: fmt is the sixth and its arguments start at the
// seventh. Adding a parameter before fmt means changing both numbers.
int uni_log_print(const char *module, int level, const char *file, int line, const char *func,
                  const char *fmt, ...) __attribute__((format(printf, 6, 7)));
int uni_log_print_raw(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int uni_log_set_level(unsigned int level);
int uni_log_get_level(int *level);
int uni_log_set_ms_stamp(int on);
int uni_log_add_output(const char *name, LOG_OUTPUT_FUNC fn);
int uni_log_add_usr_output(LOG_USR_OUTPUT_FUNC fn);
void uni_log_del_output(const char *name);
int uni_log_set_file(FILE *fp);
int uni_log_add_module_level(const char *module, unsigned int level);
int uni_log_set_module_level(const char *module, unsigned int level);
int uni_log_get_module_level(const char *module, int *level);
int uni_log_del_module_level(const char *module);
void uni_log_release(void);
void uni_log_output(const char *line);
void uni_usr_log_output(const char *line, FILE *fp);

// Expands to a plain function call, so the arguments are evaluated even when the level filters the
// message out.
#define UNI_LOG(level, ...) uni_log_print(nullptr, level, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define PR_ERR(...) UNI_LOG(LOG_LEVEL_ERR, __VA_ARGS__)
#define PR_WARN(...) UNI_LOG(LOG_LEVEL_WARN, __VA_ARGS__)
#define PR_NOTICE(...) UNI_LOG(LOG_LEVEL_NOTICE, __VA_ARGS__)
#define PR_INFO(...) UNI_LOG(LOG_LEVEL_INFO, __VA_ARGS__)
#define PR_DEBUG(...) UNI_LOG(LOG_LEVEL_DEBUG, __VA_ARGS__)
#define PR_TRACE(...) UNI_LOG(LOG_LEVEL_TRACE, __VA_ARGS__)
