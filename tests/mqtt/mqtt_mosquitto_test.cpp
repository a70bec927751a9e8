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

class MosquittoTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        dir_ = root_ / "peer";
        fs::create_directories(dir_);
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

}  // namespace
