#include <csignal>
// ICE against another implementation (python3-aioice) across two network namespaces joined by a
// veth pair, with coturn as STUN and TURN server next to our agent. The namespaces are made and
// deleted by the test; without the rights to make them the tests skip.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "peer_process.h"
#include "../support/test_netns.h"
#include "vamo_p2p/vamo_ice.h"
#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

using peer::run;

const char *k_ours = "10.201.0.1";
const char *k_theirs = "10.201.0.2";
const uint16_t k_turn_port = 3478;
const uint16_t k_probe_port = 9;  // discard: nothing answers the capture's probe
const uint32_t k_lost_path_step_ms = 100;  // board time per pass of the loop once the path is cut
const char *k_ufrag = "vm1x";
const char *k_pwd = "Qx3rT8kL2mN5pW7yZ1cV4b";

using peer::line_child;

struct case_row {
    const char *name;
    int our_role;
    const char *peer_role;
    bool stun;
    bool turn;
    bool give_peer_candidates;
    int path_class;
    const char *expect_log;  // a line our agent must have logged, or null
    // The peer's credentials and candidates are held back until our gathering is complete, so
    // every server candidate is there before the first pair can succeed.
    bool gather_first = false;
};

class IceNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A peer agent that exits early must fail the case, not kill the test program.
        signal(SIGPIPE, SIG_IGN);
        std::string id = std::to_string(getpid() % 100000);
        ns_a_ = test_netns::name("p2p2a");
        ns_b_ = test_netns::name("p2p2b");
        if (!test_netns::add(ns_a_))
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        created_ = true;
        bool ok = test_netns::add(ns_b_) &&
                  run({"ip", "-n", ns_a_, "link", "add", "va", "type", "veth", "peer", "name",
                       "vb", "netns", ns_b_}) == 0 &&
                  run({"ip", "-n", ns_a_, "addr", "add", std::string(k_ours) + "/24", "dev", "va"}) == 0 &&
                  run({"ip", "-n", ns_b_, "addr", "add", std::string(k_theirs) + "/24", "dev", "vb"}) == 0 &&
                  run({"ip", "-n", ns_a_, "link", "set", "va", "up"}) == 0 &&
                  run({"ip", "-n", ns_b_, "link", "set", "vb", "up"}) == 0 &&
                  run({"ip", "-n", ns_a_, "link", "set", "lo", "up"}) == 0 &&
                  run({"ip", "-n", ns_b_, "link", "set", "lo", "up"}) == 0;
        ASSERT_TRUE(ok) << "veth set-up failed";
        dir_ = std::filesystem::temp_directory_path() / ("p2p-ice-" + id);
        std::filesystem::create_directories(dir_);
        // This thread joins namespace A, so our sockets and interface list are A's.
        home_ns_ = peer::enter_netns(ns_a_);
        ASSERT_GE(home_ns_, 0);
        in_ns_ = true;
        uv_loop_init(&loop_);
    }
    void TearDown() override
    {
        if (ice_)
            vamo_p2p_ice_destroy(ice_);
        peer_.reset();
        turn_.reset();
        if (in_ns_) {
            peer::drain(&loop_);
            uv_loop_close(&loop_);
            setns(home_ns_, CLONE_NEWNET);
            close(home_ns_);
        }
        if (log_) {
            vamo_p2p_log_set_file(nullptr);
            fclose(log_);
        }
        if (created_) {
            test_netns::del(ns_a_);
            test_netns::del(ns_b_);
        }
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    void start_turn()
    {
        std::vector<std::string> argv = peer::coturn_args(
            dir_.string(), {"--listening-ip", k_ours, "--relay-ip", k_ours, "--listening-port",
                            std::to_string(k_turn_port)});
        argv.insert(argv.begin(), {"ip", "netns", "exec", ns_a_});
        turn_ = std::make_unique<peer::process>(argv);
    }

    void start_peer(const char *role)
    {
        std::string script = std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/ice_peer_agent.py";
        peer_ = std::make_unique<line_child>(std::vector<std::string>{
            "ip", "netns", "exec", ns_b_, "/usr/bin/python3", script, role});
    }

    void create_ice(int role, bool stun, bool turn)
    {
        std::string servers = "[";
        char entry[200];
        if (stun) {
            snprintf(entry, sizeof(entry), "{\"urls\":\"stun:%s:%u\"}", k_ours, k_turn_port);
            servers += entry;
        }
        if (turn) {
            snprintf(entry, sizeof(entry),
                     "%s{\"urls\":\"turn:%s:%u\",\"username\":\"u\",\"credential\":\"p\"}",
                     stun ? "," : "", k_ours, k_turn_port);
            servers += entry;
        }
        servers += "]";
        vamo_p2p_ice_cfg cfg{};
        cfg.loop = &loop_;
        cfg.role = role;
        cfg.nominate_wait_ms = 200;
        snprintf(cfg.ufrag, sizeof(cfg.ufrag), "%s", k_ufrag);
        snprintf(cfg.pwd, sizeof(cfg.pwd), "%s", k_pwd);
        snprintf(cfg.servers, sizeof(cfg.servers), "%s", servers.c_str());
        cfg.on_local_candidate = [](vamo_p2p_ice *ice, int, const char *line) {
            auto *me = static_cast<IceNetnsTest *>(vamo_p2p_ice_get_user_data(ice));
            std::string l = line;
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            me->local_lines_.push_back(l);
            if (me->peer_)
                me->peer_->write_line(l.empty() ? "END" : "CAND " + l);
        };
        cfg.on_ice_complete = [](vamo_p2p_ice *ice, int result) {
            static_cast<IceNetnsTest *>(vamo_p2p_ice_get_user_data(ice))->results_.push_back(result);
        };
        cfg.on_rx_data = [](vamo_p2p_ice *ice, const uint8_t *d, size_t n, const vamo_p2p_sockaddr *) {
            static_cast<IceNetnsTest *>(vamo_p2p_ice_get_user_data(ice))
                ->received_.emplace_back(reinterpret_cast<const char *>(d), n);
        };
        ASSERT_EQ(vamo_p2p_ice_create(&cfg, &ice_), 0);
        vamo_p2p_ice_set_user_data(ice_, this);
        peer_->write_line(std::string("CRED ") + k_ufrag + " " + k_pwd);
    }

    // Runs the loop and relays the peer's lines until cond() holds.
    bool pump(const std::function<bool()> &cond, int limit_ms, bool give_cands = true)
    {
        return peer::run_until(&loop_, [&] {
            for (const std::string &l : peer_->read_lines()) {
                if (l.rfind("CRED ", 0) == 0) {
                    size_t sp = l.find(' ', 5);
                    vamo_p2p_ice_set_remote_credential(ice_, l.substr(5, sp - 5).c_str(),
                                                       l.substr(sp + 1).c_str());
                } else if (l.rfind("CAND ", 0) == 0) {
                    if (give_cands) {
                        EXPECT_EQ(vamo_p2p_ice_add_remote_candidate(ice_, l.substr(5).c_str()), 0)
                            << l;
                    }
                } else if (l == "END") {
                    if (give_cands)
                        vamo_p2p_ice_add_remote_candidate(ice_, "end-of-candidates");
                } else if (l == "CONNECTED") {
                    peer_connected_ = true;
                } else if (l.rfind("FAILED", 0) == 0) {
                    peer_failed_ = l;
                } else if (l.rfind("DATA ", 0) == 0) {
                    peer_data_.push_back(l.substr(5));
                }
            }
            return cond();
        }, limit_ms);
    }

    std::string log_text()
    {
        fflush(log_);
        return peer::read_text((dir_ / "ice.log").string());
    }

    // Our agent has announced the end of its candidates (an empty line).
    bool gathered() const
    {
        return std::find(local_lines_.begin(), local_lines_.end(), "") != local_lines_.end();
    }

    void connect_case(const case_row &r)
    {
        log_ = fopen((dir_ / "ice.log").c_str(), "w+");
        ASSERT_NE(log_, nullptr);
        vamo_p2p_log_set_file(log_);
        if (r.stun || r.turn)
            start_turn();
        start_peer(r.peer_role);
        create_ice(r.our_role, r.stun, r.turn);
        if (r.gather_first) {
            // The loop runs without the peer's lines, so no pair exists yet.
            ASSERT_TRUE(peer::run_until(&loop_, [&] { return gathered(); }, 20000))
                << r.name << ": our gathering did not end";
            if (r.turn) {
                ASSERT_TRUE(std::any_of(local_lines_.begin(), local_lines_.end(),
                                        [](const std::string &l) {
                                            return l.find(" typ relay") != std::string::npos;
                                        }))
                    << r.name << ": no relayed candidate";
            }
        }
        ASSERT_TRUE(pump([&] { return !results_.empty() && peer_connected_; }, 20000,
                         r.give_peer_candidates))
            << r.name << ": ours " << (results_.empty() ? 0 : results_[0]) << ", peer "
            << (peer_connected_ ? "connected" : peer_failed_);
        EXPECT_EQ(results_[0], 1) << r.name;
        // Data both ways over the nominated pair.
        const std::string hello = "hello from the monitor";
        EXPECT_EQ(vamo_p2p_ice_send(ice_, reinterpret_cast<const uint8_t *>(hello.data()),
                                    hello.size()), 0);
        peer_->write_line("SEND hello from aioice");
        EXPECT_TRUE(pump([&] { return !peer_data_.empty() && !received_.empty(); }, 20000))
            << r.name;
        if (!peer_data_.empty()) {
            EXPECT_EQ(peer_data_[0], hello);
        }
        if (!received_.empty()) {
            EXPECT_EQ(received_[0], "hello from aioice");
        }
        vamo_p2p_ice_stats st;
        vamo_p2p_ice_get_stats(ice_, &st);
        EXPECT_EQ(int(st.path_class), r.path_class) << r.name << " " << st.local_addr << " -> "
                                                    << st.remote_addr;
        if (r.expect_log) {
            // Some lines come after the connection (the relay's release is answered later).
            EXPECT_TRUE(pump([&] { return log_text().find(r.expect_log) != std::string::npos; },
                             20000))
                << r.name << ": no \"" << r.expect_log << "\"";
        }
    }

    std::string ns_a_, ns_b_;
    bool created_ = false;
    bool in_ns_ = false;
    int home_ns_ = -1;
    std::filesystem::path dir_;
    uv_loop_t loop_;
    std::unique_ptr<peer::process> turn_;
    std::unique_ptr<line_child> peer_;
    vamo_p2p_ice *ice_ = nullptr;
    std::vector<std::string> local_lines_;
    std::vector<int> results_;
    std::vector<std::string> received_;
    std::vector<std::string> peer_data_;
    bool peer_connected_ = false;
    std::string peer_failed_;
    FILE *log_ = nullptr;
};

