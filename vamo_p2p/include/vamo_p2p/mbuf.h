// Message buffers: one slab object each, with a data window that grows to the front (headroom)
// and shrinks at either end without copying; pools give them a byte budget and a FIFO queue.
#pragma once

#include <cstdint>
#include <mutex>

#include "vamo_p2p/p2p_queue.h"
#include "vamo_p2p/slab.h"

struct mbuf_pool_t;

struct mbuf_t {
    p2p_qlink link;
    mbuf_pool_t *pool;
    uint8_t *area;  // start of the buffer area
    uint8_t *data;  // start of valid data
    int32_t len;
    int32_t size;  // accounting unit
    uint32_t flags;
};

constexpr int MBUF_OBJ_SIZE = 1600;
constexpr int MBUF_AREA_SIZE = MBUF_OBJ_SIZE - static_cast<int>(sizeof(mbuf_t));
constexpr uint32_t MBUF_F_UNACCOUNTED = 1u << 0;
// Bytes in use beyond 200 counted buffers are reported as a channel's backlog.
constexpr int MBUF_OVERUSE_BASE = 320000;
static_assert(sizeof(mbuf_t) == 56, "message buffer header");

struct mbuf_pool_t {
    p2p_qlink queue;
    std::mutex lock;
    int32_t used;
    int32_t limit;
    slab_t *slab;
    int closed;
    uint64_t in_bytes;
    uint64_t out_bytes;
};

mbuf_pool_t *mbuf_pool_create(int32_t limit, slab_t *slab);
void mbuf_pool_destroy(mbuf_pool_t *pool);
mbuf_t *mbuf_alloc(mbuf_pool_t *pool, int size, int headroom);
mbuf_t *mbuf_alloc_unaccounted(mbuf_pool_t *pool, int size, int headroom);
mbuf_t *mbuf_alloc_copy(mbuf_pool_t *pool, int size, int headroom, int reserve, const void *src,
                        int len);
void mbuf_free(mbuf_t *m);
uint8_t *mbuf_prepend(mbuf_t *m, int n);
uint8_t *mbuf_append(mbuf_t *m, int n);
uint8_t *mbuf_adj(mbuf_t *m, int n);
uint8_t *mbuf_trim(mbuf_t *m, int n);
inline int mbuf_headroom(const mbuf_t *m) { return static_cast<int>(m->data - m->area); }
inline int mbuf_tailroom(const mbuf_t *m)
{
    return MBUF_AREA_SIZE - mbuf_headroom(m) - m->len;
}
int mbuf_pool_put(mbuf_pool_t *pool, mbuf_t *m);
mbuf_t *mbuf_pool_get(mbuf_pool_t *pool);
int mbuf_pool_read(mbuf_pool_t *pool, void *dst, int capacity);
void mbuf_pool_close(mbuf_pool_t *pool);
int mbuf_pool_is_closed(mbuf_pool_t *pool);
int mbuf_pool_is_drained(mbuf_pool_t *pool);
uint64_t mbuf_pool_in_bytes(mbuf_pool_t *pool);
uint64_t mbuf_pool_out_bytes(mbuf_pool_t *pool);
int32_t mbuf_pool_space(mbuf_pool_t *pool);
int32_t mbuf_pool_overuse(mbuf_pool_t *pool);
