// The STUN binding socket against a scripted server on loopback: mapped-address forms, repeated
// answers, peer requests passed up, address-family rules and destruction during resolution. The
// TURN socket against a scripted relay server: what it hands back when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "peer_process.h"
#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_stun_sock.h"
#include "vamo_p2p/vamo_turn_sock.h"

namespace {

// A UDP socket on 127.0.0.1 that the test answers from.
struct script_server {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    script_server()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~script_server() { close(fd); }
    bool recv(std::vector<uint8_t> *pkt, vamo_p2p_sockaddr *from)
    {
        uint8_t buf[2048];
        sockaddr_storage ss;
        socklen_t len = sizeof(ss);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&ss), &len);
        if (n <= 0)
            return false;
        pkt->assign(buf, buf + n);
        vamo_p2p_sockaddr_from_sys(from, reinterpret_cast<sockaddr *>(&ss));
        return true;
    }
    void send(const vamo_p2p_stun_msg *m, const vamo_p2p_sockaddr &to, const uint8_t *key = nullptr,
              size_t key_len = 0)
    {
        uint8_t out[512];
        size_t n = 0;
        vamo_p2p_stun_msg_encode(m, out, sizeof(out), key, key_len, &n);
        sendto(fd, out, n, 0, &to.addr.sa, vamo_p2p_sockaddr_len(&to));
    }
};

struct sock_events {
    std::vector<int> status;
    std::vector<std::vector<uint8_t>> data;
};

class StunSockTest : public ::testing::Test {
protected:
    void SetUp() override { uv_loop_init(&loop_); }
    void TearDown() override
    {
        if (sock_)
            vamo_p2p_stun_sock_destroy(sock_);
        peer::drain(&loop_);
        uv_loop_close(&loop_);
    }
    int create(int family, const char *bind, const char *server, uint16_t port)
    {
        stun_sock_cfg cfg;
        vamo_p2p_stun_sock_cfg_init(&cfg);
        cfg.loop = &loop_;
        vamo_p2p_sockaddr_init(&cfg.bind_addr, family, bind, 0);
        snprintf(cfg.server, sizeof(cfg.server), "%s", server);
        cfg.port = port;
        cfg.on_status = [](stun_sock_t *s, int st) {
            static_cast<sock_events *>(vamo_p2p_stun_sock_get_user_data(s))->status.push_back(st);
        };
        cfg.on_rx_data = [](stun_sock_t *s, const uint8_t *d, size_t n, const vamo_p2p_sockaddr *) {
            static_cast<sock_events *>(vamo_p2p_stun_sock_get_user_data(s))
                ->data.emplace_back(d, d + n);
        };
        // User data is set right after creation; the first answer cannot arrive before.
        int rc = vamo_p2p_stun_sock_create(&cfg, &sock_);
        if (sock_)
            vamo_p2p_stun_sock_set_user_data(sock_, &ev_);
        return rc;
    }
    // Waits for the Binding request and returns it decoded.
    vamo_p2p_stun_msg *take_request(vamo_p2p_sockaddr *from)
    {
        std::vector<uint8_t> pkt;
        if (!peer::run_until(&loop_, [&] { return server_.recv(&pkt, from); }))
            return nullptr;
        vamo_p2p_stun_msg *m = nullptr;
        vamo_p2p_stun_msg_decode(pkt.data(), pkt.size(), 0, &m, nullptr);
        return m;
    }

    uv_loop_t loop_;
    script_server server_;
    stun_sock_t *sock_ = nullptr;
    sock_events ev_;
};

}  // namespace

