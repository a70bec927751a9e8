// The key-value store: writes per second (each one syncs the journal and the 28700-byte
// header) and reads per second (a lookup, a CRC check and a decryption), on a store holding
// 64 records.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "board/board.h"
#include "kv_storge.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

constexpr const char *DIR = "/app/vamo/vamo_key/";
constexpr int RECORDS = 64;
const uint8_t DEVICE_KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void quiet(const char *) {}

// On a fresh board of the run's own in $TMPDIR, gone when the run ends.
void open_bench_store()
{
    board_init_temp("monitor-bench-kvs");
    uni_log_init(LOG_LEVEL_ERR, UNI_LOG_DEFAULT_BUF_SIZE, quiet);
    uni_time_setup();
    board_mkdirs(DIR);
    kvs_init(DIR, DEVICE_KEY, 16);
    const std::string v(200, 'v');
    for (int i = 0; i < RECORDS; i++)
        kvs_write(("rec" + std::to_string(i)).c_str(), reinterpret_cast<const uint8_t *>(v.data()), v.size());
}

void close_bench_store()
{
    kvs_deinit();
}

void BM_KvsWrite(benchmark::State &state)
{
    open_bench_store();
    std::string v(size_t(state.range(0)), 'a');
    int n = 0;
    for (auto _ : state) {
        v[0] = char('a' + n++ % 26);  // a changed value: the facade skips equal ones
        if (kvs_write("rec7", reinterpret_cast<const uint8_t *>(v.data()), v.size()) != 0)
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
    close_bench_store();
}
BENCHMARK(BM_KvsWrite)->Arg(32)->Arg(1024)->UseRealTime();

void BM_KvsRead(benchmark::State &state)
{
    open_bench_store();
    int n = 0;
    for (auto _ : state) {
        uint8_t *v = nullptr;
        uint32_t len = 0;
        if (kvs_read(("rec" + std::to_string(n++ % RECORDS)).c_str(), &v, &len) != 0)
            state.SkipWithError("read failed");
        kvs_free_data(v);
    }
    state.SetItemsProcessed(state.iterations());
    close_bench_store();
}
BENCHMARK(BM_KvsRead)->UseRealTime();

}  // namespace
