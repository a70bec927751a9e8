// The binding socket and the TURN socket against a real coturn started on a free loopback port.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "peer_process.h"
#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_stun_sock.h"
#include "vamo_p2p/vamo_turn_sock.h"

namespace {

// Peers the server refuses (TEST-NET-2: never reached, only named in a permission request).
const char *k_denied_range = "198.51.100.0-198.51.100.255";

struct turn_events {
    std::vector<std::pair<int, int>> status;
    std::vector<std::pair<std::string, vamo_p2p_sockaddr>> data;
};

struct turn_fixture_cb {
    static void on_status(turn_sock_t *s, int status, int allocated)
    {
        static_cast<turn_events *>(vamo_p2p_turn_sock_get_user_data(s))
            ->status.emplace_back(status, allocated);
    }
    static void on_rx(turn_sock_t *s, const uint8_t *d, size_t n, const vamo_p2p_sockaddr *peer)
    {
        static_cast<turn_events *>(vamo_p2p_turn_sock_get_user_data(s))
            ->data.emplace_back(std::string(reinterpret_cast<const char *>(d), n), *peer);
    }
};

class CoturnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("p2p-coturn-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        port_ = peer::free_port();
        ASSERT_NE(port_, 0);
        log_ = (dir_ / "turn.log").string();  // where coturn_args sends the server's log
        server_ = std::make_unique<peer::process>(
            peer::coturn_args(dir_.string(), {"--listening-ip", "127.0.0.1", "--listening-port",
                                              std::to_string(port_), "--allow-loopback-peers",
                                              "--simple-log", "--verbose", "--denied-peer-ip",
                                              k_denied_range}),
            (dir_ / "stdout.txt").string());
        ASSERT_TRUE(server_->running()) << "turnserver could not be started";
        uv_loop_init(&loop_);
    }
    void TearDown() override
    {
        peer::drain(&loop_);
        uv_loop_close(&loop_);
        server_.reset();
        std::error_code ec;
        if (!getenv("P2P_KEEP_PEER_FILES"))  // kept for a look at the server's log
            std::filesystem::remove_all(dir_, ec);
    }
    void fill(turn_sock_cfg *cfg, const char *password)
    {
        vamo_p2p_turn_sock_cfg_init(cfg);
        cfg->loop = &loop_;
        vamo_p2p_sockaddr_init(&cfg->bind_addr, AF_INET, "127.0.0.1", 0);
        snprintf(cfg->server, sizeof(cfg->server), "127.0.0.1");
        cfg->port = port_;
        snprintf(cfg->username, sizeof(cfg->username), "u");
        snprintf(cfg->password, sizeof(cfg->password), "%s", password);
    }
    std::string log_text() { return peer::read_text(log_); }
    // A TURN socket reporting to ev, once the server allocated its relay; none when it did not.
    turn_sock_t *allocated(turn_sock_cfg *cfg, turn_events *ev)
    {
        cfg->on_status = turn_fixture_cb::on_status;
        cfg->on_rx_data = turn_fixture_cb::on_rx;
        turn_sock_t *sock = nullptr;
        if (vamo_p2p_turn_sock_create(cfg, &sock) != 0)
            return nullptr;
        vamo_p2p_turn_sock_set_user_data(sock, ev);
        if (!peer::run_until(&loop_, [&] { return !ev->status.empty(); }) ||
            ev->status[0] != std::make_pair(0, 1)) {
            vamo_p2p_turn_sock_destroy(sock);
            return nullptr;
        }
        return sock;
    }
    // The server logged the end of the allocation (a Refresh with LIFETIME 0).
    bool deallocated()
    {
        return peer::run_until(&loop_, [&] {
            return log_text().find("refreshed, realm=<r>, username=<u>, lifetime=0") != std::string::npos;
        });
    }

    std::filesystem::path dir_;
    uint16_t port_ = 0;
    std::string log_;
    std::unique_ptr<peer::process> server_;
    uv_loop_t loop_;
};

