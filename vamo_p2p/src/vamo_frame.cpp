/*
 * Turns encoded H.264 frames into lists of RTP packets and queues those frames, with an index that
 * finds a packet by its sequence number. A frame list owns its frames, two memory pools and the
 * index, and it drops its oldest frames when they span too much time or the packet pool runs low.
 * The list and each frame also carry a cursor that moves forward without removing anything. A
 * separate packet queue hands over pool blocks in first-in, first-out order. Once closed, both
 * queues refuse adding and popping, but their contents stay until they are destroyed. Packets are
 * pool blocks, so frames must be destroyed before the pools.
 */
#include "vamo_p2p/vamo_frame.h"

#include <cstdlib>
#include <new>

#include "vamo_p2p/p2p_alloc.h"
#include "vamo_p2p/vamo_h264_packetizer.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

packetized_frame_t *frame_of(p2p_qlink *l) { return P2P_Q_DATA(l, packetized_frame_t, link); }
rtp_packet_t *packet_of(p2p_qlink *l) { return P2P_Q_DATA(l, rtp_packet_t, link); }

// Rounds the packet count up to a power of two, so that entries - 1 works as a bit mask: 100
// packets give 128 entries and mask 127. A count below 2 or above FRAME_INDEX_MAX gives a single
// entry, which all sequence numbers then share.
uint32_t index_entries(int packet_count)
{
    if (packet_count < 2 || packet_count > static_cast<int>(FRAME_INDEX_MAX))
        return 1;
    uint32_t n = 2;
    while (n < static_cast<uint32_t>(packet_count))
        n <<= 1;
    return n;
}

// The caller holds list->lock. When the removed frame was the cursor, the cursor moves to the new
// first frame; both callers remove from the head, so that is the frame that followed.
void unlink_frame_locked(frame_list_t *list, packetized_frame_t *f)
{
    p2p_q_remove(&f->link);
    if (list->cursor == f)
        list->cursor = p2p_q_empty(&list->frames) ? nullptr : frame_of(list->frames.next);
}

}  // namespace

frame_list_t *vamo_frame_list_create(int frame_count, int packet_count, int pool_threshold,
                                     int packet_block_size)
{
    frame_list_t *list = new (std::nothrow) frame_list_t();
    if (!list) {
        P2P_LOGE("frame list: create list failed (malloc)\n");
        return nullptr;
    }
    p2p_q_init(&list->frames);
    list->pool_threshold = pool_threshold > 0 ? static_cast<uint32_t>(pool_threshold) : 0;
    uint32_t entries = index_entries(packet_count);
    list->index_mask = entries - 1;
    list->packet_pool = vamo_p2p_memory_pool_create(packet_count > 0 ? static_cast<size_t>(packet_count) : 0,
                                                    static_cast<size_t>(packet_block_size));
    list->frame_pool = vamo_p2p_memory_pool_create(frame_count > 0 ? static_cast<size_t>(frame_count) : 0,
                                                   FRAME_POOL_BLOCK);
    // Zeroed entries matter, because a null slot means that no packet is indexed there.
    list->index = static_cast<rtp_packet_t **>(calloc(entries, sizeof(rtp_packet_t *)));
    if (!list->packet_pool || !list->frame_pool || !list->index) {
        vamo_p2p_memory_pool_destroy(list->packet_pool);
        vamo_p2p_memory_pool_destroy(list->frame_pool);
        free(list->index);
        delete list;
        return nullptr;
    }
    return list;
}

void vamo_frame_list_destroy(frame_list_t *list)
{
    if (!list)
        return;
    while (!p2p_q_empty(&list->frames)) {
        packetized_frame_t *f = frame_of(list->frames.next);
        p2p_q_remove(&f->link);
        // Destroying a frame clears its index slots and returns its packets to the pool, so the
        // index and the pools are released after this loop.
        vamo_p2p_rtc_packetized_frame_destroy(list, f);
    }
    vamo_p2p_memory_pool_destroy(list->packet_pool);
    vamo_p2p_memory_pool_destroy(list->frame_pool);
    free(list->index);
    delete list;
}

