/*
 * Splits an H.264 access unit in start-code format into RTP payloads and appends them as pool
 * packets to a caller's list. The access unit is walked one NAL unit at a time: a short one goes
 * into a single STAP-A packet, and a longer one is cut into FU-A fragments. When a step fails, the
 * packets already made stay on the list, and the caller must free them. RTP header fields such as
 * the sequence number and the marker are left for later code to fill.
 */
#include "vamo_p2p/vamo_h264_packetizer.h"

#include <cstring>

#include "vamo_p2p/vamo_frame.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

constexpr uint8_t k_fnri_mask = 0xe0;
constexpr uint8_t k_type_mask = 0x1f;
constexpr int k_stapa_overhead = 4;  // indicator, 16-bit size, NAL header
constexpr int k_fua_overhead = 2;    // indicator, FU header

const uint8_t *find_start_code(const uint8_t *p, const uint8_t *end)
{
    // Comparing the remaining length keeps the three-byte look-ahead inside the buffer.
    for (; end - p >= 3; p++)
        if (p[0] == 0 && p[1] == 0 && p[2] == 1)
            return p;
    return nullptr;
}

// A packet block from the pool, linked to the list; none when the pool is empty or the block
// cannot hold payload_len bytes.
rtp_packet_t *new_packet(vamo_p2p_memory_pool *pool, int payload_len, p2p_qlink *packets, bool *too_small)
{
    *too_small = false;
    void *block = vamo_p2p_memory_pool_allocate(pool);
    if (!block)
        return nullptr;
    size_t block_size = vamo_p2p_memory_pool_block_size(block);
    // payload_len includes the STAP-A or FU-A bytes, not just the NAL data. too_small lets the
    // callers tell this case from an empty pool.
    if (block_size < sizeof(rtp_packet_t) + static_cast<size_t>(payload_len)) {
        vamo_p2p_memory_pool_free(block);
        *too_small = true;
        return nullptr;
    }
    auto *pkt = static_cast<rtp_packet_t *>(block);
    memset(pkt, 0, sizeof *pkt);
    pkt->block_size = static_cast<uint32_t>(block_size);
    pkt->header_len = RTP_HEADER_LEN;
    pkt->ext_len = 0;
    pkt->payload_len = static_cast<uint32_t>(payload_len);
    pkt->rtp_len = RTP_HEADER_LEN + static_cast<uint32_t>(payload_len);
    pkt->retrans_budget = RTP_PACKET_RETRANS_BUDGET;
    pkt->kind = RTP_PACKET_KIND_MEDIA;
    p2p_q_insert_tail(packets, &pkt->link);
    return pkt;
}

}  // namespace

// Finds the first NAL unit at or after pos and skips whatever precedes its start code. In 00 00 00
// 01 65 AA 00 00 00 01 41 the header is 65 and the body is the single byte AA; nal_end is offset
// 6, where the next search begins.
int vamo_h264_find_nal(const uint8_t *pos, const uint8_t *end, const uint8_t **body,
                       const uint8_t **nal_end, uint8_t *header)
{
    const uint8_t *sc = find_start_code(pos, end);
    if (!sc) {
        P2P_LOGE("find next nal unit failed: can find nal start\n");
        return -1;
    }
    const uint8_t *hdr = sc + 3;
    if (hdr >= end) {
        P2P_LOGE("find next nal unit failed: can find nal header\n");
        return -1;
    }
    *header = *hdr;
    *body = hdr + 1;
    const uint8_t *next = find_start_code(*body, end);
    if (!next) {
        *nal_end = end;
    } else {
        // A 4-byte start code's leading zero belongs to it, not to this NAL unit.
        *nal_end = (next > *body && next[-1] == 0) ? next - 1 : next;
    }
    return 0;
}

int vamo_h264_packetize_nal(vamo_p2p_memory_pool *pool, const uint8_t *body, int len, uint8_t header,
                            p2p_qlink *packets)
{
    P2P_LOGT("h264 packetize nal: %p:%d\n", static_cast<const void *>(body), len);
    bool too_small = false;
    // len leaves out the NAL header byte, which is passed separately; an empty body is allowed and
    // gives a STAP-A that holds the header alone.
    if (len <= H264_FRAGMENT_MAX) {
        rtp_packet_t *pkt = new_packet(pool, len + k_stapa_overhead, packets, &too_small);
        if (!pkt) {
            if (!too_small)
                P2P_LOGE("packetize nal stapa failed: allocate memory\n");
            return -1;
        }
        uint8_t *p = pkt->payload;
        p[0] = static_cast<uint8_t>((header & k_fnri_mask) | H264_NAL_STAP_A);
        // The size field counts the NAL header as well, high byte first: a body of 299 bytes gives
        // 300, stored as 01 2C.
        p[1] = static_cast<uint8_t>((len + 1) >> 8);
        p[2] = static_cast<uint8_t>((len + 1) & 0xff);
        p[3] = header;
        memcpy(p + k_stapa_overhead, body, static_cast<size_t>(len));
        P2P_LOGT("stapa rtp payload: %02hhx %02hhx %02hhx %02hhx...[%d]\n", p[0], p[1], p[2], p[3],
                 len + k_stapa_overhead);
        return 1;
    }
    int count = 0;
    // A body of twice H264_FRAGMENT_MAX plus one byte yields three packets, the last with one
    // byte. More than one piece is certain here, so no packet gets both the start and the end bit.
    for (int off = 0; off < len; off += H264_FRAGMENT_MAX) {
        int piece = len - off < H264_FRAGMENT_MAX ? len - off : H264_FRAGMENT_MAX;
        rtp_packet_t *pkt = new_packet(pool, piece + k_fua_overhead, packets, &too_small);
        if (!pkt) {
            if (!too_small)
                P2P_LOGE("packetize nal fua failed: allocate memory\n");
            return -1;
        }
        // The original NAL header is not sent; the receiver rebuilds it from two bytes. Header 65
        // gives the indicator 7C in each fragment, with FU header 85 on the first, 05 in the
        // middle and 45 on the last.
        uint8_t fu = header & k_type_mask;
        if (off == 0)
            fu |= H264_FU_START;
        if (off + piece == len)
            fu |= H264_FU_END;
        pkt->payload[0] = static_cast<uint8_t>((header & k_fnri_mask) | H264_NAL_FU_A);
        pkt->payload[1] = fu;
        memcpy(pkt->payload + k_fua_overhead, body + off, static_cast<size_t>(piece));
        count++;
    }
    return count;
}

int vamo_h264_packetize(vamo_p2p_memory_pool *pool, const uint8_t *au, int len, p2p_qlink *packets)
{
    if (!au || len <= 0)
        return -1;
    const uint8_t *pos = au;
    const uint8_t *end = au + len;
    int total = 0;
    while (pos < end) {
        const uint8_t *body, *nal_end;
        uint8_t header;
        if (vamo_h264_find_nal(pos, end, &body, &nal_end, &header) != 0) {
            P2P_LOGE("h264 packetize failed: find next nal unit failed\n");
            return -1;
        }
        int n = vamo_h264_packetize_nal(pool, body, static_cast<int>(nal_end - body), header, packets);
        if (n < 0) {
            P2P_LOGE("h264 packetize failed: packetize nal failed\n");
            return -1;
        }
        total += n;
        // nal_end lies past the header just read, so the loop moves forward on each pass and ends
        // when the last NAL unit reaches end.
        pos = nal_end;
    }
    return total;
}
