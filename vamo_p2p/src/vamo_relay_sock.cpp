// Relay server socket. TCP: frames are reassembled from the stream; UDP: each datagram is one
// frame, handshake messages are repeated on every 50 ms run while awaited, data goes bare.
// Heartbeats and the keepalive deadline are checked on the state timer against the library
// clock, so a test can step them.
#include "vamo_relay_sock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <uv.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_tlv.h"

namespace {

constexpr size_t k_read_buf = 1024;
// Room for reassembling TCP frames, or for one UDP datagram. A TCP frame larger than this cannot
// be completed and ends in the overflow branch of on_tcp_read.
constexpr size_t k_rx_buf = 4096;
// Appears only as the expected value in the log line of on_resolved; the selection itself compares
// with AF_INET6.
constexpr int k_ipv6_family = 10;

// Indexed by state, so the order must match k_transitions and k_handlers.
const char *const k_state_names[] = {"CONNECT", "REQUEST", "ACK", "STREAM", "FAILED"};

// Results of a state handler.
constexpr int k_next = 0;
// k_next and k_fail double as column numbers in k_transitions; k_stay has no column, so drive must
// leave its loop before the lookup.
constexpr int k_fail = 1;
constexpr int k_stay = 2;

// Transitions by (state, result 0 / 1); -1: no transition.
constexpr int k_transitions[5][2] = {
    {VAMO_RELAY_SOCK_REQUEST, VAMO_RELAY_SOCK_FAILED},
    {VAMO_RELAY_SOCK_ACK, VAMO_RELAY_SOCK_FAILED},
    {VAMO_RELAY_SOCK_STREAM, VAMO_RELAY_SOCK_FAILED},
    {-1, VAMO_RELAY_SOCK_FAILED},
    {-1, -1},
};

}  // namespace

// One relay connection. The libuv handles are embedded, so the memory may be freed only after
// their close callbacks have run. It is allocated zeroed, and the code relies on that: zero means
// not ready, not entered or still waiting.
struct relay_sock_t {
    int state;
    // 0 until the handler of the current state has done its first-run work; drive resets it on
    // each transition.
    int entered;
    uint64_t state_start;
    uint32_t state_timeout;
    relay_sock_cfg cfg;
    uv_tcp_t tcp;
    uv_udp_t udp;
    uv_timer_t timer;
    int handle_ready;  // tcp or udp handle initialised
    int timer_ready;
    // Handles whose close callback is still due; the last one frees the socket.
    int open_handles;
    int fd;
    sockaddr_storage server;  // UDP: the only sender accepted
    int addr_mode;            // 0 IPv4, 1 IPv6
    // Set while the request is in flight. The completion callback frees the request, so closing
    // merely detaches it.
    uv_connect_t *connect_req;
    uv_getaddrinfo_t *resolve_req;
    // 0 is waiting, 1 is done and -1 is failed. keepalive_status has no done value: it stays 0
    // until the deadline passes.
    int connect_status, response_status, complete_status, keepalive_status;
    int reading;
    int session_ready;
    relay_session_t session;
    // TCP reads land here and are then appended to rx; UDP datagrams are received straight into
    // rx.
    uint8_t read_buf[k_read_buf];
    uint8_t rx[k_rx_buf];
    size_t rx_fill;
    void *entry;
    // TCP bytes handed to uv_write whose successful completion has not been reported yet.
    int64_t pending;
    int write_failed;
    uint64_t last_hb_tx, last_hb_rx;
    vamo_relay_sock_info info;
    int busy;    // depth of callbacks running on this socket
    int doomed;  // destroy asked while busy
    int closing;
};

