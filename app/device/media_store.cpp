// The media store and the SD card.
#include "media_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ak/ak_platform.h"
#include "avi.h"
#include "board/board.h"
#include "board/sdcard.h"
#include "clock_service.h"
#include "gui/gui_event.h"
#include "dev_common.h"
#include "file_writer.h"
#include "lock/lock.h"
#include "media_remove.h"

namespace {

constexpr int NAME_TRIES = 60;             // one name per second of the minute
constexpr uint32_t TASK_PERIOD_MS = 50;
constexpr size_t MEDIA_NAME_CHARS = 20;    // "YYMMDD-hhmmss-SR.EXT"
constexpr size_t RING_NAME_MIN = 4;
constexpr size_t RING_NAME_MAX = MEDIA_NAME_LEN - 1;
constexpr const char *FORMAT_LABEL = "QXT-918BWLN";
constexpr uint64_t KIB = 1024;
// Where a folder emptied whole is set aside until its files are removed: one folder per clear.
#define MEDIA_SD_ASIDE_DIR MEDIA_SD_ROOT "/.media_old/"
#define MEDIA_FLASH_ASIDE_DIR "/app/data/.photo_old/"

struct media_list_t {
    media_file_t *files = nullptr;
    int capacity = 0;
    int count = 0;
    int unviewed = 0;
};

// The lists, their counts and the card's state are read and changed under the lock, the
// indexes rewritten under it. The rest is the media file task's own (set up before it runs),
// except the format request, an atomic the GUI thread sets.
struct media_state_t {
    lock_mutex_t lock;
    media_list_t flash GUARDED_BY(lock);
    media_list_t sd GUARDED_BY(lock);
    media_list_t ring GUARDED_BY(lock);
    uint8_t sd_state GUARDED_BY(lock) = 0;  // 1 while a card is present and mounted
    uint8_t sd_full GUARDED_BY(lock) = 0;
    std::atomic<uint8_t> format_request{0};  // set by the GUI thread, read by the task
    unsigned aside_seq GUARDED_BY(lock) = 0;  // the last folder set aside
    uint8_t last_present = 0;
    bool task_started = false;
};

media_state_t &ms()
{
    static media_state_t s;
    return s;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

void list_alloc(media_list_t &l, int capacity, const char *tag)
{
    if (!l.files)
        l.files = static_cast<media_file_t *>(
            ak_mem_alloc_(AK_MEM_KIND_NORMAL, sizeof(media_file_t) * size_t(capacity), tag, ak_get_os_timestamp()));
    l.capacity = l.files ? capacity : 0;
    l.count = 0;
    l.unviewed = 0;
}

const char *list_dir(int kind)
{
    return kind == MEDIA_KIND_FLASH_PHOTO ? MEDIA_FLASH_DIR : MEDIA_SD_DIR;
}

// The list a file of the kind is kept in: the flash photos', or the card's (photos and clips).
int list_kind_of(int kind)
{
    return kind == MEDIA_KIND_FLASH_PHOTO ? kind : MEDIA_KIND_SD_PHOTO;
}

media_list_t &list_of(media_state_t &s, int kind) REQUIRES(s.lock)
{
    return kind == MEDIA_KIND_FLASH_PHOTO ? s.flash : s.sd;
}

std::string index_path(int kind)
{
    return std::string(list_dir(kind)) + MEDIA_INDEX_NAME;
}

void index_write_failed(const char *path)
{
    printf("\e[0;31m[%s:%04u]\twrite %s failed \n\e[0m", "media_file_sync_locked", __LINE__, path);
}

// Rewrites a list's index whole. It is replaced, never written in place, so that a kill or a
// power cut in the middle of a rewrite leaves the whole list as it was before the change. The
// durable writer flushes it: the lock is never held across the medium's flush, which the GUI
// thread's queries of the store would wait for.
void media_file_sync_locked(media_state_t &s, int kind) REQUIRES(s.lock)
{
    media_list_t &l = list_of(s, kind);
    file_writer_put(index_path(kind), l.files, sizeof(media_file_t) * size_t(l.count), 0644, 0, index_write_failed);
}

// Loads an index: records whose names this store could not have made are dropped, so that
// nothing read from a removable card ever becomes part of a path.
void media_file_load_locked(media_list_t &l, const std::string &path, int kind)
{
    int fd = board_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("\e[0;31m[%s:%04u]\topen %s failed \n\e[0m", __func__, __LINE__, path.c_str());
        return;
    }
    media_file_t rec;
    while (l.count < l.capacity && ::read(fd, &rec, sizeof rec) == ssize_t(sizeof rec)) {
        bool kind_ok = kind == MEDIA_KIND_FLASH_PHOTO
                           ? rec.kind == MEDIA_KIND_FLASH_PHOTO
                           : rec.kind == MEDIA_KIND_SD_PHOTO || rec.kind == MEDIA_KIND_SD_VIDEO;
        if (!kind_ok || !media_name_valid(rec.name, rec.kind)) {
            printf("\e[0;31m[%s:%04u]\tbad record in %s dropped\n\e[0m", __func__, __LINE__, path.c_str());
            continue;
        }
        l.files[l.count++] = rec;
        if (rec.unviewed)
            l.unviewed++;
    }
    ::close(fd);
    printf("\e[0;33m[%s:%04u]\tscanf %s :total:%d,new total:%d\n\e[0m", __func__, __LINE__, path.c_str(), l.count,
           l.unviewed);
}

void scan_ring_locked(media_state_t &s) REQUIRES(s.lock)
{
    media_list_t &l = s.ring;
    l.count = 0;
    l.unviewed = 0;
    if (!board_exists(MEDIA_RING_DIR)) {
        printf("\e[0;33m[%s:%04u]\tmkdir %s\n\e[0m", __func__, __LINE__, MEDIA_RING_DIR);
        media_mkdir(MEDIA_RING_DIR);
        return;
    }
    board_cmd_result_t r = board_cmd_run({"find", MEDIA_RING_DIR, "-type", "f"});
    std::istringstream in(r.out);
    std::string line;
    while (l.count < l.capacity && std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        printf("==================scan_find_file : [%s] \n", line.c_str());
        std::string name = line.substr(line.rfind('/') + 1);
        if (!media_name_valid(name.c_str(), MEDIA_KIND_SD_RING)) {
            printf("file name error: %s \n\r", name.c_str());
            continue;
        }
        media_file_t &f = l.files[l.count++];
        std::memset(&f, 0, sizeof f);
        std::memcpy(f.name, name.data(), name.size());
        // Meaningless for ring files, kept as the record has always carried them.
        f.source = name.size() > 16 ? uint8_t(name[16] - '0') : 0;
        f.reason = name.size() > 17 ? uint8_t(name[17] - '0') : 0;
        f.kind = MEDIA_KIND_SD_RING;
        printf("===========================%s\n", f.name);
    }
}

// Rebuilds a list from its folder's index (the ring list from the folder itself).
void scan_media_file_locked(media_state_t &s, int kind) REQUIRES(s.lock)
{
    if (kind == MEDIA_KIND_SD_RING) {
        scan_ring_locked(s);
        return;
    }
    media_list_t &l = list_of(s, kind);
    l.count = 0;
    l.unviewed = 0;
    const char *dir = list_dir(kind);
    if (!board_exists(dir)) {
        printf("\e[0;33m[%s:%04u]\tmkdir %s\n\e[0m", __func__, __LINE__, dir);
        media_mkdir(dir);
        return;
    }
    media_file_load_locked(l, index_path(kind), kind);
}

// Lets a record of the list at index go: its file is handed to the remover (a removal waits for
// the medium, which neither the lock's holders nor the GUI thread may do). Only a file that
// is there is handed over: one already gone may get its name again by a capture before the
// remover comes to it. The bytes handed over; the record stays in place for the caller.
uint64_t record_release_locked(media_state_t &s, int list_kind, int index) REQUIRES(s.lock)
{
    media_list_t &l = list_of(s, list_kind);
    const media_file_t &f = l.files[index];
    std::string path = std::string(list_dir(list_kind)) + f.name;
    if (f.unviewed && l.unviewed > 0)
        l.unviewed--;
    int64_t size = board_file_size(path);
    if (size >= 0)
        media_remove_file(path, uint64_t(size), list_kind != MEDIA_KIND_FLASH_PHOTO);
    printf("\e[0;33m[%s:%04u]\tremove [%d]->%s \n\e[0m", "record_remove_locked", __LINE__, index, path.c_str());
    return size > 0 ? uint64_t(size) : 0;
}

// Drops n records from index on, in one move of the rest.
void records_drop_locked(media_list_t &l, int index, int n)
{
    std::memmove(&l.files[index], &l.files[index + n], sizeof(media_file_t) * size_t(l.count - index - n));
    l.count -= n;
}

// Takes a record off the list and hands its file over; the index is left for the caller to
// rewrite.
int record_remove_locked(media_state_t &s, int kind, int index) REQUIRES(s.lock)
{
    int list_kind = list_kind_of(kind);
    media_list_t &l = list_of(s, list_kind);
    if (index < 0 || index >= l.count)
        return 0;
    record_release_locked(s, list_kind, index);
    records_drop_locked(l, index, 1);
    return 1;
}

int media_file_delete_locked(media_state_t &s, int kind, int index) REQUIRES(s.lock)
{
    if (!record_remove_locked(s, kind, index))
        return 0;
    media_file_sync_locked(s, list_kind_of(kind));
    return 1;
}

int64_t kb_of(uint64_t blocks, uint64_t block_size)
{
    if (block_size >= 1024)
        return int64_t(blocks * (block_size / 1024));
    return int64_t(block_size * (blocks / 1024));
}

// What the card lacks of its reserve, in KiB (0 or less: nothing). Files handed to the remover
// count as free: they are gone from the lists, and their space is the remover's to give back.
// 0 when the file system cannot be queried.
int64_t sd_space_lack_kb()
{
    board_statfs_t st{};
    if (board_statfs(MEDIA_SD_ROOT, &st) != 0)
        return 0;
    int64_t total = kb_of(st.blocks, st.block_size);
    int64_t free_kb = kb_of(st.blocks_avail, st.block_size) + int64_t(media_remove_pending_bytes() / KIB);
    printf("============= sdcard disk:total:%0.2fM/ free:%0.2fM =============\n", double(total) / 1024.0,
           double(free_kb) / 1024.0);
    return int64_t(MEDIA_SD_RESERVE_KB) - free_kb;
}

bool mounted_on_sd_root()
{
    std::string mounts;
    if (!board_read_file("/proc/mounts", mounts))
        return false;
    std::istringstream in(mounts);
    std::string dev, dir;
    std::string rest;
    while (in >> dev >> dir) {
        std::getline(in, rest);
        if (dir == MEDIA_SD_ROOT)
            return true;
    }
    return false;
}

void sd_card_seen(media_state_t &s)
{
    if (!mount_sdcard_func()) {
        // Never marked mounted: files written now would land in the flash folder under it.
        printf("\e[0;31m[%s:%04u]\tmount %s failed \n\e[0m", __func__, __LINE__, MEDIA_SD_ROOT);
        lock_guard_t g(s.lock);
        s.sd_state = 0;
        s.sd_full = 0;
        return;
    }
    if (!board_exists(MEDIA_SD_DIR))
        media_mkdir(MEDIA_SD_DIR);
    if (!board_exists(MEDIA_RING_DIR))
        media_mkdir(MEDIA_RING_DIR);
    media_remove_card_changed();  // nothing meant for a card before reaches this one
    // What a clear set aside and a restart or the card's removal kept from its remover.
    if (board_exists(MEDIA_SD_ASIDE_DIR))
        media_remove_tree(MEDIA_SD_ASIDE_DIR, true);
    file_writer_sync();  // the index is read as last written
    lock_guard_t g(s.lock);
    s.sd_state = 1;
    scan_media_file_locked(s, MEDIA_KIND_SD_PHOTO);
    scan_media_file_locked(s, MEDIA_KIND_SD_RING);
    s.sd_full = 0;
    if (sdcard_space_full()) {
        printf("sd space full ");
        s.sd_full = 1;
    }
}

void sd_card_gone(media_state_t &s)
{
    {
        lock_guard_t g(s.lock);
        s.sd_state = 0;
        s.sd_full = 0;
    }
    file_writer_sync();  // the card's index as last changed, before its mount goes
    media_remove_card_changed();  // the card's removals left waiting are not for the next card
    board_cmd_run({"umount", MEDIA_SD_ROOT});
    printf("SD card unmounted successfully from %s\n", MEDIA_SD_ROOT);
}

void sd_format(media_state_t &s)
{
    {
        lock_guard_t g(s.lock);
        s.sd_state = 0;
        s.sd_full = 0;
    }
    printf("##### start fomrat sdcard ##### ");
    file_writer_sync();  // nothing of the old card's index lands on the new one
    media_remove_card_changed();  // nor a removal of the old card's files
    board_cmd_run({"umount", MEDIA_SD_ROOT});
    board_cmd_run({"mkdosfs", "-F", "32", "-I", "/dev/mmcblk0", "-n", FORMAT_LABEL});
    board_cmd_run({"sync"});
    printf("##### finish fomrat sdcard ##### ");
    s.last_present = 0;  // the next pass mounts the fresh card and tells the GUI
}

void *media_file_task(void *)
{
    dev_thread_name("media_file");
    printf("***** media file task create sccess ! *****");
    for (;;) {
        media_file_task_poll();
        board_sleep_ms(TASK_PERIOD_MS);
    }
    return nullptr;
}

bool file_same(const std::string &a, const std::string &b)
{
    std::string da, db;
    return board_read_file(a, da) && board_read_file(b, db) && da == db;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool media_name_valid(const char *name, int kind)
{
    size_t len = strnlen(name, MEDIA_NAME_LEN);
    if (len >= size_t(MEDIA_NAME_LEN))
        return false;  // not terminated inside the record
    if (kind == MEDIA_KIND_SD_RING) {
        // Names that do not fit the record whole are refused here rather than cut short.
        if (len < RING_NAME_MIN || len > RING_NAME_MAX)
            return false;
        if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            return false;
        return true;
    }
    if (len != MEDIA_NAME_CHARS)
        return false;
    static const char pattern[] = "dddddd-dddddd-dd";
    for (size_t i = 0; i < sizeof pattern - 1; i++) {
        if (pattern[i] == 'd' ? !is_digit(name[i]) : name[i] != pattern[i])
            return false;
    }
    const char *ext = kind == MEDIA_KIND_SD_VIDEO ? ".AVI" : ".JPG";
    return std::strcmp(name + 16, ext) == 0;
}

int media_file_list_load(void)
{
    auto &s = ms();
    file_writer_sync();  // the index is read as last written
    lock_guard_t g(s.lock);
    list_alloc(s.sd, MEDIA_SD_MAX, "media_file_list_init");
    list_alloc(s.ring, MEDIA_RING_MAX, "media_file_list_init");
    list_alloc(s.flash, MEDIA_FLASH_MAX, "media_file_list_init");
    s.sd_state = 0;
    s.sd_full = 0;
    s.format_request = 0;
    s.last_present = 0;
    scan_media_file_locked(s, MEDIA_KIND_FLASH_PHOTO);
    if (board_exists(MEDIA_FLASH_ASIDE_DIR))
        media_remove_tree(MEDIA_FLASH_ASIDE_DIR, false);  // a clear's files a restart kept
    return 1;
}

int media_file_list_init(void)
{
    auto &s = ms();
    media_file_list_load();
    if (!s.task_started) {
        s.task_started = true;
        pthread_t t;
        pthread_create(&t, app_thread_attr_get(), media_file_task, nullptr);
    }
    return 1;
}

void media_file_task_poll(void)
{
    auto &s = ms();
    uint8_t present = uint8_t(sdcard_present());
    if (present != s.last_present) {
        s.last_present = present;
        if (present)
            sd_card_seen(s);
        else
            sd_card_gone(s);
        gui_event_send(GUI_EVENT_SDCARD, 0, 0);
    }
    if (s.format_request) {
        // Also for a card that no mount accepts: formatting is how it becomes usable.
        if (s.last_present)
            sd_format(s);
        s.format_request = 0;
    }
}

namespace {

// The list a new file of the kind goes to, with room made for it: the oldest record goes (file
// included) while the list is full, and for the card while it is short of space, until the list
// is empty. None when the card is not mounted.
media_list_t *room_make_locked(media_state_t &s, int kind, bool space) REQUIRES(s.lock)
{
    if (kind == MEDIA_KIND_FLASH_PHOTO) {
        if (!s.flash.files)
            return nullptr;
        if (s.flash.count >= s.flash.capacity)
            media_file_delete_locked(s, MEDIA_KIND_FLASH_PHOTO, 0);
        return &s.flash;
    }
    if (kind != MEDIA_KIND_SD_PHOTO && kind != MEDIA_KIND_SD_VIDEO)
        return nullptr;
    if (!s.sd_state || !s.sd.files)
        return nullptr;
    // The files go after the lock (media_remove.h): what they free is counted as they are handed
    // over, so the card is asked once and the oldest records go until the reserve is met.
    int64_t lack_kb = space ? sd_space_lack_kb() : 0;
    int n = 0;
    while (n < s.sd.count && (s.sd.count - n >= s.sd.capacity || lack_kb > 0))
        lack_kb -= int64_t((record_release_locked(s, MEDIA_KIND_SD_PHOTO, n++) + KIB - 1) / KIB);
    if (n > 0) {
        records_drop_locked(s.sd, 0, n);
        media_file_sync_locked(s, MEDIA_KIND_SD_PHOTO);
    }
    return &s.sd;
}

// A free name for a file taken at when (local time): its path into the 128-byte buffer; false
// when every second of the minute is taken.
bool name_pick(int kind, int source, int reason, date_time_t when, char *path)
{
    const char *dir = list_dir(list_kind_of(kind));
    const char *ext = kind == MEDIA_KIND_SD_VIDEO ? ".AVI" : ".JPG";
    auto two = [](int v) { return unsigned(v) % 100u; };
    for (int tries = 0; tries < NAME_TRIES; tries++) {
        std::snprintf(path, MEDIA_PATH_LEN, "%s%02u%02u%02u-%02u%02u%02u-%u%u%s", dir, two(when.year), two(when.month),
                      two(when.day), two(when.hour), two(when.minute), two(when.second), unsigned(source) % 10u,
                      unsigned(reason) % 10u, ext);
        if (!board_exists(path))
            return true;
        when.second = (when.second + 1) % 60;  // stays within the minute
    }
    path[0] = 0;
    return false;
}

void record_add_locked(media_state_t &s, media_list_t &l, int kind, int source, int reason, const char *name)
    REQUIRES(s.lock)
{
    media_file_t &f = l.files[l.count];
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.name, name, MEDIA_NAME_CHARS + 1);
    f.source = uint8_t(source);
    f.unviewed = 1;
    f.reason = uint8_t(reason);
    f.kind = kind;
    l.count++;
    l.unviewed++;
    media_file_sync_locked(s, list_kind_of(kind));
}

date_time_t when_or_now(const date_time_t *when)
{
    date_time_t t{};
    if (when)
        t = *when;
    else
        local_time_get(&t);
    return t;
}

}  // namespace

int media_file_new(int kind, int source, int reason, char *path)
{
    auto &s = ms();
    lock_unique_t g(s.lock);
    media_list_t *l = room_make_locked(s, kind, true);
    if (!l || !name_pick(kind, source, reason, when_or_now(nullptr), path))
        return 0;
    record_add_locked(s, *l, kind, source, reason, std::strrchr(path, '/') + 1);
    // The capture's thread writes the file once its entry is on the medium; the screens'
    // queries go on meanwhile.
    g.unlock();
    file_writer_sync(index_path(list_kind_of(kind)));
    return 1;
}

int media_file_prepare(int kind, int source, int reason, const date_time_t *when, char *path)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    media_list_t *l = room_make_locked(s, kind, true);
    return l && name_pick(kind, source, reason, when_or_now(when), path) ? 1 : 0;
}

