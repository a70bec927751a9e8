// STUN sessions on a manual clock: the retransmission schedule, the response cache, request
// authentication and the long-term challenge, with the sent datagrams captured in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_stun_session.h"

namespace {

struct sent_pkt {
    std::vector<uint8_t> bytes;
    uint64_t at;
};

struct completion {
    int status;
    int code;
    bool has_resp;
};

// One side: a session, its clock, its credentials and what it sent and got.
struct side {
    uint64_t now = 1000;
    vamo_p2p_stun_session *sess = nullptr;
    std::vector<sent_pkt> sent;
    std::vector<completion> done;
    int requests = 0;
    vamo_p2p_stun_cred cred{};
    bool answer = true;  // answer requests with success
    int respond_rc = -1;  // what the last answer's respond returned
    bool no_response_cred = false;  // get_cred refuses a response being sent
    std::vector<std::string> nonces;
    std::vector<vamo_p2p_stun_req_desc *> pending;  // sent, not completed

    explicit side(bool fingerprint = true, const char *software = nullptr)
    {
        vamo_p2p_stun_session_cfg cfg;
        vamo_p2p_stun_session_cfg_init(&cfg);
        cfg.now_ms = [](void *arg) { return static_cast<side *>(arg)->now; };
        cfg.clock_arg = this;
        cfg.fingerprint = fingerprint;
        if (software)
            snprintf(cfg.software, sizeof(cfg.software), "%s", software);
        cfg.on_send_msg = [](vamo_p2p_stun_session *s, void *, const uint8_t *d, size_t n,
                             const vamo_p2p_sockaddr *) {
            auto *me = static_cast<side *>(vamo_p2p_stun_session_get_user_data(s));
            me->sent.push_back({std::vector<uint8_t>(d, d + n), me->now});
            return 0;
        };
        cfg.on_rx_request = [](vamo_p2p_stun_session *s, void *tok, const vamo_p2p_stun_msg *m,
                               const vamo_p2p_sockaddr *src) {
            auto *me = static_cast<side *>(vamo_p2p_stun_session_get_user_data(s));
            me->requests++;
            if (me->answer)
                me->respond_rc = vamo_p2p_stun_session_respond(s, tok, m, nullptr, 0, nullptr, src);
        };
        cfg.on_request_complete = [](vamo_p2p_stun_session *s, void *, vamo_p2p_stun_req_desc *d,
                                     int status, const vamo_p2p_stun_msg *r,
                                     const vamo_p2p_sockaddr *) {
            auto *me = static_cast<side *>(vamo_p2p_stun_session_get_user_data(s));
            me->done.push_back({status, r ? vamo_p2p_stun_msg_get_errcode(r) : -1, r != nullptr});
            me->pending.erase(std::remove(me->pending.begin(), me->pending.end(), d), me->pending.end());
            vamo_p2p_stun_req_desc_destroy(d);
        };
        EXPECT_EQ(vamo_p2p_stun_session_create(&cfg, &sess), 0);
        vamo_p2p_stun_session_set_user_data(sess, this);
        vamo_p2p_stun_cred_cb cb{};
        cb.owner = this;
        cb.get_cred = [](void *owner, int received, int response, const char *, size_t,
                         vamo_p2p_stun_cred *out) {
            auto *me = static_cast<side *>(owner);
            if (me->no_response_cred && !received && response)
                return int(VAMO_P2P_EINVAL);
            *out = me->cred;
            return 0;
        };
        cb.on_nonce_changed = [](void *owner, const char *realm, size_t rl, const char *nonce,
                                 size_t nl) {
            auto *me = static_cast<side *>(owner);
            snprintf(me->cred.realm, sizeof(me->cred.realm), "%.*s", int(rl), realm);
            snprintf(me->cred.nonce, sizeof(me->cred.nonce), "%.*s", int(nl), nonce);
            me->nonces.emplace_back(nonce, nl);
        };
        vamo_p2p_stun_session_set_credential_cb(sess, &cb);
    }
    // The descriptions of requests never completed (cancelled, or pending at the end) stay ours.
    ~side()
    {
        vamo_p2p_stun_session_destroy(sess);
        for (vamo_p2p_stun_req_desc *d : pending)
            vamo_p2p_stun_req_desc_destroy(d);
    }