namespace {

const char *proto_name(const relay_sock_t *s) { return s->cfg.proto == RELAY_PROTO_TCP ? "tcp" : "udp"; }

void on_tick(uv_timer_t *t);
void drive(relay_sock_t *s);

// Runs the state machine at once and then every tick.
void kick(relay_sock_t *s)
{
    // Starting a running timer rearms it. The zero delay makes the handler run from the loop soon
    // after, not inside the caller.
    if (s->timer_ready && !s->closing)
        uv_timer_start(&s->timer, on_tick, 0, VAMO_RELAY_TICK_MS);
}

// Runs once no handle is open any more. The session is released only if its init succeeded.
void free_sock(relay_sock_t *s)
{
    if (s->session_ready)
        vamo_relay_session_free(&s->session);
    memset(s->cfg.credential, 0, sizeof(s->cfg.credential));
    free(s);
}

void on_handle_closed(uv_handle_t *h)
{
    relay_sock_t *s = static_cast<relay_sock_t *>(h->data);
    if (--s->open_handles == 0)
        free_sock(s);
}

// Detaches the requests in flight, then closes the handles. The memory outlives this call until
// the last close callback, so the loop has to keep running after a destroy.
void close_now(relay_sock_t *s)
{
    s->closing = 1;
    P2P_LOGI("%s sock destroy\n", proto_name(s));
    if (s->connect_req) {
        s->connect_req->data = nullptr;  // its completion finds no socket
        s->connect_req = nullptr;
    }
    if (s->resolve_req) {
        // Cancelling fails if the lookup is already running, but on_resolved is called in both
        // cases. It finds a null data pointer and frees just the request and the result.
        uv_cancel(reinterpret_cast<uv_req_t *>(s->resolve_req));
        s->resolve_req->data = nullptr;
        s->resolve_req = nullptr;
    }
    s->open_handles = 0;
    uv_handle_t *handles[2] = {
        s->handle_ready ? (s->cfg.proto == RELAY_PROTO_TCP
                               ? reinterpret_cast<uv_handle_t *>(&s->tcp)
                               : reinterpret_cast<uv_handle_t *>(&s->udp))
                        : nullptr,
        s->timer_ready ? reinterpret_cast<uv_handle_t *>(&s->timer) : nullptr};
    // Counted in full before the first close, so that on_handle_closed reaches zero at the last
    // handle and not earlier.
    for (uv_handle_t *h : handles)
        if (h)
            s->open_handles++;
    if (s->open_handles == 0) {
        free_sock(s);
        return;
    }
    for (uv_handle_t *h : handles)
        if (h)
            uv_close(h, on_handle_closed);
}

// Callbacks wrap their work in enter and leave so that a destroy from on_data or on_status cannot
// free the socket under them.
void enter(relay_sock_t *s) { s->busy++; }

// Leaves a callback; a destroy asked meanwhile is carried out now. True when the socket lives.
bool leave(relay_sock_t *s)
{
    // Only the outermost leave closes. If on_status destroys the socket while drive runs inside
    // on_tcp_read, busy goes from 2 to 1 in drive, and the close happens when the read callback
    // leaves.
    if (--s->busy == 0 && s->doomed && !s->closing) {
        close_now(s);
        return false;
    }
    return !s->doomed;
}

// Marks the three waits as failed, so whichever state is current sees -1 on its next run. The kick
// makes that run come soon instead of at the next tick.
void set_failed_io(relay_sock_t *s)
{
    s->connect_status = -1;
    s->response_status = -1;
    s->complete_status = -1;
    kick(s);
}

// A write to a connection the relay has reset raises SIGPIPE, and its default action ends the
// whole program. Every write of these sockets runs on the loop's thread: with the signal blocked
// there the write fails with EPIPE, and the socket fails as on any write error.
void block_sigpipe_on_this_thread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Takes the SIGPIPE a failed write left pending, so none waits on the thread.
void drop_pending_sigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec now{0, 0};
    // With a zero timeout sigtimedwait only polls: it returns -1 when no SIGPIPE is pending, which
    // ends the loop.
    while (sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
    }
}

// The request and its bytes share one allocation. req must stay the first member, because
// on_written casts the uv_write_t pointer back to write_req.
struct write_req {
    uv_write_t req;
    relay_sock_t *sock;
    size_t len;
    uint8_t data[1];
};

void on_written(uv_write_t *req, int status)
{
    write_req *w = reinterpret_cast<write_req *>(req);
    relay_sock_t *s = w->sock;
    // Callbacks of a closing handle come before its close callback, so s is still valid.
    if (!uv_is_closing(reinterpret_cast<uv_handle_t *>(req->handle))) {
        if (status == 0) {
            P2P_LOGT("tcp socket >>> [%4d]\n", static_cast<int>(w->len));
            s->pending -= static_cast<int64_t>(w->len);
        } else {
            P2P_LOGE("tcp socket write failed\n");
            // Not acted on here; state_stream reads the flag on its next run and moves the socket
            // to FAILED.
            s->write_failed = 1;
            drop_pending_sigpipe();
        }
    }
    free(w);
}

// TCP: an asynchronous write of a copy; UDP: an immediate send to the server.
int write_bytes(relay_sock_t *s, const uint8_t *data, size_t len)
{
    if (!s->handle_ready || s->closing)
        return -1;
    if (s->cfg.proto == RELAY_PROTO_UDP) {
        if (s->addr_mode != 0 && s->addr_mode != 1)
            return -1;
        uv_buf_t b = uv_buf_init(reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                                 static_cast<unsigned>(len));
        // Sends at once or fails, without queueing, so data need not outlive the call. A datagram
        // the system cannot take now is reported as -1.
        int ret = uv_udp_try_send(&s->udp, &b, 1, reinterpret_cast<sockaddr *>(&s->server));
        return ret < 0 ? -1 : 0;
    }
    // uv_write reads the buffer until its callback runs, while callers pass stack buffers, so the
    // bytes are copied behind the request.
    write_req *w = static_cast<write_req *>(malloc(sizeof(write_req) + len));
    if (!w)
        return -1;
    w->sock = s;
    w->len = len;
    memcpy(w->data, data, len);
    uv_buf_t b = uv_buf_init(reinterpret_cast<char *>(w->data), static_cast<unsigned>(len));
    // Counted before the write and taken back if uv_write refuses it, since on_written does not
    // run for a refused write.
    s->pending += static_cast<int64_t>(len);
    if (uv_write(&w->req, reinterpret_cast<uv_stream_t *>(&s->tcp), &b, 1, on_written) != 0) {
        s->pending -= static_cast<int64_t>(len);
        s->write_failed = 1;
        free(w);
        return -1;
    }
    return 0;
}

