// ICE session: the candidate and pair model, the state machine, checks both ways, nomination,
// keep-alive and the data path. Candidate gathering and exchange live in vamo_ice_gather.cpp.
#include "vamo_p2p/vamo_ice.h"

#include <mbedtls/platform_util.h>
#include <uv.h>

#include <atomic>
#include <new>
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "vamo_ice_internal.h"
#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// Indexed by the VAMO_P2P_CAND_ type, so the order here must match those constants.
constexpr uint32_t k_type_pref[] = {126, 100, 110, 0};  // host, srflx, prflx, relay
constexpr uint32_t k_local_pref = 0xFFFF;
const char *k_state_names[] = {"CANDIDATE", "CHECK", "CONNECTED", "FAILED"};
// Numbers the sessions in the log; being atomic, it gives different numbers to sessions created on
// different threads.
std::atomic<uint32_t> g_session_counter{0};

// Next state for each state and handler result (0 done, 1 failure); -1 none.
constexpr int k_next[4][2] = {{VAMO_P2P_ICE_CHECK, VAMO_P2P_ICE_FAILED},
                              {VAMO_P2P_ICE_CONNECTED, VAMO_P2P_ICE_FAILED},
                              {-1, VAMO_P2P_ICE_FAILED},
                              {-1, -1}};

}  // namespace

// g is the priority of the controlling side's candidate and d that of the controlled side, so both
// agents compute the same value for a pair. For g = 5 and d = 3 the result is 3 * 2^32 + 10 + 1;
// with the two swapped the last term is 0.
uint64_t vamo_p2p_ice_pair_priority(uint32_t g, uint32_t d)
{
    uint64_t lo = std::min(g, d), hi = std::max(g, d);
    return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

// The ICE formula for component 1, whose last term is 256 - 1. A host candidate gets 126 * 2^24 +
// 65535 * 2^8 + 255 = 2130706431. type is used as an index without a range check, so it must be a
// valid candidate type.
uint32_t vamo_p2p_ice_cand_priority(int type)
{
    return (k_type_pref[type] << 24) + (k_local_pref << 8) + 255;
}

namespace ice_impl {

uint64_t now_ms() { return vamo_p2p_misc_now_ms(); }

const char *addr_text(const vamo_p2p_sockaddr *a, char *buf, size_t size)
{
    return vamo_p2p_sockaddr_print(a, buf, size, true);
}

void log_cand(const vamo_p2p_ice_candidate *c)
{
    char a[80], b[80];
    P2P_LOGD("cand: type %d, status %d, priority %lu, %s[%s]\n", c->type, c->status,
             static_cast<unsigned long>(c->priority), addr_text(&c->addr, a, sizeof(a)),
             addr_text(&c->base, b, sizeof(b)));
}

// The list owns the new candidate, which lives until session_free; checks keep plain pointers to
// it. Without a foundation a random one is made up.
vamo_p2p_ice_candidate *add_cand(std::vector<vamo_p2p_ice_candidate *> &list, int type, int status,
                                 ice_transport *tp, const vamo_p2p_sockaddr *addr,
                                 const vamo_p2p_sockaddr *base, uint32_t priority,
                                 const char *foundation)
{
    auto *c = new vamo_p2p_ice_candidate();
    c->type = type;
    c->status = status;
    c->transport = tp;
    c->local_pref = uint16_t(k_local_pref);
    if (foundation && foundation[0])
        snprintf(c->foundation, sizeof(c->foundation), "%s", foundation);
    else
        vamo_p2p_misc_random_digits(c->foundation, 11);
    c->priority = priority;
    if (addr)
        c->addr = *addr;
    if (base)
        c->base = *base;
    list.push_back(c);
    log_cand(c);
    return c;
}

// Uses the role stored in the check, not the session's, because a request already sent keeps the
// role it was sent under.
uint64_t pair_prio(const vamo_p2p_ice_check *chk)
{
    if (chk->role == VAMO_P2P_ICE_CONTROLLING)
        return vamo_p2p_ice_pair_priority(chk->local->priority, chk->remote->priority);
    return vamo_p2p_ice_pair_priority(chk->remote->priority, chk->local->priority);
}

// Keeps the list in falling priority, with a new check behind its equals: adding 7 to 9, 7, 4
// gives 9, 7, 7, 4. Other code relies on the front being the best pair.
void insert_sorted(std::vector<vamo_p2p_ice_check *> &list, vamo_p2p_ice_check *chk)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const vamo_p2p_ice_check *o) {
        return o->priority < chk->priority;
    });
    list.insert(it, chk);
}

void resort(std::vector<vamo_p2p_ice_check *> &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const vamo_p2p_ice_check *a, const vamo_p2p_ice_check *b) {
                         return a->priority > b->priority;
                     });
}

// Compares candidate pointers, not addresses, so two candidates with equal addresses form
// different pairs.
vamo_p2p_ice_check *find_pair(std::vector<vamo_p2p_ice_check *> &list,
                              const vamo_p2p_ice_candidate *l, const vamo_p2p_ice_candidate *r)
{
    for (vamo_p2p_ice_check *c : list)
        if (c->local == l && c->remote == r)
            return c;
    return nullptr;
}

vamo_p2p_ice_check *add_pair(ice_session_t *s, vamo_p2p_ice_candidate *l,
                             vamo_p2p_ice_candidate *r, bool nominated)
{
    auto *chk = new vamo_p2p_ice_check();
    chk->id = s->check_counter++;
    chk->role = s->cfg.role;
    chk->ice = s;
    chk->local = l;
    chk->remote = r;
    // pair_prio reads role, local and remote, and insert_sorted reads the priority, so the order
    // of these steps matters.
    chk->priority = pair_prio(chk);
    chk->nominated = nominated;
    insert_sorted(s->checks, chk);
    char a[80], b[80];
    P2P_LOGD("ice %u check %u: create [%s->%s]\n", s->number, chk->id,
             addr_text(&l->addr, a, sizeof(a)), addr_text(&r->addr, b, sizeof(b)));
    return chk;
}

