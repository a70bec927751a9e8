// The key-value store engine: one open store per process, a data file with a fixed header
// of 512 record slots followed by the value area, a backup copy, a key file and a write
// journal. Values are stored PKCS#7-padded and AES-128-ECB encrypted with the store key.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SKV_MAGIC = 0x55AA55AA;
constexpr uint32_t SKV_VERSION = 2;
constexpr uint32_t SKV_REC_MAX = 512;
constexpr uint32_t SKV_KEY_MAX = 32;          // characters of a key
constexpr uint32_t SKV_KEY_FIELD = 36;
constexpr uint32_t SKV_KEY_WRITTEN = 33;      // bytes of the key field a write sets
constexpr uint32_t SKV_FIXED_LEN = 28;        // header fields before the record table
constexpr uint32_t SKV_V0_HD_SIZE = 2048;
constexpr uint32_t SKV_STORE_KEY_LEN = 16;
constexpr uint32_t SKV_DATALEN_MAX = 0xFFFF;  // 16-bit stored length
constexpr uint32_t SKV_VALUE_MAX = 65519;     // largest value whose stored length fits

#pragma pack(push, 1)
struct MAG_REC_S {
    uint32_t valid;
    char key[SKV_KEY_FIELD];
    uint32_t size;
    uint32_t start;
    uint16_t datalen;
    uint8_t reserved[2];
    uint32_t crc32;
};

struct DATA_HD_S {
    uint32_t crc32;
    uint32_t version;
    uint32_t wr_count;
    uint32_t data_hd_size;
    uint32_t magic;
    uint32_t mag_rec_max;
    uint32_t mag_rec_cnt;
    MAG_REC_S mag_rec[SKV_REC_MAX];
};
#pragma pack(pop)

static_assert(sizeof(MAG_REC_S) == 56, "record slot layout");
static_assert(sizeof(DATA_HD_S) == 28700, "store header layout");
constexpr uint32_t SKV_HD_SIZE = sizeof(DATA_HD_S);

// A read that ran out of memory (also while decrypting).
constexpr int SKV_ERR_NOMEM = -4;

int simplekv_init(const char *dir, const uint8_t *key, uint32_t key_len);
int simplekv_deinit(void);
int simplekv_read(const char *key, uint8_t **value, uint32_t *len);
int simplekv_fuzz_read(const char *prefix, uint32_t *index, uint8_t **value, uint32_t *len);
int simplekv_free_data(uint8_t *value);
int simplekv_write(const char *key, const uint8_t *value, uint32_t len);
int simplekv_delete(const char *key);
int simplekv_fuzz_delete(const char *prefix);
int simplekv_format(void);
int simplekv_show_status(void);
int simplekv_factory(void);

// Test hook: called after each step of a change ("journal", "data", "header", "backup"), so a
// test can stop the process between them, and as the backup timer's callback begins its work
// ("backup timer").
using SKV_STEP_HOOK = void (*)(const char *step);
void simplekv_set_step_hook(SKV_STEP_HOOK hook);

// The IEEE 802.3 CRC-32 of the store's files (zlib's crc32).
uint32_t simplekv_crc32(const uint8_t *data, size_t len);
