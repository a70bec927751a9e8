// mu-law as ITU-T G.711 codes it: the sample is taken to 14 bits, clipped, biased, and the
// complemented byte holds sign, a 3-bit segment (the position of the leading one) and the 4 bits
// after it. Expansion reverses it: ((step << 3) + bias) << segment, less the bias.
#include "vamo_g711.h"

#include <cstring>

namespace {

constexpr int ULAW_BIAS = 0x84;
constexpr int ULAW_CLIP_14 = 8159;  // largest 14-bit magnitude that codes
constexpr int ULAW_SEGMENTS = 8;
constexpr size_t PCM_SAMPLE_BYTES = 2;

int16_t pcm_at(const uint8_t *in, size_t sample)
{
    int16_t s;
    std::memcpy(&s, in + sample * PCM_SAMPLE_BYTES, sizeof s);
    return s;
}

// Encodes every step-th sample of the whole samples in in.
int encode_every(const uint8_t *in, size_t len, uint8_t *out, size_t out_size, size_t step)
{
    size_t samples = len / PCM_SAMPLE_BYTES / step;
    if ((!in && len) || !out || samples > out_size)
        return -1;
    for (size_t i = 0; i < samples; i++)
        out[i] = vamo_g711_ulaw_byte(pcm_at(in, i * step));
    return int(samples);
}

}  // namespace

uint8_t vamo_g711_ulaw_byte(int16_t pcm)
{
    int v = pcm >> 2;  // 14 bits
    uint8_t mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > ULAW_CLIP_14)
        v = ULAW_CLIP_14;
    v += ULAW_BIAS >> 2;
    int seg = 0;
    while (seg < ULAW_SEGMENTS && v > (0x40 << seg) - 1)
        seg++;
    if (seg >= ULAW_SEGMENTS)
        return uint8_t(0x7F ^ mask);
    return uint8_t(((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}

int16_t vamo_g711_ulaw_sample(uint8_t u)
{
    u = uint8_t(~u);
    int magnitude = (((u & 0x0F) << 3) + ULAW_BIAS) << ((u & 0x70) >> 4);
    return int16_t((u & 0x80) ? ULAW_BIAS - magnitude : magnitude - ULAW_BIAS);
}

int vamo_g711_encode(const uint8_t *in, size_t len, uint8_t *out, size_t out_size)
{
    return encode_every(in, len, out, out_size, 1);
}

int vamo_g711_encode_16K(const uint8_t *in, size_t len, uint8_t *out, size_t out_size)
{
    return encode_every(in, len, out, out_size, 2);
}

int vamo_g711_decode(const uint8_t *in, size_t len, uint8_t *out, size_t out_size)
{
    if ((!in && len) || !out || len > out_size / PCM_SAMPLE_BYTES)
        return -1;
    for (size_t i = 0; i < len; i++) {
        int16_t s = vamo_g711_ulaw_sample(in[i]);
        std::memcpy(out + PCM_SAMPLE_BYTES * i, &s, sizeof s);
    }
    return int(len * PCM_SAMPLE_BYTES);
}