// Pairs a new local candidate with the known remote ones. Both must have status 1 and the same
// address family, and an existing pair is not made twice, so a repeated call does no harm.
void pair_new_local(ice_session_t *s, vamo_p2p_ice_candidate *l)
{
    for (vamo_p2p_ice_candidate *r : s->remote)
        if (l->status == 1 && r->status == 1 && l->addr.family == r->addr.family &&
            !find_pair(s->checks, l, r))
            add_pair(s, l, r, false);
}

void pair_new_remote(ice_session_t *s, vamo_p2p_ice_candidate *r)
{
    for (vamo_p2p_ice_candidate *l : s->local)
        if (l->status == 1 && r->status == 1 && l->addr.family == r->addr.family &&
            !find_pair(s->checks, l, r))
            add_pair(s, l, r, false);
}

// For use after the priority of a remote candidate has changed: the pairs that contain it get new
// priorities, and both lists are sorted again because insert_sorted and the nomination depend on
// their order.
void recompute_for_remote(ice_session_t *s, const vamo_p2p_ice_candidate *r)
{
    for (vamo_p2p_ice_check *c : s->checks)
        if (c->remote == r)
            c->priority = pair_prio(c);
    for (vamo_p2p_ice_check *c : s->valid)
        if (c->remote == r)
            c->priority = pair_prio(c);
    resort(s->checks);
    resort(s->valid);
}

// Returns 2 for a relayed path, 1 for a direct one, and 0 while that is still open: the remote
// address was learned from a check and the peer may yet announce more candidates.
// controlling_nomination takes class 1 at once and lets the others wait.
int path_class(const ice_session_t *s, const vamo_p2p_ice_check *c)
{
    if ((c->local->transport && c->local->transport->kind == TP_TURN) ||
        c->remote->type == VAMO_P2P_CAND_RELAY)
        return 2;
    if (c->remote->type == VAMO_P2P_CAND_HOST || c->remote->type == VAMO_P2P_CAND_SRFLX ||
        s->remote_complete)
        return 1;
    return 0;
}

}  // namespace ice_impl

using namespace ice_impl;