// A heartbeat is a header with no payload behind it.
void send_heartbeat(relay_sock_t *s)
{
    uint8_t hb[VAMO_TLV_HEADER_SIZE];
    size_t off = 0;
    vamo_tlv_put_header(VAMO_TLV_TYPE_HEARTBEAT, hb, &off);
    write_bytes(s, hb, off);
}

void on_heartbeat(relay_sock_t *s)
{
    P2P_LOGD(s->cfg.proto == RELAY_PROTO_TCP ? "recv TCP heartbeat\n" : "recv UDP heartbeat\n");
    // This clock is moved by received heartbeats and by entering STREAM; data frames do not extend
    // the keepalive deadline.
    s->last_hb_rx = vamo_p2p_misc_now_ms();
}

void handle_handshake_frame(relay_sock_t *s, const uint8_t *frame, size_t len)
{
    // Handshake frames are dropped in the other states, so a late copy arriving in STREAM cannot
    // change the statuses.
    if (s->state != VAMO_RELAY_SOCK_REQUEST && s->state != VAMO_RELAY_SOCK_ACK)
        return;
    int ret = vamo_relay_session_handle_handshake(&s->session, frame, len);
    switch (ret) {
    case VAMO_RELAY_HS_RESPONSE:
        s->response_status = 1;
        s->info.response_ms = vamo_p2p_misc_now_ms();
        break;
    case VAMO_RELAY_HS_COMPLETE:
        // A complete that arrives ahead of a valid response is ignored, so the ACK phase cannot be
        // passed without a verified response.
        if (s->response_status >= 1) {
            s->complete_status = 1;
            s->info.complete_ms = vamo_p2p_misc_now_ms();
        }
        break;
    case VAMO_RELAY_HS_COMPLETE_REFUSED: s->complete_status = -1; break;
    // Expected on UDP, where the request and the ack are repeated and the server may answer
    // several copies. Nothing changed, so the state machine is not run.
    case VAMO_RELAY_HS_DUPLICATE: P2P_LOGW("skip duplicated handshake pkt\n"); return;
    case VAMO_RELAY_HS_FAIL:
        // Only the datagram twin says the code, and only it kicks its state machine.
        if (s->cfg.proto == RELAY_PROTO_TCP) {
            P2P_LOGE("relay session handle handshake msg fail\n");
            return;
        }
        P2P_LOGE("relay session handle handshake msg fail: %d\n", ret);
        break;
    // A signature mismatch ends up here with no status changed, so the phase keeps waiting until
    // its timeout.
    default: break;
    }
    // At once, not on the next tick: the relay's first data may follow in the same read (or as
    // the next datagram of this loop pass), and only a socket in STREAM, selected by its
    // transport, hands it on. The tick after comes a whole period later, as after a kick.
    if (s->timer_ready && !s->closing)
        uv_timer_start(&s->timer, on_tick, VAMO_RELAY_TICK_MS, VAMO_RELAY_TICK_MS);
    drive(s);
}

// One whole TCP frame or UDP datagram. False when the socket was destroyed meanwhile.
bool handle_frame(relay_sock_t *s, const uint8_t *frame, size_t len)
{
    uint16_t type, flen;
    vamo_tlv_peek_header(frame, &type, &flen);
    if (type == VAMO_TLV_TYPE_HANDSHAKE) {
        handle_handshake_frame(s, frame, len);
        return !s->doomed;
    }
    if (type == VAMO_TLV_TYPE_HEARTBEAT) {
        on_heartbeat(s);
        return true;
    }
    if (s->complete_status < 1)
        return true;  // data before the handshake completes is discarded
    // On UDP the whole datagram is the payload; on TCP it is unwrapped from its TLV and n becomes
    // the length of the payload item.
    const uint8_t *payload = frame;
    size_t n = len;
    if (s->cfg.proto == RELAY_PROTO_TCP) {
        payload = vamo_relay_session_decode_data(&s->session, frame, len, &n);
        if (!payload) {
            P2P_LOGW("decode tcp in kcp fail\n");
            return true;
        }
    }
    if (n > 0 && s->cfg.on_data)
        s->cfg.on_data(s, payload, n);
    return !s->doomed;
}

// One buffer serves every read, because on_tcp_read copies the bytes into rx before it returns.
void on_tcp_alloc(uv_handle_t *h, size_t, uv_buf_t *buf)
{
    relay_sock_t *s = static_cast<relay_sock_t *>(h->data);
    *buf = uv_buf_init(reinterpret_cast<char *>(s->read_buf), sizeof(s->read_buf));
}

