// Allocation and counted-string helpers of the library.
#pragma once

#include <cstddef>

struct p2p_str {
    char *ptr;
    size_t len;
};

void *p2p_zalloc(size_t size);
void *p2p_malloc(size_t size, void *unused1, void *unused2);
// {copy of len bytes plus a terminator, len}, or {null, 0} for len 0 or no memory (returns -1).
int p2p_strdup(p2p_str *s, const char *src, size_t len);
void p2p_free_if(void *ptr, size_t len);
int p2p_strcmp(const p2p_str *a, const p2p_str *b);
