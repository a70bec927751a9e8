// The board's name service.
#include "board/board_net.h"

#include <arpa/inet.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace {

constexpr uint32_t LOOPBACK_ADDR = 0x7F000001;

struct net_state_t {
    std::mutex lock;
    std::map<std::string, uint32_t> hosts;
    int lookups = 0;
    int res_inits = 0;
};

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
    s.lookups++;
    if (!host || !addr)
        return -1;
    in_addr a;
    if (inet_pton(AF_INET, host, &a) == 1) {
        *addr = ntohl(a.s_addr);
        return 0;
    }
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
