// IPv4 socket wrappers and the host-name cache.
#include "uni_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "board/board_net.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_thread.h"

// unw_get_errno scans this table from the top and the first match wins, so row order matters.
// Where EAGAIN and EWOULDBLOCK are one number, as on Linux, such an error comes out as -4 and the
// -12 row is not reached.
const UNW_ERRNO_TRANS_S unw_errno_trans[UNW_ERRNO_ROWS] = {
    {EINTR, -2},         {EBADF, -3},         {EAGAIN, -4},        {EFAULT, -5},
    {EBUSY, -6},         {EINVAL, -7},        {ENFILE, -8},        {EMFILE, -9},
    {ENOSPC, -10},       {EPIPE, -11},        {EWOULDBLOCK, -12},  {ENOTSOCK, -13},
    {ENOPROTOOPT, -14},  {EADDRINUSE, -15},   {EADDRNOTAVAIL, -16}, {ENETDOWN, -17},
    {ENETUNREACH, -18},  {ENETRESET, -19},    {ECONNRESET, -20},   {ENOBUFS, -21},
    {EISCONN, -22},      {ENOTCONN, -23},     {ETIMEDOUT, -24},    {ECONNREFUSED, -25},
    {EHOSTDOWN, -26},    {EHOSTUNREACH, -27}, {ENOMEM, -28},       {EMSGSIZE, -29},
};

namespace {

constexpr uint32_t RECV_RETRY_WAIT_MS = 10;
constexpr uint32_t SOCKET_RETRY_WAIT_MS = 1000;
// Length of one real-time poll in unw_connect_timeout, and so roughly how long a stop request can
// go unnoticed there.
constexpr uint32_t CONNECT_SLICE_MS = 20;
// How often a bounded send looks for room again on the manual clock, in board time.
constexpr uint32_t SEND_MANUAL_POLL_MS = 10;

struct dns_entry_t {
    char name[UNW_DNS_NAME_LEN];  // empty: a free entry
    uint32_t addr;                // host byte order
};
static_assert(sizeof(dns_entry_t) == 132, "a cache entry is a 128-byte name and an address");

// The lock guards the entries and stays null until unw_dns_cache_init runs. Entries carry no age:
// a stored address is reused until one of the clean functions zeroes it.
struct UNW_DNS_CACHE_S {
    MUTEX_HDL_T lock = nullptr;
    dns_entry_t entry[UNW_DNS_CACHE_ENTRIES] = {};
};

UNW_DNS_CACHE_S g_dns;
// When set, it takes over unw_dns_resolve completely, so neither the cache nor the board resolver
// is consulted.
UNW_EXTERN_GETHOSTBYNAME g_extern_resolver = nullptr;

// Turns a negative descriptor into the wrappers' error code: -1 becomes OPRT_SOCK_BASE - 1. No
// system call is made on that path, so errno keeps whatever an earlier call left in it.
int fd_rule(int fd)
{
    return fd + OPRT_SOCK_BASE;
}

// Addresses and ports travel through this interface in host byte order and are swapped here on the
// way out, so callers must not apply htonl or htons themselves.
sockaddr_in make_addr(uint32_t addr, uint16_t port)
{
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

int set_opt(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof(value)) == 0 ? 0 : -1;
}

// The entry whose name is exactly host; caller holds the lock.
int dns_find_locked(const char *host)
{
    for (int i = 0; i < UNW_DNS_CACHE_ENTRIES; i++)
        if (g_dns.entry[i].name[0] && strcmp(g_dns.entry[i].name, host) == 0)
            return i;
    return -1;
}

// A dotted IPv4 text; false for anything else (never the all-ones "invalid" answer).
bool parse_dotted(const char *host, uint32_t *addr)
{
    in_addr a;
    if (inet_pton(AF_INET, host, &a) != 1)
        return false;
    *addr = ntohl(a.s_addr);
    return true;
}

}  // namespace

