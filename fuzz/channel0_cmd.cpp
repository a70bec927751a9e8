// The command channel of a P2P session: bytes from the viewer assembled into requests in reads
// of any size, each request parsed and carried out against an environment that accepts
// everything (so every handler runs).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "p2p_cmd.h"

namespace {

int accept_event(void *, int, void *) { return 0; }
void drop_reply(void *, const uint8_t *data, size_t len)
{
    if (len > 0)
        (void)*static_cast<volatile const uint8_t *>(data + len - 1);
}
void no_apply(void *, const p2p_cmd_state_t *) {}
void no_wait(void *) {}
void no_reset(void *, int) {}
int bufs_ok(void *, int) { return 0; }
int ok(void *) { return 0; }
void no_step(void *, int, int, const char *) {}

void run(const uint8_t *buf, uint32_t len)
{
    p2p_cmd_req_t req{};
    if (p2p_cmd_request_parse(buf, len, &req) != 0)
        return;
    static p2p_talk_record_t talk;
    static const p2p_cmd_media_t media{0x85, 8000, 16, 1, 0x01, 15, 1280, 720, 0x85, 8000, 1, 16};
    p2p_cmd_ops_t ops{nullptr, 1, accept_event, drop_reply, no_apply, no_wait, no_reset, bufs_ok,
                      ok, ok, no_step, &talk, &media};
    p2p_cmd_state_t st{};
    st.handle = 3;
    st.open = 1;
    (void)p2p_cmd_dispatch(req, st, ops);
    (void)p2p_cmd_talk_stop(st, ops);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static p2p_cmd_rx_t rx;
    p2p_cmd_rx_reset(&rx);
    // Reads of 1, 2, 3... bytes: a request split anywhere.
    size_t at = 0;
    for (uint32_t step = 1; at < size; step++) {
        uint32_t room = 0;
        uint8_t *space = p2p_cmd_rx_space(&rx, &room);
        uint32_t n = std::min<uint32_t>({room, step, uint32_t(size - at)});
        if (n == 0)
            break;
        std::memcpy(space, data + at, n);
        at += n;
        if (p2p_cmd_rx_feed(&rx, n) == P2P_RX_REQUEST) {
            run(rx.buf, rx.have);
            p2p_cmd_rx_reset(&rx);
        }
    }
    return 0;
}
