// A string-keyed hash map with chained buckets. Keys are not copied: a key must live as long
// as its entry. The allocate and free functions given at creation serve every map.
#pragma once

#include <cstdint>

using HASH_MAP_ALLOC = void *(*)(int size);
using HASH_MAP_FREE = void (*)(void *p);

struct hash_map_entry_t {
    const char *key;
    void *value;
    hash_map_entry_t *next;
    hash_map_entry_t **link;  // the pointer that points at this entry
};

struct hash_map_t {
    uint32_t count;
    uint32_t buckets;
    hash_map_entry_t **table;
};

// Bucket index of a key for a map of the given bucket count.
uint32_t hash_map_index(const char *key, uint32_t buckets);

hash_map_t *hash_map_create(uint32_t buckets, HASH_MAP_ALLOC alloc, HASH_MAP_FREE free_fn);
void hash_map_destroy(hash_map_t *map);
int hash_map_put(hash_map_t *map, const char *key, void *value);
int hash_map_get(hash_map_t *map, const char *key, void **value);
int hash_map_get_next(hash_map_t *map, const char *key, hash_map_entry_t **entry);
hash_map_entry_t *hash_map_entry_next(hash_map_entry_t *entry);
int hash_map_remove(hash_map_t *map, const char *key, void *value);
