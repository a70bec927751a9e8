// STUN client transactions and sessions.
#include "vamo_p2p/vamo_stun_session.h"

#include <mbedtls/platform_util.h>
#include <uv.h>

#include <cstdio>
#include <new>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// Upper bound of an encoded message. The buffer sits inside every transaction record, and encode
// fails for anything larger.
constexpr size_t k_encode_buf = 1500;
// Without retransmission there is a single wait, which takes the place of the whole series of
// resends and is therefore a multiple of the first timeout.
constexpr uint32_t k_reliable_factor = 16;
constexpr uint64_t k_manual_clock_poll_ms = 20;
const char *k_default_software = "vamo_p2p_sdk_v3.3.1";

// The default clock. rearm compares against this function's address to tell it from a clock
// supplied by the owner.
uint64_t board_now(void *) { return vamo_p2p_misc_now_ms(); }

// Keys and passwords do not stay behind in freed memory.
void zero_cred(vamo_p2p_stun_cred *c) { mbedtls_platform_zeroize(c, sizeof(*c)); }

}  // namespace

// One outgoing message with everything needed to resend or match it. Requests live in pending,
// responses in cached, and an indication's record goes away right after the send. The record owns
// msg and tsx; free_tdata releases both.
struct vamo_p2p_stun_tdata {
    // Borrowed from the owner and not freed here. It must outlive the request, because a challenge
    // builds the resend from it. Null for responses and indications.
    vamo_p2p_stun_req_desc *desc;
    vamo_p2p_stun_session *sess;
    // An opaque value of the caller, handed back in the send and completion callbacks.
    void *token;
    vamo_p2p_stun_msg *msg;
    vamo_p2p_stun_tsx *tsx;
    uint8_t tsx_id[12];
    vamo_p2p_stun_cred cred;
    bool retry;  // already resent once for a long-term challenge
    // The encoded bytes must stay in place: the transaction keeps a pointer to them for resends,
    // and a cached answer is sent again from here.
    uint8_t pkt[k_encode_buf];
    size_t pkt_len;
    vamo_p2p_sockaddr dest;
    uint64_t expire_ms;  // cached responses
};

// A record is in one of the two lists at most. There is no locking in this code, so calls on one
// session must not overlap from different threads.
struct vamo_p2p_stun_session {
    vamo_p2p_stun_session_cfg cfg;
    void *user_data;
    vamo_p2p_stun_cred_cb cred_cb;
    std::vector<vamo_p2p_stun_tdata *> pending;
    std::vector<vamo_p2p_stun_tdata *> cached;
    // Null when the configuration has no loop. The owner then has to call
    // vamo_p2p_stun_session_poll itself to drive resends and expiry.
    uv_timer_t *timer;
    int depth;             // nesting of calls that may reach owner callbacks
    bool destroy_pending;  // destroy asked inside a callback
};

// ---- transaction ----

int vamo_p2p_stun_tsx_create(uint32_t initial_rto, const vamo_p2p_stun_tsx_cb *cb,
                             vamo_p2p_stun_tsx **out)
{
    if (!cb || !out)
        return VAMO_P2P_EINVAL;
    if (!cb->on_complete || !cb->on_send)
        return VAMO_P2P_ENOMEM;
    auto *t = static_cast<vamo_p2p_stun_tsx *>(calloc(1, sizeof(vamo_p2p_stun_tsx)));
    if (!t)
        return VAMO_P2P_ENOMEM;
    t->cb = *cb;
    // The timeout has a floor, so a zero or tiny value from the configuration cannot cause a burst
    // of resends.
    t->initial_rto = uint16_t(std::max(initial_rto, VAMO_P2P_STUN_RTO_MIN_MS));
    *out = t;
    return 0;
}

void vamo_p2p_stun_tsx_destroy(vamo_p2p_stun_tsx *tsx) { free(tsx); }

namespace {

void tsx_transmit(vamo_p2p_stun_tsx *t, uint64_t now)
{
    // Sets the wait after this send. It starts at the initial timeout and doubles per send up to
    // the cap, for example 400, 800, 1600 ms; the last permitted send gets its own fixed wait
    // before the timeout is reported.
    if (!t->retransmit) {
        t->rto = std::min(k_reliable_factor * t->initial_rto, VAMO_P2P_STUN_RTO_MAX_MS);
    } else if (t->send_count == 0) {
        t->rto = t->initial_rto;
    } else if (t->send_count < VAMO_P2P_STUN_MAX_SENDS - 1) {
        t->rto = std::min(t->rto * 2, VAMO_P2P_STUN_RTO_MAX_MS);
    } else {
        t->rto = VAMO_P2P_STUN_LAST_RTO_MS;
    }
    t->send_count++;
    P2P_LOGD("vamo_p2p_tsx_transmit_msg start to send msg! retransmit count = %d\n",
             t->send_count);
    // The schedule is stored before on_send, which is the final step: owner code reached from
    // there sees a consistent transaction, and t is not touched after it returns.
    t->due_ms = now + t->rto;
    t->cb.on_send(t, t->data, t->len);
}

}  // namespace

