// RTP packers of the P2P media channels: one unit of media becomes one RTP packet (fixed
// 12-byte header, no CSRC, no extension) in a buffer the caller owns, and back. H.264 (single
// NAL unit and FU-A), H.265 (single NAL unit and fragmentation units), AAC (one AU header) and
// PCM / G.711; plus the Annex-B NAL unit finder and the 7-byte ADTS header. Nothing is sent
// and no clock is read: the caller passes the frame time.
//
// Each packer keeps a 16-bit sequence counter per client index, process-wide and never reset,
// so a client index keeps counting across sessions. The tables cover every client the module
// allows (IPC_P2P_MAX_CLIENTS_LIMIT). A counter is written only by the thread serving its client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_ipc_p2p.h"

constexpr int P2P_RTP_CLIENT_MAX = IPC_P2P_MAX_CLIENTS_LIMIT;
constexpr int P2P_RTP_HEADER_LEN = 12;
constexpr int P2P_RTP_FRAGMENT_LEN = 1250;      // payload bytes of a first or middle fragment
constexpr int P2P_RTP_VIDEO_PACKET_MAX = 1265;  // largest video packet a packer writes
constexpr int P2P_RTP_AAC_HEADER_LEN = 16;      // RTP header, AU-headers-length, one AU header
constexpr int P2P_RTP_AAC_FRAME_MAX = 1416;
constexpr int P2P_RTP_PCM_PAYLOAD_MAX = 1414;
constexpr uint32_t P2P_RTP_FRAME_MAX_DEFAULT = 307200;  // when the ring buffer knows no size

constexpr uint8_t P2P_RTP_PT_H264 = 96;
constexpr uint8_t P2P_RTP_PT_H265 = 95;
constexpr uint8_t P2P_RTP_PT_AAC = 97;
constexpr uint8_t P2P_RTP_PT_PCMU = 0;
constexpr uint8_t P2P_RTP_PT_PCMA = 8;
constexpr uint8_t P2P_RTP_PT_PCM = 99;
constexpr uint32_t P2P_RTP_SSRC_VIDEO = 10;
constexpr uint32_t P2P_RTP_SSRC_PCM = 11;

// Packet kinds of the video packers.
enum p2p_rtp_kind_e {
    P2P_RTP_SINGLE = 0,
    P2P_RTP_FU_FIRST = 1,
    P2P_RTP_FU_MIDDLE = 2,
    P2P_RTP_FU_LAST = 3,
};

// One Annex-B NAL unit. buf points at the NAL header byte inside the caller's frame; len counts
// from there (start code excluded). The H.264 fields are the header byte masked; the H.265
// packer reads its 2-byte header from buf.
struct vamo_ipc_nalu_t {
    int startcodeprefix_len;  // 3 or 4
    uint32_t len;
    uint32_t max_size;        // spare
    int forbidden_bit;        // header & 0x80
    int nal_reference_idc;    // header & 0x60
    int nal_unit_type;        // header & 0x1F
    uint8_t *buf;
    uint8_t *own_buf;         // what vamo_ipc_nalu_alloc allocated, freed by vamo_ipc_nalu_release
};

// The ADTS fixed and variable header, one field per word.
struct vamo_ipc_adts_header_t {
    uint32_t syncword;  // left 0
    uint32_t id;
    uint32_t layer;
    uint32_t protection_absent;
    uint32_t profile;
    uint32_t sf_index;
    uint32_t private_bit;
    uint32_t channel_configuration;
    uint32_t original;
    uint32_t home;
    uint32_t copyright_identification_bit;
    uint32_t copyright_identification_start;
    uint32_t aac_frame_length;  // 13 bits, header included
    uint32_t adts_buffer_fullness;
    uint32_t no_raw_data_blocks_in_frame;
};

constexpr int ADTS_HEADER_LEN = 7;

// Offset of the first start code (00 00 01 or 00 00 00 01) at or after data, or -1; *nal_len is
// the number of bytes from there (start code included) up to the next start code or the end.
int vamo_ipc_get_nal_offset(const uint8_t *data, int len, int *nal_len);
// Fills nalu from data at a start code of len bytes (start code included); 0 or -1.
int vamo_ipc_get_annexb_nalu(vamo_ipc_nalu_t *nalu, uint8_t *data, int len);

// Video packers: packet kind and payload offset as p2p_rtp_kind_e; buf holds at least
// P2P_RTP_VIDEO_PACKET_MAX bytes; time is the frame time (its low 32 bits are the RTP time).
// 0, or -1 on bad input (nothing written, no sequence number used).
int vamo_ipc_pack_h264_rtp_pack(const vamo_ipc_nalu_t *nalu, int offset, int kind, uint8_t *buf, int *out_len,
                                uint64_t time, int client);
int vamo_ipc_pack_h265_rtp_pack(const vamo_ipc_nalu_t *nalu, int offset, int kind, uint8_t *buf, int *out_len,
                                uint64_t time, int client);
// One NAL unit as the media channels send it: a single-NAL packet when it fits (H.264 up to
// 1250 bytes, H.265 up to 1252), else a first fragment, middle ones and a last one, which may
// carry no payload (there are always at least two). Each packet is written at buf (room for
// P2P_RTP_VIDEO_PACKET_MAX bytes) and handed to emit with its length before the next one is
// written. 0, the packer's -1, or emit's first non-zero result.
typedef int (*p2p_rtp_emit_cb)(void *ctx, int rtp_len);
int p2p_rtp_pack_nalu(bool h265, const vamo_ipc_nalu_t *nalu, uint64_t time, int client, uint8_t *buf,
                      p2p_rtp_emit_cb emit, void *ctx);

// A raw AAC frame (ADTS header removed) of at most P2P_RTP_AAC_FRAME_MAX bytes; buf holds
// len + 16 bytes. 0, or -2 on bad input (*out_len 0 then).
int vamo_ipc_pack_aac_rtp(const uint8_t *frame, int len, int *out_len, uint8_t *buf, int client);
// A PCM or G.711 payload of at most P2P_RTP_PCM_PAYLOAD_MAX bytes, wire audio codec (0x85
// mu-law, 0x86 A-law, other PCM); buf holds len + 12 bytes. 0, or -2 on bad input.
int vamo_ipc_pack_pcm_rtp(const uint8_t *payload, int len, int codec, int *out_len, uint8_t *buf, uint64_t time,
                          int client);

// ADTS: parse 7 bytes (0, -1 not ADTS, -2 bad pointers); log; build 7 bytes (0 or -2).
int vamo_ipc_parse_adts_header(const uint8_t *data, vamo_ipc_adts_header_t *hdr);
void vamo_ipc_show_adts_info(const vamo_ipc_adts_header_t *hdr);
int vamo_ipc_comb_adts_header(int profile, int sf_index, int channels, int frame_len, uint8_t *out);

// Unpackers. The AAC and PCM ones copy at most len - 12 bytes to out. The H.264 one appends
// Annex-B bytes at *out_len and never writes at or past out_cap.
int vamo_ipc_unpack_aac_rtp(const uint8_t *pkt, int len, uint8_t *out, int *au_size);
int vamo_ipc_unpack_pcm_rtp(const uint8_t *pkt, int len, uint8_t *out, int *payload_len);
int vamo_ipc_unpack_h264_rtp(const uint8_t *pkt, int len, uint8_t *out, int *out_len, int out_cap);

// A zeroed NAL record with a zeroed buffer of the ring buffer's largest frame, or NULL.
vamo_ipc_nalu_t *vamo_ipc_nalu_alloc(void);
void vamo_ipc_nalu_release(vamo_ipc_nalu_t *nalu);
