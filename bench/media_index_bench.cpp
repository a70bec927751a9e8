// Rewriting the SD card's media index at its full 10,000 records (320,000 bytes, one write and
// an fsync), as every change of the list does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sdcard.h"
#include "media_store.h"

int gui_event_send(int, int, int)
{
    return 1;
}

namespace {

std::string full_index()
{
    std::vector<media_file_t> recs(MEDIA_SD_MAX);
    for (int i = 0; i < MEDIA_SD_MAX; i++) {
        media_file_t &r = recs[size_t(i)];
        std::snprintf(r.name, sizeof r.name, "23%02d%02d-%02d%02d%02d-11.JPG", 1 + i / 2000 % 12, 1 + i / 100 % 20,
                      i / 3600 % 24, i / 60 % 60, i % 60);
        r.kind = MEDIA_KIND_SD_PHOTO;
        r.unviewed = 1;
    }
    return std::string(reinterpret_cast<const char *>(recs.data()), recs.size() * sizeof(media_file_t));
}

void BM_MediaIndexRewrite10000(benchmark::State &state)
{
    // A fresh board of the run's own in $TMPDIR, gone when the run ends.
    board_init_temp("monitor-bench-media-index");
    const std::string image = full_index();
    board_sdcard_insert();
    board_write_file("/.board/sdcard/slot/media/.conf", image);
    media_file_list_load();
    media_file_task_poll();
    int index = 0;
    for (auto _ : state) {
        if (index == MEDIA_SD_MAX) {  // every record viewed: start again from a fresh index
            state.PauseTiming();
            board_write_file("/mnt/tf/media/.conf", image);
            board_sdcard_remove();
            media_file_task_poll();
            board_sdcard_insert();
            media_file_task_poll();
            index = 0;
            state.ResumeTiming();
        }
        // Viewing an unviewed record rewrites the whole index.
        benchmark::DoNotOptimize(media_file_viewed_set(MEDIA_KIND_SD_PHOTO, index++));
    }
    int total = 0;
    media_file_count_get(MEDIA_KIND_SD_PHOTO, &total, nullptr);
    state.counters["records"] = total;
}

}  // namespace

// Sized by real time over a fixed count: the rewrite waits on fsync, which costs little CPU time,
// so sizing by CPU time would run it for minutes and gigabytes.
constexpr int REWRITES = 200;

BENCHMARK(BM_MediaIndexRewrite10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(REWRITES);
