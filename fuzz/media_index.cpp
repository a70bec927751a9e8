// The media store's index files (".conf" of the flash photos and of the SD card's photos and
// clips) as read at start-up and when a card comes in: the input is written as both indexes,
// the lists are loaded, and every list operation the GUI and the phone app use runs on them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "board/sdcard.h"
#include "fuzz_board.h"
#include "media_store.h"

namespace {

void check_list(int kind)
{
    int total = 0, unviewed = 0;
    media_file_count_get(kind, &total, &unviewed);
    int limit = kind == MEDIA_KIND_FLASH_PHOTO ? MEDIA_FLASH_MAX : MEDIA_SD_MAX;
    if (total < 0 || total > limit || unviewed < 0 || unviewed > total)
        abort();
    for (int i = 0; i < total; i++) {
        media_file_t *f = media_file_get(kind, i);
        // Nothing read from an index that this store could not have named becomes a path.
        if (f && !media_name_valid(f->name, f->kind))
            abort();
    }
}

// The card taken out and put back: the media task unmounts it, then mounts and scans it.
void card_cycle()
{
    board_sdcard_remove();
    media_file_task_poll();
    board_sdcard_insert();
    media_file_task_poll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        fuzz::board_once();
        fuzz::limit_file_size(1 << 20);
        board_sdcard_insert();
        media_file_list_load();
        media_file_task_poll();
        return true;
    }();
    (void)once;
    fuzz::put_file(MEDIA_FLASH_DIR MEDIA_INDEX_NAME, data, size);
    fuzz::put_file(MEDIA_SD_DIR MEDIA_INDEX_NAME, data, size);
    media_file_list_load();
    card_cycle();
    check_list(MEDIA_KIND_FLASH_PHOTO);
    check_list(MEDIA_KIND_SD_PHOTO);
    // The phone app's playback queries on the clips listed.
    for (int month = 1; month <= 12; month++)
        (void)media_video_days_get(2024, month);
    int count = 0;
    time_range_node_t *ranges = media_video_ranges_get(2024, 1, 2, [](int64_t local) { return local - 3600; }, &count);
    time_range_list_free(ranges);
    char path[MEDIA_PATH_LEN];
    (void)media_video_find("240102-030405", path);
    // What the GUI does with a list: mark, delete, rewrite the index.
    media_file_viewed_set(MEDIA_KIND_SD_PHOTO, 0);
    media_file_delete(MEDIA_KIND_SD_PHOTO, 0);
    media_file_delete(MEDIA_KIND_FLASH_PHOTO, 0);
    check_list(MEDIA_KIND_SD_PHOTO);
    check_list(MEDIA_KIND_FLASH_PHOTO);
    board_cmd_log_clear();  // the board keeps every command run
    return 0;
}
