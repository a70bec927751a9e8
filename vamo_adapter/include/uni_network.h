// The cloud code's IPv4 socket wrappers: host byte order addresses and ports, negative
// descriptors answered without a system call, errno translated into the wrappers' codes,
// and an 8-entry host-name cache in front of the board's resolver.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>

constexpr int UNW_TCP = 0;
constexpr int UNW_UDP = 1;
constexpr int UNW_DNS_CACHE_ENTRIES = 8;
constexpr int UNW_DNS_NAME_LEN = 128;
constexpr int UNW_ERRNO_ROWS = 28;
constexpr int UNW_ERRNO_UNKNOWN_BASE = -100;  // an errno in no row gives -100 - errno
constexpr uint32_t UNW_INADDR_NONE = 0xFFFFFFFF;  // unw_inet_addr of no text or an invalid one

// Translated codes callers test for.
constexpr int UNW_EINTR = -2;
constexpr int UNW_EAGAIN = -4;
constexpr int UNW_EWOULDBLOCK = -12;

struct UNW_ERRNO_TRANS_S {
    int sys_err;
    int unw_err;
};
extern const UNW_ERRNO_TRANS_S unw_errno_trans[UNW_ERRNO_ROWS];

using UNW_EXTERN_GETHOSTBYNAME = int (*)(const char *host, uint32_t *addr);

int unw_get_errno(void);
int unw_socket_create(int kind);
int unw_close(int fd);
int unw_shutdown(int fd, int how);
int unw_connect(int fd, uint32_t addr, uint16_t port);
// A TCP connect bounded by timeout_ms on the board clock: 0, or -1 with errno set (ETIMEDOUT
// when the time ran out, ECONNABORTED when stop, if given, answered non-zero while it waited).
// The socket's blocking mode is kept.
using UNW_STOP_CB = int (*)(void *ctx);
int unw_connect_timeout(int fd, uint32_t addr, uint16_t port, uint32_t timeout_ms, UNW_STOP_CB stop, void *ctx);
int unw_connect_addr(int fd, const struct sockaddr *addr, socklen_t len);
int unw_bind(int fd, uint32_t addr, uint16_t port);
int unw_bind_local_ip(int fd, const char *ip);
int unw_listen(int fd, int backlog);
int unw_accept(int fd, uint32_t *addr, uint16_t *port);
int unw_send(int fd, const void *data, uint32_t len);
// Sends all of data, waiting for room in the socket's buffer until the board clock reaches
// deadline_ms: len, or -1 with errno set (ETIMEDOUT when the time ran out). A failure may come
// after part of the data went out: on a stream the peer then holds a cut message.
int unw_send_until(int fd, const void *data, uint32_t len, uint64_t deadline_ms);
int unw_send_to(int fd, const void *data, uint32_t len, uint32_t addr, uint16_t port);
int unw_recv(int fd, void *buf, uint32_t size);
int unw_recv_from(int fd, void *buf, uint32_t size, uint32_t *addr, uint16_t *port);
int unw_recv_nd_size(int fd, void *buf, uint32_t buf_size, uint32_t n);
int unw_select(int nfds, fd_set *rd, fd_set *wr, fd_set *err, uint32_t ms);
int unw_set_block(int fd, int block);
int unw_would_block(int fd);
int unw_set_timeout(int fd, int ms, int send);
int unw_set_bufsize(int fd, int size, int send);
int unw_set_reuse(int fd);
int unw_disable_nagle(int fd);
int unw_set_broadcast(int fd);
int unw_set_keepalive(int fd, int on, uint32_t idle_s, uint32_t intvl_s, uint32_t count);
int unw_set_cloexec(int fd);
uint32_t unw_inet_addr(const char *text);

int unw_dns_cache_init(void);
int unw_dns_resolve(const char *host, uint32_t *addr);
int unw_dns_cache_clean(const char *host);
int unw_dns_cache_clean_all(void);
void unw_reg_extern_gethostbyname(UNW_EXTERN_GETHOSTBYNAME fn);
int unw_tcp_connect_host(int *fd, const char *host, uint16_t port, int retries, int send_timeout_ms);
