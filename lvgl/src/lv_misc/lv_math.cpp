/*
 * Math helpers with integer arguments and results for angles, curves, roots, powers and range
 * mapping. Sine is scaled by LV_TRIGO_SIN_MAX, the Bezier works in 1024ths and the root carries
 * 1/256ths. The functions share no state.
 */
#include "lv_math.h"

#include <cmath>

int16_t _lv_trigo_sin(int16_t angle)
{
    // The remainder keeps the sign in C++: -90 stays -90 here and becomes 270 below.
    angle %= 360;
    if (angle < 0)
        angle += 360;
    return (int16_t)std::lround(std::sin(angle * M_PI / 180.0) * LV_TRIGO_SIN_MAX);
}

/* Cubic Bezier on 0..1024 with the four control values. */
uint32_t _lv_bezier3(uint32_t t, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3)
{
    uint64_t t_rem = 1024 - t;
    uint64_t t_rem2 = (t_rem * t_rem) >> 10;
    uint64_t t_rem3 = (t_rem2 * t_rem) >> 10;
    uint64_t t2 = ((uint64_t)t * t) >> 10;
    uint64_t t3 = (t2 * t) >> 10;
    uint64_t v1 = (t_rem3 * u0) >> 10;
    uint64_t v2 = (3 * t_rem2 * t * u1) >> 20;
    uint64_t v3 = (3 * t_rem * t2 * u2) >> 20;
    uint64_t v4 = (t3 * u3) >> 10;
    return (uint32_t)(v1 + v2 + v3 + v4);
}

uint16_t _lv_atan2(int x, int y)
{
    double deg = std::atan2((double)y, (double)x) * 180.0 / M_PI;
    if (deg < 0)
        deg += 360.0;
    int r = (int)std::lround(deg);
    // An angle of 359.6 rounds to 360, which is the same direction as 0.
    return (uint16_t)(r >= 360 ? 0 : r);
}

void _lv_sqrt(uint32_t x, lv_sqrt_res_t *q, uint32_t mask)
{
    (void)mask;
    double r = std::sqrt((double)x);
    q->i = (uint16_t)r;
    // For x = 2 the root 1.4142 gives i = 1 and f = 106.
    q->f = (uint16_t)((r - q->i) * 256.0);
}

int64_t _lv_pow(int64_t base, int8_t exp)
{
    int64_t result = 1;
    while (exp > 0) {
        // Square and multiply: exp 5 (binary 101) multiplies in base and base^4. A negative exp
        // skips the loop and gives 1.
        if (exp & 1)
            result *= base;
        exp >>= 1;
        base *= base;
    }
    return result;
}

int16_t _lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min, int32_t max)
{
    if (max_in >= min_in && x >= max_in)
        return (int16_t)max;
    if (max_in >= min_in && x <= min_in)
        return (int16_t)min;
    if (max_in == min_in)
        return (int16_t)min;
    return (int16_t)(((x - min_in) * (max - min)) / (max_in - min_in) + min);
}
