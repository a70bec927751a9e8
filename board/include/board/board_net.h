// The board's name service: host names resolve from the board's own table (and "localhost"
// and dotted addresses), never through the host's resolver, so no lookup leaves the machine.
#pragma once

#include <cstdint>
#include <string>

#include <poll.h>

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

// Waits until the descriptor is ready for the poll events or the board clock reaches
// deadline_ms: 1 ready (an error or hang-up counts as ready, the next call tells it), 0 the
// deadline passed, -1 the poll failed. On the manual clock it looks without waiting and sleeps
// manual_poll_ms of board time between looks, so that tests stepping the clock bound the wait.
int board_net_wait_fd(int fd, short events, uint64_t deadline_ms, uint32_t manual_poll_ms);
// The send buffer given to every TCP socket made from now on (a peer that stops reading fills
// it after this many bytes); 0, the default, keeps the system's size.
void board_net_tcp_sndbuf_set(int bytes);
int board_net_tcp_sndbuf();
