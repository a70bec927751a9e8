// The LAN copy of the log: inside two network namespaces joined by a veth pair (never on the
// host's network), a "lanLog" request opens a broadcast socket in the device's namespace, the
// log's lines reach a listener in the other one with their terminator, and at the request's
// end (manual clock) the output is removed and the socket closed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "../support/test_netns.h"
#include "../vamo_p2p/peer_process.h"
#include "log_serv_fixture.h"

namespace {

constexpr const char *DEV_IP = "10.231.0.1";
constexpr const char *PHONE_IP = "10.231.0.2";
constexpr uint16_t LOG_PORT = 6690;

class LogServLan : public LogServTest {
protected:
    void SetUp() override
    {
        LogServTest::SetUp();
        ns_dev_ = test_netns::name("lslogd");
        ns_phone_ = test_netns::name("lslogp");
        if (!test_netns::add(ns_dev_))
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        made_ = true;
        using peer::run;
        bool ok = test_netns::add(ns_phone_) &&
                  run({"ip", "-n", ns_dev_, "link", "add", "vd", "type", "veth", "peer", "name", "vp", "netns",
                       ns_phone_}) == 0 &&
                  run({"ip", "-n", ns_dev_, "addr", "add", std::string(DEV_IP) + "/24", "dev", "vd"}) == 0 &&
                  run({"ip", "-n", ns_phone_, "addr", "add", std::string(PHONE_IP) + "/24", "dev", "vp"}) == 0 &&
                  run({"ip", "-n", ns_dev_, "link", "set", "vd", "up"}) == 0 &&
                  run({"ip", "-n", ns_phone_, "link", "set", "vp", "up"}) == 0 &&
                  run({"ip", "-n", ns_dev_, "route", "add", "default", "dev", "vd"}) == 0;
        ASSERT_TRUE(ok) << "veth set-up failed";
        peer::wait_carrier(ns_dev_, "vd", ns_phone_, "vp");
        listener_ = peer::run_in_netns(ns_phone_, [] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(LOG_PORT);
            timeval tv = {0, 300000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            return bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0 ? fd : -1;
        });
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override
    {
        if (listener_ >= 0)
            close(listener_);
        LogServTest::TearDown();  // closes the device's socket before its namespace goes
        if (made_) {
            test_netns::del(ns_dev_);
            test_netns::del(ns_phone_);
        }
    }
    // The datagrams that reach the listener until it stays quiet.
    std::vector<std::string> received()
    {
        std::vector<std::string> out;
        char buf[2048];
        ssize_t n;
        while ((n = recv(listener_, buf, sizeof(buf), 0)) > 0)
            out.emplace_back(buf, size_t(n));
        return out;
    }
    std::string ns_dev_, ns_phone_;
    bool made_ = false;
    int listener_ = -1;
};

TEST_F(LogServLan, LinesReachTheLanUntilTheRequestEnds)
{
    manual_clock();
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    uint32_t now = uni_time_now_secs();
    const std::string req = log_req_msg("lanLog", R"({"port":)" + std::to_string(LOG_PORT) + R"(,"ts":)" +
                                                      std::to_string(now + 30) + "}");
    // The socket is made by the request's thread, so it lives in the device's namespace.
    ASSERT_EQ(peer::run_in_netns(ns_dev_, [&] { return log_request(req); }), 0);
    EXPECT_GE(LogCapture::find("udp log port:6690"), 0);
    EXPECT_GE(LogCapture::find("open udp log fd:"), 0);

    uni_log_print_raw("lan probe %d\r\n", 1);
    uni_log_print_raw("lan probe %d\r\n", 2);
    auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string("lan probe 1\r\n") + '\0');  // with its terminator
    EXPECT_EQ(got[1], std::string("lan probe 2\r\n") + '\0');

    // A repeated request keeps the socket it has.
    ASSERT_EQ(peer::run_in_netns(ns_dev_, [&] { return log_request(req); }), 0);
    EXPECT_GE(LogCapture::find("udp log fd is opened."), 0);

    for (int s = 0; s < 31; s++)
        board_clock_advance_ms(1000);
    ASSERT_TRUE(wait_lines("close udp log fd", 1));
    EXPECT_GE(LogCapture::find("timeout. close udp log"), 0);
    uni_log_print_raw("lan probe %d\r\n", 3);
    EXPECT_TRUE(received().empty());
}

}  // namespace
