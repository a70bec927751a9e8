// G.711 mu-law as ITU-T G.711 gives it, written here apart from the monitor's codec, and a
// look at a talk recording for the beeps of Chromium's fake microphone.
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

// Chromium's fake microphone beeps: a short loud burst about every half second, silence
// between. What a recording at 8 kHz shows of that.
struct beeps {
    int peak = 0;          // loudest sample
    int bursts = 0;        // loud stretches with silence between
    int median_gap_ms = 0; // between the starts of neighbouring bursts
};

inline beeps find_beeps(const std::vector<int16_t> &pcm)
{
    constexpr size_t quiet_gap = 800;  // 100 ms under the threshold ends a burst
    beeps b;
    for (int16_t s : pcm)
        b.peak = std::max(b.peak, std::abs(int(s)));
    const int loud = b.peak / 4;
    std::vector<size_t> starts;
    size_t last_loud = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        if (std::abs(int(pcm[i])) < loud || loud == 0)
            continue;
        if (starts.empty() || i - last_loud > quiet_gap)
            starts.push_back(i);
        last_loud = i;
    }
    b.bursts = int(starts.size());
    std::vector<size_t> gaps;
    for (size_t i = 1; i < starts.size(); i++)
        gaps.push_back(starts[i] - starts[i - 1]);
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
        b.median_gap_ms = int(gaps[gaps.size() / 2] / 8);
    }
    return b;
}

inline beeps find_beeps_ulaw(const std::vector<uint8_t> &ulaw)
{
    std::vector<int16_t> pcm;
    for (uint8_t u : ulaw)
        pcm.push_back(ulaw_to_linear(u));
    return find_beeps(pcm);
}

}  // namespace g711_ref

#endif