// On success the list owns the frame; on -1 it stays with the caller.
int vamo_frame_list_add(frame_list_t *list, packetized_frame_t *frame)
{
    if (!list || !frame)
        return -1;
    std::lock_guard<std::mutex> g(list->lock);
    if (list->closed) {
        P2P_LOGE("frame list closed\n");
        return -1;
    }
    p2p_q_insert_tail(&list->frames, &frame->link);
    // The counter is raised before use, and wraps counts how often it has run over to 0.
    if (++list->frame_counter == 0)
        list->wraps++;
    frame->number = list->frame_counter;
    list->newest_pts_ms = frame->pts_ms;
    P2P_LOGT("frame %d: %d ms, %d bytes, %d packets\n", static_cast<int>(frame->number),
             static_cast<int>(frame->pts_ms), frame->length, frame->packet_count);
    // A null cursor means that the reader has passed the last frame or the list was empty, so the
    // new frame is the next one to handle.
    if (!list->cursor)
        list->cursor = frame;
    return 0;
}

// An empty list is no error: it returns 0 with a null *out, and -1 means closed. The popped frame
// belongs to the caller, while its packets stay in the index until the frame is destroyed with
// this list.
int vamo_frame_list_pop(frame_list_t *list, packetized_frame_t **out)
{
    *out = nullptr;
    std::lock_guard<std::mutex> g(list->lock);
    if (list->closed) {
        P2P_LOGE("frame list closed\n");
        return -1;
    }
    if (!p2p_q_empty(&list->frames)) {
        packetized_frame_t *f = frame_of(list->frames.next);
        // The cursor never points at a frame that left the list.
        unlink_frame_locked(list, f);
        *out = f;
    }
    return 0;
}

packetized_frame_t *vamo_frame_list_cursor(frame_list_t *list)
{
    std::lock_guard<std::mutex> g(list->lock);
    return list->cursor;
}

void vamo_frame_list_advance_cursor(frame_list_t *list)
{
    std::lock_guard<std::mutex> g(list->lock);
    if (!list->cursor)
        return;
    p2p_qlink *next = list->cursor->link.next;
    // The list is a ring through its head, so reaching the head means there is no next frame. The
    // cursor then stays null until vamo_frame_list_add sets it.
    list->cursor = next == &list->frames ? nullptr : frame_of(next);
}

packetized_frame_t *vamo_frame_list_first(frame_list_t *list)
{
    std::lock_guard<std::mutex> g(list->lock);
    return p2p_q_empty(&list->frames) ? nullptr : frame_of(list->frames.next);
}

// Drops frames from the oldest on until the rest span less than limit_ms and the pool has at least
// pool_threshold free blocks. With a limit of 500 and a newest time of 1000, a frame at 400 goes
// and one at 600 stays if the pool has room. A pool that stays low can empty the whole list.
void vamo_p2p_rtc_frame_list_check_limit(frame_list_t *list, uint64_t limit_ms)
{
    std::lock_guard<std::mutex> g(list->lock);
    while (!p2p_q_empty(&list->frames)) {
        packetized_frame_t *f = frame_of(list->frames.next);
        // The subtraction is unsigned, so a frame later than the newest time gives a huge span and
        // is dropped.
        uint64_t span = list->newest_pts_ms - f->pts_ms;
        if (span < limit_ms && vamo_p2p_memory_pool_free_count(list->packet_pool) >= list->pool_threshold)
            break;
        unlink_frame_locked(list, f);
        vamo_p2p_rtc_packetized_frame_destroy(list, f);
    }
}