namespace {

void drive(ice_session_t *s);

// ---- checks ----

int send_check(ice_session_t *s, vamo_p2p_ice_check *chk)
{
    // A check has one request in flight at most, since pending is what ties a completion back to
    // its check.
    if (chk->pending)
        return VAMO_P2P_EGENERAL;
    uint64_t t = now_ms();
    P2P_LOGD("ice %u check %u: perform connectivity check, time = %llu\n", s->number, chk->id,
             static_cast<unsigned long long>(t));
    char a[80], b[80], c[80];
    P2P_LOGD("ice %u check %u: [%s(%s) -> %s] status %d priority %llu nominated %d\n", s->number,
             chk->id, addr_text(&chk->local->addr, a, sizeof(a)),
             addr_text(&chk->local->base, b, sizeof(b)), addr_text(&chk->remote->addr, c, sizeof(c)),
             chk->status, static_cast<unsigned long long>(chk->priority), chk->nominated ? 1 : 0);
    ice_transport *tp = chk->local->transport;
    // Returning here leaves the status as it was, so a waiting check is tried again on a later
    // pass of state_check.
    if (!tp || !s->stun)
        return VAMO_P2P_EINVAL;
    // A TURN server drops traffic from a peer that has no permission, so the permission is asked
    // for before the check goes out.
    if (tp->kind == TP_TURN && tp->turn)
        vamo_p2p_turn_sock_set_permission(tp->turn, 1, &chk->remote->addr);
    vamo_p2p_stun_req_desc *d = nullptr;
    int rc = vamo_p2p_stun_req_desc_create(VAMO_P2P_STUN_BINDING, &chk->remote->addr, &d);
    if (rc)
        return rc;
    // PRIORITY tells the peer what a peer-reflexive candidate found through this check would be
    // worth, hence the prflx preference instead of the candidate's own. With a local_pref of 65535
    // that is 110 * 2^24 + 16777215 = 1862270975.
    uint32_t prio = (k_type_pref[VAMO_P2P_CAND_PRFLX] << 24) + (uint32_t(chk->local->local_pref) << 8) + 255;
    vamo_p2p_stun_msg_add_uint_attr(d->attrs, VAMO_P2P_STUN_ATTR_PRIORITY, prio);
    if (s->cfg.role == VAMO_P2P_ICE_CONTROLLING) {
        vamo_p2p_stun_msg_add_uint64_attr(d->attrs, VAMO_P2P_STUN_ATTR_ICE_CONTROLLING,
                                          s->tie_breaker);
        if (chk->nominated)
            vamo_p2p_stun_msg_add_attr2(d->attrs, VAMO_P2P_STUN_ATTR_USE_CANDIDATE, nullptr, 0);
    } else {
        vamo_p2p_stun_msg_add_uint64_attr(d->attrs, VAMO_P2P_STUN_ATTR_ICE_CONTROLLED,
                                          s->tie_breaker);
    }
    chk->pending = d;
    chk->status = CHECK_IN_PROGRESS;
    // Remembered so that a 487 answer is judged by the role this request claimed, even if the
    // session has switched since.
    chk->role = s->cfg.role;
    rc = vamo_p2p_stun_session_send_request(s->stun, tp, d);
    if (rc) {
        // After a failed send no completion will release the descriptor. Clearing pending first
        // keeps free_check from destroying it a second time.
        chk->pending = nullptr;
        chk->status = CHECK_FAILED;
        vamo_p2p_stun_req_desc_destroy(d);
    }
    return rc;
}

// Both lists are searched because nomination and keep-alive checks run on the copies in the valid
// list, not on the entries in checks.
vamo_p2p_ice_check *check_of_desc(ice_session_t *s, const vamo_p2p_stun_req_desc *d)
{
    for (vamo_p2p_ice_check *c : s->checks)
        if (c->pending == d)
            return c;
    for (vamo_p2p_ice_check *c : s->valid)
        if (c->pending == d)
            return c;
    return nullptr;
}

// s->nominated points to an entry of the valid list. A later nomination replaces it only with a
// strictly higher priority, so equal ones do not make the path flip.
void update_nomination(ice_session_t *s, vamo_p2p_ice_check *chk)
{
    P2P_LOGD("ice %d update check: %d, priority %llu\n", s->number, chk->id,
             static_cast<unsigned long long>(chk->priority));
    if (!chk->nominated)
        return;
    if (!s->nominated) {
        P2P_LOGI("ice %d has first nominate check\n", s->number);
        s->nominated = chk;
    } else if (chk->priority > s->nominated->priority) {
        P2P_LOGI("ice %d nominated check updated, old check %d\n", s->number, s->nominated->id);
        s->nominated = chk;
    }
}

// Across NAT64 the peer's IPv4 address can show up as an IPv6 one, so that form is accepted too,
// provided the port is the same.
bool same_remote(const vamo_p2p_sockaddr *src, const vamo_p2p_sockaddr *remote)
{
    if (vamo_p2p_sockaddr_cmp(src, remote) == 0)
        return true;
    return vamo_p2p_sockaddr_nat64_match(src, remote) &&
           vamo_p2p_sockaddr_get_port(src) == vamo_p2p_sockaddr_get_port(remote);
}

void switch_role(ice_session_t *s, int role)
{
    s->cfg.role = role;
    for (vamo_p2p_ice_check *c : s->checks) {
        // A check in flight keeps its old role, because the answer belongs to the request that was
        // sent with it.
        if (c->status == CHECK_IN_PROGRESS)
            continue;
        c->role = role;
        c->priority = pair_prio(c);
    }
    resort(s->checks);
}

// The mapped address in the answer names the local candidate the peer really saw, and the valid
// pair is built from that one. A check sent from a host candidate behind a NAT can thus make the
// pair of the server-reflexive candidate valid.
void on_check_success(ice_session_t *s, vamo_p2p_ice_check *chk, const vamo_p2p_stun_msg *resp)
{
    const vamo_p2p_stun_attr *a =
        vamo_p2p_stun_msg_find_attr(resp, VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, 0);
    vamo_p2p_sockaddr mapped;
    // An answer without a readable mapped address cannot name a local candidate, so the check
    // counts as failed.
    if (!a || vamo_p2p_stun_attr_get_addr(resp, a, &mapped) != 0) {
        chk->status = CHECK_FAILED;
        return;
    }
    vamo_p2p_ice_candidate *local = nullptr;
    for (vamo_p2p_ice_candidate *c : s->local)
        if (vamo_p2p_sockaddr_cmp(&c->addr, &mapped) == 0 &&
            vamo_p2p_sockaddr_cmp(&c->base, &chk->local->base) == 0) {
            local = c;  // the first, so a host candidate wins over an equal server-reflexive one
            break;
        }
    // The NAT used a mapping that gathering did not find, so it becomes a peer-reflexive candidate
    // with the base and transport of the check.
    if (!local) {
        local = add_cand(s->local, VAMO_P2P_CAND_PRFLX, 1, chk->local->transport, &mapped,
                         &chk->local->base, vamo_p2p_ice_cand_priority(VAMO_P2P_CAND_PRFLX),
                         nullptr);
    }
    vamo_p2p_ice_check *pair = find_pair(s->checks, local, chk->remote);
    if (!pair)
        pair = add_pair(s, local, chk->remote, chk->nominated);
    pair->nominated = pair->nominated || chk->nominated;
    pair->status = CHECK_SUCCEEDED;
    chk->status = CHECK_SUCCEEDED;
    vamo_p2p_ice_check *v = find_pair(s->valid, local, chk->remote);
    if (!v) {
        v = new vamo_p2p_ice_check(*pair);
        // The copy must not share the descriptor of a request still running for pair, or
        // free_check would destroy it twice.
        v->pending = nullptr;
        v->status = CHECK_SUCCEEDED;
        v->priority = pair_prio(v);
        insert_sorted(s->valid, v);
    }
    // The nominated flag travels from the check to its valid pair here; this completes a
    // nomination begun by nominate or by an earlier USE-CANDIDATE from the peer.
    v->nominated = v->nominated || chk->nominated;
    update_nomination(s, v);
}

void on_check_complete(vamo_p2p_stun_session *sess, void *, vamo_p2p_stun_req_desc *desc,
                       int status, const vamo_p2p_stun_msg *resp, const vamo_p2p_sockaddr *src)
{
    auto *s = static_cast<ice_session_t *>(vamo_p2p_stun_session_get_user_data(sess));
    entry_guard guard(s);
    // The lookup compares descriptor pointers, so it comes before the descriptor is destroyed.
    vamo_p2p_ice_check *chk = check_of_desc(s, desc);
    vamo_p2p_stun_req_desc_destroy(desc);
    if (!chk)
        return;
    chk->pending = nullptr;
    P2P_LOGD("ice %u check %u: complete with status %d, time = %llu\n", s->number, chk->id,
             status, static_cast<unsigned long long>(now_ms()));
    // 487 is the ICE role conflict: the peer insists on the role this check claimed. The session
    // takes the opposite one, and the check goes back to waiting so that state_check sends it
    // again with the matching attribute.
    if (status == 487) {
        switch_role(s, chk->role == VAMO_P2P_ICE_CONTROLLING ? VAMO_P2P_ICE_CONTROLLED
                                                              : VAMO_P2P_ICE_CONTROLLING);
        P2P_LOGI("ice %u check %u: role conflict, try again\n", s->number, chk->id);
        chk->status = CHECK_WAITING;
    } else if (status != 0 || !resp || !src || !same_remote(src, &chk->remote->addr)) {
        // An answer that comes from another address than the one checked does not prove that the
        // path works both ways.
        chk->status = CHECK_FAILED;
    } else {
        on_check_success(s, chk, resp);
    }
    // Runs the state machine at once instead of waiting for the next timer tick.
    drive(s);
}

// ---- incoming checks ----

void process_incoming(ice_session_t *s, const ice_incoming &in)
{
    char a[80];
    P2P_LOGD("baklog: ice %u process incoming check: tp type %u, nominate flag %u, role %u, "
             "src_addr %s\n",
             s->number, unsigned(in.tp->kind), in.use_candidate ? 1u : 0u, unsigned(in.role),
             addr_text(&in.src, a, sizeof(a)));
    // The request arrived on a socket, not on a candidate, so the highest-priority usable
    // candidate of that socket stands for it.
    vamo_p2p_ice_candidate *local = nullptr;
    for (vamo_p2p_ice_candidate *c : s->local)
        if (c->transport == in.tp && c->status == 1 && (!local || c->priority > local->priority))
            local = c;
    if (!local)
        return;
    vamo_p2p_ice_candidate *remote = nullptr;
    for (vamo_p2p_ice_candidate *c : s->remote)
        if (vamo_p2p_sockaddr_cmp(&c->addr, &in.src) == 0)
            remote = c;
    if (!remote) {
        // An unknown source is normally peer-reflexive. An IPv6 source that matches an announced
        // relay through NAT64 is marked as relay, so that path_class does not take it for a direct
        // path.
        int type = VAMO_P2P_CAND_PRFLX;
        if (in.src.family == AF_INET6)
            for (vamo_p2p_ice_candidate *c : s->remote)
                if (c->type == VAMO_P2P_CAND_RELAY && vamo_p2p_sockaddr_nat64_match(&in.src, &c->addr))
                    type = VAMO_P2P_CAND_RELAY;
        remote = add_cand(s->remote, type, 1, nullptr, &in.src, &in.src, in.priority, nullptr);
        pair_new_remote(s, remote);
    }
    vamo_p2p_ice_check *pair = find_pair(s->checks, local, remote);
    if (!pair && local->addr.family == remote->addr.family)
        pair = add_pair(s, local, remote, false);
    if (!pair)
        return;
    // A USE-CANDIDATE that comes before this side's own check has succeeded is kept in the flag,
    // and on_check_success applies it later.
    pair->nominated = pair->nominated || in.use_candidate;
    if (pair->status == CHECK_SUCCEEDED && in.use_candidate) {
        // The valid pairs its checks produced: their local candidate is the one the mapped
        // address named, which can be another candidate of the same socket (the server-reflexive
        // one behind a NAT), so they are found by socket and remote candidate.
        for (vamo_p2p_ice_check *v : s->valid)
            if (v->local->transport == pair->local->transport && v->remote == pair->remote) {
                v->nominated = true;
                update_nomination(s, v);
            }
    }
    // A pair that had failed is tried again too, since the peer's request shows that packets now
    // get through from its side.
    if (pair->status != CHECK_IN_PROGRESS && pair->status != CHECK_SUCCEEDED)
        pair->status = CHECK_WAITING;  // a triggered check on the next pass
    s->peer_checks_seen = true;
}

void on_rx_request(vamo_p2p_stun_session *sess, void *token, const vamo_p2p_stun_msg *msg,
                   const vamo_p2p_sockaddr *src)
{
    auto *s = static_cast<ice_session_t *>(vamo_p2p_stun_session_get_user_data(sess));
    entry_guard guard(s);
    char a[80];
    P2P_LOGD("ice %u on stun session rx request from %s\n", s->number,
             addr_text(src, a, sizeof(a)));
    const vamo_p2p_stun_attr *prio = vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_PRIORITY, 0);
    // Requests other than Binding, or without PRIORITY, get no answer.
    if (msg->type != VAMO_P2P_STUN_BINDING || !prio)
        return;
    ice_incoming in{};
    in.tp = static_cast<ice_transport *>(token);
    in.src = *src;
    vamo_p2p_stun_attr_get_uint(msg, prio, &in.priority);
    const vamo_p2p_stun_attr *ctl =
        vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_ICE_CONTROLLING, 0);
    const vamo_p2p_stun_attr *ctd =
        vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_ICE_CONTROLLED, 0);
    bool use = vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_USE_CANDIDATE, 0) != nullptr;
    if (ctl && !ctd) {
        vamo_p2p_stun_attr_get_uint64(msg, ctl, &in.tie_breaker);
        // When both sides claim to control, the larger tie-breaker keeps the role and an equal one
        // counts as ours. If ours is larger, the peer gets 487 and has to switch. If it is
        // smaller, the request is served and the role stays as it is here; on_check_complete
        // changes it when the peer answers one of our checks with 487.
        if (s->cfg.role == VAMO_P2P_ICE_CONTROLLING && s->tie_breaker >= in.tie_breaker) {
            vamo_p2p_stun_session_respond(sess, token, msg, nullptr, 487, "Role Conflict", src);
            return;
        }
        in.role = VAMO_P2P_ICE_CONTROLLING;
        in.use_candidate = use;
    } else if (ctd) {
        vamo_p2p_stun_attr_get_uint64(msg, ctd, &in.tie_breaker);
        // The mirror case, where both claim to be controlled: the side with the smaller
        // tie-breaker answers 487, which makes the peer the controlling one.
        if (s->cfg.role == VAMO_P2P_ICE_CONTROLLED && s->tie_breaker < in.tie_breaker) {
            vamo_p2p_stun_session_respond(sess, token, msg, nullptr, 487, "Role Conflict", src);
            return;
        }
        in.role = VAMO_P2P_ICE_CONTROLLED;
        // Only the controlling side may nominate, so the flag is ignored from a controlled peer.
        in.use_candidate = false;
    } else {
        return;
    }
    vamo_p2p_stun_msg *extra = nullptr;
    if (vamo_p2p_stun_msg_create(VAMO_P2P_STUN_BINDING | VAMO_P2P_STUN_SUCCESS, msg->magic,
                                 msg->tsx_id, &extra) == 0) {
        // The peer learns its address as seen from here, which it needs to build its own valid
        // pair.
        vamo_p2p_stun_msg_add_addr_attr(extra, VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, true, src);
        vamo_p2p_stun_session_respond(sess, token, msg, extra, 0, nullptr, src);
        vamo_p2p_stun_msg_destroy(extra);
    }
    // The peer has its answer by now, but pairing waits: state_check works through the backlog
    // when it is entered.
    if (s->state == VAMO_P2P_ICE_CANDIDATE)
        s->backlog.push_back(in);
    else
        process_incoming(s, in);
    drive(s);
}