int vamo_p2p_stun_tsx_send_msg(vamo_p2p_stun_tsx *tsx, bool retransmit, const uint8_t *data,
                               size_t len, uint64_t now)
{
    if (!tsx || !data)
        return VAMO_P2P_EINVAL;
    // data doubles as the "already started" mark, so a transaction carries one message in its
    // life. The bytes are not copied and must stay valid as long as the transaction.
    if (tsx->data)
        return VAMO_P2P_EGENERAL;
    tsx->retransmit = retransmit;
    tsx->data = data;
    tsx->len = len;
    tsx_transmit(tsx, now);
    return 0;
}

int vamo_p2p_stun_tsx_retransmit(vamo_p2p_stun_tsx *tsx, uint64_t now)
{
    if (!tsx || !tsx->data || tsx->completed)
        return VAMO_P2P_EINVAL;
    // A resend on demand counts like one from the timer: it uses up one of the permitted sends and
    // moves the next due time.
    if (tsx->send_count >= VAMO_P2P_STUN_MAX_SENDS)
        return VAMO_P2P_EGENERAL;
    tsx_transmit(tsx, now);
    return 0;
}

void vamo_p2p_stun_tsx_on_timer(vamo_p2p_stun_tsx *tsx, uint64_t now)
{
    // Zero means nothing is scheduled, so a transaction that finishes here is not picked as due
    // again. tsx_transmit sets a new time if another send follows.
    tsx->due_ms = 0;
    if (tsx->retransmit && tsx->send_count < VAMO_P2P_STUN_MAX_SENDS) {
        tsx_transmit(tsx, now);
        return;
    }
    if (!tsx->completed) {
        // Marked before the callback, because the session's completion handler frees the
        // transaction; nothing may read tsx afterwards.
        tsx->completed = true;
        tsx->cb.on_complete(tsx, VAMO_P2P_ESTUNTIMEDOUT, nullptr, nullptr);
    }
}

int vamo_p2p_stun_tsx_on_rx_msg(vamo_p2p_stun_tsx *tsx, const vamo_p2p_stun_msg *resp,
                                const vamo_p2p_sockaddr *src)
{
    if (!VAMO_P2P_STUN_IS_RESPONSE(resp->type))
        return VAMO_P2P_EINSTUNMSGTYPE;
    int code = 0;
    if (VAMO_P2P_STUN_CLASS(resp->type) == VAMO_P2P_STUN_ERROR) {
        code = vamo_p2p_stun_msg_get_errcode(resp);
        // An error response without ERROR-CODE gives 0 and lands here too, so it does not end the
        // request; the resends go on.
        if (code <= 200)  // provisional: keep waiting
            return 0;
    }
    if (!tsx->completed) {
        tsx->completed = true;
        tsx->due_ms = 0;
        // Has to stay the last use of tsx, since the callback may free it. A success response
        // reports code 0.
        tsx->cb.on_complete(tsx, code, resp, src);
    }
    return 0;
}

// ---- session ----

int vamo_p2p_stun_req_desc_create(uint16_t type, const vamo_p2p_sockaddr *dest,
                                  vamo_p2p_stun_req_desc **out)
{
    // The descriptor holds the destination and a message used purely as a container for extra
    // attributes. Its id starts as zeros, so the first send draws one and stores it here.
    if (!out)
        return VAMO_P2P_EINVAL;
    auto *d = static_cast<vamo_p2p_stun_req_desc *>(calloc(1, sizeof(vamo_p2p_stun_req_desc)));
    if (!d)
        return VAMO_P2P_ENOMEM;
    // The container's own id is never sent; its magic only matters for XOR attributes, which the
    // copy re-encodes against the real message (see copy_desc_attrs).
    if (vamo_p2p_stun_msg_create(type, VAMO_P2P_STUN_MAGIC, nullptr, &d->attrs)) {
        free(d);
        return VAMO_P2P_ENOMEM;
    }
    d->type = type;
    if (dest)
        d->dest = *dest;
    *out = d;
    return 0;
}

void vamo_p2p_stun_req_desc_destroy(vamo_p2p_stun_req_desc *desc)
{
    // Must not run while a request sent with this descriptor is pending, because the record still
    // points to it. Destroy it after completion or cancelling.
    if (!desc)
        return;
    vamo_p2p_stun_msg_destroy(desc->attrs);
    free(desc);
}

