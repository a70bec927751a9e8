// Name resolution helpers of the sockets.
#include "vamo_p2p_resolve.h"

#include <cstdlib>
#include <cstring>

#include "vamo_p2p/vamo_p2p_log.h"

// The request must outlive the lookup, so it is on the heap and the callback frees it. No service
// is passed, so the results carry no port; vamo_p2p_resolve_first adds it.
uv_getaddrinfo_t *vamo_p2p_resolve_start(uv_loop_t *loop, const char *host, int family,
                                         uv_getaddrinfo_cb cb, void *data)
{
    auto *req = static_cast<uv_getaddrinfo_t *>(calloc(1, sizeof(uv_getaddrinfo_t)));
    if (!req)
        return nullptr;
    req->data = data;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    if (uv_getaddrinfo(loop, req, cb, host, nullptr, &hints) != 0) {
        // When libuv refuses the request the callback does not run, so it is freed here.
        free(req);
        return nullptr;
    }
    return req;
}

// Call this on the loop's thread. A lookup already running cannot be cancelled and still reaches
// the callback, so the request must not be freed here.
void vamo_p2p_resolve_cancel(uv_getaddrinfo_t *req)
{
    if (!req)
        return;
    req->data = nullptr;
    uv_cancel(reinterpret_cast<uv_req_t *>(req));
}

bool vamo_p2p_resolve_first(const struct addrinfo *res, int family, uint16_t port,
                            vamo_p2p_sockaddr *out, bool log_each)
{
    bool found = false;
    for (const struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (log_each)
            P2P_LOGD("query ip, type = %d(%d)\n", ai->ai_family, family);
        // An address that fails to convert is passed over and the next one of the family is tried.
        if (!found && ai->ai_family == family && vamo_p2p_sockaddr_from_sys(out, ai->ai_addr) == 0) {
            vamo_p2p_sockaddr_set_port(out, port);
            found = true;
        }
    }
    return found;
}