// A plain UDP socket standing for the remote peer, on 127.0.0.1 or another loopback address.
struct udp_peer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    vamo_p2p_sockaddr addr{};
    explicit udp_peer(uint32_t host = INADDR_LOOPBACK)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(host);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        vamo_p2p_sockaddr_from_sys(&addr, reinterpret_cast<sockaddr *>(&a));
        timeval tv{0, 20000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~udp_peer() { close(fd); }
    bool recv(std::string *out, vamo_p2p_sockaddr *from)
    {
        char buf[2048];
        sockaddr_storage ss;
        socklen_t len = sizeof(ss);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&ss), &len);
        if (n < 0)
            return false;
        out->assign(buf, size_t(n));
        vamo_p2p_sockaddr_from_sys(from, reinterpret_cast<sockaddr *>(&ss));
        return true;
    }
    void send_to(const std::string &text, const vamo_p2p_sockaddr &to)
    {
        sendto(fd, text.data(), text.size(), 0, &to.addr.sa, vamo_p2p_sockaddr_len(&to));
    }
};

}  // namespace

TEST_F(CoturnTest, BindingLearnsTheReflexiveAddress)
{
    stun_sock_cfg cfg;
    vamo_p2p_stun_sock_cfg_init(&cfg);
    cfg.loop = &loop_;
    vamo_p2p_sockaddr_init(&cfg.bind_addr, AF_INET, "127.0.0.1", 0);
    snprintf(cfg.server, sizeof(cfg.server), "127.0.0.1");
    cfg.port = port_;
    static std::vector<int> statuses;
    statuses.clear();
    cfg.on_status = [](stun_sock_t *, int st) { statuses.push_back(st); };
    stun_sock_t *sock = nullptr;
    ASSERT_EQ(vamo_p2p_stun_sock_create(&cfg, &sock), 0);
    ASSERT_TRUE(peer::run_until(&loop_, [] { return !statuses.empty(); }));
    EXPECT_EQ(statuses[0], 0);
    vamo_p2p_sockaddr mapped, local;
    ASSERT_EQ(vamo_p2p_stun_sock_get_info(sock, &mapped, &local), 0);
    // On loopback the reflexive address is the socket's own.
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&mapped, &local), 0);
    EXPECT_EQ(local.family, AF_INET);
    EXPECT_NE(vamo_p2p_sockaddr_get_port(&mapped), 0);
    vamo_p2p_stun_sock_destroy(sock);
}

TEST_F(CoturnTest, AllocateRelayRefreshAndDeallocate)
{
    turn_sock_cfg cfg;
    fill(&cfg, "p");
    cfg.refresh_ms = 400;  // a refresh goes out well within the test
    cfg.on_status = turn_fixture_cb::on_status;
    cfg.on_rx_data = turn_fixture_cb::on_rx;
    turn_events ev;
    turn_sock_t *sock = nullptr;
    ASSERT_EQ(vamo_p2p_turn_sock_create(&cfg, &sock), 0);
    vamo_p2p_turn_sock_set_user_data(sock, &ev);
    vamo_p2p_sockaddr relayed;
    EXPECT_EQ(vamo_p2p_turn_sock_get_relayed_addr(sock, &relayed), VAMO_P2P_ENOMEM);
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return !ev.status.empty(); }));
    ASSERT_EQ(ev.status[0], std::make_pair(0, 1));
    ASSERT_EQ(vamo_p2p_turn_sock_get_relayed_addr(sock, &relayed), 0);
    EXPECT_NE(vamo_p2p_sockaddr_get_port(&relayed), 0);

    // Permission, then data both ways through the relay.
    udp_peer p;
    ASSERT_EQ(vamo_p2p_turn_sock_set_permission(sock, 1, &p.addr), 0);
    // Data sent before the server installed the permission would be dropped by it.
    ASSERT_TRUE(peer::run_until(&loop_, [&] {
        return log_text().find("CREATE_PERMISSION processed, success") != std::string::npos;
    })) << log_text();
    const std::string out = "to the peer";
    ASSERT_EQ(vamo_p2p_turn_sock_send_to(sock, reinterpret_cast<const uint8_t *>(out.data()),
                                         out.size(), &p.addr),
              0);
    std::string got;
    vamo_p2p_sockaddr from;
    bool received = false;
    peer::run_until(&loop_, [&] { return received = p.recv(&got, &from); });
    ASSERT_TRUE(received);
    EXPECT_EQ(got, out);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&from, &relayed), 0);
    p.send_to("back", relayed);
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return !ev.data.empty(); }));
    EXPECT_EQ(ev.data[0].first, "back");
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&ev.data[0].second, &p.addr), 0);

    // The refresh timer runs; the server sees the refresh and the allocation stays.
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return log_text().find("refreshed, realm=<r>, username=<u>, lifetime=600") != std::string::npos; }))
        << log_text();
    EXPECT_EQ(ev.status.size(), 1u);

    // Too many permissions: nothing sent, the list is unchanged.
    std::vector<vamo_p2p_sockaddr> many(32);
    for (size_t i = 0; i < many.size(); i++)
        vamo_p2p_sockaddr_init(&many[i], AF_INET, "127.0.0.1", uint16_t(20000 + i));
    EXPECT_EQ(vamo_p2p_turn_sock_set_permission(sock, int(many.size()), many.data()),
              VAMO_P2P_TURN_ETOOMANYPERMS);

    // Destroying sends Refresh with LIFETIME 0: the server ends the allocation.
    vamo_p2p_turn_sock_destroy(sock);
    EXPECT_TRUE(deallocated()) << log_text();
}

