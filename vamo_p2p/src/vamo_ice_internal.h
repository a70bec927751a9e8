// The ICE session record shared by the check engine (vamo_ice.cpp) and candidate gathering
// (vamo_ice_gather.cpp). Not part of the public interface.
//
// Check credentials (short-term): a received request is expected with USERNAME
// "<local ufrag>:<remote ufrag>" and keyed with the local password; requests we send carry
// "<remote ufrag>:<local ufrag>" keyed with the remote password.
#pragma once

#include <cstdint>
#include <vector>

#include "vamo_p2p/vamo_ice.h"
#include "vamo_p2p/vamo_stun_session.h"
#include "vamo_p2p/vamo_stun_sock.h"
#include "vamo_p2p/vamo_turn_sock.h"

struct uv_timer_s;
struct nat_detector_t;

namespace ice_impl {

enum transport_kind_e { TP_STUN = 0, TP_TURN = 1 };
enum check_status_e {
    CHECK_WAITING = 0,
    CHECK_IN_PROGRESS = 1,
    CHECK_SUCCEEDED = 2,
    CHECK_FAILED = 3
};

struct vamo_p2p_ice_candidate;

struct ice_transport {
    int kind;
    char username[64];
    char credential[64];
    char host[64];  // the sockets' server field
    uint16_t port;
    vamo_p2p_ice *ice;
    stun_sock_t *stun;
    turn_sock_t *turn;
    vamo_p2p_ice_candidate *cand;  // the server-reflexive or relayed candidate once known
    bool done;
};

struct vamo_p2p_ice_candidate {
    int type;
    int status;  // 1 usable, 2 failed
    ice_transport *transport;
    uint16_t local_pref;
    char foundation[33];  // RFC 5245 allows 32 characters
    uint32_t priority;
    vamo_p2p_sockaddr addr;
    vamo_p2p_sockaddr base;
};

struct vamo_p2p_ice_check {
    uint32_t id;
    int role;
    vamo_p2p_ice *ice;
    vamo_p2p_ice_candidate *local;
    vamo_p2p_ice_candidate *remote;
    uint64_t priority;
    int status;
    bool nominated;
    vamo_p2p_stun_req_desc *pending;
};

struct ice_incoming {
    ice_transport *tp;
    vamo_p2p_sockaddr src;
    bool use_candidate;
    uint32_t priority;
    int role;
    uint64_t tie_breaker;
};

}  // namespace ice_impl

struct vamo_p2p_ice {
    vamo_p2p_ice_cfg cfg;
    uint32_t number;
    uint32_t check_counter;
    bool has_ipv4;
    bool has_ipv6;
    std::vector<ice_impl::ice_transport *> transports;
    vamo_p2p_stun_session *stun;
    uv_timer_s *timer;
    std::vector<ice_impl::vamo_p2p_ice_candidate *> local;
    std::vector<ice_impl::vamo_p2p_ice_candidate *> remote;
    char local_ufrag[64];
    char local_pwd[64];
    char remote_ufrag[64];
    char remote_pwd[64];
    std::vector<ice_impl::vamo_p2p_ice_check *> checks;
    std::vector<ice_impl::vamo_p2p_ice_check *> valid;
    std::vector<ice_impl::ice_incoming> backlog;
    int state;
    bool entered;
    uint64_t state_since_ms;
    ice_impl::vamo_p2p_ice_check *nominated;
    bool local_complete;
    bool local_complete_announced;
    bool remote_complete;
    // Whether the peer gave a candidate line, and whether one was refused because its address
    // is a name the agent does not resolve (a browser's mDNS name): a peer that hid its
    // addresses so, or gave no line, is found only by its own check (see peer_check_possible).
    bool remote_line_given;
    bool remote_line_named;
    bool nomination_started;
    bool peer_checks_seen;
    bool first_keepalive_sent;
    uint64_t last_keepalive_ms;
    uint64_t valid_since_ms;
    uint64_t tie_breaker;
    void *user_data;
    vamo_p2p_ice_stats stats;
    nat_detector_t *nat4;
    nat_detector_t *nat6;
    bool driving;
    bool kick_again;
    int depth;             // calls from outside (socket reports, timers, the owner) under way
    bool destroy_pending;  // destroy asked during one of them
};

namespace ice_impl {

using ice_session_t = vamo_p2p_ice;

uint64_t now_ms();
const char *addr_text(const vamo_p2p_sockaddr *a, char *buf, size_t size);
void log_cand(const vamo_p2p_ice_candidate *c);
vamo_p2p_ice_candidate *add_cand(std::vector<vamo_p2p_ice_candidate *> &list, int type, int status,
                                 ice_transport *tp, const vamo_p2p_sockaddr *addr,
                                 const vamo_p2p_sockaddr *base, uint32_t priority,
                                 const char *foundation);
void pair_new_local(ice_session_t *s, vamo_p2p_ice_candidate *l);
void pair_new_remote(ice_session_t *s, vamo_p2p_ice_candidate *r);
void recompute_for_remote(ice_session_t *s, const vamo_p2p_ice_candidate *r);
void kick(ice_session_t *s);

// Brackets every way into the session from outside (timer, socket and detector reports, STUN
// callbacks, the owner's calls): the owner may destroy the session from any callback it gets
// meanwhile, and the session is freed only when the outermost of them returns.
class entry_guard {
public:
    explicit entry_guard(ice_session_t *s) : s_(s) { s_->depth++; }
    ~entry_guard();
    entry_guard(const entry_guard &) = delete;
    entry_guard &operator=(const entry_guard &) = delete;

private:
    ice_session_t *s_;
};
void transport_on_rx(ice_transport *tp, const uint8_t *data, size_t len,
                     const vamo_p2p_sockaddr *src);

// Gathering side.
int gather_parse_check(ice_session_t *s);  // 0 when the server list is a JSON array
int gather_start(ice_session_t *s);
void gather_check_complete(ice_session_t *s);
void gather_stop_nat(ice_session_t *s);
int transport_send(ice_transport *tp, const uint8_t *data, size_t len,
                   const vamo_p2p_sockaddr *dest);
void transport_free(ice_transport *tp);

}  // namespace ice_impl
