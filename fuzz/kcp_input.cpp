// Datagrams from a peer into the reliable channel: input, delivery and the acknowledgements the
// engine answers with.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vamo_p2p/ikcp.h"
#include "vamo_p2p/mbuf.h"
#include "vamo_p2p/slab.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

constexpr uint32_t CONV = 0x11223344;

int discard_output(const char *, int, ikcpcb *, void *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (vamo_p2p_log_set_level(VAMO_P2P_LOG_ERROR), true);
    (void)quiet;
    slab_t *slab = slab_create(MBUF_OBJ_SIZE, 100);
    mbuf_pool_t *snd = mbuf_pool_create(64 * MBUF_OBJ_SIZE, slab);
    mbuf_pool_t *rcv = mbuf_pool_create(64 * MBUF_OBJ_SIZE, slab);
    ikcpcb *kcp = ikcp_create(CONV, nullptr, snd, rcv);
    ikcp_setoutput(kcp, discard_output);
    ikcp_nodelay(kcp, 0, 10, 20, 1);
    ikcp_send(kcp, "hello", 5);  // something in flight for the peer's acknowledgements
    ikcp_update(kcp, 100);
    // The same datagram twice: the second time everything in it is a duplicate.
    for (uint32_t now : {110u, 130u}) {
        (void)ikcp_input(kcp, reinterpret_cast<const char *>(data), static_cast<long>(size), now);
        std::vector<char> buf(64 * 1024);
        while (ikcp_peeksize(kcp) >= 0 && ikcp_recv(kcp, buf.data(), static_cast<int>(buf.size())) >= 0) {
        }
        ikcp_update(kcp, now + 10);
    }
    ikcp_release(kcp);
    mbuf_pool_destroy(snd);
    mbuf_pool_destroy(rcv);
    slab_destroy(slab);
    return 0;
}
