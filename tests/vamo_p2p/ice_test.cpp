// ICE session and NAT detector pieces that need no second agent: priorities, the server list,
// candidate lines, gathering with a silent STUN server and the detector's failure results, on the
// manual board clock. Traffic goes only to closed ports on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../vamo_p2p/src/vamo_ice_internal.h"
#include "../support/board_fixture.h"
#include "peer_process.h"
#include "stun_stand_in.h"
#include "vamo_p2p/vamo_ice.h"
#include "vamo_p2p/vamo_nat_detector.h"
#include "vamo_p2p/vamo_p2p_errno.h"

namespace {

class IceUnit : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        uv_loop_init(&loop_);
    }
    void TearDown() override
    {
        if (ice_)
            vamo_p2p_ice_destroy(ice_);
        peer::drain(&loop_);
        uv_loop_close(&loop_);
        BoardTest::TearDown();
    }
    int create(const char *servers, int role = VAMO_P2P_ICE_CONTROLLING)
    {
        vamo_p2p_ice_cfg cfg{};
        cfg.loop = &loop_;
        cfg.role = role;
        cfg.nominate_wait_ms = 200;
        snprintf(cfg.ufrag, sizeof(cfg.ufrag), "abcd");
        snprintf(cfg.pwd, sizeof(cfg.pwd), "0123456789012345678901");
        snprintf(cfg.servers, sizeof(cfg.servers), "%s", servers);
        cfg.on_local_candidate = [](vamo_p2p_ice *ice, int, const char *line) {
            auto *t = static_cast<IceUnit *>(vamo_p2p_ice_get_user_data(ice));
            t->lines_.push_back(line);
            if (!t->end_on_.empty() && strstr(line, t->end_on_.c_str())) {
                vamo_p2p_ice_destroy(ice);  // the owner ends the agent inside its callback
                t->ice_ = nullptr;
            }
        };
        cfg.on_ice_complete = [](vamo_p2p_ice *ice, int r) {
            static_cast<IceUnit *>(vamo_p2p_ice_get_user_data(ice))->results_.push_back(r);
        };
        cfg.on_nat_type = [](vamo_p2p_ice *ice, int family, int type) {
            static_cast<IceUnit *>(vamo_p2p_ice_get_user_data(ice))->nat_.emplace_back(family, type);
        };
        int rc = vamo_p2p_ice_create(&cfg, &ice_);
        if (rc == 0)
            vamo_p2p_ice_set_user_data(ice_, this);
        return rc;
    }
    // Runs the loop for a few passes (the ICE timer's first run is at once).
    void spin(int ms = 120) { peer::run_until(&loop_, [] { return false; }, ms); }

    uv_loop_t loop_;
    vamo_p2p_ice *ice_ = nullptr;
    std::vector<std::string> lines_;
    std::vector<int> results_;
    std::vector<std::pair<int, int>> nat_;
    std::string end_on_;  // a local candidate line holding this text makes the owner end the agent
};

}  // namespace

TEST(IcePriority, CandidateAndPairPriorities)
{
    EXPECT_EQ(vamo_p2p_ice_cand_priority(VAMO_P2P_CAND_HOST), 0x7EFFFFFFu);
    EXPECT_EQ(vamo_p2p_ice_cand_priority(VAMO_P2P_CAND_PRFLX), 0x6EFFFFFFu);
    EXPECT_EQ(vamo_p2p_ice_cand_priority(VAMO_P2P_CAND_SRFLX), 0x64FFFFFFu);
    EXPECT_EQ(vamo_p2p_ice_cand_priority(VAMO_P2P_CAND_RELAY), 0x00FFFFFFu);
    // Controlling agent, local host 0x7EFFFFFF, remote server-reflexive 0x64FFFFFF.
    EXPECT_EQ(vamo_p2p_ice_pair_priority(0x7EFFFFFF, 0x64FFFFFF),
              (uint64_t(0x64FFFFFF) << 32) + 2ull * 0x7EFFFFFF + 1);
    // The same pair seen from the controlled side loses the tie bit.
    EXPECT_EQ(vamo_p2p_ice_pair_priority(0x64FFFFFF, 0x7EFFFFFF),
              (uint64_t(0x64FFFFFF) << 32) + 2ull * 0x7EFFFFFF);
}

TEST_F(IceUnit, ServerListMustBeAJsonArray)
{
    EXPECT_EQ(create("{\"urls\":\"stun:127.0.0.1:9\"}"), VAMO_P2P_ENOMEM);
    EXPECT_EQ(create("not json"), VAMO_P2P_ENOMEM);
    EXPECT_EQ(create("[]"), 0);
}

