// TURN client socket (RFC 5766 over UDP): one allocation on one relay server, kept alive with
// refresh, permission and keep-alive timers; peer datagrams go out in Send indications and come
// back from Data indications.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/vamo_stun_msg.h"

struct uv_loop_s;
struct turn_sock_t;

constexpr uint32_t VAMO_P2P_TURN_REFRESH_MS = 480000;
constexpr uint32_t VAMO_P2P_TURN_PERM_REFRESH_MS = 280000;
constexpr uint32_t VAMO_P2P_TURN_KEEPALIVE_MS = 15000;
constexpr int VAMO_P2P_TURN_MAX_PERMS = 32;
constexpr int VAMO_P2P_TURN_ETOOMANYPERMS = 1010;

struct turn_sock_cfg {
    uv_loop_s *loop;
    uint32_t refresh_ms;
    uint32_t perm_refresh_ms;
    uint32_t keepalive_ms;
    vamo_p2p_sockaddr bind_addr;
    void (*on_rx_data)(turn_sock_t *sock, const uint8_t *data, size_t len,
                       const vamo_p2p_sockaddr *peer);
    void (*on_status)(turn_sock_t *sock, int status, int allocated);
    char username[64];
    char password[64];
    char server[64];
    uint16_t port;
    char realm[32];
    char nonce[32];
};

int vamo_p2p_turn_sock_cfg_init(turn_sock_cfg *cfg);
int vamo_p2p_turn_sock_create(const turn_sock_cfg *cfg, turn_sock_t **out);
int vamo_p2p_turn_sock_destroy(turn_sock_t *sock);
// Releases the allocation (Refresh with LIFETIME 0) and stops the timers; the socket stays until
// destroyed.
int vamo_p2p_turn_sock_release(turn_sock_t *sock);
int vamo_p2p_turn_sock_set_user_data(turn_sock_t *sock, void *data);
void *vamo_p2p_turn_sock_get_user_data(turn_sock_t *sock);
int vamo_p2p_turn_sock_get_relayed_addr(turn_sock_t *sock, vamo_p2p_sockaddr *out);
// Adds the peers not yet listed (at most VAMO_P2P_TURN_MAX_PERMS in all, else
// VAMO_P2P_TURN_ETOOMANYPERMS and nothing changes) and sends CreatePermission for the whole list:
// one request per VAMO_P2P_STUN_DESC_MAX_ATTRS peers.
int vamo_p2p_turn_sock_set_permission(turn_sock_t *sock, int count,
                                      const vamo_p2p_sockaddr *peers);
int vamo_p2p_turn_sock_send_to(turn_sock_t *sock, const uint8_t *data, size_t len,
                               const vamo_p2p_sockaddr *peer);