// Reads errno of the latest failed call, so call it before anything else can overwrite that value.
// An error without a row becomes UNW_ERRNO_UNKNOWN_BASE minus the system number, which keeps the
// original number recoverable.
int unw_get_errno(void)
{
    int e = errno;
    if (e == unw_errno_trans[0].sys_err)
        return unw_errno_trans[0].unw_err;
    for (int i = 1; i < UNW_ERRNO_ROWS; i++)
        if (unw_errno_trans[i].sys_err == e)
            return unw_errno_trans[i].unw_err;
    return UNW_ERRNO_UNKNOWN_BASE - e;
}

// Any kind other than UNW_TCP yields a UDP socket. For TCP the board may dictate a send buffer
// size; zero or less keeps the system default, and a failure to set it does not fail the creation.
int unw_socket_create(int kind)
{
    if (kind != UNW_TCP)
        return socket(AF_INET, SOCK_DGRAM, 0);
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int sndbuf = board_net_tcp_sndbuf();
    if (fd >= 0 && sndbuf > 0)
        set_opt(fd, SOL_SOCKET, SO_SNDBUF, sndbuf);
    return fd;
}

int unw_close(int fd)
{
    return close(fd);
}

int unw_shutdown(int fd, int how)
{
    return shutdown(fd, how);
}

int unw_connect(int fd, uint32_t addr, uint16_t port)
{
    sockaddr_in sa = make_addr(addr, port);
    return connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
}

// Connects with a time limit by switching the socket to non-blocking, starting the connect and
// polling for its end. Returns 0 or -1 with the cause in errno: ECONNABORTED when the stop
// callback ended the wait, ETIMEDOUT when the deadline did. The descriptor stays open in both
// cases and remains the caller's to close.
int unw_connect_timeout(int fd, uint32_t addr, uint16_t port, uint32_t timeout_ms, UNW_STOP_CB stop, void *ctx)
{
    if (fd < 0)
        return fd_rule(fd);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int ret = unw_connect(fd, addr, port);
    // errno is copied at once because the calls below may change it. A connect that finishes or
    // fails immediately skips the wait.
    int err = ret == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        // Real-time slices, the bound on the board clock; the caller's stop test is asked
        // after each slice.
        uint64_t deadline = board_mono_ms() + timeout_ms;
        // The stop test and the deadline come after the poll, so even a timeout of 0 grants one
        // slice. If the board clock keeps real time, a 50 ms timeout ends after the third 20 ms
        // slice.
        for (;;) {
            pollfd p = {fd, POLLOUT, 0};
            int r = poll(&p, 1, int(CONNECT_SLICE_MS));
            if (r > 0) {
                // poll reports the socket ready for a refused connect as well as for a completed
                // one. SO_ERROR tells them apart: 0 means connected, anything else is the reason
                // for the failure.
                socklen_t len = sizeof(err);
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
                break;
            }
            if (r < 0 && errno != EINTR) {
                err = errno;
                break;
            }
            if (stop && stop(ctx)) {
                err = ECONNABORTED;
                break;
            }
            if (board_mono_ms() >= deadline) {
                err = ETIMEDOUT;
                break;
            }
        }
    }
    // The caller's original flags come back on success and failure alike. errno is assigned last
    // because fcntl could overwrite it.
    fcntl(fd, F_SETFL, flags);
    errno = err;
    return err == 0 ? 0 : -1;
}

int unw_connect_addr(int fd, const struct sockaddr *addr, socklen_t len)
{
    return connect(fd, addr, len);
}

int unw_bind(int fd, uint32_t addr, uint16_t port)
{
    if (fd < 0)
        return fd_rule(fd);
    sockaddr_in sa = make_addr(addr, port);
    return bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
}

// Port 0 lets the system pick a free port, so this fixes just the local address used by the
// socket. Text that is not a dotted address and a failed bind both give -1.
int unw_bind_local_ip(int fd, const char *ip)
{
    if (!ip)
        return OPRT_SOCK_BASE;
    uint32_t addr;
    if (!parse_dotted(ip, &addr))
        return -1;
    return unw_bind(fd, addr, 0) == 0 ? 0 : -1;
}

int unw_listen(int fd, int backlog)
{
    if (fd < 0)
        return fd_rule(fd);
    return listen(fd, backlog);
}

