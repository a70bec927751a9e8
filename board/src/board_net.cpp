// The board's name service.
#include "board/board_net.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "board/board.h"

namespace {

constexpr uint32_t LOOPBACK_ADDR = 0x7F000001;

struct net_state_t {
    std::mutex lock;
    std::map<std::string, uint32_t> hosts;
    int lookups = 0;
    int res_inits = 0;
};

std::atomic<int> g_tcp_sndbuf{0};

net_state_t &ns()
{
    static net_state_t *s = new net_state_t;  // never destroyed: threads may resolve at exit
    return *s;
}

}  // namespace

int board_net_resolve(const char *host, uint32_t *addr)
{
    auto &s = ns();
    std::lock_guard<std::mutex> g(s.lock);
    // Counted before the arguments are checked, so a failed or null lookup counts too.
    s.lookups++;
    if (!host || !addr)
        return -1;
    in_addr a;
    if (inet_pton(AF_INET, host, &a) == 1) {
        *addr = ntohl(a.s_addr);
        return 0;
    }
    // The table comes before the built-in name, so an entry for "localhost" overrides loopback; a
    // dotted address has already returned above and never reaches it.
    auto it = s.hosts.find(host);
    if (it != s.hosts.end()) {
        *addr = it->second;
        return 0;
    }
    if (std::string(host) == "localhost") {
        *addr = LOOPBACK_ADDR;
        return 0;
    }
    errno = ENOENT;
    return -1;
}

int board_net_res_init()
{
    auto &s = ns();
    std::lock_guard<std::mutex> g(s.lock);
    s.res_inits++;
    return 0;
}

// Address 0 removes the entry, so no name can be made to resolve to 0.0.0.0.
void board_net_host_set(const std::string &host, uint32_t addr)
{
    auto &s = ns();
    std::lock_guard<std::mutex> g(s.lock);
    if (addr == 0)
        s.hosts.erase(host);
    else
        s.hosts[host] = addr;
}

void board_net_hosts_clear()
{
    auto &s = ns();
    std::lock_guard<std::mutex> g(s.lock);
    s.hosts.clear();
    s.lookups = 0;
    s.res_inits = 0;
}

int board_net_lookup_count()
{
    auto &s = ns();
    std::lock_guard<std::mutex> g(s.lock);
    return s.lookups;
}

int board_net_res_init_count()
{
    auto &s = ns();
    std::lock_guard<std::mutex> g(s.lock);
    return s.res_inits;
}

// Returns 1 when poll reports anything, including an error or hang-up, 0 at the deadline and -1 on
// failure. A deadline already past still gets one poll.
int board_net_wait_fd(int fd, short events, uint64_t deadline_ms, uint32_t manual_poll_ms)
{
    for (;;) {
        const bool manual = board_clock_mode() == BOARD_CLOCK_MANUAL;
        const uint64_t now = board_mono_ms();
        const uint64_t left = deadline_ms > now ? deadline_ms - now : 0;
        pollfd p = {fd, events, 0};
        int r = poll(&p, 1, manual ? 0 : int(std::min<uint64_t>(left, INT32_MAX)));
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (board_mono_ms() >= deadline_ms)
            return 0;
        // On the manual clock poll never blocks, so the wait is a board sleep cut to the time
        // left: with 10 ms left and a step of 50, it sleeps 10.
        if (manual)
            board_sleep_ms(uint32_t(std::min<uint64_t>(left, manual_poll_ms)));
    }
}

void board_net_tcp_sndbuf_set(int bytes)
{
    g_tcp_sndbuf = bytes > 0 ? bytes : 0;
}

int board_net_tcp_sndbuf()
{
    return g_tcp_sndbuf;
}
