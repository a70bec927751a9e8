// The phone's codecs and stream readers (see phone_wire.h).
#include "phone_wire.h"

#include <mbedtls/md.h>

#include <algorithm>
#include <cstring>

namespace phone {

// Appends the value low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller guarantees four readable bytes. The top byte is cast before shifting, as a value from
// 0x80 up would not fit in a signed int.
uint32_t get32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The low word comes first, matching get32.
uint64_t get64(const uint8_t *p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }

static uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// ---- channel 0 ----------------------------------------------------------------------------------

std::vector<uint8_t> cmd_build(uint16_t cmd, uint16_t sub_op, uint32_t req_id, const std::vector<uint32_t> &words)
{
    // Builds the layout that cmd_reader::feed takes apart: magic, request id, direction (0 here),
    // command with sub-operation, payload length, then the words.
    std::vector<uint8_t> out;
    put32(out, MAGIC);
    put32(out, req_id);
    put32(out, 0);
    // Two 16-bit fields packed in one word: command 3 with sub-operation 1 is 0x00010003, sent as
    // 03 00 01 00, so the reader finds the command at offset 12 and the sub-operation at 14.
    put32(out, static_cast<uint32_t>(cmd) | static_cast<uint32_t>(sub_op) << 16);
    // The length is in bytes, so three words give 12.
    put32(out, static_cast<uint32_t>(words.size() * 4));
    for (uint32_t w : words)
        put32(out, w);
    return out;
}

// Takes chunks cut at arbitrary points and calls fn_ once per complete message. A message that is
// still short stays in buf_ for the next call. Once bad_ is set, further input is ignored, since
// the next header can no longer be located.
void cmd_reader::feed(const uint8_t *data, size_t len)
{
    if (bad_)
        return;
    buf_.insert(buf_.end(), data, data + len);
    size_t off = 0;
    while (buf_.size() - off >= CMD_HDR_LEN) {
        const uint8_t *p = buf_.data() + off;
        cmd_header_t h;
        h.magic = get32(p);
        h.req_id = get32(p + 4);
        h.dir = get32(p + 8);
        h.cmd = get16(p + 12);
        h.sub_op = get16(p + 14);
        h.len = get32(p + 16);
        // The length is checked before waiting for the payload; otherwise a corrupt header would
        // make the reader buffer input for a message that may never be complete.
        if (h.magic != MAGIC || h.len > limit_) {
            bad_ = true;
            return;
        }
        if (buf_.size() - off < CMD_HDR_LEN + h.len)
            break;
        std::vector<uint8_t> payload(p + CMD_HDR_LEN, p + CMD_HDR_LEN + h.len);
        off += CMD_HDR_LEN + h.len;
        fn_(h, payload);
    }
    // Consumed messages are removed in one step after the loop, which avoids shifting the buffer
    // for each message and keeps p valid inside it.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(off));
}

// ---- admission record -----------------------------------------------------------------------------

std::string auth_digest(const std::string &password, const std::string &local_key)
{
    // MD5 over the password, two bars and the local key, so "pw" and "key" hash "pw||key". The
    // result is 32 lowercase hex digits, high half of each byte first.
    std::string text = password + "||" + local_key;
    uint8_t md[16];
    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_MD5), reinterpret_cast<const uint8_t *>(text.data()),
               text.size(), md);
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : md) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

std::vector<uint8_t> auth_record(const std::string &user, const std::string &digest, uint32_t magic)
{
    std::vector<uint8_t> out;
    put32(out, magic);
    put32(out, 0);
    // Zero-fills the rest of the record, which supplies the padding and the terminating NULs for
    // the two copies that follow.
    out.resize(AUTH_RECORD_LEN, 0);
    // Both fields stay NUL-terminated.
    memcpy(out.data() + 8, user.data(), std::min(user.size(), AUTH_USER_LEN - 1));
    // The digest field starts right after the fixed-size user field, whatever the length of the
    // name. Longer input is cut to leave room for the NUL.
    memcpy(out.data() + 8 + AUTH_USER_LEN, digest.data(), std::min(digest.size(), AUTH_PASSWD_LEN - 1));
    return out;
}

// ---- talk-back frames -----------------------------------------------------------------------------

std::vector<uint8_t> talk_frame(const talk_params_t &p, uint32_t ts_ms, const uint8_t *payload, size_t len)
{
    // Eight 32-bit words make a 32-byte header, so a 320-byte piece becomes a 352-byte frame. The
    // last word is the payload length.
    std::vector<uint8_t> out;
    put32(out, MAGIC);
    put32(out, p.req_id);
    put32(out, p.codec);
    put32(out, p.rate);
    put32(out, p.bits);
    put32(out, p.channels);
    put32(out, ts_ms);
    put32(out, static_cast<uint32_t>(len));
    out.insert(out.end(), payload, payload + len);
    return out;
}

