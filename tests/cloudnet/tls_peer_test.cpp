// The TLS client against a real "openssl s_server" on loopback, with certificates made by
// openssl for each run: a test root, server certificates for the host name "cloud.test" and
// the faulty ones the client must refuse.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mbedtls/error.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "board/board_net.h"
#include "log_capture.h"
#include "uni_network.h"
#include "vamo_tls.h"

#include "../support/run_tool.h"
#include "../support/thread_names.h"

// Wake-ups without data: while armed for one socket, its next receives answer "would block", as
// after a select that woke for nothing.
static std::atomic<int> g_empty_wake_fd{-1};
static std::atomic<int> g_empty_wakes{0};

extern "C" ssize_t recv(int fd, void *buf, size_t n, int flags)
{
    using recv_fn = ssize_t (*)(int, void *, size_t, int);
    static const recv_fn real = reinterpret_cast<recv_fn>(dlsym(RTLD_NEXT, "recv"));
    if (fd == g_empty_wake_fd.load() && g_empty_wakes.load() > 0) {
        g_empty_wakes--;
        errno = EAGAIN;
        return -1;
    }
    return real(fd, buf, n, flags);
}

namespace {

namespace fs = std::filesystem;

constexpr uint32_t LOOPBACK = 0x7F000001;
constexpr const char *HOST = "cloud.test";
constexpr const char *OTHER_HOST = "other.test";

using test_support::run;

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Certificates made once for the whole run.
struct Certs {
    fs::path dir;
    fs::path at(const std::string &name) const { return dir / name; }

    bool make_ca(const std::string &name, const std::vector<std::string> &key_args)
    {
        std::vector<std::string> argv = {"openssl", "req", "-x509", "-nodes", "-days", "30", "-subj",
                                         "/CN=" + name, "-keyout", at(name + ".key"), "-out", at(name + ".pem")};
        argv.insert(argv.end(), key_args.begin(), key_args.end());
        return run(argv) == 0;
    }
    // A server certificate with an RSA key for cn (and the same name as its DNS name).
    bool make_server(const std::string &name, const std::string &ca, const std::string &cn, const std::string &days)
    {
        fs::path ext = at(name + ".ext");
        std::ofstream(ext) << "subjectAltName=DNS:" << cn << "\n";
        return run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + cn, "-keyout",
                    at(name + ".key"), "-out", at(name + ".csr")}) == 0 &&
               run({"openssl", "x509", "-req", "-in", at(name + ".csr"), "-CA", at(ca + ".pem"), "-CAkey",
                    at(ca + ".key"), "-CAcreateserial", "-days", days, "-extfile", ext, "-out",
                    at(name + ".pem")}) == 0;
    }
    bool make()
    {
        dir = fs::temp_directory_path() / ("monitor-tls-certs-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        return make_ca("root", {"-newkey", "rsa:2048"}) && make_ca("stranger", {"-newkey", "rsa:2048"}) &&
               make_ca("edroot", {"-newkey", "ed25519"}) && make_server("good", "root", HOST, "30") &&
               make_server("strange", "stranger", HOST, "30") && make_server("expired", "root", HOST, "-1") &&
               make_server("edsigned", "edroot", HOST, "30");
    }
};

Certs &certs()
{
    static Certs c;
    return c;
}

// One "openssl s_server" child on a free loopback port; -rev answers each line reversed.
class Server {
public:
    Server(const std::string &cert, const std::vector<std::string> &extra)
    {
        fs::path out = certs().at("server-" + std::to_string(++count_) + ".out");
        int in_pipe[2];
        if (pipe(in_pipe) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            dup2(in_pipe[0], 0);  // a stdin that stays open and silent
            close(in_pipe[1]);
            std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-rev", "-cert",
                                             certs().at(cert + ".pem"), "-key", certs().at(cert + ".key")};
            argv.insert(argv.end(), extra.begin(), extra.end());
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in_pipe[0]);
        stdin_ = in_pipe[1];
        // The child prints "ACCEPT 127.0.0.1:<port>" once it listens.
        wait_until_true([&] {
            std::string text = slurp(out);
            size_t at = text.find("ACCEPT 127.0.0.1:");
            if (at == std::string::npos)
                return false;
            port_ = uint16_t(atoi(text.c_str() + at + strlen("ACCEPT 127.0.0.1:")));
            return port_ != 0;
        }, 10000);
    }
    ~Server()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0)
            close(stdin_);
    }
    uint16_t port() const { return port_; }