int media_file_commit(int kind, int source, int reason, const char *path)
{
    if (!board_exists(path)) {
        printf("-------------file is %s\n", path);
        return 0;
    }
    const char *dir = list_dir(list_kind_of(kind));
    size_t dir_len = std::strlen(dir);
    if (std::strncmp(path, dir, dir_len) != 0 || !media_name_valid(path + dir_len, kind))
        return 0;
    auto &s = ms();
    lock_unique_t g(s.lock);
    // Room again only for a list that filled meanwhile: the space was made before the file.
    media_list_t *l = room_make_locked(s, kind, false);
    if (!l)
        return 0;
    record_add_locked(s, *l, kind, source, reason, path + dir_len);
    // Listed once its entry is on the medium, as a new entry is.
    g.unlock();
    file_writer_sync(index_path(list_kind_of(kind)));
    return 1;
}

// The record is copied under the lock: a capture or a delete on another thread moves the list
// (the oldest record goes, the rest shift down) once it is let go, and the caller reads after.
media_file_t *media_file_get(int kind, int index)
{
    static thread_local media_file_t copy;
    auto &s = ms();
    lock_guard_t g(s.lock);
    if (kind == MEDIA_KIND_FLASH_PHOTO) {
        if (index < 0 || index >= s.flash.count) {
            printf("find flash media index:%d failed \n", index);
            return nullptr;
        }
        copy = s.flash.files[index];
        return &copy;
    }
    if (kind == MEDIA_KIND_SD_RING) {
        if (!s.sd_state || index < 0 || index >= s.ring.count) {
            printf("find sd ring index:%d failed \n", index);
            return nullptr;
        }
        copy = s.ring.files[index];
        return &copy;
    }
    if (!s.sd_state || index < 0 || index >= s.sd.count) {
        printf("find sd media index:%d failed \n", index);
        return nullptr;
    }
    copy = s.sd.files[index];
    return &copy;
}

