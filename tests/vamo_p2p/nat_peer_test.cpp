// NAT type detection through the NATs a test network can build: a client namespace behind a
// router namespace (nftables masquerade, or none) and a server namespace where coturn answers on
// two addresses and two ports. Namespaces are made and deleted by the test; it skips without
// the rights to make them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "peer_process.h"
#include "../support/test_netns.h"
#include "vamo_p2p/vamo_nat_detector.h"

namespace {

using peer::run;

struct nat_row {
    const char *name;
    const char *masquerade;  // nftables statement in the router, or null for plain routing
    int nat_type;
};

class NatDetection : public ::testing::TestWithParam<nat_row> {
protected:
    void SetUp() override
    {
        std::string id = std::to_string(getpid() % 100000);
        c_ = test_netns::name("p2p2c");
        r_ = test_netns::name("p2p2r");
        s_ = test_netns::name("p2p2s");
        if (!test_netns::add(c_))
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        created_ = true;
        auto ip = [](const std::string &ns, std::vector<std::string> args) {
            args.insert(args.begin(), {"ip", "-n", ns});
            return run(args) == 0;
        };
        bool ok = test_netns::add(r_) && test_netns::add(s_) &&
                  ip(c_, {"link", "add", "cr", "type", "veth", "peer", "name", "rc", "netns", r_}) &&
                  ip(r_, {"link", "add", "rs", "type", "veth", "peer", "name", "sr", "netns", s_}) &&
                  ip(c_, {"addr", "add", "10.202.0.2/24", "dev", "cr"}) &&
                  ip(r_, {"addr", "add", "10.202.0.1/24", "dev", "rc"}) &&
                  ip(r_, {"addr", "add", "10.203.0.1/24", "dev", "rs"}) &&
                  ip(s_, {"addr", "add", "10.203.0.10/24", "dev", "sr"}) &&
                  ip(s_, {"addr", "add", "10.203.0.11/24", "dev", "sr"});
        for (const auto &[ns, dev] : std::vector<std::pair<std::string, std::string>>{
                 {c_, "cr"}, {r_, "rc"}, {r_, "rs"}, {s_, "sr"}, {c_, "lo"}, {r_, "lo"}, {s_, "lo"}})
            ok = ok && ip(ns, {"link", "set", dev, "up"});
        ok = ok && ip(c_, {"route", "add", "default", "via", "10.202.0.1"}) &&
             ip(s_, {"route", "add", "10.202.0.0/24", "via", "10.203.0.1"}) &&
             run({"ip", "netns", "exec", r_, "sysctl", "-qw", "net.ipv4.ip_forward=1"}) == 0;
        ASSERT_TRUE(ok) << "test network set-up failed";
        if (GetParam().masquerade) {
            std::string rules = std::string("table ip nat { chain post { type nat hook postrouting "
                                            "priority 100; oifname \"rs\" ") +
                                GetParam().masquerade + "; }; }";
            ASSERT_EQ(run({"ip", "netns", "exec", r_, "nft", rules}), 0) << rules;
        }
        dir_ = std::filesystem::temp_directory_path() / ("p2p-nat-" + id);
        std::filesystem::create_directories(dir_);
        std::string conf = (dir_ / "turn.conf").string();
        std::ofstream(conf).close();
        server_ = std::make_unique<peer::process>(std::vector<std::string>{
            "ip", "netns", "exec", s_, "turnserver", "-c", conf, "--listening-ip", "10.203.0.10",
            "--listening-ip", "10.203.0.11", "--listening-port", "3478", "--no-tls", "--no-dtls",
            "--no-cli", "--log-file", (dir_ / "turn.log").string(), "--pidfile",
            (dir_ / "turn.pid").string(), "--db", (dir_ / "turn.db").string()});
        home_ns_ = peer::enter_netns(c_);
        ASSERT_GE(home_ns_, 0);
        uv_loop_init(&loop_);
        in_ns_ = true;
    }
    void TearDown() override
    {
        if (in_ns_) {
            peer::drain(&loop_);
            uv_loop_close(&loop_);
            setns(home_ns_, CLONE_NEWNET);
            close(home_ns_);
        }
        server_.reset();
        if (created_)
            for (const std::string &ns : {c_, r_, s_})
                test_netns::del(ns);
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    std::string c_, r_, s_;
    bool created_ = false;
    bool in_ns_ = false;
    int home_ns_ = -1;
    std::filesystem::path dir_;
    std::unique_ptr<peer::process> server_;
    uv_loop_t loop_;
};

struct result_box {
    std::vector<std::pair<int, int>> got;
};

}  // namespace

TEST_P(NatDetection, ClassifiesTheRouter)
{
    nat_detector_cfg cfg{};
    cfg.loop = &loop_;
    snprintf(cfg.server1, sizeof(cfg.server1), "10.203.0.10");
    snprintf(cfg.server2, sizeof(cfg.server2), "10.203.0.11");
    cfg.port1 = 3478;
    cfg.port2 = 3478;
    vamo_p2p_sockaddr_init(&cfg.bind_addr, AF_INET, "0.0.0.0", 0);
    cfg.on_result = [](nat_detector_t *d, int family, int type) {
        static_cast<result_box *>(vamo_p2p_nat_detector_get_user_data(d))->got.emplace_back(family, type);
    };
    result_box box;
    nat_detector_t *d = nullptr;
    ASSERT_EQ(vamo_p2p_nat_detector_create(&cfg, &d), 0);
    vamo_p2p_nat_detector_set_user_data(d, &box);
    // Up to 5 s of name resolution and two 10 s test phases.
    ASSERT_TRUE(peer::run_until(&loop_, [&] { return !box.got.empty(); }, 30000));
    peer::run_until(&loop_, [] { return false; }, 400);
    vamo_p2p_nat_detector_destroy(d);
    ASSERT_EQ(box.got.size(), 1u);
    EXPECT_EQ(box.got[0].first, AF_INET);
    EXPECT_EQ(box.got[0].second, GetParam().nat_type) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Routers, NatDetection,
    ::testing::Values(
        // No NAT: one mapping for every server, answers from anywhere.
        nat_row{"no_nat", nullptr, 1},
        // Linux masquerade keeps the source port: endpoint-independent mapping, while conntrack
        // lets in only the addresses and ports written to.
        nat_row{"endpoint_independent", "masquerade", 3},
        // A fresh random port per destination: address-and-port-dependent mapping and filtering.
        nat_row{"address_and_port_dependent", "masquerade random", 9}),
    [](const ::testing::TestParamInfo<nat_row> &i) { return std::string(i.param.name); });
