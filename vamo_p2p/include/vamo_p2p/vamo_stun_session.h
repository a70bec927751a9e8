// STUN client transactions and sessions: retransmission, authentication, response cache and the
// long-term-credential challenge. No sockets here: the owner sends the encoded bytes handed to
// on_send_msg and feeds received datagrams to vamo_p2p_stun_session_on_rx_pkt.
//
// Time comes from the config's clock (the board clock by default). With a libuv loop the session
// keeps one timer armed for its next due time; without one the owner calls
// vamo_p2p_stun_session_poll, which is how the schedule is tested on a manual clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/vamo_stun_msg.h"

struct uv_loop_s;
struct uv_timer_s;

constexpr uint32_t VAMO_P2P_STUN_RTO_MIN_MS = 20;
constexpr uint32_t VAMO_P2P_STUN_RTO_MAX_MS = 5000;
constexpr uint32_t VAMO_P2P_STUN_LAST_RTO_MS = 1600;
constexpr uint16_t VAMO_P2P_STUN_MAX_SENDS = 12;
constexpr uint32_t VAMO_P2P_STUN_RESPONSE_CACHE_MS = 3000;
constexpr uint32_t VAMO_P2P_STUN_CRED_LONG_TERM = 2;
constexpr uint32_t VAMO_P2P_STUN_CRED_SHORT_TERM = 1;

struct vamo_p2p_stun_session;

// Attributes a request description may carry: the session adds up to six of its own (SOFTWARE,
// USERNAME, REALM, NONCE, MESSAGE-INTEGRITY, FINGERPRINT) within a message's 32.
constexpr size_t VAMO_P2P_STUN_DESC_MAX_ATTRS = 23;

// Request description, built by the owner: type, id (all zero = generate; the id used is written
// back), attributes to copy (a message used as a container, at most
// VAMO_P2P_STUN_DESC_MAX_ATTRS entries) and destination.
struct vamo_p2p_stun_req_desc {
    uint16_t type;
    uint8_t tsx_id[12];
    vamo_p2p_stun_msg *attrs;
    vamo_p2p_sockaddr dest;
};
int vamo_p2p_stun_req_desc_create(uint16_t type, const vamo_p2p_sockaddr *dest,
                                  vamo_p2p_stun_req_desc **out);
void vamo_p2p_stun_req_desc_destroy(vamo_p2p_stun_req_desc *desc);

struct vamo_p2p_stun_cred {
    uint32_t type;  // 2 long-term, else short-term or none
    char username[64];
    uint8_t key[64];
    char realm[32];
    char nonce[32];
    uint32_t key_len;  // 0 = no MESSAGE-INTEGRITY
};

// A short-term credential: the username and the password as key (0, or 1004 when too long).
int vamo_p2p_stun_cred_short_term(vamo_p2p_stun_cred *out, const char *username,
                                  const char *password);

struct vamo_p2p_stun_session_cfg {
    uv_loop_s *loop;  // none: the owner calls vamo_p2p_stun_session_poll
    uint64_t (*now_ms)(void *clock_arg);
    void *clock_arg;
    int (*on_send_msg)(vamo_p2p_stun_session *s, void *token, const uint8_t *data, size_t len,
                       const vamo_p2p_sockaddr *dest);
    void (*on_rx_request)(vamo_p2p_stun_session *s, void *token, const vamo_p2p_stun_msg *msg,
                          const vamo_p2p_sockaddr *src);
    void (*on_request_complete)(vamo_p2p_stun_session *s, void *token,
                                vamo_p2p_stun_req_desc *desc, int status,
                                const vamo_p2p_stun_msg *resp, const vamo_p2p_sockaddr *src);
    void (*on_rx_indication)(vamo_p2p_stun_session *s, void *token, const vamo_p2p_stun_msg *msg,
                             const vamo_p2p_sockaddr *src);
    uint32_t rto_ms;
    bool fingerprint;
    uint32_t magic;
    char software[65];
};

