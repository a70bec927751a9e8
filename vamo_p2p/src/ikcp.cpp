/*
 * Runs a KCP reliable-delivery session over datagrams that the caller carries. Outgoing data moves
 * from snd_queue to snd_buf in ikcp_flush, which numbers it, transmits it and re-sends it until an
 * acknowledgement read by ikcp_input removes it. Received pushes wait in rcv_buf until the
 * sequence has no gap, then pass to rcv_queue for the receive functions. ikcp_input, ikcp_update
 * and ikcp_flush share the assembly buffer and window state without a lock, so the caller must run
 * them one at a time; snd_lock and rcv_lock cover the hand-over through the two queues.
 */
#include "vamo_p2p/ikcp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/board.h"
#include "vamo_p2p/ikcp_pacing.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

// While these are null, kcp_malloc and kcp_free use the C library. Pool buffers and the control
// block itself do not pass through them.
void *(*g_malloc)(size_t) = nullptr;
void (*g_free)(void *) = nullptr;

void *kcp_malloc(size_t size) { return g_malloc ? g_malloc(size) : malloc(size); }
void kcp_free(void *p)
{
    if (g_free)
        g_free(p);
    else
        free(p);
}

constexpr int k_log_buf = 1024;
constexpr uint32_t k_slap_limit = 10000;
constexpr uint32_t k_interval_min = 10;
constexpr uint32_t k_interval_max = 5000;
constexpr uint32_t k_ackblock_first = 8;
// The smallest MTU still leaves 26 payload bytes after the 24-byte header, so mss can neither
// reach zero nor wrap.
constexpr int k_mtu_min = 50;
// frg is a single byte on the wire and starts at the fragment count less one, so 199 fragments
// begin at 198 and fit.
constexpr int k_max_fragments = 199;

// ---- wire coding (little-endian) ----

char *encode8u(char *p, uint8_t c)
{
    *reinterpret_cast<uint8_t *>(p) = c;
    return p + 1;
}
// Low byte first whatever the host's byte order: 0x1234 goes out as 34 12. Like the other coders
// it returns the position after its field, so calls can be chained.
char *encode16u(char *p, uint16_t w)
{
    p[0] = static_cast<char>(w & 0xff);
    p[1] = static_cast<char>(w >> 8);
    return p + 2;
}
char *encode32u(char *p, uint32_t l)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<char>((l >> (8 * i)) & 0xff);
    return p + 4;
}
const char *decode8u(const char *p, uint8_t *c)
{
    *c = static_cast<uint8_t>(*p);
    return p + 1;
}
const char *decode16u(const char *p, uint16_t *w)
{
    // Reads through an unsigned type because char may be signed: a byte of 0x80 or more would
    // otherwise be sign-extended and spoil the higher bits.
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    *w = static_cast<uint16_t>(u[0] | (u[1] << 8));
    return p + 2;
}
const char *decode32u(const char *p, uint32_t *l)
{
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    *l = static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
         (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
    return p + 4;
}

// The field order is the wire format and must match decode_seg: conv at offset 0, cmd 4, frg 5,
// wnd 6, ts 8, sn 12, una 16 and len 20, 24 bytes in all. ikcp_getcmd and ikcp_getsn read at these
// offsets directly.
char *encode_seg(char *p, const ikcpseg *seg)
{
    p = encode32u(p, seg->conv);
    p = encode8u(p, seg->cmd);
    p = encode8u(p, seg->frg);
    p = encode16u(p, seg->wnd);
    p = encode32u(p, seg->ts);
    p = encode32u(p, seg->sn);
    p = encode32u(p, seg->una);
    p = encode32u(p, seg->len);
    return p;
}

// RTT samples gathered over one datagram; the first kind taken, in this order, is used.
enum { SAMPLE_UNA, SAMPLE_DIRECT, SAMPLE_GAP, SAMPLE_KINDS };
struct rtt_samples {
    bool taken[SAMPLE_KINDS];
    int32_t value[SAMPLE_KINDS];
};

// Keeps the first usable value of each kind per datagram. A negative value means the timestamp
// lies ahead of the local clock, so it is ignored and the slot stays open for a later segment.
void take_sample(rtt_samples *s, int kind, int32_t value)
{
    if (!s->taken[kind] && value >= 0) {
        s->taken[kind] = true;
        s->value[kind] = value;
    }
}

const char *decode_seg(const char *p, ikcpseg *h)
{
    p = decode32u(p, &h->conv);
    p = decode8u(p, &h->cmd);
    p = decode8u(p, &h->frg);
    p = decode16u(p, &h->wnd);
    p = decode32u(p, &h->ts);
    p = decode32u(p, &h->sn);
    p = decode32u(p, &h->una);
    p = decode32u(p, &h->len);
    return p;
}

// ---- trace files on the SD card (conversation 0xFFFFFFFF only) ----

enum trace_file_e { TRACE_INVXMIT, TRACE_PKT_RECV, TRACE_PKT_SEND, TRACE_ACK_RECV, TRACE_ACK_SEND, TRACE_COUNT };
constexpr const char *k_trace_names[TRACE_COUNT] = {"ikcp_invxmit", "ikcp_pkt_recv", "ikcp_pkt_send",
                                                    "ikcp_ack_recv", "ikcp_ack_send"};
constexpr const char *k_trace_headers[TRACE_COUNT] = {"no,late,advance\n", "time,no,times\n",
                                                      "time,no,num,fast\n", "time,no\n", "time,no\n"};

}  // namespace

struct ikcp_trace {
    FILE *fp[TRACE_COUNT];
};

