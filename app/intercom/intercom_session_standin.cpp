// Stand-in of the intercom session module until it is built: the session state as plain
// accessors, a local release that frees the bus, door lines that only keep their open flags
// (no pulses) and receive handlers that ignore their command. Links the bus tables and the
// screens that use them. Weak, so that a test's own doubles take their place.
#include <atomic>
#include <cstdio>

#include "intercom_session.h"
#include "media_ext.h"

namespace {

struct session_state_t {
    std::atomic<int> busy{0};
    std::atomic<int> peer{0};
    std::atomic<int> call_mask{0};
    std::atomic<int> unack_mask{0};
    // The door lines' open flags: the stand-in sends no pulses, but keeps what a caller
    // opened and closed, as the cloud command thread reads them.
    std::atomic<int> door1_open{0};
    std::atomic<int> door2_open{0};
};

session_state_t &ss()
{
    static session_state_t s;
    return s;
}

void release_local(void)
{
    auto &s = ss();
    s.busy = 0;
    s.peer = 0;
    s.call_mask = 0;
}

int standin_receive(int command, int address)
{
    if (command == CMD_DATA_RELEASE) {
        release_local();
        return 1;
    }
    std::printf("intercom session not built: cmd 0x%02x from %d ignored\n", command, address);
    return 0;
}

}  // namespace

#define STANDIN_RECEIVE(name, stem, send) \
    __attribute__((weak)) int intercom_##stem##_receive_event(int source) { return standin_receive(name, source); }
INTERCOM_CMD_COMMON_ROWS(STANDIN_RECEIVE)
#undef STANDIN_RECEIVE

__attribute__((weak)) int intercom_interphone_query_receive_event(int) { return 0; }

__attribute__((weak)) int intercom_busy_ack_send_event(int destination) { return intercom_frame_send(destination, CMD_DATA_BUSY_ACK); }
__attribute__((weak)) int intercom_busy_unack_send_event(int destination) { return intercom_frame_send(destination, CMD_DATA_BUSY_UNACK); }

__attribute__((weak)) void intercom_busy_set(int flag) { ss().busy = flag; }
__attribute__((weak)) int intercom_busy_get(void) { return ss().busy; }
__attribute__((weak)) void intercom_peer_set(int address) { ss().peer = address; }
__attribute__((weak)) int intercom_peer_get(void) { return ss().peer; }
__attribute__((weak)) void intercom_call_mask_set(int mask) { ss().call_mask = mask; }
__attribute__((weak)) int intercom_call_mask_get(void) { return ss().call_mask; }
__attribute__((weak)) void intercom_unack_mask_set(int mask) { ss().unack_mask = mask; }
__attribute__((weak)) int intercom_unack_mask_get(void) { return ss().unack_mask; }

__attribute__((weak)) void door1_line_open(void) { ss().door1_open = 1; }
__attribute__((weak)) void door2_line_open(void) { ss().door2_open = 1; }
__attribute__((weak)) void door1_line_close(void) { ss().door1_open = 0; }
__attribute__((weak)) void door2_line_close(void) { ss().door2_open = 0; }
__attribute__((weak)) void door_line_close_current(void) {}
__attribute__((weak)) int door1_line_open_get(void) { return ss().door1_open; }
__attribute__((weak)) int door2_line_open_get(void) { return ss().door2_open; }


// The door-call tone is the session module's; none plays without it.
__attribute__((weak)) int intercom_door_tone_active(void) { return 0; }
