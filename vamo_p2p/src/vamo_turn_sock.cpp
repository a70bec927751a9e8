// TURN client socket.
#include "vamo_p2p/vamo_turn_sock.h"

#include <mbedtls/platform_util.h>
#include <uv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_stun_session.h"
#include "vamo_p2p_resolve.h"

namespace {

// Keeps a TURN allocation alive over one UDP socket on a libuv loop and relays data through it.
// Create binds the socket, builds a STUN session and timers, finds the server address and arms the
// Allocate timer. Timers and API calls build requests that the session sends through sess_send;
// datagrams go from on_recv into the session, which answers through on_request_complete or
// on_rx_indication. The pending lists let a newer request or teardown cancel older ones, while
// alloc_state and close_state decide what may still happen. Nothing is locked, so calls belong on
// the loop's thread.
constexpr size_t k_recv_buf = 2048;
constexpr uint32_t k_transport_udp = 17u << 24;  // REQUESTED-TRANSPORT: protocol in the first byte

// Moves from pending to done or failed, and from done to failed when a later request fails; it
// does not leave failed. fail() compares with >=, so the order of the values counts.
enum alloc_state_e { ALLOC_PENDING = 0, ALLOC_DONE = 1, ALLOC_FAILED = 2 };
// Only moves forward: release sets CLOSE_ASKED, and send_refresh sets CLOSE_SENT once it has built
// the final Refresh.
enum close_state_e { OPEN = 0, CLOSE_ASKED = 1, CLOSE_SENT = 2 };
// The values index turn_sock_t::pending, and REQ_KINDS is its size, so it has to stay last.
enum req_kind_e { REQ_ALLOCATE = 0, REQ_REFRESH = 1, REQ_PERMISSION = 2, REQ_KINDS = 3 };

}  // namespace

// The libuv handles are separate heap blocks because uv_close finishes later, on the loop, while
// teardown deletes this struct at once.
struct turn_sock_t {
    uv_timer_t *timers[4];  // allocate, refresh, keep-alive, permission
    // Requests on their way by kind: one Allocate or Refresh at most, and one CreatePermission
    // per VAMO_P2P_STUN_DESC_MAX_ATTRS peers of the list.
    std::vector<vamo_p2p_stun_req_desc *> pending[REQ_KINDS];
    int fd;
    // Holds no duplicates and only grows; each permission round sends the whole list.
    std::vector<vamo_p2p_sockaddr> perms;
    turn_sock_cfg cfg;
    vamo_p2p_sockaddr relayed;
    vamo_p2p_sockaddr server;
    int alloc_state;
    int close_state;
    void *user_data;
    uv_udp_t *udp;
    // Set only while the address lookup is running.
    uv_getaddrinfo_t *resolve;
    vamo_p2p_stun_session *sess;
    // Shared by all reads: the next datagram overwrites it, so a packet has to be handled within
    // on_recv.
    uint8_t recv_buf[k_recv_buf];
};