TEST_F(StunSockTest, MappedAddressOnlyAnswerAndRepeatedAnswer)
{
    ASSERT_EQ(create(AF_INET, "127.0.0.1", "127.0.0.1", server_.port), 0);
    vamo_p2p_sockaddr from;
    vamo_p2p_stun_msg *req = take_request(&from);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->type, VAMO_P2P_STUN_BINDING);
    vamo_p2p_stun_msg *resp = nullptr;
    ASSERT_EQ(vamo_p2p_stun_msg_create_response(req, 0, nullptr, &resp), 0);
    vamo_p2p_sockaddr mapped;
    vamo_p2p_sockaddr_parse(&mapped, "198.51.100.7:4242");
    vamo_p2p_stun_msg_add_addr_attr(resp, VAMO_P2P_STUN_ATTR_MAPPED_ADDR, false, &mapped);
    server_.send(resp, from);
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return !ev_.status.empty(); }));
    EXPECT_EQ(ev_.status[0], 0);
    vamo_p2p_sockaddr got, local;
    ASSERT_EQ(vamo_p2p_stun_sock_get_info(sock_, &got, &local), 0);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&got, &mapped), 0);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&local, &from), 0);  // bound to one address: that one

    // The same answer again: its transaction is over, so it is dropped without a second status.
    server_.send(resp, from);
    peer::run_until(&loop_, [] { return false; }, 200);
    EXPECT_EQ(ev_.status.size(), 1u);
    vamo_p2p_stun_msg_destroy(resp);
    vamo_p2p_stun_msg_destroy(req);
}

TEST_F(StunSockTest, PeerRequestsAndOtherDatagramsGoUp)
{
    ASSERT_EQ(create(AF_INET, "127.0.0.1", "127.0.0.1", server_.port), 0);
    vamo_p2p_sockaddr from;
    vamo_p2p_stun_msg *req = take_request(&from);
    ASSERT_NE(req, nullptr);
    // A connectivity check from a peer, and plain data.
    vamo_p2p_stun_msg *check = nullptr;
    vamo_p2p_stun_msg_create(VAMO_P2P_STUN_BINDING, VAMO_P2P_STUN_MAGIC, nullptr, &check);
    vamo_p2p_stun_msg_add_uint_attr(check, VAMO_P2P_STUN_ATTR_PRIORITY, 1);
    server_.send(check, from);
    sendto(server_.fd, "media", 5, 0, &from.addr.sa, vamo_p2p_sockaddr_len(&from));
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return ev_.data.size() == 2; }));
    EXPECT_EQ(ev_.data[0].size(), 28u);
    EXPECT_EQ(std::string(ev_.data[1].begin(), ev_.data[1].end()), "media");
    EXPECT_TRUE(ev_.status.empty());

    // An IPv6 destination on an IPv4 socket is refused.
    vamo_p2p_sockaddr v6;
    vamo_p2p_sockaddr_parse(&v6, "[::1]:9");
    uint8_t byte = 0;
    EXPECT_EQ(vamo_p2p_stun_sock_send_to(sock_, &byte, 1, &v6), VAMO_P2P_EINVAL);
    vamo_p2p_stun_msg_destroy(check);
    vamo_p2p_stun_msg_destroy(req);
}

TEST_F(StunSockTest, DestroyWhileResolvingIsQuiet)
{
    // An IPv6 socket resolves the server name first; "localhost" comes from the hosts file.
    ASSERT_EQ(create(AF_INET6, "::1", "localhost", 9), 0);
    vamo_p2p_stun_sock_destroy(sock_);
    sock_ = nullptr;
    peer::run_until(&loop_, [] { return false; }, 200);
    EXPECT_TRUE(ev_.status.empty());
}

