// NAT type detector.
#include "vamo_p2p/vamo_nat_detector.h"

#include <uv.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_stun_session.h"
#include "vamo_p2p_resolve.h"

namespace {

// Classifies the NAT in front of one local address by running a state machine on the caller's
// libuv loop. It resolves two STUN servers, compares the mapped addresses seen from three
// destinations, then checks which answers from a changed source get through. Timer ticks, lookup
// results and test completions all funnel into drive(), which runs the current state's function
// until it asks to wait. Each test phase has its own socket and STUN session, closed before the
// next state begins. The final state combines the two findings into one number and passes it to
// on_result once.
constexpr size_t k_recv_buf = 2000;
// CHANGE-REQUEST flags: 4 asks for the answer from the other IP and 2 from the other port, so 6
// asks for both.
constexpr uint32_t k_change_ip_port = 6;
constexpr uint32_t k_change_port = 2;
// CHECK_FAILED is the common end state: a completed classification finishes there too, and it is
// where the result is reported.
enum state_e { CHECK_DNS = 0, CHECK_MAPPING = 1, CHECK_FILTERING = 2, CHECK_FAILED = 3 };
const char *k_state_names[] = {"CHECK_DNS", "CHECK_MAPPING", "CHECK_FILTERING", "CHECK_FAILED"};
// Indexed by state, then by what the state function returned: 0 for done, 1 for failed. A return
// of 2 (wait) must never be looked up here; drive() leaves its loop first. -1 marks the end.
constexpr int k_next[4][2] = {{CHECK_MAPPING, CHECK_FAILED},
                              {CHECK_FILTERING, CHECK_FAILED},
                              {CHECK_FAILED, CHECK_FAILED},
                              {-1, -1}};

// One server lookup. The request's data points at this record inside the detector, so a running
// lookup has to be cancelled before the detector is freed.
struct resolution {
    nat_detector_t *owner;
    vamo_p2p_sockaddr addr;
    // Set only while the lookup runs; detector_free() cancels what is left here.
    uv_getaddrinfo_t *req;
    int result;  // 0 pending, 1 resolved, -1 failed
};

struct nat_test {
    vamo_p2p_sockaddr dest;
    int kind;
    int result;  // 0 pending, 1 answered, -1 failed
    // Meaningful only when result is 1.
    vamo_p2p_sockaddr mapped;
    nat_detector_t *owner;
    // The request descriptor while the test is open; released by on_test_complete() or, failing
    // that, by close_phase().
    vamo_p2p_stun_req_desc *pending;
};

}  // namespace

struct nat_detector_t {
    nat_detector_cfg cfg;
    // Entry 0 is server 1, which also receives both filtering tests.
    resolution dns[2];
    // In order: server 1, server 2, and server 1 on the next port up.
    nat_test mapping[3];
    // Entry 0 asks for a changed IP and port, entry 1 for a changed port only.
    nat_test filtering[2];
    uv_udp_t *udp;
    vamo_p2p_stun_session *sess;
    // 0 until the mapping phase succeeds, then 1 to 3; filtering_type follows the same scheme.
    int mapping_type;
    int filtering_type;
    // 0 while undecided, then a failure code or a class from 1 to 9.
    int nat_type;
    int state;
    // False until the current state's entry actions have been started.
    bool entered;
    uint64_t state_since_ms;
    void *user_data;
    uv_timer_t *timer;
    bool driving;
    bool kick_again;
    bool destroy_pending;
    uint8_t recv_buf[k_recv_buf];
};

