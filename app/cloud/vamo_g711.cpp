// mu-law expansion: the complemented byte holds sign, a 3-bit segment and a 4-bit step; the
// magnitude is ((step << 3) + bias) << segment, less the bias.
#include "vamo_g711.h"

#include <cstring>

namespace {
constexpr int ULAW_BIAS = 0x84;
}

int16_t vamo_g711_ulaw_sample(uint8_t u)
{
    u = uint8_t(~u);
    int magnitude = (((u & 0x0F) << 3) + ULAW_BIAS) << ((u & 0x70) >> 4);
    return int16_t((u & 0x80) ? ULAW_BIAS - magnitude : magnitude - ULAW_BIAS);
}

int vamo_g711_decode(const uint8_t *in, size_t len, uint8_t *out, size_t out_size)
{
    if ((!in && len) || !out || len > out_size / 2)
        return -1;
    for (size_t i = 0; i < len; i++) {
        int16_t s = vamo_g711_ulaw_sample(in[i]);
        std::memcpy(out + 2 * i, &s, sizeof s);
    }
    return int(len * 2);
}
