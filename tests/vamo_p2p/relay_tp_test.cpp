// Relay transports without a relay: token checks, the URL table, sending before connecting, and
// a fake UDP relay (a plain socket in the test) for the datagram checks. Loopback only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../support/board_fixture.h"
#include "peer_process.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_relay_tp.h"

namespace {

struct events {
    std::vector<int> status;
    static void on_event(relay_tp_t *tp, int s)
    {
        static_cast<events *>(vamo_tcp_get_owner(tp))->status.push_back(s);
    }
    static void on_data(relay_tp_t *, vamo_relay_buf) {}
};

class RelayTp : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        uv_loop_init(&loop_);
    }
    void TearDown() override
    {
        if (tp_)
            vamo_tcp_free(tp_);
        peer::drain(&loop_);
        uv_loop_close(&loop_);
        BoardTest::TearDown();
    }
    int create(bool udp, const std::string &token)
    {
        vamo_relay_tp_cfg cfg{};
        cfg.loop = &loop_;
        cfg.on_event = events::on_event;
        cfg.on_data = events::on_data;
        cfg.role = 1;
        snprintf(cfg.local_id, sizeof(cfg.local_id), "device-1");
        snprintf(cfg.remote_id, sizeof(cfg.remote_id), "phone-1");
        snprintf(cfg.token, sizeof(cfg.token), "%s", token.c_str());
        int ret = udp ? vamo_udp_create(&cfg, &tp_) : vamo_tcp_create(&cfg, &tp_);
        if (ret == 0)
            vamo_tcp_set_owner(tp_, &ev_);
        return ret;
    }
    void spin(int ms = 120) { peer::run_until(&loop_, [] { return false; }, ms); }
    int sockets()
    {
        vamo_relay_tp_info info;
        vamo_tcp_get_info(tp_, &info);
        return info.count;
    }
    uv_loop_t loop_;
    relay_tp_t *tp_ = nullptr;
    events ev_;
};

std::string token_with(const std::string &urls, const std::string &cred = "cred-cred-cred-1")
{
    return "{\"urls\":" + urls + ",\"domain\":\"relay.invalid\",\"sessionId\":\"s1\","
           "\"username\":\"u1\",\"credential\":\"" + cred + "\"}";
}

TEST_F(RelayTp, TokensThatAreRefused)
{
    const char *bad[] = {
        "not json",
        "[1,2]",
        "{\"domain\":\"d\",\"sessionId\":\"s\",\"username\":\"u\",\"credential\":\"c\"}",
        // One token over two lines: the parentheses say the literals join.
        ("{\"urls\":\"tcp4:1.2.3.4:1\",\"domain\":\"d\",\"sessionId\":\"s\",\"username\":\"u\","
         "\"credential\":\"c\"}"),
        "{\"urls\":[],\"domain\":\"\",\"sessionId\":\"s\",\"username\":\"u\",\"credential\":\"c\"}",
        "{\"urls\":[],\"domain\":\"d\",\"username\":\"u\",\"credential\":\"c\"}",
        "{\"urls\":[],\"domain\":\"d\",\"sessionId\":\"s\",\"username\":\"u\",\"credential\":\"\"}",
    };
    for (const char *t : bad) {
        EXPECT_EQ(create(false, t), VAMO_RELAY_TP_ENOMEM_OR_TOKEN) << t;
        EXPECT_EQ(create(true, t), VAMO_RELAY_TP_ENOMEM_OR_TOKEN) << t;
        EXPECT_EQ(tp_, nullptr);
    }
    // A credential or session id longer than its 64 characters would be cut: a handshake key the
    // relay refuses only after its time-out, an id that names no session of the relay's.
    const std::string long_text(65, 'x');
    const std::string too_long[] = {
        token_with("[\"tcp4:127.0.0.1:9\",\"udp4:127.0.0.1:9\"]", long_text),
        "{\"urls\":[],\"domain\":\"d\",\"sessionId\":\"" + long_text +
            "\",\"username\":\"u\",\"credential\":\"c\"}",
    };
    for (const std::string &t : too_long) {
        EXPECT_EQ(create(false, t), VAMO_RELAY_TP_ENOMEM_OR_TOKEN) << t;
        EXPECT_EQ(create(true, t), VAMO_RELAY_TP_ENOMEM_OR_TOKEN) << t;
        EXPECT_EQ(tp_, nullptr);
    }
    // Exactly 64 characters fit.
    ASSERT_EQ(create(false, token_with("[]", std::string(64, 'x'))), 0);
}