// ---- media channels -----------------------------------------------------------------------------

bool rtp_parse(const uint8_t *p, size_t len, media_packet_t *out)
{
    // Twelve bytes is the fixed RTP header, and the top two bits hold the version. The fields of
    // out are written after the checks have passed, so a refused packet leaves it untouched.
    if (len < 12 || (p[0] >> 6) != 2)
        return false;
    // The low four bits count the contributing sources, four bytes each: a count of 2 puts the
    // payload at offset 20.
    size_t off = 12 + 4u * (p[0] & 0x0f);
    if (off > len)
        return false;
    if (p[0] & 0x10) {  // header extension
        if (off + 4 > len)
            return false;
        // The extension length counts 32-bit words beyond its own four-byte header, so a length of
        // 1 skips 8 bytes.
        off += 4 + 4u * (static_cast<size_t>(p[off + 2]) << 8 | p[off + 3]);
        if (off > len)
            return false;
    }
    size_t end = len;
    if (p[0] & 0x20) {  // padding
        // The last byte gives the padding length including itself, so 0 is invalid, and it may not
        // reach back into the header.
        size_t pad = p[len - 1];
        if (pad == 0 || pad > end - off)
            return false;
        end -= pad;
    }
    // Marker and payload type share a byte: 0xE0 is type 96 with the marker set. The RTP fields
    // are big-endian, unlike the header around the packet.
    out->pt = p[1] & 0x7f;
    out->marker = (p[1] & 0x80) != 0;
    out->seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
    out->rtp_ts = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
    out->payload.assign(p + off, p + end);
    return true;
}

// Same buffering as cmd_reader::feed, for records made of a header and one RTP packet. The header
// is 28 bytes, or 36 when it carries the 8-byte extension.
void media_reader::feed(const uint8_t *data, size_t len)
{
    constexpr size_t SHORT = 28, LONG = 36, RTP_MAX = 65536;
    if (bad_)
        return;
    buf_.insert(buf_.end(), data, data + len);
    size_t off = 0;
    while (buf_.size() - off >= SHORT) {
        const uint8_t *p = buf_.data() + off;
        uint32_t ext = get32(p + 16);
        if (ext != 0 && ext != 8) {
            bad_ = true;
            return;
        }
        size_t hdr = ext ? LONG : SHORT;
        // The loop condition guarantees the short header only, so the long one needs its own check
        // before its last bytes are read.
        if (buf_.size() - off < hdr)
            break;
        // The RTP length is the last word of the header: offset 24 in the short form, 32 in the
        // long one.
        uint32_t rtp_len = get32(p + hdr - 4);
        if (rtp_len > RTP_MAX) {
            bad_ = true;
            return;
        }
        if (buf_.size() - off < hdr + rtp_len)
            break;
        media_packet_t pkt;
        pkt.request_id = get32(p);
        pkt.timestamp_ms = get64(p + 8);
        pkt.has_ext = ext != 0;
        if (pkt.has_ext) {
            pkt.kind = get16(p + 24);
            for (int i = 0; i < 3; i++)
                pkt.values[i] = get16(p + 26 + 2 * i);
        }
        if (!rtp_parse(p + hdr, rtp_len, &pkt)) {
            bad_ = true;
            return;
        }
        off += hdr + rtp_len;
        fn_(pkt);
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(off));
}

// Writes one unit in Annex B form, a four-byte start code and then the data. Empty units are
// skipped so that no start code stands alone.
void video_depack::nal(const uint8_t *p, size_t len)
{
    static const uint8_t START[4] = {0, 0, 0, 1};
    if (len == 0)
        return;
    out_.insert(out_.end(), START, START + 4);
    out_.insert(out_.end(), p, p + len);
}

