/*
 * Reads and writes RTP headers and reads RTCP headers and generic NACK feedback, working directly
 * on byte buffers in network byte order. The two header parsers fill a local struct and copy it
 * out only after every check has passed, so a failure leaves the caller's struct untouched. NACK
 * parsing builds on the RTCP header parser, and the session writer on the plain header writer. The
 * only state between calls is the caller's session, which must be initialised before the first
 * write.
 */
#include "vamo_p2p/vamo_rtp.h"

namespace {

// Reads byte by byte, so p needs no alignment: 0x12 0x34 gives 0x1234.
uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t *p)
{
    // Widened to unsigned first, as a top byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void wr16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void wr32(uint8_t *p, uint32_t v)
{
    wr16(p, static_cast<uint16_t>(v >> 16));
    wr16(p + 2, static_cast<uint16_t>(v));
}

constexpr size_t RTP_CSRC_LEN = 4;
constexpr size_t RTP_EXT_HEADER_LEN = 4;
constexpr size_t RTCP_NACK_FCI_LEN = 4;
constexpr int RTCP_NACK_BLP_BITS = 16;

}  // namespace

int vamo_p2p_rtp_parse(const uint8_t *data, size_t len, vamo_p2p_rtp_header_t *out)
{
    if (!data || !out || len < RTP_FIXED_HEADER_LEN || (data[0] >> 6) != RTP_VERSION)
        return -1;
    vamo_p2p_rtp_header_t h{};
    h.padding = (data[0] >> 5) & 1;
    h.extension = (data[0] >> 4) & 1;
    h.csrc_count = data[0] & 0x0f;
    h.marker = data[1] >> 7;
    h.payload_type = data[1] & 0x7f;
    h.seq = rd16(data + 2);
    h.timestamp = rd32(data + 4);
    h.ssrc = rd32(data + 8);
    // Two CSRC entries give 12 + 2 * 4 = 20. The check that follows keeps every later len - pos
    // from wrapping below zero.
    size_t pos = RTP_FIXED_HEADER_LEN + h.csrc_count * RTP_CSRC_LEN;
    if (pos > len)
        return -1;
    if (h.extension) {
        if (len - pos < RTP_EXT_HEADER_LEN)
            return -1;
        h.ext_profile = rd16(data + pos);
        // The field counts 32-bit words after the extension header: 2 means 8 bytes, so pos
        // advances by 12 in total. Zero is valid.
        h.ext_len = static_cast<size_t>(rd16(data + pos + 2)) * 4;
        pos += RTP_EXT_HEADER_LEN;
        if (len - pos < h.ext_len)
            return -1;
        pos += h.ext_len;
    }
    h.header_len = pos;
    size_t rest = len - pos;
    if (h.padding) {
        // The count sits in the last byte and includes itself.
        if (rest == 0 || data[len - 1] == 0 || data[len - 1] > rest)
            return -1;
        h.padding_len = data[len - 1];
    }
    // With 10 bytes left and a padding count of 4 the payload is 6; a count of 10 leaves a valid
    // empty payload.
    h.payload_len = rest - h.padding_len;
    *out = h;
    return 0;
}

int vamo_p2p_rtp_write_header(uint8_t *buf, size_t cap, uint8_t payload_type, int marker, uint16_t seq,
                              uint32_t timestamp, uint32_t ssrc)
{
    if (!buf || cap < RTP_FIXED_HEADER_LEN)
        return -1;
    // Only the version is set, so the header has no padding, extension or CSRC entries and the
    // payload starts right after it.
    buf[0] = static_cast<uint8_t>(RTP_VERSION << 6);
    // The mask keeps a payload type above 127 from setting the marker bit.
    buf[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7f));
    wr16(buf + 2, seq);
    wr32(buf + 4, timestamp);
    wr32(buf + 8, ssrc);
    return static_cast<int>(RTP_FIXED_HEADER_LEN);
}

void vamo_p2p_rtp_session_init(vamo_p2p_rtp_session *rs, uint8_t payload_type, uint32_t ssrc, uint16_t first_seq)
{
    rs->payload_type = payload_type;
    rs->ssrc = ssrc;
    rs->next_seq = first_seq;
}