namespace {

// Indexes turn_sock_t::timers.
enum timer_e { T_ALLOCATE = 0, T_REFRESH = 1, T_KEEPALIVE = 2, T_PERMISSION = 3 };

// Runs as the uv_close callback, the first moment at which libuv is done with the handle's memory.
void close_free(uv_handle_t *h) { vamo_p2p_misc_release_uv_handle(h); }

// Reports a failure once, however many requests or reads fail afterwards. The callback comes last
// because the owner may destroy the socket in it, so callers must not touch s after this returns.
void fail(turn_sock_t *s)
{
    if (s->alloc_state >= ALLOC_FAILED)
        return;
    s->alloc_state = ALLOC_FAILED;
    for (uv_timer_t *t : s->timers)
        if (t)
            uv_timer_stop(t);
    if (s->cfg.on_status)
        s->cfg.on_status(s, VAMO_P2P_ENOMEM, 0);
}

int kind_of(uint16_t method)
{
    switch (method) {
    case VAMO_P2P_STUN_ALLOCATE:
        return REQ_ALLOCATE;
    case VAMO_P2P_STUN_REFRESH:
        return REQ_REFRESH;
    case VAMO_P2P_STUN_CREATE_PERM:
        return REQ_PERMISSION;
    default:
        return -1;
    }
}

// Cancels before destroying, since the transaction id is read from desc and the session must let
// go of the request first. Needs a live session.
void drop_pending(turn_sock_t *s, int kind)
{
    for (vamo_p2p_stun_req_desc *d : s->pending[kind]) {
        vamo_p2p_stun_session_cancel_request(s->sess, d->tsx_id);
        vamo_p2p_stun_req_desc_destroy(d);
    }
    s->pending[kind].clear();
}

// Takes desc off the kind's list; false when it was not there.
bool forget_pending(turn_sock_t *s, int kind, const vamo_p2p_stun_req_desc *desc)
{
    std::vector<vamo_p2p_stun_req_desc *> &list = s->pending[kind];
    auto it = std::find(list.begin(), list.end(), desc);
    if (it == list.end())
        return false;
    // Only the list entry goes; destroying desc is left to the caller.
    list.erase(it);
    return true;
}

// Sends a request of the kind; the caller has added its attributes to desc and dropped what it
// replaces.
int send_request(turn_sock_t *s, int kind, vamo_p2p_stun_req_desc *desc)
{
    // Listed before sending, so that a request completed during the send call is found by
    // on_request_complete.
    s->pending[kind].push_back(desc);
    int rc = vamo_p2p_stun_session_send_request(s->sess, s, desc);
    // If on_request_complete already ran for desc, it took it off the list and destroyed it; the
    // lookup then returns false and prevents a second destroy.
    if (rc && forget_pending(s, kind, desc))
        vamo_p2p_stun_req_desc_destroy(desc);
    return rc;
}

// Does nothing, and returns 0, while an Allocate is on its way or once the socket is being
// released.
int send_allocate(turn_sock_t *s)
{
    if (s->close_state != OPEN || !s->pending[REQ_ALLOCATE].empty())
        return 0;
    vamo_p2p_stun_req_desc *d = nullptr;
    int rc = vamo_p2p_stun_req_desc_create(VAMO_P2P_STUN_ALLOCATE, &s->server, &d);
    if (rc)
        return rc;
    vamo_p2p_stun_msg_add_uint_attr(d->attrs, VAMO_P2P_STUN_ATTR_REQ_TRANSPORT, k_transport_udp);
    return send_request(s, REQ_ALLOCATE, d);
}

// Serves both the periodic refresh and the release. The new request is created before the old one
// is dropped, so a failed creation leaves the earlier Refresh running.
int send_refresh(turn_sock_t *s)
{
    if (s->close_state == CLOSE_SENT)
        return 0;
    vamo_p2p_stun_req_desc *d = nullptr;
    int rc = vamo_p2p_stun_req_desc_create(VAMO_P2P_STUN_REFRESH, &s->server, &d);
    if (rc)
        return rc;
    // In TURN a Refresh with lifetime 0 deletes the allocation. Moving to CLOSE_SENT makes later
    // calls return early, so no ordinary Refresh can follow it.
    if (s->close_state == CLOSE_ASKED) {
        vamo_p2p_stun_msg_add_uint_attr(d->attrs, VAMO_P2P_STUN_ATTR_LIFETIME, 0);
        s->close_state = CLOSE_SENT;
    }
    drop_pending(s, REQ_REFRESH);
    return send_request(s, REQ_REFRESH, d);
}

// CreatePermission for the whole list. A request holds VAMO_P2P_STUN_DESC_MAX_ATTRS peers at
// most: a longer list goes out in several, or from that peer on every request (and every
// refresh) would fail before it left and the permissions would lapse unnoticed.
int send_permission(turn_sock_t *s)
{
    if (s->close_state != OPEN || s->perms.empty())
        return 0;
    // The list never shrinks, so the new round covers every peer of the requests dropped here.
    drop_pending(s, REQ_PERMISSION);
    // With a limit of 8 and 20 peers, at takes the values 0, 8 and 16, giving requests of 8, 8 and
    // 4 peers.
    for (size_t at = 0; at < s->perms.size(); at += VAMO_P2P_STUN_DESC_MAX_ATTRS) {
        vamo_p2p_stun_req_desc *d = nullptr;
        int rc = vamo_p2p_stun_req_desc_create(VAMO_P2P_STUN_CREATE_PERM, &s->server, &d);
        if (rc)
            return rc;
        size_t end = std::min(s->perms.size(), at + VAMO_P2P_STUN_DESC_MAX_ATTRS);
        for (size_t i = at; i < end; i++)
            vamo_p2p_stun_msg_add_addr_attr(d->attrs, VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR, true,
                                            &s->perms[i]);
        rc = send_request(s, REQ_PERMISSION, d);
        if (rc)
            return rc;
    }
    return 0;
}

// Indications get no response, so desc is not put on a pending list and is destroyed here whether
// or not the send worked. The keep-alive timer passes a null peer and no data, which leaves out
// the peer address and sends an empty DATA attribute.
int send_indication(turn_sock_t *s, const uint8_t *data, size_t len, const vamo_p2p_sockaddr *peer)
{
    vamo_p2p_stun_req_desc *d = nullptr;
    int rc = vamo_p2p_stun_req_desc_create(VAMO_P2P_STUN_SEND | VAMO_P2P_STUN_INDICATION,
                                           &s->server, &d);
    if (rc)
        return rc;
    if (peer)
        rc = vamo_p2p_stun_msg_add_addr_attr(d->attrs, VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR, true, peer);
    if (rc == 0)
        rc = vamo_p2p_stun_msg_add_attr2(d->attrs, VAMO_P2P_STUN_ATTR_DATA, data, len);
    if (rc == 0)
        rc = vamo_p2p_stun_session_send_indication(s->sess, s, d);
    vamo_p2p_stun_req_desc_destroy(d);
    return rc;
}

void on_timer(uv_timer_t *t)
{
    auto *s = static_cast<turn_sock_t *>(t->data);
    if (t == s->timers[T_ALLOCATE])
        send_allocate(s);
    else if (t == s->timers[T_REFRESH])
        send_refresh(s);
    else if (t == s->timers[T_PERMISSION])
        send_permission(s);
    else if (t == s->timers[T_KEEPALIVE])
        send_indication(s, nullptr, 0, nullptr);
}

// The destination argument is ignored: everything goes to the TURN server. uv_udp_try_send sends
// at once or fails without queuing, so data need only live for this call, and a full socket buffer
// comes back as an error.
int sess_send(vamo_p2p_stun_session *sess, void *, const uint8_t *data, size_t len,
              const vamo_p2p_sockaddr *)
{
    auto *s = static_cast<turn_sock_t *>(vamo_p2p_stun_session_get_user_data(sess));
    uv_buf_t buf = uv_buf_init(const_cast<char *>(reinterpret_cast<const char *>(data)),
                               unsigned(len));
    int rc = uv_udp_try_send(s->udp, &buf, 1, &s->server.addr.sa);
    return rc < 0 ? VAMO_P2P_EGENERAL : 0;
}

void on_request_complete(vamo_p2p_stun_session *sess, void *, vamo_p2p_stun_req_desc *desc,
                         int status, const vamo_p2p_stun_msg *resp, const vamo_p2p_sockaddr *)
{
    auto *s = static_cast<turn_sock_t *>(vamo_p2p_stun_session_get_user_data(sess));
    // Read now, because desc is destroyed before the method is compared with the response.
    uint16_t method = VAMO_P2P_STUN_METHOD(desc->type);
    P2P_LOGD("turn socket %d got response(%d) for request(%d)\n", s->fd, status, method);
    int kind = kind_of(method);
    // Taken off the list before the destroy, or drop_pending would later cancel and destroy a dead
    // pointer.
    if (kind >= 0)
        forget_pending(s, kind, desc);
    vamo_p2p_stun_req_desc_destroy(desc);
    if (kind < 0)
        return;
    // A failed Refresh or CreatePermission fails the whole socket, just as a failed Allocate does.
    if (status != 0) {
        fail(s);
        return;
    }
    // A successful Refresh or CreatePermission needs nothing more; only an Allocate brings a
    // relayed address.
    if (!resp || VAMO_P2P_STUN_METHOD(resp->type) != method || kind != REQ_ALLOCATE)
        return;
    const vamo_p2p_stun_attr *a =
        vamo_p2p_stun_msg_find_attr(resp, VAMO_P2P_STUN_ATTR_XOR_RELAYED_ADDR, 0);
    vamo_p2p_sockaddr relayed;
    if (!a || vamo_p2p_stun_attr_get_addr(resp, a, &relayed) != 0 ||
        !vamo_p2p_sockaddr_has_addr(&relayed))
        return;
    s->relayed = relayed;
    if (s->alloc_state != ALLOC_PENDING)
        return;
    // Set before the callback, so the owner can already call vamo_p2p_turn_sock_get_relayed_addr
    // from inside it.
    s->alloc_state = ALLOC_DONE;
    if (s->close_state != OPEN)
        return;  // released meanwhile: its Refresh already went out, nothing to report
    // These three timers wait for the allocation they maintain; each first fires after one full
    // period.
    uv_timer_start(s->timers[T_PERMISSION], on_timer, s->cfg.perm_refresh_ms, s->cfg.perm_refresh_ms);
    uv_timer_start(s->timers[T_REFRESH], on_timer, s->cfg.refresh_ms, s->cfg.refresh_ms);
    uv_timer_start(s->timers[T_KEEPALIVE], on_timer, s->cfg.keepalive_ms, s->cfg.keepalive_ms);
    // Reported last: the owner may destroy the socket from inside the callback.
    if (s->cfg.on_status)
        s->cfg.on_status(s, 0, 1);
}

void on_rx_indication(vamo_p2p_stun_session *sess, void *, const vamo_p2p_stun_msg *msg,
                      const vamo_p2p_sockaddr *)
{
    auto *s = static_cast<turn_sock_t *>(vamo_p2p_stun_session_get_user_data(sess));
    if (msg->type != (VAMO_P2P_STUN_DATA | VAMO_P2P_STUN_INDICATION))
        return;
    const vamo_p2p_stun_attr *pa =
        vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR, 0);
    const vamo_p2p_stun_attr *da = vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_DATA, 0);
    vamo_p2p_sockaddr peer;
    if (!pa || !da || vamo_p2p_stun_attr_get_addr(msg, pa, &peer) != 0)
        return;
    // peer is a local variable here, so on_rx_data has to copy the address if it wants to keep it.
    if (s->cfg.on_rx_data)
        s->cfg.on_rx_data(s, vamo_p2p_stun_attr_value(msg, da), da->length, &peer);
}

