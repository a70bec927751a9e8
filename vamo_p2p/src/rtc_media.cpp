// The media engine of a WebRTC session (see rtc_media.h). The worker owns sending, the input
// queues and the NACK index; application threads meet it only in the frame lists, the pools and
// the counters, each behind its lock.
#include "vamo_p2p/rtc_media.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "vamo_p2p/vamo_frame.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_rtp.h"

namespace {

// Pool sizes: a video block holds one FU-A fragment and its SRTP tag. The video pool holds
// VIDEO_POOL_SECONDS of packets at the session's bitrate; the list is trimmed while fewer than
// VIDEO_FREE_TENTHS / 10 seconds of them are free.
constexpr int VIDEO_FRAMES = 100;
constexpr uint32_t VIDEO_PACKET_BITS = 9600;  // 1200-byte packets
constexpr int VIDEO_POOL_SECONDS = 3;
constexpr int VIDEO_FREE_TENTHS = 15;
constexpr size_t VIDEO_PAYLOAD_MAX = 1200;
// Protection happens in the same block the packet was built in, so the bytes added behind the
// payload need their own space there.
constexpr size_t SRTP_ROOM = 16;
constexpr int AUDIO_PACKETS = 50;
constexpr size_t AUDIO_PAYLOAD_MAX = 1024;
constexpr int RECV_BLOCKS = 100;
constexpr size_t RECV_PAYLOAD_MAX = 1024;
constexpr int NACK_GAP_PERCENT = 80;
constexpr size_t RTX_OSN_LEN = 2;
// A first byte from 20 to 63 marks a DTLS record. RTP and RTCP carry version 2 in the top two
// bits, so their first byte lies between 128 and 191 and cannot fall into this range.
constexpr int DTLS_FIRST_BYTE_MIN = 20;
constexpr int DTLS_FIRST_BYTE_MAX = 63;

// Bytes one pool block needs: the packet structure, the payload behind it and the growth from
// SRTP. A 1200-byte video payload therefore takes 1216 bytes on top of the structure.
constexpr size_t packet_block(size_t payload) { return sizeof(rtp_packet_t) + payload + SRTP_ROOM; }

// A talk-back packet kept for vamo_p2p_rtc_recv_frame.
struct recv_block_t {
    p2p_qlink link;
    uint32_t payload_len;
    uint32_t rtp_ts;
    uint8_t rtp[RTP_HEADER_LEN];
    uint8_t payload[RECV_PAYLOAD_MAX];
};

// Datagrams waiting for the next step. bytes is the sum of the sizes in items and is what the
// queue limit is tested against, so it must change with every push and pop.
struct in_queue_t {
    std::deque<std::vector<uint8_t>> items;
    size_t bytes = 0;
};

struct stats_t {
    rtc_media_out_stats_t audio{};
    rtc_media_out_stats_t video{};
    rtc_media_in_stats_t in{};
};


}  // namespace

// Lock order: stats_lock is the innermost lock. It is taken while push_lock or the frame list's
// lock is held, so neither of those may be taken by code that already holds stats_lock.
struct rtc_media {
    int session = 0;
    rtc_media_send_fn send = nullptr;
    void *user = nullptr;
    int started = 0;
    rtc_media_cfg_t cfg{};
    // Kept as a pointer, not copied, so the caller's table must stay valid for as long as steps
    // are run.
    const rtc_media_crypto_t *crypto = nullptr;
    // One sequence counter per outgoing stream. Resends in RTX mode draw from rtx_rs and so leave
    // no gaps in the numbering of video_rs.
    vamo_p2p_rtp_session audio_rs{}, video_rs{}, rtx_rs{};
    uint64_t report_mark_ms = 0;

    frame_list_t *video = nullptr;
    packet_queue_t *audio = nullptr;
    packet_queue_t *received = nullptr;
    in_queue_t rtp_in, rtcp_in;  // worker only
    // Shared by the RTP and RTCP passes: each datagram is copied here and decrypted in place, and
    // the next one overwrites it. Whatever must outlive the loop turn has to be copied out.
    uint8_t work[RTC_MEDIA_DATAGRAM_MAX];
    // Holds one packet while send_rtx_capable builds and protects it. In RTX mode first sends go
    // through it as well as resends.
    uint8_t rtx_buf[RTC_MEDIA_RTX_BUF];
    uint16_t nack_seqs[RTCP_NACK_MAX_SEQS];

    std::mutex push_lock;  // audio clock and the wait for an I-frame
    int audio_started = 0;
    uint64_t audio_clock = 0;
    int video_started = 0;
    // Set while inter frames have to be refused: from the first video push, and again after a
    // frame could not be packetized, until an I-frame comes.
    int wait_iframe = 0;

    std::mutex stats_lock;
    stats_t stats;
};

