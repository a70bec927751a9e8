// The board's "ping": echo replies worked out from the board's own network model. Nothing is
// sent: a host answers when it is on loopback, or when wlan0 holds a lease and the network
// behind the access point reaches the Internet (board_net_internet_set).
#include "board/board.h"
#include "board/board_net.h"
#include "board/board_wifi.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A ping is worked out in one pass: the arguments give a count and a host, board_net_resolve gives
// the address, and the address, the lease and the Internet flag choose between replies, total loss
// and an unreachable network. The flag is atomic because setters and the command share it without
// a lock, and a reset turns it back on.
constexpr uint32_t LOOPBACK_NET = 0x7F000000, LOOPBACK_MASK = 0xFF000000;
constexpr int PING_COUNT_DEFAULT = 4;
constexpr int PING_COUNT_MAX = 100;
constexpr int PING_TTL_LOOPBACK = 64, PING_TTL_INTERNET = 117;

std::atomic<bool> g_internet{true};

std::string dotted(uint32_t addr)
{
    in_addr a;
    a.s_addr = htonl(addr);
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

// "ping [-W secs] [-c count] [-i secs] HOST", as the system's ping takes it.
board_cmd_result_t cmd_ping(const std::vector<std::string> &argv)
{
    int count = PING_COUNT_DEFAULT;
    std::string host;
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string &a = argv[i];
        // These options take a value, which is skipped so that it is not read as the host; only
        // the count is used. As the last argument, with no value after it, such an option falls
        // through to the invalid option error.
        if ((a == "-W" || a == "-c" || a == "-i" || a == "-w" || a == "-s") && i + 1 < argv.size()) {
            if (a == "-c")
                count = atoi(argv[i + 1].c_str());
            i++;
        } else if (!a.empty() && a[0] == '-') {
            return {1, "ping: invalid option -- '" + a.substr(1) + "'\n"};
        } else {
            // When several hosts are given, the last one wins.
            host = a;
        }
    }
    if (host.empty())
        return {1, "BusyBox v1.31.1 multi-call binary.\n\nUsage: ping [OPTIONS] HOST\n"};
    // Out of range means the default, not the nearest limit: 101 gives 4, and so does text that
    // atoi reads as 0.
    if (count < 1 || count > PING_COUNT_MAX)
        count = PING_COUNT_DEFAULT;
    uint32_t addr = 0;
    if (board_net_resolve(host.c_str(), &addr) != 0)
        return {1, "ping: bad address '" + host + "'\n"};
    bool loopback = (addr & LOOPBACK_MASK) == LOOPBACK_NET;
    board_netif_t wlan;
    bool leased = board_netif_get("wlan0", &wlan) && !wlan.ip.empty();
    bool answers = loopback || (leased && g_internet.load());
    // Without a lease the command ends here, with no statistics. With a lease but no Internet it
    // goes on: a count of 3 prints no reply lines, then 3 transmitted, 0 received and 100% loss,
    // with status 1.
    if (!loopback && !leased)
        return {1, "PING " + host + " (" + dotted(addr) + "): 56 data bytes\nping: sendto: Network is unreachable\n"};
    std::string ip = dotted(addr);
    std::string out = "PING " + host + " (" + ip + "): 56 data bytes\n";
    int ttl = loopback ? PING_TTL_LOOPBACK : PING_TTL_INTERNET;
    for (int seq = 0; answers && seq < count; seq++)
        out += "64 bytes from " + ip + ": seq=" + std::to_string(seq) + " ttl=" + std::to_string(ttl) +
               " time=12.345 ms\n";
    int received = answers ? count : 0;
    out += "\n--- " + host + " ping statistics ---\n" + std::to_string(count) + " packets transmitted, " +
           std::to_string(received) + " packets received, " + (answers ? "0" : "100") + "% packet loss\n";
    if (answers)
        out += "round-trip min/avg/max = 12.345/12.345/12.345 ms\n";
    return {answers ? 0 : 1, out};
}

}  // namespace

void board_net_internet_set(bool reaches) { g_internet.store(reaches); }
bool board_net_internet() { return g_internet.load(); }

void board_ping_register() { board_cmd_register("ping", cmd_ping); }
void board_ping_reset() { g_internet.store(true); }