namespace {

void drive(nat_detector_t *d);

// libuv keeps using a handle after uv_close() returns, so its memory is released from this
// callback.
void close_free(uv_handle_t *h) { vamo_p2p_misc_release_uv_handle(h); }

// ---- phase socket and session ----

int sess_send(vamo_p2p_stun_session *sess, void *, const uint8_t *data, size_t len,
              const vamo_p2p_sockaddr *dest)
{
    auto *d = static_cast<nat_detector_t *>(vamo_p2p_stun_session_get_user_data(sess));
    vamo_p2p_sockaddr to = *dest;
    // Only an IPv4 destination on an IPv6 socket can be translated, with server 1's resolved
    // address as input; any other family mismatch is refused before sending.
    if (dest->family != d->cfg.bind_addr.family) {
        if (d->cfg.bind_addr.family != AF_INET6 || dest->family != AF_INET ||
            vamo_p2p_sockaddr_nat64(&to, &d->dns[0].addr, dest) != 0)
            return VAMO_P2P_EINVAL;
    }
    uv_buf_t buf = uv_buf_init(const_cast<char *>(reinterpret_cast<const char *>(data)),
                               unsigned(len));
    // try_send either sends at once or fails, and never queues, so data need not outlive this
    // call. A socket that cannot take the packet now shows up as a send error.
    return uv_udp_try_send(d->udp, &buf, 1, &to.addr.sa) < 0 ? VAMO_P2P_EGENERAL : 0;
}

// Ends one test: releases its descriptor, records the outcome and lets the state machine look at
// it. The token is the nat_test given to start_test().
void on_test_complete(vamo_p2p_stun_session *sess, void *token, vamo_p2p_stun_req_desc *desc,
                      int status, const vamo_p2p_stun_msg *resp, const vamo_p2p_sockaddr *)
{
    auto *d = static_cast<nat_detector_t *>(vamo_p2p_stun_session_get_user_data(sess));
    auto *t = static_cast<nat_test *>(token);
    // Cleared before the descriptor is destroyed, so close_phase() cannot destroy it a second
    // time.
    if (t->pending == desc)
        t->pending = nullptr;
    vamo_p2p_stun_req_desc_destroy(desc);
    // Only MAPPED-ADDRESS counts: these are the classic tests, whose servers answer with it.
    const vamo_p2p_stun_attr *a =
        resp ? vamo_p2p_stun_msg_find_attr(resp, VAMO_P2P_STUN_ATTR_MAPPED_ADDR, 0) : nullptr;
    if (status == 0 && a && vamo_p2p_stun_attr_get_addr(resp, a, &t->mapped) == 0)
        t->result = 1;
    else
        t->result = -1;
    // If drive() is already on the stack this only asks it for another pass; otherwise it may free
    // the detector, so nothing may touch d or t afterwards.
    drive(d);
}

// Answers each credential query with the configured short-term username and password, ignoring the
// details of the query.
int get_cred(void *owner, int, int, const char *, size_t, vamo_p2p_stun_cred *out)
{
    auto *d = static_cast<nat_detector_t *>(owner);
    return vamo_p2p_stun_cred_short_term(out, d->cfg.username, d->cfg.password);
}

// Lends libuv the detector's single buffer, so on_recv() must finish with a datagram before
// returning: the next one overwrites it.
void on_alloc(uv_handle_t *h, size_t, uv_buf_t *buf)
{
    auto *d = static_cast<nat_detector_t *>(h->data);
    *buf = uv_buf_init(reinterpret_cast<char *>(d->recv_buf), sizeof(d->recv_buf));
}

void on_recv(uv_udp_t *h, ssize_t nread, const uv_buf_t *buf, const struct sockaddr *addr, unsigned)
{
    auto *d = static_cast<nat_detector_t *>(h->data);
    // libuv reports 0 bytes with a null address when nothing is left to read, and a negative count
    // on error. Neither fails a test directly; the phase timeout covers a lost answer.
    if (nread <= 0 || !addr || !d->sess)
        return;
    P2P_LOGD("nat detector on_data_recvfrom nread:%ld, addr:%p\n", long(nread),
             static_cast<const void *>(addr));
    const uint8_t *p = reinterpret_cast<const uint8_t *>(buf->base);
    if (vamo_p2p_stun_msg_check(p, size_t(nread)) != 0)
        return;
    // The message type is the first two bytes in network order: 01 01 gives 0x0101, a binding
    // success response. Requests and indications are dropped.
    uint16_t type = uint16_t((p[0] << 8) | p[1]);
    if (type != (VAMO_P2P_STUN_BINDING | VAMO_P2P_STUN_SUCCESS) &&
        type != (VAMO_P2P_STUN_BINDING | VAMO_P2P_STUN_ERROR))
        return;
    // Answers from the changed address or port are expected: the source is not compared.
    vamo_p2p_sockaddr src;
    // This can lead through on_test_complete() into drive(), which may close the phase or free the
    // detector, so it must stay the last use of d.
    if (vamo_p2p_sockaddr_from_sys(&src, addr) == 0)
        vamo_p2p_stun_session_on_rx_pkt(d->sess, nullptr, p, size_t(nread), 0, &src);
}

// Tears down whatever a phase has open. Pointers are cleared as it goes, so it can run on a
// half-opened phase or twice in a row. The session goes before the socket because sess_send()
// sends through that socket.
void close_phase(nat_detector_t *d)
{
    if (d->sess) {
        vamo_p2p_stun_session_destroy(d->sess);  // cancels the pending tests
        d->sess = nullptr;
    }
    for (nat_test &t : d->mapping) {
        vamo_p2p_stun_req_desc_destroy(t.pending);
        t.pending = nullptr;
    }
    for (nat_test &t : d->filtering) {
        vamo_p2p_stun_req_desc_destroy(t.pending);
        t.pending = nullptr;
    }
    if (d->udp) {
        uv_udp_recv_stop(d->udp);
        uv_close(reinterpret_cast<uv_handle_t *>(d->udp), close_free);
        d->udp = nullptr;
    }
}

// Opens the socket and STUN session for one phase, returning 0 or 1. On failure, anything already
// opened stays in the detector, and drive() has close_phase() collect it when the state changes.
int open_phase(nat_detector_t *d)
{
    d->udp = static_cast<uv_udp_t *>(calloc(1, sizeof(uv_udp_t)));
    // A handle whose init failed never joined the loop and is freed directly. Once init succeeds
    // it must go through uv_close(), which is why the bind failure below leaves it in place.
    if (!d->udp || uv_udp_init(d->cfg.loop, d->udp) != 0) {
        free(d->udp);
        d->udp = nullptr;
        P2P_LOGE("create udp socket failed\n");
        return 1;
    }
    d->udp->data = d;
    if (uv_udp_bind(d->udp, &d->cfg.bind_addr.addr.sa, 0) != 0 ||
        uv_udp_recv_start(d->udp, on_alloc, on_recv) != 0) {
        P2P_LOGE("create udp socket failed\n");
        return 1;
    }
    vamo_p2p_stun_session_cfg cfg;
    vamo_p2p_stun_session_cfg_init(&cfg);
    cfg.loop = d->cfg.loop;
    cfg.fingerprint = false;
    // A random cookie makes the requests RFC 3489 style: MAPPED-ADDRESS and CHANGE-REQUEST.
    uint8_t rnd[4];
    vamo_p2p_misc_random_bytes(rnd, sizeof(rnd));
    cfg.magic = (uint32_t(rnd[0]) << 24) | (rnd[1] << 16) | (rnd[2] << 8) | rnd[3];
    // Should the draw hit the standard cookie 0x2112A442, flipping the lowest bit gives 0x2112A443
    // and keeps the request in the classic form.
    if (cfg.magic == VAMO_P2P_STUN_MAGIC)
        cfg.magic ^= 1;
    cfg.on_send_msg = sess_send;
    cfg.on_request_complete = on_test_complete;
    if (vamo_p2p_stun_session_create(&cfg, &d->sess) != 0) {
        P2P_LOGE("create stun session failed\n");
        return 1;
    }
    // Must be set before the first test is sent, since sess_send() finds the detector through it.
    vamo_p2p_stun_session_set_user_data(d->sess, d);
    vamo_p2p_stun_cred_cb cb = {d, get_cred, nullptr};
    vamo_p2p_stun_session_set_credential_cb(d->sess, &cb);
    return 0;
}

// Resets the record to pending and sends one binding request, with the record itself as the
// completion token. A nonzero return means nothing is in flight for this test.
int start_test(nat_detector_t *d, nat_test *t, const vamo_p2p_sockaddr *dest, uint32_t change)
{
    memset(t, 0, sizeof(*t));
    t->dest = *dest;
    t->kind = int(change);
    t->owner = d;
    int rc = vamo_p2p_stun_req_desc_create(VAMO_P2P_STUN_BINDING, dest, &t->pending);
    if (rc)
        return rc;
    vamo_p2p_stun_msg_add_uint_attr(t->pending->attrs, VAMO_P2P_STUN_ATTR_CHANGE_REQUEST, change);
    rc = vamo_p2p_stun_session_send_request(d->sess, t, t->pending);
    if (rc) {
        vamo_p2p_stun_req_desc_destroy(t->pending);
        t->pending = nullptr;
    }
    return rc;
}

// ---- name resolution ----

void on_resolved(uv_getaddrinfo_t *req, int status, struct addrinfo *res)
{
    auto *r = static_cast<resolution *>(req->data);
    free(req);
    if (!r) {
        uv_freeaddrinfo(res);
        return;
    }
    // Cleared before drive() runs, because the request is already freed and detector_free() would
    // otherwise cancel it.
    r->req = nullptr;
    P2P_LOGD("nat detector on dns resolved: status = %d\n", status);
    // Assume failure, so that an error status and a result list without a usable address end the
    // same way.
    r->result = -1;
    if (status == 0 && vamo_p2p_resolve_first(res, r->addr.family, 0, &r->addr, false)) {
        char text[80];
        P2P_LOGD("nat detector on dns resolved: server: %s\n",
                 vamo_p2p_sockaddr_print(&r->addr, text, sizeof(text), false));
        r->result = 1;
    }
    uv_freeaddrinfo(res);
    drive(r->owner);
}

// Starts lookup i for the family of the bind address. The family is stored first because
// on_resolved() uses it to pick an address from the results.
int resolve(nat_detector_t *d, int i, const char *host)
{
    resolution &r = d->dns[i];
    memset(&r, 0, sizeof(r));
    r.owner = d;
    r.addr.family = d->cfg.bind_addr.family;
    r.req = vamo_p2p_resolve_start(d->cfg.loop, host, d->cfg.bind_addr.family, on_resolved, &r);
    return r.req ? 0 : -1;
}

// ---- states ----

int state_dns(nat_detector_t *d, bool entry, uint64_t t)
{
    // State functions return 0 when done, 1 on failure and 2 to wait. With entry set they first
    // start their work, then fall through to the checks.
    if (entry) {
        d->state_since_ms = t;
        if (resolve(d, 0, d->cfg.server1) != 0 || resolve(d, 1, d->cfg.server2) != 0) {
            P2P_LOGE("nat detector uv_getaddrinfo failed\n");
            d->nat_type = VAMO_P2P_NAT_DNS_FAILED;
            return 1;
        }
    }
    // Success is tested before the deadline, so two good answers still count on a late tick. The
    // configured ports are added here, before the tests use the addresses as destinations.
    if (d->dns[0].result == 1 && d->dns[1].result == 1) {
        vamo_p2p_sockaddr_set_port(&d->dns[0].addr, d->cfg.port1);
        vamo_p2p_sockaddr_set_port(&d->dns[1].addr, d->cfg.port2);
        return 0;
    }
    if (d->dns[0].result < 0 || d->dns[1].result < 0 ||
        t - d->state_since_ms >= VAMO_P2P_NAT_DNS_TIMEOUT_MS) {
        d->nat_type = VAMO_P2P_NAT_DNS_FAILED;
        return 1;
    }
    return 2;
}

// Turns only unanswered tests into failures; results already in are kept.
void time_out_tests(nat_test *tests, int n, bool mapping)
{
    for (int i = 0; i < n; i++)
        if (tests[i].result == 0) {
            tests[i].result = -1;
            if (mapping)
                P2P_LOGE("mapping test %d timeout\n", i + 1);
        }
}

int state_mapping(nat_detector_t *d, bool entry, uint64_t t)
{
    if (entry) {
        d->state_since_ms = t;
        if (open_phase(d) != 0)
            return 1;
        // The third destination differs from the first only in port: with port1 at 3478 it is
        // 3479.
        vamo_p2p_sockaddr s1_alt = d->dns[0].addr;
        vamo_p2p_sockaddr_set_port(&s1_alt, uint16_t(d->cfg.port1 + 1));
        if (start_test(d, &d->mapping[0], &d->dns[0].addr, 0) ||
            start_test(d, &d->mapping[1], &d->dns[1].addr, 0) ||
            start_test(d, &d->mapping[2], &s1_alt, 0)) {
            P2P_LOGE("create mapping test failed\n");
            return 1;
        }
    }
    if (t - d->state_since_ms >= VAMO_P2P_NAT_TEST_TIMEOUT_MS)
        time_out_tests(d->mapping, 3, true);
    nat_test *m = d->mapping;
    if (m[0].result == 1 && m[1].result == 1 && m[2].result == 1) {
        // Same mapping towards both servers is type 1. If it differs there but holds for server
        // 1's second port, it depends on the address alone: type 2. Otherwise it is type 3. With
        // one public IP, mapped ports 40000, 40001 and 40000 give type 2.
        if (vamo_p2p_sockaddr_cmp(&m[0].mapped, &m[1].mapped) == 0)
            d->mapping_type = 1;
        else if (vamo_p2p_sockaddr_cmp(&m[0].mapped, &m[2].mapped) == 0)
            d->mapping_type = 2;
        else
            d->mapping_type = 3;
        return 0;
    }
    // One failed test is enough to end the phase, without waiting for the others.
    if (m[0].result < 0 || m[1].result < 0 || m[2].result < 0) {
        d->nat_type = VAMO_P2P_NAT_MAPPING_FAILED;
        P2P_LOGE("mapping test result: %d %d %d\n", m[0].result, m[1].result, m[2].result);
        return 1;
    }
    return 2;
}

// Asks server 1 to answer from elsewhere and sees what the NAT lets in. Silence is a finding here,
// not an error, so only a setup problem returns 1.
int state_filtering(nat_detector_t *d, bool entry, uint64_t t)
{
    if (entry) {
        d->state_since_ms = t;
        if (open_phase(d) != 0)
            return 1;
        if (start_test(d, &d->filtering[0], &d->dns[0].addr, k_change_ip_port) ||
            start_test(d, &d->filtering[1], &d->dns[0].addr, k_change_port)) {
            P2P_LOGE("create filtering test failed\n");
            return 1;
        }
    }
    if (t - d->state_since_ms >= VAMO_P2P_NAT_TEST_TIMEOUT_MS)
        time_out_tests(d->filtering, 2, false);
    const nat_test &both = d->filtering[0];
    const nat_test &port = d->filtering[1];
    if (both.result == 1) {
        // Left open by the design: an answer to the change-IP-and-port test with the change-port
        // test lost still means no filtering of other addresses; only wait for the port answer.
        if (port.result == 0)
            return 2;
        d->filtering_type = 1;
        return 0;
    }
    // The changed-address answer never came. If the changed-port one did, filtering goes by
    // address (2); if neither came, by address and port (3). The port test must have finished
    // before this can be decided.
    if (both.result < 0 && port.result != 0) {
        d->filtering_type = port.result == 1 ? 2 : 3;
        return 0;
    }
    return 2;
}

// Reports the outcome on entry and then idles: later ticks return at once, so the owner hears one
// result.
int state_failed(nat_detector_t *d, bool entry)
{
    if (!entry)
        return 2;
    // A nonzero nat_type is a failure code set earlier. A phase that could not be set up leaves it
    // 0 along with its own type, which ends as VAMO_P2P_NAT_UNCLASSIFIED.
    if (d->nat_type == 0) {
        int m = d->mapping_type, f = d->filtering_type;
        if (m < 1 || m > 3 || f < 1 || f > 3) {
            P2P_LOGE("nat detector: mapping type = %d, filtering type = %d\n", m, f);
            d->nat_type = VAMO_P2P_NAT_UNCLASSIFIED;
        } else {
            // Packs both types into 1 to 9: mapping 2 with filtering 3 gives 3 * 1 + 3 = 6.
            d->nat_type = 3 * (m - 1) + f;
        }
    }
    // The owner may destroy the detector in this callback; drive() is on the stack, so the actual
    // free waits.
    if (d->cfg.on_result)
        d->cfg.on_result(d, d->cfg.bind_addr.family, d->nat_type);
    return 2;
}

void detector_free(nat_detector_t *d);

// Runs states until one has to wait. A nested call only leaves a note for the outer one, so state
// functions never re-enter each other. The detector may be gone when this returns.
void drive(nat_detector_t *d)
{
    if (d->driving) {
        d->kick_again = true;
        return;
    }
    d->driving = true;
    do {
        // Cleared before the pass, so a request made during it is kept and causes another.
        d->kick_again = false;
        for (;;) {
            bool entry = !d->entered;
            d->entered = true;
            uint64_t t = vamo_p2p_misc_now_ms();
            int r;
            switch (d->state) {
            case CHECK_DNS:
                r = state_dns(d, entry, t);
                break;
            case CHECK_MAPPING:
                r = state_mapping(d, entry, t);
                break;
            case CHECK_FILTERING:
                r = state_filtering(d, entry, t);
                break;
            default:
                r = state_failed(d, entry);
            }
            if (r == 2 || d->destroy_pending)
                break;
            int next = k_next[d->state][r];
            if (next < 0)
                break;
            // Also runs after a failed setup, which is how a half-opened phase gets cleaned up.
            if (d->state == CHECK_MAPPING || d->state == CHECK_FILTERING)
                close_phase(d);
            P2P_LOGD("nat detector state change: %s -> %s\n", k_state_names[d->state],
                     k_state_names[next]);
            d->state = next;
            // Makes the next turn of the loop run the new state's entry actions at once, without
            // waiting for a tick.
            d->entered = false;
        }
    } while (d->kick_again && !d->destroy_pending);
    d->driving = false;
    if (d->destroy_pending)
        detector_free(d);
}

void on_tick(uv_timer_t *t) { drive(static_cast<nat_detector_t *>(t->data)); }

// Lookups are cancelled first because their callback writes into the detector. The libuv handles
// live in their own allocations and outlast the delete until their close callbacks run.
void detector_free(nat_detector_t *d)
{
    for (resolution &r : d->dns) {
        vamo_p2p_resolve_cancel(r.req);
        r.req = nullptr;
    }
    if (d->timer) {
        uv_timer_stop(d->timer);
        uv_close(reinterpret_cast<uv_handle_t *>(d->timer), close_free);
    }
    close_phase(d);
    delete d;
}

}  // namespace