void on_tcp_read(uv_stream_t *stream, ssize_t nread, const uv_buf_t *)
{
    relay_sock_t *s = static_cast<relay_sock_t *>(stream->data);
    // libuv reports 0 when there was nothing to read; the end of the stream comes as a negative
    // value.
    if (nread == 0)
        return;
    // The space check must precede the copy: with 3500 bytes waiting, a read of 700 would need
    // 4200 of the 4096 bytes, so the connection fails with UV_ENOBUFS.
    if (nread < 0 || s->rx_fill + static_cast<size_t>(nread) > sizeof(s->rx)) {
        int code = nread < 0 ? static_cast<int>(nread) : UV_ENOBUFS;
        P2P_LOGW("tcp socket %d recv EOF or Error: %d(%s)\n", s->fd, code, uv_strerror(code));
        uv_read_stop(stream);
        s->reading = 0;
        set_failed_io(s);
        return;
    }
    P2P_LOGT("tcp socket <<< [%4d]\n", static_cast<int>(nread));
    memcpy(s->rx + s->rx_fill, s->read_buf, static_cast<size_t>(nread));
    s->rx_fill += static_cast<size_t>(nread);
    enter(s);
    size_t at = 0;
    bool alive = true;
    // Hands on the whole frames in order. If rx holds two frames and part of a third, at stops at
    // the start of the third. A stop_read from on_data does not end the loop, so frames already
    // received are still delivered.
    while (alive && s->rx_fill - at >= VAMO_TLV_HEADER_SIZE) {
        uint16_t type, flen;
        vamo_tlv_peek_header(s->rx + at, &type, &flen);
        // flen does not include the header, so the header size is added to get the full frame.
        size_t whole = VAMO_TLV_HEADER_SIZE + flen;
        if (s->rx_fill - at < whole)
            break;
        alive = handle_frame(s, s->rx + at, whole);
        at += whole;
    }
    if (alive) {
        // The unfinished rest moves to the front, where the next read continues it. Source and
        // target may overlap, hence memmove.
        memmove(s->rx, s->rx + at, s->rx_fill - at);
        s->rx_fill -= at;
    }
    leave(s);
}

void on_udp_alloc(uv_handle_t *h, size_t, uv_buf_t *buf)
{
    relay_sock_t *s = static_cast<relay_sock_t *>(h->data);
    *buf = uv_buf_init(reinterpret_cast<char *>(s->rx), sizeof(s->rx));
}

// The relay's own address only: a reply from any other address is ignored. The port is not
// compared, since a relay may answer from another port of the same address.
bool from_server(const relay_sock_t *s, const sockaddr *from)
{
    if (s->addr_mode == 0) {
        // The family is checked before the cast, as the address is only readable as sockaddr_in
        // for AF_INET.
        if (from->sa_family != AF_INET)
            return false;
        const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(from);
        const sockaddr_in *b = reinterpret_cast<const sockaddr_in *>(&s->server);
        return a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (from->sa_family != AF_INET6)
        return false;
    const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(from);
    const sockaddr_in6 *b = reinterpret_cast<const sockaddr_in6 *>(&s->server);
    return memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(in6_addr)) == 0;
}

void on_udp_recv(uv_udp_t *h, ssize_t nread, const uv_buf_t *, const sockaddr *from, unsigned)
{
    relay_sock_t *s = static_cast<relay_sock_t *>(h->data);
    // libuv passes a null sender when there is nothing more to read; an empty datagram has a
    // sender but nread 0. Both are skipped.
    if (!from || nread == 0)
        return;
    if (!from_server(s, from))
        return;  // anyone but the relay is ignored without a word
    if (nread < 0) {
        P2P_LOGW("udp socket %d recv EOF or Error: %d(%s)\n", s->fd, static_cast<int>(nread),
                 uv_strerror(static_cast<int>(nread)));
        set_failed_io(s);
        return;
    }
    P2P_LOGT("udp socket recv success [%4d] < ----------\n", static_cast<int>(nread));
    size_t len = static_cast<size_t>(nread);
    // Fewer than 4 bytes cannot hold the type and length that are read next. Such a datagram from
    // the relay fails the socket.
    if (len <= 3) {
        P2P_LOGW("invalid udp header [4B]\n");
        set_failed_io(s);
        return;
    }
    uint16_t type, flen;
    vamo_tlv_peek_header(s->rx, &type, &flen);
    // Only relay frames carry a length; a KCP datagram's bytes 2-3 are the high half of its
    // conversation number (0x0100 for 0x10000F3) and must not cut short segments away.
    if (type == VAMO_TLV_TYPE_HANDSHAKE || type == VAMO_TLV_TYPE_HEARTBEAT) {
        if (len < VAMO_TLV_HEADER_SIZE + flen) {
            P2P_LOGW("not enough data for whole root TLV\n");
            return;
        }
        // Bytes behind the declared frame are cut off, so the verifier sees exactly one frame.
        len = VAMO_TLV_HEADER_SIZE + flen;
    }
    enter(s);
    handle_frame(s, s->rx, len);
    leave(s);
}

