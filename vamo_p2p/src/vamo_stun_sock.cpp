// STUN binding socket.
#include "vamo_p2p/vamo_stun_sock.h"

#include <mbedtls/platform_util.h>
#include <uv.h>

#include <cstdlib>
#include <cstring>

#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_stun_session.h"
#include "vamo_p2p_resolve.h"

namespace {

constexpr size_t k_recv_buf = 2048;
constexpr int k_binding_token = 1;

}  // namespace

struct stun_sock_t {
    // Opaque to this code: it is stored and handed back, but not followed or freed here.
    void *user_data;
    // A private copy, so the caller's struct need not outlive the create call. Credentials and
    // callbacks are read from here later.
    stun_sock_cfg cfg;
    // Filled during create for IPv4, or by on_resolved once the lookup ends.
    vamo_p2p_sockaddr server;
    // Family 0 means no mapped address has been learned yet, which is the state calloc leaves.
    vamo_p2p_sockaddr mapped;
    // Drawn once per socket and copied into each binding request, so on_recv can tell its own
    // responses from other STUN traffic.
    uint8_t tsx_id[12];
    // Non-null while a binding request is in flight; this is what keeps send_binding from starting
    // a second one.
    vamo_p2p_stun_req_desc *pending;
    int requests_sent;
    // Allocated apart from this struct because uv_close finishes on a later loop pass, when the
    // struct is already freed.
    uv_udp_t *udp;
    uv_getaddrinfo_t *resolve;
    vamo_p2p_stun_session *sess;
    // Shared by all incoming datagrams, so bytes given to on_rx_data must be copied if they are
    // needed after the callback returns.
    uint8_t recv_buf[k_recv_buf];
};

