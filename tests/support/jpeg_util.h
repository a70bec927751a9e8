// JPEG pictures drawn by the tests (photos, wallpapers), compressed with libturbojpeg.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The RGB picture (w × h, three bytes a pixel) as a JPG at quality 90; empty on failure.
inline std::string jpeg_of_rgb(const std::vector<uint8_t> &rgb, int w, int h)
{
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    int r = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::string jpg = r == 0 ? std::string(reinterpret_cast<char *>(out), size) : std::string();
    tjFree(out);
    tjDestroy(tj);
    return jpg;
}

}  // namespace test_support