// Shared by the connect path and resume_read. reading tells state_failed whether there is
// something to stop.
int start_receiving(relay_sock_t *s)
{
    int ret = s->cfg.proto == RELAY_PROTO_TCP
                  ? uv_read_start(reinterpret_cast<uv_stream_t *>(&s->tcp), on_tcp_alloc,
                                  on_tcp_read)
                  : uv_udp_recv_start(&s->udp, on_udp_alloc, on_udp_recv);
    if (ret == 0)
        s->reading = 1;
    return ret;
}

// The handle must be bound first: libuv creates the descriptor at bind, and before that uv_fileno
// has none to return.
int check_fd(relay_sock_t *s)
{
    uv_os_fd_t fd = -1;
    int ret = uv_fileno(reinterpret_cast<uv_handle_t *>(
                            s->cfg.proto == RELAY_PROTO_TCP ? static_cast<void *>(&s->tcp)
                                                            : static_cast<void *>(&s->udp)),
                        &fd);
    if (ret != 0 || fd < 0) {
        P2P_LOGE("invalid %s fileno, ret = %d, %d\n", proto_name(s), ret, fd);
        return -1;
    }
    s->fd = fd;
    P2P_LOGI("%s socket create, fd = %d\n", proto_name(s), fd);
    return 0;
}

void on_connected(uv_connect_t *req, int status)
{
    relay_sock_t *s = static_cast<relay_sock_t *>(req->data);
    // The request is freed whether or not the socket still exists; its data pointer had to be read
    // before that.
    free(req);
    if (!s)
        return;
    s->connect_req = nullptr;
    if (status != 0) {
        P2P_LOGW("connect to tcp server failed: %d, %s\n", status, uv_strerror(status));
        s->connect_status = -1;
    } else {
        P2P_LOGI("connect to tcp server [%s:%d] success\n", s->cfg.address, s->cfg.port);
        s->connect_status = 1;
        s->info.connect_ms = vamo_p2p_misc_now_ms();
        if (start_receiving(s) != 0)
            P2P_LOGE("start tcp read failed: , %d\n", -1);
    }
    kick(s);
}

// TCP: connect; UDP: the server address is set and receiving starts at once.
int reach_server(relay_sock_t *s)
{
    if (check_fd(s) != 0)
        return -1;
    if (s->cfg.proto == RELAY_PROTO_UDP) {
        if (start_receiving(s) != 0) {
            P2P_LOGE("failed to start udp read\n");
            return -1;
        }
        // UDP has no connection to wait for, so the status is set at once and the same run of the
        // state machine can go on to REQUEST.
        s->connect_status = 1;
        s->info.connect_ms = vamo_p2p_misc_now_ms();
        return 0;
    }
    s->connect_req = static_cast<uv_connect_t *>(calloc(1, sizeof(uv_connect_t)));
    if (!s->connect_req)
        return -1;
    s->connect_req->data = s;
    int ret = uv_tcp_connect(s->connect_req, &s->tcp, reinterpret_cast<sockaddr *>(&s->server),
                             on_connected);
    if (ret != 0) {
        // on_connected is not called when uv_tcp_connect itself fails, so the request is released
        // here.
        free(s->connect_req);
        s->connect_req = nullptr;
        return -1;
    }
    return 0;
}

void on_resolved(uv_getaddrinfo_t *req, int status, addrinfo *res)
{
    relay_sock_t *s = static_cast<relay_sock_t *>(req->data);
    free(req);
    if (!s) {
        uv_freeaddrinfo(res);
        return;
    }
    s->resolve_req = nullptr;
    P2P_LOGI("%s sock on nat64 discovery: status = %d\n", proto_name(s), status);
    const addrinfo *found = nullptr;
    // A failed lookup is treated as an empty list. The first IPv6 entry is taken, and the loop
    // goes on only to log the others.
    for (const addrinfo *ai = status == 0 ? res : nullptr; ai; ai = ai->ai_next) {
        P2P_LOGD("query ip, type = %d, expect(%d)\n", ai->ai_family, k_ipv6_family);
        if (!found && ai->ai_family == AF_INET6)
            found = ai;
    }
    if (found) {
        memcpy(&s->server, found->ai_addr, sizeof(sockaddr_in6));
        // The lookup was made without a service name, so the port has to be filled in here.
        reinterpret_cast<sockaddr_in6 *>(&s->server)->sin6_port = htons(s->cfg.port);
        char text[INET6_ADDRSTRLEN] = "";
        uv_ip6_name(reinterpret_cast<sockaddr_in6 *>(&s->server), text, sizeof(text));
        P2P_LOGI("server ipv6 addr: [%s:%d]\n", text, s->cfg.port);
    }
    uv_freeaddrinfo(res);
    if (!found || reach_server(s) != 0)
        s->connect_status = -1;
    kick(s);
}