namespace {

// Adds n to one counter, picked by member pointer, in the audio or the video set. It takes
// stats_lock itself, and that mutex is not recursive, so a caller must not hold it already.
void bump(rtc_media *m, uint64_t rtc_media_out_stats_t::*field, bool video, uint64_t n = 1)
{
    std::lock_guard<std::mutex> g(m->stats_lock);
    rtc_media_out_stats_t &st = video ? m->stats.video : m->stats.audio;
    st.*field += n;
}

// Bytes that can be written from the start of the RTP header to the end of the block, that is
// header, payload and SRTP growth together. It depends on block_size having been set when the
// block was filled.
size_t packet_room(const rtp_packet_t *p) { return p->block_size - offsetof(rtp_packet_t, rtp); }

// Plain sender: the header goes into the room in front of the payload and the packet is
// protected in place once; a resend repeats the protected bytes.
int send_plain(rtc_media *m, vamo_p2p_rtp_session *rs, rtp_packet_t *p, bool video, uint64_t now)
{
    // A protected_len of zero means not yet protected. It is set only after protection succeeds,
    // so a packet that failed here gets a new sequence number on the next try, while one that was
    // protected keeps both its number and its bytes.
    if (!p->protected_len) {
        size_t cap = packet_room(p);
        int seq = vamo_p2p_rtp_session_write(rs, p->rtp, cap, static_cast<int>(p->marker), p->rtp_ts);
        if (seq < 0)
            return -1;
        p->seq = static_cast<uint16_t>(seq);
        size_t out = 0;
        int rc = m->crypto->protect_rtp(m->crypto->user, p->rtp, RTP_HEADER_LEN + p->payload_len, cap, &out);
        if (rc != 0) {
            P2P_LOGE("send frame: srtp failed, stat = %d\n", rc);
            return -1;
        }
        if (out > cap) {
            P2P_LOGE("send frame: srtp result len too big, rtp_len = %d\n", static_cast<int>(out));
            return -1;
        }
        p->protected_len = static_cast<uint32_t>(out);
    }
    // Stamped before the send, so the time counts from the attempt even if the send fails.
    // handle_nack_seq measures the age of a packet from it.
    p->last_send_ms = now;
    int rc = m->send(m->user, p->rtp, p->protected_len);
    if (rc < 0)
        return rc;
    std::lock_guard<std::mutex> g(m->stats_lock);
    rtc_media_out_stats_t &st = video ? m->stats.video : m->stats.audio;
    st.frame_send_bytes += p->protected_len;
    // Packets are counted for video only; the audio part of the report ends before rtp_send_cnt.
    if (video)
        st.rtp_send_cnt++;
    return 0;
}

// RTX-capable video sender: the stored payload stays plain; a resend goes on the RTX stream with
// the original sequence number in front of the payload.
int send_rtx_capable(rtc_media *m, rtp_packet_t *p, bool resend, uint64_t now)
{
    uint8_t *b = m->rtx_buf;
    // Size before protection. A resend is two bytes longer than the first send because of the
    // sequence number placed in front of the payload.
    size_t plain = RTP_HEADER_LEN + (resend ? RTX_OSN_LEN : 0) + p->payload_len;
    if (plain > sizeof m->rtx_buf) {
        P2P_LOGE("send frame: srtp result len too big, rtp_len = %d\n", static_cast<int>(plain));
        return -1;
    }
    int seq = vamo_p2p_rtp_session_write(resend ? &m->rtx_rs : &m->video_rs, b, sizeof m->rtx_buf,
                                         static_cast<int>(p->marker), p->rtp_ts);
    if (seq < 0)
        return -1;
    uint8_t *body = b + RTP_HEADER_LEN;
    // The lost packet's number goes in with the high byte first: 0x1234 becomes 0x12, 0x34. p->seq
    // is left alone on a resend, since the NACK index knows the packet by the number of its first
    // send.
    if (resend) {
        body[0] = static_cast<uint8_t>(p->seq >> 8);
        body[1] = static_cast<uint8_t>(p->seq);
        body += RTX_OSN_LEN;
    } else {
        p->seq = static_cast<uint16_t>(seq);
    }
    // The payload is copied because protection encrypts in place. With the stored bytes still
    // plain, a later resend can be encrypted again under a different sequence number.
    memcpy(body, p->payload, p->payload_len);
    size_t out = 0;
    int rc = m->crypto->protect_rtp(m->crypto->user, b, plain, sizeof m->rtx_buf, &out);
    if (rc != 0) {
        P2P_LOGE("send frame: srtp failed, stat = %d\n", rc);
        return -1;
    }
    if (out > sizeof m->rtx_buf) {
        P2P_LOGE("send frame: srtp result len too big, rtp_len = %d\n", static_cast<int>(out));
        return -1;
    }
    p->last_send_ms = now;
    rc = m->send(m->user, b, out);
    if (rc < 0)
        return rc;
    std::lock_guard<std::mutex> g(m->stats_lock);
    m->stats.video.frame_send_bytes += out;
    m->stats.video.rtp_send_cnt++;
    return 0;
}

// The mode is fixed by the configuration for first sends and resends alike. Without RTX the resend
// flag is not needed: send_plain sees that the packet is already protected and repeats it on the
// video stream.
int send_video(rtc_media *m, rtp_packet_t *p, bool resend, uint64_t now)
{
    if (m->cfg.rtx)
        return send_rtx_capable(m, p, resend, now);
    return send_plain(m, &m->video_rs, p, true, now);
}

// Sends everything queued in one pass. A pop that fails or yields no block ends it. The block is
// freed whether or not the send worked, because audio is not kept for resending.
void audio_out(rtc_media *m, uint64_t now)
{
    for (;;) {
        void *block = nullptr;
        if (vamo_packet_queue_pop(m->audio, &block) != 0 || !block)
            return;
        auto *p = static_cast<rtp_packet_t *>(block);
        int rc = send_plain(m, &m->audio_rs, p, false, now);
        if (rc != 0)
            P2P_LOGE("send rtp packet failed, ret = %d\n", rc);
        vamo_p2p_memory_pool_free(block);
    }
}

// Frames queued but not yet begun: the cursor frame and every later one.
uint32_t unsent_frames(frame_list_t *list)
{
    std::lock_guard<std::mutex> g(list->lock);
    if (!list->cursor)
        return 0;
    // Frame numbers run on without gaps, so the distance to the newest gives the count. With the
    // counter at 12 and the cursor on frame 10 there are 3 frames; if frame 10 already has a first
    // sequence number, 2 are left.
    uint32_t n = list->frame_counter - list->cursor->number + 1;
    return list->cursor->first_seq >= 0 ? n - 1 : n;
}

// Trims the list first, then sends from the cursor. Both cursors, the list's and the frame's, stay
// put when a send fails, so the next step goes on with the very packet that did not get out.
void video_out(rtc_media *m, uint64_t now)
{
    uint32_t before = unsent_frames(m->video);
    vamo_p2p_rtc_frame_list_check_limit(m->video, RTC_MEDIA_LIST_SPAN_MS);
    uint32_t after = unsent_frames(m->video);
    // Application threads can add frames between the two counts, so the second may be the larger
    // one. The test keeps the unsigned subtraction from wrapping.
    if (before > after)
        bump(m, &rtc_media_out_stats_t::frame_send_drop_cnt, true, before - after);
    // A bound on the frames sent in one pass lets a long backlog wait for the next step, so that
    // the input queues get their turn.
    for (int n = 0; n < RTC_MEDIA_FRAMES_PER_PASS; n++) {
        packetized_frame_t *f = vamo_frame_list_cursor(m->video);
        if (!f)
            return;
        while (rtp_packet_t *p = vamo_packetized_frame_cursor(f)) {
            // The timestamp comes from the frame, so all packets of one frame share it:
            // milliseconds times ticks per millisecond.
            p->rtp_ts = f->pts_ms * RTC_MEDIA_VIDEO_RATE_KHZ;
            int rc = send_video(m, p, false, now);
            if (rc != 0) {
                P2P_LOGE("send rtp packet failed, ret = %d\n", rc);
                return;
            }
            // Must follow the send, which is what assigns p->seq. From here on a NACK for that
            // number can find the packet.
            vamo_frame_list_index_packet(m->video, p->seq, p);
            if (f->first_seq < 0) {
                std::lock_guard<std::mutex> g(m->video->lock);  // read by the drop count
                f->first_seq = p->seq;
                f->first_send_ms = now;
                std::lock_guard<std::mutex> s(m->stats_lock);
                // Time the frame waited between being pushed and its first packet going out. It
                // holds the latest frame's value, not a sum. The inner min turns a write time
                // later than now into a delay of 0.
                m->stats.video.frame_send_buf_delay_ms = now - std::min(now, f->write_ms);
            }
            vamo_packetized_frame_advance_cursor(f);
        }
        {
            std::lock_guard<std::mutex> s(m->stats_lock);
            // Zero when the frame went out within one pass; larger when a failed send made it
            // carry on in a later step.
            m->stats.video.frame_send_pacing_delay_ms = now - f->first_send_ms;
        }
        vamo_frame_list_advance_cursor(m->video);
    }
}

// Resends one packet if it is still indexed, has resend budget left and was not sent too recently.
// Each refusal has its own counter, and the tests run in that order, so a packet with no budget is
// never counted as time limited.
void handle_nack_seq(rtc_media *m, uint16_t seq, uint64_t now)
{
    rtp_packet_t *p = nullptr;
    if (vamo_frame_list_find_packet(m->video, seq, &p) != 0) {
        P2P_LOGW("rtc session %d handle nack %d failed: pkt not found\n", m->session, seq);
        bump(m, &rtc_media_out_stats_t::rtp_nack_failed_not_found_cnt, true);
        return;
    }
    uint64_t elapsed = now - std::min(now, p->last_send_ms);
    // An untouched budget means this is the first NACK for the packet. So a packet counts as lost
    // once however often it is asked for, and the time since its send is taken as one round-trip
    // sample.
    if (p->retrans_budget == RTP_PACKET_RETRANS_BUDGET) {
        std::lock_guard<std::mutex> g(m->stats_lock);
        m->stats.video.rtp_lost_cnt++;
        m->stats.video.rtp_nack_rtt_total_ms += elapsed;
    }
    if (p->retrans_budget < 1) {
        P2P_LOGW("rtc session %d handle nack %d failed: rtx budget limited\n", m->session, seq);
        bump(m, &rtc_media_out_stats_t::rtp_nack_failed_budget_limited_cnt, true);
        return;
    }
    if (elapsed < p->min_resend_gap_ms) {
        P2P_LOGW("rtc session %d handle nack %d failed: rtx time limited\n", m->session, seq);
        bump(m, &rtc_media_out_stats_t::rtp_nack_failed_time_limited_cnt, true);
        return;
    }
    p->retrans_budget--;
    // The first accepted NACK fixes the packet's gap for later ones at 80 percent of the measured
    // time: 50 ms gives 40 ms, then limited to the minimum and maximum. Until then the gap is 0,
    // so the first NACK cannot fail the time test.
    if (p->min_resend_gap_ms == 0) {
        uint64_t gap = elapsed * NACK_GAP_PERCENT / 100;
        p->min_resend_gap_ms = static_cast<uint32_t>(std::clamp<uint64_t>(gap, RTC_MEDIA_GAP_MIN_MS, RTC_MEDIA_GAP_MAX_MS));
    }
    int rc = send_video(m, p, true, now);
    if (rc != 0)
        P2P_LOGE("send rtp packet failed, ret = %d\n", rc);
    P2P_LOGI("rtc session %d handle nack %d : budget = %d\n", m->session, seq, static_cast<int>(p->retrans_budget));
    bump(m, &rtc_media_out_stats_t::rtp_nack_success_cnt, true);
}

// Moves the oldest datagram into buf and returns false when there is none. The copy is not checked
// against the size of buf: the caller's buffer must hold RTC_MEDIA_DATAGRAM_MAX bytes, the longest
// datagram that rtc_media_on_datagram queues.
bool pop_datagram(in_queue_t &q, uint8_t *buf, size_t *len)
{
    if (q.items.empty())
        return false;
    std::vector<uint8_t> &d = q.items.front();
    *len = d.size();
    memcpy(buf, d.data(), d.size());
    q.bytes -= d.size();
    q.items.pop_front();
    return true;
}

// Drains the queue of talk-back audio. A datagram that fails a test is dropped on its own and the
// loop goes on with the next one.
void rtp_in(rtc_media *m, uint64_t now)
{
    size_t len = 0;
    while (pop_datagram(m->rtp_in, m->work, &len)) {
        uint8_t *d = m->work;
        // The byte read just below must exist before it is looked at; full header validation comes
        // after decryption.
        if (len < RTCP_HEADER_LEN) {
            P2P_LOGW("invalid rtp pkt, len = %d/%d\n", static_cast<int>(len), static_cast<int>(RTCP_HEADER_LEN));
            continue;
        }
        // The mask removes the marker bit and leaves the payload type, of which only 0 (PCMU) is
        // taken. SRTP leaves the header unencrypted, so this can be tested before the work of
        // decrypting.
        if ((d[1] & 0x7f) != 0) {
            P2P_LOGW("invalid rtp pt = %d\n", d[1] & 0x7f);
            continue;
        }
        size_t plain = 0;
        int rc = m->crypto->unprotect_rtp(m->crypto->user, d, len, &plain);
        if (rc != 0) {
            P2P_LOGW("srtp unprotect failed, ret = %d\n", rc);
            continue;
        }
        vamo_p2p_rtp_header_t h;
        if (vamo_p2p_rtp_parse(d, plain, &h) != 0) {
            P2P_LOGW("rtp decocde failed, ret = %d\n", -1);
            continue;
        }
        if (h.ssrc != m->cfg.remote_audio_ssrc)
            continue;
        // With no free block, because the application reads too slowly, the new packet is dropped
        // and the ones already waiting are kept.
        void *block = vamo_p2p_memory_pool_allocate(m->received->pool);
        if (!block)
            continue;
        if (h.payload_len == 0 || h.payload_len > RECV_PAYLOAD_MAX) {
            printf("invalid rtp len ? %d/%d\n", static_cast<int>(h.payload_len), static_cast<int>(RECV_PAYLOAD_MAX));
            vamo_p2p_memory_pool_free(block);
            continue;
        }
        auto *r = static_cast<recv_block_t *>(block);
        // Only the fixed part of the header is kept, while the payload is read from header_len,
        // which may lie further on when the header is longer than that.
        memcpy(r->rtp, d, RTP_HEADER_LEN);
        memcpy(r->payload, d + h.header_len, h.payload_len);
        r->payload_len = static_cast<uint32_t>(h.payload_len);
        r->rtp_ts = h.timestamp;
        // After a successful push the queue owns the block and another thread may read and free
        // it, so it is not touched again. After a failed push it still belongs to this function.
        if (vamo_packet_queue_push(m->received, block) != 0) {
            vamo_p2p_memory_pool_free(block);
            continue;
        }
        std::lock_guard<std::mutex> g(m->stats_lock);
        m->stats.in.frame_recv_cnt++;
        m->stats.in.frame_recv_bytes += h.payload_len;
        if (m->stats.in.frame_first_ms < 0)
            m->stats.in.frame_first_ms = static_cast<int64_t>(now);
    }
}

uint32_t rd32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Sender and receiver reports are only logged; every block is checked against the body first.
void log_report(const uint8_t *pkt, const vamo_p2p_rtcp_header_t &h)
{
    bool sr = h.packet_type == RTCP_SR;
    P2P_LOGD(sr ? "Receive Sender report RTCP packet\n" : "Receive Receiver report RTCP packet\n");
    // The reporter's SSRC, the sender info for a sender report, and the blocks that the count
    // claims. A sender report with one block needs 4 + 20 + 24 = 48 bytes. The reads below rely on
    // this test alone.
    size_t need = 4 + (sr ? RTCP_SENDER_INFO_LEN : 0) + h.count * RTCP_REPORT_BLOCK_LEN;
    if (h.body_len < need) {
        P2P_LOGW("No enough space for sender report\n");
        return;
    }
    const uint8_t *b = pkt + RTCP_HEADER_LEN;
    P2P_LOGD("sender_ssrc: %x\n", rd32(b));
    b += 4;
    if (sr) {
        P2P_LOGD("sender report %u.%u %u %d %d\n", rd32(b), rd32(b + 4), rd32(b + 8), static_cast<int>(rd32(b + 12)),
                 static_cast<int>(rd32(b + 16)));
        b += RTCP_SENDER_INFO_LEN;
    }
    for (int i = 0; i < h.count; i++, b += RTCP_REPORT_BLOCK_LEN)
        P2P_LOGD("receiver report: %x %u %u %u %u %u %u\n", rd32(b), static_cast<unsigned>(b[4]),
                 rd32(b + 4) & 0xffffffu, rd32(b + 8), rd32(b + 12), rd32(b + 16), rd32(b + 20));
}

void log_psfb(unsigned fmt)
{
    switch (fmt) {
    case 1: P2P_LOGD("Receive Picture Loss Indication\n"); break;
    case 2: P2P_LOGD("Receive Slice Loss Indication\n"); break;
    case 3: P2P_LOGD("Receive Reference Picture Selection Indication\n"); break;
    case 4: P2P_LOGD("Receive Full intra request\n"); break;
    case 5: P2P_LOGD("Receive Temporal-Spatial Trade-off Request\n"); break;
    case 6: P2P_LOGD("Receive Temporal-Spatial Trade-off Notificationt\n"); break;
    case 7: P2P_LOGD("Receive Video Back Channel Message\n"); break;
    case 15: P2P_LOGD("Receive Application layer FB\n"); break;
    default: P2P_LOGW("Unkown RTCP Payload-specific FB message, fmt=%u\n", fmt); break;
    }
}

// Expands the message into single sequence numbers and handles them one by one. Messages that name
// a stream other than the video one are ignored, because the index holds video packets only.
void handle_nack(rtc_media *m, const uint8_t *pkt, size_t len, uint64_t now)
{
    P2P_LOGD("Receive Generic NACK\n");
    uint32_t media = 0;
    int n = vamo_p2p_rtcp_parse_nack(pkt, len, nullptr, &media, m->nack_seqs, RTCP_NACK_MAX_SEQS);
    if (n < 0 || media != m->cfg.video_ssrc)
        return;
    for (int i = 0; i < n; i++)
        handle_nack_seq(m, m->nack_seqs[i], now);
}

// Decrypts each datagram and walks through the RTCP packets in it. Only generic NACKs have an
// effect; the other kinds are just logged.
void rtcp_in(rtc_media *m, uint64_t now)
{
    size_t len = 0;
    while (pop_datagram(m->rtcp_in, m->work, &len)) {
        size_t plain = 0;
        int rc = m->crypto->unprotect_rtcp(m->crypto->user, m->work, len, &plain);
        if (rc != 0) {
            P2P_LOGW("srtp unprotect failed, ret = %d\n", rc);
            continue;
        }
        const uint8_t *pkt = m->work;
        size_t rest = plain;
        // One datagram may hold several RTCP packets back to back. With a 32-byte receiver report
        // and a 16-byte NACK, rest goes from 48 to 16 to 0. A header that does not parse ends the
        // walk, since the start of the next packet is then unknown.
        while (rest > 0) {
            vamo_p2p_rtcp_header_t h;
            if (vamo_p2p_rtcp_parse_header(pkt, rest, &h) != 0) {
                P2P_LOGW("Fail to parse rtcp\n");
                break;
            }
            switch (h.packet_type) {
            case RTCP_SR:
            case RTCP_RR: log_report(pkt, h); break;
            case RTCP_SDES: P2P_LOGD("Receive Source description RTCP packet\n"); break;
            case RTCP_BYE: P2P_LOGD("Receive Goodbye RTCP packet\n"); break;
            case RTCP_APP: P2P_LOGD("Receive Application-defined RTCP packet\n"); break;
            case RTCP_RTPFB:
                if (h.count == RTCP_FMT_GENERIC_NACK)
                    handle_nack(m, pkt, h.packet_len, now);
                else
                    P2P_LOGW("Unkown RTCP Transport layer FB message, fmt=%u\n", static_cast<unsigned>(h.count));
                break;
            case RTCP_PSFB: log_psfb(h.count); break;
            default: P2P_LOGW("Unkown RTCP type %u\n", static_cast<unsigned>(h.packet_type)); break;
            }
            pkt += h.packet_len;
            rest -= h.packet_len;
        }
    }
}

// Members of the statistics report; `whole` turns false when one cannot be made, and a report
// that is not whole is not sent.
struct report_builder {
    bool whole = true;
    // A missing parent yields null and clears whole, and so does everything added below it.
    // Callers can therefore chain calls without checks and test whole once at the end.
    cJSON *object(cJSON *parent, const char *name)
    {
        cJSON *o = parent ? cJSON_AddObjectToObject(parent, name) : nullptr;
        whole = whole && o;
        return o;
    }
    void number(cJSON *parent, const char *name, double v)
    {
        whole = whole && parent && cJSON_AddNumberToObject(parent, name, v);
    }
};

// Converts a clock reading into milliseconds since the session began: 5230 with a start at 5000
// gives 230. A negative reading means that it has not happened yet and is reported as -1.
double first_ms(int64_t at, uint64_t session_start)
{
    return at < 0 ? -1.0 : static_cast<double>(at - static_cast<int64_t>(session_start));
}

void out_json(report_builder &r, cJSON *o, const rtc_media_out_stats_t &s, bool video, uint64_t session_start)
{
    // The first eight for audio and video, the rest for video only.
    const struct {
        const char *name;
        double value;
    } members[] = {
        {"frame_write_cnt", static_cast<double>(s.frame_write_cnt)},
        {"frame_write_drop_cnt", static_cast<double>(s.frame_write_drop_cnt)},
        {"frame_send_drop_cnt", static_cast<double>(s.frame_send_drop_cnt)},
        {"frame_send_buf_delay_ms", static_cast<double>(s.frame_send_buf_delay_ms)},
        {"frame_send_pacing_delay_ms", static_cast<double>(s.frame_send_pacing_delay_ms)},
        {"frame_write_bytes", static_cast<double>(s.frame_write_bytes)},
        {"frame_send_bytes", static_cast<double>(s.frame_send_bytes)},
        {"frame_first_ms", first_ms(s.frame_first_ms, session_start)},
        {"rtp_send_cnt", static_cast<double>(s.rtp_send_cnt)},
        {"rtp_lost_cnt", static_cast<double>(s.rtp_lost_cnt)},
        {"rtp_nack_success_cnt", static_cast<double>(s.rtp_nack_success_cnt)},
        {"rtp_nack_failed_not_found_cnt", static_cast<double>(s.rtp_nack_failed_not_found_cnt)},
        {"rtp_nack_failed_time_limited_cnt", static_cast<double>(s.rtp_nack_failed_time_limited_cnt)},
        {"rtp_nack_failed_budget_limited_cnt", static_cast<double>(s.rtp_nack_failed_budget_limited_cnt)},
        {"rtp_nack_rtt_ms", s.rtp_lost_cnt ? static_cast<double>(s.rtp_nack_rtt_total_ms / s.rtp_lost_cnt) : 0.0},
        {"rtp_nack_rtt_total_ms", static_cast<double>(s.rtp_nack_rtt_total_ms)},
    };
    // Audio is cut off by position, so a new member put among the first eight, or a change of
    // their order, also changes the audio report.
    size_t count = video ? sizeof(members) / sizeof(members[0]) : 8;
    for (size_t i = 0; i < count; i++)
        r.number(o, members[i].name, members[i].value);
}

// Copies the frame into a pool block, which becomes one RTP packet, and queues it for audio_out. A
// frame dropped for want of a block or for its length still returns 0 and shows up only in the
// drop counter; a closed queue gives an error.
int push_audio(rtc_media *m, const vamo_p2p_rtc_frame_t *frame, uint64_t now_ms)
{
    {
        std::lock_guard<std::mutex> g(m->push_lock);
        if (!m->audio_started) {
            m->audio_started = 1;
            uint32_t start = 0;
            // The clock starts at a random value, as RTP advises for timestamps, and this happens
            // once, on the first audio push.
            vamo_p2p_misc_random_bytes(reinterpret_cast<uint8_t *>(&start), sizeof start);
            m->audio_clock = start;
            std::lock_guard<std::mutex> s(m->stats_lock);
            m->stats.audio.frame_first_ms = static_cast<int64_t>(now_ms);
        }
    }
    {
        std::lock_guard<std::mutex> s(m->stats_lock);
        m->stats.audio.frame_write_cnt++;
        m->stats.audio.frame_write_bytes += frame->length;
    }
    void *block = vamo_p2p_memory_pool_allocate(m->audio->pool);
    if (!block) {
        P2P_LOGE("allocate audio frame packet failed\n");
        bump(m, &rtc_media_out_stats_t::frame_write_drop_cnt, false);
        return 0;
    }
    if (!frame->data || frame->length == 0 || frame->length > AUDIO_PAYLOAD_MAX) {
        vamo_p2p_memory_pool_free(block);
        bump(m, &rtc_media_out_stats_t::frame_write_drop_cnt, false);
        return 0;
    }
    auto *p = static_cast<rtp_packet_t *>(block);
    // Pool blocks are reused, so the fields of an earlier packet must go. Above all protected_len
    // has to be 0, or send_plain would take the block for one that is already protected and send
    // it as it is.
    memset(p, 0, sizeof *p);
    p->block_size = static_cast<uint32_t>(vamo_p2p_memory_pool_block_size(block));
    memcpy(p->payload, frame->data, frame->length);
    p->header_len = RTP_HEADER_LEN;
    p->payload_len = frame->length;
    p->rtp_len = RTP_HEADER_LEN + frame->length;
    p->marker = 1;
    p->kind = RTP_PACKET_KIND_MEDIA;
    {
        // Reading and advancing the clock under one lock gives each frame its own span of samples.
        // With 160-byte frames and a clock at 1000 the timestamps are 1000, 1160, 1320, which is
        // 20 ms apart.
        std::lock_guard<std::mutex> g(m->push_lock);
        // One sample per payload byte at 8000 Hz.
        p->rtp_ts = m->audio_clock;
        m->audio_clock += frame->length;
    }
    if (vamo_packet_queue_push(m->audio, block) != 0) {
        vamo_p2p_memory_pool_free(block);
        bump(m, &rtc_media_out_stats_t::frame_write_drop_cnt, false);
        return VAMO_P2P_RTC_ERR_CLOSED;
    }
    return 0;
}

}  // namespace

