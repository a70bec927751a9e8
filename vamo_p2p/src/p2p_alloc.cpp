/*
 * Allocates memory and length-counted strings; an empty string owns no heap memory and its pointer
 * stays null.
 */
#include "vamo_p2p/p2p_alloc.h"

#include <cstdlib>
#include <cstring>

void *p2p_zalloc(size_t size) { return calloc(1, size); }

void *p2p_malloc(size_t size, void *, void *) { return malloc(size); }

int p2p_strdup(p2p_str *s, const char *src, size_t len)
{
    s->ptr = nullptr;
    s->len = 0;
    if (len == 0)
        return 0;
    char *p = static_cast<char *>(malloc(len + 1));
    if (!p)
        return -1;
    memcpy(p, src, len);
    p[len] = '\0';
    s->ptr = p;
    s->len = len;
    return 0;
}

// The length decides ownership: zero means nothing was allocated, as p2p_strdup leaves it.
void p2p_free_if(void *ptr, size_t len)
{
    if (len != 0)
        free(ptr);
}

int p2p_strcmp(const p2p_str *a, const p2p_str *b)
{
    // Length outranks content, so "b" sorts before "aa".
    if (a->len != b->len)
        return static_cast<int>(a->len) - static_cast<int>(b->len);
    return a->len ? memcmp(a->ptr, b->ptr, a->len) : 0;
}
