// Fixed-size object slab: pages of slots, grown a page at a time, never shrunk before destroy.
#pragma once

#include <cstddef>
#include <mutex>

#include "vamo_p2p/p2p_queue.h"

struct slab_t {
    p2p_qlink pages;  // pages that still have a free slot
    std::mutex lock;
    size_t in_use;
    size_t created;
    size_t slot_size;
    size_t objs_per_page;
    size_t page_size;
    size_t obj_size;
};

constexpr size_t SLAB_OBJ_HEADER = 8;
constexpr size_t SLAB_PAGE_HEADER = 24;
constexpr size_t SLAB_PAGE_ALIGN = 4096;

slab_t *slab_create(size_t obj_size, size_t objs_per_page);
void slab_destroy(slab_t *slab);
void *slab_alloc(slab_t *slab);
void slab_free(void *obj);