struct vamo_p2p_stun_cred_cb {
    void *owner;
    // received/response: 0/0 request to send, 0/1 response to send, 1/1 received response,
    // 1/0 received request (username = the received USERNAME).
    int (*get_cred)(void *owner, int received, int response, const char *username,
                    size_t username_len, vamo_p2p_stun_cred *out);
    void (*on_nonce_changed)(void *owner, const char *realm, size_t realm_len, const char *nonce,
                             size_t nonce_len);
};

// ---- client transaction ----

struct vamo_p2p_stun_tsx;
struct vamo_p2p_stun_tsx_cb {
    void (*on_complete)(vamo_p2p_stun_tsx *tsx, int status, const vamo_p2p_stun_msg *resp,
                        const vamo_p2p_sockaddr *src);
    void (*on_send)(vamo_p2p_stun_tsx *tsx, const uint8_t *data, size_t len);
};
struct vamo_p2p_stun_tsx {
    vamo_p2p_stun_tsx_cb cb;
    void *user_data;
    bool completed;
    bool retransmit;
    uint16_t initial_rto;
    uint16_t send_count;
    uint32_t rto;
    uint64_t due_ms;  // 0 = no timer
    const uint8_t *data;
    size_t len;
};

int vamo_p2p_stun_tsx_create(uint32_t initial_rto, const vamo_p2p_stun_tsx_cb *cb,
                             vamo_p2p_stun_tsx **out);
void vamo_p2p_stun_tsx_destroy(vamo_p2p_stun_tsx *tsx);
int vamo_p2p_stun_tsx_send_msg(vamo_p2p_stun_tsx *tsx, bool retransmit, const uint8_t *data,
                               size_t len, uint64_t now);
// Sends again at once (count and time-out advance as on a timer).
int vamo_p2p_stun_tsx_retransmit(vamo_p2p_stun_tsx *tsx, uint64_t now);
// Timer expiry at time now: retransmits or completes with 10004.
void vamo_p2p_stun_tsx_on_timer(vamo_p2p_stun_tsx *tsx, uint64_t now);
int vamo_p2p_stun_tsx_on_rx_msg(vamo_p2p_stun_tsx *tsx, const vamo_p2p_stun_msg *resp,
                                const vamo_p2p_sockaddr *src);

// ---- session ----

int vamo_p2p_stun_session_cfg_init(vamo_p2p_stun_session_cfg *cfg);
int vamo_p2p_stun_session_create(const vamo_p2p_stun_session_cfg *cfg,
                                 vamo_p2p_stun_session **out);
// Safe inside the session's own callbacks: freeing then waits until the callback returns.
int vamo_p2p_stun_session_destroy(vamo_p2p_stun_session *s);
void vamo_p2p_stun_session_set_user_data(vamo_p2p_stun_session *s, void *data);
void *vamo_p2p_stun_session_get_user_data(vamo_p2p_stun_session *s);
int vamo_p2p_stun_session_set_credential_cb(vamo_p2p_stun_session *s,
                                            const vamo_p2p_stun_cred_cb *cb);

int vamo_p2p_stun_session_send_request(vamo_p2p_stun_session *s, void *token,
                                       vamo_p2p_stun_req_desc *desc);
int vamo_p2p_stun_session_send_indication(vamo_p2p_stun_session *s, void *token,
                                          const vamo_p2p_stun_req_desc *desc);
int vamo_p2p_stun_session_respond(vamo_p2p_stun_session *s, void *token,
                                  const vamo_p2p_stun_msg *req, const vamo_p2p_stun_msg *extra,
                                  int code, const char *reason, const vamo_p2p_sockaddr *dest);
int vamo_p2p_stun_session_retransmit_request(vamo_p2p_stun_session *s, const uint8_t tsx_id[12]);
int vamo_p2p_stun_session_cancel_request(vamo_p2p_stun_session *s, const uint8_t tsx_id[12]);
int vamo_p2p_stun_session_on_rx_pkt(vamo_p2p_stun_session *s, void *token, const uint8_t *data,
                                    size_t len, unsigned options, const vamo_p2p_sockaddr *src);

// Runs every timer that is due at the session clock's time; returns the next due time (0 none).
uint64_t vamo_p2p_stun_session_poll(vamo_p2p_stun_session *s);
