// Frames from the cloud's MQTT channel and from local apps, decoded by every protocol version
// with a known key. The replay table is emptied before each decoding, so that every frame is
// new to it and reaches the decryption.
#include <cstddef>
#include <cstdint>

#include "frame_codec.h"
#include "fuzz_board.h"
#include "mem_pool.h"
#include "mqc_app.h"

namespace {

constexpr const char *KEY = "0123456789abcdef";

struct version_t {
    int channel;
    const char *ver;
};
constexpr version_t VERSIONS[] = {
    {FRAME_CH_MQTT, "2.1"}, {FRAME_CH_MQTT, "2.2"}, {FRAME_CH_LAN, "3.1"}, {FRAME_CH_LAN, "3.2"}, {FRAME_CH_LAN, "3.3"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::board_once();
    for (const version_t &v : VERSIONS) {
        mqc_replay_reset(0);
        char *out = nullptr;
        int r = v.ver[2] == '1' ? __parse_data_with_pv21_lpv31(v.channel, v.ver, KEY, data, uint32_t(size), &out)
                                : __parse_data_with_pv22_lpv32(v.channel, KEY, data, uint32_t(size), &out);
        if (r == 0 && out)
            Free(out);
    }
    return 0;
}
