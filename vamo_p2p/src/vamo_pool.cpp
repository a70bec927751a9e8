/*
 * A fixed-size block allocator that makes one heap allocation up front and hands out equal blocks
 * from it. Each block follows a header that names its pool, so freeing needs only the block
 * pointer. Headers move between a free and a used list under the pool's mutex, and guard words in
 * them are checked on both allocate and free.
 */
#include "vamo_p2p/vamo_pool.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "vamo_p2p/p2p_queue.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

constexpr uint32_t k_prefix_guard = 0x12345678;
constexpr uint32_t k_suffix_guard = 0x87654321;

// The suffix must stay the last member without padding after it, so that a write just before the
// block damages the guard.
struct pool_node {
    p2p_qlink link;
    size_t block_size;
    vamo_p2p_memory_pool *pool;
    uint32_t prefix;
    uint32_t suffix;  // the caller's block starts right after this word
};
static_assert(sizeof(pool_node) % 8 == 0, "blocks stay 8-byte aligned");

}  // namespace

struct vamo_p2p_memory_pool {
    size_t block_size;
    size_t total;
    size_t free_blocks;
    p2p_qlink free_list;
    p2p_qlink used_list;
    std::mutex lock;
    uint8_t *nodes;  // total nodes of node header + block size, in the same allocation
};

namespace {

// The block is rounded up to a multiple of 8: a size of 20 takes 24 bytes after the header, which
// keeps the next header aligned.
size_t node_stride(size_t block_size) { return sizeof(pool_node) + (block_size + 7) / 8 * 8; }

pool_node *node_of(void *block)
{
    return reinterpret_cast<pool_node *>(static_cast<uint8_t *>(block) - sizeof(pool_node));
}

void check_guards(const pool_node *n)
{
    P2P_ASSERT(n->prefix == k_prefix_guard, "node->prefix == 0x12345678");
    P2P_ASSERT(n->suffix == k_suffix_guard, "node->suffix == 0x87654321");
}

}  // namespace

vamo_p2p_memory_pool *vamo_p2p_memory_pool_create(size_t count, size_t block_size)
{
    size_t stride = node_stride(block_size);
    size_t head = (sizeof(vamo_p2p_memory_pool) + 7) / 8 * 8;
    void *mem = malloc(head + stride * count);
    if (!mem)
        return nullptr;
    // The pool object sits at the start of the allocation, so destroy runs its destructor by hand
    // and then frees that same pointer.
    auto *pool = new (mem) vamo_p2p_memory_pool();
    pool->block_size = block_size;
    pool->total = count;
    pool->free_blocks = count;
    p2p_q_init(&pool->free_list);
    p2p_q_init(&pool->used_list);
    pool->nodes = static_cast<uint8_t *>(mem) + head;
    for (size_t i = 0; i < count; i++) {
        auto *n = reinterpret_cast<pool_node *>(pool->nodes + i * stride);
        n->block_size = block_size;
        n->pool = pool;
        n->prefix = k_prefix_guard;
        n->suffix = k_suffix_guard;
        p2p_q_insert_tail(&pool->free_list, &n->link);
    }
    return pool;
}

// Returns null once every block is out; the pool does not grow. Contents are not cleared, so a
// reused block still holds old data.
void *vamo_p2p_memory_pool_allocate(vamo_p2p_memory_pool *pool)
{
    if (!pool)
        return nullptr;
    std::lock_guard<std::mutex> g(pool->lock);
    if (p2p_q_empty(&pool->free_list))
        return nullptr;
    pool_node *n = P2P_Q_DATA(pool->free_list.next, pool_node, link);
    P2P_ASSERT(n != nullptr, "node != ((void *)0)");
    check_guards(n);
    p2p_q_remove(&n->link);
    p2p_q_insert_tail(&pool->used_list, &n->link);
    pool->free_blocks--;
    return reinterpret_cast<uint8_t *>(n) + sizeof(pool_node);
}

void vamo_p2p_memory_pool_free(void *block)
{
    if (!block)
        return;
    pool_node *n = node_of(block);
    // The guards are checked before the header's pool pointer is followed. That pointer is set
    // once at creation, so reading it needs no lock.
    check_guards(n);
    vamo_p2p_memory_pool *pool = n->pool;
    std::lock_guard<std::mutex> g(pool->lock);
    p2p_q_remove(&n->link);
    // Freed blocks join the tail while allocation takes the head, so the block that has been free
    // longest is reused first.
    p2p_q_insert_tail(&pool->free_list, &n->link);
    pool->free_blocks++;
}

// All blocks must have been returned and no other thread may still use the pool, as the blocks
// share its memory.
void vamo_p2p_memory_pool_destroy(vamo_p2p_memory_pool *pool)
{
    if (!pool)
        return;
    P2P_ASSERT(p2p_q_empty(&pool->used_list),
               "((const QUEUE *) (&pool->used_list) == (const QUEUE *) (*(QUEUE **) &((*(&pool->used_list))[0])))");
    pool->~vamo_p2p_memory_pool();
    free(pool);
}

size_t vamo_p2p_memory_pool_free_count(vamo_p2p_memory_pool *pool)
{
    if (!pool)
        return 0;
    std::lock_guard<std::mutex> g(pool->lock);
    return pool->free_blocks;
}

// Gives the size requested at creation, not the rounded one: 20 stays 20. The block must not be
// null, since the header is read directly.
size_t vamo_p2p_memory_pool_block_size(const void *block)
{
    return node_of(const_cast<void *>(block))->block_size;
}
