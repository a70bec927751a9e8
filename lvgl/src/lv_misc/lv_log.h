/* Library log: one sink the library's warnings and errors go through. */
#ifndef LV_LOG_H
#define LV_LOG_H
#include "lv_types.h"
LV_C_BEGIN

#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
typedef int8_t lv_log_level_t;

/* The sink gets level, file, line and function as separate arguments beside the message text, so
   it decides itself how to lay them out. */
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char *file, uint32_t line, const char *fn,
                                    const char *dsc);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
/* The attribute lets the compiler check the variadic arguments, which start at parameter 6,
   against the printf format in parameter 5. */
void _lv_log_add(lv_log_level_t level, const char *file, int line, const char *func, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

/* These are macros because __FILE__, __LINE__ and __func__ must expand at the call site to name
   the caller. */
#define LV_LOG_TRACE(...) _lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) _lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) _lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) _lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) _lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)

LV_C_END
#endif
