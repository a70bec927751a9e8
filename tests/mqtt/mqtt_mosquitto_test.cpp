// The MQTT client against a real mosquitto started by the test on a free loopback port, plain
// and over TLS with a certificate authority made by openssl for the run.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "mqtt_test_support.h"

#include "../support/run_tool.h"

namespace {

using namespace mqtt_test;
namespace fs = std::filesystem;

using test_support::run;

uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

bool port_open(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(LOOPBACK);
    sa.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
    close(fd);
    return ok;
}

// One mosquitto child with its files in the test's own folder; it keeps the current user.
class Mosquitto {
public:
    Mosquitto(fs::path dir, std::vector<std::string> conf) : dir_(std::move(dir)), conf_(std::move(conf)) {}
    ~Mosquitto() { stop(); }
    bool start()
    {
        fs::path cfg = dir_ / "mosquitto.conf";
        std::ofstream out(cfg);
        const passwd *pw = getpwuid(getuid());
        out << "user " << (pw ? pw->pw_name : "root") << "\nlistener " << port_ << " 127.0.0.1\n"
            << "persistence false\nlog_dest file " << (dir_ / "mosquitto.log").string() << "\nlog_type all\n";
        for (const auto &l : conf_)
            out << l << "\n";
        out.close();
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("mosquitto", "mosquitto", "-c", cfg.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100; i++) {
            if (port_open(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    uint16_t port() const { return port_; }

private:
    fs::path dir_;
    std::vector<std::string> conf_;
    uint16_t port_ = free_port();
    pid_t pid_ = -1;
};

// A TCP relay in front of the broker, one connection at a time, whose reading from the client
// the test can hold: TLS passes through it whole, and a held relay fills the client's buffers as
// a broker that stops reading would. Its receive buffer is shrunk, so that they fill after a
// few kilobytes.
class HoldingRelay {
public:
    HoldingRelay(uint16_t broker_port, int rcvbuf) : broker_port_(broker_port)
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(lfd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        sockaddr_in sa = loopback(0);
        socklen_t len = sizeof(sa);
        bind(lfd_, reinterpret_cast<sockaddr *>(&sa), len);
        listen(lfd_, 4);
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HoldingRelay()
    {
        stop_ = true;
        thread_.join();
        close(lfd_);
    }
    uint16_t port() const { return port_; }
    void hold(bool on) { held_ = on; }

private:
    static constexpr int SLICE_MS = 10;

    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(LOOPBACK);
        sa.sin_port = htons(port);
        return sa;
    }
    void run()
    {
        while (!stop_) {
            pollfd p = {lfd_, POLLIN, 0};
            if (poll(&p, 1, SLICE_MS) != 1)
                continue;
            int c = accept(lfd_, nullptr, nullptr);
            int b = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa = loopback(broker_port_);
            if (c >= 0 && connect(b, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0)
                relay(c, b);
            close(b);
            if (c >= 0)
                close(c);
        }
    }
    // Until either side ends; the client's side is not read while held.
    void relay(int c, int b)
    {
        while (!stop_) {
            bool held = held_;
            pollfd p[2] = {{c, short(held ? 0 : POLLIN), 0}, {b, POLLIN, 0}};
            if (poll(p, 2, SLICE_MS) <= 0)
                continue;
            if (p[1].revents && !pass(b, c))
                return;
            if (held) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a hang-up seen while held
                continue;
            }
            if (p[0].revents && !pass(c, b))
                return;
        }
    }
    static bool pass(int from, int to)
    {
        uint8_t buf[16384];
        ssize_t n = recv(from, buf, sizeof(buf), 0);
        return n > 0 && send(to, buf, size_t(n), MSG_NOSIGNAL) == n;
    }

    int lfd_ = -1;
    uint16_t port_ = 0, broker_port_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, held_{false};
};

class MosquittoTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        dir_ = root_ / "peer";
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        board_net_tcp_sndbuf_set(0);
        board_clock_set_auto_advance(true);  // a quit's waits are board sleeps
        ClientTest::TearDown();
    }
    bool make_certs()
    {
        auto at = [&](const char *n) { return (dir_ / n).string(); };
        std::ofstream(at("ext")) << "subjectAltName=DNS:" << BROKER_HOST << "\n";
        bool ok = run({"openssl", "req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=test root", "-newkey",
                       "rsa:2048", "-keyout", at("ca.key"), "-out", at("ca.pem")}) == 0 &&
                  run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", std::string("/CN=") + BROKER_HOST,
                       "-keyout", at("srv.key"), "-out", at("srv.csr")}) == 0 &&
                  run({"openssl", "x509", "-req", "-in", at("srv.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                       "-CAcreateserial", "-days", "30", "-extfile", at("ext"), "-out", at("srv.pem")}) == 0;
        if (!ok)
            return false;
        fs::create_directories(board_path("/app/vamo"));
        fs::copy_file(at("ca.pem"), board_path(VAMO_TLS_ROOT_CA_PATH_DEFAULT), fs::copy_options::overwrite_existing);
        vamo_tls_set_root_ca_path(nullptr);
        return run({"mosquitto_passwd", "-b", "-c", at("passwd"), "dev_user", "secret"}) == 0;
    }
    std::vector<std::string> tls_conf()
    {
        return {"cafile " + (dir_ / "ca.pem").string(), "certfile " + (dir_ / "srv.pem").string(),
                "keyfile " + (dir_ / "srv.key").string(), "allow_anonymous false",
                "password_file " + (dir_ / "passwd").string()};
    }
    // mosquitto_pub sends one message over MQTT 3.1.
    bool outside_publish(uint16_t port, const std::string &msg)
    {
        return run({"mosquitto_pub", "-V", "mqttv31", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-t",
                    topic_, "-m", msg}) == 0;
    }
    bool got(const std::string &msg, int timeout_ms = 10000)
    {
        return Events::get().wait(
            [&] {
                auto &d = Events::get().data;
                return std::find(d.begin(), d.end(), msg) != d.end();
            },
            timeout_ms);
    }
    bool connected_times(int n, int timeout_ms = 30000)
    {
        return Events::get().wait([n] { return Events::get().connected >= n; }, timeout_ms);
    }
    // A QoS 1 publish to the client's own topic: acknowledged, and delivered back.
    void publish_to_self(const std::string &msg)
    {
        size_t acks = Events::get().acks.size();
        ASSERT_EQ(mqtt_publish_async(h_, topic_.c_str(), 1, reinterpret_cast<const uint8_t *>(msg.data()),
                                     uint32_t(msg.size()), 0, on_ack, nullptr),
                  0);
        ASSERT_TRUE(Events::get().wait([acks] { return Events::get().acks.size() > acks; }));
        EXPECT_EQ(Events::get().acks.back(), 0);
        EXPECT_TRUE(got(msg));
    }
    std::string broker_log()
    {
        std::ifstream in(dir_ / "mosquitto.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
};

TEST_F(MosquittoTest, PlainConnectSubscribeReceivePublishKeepAliveAndBrokerRestart)
{
    Mosquitto broker(dir_, {"allow_anonymous true"});
    ASSERT_TRUE(broker.start());
    ASSERT_NE(start(broker.port(), 0, 1), nullptr);
    ASSERT_TRUE(connected_times(1));
    // The broker saw MQTT 3.1 ("p1"), a clean session, the long client id and the user name,
    // which goes on a plain connection as on TLS.
    EXPECT_NE(broker_log().find(std::string("as ") + DEVICE_ID + " (p1, c1, k1, u'dev_user')"), std::string::npos);
    ASSERT_TRUE(outside_publish(broker.port(), "from outside"));
    EXPECT_TRUE(got("from outside"));
    publish_to_self("to myself");
    // A one-second keep-alive: pings are answered and the connection stays.
    ASSERT_GE(LogCapture::wait_for("ping respond"), 0);
    EXPECT_EQ(mqtt_is_connected(h_), 1);

    // The broker goes away and comes back on the same port: the client reconnects after its
    // back-off and its subscription is made again.
    broker.stop();
    ASSERT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(connected_times(2, 40000));
    ASSERT_TRUE(outside_publish(broker.port(), "after restart"));
    EXPECT_TRUE(got("after restart"));
}

TEST_F(MosquittoTest, TlsWithPasswordAndARefusedPassword)
{
    ASSERT_TRUE(make_certs()) << "openssl or mosquitto_passwd failed";
    Mosquitto broker(dir_, tls_conf());
    ASSERT_TRUE(broker.start());
    ASSERT_NE(start(broker.port(), 1), nullptr);
    ASSERT_TRUE(connected_times(1));
    EXPECT_NE(broker_log().find(std::string("as ") + DEVICE_ID + " (p1, c1, k60, u'dev_user')"), std::string::npos);
    publish_to_self("over tls");
    quit();

    ASSERT_NE(start(broker.port(), 1, 60, "wrong"), nullptr);
    ASSERT_TRUE(Events::get().wait([] { return !Events::get().denies.empty(); }));
    EXPECT_EQ(Events::get().denies[0], 1);
    EXPECT_EQ(Events::get().connected, 1);
}

// A quit while the TLS handshake waits for a server that never answers ends the handshake and
// returns in its usual time; the handshake alone would wait its 10 s of board time.
TEST_F(MosquittoTest, AQuitEndsATlsHandshakeThatHangs)
{
    constexpr uint64_t HANDSHAKE_WAIT_MS = 10000;
    ASSERT_TRUE(make_certs()) << "openssl or mosquitto_passwd failed";
    manual_clock();  // the handshake waits until the quit, however slow the host
    StandIn silent;
    ASSERT_NE(start(silent.port(), 1), nullptr);
    ASSERT_TRUE(silent.accept_one());
    ASSERT_GE(LogCapture::wait_for("mqtt over TLS is enabled"), 0);
    EXPECT_LT(quit_on_board_clock(HANDSHAKE_WAIT_MS), HANDSHAKE_WAIT_MS);
    EXPECT_GE(LogCapture::wait_for("quit mqtt while loop."), 0);
    EXPECT_EQ(Events::get().connected, 0);
}

// The screens' report over TLS while the broker reads nothing (held by the test) and the log
// fills the client's shrunk send buffer: the TLS write gives up at its bound as a plain one
// does, the report returns with it, and the client connects again once the broker goes on.
TEST_F(MosquittoTest, ATlsReportReturnsWithinTheBoundWhileTheBrokerReadsNothing)
{
    constexpr int BUF_BYTES = 4096;
    ASSERT_TRUE(make_certs()) << "openssl or mosquitto_passwd failed";
    Mosquitto broker(dir_, tls_conf());
    ASSERT_TRUE(broker.start());
    HoldingRelay relay(broker.port(), BUF_BYTES);
    board_net_tcp_sndbuf_set(BUF_BYTES);
    manual_clock();
    ASSERT_NE(start(relay.port(), 1), nullptr);
    ASSERT_TRUE(connected_times(1));

    relay.hold(true);
    LogWriter logger;
    logger.start(h_);
    ASSERT_TRUE(logger.held());
    HeldReport report;
    EXPECT_TRUE(report.run(h_, logger, [&] { relay.hold(false); })) << "the report waits for the held write";
    EXPECT_LT(report.took_ms, HeldReport::LIMIT_MS);
    // The kernel may still find room for some writes: the log goes on until one gives up.
    EXPECT_TRUE(logger.until_given_up());
    logger.stop({});
    relay.hold(false);

    ASSERT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    // The back-off is a sleep on the board clock.
    for (int s = 0; s < 60 && !connected_times(2, 100); s++)
        board_clock_advance_ms(1000);
    ASSERT_TRUE(connected_times(2, 0));
    publish_to_self("after the hold");
    quit_on_board_clock(60000);
}

}  // namespace