TEST_F(RelayTp, UrlTableKeepsOnlyThisTransportsServers)
{
    manual_clock();
    uint16_t closed = peer::free_port();
    std::string p = std::to_string(closed);
    struct row {
        bool udp;
        std::string urls;
        int servers;
    } rows[] = {
        {false, "[\"tcp4:127.0.0.1:" + p + "\",\"tls4:127.0.0.1:443\"]", 1},
        {false, "[\"tls6:x:1\",\"udp4:127.0.0.1:" + p + "\",\"tcp4:127.0.0.1\",\"tcp4::5\"]", 0},
        {false, "[\"tcp4:127.0.0.1:0\",\"tcp4:127.0.0.1:70000\",\"tcp4:127.0.0.1:" + p + "x\"]", 0},
        {true, "[\"udp4:127.0.0.1:" + p + "\",\"tcp4:127.0.0.1:" + p + "\",\"udp4:127.0.0.1:" +
                   p + "\"]", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.urls);
        ASSERT_EQ(create(r.udp, token_with(r.urls)), 0);
        spin(60);
        EXPECT_EQ(sockets(), r.servers);
        // Not connected yet: sending is refused and the session uses another path.
        const uint8_t d[4] = {1, 0, 0, 0};
        EXPECT_EQ(r.udp ? vamo_udp_send(tp_, d, 4) : vamo_tcp_send(tp_, d, 4),
                  VAMO_RELAY_TP_ENOTREADY);
        EXPECT_EQ(vamo_relay_tp_state(tp_), VAMO_RELAY_TP_HANDSHAKE);
        if (r.servers == 0) {
            // Nothing to race: the transport fails with its handshake time-out.
            board_clock_advance_ms(VAMO_RELAY_PHASE_TIMEOUT_MS);
            ASSERT_TRUE(peer::run_until(&loop_, [&] { return !ev_.status.empty(); }));
            EXPECT_EQ(ev_.status.back(), -1);
            // It never connected: the session's log finds no connect time.
            vamo_relay_tp_info info;
            vamo_tcp_get_info(tp_, &info);
            EXPECT_EQ(info.connect_ms, 0u);
        }
        vamo_tcp_free(tp_);
        tp_ = nullptr;
        ev_.status.clear();
    }
}

// A fake UDP relay on 127.0.0.1: reads the device's request and answers from its own port, from
// another port of its address or from another address (127.0.0.2).
class FakeUdpRelay {
public:
    enum from { k_relay, k_other_port, k_other_addr };

    FakeUdpRelay()
    {
        const char *addrs[] = {"127.0.0.1", "127.0.0.1", "127.0.0.2"};
        for (int i = 0; i < 3; i++) {
            fd_[i] = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, addrs[i], &a.sin_addr);
            bind(fd_[i], reinterpret_cast<sockaddr *>(&a), sizeof(a));
        }
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        getsockname(fd_[k_relay], reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        timeval tv{0, 20000};
        setsockopt(fd_[k_relay], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~FakeUdpRelay()
    {
        for (int fd : fd_)
            close(fd);
    }
    bool poll_request()
    {
        uint8_t buf[2048];
        socklen_t len = sizeof(device_);
        ssize_t n = recvfrom(fd_[k_relay], buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&device_),
                             &len);
        return n >= 4 && buf[0] == 0xF4 && buf[1] == 0x00;
    }
    void answer(const std::string &bytes, from sender)
    {
        sendto(fd_[sender], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&device_),
               sizeof(device_));
    }
    uint16_t port() const { return port_; }

private:
    int fd_[3] = {-1, -1, -1};
    uint16_t port_ = 0;
    sockaddr_in device_{};
};