rtc_media *rtc_media_create(int session, uint32_t video_kbps, uint64_t now_ms, rtc_media_send_fn send,
                            void *user)
{
    rtc_media *m = new (std::nothrow) rtc_media();
    if (!m)
        return nullptr;
    m->session = session;
    m->send = send;
    m->user = user;
    m->report_mark_ms = now_ms;
    // Zero could be a real clock reading, so -1 marks that no frame has come yet.
    m->stats.audio.frame_first_ms = m->stats.video.frame_first_ms = m->stats.in.frame_first_ms = -1;
    // Packets a second at the bitrate (kilobits of 1024 bits); at least one.
    int per_second = std::max(1, static_cast<int>(static_cast<uint64_t>(video_kbps) * 1024 / VIDEO_PACKET_BITS));
    int packets = per_second * VIDEO_POOL_SECONDS;
    P2P_LOGI("bitrate %dkbps, packet num 1s:%d, max packet num:%d\n", static_cast<int>(video_kbps), per_second,
             packets);
    m->video = vamo_frame_list_create(VIDEO_FRAMES, packets, per_second * VIDEO_FREE_TENTHS / 10,
                                      static_cast<int>(packet_block(VIDEO_PAYLOAD_MAX)));
    m->audio = vamo_packet_queue_create(AUDIO_PACKETS, static_cast<int>(packet_block(AUDIO_PAYLOAD_MAX)));
    m->received = vamo_packet_queue_create(RECV_BLOCKS, sizeof(recv_block_t));
    if (!m->video || !m->audio || !m->received) {
        P2P_LOGE("rtc session %d: create media lists failed\n", session);
        rtc_media_destroy(m);
        return nullptr;
    }
    return m;
}