// Which entries give a transport: TCP relays ("tcp" or "TCP"; another spelling is not one), a
// turn entry without credential, entries without a port and unknown schemes give none.
TEST_F(IceUnit, ServerEntriesThatGiveTransports)
{
    ASSERT_EQ(create("["
                     "{\"urls\":\"turn:127.0.0.1:9?transport=tcp\",\"username\":\"u\",\"credential\":\"p\"},"
                     "{\"urls\":\"turn:127.0.0.1:9?transport=TCP\",\"username\":\"u\",\"credential\":\"p\"},"
                     "{\"urls\":\"turn:127.0.0.1:9\",\"username\":\"u\"},"
                     "{\"urls\":\"stun:127.0.0.1\"},"
                     "{\"urls\":\"http:127.0.0.1:9\"},"
                     "{\"urls\":\"nat:127.0.0.1:9\"},"
                     "{\"urls\":\"turn:127.0.0.1:9?transport=Tcp\",\"username\":\"u\",\"credential\":\"p\"},"
                     "{\"urls\":\"turn:127.0.0.1:9?transport=udp\",\"username\":\"u\",\"credential\":\"p\"},"
                     "{\"urls\":\"stun:127.0.0.1:9\"}"
                     "]"),
              0);
    spin();
    ASSERT_EQ(ice_->transports.size(), 3u);
    EXPECT_EQ(ice_->transports[0]->kind, ice_impl::TP_TURN);
    EXPECT_EQ(ice_->transports[1]->kind, ice_impl::TP_TURN);
    EXPECT_EQ(ice_->transports[2]->kind, ice_impl::TP_STUN);
    // One "nat:" entry only: no detector.
    EXPECT_EQ(ice_->nat4, nullptr);
}

// A host without IPv6 takes every server of the list by its address only, a NAT detection server
// as well: with one of the two "nat:" servers given by name no detector starts and nothing is
// reported (not even the missing IPv6). With IPv6 the names stand.
TEST_F(IceUnit, WithoutIpv6ServersAreTakenByAddressOnly)
{
    const char *list = "["
                       "{\"urls\":\"stun:localhost:9\"},"
                       "{\"urls\":\"turn:localhost:9\",\"username\":\"u\",\"credential\":\"p\"},"
                       "{\"urls\":\"stun:127.0.0.1:9\"},"
                       "{\"urls\":\"nat:localhost:9\"},"
                       "{\"urls\":\"nat:127.0.0.1:9\"}"
                       "]";
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "with IPv6" : "without IPv6");
        if (ice_)
            vamo_p2p_ice_destroy(ice_);
        ice_ = nullptr;
        nat_.clear();
        ASSERT_EQ(create(list), 0);
        ice_->has_ipv6 = ipv6;  // before the first pass reads the list
        spin();
        ASSERT_EQ(ice_->transports.size(), ipv6 ? 3u : 1u);
        EXPECT_EQ(ice_->transports.back()->kind, ice_impl::TP_STUN);
        EXPECT_EQ(ice_->nat4 != nullptr, ipv6);
        EXPECT_EQ(ice_->nat6 != nullptr, ipv6);
        for (const auto &n : nat_)
            EXPECT_NE(n.second, VAMO_P2P_NAT_NO_IPV6);
    }
}

TEST_F(IceUnit, RemoteCandidateLines)
{
    ASSERT_EQ(create("[]"), 0);
    struct row {
        const char *line;
        int rc;
    };
    const row rows[] = {
        {"a=candidate:1 1 UDP 2130706431 10.0.0.2 5000 typ host", 0},
        {"a=candidate:2 1 udp 1694498815 10.0.0.3 5001 typ srflx", 0},
        {"a=candidate:3 2 UDP 2130706431 10.0.0.4 5000 typ host", -1},
        {"a=candidate:4 1 TCP 2130706431 10.0.0.5 5000 typ host", -1},
        {"a=candidate:5 1 UDP 2130706431 peer.local 5000 typ host", -1},
        {"a=candidate:6 1 UDP 2130706431 10.0.0.6 70000 typ host", -1},
        {"a=candidate:7 1 UDP 2130706431 10.0.0.7", -1},
        {"a=candidate:8 1 UDP 16777215 2001:db8::1 5002 typ relay", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(vamo_p2p_ice_add_remote_candidate(ice_, r.line), r.rc) << r.line;
    ASSERT_EQ(ice_->remote.size(), 3u);
    EXPECT_EQ(ice_->remote[2]->type, VAMO_P2P_CAND_RELAY);
    EXPECT_FALSE(ice_->remote_complete);

    // A second line for a known address updates it in place.
    EXPECT_EQ(vamo_p2p_ice_add_remote_candidate(
                  ice_, "a=candidate:9 1 UDP 1000 10.0.0.2 5000 typ srflx"),
              0);
    ASSERT_EQ(ice_->remote.size(), 3u);
    EXPECT_EQ(ice_->remote[0]->priority, 1000u);
    EXPECT_EQ(ice_->remote[0]->type, VAMO_P2P_CAND_SRFLX);

    EXPECT_EQ(vamo_p2p_ice_add_remote_candidate(ice_, "a=end-of-candidates"), 0);
    EXPECT_TRUE(ice_->remote_complete);
    // Nothing can be paired (no local candidates), everything is known: the session fails.
    spin();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0], -1);
    EXPECT_EQ(vamo_p2p_ice_get_state(ice_), VAMO_P2P_ICE_FAILED);
    uint8_t byte = 0;
    EXPECT_EQ(vamo_p2p_ice_send(ice_, &byte, 1), VAMO_P2P_EINVAL);
}

