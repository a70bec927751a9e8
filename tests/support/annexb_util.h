// Annex-B streams compared by their NAL units: packers and depacketizers may write 3- or
// 4-byte start codes, so both sides are brought to 4-byte start codes first.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> annexb_normalized(const std::vector<uint8_t> &s)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            while (!out.empty() && out.back() == 0)
                out.pop_back();
            out.insert(out.end(), {0, 0, 0, 1});
            i += 3;
        } else {
            out.push_back(s[i++]);
        }
    }
    out.insert(out.end(), s.begin() + static_cast<long>(i), s.end());
    return out;
}