TEST_F(CoturnTest, WrongPasswordFailsOnce)
{
    turn_sock_cfg cfg;
    fill(&cfg, "wrong");
    cfg.on_status = turn_fixture_cb::on_status;
    turn_events ev;
    turn_sock_t *sock = nullptr;
    ASSERT_EQ(vamo_p2p_turn_sock_create(&cfg, &sock), 0);
    vamo_p2p_turn_sock_set_user_data(sock, &ev);
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return !ev.status.empty(); }));
    peer::run_until(&loop_, [] { return false; }, 300);
    ASSERT_EQ(ev.status.size(), 1u);
    EXPECT_EQ(ev.status[0], std::make_pair(int(VAMO_P2P_ENOMEM), 0));
    vamo_p2p_turn_sock_destroy(sock);
}

TEST_F(CoturnTest, RefusedPermissionFailsTheSocket)
{
    turn_sock_cfg cfg;
    fill(&cfg, "p");
    turn_events ev;
    turn_sock_t *sock = allocated(&cfg, &ev);
    ASSERT_NE(sock, nullptr);
    vamo_p2p_sockaddr denied;
    vamo_p2p_sockaddr_parse(&denied, "198.51.100.1:5000");
    ASSERT_EQ(vamo_p2p_turn_sock_set_permission(sock, 1, &denied), 0);
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return ev.status.size() >= 2; }));
    EXPECT_EQ(ev.status[1], std::make_pair(int(VAMO_P2P_ENOMEM), 0));
    vamo_p2p_sockaddr relayed;
    EXPECT_EQ(vamo_p2p_turn_sock_get_relayed_addr(sock, &relayed), VAMO_P2P_ENOMEM);
    // The server still holds the relay: destroying the failed socket ends it.
    vamo_p2p_turn_sock_destroy(sock);
    EXPECT_TRUE(deallocated()) << log_text();
}

// Released while the allocation is still on its way (the ICE agent gives up its relay when a
// direct pair wins first): the Refresh with LIFETIME 0 goes at once, behind the Allocate, and
// the late success is not reported as a relay the owner could still use. A plain socket plays
// the server, so the answer comes exactly after the release.
TEST_F(CoturnTest, ReleasedBeforeTheAllocationAnswersHandsItBack)
{
    udp_peer server;
    turn_sock_cfg cfg;
    fill(&cfg, "p");
    cfg.port = vamo_p2p_sockaddr_get_port(&server.addr);
    cfg.on_status = turn_fixture_cb::on_status;
    turn_events ev;
    turn_sock_t *sock = nullptr;
    ASSERT_EQ(vamo_p2p_turn_sock_create(&cfg, &sock), 0);
    vamo_p2p_turn_sock_set_user_data(sock, &ev);
    auto next_request = [&](uint16_t type, std::string *req, vamo_p2p_sockaddr *from) {
        return peer::run_until(&loop_, [&] {
            return server.recv(req, from) && req->size() >= 20 &&
                   ((uint8_t(req->at(0)) << 8) | uint8_t(req->at(1))) == type;
        });
    };
    std::string req;
    vamo_p2p_sockaddr client;
    ASSERT_TRUE(next_request(0x0003, &req, &client)) << "no Allocate";
    ASSERT_EQ(vamo_p2p_turn_sock_release(sock), 0);

    // Allocate success: header with the request's transaction, XOR-RELAYED-ADDRESS 127.0.0.1:50000.
    std::string ok = {0x01, 0x03, 0x00, 0x0C};
    ok += req.substr(4, 16);
    const uint16_t xport = 50000 ^ 0x2112;
    const uint32_t xaddr = 0x7F000001u ^ 0x2112A442u;
    ok += std::string{0x00, 0x16, 0x00, 0x08, 0x00, 0x01, char(xport >> 8), char(xport & 0xFF),
                      char(xaddr >> 24), char(xaddr >> 16), char(xaddr >> 8), char(xaddr)};
    server.send_to(ok, client);

    ASSERT_TRUE(next_request(0x0004, &req, &client)) << "the allocation was not handed back";
    // LIFETIME (0x000D) of 0 among the attributes.
    bool lifetime_zero = false;
    for (size_t at = 20; at + 4 <= req.size();) {
        uint16_t t = uint16_t((uint8_t(req[at]) << 8) | uint8_t(req[at + 1]));
        uint16_t n = uint16_t((uint8_t(req[at + 2]) << 8) | uint8_t(req[at + 3]));
        if (t == 0x000D && n == 4 && at + 8 <= req.size())
            lifetime_zero = req.compare(at + 4, 4, std::string(4, '\0')) == 0;
        at += 4 + ((n + 3u) & ~3u);
    }
    EXPECT_TRUE(lifetime_zero);
    peer::run_until(&loop_, [] { return false; }, 100);
    EXPECT_TRUE(ev.status.empty()) << "a released relay was reported";
    vamo_p2p_turn_sock_destroy(sock);
}