    void short_term(const char *user, const char *pwd)
    {
        memset(&cred, 0, sizeof(cred));
        cred.type = VAMO_P2P_STUN_CRED_SHORT_TERM;
        snprintf(cred.username, sizeof(cred.username), "%s", user);
        cred.key_len = uint32_t(strlen(pwd));
        memcpy(cred.key, pwd, cred.key_len);
    }
    int request(uint16_t type = VAMO_P2P_STUN_BINDING)
    {
        vamo_p2p_stun_req_desc *d = nullptr;
        vamo_p2p_sockaddr dest;
        vamo_p2p_sockaddr_parse(&dest, "127.0.0.1:3478");
        vamo_p2p_stun_req_desc_create(type, &dest, &d);
        int rc = vamo_p2p_stun_session_send_request(sess, nullptr, d);
        if (rc)
            vamo_p2p_stun_req_desc_destroy(d);
        else
            pending.push_back(d);
        return rc;
    }
    void advance_to(uint64_t t)
    {
        while (now < t) {
            uint64_t due = vamo_p2p_stun_session_poll(sess);
            now = (due && due <= t) ? due : t;
        }
        vamo_p2p_stun_session_poll(sess);
    }
    int feed(const std::vector<uint8_t> &pkt)
    {
        vamo_p2p_sockaddr src;
        vamo_p2p_sockaddr_parse(&src, "127.0.0.1:5000");
        return vamo_p2p_stun_session_on_rx_pkt(sess, nullptr, pkt.data(), pkt.size(), 0, &src);
    }
};

vamo_p2p_stun_msg *decode(const std::vector<uint8_t> &b)
{
    vamo_p2p_stun_msg *m = nullptr;
    EXPECT_EQ(vamo_p2p_stun_msg_decode(b.data(), b.size(), 0, &m, nullptr), 0);
    return m;
}

// Builds an error response to a request, optionally with realm and nonce.
std::vector<uint8_t> error_to(const std::vector<uint8_t> &req, int code, const char *realm,
                              const char *nonce)
{
    vamo_p2p_stun_msg *r = decode(req);
    vamo_p2p_stun_msg *e = nullptr;
    vamo_p2p_stun_msg_create_response(r, code, "x", &e);
    if (realm)
        vamo_p2p_stun_msg_add_string_attr(e, VAMO_P2P_STUN_ATTR_REALM, realm);
    if (nonce)
        vamo_p2p_stun_msg_add_string_attr(e, VAMO_P2P_STUN_ATTR_NONCE, nonce);
    uint8_t out[512];
    size_t n = 0;
    vamo_p2p_stun_msg_encode(e, out, sizeof(out), nullptr, 0, &n);
    vamo_p2p_stun_msg_destroy(r);
    vamo_p2p_stun_msg_destroy(e);
    return std::vector<uint8_t>(out, out + n);
}

bool has_attr(const std::vector<uint8_t> &pkt, uint16_t type)
{
    vamo_p2p_stun_msg *m = decode(pkt);
    bool found = vamo_p2p_stun_msg_find_attr(m, type, 0) != nullptr;
    vamo_p2p_stun_msg_destroy(m);
    return found;
}

}  // namespace

TEST(StunTransaction, UnansweredRequestFollowsTheScheduleAndTimesOut)
{
    side c;
    const uint64_t start = c.now;
    ASSERT_EQ(c.request(), 0);
    c.advance_to(start + 30000);
    const uint64_t expect[] = {0, 20, 60, 140, 300, 620, 1260, 2540, 5100, 10100, 15100, 20100};
    ASSERT_EQ(c.sent.size(), 12u);
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(c.sent[i].at - start, expect[i]) << "send " << i;
    ASSERT_EQ(c.done.size(), 1u);
    EXPECT_EQ(c.done[0].status, VAMO_P2P_ESTUNTIMEDOUT);

    // Completion happens exactly at 21700 ms, not a tick earlier.
    side d;
    d.request();
    d.advance_to(d.now + 21699);
    EXPECT_TRUE(d.done.empty());
    d.advance_to(d.now + 1);
    EXPECT_EQ(d.done.size(), 1u);
}