// A STUN server that never answers: the failed server-reflexive candidate still completes
// gathering, after the 21.7 s transaction schedule on the board clock.
TEST_F(IceUnit, SilentStunServerCompletesGatheringWithAFailedCandidate)
{
    manual_clock();
    ASSERT_EQ(create("[{\"urls\":\"stun:127.0.0.1:9\"}]"), 0);
    spin();
    EXPECT_TRUE(lines_.empty() || !lines_.back().empty());
    // Steps of 1 s: each retransmission is taken up on the step after it falls due.
    for (int i = 0; i < 40 && (lines_.empty() || !lines_.back().empty()); i++) {
        board_clock_advance_ms(1000);
        spin(30);
    }
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back(), "");
    ASSERT_EQ(ice_->transports.size(), 1u);
    ASSERT_NE(ice_->transports[0]->cand, nullptr);
    EXPECT_EQ(ice_->transports[0]->cand->status, 2);
    for (size_t i = 0; i + 1 < lines_.size(); i++)
        EXPECT_NE(lines_[i].find(" typ host"), std::string::npos) << lines_[i];
}

namespace {

struct nat_result {
    std::vector<int> types;
};

// Runs a detector to its report; `serve` answers for the servers while it waits.
int detect(uv_loop_t *loop, const char *s1, const char *s2, uint16_t port, bool step_clock,
           const std::function<void()> &serve = nullptr)
{
    nat_detector_cfg cfg{};
    cfg.loop = loop;
    snprintf(cfg.server1, sizeof(cfg.server1), "%s", s1);
    snprintf(cfg.server2, sizeof(cfg.server2), "%s", s2);
    cfg.port1 = cfg.port2 = port;
    vamo_p2p_sockaddr_init(&cfg.bind_addr, AF_INET, "127.0.0.1", 0);
    cfg.on_result = [](nat_detector_t *d, int, int t) {
        static_cast<nat_result *>(vamo_p2p_nat_detector_get_user_data(d))->types.push_back(t);
    };
    nat_result res;
    nat_detector_t *d = nullptr;
    if (vamo_p2p_nat_detector_create(&cfg, &d) != 0)
        return 0;
    vamo_p2p_nat_detector_set_user_data(d, &res);
    for (int i = 0; i < 40 && res.types.empty(); i++) {
        if (step_clock)
            board_clock_advance_ms(1000);
        peer::run_until(loop, [&] {
            if (serve)
                serve();
            return !res.types.empty();
        }, 250);
    }
    peer::run_until(loop, [] { return false; }, 450);  // no second report
    vamo_p2p_nat_detector_destroy(d);
    return res.types.size() == 1 ? res.types[0] : 100 + int(res.types.size());
}

}  // namespace

// The tests count an answer only by its MAPPED-ADDRESS: servers that answer every test with
// XOR-MAPPED-ADDRESS alone give -3, the same servers with MAPPED-ADDRESS classify (type 1 here,
// where every test is answered from one address).
TEST_F(IceUnit, NatDetectorCountsOnlyMappedAddressAnswers)
{
    manual_clock();  // standing still: every outcome here comes from the answers
    const struct {
        uint16_t attr;
        int type;
    } rows[] = {
        {VAMO_P2P_STUN_ATTR_MAPPED_ADDR, 1},
        {VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, VAMO_P2P_NAT_MAPPING_FAILED},
    };
    for (const auto &r : rows) {
        stun_stand_in servers({r.attr});
        ASSERT_TRUE(servers.ready());
        EXPECT_EQ(detect(&loop_, "127.0.0.1", "127.0.0.1", servers.port(), false, [&] { servers.serve(); }),
                  r.type)
            << r.attr;
    }
}

TEST_F(IceUnit, NatDetectorFailureResults)
{
    manual_clock();
    // An empty name fails to resolve locally, without asking any name server.
    EXPECT_EQ(detect(&loop_, "", "127.0.0.1", 9, true), VAMO_P2P_NAT_DNS_FAILED);
    // Nobody answers the mapping tests: -3 once the 10 s phase is over.
    EXPECT_EQ(detect(&loop_, "127.0.0.1", "127.0.0.1", 9, true), VAMO_P2P_NAT_MAPPING_FAILED);
}

