// KCP reliable channel: sequence numbers, cumulative una, selective and delayed acknowledgements,
// per-segment retransmission timers. No clock and no I/O inside: the caller passes the current
// time (32-bit milliseconds) and receives datagrams through the output callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vamo_p2p/mbuf.h"
#include "vamo_p2p/p2p_queue.h"

struct ikcpcb;
struct ikcp_pacing_t;
struct ikcp_trace;

enum {
    IKCP_CMD_PUSH = 81,
    IKCP_CMD_ACK = 82,
    IKCP_CMD_WASK = 83,
    IKCP_CMD_WINS = 84,
};

constexpr uint32_t IKCP_OVERHEAD = 24;
constexpr uint32_t IKCP_MTU_DEF = 1400;
constexpr uint32_t IKCP_WND_DEF = 200;
constexpr uint32_t IKCP_RTO_DEF = 200;
constexpr uint32_t IKCP_RTO_MIN = 100;
constexpr uint32_t IKCP_RTO_NDL = 30;
constexpr uint32_t IKCP_RTO_MAX = 60000;
constexpr uint32_t IKCP_INTERVAL_DEF = 100;
constexpr uint32_t IKCP_DEADLINK = 20;
constexpr uint32_t IKCP_THRESH_INIT = 2;
constexpr uint32_t IKCP_THRESH_MIN = 2;
constexpr uint32_t IKCP_ACK_DELAY = 100;       // pending acknowledgements wait this long
constexpr uint32_t IKCP_PROBE_INIT = 500;
constexpr uint32_t IKCP_PROBE_LIMIT = 2000;
constexpr int IKCP_FLUSH_MAX_DATAGRAMS = 31;   // bounds the work of one clock tick
constexpr int IKCP_MBUF_HEADROOM = 92;         // descriptor plus the wire header, before payload
constexpr int IKCP_RTT_MIN_UNA = 10;           // RTT samples count only after snd_una passes this
constexpr uint32_t IKCP_TRACE_CONV = 0xFFFFFFFFu;

constexpr uint32_t IKCP_ASK_SEND = 1;
constexpr uint32_t IKCP_ASK_TELL = 2;

constexpr uint8_t IKCP_SEG_MBUF = 1u << 0;  // the descriptor lives inside a message buffer
constexpr uint8_t IKCP_SEG_SEND = 1u << 1;  // send layout: payload IKCP_MBUF_HEADROOM after it

struct ikcpseg {
    p2p_qlink node;
    uint32_t conv;
    uint8_t cmd;
    uint8_t frg;
    uint16_t wnd;
    uint32_t ts;
    uint32_t sn;
    uint32_t una;
    uint32_t len;
    uint32_t resendts;
    uint32_t rto;
    uint32_t fastack;
    uint32_t xmit;
    uint8_t flags;
    uint8_t reserved;
    uint16_t mbuf_off;  // distance back to the owning message buffer
    uint32_t data_off;  // payload bytes already handed to a partial read
};
// The descriptor and the 24-byte header share the 92 bytes of headroom of an outgoing buffer.
static_assert(sizeof(ikcpseg) + IKCP_OVERHEAD <= IKCP_MBUF_HEADROOM, "segment descriptor");

inline uint8_t *ikcp_seg_payload(ikcpseg *seg)
{
    return reinterpret_cast<uint8_t *>(seg) +
           ((seg->flags & IKCP_SEG_SEND) ? IKCP_MBUF_HEADROOM : sizeof(ikcpseg));
}

typedef int (*ikcp_output_fn)(const char *buf, int len, ikcpcb *kcp, void *user);
typedef void (*ikcp_writelog_fn)(const char *log, ikcpcb *kcp, void *user);
// Places len received payload bytes from src into dst (decrypting while it copies); returns the
// placed length or -1.
typedef int (*ikcp_place_fn)(void *user, int len, const uint8_t *src, uint8_t *dst);

struct ikcp_ackpair {
    uint32_t sn;
    uint32_t ts;
};

