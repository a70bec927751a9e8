// The library's data calls behind one pointer, so the senders run on a fake library in tests.
#include <atomic>

#include "p2p_send.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {
const p2p_io_ops_t LIBRARY_IO = {vamo_p2p_rtc_send, vamo_p2p_rtc_recv, vamo_p2p_rtc_check_buffer};
std::atomic<const p2p_io_ops_t *> g_io{&LIBRARY_IO};
}  // namespace

const p2p_io_ops_t *p2p_io(void) { return g_io.load(std::memory_order_acquire); }

void p2p_io_set(const p2p_io_ops_t *ops) { g_io.store(ops ? ops : &LIBRARY_IO, std::memory_order_release); }