// Frees the lists and the object with its mutexes, so no application thread may still be inside a
// call on m. rtc_media_close alone frees nothing.
void rtc_media_destroy(rtc_media *m)
{
    if (!m)
        return;
    vamo_frame_list_destroy(m->video);
    vamo_packet_queue_destroy(m->audio);
    vamo_packet_queue_destroy(m->received);
    delete m;
}

// Supplies what sending and decrypting need: the configuration, which is copied, the crypto table
// and three streams with random first sequence numbers. started is set last; until then
// rtc_media_step does nothing, while frames and datagrams can already be queued.
void rtc_media_start(rtc_media *m, const rtc_media_cfg_t *cfg, const rtc_media_crypto_t *crypto, uint64_t now_ms)
{
    m->cfg = *cfg;
    m->session = cfg->session;
    m->crypto = crypto;
    uint16_t seqs[3];
    vamo_p2p_misc_random_bytes(reinterpret_cast<uint8_t *>(seqs), sizeof seqs);
    vamo_p2p_rtp_session_init(&m->audio_rs, cfg->audio_pt, cfg->audio_ssrc, seqs[0]);
    vamo_p2p_rtp_session_init(&m->video_rs, cfg->video_pt, cfg->video_ssrc, seqs[1]);
    vamo_p2p_rtp_session_init(&m->rtx_rs, cfg->rtx_pt, cfg->rtx_ssrc, seqs[2]);
    m->report_mark_ms = now_ms;
    m->started = 1;
}