class IceInterop : public IceNetnsTest, public ::testing::WithParamInterface<case_row> {};

const case_row k_cases[] = {
    {"host_we_control", VAMO_P2P_ICE_CONTROLLING, "controlled", true, false, true, 1,
     "try nominate"},
    {"host_peer_controls", VAMO_P2P_ICE_CONTROLLED, "controlling", true, false, true, 1,
     "has first nominate check"},
    {"relay_only", VAMO_P2P_ICE_CONTROLLING, "controlled", false, true, true, 2, nullptr},
    // Host and relayed pairs both succeed; the direct one is nominated and the relay released.
    // The relay is allocated before the peer's candidates are given: a direct pair that wins
    // while the allocation is still on its way leaves nothing to release.
    {"host_and_relay", VAMO_P2P_ICE_CONTROLLING, "controlled", true, true, true, 1,
     "got response(0) for request(4)", true},
    // Our tie-breaker is the greater one: the peer gets 487 and gives way.
    {"both_controlling", VAMO_P2P_ICE_CONTROLLING, "controlling", true, false, true, 1, nullptr},
    // The peer answers our controlled checks with 487: we take control and retry.
    {"both_controlled", VAMO_P2P_ICE_CONTROLLED, "controlled", true, false, true, 1,
     "role conflict, try again"},
    // The peer's candidates are withheld: we learn its address from its checks.
    {"peer_reflexive", VAMO_P2P_ICE_CONTROLLED, "controlling", true, false, false, 0,
     "cand: type 2"},
};

}  // namespace