namespace {

// XOR address attributes depend on the id: decode against the container, encode against msg.
int copy_desc_attrs(vamo_p2p_stun_msg *msg, const vamo_p2p_stun_msg *src)
{
    // No container means no extra attributes. An error may leave msg partly filled, so callers
    // drop the whole record in that case.
    if (!src)
        return 0;
    if (src->attr_count > VAMO_P2P_STUN_DESC_MAX_ATTRS)
        return VAMO_P2P_ESTUNTOOMANYATTR;
    for (uint32_t i = 0; i < src->attr_count; i++) {
        const vamo_p2p_stun_attr &a = src->attrs[i];
        int rc;
        if (a.type == VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR ||
            a.type == VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR ||
            a.type == VAMO_P2P_STUN_ATTR_XOR_RELAYED_ADDR) {
            vamo_p2p_sockaddr addr;
            rc = vamo_p2p_stun_attr_get_addr(src, &a, &addr);
            if (rc == 0)
                rc = vamo_p2p_stun_msg_add_addr_attr(msg, a.type, true, &addr);
        } else {
            rc = vamo_p2p_stun_msg_add_attr2(msg, a.type, vamo_p2p_stun_attr_value(src, &a),
                                             a.length);
        }
        if (rc)
            return rc;
    }
    return 0;
}

uint64_t sess_now(const vamo_p2p_stun_session *s) { return s->cfg.now_ms(s->cfg.clock_arg); }

void free_tdata(vamo_p2p_stun_tdata *td)
{
    // Does not take the record out of pending or cached; the caller has to do that first, or a
    // list keeps a dangling pointer. The descriptor stays with its owner.
    if (!td)
        return;
    vamo_p2p_stun_tsx_destroy(td->tsx);
    vamo_p2p_stun_msg_destroy(td->msg);
    zero_cred(&td->cred);
    free(td);
}

void remove_from(std::vector<vamo_p2p_stun_tdata *> &v, vamo_p2p_stun_tdata *td)
{
    // Does nothing for a record that is not in the list, so error paths can call it without
    // knowing how far the send got.
    v.erase(std::remove(v.begin(), v.end(), td), v.end());
}

uint64_t next_due(const vamo_p2p_stun_session *s)
{
    // Earliest time at which poll has work, or 0 for none. Transactions with due_ms 0 are skipped,
    // as they are finished or being handled right now.
    uint64_t due = 0;
    for (const vamo_p2p_stun_tdata *td : s->pending)
        if (td->tsx && td->tsx->due_ms && (!due || td->tsx->due_ms < due))
            due = td->tsx->due_ms;
    for (const vamo_p2p_stun_tdata *td : s->cached)
        if (!due || td->expire_ms < due)
            due = td->expire_ms;
    return due;
}

void session_free(vamo_p2p_stun_session *s);

void on_uv_timer(uv_timer_t *timer) { vamo_p2p_stun_session_poll(static_cast<vamo_p2p_stun_session *>(timer->data)); }

void rearm(vamo_p2p_stun_session *s)
{
    // Without a loop there is nothing to arm, and a session about to be freed must not get a new
    // timer event.
    if (!s->timer || s->destroy_pending)
        return;
    uint64_t due = next_due(s);
    if (!due) {
        uv_timer_stop(s->timer);
        return;
    }
    uint64_t now = sess_now(s);
    // An overdue time gives 0, so the timer fires at once. With due 1500 and now 1200 the delay is
    // 300; without the test, due 1200 and now 1500 would wrap to a huge unsigned number.
    uint64_t delay = due > now ? due - now : 0;
    // A stepped (manual) board clock does not move with the loop's time: look again soon.
    if (s->cfg.now_ms == board_now && board_clock_mode() == BOARD_CLOCK_MANUAL)
        delay = std::min<uint64_t>(delay, k_manual_clock_poll_ms);
    // One shot, without repeat. The callback runs poll, whose guard comes back here and arms the
    // next one.
    uv_timer_start(s->timer, on_uv_timer, delay, 0);
}

// Calls into the owner are bracketed so a destroy from inside waits until the outermost call ends.
struct guard {
    vamo_p2p_stun_session *s;
    explicit guard(vamo_p2p_stun_session *sess) : s(sess) { s->depth++; }
    ~guard()
    {
        // At the outermost level the timer is set anew, which picks up any record added or removed
        // during the call. After this destructor the session may be gone, so nothing may use s
        // once the guard has ended.
        if (--s->depth == 0) {
            if (s->destroy_pending)
                session_free(s);
            else
                rearm(s);
        }
    }
};

bool needs_integrity(uint16_t type, int code)
{
    uint16_t cls = VAMO_P2P_STUN_CLASS(type);
    if (cls == VAMO_P2P_STUN_INDICATION)
        return false;
    if (cls == VAMO_P2P_STUN_ERROR)
        return code != 400 && code != 401 && code != 420 && code != 438;
    return true;
}

vamo_p2p_stun_tdata *new_tdata(vamo_p2p_stun_session *s, void *token)
{
    // Zeroed, so free_tdata can be called at any stage of a failed setup.
    auto *td = static_cast<vamo_p2p_stun_tdata *>(calloc(1, sizeof(vamo_p2p_stun_tdata)));
    if (td) {
        td->sess = s;
        td->token = token;
    }
    return td;
}

void tsx_on_send(vamo_p2p_stun_tsx *tsx, const uint8_t *data, size_t len)
{
    auto *td = static_cast<vamo_p2p_stun_tdata *>(tsx->user_data);
    // The result is not looked at: the transaction keeps its schedule.
    td->sess->cfg.on_send_msg(td->sess, td->token, data, len, &td->dest);
}

void tsx_on_complete(vamo_p2p_stun_tsx *tsx, int status, const vamo_p2p_stun_msg *resp,
                     const vamo_p2p_sockaddr *src);

// Adds the closing attributes, encodes and sends. The payload attributes must already be in msg. A
// request then belongs to pending and a response to cached; an indication, or a record that failed
// earlier, stays with the caller.
int send_tdata(vamo_p2p_stun_session *s, vamo_p2p_stun_tdata *td, int code)
{
    vamo_p2p_stun_msg *m = td->msg;
    bool integrity = needs_integrity(m->type, code);
    const vamo_p2p_stun_cred *c = &td->cred;
    int rc;
    if (s->cfg.software[0] &&
        (rc = vamo_p2p_stun_msg_add_string_attr(m, VAMO_P2P_STUN_ATTR_SOFTWARE, s->cfg.software)))
        return rc;
    // A response or indication is not given these three. Empty fields are left out, so a
    // short-term credential without realm and nonce adds USERNAME alone.
    if (VAMO_P2P_STUN_IS_REQUEST(m->type) && integrity) {
        if (c->username[0] &&
            (rc = vamo_p2p_stun_msg_add_string_attr(m, VAMO_P2P_STUN_ATTR_USERNAME, c->username)))
            return rc;
        if (c->realm[0] &&
            (rc = vamo_p2p_stun_msg_add_string_attr(m, VAMO_P2P_STUN_ATTR_REALM, c->realm)))
            return rc;
        if (c->nonce[0] &&
            (rc = vamo_p2p_stun_msg_add_string_attr(m, VAMO_P2P_STUN_ATTR_NONCE, c->nonce)))
            return rc;
    }
    // Without both a name and a key the message goes out unsigned, as it does in a session that
    // has no credential callback.
    bool with_mi = integrity && c->username[0] && c->key_len > 0;
    // MESSAGE-INTEGRITY covers what stands before it, and FINGERPRINT covers both, so this order
    // is fixed and nothing may be added after them.
    if (with_mi && (rc = vamo_p2p_stun_msg_add_msgint_attr(m)))
        return rc;
    if (s->cfg.fingerprint && (rc = vamo_p2p_stun_msg_add_fingerprint_attr(m)))
        return rc;
    rc = vamo_p2p_stun_msg_encode(m, td->pkt, sizeof(td->pkt), with_mi ? c->key : nullptr,
                                  with_mi ? c->key_len : 0, &td->pkt_len);
    if (rc)
        return rc;
    uint16_t cls = VAMO_P2P_STUN_CLASS(m->type);
    if (cls == VAMO_P2P_STUN_INDICATION)
        return s->cfg.on_send_msg(s, td->token, td->pkt, td->pkt_len, &td->dest);
    if (cls != VAMO_P2P_STUN_REQUEST) {
        // Cached before the send, so a failed send still leaves the answer ready for when the peer
        // repeats its request.
        td->expire_ms = sess_now(s) + VAMO_P2P_STUN_RESPONSE_CACHE_MS;
        s->cached.push_back(td);
        return s->cfg.on_send_msg(s, td->token, td->pkt, td->pkt_len, &td->dest);
    }
    vamo_p2p_stun_tsx_cb cb = {tsx_on_complete, tsx_on_send};
    if ((rc = vamo_p2p_stun_tsx_create(s->cfg.rto_ms, &cb, &td->tsx)))
        return rc;
    // Must be set before the first send, as on_send runs inside vamo_p2p_stun_tsx_send_msg and
    // finds its record through this pointer.
    td->tsx->user_data = td;
    s->pending.push_back(td);
    // The owner may cancel the request from within the send callback, which frees td, so td is not
    // used after this call.
    vamo_p2p_stun_tsx_send_msg(td->tsx, true, td->pkt, td->pkt_len, sess_now(s));
    return 0;
}

int get_cred(vamo_p2p_stun_session *s, int received, int response, const char *user,
             size_t user_len, vamo_p2p_stun_cred *out)
{
    // Cleared first, so a missing callback yields an empty credential with key_len 0. received is
    // 1 when a message is being checked and 0 when one is being sent; response tells whether that
    // message is a response.
    memset(out, 0, sizeof(*out));
    if (!s->cred_cb.get_cred)
        return 0;  // no credentials: no MESSAGE-INTEGRITY
    return s->cred_cb.get_cred(s->cred_cb.owner, received, response, user, user_len, out);
}

// The first half of a response: the record with the request's transaction id and the
// credential for a response being sent. Without a credential nothing can be answered: 401.
int vamo_p2p_stun_session_create_response(vamo_p2p_stun_session *s, void *token,
                                          const vamo_p2p_stun_msg *req, int code,
                                          const char *reason, vamo_p2p_stun_tdata **out)
{
    vamo_p2p_stun_tdata *td = new_tdata(s, token);
    if (!td)
        return VAMO_P2P_ENOMEM;
    int rc = get_cred(s, 0, 1, nullptr, 0, &td->cred) ? 401 : 0;
    if (rc == 0)
        rc = vamo_p2p_stun_msg_create_response(req, code, reason, &td->msg);
    if (rc) {
        free_tdata(td);
        return rc;
    }
    // on_incoming_request looks up cached answers by this id.
    memcpy(td->tsx_id, td->msg->tsx_id, 12);
    *out = td;
    return 0;
}

int build_and_send_request(vamo_p2p_stun_session *s, void *token, vamo_p2p_stun_req_desc *desc,
                           bool retry)
{
    vamo_p2p_stun_tdata *td = new_tdata(s, token);
    if (!td)
        return VAMO_P2P_ENOMEM;
    td->desc = desc;
    td->retry = retry;
    // A zero id in the descriptor makes the message draw a new one. It is written back below, so
    // that the owner can cancel or resend the request by its id.
    int rc = vamo_p2p_stun_msg_create(desc->type, s->cfg.magic, desc->tsx_id, &td->msg);
    if (rc == 0) {
        memcpy(desc->tsx_id, td->msg->tsx_id, 12);
        memcpy(td->tsx_id, td->msg->tsx_id, 12);
        td->dest = desc->dest;
        // Asked for each request anew, which is how a resend after a challenge picks up the realm
        // and nonce that the owner has just stored.
        if (get_cred(s, 0, 0, nullptr, 0, &td->cred))
            rc = 401;
    }
    if (rc == 0)
        rc = copy_desc_attrs(td->msg, desc->attrs);
    if (rc == 0)
        rc = send_tdata(s, td, 0);
    if (rc) {
        P2P_LOGE("stun session send msg failed, ret = %d\n", rc);
        // The record is released here, so after an error no completion callback follows and the
        // descriptor is the caller's alone.
        remove_from(s->pending, td);
        free_tdata(td);
    }
    return rc;
}

vamo_p2p_stun_tdata *find_pending(vamo_p2p_stun_session *s, uint32_t magic, const uint8_t id[12])
{
    for (vamo_p2p_stun_tdata *td : s->pending)
        if (td->msg->magic == magic && memcmp(td->tsx_id, id, 12) == 0)
            return td;
    return nullptr;
}

bool text_differs(const char *stored, const uint8_t *v, size_t n)
{
    // The stored text is terminated, the attribute is not, so the lengths are compared before the
    // bytes.
    return strlen(stored) != n || memcmp(stored, v, n) != 0;
}

// A long-term challenge (401, or 438 for a stale nonce): store realm and nonce through the owner
// and resend once. A challenge to the resend goes to the owner: a server that keeps refusing
// the new credentials is not asked again.
bool handle_challenge(vamo_p2p_stun_tdata *td, int status, const vamo_p2p_stun_msg *resp)
{
    vamo_p2p_stun_session *s = td->sess;
    // True means that td was replaced by a new request and freed; with false the caller goes on to
    // report the status. Only a first try made with a long-term credential from a descriptor
    // qualifies.
    if ((status != 401 && status != 438) || td->cred.type != VAMO_P2P_STUN_CRED_LONG_TERM ||
        !resp || !td->desc || td->retry)
        return false;
    P2P_LOGD("vamo_p2p_stun_tsx_on_complete: handle challenge\n");
    const vamo_p2p_stun_attr *nonce = vamo_p2p_stun_msg_find_attr(resp, VAMO_P2P_STUN_ATTR_NONCE, 0);
    const vamo_p2p_stun_attr *realm = vamo_p2p_stun_msg_find_attr(resp, VAMO_P2P_STUN_ATTR_REALM, 0);
    if (nonce && realm) {
        const uint8_t *nv = vamo_p2p_stun_attr_value(resp, nonce);
        const uint8_t *rv = vamo_p2p_stun_attr_value(resp, realm);
        // If the server repeats the realm and nonce already used, they were not the problem, and
        // sending them again would bring the same refusal.
        if (text_differs(td->cred.nonce, nv, nonce->length) ||
            text_differs(td->cred.realm, rv, realm->length)) {
            if (s->cred_cb.on_nonce_changed)
                s->cred_cb.on_nonce_changed(s->cred_cb.owner, reinterpret_cast<const char *>(rv),
                                            realm->length, reinterpret_cast<const char *>(nv),
                                            nonce->length);
            // The resend is a new transaction with different content, so it needs a new id;
            // cleared bytes make the message creation draw one.
            memset(td->desc->tsx_id, 0, 12);
            if (build_and_send_request(s, td->token, td->desc, true) == 0) {
                // The old record goes away only once the new one is sent. If building fails, td is
                // still intact and the owner gets the original status.
                remove_from(s->pending, td);
                free_tdata(td);
                return true;
            }
        }
    }
    P2P_LOGD("vamo_p2p_stun_tsx_on_complete: handle challenge failed\n");
    return false;
}

void tsx_on_complete(vamo_p2p_stun_tsx *tsx, int status, const vamo_p2p_stun_msg *resp,
                     const vamo_p2p_sockaddr *src)
{
    auto *td = static_cast<vamo_p2p_stun_tdata *>(tsx->user_data);
    vamo_p2p_stun_session *s = td->sess;
    if (handle_challenge(td, status, resp))
        return;
    // Taken out before the callback, so an owner that cancels by id from inside cannot free the
    // same record a second time. The record itself lives until the callback has returned.
    remove_from(s->pending, td);
    if (s->cfg.on_request_complete)
        s->cfg.on_request_complete(s, td->token, td->desc, status, resp, src);
    free_tdata(td);
}

// Pending requests are dropped without a completion callback, so their descriptors remain for the
// owner to destroy.
void session_free(vamo_p2p_stun_session *s)
{
    for (vamo_p2p_stun_tdata *td : s->pending)
        free_tdata(td);
    for (vamo_p2p_stun_tdata *td : s->cached)
        free_tdata(td);
    s->pending.clear();
    s->cached.clear();
    if (s->timer) {
        // libuv finishes a close later, from the loop, so the handle is a separate allocation and
        // outlives the session. Its close callback does not touch s.
        uv_timer_stop(s->timer);
        uv_close(reinterpret_cast<uv_handle_t *>(s->timer),
                 [](uv_handle_t *h) { vamo_p2p_misc_release_uv_handle(h); });
    }
    delete s;
}

int on_incoming_response(vamo_p2p_stun_session *s, const vamo_p2p_stun_msg *msg,
                         const vamo_p2p_sockaddr *src)
{
    vamo_p2p_stun_tdata *td = find_pending(s, msg->magic, msg->tsx_id);
    // Usual for a late or repeated answer, whose request has completed or was cancelled.
    if (!td) {
        P2P_LOGW("on_incoming_response cant find tdata!\n");
        return VAMO_P2P_EINVAL;
    }
    int code = vamo_p2p_stun_msg_get_errcode(msg);
    // Checked only when the request had a key. A response that fails the check leaves the
    // transaction pending, so a proper answer can still arrive later.
    if (td->cred.key_len && needs_integrity(msg->type, code)) {
        vamo_p2p_stun_cred c;
        int rc = get_cred(s, 1, 1, nullptr, 0, &c) ? 401 : 0;
        if (rc == 0)
            rc = vamo_p2p_stun_msg_check_integrity(msg, c.key, c.key_len);
        zero_cred(&c);
        if (rc) {
            P2P_LOGE("on_incoming_response vamo_p2p_stun_authenticate_response status:%d!\n", rc);
            return rc;
        }
    }
    // May complete the request and free td, so td must not be used after this.
    return vamo_p2p_stun_tsx_on_rx_msg(td->tsx, msg, src);
}

int authenticate_req(vamo_p2p_stun_session *s, const vamo_p2p_stun_msg *msg)
{
    const vamo_p2p_stun_attr *u = vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_USERNAME, 0);
    if (!u) {
        P2P_LOGE("authenticate_req failed, no username\n");
        return 401;
    }
    // Longer names are refused before the owner is asked.
    if (u->length >= 64) {
        P2P_LOGE("authenticate_req failed, invalid username\n");
        return 401;
    }
    const char *uv = reinterpret_cast<const char *>(vamo_p2p_stun_attr_value(msg, u));
    vamo_p2p_stun_cred c;
    // With no credential callback this yields an empty credential. Its key_len of 0 makes the
    // integrity check return 401, so such a session accepts no requests.
    int rc = get_cred(s, 1, 0, uv, u->length, &c);
    if (rc) {
        P2P_LOGE("authenticate_req failed, get_cred = %d\n", rc);
        return 401;
    }
    if (msg->msgint_index < 0) {
        P2P_LOGE("no msg integrity\n");
        // A missing MESSAGE-INTEGRITY is a malformed request (400), while a wrong name or MAC is a
        // failed login (401). The code is returned to the caller and no answer is sent from here.
        rc = 400;
    } else if (strlen(c.username) != u->length || memcmp(c.username, uv, u->length) != 0) {
        rc = 401;
    } else {
        rc = vamo_p2p_stun_msg_check_integrity(msg, c.key, c.key_len);
    }
    zero_cred(&c);
    return rc;
}

