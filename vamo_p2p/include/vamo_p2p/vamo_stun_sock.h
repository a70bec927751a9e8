// STUN binding socket: a UDP socket on the library's loop that learns its server-reflexive address
// from one STUN server and then carries the ICE session's datagrams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/vamo_stun_msg.h"

struct uv_loop_s;
struct stun_sock_t;

struct stun_sock_cfg {
    uv_loop_s *loop;
    char username[64];
    char password[64];
    char server[64];  // address literal (IPv6 bind: resolved over IPv6 for NAT64)
    uint16_t port;
    vamo_p2p_sockaddr bind_addr;  // its family picks IPv4 or IPv6 operation
    void (*on_rx_data)(stun_sock_t *sock, const uint8_t *data, size_t len,
                       const vamo_p2p_sockaddr *src);
    void (*on_status)(stun_sock_t *sock, int status);
};

int vamo_p2p_stun_sock_cfg_init(stun_sock_cfg *cfg);
int vamo_p2p_stun_sock_create(const stun_sock_cfg *cfg, stun_sock_t **out);
int vamo_p2p_stun_sock_destroy(stun_sock_t *sock);
int vamo_p2p_stun_sock_set_user_data(stun_sock_t *sock, void *data);
void *vamo_p2p_stun_sock_get_user_data(stun_sock_t *sock);
// The bound address alone, or the host's global addresses of the family with the bound port.
int vamo_p2p_stun_sock_get_local_addrs(stun_sock_t *sock, vamo_p2p_sockaddr *addrs, int *count);
int vamo_p2p_stun_sock_get_info(stun_sock_t *sock, vamo_p2p_sockaddr *mapped,
                                vamo_p2p_sockaddr *local);
int vamo_p2p_stun_sock_send_to(stun_sock_t *sock, const uint8_t *data, size_t len,
                               const vamo_p2p_sockaddr *dest);