// Returns the sequence number used, where 0 is valid, or -1. The number advances only on success,
// so a failed write leaves no gap, and 65535 is followed by 0.
int vamo_p2p_rtp_session_write(vamo_p2p_rtp_session *rs, uint8_t *buf, size_t cap, int marker, uint64_t timestamp)
{
    uint16_t seq = rs->next_seq;
    // The 64-bit media clock wraps into the 32-bit field.
    if (vamo_p2p_rtp_write_header(buf, cap, rs->payload_type, marker, seq, static_cast<uint32_t>(timestamp),
                                  rs->ssrc) < 0)
        return -1;
    rs->next_seq = static_cast<uint16_t>(seq + 1);
    return seq;
}

int vamo_p2p_rtcp_is_rtcp(const uint8_t *data, size_t len)
{
    if (!data || len < RTCP_HEADER_LEN || (data[0] >> 6) != RTP_VERSION)
        return 0;
    uint8_t pt = data[1];
    // RTP carries marker and payload type in this byte, so an RTP packet with the marker set and
    // payload type 64, 67 or 72 to 79 also counts as RTCP.
    return pt == 192 || pt == 195 || (pt >= RTCP_SR && pt <= 207) ? 1 : 0;
}

int vamo_p2p_rtcp_parse_header(const uint8_t *data, size_t len, vamo_p2p_rtcp_header_t *out)
{
    if (!data || !out || len < RTCP_HEADER_LEN || (data[0] >> 6) != RTP_VERSION)
        return -1;
    vamo_p2p_rtcp_header_t h{};
    h.padding = (data[0] >> 5) & 1;
    h.count = data[0] & 0x1f;
    h.packet_type = data[1];
    // The field holds the length in words minus one: 1 means 8 bytes. A shorter packet than len is
    // accepted, so the caller can step through a compound packet by packet_len.
    h.packet_len = (static_cast<size_t>(rd16(data + 2)) + 1) * 4;
    if (h.packet_len > len)
        return -1;
    h.body_len = h.packet_len - RTCP_HEADER_LEN;
    if (h.padding) {
        // The last byte of this packet, which need not be the last of the buffer.
        uint8_t pad = data[h.packet_len - 1];
        if (pad == 0 || pad > h.body_len)
            return -1;
        h.body_len -= pad;
    }
    *out = h;
    return 0;
}

// Returns how many distinct sequence numbers were stored, or -1. Either SSRC pointer may be null;
// on -1 the SSRC outputs must not be relied on.
int vamo_p2p_rtcp_parse_nack(const uint8_t *pkt, size_t len, uint32_t *sender_ssrc, uint32_t *media_ssrc,
                             uint16_t *seqs, int max)
{
    vamo_p2p_rtcp_header_t h;
    if (vamo_p2p_rtcp_parse_header(pkt, len, &h) != 0 || h.packet_type != RTCP_RTPFB ||
        h.count != RTCP_FMT_GENERIC_NACK || h.body_len + RTCP_HEADER_LEN < RTCP_FB_HEADER_LEN ||
        !seqs || max < 0)
        return -1;
    if (sender_ssrc)
        *sender_ssrc = rd32(pkt + 4);
    if (media_ssrc)
        *media_ssrc = rd32(pkt + 8);
    // body_len already excludes padding, so padding bytes are not read as NACK entries.
    size_t fci_len = h.body_len + RTCP_HEADER_LEN - RTCP_FB_HEADER_LEN;
    if (fci_len % RTCP_NACK_FCI_LEN != 0)
        return -1;
    int n = 0;
    for (size_t off = RTCP_FB_HEADER_LEN; off < RTCP_FB_HEADER_LEN + fci_len; off += RTCP_NACK_FCI_LEN) {
        uint16_t pid = rd16(pkt + off);
        uint16_t blp = rd16(pkt + off + 2);
        // Bit -1 stands for pid itself and bit k for pid + k + 1. With pid 100 and blp 0x0005 the
        // result is 100, 101 and 103; the 16-bit cast wraps 65535 + 1 to 0.
        for (int bit = -1; bit < RTCP_NACK_BLP_BITS; bit++) {
            if (bit >= 0 && !(blp & (1u << bit)))
                continue;
            uint16_t seq = static_cast<uint16_t>(pid + bit + 1);
            bool seen = false;
            // Entries may overlap, so a number already stored is not reported twice.
            for (int i = 0; i < n && !seen; i++)
                seen = seqs[i] == seq;
            if (seen)
                continue;
            // A full array ends the parse with max, and the remaining numbers are left out.
            if (n == max)
                return n;
            seqs[n++] = seq;
        }
    }
    return n;
}
