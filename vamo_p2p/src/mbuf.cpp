/*
 * Manages packet buffers carved from a slab, and pools that combine a memory budget with a FIFO
 * queue. A buffer is one slab object, header first and data area behind it, whose data and len
 * describe a window that can grow or shrink at either end without moving bytes. Its pool field
 * names the pool whose budget it counts against, which may differ from the pool it is queued on.
 * Pool state is guarded by the pool's mutex, while the window functions take no lock and rely on
 * the caller owning the buffer.
 */
#include "vamo_p2p/mbuf.h"

#include <cstring>
#include <new>

namespace {

// Carves a buffer from the slab; the pool's lock is held by the caller.
mbuf_t *take_locked(mbuf_pool_t *pool, int size, int headroom, uint32_t flags)
{
    if (!pool->slab)
        return nullptr;
    void *obj = slab_alloc(pool->slab);
    if (!obj)
        return nullptr;
    auto *m = static_cast<mbuf_t *>(obj);
    p2p_q_init(&m->link);
    m->pool = pool;
    m->area = static_cast<uint8_t *>(obj) + sizeof(mbuf_t);
    m->data = m->area + headroom;
    m->len = size - headroom;
    m->size = MBUF_OBJ_SIZE;
    m->flags = flags;
    // The whole object is charged, whatever size was asked for. The flag stays on the buffer so
    // that release skips the matching subtraction.
    if (!(flags & MBUF_F_UNACCOUNTED))
        pool->used += MBUF_OBJ_SIZE;
    return m;
}

// The size includes the headroom, so size equal to headroom is valid and yields an empty window.
bool fits(int size, int headroom)
{
    return headroom >= 0 && size >= headroom && size <= MBUF_AREA_SIZE;
}

// Returns a buffer to its slab and its bytes to the budget; the pool's lock is held.
void release_locked(mbuf_t *m)
{
    mbuf_pool_t *pool = m->pool;
    if (!(m->flags & MBUF_F_UNACCOUNTED))
        pool->used -= MBUF_OBJ_SIZE;
    slab_free(m);
}

}  // namespace

mbuf_pool_t *mbuf_pool_create(int32_t limit, slab_t *slab)
{
    mbuf_pool_t *pool = new (std::nothrow) mbuf_pool_t();
    if (!pool)
        return nullptr;
    p2p_q_init(&pool->queue);
    pool->limit = limit;
    pool->slab = slab;
    return pool;
}

// Buffers taken from this pool and still held elsewhere must be freed first, because mbuf_free
// locks the pool they point to.
void mbuf_pool_destroy(mbuf_pool_t *pool)
{
    if (!pool)
        return;
    {
        std::lock_guard<std::mutex> g(pool->lock);
        pool->closed = 1;
        while (!p2p_q_empty(&pool->queue)) {
            mbuf_t *m = P2P_Q_DATA(pool->queue.next, mbuf_t, link);
            p2p_q_remove(&m->link);
            slab_free(m);
        }
        pool->slab = nullptr;
    }
    // The block above ends first so that the guard unlocks the mutex before the pool containing it
    // is deleted.
    delete pool;
}

mbuf_t *mbuf_alloc(mbuf_pool_t *pool, int size, int headroom)
{
    if (!fits(size, headroom))
        return nullptr;
    std::lock_guard<std::mutex> g(pool->lock);
    // The check precedes the charge, so the last buffer granted may push used past limit by less
    // than one object.
    if (pool->used >= pool->limit)
        return nullptr;
    return take_locked(pool, size, headroom, 0);
}

// Skips the budget check, so it can succeed when mbuf_alloc refuses; it still fails when the slab
// has nothing to give.
mbuf_t *mbuf_alloc_unaccounted(mbuf_pool_t *pool, int size, int headroom)
{
    if (!fits(size, headroom))
        return nullptr;
    std::lock_guard<std::mutex> g(pool->lock);
    return take_locked(pool, size, headroom, MBUF_F_UNACCOUNTED);
}

mbuf_t *mbuf_alloc_copy(mbuf_pool_t *pool, int size, int headroom, int reserve, const void *src,
                        int len)
{
    // The copy must fit what follows the headroom; a reserve outside 0 .. size - headroom would
    // leave a data window past the area or of negative length.
    if (!fits(size, headroom) || len < 0 || size - headroom < len || reserve < 0 ||
        reserve > size - headroom)
        return nullptr;
    mbuf_t *m = mbuf_alloc(pool, size, headroom);
    if (!m)
        return nullptr;
    // The window length follows from reserve, not from len: size 100, headroom 20 and reserve 30
    // give a 50-byte window, with the reserved 30 bytes left as tailroom.
    m->len = size - headroom - reserve;
    if (len > 0)
        memcpy(m->data, src, static_cast<size_t>(len));
    return m;
}