int on_incoming_request(vamo_p2p_stun_session *s, void *token, const vamo_p2p_stun_msg *msg,
                        const vamo_p2p_sockaddr *src)
{
    for (vamo_p2p_stun_tdata *td : s->cached) {
        if (td->msg->magic == msg->magic && memcmp(td->tsx_id, msg->tsx_id, 12) == 0) {
            // A retransmitted request: the same answer again, without the owner.
            return s->cfg.on_send_msg(s, token, td->pkt, td->pkt_len, src);
        }
    }
    int rc = authenticate_req(s, msg);
    if (rc) {
        P2P_LOGE("authenticate_req ret = %d\n", rc);
        return rc;
    }
    if (!s->cfg.on_rx_request)
        return VAMO_P2P_ENOMEM;
    // The message is freed when the packet has been handled, so the owner either answers from
    // inside this callback or keeps its own copy of what it needs.
    s->cfg.on_rx_request(s, token, msg, src);
    return 0;
}

}  // namespace

int vamo_p2p_stun_cred_short_term(vamo_p2p_stun_cred *out, const char *username,
                                  const char *password)
{
    if (!out || !username || !password)
        return VAMO_P2P_EINVAL;
    memset(out, 0, sizeof(*out));
    out->type = VAMO_P2P_STUN_CRED_SHORT_TERM;
    size_t u = strlen(username), n = strlen(password);
    // The name needs room for its terminator, while the key is counted by key_len and may fill its
    // array, hence >= for one and > for the other.
    if (u >= sizeof(out->username) || n > sizeof(out->key))
        return VAMO_P2P_EINVAL;
    memcpy(out->username, username, u + 1);
    // For a short-term credential the password bytes are the HMAC key as they stand, without the
    // MD5 step of the long-term form.
    memcpy(out->key, password, n);
    out->key_len = uint32_t(n);
    return 0;
}