int media_file_count_get(int kind, int *total, int *unviewed)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    const media_list_t *l = nullptr;
    if (kind == MEDIA_KIND_FLASH_PHOTO)
        l = &s.flash;
    else if (kind == MEDIA_KIND_SD_RING || kind == MEDIA_KIND_SD_PHOTO || kind == MEDIA_KIND_SD_VIDEO) {
        if (!s.sd_state)
            return 0;
        l = kind == MEDIA_KIND_SD_RING ? &s.ring : &s.sd;
    } else {
        return 1;
    }
    if (total)
        *total = l->count;
    if (unviewed)
        *unviewed = l->unviewed;
    return 1;
}

int media_file_viewed_set(int kind, int index)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    bool flash = kind == MEDIA_KIND_FLASH_PHOTO;
    if (!flash && !s.sd_state)
        return 0;
    media_list_t &l = flash ? s.flash : s.sd;
    if (index < 0 || index >= l.count)
        return 0;
    media_file_t &f = l.files[index];
    if (f.unviewed) {
        f.unviewed = 0;
        if (l.unviewed > 0)
            l.unviewed--;
        media_file_sync_locked(s, flash ? MEDIA_KIND_FLASH_PHOTO : MEDIA_KIND_SD_PHOTO);
    }
    return 1;
}