int vamo_frame_list_index_packet(frame_list_t *list, uint16_t seq, rtp_packet_t *packet)
{
    if (!list || !packet)
        return -1;
    // A newer packet replaces the older one in its slot: with mask 127, sequence numbers 172 and
    // 300 both use slot 44.
    list->index[seq & list->index_mask] = packet;
    return 0;
}

int vamo_frame_list_find_packet(frame_list_t *list, uint16_t seq, rtp_packet_t **out)
{
    rtp_packet_t *p = list->index[seq & list->index_mask];
    // The full sequence number is compared because the slot may hold another packet that shares
    // the low bits.
    if (!p || p->seq != seq || p->sent != 0)
        return -1;
    *out = p;
    return 0;
}

void vamo_frame_list_close(frame_list_t *list)
{
    std::lock_guard<std::mutex> g(list->lock);
    list->closed = 1;
    P2P_LOGI("frame list set close flag\n");
}

// Returns -1 when closed and 0 when open, so the result is not a plain true or false.
int vamo_frame_list_is_closed(frame_list_t *list)
{
    std::lock_guard<std::mutex> g(list->lock);
    return list->closed ? -1 : 0;
}

int vamo_frame_list_dump(frame_list_t *list)
{
    std::lock_guard<std::mutex> g(list->lock);
    P2P_LOGD("dump frame list:\n");
    for (p2p_qlink *l = list->frames.next; l != &list->frames; l = l->next) {
        packetized_frame_t *f = frame_of(l);
        P2P_LOGD("packetized frame %d, %d, %d, %llu, %d, %d\n", static_cast<int>(f->number), f->type,
                 f->length, static_cast<unsigned long long>(f->pts_ms), f->first_seq, f->packet_count);
        for (p2p_qlink *pl = f->packets.next; pl != &f->packets; pl = pl->next) {
            rtp_packet_t *p = packet_of(pl);
            P2P_LOGD("pkt: %p: %d, %d, %d = %d + %d + %d\n", static_cast<void *>(p), static_cast<int>(p->marker),
                     static_cast<int>(p->block_size), static_cast<int>(p->rtp_len), static_cast<int>(p->header_len),
                     static_cast<int>(p->ext_len), static_cast<int>(p->payload_len));
            vamo_p2p_misc_log_hex("rtp header:", p->rtp, RTP_HEADER_LEN);
        }
    }
    return 0;
}

packetized_frame_t *vamo_packetize_frame(vamo_p2p_memory_pool *packet_pool, const vamo_p2p_rtc_input_frame *in)
{
    auto *f = static_cast<packetized_frame_t *>(p2p_zalloc(sizeof(packetized_frame_t)));
    if (!f)
        return nullptr;
    p2p_q_init(&f->link);
    p2p_q_init(&f->packets);
    int n = vamo_h264_packetize(packet_pool, in->data, in->len, &f->packets);
    if (n < 0) {
        P2P_LOGE("packetize frame failed: h264 packetize failed\n");
        // The packets made before the failure are already linked to f and go back to the pool with
        // it. The list is null because none of them has been indexed yet.
        vamo_p2p_rtc_packetized_frame_destroy(nullptr, f);
        return nullptr;
    }
    f->type = in->type;
    f->length = in->len;
    f->value = in->value;
    // Converts microseconds to milliseconds and drops the rest: 1234567 becomes 1234.
    f->pts_ms = in->timestamp / 1000;
    f->first_seq = -1;
    f->packet_count = n;
    f->cursor = vamo_packetized_frame_first_packet(f);
    // In RTP for H.264 the marker bit shows the last packet of an access unit.
    if (rtp_packet_t *last = vamo_packetized_frame_last_packet(f))
        last->marker = 1;
    P2P_LOGT("packetized frame: pts %llu, len %d, type %d, total_packet_number %d\n",
             static_cast<unsigned long long>(f->pts_ms), f->length, f->type, f->packet_count);
    return f;
}