namespace {

bool signed_msg(const vamo_p2p_stun_msg *m)
{
    return vamo_p2p_stun_msg_find_attr(m, VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY, 0) != nullptr;
}

class TurnSockTest : public StunSockTest {
protected:
    void SetUp() override
    {
        StunSockTest::SetUp();
        vamo_p2p_stun_long_term_key("u", "r", "p", key_);
    }
    turn_sock_t *create_turn()
    {
        turn_sock_cfg cfg;
        vamo_p2p_turn_sock_cfg_init(&cfg);
        cfg.loop = &loop_;
        vamo_p2p_sockaddr_init(&cfg.bind_addr, AF_INET, "127.0.0.1", 0);
        snprintf(cfg.server, sizeof(cfg.server), "127.0.0.1");
        cfg.port = server_.port;
        snprintf(cfg.username, sizeof(cfg.username), "u");
        snprintf(cfg.password, sizeof(cfg.password), "p");
        cfg.on_status = [](turn_sock_t *s, int st, int allocated) {
            static_cast<TurnSockTest *>(vamo_p2p_turn_sock_get_user_data(s))->status_.emplace_back(st, allocated);
        };
        turn_sock_t *sock = nullptr;
        if (vamo_p2p_turn_sock_create(&cfg, &sock) == 0)
            vamo_p2p_turn_sock_set_user_data(sock, this);
        return sock;
    }
    // The next request of the method, signed or not (retransmissions of others are skipped).
    vamo_p2p_stun_msg *take(uint16_t method, bool is_signed, vamo_p2p_sockaddr *from)
    {
        vamo_p2p_stun_msg *m = nullptr;
        peer::run_until(&loop_, [&] {
            std::vector<uint8_t> pkt;
            if (!server_.recv(&pkt, from))
                return false;
            vamo_p2p_stun_msg_destroy(m);
            m = nullptr;
            vamo_p2p_stun_msg_decode(pkt.data(), pkt.size(), 0, &m, nullptr);
            return m && m->type == method && signed_msg(m) == is_signed;
        });
        if (m && (m->type != method || signed_msg(m) != is_signed)) {
            vamo_p2p_stun_msg_destroy(m);
            m = nullptr;
        }
        return m;
    }
    // Answers a request and frees it: 401 with realm and nonce, or the code given, signed with
    // the key once the client signs; an Allocate success carries the relayed address.
    void answer(vamo_p2p_stun_msg *req, int code, const vamo_p2p_sockaddr &to)
    {
        vamo_p2p_stun_msg *resp = nullptr;
        vamo_p2p_stun_msg_create_response(req, code, code ? "refused" : nullptr, &resp);
        if (code == 401) {
            vamo_p2p_stun_msg_add_string_attr(resp, VAMO_P2P_STUN_ATTR_REALM, "r");
            vamo_p2p_stun_msg_add_string_attr(resp, VAMO_P2P_STUN_ATTR_NONCE, "n1");
        }
        if (code == 0 && req->type == VAMO_P2P_STUN_ALLOCATE) {
            vamo_p2p_sockaddr relayed;
            vamo_p2p_sockaddr_parse(&relayed, "127.0.0.1:50000");
            vamo_p2p_stun_msg_add_addr_attr(resp, VAMO_P2P_STUN_ATTR_XOR_RELAYED_ADDR, true, &relayed);
        }
        bool sign = signed_msg(req);
        if (sign)
            vamo_p2p_stun_msg_add_msgint_attr(resp);
        server_.send(resp, to, sign ? key_ : nullptr, sign ? sizeof(key_) : 0);
        vamo_p2p_stun_msg_destroy(resp);
        vamo_p2p_stun_msg_destroy(req);
    }
    // Transactions of signed Refresh requests with LIFETIME 0 among what the server got.
    size_t deallocations()
    {
        std::vector<std::string> ids;
        std::vector<uint8_t> pkt;
        vamo_p2p_sockaddr from;
        while (server_.recv(&pkt, &from)) {
            vamo_p2p_stun_msg *m = nullptr;
            vamo_p2p_stun_msg_decode(pkt.data(), pkt.size(), 0, &m, nullptr);
            const vamo_p2p_stun_attr *a =
                m ? vamo_p2p_stun_msg_find_attr(m, VAMO_P2P_STUN_ATTR_LIFETIME, 0) : nullptr;
            uint32_t lifetime = 1;
            if (a && m->type == VAMO_P2P_STUN_REFRESH && signed_msg(m) &&
                vamo_p2p_stun_attr_get_uint(m, a, &lifetime) == 0 && lifetime == 0) {
                std::string id(reinterpret_cast<const char *>(m->tsx_id), 12);
                if (std::find(ids.begin(), ids.end(), id) == ids.end())
                    ids.push_back(id);
            }
            vamo_p2p_stun_msg_destroy(m);
        }
        return ids.size();
    }

