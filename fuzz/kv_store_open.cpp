// The key-value store opened on a damaged data file (the key file is whole): the open, its
// repair, every value read, and one write after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_board.h"
#include "kv_storge.h"
#include "uni_time.h"

namespace {

constexpr const char *DIR = "/app/vamo/vamo_key/";
constexpr const char *NORMAL = "/app/vamo/vamo_key/vamo_user.db";
constexpr const char *BAK = "/app/vamo/vamo_key/vamo_user.db_bak";
constexpr const char *JOURNAL = "/app/vamo/vamo_key/vamo_user.db_jnl";
constexpr const char *KEYFILE = "/app/vamo/vamo_key/vamo_enckey.db";
// The run-time key and the store key wrapped with it, as the tests' store files have them.
const uint8_t DEVICE_KEY[16] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};
const uint8_t WRAPPED_KEY[16] = {0xd7, 0x54, 0xf1, 0x3a, 0x85, 0xc3, 0xd9, 0xd8,
                                 0x9b, 0xc7, 0x06, 0xb5, 0xbc, 0x13, 0x84, 0x10};
// Far above any store the tests make; a file grown past it is cut off by the limit.
constexpr rlim_t FILE_LIMIT = 4 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        fuzz::board_once();
        fuzz::limit_file_size(FILE_LIMIT);
        return uni_time_setup() == 0;
    }();
    (void)ready;
    // Only the data file comes from the input: no backup or journal to repair it from.
    std::remove(board_path(BAK).c_str());
    std::remove(board_path(JOURNAL).c_str());
    fuzz::put_file(KEYFILE, WRAPPED_KEY, sizeof WRAPPED_KEY);
    fuzz::put_file(NORMAL, data, size);
    if (kvs_init(DIR, DEVICE_KEY, sizeof DEVICE_KEY) == 0) {
        uint32_t index = 0;
        for (int i = 0; i < 600; i++) {
            uint8_t *value = nullptr;
            uint32_t len = 0;
            if (kvs_fuzz_read("", &index, &value, &len) != 0)
                break;
            kvs_free_data(value);
        }
        const uint8_t v[] = "after";
        (void)kvs_write("fuzz", v, sizeof v);
    }
    kvs_deinit();
    return 0;
}