int get_cred(void *owner, int, int, const char *, size_t, vamo_p2p_stun_cred *out)
{
    auto *s = static_cast<turn_sock_t *>(owner);
    memset(out, 0, sizeof(*out));
    out->type = VAMO_P2P_STUN_CRED_LONG_TERM;
    // Until the server has supplied a realm and nonce there is nothing to compute a key from. The
    // zeroed credential, with key_len 0, is returned as a success so that the first request can
    // still go out.
    if (!s->cfg.realm[0] || !s->cfg.nonce[0])
        return 0;
    snprintf(out->username, sizeof(out->username), "%s", s->cfg.username);
    snprintf(out->realm, sizeof(out->realm), "%s", s->cfg.realm);
    snprintf(out->nonce, sizeof(out->nonce), "%s", s->cfg.nonce);
    if (vamo_p2p_stun_long_term_key(s->cfg.username, s->cfg.realm, s->cfg.password, out->key))
        return VAMO_P2P_EGENERAL;
    // The long-term key is an MD5 digest, hence 16 bytes.
    out->key_len = 16;
    return 0;
}

// Stores the values that get_cred uses for later requests. Both strings come with a length, and
// the precision in %.*s keeps the copy from reading beyond it.
void on_nonce_changed(void *owner, const char *realm, size_t realm_len, const char *nonce,
                      size_t nonce_len)
{
    auto *s = static_cast<turn_sock_t *>(owner);
    // Cut to the record's 31 characters.
    snprintf(s->cfg.realm, sizeof(s->cfg.realm), "%.*s", int(realm_len), realm);
    snprintf(s->cfg.nonce, sizeof(s->cfg.nonce), "%.*s", int(nonce_len), nonce);
    P2P_LOGD("set credential: realm(%.*s), nonce(%.*s)\n", int(realm_len), realm, int(nonce_len),
             nonce);
}

