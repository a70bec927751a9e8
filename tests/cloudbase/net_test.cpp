// Socket wrappers against loopback servers the tests start, the errno table and the
// host-name cache.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "board/board_net.h"
#include "board_fixture.h"
#include "child_reap.h"
#include "uni_error.h"
#include "uni_network.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;

// A TCP listener on a free loopback port.
struct listener_t {
    int fd = -1;
    uint16_t port = 0;
    listener_t()
    {
        fd = unw_socket_create(UNW_TCP);
        unw_set_reuse(fd);
        EXPECT_EQ(unw_bind(fd, LOOPBACK, 0), 0);
        EXPECT_EQ(unw_listen(fd, 4), 0);
        sockaddr_in sa = {};
        socklen_t len = sizeof(sa);
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~listener_t() { unw_close(fd); }
};

// A port with nothing listening on it.
uint16_t closed_port()
{
    listener_t l;
    return l.port;  // closed when l goes
}

void send_pieces(int fd, const std::vector<std::string> &pieces, bool close_after)
{
    for (const auto &p : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        unw_send(fd, p.data(), uint32_t(p.size()));
    }
    if (close_after)
        unw_close(fd);
}

class NetTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        unw_dns_cache_init();
        unw_dns_cache_clean_all();
        board_net_hosts_clear();
    }
};

}  // namespace

TEST(NetErrno, TableAndUnknownErrors)
{
    struct {
        int err, code;
    } rows[] = {{EINTR, -2},       {EBADF, -3},         {EAGAIN, -4},       {EFAULT, -5},
                {EBUSY, -6},       {EINVAL, -7},        {ENFILE, -8},       {EMFILE, -9},
                {ENOSPC, -10},     {EPIPE, -11},        {ENOTSOCK, -13},    {ENOPROTOOPT, -14},
                {EADDRINUSE, -15}, {EADDRNOTAVAIL, -16}, {ENETDOWN, -17},   {ENETUNREACH, -18},
                {ENETRESET, -19},  {ECONNRESET, -20},   {ENOBUFS, -21},     {EISCONN, -22},
                {ENOTCONN, -23},   {ETIMEDOUT, -24},    {ECONNREFUSED, -25}, {EHOSTDOWN, -26},
                {EHOSTUNREACH, -27}, {ENOMEM, -28},     {EMSGSIZE, -29},    {EIO, -105},
                {EWOULDBLOCK, -4}};
    for (const auto &r : rows) {
        errno = r.err;
        EXPECT_EQ(unw_get_errno(), r.code) << r.err;
    }
    EXPECT_EQ(unw_errno_trans[10].sys_err, EWOULDBLOCK);
    EXPECT_EQ(unw_errno_trans[10].unw_err, -12);
}