int vamo_p2p_stun_session_cfg_init(vamo_p2p_stun_session_cfg *cfg)
{
    if (!cfg)
        return VAMO_P2P_EINVAL;
    // Leaves the callbacks null. on_send_msg must be set before vamo_p2p_stun_session_create,
    // which refuses a configuration without it. Emptying software afterwards leaves SOFTWARE out
    // of the messages.
    memset(cfg, 0, sizeof(*cfg));
    cfg->rto_ms = VAMO_P2P_STUN_RTO_MIN_MS;
    cfg->magic = VAMO_P2P_STUN_MAGIC;
    snprintf(cfg->software, sizeof(cfg->software), "%s", k_default_software);
    return 0;
}

int vamo_p2p_stun_session_create(const vamo_p2p_stun_session_cfg *cfg, vamo_p2p_stun_session **out)
{
    if (!cfg || !out || !cfg->on_send_msg)
        return VAMO_P2P_EINVAL;
    auto *s = new (std::nothrow) vamo_p2p_stun_session();
    if (!s)
        return VAMO_P2P_ENOMEM;
    // The session works on its own copy, so the caller's structure may go away. Limits and
    // defaults are applied to the copy.
    s->cfg = *cfg;
    s->cfg.rto_ms = std::max(s->cfg.rto_ms, VAMO_P2P_STUN_RTO_MIN_MS);
    if (!s->cfg.now_ms)
        s->cfg.now_ms = board_now;
    // The field may come from a caller that filled it to the last byte, and it is later read as a
    // terminated string.
    s->cfg.software[sizeof(s->cfg.software) - 1] = 0;
    if (cfg->loop) {
        s->timer = static_cast<uv_timer_t *>(calloc(1, sizeof(uv_timer_t)));
        if (!s->timer || uv_timer_init(cfg->loop, s->timer) != 0) {
            free(s->timer);
            delete s;
            return VAMO_P2P_ENOMEM;
        }
        s->timer->data = s;
    }
    *out = s;
    return 0;
}

