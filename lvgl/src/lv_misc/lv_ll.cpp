/*
 * Keeps doubly linked lists in which a node is one block from the GUI memory pool, and the payload
 * address handed to callers is the node itself. The links are reached through link and set_link,
 * which find them from the list's n_size; so _lv_ll_init must run before a list is used, and
 * n_size must stay fixed while it has nodes. Inserting allocates a node and leaves its payload for
 * the caller to fill. Removing only unlinks, while clearing also frees. An empty list has both
 * head and tail null.
 */
#include "lv_ll.h"

#include <cstring>

#include "lv_mem.h"

namespace {

// Offsets counted from the end of the payload. With 8-byte pointers and a payload of 24, the
// previous link is at 24, the next link at 32, and the node takes 40 bytes.
constexpr uint32_t kPrev = 0;
constexpr uint32_t kNext = sizeof(lv_ll_node_t *);
constexpr uint32_t kLinks = 2 * sizeof(lv_ll_node_t *);

lv_ll_node_t *link(const lv_ll_t *ll, const void *n, uint32_t which)
{
    lv_ll_node_t *r;
    // The links lie in raw bytes, so they are copied out with memcpy rather than read through a
    // cast pointer.
    std::memcpy(&r, static_cast<const uint8_t *>(n) + ll->n_size + which, sizeof(r));
    return r;
}

void set_link(const lv_ll_t *ll, void *n, uint32_t which, lv_ll_node_t *v)
{
    // A missing neighbour may be passed as null and is skipped.
    if (n != nullptr)
        std::memcpy(static_cast<uint8_t *>(n) + ll->n_size + which, &v, sizeof(v));
}

} // namespace

void _lv_ll_init(lv_ll_t *ll, uint32_t node_size)
{
    ll->head = nullptr;
    ll->tail = nullptr;
    /* Keep the links pointer-aligned. */
    node_size = (node_size + 7U) & ~7U;
    // Rounded up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    ll->n_size = node_size;
}

void *_lv_ll_ins_head(lv_ll_t *ll)
{
    auto *n = static_cast<lv_ll_node_t *>(lv_mem_alloc(ll->n_size + kLinks));
    if (n == nullptr)
        return nullptr;
    set_link(ll, n, kPrev, nullptr);
    set_link(ll, n, kNext, ll->head);
    if (ll->head)
        set_link(ll, ll->head, kPrev, n);
    ll->head = n;
    // The first node of an empty list is its tail as well.
    if (ll->tail == nullptr)
        ll->tail = n;
    return n;
}

void *_lv_ll_ins_prev(lv_ll_t *ll, void *act)
{
    if (act == nullptr)
        return nullptr;
    // Only _lv_ll_ins_head moves the head pointer. Past this test act has a previous node.
    if (_lv_ll_get_head(ll) == act)
        return _lv_ll_ins_head(ll);
    auto *n = static_cast<lv_ll_node_t *>(lv_mem_alloc(ll->n_size + kLinks));
    if (n == nullptr)
        return nullptr;
    // Must be read before act's previous link is overwritten below.
    lv_ll_node_t *prev = link(ll, act, kPrev);
    set_link(ll, prev, kNext, n);
    set_link(ll, n, kPrev, prev);
    set_link(ll, n, kNext, static_cast<lv_ll_node_t *>(act));
    set_link(ll, act, kPrev, n);
    return n;
}

void *_lv_ll_ins_tail(lv_ll_t *ll)
{
    auto *n = static_cast<lv_ll_node_t *>(lv_mem_alloc(ll->n_size + kLinks));
    if (n == nullptr)
        return nullptr;
    set_link(ll, n, kNext, nullptr);
    set_link(ll, n, kPrev, ll->tail);
    if (ll->tail)
        set_link(ll, ll->tail, kNext, n);
    ll->tail = n;
    if (ll->head == nullptr)
        ll->head = n;
    return n;
}