namespace {

void *binding_token() { return reinterpret_cast<void *>(intptr_t(k_binding_token)); }

// Runs once libuv has let go of the handle, the earliest point at which its memory may be
// released.
void close_free(uv_handle_t *h) { vamo_p2p_misc_release_uv_handle(h); }

// Returns 0 without sending when a request is already pending, so 0 does not prove that a new one
// went out.
int send_binding(stun_sock_t *s)
{
    if (s->pending)
        return 0;
    int rc = vamo_p2p_stun_req_desc_create(VAMO_P2P_STUN_BINDING, &s->server, &s->pending);
    if (rc)
        return rc;
    // The descriptor must carry the socket's own id before it is sent, or is_own_binding_response
    // would not match the reply.
    memcpy(s->pending->tsx_id, s->tsx_id, 12);
    s->requests_sent++;
    rc = vamo_p2p_stun_session_send_request(s->sess, binding_token(), s->pending);
    if (rc) {
        vamo_p2p_stun_req_desc_destroy(s->pending);
        // Clearing the pointer lets a later call try again and keeps free_sock from destroying the
        // descriptor twice.
        s->pending = nullptr;
    }
    return rc;
}

// Output hook of the STUN session. Going through the public send function gives binding requests
// the same address family handling as application data.
int sess_send(vamo_p2p_stun_session *sess, void *, const uint8_t *data, size_t len,
              const vamo_p2p_sockaddr *dest)
{
    auto *s = static_cast<stun_sock_t *>(vamo_p2p_stun_session_get_user_data(sess));
    return vamo_p2p_stun_sock_send_to(s, data, len, dest);
}

// Ends a request: destroys the descriptor, reports a non-zero status as it is, and otherwise takes
// the mapped address from the response. A repeated identical address is not reported again.
void sess_on_request_complete(vamo_p2p_stun_session *sess, void *, vamo_p2p_stun_req_desc *desc,
                              int status, const vamo_p2p_stun_msg *resp,
                              const vamo_p2p_sockaddr *)
{
    auto *s = static_cast<stun_sock_t *>(vamo_p2p_stun_session_get_user_data(sess));
    if (desc == s->pending)
        s->pending = nullptr;
    vamo_p2p_stun_req_desc_destroy(desc);
    if (status != 0) {
        P2P_LOGE("sess_on_request_complete: status = %d\n", status);
        if (s->cfg.on_status)
            s->cfg.on_status(s, status);
        return;
    }
    // The XOR form is preferred because some NATs rewrite plain addresses they find inside a
    // payload. The plain attribute is the fallback for servers that send only that.
    const vamo_p2p_stun_attr *a =
        vamo_p2p_stun_msg_find_attr(resp, VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, 0);
    if (!a) {
        P2P_LOGW("not get VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR\n");
        a = vamo_p2p_stun_msg_find_attr(resp, VAMO_P2P_STUN_ATTR_MAPPED_ADDR, 0);
    }
    vamo_p2p_sockaddr addr;
    if (!a || vamo_p2p_stun_attr_get_addr(resp, a, &addr) != 0) {
        P2P_LOGE("sess_on_request_complete: status = %d, no mapped attr\n", status);
        if (s->cfg.on_status)
            s->cfg.on_status(s, 0);
        return;
    }
    if (s->mapped.family == 0 || vamo_p2p_sockaddr_cmp(&s->mapped, &addr) != 0) {
        // Stored before the callback, so a get_info call made from on_status already sees the new
        // address.
        s->mapped = addr;
        if (s->cfg.on_status)
            s->cfg.on_status(s, 0);
    }
}

// Ignores the query details and answers each one with the configured username and password; owner
// is the socket put into the callback struct by create.
int get_cred(void *owner, int, int, const char *, size_t, vamo_p2p_stun_cred *out)
{
    auto *s = static_cast<stun_sock_t *>(owner);
    return vamo_p2p_stun_cred_short_term(out, s->cfg.username, s->cfg.password);
}

// Ignores the suggested size and lends the socket's own 2048-byte buffer, so on_recv has nothing
// to free.
void on_alloc(uv_handle_t *h, size_t, uv_buf_t *buf)
{
    auto *s = static_cast<stun_sock_t *>(h->data);
    *buf = uv_buf_init(reinterpret_cast<char *>(s->recv_buf), sizeof(s->recv_buf));
}

bool is_own_binding_response(const stun_sock_t *s, const uint8_t *p, size_t n)
{
    // Must come first: the reads of the type and the transaction id below rely on a complete STUN
    // header.
    if (vamo_p2p_stun_msg_check(p, n) != 0)
        return false;
    // The type is big-endian on the wire: bytes 01 01 become 0x0101, a binding success response.
    // Requests fail the test below and so reach the application.
    uint16_t type = uint16_t((p[0] << 8) | p[1]);
    if (type != (VAMO_P2P_STUN_BINDING | VAMO_P2P_STUN_SUCCESS) &&
        type != (VAMO_P2P_STUN_BINDING | VAMO_P2P_STUN_ERROR))
        return false;
    return memcmp(p + 8, s->tsx_id, 10) == 0;
}

// Splits one UDP port between two readers: replies to our own binding request go to the session,
// and everything else, other STUN messages included, goes to on_rx_data.
void on_recv(uv_udp_t *h, ssize_t nread, const uv_buf_t *buf, const struct sockaddr *addr,
             unsigned)
{
    auto *s = static_cast<stun_sock_t *>(h->data);
    // libuv reports errors as negative and "nothing more to read" as 0 with no address. Empty
    // datagrams are dropped here too.
    if (nread <= 0 || !addr)
        return;
    vamo_p2p_sockaddr src;
    if (vamo_p2p_sockaddr_from_sys(&src, addr) != 0)
        return;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(buf->base);
    if (is_own_binding_response(s, p, size_t(nread))) {
        vamo_p2p_stun_session_on_rx_pkt(s->sess, binding_token(), p, size_t(nread), 0, &src);
        return;
    }
    if (s->cfg.on_rx_data)
        s->cfg.on_rx_data(s, p, size_t(nread), &src);
}

void on_resolved(uv_getaddrinfo_t *req, int status, struct addrinfo *res)
{
    // The owner has to be read before the request holding it is freed.
    auto *s = static_cast<stun_sock_t *>(req->data);
    free(req);
    if (!s) {  // the socket was destroyed meanwhile
        uv_freeaddrinfo(res);
        return;
    }
    // The request is gone, so free_sock must not try to cancel it.
    s->resolve = nullptr;
    P2P_LOGD("stun sock on nat64 discovery: status = %d\n", status);
    bool found = status == 0 && vamo_p2p_resolve_first(res, AF_INET6, s->cfg.port, &s->server, true);
    if (found) {
        char text[80];
        P2P_LOGD("stun server: %s\n", vamo_p2p_sockaddr_print(&s->server, text, sizeof(text), true));
    }
    // Released only after the chosen address has been copied into the server field.
    uv_freeaddrinfo(res);
    if (status == 0 && found)
        send_binding(s);
    else if (s->cfg.on_status)
        s->cfg.on_status(s, -1);
}

// Also the cleanup path for a half-built socket in create, hence the checks for parts that may not
// exist yet.
void free_sock(stun_sock_t *s)
{
    vamo_p2p_resolve_cancel(s->resolve);
    if (s->udp) {
        uv_udp_recv_stop(s->udp);
        // Closing is asynchronous: the socket is freed below before close_free runs, which is fine
        // because that callback uses only the handle.
        uv_close(reinterpret_cast<uv_handle_t *>(s->udp), close_free);
    }
    if (s->sess) {
        if (s->pending)
            vamo_p2p_stun_session_cancel_request(s->sess, s->pending->tsx_id);
        vamo_p2p_stun_session_destroy(s->sess);
    }
    vamo_p2p_stun_req_desc_destroy(s->pending);
    // A plain memset just before free may be optimised away; this call is made to survive that.
    mbedtls_platform_zeroize(s->cfg.password, sizeof(s->cfg.password));
    free(s);
}

}  // namespace