// "a:b" into the credential's USERNAME; false when it does not fit (the check then fails).
bool join_user(vamo_p2p_stun_cred *out, const char *a, size_t a_len, const char *b, size_t b_len)
{
    // The sum counts the colon, and >= keeps a byte for the final zero: fragments of 8 and 4
    // characters need a field of at least 14 bytes.
    if (a_len + 1 + b_len >= sizeof(out->username))
        return false;
    memcpy(out->username, a, a_len);
    out->username[a_len] = ':';
    memcpy(out->username + a_len + 1, b, b_len);
    out->username[a_len + 1 + b_len] = 0;
    return true;
}

// Short-term credentials of the checks (see the header of vamo_ice_internal.h).
int ice_get_cred(void *owner, int received, int response, const char *user, size_t user_len,
                 vamo_p2p_stun_cred *out)
{
    auto *s = static_cast<ice_session_t *>(owner);
    memset(out, 0, sizeof(*out));
    out->type = VAMO_P2P_STUN_CRED_SHORT_TERM;
    const char *key;
    bool ok;
    // For a request from the peer, the name is our fragment plus whatever follows the colon in the
    // request. The stored remote fragment is not used, so a check can be verified before the
    // peer's credentials have arrived.
    if (received && !response) {
        const char *colon = user ? static_cast<const char *>(memchr(user, ':', user_len)) : nullptr;
        size_t rest = colon ? user_len - size_t(colon + 1 - user) : 0;
        ok = join_user(out, s->local_ufrag, strlen(s->local_ufrag), colon ? colon + 1 : "", rest);
        key = s->local_pwd;
    } else if (!received && response) {
        ok = join_user(out, s->local_ufrag, strlen(s->local_ufrag), s->remote_ufrag,
                       strlen(s->remote_ufrag));
        // Our answers are signed with our own password, the one the peer used to sign its request.
        key = s->local_pwd;
    } else {
        // Covers our requests and the answers to them; both use the peer's password, with the
        // peer's fragment first in the name.
        ok = join_user(out, s->remote_ufrag, strlen(s->remote_ufrag), s->local_ufrag,
                       strlen(s->local_ufrag));
        key = s->remote_pwd;
    }
    if (!ok)
        return VAMO_P2P_EINVAL;
    size_t n = strnlen(key, sizeof(out->key));
    // out was zeroed above, and key_len gives the length, so a password that fills the whole field
    // needs no final zero.
    memcpy(out->key, key, n);
    out->key_len = uint32_t(n);
    return 0;
}

