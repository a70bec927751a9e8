// The media store: photos on flash, photos and clips on the SD card, ring files on the card,
// their ".conf" indexes, and the SD card itself (presence, mount, space, format, GUI event 4).
#pragma once

#include <cstddef>
#include <cstdint>

enum media_kind_e {
    MEDIA_KIND_SD_PHOTO = 0,
    MEDIA_KIND_SD_VIDEO = 1,
    MEDIA_KIND_SD_RING = 2,
    MEDIA_KIND_FLASH_PHOTO = 3,
};

constexpr int MEDIA_NAME_LEN = 23;
constexpr int MEDIA_PATH_LEN = 128;
constexpr int MEDIA_FLASH_MAX = 50;
constexpr int MEDIA_SD_MAX = 10000;
constexpr int MEDIA_RING_MAX = 20;
constexpr uint64_t MEDIA_SD_RESERVE_KB = 102400;  // keep 100 MB free on the card

#define MEDIA_FLASH_DIR "/app/data/photo/"
#define MEDIA_SD_ROOT "/mnt/tf"
#define MEDIA_SD_DIR "/mnt/tf/media/"
#define MEDIA_RING_DIR "/mnt/tf/ring/"
#define MEDIA_BACKUP_DIR "/mnt/tf/backup/"
#define MEDIA_INDEX_NAME ".conf"

// One record, byte for byte as in the index files (little-endian kind).
struct media_file_t {
    char name[MEDIA_NAME_LEN];
    uint8_t reason;
    uint8_t source;
    uint8_t unviewed;
    uint8_t reserved[2];
    int32_t kind;
};
static_assert(sizeof(media_file_t) == 32);
static_assert(offsetof(media_file_t, reason) == 23);
static_assert(offsetof(media_file_t, kind) == 28);

struct date_time_t;

struct time_range_node_t {
    int32_t start;
    int32_t end;
    time_range_node_t *next;
};

// ---- store ----
// Allocates the lists, loads the flash list and starts the media file task.
int media_file_list_init(void);
// The same without starting the task (its passes then run through media_file_task_poll).
int media_file_list_load(void);
int media_file_new(int kind, int source, int reason, char *path);
// A new file in two steps, so that no list shows a record before its file is whole (a list
// reader drops records whose files are missing, and the file would stay unlisted for good):
// prepare makes room and chooses the name as media_file_new does, for a file taken at when
// (local time; now when none), without listing it; commit lists the file once it is there.
// 1, or 0 (card not mounted, no free name; for commit also no such file).
int media_file_prepare(int kind, int source, int reason, const date_time_t *when, char *path);
int media_file_commit(int kind, int source, int reason, const char *path);
// A copy of the record at the index, or NULL; the calling thread's own until its next call.
media_file_t *media_file_get(int kind, int index);
int media_file_count_get(int kind, int *total, int *unviewed);
int media_file_viewed_set(int kind, int index);
int media_file_delete(int kind, int index);
int media_file_verify(const char *path);
int media_file_clear(int kind, int all);
int flash_backup_to_sd(void);
// One pass of the media file task: card presence, mount, rescan, format request.
void media_file_task_poll(void);

// ---- SD card ----
int sdcard_present(void);
int sdcard_mounted(void);
int sdcard_full(void);
int sdcard_space_full(void);
void sdcard_format_request(void);
int sdcard_format_pending(void);
// Mounts the card on "/mnt/tf"; 1 when it is mounted there afterwards.
int mount_sdcard_func(void);
void media_mkdir(const char *path);

// ---- phone-app playback queries ----
uint32_t media_video_days_get(int year, int month);
// The UTC second of a local second, read with the offset the clock had when it named the clips.
using media_utc_of_local_t = int64_t (*)(int64_t local_s);
// The day's clips as UTC ranges: each from its name's local time (when it began) for its length.
time_range_node_t *media_video_ranges_get(int year, int month, int day, media_utc_of_local_t utc_of, int *count);
int media_video_find(const char *prefix, char *path);
// Clip length in whole seconds; 0 when it cannot be opened.
int media_video_duration_get(const media_file_t *file);

time_range_node_t *time_range_node_new(int32_t start, int32_t end);
void time_range_list_append(time_range_node_t **head, int32_t start, int32_t end);
void time_range_list_get(const time_range_node_t *head, time_range_node_t *out, int n);
void time_range_list_free(time_range_node_t *head);
void time_range_list_print(const time_range_node_t *head);

// Whether a name read from an index or a folder is one this store could have made.
bool media_name_valid(const char *name, int kind);