TEST(StunTransaction, ProvisionalErrorKeepsWaitingAndFinalOneCompletes)
{
    side c;
    c.request();
    EXPECT_EQ(c.feed(error_to(c.sent[0].bytes, 300, nullptr, nullptr)), 0);  // > 200: final
    ASSERT_EQ(c.done.size(), 1u);
    EXPECT_EQ(c.done[0].status, 300);

    // ERROR-CODE values of 200 and below cannot be built by the encoder (they are not error
    // classes), so write one by hand: class error, code 1xx.
    side d;
    d.request();
    std::vector<uint8_t> e = error_to(d.sent[0].bytes, 300, nullptr, nullptr);
    e[20 + 4 + 2] = 1;  // class 1 -> code 100
    e[20 + 4 + 3] = 80;
    // FINGERPRINT is absent (no flag set when encoding here), so the edit stays valid.
    EXPECT_EQ(d.feed(e), 0);
    EXPECT_TRUE(d.done.empty());
    d.advance_to(d.now + 100);
    EXPECT_GT(d.sent.size(), 1u);  // still retransmitting

    // An error response without ERROR-CODE has no code to report: taken as 0 it would read as a
    // success. It is let pass like a provisional one, and the request times out if nothing else
    // comes.
    side f;
    f.request();
    vamo_p2p_stun_msg *req = decode(f.sent[0].bytes);
    vamo_p2p_stun_msg *bare = nullptr;
    ASSERT_EQ(vamo_p2p_stun_msg_create(VAMO_P2P_STUN_BINDING | VAMO_P2P_STUN_ERROR, req->magic,
                                       req->tsx_id, &bare),
              0);
    uint8_t out[64];
    size_t n = 0;
    ASSERT_EQ(vamo_p2p_stun_msg_encode(bare, out, sizeof(out), nullptr, 0, &n), 0);
    EXPECT_EQ(f.feed(std::vector<uint8_t>(out, out + n)), 0);
    EXPECT_TRUE(f.done.empty());
    f.advance_to(f.now + 30000);
    ASSERT_EQ(f.done.size(), 1u);
    EXPECT_EQ(f.done[0].status, VAMO_P2P_ESTUNTIMEDOUT);
    vamo_p2p_stun_msg_destroy(bare);
    vamo_p2p_stun_msg_destroy(req);
}

TEST(StunSession, UnknownTransactionIsDropped)
{
    side c;
    c.request();
    std::vector<uint8_t> e = error_to(c.sent[0].bytes, 500, nullptr, nullptr);
    e[19] ^= 1;  // another transaction id
    EXPECT_EQ(c.feed(e), VAMO_P2P_EINVAL);
    EXPECT_TRUE(c.done.empty());
}

TEST(StunSession, DuplicateRequestGetsTheCachedAnswerFor3Seconds)
{
    side client, server;
    client.short_term("a:b", "secret-pass");
    server.short_term("a:b", "secret-pass");
    client.request();
    ASSERT_EQ(server.feed(client.sent[0].bytes), 0);
    EXPECT_EQ(server.requests, 1);
    ASSERT_EQ(server.sent.size(), 1u);
    server.advance_to(server.now + 2999);
    ASSERT_EQ(server.feed(client.sent[0].bytes), 0);
    EXPECT_EQ(server.requests, 1);
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[1].bytes, server.sent[0].bytes);
    server.advance_to(server.now + 1);
    ASSERT_EQ(server.feed(client.sent[0].bytes), 0);
    EXPECT_EQ(server.requests, 2);

    // The response is authenticated by the client and completes the request.
    ASSERT_EQ(client.feed(server.sent[0].bytes), 0);
    ASSERT_EQ(client.done.size(), 1u);
    EXPECT_EQ(client.done[0].status, 0);
}

TEST(StunSession, RequestAuthenticationRefusals)
{
    struct row {
        const char *name;
        const char *sender_user;
        const char *sender_pwd;
        int status;
    };
    const row rows[] = {
        {"username shorter by one byte", "a:", "pw", 401},
        {"username longer by one byte", "a:bc", "pw", 401},
        {"wrong key", "a:b", "px", 401},
        {"no username at all", "", "pw", 401},
        {"matching", "a:b", "pw", 0},
    };
    for (const row &r : rows) {
        side client, server;
        client.short_term(r.sender_user, r.sender_pwd);
        server.short_term("a:b", "pw");
        client.request();
        EXPECT_EQ(server.feed(client.sent[0].bytes), r.status) << r.name;
        EXPECT_EQ(server.requests, r.status == 0 ? 1 : 0) << r.name;
    }
    // A response with a wrong MESSAGE-INTEGRITY is dropped and the request keeps going.
    side client, server;
    client.short_term("a:b", "pw");
    server.short_term("a:b", "other");
    client.request();
    server.cred = client.cred;
    server.feed(client.sent[0].bytes);
    client.cred.key[0] ^= 1;
    EXPECT_EQ(client.feed(server.sent[0].bytes), 401);
    EXPECT_TRUE(client.done.empty());
}

// A response needs the owner's credential: without one the request is not answered at all (no
// unsigned 401 in its place) and the owner learns 401.
TEST(StunSession, ResponseWithoutACredentialIsNotSent)
{
    side client, server;
    client.short_term("a:b", "pw");
    server.short_term("a:b", "pw");
    server.no_response_cred = true;
    client.request();
    EXPECT_EQ(server.feed(client.sent[0].bytes), 0);
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(server.respond_rc, 401);
    EXPECT_TRUE(server.sent.empty());
    // Nothing was cached either: the retransmission reaches the owner again.
    EXPECT_EQ(server.feed(client.sent[0].bytes), 0);
    EXPECT_EQ(server.requests, 2);
    EXPECT_TRUE(server.sent.empty());
}