// Prepares the session and the handle and starts reaching the server. On failure it cleans up
// nothing itself: the ready flags record how far it got, and close_now and free_sock release
// accordingly.
int connect_entry(relay_sock_t *s)
{
    relay_session_params p{s->cfg.session_id, s->cfg.username, s->cfg.credential,
                           s->cfg.local_id, s->cfg.remote_id, s->cfg.client_type == 0};
    if (vamo_relay_session_init(&s->session, &p) != 0)
        return -1;
    s->session_ready = 1;
    int ret = s->cfg.proto == RELAY_PROTO_TCP ? uv_tcp_init(s->cfg.loop, &s->tcp)
                                              : uv_udp_init(s->cfg.loop, &s->udp);
    if (ret != 0) {
        P2P_LOGE("malloc & memset(0) uv_%s_t failed\n", proto_name(s));
        return -1;
    }
    // From here on the handle has to be closed through uv_close, which close_now does when this
    // flag is set.
    s->handle_ready = 1;
    s->tcp.data = s;
    s->udp.data = s;
    if (s->cfg.proto == RELAY_PROTO_TCP)
        uv_tcp_nodelay(&s->tcp, 1);
    s->addr_mode = s->cfg.not_ipv4 ? 1 : 0;
    sockaddr_storage local{};
    if (s->addr_mode == 0)
        uv_ip4_addr("0.0.0.0", 0, reinterpret_cast<sockaddr_in *>(&local));
    else
        uv_ip6_addr("::", 0, reinterpret_cast<sockaddr_in6 *>(&local));
    // The wildcard address with port 0 lets the system choose the local port.
    ret = s->cfg.proto == RELAY_PROTO_TCP
              ? uv_tcp_bind(&s->tcp, reinterpret_cast<sockaddr *>(&local), 0)
              : uv_udp_bind(&s->udp, reinterpret_cast<sockaddr *>(&local), 0);
    if (ret != 0) {
        P2P_LOGE("uv_%s_bind %s failed, ret = %d, %s\n", proto_name(s),
                 s->addr_mode == 0 ? "IPV4" : "IPV6", ret, uv_strerror(ret));
        return -1;
    }
    if (s->addr_mode == 0) {
        // Takes a numeric address only; a host name is refused here and fails the connect phase.
        if (uv_ip4_addr(s->cfg.address, s->cfg.port,
                        reinterpret_cast<sockaddr_in *>(&s->server)) != 0)
            return -1;
        P2P_LOGI("connect to %s @ %lld\n", s->cfg.address,
                 static_cast<long long>(vamo_p2p_misc_now_ms()));
        return reach_server(s);
    }
    // The address is looked up as IPv6, which on a NAT64 network can yield a mapped address for an
    // IPv4 server. The result arrives later in on_resolved, and until then connect_status stays 0
    // and CONNECT waits.
    P2P_LOGI("getaddrinfo NAT64 from %s\n", s->cfg.address);
    s->resolve_req = static_cast<uv_getaddrinfo_t *>(calloc(1, sizeof(uv_getaddrinfo_t)));
    if (!s->resolve_req)
        return -1;
    s->resolve_req->data = s;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = s->cfg.proto == RELAY_PROTO_TCP ? SOCK_STREAM : SOCK_DGRAM;
    if (uv_getaddrinfo(s->cfg.loop, s->resolve_req, on_resolved, s->cfg.address, nullptr,
                       &hints) != 0) {
        P2P_LOGE("uv_getaddrinfo failed\n");
        free(s->resolve_req);
        s->resolve_req = nullptr;
        return -1;
    }
    return 0;
}

// Starts the clock for CONNECT, REQUEST and ACK. STREAM does without it, as its limit is the
// keepalive deadline.
void begin_phase(relay_sock_t *s)
{
    s->entered = 1;
    s->state_start = vamo_p2p_misc_now_ms();
    s->state_timeout = VAMO_RELAY_PHASE_TIMEOUT_MS;
}

bool phase_timed_out(const relay_sock_t *s)
{
    return vamo_p2p_misc_timeout_elapsed(s->state_start, s->state_timeout);
}

// The status is looked at before the clock, so an answer that has arrived counts even if the phase
// is already over its time.
int by_status(relay_sock_t *s, int status, const char *timeout_text)
{
    if (status == 1)
        return k_next;
    if (status == -1)
        return k_fail;
    if (phase_timed_out(s)) {
        P2P_LOGW("%s %s timeout\n", proto_name(s), timeout_text);
        return k_fail;
    }
    return k_stay;
}

int state_connect(relay_sock_t *s)
{
    // The connection is started on the first run only; later runs just look at the status that the
    // callbacks set.
    if (!s->entered) {
        begin_phase(s);
        if (connect_entry(s) != 0)
            return k_fail;
    }
    return by_status(s, s->connect_status, "connect to server");
}