int media_file_delete(int kind, int index)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    if (kind != MEDIA_KIND_FLASH_PHOTO && !s.sd_state)
        return 0;
    return media_file_delete_locked(s, kind, index);
}

int media_file_verify(const char *path)
{
    if (board_exists(path))
        return 1;
    printf("-------------file is %s\n", path);
    auto &s = ms();
    lock_guard_t g(s.lock);
    int kind;
    if (std::strstr(path, MEDIA_SD_DIR))
        kind = MEDIA_KIND_SD_PHOTO;
    else if (std::strstr(path, MEDIA_FLASH_DIR))
        kind = MEDIA_KIND_FLASH_PHOTO;
    else
        return 1;
    media_list_t &l = list_of(s, kind);
    for (int i = l.count - 1; i >= 0; i--) {
        if (std::strstr(path, l.files[i].name)) {
            media_file_delete_locked(s, kind, i);
            break;
        }
    }
    return 1;
}

namespace {

// Sets a folder aside whole: renamed to a new folder under aside, whose removal is handed over.
// A rename changes folder entries only and waits for no flush of the medium, where removing the
// files one by one waits for the card on each. A capture that writes into the folder later finds
// the new one, which the remover never touches. False when the folder could not be renamed.
bool folder_set_aside_locked(media_state_t &s, const char *dir, const char *aside, bool on_card) REQUIRES(s.lock)
{
    std::string from(dir);
    from.pop_back();  // the folder itself, without its slash
    if (!board_exists(from))
        return true;
    if (!board_exists(aside))
        board_mkdirs(aside);
    std::string to;
    do
        to = std::string(aside) + std::to_string(++s.aside_seq);
    while (board_exists(to));
    if (board_cmd_run({"mv", from, to}).status != 0)
        return false;
    media_remove_tree(to, on_card);
    return true;
}

// Empties a list with its folder (the files it does not list go too) and writes its empty index.
void list_clear_locked(media_state_t &s, int list_kind, const char *aside, bool on_card) REQUIRES(s.lock)
{
    media_list_t &l = list_of(s, list_kind);
    if (folder_set_aside_locked(s, list_dir(list_kind), aside, on_card)) {
        file_writer_drop(index_path(list_kind));  // a rewrite still waiting is void
        scan_media_file_locked(s, list_kind);     // makes the folder anew: an empty list
    } else {
        // The folder stays where it is: the files it lists go one by one.
        for (int i = 0; i < l.count; i++)
            record_release_locked(s, list_kind, i);
        l.count = 0;
        l.unviewed = 0;
    }
    // A rewrite the writer had already begun may still land in the new folder: the empty list
    // follows it. Not into a card's mount point without the card: a card mounted before the
    // writer came to it would get it.
    if (!on_card || s.sd_state)
        media_file_sync_locked(s, list_kind);
}

}  // namespace