// addr and port may be null when the peer is of no interest; they are left untouched on failure.
// The returned descriptor is a new one that the caller must close.
int unw_accept(int fd, uint32_t *addr, uint16_t *port)
{
    if (fd < 0)
        return fd_rule(fd);
    sockaddr_in sa = {};
    socklen_t len = sizeof(sa);
    int c = accept(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    if (c < 0)
        return -1;
    if (addr)
        *addr = ntohl(sa.sin_addr.s_addr);
    if (port)
        *port = ntohs(sa.sin_port);
    return c;
}

// MSG_NOSIGNAL makes a closed peer show up as an EPIPE error instead of a SIGPIPE, which by
// default ends the process. The result may be less than len.
int unw_send(int fd, const void *data, uint32_t len)
{
    if (fd < 0)
        return fd_rule(fd);
    return int(send(fd, data, len, MSG_NOSIGNAL));
}

// Sends the whole buffer or fails; deadline_ms is a point in time, not a duration. On -1 part of
// the data may already have gone out and the amount is not reported, so a stream cannot simply be
// resumed with the same buffer.
int unw_send_until(int fd, const void *data, uint32_t len, uint64_t deadline_ms)
{
    if (fd < 0)
        return fd_rule(fd);
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t sent = 0;
    while (sent < len) {
        // MSG_DONTWAIT makes this one call non-blocking whatever mode the socket is in, so waiting
        // happens in board_net_wait_fd, where the deadline applies.
        ssize_t n = send(fd, p + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        int ready = board_net_wait_fd(fd, POLLOUT, deadline_ms, SEND_MANUAL_POLL_MS);
        if (ready <= 0) {
            // A result of 0 from the wait is reported as ETIMEDOUT; for a negative one errno is
            // left as it stands.
            if (ready == 0)
                errno = ETIMEDOUT;
            return -1;
        }
    }
    return int(len);
}

int unw_send_to(int fd, const void *data, uint32_t len, uint32_t addr, uint16_t port)
{
    sockaddr_in sa = make_addr(addr, port);
    return int(sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)));
}

int unw_recv(int fd, void *buf, uint32_t size)
{
    if (fd < 0)
        return fd_rule(fd);
    return int(recv(fd, buf, size, 0));
}

// The sender is filled in only when at least one byte arrived, so after an empty datagram or an
// error addr and port hold their old contents.
int unw_recv_from(int fd, void *buf, uint32_t size, uint32_t *addr, uint16_t *port)
{
    sockaddr_in sa = {};
    socklen_t len = sizeof(sa);
    int n = int(recvfrom(fd, buf, size, 0, reinterpret_cast<sockaddr *>(&sa), &len));
    if (n > 0) {
        if (addr)
            *addr = ntohl(sa.sin_addr.s_addr);
        if (port)
            *port = ntohs(sa.sin_port);
    }
    return n;
}

// Reads exactly n bytes, looping over short reads. Returns n, -1 for a null or too small buffer,
// or -2 when the connection ends or fails; bytes received before a -2 are in buf but not counted
// for the caller. There is no overall time limit: while the peer stays silent it keeps retrying.
int unw_recv_nd_size(int fd, void *buf, uint32_t buf_size, uint32_t n)
{
    if (!buf || buf_size < n)
        return -1;
    if (fd < 0 && n > 0)
        return -2;  // refused without a system call: errno still holds an older call's cause
    uint32_t got = 0;
    while (got < n) {
        int r = unw_recv(fd, static_cast<uint8_t *>(buf) + got, n - got);
        if (r > 0) {
            got += uint32_t(r);
            continue;
        }
        if (r == 0)
            return -2;  // the peer closed
        int e = unw_get_errno();
        if (e != UNW_EAGAIN && e != UNW_EWOULDBLOCK && e != UNW_EINTR)
            return -2;
        // Reached when nothing was available or a signal interrupted the read. Without the pause a
        // non-blocking socket would spin here.
        board_sleep_ms(RECV_RETRY_WAIT_MS);
    }
    return int(n);
}