private:
    static inline int count_ = 0;
    pid_t pid_ = -1;
    int stdin_ = -1;
    uint16_t port_ = 0;
};

// The caller's side of a connection after the handshake: plain socket calls.
int net_send(void *ctx, const unsigned char *buf, size_t len)
{
    return unw_send(*static_cast<int *>(ctx), buf, uint32_t(len));
}

int net_recv(void *ctx, unsigned char *buf, size_t len)
{
    return unw_recv(*static_cast<int *>(ctx), buf, uint32_t(len));
}

std::vector<std::string> g_replaced;

int replace_hook(const char *host)
{
    g_replaced.push_back(host);
    return -1;
}

class TlsPeerTest : public BoardTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(certs().make()) << "openssl could not make the test certificates"; }
    static void TearDownTestSuite() { fs::remove_all(certs().dir); }

    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        board_net_host_set(HOST, LOOPBACK);
        board_net_host_set(OTHER_HOST, LOOPBACK);
        install_root("root");
        vamo_tls_set_root_ca_path(nullptr);
        vamo_tls_set_ca_hooks(nullptr, replace_hook);
        vamo_tls_set_verify_mode(VAMO_TLS_VERIFY_REQUIRED);
        g_replaced.clear();
    }
    void TearDown() override
    {
        if (tls_) {
            EXPECT_EQ(vamo_tls_disconnect(tls_), 0);
        }
        if (fd_ >= 0)
            unw_close(fd_);
        BoardTest::TearDown();
    }
    void install_root(const std::string &ca)
    {
        board_mkdirs("/app/vamo");
        std::ofstream(board_path(VAMO_TLS_ROOT_CA_PATH_DEFAULT)) << slurp(certs().at(ca + ".pem"));
    }
    // TCP to host:port through the board's names, then the TLS connect; its status.
    int connect(const char *host, uint16_t port, int verify_host = 1, int timeout_s = VAMO_TLS_TIMEOUT_DEFAULT_S)
    {
        if (unw_tcp_connect_host(&fd_, host, port, 1, 5000) != 0 || fd_ < 0)
            return INT32_MIN;
        unw_set_timeout(fd_, 5000, 0);  // a broken test ends instead of hanging
        return vamo_tls_connect(&tls_, host, port, verify_host, &fd_, net_send, net_recv, fd_, timeout_s);
    }
    // Writes a line and reads the server's reversed answer.
    std::string exchange(const std::string &line)
    {
        EXPECT_EQ(vamo_tls_write(tls_, reinterpret_cast<const uint8_t *>(line.data()), uint32_t(line.size())),
                  int(line.size()));
        std::string got;
        uint8_t buf[256];
        while (got.find('\n') == std::string::npos) {
            int n = vamo_tls_read(tls_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(reinterpret_cast<char *>(buf), size_t(n));
        }
        return got;
    }

    VAMO_TLS_HANDLE tls_ = nullptr;
    int fd_ = -1;
};

