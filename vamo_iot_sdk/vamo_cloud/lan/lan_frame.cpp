// The local-network frame codec: building device frames and finding app frames in received
// bytes. No I/O, no clock.
#include <cstring>

#include "frame_codec.h"
#include "lan_pro.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"

// Reads byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
uint32_t lan_get_be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void lan_put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Lays out header, return code, payload, CRC and tail in one Malloc block, which the caller frees
// with Free. The payload is copied, so its buffer may go right after the call.
int lan_frame_build(uint32_t seq, uint32_t type, uint32_t ret_code, const uint8_t *payload, uint32_t len,
                    uint8_t **out, uint32_t *out_len)
{
    if (!out || !out_len || (len && !payload) || len > UINT32_MAX - LAN_DEV_FRAME_EXTRA)
        return OPRT_INVALID_PARM;
    uint32_t total = len + LAN_DEV_FRAME_EXTRA;
    auto *buf = static_cast<uint8_t *>(Malloc(int(total)));
    if (!buf)
        return OPRT_MALLOC_FAILED;
    auto *f = reinterpret_cast<lan_frame_t *>(buf);
    lan_put_be32(f->head, LAN_FRAME_HEAD);
    lan_put_be32(f->seq, seq);
    lan_put_be32(f->type, type);
    // The length field counts what follows the header: for 10 payload bytes it holds 10 + 4 +
    // LAN_TRAILER_LEN.
    lan_put_be32(f->len, len + 4 + LAN_TRAILER_LEN);
    lan_put_be32(f->data, ret_code);
    if (len)
        memcpy(f->data + 4, payload, len);
    // The CRC covers the header, the return code and the payload, but neither itself nor the tail.
    uint32_t crc_span = LAN_FIXED_LEN + 4 + len;
    lan_put_be32(buf + crc_span, frame_crc32(buf, crc_span));
    lan_put_be32(buf + crc_span + 4, LAN_FRAME_TAIL);
    *out = buf;
    *out_len = total;
    return OPRT_OK;
}

// Whatever the result, the caller drops *used bytes: junk plus the frame on success, junk alone
// when more bytes are needed, everything on a bad length.
int lan_frame_scan(const uint8_t *buf, uint32_t len, lan_rx_frame_t *frame, uint32_t *used)
{
    uint32_t off = 0;
    while (len - off >= LAN_APP_FRAME_MIN) {
        const uint8_t *p = buf + off;
        if (lan_get_be32(p) != LAN_FRAME_HEAD) {
            off++;
            continue;
        }
        // The length is checked before anything is read by it.
        uint32_t flen = lan_get_be32(p + 12);
        // The lower bound keeps the payload length below from wrapping under zero; the upper one
        // ensures that a whole frame fits LAN_FRAME_MAX.
        if (flen < LAN_TRAILER_LEN || flen > LAN_FRAME_MAX - LAN_FIXED_LEN) {
            PR_ERR("lan data len is out of limit");
            *used = len;
            return LAN_SCAN_BAD_LEN;
        }
        uint32_t total = flen + LAN_FIXED_LEN;
        if (total > len - off) {
            *used = off;
            return LAN_SCAN_NEED_MORE;
        }
        uint32_t tail = lan_get_be32(p + total - 4);
        if (tail != LAN_FRAME_TAIL) {
            PR_ERR("recv tail:0x%x", tail);
            // The head value may have turned up by chance inside other data, so the search resumes
            // one byte further on.
            off++;
            continue;
        }
        uint32_t crc = lan_get_be32(p + total - LAN_TRAILER_LEN);
        uint32_t want = frame_crc32(p, total - LAN_TRAILER_LEN);
        if (crc != want) {
            PR_ERR("crc check fails:0x%x 0x%x", crc, want);
            // Head and tail line up, so the whole damaged frame is skipped rather than searched.
            off += total;
            continue;
        }
        frame->seq = lan_get_be32(p + 4);
        frame->type = lan_get_be32(p + 8);
        // Points into the caller's buffer, so the frame must be used before those bytes move.
        frame->payload = p + LAN_FIXED_LEN;
        frame->len = flen - LAN_TRAILER_LEN;
        *used = off + total;
        return LAN_SCAN_FRAME;
    }
    *used = off;
    return LAN_SCAN_NEED_MORE;
}
