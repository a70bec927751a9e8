// Fixed-block memory pool: count blocks of one size in one allocation, each behind a node header
// with two guard words that are checked on every allocation and free.
#pragma once

#include <cstddef>

struct vamo_p2p_memory_pool;

vamo_p2p_memory_pool *vamo_p2p_memory_pool_create(size_t count, size_t block_size);
void *vamo_p2p_memory_pool_allocate(vamo_p2p_memory_pool *pool);
void vamo_p2p_memory_pool_free(void *block);
void vamo_p2p_memory_pool_destroy(vamo_p2p_memory_pool *pool);
size_t vamo_p2p_memory_pool_free_count(vamo_p2p_memory_pool *pool);
size_t vamo_p2p_memory_pool_block_size(const void *block);