TEST(NetFdRule, NegativeDescriptorsNeverReachTheSystem)
{
    char b[4] = {};
    EXPECT_EQ(unw_send(-1, b, 4), -3001);
    EXPECT_EQ(unw_recv(-2, b, 4), -3002);
    EXPECT_EQ(unw_bind(-1, 0, 0), -3001);
    EXPECT_EQ(unw_listen(-1, 1), -3001);
    EXPECT_EQ(unw_accept(-1, nullptr, nullptr), -3001);
    EXPECT_EQ(unw_set_block(-1, 1), -3001);
    EXPECT_EQ(unw_set_timeout(-1, 10, 1), -3001);
    EXPECT_EQ(unw_set_reuse(-1), -3001);
    EXPECT_EQ(unw_set_keepalive(-1, 1, 1, 1, 1), -3001);
    EXPECT_EQ(unw_would_block(-1), -1);
    EXPECT_EQ(unw_select(0, nullptr, nullptr, nullptr, 10), -3000);
    EXPECT_EQ(unw_bind_local_ip(3, nullptr), -3000);
    errno = 0;
    EXPECT_EQ(unw_connect(-1, LOOPBACK, 80), -1);  // no rule: the system call answers
    EXPECT_EQ(unw_get_errno(), -3);
    EXPECT_EQ(unw_inet_addr("127.0.0.1"), LOOPBACK);
    EXPECT_EQ(unw_inet_addr(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(unw_connect_timeout(-1, LOOPBACK, 80, 10, nullptr, nullptr), -3001);
}

// A receive of n bytes on a refused descriptor ends at once, whatever an earlier call left in
// errno (a try-again cause would have it wait for ever). In a child, so a wait cannot hold the
// test.
TEST(NetFdRule, ReceiveOfNBytesOnARefusedDescriptorEnds)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        char b[8];
        int ok = 1;
        for (int err : {EAGAIN, EINTR, EBADF}) {
            errno = err;
            ok &= unw_recv_nd_size(-1, b, sizeof(b), 8) == -2;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the receive did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(NetTest, TcpAgainstALoopbackServer)
{
    listener_t srv;
    int c = -1;
    ASSERT_EQ(unw_tcp_connect_host(&c, "127.0.0.1", srv.port, 0, 2000), 0);
    EXPECT_GT(c, 0);
    uint32_t peer = 0;
    uint16_t peer_port = 0;
    int s = unw_accept(srv.fd, &peer, &peer_port);
    ASSERT_GE(s, 0);
    EXPECT_EQ(peer, LOOPBACK);
    EXPECT_NE(peer_port, 0);
    EXPECT_EQ(board_net_lookup_count(), 0);  // a dotted address skips the resolver

    EXPECT_EQ(unw_disable_nagle(c), 0);
    EXPECT_EQ(unw_set_keepalive(c, 1, 30, 5, 3), 0);
    EXPECT_EQ(unw_set_cloexec(c), 0);
    EXPECT_TRUE(fcntl(c, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(unw_set_bufsize(c, 8192, 1), 0);

    // 100 bytes in pieces of 30, 30 and 40.
    std::thread tx(send_pieces, s, std::vector<std::string>{std::string(30, 'a'), std::string(30, 'b'), std::string(40, 'c')}, false);
    char buf[128] = {};
    EXPECT_EQ(unw_recv_nd_size(c, buf, sizeof(buf), 100), 100);
    tx.join();
    EXPECT_EQ(std::string(buf, 100), std::string(30, 'a') + std::string(30, 'b') + std::string(40, 'c'));

    // The same on a non-blocking socket: it waits for the data instead of spinning.
    EXPECT_EQ(unw_set_block(c, 0), 0);
    EXPECT_EQ(unw_recv(c, buf, 10), -1);
    EXPECT_EQ(unw_would_block(c), 1);
    EXPECT_TRUE(unw_get_errno() == UNW_EAGAIN);
    std::thread tx2(send_pieces, s, std::vector<std::string>{"0123456789", "abcdefghij"}, false);
    clock_t cpu0 = clock();
    EXPECT_EQ(unw_recv_nd_size(c, buf, sizeof(buf), 20), 20);
    tx2.join();
    EXPECT_LT(double(clock() - cpu0) / CLOCKS_PER_SEC, 0.02);  // no busy spin while waiting
    EXPECT_EQ(std::string(buf, 20), "0123456789abcdefghij");
    EXPECT_EQ(unw_set_block(c, 1), 0);
    EXPECT_EQ(unw_would_block(c), 0);

    // select without a time-out blocks until the descriptor is ready.
    std::thread tx3(send_pieces, s, std::vector<std::string>{"x"}, false);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(c, &rd);
    EXPECT_EQ(unw_select(c + 1, &rd, nullptr, nullptr, 0), 1);
    tx3.join();
    EXPECT_EQ(unw_recv(c, buf, 1), 1);
    FD_ZERO(&rd);
    FD_SET(c, &rd);
    EXPECT_EQ(unw_select(c + 1, &rd, nullptr, nullptr, 20), 0);

    // The peer closes after 30 of 100 bytes.
    std::thread tx4(send_pieces, s, std::vector<std::string>{std::string(30, 'z')}, true);
    EXPECT_EQ(unw_recv_nd_size(c, buf, sizeof(buf), 100), -2);
    tx4.join();
    EXPECT_EQ(unw_recv_nd_size(c, buf, 10, 100), -1);
    EXPECT_EQ(unw_recv_nd_size(c, nullptr, 10, 5), -1);
    EXPECT_EQ(unw_recv_nd_size(c, buf, 10, 0), 0);
    EXPECT_EQ(unw_shutdown(c, SHUT_RDWR), 0);
    EXPECT_EQ(unw_close(c), 0);
}

TEST_F(NetTest, UdpSendAndReceive)
{
    int a = unw_socket_create(UNW_UDP), b = unw_socket_create(UNW_UDP);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(unw_bind_local_ip(b, "127.0.0.1"), 0);
    EXPECT_EQ(unw_bind_local_ip(a, "not an address"), -1);
    sockaddr_in sa = {};
    socklen_t len = sizeof(sa);
    getsockname(b, reinterpret_cast<sockaddr *>(&sa), &len);
    uint16_t port = ntohs(sa.sin_port);
    EXPECT_EQ(unw_set_broadcast(a), 0);
    EXPECT_EQ(unw_send_to(a, "ping", 4, LOOPBACK, port), 4);
    char buf[16];
    uint32_t from = 0;
    uint16_t from_port = 0;
    EXPECT_EQ(unw_recv_from(b, buf, sizeof(buf), &from, &from_port), 4);
    EXPECT_EQ(from, LOOPBACK);
    EXPECT_NE(from_port, 0);
    EXPECT_EQ(unw_send_to(a, "x", 1, LOOPBACK, port), 1);
    EXPECT_EQ(unw_recv_from(b, buf, sizeof(buf), nullptr, nullptr), 1);
    unw_close(a);
    unw_close(b);
}

TEST_F(NetTest, CacheHoldsEightExactNames)
{
    for (int i = 0; i < 10; i++)
        board_net_host_set("h" + std::to_string(i) + ".cloud.example", LOOPBACK + uint32_t(i));
    uint32_t addr = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(unw_dns_resolve("h0.cloud.example", &addr), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(addr, LOOPBACK);
    EXPECT_EQ(out, "store dns info to position 7 for h0.cloud.example 0x7f000001\n");
    for (int i = 1; i < 8; i++)
        ASSERT_EQ(unw_dns_resolve(("h" + std::to_string(i) + ".cloud.example").c_str(), &addr), 0);
    EXPECT_EQ(board_net_lookup_count(), 8);
    for (int i = 0; i < 8; i++) {  // all eight answered from the cache
        ASSERT_EQ(unw_dns_resolve(("h" + std::to_string(i) + ".cloud.example").c_str(), &addr), 0);
        EXPECT_EQ(addr, LOOPBACK + uint32_t(i));
    }
    EXPECT_EQ(board_net_lookup_count(), 8);
    // The cache is full: a ninth name resolves but is not stored.
    testing::internal::CaptureStdout();
    ASSERT_EQ(unw_dns_resolve("h8.cloud.example", &addr), 0);
    ASSERT_EQ(unw_dns_resolve("h8.cloud.example", &addr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(addr, LOOPBACK + 8);
    EXPECT_EQ(board_net_lookup_count(), 10);

    // Cleaning needs the exact name too; then the freed entry takes the next name.
    EXPECT_EQ(unw_dns_cache_clean("h3.cloud.exam"), 0);
    ASSERT_EQ(unw_dns_resolve("h3.cloud.example", &addr), 0);
    EXPECT_EQ(board_net_lookup_count(), 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(unw_dns_cache_clean("h3.cloud.example"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "clean dns info for h3.cloud.example\n");
    ASSERT_EQ(unw_dns_resolve("h9.cloud.example", &addr), 0);
    ASSERT_EQ(unw_dns_resolve("h9.cloud.example", &addr), 0);
    EXPECT_EQ(board_net_lookup_count(), 11);
    EXPECT_EQ(unw_dns_cache_clean_all(), 0);
    ASSERT_EQ(unw_dns_resolve("h9.cloud.example", &addr), 0);
    EXPECT_EQ(board_net_lookup_count(), 12);
    EXPECT_EQ(unw_dns_cache_init(), -1);  // exists already
}

TEST_F(NetTest, CachedNameNeverAnswersALongerName)
{
    board_net_host_set("a.b", LOOPBACK);
    board_net_host_set("a.b.evil.net", 0x0A000001);
    uint32_t addr = 0;
    ASSERT_EQ(unw_dns_resolve("a.b", &addr), 0);
    ASSERT_EQ(unw_dns_resolve("a.b.evil.net", &addr), 0);
    EXPECT_EQ(addr, 0x0A000001u);
    ASSERT_EQ(unw_dns_resolve("a.b", &addr), 0);
    EXPECT_EQ(addr, LOOPBACK);
    // A failed lookup is not cached and re-reads the resolver configuration.
    int res0 = board_net_res_init_count();
    testing::internal::CaptureStdout();
    EXPECT_EQ(unw_dns_resolve("a.bc", &addr), -3000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("gethostbyname error"), std::string::npos);
    EXPECT_NE(out.find("call vamo_hal_net_res_init"), std::string::npos);
    EXPECT_EQ(board_net_res_init_count(), res0 + 1);
    EXPECT_EQ(unw_dns_resolve(nullptr, &addr), -3000);
}

namespace {
int g_extern_calls = 0;
int fixed_resolver(const char *, uint32_t *addr)
{
    g_extern_calls++;
    *addr = LOOPBACK;
    return 0;
}
}  // namespace

TEST_F(NetTest, ConnectByNameAndFailuresLeaveNoDescriptor)
{
    listener_t srv;
    board_net_host_set("mqtt.cloud.example", LOOPBACK);
    board_net_host_set("1cloud.example", LOOPBACK);
    int c = 12345;
    // The connection's progress goes to standard output, as the cache's lines do.
    testing::internal::CaptureStdout();
    ASSERT_EQ(unw_tcp_connect_host(&c, "mqtt.cloud.example", srv.port, 1, 1000), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Connecting .. mqtt.cloud.example:" + std::to_string(srv.port) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Connected .. sockfd: " + std::to_string(c) + "\n"), std::string::npos) << out;
    EXPECT_GT(c, 0);
    unw_close(c);
    c = 12345;
    ASSERT_EQ(unw_tcp_connect_host(&c, "1cloud.example", srv.port, 1, 1000), 0);  // a name may begin with a digit
    unw_close(c);

    // Refused: the socket is closed, the out descriptor is 0, the entry is cleaned.
    uint16_t dead = closed_port();
    int lookups = board_net_lookup_count();
    c = 12345;
    testing::internal::CaptureStdout();
    EXPECT_EQ(unw_tcp_connect_host(&c, "mqtt.cloud.example", dead, 0, 1000), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c, 0);
    EXPECT_NE(out.find("tcp connect failed mqtt.cloud.example:" + std::to_string(dead) + " errno=" +
                       std::to_string(ECONNREFUSED) + "\n"),
              std::string::npos)
        << out;
    uint32_t addr;
    unw_dns_resolve("mqtt.cloud.example", &addr);
    EXPECT_EQ(board_net_lookup_count(), lookups + 1);  // looked up again after the clean

    // Names that do not resolve, and texts that are no address (looked up as names): the out
    // descriptor is not touched.
    struct {
        const char *host;
    } bad[] = {{"no.such.host"}, {"1.2.3.4.5"}, {"255.255.255.256"}, {"1no.such.host"}};
    for (const auto &b : bad) {
        c = 12345;
        testing::internal::CaptureStdout();
        EXPECT_EQ(unw_tcp_connect_host(&c, b.host, srv.port, 0, 1000), -1) << b.host;
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c, 12345) << b.host;
        EXPECT_NE(out.find(std::string("Socket creation for ") + b.host + ":" + std::to_string(srv.port) + " failed\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(unw_tcp_connect_host(nullptr, "x", 1, 0, 1000), -1);

    unw_reg_extern_gethostbyname(fixed_resolver);
    c = -1;
    EXPECT_EQ(unw_tcp_connect_host(&c, "anything.example", srv.port, 0, 1000), 0);
    EXPECT_EQ(g_extern_calls, 1);
    unw_close(c);
    unw_reg_extern_gethostbyname(nullptr);
}

// Waiting for the missing bytes, the receive sleeps 10 ms of board time between its tries.
TEST_F(NetTest, ReceiveOfNBytesTriesAgainTenMillisecondsLater)
{
    manual_clock();
    listener_t srv;
    int c = -1;
    ASSERT_EQ(unw_tcp_connect_host(&c, "127.0.0.1", srv.port, 0, 2000), 0);
    int s = unw_accept(srv.fd, nullptr, nullptr);
    ASSERT_GE(s, 0);
    ASSERT_EQ(unw_set_block(c, 0), 0);
    char buf[32] = {};
    std::atomic<int> got{1};
    std::thread rx([&] { got = unw_recv_nd_size(c, buf, sizeof(buf), 20); });
    EXPECT_TRUE(board_clock_wait_sleeper_at(board_mono_us() + 10000, 60000));  // nothing came yet
    EXPECT_EQ(unw_send(s, "0123456789", 10), 10);
    EXPECT_EQ(got.load(), 1);  // asleep: the bytes wait for the next try
    board_clock_advance_ms(10);
    EXPECT_TRUE(board_clock_wait_sleeper_at(board_mono_us() + 10000, 60000));  // half came
    EXPECT_EQ(unw_send(s, "abcdefghij", 10), 10);
    board_clock_advance_ms(10);
    rx.join();
    EXPECT_EQ(got.load(), 20);
    EXPECT_EQ(std::string(buf, 20), "0123456789abcdefghij");
    unw_close(s);
    unw_close(c);
}

// A send to a peer that has gone fails with the pipe's code; the process gets no signal (it
// would end the monitor). In a child, so a signal cannot end the test program.
TEST_F(NetTest, SendToAClosedPeerFailsWithoutASignal)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        listener_t srv;
        int c = unw_socket_create(UNW_TCP);
        if (unw_connect(c, LOOPBACK, srv.port) != 0)
            _exit(2);
        unw_close(unw_accept(srv.fd, nullptr, nullptr));
        int r = 0;
        for (int i = 0; i < 1000 && r >= 0; i++)  // the first send is still taken
            r = unw_send(c, "x", 1);
        int e = unw_get_errno();
        _exit(r == -1 && (e == -11 || e == -20) ? 0 : 1);
    }
    int status = child_reap(pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The connect of the cloud's long-lived connections: bounded on the board clock, ended by the
// caller's stop test, the socket's blocking mode kept.
TEST_F(NetTest, BoundedConnect)
{
    manual_clock();
    listener_t srv;
    int c = unw_socket_create(UNW_TCP);
    ASSERT_EQ(unw_connect_timeout(c, LOOPBACK, srv.port, 1000, nullptr, nullptr), 0);
    EXPECT_FALSE(fcntl(c, F_GETFL) & O_NONBLOCK);
    unw_close(c);
    c = unw_socket_create(UNW_TCP);
    EXPECT_EQ(unw_connect_timeout(c, LOOPBACK, closed_port(), 1000, nullptr, nullptr), -1);
    EXPECT_EQ(unw_get_errno(), -25);
    unw_close(c);

    // A listener whose accept queue is full drops the SYNs: the connect waits for the bound.
    listener_t full;
    listen(full.fd, 0);
    int filler = unw_socket_create(UNW_TCP);
    ASSERT_EQ(unw_connect(filler, LOOPBACK, full.port), 0);
    std::atomic<int> result{1};
    c = unw_socket_create(UNW_TCP);
    std::thread t([&] {
        int r = unw_connect_timeout(c, LOOPBACK, full.port, 5000, nullptr, nullptr);
        result = r == -1 ? unw_get_errno() : 0;
    });
    // The clock moves only here: the bound cannot run out before 5 s of it went by.
    uint64_t moved = 0;
    for (; result == 1 && moved < 60000; moved += 100) {
        board_clock_advance_ms(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t.join();
    EXPECT_GE(moved, 5000u);
    EXPECT_EQ(result, -24);
    EXPECT_FALSE(fcntl(c, F_GETFL) & O_NONBLOCK);
    unw_close(c);

    static std::atomic<int> stop{0};
    c = unw_socket_create(UNW_TCP);
    std::thread t2([&] {
        int r = unw_connect_timeout(c, LOOPBACK, full.port, 5000, [](void *) { return stop.load(); }, nullptr);
        result = r == -1 ? unw_get_errno() : 0;
    });
    stop = 1;
    t2.join();
    EXPECT_EQ(result, UNW_ERRNO_UNKNOWN_BASE - ECONNABORTED);
    unw_close(c);
    unw_close(filler);
}

TEST_F(NetTest, SocketCreationIsRetriedOneSecondApart)
{
    // In a child whose descriptor limit is used up, every socket() fails: with 2 retries the
    // call tries three times, 1 s of board time apart, and gives up cleanly.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        board_clock_set_mode(BOARD_CLOCK_MANUAL);
        board_clock_set_auto_advance(true);
        int fds[4096];
        int n = 0;
        while (n < 4096 && (fds[n] = dup(0)) >= 0)
            n++;
        rlimit lim = {rlim_t(fds[n - 1]), rlim_t(fds[n - 1])};
        close(fds[n - 1]);  // one free descriptor below the limit would let socket() work
        setrlimit(RLIMIT_NOFILE, &lim);
        int fd = 7;
        uint64_t t0 = board_mono_ms();
        int ret = unw_tcp_connect_host(&fd, "127.0.0.1", 1, 2, 1000);
        uint64_t took = board_mono_ms() - t0;
        _exit(ret == -1 && fd == -1 && took == 2000 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