int vamo_p2p_stun_sock_cfg_init(stun_sock_cfg *cfg)
{
    if (!cfg)
        return VAMO_P2P_EINVAL;
    memset(cfg, 0, sizeof(*cfg));
    return 0;
}

// IPv4 sockets send the binding request before returning, while other families first wait for an
// IPv6 lookup and learn the outcome through on_status. On each failure that frees the socket, *out
// is left untouched.
int vamo_p2p_stun_sock_create(const stun_sock_cfg *cfg, stun_sock_t **out)
{
    if (!cfg || !out || !cfg->loop)
        return VAMO_P2P_EINVAL;
    P2P_LOGD("create stun sock, server:%s:%d\n", cfg->server, cfg->port);
    // Zeroed memory is what allows free_sock to be called at any later step.
    auto *s = static_cast<stun_sock_t *>(calloc(1, sizeof(stun_sock_t)));
    if (!s)
        return VAMO_P2P_ENOMEM;
    uint8_t rnd[12];
    vamo_p2p_misc_random_bytes(rnd, sizeof(rnd));  // six random 16-bit values
    memcpy(s->tsx_id, rnd, 12);
    s->cfg = *cfg;
    // A caller may have filled an array to its last byte; forcing the terminator costs that byte
    // but keeps later string reads in bounds.
    s->cfg.server[sizeof(s->cfg.server) - 1] = 0;
    s->cfg.username[sizeof(s->cfg.username) - 1] = 0;
    s->cfg.password[sizeof(s->cfg.password) - 1] = 0;

    s->udp = static_cast<uv_udp_t *>(calloc(1, sizeof(uv_udp_t)));
    int rc = s->udp ? uv_udp_init(cfg->loop, s->udp) : UV_ENOMEM;
    if (rc) {
        P2P_LOGE("uv_udp_init failed, ret = %d\n", rc);
        // The handle was never initialised, so it is freed directly, and the null pointer makes
        // free_sock skip uv_close.
        free(s->udp);
        s->udp = nullptr;
        free_sock(s);
        return VAMO_P2P_ENOMEM;
    }
    // Needed before receiving starts, since on_alloc and on_recv find the socket through this
    // pointer.
    s->udp->data = s;
    rc = uv_udp_bind(s->udp, &s->cfg.bind_addr.addr.sa, 0);
    if (rc) {
        P2P_LOGE("uv_udp_bind failed, ret = %d, %s\n", rc, uv_err_name(rc));
        free_sock(s);
        return VAMO_P2P_ENOMEM;
    }
    rc = uv_udp_recv_start(s->udp, on_alloc, on_recv);
    if (rc) {
        P2P_LOGE("uv_udp_recv_start failed, ret = %d\n", rc);
        free_sock(s);
        return VAMO_P2P_ENOMEM;
    }
    vamo_p2p_stun_session_cfg scfg;
    vamo_p2p_stun_session_cfg_init(&scfg);
    scfg.loop = cfg->loop;
    scfg.fingerprint = true;
    scfg.on_send_msg = sess_send;
    scfg.on_request_complete = sess_on_request_complete;
    if (vamo_p2p_stun_session_create(&scfg, &s->sess)) {
        free_sock(s);
        return VAMO_P2P_ENOMEM;
    }
    // Has to precede the first request, because sess_send gets the socket from here.
    vamo_p2p_stun_session_set_user_data(s->sess, s);
    vamo_p2p_stun_cred_cb cb = {s, get_cred, nullptr};
    vamo_p2p_stun_session_set_credential_cb(s->sess, &cb);

    if (cfg->bind_addr.family == AF_INET) {
        if (vamo_p2p_sockaddr_init(&s->server, AF_INET, s->cfg.server, s->cfg.port)) {
            free_sock(s);
            return VAMO_P2P_ENOMEM;
        }
        *out = s;
        return send_binding(s);
    }
    s->resolve = vamo_p2p_resolve_start(cfg->loop, s->cfg.server, AF_INET6, on_resolved, s);
    if (!s->resolve) {
        P2P_LOGE("uv_getaddrinfo failed\n");
        free_sock(s);
        return VAMO_P2P_ENOMEM;
    }
    *out = s;
    return 0;
}