int vamo_p2p_stun_session_destroy(vamo_p2p_stun_session *s)
{
    if (!s)
        return VAMO_P2P_EINVAL;
    // Inside a callback the session is still in use further up the stack, so it is only marked
    // here and the outermost guard frees it. Until then, new sends and received packets are
    // refused.
    if (s->depth > 0) {
        s->destroy_pending = true;
        return 0;
    }
    session_free(s);
    return 0;
}

void vamo_p2p_stun_session_set_user_data(vamo_p2p_stun_session *s, void *data)
{
    if (s)
        s->user_data = data;
}

void *vamo_p2p_stun_session_get_user_data(vamo_p2p_stun_session *s)
{
    return s ? s->user_data : nullptr;
}

int vamo_p2p_stun_session_set_credential_cb(vamo_p2p_stun_session *s,
                                            const vamo_p2p_stun_cred_cb *cb)
{
    if (!s || !cb)
        return VAMO_P2P_EINVAL;
    s->cred_cb = *cb;
    return 0;
}

int vamo_p2p_stun_session_send_request(vamo_p2p_stun_session *s, void *token,
                                       vamo_p2p_stun_req_desc *desc)
{
    if (!s || !desc || s->destroy_pending)
        return VAMO_P2P_EINVAL;
    // Keeps the session alive through the send callback and arms the timer for the new request on
    // the way out.
    guard g(s);
    return build_and_send_request(s, token, desc, false);
}

