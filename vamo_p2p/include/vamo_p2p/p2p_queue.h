// Intrusive circular doubly-linked list: a head links to itself when empty.
#pragma once

#include <cstddef>

struct p2p_qlink {
    p2p_qlink *next;
    p2p_qlink *prev;
};

inline void p2p_q_init(p2p_qlink *h) { h->next = h->prev = h; }
inline bool p2p_q_empty(const p2p_qlink *h) { return h->next == h; }
inline void p2p_q_insert_tail(p2p_qlink *h, p2p_qlink *n)
{
    n->next = h;
    n->prev = h->prev;
    h->prev->next = n;
    h->prev = n;
}
inline void p2p_q_insert_head(p2p_qlink *h, p2p_qlink *n)
{
    n->prev = h;
    n->next = h->next;
    h->next->prev = n;
    h->next = n;
}
// Inserts n right after at.
inline void p2p_q_insert_after(p2p_qlink *at, p2p_qlink *n) { p2p_q_insert_head(at, n); }
inline void p2p_q_remove(p2p_qlink *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = n;
}
// Moves every node of src onto dst (dst must be empty); src becomes empty.
inline void p2p_q_move(p2p_qlink *src, p2p_qlink *dst)
{
    if (p2p_q_empty(src)) {
        p2p_q_init(dst);
        return;
    }
    dst->next = src->next;
    dst->prev = src->prev;
    dst->next->prev = dst;
    dst->prev->next = dst;
    p2p_q_init(src);
}

#define P2P_Q_DATA(ptr, type, field) \
    reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, field))