// Closes the lists but keeps the object usable: a later push that the closed list refuses is
// reported to the application as VAMO_P2P_RTC_ERR_CLOSED, and its block or frame is freed by the
// pushing function.
void rtc_media_close(rtc_media *m)
{
    vamo_frame_list_close(m->video);
    vamo_packet_queue_close(m->audio);
    vamo_packet_queue_close(m->received);
}

// Sorts a datagram by its first bytes and queues RTP and RTCP for the next step. DTLS is not
// queued; the caller has to handle it on seeing the result. The kind is returned even when the
// datagram was dropped.
int rtc_media_on_datagram(rtc_media *m, const uint8_t *data, size_t len)
{
    if (len > 0 && data[0] >= DTLS_FIRST_BYTE_MIN && data[0] <= DTLS_FIRST_BYTE_MAX)
        return RTC_MEDIA_DTLS;
    int kind = vamo_p2p_rtcp_is_rtcp(data, len) ? RTC_MEDIA_RTCP : RTC_MEDIA_RTP;
    in_queue_t &q = kind == RTC_MEDIA_RTCP ? m->rtcp_in : m->rtp_in;
    // An empty datagram carries nothing to read; it is never queued.
    if (len == 0 || q.bytes >= RTC_MEDIA_QUEUE_LIMIT || len > RTC_MEDIA_DATAGRAM_MAX)
        return kind;
    q.items.emplace_back(data, data + len);
    q.bytes += len;
    return kind;
}