int vamo_p2p_stun_session_send_indication(vamo_p2p_stun_session *s, void *token,
                                          const vamo_p2p_stun_req_desc *desc)
{
    if (!s || !desc || s->destroy_pending)
        return VAMO_P2P_EINVAL;
    guard g(s);
    vamo_p2p_stun_tdata *td = new_tdata(s, token);
    if (!td)
        return VAMO_P2P_ENOMEM;
    // Keeps the descriptor's method but replaces its class, so one made for a request can serve
    // here as well. The descriptor is not kept after the call.
    uint16_t type = uint16_t(VAMO_P2P_STUN_METHOD(desc->type) | VAMO_P2P_STUN_INDICATION);
    int rc = vamo_p2p_stun_msg_create(type, s->cfg.magic, nullptr, &td->msg);
    td->dest = desc->dest;
    if (rc == 0)
        rc = copy_desc_attrs(td->msg, desc->attrs);
    if (rc == 0)
        rc = send_tdata(s, td, 0);
    // send_tdata does not store an indication, so the record ends here whether or not the send
    // worked.
    free_tdata(td);
    return rc;
}

int vamo_p2p_stun_session_respond(vamo_p2p_stun_session *s, void *token,
                                  const vamo_p2p_stun_msg *req, const vamo_p2p_stun_msg *extra,
                                  int code, const char *reason, const vamo_p2p_sockaddr *dest)
{
    if (!s || !req || !dest || s->destroy_pending)
        return VAMO_P2P_EINVAL;
    guard g(s);
    vamo_p2p_stun_tdata *td = nullptr;
    // Code 0 builds a success response. The same code goes to send_tdata later, where it decides
    // whether the answer is signed.
    int rc = vamo_p2p_stun_session_create_response(s, token, req, code, reason, &td);
    if (rc)
        return rc;
    td->dest = *dest;
    // extra is a container like that of a request descriptor: its XOR addresses are masked anew
    // for the id of this answer.
    if (extra)
        rc = copy_desc_attrs(td->msg, extra);
    if (rc == 0)
        rc = send_tdata(s, td, code);
    // Once cached the record lives out its 3 s, even when the send itself failed.
    if (std::find(s->cached.begin(), s->cached.end(), td) == s->cached.end())
        free_tdata(td);
    return rc;
}

