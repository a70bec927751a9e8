/* First-fit pool with an 8-byte header per block; neighbouring free blocks are merged. */
#include "lv_mem.h"

#include <cstdlib>
#include <cstring>

/* Under AddressSanitizer the payloads of free blocks are poisoned, so a use after
 * lv_mem_free is reported like one after free(). */
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t kAlign = 8;

struct BlockHeader {
    // Either 0 or 1; lv_mem_test takes a larger value as a damaged header.
    uint32_t used;
    uint32_t d_size; /* payload bytes */
};
static_assert(sizeof(BlockHeader) == kAlign, "header keeps payloads aligned");

struct Pool {
    // Blocks lie back to back from offset 0, so the first payload starts at offset 8 and payloads
    // are aligned to 8 bytes, not 16.
    alignas(16) uint8_t work[LV_MEM_SIZE];
    uint32_t max_used = 0;
    bool ready = false;
};

Pool pool;
/* Returned for zero-size requests, as the library always has. */
uint32_t zero_mem = 0xa1b2c3d4;

BlockHeader *first() { return reinterpret_cast<BlockHeader *>(pool.work); }

// Blocks hold no links: the next header is found from d_size alone. One wrong d_size therefore
// misleads every walk from that block on. Null marks the end of the pool.
BlockHeader *next(BlockHeader *b)
{
    uint8_t *n = reinterpret_cast<uint8_t *>(b) + sizeof(BlockHeader) + b->d_size;
    if (n >= pool.work + LV_MEM_SIZE)
        return nullptr;
    return reinterpret_cast<BlockHeader *>(n);
}

uint8_t *payload(BlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + sizeof(BlockHeader); }

// Swallows the whole run of free blocks behind b, headers included: 16 bytes followed by a free 24
// become 16 + 8 + 24 = 48. It looks forward only, so a free block in front of b stays separate
// until a walk reaches that one.
void merge_following(BlockHeader *b)
{
    BlockHeader *n = next(b);
    bool merged = false;
    while (n && !n->used) {
        b->d_size += sizeof(BlockHeader) + n->d_size;
        n = next(b);
        merged = true;
    }
    // The swallowed headers were readable and are now part of a free payload, so the whole payload
    // is poisoned again.
    if (merged && !b->used)
        POOL_POISON(payload(b), b->d_size);
}

uint32_t used_bytes()
{
    uint32_t used = 0;
    for (BlockHeader *b = first(); b; b = next(b))
        if (b->used)
            used += b->d_size + sizeof(BlockHeader);
    return used;
}

// The lower bound skips the first header, because no payload can start before it.
bool in_pool(const void *p)
{
    auto *u = static_cast<const uint8_t *>(p);
    return u >= pool.work + sizeof(BlockHeader) && u < pool.work + LV_MEM_SIZE;
}

} // namespace

void _lv_mem_init(void)
{
    // An earlier use of the pool may have left regions poisoned. After this call the pool is one
    // free block, and pointers handed out before are no longer valid.
    POOL_UNPOISON(pool.work, LV_MEM_SIZE);
    BlockHeader *b = first();
    b->used = 0;
    b->d_size = LV_MEM_SIZE - sizeof(BlockHeader);
    POOL_POISON(payload(b), b->d_size);
    pool.max_used = 0;
    pool.ready = true;
}

void _lv_mem_deinit(void)
{
    // Only the flag is cleared; the next non-zero lv_mem_alloc sets the pool up again from
    // scratch.
    pool.ready = false;
}

void *lv_mem_alloc(size_t size)
{
    if (size == 0)
        return &zero_mem;
    if (!pool.ready)
        _lv_mem_init();
    // Checked before rounding, so that neither the addition nor the cast to 32 bits can overflow.
    if (size > LV_MEM_SIZE)
        return nullptr;
    // Rounds up to a multiple of 8, which keeps the next header aligned: 13 becomes 16.
    uint32_t need = (uint32_t)((size + kAlign - 1) & ~(size_t)(kAlign - 1));
    for (BlockHeader *b = first(); b; b = next(b)) {
        if (b->used)
            continue;
        // lv_mem_free merges forward only, so free neighbours may still be separate here. Joining
        // them before the size test lets the request use their combined space.
        merge_following(b);
        if (b->d_size < need)
            continue;
        // Splits only if the rest can hold a header and 8 payload bytes. With need = 16, a block
        // of 32 splits into 16 and 8, while a block of 24 is handed out whole, so d_size can
        // exceed the request.
        if (b->d_size >= need + sizeof(BlockHeader) + kAlign) {
            auto *rest = reinterpret_cast<BlockHeader *>(reinterpret_cast<uint8_t *>(b) + sizeof(BlockHeader) + need);
            // The new header lies inside the poisoned payload of b and must be made accessible
            // before it is written.
            POOL_UNPOISON(rest, sizeof(BlockHeader));
            rest->used = 0;
            rest->d_size = b->d_size - need - sizeof(BlockHeader);
            b->d_size = need;
        }
        b->used = 1;
        POOL_UNPOISON(payload(b), b->d_size);
        // The peak is taken from a full walk and counts headers as well as payloads.
        uint32_t used = used_bytes();
        if (used > pool.max_used)
            pool.max_used = used;
        return reinterpret_cast<uint8_t *>(b) + sizeof(BlockHeader);
    }
    return nullptr;
}

