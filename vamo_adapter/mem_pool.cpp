// Memory pool: partitions of fixed-size blocks in front of the heap.
#include "mem_pool.h"

#include <atomic>
#include <cstdlib>

#include "uni_error.h"
#include "uni_list.h"
#include "uni_log.h"
#include "uni_thread.h"

// Serves small requests from chains of fixed-size blocks and passes the rest to the heap.
// mem_pool_create makes a manager with a lock, then mem_part_create appends one partition per
// table row; Malloc and Free search that list under the lock. The search follows table order, so
// rows have to rise in block size to give the tightest fit. This default table takes 16*64 + 32*32
// + 64*32 + 256*8 = 6144 bytes of blocks. Records and block areas come straight from SysMalloc,
// not from the pool.
const MEM_PART_CFG_S mem_pool_default_cfg[MEM_POOL_DEFAULT_ROWS] = {
    {16, 64},
    {32, 32},
    {64, 32},
    {256, 8},
};

namespace {

// A free block keeps the link to the next one in its own first word, so it must be at least as
// wide as a pointer.
constexpr uint32_t MEM_PART_MIN_BLK_SIZE = sizeof(void *) > 4 ? sizeof(void *) : 4;
constexpr uint32_t MEM_PART_MIN_BLKS = 2;

// A listed partition: its list node, then the partition.
struct mem_part_node_t {
    UNI_LIST_HEAD node;
    MEM_PARTITION_S part;
};

struct mem_pool_mgr_t {
    uint32_t part_cnt;
    UNI_LIST_HEAD parts;  // search order of Malloc
    MUTEX_HDL_T lock;
};

// Read by every Malloc without the lock: the manager is made before other threads exist.
std::atomic<mem_pool_mgr_t *> g_pool{nullptr};
std::atomic<MEM_FAIL_HOOK> g_fail_hook{nullptr};

mem_part_node_t *node_of(UNI_LIST_HEAD *n)
{
    return UNI_LIST_ENTRY(n, mem_part_node_t, node);
}

// end is the last byte, hence the inclusive test: 64 blocks of 16 bytes end at begin + 1023. An
// address in the middle of a block matches too.
bool part_holds(const MEM_PARTITION_S *p, const void *ptr)
{
    auto a = reinterpret_cast<uintptr_t>(ptr);
    return a >= reinterpret_cast<uintptr_t>(p->begin) && a <= reinterpret_cast<uintptr_t>(p->end);
}

// The caller has checked that the free list isn't empty. The block comes back uncleared, with the
// old link still in its first word.
void *part_pop(MEM_PARTITION_S *p)
{
    void *blk = p->pMemFreeList;
    p->pMemFreeList = *static_cast<void **>(blk);
    p->memNFree--;
    return blk;
}

// The block freed last is handed out first. blk must be the start of a block, because the link is
// written there.
void part_push(MEM_PARTITION_S *p, void *blk)
{
    *static_cast<void **>(blk) = p->pMemFreeList;
    p->pMemFreeList = blk;
    p->memNFree++;
}

// Caller holds the pool lock.
void *pool_take_locked(mem_pool_mgr_t *mgr, uint32_t size)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &mgr->parts)
    {
        MEM_PARTITION_S *p = &node_of(pos)->part;
        // An exhausted partition is passed over for a later one: 20 bytes skip the 16-byte blocks
        // and take one of 32, or of 64 when those are gone.
        if (p->memBlkSize >= size && p->pMemFreeList && p->memNFree > 0)
            return part_pop(p);
    }
    return nullptr;
}

// Caller holds the pool lock. The partition whose range holds ptr, or none.
MEM_PARTITION_S *pool_owner_locked(mem_pool_mgr_t *mgr, const void *ptr)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &mgr->parts)
    {
        MEM_PARTITION_S *p = &node_of(pos)->part;
        if (part_holds(p, ptr))
            return p;
    }
    return nullptr;
}

// Links the blocks in address order. With 4 blocks of 16 bytes, offsets 0, 16 and 32 point to 16,
// 32 and 48, the last holds null, and end is area + 63.
void part_chain(MEM_PARTITION_S *p, uint8_t *area, uint32_t count, uint32_t size)
{
    for (uint32_t i = 0; i < count; i++)
        *reinterpret_cast<void **>(area + size_t(i) * size) = i + 1 < count ? area + size_t(i + 1) * size : nullptr;
    p->begin = area;
    p->end = area + size_t(count) * size - 1;
    p->pMemFreeList = area;
    p->memBlkSize = size;
    p->memNBlks = count;
    p->memNFree = count;
}

}  // namespace

void *SysMalloc(size_t size)
{
    return malloc(size);
}

void SysFree(void *p)
{
    free(p);
}

void mem_pool_set_fail_hook(MEM_FAIL_HOOK hook)
{
    g_fail_hook.store(hook);
}