// More peers than one CreatePermission holds, added one at a time as the ICE agent adds them:
// the list goes out in several requests, so the server installs every permission, on each
// refresh too, and the peer added last (the only one on 127.0.0.2) is reached through the relay.
TEST_F(CoturnTest, PermissionsForMorePeersThanOneRequestHolds)
{
    turn_sock_cfg cfg;
    fill(&cfg, "p");
    cfg.perm_refresh_ms = 300;  // refreshes go out well within the test
    turn_events ev;
    turn_sock_t *sock = allocated(&cfg, &ev);
    ASSERT_NE(sock, nullptr);
    vamo_p2p_sockaddr relayed;
    ASSERT_EQ(vamo_p2p_turn_sock_get_relayed_addr(sock, &relayed), 0);

    constexpr int k_silent = 29;  // never used: addresses the server only sees named
    for (int i = 0; i < k_silent; i++) {
        vamo_p2p_sockaddr a;
        vamo_p2p_sockaddr_init(&a, AF_INET, "127.0.0.1", uint16_t(20000 + i));
        EXPECT_EQ(vamo_p2p_turn_sock_set_permission(sock, 1, &a), 0) << "peer " << i + 1;
    }
    udp_peer late(INADDR_LOOPBACK + 1);
    ASSERT_EQ(vamo_p2p_turn_sock_set_permission(sock, 1, &late.addr), 0);
    // The server installs the late peer's permission, and again on each refresh.
    auto installed = [&] {
        std::string text = log_text();
        const std::string line = "peer 127.0.0.2 lifetime updated";
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return installed() >= 3; })) << log_text();
    EXPECT_EQ(log_text().find("CREATE_PERMISSION processed, error"), std::string::npos);
    EXPECT_EQ(ev.status.size(), 1u) << "no failure reported";

    const std::string out = "to the late peer";
    ASSERT_EQ(vamo_p2p_turn_sock_send_to(sock, reinterpret_cast<const uint8_t *>(out.data()), out.size(),
                                         &late.addr),
              0);
    std::string got;
    vamo_p2p_sockaddr from;
    bool received = false;
    peer::run_until(&loop_, [&] { return received = late.recv(&got, &from); });
    ASSERT_TRUE(received) << "the server dropped what went to the peer: no permission";
    EXPECT_EQ(got, out);
    late.send_to("back", relayed);
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return !ev.data.empty(); }));
    EXPECT_EQ(ev.data[0].first, "back");

    // The list still ends at 32 peers.
    std::vector<vamo_p2p_sockaddr> more(3);
    for (size_t i = 0; i < more.size(); i++)
        vamo_p2p_sockaddr_init(&more[i], AF_INET, "127.0.0.1", uint16_t(30000 + i));
    EXPECT_EQ(vamo_p2p_turn_sock_set_permission(sock, int(more.size()), more.data()),
              VAMO_P2P_TURN_ETOOMANYPERMS);
    vamo_p2p_turn_sock_destroy(sock);
    EXPECT_TRUE(deallocated()) << log_text();
}
