// SoC platform services on the simulated board: platform start, memory, pools, time.
// The 2D engine is in ak_tde.cpp.
#include "ak/ak_platform.h"
#include "board/board.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// ---- platform start -----------------------------------------------------------------------------

int ak_sdk_init(const ak_sdk_param_t *)
{
    board_root();
    return 0;
}

// ---- memory -------------------------------------------------------------------------------------

void *ak_mem_dma_alloc_(int, size_t size, const char *, unsigned long long)
{
    if (size == 0)
        return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 163 & ~63 =
    // 128.
    size_t rounded = (size + 63) & ~size_t(63);
    void *p = std::aligned_alloc(64, rounded);
    if (!p)
        return nullptr;
    std::memset(p, 0, rounded);
    // Registered with the size asked for, not the rounded one. Handle 0 means failure, and the
    // block is then given back, so every block handed out has a physical address.
    if (board_handle_register(p, size) == 0) {
        std::free(p);
        return nullptr;
    }
    return p;
}

int ak_mem_dma_vaddr2paddr(const void *addr, uint32_t *paddr)
{
    uint32_t h = board_handle_of(addr);
    // Written on failure too: an address without a handle leaves 0 here.
    if (paddr)
        *paddr = h;
    return h ? 0 : -1;
}

void *ak_mem_dma_paddr2vaddr(uint32_t paddr)
{
    return board_handle_ptr(paddr);
}

void ak_mem_dma_free(void *addr)
{
    if (!addr)
        return;
    // Unregistered before the free: once freed, the same address could go to another thread, whose
    // new registration this call would then remove.
    board_handle_unregister(addr);
    std::free(addr);
}

void *ak_mem_alloc_(int, size_t size, const char *, unsigned long long)
{
    return size ? std::calloc(1, size) : nullptr;
}

void ak_mem_free(void *addr)
{
    std::free(addr);
}

namespace {

// One stretch of memory cut into count blocks, block i starting at i * block_size. A block is
// either in free_list or marked in in_use, and both change together under lock; the other fields
// stay fixed once the pool has a handle.
struct mem_pool_t {
    std::mutex lock;
    std::unique_ptr<uint8_t[]> mem;
    size_t block_size = 0;
    int count = 0;
    std::vector<uint8_t *> free_list;
    std::vector<bool> in_use;  // per block: a second free of one block is refused
};

// A handle is an index into pools. Entries are only ever appended, so handles stay valid, and
// growth of the vector moves the pointers but not the pools, which lets pool_get return one after
// dropping the lock.
struct pools_t {
    std::mutex lock;
    std::vector<std::unique_ptr<mem_pool_t>> pools;
};

pools_t &pools()
{
    static pools_t p;
    return p;
}

mem_pool_t *pool_get(int handle)
{
    auto &p = pools();
    std::lock_guard<std::mutex> g(p.lock);
    if (handle < 0 || size_t(handle) >= p.pools.size())
        return nullptr;
    return p.pools[size_t(handle)].get();
}

}  // namespace

int ak_mem_pool_init_(int *handle, int, int block_count, int block_size, const char *, unsigned long long)
{
    if (!handle || block_count <= 0 || block_size <= 0)
        return -1;
    auto pool = std::make_unique<mem_pool_t>();
    pool->block_size = size_t(block_size);
    pool->count = block_count;
    pool->mem.reset(new (std::nothrow) uint8_t[size_t(block_count) * size_t(block_size)]);
    if (!pool->mem)
        return -1;
    // Pushed last to first because blocks are taken from the back: a new pool hands out block 0,
    // then block 1.
    for (int i = block_count - 1; i >= 0; i--)
        pool->free_list.push_back(pool->mem.get() + size_t(i) * pool->block_size);
    pool->in_use.assign(size_t(block_count), false);
    auto &p = pools();
    std::lock_guard<std::mutex> g(p.lock);
    p.pools.push_back(std::move(pool));
    *handle = int(p.pools.size() - 1);
    return 0;
}

int ak_mem_pool_alloc(void **block, int handle)
{
    mem_pool_t *pool = pool_get(handle);
    if (!pool || !block)
        return AK_MEM_POOL_ERR_HANDLE;
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->free_list.empty())
        return AK_MEM_POOL_ERR_EMPTY;
    // The block freed last is handed out first, with its old contents.
    uint8_t *b = pool->free_list.back();
    pool->free_list.pop_back();
    pool->in_use[size_t(b - pool->mem.get()) / pool->block_size] = true;
    *block = b;
    return 0;
}

int ak_mem_pool_free(void *block, int handle)
{
    mem_pool_t *pool = pool_get(handle);
    if (!pool || !block)
        return AK_MEM_POOL_ERR_HANDLE;
    auto *b = static_cast<uint8_t *>(block);
    // Compared as integers, since the pointer may belong to other memory. With 4 blocks of 100
    // bytes, offsets 0, 100, 200 and 300 pass; 150 and 400 are refused. Testing at < start first
    // keeps the subtraction from wrapping.
    uintptr_t start = uintptr_t(pool->mem.get()), at = uintptr_t(b);
    size_t span = size_t(pool->count) * pool->block_size;
    if (at < start || at - start >= span || (at - start) % pool->block_size != 0)
        return AK_MEM_POOL_ERR_HANDLE;  // not a block of this pool
    size_t index = (at - start) / pool->block_size;
    std::lock_guard<std::mutex> g(pool->lock);
    if (!pool->in_use[index])
        return AK_MEM_POOL_ERR_HANDLE;  // already free: taking it twice would hand it out twice
    pool->in_use[index] = false;
    pool->free_list.push_back(b);
    return 0;
}

int ak_mem_pool_free_count(int handle)
{
    mem_pool_t *pool = pool_get(handle);
    if (!pool)
        return AK_MEM_POOL_ERR_HANDLE;
    std::lock_guard<std::mutex> g(pool->lock);
    return int(pool->free_list.size());
}

// ---- frame buffer, time -------------------------------------------------------------------------

void *osal_fb_mmap_viraddr(size_t length, int fb_fd)
{
    if (fb_fd < 0 || length > 2 * BOARD_FB_PAGE_BYTES)
        return nullptr;
    return board_fb_mem();
}

unsigned long long ak_get_os_timestamp(void)
{
    return board_mono_us();
}

void ak_sleep_ms(int ms)
{
    // A negative value must not reach the cast: -1 would become 4294967295 ms, about 49 days.
    if (ms > 0)
        board_sleep_ms(uint32_t(ms));
}
