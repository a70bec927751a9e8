// TCP and UDP relay transports: one socket per relay server listed in the session's relay
// token, the relay handshake on all of them at once, the first socket to finish it kept for the
// session's KCP datagrams. Everything runs on one libuv loop (the P2P worker's); no locks.
//
// Use: fill a vamo_relay_tp_cfg, vamo_tcp_create / vamo_udp_create, vamo_*_set_owner; wait for
// on_event(tp, 1) (connected) or on_event(tp, -1) (failed, once); vamo_*_send while connected;
// datagrams arrive through on_data; vamo_*_free at any time, also from inside a callback.
#pragma once

#include <cstddef>
#include <cstdint>

struct uv_loop_s;
struct relay_tp_t;
using tcp_tp_t = relay_tp_t;
using udp_tp_t = relay_tp_t;

constexpr int VAMO_RELAY_TP_ENOMEM_OR_TOKEN = 1001;  // creation failed: memory or token
constexpr int VAMO_RELAY_TP_ENOTREADY = 1004;        // not connected / bad arguments
constexpr uint32_t VAMO_RELAY_TICK_MS = 50;
constexpr uint32_t VAMO_RELAY_PHASE_TIMEOUT_MS = 10000;
constexpr uint32_t VAMO_RELAY_HEARTBEAT_MS = 1000;
constexpr uint32_t VAMO_RELAY_KEEPALIVE_MS = 10000;
constexpr size_t VAMO_RELAY_TOKEN_MAX = 2048;
constexpr size_t VAMO_RELAY_ID_TEXT = 128;
constexpr int VAMO_RELAY_INFO_MAX = 8;
constexpr size_t VAMO_RELAY_SERVER_TEXT = VAMO_RELAY_ID_TEXT + 8;  // "%s:%d"

struct vamo_relay_buf {
    const uint8_t *data;
    size_t len;
};

// The creation record, filled by the session.
struct vamo_relay_tp_cfg {
    uv_loop_s *loop;
    void (*on_event)(relay_tp_t *tp, int status);          // 1 connected, -1 failed
    void (*on_data)(relay_tp_t *tp, vamo_relay_buf datagram);
    int role;  // 1 when this end answers the connection
    char local_id[VAMO_RELAY_ID_TEXT];
    char remote_id[VAMO_RELAY_ID_TEXT];
    char third_id[VAMO_RELAY_ID_TEXT];  // not used by the relays
    char token[VAMO_RELAY_TOKEN_MAX];   // JSON: urls, domain, sessionId, username, credential
};

enum vamo_relay_sock_state_e {
    VAMO_RELAY_SOCK_CONNECT = 0,
    VAMO_RELAY_SOCK_REQUEST = 1,
    VAMO_RELAY_SOCK_ACK = 2,
    VAMO_RELAY_SOCK_STREAM = 3,
    VAMO_RELAY_SOCK_FAILED = 4,
};

enum vamo_relay_tp_state_e {
    VAMO_RELAY_TP_HANDSHAKE = 0,
    VAMO_RELAY_TP_CONNECTED = 1,
    VAMO_RELAY_TP_FAILED = 2,
};

// One server socket's times (monotonic milliseconds, 0 when not reached).
struct vamo_relay_sock_info {
    char server[VAMO_RELAY_SERVER_TEXT];
    int state;
    uint64_t connect_ms;
    uint64_t response_ms;
    uint64_t complete_ms;
};

struct vamo_relay_tp_info {
    uint64_t connect_ms;
    char server[VAMO_RELAY_SERVER_TEXT];  // the selected server "%s:%d"
    int count;
    vamo_relay_sock_info socks[VAMO_RELAY_INFO_MAX];
};

int vamo_tcp_create(const vamo_relay_tp_cfg *cfg, tcp_tp_t **out);
int vamo_tcp_set_owner(tcp_tp_t *tp, void *owner);
void *vamo_tcp_get_owner(tcp_tp_t *tp);
int vamo_tcp_send(tcp_tp_t *tp, const uint8_t *data, size_t len);
int vamo_tcp_get_info(tcp_tp_t *tp, vamo_relay_tp_info *info);
int vamo_tcp_free(tcp_tp_t *tp);
int vamo_tcp_stop_read(tcp_tp_t *tp);
int vamo_tcp_resume_read(tcp_tp_t *tp);
int64_t vamo_tcp_pending_bytes(tcp_tp_t *tp);

int vamo_udp_create(const vamo_relay_tp_cfg *cfg, udp_tp_t **out);
int vamo_udp_set_owner(udp_tp_t *tp, void *owner);
void *vamo_udp_get_owner(udp_tp_t *tp);
int vamo_udp_send(udp_tp_t *tp, const uint8_t *data, size_t len);
int vamo_udp_get_info(udp_tp_t *tp, vamo_relay_tp_info *info);
int vamo_udp_free(udp_tp_t *tp);
int vamo_udp_stop_read(udp_tp_t *tp);
int vamo_udp_resume_read(udp_tp_t *tp);

// The transport's state (vamo_relay_tp_state_e), for the session's connection log.
int vamo_relay_tp_state(const relay_tp_t *tp);