void lv_mem_free(const void *data)
{
    // Pointers outside the pool are ignored. Inside it, data must be exactly what lv_mem_alloc
    // returned, because the header is read from the 8 bytes before it.
    if (data == nullptr || data == &zero_mem || !in_pool(data))
        return;
    auto *b = reinterpret_cast<BlockHeader *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(data)) -
                                              sizeof(BlockHeader));
    b->used = 0;
    POOL_POISON(payload(b), b->d_size);
    merge_following(b);
}

uint32_t _lv_mem_get_size(const void *data)
{
    if (data == nullptr || data == &zero_mem || !in_pool(data))
        return 0;
    auto *b = reinterpret_cast<const BlockHeader *>(static_cast<const uint8_t *>(data) - sizeof(BlockHeader));
    // This is the rounded block size, which may be larger than the size asked for.
    return b->d_size;
}

void *lv_mem_realloc(void *data_p, size_t new_size)
{
    uint32_t old = _lv_mem_get_size(data_p);
    // A block that is already large enough is kept as it is, also when shrinking; the surplus is
    // not returned to the pool.
    if (data_p != nullptr && data_p != &zero_mem && old >= new_size && new_size > 0)
        return data_p;
    void *n = lv_mem_alloc(new_size);
    // The old block is untouched on failure and still belongs to the caller.
    if (n == nullptr)
        return nullptr;
    if (data_p != nullptr && old > 0 && n != &zero_mem)
        std::memcpy(n, data_p, old < new_size ? old : new_size);
    // Reached with new_size 0 as well: the old block is freed and the address of zero_mem is
    // returned.
    lv_mem_free(data_p);
    return n;
}

void lv_mem_defrag(void)
{
    for (BlockHeader *b = first(); b; b = next(b))
        if (!b->used)
            merge_following(b);
}

lv_res_t lv_mem_test(void)
{
    uint32_t total = 0;
    for (BlockHeader *b = first(); b; b = next(b)) {
        // Headers must tile the pool exactly, so a bad flag, an oversized block or a wrong sum
        // means damage.
        if (b->used > 1 || b->d_size > LV_MEM_SIZE)
            return LV_RES_INV;
        total += b->d_size + sizeof(BlockHeader);
    }
    return total == LV_MEM_SIZE ? LV_RES_OK : LV_RES_INV;
}

void lv_mem_monitor(lv_mem_monitor_t *mon)
{
    std::memset(mon, 0, sizeof(*mon));
    // Merging first makes the counts and the biggest block describe what an allocation could
    // really get; it also means that monitoring changes the block layout.
    lv_mem_defrag();
    for (BlockHeader *b = first(); b; b = next(b)) {
        if (b->used) {
            mon->used_cnt++;
        } else {
            mon->free_cnt++;
            mon->free_size += b->d_size;
            if (b->d_size > mon->free_biggest_size)
                mon->free_biggest_size = b->d_size;
        }
    }
    mon->total_size = LV_MEM_SIZE;
    mon->max_used = pool.max_used;
    mon->used_pct = (uint8_t)(100 - (100U * mon->free_size) / mon->total_size);
    // A full pool skips the division and keeps 0. If the biggest block has 30 of 40 free bytes,
    // fragmentation is 25.
    if (mon->free_size > 0)
        mon->frag_pct = (uint8_t)(100 - (100ULL * mon->free_biggest_size) / mon->free_size);
}

/* Scratch buffers of the draw code come from the C heap so a full-width row never
 * competes with objects for pool space. */
void *_lv_mem_buf_get(uint32_t size) { return std::malloc(size ? size : 1); }
void _lv_mem_buf_release(void *p) { std::free(p); }
// Buffers are not tracked, so each one has to go back through _lv_mem_buf_release.
void _lv_mem_buf_free_all(void) {}
void _lv_memcpy(void *dst, const void *src, size_t len) { std::memcpy(dst, src, len); }
void _lv_memset(void *dst, uint8_t v, size_t len) { std::memset(dst, v, len); }
void _lv_memset_00(void *dst, size_t len) { std::memset(dst, 0, len); }
void _lv_memset_ff(void *dst, size_t len) { std::memset(dst, 0xff, len); }
