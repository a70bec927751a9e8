// TCP and UDP relay transports against the relay stand-in (tools/relay_standin, python3),
// started per test on a free loopback port: pairing two clients, forwarding, heartbeats and the
// stand-in's faults. Time-outs are stepped on the manual board clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "peer_process.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_relay_tp.h"

namespace {

const char *k_cred = "s3cret-credential-0123456789";

struct endpoint {
    relay_tp_t *tp = nullptr;
    int proto = 0;  // 0 tcp, 1 udp
    std::vector<int> events;
    std::vector<std::string> data;
    bool free_on_failure = false;

    static void on_event(relay_tp_t *tp, int status)
    {
        endpoint *e = static_cast<endpoint *>(vamo_tcp_get_owner(tp));
        e->events.push_back(status);
        if (status == -1 && e->free_on_failure) {
            vamo_tcp_free(tp);  // freeing from inside the callback is allowed
            e->tp = nullptr;
        }
    }
    static void on_data(relay_tp_t *tp, vamo_relay_buf b)
    {
        endpoint *e = static_cast<endpoint *>(vamo_tcp_get_owner(tp));
        e->data.emplace_back(reinterpret_cast<const char *>(b.data), b.len);
    }
    int send(const std::string &s)
    {
        const uint8_t *d = reinterpret_cast<const uint8_t *>(s.data());
        return proto == 0 ? vamo_tcp_send(tp, d, s.size()) : vamo_udp_send(tp, d, s.size());
    }
};

class RelayPeer : public BoardTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        uv_loop_init(&loop_);
        dir_ = std::filesystem::temp_directory_path() /
               ("p2p-relay-" + std::to_string(getpid()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
        port_ = peer::free_port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        for (endpoint *e : {&a_, &b_})
            if (e->tp)
                vamo_tcp_free(e->tp);
        peer::drain(&loop_);
        uv_loop_close(&loop_);
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        BoardTest::TearDown();
    }
    bool udp() const { return GetParam() == 1; }
    void start_relay(const std::vector<std::string> &faults = {})
    {
        std::vector<std::string> argv = {
            "/usr/bin/python3", std::string(MONITOR_SOURCE_DIR) +
                                    "/tools/relay_standin/relay_standin.py",
            "--credential", k_cred, udp() ? "--udp-port" : "--tcp-port", std::to_string(port_)};
        for (const std::string &f : faults) {
            argv.push_back("--fault");
            argv.push_back(f);
        }
        out_ = (dir_ / "relay.out").string();
        server_ = std::make_unique<peer::process>(argv, out_);
        ASSERT_TRUE(server_->running());
        ASSERT_TRUE(wait_log("READY"));
    }
    std::string log() { return peer::read_text(out_); }
    int count(const std::string &word)
    {
        std::string text = log();
        int n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            n++;
        return n;
    }
    bool wait_log(const std::string &word, int times = 1)
    {
        return peer::run_until(&loop_, [&] { return count(word) >= times; }, 15000);
    }
    std::string token(const std::string &extra_urls = "")
    {
        std::string url = std::string(udp() ? "udp4" : "tcp4") + ":127.0.0.1:" +
                          std::to_string(port_);
        return "{\"urls\":[" + extra_urls + "\"" + url +
               "\"],\"domain\":\"relay.invalid\",\"sessionId\":\"sess-42\",\"username\":"
               "\"user-7\",\"credential\":\"" + k_cred + "\"}";
    }
    int create(endpoint *e, int role, const std::string &tok)
    {
        vamo_relay_tp_cfg cfg{};
        cfg.loop = &loop_;
        cfg.on_event = endpoint::on_event;
        cfg.on_data = endpoint::on_data;
        cfg.role = role;
        snprintf(cfg.local_id, sizeof(cfg.local_id), role ? "device-1" : "phone-1");
        snprintf(cfg.remote_id, sizeof(cfg.remote_id), role ? "phone-1" : "device-1");
        snprintf(cfg.token, sizeof(cfg.token), "%s", tok.c_str());
        e->proto = GetParam();
        int ret = udp() ? vamo_udp_create(&cfg, &e->tp) : vamo_tcp_create(&cfg, &e->tp);
        if (ret == 0)
            vamo_tcp_set_owner(e->tp, e);
        return ret;
    }
    bool until(const std::function<bool()> &cond) { return peer::run_until(&loop_, cond, 15000); }
    // Steps the board clock past a handshake or keepalive limit and lets the loop see it.
    void step_past_limit()
    {
        peer::run_until(&loop_, [] { return false; }, 150);
        board_clock_advance_ms(VAMO_RELAY_PHASE_TIMEOUT_MS + 100);
    }

    uv_loop_t loop_;
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    std::string out_;
    std::unique_ptr<peer::process> server_;
    endpoint a_, b_;
};

TEST_P(RelayPeer, PairsTwoClientsAndForwardsBothWays)
{
    start_relay();
    ASSERT_EQ(create(&a_, 1, token()), 0);
    ASSERT_EQ(create(&b_, 0, token()), 0);
    EXPECT_EQ(a_.send("too early"), VAMO_RELAY_TP_ENOTREADY);
    ASSERT_TRUE(until([&] { return !a_.events.empty() && !b_.events.empty(); }));
    EXPECT_EQ(a_.events, std::vector<int>{1});
    EXPECT_EQ(b_.events, std::vector<int>{1});
    EXPECT_EQ(vamo_relay_tp_state(a_.tp), VAMO_RELAY_TP_CONNECTED);
    ASSERT_TRUE(wait_log("PAIRED sess-42"));
    EXPECT_EQ(count("ACK ok"), 2);

    // KCP-like datagrams (little-endian conversation numbers 1 and 0x10000F3), a full
    // 1376-byte one among them.
    std::string small = std::string("\x01\x00\x00\x00", 4) + "hello relay";
    std::string big(1376, 'k');
    memcpy(big.data(), "\xF3\x00\x01\x00", 4);
    ASSERT_EQ(a_.send(small), 0);
    ASSERT_EQ(a_.send(big), 0);
    ASSERT_EQ(b_.send(small), 0);
    ASSERT_TRUE(until([&] { return b_.data.size() >= 2 && a_.data.size() >= 1; }));
    EXPECT_EQ(b_.data[0], small);
    EXPECT_EQ(b_.data[1], big);
    EXPECT_EQ(a_.data[0], small);

    vamo_relay_tp_info info;
    ASSERT_EQ(vamo_tcp_get_info(a_.tp, &info), 0);
    EXPECT_EQ(std::string(info.server), "127.0.0.1:" + std::to_string(port_));
    ASSERT_EQ(info.count, 1);
    EXPECT_EQ(info.socks[0].state, VAMO_RELAY_SOCK_STREAM);
    EXPECT_GT(info.socks[0].complete_ms, 0u);
}

TEST_P(RelayPeer, HeartbeatsKeepTheSessionAndTheirLossEndsIt)
{
    manual_clock();
    start_relay();
    ASSERT_EQ(create(&a_, 1, token()), 0);
    ASSERT_TRUE(until([&] { return !a_.events.empty(); }));
    // The device's heartbeat leaves once a second of board time.
    board_clock_advance_ms(VAMO_RELAY_HEARTBEAT_MS);
    ASSERT_TRUE(wait_log(udp() ? "HB udp" : "HB tcp"));
    // The relay's heartbeats (every real second) restart the keepalive limit: 18 s of board
    // time pass in two steps, each once the device has taken in a relay heartbeat (its log
    // says so), however long a loaded host took to send and read it.
    std::filesystem::path lib_log = dir_ / "library.log";
    FILE *log_file = fopen(lib_log.c_str(), "w+");
    ASSERT_NE(log_file, nullptr);
    vamo_p2p_log_set_file(log_file);
    auto heartbeats_in = [&] {
        std::string text = peer::read_text(lib_log.string());
        const std::string word = udp() ? "recv UDP heartbeat" : "recv TCP heartbeat";
        int n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            n++;
        return n;
    };
    for (int i = 0; i < 2; i++) {
        int before = heartbeats_in();
        bool heard = peer::run_until(&loop_, [&] { return heartbeats_in() > before; });
        EXPECT_TRUE(heard) << "no relay heartbeat " << i;
        board_clock_advance_ms(VAMO_RELAY_KEEPALIVE_MS - 1000);
    }
    vamo_p2p_log_set_file(nullptr);
    fclose(log_file);
    peer::run_until(&loop_, [] { return false; }, 150);
    EXPECT_EQ(a_.events, std::vector<int>{1});
    // Without them the session ends after the keepalive limit.
    server_->stop();
    a_.free_on_failure = true;
    board_clock_advance_ms(VAMO_RELAY_KEEPALIVE_MS + 100);
    ASSERT_TRUE(until([&] { return a_.events.size() == 2; }));
    EXPECT_EQ(a_.events[1], -1);
    EXPECT_EQ(a_.tp, nullptr);
}

struct fault_row {
    const char *fault;
    bool tcp, udp;
    bool connects;
    bool needs_timeout;  // the transport fails only with the handshake time-out
    bool sock_fails;     // the socket fails at once (the transport waits for others)
    bool data_behind;    // the data frame right behind the complete message reaches the session
};

TEST_P(RelayPeer, RelayFaults)
{
    const fault_row rows[] = {
        {"status=1000", true, true, false, true, false},
        {"status=1001", true, true, false, true, false},
        {"badsig", true, true, false, true, false},
        {"wrongauth", true, true, false, true, false},
        {"silent", true, true, false, true, false},
        {"complete=500", true, true, false, true, true},
        {"dupresp", true, true, true, false, false},
        {"split", true, false, true, false, false},
        {"earlydata", true, true, true, false, false},
        // TCP: both in one read; UDP: the data as the next datagram of the same loop pass.
        {"completedata", true, true, true, false, false, true},
        {"dropresp=2", false, true, true, false, false},
        {"otherport", false, true, true, false, false},
        {"otheraddr", false, true, false, true, false},
    };
    manual_clock();
    for (const fault_row &r : rows) {
        if (!(udp() ? r.udp : r.tcp))
            continue;
        SCOPED_TRACE(r.fault);
        port_ = peer::free_port();
        start_relay({r.fault});
        a_ = endpoint{};
        ASSERT_EQ(create(&a_, 1, token()), 0);
        ASSERT_TRUE(wait_log("REQUEST"));
        if (r.sock_fails) {
            vamo_relay_tp_info info{};
            ASSERT_TRUE(until([&] {
                vamo_tcp_get_info(a_.tp, &info);
                return info.socks[0].state == VAMO_RELAY_SOCK_FAILED;
            }));
            EXPECT_TRUE(a_.events.empty());
        }
        if (r.needs_timeout) {
            step_past_limit();
            board_clock_advance_ms(100);
        }
        ASSERT_TRUE(until([&] { return !a_.events.empty(); }));
        EXPECT_EQ(a_.events[0], r.connects ? 1 : -1);
        if (std::string(r.fault) == "dropresp=2") {
            EXPECT_GE(count("REQUEST"), 3);
        }
        if (r.connects) {
            // Nothing sent before the complete message reaches the session; what came right
            // behind it does, though the transport took the socket up only then.
            peer::run_until(&loop_, [] { return false; }, 100);
            std::vector<std::string> want;
            if (r.data_behind)
                want.push_back(udp() ? std::string("\0\0\0\x01", 4) + "after-complete" : "after-complete");
            EXPECT_EQ(a_.data, want);
        }
        vamo_tcp_free(a_.tp);
        a_.tp = nullptr;
        server_.reset();
    }
}

TEST_P(RelayPeer, RelayKilledMidSessionFailsTheTransport)
{
    manual_clock();
    start_relay();
    ASSERT_EQ(create(&a_, 1, token()), 0);
    ASSERT_EQ(create(&b_, 0, token()), 0);
    ASSERT_TRUE(until([&] { return !a_.events.empty() && !b_.events.empty(); }));
    vamo_relay_tp_info connected;
    vamo_tcp_get_info(a_.tp, &connected);
    EXPECT_NE(connected.connect_ms, 0u);
    board_clock_advance_ms(1000);  // the failure comes later than the connect
    server_->stop();
    // TCP sees the close at once; UDP only by the missing heartbeats.
    if (udp())
        step_past_limit();
    ASSERT_TRUE(until([&] { return a_.events.size() == 2 && b_.events.size() == 2; }));
    EXPECT_EQ(a_.events[1], -1);
    EXPECT_EQ(a_.send("late"), VAMO_RELAY_TP_ENOTREADY);
    // The session's log still reports when the relay connected, not when it failed.
    vamo_relay_tp_info failed;
    vamo_tcp_get_info(a_.tp, &failed);
    EXPECT_EQ(failed.connect_ms, connected.connect_ms);
}

// A relay that went away while the device was not reading: the next writes meet a reset
// connection. They fail the socket and the transport; they must not end the program.
TEST_P(RelayPeer, WritesToAVanishedRelayFailTheTransportNotTheProgram)
{
    if (udp())
        GTEST_SKIP() << "datagrams have no connection to lose";
    manual_clock();  // no keepalive time-out: only the failed writes can end the transport
    start_relay();
    ASSERT_EQ(create(&a_, 1, token()), 0);
    ASSERT_TRUE(until([&] { return !a_.events.empty(); }));
    ASSERT_EQ(a_.events[0], 1);
    ASSERT_EQ(vamo_tcp_stop_read(a_.tp), 0);  // the close is seen by the writes alone
    server_.reset();
    // The first write may still be taken; the peer's reset answers it and the next one fails.
    ASSERT_TRUE(until([&] {
        if (a_.events.size() < 2)
            a_.send(std::string("\x01\x00\x00\x00", 4) + "still there?");
        return a_.events.size() >= 2;
    }));
    EXPECT_EQ(a_.events[1], -1);
}

TEST_P(RelayPeer, FirstServerToFinishIsKept)
{
    // A silent relay listed first and a working one: the working one is selected.
    start_relay();
    uint16_t dead = peer::free_port();
    std::string dead_url = std::string("\"") + (udp() ? "udp4" : "tcp4") + ":127.0.0.1:" +
                           std::to_string(dead) + "\",";
    ASSERT_EQ(create(&a_, 1, token(dead_url)), 0);
    ASSERT_TRUE(until([&] { return !a_.events.empty(); }));
    EXPECT_EQ(a_.events[0], 1);
    vamo_relay_tp_info info;
    vamo_tcp_get_info(a_.tp, &info);
    EXPECT_EQ(std::string(info.server), "127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(info.count, 1);  // the other socket was dropped
}

INSTANTIATE_TEST_SUITE_P(Proto, RelayPeer, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return std::string(i.param == 0 ? "Tcp" : "Udp");
                         });

}  // namespace
