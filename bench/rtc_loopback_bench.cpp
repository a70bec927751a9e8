// Data-channel goodput between two processes on loopback: this program forks, the parent writes
// a run of random bytes on one channel and the child reads it, each end with its own data-channel
// set (AES-CBC per message, HMAC-SHA1 per datagram, KCP) on a UDP socket bound to 127.0.0.1. Each
// process runs the channels as the library's worker does: one thread feeds datagrams and clock
// steps, the application thread writes or reads. The child checks the SHA-256 of what arrived.
// Usage: rtc_loopback [megabytes (default 64)] [pool kilobytes per direction (default 800)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sha256_hex.h"
#include "vamo_p2p/rtc_channel.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t k_key[RTC_CHAN_KEY_LEN] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
constexpr int k_tick_ms = 5;
constexpr int k_piece = 16384;  // bytes per application write or read

struct end {
    int fd = -1;
    sockaddr_in peer{};
    rtc_channels_t *set = nullptr;
    std::atomic<bool> quit{false};
};

void output(void *user, rtc_channel_t *, const uint8_t *d, int len)
{
    auto *e = static_cast<end *>(user);
    sendto(e->fd, d, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&e->peer), sizeof(e->peer));
}

// The worker: datagrams in, clock steps every few ms, until told to stop.
void worker(end *e)
{
    uint8_t buf[2048];
    uint64_t next = vamo_p2p_misc_now_ms();
    while (!e->quit) {
        pollfd p{e->fd, POLLIN, 0};
        poll(&p, 1, k_tick_ms);
        ssize_t n;
        while ((n = recv(e->fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
            rtc_channels_on_datagram(e->set, buf, static_cast<int>(n), static_cast<uint32_t>(vamo_p2p_misc_now_ms()));
        uint64_t now = vamo_p2p_misc_now_ms();
        if (now >= next) {
            rtc_channels_update(e->set, static_cast<uint32_t>(now));
            next = now + k_tick_ms;
        }
    }
}

int bound_socket(sockaddr_in *addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr->sin_port = 0;
    socklen_t len = sizeof(*addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(addr), sizeof(*addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(addr), &len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool open_set(end *e, int32_t pool)
{
    int32_t sizes[1] = {pool};
    rtc_channels_params_t p{};
    p.count = 1;
    p.key = k_key;
    p.snd_sizes = sizes;
    p.rcv_sizes = sizes;
    p.output = output;
    p.user = e;
    e->set = rtc_channels_create(&p);
    return e->set != nullptr;
}

std::vector<uint8_t> random_bytes(size_t n)
{
    std::vector<uint8_t> data(n);
    std::mt19937 rng(7);
    for (auto &b : data)
        b = static_cast<uint8_t>(rng());
    return data;
}

// The child: reads total bytes and writes "<sha-256 hex>\n" to the result pipe.
int receiver(end *e, long total, int result_fd)
{
    std::thread w(worker, e);
    peer::sha256_hex digest;
    std::vector<uint8_t> buf(k_piece * 4);
    long got = 0;
    while (got < total) {
        int len = static_cast<int>(buf.size());
        if (rtc_channel_read(e->set, 0, buf.data(), &len, 10000) != 0)
            break;
        digest.add(buf.data(), static_cast<size_t>(len));
        got += len;
    }
    std::string line = (got == total ? digest.done() : "short " + std::to_string(got)) + "\n";
    if (write(result_fd, line.data(), line.size()) < 0)
        perror("result");
    // Stay a moment so the last acknowledgements reach the writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    e->quit = true;
    w.join();
    return got == total ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    long megabytes = argc > 1 ? atol(argv[1]) : 64;
    long pool_kb = argc > 2 ? atol(argv[2]) : 800;
    if (megabytes < 1 || pool_kb < 16) {
        fprintf(stderr, "usage: rtc_loopback [megabytes] [pool kilobytes]\n");
        return 2;
    }
    vamo_p2p_log_set_level(VAMO_P2P_LOG_ERROR);
    const long total = megabytes << 20;
    end a, b;
    a.fd = bound_socket(&b.peer);  // a's address is where b sends
    b.fd = bound_socket(&a.peer);
    int result[2];
    if (a.fd < 0 || b.fd < 0 || pipe(result) != 0) {
        perror("loopback sockets");
        return 1;
    }
    const int32_t pool = static_cast<int32_t>(pool_kb * 1024);
    pid_t child = fork();
    if (child == 0) {
        close(a.fd);
        close(result[0]);
        if (!open_set(&b, pool))
            _exit(1);
        int rc = receiver(&b, total, result[1]);
        rtc_channels_destroy(b.set);
        _exit(rc);
    }
    close(b.fd);
    close(result[1]);
    if (child < 0 || !open_set(&a, pool)) {
        perror("start");
        return 1;
    }
    std::vector<uint8_t> data = random_bytes(static_cast<size_t>(total));
    peer::sha256_hex sent;
    sent.add(data.data(), data.size());
    std::string sent_hex = sent.done();

    std::thread w(worker, &a);
    auto start = Clock::now();
    long off = 0;
    while (off < total) {
        int n = static_cast<int>(std::min<long>(k_piece, total - off));
        int rc = rtc_channel_write(a.set, 0, data.data() + off, n, 10000);
        if (rc <= 0) {
            fprintf(stderr, "write failed: %d\n", rc);
            break;
        }
        off += rc;
    }
    char line[128] = "";
    ssize_t got = read(result[0], line, sizeof(line) - 1);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    line[got > 0 ? got : 0] = '\0';
    a.quit = true;
    w.join();
    int status = 0;
    waitpid(child, &status, 0);
    rtc_channels_destroy(a.set);
    bool same = std::string(line) == sent_hex + "\n";
    printf("data channel, two processes on loopback: %ld MiB in %.3f s = %.1f MiB/s goodput (pool %ld KiB)%s\n",
           megabytes, seconds, static_cast<double>(megabytes) / seconds, pool_kb,
           same ? ", digest matches" : ", DIGEST DIFFERS");
    return same && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
