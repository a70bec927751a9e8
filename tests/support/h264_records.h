// H.264 access units as tests/vamo_p2p/webrtc_viewer.py ("encode") writes them: records of
// [4-byte big-endian length][1-byte key flag][Annex-B access unit].
#ifndef H264_RECORDS_H
#define H264_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace h264_records {

struct au_t {
    std::vector<uint8_t> data;
    bool key;
};

// The records of a file, up to the first one cut short.
inline std::vector<au_t> read(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<au_t> out;
    for (size_t pos = 0; pos + 5 <= all.size();) {
        size_t len = size_t(all[pos]) << 24 | size_t(all[pos + 1]) << 16 | size_t(all[pos + 2]) << 8 | all[pos + 3];
        bool key = all[pos + 4] != 0;
        pos += 5;
        if (len > all.size() - pos)
            break;
        out.push_back({std::vector<uint8_t>(all.begin() + long(pos), all.begin() + long(pos + len)), key});
        pos += len;
    }
    return out;
}

}  // namespace h264_records

#endif