int ice_send_msg(vamo_p2p_stun_session *, void *token, const uint8_t *data, size_t len,
                 const vamo_p2p_sockaddr *dest)
{
    return transport_send(static_cast<ice_transport *>(token), data, len, dest);
}

int create_stun_session(ice_session_t *s)
{
    vamo_p2p_stun_session_cfg cfg;
    vamo_p2p_stun_session_cfg_init(&cfg);
    cfg.loop = s->cfg.loop;
    cfg.fingerprint = true;
    cfg.on_send_msg = ice_send_msg;
    cfg.on_rx_request = on_rx_request;
    cfg.on_request_complete = on_check_complete;
    int rc = vamo_p2p_stun_session_create(&cfg, &s->stun);
    if (rc)
        return rc;
    // The callbacks read the ICE session back from this user data, so it is set before a check can
    // be sent.
    vamo_p2p_stun_session_set_user_data(s->stun, s);
    vamo_p2p_stun_cred_cb cb = {s, ice_get_cred, nullptr};
    return vamo_p2p_stun_session_set_credential_cb(s->stun, &cb);
}

// ---- states ----

void nominate(ice_session_t *s, vamo_p2p_ice_check *chk)
{
    if (chk->status != CHECK_SUCCEEDED)
        return;
    // The pair has already succeeded once and is checked again, this time with USE-CANDIDATE.
    // s->nominated is set when that second answer arrives, in on_check_success.
    chk->status = CHECK_WAITING;
    chk->nominated = true;
    P2P_LOGI("ice %u check %u: try nominate\n", s->number, chk->id);
    s->nomination_started = true;
    send_check(s, chk);
}