namespace {

// The file name carries the local time of opening, and the column header is written at each open,
// so appending to an existing file repeats the header there.
FILE *trace_open(const char *name, const char *header)
{
    int64_t sec;
    int32_t usec;
    board_wall_time(&sec, &usec);
    time_t t = static_cast<time_t>(sec);
    struct tm tm_local;
    localtime_r(&t, &tm_local);
    char stamp[16];
    strftime(stamp, sizeof stamp, "%H-%M-%S", &tm_local);
    char path[128];
    snprintf(path, sizeof path, "/mnt/sdcard/%s.%s.txt", name, stamp);
    FILE *fp = board_fopen(path, "a");
    if (fp) {
        fputs(header, fp);
        fflush(fp);
    }
    return fp;
}

bool tracing(const ikcpcb *kcp) { return kcp->trace != nullptr; }

void trace_row(ikcpcb *kcp, int file, bool timed, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void trace_row(ikcpcb *kcp, int file, bool timed, const char *fmt, ...)
{
    if (!kcp->trace)
        return;
    // Taken by reference so that the file opened below is kept for later rows. If opening fails
    // the slot stays null, this row is lost and the next one tries again.
    FILE *&fp = kcp->trace->fp[file];
    if (!fp)
        fp = trace_open(k_trace_names[file], k_trace_headers[file]);
    if (!fp)
        return;
    if (timed) {
        int64_t sec;
        int32_t usec;
        board_wall_time(&sec, &usec);
        // The fraction is printed as nine digits of nanoseconds: 250 microseconds become 250000
        // and appear as .000250000.
        fprintf(fp, "%lu.%09lu, ", static_cast<unsigned long>(sec),
                static_cast<unsigned long>(usec) * 1000UL);
    }
    va_list ap;
    va_start(ap, fmt);
    vfprintf(fp, fmt, ap);
    va_end(ap);
    // Flushed row by row so that the rows written so far do not sit in the stdio buffer if the
    // program stops abruptly.
    fflush(fp);
}

void trace_close(ikcpcb *kcp)
{
    if (!kcp->trace)
        return;
    for (FILE *fp : kcp->trace->fp)
        if (fp)
            fclose(fp);
    kcp_free(kcp->trace);
    kcp->trace = nullptr;
}

// ---- segments ----

ikcpseg *seg_of(p2p_qlink *l) { return P2P_Q_DATA(l, ikcpseg, node); }

// A buffer-backed segment descriptor lives inside its own mbuf, mbuf_off bytes after the start of
// the mbuf header, so subtracting that distance gives the owner back. Valid only for segments
// flagged IKCP_SEG_MBUF.
mbuf_t *seg_mbuf(ikcpseg *seg)
{
    return reinterpret_cast<mbuf_t *>(reinterpret_cast<uint8_t *>(seg) - seg->mbuf_off);
}

// Descriptor and payload share one heap block. Only the descriptor is cleared; the payload bytes
// are indeterminate until the caller fills them, and len stays 0 until it is set.
ikcpseg *segment_new(size_t size)
{
    auto *seg = static_cast<ikcpseg *>(kcp_malloc(sizeof(ikcpseg) + size));
    if (seg) {
        memset(seg, 0, sizeof *seg);
        p2p_q_init(&seg->node);
    }
    return seg;
}

// The flag decides which allocator gets the memory back. The segment must already be unlinked,
// since its list node goes with it.
void segment_delete(ikcpseg *seg)
{
    if (seg->flags & IKCP_SEG_MBUF)
        mbuf_free(seg_mbuf(seg));
    else
        kcp_free(seg);
}

void free_list(p2p_qlink *head)
{
    while (!p2p_q_empty(head)) {
        ikcpseg *seg = seg_of(head->next);
        p2p_q_remove(&seg->node);
        segment_delete(seg);
    }
}

int output(ikcpcb *kcp, const void *data, int size)
{
    P2P_ASSERT(kcp, "kcp");
    P2P_ASSERT(kcp->output, "kcp->output");
    ikcp_log(kcp, IKCP_LOG_OUTPUT, "[RO] %ld bytes", static_cast<long>(size));
    if (size == 0)
        return 0;
    return kcp->output(static_cast<const char *>(data), size, kcp, kcp->user);
}

uint32_t wnd_unused(const ikcpcb *kcp)
{
    // Read once into a local so that the test and the subtraction see the same count even if a
    // reader changes it in between. With rcv_wnd 32 and 40 segments queued the result is 0, not a
    // wrapped huge window.
    uint32_t que = kcp->nrcv_que;
    return que < kcp->rcv_wnd ? kcp->rcv_wnd - que : 0;
}

// Outputs what the assembly buffer holds and returns its start.
char *flush_buffer(ikcpcb *kcp, char *ptr)
{
    // Nothing is sent when ptr is still at the start, so callers may flush without checking. They
    // must go on with the returned pointer, or the same bytes would go out again.
    int size = static_cast<int>(ptr - kcp->buffer);
    if (size > 0)
        output(kcp, kcp->buffer, size);
    return kcp->buffer;
}

void shrink_buf(ikcpcb *kcp)
{
    // snd_buf is in sequence order, so its first segment is the oldest unacknowledged one. With
    // nothing in flight snd_una catches up with snd_nxt, which gives ikcp_flush the whole window
    // again.
    kcp->snd_una = p2p_q_empty(&kcp->snd_buf) ? kcp->snd_nxt : seg_of(kcp->snd_buf.next)->sn;
}

// One message-buffer segment as one datagram, header written in place before its payload.
void output_segment(ikcpcb *kcp, ikcpseg *seg, bool fast)
{
    // ts, wnd and una are refreshed for every transmission: the peer echoes ts for the RTT sample,
    // and una acknowledges whatever has arrived since the last send.
    seg->ts = kcp->current;
    seg->wnd = static_cast<uint16_t>(wnd_unused(kcp));
    seg->una = kcp->rcv_nxt;
    uint8_t *payload = ikcp_seg_payload(seg);
    // The header overwrites the bytes directly in front of the payload, so header and data leave
    // as one contiguous datagram without a copy. Those bytes must be reserved headroom.
    char *hdr = reinterpret_cast<char *>(payload) - IKCP_OVERHEAD;
    encode_seg(hdr, seg);
    bool first = seg->xmit == 0;
    seg->xmit++;
    ikcp_log(kcp, IKCP_LOG_OUT_DATA, "[RO] sn=%lu una=%lu ts=%lu wnd=%lu xmit=%lu",
             static_cast<unsigned long>(seg->sn), static_cast<unsigned long>(seg->una),
             static_cast<unsigned long>(seg->ts), static_cast<unsigned long>(seg->wnd),
             static_cast<unsigned long>(seg->xmit));
    if (tracing(kcp))
        trace_row(kcp, TRACE_PKT_SEND, true, "%d, %d, %d\n", static_cast<int>(seg->sn),
                  first ? 0 : (fast ? 0 : 1), fast ? 1 : 0);
    output(kcp, hdr, static_cast<int>(seg->len + IKCP_OVERHEAD));
}

// A copy segment goes into the shared assembly buffer, as classic KCP packs them.
char *output_copy_segment(ikcpcb *kcp, ikcpseg *seg, char *ptr, int *datagrams)
{
    seg->una = kcp->rcv_nxt;
    seg->ts = kcp->current;
    seg->wnd = static_cast<uint16_t>(wnd_unused(kcp));
    seg->xmit++;
    // Sends what is already packed when this segment would push the datagram past the MTU. With
    // mtu 1400 and 1000 bytes waiting, a 500-byte payload needs 1524, so the 1000 bytes go first
    // and the segment starts a new datagram.
    if (static_cast<uint32_t>(ptr - kcp->buffer) + IKCP_OVERHEAD + seg->len > kcp->mtu) {
        ptr = flush_buffer(kcp, ptr);
        if (datagrams)
            (*datagrams)++;
    }
    ptr = encode_seg(ptr, seg);
    if (seg->len > 0) {
        memcpy(ptr, ikcp_seg_payload(seg), seg->len);
        ptr += seg->len;
    }
    // Only marks the link as dead for whoever reads state; the segment is still packed and sent.
    if (seg->xmit >= kcp->dead_link)
        kcp->state = -1;
    return ptr;
}

void send_segment(ikcpcb *kcp, ikcpseg *seg, bool fast, char **ptr, int *datagrams)
{
    if (seg->flags & IKCP_SEG_MBUF) {
        output_segment(kcp, seg, fast);
        (*datagrams)++;
    } else {
        *ptr = output_copy_segment(kcp, seg, *ptr, datagrams);
    }
}

// ---- acknowledgements ----

void ack_push(ikcpcb *kcp, uint32_t sn, uint32_t ts)
{
    // parse_data advances rcv_nxt before calling here, so in-order data also takes this branch:
    // with rcv_nxt 5, segment 5 moves it to 6 and is then answered cumulatively. Segment 8
    // arriving instead lies past the gap and is listed on its own below.
    if (sn < kcp->rcv_nxt && !kcp->late_ack_pending) {
        // Old duplicate: answered later by one cumulative acknowledgement.
        kcp->late_ack_ts = ts;
        kcp->late_ack_time = kcp->current;
        kcp->late_ack_pending = 1;
        return;
    }
    // The delay in ikcp_flush runs from the oldest listed acknowledgement, so a steady stream of
    // arrivals cannot keep postponing the answer.
    if (kcp->ackcount == 0)
        kcp->ack_first_time = kcp->current;
    uint32_t newsize = kcp->ackcount + 1;
    if (newsize > kcp->ackblock) {
        // Capacity doubles from 8, so the ninth pending acknowledgement moves the list to 16
        // entries. It is not shrunk when the list empties, which spares later bursts the
        // allocation.
        uint32_t newblock = k_ackblock_first;
        while (newblock < newsize)
            newblock <<= 1;
        auto *acklist = static_cast<ikcp_ackpair *>(kcp_malloc(newblock * sizeof(ikcp_ackpair)));
        P2P_ASSERT(acklist != nullptr, "acklist != ((void *)0)");
        if (kcp->acklist) {
            memcpy(acklist, kcp->acklist, kcp->ackcount * sizeof(ikcp_ackpair));
            kcp_free(kcp->acklist);
        }
        kcp->acklist = acklist;
        kcp->ackblock = newblock;
    }
    kcp->acklist[kcp->ackcount++] = {sn, ts};
}

// Builds a payload-free header with the current window and una. Fields not set here, such as sn,
// ts and len, are zero.
ikcpseg make_ctrl(const ikcpcb *kcp, uint8_t cmd)
{
    ikcpseg seg{};
    seg.conv = kcp->conv;
    seg.cmd = cmd;
    seg.wnd = static_cast<uint16_t>(wnd_unused(kcp));
    seg.una = kcp->rcv_nxt;
    return seg;
}

void flush_acks(ikcpcb *kcp)
{
    ikcpseg seg = make_ctrl(kcp, IKCP_CMD_ACK);
    char *ptr = kcp->buffer;
    for (uint32_t i = 0; i < kcp->ackcount; i++) {
        // Keeps each datagram within the MTU: at 1400 bytes 58 headers fit (1392 bytes), and the
        // 59th starts another datagram.
        if (static_cast<uint32_t>(ptr - kcp->buffer) + IKCP_OVERHEAD > kcp->mtu)
            ptr = flush_buffer(kcp, ptr);
        const ikcp_ackpair &a = kcp->acklist[i];
        if (itimediff(a.sn, kcp->rcv_nxt) < 0)
            continue;  // the cumulative una covers it
        seg.sn = a.sn;
        seg.ts = a.ts;
        ptr = encode_seg(ptr, &seg);
        ikcp_log(kcp, IKCP_LOG_OUT_ACK, "[RO] [ACK] sn=%lu, una=%lu, wnd=%lu", static_cast<unsigned long>(seg.sn),
                 static_cast<unsigned long>(seg.una), static_cast<unsigned long>(seg.wnd));
        if (tracing(kcp))
            trace_row(kcp, TRACE_ACK_SEND, true, "%d\n", -static_cast<int>(seg.sn));
    }
    kcp->ackcount = 0;
    // When una covered every listed entry nothing was written, and a pending late acknowledgement
    // must stay armed because it is what will carry una. Once a datagram has gone out, una went
    // with it and the late one is redundant.
    if (ptr > kcp->buffer) {
        flush_buffer(kcp, ptr);
        kcp->late_ack_pending = 0;
    }
}

void send_late_ack(ikcpcb *kcp)
{
    ikcpseg seg = make_ctrl(kcp, IKCP_CMD_ACK);
    // Names the last segment received in order while una is rcv_nxt, so a peer running this code
    // clears everything below una in parse_una. The echoed ts is that of the arrival that armed
    // the late acknowledgement.
    seg.sn = kcp->rcv_nxt - 1;
    seg.ts = kcp->late_ack_ts;
    char hdr[IKCP_OVERHEAD];
    encode_seg(hdr, &seg);
    ikcp_log(kcp, IKCP_LOG_OUT_ACK, "[RO] [ACK] sn=%lu, una=%lu, wnd=%lu", static_cast<unsigned long>(seg.sn),
             static_cast<unsigned long>(seg.una), static_cast<unsigned long>(seg.wnd));
    if (tracing(kcp))
        trace_row(kcp, TRACE_ACK_SEND, true, "%d\n", static_cast<int>(seg.una));
    output(kcp, hdr, static_cast<int>(IKCP_OVERHEAD));
    kcp->late_ack_pending = 0;
}

// Smooths the RTT by an eighth of each deviation. rx_rttval settles near four times the mean
// deviation, so it is added unscaled. A first sample of 100 gives srtt 100, rttval 200 and, with a
// smaller interval, rto 300; a second of 140 gives delta 40, rttval 190, srtt 105 and rto 295,
// before the limits below.
void update_ack(ikcpcb *kcp, int32_t rtt)
{
    if (kcp->rx_srtt == 0) {
        kcp->rx_srtt = rtt;
        kcp->rx_rttval = 2 * rtt;
    } else {
        int32_t delta = rtt - kcp->rx_srtt;
        if (delta >= 0) {
            kcp->rx_rttval += delta - (kcp->rx_rttval >> 2);
        } else {
            // A falling RTT lowers the variance only slowly.
            int32_t m = -delta - (kcp->rx_rttval >> 2);
            // With srtt 100 and rttval 200, a sample of 20 has deviation 80, so m is 30 and rttval
            // grows by only 3. A sample of 80 makes m -30 and rttval falls to 170. A sudden
            // improvement therefore does not inflate the RTO.
            kcp->rx_rttval += m > 0 ? (m >> 3) : m;
        }
        kcp->rx_srtt = (8 * kcp->rx_srtt + delta) / 8;
        if (kcp->rx_srtt < 1)
            kcp->rx_srtt = 1;
    }
    uint32_t var = static_cast<uint32_t>(kcp->rx_rttval);
    // At least one interval is added to srtt because segments are normally re-sent from the
    // periodic flush; a smaller margin would expire before an acknowledgement delayed by one tick
    // could count.
    uint32_t rto = static_cast<uint32_t>(kcp->rx_srtt) + (var > kcp->interval ? var : kcp->interval);
    if (rto < static_cast<uint32_t>(kcp->rx_minrto))
        rto = static_cast<uint32_t>(kcp->rx_minrto);
    if (rto > IKCP_RTO_MAX)
        rto = IKCP_RTO_MAX;
    kcp->rx_rto = static_cast<int32_t>(rto);
    ikcp_log(kcp, IKCP_LOG_RTO, "update ack kcp conv %d srtt %d rto %d ", static_cast<int>(kcp->conv),
             kcp->rx_srtt, kcp->rx_rto);
}

void ack_segment(ikcpcb *kcp, ikcpseg *seg, rtt_samples *samples)
{
    kcp->wait_snd_bytes -= static_cast<int32_t>(seg->len);
    ikcp_log(kcp, IKCP_LOG_IN_ACK, "kcp parse ack kcp wait_snd_bytes %d\n", kcp->wait_snd_bytes.load());
    p2p_q_remove(&seg->node);
    // Karn's rule: after a re-send it is unclear which transmission was answered, and seg->ts
    // holds only the latest one, so just segments sent once give this sample.
    if (seg->xmit == 1)
        take_sample(samples, SAMPLE_DIRECT, itimediff(kcp->current, seg->ts));
    segment_delete(seg);
    kcp->nsnd_buf--;
}

// Ack for sn: earlier segments sent once are re-sent at once, the acknowledged one leaves.
void parse_ack(ikcpcb *kcp, uint32_t sn, rtt_samples *samples)
{
    // Acknowledgements outside the range snd_una to snd_nxt - 1 are ignored. A purely cumulative
    // one ends here too, since parse_una and shrink_buf have already moved snd_una past its sn.
    if (itimediff(sn, kcp->snd_una) < 0 || itimediff(sn, kcp->snd_nxt) >= 0 || p2p_q_empty(&kcp->snd_buf))
        return;
    char *ptr = kcp->buffer;
    int datagrams = 0;
    for (p2p_qlink *p = kcp->snd_buf.next, *next; p != &kcp->snd_buf; p = next) {
        ikcpseg *seg = seg_of(p);
        next = p->next;
        if (seg->sn == sn) {
            ack_segment(kcp, seg, samples);
            break;
        }
        if (itimediff(sn, seg->sn) < 0)
            break;
        // True after transmissions 1, 5, 9 and so on. Suppose segment 4 was sent once and 5, 6 and
        // 7 are acknowledged: the ack for 5 re-sends it and makes xmit 2, so those for 6 and 7
        // pass over it instead of sending further copies.
        if (seg->xmit % 4 == 1) {
            send_segment(kcp, seg, true, &ptr, &datagrams);
            // Gives the copy about one round trip to be acknowledged before the timer in
            // ikcp_flush may send the segment again.
            seg->resendts = kcp->current + static_cast<uint32_t>(kcp->rx_srtt);
        }
    }
    flush_buffer(kcp, ptr);
}

// Called once per datagram with the highest sn acknowledged in it. Acks for 5, 6 and 7 arriving
// together raise the count of a missing segment 4 by one, not three, so fastresend counts
// datagrams rather than single acks.
void parse_fastack(ikcpcb *kcp, uint32_t maxack)
{
    if (itimediff(maxack, kcp->snd_una) < 0 || itimediff(maxack, kcp->snd_nxt) >= 0)
        return;
    for (p2p_qlink *p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        ikcpseg *seg = seg_of(p);
        if (itimediff(seg->sn, maxack) > 0)
            break;
        if (seg->sn != maxack)
            seg->fastack++;
    }
}

// Places a received push; returns 1 when data became deliverable, 0 when buffered or repeated,
// -1 when dropped.
int parse_data(ikcpcb *kcp, ikcpseg *newseg, const uint8_t *payload, uint32_t len)
{
    // Read before the segment can reach the receive queue: from there a reader may take it and
    // its buffer be given out again.
    const uint32_t sn = newseg->sn;
    const uint32_t ts = newseg->ts;
    if (itimediff(sn, kcp->rcv_nxt + kcp->rcv_wnd) >= 0) {
        // Beyond the window: dropped, so never acknowledged (the peer must send it again).
        ikcp_log(kcp, IKCP_LOG_DROP, "[RI] [DROP] sn=%lu nxt=%lu wnd=%lu", static_cast<unsigned long>(sn),
                 static_cast<unsigned long>(kcp->rcv_nxt), static_cast<unsigned long>(kcp->rcv_wnd));
        if (tracing(kcp))
            trace_row(kcp, TRACE_INVXMIT, false, "%d, %d, %d\n", static_cast<int>(sn), 1, 0);
        segment_delete(newseg);
        return -1;
    }
    if (itimediff(sn, kcp->rcv_nxt) < 0) {
        ikcp_log(kcp, IKCP_LOG_DROP, "[RI] [DROP] sn=%lu nxt=%lu wnd=%lu", static_cast<unsigned long>(sn),
                 static_cast<unsigned long>(kcp->rcv_nxt), static_cast<unsigned long>(kcp->rcv_wnd));
        if (tracing(kcp))
            trace_row(kcp, TRACE_INVXMIT, false, "%d, %d, %d\n", static_cast<int>(sn), 1, 0);
        ack_push(kcp, sn, ts);
        segment_delete(newseg);
        return -1;
    }
    // Starting from the list head means that a segment older than all buffered ones is inserted at
    // the front, and that an empty buffer needs no special case.
    p2p_qlink *at = &kcp->rcv_buf;
    // Searches from the newest end because arrivals usually belong at or near it. The list is
    // sorted, so the first smaller sn marks the place and rules out a duplicate further down.
    for (p2p_qlink *p = kcp->rcv_buf.prev; p != &kcp->rcv_buf; p = p->prev) {
        ikcpseg *seg = seg_of(p);
        if (seg->sn == sn) {
            ikcp_log(kcp, IKCP_LOG_DROP, "[RI] [REPEAT] sn=%lu nxt=%lu", static_cast<unsigned long>(sn),
                     static_cast<unsigned long>(kcp->rcv_nxt));
            if (tracing(kcp))
                trace_row(kcp, TRACE_INVXMIT, false, "%d, %d, %d\n", static_cast<int>(sn), 0, 1);
            // A repeat is acknowledged again because the earlier acknowledgement may have been
            // lost; without an answer the peer would go on re-sending.
            ack_push(kcp, sn, ts);
            segment_delete(newseg);
            return 0;
        }
        if (itimediff(sn, seg->sn) > 0) {
            at = p;
            break;
        }
    }
    // Place the payload before the segment joins the buffer: a segment the hook could not place
    // is dropped unacknowledged, so the peer sends it again and nothing unreadable is delivered.
    uint8_t *dst = ikcp_seg_payload(newseg);
    newseg->data_off = 0;
    if (kcp->place) {
        int r = kcp->place(kcp->user, static_cast<int>(len), payload, dst);
        // The hook may store at most as many bytes as arrived. A negative or larger result counts
        // as failure.
        if (r < 0 || static_cast<uint32_t>(r) > len) {
            ikcp_log(kcp, IKCP_LOG_DROP, "[RI] [DROP] placement failed sn=%lu", static_cast<unsigned long>(sn));
            segment_delete(newseg);
            return -1;
        }
        // The placed data may be shorter than the wire payload: if 1000 bytes arrive and 984 are
        // placed, len becomes 984 and 16 are trimmed from the buffer's tail. Readers and
        // wait_rcv_bytes then count only real data.
        newseg->len = static_cast<uint32_t>(r);
        if (newseg->flags & IKCP_SEG_MBUF)
            mbuf_trim(seg_mbuf(newseg), static_cast<int>(len - static_cast<uint32_t>(r)));
    } else if (len > 0 && dst != payload) {
        memcpy(dst, payload, len);
    }
    p2p_q_insert_after(at, &newseg->node);
    ikcp_log(kcp, IKCP_LOG_IN_DATA, "[RI] [DATA] a new pkt sn=%lu", static_cast<unsigned long>(sn));
    kcp->nrcv_buf++;
    if (tracing(kcp))
        trace_row(kcp, TRACE_PKT_RECV, true, "%d, %d\n", static_cast<int>(sn), static_cast<int>(kcp->nrcv_buf));

    bool moved = false;
    bool was_empty;
    {
        // From here on a reader on another thread may take and free segments, so the queue and its
        // counters change together under the lock.
        std::lock_guard<std::mutex> g(kcp->rcv_lock);
        was_empty = p2p_q_empty(&kcp->rcv_queue);
        while (!p2p_q_empty(&kcp->rcv_buf)) {
            ikcpseg *seg = seg_of(kcp->rcv_buf.next);
            // Stops at the first gap. With rcv_nxt 5 and segments 5, 6 and 8 buffered, 5 and 6
            // move, rcv_nxt becomes 7 and 8 waits for 7.
            if (seg->sn != kcp->rcv_nxt)
                break;
            p2p_q_remove(&seg->node);
            p2p_q_insert_tail(&kcp->rcv_queue, &seg->node);
            kcp->nrcv_buf--;
            kcp->nrcv_que++;
            kcp->wait_rcv_bytes += static_cast<int32_t>(seg->len);
            kcp->rcv_nxt++;
            moved = true;
            ikcp_log(kcp, IKCP_LOG_INPUT, "kcp parse data kcp wait_rcv_bytes %d seg->len %d sn=%lu rcvnxt=%lu\n",
                     kcp->wait_rcv_bytes.load(), static_cast<int>(seg->len), static_cast<unsigned long>(seg->sn),
                     static_cast<unsigned long>(kcp->rcv_nxt));
        }
    }
    // Must follow the move, because ack_push compares sn with the advanced rcv_nxt to choose
    // between the cumulative and the individual answer. It uses the saved sn and ts since newseg
    // may already be gone.
    ack_push(kcp, sn, ts);
    return (moved || was_empty) ? 1 : 0;
}

// Cumulative acknowledgement: every segment below una leaves the send buffer.
void parse_una(ikcpcb *kcp, uint32_t una, rtt_samples *samples)
{
    bool first = true, all_once = true;
    int32_t value = 0;
    while (!p2p_q_empty(&kcp->snd_buf)) {
        ikcpseg *seg = seg_of(kcp->snd_buf.next);
        if (itimediff(una, seg->sn) <= 0)
            break;
        if (first) {
            // The sample is the age of the oldest segment released by this una. It is used only if
            // the whole run was sent once, which the loop checks as it goes.
            value = itimediff(kcp->current, seg->ts);
            first = false;
        }
        if (seg->xmit != 1)
            all_once = false;  // Karn: a re-sent segment gives no sample
        kcp->wait_snd_bytes -= static_cast<int32_t>(seg->len);
        ikcp_log(kcp, IKCP_LOG_INPUT, "kcp parse una kcp wait_snd_bytes %d\n", kcp->wait_snd_bytes.load());
        p2p_q_remove(&seg->node);
        segment_delete(seg);
        kcp->nsnd_buf--;
    }
    if (!first && all_once)
        take_sample(samples, SAMPLE_UNA, value);
}

void input_ack(ikcpcb *kcp, const ikcpseg &h, rtt_samples *samples)
{
    if (tracing(kcp)) {
        trace_row(kcp, TRACE_ACK_RECV, true, "%d\n", static_cast<int>(h.una));
        // Positive rows hold the cumulative una. A negative row is added when sn is not the
        // segment just below una, which marks an individual acknowledgement beyond a gap.
        if (h.una != h.sn + 1)
            trace_row(kcp, TRACE_ACK_RECV, true, "%d\n", -static_cast<int>(h.sn));
    }
    // The ack echoes the ts of the very transmission it answers, so it is a sound sample even
    // for a re-sent segment. Taken for every ack (not only those with a gap before them): after
    // re-sends Karn's rule refuses the other samples, and with no RTO back-off an estimator that
    // stopped learning would keep re-sending a whole window behind a slow link's queue (below
    // about 3 Mbit/s a clean link then carries a tenth of its capacity: bench/kcp_link).
    take_sample(samples, SAMPLE_GAP, itimediff(kcp->current, h.ts));
    parse_ack(kcp, h.sn, samples);
    shrink_buf(kcp);
    // Said only when both the ack and the data details are asked for.
    if ((kcp->logmask & IKCP_LOG_IN_ACK) != 0)
        ikcp_log(kcp, IKCP_LOG_IN_DATA, "input ack: sn=%lu rtt=%ld rto=%ld", static_cast<unsigned long>(h.sn),
                 static_cast<long>(itimediff(kcp->current, h.ts)), static_cast<long>(kcp->rx_rto));
}

// A push: dropped outside the window, answered late when old, else placed in a receive buffer.
void input_push(ikcpcb *kcp, const ikcpseg &h, const uint8_t *payload, int *pending)
{
    ikcp_log(kcp, IKCP_LOG_IN_DATA, "input psh: sn=%lu ts=%lu nxt=%lu rcvwnd=%lu", static_cast<unsigned long>(h.sn),
             static_cast<unsigned long>(h.ts), static_cast<unsigned long>(kcp->rcv_nxt),
             static_cast<unsigned long>(kcp->rcv_wnd));
    if (itimediff(h.sn, kcp->rcv_nxt + kcp->rcv_wnd) >= 0) {
        // Outside the window: dropped and deliberately not acknowledged.
        ikcp_log(kcp, IKCP_LOG_DROP, "[RI] [DROP] outof rcvwin sn=%lu rcvwnd=%lu rcvnxt=%lu",
                 static_cast<unsigned long>(h.sn), static_cast<unsigned long>(kcp->rcv_wnd),
                 static_cast<unsigned long>(kcp->rcv_nxt));
        if (tracing(kcp))
            trace_row(kcp, TRACE_INVXMIT, false, "%d, %d, %d\n", static_cast<int>(h.sn), 0, 10);
        return;
    }
    // Checked before a receive buffer is taken, so a flood of old duplicates cannot drain the
    // pool. It is still acknowledged, otherwise a peer that lost our answer would keep sending it.
    if (itimediff(h.sn, kcp->rcv_nxt) < 0) {
        ack_push(kcp, h.sn, h.ts);
        ikcp_log(kcp, IKCP_LOG_DROP, "[RI] [DROP] a late pkt sn=%lu rcvnxt=%lu", static_cast<unsigned long>(h.sn),
                 static_cast<unsigned long>(kcp->rcv_nxt));
        if (tracing(kcp))
            trace_row(kcp, TRACE_INVXMIT, false, "%d, %d, %d\n", static_cast<int>(h.sn), 1, 0);
        return;
    }
    ikcpseg *seg = nullptr;
    if (kcp->rcv_pool) {
        // The descriptor and the payload share one buffer; a payload too long for it is refused.
        mbuf_t *m = mbuf_alloc(kcp->rcv_pool, static_cast<int>(sizeof(ikcpseg) + h.len), 0);
        if (m) {
            seg = reinterpret_cast<ikcpseg *>(m->data);
            memset(seg, 0, sizeof *seg);
            seg->flags = IKCP_SEG_MBUF;
            // The distance back to the mbuf header is all that seg_mbuf later has to find and free
            // this buffer.
            seg->mbuf_off = static_cast<uint16_t>(m->data - reinterpret_cast<uint8_t *>(m));
        }
    } else if (h.len <= kcp->mss) {
        seg = segment_new(h.len);
    }
    if (!seg) {
        // No room: dropped unacknowledged, the peer re-sends it after its RTO.
        ikcp_log(kcp, IKCP_LOG_DROP, "[RI] [DROP] there is no mem");
        return;
    }
    // Assigning h overwrites the whole descriptor, including the flag and offset that say who owns
    // the memory. Without restoring them segment_delete would pass pool memory to kcp_free. The
    // list node is set up again for the same reason.
    uint8_t flags = seg->flags;
    uint16_t mbuf_off = seg->mbuf_off;
    *seg = h;
    seg->flags = flags;
    seg->mbuf_off = mbuf_off;
    p2p_q_init(&seg->node);
    *pending = parse_data(kcp, seg, payload, h.len);
}

// Congestion window growth, once for every segment that left the send buffer.
void grow_window(ikcpcb *kcp, int32_t left)
{
    uint32_t mss = kcp->mss;
    for (int32_t i = 0; i < left; i++) {
        if (kcp->cwnd >= kcp->rmt_wnd)
            continue;
        // Slow start adds one segment of window for each acknowledged one. Above ssthresh incr
        // gathers the growth in bytes: with mss 1000 and incr 10000 three acknowledged segments
        // add 350, 346 and 343, and at 11039 cwnd steps from 10 to 11.
        if (kcp->cwnd < kcp->ssthresh) {
            kcp->cwnd++;
            kcp->incr += mss;
        } else {
            if (kcp->incr < mss)
                kcp->incr = mss;
            kcp->incr += (mss * mss) / kcp->incr + (mss / 4);
            if ((kcp->cwnd + 1) * mss <= kcp->incr)
                kcp->cwnd++;
        }
        // The peer's advertised window caps growth, and incr is pulled down with it so that no
        // hidden credit builds up.
        if (kcp->cwnd > kcp->rmt_wnd) {
            kcp->cwnd = kcp->rmt_wnd;
            kcp->incr = kcp->rmt_wnd * mss;
            break;
        }
    }
}

}  // namespace

void ikcp_log(ikcpcb *kcp, int mask, const char *fmt, ...)
{
    // Formatting is skipped unless the mask bit is set and a writer is installed, so disabled logs
    // cost little. The arguments are still evaluated by the caller.
    if (!(mask & kcp->logmask) || !kcp->writelog)
        return;
    char buffer[k_log_buf];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    kcp->writelog(buffer, kcp, kcp->user);
}

// Set both functions before any session exists. Memory obtained from the previous allocator would
// otherwise be returned through the new free function.
void ikcp_allocator(void *(*new_malloc)(size_t), void (*new_free)(void *))
{
    g_malloc = new_malloc;
    g_free = new_free;
}

// Either pool may be null. Without rcv_pool, arriving data goes to heap segments, which
// ikcp_recv_mbuf cannot hand out. Returns null with everything released when the buffer or the
// pacing state cannot be set up.
ikcpcb *ikcp_create(uint32_t conv, void *user, mbuf_pool_t *snd_pool, mbuf_pool_t *rcv_pool)
{
    ikcpcb *kcp = new (std::nothrow) ikcpcb();
    if (!kcp)
        return nullptr;
    kcp->conv = conv;
    kcp->user = user;
    kcp->snd_pool = snd_pool;
    kcp->rcv_pool = rcv_pool;
    kcp->mtu = IKCP_MTU_DEF;
    kcp->mss = kcp->mtu - IKCP_OVERHEAD;
    kcp->snd_wnd = kcp->rcv_wnd = kcp->rmt_wnd = kcp->cwnd = IKCP_WND_DEF;
    kcp->ssthresh = IKCP_THRESH_INIT;
    kcp->rx_rto = IKCP_RTO_DEF;
    kcp->rx_minrto = IKCP_RTO_MIN;
    kcp->interval = IKCP_INTERVAL_DEF;
    kcp->ts_flush = IKCP_INTERVAL_DEF;
    kcp->dead_link = IKCP_DEADLINK;
    p2p_q_init(&kcp->snd_queue);
    p2p_q_init(&kcp->rcv_queue);
    p2p_q_init(&kcp->snd_buf);
    p2p_q_init(&kcp->rcv_buf);
    // Three datagrams' worth of room, while the packing code sends the contents before they would
    // exceed one MTU.
    kcp->buffer = static_cast<char *>(kcp_malloc((kcp->mtu + IKCP_OVERHEAD) * 3));
    if (!kcp->buffer || ikcp_pacing_create(kcp) != 0) {
        kcp_free(kcp->buffer);
        delete kcp;
        return nullptr;
    }
    if (conv == IKCP_TRACE_CONV) {
        // Tracing is optional: if this allocation fails trace stays null, the trace calls do
        // nothing and the session works as usual.
        kcp->trace = static_cast<ikcp_trace *>(kcp_malloc(sizeof(ikcp_trace)));
        if (kcp->trace)
            memset(kcp->trace, 0, sizeof(ikcp_trace));
    }
    return kcp;
}

// Frees the segments in all four lists, including buffers lent by the pools, so the pools must
// still exist. No other call on the session may be running.
void ikcp_release(ikcpcb *kcp)
{
    P2P_ASSERT(kcp, "kcp");
    free_list(&kcp->snd_buf);
    free_list(&kcp->rcv_buf);
    free_list(&kcp->snd_queue);
    free_list(&kcp->rcv_queue);
    kcp_free(kcp->buffer);
    kcp_free(kcp->acklist);
    ikcp_pacing_destroy(kcp);
    trace_close(kcp);
    delete kcp;
}

void ikcp_setoutput(ikcpcb *kcp, ikcp_output_fn fn) { kcp->output = fn; }
void ikcp_set_placement_hook(ikcpcb *kcp, ikcp_place_fn fn) { kcp->place = fn; }
void ikcp_setwritelog(ikcpcb *kcp, ikcp_writelog_fn fn) { kcp->writelog = fn; }
void ikcp_setlogmask(ikcpcb *kcp, int mask) { kcp->logmask = mask; }

int ikcp_setmtu(ikcpcb *kcp, int mtu)
{
    if (mtu < k_mtu_min)
        return -1;
    // The new buffer is obtained before anything changes, so on -2 the session keeps its old MTU
    // and buffer. Must not overlap a flush or input, since both write into the buffer freed below.
    char *buffer = static_cast<char *>(kcp_malloc((static_cast<size_t>(mtu) + IKCP_OVERHEAD) * 3));
    if (!buffer)
        return -2;
    kcp->mtu = static_cast<uint32_t>(mtu);
    kcp->mss = kcp->mtu - IKCP_OVERHEAD;
    kcp_free(kcp->buffer);
    kcp->buffer = buffer;
    return 0;
}

static uint32_t clamp_interval(int interval)
{
    // A negative interval becomes a huge unsigned value and ends at the upper limit: -1 gives
    // 5000, while 3 gives 10.
    uint32_t v = static_cast<uint32_t>(interval);
    return v < k_interval_min ? k_interval_min : (v > k_interval_max ? k_interval_max : v);
}

int ikcp_interval(ikcpcb *kcp, int interval)
{
    kcp->interval = clamp_interval(interval);
    return 0;
}

// A negative argument leaves its setting unchanged, so one value can be adjusted alone. Turning
// nodelay on lowers the RTO floor, and ikcp_flush then also drops the extra half RTO granted to
// first transmissions.
int ikcp_nodelay(ikcpcb *kcp, int nodelay, int interval, int resend, int nc)
{
    if (nodelay >= 0) {
        kcp->nodelay = static_cast<uint32_t>(nodelay);
        kcp->rx_minrto = nodelay ? static_cast<int32_t>(IKCP_RTO_NDL) : static_cast<int32_t>(IKCP_RTO_MIN);
    }
    if (interval >= 0)
        kcp->interval = clamp_interval(interval);
    if (resend >= 0)
        kcp->fastresend = resend;
    if (nc >= 0)
        kcp->nocwnd = nc;
    return 0;
}

// Zero and negative sizes leave the current window as it is. Both windows count segments, not
// bytes.
int ikcp_wndsize(ikcpcb *kcp, int sndwnd, int rcvwnd)
{
    if (sndwnd > 0)
        kcp->snd_wnd = static_cast<uint32_t>(sndwnd);
    if (rcvwnd > 0)
        kcp->rcv_wnd = static_cast<uint32_t>(rcvwnd);
    return 0;
}

// Queues a pool buffer without copying its payload. On success the queue owns m and frees it once
// acknowledged, so the caller must not touch it again. Refused in stream mode, where ikcp_send may
// rebuild queued segments.
int ikcp_send_mbuf(ikcpcb *kcp, mbuf_t *m, int len)
{
    if (kcp->stream || len < 0 || len > m->len)
        return -1;
    // The prepended space holds the descriptor at its start and leaves room for the wire header
    // that output_segment writes right before the payload.
    uint8_t *desc = mbuf_prepend(m, IKCP_MBUF_HEADROOM);
    if (!desc) {
        mbuf_free(m);
        return -1;
    }
    auto *seg = reinterpret_cast<ikcpseg *>(desc);
    memset(seg, 0, sizeof *seg);
    p2p_q_init(&seg->node);
    seg->flags = IKCP_SEG_MBUF | IKCP_SEG_SEND;
    seg->len = static_cast<uint32_t>(len);
    seg->mbuf_off = static_cast<uint16_t>(desc - reinterpret_cast<uint8_t *>(m));
    std::lock_guard<std::mutex> g(kcp->snd_lock);
    p2p_q_insert_tail(&kcp->snd_queue, &seg->node);
    kcp->nsnd_que++;
    return 0;
}

// Copies the data into heap segments of at most mss bytes and returns 0, not a byte count. Nothing
// is transmitted here; the segments get their sequence numbers when ikcp_flush moves them to
// snd_buf. A null buffer queues segments whose payload is left unfilled.
int ikcp_send(ikcpcb *kcp, const char *buffer, int len)
{
    P2P_ASSERT(kcp->mss > 0, "kcp->mss > 0");
    if (len < 0)
        return -1;
    std::lock_guard<std::mutex> g(kcp->snd_lock);
    // Stream mode first tops up the last queued segment. With mss 1000, a tail of 700 bytes and a
    // write of 500, the tail becomes 1000 and the remaining 200 start a new segment.
    if (kcp->stream && !p2p_q_empty(&kcp->snd_queue)) {
        ikcpseg *old = seg_of(kcp->snd_queue.prev);
        if (!(old->flags & IKCP_SEG_MBUF) && old->len < kcp->mss) {
            uint32_t capacity = kcp->mss - old->len;
            uint32_t extend = static_cast<uint32_t>(len) < capacity ? static_cast<uint32_t>(len) : capacity;
            // A segment is allocated at its exact size and cannot grow, so a larger one takes the
            // place of the tail. One is added and one removed, which is why nsnd_que does not
            // change.
            ikcpseg *seg = segment_new(old->len + extend);
            if (!seg)
                return -2;
            p2p_q_insert_tail(&kcp->snd_queue, &seg->node);
            memcpy(ikcp_seg_payload(seg), ikcp_seg_payload(old), old->len);
            if (buffer) {
                memcpy(ikcp_seg_payload(seg) + old->len, buffer, extend);
                buffer += extend;
            }
            seg->len = old->len + extend;
            p2p_q_remove(&old->node);
            segment_delete(old);
            len -= static_cast<int>(extend);
        }
        if (len <= 0)
            return 0;
    }
    // Rounds up: 2500 bytes at mss 1000 give 3 segments of 1000, 1000 and 500. An empty message
    // still takes one segment, so it reaches the peer as a message of length 0.
    int count = len <= static_cast<int>(kcp->mss) ? 1 : static_cast<int>((len + kcp->mss - 1) / kcp->mss);
    if (count > k_max_fragments)
        return -2;
    if (count == 0)
        count = 1;
    for (int i = 0; i < count; i++) {
        int size = len > static_cast<int>(kcp->mss) ? static_cast<int>(kcp->mss) : len;
        ikcpseg *seg = segment_new(static_cast<size_t>(size));
        if (!seg)
            return -2;
        if (buffer && size > 0)
            memcpy(ikcp_seg_payload(seg), buffer, static_cast<size_t>(size));
        seg->len = static_cast<uint32_t>(size);
        // Counts the fragments still to follow, here 2, 1, 0, so the receiver knows both how many
        // to wait for and where the message ends. Stream segments are each complete in themselves.
        seg->frg = kcp->stream ? 0 : static_cast<uint8_t>(count - i - 1);
        p2p_q_insert_tail(&kcp->snd_queue, &seg->node);
        kcp->nsnd_que++;
        if (buffer)
            buffer += size;
        len -= size;
    }
    return 0;
}

// Call it repeatedly with a monotonic clock; it flushes at most once per call and only when
// ts_flush has been reached. The first call starts the schedule and flushes at once.
void ikcp_update(ikcpcb *kcp, uint32_t current)
{
    kcp->current = current;
    if (!kcp->updated) {
        kcp->updated = 1;
        kcp->ts_flush = current;
    }
    int32_t slap = itimediff(current, kcp->ts_flush);
    // A gap of 10000 or more in either direction is taken as a clock jump, and the schedule
    // restarts at the present time. Otherwise a clock set back would stop flushing until it caught
    // up.
    if (slap >= static_cast<int32_t>(k_slap_limit) || slap < -static_cast<int32_t>(k_slap_limit)) {
        kcp->ts_flush = current;
        slap = 0;
    }
    if (slap < 0)
        return;
    kcp->ts_flush += kcp->interval;
    // Missed ticks are dropped, not replayed. With interval 100, ts_flush 1000 and current 1350,
    // the next tick of 1100 has already passed, so it is set to 1450 and one flush runs instead of
    // four.
    if (itimediff(current, kcp->ts_flush) >= 0)
        kcp->ts_flush = current + kcp->interval;
    ikcp_flush(kcp);
}

// Works in a fixed order: due acknowledgements, window probes, new segments into the window, then
// transmissions and re-sends, and last the congestion window. The acknowledgement steps finish
// with the shared buffer before the probes begin to fill it.
void ikcp_flush(ikcpcb *kcp)
{
    // Before the first ikcp_update the schedule has not started, so nothing is sent.
    if (!kcp->updated)
        return;
    uint32_t current = kcp->current;
    // Holding acknowledgements back briefly lets several share a datagram, or lets outgoing data
    // carry una instead. The unsigned subtraction stays correct when the clock wraps.
    if (kcp->ackcount > 0 && current - kcp->ack_first_time > IKCP_ACK_DELAY)
        flush_acks(kcp);
    if (kcp->late_ack_pending && current - kcp->late_ack_time > IKCP_ACK_DELAY)
        send_late_ack(kcp);

    // Window probing while the peer's window is shut.
    if (kcp->rmt_wnd != 0) {
        kcp->ts_probe = 0;
        kcp->probe_wait = 0;
    } else if (kcp->probe_wait == 0) {
        // The first probe goes out in the same flush that finds the window shut. Each later wait
        // is half as long again, up to the limit, so a long stall costs little traffic yet a lost
        // window announcement cannot block the session for good.
        kcp->probe_wait = IKCP_PROBE_INIT;
        kcp->ts_probe = current + kcp->probe_wait;
        kcp->probe.fetch_or(IKCP_ASK_SEND);
    } else if (itimediff(current, kcp->ts_probe) >= 0) {
        if (kcp->probe_wait < IKCP_PROBE_INIT)
            kcp->probe_wait = IKCP_PROBE_INIT + IKCP_PROBE_INIT / 2;
        else
            kcp->probe_wait += kcp->probe_wait / 2;
        if (kcp->probe_wait > IKCP_PROBE_LIMIT)
            kcp->probe_wait = IKCP_PROBE_LIMIT;
        kcp->ts_probe = current + kcp->probe_wait;
        kcp->probe.fetch_or(IKCP_ASK_SEND);
    }
    // Takes and clears the requests in one atomic step. A bit set by a reader just afterwards
    // stays for the next flush, whereas a separate read and clear could lose it.
    uint32_t probe = kcp->probe.exchange(0);
    char *ptr = kcp->buffer;
    if (probe & IKCP_ASK_SEND) {
        ikcp_log(kcp, IKCP_LOG_OUT_PROBE, "time to probe remote rcvwnd");
        ikcpseg seg = make_ctrl(kcp, IKCP_CMD_WASK);
        ptr = encode_seg(ptr, &seg);
    }
    if (probe & IKCP_ASK_TELL) {
        if (static_cast<uint32_t>(ptr - kcp->buffer) + IKCP_OVERHEAD > kcp->mtu)
            ptr = flush_buffer(kcp, ptr);
        ikcp_log(kcp, IKCP_LOG_OUT_PROBE, "reponse to wnd ask rcvwnd=%lu", static_cast<unsigned long>(wnd_unused(kcp)));
        ikcpseg seg = make_ctrl(kcp, IKCP_CMD_WINS);
        ptr = encode_seg(ptr, &seg);
    }

    // The window is the smallest of our send window, the peer's advertised one and, unless nocwnd
    // is set, the congestion window. A peer window of 0 admits no new segment, but those already
    // in snd_buf are still re-sent.
    uint32_t cwnd = kcp->snd_wnd < kcp->rmt_wnd ? kcp->snd_wnd : kcp->rmt_wnd;
    if (kcp->nocwnd == 0 && kcp->cwnd < cwnd)
        cwnd = kcp->cwnd;

    {
        std::lock_guard<std::mutex> g(kcp->snd_lock);
        // Admits segments while fewer than cwnd sequence numbers are outstanding: with snd_una 100
        // and cwnd 32 the last one admitted is 131. One old missing segment therefore holds back
        // new data even if later ones were acknowledged.
        while (itimediff(kcp->snd_nxt, kcp->snd_una + cwnd) < 0 && !p2p_q_empty(&kcp->snd_queue)) {
            ikcpseg *seg = seg_of(kcp->snd_queue.next);
            p2p_q_remove(&seg->node);
            p2p_q_insert_tail(&kcp->snd_buf, &seg->node);
            kcp->nsnd_que--;
            kcp->nsnd_buf++;
            kcp->wait_snd_bytes += static_cast<int32_t>(seg->len);
            ikcp_log(kcp, IKCP_LOG_OUTPUT, "kcp flush kcp wait_snd_bytes %d\n", kcp->wait_snd_bytes.load());
            seg->conv = kcp->conv;
            seg->cmd = IKCP_CMD_PUSH;
            seg->wnd = static_cast<uint16_t>(wnd_unused(kcp));
            seg->ts = current;
            seg->sn = kcp->snd_nxt++;
            seg->una = kcp->rcv_nxt;
            // Due immediately, so ikcp_check reports work until the first transmission sets a real
            // deadline. xmit 0 is what tells the loop below that the segment has not been sent
            // yet.
            seg->resendts = current;
            seg->rto = static_cast<uint32_t>(kcp->rx_rto);
            seg->fastack = 0;
            seg->xmit = 0;
        }
    }
    // Window segments travel in a datagram of their own.
    ptr = flush_buffer(kcp, ptr);

    // With fast re-send off the threshold is a count that fastack will not reach in practice,
    // which saves a second test in the loop.
    uint32_t resent = kcp->fastresend > 0 ? static_cast<uint32_t>(kcp->fastresend) : 0xffffffffu;
    uint32_t rtomin = kcp->nodelay == 0 ? static_cast<uint32_t>(kcp->rx_rto >> 1) : 0;
    bool change = false;
    bool lost = false;
    int datagrams = 0;
    for (p2p_qlink *p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        ikcpseg *seg = seg_of(p);
        bool needsend = false;
        bool fast = false;
        if (seg->xmit == 0) {
            needsend = true;
            seg->rto = static_cast<uint32_t>(kcp->rx_rto);
            // Without nodelay a first transmission gets half an RTO extra: with rx_rto 200 it is
            // due after 300, with nodelay after 200.
            seg->resendts = current + seg->rto + rtomin;
        } else if (itimediff(current, seg->resendts) < 0) {
            // Enough later datagrams were acknowledged to presume this segment lost before its
            // timer ran out. Clearing the count makes the next fast re-send wait for fresh
            // evidence.
            if (seg->fastack >= resent) {
                needsend = true;
                fast = true;
                seg->fastack = 0;
                seg->resendts = current + seg->rto;
                change = true;
            }
        } else {
            // Timed out: re-sent after one plain RTO, never a doubled one.
            needsend = true;
            kcp->xmit++;
            seg->resendts = current + static_cast<uint32_t>(kcp->rx_rto);
            lost = true;
        }
        if (needsend)
            send_segment(kcp, seg, fast, &ptr, &datagrams);
        // Bounds the burst of one flush, counting a partly filled buffer as a datagram. Segments
        // not reached keep xmit 0, their expired timer or their fastack count, so a later flush
        // picks them up.
        if (datagrams + (ptr > kcp->buffer ? 1 : 0) >= IKCP_FLUSH_MAX_DATAGRAMS)
            break;
    }
    if (ptr > kcp->buffer) {
        flush_buffer(kcp, ptr);
        datagrams++;
    }
    if (datagrams > 0)
        kcp->late_ack_pending = 0;  // the data carried una

    // Reduces at most once per window of data: recover remembers snd_nxt, and further fast
    // re-sends change nothing until snd_una has reached it. With snd_una 100, snd_nxt 140 and
    // resent 2, ssthresh becomes 28 and cwnd 30.
    if (change && itimediff(kcp->snd_una, kcp->recover) >= 0) {
        uint32_t inflight = (kcp->snd_nxt - kcp->snd_una) * 7 / 10;
        kcp->ssthresh = inflight <= 1 ? IKCP_THRESH_MIN : inflight;
        kcp->cwnd = kcp->ssthresh + resent;
        kcp->incr = kcp->cwnd * kcp->mss;
        kcp->recover = kcp->snd_nxt;
    }
    // A timeout weighs more than a fast re-send, so this overrides the values set just above. With
    // a window of 32 ssthresh becomes 16, and cwnd restarts at 1 in slow start.
    if (lost) {
        kcp->ssthresh = cwnd / 2 <= 1 ? IKCP_THRESH_MIN : cwnd / 2;
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
        return;
    }
    if (kcp->cwnd < 1) {
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
    }
}

// Handles every segment packed in one datagram. Returns -1 for null, short or foreign input, -2
// for a payload longer than the datagram and -3 for an unknown command; segments before the bad
// one have already taken effect. Otherwise it returns what the last placed push gave, or -1 if
// none was placed, as with acknowledgements alone.
int ikcp_input(ikcpcb *kcp, const char *data, long size, uint32_t current)
{
    kcp->current = current;
    // Both are saved before any acknowledgement is applied: the difference in nsnd_buf later
    // drives window growth, and the old snd_una decides whether RTT samples count yet.
    uint32_t prev_una = kcp->snd_una;
    uint32_t prev_nsnd_buf = kcp->nsnd_buf;
    ikcp_log(kcp, IKCP_LOG_CLOCK, "kcpinput conv %d current update %d", static_cast<int>(kcp->conv),
             static_cast<int>(current));
    ikcp_log(kcp, IKCP_LOG_INPUT, "[RI] %d bytes", static_cast<int>(size));
    if (!data || size < static_cast<long>(IKCP_OVERHEAD))
        return -1;

    rtt_samples samples{};
    bool ack_seen = false;
    uint32_t maxack = 0;
    int pending = -1;
    while (size >= static_cast<long>(IKCP_OVERHEAD)) {
        ikcpseg h{};
        data = decode_seg(data, &h);
        if (h.conv != kcp->conv)
            return -1;
        size -= IKCP_OVERHEAD;
        ikcp_log(kcp, IKCP_LOG_INPUT, "[RI] cmd=%lu sn=%lu una=%lu ts=%lu wnd=%lu", static_cast<unsigned long>(h.cmd),
                 static_cast<unsigned long>(h.sn), static_cast<unsigned long>(h.una), static_cast<unsigned long>(h.ts),
                 static_cast<unsigned long>(h.wnd));
        // The length comes from the wire, so it is compared with the bytes left before the payload
        // is read. The wide unsigned type keeps a large length from turning negative.
        if (static_cast<uint64_t>(size) < h.len)
            return -2;
        if (h.cmd < IKCP_CMD_PUSH || h.cmd > IKCP_CMD_WINS)
            return -3;
        kcp->rmt_wnd = h.wnd;
        // Each segment carries una, so pushes and probes acknowledge as well. shrink_buf must come
        // next because parse_ack and parse_fastack check their range against snd_una.
        parse_una(kcp, h.una, &samples);
        shrink_buf(kcp);

        if (h.cmd == IKCP_CMD_ACK) {
            input_ack(kcp, h, &samples);
            if (!ack_seen || itimediff(h.sn, maxack) > 0)
                maxack = h.sn;
            ack_seen = true;
        } else if (h.cmd == IKCP_CMD_PUSH) {
            input_push(kcp, h, reinterpret_cast<const uint8_t *>(data), &pending);
        } else if (h.cmd == IKCP_CMD_WASK) {
            kcp->probe.fetch_or(IKCP_ASK_TELL);
            ikcp_log(kcp, IKCP_LOG_IN_PROBE, "input probe");
        } else {
            ikcp_log(kcp, IKCP_LOG_IN_WINS, "input wins: %lu", static_cast<unsigned long>(h.wnd));
        }
        data += h.len;
        size -= static_cast<long>(h.len);
    }

    // Early samples are skipped: the first exchanges of a channel say little about its path.
    if (static_cast<int32_t>(prev_una) > IKCP_RTT_MIN_UNA) {
        // One datagram feeds the estimator at most once, using the best kind available. Otherwise
        // a datagram packed with acknowledgements would weigh as much as many separate round
        // trips.
        for (int kind = 0; kind < SAMPLE_KINDS; kind++) {
            if (samples.taken[kind]) {
                update_ack(kcp, samples.value[kind]);
                break;
            }
        }
    }
    if (ack_seen)
        parse_fastack(kcp, maxack);
    // Counts the segments released by this datagram, whether through una or an individual ack. If
    // 10 were in flight and 7 remain, growth runs 3 times.
    grow_window(kcp, static_cast<int32_t>(prev_nsnd_buf - kcp->nsnd_buf.load()));
    return pending;
}

// Reads bytes without regard to message boundaries, at most one segment per call, and returns 0
// when nothing is queued. A segment of 1000 bytes read with capacity 400 comes out as 400, 400 and
// 200.
int ikcp_recv_mbufwithdata(ikcpcb *kcp, char *dst, int capacity)
{
    if (capacity <= 0)
        return 0;
    ikcpseg *seg;
    {
        std::lock_guard<std::mutex> g(kcp->rcv_lock);
        if (p2p_q_empty(&kcp->rcv_queue))
            return 0;
        seg = seg_of(kcp->rcv_queue.next);
        if (static_cast<uint32_t>(capacity) < seg->len) {
            memcpy(dst, ikcp_seg_payload(seg) + seg->data_off, static_cast<size_t>(capacity));
            // The rest stays at the head of the queue: data_off skips what was read and len is
            // what remains. The segment still occupies a place in the receive window until its
            // last byte is taken.
            seg->data_off += static_cast<uint32_t>(capacity);
            seg->len -= static_cast<uint32_t>(capacity);
            kcp->wait_rcv_bytes -= capacity;
            ikcp_log(kcp, IKCP_LOG_OUTPUT, "kcp recv kcp2 wait_rcv_bytes %d\n", kcp->wait_rcv_bytes.load());
            return capacity;
        }
        p2p_q_remove(&seg->node);
        if (kcp->nrcv_que >= kcp->rcv_wnd)
            kcp->probe.fetch_or(IKCP_ASK_TELL);  // the window reopens: tell the peer
        kcp->wait_rcv_bytes -= static_cast<int32_t>(seg->len);
        kcp->nrcv_que--;
        ikcp_log(kcp, IKCP_LOG_OUTPUT, "kcp recv kcp wait_rcv_bytes %d\n", kcp->wait_rcv_bytes.load());
    }
    // Once unlinked, the segment belongs to this call alone, so the copy and the release can run
    // outside the lock without holding up the input side.
    int len = static_cast<int>(seg->len);
    memcpy(dst, ikcp_seg_payload(seg) + seg->data_off, seg->len);
    segment_delete(seg);
    return len;
}

mbuf_t *ikcp_recv_mbuf(ikcpcb *kcp)
{
    std::lock_guard<std::mutex> g(kcp->rcv_lock);
    if (p2p_q_empty(&kcp->rcv_queue))
        return nullptr;
    ikcpseg *seg = seg_of(kcp->rcv_queue.next);
    if (!(seg->flags & IKCP_SEG_MBUF))
        return nullptr;  // heap segments have no buffer to hand out
    p2p_q_remove(&seg->node);
    kcp->wait_rcv_bytes -= static_cast<int32_t>(seg->len);
    kcp->nrcv_que--;
    mbuf_t *m = seg_mbuf(seg);
    // Cuts off the descriptor and whatever ikcp_recv_mbufwithdata has already read, so the data
    // starts at the first unread byte. seg lies in the part cut off and must not be used
    // afterwards; the caller now owns the buffer and frees it.
    mbuf_adj(m, static_cast<int>(sizeof(ikcpseg) + seg->data_off));
    return m;
}

// Gives the size of the next whole message, or -1 when the queue is empty or fragments are still
// missing.
int ikcp_peeksize(const ikcpcb *kcp)
{
    if (p2p_q_empty(&kcp->rcv_queue))
        return -1;
    ikcpseg *seg = seg_of(kcp->rcv_queue.next);
    if (seg->frg == 0)
        return static_cast<int>(seg->len);
    // frg counts the fragments after this one, so a first fragment with frg 2 needs 3 segments in
    // the queue.
    if (kcp->nrcv_que < static_cast<uint32_t>(seg->frg) + 1)
        return -1;
    int length = 0;
    for (p2p_qlink *p = kcp->rcv_queue.next; p != &kcp->rcv_queue; p = p->next) {
        ikcpseg *s = seg_of(p);
        length += static_cast<int>(s->len);
        if (s->frg == 0)
            break;
    }
    return length;
}

// Reads one whole message. Returns -1 when nothing is queued, -2 while fragments are missing and
// -3 when the buffer is too small, leaving the message queued each time. A negative len copies
// without removing: -1500 peeks with room for 1500 bytes. It takes no lock, so it must not run
// alongside ikcp_input.
int ikcp_recv(ikcpcb *kcp, char *buffer, int len)
{
    bool ispeek = len < 0;
    if (p2p_q_empty(&kcp->rcv_queue))
        return -1;
    if (len < 0)
        len = -len;
    int peeksize = ikcp_peeksize(kcp);
    if (peeksize < 0)
        return -2;
    if (peeksize > len)
        return -3;
    // Noted before segments are removed: only when the queue had filled the window was the peer
    // told 0, and only then does it need to hear that there is room again.
    bool recover = kcp->nrcv_que >= kcp->rcv_wnd;
    len = 0;
    for (p2p_qlink *p = kcp->rcv_queue.next, *next; p != &kcp->rcv_queue; p = next) {
        ikcpseg *seg = seg_of(p);
        next = p->next;
        if (buffer) {
            memcpy(buffer, ikcp_seg_payload(seg) + seg->data_off, seg->len);
            buffer += seg->len;
        }
        len += static_cast<int>(seg->len);
        // Copied because the segment may be freed before the end-of-message test below.
        uint8_t frg = seg->frg;
        ikcp_log(kcp, IKCP_LOG_RECV, "recv sn=%lu", static_cast<unsigned long>(seg->sn));
        if (!ispeek) {
            p2p_q_remove(&seg->node);
            kcp->wait_rcv_bytes -= static_cast<int32_t>(seg->len);
            segment_delete(seg);
            kcp->nrcv_que--;
        }
        if (frg == 0)
            break;
    }
    P2P_ASSERT(len == peeksize, "len == peeksize");
    while (!p2p_q_empty(&kcp->rcv_buf)) {
        ikcpseg *seg = seg_of(kcp->rcv_buf.next);
        if (seg->sn != kcp->rcv_nxt || kcp->nrcv_que >= kcp->rcv_wnd)
            break;
        p2p_q_remove(&seg->node);
        kcp->nrcv_buf--;
        p2p_q_insert_tail(&kcp->rcv_queue, &seg->node);
        kcp->nrcv_que++;
        kcp->wait_rcv_bytes += static_cast<int32_t>(seg->len);
        kcp->rcv_nxt++;
    }
    if (recover && kcp->nrcv_que < kcp->rcv_wnd)
        kcp->probe.fetch_or(IKCP_ASK_TELL);
    return len;
}

// Tells when ikcp_update is next needed, the earlier of the next tick and the nearest re-send
// time. With current 1060, ts_flush 1100, a segment due at 1075 and interval 100, the result is
// 1075.
uint32_t ikcp_check(const ikcpcb *kcp, uint32_t current)
{
    if (!kcp->updated)
        return current;
    uint32_t ts_flush = kcp->ts_flush;
    int32_t since = itimediff(current, ts_flush);
    // The same clock-jump rule as in ikcp_update, so both agree that the session is due now.
    if (since >= static_cast<int32_t>(k_slap_limit) || since < -static_cast<int32_t>(k_slap_limit))
        ts_flush = current;
    if (itimediff(current, ts_flush) >= 0)
        return current;
    int32_t tm_flush = itimediff(ts_flush, current);
    int32_t tm_packet = 0x7fffffff;
    for (p2p_qlink *p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        int32_t diff = itimediff(seg_of(p)->resendts, current);
        if (diff <= 0)
            return current;
        if (diff < tm_packet)
            tm_packet = diff;
    }
    uint32_t minimal = static_cast<uint32_t>(tm_packet < tm_flush ? tm_packet : tm_flush);
    if (minimal >= kcp->interval)
        minimal = kcp->interval;
    return current + minimal;
}

// Counts segments in both send lists, so it includes those not yet admitted to the window.
int ikcp_waitsnd(const ikcpcb *kcp) { return static_cast<int>(kcp->nsnd_buf + kcp->nsnd_que); }
// Covers only segments moved into snd_buf and not yet acknowledged; data still waiting in
// snd_queue is not included.
int ikcp_wait_snd_bytes(const ikcpcb *kcp) { return kcp->wait_snd_bytes; }
int ikcp_wait_rcv_bytes(const ikcpcb *kcp) { return kcp->wait_rcv_bytes; }
int ikcp_nrcvque(const ikcpcb *kcp) { return static_cast<int>(kcp->nrcv_que); }

// Reads the conversation number without a session, so a datagram can be matched to one first. The
// caller must ensure that at least 4 bytes are present.
uint32_t ikcp_getconv(const void *datagram)
{
    uint32_t v;
    decode32u(static_cast<const char *>(datagram), &v);
    return v;
}
uint8_t ikcp_getcmd(const void *datagram) { return static_cast<const uint8_t *>(datagram)[4]; }
// sn lies at offset 12, after conv, cmd, frg, wnd and ts, so the datagram must hold at least 16
// bytes.
uint32_t ikcp_getsn(const void *datagram)
{
    uint32_t v;
    decode32u(static_cast<const char *>(datagram) + 12, &v);
    return v;
}
