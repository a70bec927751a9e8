// The key-value store facade: one process-wide mutex around the engine, read results mapped
// to 0 / -901 (key missing) / -1, and writes of unchanged values skipped.
#pragma once

#include <cstdint>

constexpr int KVS_ERR_KEY_MISSING = -901;
constexpr int KVS_ERR_FULL = -100;

int kvs_init(const char *dir, const uint8_t *key, uint32_t key_len);
int kvs_deinit(void);
int kvs_read(const char *key, uint8_t **value, uint32_t *len);
int kvs_fuzz_read(const char *prefix, uint32_t *index, uint8_t **value, uint32_t *len);
int kvs_free_data(uint8_t *value);
int kvs_write(const char *key, const uint8_t *value, uint32_t len);
int kvs_delete(const char *key);
int kvs_fuzz_delete(const char *prefix);
int kvs_format(void);
