// Relay server socket (TCP stream or UDP datagrams) with its state machine CONNECT, REQUEST,
// ACK, STREAM, FAILED. Internal to the relay transports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/vamo_relay_session.h"
#include "vamo_p2p/vamo_relay_tp.h"

struct uv_loop_s;
struct relay_sock_t;

enum relay_proto_e { RELAY_PROTO_TCP = 0, RELAY_PROTO_UDP = 1 };

struct relay_sock_cfg {
    uv_loop_s *loop;
    int proto;
    void (*on_data)(relay_sock_t *sock, const uint8_t *data, size_t len);
    void (*on_status)(relay_sock_t *sock, int status);  // 1 stream, -1 failed
    unsigned client_type;
    char local_id[VAMO_RELAY_PEER_ID_MAX + 1];
    char remote_id[VAMO_RELAY_PEER_ID_MAX + 1];
    char session_id[VAMO_RELAY_ID_MAX + 1];
    int not_ipv4;  // the address is a host name reached through NAT64/DNS64
    char username[VAMO_RELAY_ID_MAX + 1];
    char credential[VAMO_RELAY_ID_MAX + 1];
    char address[VAMO_RELAY_PEER_ID_MAX + 1];
    uint16_t port;
};

int vamo_relay_sock_create(const relay_sock_cfg *cfg, relay_sock_t **out);
// Safe in any state and from inside the socket's own callbacks; the memory goes once libuv has
// closed the handles.
int vamo_relay_sock_destroy(relay_sock_t *sock);
int vamo_relay_sock_send(relay_sock_t *sock, const uint8_t *data, size_t len);
int vamo_relay_sock_set_entry(relay_sock_t *sock, void *entry);
void *vamo_relay_sock_get_entry(relay_sock_t *sock);
int vamo_relay_sock_stop_read(relay_sock_t *sock);
int vamo_relay_sock_resume_read(relay_sock_t *sock);
int64_t vamo_relay_sock_pending_bytes(relay_sock_t *sock);
void vamo_relay_sock_get_info(relay_sock_t *sock, vamo_relay_sock_info *info);
int vamo_relay_sock_fd(relay_sock_t *sock);