bool any_check_active(const ice_session_t *s)
{
    for (const vamo_p2p_ice_check *c : s->checks)
        if (c->status == CHECK_WAITING || c->status == CHECK_IN_PROGRESS)
            return true;
    return false;
}

void controlling_nomination(ice_session_t *s, uint64_t t)
{
    // nomination_started limits the controlling side to one nomination of its own per session.
    if (s->cfg.role != VAMO_P2P_ICE_CONTROLLING || s->nomination_started || s->valid.empty())
        return;
    // The waiting time starts with the first valid pair, not with the start of the checks.
    if (!s->valid_since_ms)
        s->valid_since_ms = t;
    // The list is sorted, so the first direct pair found is also the best direct one.
    for (vamo_p2p_ice_check *v : s->valid)
        if (path_class(s, v) == 1) {
            nominate(s, v);
            return;
        }
    bool all_done = s->local_complete && s->remote_complete && !any_check_active(s);
    // Relayed or still unclear pairs wait to give a direct path its chance. With nominate_wait_ms
    // at 2000, a first valid pair at 10000 is held back until 12000, or less if both sides have
    // finished gathering and no check is left running.
    if (t - s->valid_since_ms < s->cfg.nominate_wait_ms && !all_done)
        return;
    nominate(s, s->valid.front());
}

// Whether the agent waits, up to the checks' time-out, for the peer's own check when its own
// pairs all failed or none exists. Only a peer that hid its addresses needs it: a browser names
// its host candidates by mDNS, which the agent does not resolve, or gives none, and only its
// check to a candidate the agent announced makes the peer-reflexive pair the session connects by;
// failing at once, the agent would refuse a browser that can reach it. A peer that named its
// addresses has been checked at them: when those checks failed, or none could be made, nothing
// is left to wait for.
bool peer_check_possible(const ice_session_t *s)
{
    if (s->remote_line_given && !s->remote_line_named)
        return false;
    // Without a usable local candidate the peer has no address here to send its check to.
    for (const vamo_p2p_ice_candidate *c : s->local)
        if (c->status == 1)
            return true;
    return false;
}

// State handlers return 0 or 1 to move on through k_next and 2 to stay. This one does not return
// 2, so the state is left on its first pass; gathering may still be going on, which is why
// state_check looks at local_complete.
int state_candidate(ice_session_t *s, bool)
{
    return gather_start(s) == 0 ? 0 : 1;
}

int state_check(ice_session_t *s, bool entry)
{
    uint64_t t = now_ms();
    if (entry) {
        s->state_since_ms = t;
        if (!s->stun && create_stun_session(s) != 0)
            return 1;
        for (const ice_incoming &in : s->backlog)
            process_incoming(s, in);
        s->backlog.clear();
    }
    gather_check_complete(s);
    // Checks cannot be signed without the peer's credentials, so pairs stay waiting until
    // vamo_p2p_ice_set_remote_credential has been called.
    if (s->remote_ufrag[0] && s->remote_pwd[0]) {
        for (size_t i = 0; i < s->checks.size(); i++) {
            vamo_p2p_ice_check *c = s->checks[i];
            if (c->status == CHECK_WAITING)
                send_check(s, c);
            if (c->status == CHECK_SUCCEEDED) {
                // Notes the first time a relayed and a direct pair worked; class 0 counts as
                // direct here.
                int pc = path_class(s, c);
                if (pc == 2 && !s->stats.first_relay_ms)
                    s->stats.first_relay_ms = t;
                else if (pc != 2 && !s->stats.first_direct_ms)
                    s->stats.first_direct_ms = t;
            }
        }
    }
    controlling_nomination(s, t);
    if (s->nominated) {
        if (s->nominated->status == CHECK_SUCCEEDED)
            return 0;
        if (s->nominated->status == CHECK_FAILED)
            return 1;
    } else if (s->local_complete && s->remote_complete && !peer_check_possible(s)) {
        // Starts as true, so a session without a single pair fails at once when nothing more can
        // arrive.
        bool all_failed = true;
        for (const vamo_p2p_ice_check *c : s->checks)
            all_failed = all_failed && c->status == CHECK_FAILED;
        if (all_failed)
            return 1;
    }
    // The time limit also covers a nomination whose answer is still outstanding.
    return t - s->state_since_ms >= VAMO_P2P_ICE_CHECK_TIMEOUT_MS ? 1 : 2;
}