// One round of the worker: audio first, then a bounded amount of video, then input. NACKs come
// last, so they can already find packets that this same round sent.
void rtc_media_step(rtc_media *m, uint64_t now_ms)
{
    if (!m->started)
        return;
    audio_out(m, now_ms);
    video_out(m, now_ms);
    rtp_in(m, now_ms);
    rtcp_in(m, now_ms);
}

// Answers 1 at most once per period, because a positive answer restarts it. The next period counts
// from this call, not from when the report fell due, so a late call does not cause two reports in
// a row.
int rtc_media_report_due(rtc_media *m, uint64_t now_ms)
{
    if (now_ms - m->report_mark_ms < RTC_MEDIA_REPORT_MS)
        return 0;
    m->report_mark_ms = now_ms;
    return 1;
}

// Builds the statistics tree, which the caller then owns. If any member could not be made, the
// partial tree is freed and null is returned.
cJSON *rtc_media_report_info(rtc_media *m, uint64_t now_ms, uint64_t session_start_ms, uint64_t stream_start_ms)
{
    stats_t s;
    {
        // Copying under the lock keeps the figures consistent with each other and leaves the many
        // allocations of the JSON tree outside it.
        std::lock_guard<std::mutex> g(m->stats_lock);
        s = m->stats;
    }
    report_builder r;
    cJSON *info = cJSON_CreateObject();
    r.whole = info != nullptr;
    cJSON *out = r.object(info, "out");
    out_json(r, r.object(out, "audio"), s.audio, false, session_start_ms);
    out_json(r, r.object(out, "video"), s.video, true, session_start_ms);
    cJSON *in = r.object(info, "in");
    cJSON *ia = r.object(in, "audio");
    r.number(ia, "frame_read_cnt", static_cast<double>(s.in.frame_read_cnt));
    r.number(ia, "frame_recv_cnt", static_cast<double>(s.in.frame_recv_cnt));
    r.number(ia, "frame_read_bytes", static_cast<double>(s.in.frame_read_bytes));
    r.number(ia, "frame_recv_bytes", static_cast<double>(s.in.frame_recv_bytes));
    r.number(ia, "frame_first_ms", first_ms(s.in.frame_first_ms, session_start_ms));
    r.object(in, "video");
    cJSON *misc = r.object(info, "misc");
    r.number(misc, "connection_time_ms", static_cast<double>(now_ms - std::min(now_ms, stream_start_ms)));
    if (!r.whole) {
        cJSON_Delete(info);
        return nullptr;
    }
    return info;
}