TEST(StunSession, LongTermChallengeIsAnsweredOnce)
{
    side c;
    c.cred.type = VAMO_P2P_STUN_CRED_LONG_TERM;
    snprintf(c.cred.username, sizeof(c.cred.username), "user");
    c.cred.key_len = 16;
    memset(c.cred.key, 7, 16);
    // Before the challenge no realm is known: the owner answers without username (as TURN does).
    vamo_p2p_stun_cred saved = c.cred;
    c.cred.username[0] = 0;
    c.cred.key_len = 0;
    c.request(VAMO_P2P_STUN_ALLOCATE);
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_FALSE(has_attr(c.sent[0].bytes, VAMO_P2P_STUN_ATTR_USERNAME));
    uint8_t first_id[12];
    memcpy(first_id, c.sent[0].bytes.data() + 8, 12);
    c.cred = saved;
    ASSERT_EQ(c.feed(error_to(c.sent[0].bytes, 401, "r", "n1")), 0);
    EXPECT_TRUE(c.done.empty());
    ASSERT_EQ(c.nonces.size(), 1u);
    ASSERT_EQ(c.sent.size(), 2u);
    EXPECT_NE(0, memcmp(first_id, c.sent[1].bytes.data() + 8, 12));  // a new transaction id
    for (uint16_t t : {VAMO_P2P_STUN_ATTR_USERNAME, VAMO_P2P_STUN_ATTR_REALM,
                       VAMO_P2P_STUN_ATTR_NONCE, VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY,
                       VAMO_P2P_STUN_ATTR_FINGERPRINT})
        EXPECT_TRUE(has_attr(c.sent[1].bytes, t)) << t;
    // A second 401, even with a new nonce, goes to the owner.
    ASSERT_EQ(c.feed(error_to(c.sent[1].bytes, 401, "r", "n2")), 0);
    ASSERT_EQ(c.done.size(), 1u);
    EXPECT_EQ(c.done[0].status, 401);
    EXPECT_EQ(c.sent.size(), 2u);
}

// A stale nonce (438) answers the challenged resend with a new nonce: the request was resent
// once already, so the 438 goes to the owner and nothing more is sent.
TEST(StunSession, StaleNonceAfterTheChallengeGoesToTheOwner)
{
    side c;
    c.cred.type = VAMO_P2P_STUN_CRED_LONG_TERM;
    snprintf(c.cred.username, sizeof(c.cred.username), "user");
    c.cred.key_len = 16;
    memset(c.cred.key, 7, 16);
    c.request(VAMO_P2P_STUN_ALLOCATE);
    ASSERT_EQ(c.feed(error_to(c.sent[0].bytes, 401, "r", "n1")), 0);
    ASSERT_EQ(c.sent.size(), 2u);
    ASSERT_EQ(c.feed(error_to(c.sent[1].bytes, 438, "r", "n2")), 0);
    ASSERT_EQ(c.done.size(), 1u);
    EXPECT_EQ(c.done[0].status, 438);
    EXPECT_EQ(c.sent.size(), 2u);
    EXPECT_EQ(c.nonces, (std::vector<std::string>{"n1"}));
}

TEST(StunSession, SoftwareAndFingerprintFollowTheConfig)
{
    struct row {
        bool fingerprint;
        const char *software;
        bool want_sw;
    };
    const row rows[] = {{true, nullptr, true}, {false, "", false}, {true, "", false}};
    for (const row &r : rows) {
        side c(r.fingerprint, r.software);
        c.request();
        EXPECT_EQ(has_attr(c.sent[0].bytes, VAMO_P2P_STUN_ATTR_SOFTWARE), r.want_sw);
        EXPECT_EQ(has_attr(c.sent[0].bytes, VAMO_P2P_STUN_ATTR_FINGERPRINT), r.fingerprint);
    }
}

TEST(StunSession, CancelledRequestIsNeitherSentAgainNorCompleted)
{
    side c;
    c.request();
    uint8_t id[12];
    memcpy(id, c.sent[0].bytes.data() + 8, 12);
    EXPECT_EQ(vamo_p2p_stun_session_cancel_request(c.sess, id), 0);
    EXPECT_EQ(vamo_p2p_stun_session_cancel_request(c.sess, id), VAMO_P2P_EINVAL);
    c.advance_to(c.now + 30000);
    EXPECT_EQ(c.sent.size(), 1u);
    EXPECT_TRUE(c.done.empty());
}