/* Unlinks without freeing. */
void _lv_ll_remove(lv_ll_t *ll, void *node)
{
    // node must be in this list. One with both links null is taken for the only node, and head and
    // tail would both become null.
    lv_ll_node_t *prev = link(ll, node, kPrev);
    lv_ll_node_t *nxt = link(ll, node, kNext);
    if (prev)
        set_link(ll, prev, kNext, nxt);
    else
        ll->head = nxt;
    if (nxt)
        set_link(ll, nxt, kPrev, prev);
    else
        ll->tail = prev;
    set_link(ll, node, kPrev, nullptr);
    set_link(ll, node, kNext, nullptr);
}

void _lv_ll_clear(lv_ll_t *ll)
{
    void *i = _lv_ll_get_head(ll);
    while (i) {
        // Read first, because removing clears the links and the block is then freed. Anything the
        // payload points to is left for the caller to release.
        void *n = _lv_ll_get_next(ll, i);
        _lv_ll_remove(ll, i);
        lv_mem_free(i);
        i = n;
    }
}

void _lv_ll_chg_list(lv_ll_t *ori, lv_ll_t *dst, void *node, bool head)
{
    // The node keeps its address, so pointers to it stay valid. Both lists need the same n_size,
    // as the links are written at dst's offset into a block sized for ori. Unlinking first also
    // lets ori and dst be the same list, which _lv_ll_move_before relies on.
    _lv_ll_remove(ori, node);
    auto *n = static_cast<lv_ll_node_t *>(node);
    if (head) {
        set_link(dst, n, kPrev, nullptr);
        set_link(dst, n, kNext, dst->head);
        if (dst->head)
            set_link(dst, dst->head, kPrev, n);
        dst->head = n;
        if (dst->tail == nullptr)
            dst->tail = n;
    } else {
        set_link(dst, n, kPrev, dst->tail);
        set_link(dst, n, kNext, nullptr);
        if (dst->tail)
            set_link(dst, dst->tail, kNext, n);
        dst->tail = n;
        if (dst->head == nullptr)
            dst->head = n;
    }
}

void *_lv_ll_get_head(const lv_ll_t *ll) { return ll ? ll->head : nullptr; }
void *_lv_ll_get_tail(const lv_ll_t *ll) { return ll ? ll->tail : nullptr; }
void *_lv_ll_get_next(const lv_ll_t *ll, const void *n) { return n ? link(ll, n, kNext) : nullptr; }
void *_lv_ll_get_prev(const lv_ll_t *ll, const void *n) { return n ? link(ll, n, kPrev) : nullptr; }

uint32_t _lv_ll_get_len(const lv_ll_t *ll)
{
    // Walks the whole list, so the cost grows with its length.
    uint32_t len = 0;
    for (void *n = _lv_ll_get_head(ll); n; n = _lv_ll_get_next(ll, n))
        len++;
    return len;
}

/* Moves n_act in front of n_after (NULL: to the tail). */
void _lv_ll_move_before(lv_ll_t *ll, void *act, void *after)
{
    if (act == after)
        return;
    if (after == nullptr) {
        _lv_ll_chg_list(ll, ll, act, false);
        return;
    }
    // Already in place.
    if (_lv_ll_get_prev(ll, after) == act)
        return;
    // In A B C, moving C before B first leaves A B; prev is then A, and the result is A C B. The
    // tail needs no further change, since after still follows act.
    _lv_ll_remove(ll, act);
    lv_ll_node_t *prev = link(ll, after, kPrev);
    auto *n = static_cast<lv_ll_node_t *>(act);
    set_link(ll, n, kPrev, prev);
    set_link(ll, n, kNext, static_cast<lv_ll_node_t *>(after));
    set_link(ll, after, kPrev, n);
    if (prev)
        set_link(ll, prev, kNext, n);
    else
        ll->head = n;
}

bool _lv_ll_is_empty(lv_ll_t *ll) { return ll == nullptr || ll->head == nullptr; }