// A datagram too short for a frame fails the socket when it comes from the relay's address,
// whichever port it was sent from; from another address it is ignored.
TEST_F(RelayTp, ShortUdpDatagramFailsTheSocketOnlyFromTheRelay)
{
    struct row {
        const char *name;
        FakeUdpRelay::from sender;
        bool fails;
    } rows[] = {
        {"another address", FakeUdpRelay::k_other_addr, false},
        {"another port of the relay's address", FakeUdpRelay::k_other_port, true},
        {"the relay's port", FakeUdpRelay::k_relay, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        FakeUdpRelay relay;
        ASSERT_EQ(create(true, token_with("[\"udp4:127.0.0.1:" + std::to_string(relay.port()) +
                                          "\"]")), 0);
        auto sock_state = [&] {
            vamo_relay_tp_info info;
            vamo_tcp_get_info(tp_, &info);
            return info.count ? info.socks[0].state : -1;
        };
        ASSERT_TRUE(peer::run_until(&loop_, [&] { return relay.poll_request(); }));
        FILE *log = tmpfile();
        ASSERT_NE(log, nullptr);
        vamo_p2p_log_set_file(log);
        relay.answer("\xF4\x00", r.sender);
        if (r.fails) {
            EXPECT_TRUE(peer::run_until(&loop_, [&] { return sock_state() == VAMO_RELAY_SOCK_FAILED; }));
        } else {
            spin(150);
            EXPECT_EQ(sock_state(), VAMO_RELAY_SOCK_REQUEST);
        }
        vamo_p2p_log_set_file(nullptr);
        std::string text = peer::read_stream(log);
        fclose(log);
        // Another sender's datagram is ignored without a word.
        EXPECT_EQ(text.find("not from the relay"), std::string::npos) << text;
        EXPECT_EQ(text.find("invalid udp header [4B]\n") != std::string::npos, r.fails) << text;
        vamo_tcp_free(tp_);
        tp_ = nullptr;
        peer::drain(&loop_);
    }
}

// A handshake frame the TCP relay's socket cannot take up is said without a code, and the socket
// waits on for a good one.
TEST_F(RelayTp, TcpHandshakeFrameThatFailsIsSaidWithoutItsCode)
{
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);  // accepts without waiting
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(lfd, 1), 0);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &alen), 0);
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vamo_p2p_log_set_file(log);
    ASSERT_EQ(create(false, token_with("[\"tcp4:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\"]")), 0);
    int cfd = -1;
    char req[1024];
    ssize_t got = 0;
    ASSERT_TRUE(peer::run_until(&loop_, [&] {
        if (cfd < 0)
            cfd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
        if (cfd >= 0 && got <= 0)
            got = recv(cfd, req, sizeof(req), 0);
        return got > 0;
    }));
    const char bare[] = {'\xF4', 0, 0, 0};
    ASSERT_EQ(send(cfd, bare, sizeof(bare), 0), 4);
    std::string text;
    auto read_log = [&] {
        text = peer::read_stream(log);
        return text.find("relay session handle handshake msg fail") != std::string::npos;
    };
    EXPECT_TRUE(peer::run_until(&loop_, read_log));
    vamo_p2p_log_set_file(nullptr);
    fclose(log);
    EXPECT_NE(text.find(": relay session handle handshake msg fail\n"), std::string::npos) << text;
    vamo_relay_tp_info info;
    vamo_tcp_get_info(tp_, &info);
    ASSERT_EQ(info.count, 1);
    EXPECT_EQ(info.socks[0].state, VAMO_RELAY_SOCK_REQUEST);
    close(cfd);
    close(lfd);
}

}  // namespace