void *Malloc(int size)
{
    MEM_FAIL_HOOK hook = g_fail_hook.load();
    // A negative size would become a huge unsigned one further down, so it is refused first; -1 is
    // logged as 0xffffffff.
    if (size < 0 || (hook && hook(size))) {
        PR_ERR("SysMalloc failed size:0x%x", unsigned(size));
        return nullptr;
    }
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    if (mgr && mgr->lock) {
        void *blk;
        {
            // The lock ends with this scope, so neither the heap call nor the error message below
            // runs under it.
            UniLockGuard g(mgr->lock);
            blk = pool_take_locked(mgr, uint32_t(size));
        }
        if (blk)
            return blk;
    }
    void *p = SysMalloc(size_t(size));
    if (!p)
        PR_ERR("SysMalloc failed size:0x%x", unsigned(size));
    return p;
}

void Free(void *p)
{
    if (!p)
        return;
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    if (mgr && mgr->lock) {
        UniLockGuard g(mgr->lock);
        MEM_PARTITION_S *part = pool_owner_locked(mgr, p);
        if (part) {
            // A block released twice into a partition with none missing is ignored: a pointer
            // inside a partition never reaches the heap.
            if (part->memNFree < part->memNBlks)
                part_push(part, p);
            return;
        }
    }
    SysFree(p);
}

// With out, the record goes to the caller and is not listed: Malloc and Free don't see it, and
// mem_part_take and mem_part_put serve it. Without out, it joins the pool's list, which needs the
// manager to exist.
int mem_part_create(uint32_t count, uint32_t blk_size, MEM_PARTITION_S **out)
{
    if (blk_size < MEM_PART_MIN_BLK_SIZE || count < MEM_PART_MIN_BLKS)
        return OPRT_INVALID_PARM;
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    if (!out && !mgr)
        return OPRT_INVALID_PARM;
    // Where size_t has 32 bits the product can wrap: 65536 blocks of 65536 bytes give 0, and 0 /
    // 65536 is not 65536, so the call is refused.
    if (size_t(count) * blk_size / blk_size != count)
        return OPRT_INVALID_PARM;

    mem_part_node_t *node = nullptr;
    MEM_PARTITION_S *part;
    if (out) {
        part = static_cast<MEM_PARTITION_S *>(SysMalloc(sizeof(MEM_PARTITION_S)));
    } else {
        node = static_cast<mem_part_node_t *>(SysMalloc(sizeof(mem_part_node_t)));
        part = node ? &node->part : nullptr;
    }
    if (!part)
        return OPRT_MALLOC_FAILED;
    auto *area = static_cast<uint8_t *>(SysMalloc(size_t(count) * blk_size));
    if (!area) {
        // A listed partition sits inside its node, so the address to free is the node's.
        SysFree(node ? static_cast<void *>(node) : static_cast<void *>(part));
        return OPRT_MALLOC_FAILED;
    }
    part_chain(part, area, count, blk_size);
    if (out) {
        *out = part;
        return OPRT_OK;
    }
    UniLockGuard g(mgr->lock);
    uni_list_add_tail(&node->node, &mgr->parts);
    mgr->part_cnt++;
    return OPRT_OK;
}

// A further call keeps the manager and appends its rows behind the existing partitions. When a row
// fails, the whole pool is released, earlier partitions included.
int mem_pool_create(const MEM_PART_CFG_S *cfg, int rows)
{
    if (rows < 0 || (!cfg && rows > 0))
        return OPRT_INVALID_PARM;
    if (!g_pool.load()) {
        auto *mgr = static_cast<mem_pool_mgr_t *>(SysMalloc(sizeof(mem_pool_mgr_t)));
        if (!mgr)
            return OPRT_MALLOC_FAILED;
        mgr->part_cnt = 0;
        uni_list_init(&mgr->parts);
        mgr->lock = nullptr;
        if (CreateMutexAndInit(&mgr->lock) != OPRT_OK) {
            SysFree(mgr);
            return OPRT_MEM_POOL_LOCK;
        }
        // Stored only when list and lock are ready; the release store pairs with the acquire
        // loads, so a reader that sees the pointer sees a complete manager.
        g_pool.store(mgr, std::memory_order_release);
    }
    for (int i = 0; i < rows; i++) {
        int ret = mem_part_create(cfg[i].blk_num, cfg[i].blk_size, nullptr);
        if (ret != OPRT_OK) {
            mem_pool_release();
            return ret;
        }
    }
    return OPRT_OK;
}

int mem_pool_init(const MEM_PART_CFG_S *cfg, int rows)
{
    return mem_pool_create(cfg, rows);
}

int mem_pool_init_default(void)
{
    return mem_pool_create(mem_pool_default_cfg, MEM_POOL_DEFAULT_ROWS);
}

