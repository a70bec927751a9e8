// Annex-B streams compared by their NAL units: packers and depacketizers may write 3- or
// 4-byte start codes, so both sides are brought to 4-byte start codes first.
#pragma once

#include <cstdint>
#include <string>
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

// The NAL units of an Annex-B stream (3- or 4-byte start codes), without their start codes;
// Bytes is std::string or std::vector<uint8_t>.
template <typename Bytes>
std::vector<Bytes> annexb_nal_units(const Bytes &s)
{
    std::vector<Bytes> out;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && s[end - 1] == 0)
                    end--;
                out.emplace_back(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(end));
            }
            i += 3;
            start = i;
            continue;
        }
        i++;
    }
    if (start != std::string::npos && start < s.size())
        out.emplace_back(s.begin() + static_cast<long>(start), s.end());
    return out;
}