// The owner may end the agent inside its callbacks. A server-reflexive or relayed line is
// announced from the STUN or TURN socket's report, outside the agent's own pass: the agent is
// freed only once that report is done with it (AddressSanitizer sees any use after).
TEST_F(IceUnit, OwnerEndsTheAgentWhenAServerCandidateIsAnnounced)
{
    const struct {
        const char *server;
        const char *line;
    } rows[] = {
        {"{\"urls\":\"stun:127.0.0.1:%u\"}", " typ srflx"},
        {"{\"urls\":\"turn:127.0.0.1:%u\",\"username\":\"u\",\"credential\":\"p\"}", " typ relay"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        stun_stand_in server({VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, VAMO_P2P_STUN_ATTR_XOR_RELAYED_ADDR});
        ASSERT_TRUE(server.ready());
        char entry[160];
        snprintf(entry, sizeof(entry), r.server, unsigned(server.port()));
        lines_.clear();
        end_on_ = r.line;
        ASSERT_EQ(create((std::string("[") + entry + "]").c_str()), 0);
        EXPECT_TRUE(peer::run_until(&loop_, [&] {
            server.serve();
            return ice_ == nullptr;
        }));
        spin(60);  // whatever was still due on the loop runs without the agent
        ASSERT_FALSE(lines_.empty());
        EXPECT_NE(lines_.back().find(r.line), std::string::npos) << lines_.back();
    }
}

namespace {

// Two agents of ours on one loop, each given the STUN stand-in as its server. The stand-in maps
// every socket to 127.0.0.1 and its port, so every agent has a server-reflexive candidate there
// and the checks between those candidates need no interface address of the host. Candidate
// lines and credentials go across through the test, which hands them on between loop passes.
class IcePair : public BoardTest {
protected:
    struct agent {
        IcePair *test = nullptr;
        vamo_p2p_ice *ice = nullptr;
        std::string ufrag, pwd;
        std::vector<std::string> lines;  // announced, in order
        size_t handed = 0;               // lines handed to the other agent so far
        std::vector<int> results;
        std::vector<std::string> data;
    };

    void SetUp() override
    {
        BoardTest::SetUp();
        uv_loop_init(&loop_);
        ASSERT_TRUE(server_.ready());
    }
    void TearDown() override
    {
        for (agent *a : {&a_, &b_})
            if (a->ice)
                vamo_p2p_ice_destroy(a->ice);
        peer::drain(&loop_);
        uv_loop_close(&loop_);
        BoardTest::TearDown();
    }
    void start(agent &a, int role, const char *ufrag, const char *pwd)
    {
        vamo_p2p_ice_cfg cfg{};
        cfg.loop = &loop_;
        cfg.role = role;
        cfg.nominate_wait_ms = 200;
        a.test = this;
        a.ufrag = ufrag;
        a.pwd = pwd;
        snprintf(cfg.ufrag, sizeof(cfg.ufrag), "%s", ufrag);
        snprintf(cfg.pwd, sizeof(cfg.pwd), "%s", pwd);
        snprintf(cfg.servers, sizeof(cfg.servers), "[{\"urls\":\"stun:127.0.0.1:%u\"}]",
                 unsigned(server_.port()));
        cfg.on_local_candidate = [](vamo_p2p_ice *ice, int, const char *line) {
            static_cast<agent *>(vamo_p2p_ice_get_user_data(ice))->lines.push_back(line);
        };
        cfg.on_ice_complete = [](vamo_p2p_ice *ice, int r) {
            static_cast<agent *>(vamo_p2p_ice_get_user_data(ice))->results.push_back(r);
        };
        cfg.on_rx_data = [](vamo_p2p_ice *ice, const uint8_t *d, size_t n, const vamo_p2p_sockaddr *) {
            static_cast<agent *>(vamo_p2p_ice_get_user_data(ice))
                ->data.emplace_back(reinterpret_cast<const char *>(d), n);
        };
        ASSERT_EQ(vamo_p2p_ice_create(&cfg, &a.ice), 0);
        vamo_p2p_ice_set_user_data(a.ice, &a);
    }
    // Hands the lines each agent announced since the last call to the other one.
    void exchange()
    {
        for (auto [from, to] : {std::pair<agent *, agent *>{&a_, &b_}, {&b_, &a_}}) {
            while (to->ice && from->handed < from->lines.size())
                vamo_p2p_ice_add_remote_candidate(to->ice, from->lines[from->handed++].c_str());
        }
    }
    bool run_until(const std::function<bool()> &cond, int limit_ms = 20000)
    {
        return peer::run_until(&loop_, [&] {
            server_.serve();
            exchange();
            return cond();
        }, limit_ms);
    }

    uv_loop_t loop_;
    stun_stand_in server_{{VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR}};
    agent a_, b_;
};

}  // namespace

// The controlling agent nominates a succeeded direct pair at once. With relayed pairs only it
// waits the nomination time (200 ms of board time) after the first valid pair, unless both sides'
// candidates are complete and no check is left. The board clock stands, so nothing here is timed
// by the host.
TEST_F(IcePair, NominationOfDirectAndRelayedPairs)
{
    const struct {
        const char *name;
        bool relayed;   // B's candidates reach A as relayed ones
        bool all_sent;  // B's end-of-candidates line reaches A
        bool waits;
    } rows[] = {
        {"direct", false, false, false},
        {"relayed", true, false, true},
        {"relayed, everything known", true, true, false},
    };
    manual_clock();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        for (agent *x : {&a_, &b_}) {
            if (x->ice)
                vamo_p2p_ice_destroy(x->ice);
            *x = agent{};
        }
        start(a_, VAMO_P2P_ICE_CONTROLLING, "aaaa", "passwordofagentaaaaaaaa");
        start(b_, VAMO_P2P_ICE_CONTROLLED, "bbbb", "passwordofagentbbbbbbbb");
        vamo_p2p_ice_set_remote_credential(a_.ice, "bbbb", "passwordofagentbbbbbbbb");
        vamo_p2p_ice_set_remote_credential(b_.ice, "aaaa", "passwordofagentaaaaaaaa");
        auto b_to_a = [&](std::string line) {
            if (line.empty() && !r.all_sent)
                return;
            if (r.relayed && !line.empty())
                line = line.substr(0, line.find(" typ ")) + " typ relay\r\n";
            vamo_p2p_ice_add_remote_candidate(a_.ice, line.c_str());
        };
        ASSERT_TRUE(peer::run_until(&loop_, [&] {
            server_.serve();
            while (b_.handed < b_.lines.size())
                b_to_a(b_.lines[b_.handed++]);
            while (a_.handed < a_.lines.size())
                vamo_p2p_ice_add_remote_candidate(b_.ice, a_.lines[a_.handed++].c_str());
            bool checks_done = true;
            for (const ice_impl::vamo_p2p_ice_check *c : a_.ice->checks)
                checks_done = checks_done && c->status >= ice_impl::CHECK_SUCCEEDED;
            return !a_.ice->valid.empty() && checks_done && a_.handed == a_.lines.size() &&
                   !a_.lines.empty() && a_.lines.back().empty() && !b_.lines.empty() &&
                   b_.lines.back().empty();
        }));
        // Loop passes without board time.
        run_until([] { return false; }, 150);
        if (r.waits) {
            EXPECT_FALSE(a_.ice->nomination_started);
            board_clock_advance_ms(199);
            run_until([] { return false; }, 150);
            EXPECT_FALSE(a_.ice->nomination_started);
            board_clock_advance_ms(1);
        }
        ASSERT_TRUE(run_until([&] { return !a_.results.empty() && !b_.results.empty(); }));
        EXPECT_EQ(a_.results[0], 1);
        EXPECT_EQ(b_.results[0], 1);
        vamo_p2p_ice_stats st{};
        vamo_p2p_ice_get_stats(a_.ice, &st);
        EXPECT_EQ(st.path_class, r.relayed ? 2u : 1u);
        const char hello[] = "hello";
        EXPECT_EQ(vamo_p2p_ice_send(a_.ice, reinterpret_cast<const uint8_t *>(hello), 5), 0);
        ASSERT_TRUE(run_until([&] { return !b_.data.empty(); }));
        EXPECT_EQ(b_.data[0], "hello");
    }
}