int media_file_clear(int kind, int all)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    if (kind == MEDIA_KIND_FLASH_PHOTO) {
        list_clear_locked(s, MEDIA_KIND_FLASH_PHOTO, MEDIA_FLASH_ASIDE_DIR, false);
    } else if (all) {
        list_clear_locked(s, MEDIA_KIND_SD_PHOTO, MEDIA_SD_ASIDE_DIR, true);
        // The storage page's call, under the lock: the card's flush is the writer's wait.
        file_writer_flush({"fsync", "-d", MEDIA_SD_ROOT});
    } else if (s.sd_state) {
        // One rewrite of the index for the whole batch.
        int removed = 0;
        for (int i = s.sd.count - 1; i >= 0; i--)
            if (s.sd.files[i].kind == kind)
                removed += record_remove_locked(s, kind, i);
        if (removed)
            media_file_sync_locked(s, MEDIA_KIND_SD_PHOTO);
    }
    return 1;
}

int flash_backup_to_sd(void)
{
    auto &s = ms();
    {
        lock_guard_t g(s.lock);
        if (!sdcard_present() || s.flash.count == 0)
            return 0;
    }
    if (!mount_sdcard_func())
        return 0;  // the card's files only; never a copy into the flash under "/mnt/tf"
    lock_guard_t g(s.lock);
    if (!board_exists(MEDIA_BACKUP_DIR)) {
        printf("\e[0;33m[%s:%04u]\tmkdir %s\n\e[0m", __func__, __LINE__, MEDIA_BACKUP_DIR);
        media_mkdir(MEDIA_BACKUP_DIR);
    }
    const char *backup_index = MEDIA_BACKUP_DIR MEDIA_INDEX_NAME;
    int fd = board_open(backup_index, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        printf("\e[0;33m[%s:%04u]\topen %s failed \n\e[0m", __func__, __LINE__, backup_index);
        return 0;
    }
    // Photo by photo: each original goes only once its copy reads back the same; the rest stay
    // listed on the flash for the next start.
    std::vector<media_file_t> kept;
    int moved = 0;
    for (int i = 0; i < s.flash.count; i++) {
        const media_file_t &f = s.flash.files[i];
        std::string from = std::string(MEDIA_FLASH_DIR) + f.name, to = std::string(MEDIA_BACKUP_DIR) + f.name;
        bool have = board_exists(from);
        if (have && (board_cmd_run({"cp", from, to}).status != 0 || !file_same(from, to))) {
            kept.push_back(f);
            continue;
        }
        if (have && ::write(fd, &f, sizeof f) != ssize_t(sizeof f)) {
            kept.push_back(f);
            continue;
        }
        ::unlink(board_path(from).c_str());
        moved++;
    }
    ::fsync(fd);
    ::close(fd);
    if (kept.empty()) {
        board_cmd_run({"rm", "-rf", MEDIA_FLASH_DIR});
        scan_media_file_locked(s, MEDIA_KIND_FLASH_PHOTO);  // recreates the empty folder
        return 1;
    }
    s.flash.count = int(kept.size());
    s.flash.unviewed = 0;
    for (size_t i = 0; i < kept.size(); i++) {
        s.flash.files[i] = kept[i];
        if (kept[i].unviewed)
            s.flash.unviewed++;
    }
    media_file_sync_locked(s, MEDIA_KIND_FLASH_PHOTO);
    return moved ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// SD card

int sdcard_present(void)
{
    return board_exists("/dev/mmcblk0p1") || board_exists("/dev/mmcblk0") ? 1 : 0;
}

int sdcard_mounted(void)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    return s.sd_state;
}

