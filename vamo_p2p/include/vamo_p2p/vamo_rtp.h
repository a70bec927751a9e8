// RTP (RFC 3550) and RTCP coding with generic NACK (RFC 4585): header writing for the senders,
// and readers that check every length, the CSRC list, the header extension and the padding
// against the datagram before any byte behind them is used. No I/O, no clock.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t RTP_VERSION = 2;
constexpr size_t RTP_FIXED_HEADER_LEN = 12;
constexpr size_t RTCP_HEADER_LEN = 4;
constexpr uint8_t RTCP_SR = 200;
constexpr uint8_t RTCP_RR = 201;
constexpr uint8_t RTCP_SDES = 202;
constexpr uint8_t RTCP_BYE = 203;
constexpr uint8_t RTCP_APP = 204;
constexpr uint8_t RTCP_RTPFB = 205;
constexpr uint8_t RTCP_PSFB = 206;
constexpr uint8_t RTCP_FMT_GENERIC_NACK = 1;
constexpr size_t RTCP_FB_HEADER_LEN = 12;   // common header, sender SSRC, media SSRC
constexpr size_t RTCP_REPORT_BLOCK_LEN = 24;
constexpr size_t RTCP_SENDER_INFO_LEN = 20;
constexpr int RTCP_NACK_MAX_SEQS = 17 * 64;  // what one 2048-byte datagram can name

// A checked RTP packet: the payload lies at data + header_len, payload_len bytes, after which
// padding_len bytes of padding end the packet.
struct vamo_p2p_rtp_header_t {
    uint8_t padding;
    uint8_t extension;
    uint8_t csrc_count;
    uint8_t marker;
    uint8_t payload_type;
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
    uint16_t ext_profile;
    size_t ext_len;      // bytes of extension data after its 4-byte header
    size_t header_len;   // fixed header, CSRCs and extension
    size_t payload_len;
    size_t padding_len;
};

// 0, or -1 when the packet is not version 2, is shorter than its fixed header, CSRC list or
// extension say, or carries a padding count of 0 or larger than what follows the header.
int vamo_p2p_rtp_parse(const uint8_t *data, size_t len, vamo_p2p_rtp_header_t *out);

// Writes a 12-byte header (no CSRC, no extension, no padding); returns 12, or -1 when cap is short.
int vamo_p2p_rtp_write_header(uint8_t *buf, size_t cap, uint8_t payload_type, int marker, uint16_t seq,
                              uint32_t timestamp, uint32_t ssrc);

// One RTP sender: its payload type, SSRC and next sequence number.
struct vamo_p2p_rtp_session {
    uint8_t payload_type;
    uint32_t ssrc;
    uint16_t next_seq;
};

void vamo_p2p_rtp_session_init(vamo_p2p_rtp_session *rs, uint8_t payload_type, uint32_t ssrc, uint16_t first_seq);
// Writes the header of the next packet into buf (12 bytes) and returns its sequence number, or
// -1 when cap is short (no number is used up then).
int vamo_p2p_rtp_session_write(vamo_p2p_rtp_session *rs, uint8_t *buf, size_t cap, int marker, uint64_t timestamp);

// 1 when the datagram looks like RTCP: version 2, packet type 192, 195 or 200..207, 4 bytes or more.
int vamo_p2p_rtcp_is_rtcp(const uint8_t *data, size_t len);

struct vamo_p2p_rtcp_header_t {
    uint8_t padding;
    uint8_t count;         // report count, or feedback message type
    uint8_t packet_type;
    size_t packet_len;     // whole packet: (length field + 1) * 4
    size_t body_len;       // after the 4-byte header, padding removed
};

// Reads the packet at the start of a compound datagram: 0, or -1 when fewer than 4 bytes remain,
// the version is not 2, the length field runs past the datagram, or the padding is invalid.
int vamo_p2p_rtcp_parse_header(const uint8_t *data, size_t len, vamo_p2p_rtcp_header_t *out);

// A generic NACK (one packet of a compound, header included): the sender and media SSRCs and the
// lost sequence numbers, each once, in the order the packet names them. Returns how many went to
// seqs (at most max), or -1 when the packet is not a well-formed generic NACK.
int vamo_p2p_rtcp_parse_nack(const uint8_t *pkt, size_t len, uint32_t *sender_ssrc, uint32_t *media_ssrc,
                             uint16_t *seqs, int max);