// An ms of 0 waits without limit instead of polling. Otherwise 1500 ms becomes 1 s and 500000 us.
// select rewrites the sets, so refill them before another call.
int unw_select(int nfds, fd_set *rd, fd_set *wr, fd_set *err, uint32_t ms)
{
    if (nfds < 1)
        return nfds + OPRT_SOCK_BASE;
    if (ms == 0)
        return select(nfds, rd, wr, err, nullptr);
    timeval tv = {time_t(ms / 1000), suseconds_t(ms % 1000) * 1000};
    return select(nfds, rd, wr, err, &tv);
}

int unw_set_block(int fd, int block)
{
    if (fd < 0)
        return fd_rule(fd);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    // Only a block value of exactly 1 selects blocking mode. The other status flags are carried
    // over.
    flags = block == 1 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

int unw_would_block(int fd)
{
    if (fd < 0)
        return -1;
    // The saved errno belongs to the caller's failed call, and fcntl may replace it. Call this
    // directly after that failure.
    int e = errno;
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && (flags & O_NONBLOCK) && e == EAGAIN ? 1 : 0;
}

// A send value of 1 selects the send timeout, any other the receive timeout. An ms of 0 removes
// the limit.
int unw_set_timeout(int fd, int ms, int send)
{
    if (fd < 0)
        return fd_rule(fd);
    timeval tv = {time_t(ms / 1000), suseconds_t(ms % 1000) * 1000};
    int opt = send == 1 ? SO_SNDTIMEO : SO_RCVTIMEO;
    return setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof(tv)) == 0 ? 0 : -1;
}

int unw_set_bufsize(int fd, int size, int send)
{
    if (fd < 0)
        return fd_rule(fd);
    return set_opt(fd, SOL_SOCKET, send == 1 ? SO_SNDBUF : SO_RCVBUF, size);
}

int unw_set_reuse(int fd)
{
    if (fd < 0)
        return fd_rule(fd);
    return set_opt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
}

