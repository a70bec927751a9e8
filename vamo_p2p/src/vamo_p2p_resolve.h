// Name resolution on the library's loop for the sockets that reach IPv4 servers through NAT64,
// shared by the binding socket, the TURN socket and the NAT detector. Internal.
#pragma once

#include <uv.h>

#include "vamo_p2p/vamo_stun_msg.h"

// Starts resolving host for datagram sockets of the family; the request's data is `data`.
// Returns the heap request, or null when libuv refused to start it.
uv_getaddrinfo_t *vamo_p2p_resolve_start(uv_loop_t *loop, const char *host, int family,
                                         uv_getaddrinfo_cb cb, void *data);
// Detaches the request from its owner and cancels it; the callback then only frees (it must
// free the request and the result when its data is null).
void vamo_p2p_resolve_cancel(uv_getaddrinfo_t *req);
// The first result of the family with the port set; logs each result when log_each is set.
bool vamo_p2p_resolve_first(const struct addrinfo *res, int family, uint16_t port,
                            vamo_p2p_sockaddr *out, bool log_each);