void mbuf_free(mbuf_t *m)
{
    if (!m)
        return;
    std::lock_guard<std::mutex> g(m->pool->lock);
    release_locked(m);
}

uint8_t *mbuf_prepend(mbuf_t *m, int n)
{
    if (n < 0 || mbuf_headroom(m) < n)
        return nullptr;
    m->data -= n;
    m->len += n;
    return m->data;
}

// Returns the start of the window, not of the added space; the new bytes begin at the old len and
// are not initialised.
uint8_t *mbuf_append(mbuf_t *m, int n)
{
    if (n < 0 || mbuf_tailroom(m) < n)
        return nullptr;
    m->len += n;
    return m->data;
}

// Bytes dropped from the front become headroom, so a later mbuf_prepend can expose them again.
uint8_t *mbuf_adj(mbuf_t *m, int n)
{
    if (n < 0 || m->len < n)
        return nullptr;
    m->data += n;
    m->len -= n;
    return m->data;
}

uint8_t *mbuf_trim(mbuf_t *m, int n)
{
    if (n < 0 || m->len < n)
        return nullptr;
    m->len -= n;
    return m->data;
}

// On success the queue holds the buffer; on -1 it was not linked and the caller must still free
// it. Queueing leaves the budget untouched, since that was charged at allocation.
int mbuf_pool_put(mbuf_pool_t *pool, mbuf_t *m)
{
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->closed)
        return -1;
    p2p_q_insert_tail(&pool->queue, &m->link);
    pool->in_bytes += static_cast<uint64_t>(m->len);
    return 0;
}

mbuf_t *mbuf_pool_get(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->closed || p2p_q_empty(&pool->queue))
        return nullptr;
    mbuf_t *m = P2P_Q_DATA(pool->queue.next, mbuf_t, link);
    p2p_q_remove(&m->link);
    pool->out_bytes += static_cast<uint64_t>(m->len);
    return m;
}

// Reads from at most one buffer per call. With 8 bytes queued and a capacity of 5, the first call
// returns 5 and keeps the last 3 at the head; the next returns 3 and frees the buffer. Closing
// takes precedence over queued data and gives -1.
int mbuf_pool_read(mbuf_pool_t *pool, void *dst, int capacity)
{
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->closed == 1)
        return -1;
    if (p2p_q_empty(&pool->queue) || capacity <= 0)
        return 0;
    mbuf_t *m = P2P_Q_DATA(pool->queue.next, mbuf_t, link);
    int n = m->len < capacity ? m->len : capacity;
    memcpy(dst, m->data, static_cast<size_t>(n));
    pool->out_bytes += static_cast<uint64_t>(n);
    if (n < m->len) {
        mbuf_adj(m, n);
    } else {
        // Unlink before releasing, because the link lives inside the object handed back to the
        // slab. The pool's own buffers cannot go through mbuf_free here, as it would lock the same
        // non-recursive mutex again.
        p2p_q_remove(&m->link);
        // A queued buffer may belong to another pool's budget; that pool takes its own lock.
        if (m->pool == pool) {
            release_locked(m);
        } else {
            mbuf_pool_t *owner = m->pool;
            std::lock_guard<std::mutex> g2(owner->lock);
            release_locked(m);
        }
    }
    return n;
}

void mbuf_pool_close(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    pool->closed = 1;
}

int mbuf_pool_is_closed(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    return pool->closed ? -1 : 0;
}

// A closed pool counts as drained even with buffers still queued, since get and read no longer
// deliver them.
int mbuf_pool_is_drained(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    return (pool->closed || p2p_q_empty(&pool->queue)) ? 1 : 0;
}

uint64_t mbuf_pool_in_bytes(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    return pool->in_bytes;
}

uint64_t mbuf_pool_out_bytes(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    return pool->out_bytes;
}

// Can be negative, as the last accounted allocation may overshoot the limit.
int32_t mbuf_pool_space(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    return pool->limit - pool->used;
}

// Measured against the fixed MBUF_OVERUSE_BASE, not the pool's own limit.
int32_t mbuf_pool_overuse(mbuf_pool_t *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    return pool->used > MBUF_OVERUSE_BASE ? pool->used - MBUF_OVERUSE_BASE : 0;
}
