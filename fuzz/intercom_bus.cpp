// Bytes from the intercom bus: frames, time-set payloads and noise in reads of any size, with
// gaps between reads that may end a partial frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "intercom_rx.h"

namespace {

void take(void *, const intercom_rx_event_t *event)
{
    (void)*static_cast<volatile const uint8_t *>(&event->command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    intercom_rx_t rx;
    intercom_rx_init(&rx, uint8_t(1 + data[0] % 4));
    uint64_t now = 1000;
    // The first byte chose the address; each next one gives the length of a read (low 4 bits)
    // and the gap before it in 10 ms steps (high 4 bits).
    size_t at = 1;
    while (at < size) {
        uint8_t ctl = data[at++];
        size_t n = std::min<size_t>(ctl & 0x0F, size - at);
        now += uint64_t(ctl >> 4) * 10;
        intercom_rx_feed(&rx, data + at, n, now, take, nullptr);
        at += n;
    }
    return 0;
}
