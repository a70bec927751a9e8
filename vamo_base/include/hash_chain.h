// Intrusive hash chains: a bucket holds its first node; a node holds the next one and the
// link that points at it (the bucket's field or the previous node's next field).
#pragma once

struct HASH_NODE_S {
    HASH_NODE_S *next;
    HASH_NODE_S **pprev;  // none while unchained
};

struct HASH_BUCKET_S {
    HASH_NODE_S *first;
};

inline int hash_bucket_is_empty(const HASH_BUCKET_S *b)
{
    return b->first == nullptr;
}

inline void hash_node_init(HASH_NODE_S *n)
{
    n->next = nullptr;
    n->pprev = nullptr;
}

inline int hash_node_unhashed(const HASH_NODE_S *n)
{
    return n->pprev == nullptr;
}

inline void hash_node_unlink(HASH_NODE_S *n)
{
    *n->pprev = n->next;
    if (n->next)
        n->next->pprev = n->pprev;
}

inline void hash_node_del(HASH_NODE_S *n)
{
    hash_node_unlink(n);
}

inline void hash_node_del_init(HASH_NODE_S *n)
{
    if (hash_node_unhashed(n))
        return;
    hash_node_unlink(n);
    hash_node_init(n);
}

inline void hash_node_add_head(HASH_NODE_S *n, HASH_BUCKET_S *b)
{
    n->next = b->first;
    if (b->first)
        b->first->pprev = &n->next;
    b->first = n;
    n->pprev = &b->first;
}

// Puts n right before the chained node at.
inline void hash_node_add_before(HASH_NODE_S *n, HASH_NODE_S *at)
{
    n->pprev = at->pprev;
    n->next = at;
    at->pprev = &n->next;
    *n->pprev = n;
}

// Puts n right after the chained node at.
inline void hash_node_add_after(HASH_NODE_S *at, HASH_NODE_S *n)
{
    n->next = at->next;
    at->next = n;
    n->pprev = &at->next;
    if (n->next)
        n->next->pprev = &n->next;
}