int vamo_p2p_stun_session_retransmit_request(vamo_p2p_stun_session *s, const uint8_t tsx_id[12])
{
    if (!s)
        return VAMO_P2P_EINVAL;
    guard g(s);
    vamo_p2p_stun_tdata *td = find_pending(s, s->cfg.magic, tsx_id);
    if (!td)
        return VAMO_P2P_EINVAL;
    // Sends the stored bytes again with the same id, so the peer sees a repeat and not a new
    // request.
    return vamo_p2p_stun_tsx_retransmit(td->tsx, sess_now(s));
}

int vamo_p2p_stun_session_cancel_request(vamo_p2p_stun_session *s, const uint8_t tsx_id[12])
{
    if (!s)
        return VAMO_P2P_EINVAL;
    vamo_p2p_stun_tdata *td = find_pending(s, s->cfg.magic, tsx_id);
    if (!td)
        return VAMO_P2P_EINVAL;
    // No completion callback is made, and the descriptor returns to its owner. A timer set for
    // this request may still fire; poll then finds nothing due and sets the next one.
    remove_from(s->pending, td);
    free_tdata(td);
    return 0;
}

int vamo_p2p_stun_session_on_rx_pkt(vamo_p2p_stun_session *s, void *token, const uint8_t *data,
                                    size_t len, unsigned options, const vamo_p2p_sockaddr *src)
{
    if (!s || !data || !src || s->destroy_pending)
        return VAMO_P2P_EINVAL;
    guard g(s);
    vamo_p2p_stun_msg *msg = nullptr;
    vamo_p2p_stun_msg *err = nullptr;
    int rc = vamo_p2p_stun_msg_decode(data, len, options, &msg, &err);
    if (rc) {
        // Decode made an answer for a malformed request. It is encoded without a key, as it
        // carries no MESSAGE-INTEGRITY; if it does not fit the buffer, nothing is sent.
        if (err) {
            uint8_t pkt[512];
            size_t n = 0;
            if (vamo_p2p_stun_msg_encode(err, pkt, sizeof(pkt), nullptr, 0, &n) == 0)
                s->cfg.on_send_msg(s, token, pkt, n, src);
            vamo_p2p_stun_msg_destroy(err);
        }
        return rc;
    }
    if (VAMO_P2P_STUN_IS_RESPONSE(msg->type)) {
        rc = on_incoming_response(s, msg, src);
    } else if (VAMO_P2P_STUN_IS_INDICATION(msg->type)) {
        if (s->cfg.on_rx_indication)
            s->cfg.on_rx_indication(s, token, msg, src);
    } else {
        rc = on_incoming_request(s, token, msg, src);
    }
    // Messages passed to the callbacks above end here, so owners must not keep pointers into them.
    vamo_p2p_stun_msg_destroy(msg);
    return rc;
}

uint64_t vamo_p2p_stun_session_poll(vamo_p2p_stun_session *s)
{
    if (!s || s->destroy_pending)
        return 0;
    guard g(s);
    // Read once for the whole run. A request due at 1000 and handled at 1300 is sent one time and
    // next waits from 1300; missed resends are not made up for.
    uint64_t now = sess_now(s);
    // One expiry at a time: a callback may add, cancel or free records.
    for (;;) {
        vamo_p2p_stun_tdata *due = nullptr;
        for (vamo_p2p_stun_tdata *td : s->cached)
            if (td->expire_ms <= now) {
                due = td;
                break;
            }
        if (due) {
            // Expired answers go first and without a callback. A request repeated after that
            // counts as new and reaches the owner.
            remove_from(s->cached, due);
            free_tdata(due);
            continue;
        }
        for (vamo_p2p_stun_tdata *td : s->pending)
            if (td->tsx && td->tsx->due_ms && td->tsx->due_ms <= now) {
                due = td;
                break;
            }
        // Checked again on each round, because the callback in the previous one may have asked for
        // the session to be destroyed.
        if (!due || s->destroy_pending)
            break;
        vamo_p2p_stun_tsx_on_timer(due->tsx, now);
    }
    // The absolute time of the next event, or 0 for none. It is computed before the guard ends,
    // and so before the session can be freed.
    return s->destroy_pending ? 0 : next_due(s);
}