int vamo_p2p_nat_detector_create(const nat_detector_cfg *cfg, nat_detector_t **out)
{
    if (!cfg || !out || !cfg->loop)
        return VAMO_P2P_ENOMEM;
    P2P_LOGD("create nat detector, server1:%s:%d, server2:%s:%d\n", cfg->server1, cfg->port1,
             cfg->server2, cfg->port2);
    // The parentheses zero the whole record, which the state machine relies on: state CHECK_DNS,
    // entry not yet run, results pending, nat_type undecided.
    auto *d = new (std::nothrow) nat_detector_t();
    if (!d)
        return VAMO_P2P_ENOMEM;
    d->cfg = *cfg;
    d->cfg.server1[sizeof(d->cfg.server1) - 1] = 0;
    d->cfg.server2[sizeof(d->cfg.server2) - 1] = 0;
    d->timer = static_cast<uv_timer_t *>(calloc(1, sizeof(uv_timer_t)));
    if (!d->timer || uv_timer_init(cfg->loop, d->timer) != 0) {
        free(d->timer);
        delete d;
        return VAMO_P2P_ENOMEM;
    }
    d->timer->data = d;
    // The first tick comes from the loop, not from inside this call, so the owner can set user
    // data before any result arrives.
    uv_timer_start(d->timer, on_tick, 0, VAMO_P2P_NAT_TICK_MS);
    *out = d;
    return 0;
}

// Must run on the loop's thread, as it closes libuv handles. Called from within on_result it only
// marks the detector, and the outermost drive() frees it; either way the caller must treat the
// handle as gone.
int vamo_p2p_nat_detector_destroy(nat_detector_t *d)
{
    if (!d)
        return VAMO_P2P_EINVAL;
    P2P_LOGD("nat detector destroy\n");
    if (d->driving) {
        d->destroy_pending = true;
        return 0;
    }
    detector_free(d);
    return 0;
}

void vamo_p2p_nat_detector_set_user_data(nat_detector_t *d, void *data)
{
    if (d)
        d->user_data = data;
}

void *vamo_p2p_nat_detector_get_user_data(nat_detector_t *d) { return d ? d->user_data : nullptr; }