// Checks with nobody answering: every waiting one starts in the same pass, and while the peer's
// candidates may still come the session fails 30 s of board time after checking began.
TEST_F(IcePair, UnansweredChecksStartTogetherAndFailAfter30Seconds)
{
    manual_clock();
    start(a_, VAMO_P2P_ICE_CONTROLLING, "aaaa", "passwordofagentaaaaaaaa");
    ASSERT_TRUE(peer::run_until(&loop_, [&] {
        server_.serve();
        return !a_.lines.empty() && a_.lines.back().empty();
    }));
    const uint64_t checking_since = a_.ice->state_since_ms;
    vamo_p2p_ice_add_remote_candidate(a_.ice, "a=candidate:1 1 UDP 2130706431 127.0.0.1 9 typ host");
    vamo_p2p_ice_add_remote_candidate(a_.ice, "a=candidate:2 1 UDP 2130706431 127.0.0.1 10 typ host");
    ASSERT_GE(a_.ice->checks.size(), 2u);
    for (const ice_impl::vamo_p2p_ice_check *c : a_.ice->checks)
        EXPECT_EQ(c->status, ice_impl::CHECK_WAITING);
    vamo_p2p_ice_set_remote_credential(a_.ice, "bbbb", "passwordofagentbbbbbbbb");
    for (const ice_impl::vamo_p2p_ice_check *c : a_.ice->checks)
        EXPECT_EQ(c->status, ice_impl::CHECK_IN_PROGRESS);
    // Up to 1 ms before the time-out (in steps, so the retransmissions go out and run out):
    // nothing yet. At 30 s the session fails.
    while (board_mono_ms() - checking_since + 1000 < VAMO_P2P_ICE_CHECK_TIMEOUT_MS) {
        board_clock_advance_ms(1000);
        run_until([] { return false; }, 30);
    }
    board_clock_advance_ms(VAMO_P2P_ICE_CHECK_TIMEOUT_MS - 1 - (board_mono_ms() - checking_since));
    run_until([] { return false; }, 200);
    EXPECT_TRUE(a_.results.empty());
    board_clock_advance_ms(1);
    ASSERT_TRUE(run_until([&] { return !a_.results.empty(); }));
    EXPECT_EQ(a_.results, std::vector<int>{-1});
    EXPECT_EQ(board_mono_ms() - checking_since, VAMO_P2P_ICE_CHECK_TIMEOUT_MS);
}