void on_alloc(uv_handle_t *h, size_t, uv_buf_t *buf)
{
    auto *s = static_cast<turn_sock_t *>(h->data);
    *buf = uv_buf_init(reinterpret_cast<char *>(s->recv_buf), sizeof(s->recv_buf));
}

void on_recv(uv_udp_t *h, ssize_t nread, const uv_buf_t *buf, const struct sockaddr *, unsigned)
{
    auto *s = static_cast<turn_sock_t *>(h->data);
    if (nread < 0) {
        P2P_LOGE("turn socket %d recv eof or error: %d(%s)\n", s->fd, int(nread),
                 uv_strerror(int(nread)));
        fail(s);
        return;
    }
    // libuv also reports 0 when there is nothing more to read, so this is no error.
    if (nread == 0)
        return;
    vamo_p2p_stun_session_on_rx_pkt(s->sess, s, reinterpret_cast<const uint8_t *>(buf->base),
                                    size_t(nread), 0, &s->server);
}

void on_resolved(uv_getaddrinfo_t *req, int status, struct addrinfo *res)
{
    auto *s = static_cast<turn_sock_t *>(req->data);
    free(req);
    // Without a socket there is nobody to report to, but the address list still has to be freed.
    if (!s) {
        uv_freeaddrinfo(res);
        return;
    }
    // The request was freed above, so teardown must not find it here and cancel it.
    s->resolve = nullptr;
    P2P_LOGD("on nat64 discovery: status = %d\n", status);
    bool found = status == 0 && vamo_p2p_resolve_first(res, AF_INET6, s->cfg.port, &s->server, true);
    uv_freeaddrinfo(res);
    if (status == 0 && found) {
        // If the socket was released during the lookup, send_allocate sees close_state and sends
        // nothing.
        uv_timer_start(s->timers[T_ALLOCATE], on_timer, 0, 0);
    } else if (s->cfg.on_status) {
        s->alloc_state = ALLOC_FAILED;
        s->cfg.on_status(s, VAMO_P2P_ENOMEM, 0);
    }
}