// The pointer is invalid on return, but the loop must still run for the closed UDP handle to be
// released.
int vamo_p2p_stun_sock_destroy(stun_sock_t *sock)
{
    if (!sock)
        return VAMO_P2P_EINVAL;
    P2P_LOGD("stun socket close\n");
    free_sock(sock);
    return 0;
}

int vamo_p2p_stun_sock_set_user_data(stun_sock_t *sock, void *data)
{
    if (!sock)
        return VAMO_P2P_EINVAL;
    sock->user_data = data;
    return 0;
}

void *vamo_p2p_stun_sock_get_user_data(stun_sock_t *sock) { return sock ? sock->user_data : nullptr; }

// On entry *count is the capacity of addrs, on return the number written. A socket bound to a
// specific address yields just that one; a wildcard bind lists matching interfaces. With capacity
// 4, bound port 5000 and two matches, two entries with port 5000 come back and *count is 2.
int vamo_p2p_stun_sock_get_local_addrs(stun_sock_t *sock, vamo_p2p_sockaddr *addrs, int *count)
{
    if (!sock || !addrs || !count)
        return VAMO_P2P_EINVAL;
    struct sockaddr_storage ss;
    int len = sizeof(ss);
    vamo_p2p_sockaddr bound;
    if (uv_udp_getsockname(sock->udp, reinterpret_cast<sockaddr *>(&ss), &len) != 0 ||
        vamo_p2p_sockaddr_from_sys(&bound, reinterpret_cast<sockaddr *>(&ss)) != 0) {
        P2P_LOGE("stun sock get bound address failed\n");
        return VAMO_P2P_ENOMEM;
    }
    if (vamo_p2p_sockaddr_has_addr(&bound)) {
        P2P_LOGI("has bound address\n");
        if (*count >= 1) {
            addrs[0] = bound;
            *count = 1;
        }
        return 0;
    }
    uv_interface_address_t *ifs = nullptr;
    int n_ifs = 0;
    int n = 0;
    if (uv_interface_addresses(&ifs, &n_ifs) == 0) {
        for (int i = 0; i < n_ifs && n < *count; i++) {
            const sockaddr *sa = reinterpret_cast<const sockaddr *>(&ifs[i].address);
            if (sa->sa_family != bound.family ||
                vamo_p2p_misc_addr_scope(sa) != VAMO_P2P_SCOPE_GLOBAL)
                continue;
            // n advances only on success, so a failed slot is reused by the next interface.
            if (vamo_p2p_sockaddr_from_sys(&addrs[n], sa) != 0)
                continue;
            // Interface addresses carry no port; peers need the one this socket is bound to.
            vamo_p2p_sockaddr_set_port(&addrs[n], vamo_p2p_sockaddr_get_port(&bound));
            n++;
        }
        uv_free_interface_addresses(ifs, n_ifs);
    }
    *count = n;
    return 0;
}

// The mapped address has family 0 until a response has supplied one. The local address falls back
// to the configured bind address when no interface qualifies.
int vamo_p2p_stun_sock_get_info(stun_sock_t *sock, vamo_p2p_sockaddr *mapped,
                                vamo_p2p_sockaddr *local)
{
    if (!sock || !mapped || !local)
        return VAMO_P2P_EINVAL;
    *mapped = sock->mapped;
    vamo_p2p_sockaddr addrs[1];
    int n = 1;
    int rc = vamo_p2p_stun_sock_get_local_addrs(sock, addrs, &n);
    if (rc)
        return rc;
    *local = n > 0 ? addrs[0] : sock->cfg.bind_addr;
    return 0;
}

int vamo_p2p_stun_sock_send_to(stun_sock_t *sock, const uint8_t *data, size_t len,
                               const vamo_p2p_sockaddr *dest)
{
    if (!sock || !data || !dest)
        return VAMO_P2P_EINVAL;
    // Work on a copy, as the NAT64 step below may replace the address and dest belongs to the
    // caller.
    vamo_p2p_sockaddr to = *dest;
    int family = sock->cfg.bind_addr.family;
    // The only mismatch accepted is an IPv4 destination on an IPv6 socket, which is translated
    // with the help of the server's address.
    if (dest->family != family) {
        if (family != AF_INET6 || dest->family != AF_INET ||
            vamo_p2p_sockaddr_nat64(&to, &sock->server, dest) != 0)
            return VAMO_P2P_EINVAL;
    }
    uv_buf_t buf = uv_buf_init(const_cast<char *>(reinterpret_cast<const char *>(data)),
                               unsigned(len));
    // Nothing is queued, so the caller may reuse data at once. The result is ignored: returning 0
    // means the arguments were accepted, not that the datagram left.
    uv_udp_try_send(sock->udp, &buf, 1, &to.addr.sa);  // a lost datagram is the path's business
    return 0;
}