    uint8_t key_[16];
    std::vector<std::pair<int, int>> status_;
};

}  // namespace

// Going away, the socket hands back whatever the server may hold, once: a signed Refresh with
// LIFETIME 0 whether its authenticated Allocate is still on the way, the allocation stands, or
// a refused CreatePermission failed the socket. A release sends it at once; destroying after
// that sends no second one.
TEST_F(TurnSockTest, AllocationIsHandedBackOnceWhateverItsState)
{
    enum stage { ALLOCATE_ON_ITS_WAY, ALLOCATED, PERMISSION_REFUSED };
    struct row {
        const char *name;
        stage at;
        bool release_first;
        std::vector<std::pair<int, int>> status;
    } rows[] = {
        {"authenticated Allocate on its way", ALLOCATE_ON_ITS_WAY, false, {}},
        {"released while the Allocate is on its way", ALLOCATE_ON_ITS_WAY, true, {}},
        {"allocated", ALLOCATED, false, {{0, 1}}},
        {"CreatePermission refused", PERMISSION_REFUSED, false, {{0, 1}, {int(VAMO_P2P_ENOMEM), 0}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        status_.clear();
        turn_sock_t *sock = create_turn();
        ASSERT_NE(sock, nullptr);
        vamo_p2p_sockaddr client;
        vamo_p2p_stun_msg *req = take(VAMO_P2P_STUN_ALLOCATE, false, &client);
        ASSERT_NE(req, nullptr);
        answer(req, 401, client);
        req = take(VAMO_P2P_STUN_ALLOCATE, true, &client);
        ASSERT_NE(req, nullptr);
        if (r.at == ALLOCATE_ON_ITS_WAY) {
            vamo_p2p_stun_msg_destroy(req);
        } else {
            answer(req, 0, client);
            ASSERT_TRUE(peer::run_until(&loop_, [&] { return !status_.empty(); }));
        }
        if (r.at == PERMISSION_REFUSED) {
            vamo_p2p_sockaddr peer_addr;
            vamo_p2p_sockaddr_parse(&peer_addr, "127.0.0.1:9");
            ASSERT_EQ(vamo_p2p_turn_sock_set_permission(sock, 1, &peer_addr), 0);
            req = take(VAMO_P2P_STUN_CREATE_PERM, true, &client);
            ASSERT_NE(req, nullptr);
            answer(req, 403, client);
            ASSERT_TRUE(peer::run_until(&loop_, [&] { return status_.size() == 2; }));
        }
        if (r.release_first) {
            ASSERT_EQ(vamo_p2p_turn_sock_release(sock), 0);
            peer::run_until(&loop_, [] { return false; }, 50);
        }
        vamo_p2p_turn_sock_destroy(sock);
        peer::drain(&loop_);
        EXPECT_EQ(deallocations(), 1u);
        EXPECT_EQ(status_, r.status);
    }
}

// Nothing to set up on is a set-up failure (1001); only a missing out pointer is an argument
// error (1004).
TEST(TurnSock, CreateRefusals)
{
    turn_sock_cfg cfg;
    vamo_p2p_turn_sock_cfg_init(&cfg);  // no loop
    turn_sock_t *sock = nullptr;
    EXPECT_EQ(vamo_p2p_turn_sock_create(&cfg, nullptr), VAMO_P2P_EINVAL);
    EXPECT_EQ(vamo_p2p_turn_sock_create(&cfg, &sock), VAMO_P2P_ENOMEM);
    EXPECT_EQ(vamo_p2p_turn_sock_create(nullptr, &sock), VAMO_P2P_ENOMEM);
    EXPECT_EQ(sock, nullptr);
}
