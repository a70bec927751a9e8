// H.264 packetizer (RFC 6184): an Annex B access unit becomes RTP payloads, each NAL unit as a
// single-NAL STAP-A or, above 1190 bytes of body, as FU-A fragments of 1190 bytes.
#pragma once

#include <cstdint>

#include "vamo_p2p/p2p_queue.h"
#include "vamo_p2p/vamo_pool.h"

constexpr int H264_FRAGMENT_MAX = 1190;
constexpr uint8_t H264_NAL_STAP_A = 24;
constexpr uint8_t H264_NAL_FU_A = 28;
constexpr uint8_t H264_FU_START = 0x80;
constexpr uint8_t H264_FU_END = 0x40;

// Packets are appended to packets (a list of rtp_packet_t links). Return packets made or -1.
int vamo_h264_packetize(vamo_p2p_memory_pool *pool, const uint8_t *au, int len, p2p_qlink *packets);
// Finds the NAL unit starting at or after pos: body (after the header byte), its end and the
// header byte. Returns 0 or -1.
int vamo_h264_find_nal(const uint8_t *pos, const uint8_t *end, const uint8_t **body,
                       const uint8_t **nal_end, uint8_t *header);
int vamo_h264_packetize_nal(vamo_p2p_memory_pool *pool, const uint8_t *body, int len, uint8_t header,
                            p2p_qlink *packets);