int unw_disable_nagle(int fd)
{
    if (fd < 0)
        return fd_rule(fd);
    return set_opt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

int unw_set_broadcast(int fd)
{
    if (fd < 0)
        return fd_rule(fd);
    return set_opt(fd, SOL_SOCKET, SO_BROADCAST, 1);
}

int unw_set_keepalive(int fd, int on, uint32_t idle_s, uint32_t intvl_s, uint32_t count)
{
    if (fd < 0)
        return fd_rule(fd);
    // The results are OR-ed, so a refused option does not keep the later ones from being tried,
    // and one refusal makes the whole call return -1.
    int r = 0;
    r |= set_opt(fd, SOL_SOCKET, SO_KEEPALIVE, on);
    r |= set_opt(fd, IPPROTO_TCP, TCP_KEEPIDLE, int(idle_s));
    r |= set_opt(fd, IPPROTO_TCP, TCP_KEEPINTVL, int(intvl_s));
    r |= set_opt(fd, IPPROTO_TCP, TCP_KEEPCNT, int(count));
    return r ? -1 : 0;
}

int unw_set_cloexec(int fd)
{
    if (fd < 0)
        return fd_rule(fd);
    // Close-on-exec is a descriptor flag, hence F_GETFD and F_SETFD rather than the F_GETFL pair
    // used for blocking mode.
    int flags = fcntl(fd, F_GETFD, 0);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

uint32_t unw_inet_addr(const char *text)
{
    if (!text)
        return UNW_INADDR_NONE;
    return ntohl(inet_addr(text));
}

// ---------------------------------------------------------------------------------------------
// Host-name cache

int unw_dns_cache_init(void)
{
    if (g_dns.lock)
        return -1;
    return CreateMutexAndInit(&g_dns.lock);
}

int unw_dns_resolve(const char *host, uint32_t *addr)
{
    if (g_extern_resolver)
        return g_extern_resolver(host, addr);
    if (!host || !addr || !host[0])
        return OPRT_SOCK_BASE;
    // Held through the lookup as well, so the free slot found below is still free when it is
    // filled, and other cache users wait for a slow resolver.
    UniLockGuard g(g_dns.lock);
    // A cached name answers only for exactly that name: "a.b" never answers "a.b.evil.net".
    int hit = dns_find_locked(host);
    if (hit >= 0) {
        *addr = g_dns.entry[hit].addr;
        return 0;
    }
    int free_slot = -1;
    // There is no break, so the highest free index wins and an empty cache fills from the end
    // downwards.
    for (int i = 0; i < UNW_DNS_CACHE_ENTRIES; i++)
        if (!g_dns.entry[i].name[0])
            free_slot = i;
    uint32_t a;
    if (board_net_resolve(host, &a) != 0) {
        printf("gethostbyname error %d\n", errno);
        // The resolver is set up again for the benefit of later calls; this one still reports
        // failure.
        if (board_net_res_init() != 0)
            printf("res init failed %d\n", errno);
        else
            puts("call vamo_hal_net_res_init");
        return OPRT_SOCK_BASE;
    }
    *addr = a;
    // With a full cache or a name of 128 characters or more the address is still returned, just
    // not remembered. Nothing is evicted, and a name is not stored cut short.
    if (free_slot >= 0 && strlen(host) < size_t(UNW_DNS_NAME_LEN)) {
        printf("store dns info to position %d for %s 0x%08x\n", free_slot, host, a);
        snprintf(g_dns.entry[free_slot].name, UNW_DNS_NAME_LEN, "%s", host);
        g_dns.entry[free_slot].addr = a;
    }
    return 0;
}

// Returns 0 even when the host was not cached. Zeroing the entry empties its name, which is what
// marks the slot as free.
int unw_dns_cache_clean(const char *host)
{
    if (!g_dns.lock || !host)
        return -1;
    UniLockGuard g(g_dns.lock);
    int i = dns_find_locked(host);
    if (i >= 0) {
        printf("clean dns info for %s\n", host);
        memset(&g_dns.entry[i], 0, sizeof(g_dns.entry[i]));
    }
    return 0;
}

int unw_dns_cache_clean_all(void)
{
    if (!g_dns.lock)
        return -1;
    UniLockGuard g(g_dns.lock);
    memset(g_dns.entry, 0, sizeof(g_dns.entry));
    return 0;
}

void unw_reg_extern_gethostbyname(UNW_EXTERN_GETHOSTBYNAME fn)
{
    puts("register extern gethostbyname");
    g_extern_resolver = fn;
}

// Resolves the host, creates a TCP socket and connects it. On success *fd belongs to the caller.
// Failures after the argument check drop the host's cache entry, so the next attempt looks the
// name up afresh instead of reusing an address that may have gone stale.
int unw_tcp_connect_host(int *fd, const char *host, uint16_t port, int retries, int send_timeout_ms)
{
    if (!fd || !host)
        return -1;
    uint32_t addr = 0;
    // A name goes through the cache, a dotted address is taken as it is. A name that begins
    // with a digit is no address either: it is looked up too, never dialled as the all-ones
    // answer of the address parser.
    bool name = isalpha(static_cast<unsigned char>(host[0])) || (addr = unw_inet_addr(host)) == UNW_INADDR_NONE;
    if (name && unw_dns_resolve(host, &addr) != 0) {
        unw_dns_cache_clean(host);
        printf("Socket creation for %s:%d failed\n", host, port);
        return -1;
    }
    *fd = unw_socket_create(UNW_TCP);
    // retries counts the attempts after the first: 3 allows up to four, with a second of board
    // time before each repeat.
    for (int i = 0; *fd < 0 && i < retries; i++) {
        board_sleep_ms(SOCKET_RETRY_WAIT_MS);
        *fd = unw_socket_create(UNW_TCP);
    }
    if (*fd < 0) {
        puts("Unable to create socket");
        unw_dns_cache_clean(host);
        printf("Socket creation for %s:%d failed\n", host, port);
        return -1;
    }
    // Set before connecting because on Linux the send timeout also bounds a blocking connect.
    unw_set_timeout(*fd, send_timeout_ms, 1);
    printf("Connecting .. %s:%d\n", host, port);
    if (unw_connect(*fd, addr, port) != 0) {
        printf("tcp connect failed %s:%d errno=%d\n", host, port, errno);
        unw_close(*fd);
        *fd = 0;
        unw_dns_cache_clean(host);
        return -1;
    }
    printf("Connected .. sockfd: %d\n", *fd);
    return 0;
}
