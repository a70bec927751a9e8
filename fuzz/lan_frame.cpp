// Bytes from a local app's TCP connection: frames found one after another as the receive loop
// does, noise and partial frames included.
#include <cstddef>
#include <cstdint>

#include "lan_pro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t at = 0;
    while (at < size) {
        lan_rx_frame_t frame{};
        uint32_t used = 0;
        int r = lan_frame_scan(data + at, uint32_t(size - at), &frame, &used);
        if (r == LAN_SCAN_FRAME && frame.len > 0)
            (void)*static_cast<volatile const uint8_t *>(frame.payload + frame.len - 1);
        if (r != LAN_SCAN_FRAME || used == 0)
            break;
        at += used;
    }
    return 0;
}