namespace {

// One socket of a remote agent driven by hand: it sends checks to our agent and answers our
// agent's checks with the mapped address it is told to give (its true source when none).
class hand_peer {
public:
    static constexpr const char *k_ufrag = "pppp";
    static constexpr const char *k_pwd = "passwordofthehandpeerpp";

    hand_peer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
                         getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0)
            vamo_p2p_sockaddr_from_sys(&addr_, reinterpret_cast<sockaddr *>(&a));
    }
    ~hand_peer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ready() const { return fd_ >= 0; }
    const vamo_p2p_sockaddr &addr() const { return addr_; }

    // A check as a controlling agent (or a controlled one) sends it, keyed with our agent's
    // password.
    void send_check(const vamo_p2p_sockaddr &to, const char *our_ufrag, const char *our_pwd,
                    bool use_candidate, bool controlling = true)
    {
        vamo_p2p_stun_msg *m = nullptr;
        ASSERT_EQ(vamo_p2p_stun_msg_create(VAMO_P2P_STUN_BINDING, VAMO_P2P_STUN_MAGIC, nullptr, &m), 0);
        std::string user = std::string(our_ufrag) + ":" + k_ufrag;
        vamo_p2p_stun_msg_add_string_attr(m, VAMO_P2P_STUN_ATTR_USERNAME, user.c_str());
        vamo_p2p_stun_msg_add_uint_attr(m, VAMO_P2P_STUN_ATTR_PRIORITY, 0x6EFFFFFF);
        vamo_p2p_stun_msg_add_uint64_attr(
            m, controlling ? VAMO_P2P_STUN_ATTR_ICE_CONTROLLING : VAMO_P2P_STUN_ATTR_ICE_CONTROLLED, 1);
        if (use_candidate)
            vamo_p2p_stun_msg_add_attr2(m, VAMO_P2P_STUN_ATTR_USE_CANDIDATE, nullptr, 0);
        send(m, to, our_pwd);
        vamo_p2p_stun_msg_destroy(m);
    }
    // Answers every check waiting on the socket; counts the answers to its own checks.
    void serve(const vamo_p2p_sockaddr *mapped)
    {
        uint8_t buf[1500];
        sockaddr_storage ss;
        socklen_t len = sizeof(ss);
        ssize_t n;
        while ((n = recvfrom(fd_, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&ss),
                             &len)) > 0) {
            len = sizeof(ss);
            vamo_p2p_stun_msg *req = nullptr, *resp = nullptr;
            vamo_p2p_sockaddr src;
            if (vamo_p2p_stun_msg_decode(buf, size_t(n), 0, &req, nullptr) != 0 ||
                vamo_p2p_sockaddr_from_sys(&src, reinterpret_cast<sockaddr *>(&ss)) != 0) {
                vamo_p2p_stun_msg_destroy(req);
                continue;
            }
            if (VAMO_P2P_STUN_IS_RESPONSE(req->type)) {
                answers_seen++;
            } else if (vamo_p2p_stun_msg_create_response(req, 0, nullptr, &resp) == 0) {
                vamo_p2p_stun_msg_add_addr_attr(resp, VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, true,
                                                mapped ? mapped : &src);
                send(resp, src, k_pwd);
                checks_answered++;
            }
            vamo_p2p_stun_msg_destroy(resp);
            vamo_p2p_stun_msg_destroy(req);
        }
    }

    int answers_seen = 0;
    int checks_answered = 0;

private:
    void send(vamo_p2p_stun_msg *m, const vamo_p2p_sockaddr &to, const char *key)
    {
        vamo_p2p_stun_msg_add_msgint_attr(m);
        vamo_p2p_stun_msg_add_fingerprint_attr(m);
        uint8_t out[512];
        size_t out_len = 0;
        ASSERT_EQ(vamo_p2p_stun_msg_encode(m, out, sizeof(out), reinterpret_cast<const uint8_t *>(key),
                                           strlen(key), &out_len),
                  0);
        sendto(fd_, out, out_len, 0, &to.addr.sa,
               to.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    }

    int fd_ = -1;
    vamo_p2p_sockaddr addr_{};
};

}  // namespace