// Audio goes to push_audio. Video is split into packets on the caller's thread and added to the
// frame list, from which the worker sends it.
int rtc_media_push_frame(rtc_media *m, const vamo_p2p_rtc_frame_t *frame, uint64_t now_ms)
{
    P2P_LOGT("user try to push a frame, type = %d, len = %d, pts: %llu\n", frame->type,
             static_cast<int>(frame->length), static_cast<unsigned long long>(frame->pts));
    if (frame->type == VAMO_P2P_RTC_FRAME_AUDIO)
        return push_audio(m, frame, now_ms);

    bool iframe = frame->type == VAMO_P2P_RTC_FRAME_VIDEO_I;
    {
        std::lock_guard<std::mutex> g(m->push_lock);
        // The first video push arms the wait, so that the stream begins with an I-frame, without
        // which a decoder could not start. The first-frame time is taken here even if this frame
        // is then refused.
        if (!m->video_started) {
            m->video_started = 1;
            m->wait_iframe = 1;
            std::lock_guard<std::mutex> s(m->stats_lock);
            m->stats.video.frame_first_ms = static_cast<int64_t>(now_ms);
        }
        if (m->wait_iframe && !iframe) {
            // Frames refused here count as dropped but not as written, since the write counters
            // are raised further down. Calling bump under push_lock keeps to the lock order.
            bump(m, &rtc_media_out_stats_t::frame_write_drop_cnt, true);
            return static_cast<int>(frame->length);
        }
        m->wait_iframe = 0;
    }
    {
        std::lock_guard<std::mutex> s(m->stats_lock);
        m->stats.video.frame_write_cnt++;
        m->stats.video.frame_write_bytes += frame->length;
    }
    vamo_p2p_rtc_input_frame in{frame->data, static_cast<int>(frame->length), frame->pts, frame->timestamp,
                                frame->type};
    packetized_frame_t *f = frame->data && frame->length ? vamo_packetize_frame(m->video->packet_pool, &in) : nullptr;
    if (!f) {
        {
            std::lock_guard<std::mutex> g(m->push_lock);
            // Later inter frames may refer to the one just lost, so they are refused until the
            // next I-frame.
            m->wait_iframe = 1;
        }
        P2P_LOGE("packetize frame failed\n");
        bump(m, &rtc_media_out_stats_t::frame_write_drop_cnt, true);
        return 0;
    }
    // Set before the frame is added, because the worker may start sending it as soon as it is in
    // the list and reads this value for the delay.
    f->write_ms = now_ms;
    if (vamo_frame_list_add(m->video, f) != 0) {
        vamo_p2p_rtc_packetized_frame_destroy(nullptr, f);
        bump(m, &rtc_media_out_stats_t::frame_write_drop_cnt, true);
        return VAMO_P2P_RTC_ERR_CLOSED;
    }
    return 0;
}