// Also unwinds a half-built socket from every failing step of create, so the session, timers and
// UDP handle may each be missing. Requests are dropped while the session still exists, because
// cancelling them needs it.
void teardown(turn_sock_t *s)
{
    vamo_p2p_resolve_cancel(s->resolve);
    for (int k = 0; k < REQ_KINDS; k++)
        if (s->sess)
            drop_pending(s, k);
    for (uv_timer_t *&t : s->timers) {
        if (!t)
            continue;
        uv_timer_stop(t);
        uv_close(reinterpret_cast<uv_handle_t *>(t), close_free);
        t = nullptr;
    }
    if (s->sess)
        vamo_p2p_stun_session_destroy(s->sess);
    if (s->udp) {
        uv_udp_recv_stop(s->udp);
        uv_close(reinterpret_cast<uv_handle_t *>(s->udp), close_free);
    }
    // Wiped through mbedtls because a plain memset just before the delete could be optimised away.
    mbedtls_platform_zeroize(s->cfg.password, sizeof(s->cfg.password));
    delete s;
}

}  // namespace

// Fills in only the three intervals; the caller still has to set the loop, server, credentials and
// bind address.
int vamo_p2p_turn_sock_cfg_init(turn_sock_cfg *cfg)
{
    if (!cfg)
        return VAMO_P2P_EINVAL;
    memset(cfg, 0, sizeof(*cfg));
    cfg->refresh_ms = VAMO_P2P_TURN_REFRESH_MS;
    cfg->perm_refresh_ms = VAMO_P2P_TURN_PERM_REFRESH_MS;
    cfg->keepalive_ms = VAMO_P2P_TURN_KEEPALIVE_MS;
    return 0;
}

