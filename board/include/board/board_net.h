// The board's name service: host names resolve from the board's own table (and "localhost"
// and dotted addresses), never through the host's resolver, so no lookup leaves the machine.
#pragma once

#include <cstdint>
#include <string>

// Resolves a host name to an IPv4 address in host byte order; 0, or -1 when unknown.
int board_net_resolve(const char *host, uint32_t *addr);
// Re-reads the resolver configuration (a new lease); 0.
int board_net_res_init();
// Adds or replaces a name in the board's table; an address of 0 removes it.
void board_net_host_set(const std::string &host, uint32_t addr);
void board_net_hosts_clear();
// Whether the network behind the access point reaches the Internet (true after a board reset).
// The board's "ping" answers a host beyond loopback only through wlan0 with a lease and while
// this holds; it sends nothing anywhere.
void board_net_internet_set(bool reaches);
bool board_net_internet();
// Lookups answered (or refused) by the board since the last clear, to show cache hits.
int board_net_lookup_count();
int board_net_res_init_count();