int sdcard_full(void)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    return s.sd_full;
}

int sdcard_space_full(void)
{
    return sd_space_lack_kb() > 0 ? 1 : 0;
}

void sdcard_format_request(void)
{
    ms().format_request = 1;
}

int sdcard_format_pending(void)
{
    return ms().format_request;
}

int mount_sdcard_func(void)
{
    if (!board_exists(MEDIA_SD_ROOT))
        board_mkdirs(MEDIA_SD_ROOT);
    if (mounted_on_sd_root())
        return 1;
    if (board_exists("/dev/mmcblk0p1")) {
        printf("\e[0;33m[%s:%04u]\tmount /dev/mmcblk0p1 /mnt/tf\n\e[0m", __func__, __LINE__);
        board_cmd_run({"mount", "/dev/mmcblk0p1", MEDIA_SD_ROOT});
    } else if (board_exists("/dev/mmcblk0")) {
        printf("\e[0;33m[%s:%04u]\tmount /dev/mmcblk0 /mnt/tf\n\e[0m", __func__, __LINE__);
        board_cmd_run({"mount", "/dev/mmcblk0", MEDIA_SD_ROOT});
    }
    return mounted_on_sd_root() ? 1 : 0;
}

void media_mkdir(const char *path)
{
    board_cmd_run({"mkdir", path});
}