TEST_F(TlsPeerTest, ConnectsVerifiedAndEchoes)
{
    Server server("good", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    ASSERT_EQ(connect(HOST, server.port()), 0);
    EXPECT_EQ(exchange("hello cloud\n"), "duolc olleh\n");
    EXPECT_EQ(exchange("second line\n"), "enil dnoces\n");
    // One of the offered ECDHE suites was agreed, and the costs were logged.
    EXPECT_GE(LogCapture::find("Suit:TLS-ECDHE-RSA-WITH-AES-128-CBC-SHA"), 0);
    EXPECT_GE(LogCapture::find("(setup)"), 0);
    EXPECT_TRUE(g_replaced.empty());
}

// Each connection carries a pre-shared-key credential made from the device credentials: a
// printable identity and key material, fresh every time, never logged; the connection itself
// still agrees a certificate suite.
TEST_F(TlsPeerTest, DeviceCredentialsGiveEachConnectionAFreshPskCredential)
{
    uint8_t id[VAMO_TLS_PSK_ID_LEN], key[VAMO_TLS_PSK_KEY_LEN];
    vamo_tls_set_dev_credential(nullptr, nullptr);
    EXPECT_EQ(vamo_tls_psk_hook(id, key), -1);
    static const char DEV_ID[] = "uuid0001", DEV_KEY[] = "auth0123456789abauth0123456789ab";
    vamo_tls_set_dev_credential(DEV_ID, DEV_KEY);
    std::vector<std::string> ids, keys;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(vamo_tls_psk_hook(id, key), 0);
        ids.emplace_back(reinterpret_cast<char *>(id), sizeof(id));
        keys.emplace_back(reinterpret_cast<char *>(key), sizeof(key));
        EXPECT_EQ(ids.back().substr(0, 2), "01");
        EXPECT_EQ(ids.back().find_first_not_of("0123456789abcdef"), std::string::npos) << ids.back();
        EXPECT_NE(keys.back(), std::string(sizeof(key), '\0'));
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(keys[0], keys[1]);

    Server server("good", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    ASSERT_EQ(connect(HOST, server.port()), 0);
    EXPECT_EQ(exchange("psk\n"), "ksp\n");
    EXPECT_GE(LogCapture::find("Suit:TLS-ECDHE-"), 0);
    EXPECT_LT(LogCapture::find(DEV_KEY), 0);
    vamo_tls_set_dev_credential(nullptr, nullptr);
}

TEST_F(TlsPeerTest, RefusesServersThatFailVerification)
{
    struct Case {
        const char *what;
        const char *cert;
        std::vector<std::string> server_args;
        const char *host;
        int expect;  // 0: any error
    };
    const Case cases[] = {
        {"wrong host name", "good", {"-tls1_2"}, OTHER_HOST, MBEDTLS_ERR_X509_CERT_VERIFY_FAILED},
        {"unknown root", "strange", {"-tls1_2"}, HOST, MBEDTLS_ERR_X509_CERT_VERIFY_FAILED},
        {"expired", "expired", {"-tls1_2"}, HOST, MBEDTLS_ERR_X509_CERT_VERIFY_FAILED},
        // The library passes over a certificate whose signature algorithm it does not know;
        // the chain then leads nowhere.
        {"unknown signature algorithm", "edsigned", {"-tls1_2"}, HOST, MBEDTLS_ERR_X509_CERT_VERIFY_FAILED},
        {"TLS 1.3 only", "good", {"-tls1_3"}, HOST, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Server server(c.cert, c.server_args);
        ASSERT_NE(server.port(), 0);
        g_replaced.clear();
        int ret = connect(c.host, server.port());
        if (c.expect)
            EXPECT_EQ(ret, c.expect);
        else
            EXPECT_LT(ret, 0);
        EXPECT_GE(LogCapture::find("mbedtls_ssl_handshake returned"), 0);
        // The stored certificate of that host is refreshed once, for the next attempt.
        EXPECT_EQ(g_replaced, std::vector<std::string>{c.host});
        EXPECT_EQ(vamo_tls_disconnect(tls_), 0);
        tls_ = nullptr;
        unw_close(fd_);
        fd_ = -1;
        LogCapture::clear();
    }
}

TEST_F(TlsPeerTest, WeakerSettingsStillVerify)
{
    Server strange("strange", {"-tls1_2"});
    Server good("good", {"-tls1_2"});
    ASSERT_NE(strange.port(), 0);
    ASSERT_NE(good.port(), 0);
    // No roots asked for, no verification asked for, no host check asked for: still refused.
    vamo_tls_set_verify_mode(0);
    vamo_tls_set_load_cert(0);
    EXPECT_EQ(connect(HOST, strange.port(), 0), MBEDTLS_ERR_X509_CERT_VERIFY_FAILED);
    EXPECT_GE(LogCapture::find("] tls cert verify mode:0\r\n"), 0);  // the mode asked for, as it is
    EXPECT_EQ(vamo_tls_disconnect(tls_), 0);
    tls_ = nullptr;
    unw_close(fd_);
    EXPECT_EQ(connect(OTHER_HOST, good.port(), 0), MBEDTLS_ERR_X509_CERT_VERIFY_FAILED);
    EXPECT_EQ(vamo_tls_disconnect(tls_), 0);
    tls_ = nullptr;
    unw_close(fd_);
    // The certificate flag came back to 1 after one connect: the next one uses the suite list.
    ASSERT_EQ(connect(HOST, good.port()), 0);
    EXPECT_EQ(exchange("ok\n"), "ko\n");
}

// The handshake runs its socket non-blocking for each wait; afterwards the socket is as the
// caller left it: a caller's non-blocking socket is never turned blocking (its reads would then
// hang), a blocking one stays blocking.
TEST_F(TlsPeerTest, HandshakeLeavesTheCallersSocketModeAsItWas)
{
    Server server("good", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    for (int block : {0, 1}) {
        SCOPED_TRACE(block ? "blocking" : "non-blocking");
        ASSERT_EQ(unw_tcp_connect_host(&fd_, HOST, server.port(), 1, 5000), 0);
        ASSERT_EQ(unw_set_block(fd_, block), 0);
        ASSERT_EQ(vamo_tls_connect(&tls_, HOST, server.port(), 1, &fd_, net_send, net_recv, fd_, 10), 0);
        EXPECT_EQ((fcntl(fd_, F_GETFL, 0) & O_NONBLOCK) != 0, block == 0);
        EXPECT_EQ(vamo_tls_disconnect(tls_), 0);
        tls_ = nullptr;
        unw_close(fd_);
        fd_ = -1;
    }
}

// A send the socket refuses during the handshake is logged with the system's errno.
TEST_F(TlsPeerTest, RefusedHandshakeSendIsLoggedWithItsErrno)
{
    fd_ = unw_socket_create(UNW_TCP);  // never connected: a send fails with EPIPE
    ASSERT_GE(fd_, 0);
    EXPECT_LT(vamo_tls_connect(&tls_, HOST, 443, 1, &fd_, net_send, net_recv, fd_, 1), 0);
    EXPECT_GE(LogCapture::find("] unw_send error ret -1, errno " + std::to_string(EPIPE) + "\r\n"), 0);
}

// The cloud-operations hook adds the certificate it holds for one host to the trusted ones.
int load_stranger_for_cloud(mbedtls_x509_crt *chain, const char *host)
{
    if (strcmp(host, HOST) != 0)
        return -901;
    std::string pem = slurp(certs().at("stranger.pem"));
    return vamo_tls_add_ca_cert(chain, reinterpret_cast<const uint8_t *>(pem.data()), pem.size());
}

TEST_F(TlsPeerTest, HostCertificateFromTheHookIsTrusted)
{
    Server server("strange", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    vamo_tls_set_ca_hooks(load_stranger_for_cloud, replace_hook);
    ASSERT_EQ(connect(HOST, server.port()), 0);
    EXPECT_EQ(exchange("abc\n"), "cba\n");
}

TEST_F(TlsPeerTest, MissingRootRefusesBeforeAnyTraffic)
{
    Server server("good", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    vamo_tls_set_root_ca_path("/app/vamo/none.pem");
    EXPECT_EQ(connect(HOST, server.port()), MBEDTLS_ERR_X509_FILE_IO_ERROR);
    EXPECT_GE(LogCapture::find("cert parse fail"), 0);
    // A root file that holds no certificate is refused the same way.
    std::ofstream(board_path("/app/vamo/junk.pem")) << "-----BEGIN CERTIFICATE-----\nnot base64\n";
    vamo_tls_set_root_ca_path("/app/vamo/junk.pem");
    EXPECT_EQ(vamo_tls_disconnect(tls_), 0);
    tls_ = nullptr;
    unw_close(fd_);
    EXPECT_LT(connect(HOST, server.port()), 0);
    EXPECT_GE(LogCapture::find("cert parse fail"), 0);
    EXPECT_TRUE(g_replaced.empty());
}

TEST_F(TlsPeerTest, ReadsWhileAnotherThreadWrites)
{
    Server server("good", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    ASSERT_EQ(connect(HOST, server.port()), 0);
    std::atomic<int> got{0};
    std::atomic<pid_t> reader_id{0};
    uint8_t buf[64] = {};
    std::thread reader([&] {
        reader_id = pid_t(syscall(SYS_gettid));
        got = vamo_tls_read(tls_, buf, sizeof buf);
    });
    // The reader waits in the kernel inside its read (nothing comes before the write); the
    // write must not wait for it.
    EXPECT_TRUE(wait_until_true([&] {
        pid_t id = reader_id.load();
        return id != 0 && thread_state(id) == 'S';
    }));
    const char line[] = "xyz\n";
    EXPECT_EQ(vamo_tls_write(tls_, reinterpret_cast<const uint8_t *>(line), 4), 4);
    reader.join();
    ASSERT_GT(got.load(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size_t(got.load())), "zyx\n");
}

TEST_F(TlsPeerTest, SilentListenerTimesOutOnTheBoardClock)
{
    // A listener that accepts the TCP connection (in the kernel's backlog) and never answers.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t len = sizeof sa;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
    uint16_t port = ntohs(sa.sin_port);

    manual_clock();
    uni_log_set_level(LOG_LEVEL_TRACE);  // every line the connect makes is seen
    static std::atomic<uint64_t> g_until{0};
    g_until = 0;
    vamo_tls_set_wait_hook([](uint64_t deadline) { g_until = deadline; });
    const uint64_t t0 = board_mono_ms();
    std::atomic<bool> done{false};
    std::atomic<int> ret{0};
    std::thread t([&] {
        ret = connect(HOST, port, 1, VAMO_TLS_TIMEOUT_DEFAULT_S);
        done = true;
    });
    // The clock stands still until the handshake waits for the server's answer, however long
    // the host takes to get there; the wait ends the time-out after the connect began.
    ASSERT_TRUE(wait_until_true([] { return g_until.load() != 0; }, 60000)) << "the handshake never waited";
    vamo_tls_set_wait_hook(nullptr);
    const uint64_t until = g_until.load();
    EXPECT_EQ(until, t0 + VAMO_TLS_TIMEOUT_DEFAULT_S * 1000);
    EXPECT_LT(LogCapture::find("tls recv waits"), 0);  // the wait is not a log line
    board_clock_advance_ms(until - t0 - 100);
    EXPECT_FALSE(done.load()) << "gave up before its time-out";
    board_clock_advance_ms(200);
    bool ended = wait_until_true([&] { return done.load(); }, 60000);
    EXPECT_TRUE(ended) << "still waiting past its time-out";
    if (!ended)
        board_clock_advance_ms(3600 * 1000);  // so that the thread ends
    t.join();
    EXPECT_EQ(ret.load(), -1);  // the receive callback's answer ends the handshake
    EXPECT_GE(LogCapture::find("select fail.0"), 0);
    EXPECT_EQ(g_replaced, std::vector<std::string>{HOST});
    close(lfd);
}

// A wake-up without data during the handshake (the socket was readable, the receive would block)
// is a "call again", not a failure: the handshake goes on and connects.
TEST_F(TlsPeerTest, WakeUpWithoutDataDuringTheHandshakeIsNoFailure)
{
    Server server("good", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    ASSERT_EQ(unw_tcp_connect_host(&fd_, HOST, server.port(), 1, 5000), 0);
    unw_set_timeout(fd_, 5000, 0);
    g_empty_wakes = 3;
    g_empty_wake_fd = fd_;
    int ret = vamo_tls_connect(&tls_, HOST, server.port(), 1, &fd_, net_send, net_recv, fd_, 10);
    g_empty_wake_fd = -1;
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(g_empty_wakes.load(), 0) << "the handshake met every wake-up without data";
    EXPECT_LT(LogCapture::find("unw_recv error"), 0);
    EXPECT_EQ(exchange("empty wake\n"), "ekaw ytpme\n");
}

// A scripted peer behind the caller's callbacks (the path without a socket of our own).
struct Script {
    std::vector<int> answers;  // what each receive returns, the last one repeated
    size_t calls = 0;
};

int script_send(void *, const unsigned char *, size_t len)
{
    return int(len);
}

int script_recv(void *ctx, unsigned char *, size_t)
{
    auto *s = static_cast<Script *>(ctx);
    int r = s->answers[std::min(s->calls, s->answers.size() - 1)];
    s->calls++;
    return r;
}

TEST_F(TlsPeerTest, OnlyCallAgainAnswersRepeatTheHandshake)
{
    struct Case {
        const char *what;
        std::vector<int> answers;
        int expect;
        size_t calls;
    };
    const Case cases[] = {
        {"want-read twice, then an unknown signature algorithm", {MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_SSL_WANT_READ, -0x262E},
         -0x262E, 3},
        {"peer closed", {0}, MBEDTLS_ERR_SSL_CONN_EOF, 1},
        {"receive error", {-1}, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script script{c.answers};
        g_replaced.clear();
        EXPECT_EQ(vamo_tls_connect(&tls_, HOST, 443, 1, &script, script_send, script_recv, -1, 1), c.expect);
        EXPECT_EQ(script.calls, c.calls);
        EXPECT_EQ(g_replaced, std::vector<std::string>{HOST});
        EXPECT_EQ(vamo_tls_disconnect(tls_), 0);
        tls_ = nullptr;
    }
}

TEST_F(TlsPeerTest, RefusesBadArguments)
{
    int fd = 3;
    VAMO_TLS_HANDLE h = nullptr;
    EXPECT_EQ(vamo_tls_connect(nullptr, HOST, 1, 1, &fd, net_send, net_recv, fd, 1), -2);
    EXPECT_EQ(vamo_tls_connect(&h, nullptr, 1, 1, &fd, net_send, net_recv, fd, 1), -2);
    EXPECT_EQ(vamo_tls_connect(&h, HOST, 1, 1, nullptr, net_send, net_recv, fd, 1), -1);
    EXPECT_EQ(h, nullptr);
    uint8_t b[4] = {};
    EXPECT_EQ(vamo_tls_write(nullptr, b, 4), -2);
    EXPECT_EQ(vamo_tls_read(nullptr, b, 4), -2);
    EXPECT_EQ(vamo_tls_disconnect(nullptr), -2);
    EXPECT_EQ(vamo_tls_add_ca_cert(nullptr, b, 4), MBEDTLS_ERR_X509_BAD_INPUT_DATA);
}

TEST_F(TlsPeerTest, WritesOfNothingAreRefused)
{
    Server server("good", {"-tls1_2"});
    ASSERT_NE(server.port(), 0);
    ASSERT_EQ(connect(HOST, server.port()), 0);
    uint8_t b[1] = {'x'};
    EXPECT_EQ(vamo_tls_write(tls_, b, 0), -2);
    EXPECT_EQ(vamo_tls_read(tls_, b, 0), -2);
    EXPECT_EQ(vamo_tls_write(tls_, nullptr, 1), -2);
}

}  // namespace
