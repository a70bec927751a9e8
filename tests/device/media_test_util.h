// Helpers of the media tests: outside checkers (ffmpeg, ffprobe) and real H.264 made by them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Runs a host tool of the test (never the system's code) and returns what it printed.
inline std::string tool_output(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

inline std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Splits an Annex B stream into access units: a new unit starts at an access unit delimiter,
// an SPS, or a slice when the unit already holds one (one slice per picture here).
inline std::vector<std::string> annexb_frames(const std::string &es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); i++)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            size_t s = (i > 0 && es[i - 1] == 0) ? i - 1 : i;
            starts.push_back(s);
            i += 2;
        }
    std::vector<std::string> frames;
    std::string cur;
    bool has_slice = false;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t s = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : es.size();
        std::string nal = es.substr(s, e - s);
        size_t hdr = nal[2] == 1 ? 3 : 4;
        int type = uint8_t(nal[hdr]) & 0x1F;
        bool slice = type == 1 || type == 5;
        if (!cur.empty() && (type == 9 || type == 7 || (slice && has_slice))) {
            frames.push_back(cur);
            cur.clear();
            has_slice = false;
        }
        cur += nal;
        has_slice = has_slice || slice;
    }
    if (!cur.empty())
        frames.push_back(cur);
    return frames;
}

// H.264 640x360 frames of a moving pattern, as the board's encoder gives them (baseline, one
// slice per picture, SPS and PPS at every IDR).
inline std::vector<std::string> make_h264_frames(const std::string &dir, int frames, int gop = 25)
{
    std::string es_path = dir + "/pattern.h264";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -frames:v " +
                      std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g " + std::to_string(gop) +
                      " -x264-params sliced-threads=0:scenecut=0:repeat-headers=1 -bf 0 -f h264 " +
                      shell_quote(es_path) + " 2>&1";
    tool_output(cmd);
    std::string es;
    FILE *f = std::fopen(es_path.c_str(), "rb");
    if (!f)
        return {};
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        es.append(buf, n);
    std::fclose(f);
    return annexb_frames(es);
}

inline int nal_type_of_frame(const std::string &f)
{
    size_t hdr = f[2] == 1 ? 3 : 4;
    return uint8_t(f[hdr]) & 0x1F;
}