// A return of 0 means only that set-up worked; the allocation's result comes later through
// on_status. *out is written on success alone, and a failure leaves nothing for the caller to
// free.
int vamo_p2p_turn_sock_create(const turn_sock_cfg *cfg, turn_sock_t **out)
{
    if (!out)
        return VAMO_P2P_EINVAL;
    if (!cfg || !cfg->loop)
        return VAMO_P2P_ENOMEM;  // nothing to set up on: a set-up failure
    P2P_LOGD("create turn sock, server:%s:%d\n", cfg->server, cfg->port);
    // The parentheses zero the struct: null pointers for teardown to skip, and states that begin
    // as ALLOC_PENDING and OPEN.
    auto *s = new (std::nothrow) turn_sock_t();
    if (!s)
        return VAMO_P2P_ENOMEM;
    s->cfg = *cfg;
    // These fields are later read as C strings, so each copy is forced to end in a zero; one
    // filled to its last byte loses that byte.
    s->cfg.server[sizeof(s->cfg.server) - 1] = 0;
    s->cfg.username[sizeof(s->cfg.username) - 1] = 0;
    s->cfg.password[sizeof(s->cfg.password) - 1] = 0;
    s->cfg.realm[sizeof(s->cfg.realm) - 1] = 0;
    s->cfg.nonce[sizeof(s->cfg.nonce) - 1] = 0;
    s->fd = -1;

    s->udp = static_cast<uv_udp_t *>(calloc(1, sizeof(uv_udp_t)));
    // A handle whose init failed must not go to uv_close, so it is freed directly and cleared
    // before teardown looks at it.
    if (!s->udp || uv_udp_init(cfg->loop, s->udp) != 0) {
        free(s->udp);
        s->udp = nullptr;
        teardown(s);
        return VAMO_P2P_ENOMEM;
    }
    s->udp->data = s;
    int rc = uv_udp_bind(s->udp, &s->cfg.bind_addr.addr.sa, 0);
    if (rc) {
        P2P_LOGE("uv_udp_bind failed, ret = %d, %s\n", rc, uv_err_name(rc));
        teardown(s);
        return VAMO_P2P_ENOMEM;
    }
    uv_os_fd_t fd;
    // Comes after the bind, because libuv may not create the socket before then.
    rc = uv_fileno(reinterpret_cast<uv_handle_t *>(s->udp), &fd);
    if (rc) {
        P2P_LOGE("invalid udp fileno, ret = %d, %d\n", rc, int(fd));
        teardown(s);
        return VAMO_P2P_ENOMEM;
    }
    s->fd = int(fd);
    P2P_LOGD("turn socket create, udp fd = %d\n", s->fd);
    // Packets are delivered from the loop and not from this call, so the session that on_recv uses
    // can still be created below.
    rc = uv_udp_recv_start(s->udp, on_alloc, on_recv);
    if (rc) {
        P2P_LOGE("uv_udp_recv_start failed, ret = %d, %s\n", rc, uv_err_name(rc));
        teardown(s);
        return VAMO_P2P_ENOMEM;
    }
    vamo_p2p_stun_session_cfg scfg;
    vamo_p2p_stun_session_cfg_init(&scfg);
    scfg.loop = cfg->loop;
    scfg.fingerprint = true;
    scfg.on_send_msg = sess_send;
    scfg.on_request_complete = on_request_complete;
    scfg.on_rx_indication = on_rx_indication;
    if (vamo_p2p_stun_session_create(&scfg, &s->sess)) {
        teardown(s);
        return VAMO_P2P_ENOMEM;
    }
    vamo_p2p_stun_session_set_user_data(s->sess, s);
    vamo_p2p_stun_cred_cb cb = {s, get_cred, on_nonce_changed};
    vamo_p2p_stun_session_set_credential_cb(s->sess, &cb);
    for (uv_timer_t *&t : s->timers) {
        t = static_cast<uv_timer_t *>(calloc(1, sizeof(uv_timer_t)));
        // As with the UDP handle, a timer that failed to initialise is freed here and its slot
        // cleared; teardown closes the earlier ones.
        if (!t || uv_timer_init(cfg->loop, t) != 0) {
            free(t);
            t = nullptr;
            teardown(s);
            return VAMO_P2P_ENOMEM;
        }
        t->data = s;
    }
    if (cfg->bind_addr.family == AF_INET) {
        if (vamo_p2p_sockaddr_init(&s->server, AF_INET, s->cfg.server, s->cfg.port)) {
            teardown(s);
            return VAMO_P2P_ENOMEM;
        }
        // Even with zero delay the timer fires from the loop, so the Allocate leaves after create
        // has returned and the owner holds the socket pointer.
        uv_timer_start(s->timers[T_ALLOCATE], on_timer, 0, 0);
        *out = s;
        return 0;
    }
    s->resolve = vamo_p2p_resolve_start(cfg->loop, s->cfg.server, AF_INET6, on_resolved, s);
    if (!s->resolve) {
        P2P_LOGE("uv_getaddrinfo failed\n");
        teardown(s);
        return VAMO_P2P_ENOMEM;
    }
    *out = s;
    return 0;
}