// A controlled agent whose check on a pair came back with the address of another of its
// candidates on that socket (its server-reflexive one, as behind a NAT) holds the valid pair under
// that candidate. The peer's nomination names the pair by the socket's top candidate, whose check
// has succeeded: the nomination goes to the valid pair that check produced, and the agent
// connects. A first peer socket answers with an address unknown to the agent, so that a
// peer-reflexive candidate tops the socket also on a host without a global address.
TEST_F(IcePair, NominationOfASucceededPairReachesTheValidPairItProduced)
{
    manual_clock();
    start(a_, VAMO_P2P_ICE_CONTROLLED, "aaaa", "passwordofagentaaaaaaaa");
    ASSERT_TRUE(run_until([&] { return !a_.lines.empty() && a_.lines.back().empty(); }));
    vamo_p2p_ice_set_remote_credential(a_.ice, hand_peer::k_ufrag, hand_peer::k_pwd);
    ASSERT_EQ(a_.ice->transports.size(), 1u);
    ASSERT_NE(a_.ice->transports[0]->cand, nullptr);
    const vamo_p2p_sockaddr ours = a_.ice->transports[0]->cand->addr;  // 127.0.0.1 and its port
    hand_peer p1, p2;
    ASSERT_TRUE(p1.ready() && p2.ready());
    auto checks_to = [&](const hand_peer &p) {
        int open = 0, all = 0;
        for (const ice_impl::vamo_p2p_ice_check *c : a_.ice->checks)
            if (vamo_p2p_sockaddr_cmp(&c->remote->addr, &p.addr()) == 0) {
                all++;
                open += c->status < ice_impl::CHECK_SUCCEEDED;
            }
        return all > 0 && open == 0;
    };

    vamo_p2p_sockaddr elsewhere;
    vamo_p2p_sockaddr_init(&elsewhere, AF_INET, "127.0.0.2", 40000);
    p1.send_check(ours, "aaaa", "passwordofagentaaaaaaaa", false);
    ASSERT_TRUE(run_until([&] {
        p1.serve(&elsewhere);
        return p1.answers_seen == 1 && checks_to(p1);
    }));
    p2.send_check(ours, "aaaa", "passwordofagentaaaaaaaa", false);
    ASSERT_TRUE(run_until([&] {
        p2.serve(nullptr);
        return p2.answers_seen == 1 && checks_to(p2);
    }));
    ASSERT_TRUE(a_.results.empty());
    ASSERT_EQ(a_.ice->nominated, nullptr);

    p2.send_check(ours, "aaaa", "passwordofagentaaaaaaaa", true);
    ASSERT_TRUE(run_until([&] {
        p2.serve(nullptr);
        return p2.answers_seen == 2;
    }));
    ASSERT_TRUE(run_until([&] { return !a_.results.empty(); }, 2000));
    EXPECT_EQ(a_.results, std::vector<int>{1});
    ASSERT_NE(a_.ice->nominated, nullptr);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&a_.ice->nominated->remote->addr, &p2.addr()), 0);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&a_.ice->nominated->local->addr, &ours), 0);
}

// A browser names its host candidates by mDNS ("<uuid>.local"), which the agent does not
// resolve, or gives none at all: every line of its offer is refused, and the offer's
// end-of-candidates leaves nothing to pair. The browser's own check still reaches the candidates
// the agent announced and makes a peer-reflexive pair, so the agent waits for it up to the
// checks' time-out, however early its own gathering ends; with no check at all it fails at the
// time-out.
TEST_F(IcePair, PeerThatHidItsAddressesConnectsByItsOwnCheck)
{
    const char *mdns = "a=candidate:3711027306 1 udp 2122260223 "
                       "6a1d0c4e-52f8-4d3b-9b1e-0f7c2a9d4e11.local 54321 typ host generation 0";
    const struct {
        const char *name;
        const char *line;     // the browser's one candidate line; none when null
        int64_t check_at_ms;  // board time after checking began; -1: no check comes
    } rows[] = {
        {"mDNS name, check as gathering ends", mdns, 0},
        {"mDNS name, check 10 s later", mdns, 10000},
        {"mDNS name, check 1 ms before the time-out", mdns, VAMO_P2P_ICE_CHECK_TIMEOUT_MS - 1},
        {"mDNS name, no check", mdns, -1},
        {"no line, check 10 s later", nullptr, 10000},
        {"no line, no check", nullptr, -1},
    };
    manual_clock();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (a_.ice)
            vamo_p2p_ice_destroy(a_.ice);
        a_ = agent{};
        // The agent answers the browser's offer: it is the controlling side.
        start(a_, VAMO_P2P_ICE_CONTROLLING, "aaaa", "passwordofagentaaaaaaaa");
        vamo_p2p_ice_set_remote_credential(a_.ice, hand_peer::k_ufrag, hand_peer::k_pwd);
        if (r.line) {
            EXPECT_EQ(vamo_p2p_ice_add_remote_candidate(a_.ice, r.line), -1);
        }
        EXPECT_EQ(vamo_p2p_ice_add_remote_candidate(a_.ice, ""), 0);  // the offer's candidates are complete
        ASSERT_TRUE(run_until([&] { return !a_.lines.empty() && a_.lines.back().empty(); }));
        ASSERT_EQ(a_.ice->transports.size(), 1u);
        ASSERT_NE(a_.ice->transports[0]->cand, nullptr);
        const vamo_p2p_sockaddr ours = a_.ice->transports[0]->cand->addr;
        const uint64_t checking_since = a_.ice->state_since_ms;
        run_until([] { return false; }, 100);
        EXPECT_TRUE(a_.results.empty()) << "failed while the peer's check could still come";

        if (r.check_at_ms < 0) {
            board_clock_advance_ms(VAMO_P2P_ICE_CHECK_TIMEOUT_MS - 1 - (board_mono_ms() - checking_since));
            run_until([] { return false; }, 100);
            EXPECT_TRUE(a_.results.empty());
            board_clock_advance_ms(1);
            ASSERT_TRUE(run_until([&] { return !a_.results.empty(); }));
            EXPECT_EQ(a_.results, std::vector<int>{-1});
            continue;
        }
        board_clock_advance_ms(uint64_t(r.check_at_ms) - (board_mono_ms() - checking_since));
        hand_peer browser;
        ASSERT_TRUE(browser.ready());
        // After the role conflict two controlling sides settle, the browser checks as the
        // controlled one.
        browser.send_check(ours, "aaaa", "passwordofagentaaaaaaaa", false, false);
        ASSERT_TRUE(run_until([&] {
            browser.serve(nullptr);
            return !a_.results.empty();
        }));
        EXPECT_EQ(a_.results, std::vector<int>{1});
        ASSERT_NE(a_.ice->nominated, nullptr);
        EXPECT_EQ(a_.ice->nominated->remote->type, VAMO_P2P_CAND_PRFLX);
        EXPECT_EQ(vamo_p2p_sockaddr_cmp(&a_.ice->nominated->remote->addr, &browser.addr()), 0);
        EXPECT_EQ(board_mono_ms() - checking_since, uint64_t(r.check_at_ms)) << "connected without board time";
    }
}