TEST_P(IceInterop, ConnectsAndCarriesData) { connect_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Aioice, IceInterop, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<case_row> &i) {
                             return std::string(i.param.name);
                         });

// After connecting, keep-alive checks go out every 5 s and strangers' datagrams are dropped;
// when the path is cut the checks time out and the session fails.
TEST_F(IceNetnsTest, KeepAliveAndLostPath)
{
    case_row r = {"keepalive", VAMO_P2P_ICE_CONTROLLING, "controlled", true, false, true, 1,
                  nullptr};
    connect_case(r);
    if (HasFailure())
        return;
    auto count_checks = [&] {
        std::string text = log_text();
        size_t n = 0;
        for (size_t p = text.find("perform connectivity check"); p != std::string::npos;
             p = text.find("perform connectivity check", p + 1))
            n++;
        return n;
    };
    size_t before = count_checks();
    // The keep-alive falls due within 5 s of board time; on the manual clock it must go out once
    // the session's tick sees that time, however late a loaded host runs the tick.
    board_clock_set_mode(BOARD_CLOCK_MANUAL);
    board_clock_advance_ms(VAMO_P2P_ICE_KEEPALIVE_MS);
    EXPECT_TRUE(pump([&] { return count_checks() >= before + 1; }, 20000)) << "no keep-alive check within 5 s";
    board_clock_set_mode(BOARD_CLOCK_REAL);
    EXPECT_EQ(results_.size(), 1u);

    // A datagram from an address that is no valid pair's remote is dropped.
    vamo_p2p_ice_stats st;
    vamo_p2p_ice_get_stats(ice_, &st);
    std::string local = st.local_addr;
    size_t colon = local.rfind(':');
    std::string code = "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                       "s.sendto(b'stray', ('" + local.substr(0, colon) + "', " +
                       local.substr(colon + 1) + "))";
    ASSERT_EQ(run({"ip", "netns", "exec", ns_b_, "/usr/bin/python3", "-c", code}), 0);
    // The stray was sent before the peer is asked for a datagram on the same socket: once that
    // one is in, the stray has been read as well.
    peer_->write_line("SEND after the stray");
    EXPECT_TRUE(pump([&] {
        return std::find(received_.begin(), received_.end(), "after the stray") != received_.end();
    }, 20000));
    for (const std::string &d : received_)
        EXPECT_NE(d, "stray");

    // The keep-alive falls due and its check runs out of retransmissions on board time, stepped
    // on every pass of the loop: the failure takes no half minute of the host's time, and a
    // loaded host only makes the steps come later.
    run({"ip", "-n", ns_b_, "link", "set", "vb", "down"});
    board_clock_set_mode(BOARD_CLOCK_MANUAL);
    bool lost = pump([&] {
        board_clock_advance_ms(k_lost_path_step_ms);
        return results_.size() >= 2;
    }, 20000);
    board_clock_set_mode(BOARD_CLOCK_REAL);
    ASSERT_TRUE(lost) << "lost path not detected";
    EXPECT_EQ(results_[1], -1);
    EXPECT_EQ(vamo_p2p_ice_get_state(ice_), VAMO_P2P_ICE_FAILED);
}

// A capture of a whole exchange (TURN allocation with the 401 round, permissions, Send and Data
// indications, ICE checks, the relay's release) taken inside our namespace is dissected by tshark
// without a malformed packet or an error. Our agent is given only the TURN server, so it has no
// host candidate and every check goes through the relay: with a host pair as well, the host pair
// could win before the relayed one was checked, and no permission would be made.
TEST_F(IceNetnsTest, CapturedExchangeDissectsCleanly)
{
    if (run({"tshark", "--version"}) != 0)
        GTEST_SKIP() << "tshark is not installed";
    std::string cap = (dir_ / "exchange.pcapng").string();
    // -P prints a line per packet as it is written, -l flushes each line at once: the capture is
    // live once a probe datagram shows there ("Capturing on" comes before that on a loaded
    // machine).
    auto capture = std::make_unique<peer::process>(std::vector<std::string>{
        "ip", "netns", "exec", ns_a_, "tshark", "-P", "-l", "-i", "any", "-f", "udp", "-w", cap},
        (dir_ / "tshark.txt").string());
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(k_probe_port);
    inet_pton(AF_INET, k_ours, &to.sin_addr);
    int pass = 0;
    bool live = peer::run_until(&loop_, [&] {
        if (pass++ % 25 == 0)  // about every 50 ms
            sendto(probe, "capture probe", 13, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        return peer::read_text((dir_ / "tshark.txt").string()).find("Len=13") != std::string::npos;
    }, 20000);
    close(probe);
    ASSERT_TRUE(live) << "tshark did not start capturing";
    case_row r = {"captured", VAMO_P2P_ICE_CONTROLLING, "controlled", false, true, true, 2,
                  nullptr};
    connect_case(r);
    vamo_p2p_ice_destroy(ice_);  // the relay's deallocation is part of the capture
    ice_ = nullptr;
    // Stopped once the deallocation is written, the only Refresh of the exchange.
    EXPECT_TRUE(peer::run_until(&loop_, [&] {
        return peer::read_text((dir_ / "tshark.txt").string()).find("Refresh Request") !=
               std::string::npos;
    }, 20000)) << "the relay's release was not captured";
    capture->stop();
    std::string out = (dir_ / "dissect.txt").string();
    peer::process dissect({"tshark", "-r", cap, "-d", "udp.port==3478,stun", "-V"}, out);
    EXPECT_TRUE(dissect.wait_exit(30000)) << "tshark did not finish reading";
    std::string text = peer::read_text(out);
    size_t stun = 0;
    for (size_t p = text.find("Session Traversal Utilities for NAT"); p != std::string::npos;
         p = text.find("Session Traversal Utilities for NAT", p + 1))
        stun++;
    EXPECT_GT(stun, 10u);
    for (const char *bad : {"Malformed", "Expert Info (Error", "[incorrect"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad;
    for (const char *want : {"Allocate Request", "Allocate Error Response", "Allocate Success",
                             "CreatePermission Request", "Send Indication", "Binding Request",
                             "MESSAGE-INTEGRITY", "FINGERPRINT", "ICE-CONTROLLING",
                             "USE-CANDIDATE", "Refresh Request"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
}
