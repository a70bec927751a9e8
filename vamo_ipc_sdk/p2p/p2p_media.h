// The media extension header in front of every RTP packet on the video and audio channels:
// which request the packet answers, the frame's millisecond time, for key frames and audio the
// stream parameters, and the length of the RTP packet behind it. Little-endian, 28 bytes, or
// 36 with the 8-byte extension. Pure: building and reading bytes, nothing sent.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int P2P_MEDIA_EXT_SHORT_LEN = 28;
constexpr int P2P_MEDIA_EXT_LONG_LEN = 36;
constexpr uint32_t P2P_MEDIA_EXT_DATA_LEN = 8;
constexpr uint16_t P2P_MEDIA_EXT_KIND_VIDEO = 1;
constexpr uint16_t P2P_MEDIA_EXT_KIND_AUDIO = 2;

// The long form on the wire (the short form ends with rtp_len at offset 24).
#pragma pack(push, 1)
struct p2p_media_ext_header_t {
    uint32_t request_id;
    uint32_t reserved0;
    uint64_t timestamp_ms;
    uint32_t ext_len;  // 0 or 8
    uint32_t reserved1;
    uint16_t kind;       // 1 video, 2 audio
    uint16_t values[3];  // video: width, height, fps; audio: rate, channels, data-bits wire codes
    uint32_t rtp_len;
};
#pragma pack(pop)
static_assert(sizeof(p2p_media_ext_header_t) == P2P_MEDIA_EXT_LONG_LEN);
static_assert(offsetof(p2p_media_ext_header_t, timestamp_ms) == 8);
static_assert(offsetof(p2p_media_ext_header_t, ext_len) == 16);
static_assert(offsetof(p2p_media_ext_header_t, kind) == 24);
static_assert(offsetof(p2p_media_ext_header_t, rtp_len) == 32);

// What one header says; has_ext chooses the long form.
struct p2p_media_ext_info_t {
    uint32_t request_id;
    uint64_t timestamp_ms;
    bool has_ext;
    uint16_t kind;
    uint16_t values[3];
    uint32_t rtp_len;
};

namespace p2p_media_detail {
inline void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t *p)
{
    return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
}  // namespace p2p_media_detail

// Video packets carry the extension on key frames only; audio packets always.
inline p2p_media_ext_info_t p2p_media_ext_video(uint32_t request_id, uint64_t timestamp_ms, bool key_frame,
                                                uint16_t width, uint16_t height, uint16_t fps)
{
    return {request_id, timestamp_ms, key_frame, P2P_MEDIA_EXT_KIND_VIDEO, {width, height, fps}, 0};
}
inline p2p_media_ext_info_t p2p_media_ext_audio(uint32_t request_id, uint64_t timestamp_ms, uint16_t rate_code,
                                                uint16_t channels_code, uint16_t bits_code)
{
    return {request_id, timestamp_ms, true, P2P_MEDIA_EXT_KIND_AUDIO, {rate_code, channels_code, bits_code}, 0};
}

// Writes the header (out holds P2P_MEDIA_EXT_LONG_LEN bytes); returns its length, 28 or 36.
inline int p2p_media_ext_pack(const p2p_media_ext_info_t *in, uint8_t *out)
{
    using namespace p2p_media_detail;
    put32(out, in->request_id);
    put32(out + 4, 0);
    put32(out + 8, static_cast<uint32_t>(in->timestamp_ms));
    put32(out + 12, static_cast<uint32_t>(in->timestamp_ms >> 32));
    put32(out + 16, in->has_ext ? P2P_MEDIA_EXT_DATA_LEN : 0);
    put32(out + 20, 0);
    int len = P2P_MEDIA_EXT_SHORT_LEN;
    if (in->has_ext) {
        put16(out + 24, in->kind);
        for (int i = 0; i < 3; i++)
            put16(out + 26 + 2 * i, in->values[i]);
        len = P2P_MEDIA_EXT_LONG_LEN;
    }
    put32(out + len - 4, in->rtp_len);
    return len;
}

// Sets the RTP length word of a header already written (its last word).
inline void p2p_media_ext_set_rtp_len(uint8_t *hdr, int hdr_len, uint32_t rtp_len)
{
    p2p_media_detail::put32(hdr + hdr_len - 4, rtp_len);
}

// Reads a header from len bytes: its length (28 or 36), or -1 when the bytes are too few, the
// extension length is neither 0 nor 8, or the RTP length runs past the data.
inline int p2p_media_ext_parse(const uint8_t *data, size_t len, p2p_media_ext_info_t *out)
{
    using namespace p2p_media_detail;
    if (!data || !out || len < static_cast<size_t>(P2P_MEDIA_EXT_SHORT_LEN))
        return -1;
    uint32_t ext_len = get32(data + 16);
    if (ext_len != 0 && ext_len != P2P_MEDIA_EXT_DATA_LEN)
        return -1;
    int hdr_len = ext_len ? P2P_MEDIA_EXT_LONG_LEN : P2P_MEDIA_EXT_SHORT_LEN;
    if (len < static_cast<size_t>(hdr_len))
        return -1;
    p2p_media_ext_info_t r{};
    r.request_id = get32(data);
    r.timestamp_ms = get32(data + 8) | static_cast<uint64_t>(get32(data + 12)) << 32;
    r.has_ext = ext_len != 0;
    if (r.has_ext) {
        r.kind = get16(data + 24);
        for (int i = 0; i < 3; i++)
            r.values[i] = get16(data + 26 + 2 * i);
    }
    r.rtp_len = get32(data + hdr_len - 4);
    if (r.rtp_len > len - static_cast<size_t>(hdr_len))
        return -1;
    *out = r;
    return hdr_len;
}