// Ends the allocation but keeps the socket's memory, so destroy is still needed. A repeated call
// returns 0 and sends nothing.
int vamo_p2p_turn_sock_release(turn_sock_t *sock)
{
    if (!sock)
        return VAMO_P2P_EINVAL;
    if (sock->close_state != OPEN)
        return 0;
    sock->close_state = CLOSE_ASKED;
    for (uv_timer_t *t : sock->timers)
        if (t)
            uv_timer_stop(t);
    // Whatever the allocation's state, the server may hold one: an authenticated Allocate on its
    // way, or an allocation whose later request failed. The Refresh follows the Allocate to the
    // server and ends what it made; the Allocate itself is not sent again.
    drop_pending(sock, REQ_ALLOCATE);
    return send_refresh(sock);
}

// Works with or without an earlier release. The pointer is invalid afterwards, and the result of
// the final Refresh is not reported.
int vamo_p2p_turn_sock_destroy(turn_sock_t *sock)
{
    if (!sock)
        return VAMO_P2P_EINVAL;
    P2P_LOGD("turn socket close\n");
    vamo_p2p_turn_sock_release(sock);  // its first transmission only: cancelled just below
    teardown(sock);
    return 0;
}

int vamo_p2p_turn_sock_set_user_data(turn_sock_t *sock, void *data)
{
    if (!sock)
        return VAMO_P2P_EINVAL;
    sock->user_data = data;
    return 0;
}

void *vamo_p2p_turn_sock_get_user_data(turn_sock_t *sock) { return sock ? sock->user_data : nullptr; }

int vamo_p2p_turn_sock_get_relayed_addr(turn_sock_t *sock, vamo_p2p_sockaddr *out)
{
    if (!sock || !out)
        return VAMO_P2P_EINVAL;
    // An address obtained earlier is no longer handed out once a later request has failed.
    if (sock->alloc_state != ALLOC_DONE)
        return VAMO_P2P_ENOMEM;
    *out = sock->relayed;
    return 0;
}

int vamo_p2p_turn_sock_set_permission(turn_sock_t *sock, int count, const vamo_p2p_sockaddr *peers)
{
    if (!sock || !peers || count <= 0)
        return VAMO_P2P_ENOMEM;
    // Works on a copy, so hitting the limit leaves the stored list as it was: with room for one
    // more and two new peers, neither is kept.
    std::vector<vamo_p2p_sockaddr> list = sock->perms;
    for (int i = 0; i < count; i++) {
        bool known = false;
        // The list already includes peers added by this call, so duplicates within the argument
        // are skipped too.
        for (const vamo_p2p_sockaddr &p : list)
            known = known || vamo_p2p_sockaddr_cmp(&p, &peers[i]) == 0;
        if (known)
            continue;
        if (list.size() >= size_t(VAMO_P2P_TURN_MAX_PERMS))
            return VAMO_P2P_TURN_ETOOMANYPERMS;
        char text[80];
        P2P_LOGD("turn socket %d create permission for peer: %s\n", sock->fd,
                 vamo_p2p_sockaddr_print(&peers[i], text, sizeof(text), true));
        list.push_back(peers[i]);
    }
    // Stored before sending, so the peers stay listed for the next permission round even if this
    // send fails.
    sock->perms = list;
    int rc = send_permission(sock);
    // Restarts the period, since the whole list has just been sent. Before the allocation is done,
    // starting this timer is left to on_request_complete.
    if (sock->alloc_state == ALLOC_DONE && sock->close_state == OPEN)
        uv_timer_start(sock->timers[T_PERMISSION], on_timer, sock->cfg.perm_refresh_ms,
                       sock->cfg.perm_refresh_ms);
    return rc;
}

// A return of 0 does not mean that the peer received the data, since a Send indication is never
// answered.
int vamo_p2p_turn_sock_send_to(turn_sock_t *sock, const uint8_t *data, size_t len,
                               const vamo_p2p_sockaddr *peer)
{
    if (!sock || !data || !len || !peer)
        return VAMO_P2P_EINVAL;
    return send_indication(sock, data, len, peer);
}