int state_connected(ice_session_t *s, bool entry)
{
    uint64_t t = now_ms();
    if (entry) {
        s->state_since_ms = t;
        s->stats.connect_ms = t;
        s->last_keepalive_ms = t;
        vamo_p2p_ice_check *n = s->nominated;
        if (n) {
            addr_text(&n->local->addr, s->stats.local_addr, sizeof(s->stats.local_addr));
            addr_text(&n->remote->addr, s->stats.remote_addr, sizeof(s->stats.remote_addr));
            P2P_LOGI("ice %u nominated check %d %s -> %s\n", s->number, n->id, s->stats.local_addr,
                     s->stats.remote_addr);
            s->stats.path_class = uint32_t(path_class(s, n));
        }
        if (s->cfg.on_ice_complete)
            s->cfg.on_ice_complete(s, 1);
        // The callback may have asked for the session's destruction, so nothing more is done with
        // the transports then.
        if (s->destroy_pending)
            return 2;
        // Gives up the TURN allocations that the chosen path does not use; the one that carries
        // the nominated pair stays.
        for (ice_transport *tp : s->transports)
            if (tp->kind == TP_TURN && tp->turn && (!n || n->local->transport != tp)) {
                vamo_p2p_turn_sock_release(tp->turn);
                tp->done = true;
            }
    }
    gather_check_complete(s);
    if (!s->nominated)
        return 1;
    // A keep-alive is a full connectivity check on the nominated pair, so a missing answer marks
    // the pair as failed and the next pass ends the connection.
    if (s->nominated->status == CHECK_FAILED) {
        P2P_LOGE("ice %d keepalive failed\n", s->number);
        return 1;
    }
    // The first keep-alive goes out as soon as the peer has been seen checking, without waiting
    // for the interval; later ones keep to VAMO_P2P_ICE_KEEPALIVE_MS.
    bool first = s->peer_checks_seen && !s->first_keepalive_sent;
    if ((first || t - s->last_keepalive_ms >= VAMO_P2P_ICE_KEEPALIVE_MS) &&
        s->nominated->status != CHECK_IN_PROGRESS) {
        s->first_keepalive_sent = true;
        s->last_keepalive_ms = t;
        send_check(s, s->nominated);
    }
    return 2;
}

// A final state: k_next has no way out of it, and the application is told once, on entry.
int state_failed(ice_session_t *s, bool entry)
{
    if (entry && s->cfg.on_ice_complete)
        s->cfg.on_ice_complete(s, -1);
    return 2;
}

int run_state(ice_session_t *s, bool entry)
{
    switch (s->state) {
    case VAMO_P2P_ICE_CANDIDATE:
        return state_candidate(s, entry);
    case VAMO_P2P_ICE_CHECK:
        return state_check(s, entry);
    case VAMO_P2P_ICE_CONNECTED:
        return state_connected(s, entry);
    default:
        return state_failed(s, entry);
    }
}

void session_free(ice_session_t *s);

void drive(ice_session_t *s)
{
    if (s->destroy_pending)
        return;
    // A handler or callback inside run_state can call drive again. The inner call just leaves a
    // note, and the outer loop makes another pass, so handlers do not nest.
    if (s->driving) {
        s->kick_again = true;
        return;
    }
    entry_guard guard(s);
    s->driving = true;
    do {
        s->kick_again = false;
        // Follows state changes without waiting for a tick: when CHECK returns 0, CONNECTED is
        // entered with entry set in the same call. The loop ends when a handler returns 2 or
        // k_next gives -1.
        for (;;) {
            bool entry = !s->entered;
            s->entered = true;
            int r = run_state(s, entry);
            if (s->destroy_pending || r == 2)
                break;
            int next = k_next[s->state][r];
            if (next < 0)
                break;
            P2P_LOGI("ice %u state change: %s -> %s\n", s->number, k_state_names[s->state],
                     k_state_names[next]);
            s->state = next;
            s->entered = false;
        }
    } while (s->kick_again && !s->destroy_pending);
    s->driving = false;
}

void on_tick(uv_timer_t *t) { drive(static_cast<ice_session_t *>(t->data)); }

void free_check(vamo_p2p_ice_check *c)
{
    vamo_p2p_stun_req_desc_destroy(c->pending);  // its request was cancelled with the session
    delete c;
}

void session_free(ice_session_t *s)
{
    if (s->timer) {
        uv_timer_stop(s->timer);
        // uv_close finishes later, on the loop, while the session is deleted now. The timer is
        // therefore a heap block of its own that the close callback releases.
        uv_close(reinterpret_cast<uv_handle_t *>(s->timer),
                 [](uv_handle_t *h) { vamo_p2p_misc_release_uv_handle(h); });
    }
    gather_stop_nat(s);
    // The STUN session goes first, so no completion reaches freed checks.
    if (s->stun)
        vamo_p2p_stun_session_destroy(s->stun);
    for (vamo_p2p_ice_check *c : s->checks)
        free_check(c);
    // s->nominated points into this list, so it needs no release of its own.
    for (vamo_p2p_ice_check *c : s->valid)
        free_check(c);
    for (vamo_p2p_ice_candidate *c : s->local)
        delete c;
    for (vamo_p2p_ice_candidate *c : s->remote)
        delete c;
    for (ice_transport *tp : s->transports)
        transport_free(tp);
    mbedtls_platform_zeroize(s->local_pwd, sizeof(s->local_pwd));
    mbedtls_platform_zeroize(s->remote_pwd, sizeof(s->remote_pwd));
    mbedtls_platform_zeroize(s->cfg.pwd, sizeof(s->cfg.pwd));
    delete s;
}

}  // namespace

namespace ice_impl {

entry_guard::~entry_guard()
{
    // The last guard to go out of scope frees a session whose destruction was asked for meanwhile,
    // so functions that hold a guard may go on using it until they return.
    if (--s_->depth == 0 && s_->destroy_pending)
        session_free(s_);
}

void kick(ice_session_t *s) { drive(s); }

// Datagrams from a transport: STUN to the check session, the rest to the application when it
// comes from the nominated path or a valid pair's remote address.
void transport_on_rx(ice_transport *tp, const uint8_t *data, size_t len,
                     const vamo_p2p_sockaddr *src)
{
    ice_session_t *s = tp->ice;
    entry_guard guard(s);
    if (vamo_p2p_stun_msg_check(data, len) == 0) {
        if (!s->stun) {
            if (tp->kind == TP_TURN)
                P2P_LOGW("recv from stun sock while stun_sess == NULL\n");
            return;
        }
        vamo_p2p_stun_session_on_rx_pkt(s->stun, tp, data, len, 0, src);
        return;
    }
    bool ok = false;
    vamo_p2p_ice_check *n = s->nominated;
    if (s->state == VAMO_P2P_ICE_CONNECTED && n && n->local->transport == tp &&
        same_remote(src, &n->remote->addr))
        ok = true;
    // Neither the state nor the socket is looked at here, so data from a peer is passed on as soon
    // as a pair with its address is valid, even before CONNECTED. The address must match exactly,
    // without the NAT64 rule.
    for (const vamo_p2p_ice_check *v : s->valid)
        ok = ok || vamo_p2p_sockaddr_cmp(src, &v->remote->addr) == 0;
    if (ok && s->cfg.on_rx_data && !s->destroy_pending)
        s->cfg.on_rx_data(s, data, len, src);
}

}  // namespace ice_impl

