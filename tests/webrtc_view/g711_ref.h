// G.711 mu-law as ITU-T G.711 gives it, written here apart from the monitor's codec, and a
// look at a talk recording: its loudest sample and the pitch of its loud stretches.
#ifndef G711_REF_H
#define G711_REF_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace g711_ref {

inline int16_t ulaw_to_linear(uint8_t u)
{
    u = uint8_t(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

inline uint8_t linear_to_ulaw(int16_t pcm)
{
    constexpr int bias = 0x84, clip = 32635;
    int s = pcm;
    uint8_t sign = s < 0 ? 0x80 : 0;
    if (s < 0)
        s = -s;
    if (s > clip)
        s = clip;
    s += bias;
    int exp = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exp > 0; mask >>= 1)
        exp--;
    int mant = (s >> (exp + 3)) & 0x0F;
    return uint8_t(~(sign | (exp << 4) | mant));
}

struct tone {
    int peak = 0;        // loudest sample
    double hz = 0;       // zero crossings / 2 per second over the loud 10 ms blocks
    size_t samples = 0;  // samples in those blocks
};

// 8 kHz mu-law: a 10 ms block counts as loud when its peak is above a quarter of the whole
// recording's.
inline tone loud_tone(const std::vector<uint8_t> &ulaw)
{
    constexpr size_t block = 80;
    std::vector<int16_t> pcm;
    for (uint8_t u : ulaw)
        pcm.push_back(ulaw_to_linear(u));
    tone t;
    for (int16_t s : pcm)
        t.peak = std::max(t.peak, std::abs(int(s)));
    size_t crossings = 0;
    for (size_t b = 0; b + block <= pcm.size(); b += block) {
        int peak = 0;
        for (size_t i = b; i < b + block; i++)
            peak = std::max(peak, std::abs(int(pcm[i])));
        if (peak * 4 < t.peak)
            continue;
        for (size_t i = b + 1; i < b + block; i++)
            if ((pcm[i - 1] < 0) != (pcm[i] < 0))
                crossings++;
        t.samples += block;
    }
    if (t.samples)
        t.hz = double(crossings) / 2.0 / (double(t.samples) / 8000.0);
    return t;
}

}  // namespace g711_ref

#endif