// Hands out one received packet per call without waiting: 0 means that nothing is there or the
// frame has no buffer, and a closed queue gives an error. A payload larger than the capacity is
// cut, and the rest goes with the freed block.
int rtc_media_recv_frame(rtc_media *m, vamo_p2p_rtc_frame_t *frame)
{
    if (!frame || !frame->data || frame->capacity == 0)
        return 0;
    void *block = nullptr;
    if (vamo_packet_queue_pop(m->received, &block) != 0)
        return VAMO_P2P_RTC_ERR_CLOSED;
    if (!block)
        return 0;
    auto *r = static_cast<recv_block_t *>(block);
    uint32_t n = std::min(r->payload_len, frame->capacity);
    memcpy(frame->data, r->payload, n);
    frame->length = n;
    frame->type = VAMO_P2P_RTC_FRAME_AUDIO;
    // Dividing by the samples per millisecond turns the RTP timestamp into milliseconds. It counts
    // from the sender's own starting point, so only differences between frames are meaningful.
    frame->pts = frame->timestamp = r->rtp_ts / (RTC_MEDIA_AUDIO_RATE / 1000);
    vamo_p2p_memory_pool_free(block);
    std::lock_guard<std::mutex> g(m->stats_lock);
    m->stats.in.frame_read_cnt++;
    m->stats.in.frame_read_bytes += n;
    return static_cast<int>(n);
}

// Copies the sets that are asked for; a null pointer skips its set. One lock covers all the
// copies, so they belong to the same moment.
void rtc_media_stats(rtc_media *m, rtc_media_out_stats_t *audio, rtc_media_out_stats_t *video,
                     rtc_media_in_stats_t *audio_in)
{
    std::lock_guard<std::mutex> g(m->stats_lock);
    if (audio)
        *audio = m->stats.audio;
    if (video)
        *video = m->stats.video;
    if (audio_in)
        *audio_in = m->stats.in;
}
