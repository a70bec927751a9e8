#include "vamo_p2p/slab.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

struct slab_page;

// 8 bytes in front of every object: the free-list link while free, the owning page while in use.
// Both are kept in one word each on 64-bit hosts, so the slot header holds the page (the link
// lives in the object's own first bytes while it is free).
struct slot_header {
    slab_page *page;
};
static_assert(sizeof(slot_header) == SLAB_OBJ_HEADER);

struct slab_page {
    p2p_qlink link;
    void *free_head;  // first free object (its first word links to the next)
};
// The full page header: links, free head, count of allocations, number of objects, owning slab.
struct slab_page_full {
    slab_page base;
    uint32_t allocs;
    uint32_t objs;
    slab_t *slab;
};

constexpr size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

slab_page_full *page_of(void *obj)
{
    return reinterpret_cast<slab_page_full *>(
        reinterpret_cast<slot_header *>(static_cast<char *>(obj) - SLAB_OBJ_HEADER)->page);
}

void *&next_free(void *obj) { return *static_cast<void **>(obj); }

// The page header is larger than 24 bytes on a 64-bit host; slots begin after it.
constexpr size_t page_header_size() { return round_up(sizeof(slab_page_full), 8); }

slab_page_full *new_page(slab_t *s)
{
    void *mem = malloc(s->page_size);
    if (!mem)
        return nullptr;
    auto *page = static_cast<slab_page_full *>(mem);
    page->allocs = 0;
    page->objs = static_cast<uint32_t>(s->objs_per_page);
    page->slab = s;
    p2p_q_init(&page->base.link);
    char *slots = static_cast<char *>(mem) + page_header_size();
    // Chain from the last slot to the first: the last slot is the head, the first links to none.
    void *prev = nullptr;
    for (size_t i = 0; i < s->objs_per_page; i++) {
        char *slot = slots + i * s->slot_size;
        reinterpret_cast<slot_header *>(slot)->page = &page->base;
        void *obj = slot + SLAB_OBJ_HEADER;
        next_free(obj) = prev;
        prev = obj;
    }
    page->base.free_head = prev;
    return page;
}

}  // namespace

slab_t *slab_create(size_t obj_size, size_t objs_per_page)
{
    if (obj_size < sizeof(void *) || objs_per_page == 0)
        return nullptr;
    slab_t *s = new (std::nothrow) slab_t();
    if (!s)
        return nullptr;
    p2p_q_init(&s->pages);
    s->obj_size = obj_size;
    s->slot_size = round_up(obj_size + SLAB_OBJ_HEADER, 8);
    s->page_size = round_up(s->slot_size * objs_per_page + SLAB_PAGE_HEADER, SLAB_PAGE_ALIGN);
    // The host's page header may be a little larger than the nominal 24 bytes.
    s->objs_per_page = (s->page_size - page_header_size()) / s->slot_size;
    if (s->objs_per_page == 0) {
        delete s;
        return nullptr;
    }
    return s;
}

void slab_destroy(slab_t *slab)
{
    if (!slab)
        return;
    while (!p2p_q_empty(&slab->pages)) {
        p2p_qlink *l = slab->pages.next;
        p2p_q_remove(l);
        free(l);
    }
    delete slab;
}

void *slab_alloc(slab_t *s)
{
    std::lock_guard<std::mutex> g(s->lock);
    if (p2p_q_empty(&s->pages)) {
        slab_page_full *page = new_page(s);
        if (!page)
            return nullptr;
        s->created += s->objs_per_page;
        p2p_q_insert_head(&s->pages, &page->base.link);
    }
    auto *page = P2P_Q_DATA(s->pages.next, slab_page_full, base.link);
    void *obj = page->base.free_head;
    page->base.free_head = next_free(obj);
    page->allocs++;
    if (!page->base.free_head)
        p2p_q_remove(&page->base.link);  // a full page is on no list
    s->in_use++;
    return obj;
}

void slab_free(void *obj)
{
    if (!obj)
        return;
    slab_page_full *page = page_of(obj);
    slab_t *s = page->slab;
    std::lock_guard<std::mutex> g(s->lock);
    if (!page->base.free_head)
        p2p_q_insert_head(&s->pages, &page->base.link);
    next_free(obj) = page->base.free_head;
    page->base.free_head = obj;
    s->in_use--;
}