void vamo_p2p_rtc_packetized_frame_destroy(frame_list_t *list, packetized_frame_t *frame)
{
    if (!frame)
        return;
    while (!p2p_q_empty(&frame->packets)) {
        rtp_packet_t *p = packet_of(frame->packets.next);
        P2P_ASSERT(p != nullptr, "packet != ((void *)0)");
        // Clears the slot only if it still holds this packet, since a later one with the same low
        // bits may have taken it over.
        if (list && list->index[p->seq & list->index_mask] == p)
            list->index[p->seq & list->index_mask] = nullptr;
        p2p_q_remove(&p->link);
        vamo_p2p_memory_pool_free(p);
    }
    free(frame);
}

rtp_packet_t *vamo_packetized_frame_first_packet(packetized_frame_t *frame)
{
    return p2p_q_empty(&frame->packets) ? nullptr : packet_of(frame->packets.next);
}

rtp_packet_t *vamo_packetized_frame_last_packet(packetized_frame_t *frame)
{
    return p2p_q_empty(&frame->packets) ? nullptr : packet_of(frame->packets.prev);
}

rtp_packet_t *vamo_packetized_frame_cursor(packetized_frame_t *frame) { return frame->cursor; }

void vamo_packetized_frame_advance_cursor(packetized_frame_t *frame)
{
    if (!frame->cursor)
        return;
    p2p_qlink *next = frame->cursor->link.next;
    frame->cursor = next == &frame->packets ? nullptr : packet_of(next);
}

packet_queue_t *vamo_packet_queue_create(int count, int block_size)
{
    // A queued block stores its list link in its own first bytes, so a block must be at least that
    // large.
    if (count < 0 || block_size < static_cast<int>(sizeof(p2p_qlink)))
        return nullptr;
    packet_queue_t *q = new (std::nothrow) packet_queue_t();
    if (!q)
        return nullptr;
    p2p_q_init(&q->blocks);
    q->capacity = count;
    q->pool = vamo_p2p_memory_pool_create(static_cast<size_t>(count), static_cast<size_t>(block_size));
    if (!q->pool) {
        delete q;
        return nullptr;
    }
    return q;
}

void vamo_packet_queue_destroy(packet_queue_t *q)
{
    if (!q)
        return;
    while (!p2p_q_empty(&q->blocks)) {
        p2p_qlink *l = q->blocks.next;
        p2p_q_remove(l);
        // Queued blocks go back to a pool here, so whatever is pushed must be a pool block.
        vamo_p2p_memory_pool_free(l);
    }
    vamo_p2p_memory_pool_destroy(q->pool);
    delete q;
}

int vamo_packet_queue_push(packet_queue_t *q, void *block)
{
    std::lock_guard<std::mutex> g(q->lock);
    if (q->closed) {
        P2P_LOGE("frame list closed\n");
        return -1;
    }
    // The link overwrites the start of the block, so the user of the block must keep that space
    // free of data.
    p2p_q_insert_tail(&q->blocks, static_cast<p2p_qlink *>(block));
    q->length++;
    return 0;
}

// Works like vamo_frame_list_pop: an empty queue gives 0 with a null *out, a closed one gives -1.
int vamo_packet_queue_pop(packet_queue_t *q, void **out)
{
    *out = nullptr;
    std::lock_guard<std::mutex> g(q->lock);
    if (q->closed) {
        P2P_LOGE("frame list closed\n");
        return -1;
    }
    if (!p2p_q_empty(&q->blocks)) {
        p2p_qlink *l = q->blocks.next;
        p2p_q_remove(l);
        q->length--;
        *out = l;
    }
    return 0;
}

void vamo_packet_queue_close(packet_queue_t *q)
{
    std::lock_guard<std::mutex> g(q->lock);
    q->closed = 1;
    P2P_LOGI("frame list set close flag\n");
}

int vamo_packet_queue_is_closed(packet_queue_t *q)
{
    std::lock_guard<std::mutex> g(q->lock);
    return q->closed ? -1 : 0;
}
