/*
 * Common base of the library: standard integer types, configuration and result codes.
 */
#ifndef LV_TYPES_H
#define LV_TYPES_H
#include <stdint.h>
#include <stddef.h>
#include <stdbool.h>
#include "../lv_conf_internal.h"

enum { LV_RES_INV = 0, LV_RES_OK };
typedef uint8_t lv_res_t;
typedef uintptr_t lv_uintptr_t;
#define LV_UNUSED(x) ((void)(x))
#endif