// Encodes one handshake message and writes it.
void send_handshake(relay_sock_t *s, int kind)
{
    uint8_t buf[VAMO_TLV_HANDSHAKE_BUF] = {};
    size_t off = 0;
    int ret = kind == VAMO_RELAY_MSG_REQUEST
                  ? vamo_relay_session_send_handshake_request(&s->session, buf, sizeof(buf), &off)
                  : vamo_relay_session_send_handshake_ack(&s->session, buf, sizeof(buf), &off);
    // Only logged: on UDP the next run tries again, on TCP the phase then runs into its timeout.
    if (ret != 0) {
        P2P_LOGE("%s socket encode handshake %s failed: %d\n", proto_name(s),
                 kind == VAMO_RELAY_MSG_REQUEST ? "request" : "ack", ret);
        return;
    }
    write_bytes(s, buf, off);
}

int state_request(relay_sock_t *s)
{
    bool first = !s->entered;
    if (first)
        begin_phase(s);
    // TCP writes the request once; UDP repeats it on every run until answered.
    if ((first || s->cfg.proto == RELAY_PROTO_UDP) && s->response_status == 0)
        send_handshake(s, VAMO_RELAY_MSG_REQUEST);
    return by_status(s, s->response_status, "wait handshake response");
}

// Usually entered in the same drive call that handled the response, so the ack goes out without
// waiting for a tick.
int state_ack(relay_sock_t *s)
{
    bool first = !s->entered;
    if (first)
        begin_phase(s);
    if (s->cfg.proto == RELAY_PROTO_UDP)
        P2P_LOGT("ACK: complete_status: %d\n", s->complete_status);
    if ((first || s->cfg.proto == RELAY_PROTO_UDP) && s->complete_status == 0)
        send_handshake(s, VAMO_RELAY_MSG_ACK);
    return by_status(s, s->complete_status, "wait handshake complete");
}

int state_stream(relay_sock_t *s)
{
    uint64_t now = vamo_p2p_misc_now_ms();
    if (!s->entered) {
        s->entered = 1;
        s->state_start = now;
        // The server's signature and random served the ack and are not needed once the handshake
        // is complete.
        vamo_relay_session_clear_server_auth(&s->session);
        // Both clocks start at entry. Left at zero, last_hb_rx would make the keepalive deadline
        // look passed on the first run.
        s->last_hb_tx = now;
        s->last_hb_rx = now;
        if (s->cfg.on_status)
            s->cfg.on_status(s, 1);
        // on_status may have destroyed the socket; the memory is still valid because drive holds
        // busy, but nothing more should be sent.
        if (s->doomed)
            return k_stay;
    }
    if (now - s->last_hb_tx >= VAMO_RELAY_HEARTBEAT_MS) {
        s->last_hb_tx = now;
        send_heartbeat(s);
    }
    if (now - s->last_hb_rx >= VAMO_RELAY_KEEPALIVE_MS)
        s->keepalive_status = -1;
    // A read error sets the three statuses to -1 and a write error sets write_failed, so both are
    // noticed here on the next run.
    if (s->connect_status >= 0 && s->response_status >= 0 && s->complete_status >= 0 &&
        s->keepalive_status >= 0 && !s->write_failed)
        return k_stay;
    P2P_LOGW("connect [%d] / response [%d] / complete [%d] / keepalive [%d]\n", s->connect_status,
             s->response_status, s->complete_status, s->keepalive_status);
    return k_fail;
}

int state_failed(relay_sock_t *s)
{
    // Final state: on_status gets -1 once, even if a kick runs the machine again. The handles stay
    // open until destroy is called.
    if (!s->entered) {
        s->entered = 1;
        vamo_relay_session_clear_server_auth(&s->session);
        if (s->reading) {
            if (s->cfg.proto == RELAY_PROTO_TCP)
                uv_read_stop(reinterpret_cast<uv_stream_t *>(&s->tcp));
            else
                uv_udp_recv_stop(&s->udp);
            s->reading = 0;
        }
        uv_timer_stop(&s->timer);
        if (s->cfg.on_status)
            s->cfg.on_status(s, -1);
    }
    return k_stay;
}

// Indexed by state; a new state needs an entry here, in k_transitions and in k_state_names.
int (*const k_handlers[5])(relay_sock_t *) = {state_connect, state_request, state_ack,
                                              state_stream, state_failed};

// One run of the state machine: each handler until one stays.
void drive(relay_sock_t *s)
{
    enter(s);
    // Several states can pass in one call: UDP over IPv4 goes from CONNECT to REQUEST and sends
    // its first request in the same run, then stays.
    while (!s->doomed) {
        int result = k_handlers[s->state](s);
        if (result == k_stay || s->doomed)
            break;
        int next = k_transitions[s->state][result];
        if (next < 0)
            break;
        P2P_LOGI("%s %d state change: %s -> %s\n", proto_name(s), s->fd, k_state_names[s->state],
                 k_state_names[next]);
        s->state = next;
        s->info.state = next;
        s->entered = 0;
    }
    leave(s);
}

void on_tick(uv_timer_t *t) { drive(static_cast<relay_sock_t *>(t->data)); }

}  // namespace

