/* Pulls in the configuration; every module includes this first. */
#ifndef LV_CONF_INTERNAL_H
#define LV_CONF_INTERNAL_H
#include "../lv_conf.h"
#ifdef __cplusplus
#define LV_C_BEGIN extern "C" {
#define LV_C_END }
#else
#define LV_C_BEGIN
#define LV_C_END
#endif
#endif
