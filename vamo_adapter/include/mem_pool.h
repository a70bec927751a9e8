// The cloud code's allocator: a pool of fixed-size blocks in front of the heap.
//
// Malloc takes the first listed partition whose blocks are large enough and has a free one;
// everything else (and everything before the pool exists) comes from the heap. Free finds the
// owner of a pointer by address: a pointer inside a partition's range never reaches the heap.
#pragma once

#include <cstddef>
#include <cstdint>

struct MEM_PARTITION_S {
    void *begin;          // first byte of the block area
    void *end;            // last byte of the block area
    void *pMemFreeList;   // first free block; a free block's first word holds the next one
    uint32_t memBlkSize;  // bytes per block
    uint32_t memNBlks;    // blocks in the area
    uint32_t memNFree;    // free blocks
};

struct MEM_PART_CFG_S {
    uint32_t blk_size;
    uint32_t blk_num;
};

constexpr int MEM_POOL_DEFAULT_ROWS = 4;
extern const MEM_PART_CFG_S mem_pool_default_cfg[MEM_POOL_DEFAULT_ROWS];

void *SysMalloc(size_t size);
void SysFree(void *p);

void *Malloc(int size);
void Free(void *p);

// Test seam: asked before every Malloc with its size; true makes that allocation fail as an
// exhausted heap would. None (the default) asks nothing.
using MEM_FAIL_HOOK = bool (*)(int size);
void mem_pool_set_fail_hook(MEM_FAIL_HOOK hook);

int mem_pool_create(const MEM_PART_CFG_S *cfg, int rows);
int mem_pool_init(const MEM_PART_CFG_S *cfg, int rows);
int mem_pool_init_default(void);
void *mem_pool_alloc(int size, int *status);
int mem_pool_free(void *p);
int mem_part_create(uint32_t count, uint32_t blk_size, MEM_PARTITION_S **out);
void *mem_part_take(MEM_PARTITION_S *part, int *status);
int mem_part_put(MEM_PARTITION_S *part, void *blk);
int mem_part_put_locked(MEM_PARTITION_S *part, void *blk);
int mem_part_delete(MEM_PARTITION_S *part);
void mem_pool_release(void);
void mem_pool_dump(void);
