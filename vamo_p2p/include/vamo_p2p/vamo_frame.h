// Frame lists of packetized media (held for retransmission, sent through cursors) and simple
// packet queues. Packet blocks come from fixed-block memory pools.
#pragma once

#include <cstdint>
#include <mutex>

#include "vamo_p2p/p2p_queue.h"
#include "vamo_p2p/vamo_pool.h"

constexpr int RTP_HEADER_LEN = 12;
constexpr uint32_t RTP_PACKET_RETRANS_BUDGET = 3;
constexpr uint8_t RTP_PACKET_KIND_MEDIA = 3;

struct rtp_packet_t {
    p2p_qlink link;
    uint32_t block_size;
    uint32_t rtp_len;  // header + extension + payload
    uint32_t header_len;
    uint32_t ext_len;
    uint32_t payload_len;
    uint32_t marker;
    uint32_t retrans_budget;
    uint32_t min_resend_gap_ms;
    uint64_t last_send_ms;
    uint64_t rtp_ts;
    uint16_t seq;
    uint16_t kind;
    uint32_t sent;  // must be 0 for a lookup by sequence number to return the packet
    uint32_t protected_len;  // sent protected in place: the bytes a resend repeats; 0 before
    uint8_t rtp[RTP_HEADER_LEN];
    uint8_t payload[];
};

// What the application pushes: one access unit.
struct vamo_p2p_rtc_input_frame {
    const uint8_t *data;
    int len;
    uint64_t timestamp;  // microseconds
    uint64_t value;
    int type;
};

struct packetized_frame_t {
    p2p_qlink link;
    rtp_packet_t *cursor;
    int type;
    int length;
    uint64_t value;
    uint64_t pts_ms;
    p2p_qlink packets;
    uint32_t number;
    int32_t first_seq;  // -1 until the sender records it
    uint64_t write_ms;  // when the application pushed it
    uint64_t first_send_ms;  // when its first packet left, 0 before
    int packet_count;
};

struct frame_list_t {
    p2p_qlink frames;  // oldest first
    packetized_frame_t *cursor;
    std::mutex lock;
    vamo_p2p_memory_pool *packet_pool;
    vamo_p2p_memory_pool *frame_pool;
    int closed;
    uint64_t newest_pts_ms;
    uint32_t frame_counter;
    uint32_t wraps;
    uint32_t index_mask;
    rtp_packet_t **index;
    uint32_t pool_threshold;
};

constexpr size_t FRAME_POOL_BLOCK = 96;
constexpr uint32_t FRAME_INDEX_MAX = 4096;

frame_list_t *vamo_frame_list_create(int frame_count, int packet_count, int pool_threshold,
                                     int packet_block_size);
void vamo_frame_list_destroy(frame_list_t *list);
int vamo_frame_list_add(frame_list_t *list, packetized_frame_t *frame);
int vamo_frame_list_pop(frame_list_t *list, packetized_frame_t **out);
packetized_frame_t *vamo_frame_list_cursor(frame_list_t *list);
void vamo_frame_list_advance_cursor(frame_list_t *list);
packetized_frame_t *vamo_frame_list_first(frame_list_t *list);
void vamo_p2p_rtc_frame_list_check_limit(frame_list_t *list, uint64_t limit_ms);
int vamo_frame_list_index_packet(frame_list_t *list, uint16_t seq, rtp_packet_t *packet);
int vamo_frame_list_find_packet(frame_list_t *list, uint16_t seq, rtp_packet_t **out);
void vamo_frame_list_close(frame_list_t *list);
int vamo_frame_list_is_closed(frame_list_t *list);
int vamo_frame_list_dump(frame_list_t *list);

packetized_frame_t *vamo_packetize_frame(vamo_p2p_memory_pool *packet_pool,
                                         const vamo_p2p_rtc_input_frame *in);
void vamo_p2p_rtc_packetized_frame_destroy(frame_list_t *list, packetized_frame_t *frame);
rtp_packet_t *vamo_packetized_frame_first_packet(packetized_frame_t *frame);
rtp_packet_t *vamo_packetized_frame_last_packet(packetized_frame_t *frame);
rtp_packet_t *vamo_packetized_frame_cursor(packetized_frame_t *frame);
void vamo_packetized_frame_advance_cursor(packetized_frame_t *frame);

struct packet_queue_t {
    p2p_qlink blocks;
    std::mutex lock;
    int length;
    int capacity;
    int closed;
    vamo_p2p_memory_pool *pool;
};

// Blocks pushed must come from the queue's pool; each block's first bytes hold the list link.
packet_queue_t *vamo_packet_queue_create(int count, int block_size);
void vamo_packet_queue_destroy(packet_queue_t *q);
int vamo_packet_queue_push(packet_queue_t *q, void *block);
int vamo_packet_queue_pop(packet_queue_t *q, void **out);
void vamo_packet_queue_close(packet_queue_t *q);
int vamo_packet_queue_is_closed(packet_queue_t *q);