// Agents that took the peer's every line give up as soon as their last check does, before the
// checks' time-out. Here the peer's one candidate is a socket that never answers, and its
// end-of-candidates came: the board clock is stepped from one retransmission to the next, and
// each agent, controlling or controlled, fails at the time its last check fails.
TEST_F(IcePair, AgentsWhoseChecksAllTimeOutFailWithTheLastOne)
{
    manual_clock();
    hand_peer silent;  // never served
    ASSERT_TRUE(silent.ready());
    char addr[64], line[160];
    vamo_p2p_sockaddr_print(&silent.addr(), addr, sizeof(addr), false);
    snprintf(line, sizeof(line), "a=candidate:1 1 UDP 2130706431 %s %d typ host", addr,
             vamo_p2p_sockaddr_get_port(&silent.addr()));
    start(a_, VAMO_P2P_ICE_CONTROLLING, "aaaa", "passwordofagentaaaaaaaa");
    start(b_, VAMO_P2P_ICE_CONTROLLED, "bbbb", "passwordofagentbbbbbbbb");
    // Each agent's own gathering first; neither is given the other's lines.
    ASSERT_TRUE(peer::run_until(&loop_, [&] {
        server_.serve();
        return !a_.lines.empty() && a_.lines.back().empty() && !b_.lines.empty() && b_.lines.back().empty();
    }));
    auto all_failed = [](const agent &x) {
        for (const ice_impl::vamo_p2p_ice_check *c : x.ice->checks)
            if (c->status != ice_impl::CHECK_FAILED)
                return false;
        return true;
    };
    for (agent *x : {&a_, &b_}) {
        ASSERT_EQ(vamo_p2p_ice_add_remote_candidate(x->ice, line), 0);
        ASSERT_EQ(vamo_p2p_ice_add_remote_candidate(x->ice, ""), 0);
        vamo_p2p_ice_set_remote_credential(x->ice, hand_peer::k_ufrag, hand_peer::k_pwd);
        ASSERT_FALSE(x->ice->checks.empty());
        for (const ice_impl::vamo_p2p_ice_check *c : x->ice->checks)
            EXPECT_EQ(c->status, ice_impl::CHECK_IN_PROGRESS);
    }
    const uint64_t checking_since = board_mono_ms();
    uint64_t failed_after = 0;
    for (;;) {
        uint64_t next = 0;
        for (agent *x : {&a_, &b_}) {
            SCOPED_TRACE(x == &a_ ? "controlling" : "controlled");
            // The checks' retransmissions and time-outs due now; the next one's time.
            uint64_t due = vamo_p2p_stun_session_poll(x->ice->stun);
            ASSERT_EQ(x->results.empty(), !all_failed(*x)) << board_mono_ms() - checking_since << " ms";
            if (due && (!next || due < next))
                next = due;
        }
        uv_run(&loop_, UV_RUN_NOWAIT);
        if (!a_.results.empty() && !failed_after)
            failed_after = board_mono_ms() - checking_since;
        if (!next || next - checking_since >= VAMO_P2P_ICE_CHECK_TIMEOUT_MS)
            break;
        board_clock_advance_ms(next - board_mono_ms());
    }
    EXPECT_EQ(a_.results, std::vector<int>{-1});
    EXPECT_EQ(b_.results, std::vector<int>{-1});
    EXPECT_GT(failed_after, 0u);
    EXPECT_LT(failed_after, VAMO_P2P_ICE_CHECK_TIMEOUT_MS);
}