int vamo_p2p_ice_create(const vamo_p2p_ice_cfg *cfg, vamo_p2p_ice **out)
{
    if (!cfg || !out || !cfg->loop)
        return VAMO_P2P_EINVAL;
    auto *s = new (std::nothrow) ice_session_t();
    if (!s)
        return VAMO_P2P_ENOMEM;
    s->cfg = *cfg;
    // The strings come from the caller's structure, so their last byte is forced to zero before
    // they are used as text.
    s->cfg.ufrag[sizeof(s->cfg.ufrag) - 1] = 0;
    s->cfg.pwd[sizeof(s->cfg.pwd) - 1] = 0;
    s->cfg.servers[sizeof(s->cfg.servers) - 1] = 0;
    s->number = g_session_counter++;
    snprintf(s->local_ufrag, sizeof(s->local_ufrag), "%s", s->cfg.ufrag);
    snprintf(s->local_pwd, sizeof(s->local_pwd), "%s", s->cfg.pwd);
    vamo_p2p_misc_check_ip_support(&s->has_ipv4, &s->has_ipv6);
    uint8_t rnd[4];
    vamo_p2p_misc_random_bytes(rnd, sizeof(rnd));
    // The tie-breaker is 32 one bits followed by 31 random ones: the bytes 92 34 56 78 are masked
    // to 12345678 and give FFFFFFFF12345678. Such a high value wins a role conflict against nearly
    // any evenly random one.
    uint32_t low = ((uint32_t(rnd[0]) << 24) | (rnd[1] << 16) | (rnd[2] << 8) | rnd[3]) & 0x7FFFFFFF;
    s->tie_breaker = (uint64_t(0xFFFFFFFFu) << 32) | low;
    P2P_LOGD("create ice session: %d, time: %llu\n", s->number,
             static_cast<unsigned long long>(now_ms()));
    if (gather_parse_check(s) != 0) {
        delete s;
        return VAMO_P2P_ENOMEM;
    }
    s->timer = static_cast<uv_timer_t *>(calloc(1, sizeof(uv_timer_t)));
    if (!s->timer || uv_timer_init(cfg->loop, s->timer) != 0) {
        // The timer was not initialised, so it is freed directly instead of through uv_close.
        free(s->timer);
        delete s;
        return VAMO_P2P_ENOMEM;
    }
    s->timer->data = s;
    // A delay of 0 puts the first pass on the loop, not inside this call, so the caller can still
    // set user data before a callback comes.
    uv_timer_start(s->timer, on_tick, 0, VAMO_P2P_ICE_TICK_MS);
    *out = s;
    return 0;
}

int vamo_p2p_ice_destroy(vamo_p2p_ice *ice)
{
    if (!ice)
        return VAMO_P2P_EINVAL;
    // A depth above 0 means the call comes from inside one of the session's own callbacks;
    // entry_guard frees the session once the stack has unwound. In both cases the caller must not
    // use the handle again.
    if (ice->depth > 0) {
        ice->destroy_pending = true;
        return 0;
    }
    session_free(ice);
    return 0;
}

int vamo_p2p_ice_send(vamo_p2p_ice *ice, const uint8_t *data, size_t len)
{
    // IN_PROGRESS is accepted because each keep-alive puts the nominated pair into that status,
    // and data must keep flowing meanwhile.
    if (!ice || !data || ice->state != VAMO_P2P_ICE_CONNECTED || !ice->nominated ||
        (ice->nominated->status != CHECK_IN_PROGRESS && ice->nominated->status != CHECK_SUCCEEDED))
        return VAMO_P2P_EINVAL;
    return transport_send(ice->nominated->local->transport, data, len,
                          &ice->nominated->remote->addr);
}

int vamo_p2p_ice_get_stats(vamo_p2p_ice *ice, vamo_p2p_ice_stats *out)
{
    if (!ice || !out)
        return VAMO_P2P_EINVAL;
    *out = ice->stats;
    return 0;
}

void vamo_p2p_ice_set_user_data(vamo_p2p_ice *ice, void *data)
{
    if (ice)
        ice->user_data = data;
}

void *vamo_p2p_ice_get_user_data(vamo_p2p_ice *ice) { return ice ? ice->user_data : nullptr; }

int vamo_p2p_ice_get_state(vamo_p2p_ice *ice) { return ice ? ice->state : -1; }

int vamo_p2p_ice_set_remote_credential(vamo_p2p_ice *ice, const char *ufrag, const char *pwd)
{
    if (!ice || !ufrag || !pwd)
        return VAMO_P2P_EINVAL;
    entry_guard guard(ice);
    snprintf(ice->remote_ufrag, sizeof(ice->remote_ufrag), "%s", ufrag);
    snprintf(ice->remote_pwd, sizeof(ice->remote_pwd), "%s", pwd);
    // If the session is already in CHECK, the pairs that waited for these credentials are checked
    // right away.
    drive(ice);
    return 0;
}