// ---------------------------------------------------------------------------------------------
// Phone-app playback queries: they copy what they need under the lock and open clips after it.

namespace {

// The clips of a month, or of one day of it: the day is matched by the name's characters like the
// year and the month, so a day no name carries (0, 32) has no clips.
std::vector<media_file_t> clips_of(int year, int month, std::optional<int> day)
{
    auto &s = ms();
    std::vector<media_file_t> out;
    lock_guard_t g(s.lock);
    if (!s.sd_state)
        return out;
    auto two = [](const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); };
    for (int i = 0; i < s.sd.count; i++) {
        const media_file_t &f = s.sd.files[i];
        if (f.kind != MEDIA_KIND_SD_VIDEO)
            continue;
        if (two(f.name) + 2000 != year || two(f.name + 2) != month || (day && two(f.name + 4) != *day))
            continue;
        out.push_back(f);
    }
    return out;
}

}  // namespace

uint32_t media_video_days_get(int year, int month)
{
    uint32_t days = 0;
    for (const auto &f : clips_of(year, month, std::nullopt)) {
        int d = (f.name[4] - '0') * 10 + (f.name[5] - '0');
        if (d >= 0 && d < 32)
            days |= 1u << d;
    }
    return days;
}

time_range_node_t *media_video_ranges_get(int year, int month, int day, media_utc_of_local_t utc_of, int *count)
{
    time_range_node_t *head = nullptr;
    auto two = [](const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); };
    for (const auto &f : clips_of(year, month, day)) {
        date_time_t t{};
        t.year = year;
        t.month = month;
        t.day = day;
        t.hour = two(f.name + 7);
        t.minute = two(f.name + 9);
        t.second = two(f.name + 11);
        t.isdst = 0;
        int32_t start = int32_t(utc_of(date_time_to_epoch_standard(&t)));
        int32_t end = start + media_video_duration_get(&f);
        if (!head) {
            head = time_range_node_new(start, end);
            if (!head)
                continue;
        } else {
            time_range_list_append(&head, start, end);
        }
        if (count)
            (*count)++;
    }
    return head;
}