int vamo_relay_sock_create(const relay_sock_cfg *cfg, relay_sock_t **out)
{
    if (!cfg || !out) {
        P2P_LOGE("!cfg || !sock\n");
        return VAMO_RELAY_TP_ENOMEM_OR_TOKEN;
    }
    relay_sock_t *s = static_cast<relay_sock_t *>(calloc(1, sizeof(relay_sock_t)));
    if (!s) {
        P2P_LOGE("malloc & memset(0) failed\n");
        return VAMO_RELAY_TP_ENOMEM_OR_TOKEN;
    }
    s->cfg = *cfg;
    s->fd = -1;
    // The signal mask belongs to a thread, so a TCP socket has to be created on the thread that
    // runs the loop.
    if (cfg->proto == RELAY_PROTO_TCP)
        block_sigpipe_on_this_thread();
    snprintf(s->info.server, sizeof(s->info.server), "%s:%d", cfg->address, cfg->port);
    P2P_LOGI("create %s sock to: [%s:%d]\n", proto_name(s), cfg->address, cfg->port);
    if (uv_timer_init(cfg->loop, &s->timer) != 0) {
        free(s);
        return VAMO_RELAY_TP_ENOMEM_OR_TOKEN;
    }
    s->timer.data = s;
    s->timer_ready = 1;
    // The first run comes from the loop, so on_status cannot be called before the caller has its
    // pointer. Connection failures are therefore reported through on_status, not by this return
    // value.
    uv_timer_start(&s->timer, on_tick, 0, VAMO_RELAY_TICK_MS);
    *out = s;
    return 0;
}

// May be called from the socket's own callbacks: the close then waits for the outermost leave. A
// second call before the memory is freed does nothing.
int vamo_relay_sock_destroy(relay_sock_t *s)
{
    if (!s || s->doomed)
        return 0;
    s->doomed = 1;
    if (s->busy == 0)
        close_now(s);
    return 0;
}

// Returning 0 means a datagram was sent or a TCP frame was queued, not that it arrived. TCP data
// is wrapped in a TLV frame first; a UDP payload goes out unchanged.
int vamo_relay_sock_send(relay_sock_t *s, const uint8_t *data, size_t len)
{
    if (!s || !s->handle_ready || !data || len == 0)
        return VAMO_RELAY_TP_ENOTREADY;
    if (s->cfg.proto == RELAY_PROTO_UDP) {
        if (s->addr_mode != 0 && s->addr_mode != 1)
            return -1;
        return write_bytes(s, data, len);
    }
    uint8_t buf[VAMO_TLV_DATA_BUF] = {};
    size_t off = 0;
    if (vamo_relay_session_encode_data(&s->session, data, len, buf, sizeof(buf), &off) != 0) {
        P2P_LOGE("encode tcp in kcp fail\n");
        return -1;
    }
    return write_bytes(s, buf, off);
}

// The pointer is kept for the caller and is not freed with the socket.
int vamo_relay_sock_set_entry(relay_sock_t *s, void *entry)
{
    if (!s)
        return VAMO_RELAY_TP_ENOTREADY;
    s->entry = entry;
    return 0;
}

void *vamo_relay_sock_get_entry(relay_sock_t *s) { return s ? s->entry : nullptr; }

// The state timer keeps running while reading is stopped, but incoming heartbeats are no longer
// seen, so a pause longer than VAMO_RELAY_KEEPALIVE_MS fails the socket.
int vamo_relay_sock_stop_read(relay_sock_t *s)
{
    if (!s || !s->handle_ready) {
        P2P_LOGE("stop %s read with invalid params\n", s ? proto_name(s) : "relay");
        return -1;
    }
    int ret = s->cfg.proto == RELAY_PROTO_TCP
                  ? uv_read_stop(reinterpret_cast<uv_stream_t *>(&s->tcp))
                  : uv_udp_recv_stop(&s->udp);
    if (ret != 0) {
        P2P_LOGE("stop %s read failed: %d\n", proto_name(s), ret);
        return -1;
    }
    s->reading = 0;
    P2P_LOGI("stop %s [%d] read success\n", proto_name(s), s->fd);
    return 0;
}

// A partial TCP frame stays in rx while reading is stopped and is completed by the first reads
// after this.
int vamo_relay_sock_resume_read(relay_sock_t *s)
{
    if (!s || !s->handle_ready) {
        P2P_LOGE("resume %s read with invalid params\n", s ? proto_name(s) : "relay");
        return -1;
    }
    int ret = start_receiving(s);
    if (ret != 0) {
        P2P_LOGE("start %s read failed: %d\n", proto_name(s), ret);
        return -1;
    }
    P2P_LOGI("resume %s [%d] read success\n", proto_name(s), s->fd);
    return 0;
}

// Stays 0 for UDP, whose sends are not queued; -1 stands for a null socket.
int64_t vamo_relay_sock_pending_bytes(relay_sock_t *s) { return s ? s->pending : -1; }

void vamo_relay_sock_get_info(relay_sock_t *s, vamo_relay_sock_info *info)
{
    if (s && info)
        *info = s->info;
}

// -1 until the handle is bound and check_fd has run.
int vamo_relay_sock_fd(relay_sock_t *s) { return s ? s->fd : -1; }