// Unlike Malloc it doesn't fall back to the heap: with no fitting free block it returns null and
// OPRT_MEM_PART_NOT_FOUND. status may be null.
void *mem_pool_alloc(int size, int *status)
{
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    int ret = OPRT_OK;
    void *blk = nullptr;
    if (!mgr || !mgr->lock || size < 0) {
        ret = OPRT_INVALID_PARM;
    } else {
        UniLockGuard g(mgr->lock);
        blk = pool_take_locked(mgr, uint32_t(size));
        if (!blk)
            ret = OPRT_MEM_PART_NOT_FOUND;
    }
    if (status)
        *status = ret;
    return blk;
}

// Stricter than Free: a foreign address or a surplus release is reported as a status, not sent to
// the heap or ignored.
int mem_pool_free(void *p)
{
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    if (!mgr || !mgr->lock || !p)
        return OPRT_INVALID_PARM;
    UniLockGuard g(mgr->lock);
    MEM_PARTITION_S *part = pool_owner_locked(mgr, p);
    if (!part)
        return OPRT_MEM_PART_NOT_FOUND;
    if (part->memNFree >= part->memNBlks)
        return OPRT_MEM_PART_FULL;
    part_push(part, p);
    return OPRT_OK;
}

void *mem_part_take(MEM_PARTITION_S *part, int *status)
{
    int ret = OPRT_OK;
    void *blk = nullptr;
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    if (!part) {
        ret = OPRT_INVALID_PARM;
    } else {
        // Unlisted partitions share the pool's lock; before the manager exists the guard gets null
        // and locks nothing.
        UniLockGuard g(mgr ? mgr->lock : nullptr);
        if (!part->pMemFreeList || part->memNFree == 0)
            ret = OPRT_MEM_PART_EMPTY;
        else
            blk = part_pop(part);
    }
    if (status)
        *status = ret;
    return blk;
}

// Takes no lock itself; mem_part_put_locked is the same call under the pool lock.
int mem_part_put(MEM_PARTITION_S *part, void *blk)
{
    if (!part || !blk || !part_holds(part, blk))
        return OPRT_INVALID_PARM;
    if (part->memNFree >= part->memNBlks)
        return OPRT_MEM_PART_FULL;
    part_push(part, blk);
    return OPRT_OK;
}

int mem_part_put_locked(MEM_PARTITION_S *part, void *blk)
{
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    UniLockGuard g(mgr ? mgr->lock : nullptr);
    return mem_part_put(part, blk);
}

int mem_part_delete(MEM_PARTITION_S *part)
{
    if (!part)
        return OPRT_INVALID_PARM;
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    if (mgr) {
        UniLockGuard g(mgr->lock);
        UNI_LIST_HEAD *pos, *n;
        UNI_LIST_FOR_EACH_SAFE(pos, n, &mgr->parts)
        {
            mem_part_node_t *node = node_of(pos);
            // The address tells a listed partition, which is freed through its node, from one
            // handed out by mem_part_create, whose record is an allocation of its own and is freed
            // below.
            if (&node->part == part) {
                uni_list_del(&node->node);
                mgr->part_cnt--;
                SysFree(part->begin);
                SysFree(node);
                return OPRT_OK;
            }
        }
    }
    SysFree(part->begin);
    SysFree(part);
    return OPRT_OK;
}

// Clearing g_pool first sends later Malloc calls to the heap. Blocks still handed out die with
// their area and Free would no longer recognise them, so their users must have finished before
// this call.
void mem_pool_release(void)
{
    mem_pool_mgr_t *mgr = g_pool.exchange(nullptr);
    if (!mgr)
        return;
    {
        UniLockGuard g(mgr->lock);
        UNI_LIST_HEAD *pos, *n;
        UNI_LIST_FOR_EACH_SAFE(pos, n, &mgr->parts)
        {
            mem_part_node_t *node = node_of(pos);
            uni_list_del(&node->node);
            SysFree(node->part.begin);
            SysFree(node);
        }
        mgr->part_cnt = 0;
    }
    // The guard's scope has ended by now: the mutex must be unlocked before it is destroyed.
    DestroyMutex(mgr->lock);
    SysFree(mgr);
}

// Prints while holding the pool lock, so the order is pool lock, then log lock. An output function
// that allocated here would ask for the pool lock again.
void mem_pool_dump(void)
{
    mem_pool_mgr_t *mgr = g_pool.load(std::memory_order_acquire);
    if (!mgr)
        return;
    UniLockGuard g(mgr->lock);
    int i = 0;
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &mgr->parts)
    {
        const MEM_PARTITION_S *p = &node_of(pos)->part;
        uni_log_print_raw("mem partition index:%d\r\n", i++);
        uni_log_print_raw("begin:%p\r\n", p->begin);
        uni_log_print_raw("end:%p\r\n", p->end);
        uni_log_print_raw("pMemFreeList:%p\r\n", p->pMemFreeList);
        uni_log_print_raw("memBlkSize:%d\r\n", int(p->memBlkSize));
        uni_log_print_raw("memNBlks:%d\r\n", int(p->memNBlks));
        uni_log_print_raw("memNFree:%d\r\n", int(p->memNFree));
        uni_log_print_raw("***********************************\r\n");
    }
}
