// String-keyed hash map: CRC-32 table walk, a 32-bit avalanche and a golden-ratio multiply
// pick the bucket; entries are chained at the head of their bucket.
#include "hash_map.h"

#include <array>
#include <cstring>

#include "mem_pool.h"
#include "uni_error.h"

namespace {

// Maps strings to caller-owned pointers through an array of buckets with chained entries. Lookup,
// insertion and removal share hash_map_index to pick the bucket, then compare full keys along the
// chain. Nothing here locks, and the allocator pair is shared by the whole file rather than kept
// per map.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();
constexpr uint32_t GOLDEN = 0x9E3779B1u;

HASH_MAP_ALLOC g_alloc = Malloc;
HASH_MAP_FREE g_free = Free;

bool key_equal(const char *a, const char *b)
{
    size_t n = strlen(a);
    return n == strlen(b) && memcmp(a, b, n) == 0;
}

}  // namespace

uint32_t hash_map_index(const char *key, uint32_t buckets)
{
    if (!key || !*key || buckets == 0)
        return 0;
    // The register starts at zero and is not inverted at the end, so the result is not the usual
    // zlib crc32 of the key.
    uint32_t h = 0;
    for (const auto *p = reinterpret_cast<const unsigned char *>(key); *p; p++)
        h = CRC_TABLE[(*p ^ h) & 0xFF] ^ (h >> 8);
    h += h << 12;
    h ^= h >> 22;
    h += h << 4;
    h ^= h >> 9;
    h += h << 10;
    h ^= h >> 2;
    h += h << 7;
    h ^= h >> 12;
    h = (h >> 3) * GOLDEN;
    return h % buckets;
}

hash_map_t *hash_map_create(uint32_t buckets, HASH_MAP_ALLOC alloc, HASH_MAP_FREE free_fn)
{
    // Both allocator functions must be given, or neither; half a pair is refused.
    if (buckets == 0 || (!alloc) != (!free_fn))
        return nullptr;
    if (alloc) {
        // The pair stays in force afterwards: a later create that passes null for both uses it
        // too.
        g_alloc = alloc;
        g_free = free_fn;
    }
    auto *map = static_cast<hash_map_t *>(g_alloc(sizeof(hash_map_t)));
    if (!map)
        return nullptr;
    size_t bytes = sizeof(hash_map_entry_t *) * static_cast<size_t>(buckets);
    // The allocator takes an int, so a table above 0x7FFFFFFF bytes is treated as a failed
    // allocation.
    map->table = bytes <= 0x7FFFFFFF ? static_cast<hash_map_entry_t **>(g_alloc(static_cast<int>(bytes))) : nullptr;
    if (!map->table) {
        g_free(map);
        return nullptr;
    }
    memset(map->table, 0, bytes);
    map->count = 0;
    map->buckets = buckets;
    return map;
}

void hash_map_destroy(hash_map_t *map)
{
    if (!map)
        return;
    g_free(map->table);
    g_free(map);
}

int hash_map_put(hash_map_t *map, const char *key, void *value)
{
    if (!map || !key)
        return OPRT_INVALID_PARM;
    auto *e = static_cast<hash_map_entry_t *>(g_alloc(sizeof(hash_map_entry_t)));
    if (!e)
        return OPRT_COM_ERROR;
    hash_map_entry_t **head = &map->table[hash_map_index(key, map->buckets)];
    // Only the pointer is stored, so the caller's key string must stay alive and unchanged while
    // the entry is in the map.
    e->key = key;
    e->value = value;
    e->next = *head;
    // link is the address of whichever pointer leads to this entry, the bucket head or the
    // previous entry's next, so removal needs no search for the predecessor. Equal keys are not
    // rejected; the newest sits in front and is found first.
    e->link = head;
    if (*head)
        (*head)->link = &e->next;
    *head = e;
    map->count++;
    return OPRT_OK;
}

int hash_map_get_next(hash_map_t *map, const char *key, hash_map_entry_t **entry)
{
    if (!map || !key || !entry)
        return OPRT_INVALID_PARM;
    // A null *entry starts at the bucket head; otherwise the search resumes behind the given
    // entry, which lets a caller walk duplicates of one key.
    hash_map_entry_t *e = *entry ? (*entry)->next : map->table[hash_map_index(key, map->buckets)];
    for (; e; e = e->next) {
        if (key_equal(e->key, key)) {
            *entry = e;
            return OPRT_OK;
        }
    }
    *entry = nullptr;
    return OPRT_INVALID_PARM;
}

int hash_map_get(hash_map_t *map, const char *key, void **value)
{
    if (!value)
        return OPRT_INVALID_PARM;
    hash_map_entry_t *e = nullptr;
    int ret = hash_map_get_next(map, key, &e);
    *value = ret == OPRT_OK ? e->value : nullptr;
    return ret;
}

hash_map_entry_t *hash_map_entry_next(hash_map_entry_t *entry) { return entry ? entry->next : nullptr; }

int hash_map_remove(hash_map_t *map, const char *key, void *value)
{
    if (!map || !key)
        return OPRT_INVALID_PARM;
    for (hash_map_entry_t *e = map->table[hash_map_index(key, map->buckets)]; e; e = e->next) {
        // With a null value the first entry of that key goes, which is the one put last; otherwise
        // both key and value pointer must match.
        if (!key_equal(e->key, key) || (value && e->value != value))
            continue;
        *e->link = e->next;
        if (e->next)
            e->next->link = e->link;
        g_free(e);
        map->count--;
        return OPRT_OK;
    }
    return OPRT_INVALID_PARM;
}
