// ICE session (RFC 5245, one component, UDP, trickle): candidates gathered from the STUN and TURN
// servers of the cloud's server list, connectivity checks both ways, nomination, keep-alive of the
// nominated pair and the data path over it. Runs on one libuv loop, driven by a 50 ms timer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/vamo_stun_msg.h"

struct uv_loop_s;
struct vamo_p2p_ice;

enum vamo_p2p_ice_role_e { VAMO_P2P_ICE_CONTROLLED = 1, VAMO_P2P_ICE_CONTROLLING = 2 };

enum vamo_p2p_ice_cand_type_e {
    VAMO_P2P_CAND_HOST = 0,
    VAMO_P2P_CAND_SRFLX = 1,
    VAMO_P2P_CAND_PRFLX = 2,
    VAMO_P2P_CAND_RELAY = 3,
};

enum vamo_p2p_ice_state_e {
    VAMO_P2P_ICE_CANDIDATE = 0,
    VAMO_P2P_ICE_CHECK = 1,
    VAMO_P2P_ICE_CONNECTED = 2,
    VAMO_P2P_ICE_FAILED = 3,
};

constexpr uint32_t VAMO_P2P_ICE_TICK_MS = 50;
constexpr uint32_t VAMO_P2P_ICE_CHECK_TIMEOUT_MS = 30000;
constexpr uint32_t VAMO_P2P_ICE_KEEPALIVE_MS = 5000;
constexpr size_t VAMO_P2P_ICE_SERVERS_MAX = 2048;

struct vamo_p2p_ice_cfg {
    void (*on_local_candidate)(vamo_p2p_ice *ice, int component, const char *sdp_line);
    void (*on_ice_complete)(vamo_p2p_ice *ice, int result);  // 1 connected, -1 failed
    void (*on_rx_data)(vamo_p2p_ice *ice, const uint8_t *data, size_t len,
                       const vamo_p2p_sockaddr *src);
    void (*on_nat_type)(vamo_p2p_ice *ice, int family, int nat_type);
    int role;
    uv_loop_s *loop;
    char ufrag[8];
    char pwd[32];
    uint32_t nominate_wait_ms;
    char servers[VAMO_P2P_ICE_SERVERS_MAX];  // JSON array of {"urls","username","credential"}
};

struct vamo_p2p_ice_stats {
    uint64_t connect_ms;
    uint64_t first_direct_ms;
    uint64_t first_relay_ms;
    uint32_t path_class;  // 1 direct, 2 relayed, 0 peer-reflexive while candidates still came
    char local_addr[64];
    char remote_addr[64];
};

int vamo_p2p_ice_create(const vamo_p2p_ice_cfg *cfg, vamo_p2p_ice **out);
// Safe inside the session's callbacks: freeing then waits until the callback returns.
int vamo_p2p_ice_destroy(vamo_p2p_ice *ice);
int vamo_p2p_ice_send(vamo_p2p_ice *ice, const uint8_t *data, size_t len);
int vamo_p2p_ice_get_stats(vamo_p2p_ice *ice, vamo_p2p_ice_stats *out);
void vamo_p2p_ice_set_user_data(vamo_p2p_ice *ice, void *data);
void *vamo_p2p_ice_get_user_data(vamo_p2p_ice *ice);
int vamo_p2p_ice_get_state(vamo_p2p_ice *ice);

// A line with "a=candidate:" adds or updates a remote candidate (-1 when malformed, not UDP or not
// component 1); any other text marks the remote candidates complete.
int vamo_p2p_ice_add_remote_candidate(vamo_p2p_ice *ice, const char *sdp);
int vamo_p2p_ice_set_remote_credential(vamo_p2p_ice *ice, const char *ufrag, const char *pwd);

// Pair priority of RFC 5245 from the controlling (g) and controlled (d) candidate priorities.
uint64_t vamo_p2p_ice_pair_priority(uint32_t g, uint32_t d);
// Candidate priority for a type with local preference 0xFFFF, component 1.
uint32_t vamo_p2p_ice_cand_priority(int type);