struct ikcpcb {
    uint32_t conv, mtu, mss;
    int32_t state;
    uint32_t snd_una, snd_nxt, rcv_nxt;
    uint32_t ssthresh;
    int32_t rx_rttval, rx_srtt;
    int32_t rx_rto, rx_minrto;
    uint32_t recover;
    uint32_t snd_wnd, rcv_wnd, rmt_wnd, cwnd;
    std::atomic<uint32_t> probe;
    uint32_t current, interval, ts_flush, xmit;
    // Counters that application threads read without a lock are atomic.
    uint32_t nrcv_buf;
    std::atomic<uint32_t> nsnd_buf, nrcv_que, nsnd_que;
    std::atomic<int32_t> wait_snd_bytes, wait_rcv_bytes;
    uint32_t nodelay, updated;
    uint32_t ts_probe, probe_wait;
    uint32_t dead_link, incr;
    uint32_t late_ack_time, late_ack_pending, late_ack_ts;
    std::mutex snd_lock;
    p2p_qlink snd_queue;
    std::mutex rcv_lock;
    p2p_qlink rcv_queue;
    p2p_qlink snd_buf;
    p2p_qlink rcv_buf;
    ikcp_ackpair *acklist;
    uint32_t ackcount, ack_first_time, ackblock;
    void *user;
    mbuf_pool_t *snd_pool;
    mbuf_pool_t *rcv_pool;
    char *buffer;
    int fastresend;
    int nocwnd, stream;
    int logmask;
    ikcp_pacing_t *pacing;
    ikcp_output_fn output;
    ikcp_writelog_fn writelog;
    ikcp_place_fn place;
    ikcp_trace *trace;
};

constexpr int IKCP_LOG_OUTPUT = 0x1;
constexpr int IKCP_LOG_INPUT = 0x2;
constexpr int IKCP_LOG_RECV = 0x8;
constexpr int IKCP_LOG_IN_DATA = 0x10;
constexpr int IKCP_LOG_IN_ACK = 0x20;
constexpr int IKCP_LOG_IN_PROBE = 0x40;
constexpr int IKCP_LOG_IN_WINS = 0x80;
constexpr int IKCP_LOG_OUT_DATA = 0x100;
constexpr int IKCP_LOG_OUT_ACK = 0x200;
constexpr int IKCP_LOG_OUT_PROBE = 0x400;
constexpr int IKCP_LOG_DROP = 0x1000;
constexpr int IKCP_LOG_PACING = 0x2000;
constexpr int IKCP_LOG_RTO = 0x4000;
constexpr int IKCP_LOG_CLOCK = 0x8000;

// Receive pool may be null: incoming payloads then go into heap segments.
ikcpcb *ikcp_create(uint32_t conv, void *user, mbuf_pool_t *snd_pool, mbuf_pool_t *rcv_pool);
void ikcp_release(ikcpcb *kcp);
void ikcp_setoutput(ikcpcb *kcp, ikcp_output_fn output);
void ikcp_set_placement_hook(ikcpcb *kcp, ikcp_place_fn place);
void ikcp_setwritelog(ikcpcb *kcp, ikcp_writelog_fn writelog);
void ikcp_setlogmask(ikcpcb *kcp, int mask);
int ikcp_setmtu(ikcpcb *kcp, int mtu);
int ikcp_nodelay(ikcpcb *kcp, int nodelay, int interval, int resend, int nc);
int ikcp_wndsize(ikcpcb *kcp, int sndwnd, int rcvwnd);
int ikcp_interval(ikcpcb *kcp, int interval);
// The payload is the buffer's data (len bytes); the buffer belongs to the channel on success.
int ikcp_send_mbuf(ikcpcb *kcp, mbuf_t *m, int len);
int ikcp_send(ikcpcb *kcp, const char *buffer, int len);
void ikcp_update(ikcpcb *kcp, uint32_t current);
void ikcp_flush(ikcpcb *kcp);
int ikcp_input(ikcpcb *kcp, const char *data, long size, uint32_t current);
int ikcp_recv_mbufwithdata(ikcpcb *kcp, char *dst, int capacity);
mbuf_t *ikcp_recv_mbuf(ikcpcb *kcp);
int ikcp_recv(ikcpcb *kcp, char *buffer, int len);
int ikcp_peeksize(const ikcpcb *kcp);
uint32_t ikcp_check(const ikcpcb *kcp, uint32_t current);
int ikcp_waitsnd(const ikcpcb *kcp);
int ikcp_wait_snd_bytes(const ikcpcb *kcp);
int ikcp_wait_rcv_bytes(const ikcpcb *kcp);
int ikcp_nrcvque(const ikcpcb *kcp);
uint32_t ikcp_getconv(const void *datagram);
uint8_t ikcp_getcmd(const void *datagram);
uint32_t ikcp_getsn(const void *datagram);
void ikcp_allocator(void *(*new_malloc)(size_t), void (*new_free)(void *));
void ikcp_log(ikcpcb *kcp, int mask, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

inline int32_t itimediff(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}
