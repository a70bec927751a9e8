// The key-value store facade.
#include "kv_storge.h"

#include <cstring>

#include "file/simplekv.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_thread.h"

namespace {

constexpr int ENGINE_NO_KEY = -3;

// Created by the first kvs_init and reused by later ones. kvs_deinit sets it back to null, so an
// init after that makes a new mutex.
MUTEX_HDL_T g_kvs_mutex = nullptr;

// Folds the engine's read codes into three results: 0 stays 0, -3 becomes KVS_ERR_KEY_MISSING
// (-901), and any other code, such as SKV_ERR_NOMEM (-4), becomes -1. Only the two read functions
// map; writes, deletes and format hand back the engine's own code.
int map_read(int ret)
{
    if (ret == 0)
        return 0;
    return ret == ENGINE_NO_KEY ? KVS_ERR_KEY_MISSING : -1;
}

// A failed read never leaves the caller's earlier pointer and length standing (a closed store
// answers before the engine clears them).
void clear_outputs(uint8_t **value, uint32_t *len)
{
    if (value)
        *value = nullptr;
    if (len)
        *len = 0;
}

}  // namespace

int kvs_init(const char *dir, const uint8_t *key, uint32_t key_len)
{
    if (!g_kvs_mutex) {
        int ret = CreateMutexAndInit(&g_kvs_mutex);
        if (ret != 0)
            return ret;
    }
    PR_INFO("Init Kvs With File:%s", dir ? dir : "");
    UniLockGuard g(g_kvs_mutex);
    return simplekv_init(dir, key, key_len);
}

int kvs_deinit(void)
{
    MUTEX_HDL_T m = g_kvs_mutex;
    g_kvs_mutex = nullptr;
    if (m)
        DestroyMutex(m);
    simplekv_deinit();
    return 0;
}

int kvs_read(const char *key, uint8_t **value, uint32_t *len)
{
    clear_outputs(value, len);
    UniLockGuard g(g_kvs_mutex);
    return map_read(simplekv_read(key, value, len));
}

int kvs_fuzz_read(const char *prefix, uint32_t *index, uint8_t **value, uint32_t *len)
{
    clear_outputs(value, len);
    UniLockGuard g(g_kvs_mutex);
    return map_read(simplekv_fuzz_read(prefix, index, value, len));
}

int kvs_free_data(uint8_t *value)
{
    if (!value)
        return -2;
    simplekv_free_data(value);
    return 0;
}

// Compares with the stored value first and returns 0 without an engine write when length and bytes
// match. kvs_read takes and drops the mutex itself, so the guard for the write is taken only after
// it has returned. A null value is not compared and is left to the engine to judge.
int kvs_write(const char *key, const uint8_t *value, uint32_t len)
{
    uint8_t *old = nullptr;
    uint32_t old_len = 0;
    if (kvs_read(key, &old, &old_len) == 0 && value && old_len == len && memcmp(old, value, len) == 0) {
        Free(old);
        return 0;
    }
    // Reached when a stored value was read but differs; its buffer still has to be given back
    // before the write.
    if (old)
        Free(old);
    UniLockGuard g(g_kvs_mutex);
    return simplekv_write(key, value, len);
}

int kvs_delete(const char *key)
{
    UniLockGuard g(g_kvs_mutex);
    return simplekv_delete(key);
}

int kvs_fuzz_delete(const char *prefix)
{
    UniLockGuard g(g_kvs_mutex);
    return simplekv_fuzz_delete(prefix);
}

int kvs_format(void)
{
    UniLockGuard g(g_kvs_mutex);
    return simplekv_format();
}