int media_video_find(const char *prefix, char *path)
{
    auto &s = ms();
    lock_guard_t g(s.lock);
    if (!s.sd_state || !prefix)
        return -1;
    for (int i = 0; i < s.sd.count; i++) {
        const media_file_t &f = s.sd.files[i];
        if (f.kind == MEDIA_KIND_SD_VIDEO && std::strncmp(f.name, prefix, 13) == 0) {
            std::snprintf(path, MEDIA_PATH_LEN, MEDIA_SD_DIR "%s", f.name);
            return 0;
        }
    }
    return -1;
}

int media_video_duration_get(const media_file_t *file)
{
    char path[MEDIA_PATH_LEN];
    std::snprintf(path, sizeof path, MEDIA_SD_DIR "%.*s", MEDIA_NAME_LEN - 1, file->name);
    avi_t *avi = AVI_open_input_file(path, 1);
    if (!avi)
        return 0;
    double period = 1000.0 / (AVI_frame_rate(avi) + 0.0001);
    int secs = int(double(AVI_video_frames(avi)) * period / 1000.0);
    AVI_close(avi);
    return secs;
}

time_range_node_t *time_range_node_new(int32_t start, int32_t end)
{
    auto *n = static_cast<time_range_node_t *>(std::malloc(sizeof(time_range_node_t)));
    if (!n) {
        printf("Memory allocation failed");
        return nullptr;
    }
    n->start = start;
    n->end = end;
    n->next = nullptr;
    return n;
}

void time_range_list_append(time_range_node_t **head, int32_t start, int32_t end)
{
    if (!head || !*head)
        return;
    time_range_node_t *n = time_range_node_new(start, end);
    if (!n)
        return;
    time_range_node_t *t = *head;
    while (t->next)
        t = t->next;
    t->next = n;
}

void time_range_list_get(const time_range_node_t *head, time_range_node_t *out, int n)
{
    for (int i = 0; head && i < n; i++)
        head = head->next;
    if (head && out) {
        out->start = head->start;
        out->end = head->end;
    }
}

void time_range_list_free(time_range_node_t *head)
{
    while (head) {
        time_range_node_t *next = head->next;
        std::free(head);
        head = next;
    }
}

void time_range_list_print(const time_range_node_t *head)
{
    for (; head; head = head->next)
        printf("qvb:%d -> %d\n", head->start, head->end);
}
