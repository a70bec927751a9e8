/*
 * Declares the integer math helpers together with the fixed-point scales that their arguments and
 * results use.
 */
#ifndef LV_MATH_H
#define LV_MATH_H
#include "lv_types.h"
LV_C_BEGIN

#define LV_MATH_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MATH_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_MATH_ABS(x) ((x) > 0 ? (x) : (-(x)))
#define LV_MATH_UDIV255(x) ((uint32_t)((uint32_t)(x) * 0x8081) >> 0x17)
#define LV_TRIGO_SIN_MAX 32767
#define LV_TRIGO_SHIFT 15
#define LV_BEZIER_VAL_MAX 1024
#define LV_BEZIER_VAL_SHIFT 10

typedef struct {
    /* Whole part of the root; a 32-bit input gives at most 65535. */
    uint16_t i;
    /* Fraction in 256ths, 0 to 255: the root is about i + f / 256. */
    uint16_t f;
} lv_sqrt_res_t;

int16_t _lv_trigo_sin(int16_t angle);
uint32_t _lv_bezier3(uint32_t t, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3);
uint16_t _lv_atan2(int x, int y);
void _lv_sqrt(uint32_t x, lv_sqrt_res_t *q, uint32_t mask);
int64_t _lv_pow(int64_t base, int8_t exp);
int16_t _lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min, int32_t max);

LV_C_END
#endif