// Turns RTP payloads back into NAL units: single units are copied, aggregation packets split and
// fragments collected in fu_ until their end bit. Markers and gaps are counted before the payload
// is examined.
void video_depack::add(const media_packet_t &pkt)
{
    packets_++;
    // The cast makes the sequence wrap, so 0 after 65535 is no gap. A repeated or reordered packet
    // does count as one.
    bool gap = have_seq_ && static_cast<uint16_t>(last_seq_ + 1) != pkt.seq;
    if (gap) {
        seq_gaps_++;
        // A unit with a missing piece is abandoned. With in_fu_ cleared, its remaining fragments
        // are ignored until one with the start bit arrives.
        if (in_fu_) {
            in_fu_ = false;
            dropped_++;
        }
    }
    have_seq_ = true;
    last_seq_ = pkt.seq;
    if (pkt.marker)
        frames_++;
    const uint8_t *p = pkt.payload.data();
    size_t len = pkt.payload.size();
    if (pkt.pt == PT_H265) {
        if (len < 2)
            return;
        int type = (p[0] >> 1) & 0x3f;
        if (type == 48) {  // aggregation packet: 16-bit sizes
            for (size_t off = 2; off + 2 <= len;) {
                size_t n = static_cast<size_t>(p[off]) << 8 | p[off + 1];
                if (off + 2 + n > len)
                    return;
                nal(p + off + 2, n);
                off += 2 + n;
            }
        } else if (type == 49) {  // fragmentation unit
            if (len < 3)
                return;
            uint8_t fu = p[2];
            if (fu & 0x80) {
                // Rebuilds the two-byte H.265 NAL header, with the real type taken from the
                // fragment header: 0x62 with 0x93 holds type 19 and gives 0x26. The start bit also
                // discards anything left in fu_.
                fu_.assign({static_cast<uint8_t>((p[0] & 0x81) | (fu & 0x3f) << 1), p[1]});
                in_fu_ = true;
            } else if (!in_fu_) {
                return;
            }
            // Runs for the first fragment as well, since the header rebuilt above holds none of
            // its payload.
            fu_.insert(fu_.end(), p + 3, p + len);
            if (fu & 0x40) {
                nal(fu_.data(), fu_.size());
                in_fu_ = false;
            }
        } else {
            nal(p, len);
        }
        return;
    }
    if (len < 1)
        return;
    int type = p[0] & 0x1f;
    if (type == 24) {  // STAP-A
        for (size_t off = 1; off + 2 <= len;) {
            size_t n = static_cast<size_t>(p[off]) << 8 | p[off + 1];
            if (off + 2 + n > len)
                return;
            nal(p + off + 2, n);
            off += 2 + n;
        }
    } else if (type == 28) {  // FU-A
        if (len < 2)
            return;
        uint8_t fu = p[1];
        if (fu & 0x80) {
            // The H.264 header takes its top three bits from the packet and its type from the
            // fragment header: 0x7c with 0x85 gives 0x65.
            fu_.assign({static_cast<uint8_t>((p[0] & 0xe0) | (fu & 0x1f))});
            in_fu_ = true;
        } else if (!in_fu_) {
            return;
        }
        fu_.insert(fu_.end(), p + 2, p + len);
        if (fu & 0x40) {
            nal(fu_.data(), fu_.size());
            in_fu_ = false;
        }
    } else if (type >= 1 && type <= 23) {
        // Single units are copied whole; the remaining H.264 types are ignored.
        nal(p, len);
    }
}

// ---- download channel -----------------------------------------------------------------------------

void dl_reader::feed(const uint8_t *data, size_t len)
{
    // Same buffering and sticky bad_ as the other readers, with the size limit checked before the
    // block is awaited.
    if (bad_)
        return;
    buf_.insert(buf_.end(), data, data + len);
    size_t off = 0;
    while (buf_.size() - off >= DL_HDR_LEN) {
        const uint8_t *p = buf_.data() + off;
        dl_block_t b;
        b.type = get32(p);
        b.size = get32(p + 4);
        b.value0 = get64(p + 8);
        b.value1 = get64(p + 16);
        b.req_id = get32(p + 24);
        if (b.size > limit_) {
            bad_ = true;
            return;
        }
        if (buf_.size() - off < DL_HDR_LEN + b.size)
            break;
        off += DL_HDR_LEN + b.size;
        // The data pointer leads into buf_, so it is valid during the call and the callback must
        // copy what it keeps.
        fn_(b, p + DL_HDR_LEN, b.size);
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(off));
}

bool dl_file::add(const dl_block_t &b, const uint8_t *data, size_t len)
{
    constexpr uint64_t FILE_MAX = 1ull << 31;
    // value1 is the size of the whole file. The first accepted size fixes the buffers, and a later
    // block that states another size is refused.
    if (b.value1 > FILE_MAX || (size_set_ && b.value1 != data_.size()))
        return false;
    if (!size_set_) {
        data_.assign(static_cast<size_t>(b.value1), 0);
        have_.assign(data_.size(), false);
        size_set_ = true;
    }
    // value0 is the block's offset. It is checked first so that the subtraction cannot wrap: with
    // 1000 bytes in all, a 200-byte block at 900 is refused because 100 remain.
    if (b.value0 > data_.size() || len > data_.size() - b.value0)
        return false;
    for (size_t i = 0; i < len; i++) {
        size_t at = static_cast<size_t>(b.value0) + i;
        // have_ lets each byte count once in filled_, so a repeated or overlapping block
        // overwrites data without inflating the total.
        if (!have_[at]) {
            have_[at] = true;
            filled_++;
        }
        data_[at] = data[i];
    }
    return true;
}

}  // namespace phone
