// Media store: names, capacities, eviction, indexes, SD card events, backup and queries.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "../support/board_fixture.h"
#include "avi.h"
#include "board/sdcard.h"
#include "gui/gui_event.h"
#include "file_writer.h"
#include "media_remove.h"
#include "media_store.h"

namespace {
std::atomic<int> g_sd_events{0};
}

// The GUI thread's queue is not part of these tests: count what the store posts.
int gui_event_send(int code, int a, int b)
{
    if (code == GUI_EVENT_SDCARD && a == 0 && b == 0)
        g_sd_events++;
    return 1;
}

namespace {

namespace fs = std::filesystem;

// 2023-01-05 14:22:33 UTC
constexpr int64_t T0 = 1672928553;

media_file_t rec(const char *name, int kind, int unviewed = 1)
{
    media_file_t f{};
    std::memcpy(f.name, name, std::min(std::strlen(name), sizeof f.name));
    f.kind = kind;
    f.unviewed = uint8_t(unviewed);
    f.source = 1;
    f.reason = 1;
    return f;
}

std::string index_image(const std::vector<media_file_t> &recs)
{
    return std::string(reinterpret_cast<const char *>(recs.data()), recs.size() * sizeof(media_file_t));
}

std::vector<media_file_t> read_index(const std::string &path)
{
    file_writer_sync();  // as the writer left it
    std::string d;
    board_read_file(path, d);
    std::vector<media_file_t> out(d.size() / sizeof(media_file_t));
    if (!out.empty())  // an empty index: no copy from an empty vector's null data
        std::memcpy(out.data(), d.data(), out.size() * sizeof(media_file_t));
    return out;
}

// The names' local time read back in a zone 8 hours east of UTC, without summer time.
int64_t utc_of_zone8(int64_t local_s)
{
    return local_s - 8 * 3600;
}

class MediaStoreTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        board_wall_set(T0);
        g_sd_events = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(media_remove_sync(), 1);  // no removal of this case runs into the next
        BoardTest::TearDown();
    }
    // A card in the slot, seen by the media task.
    void card_in()
    {
        board_sdcard_insert();
        media_file_task_poll();
        ASSERT_EQ(sdcard_mounted(), 1);
    }
    std::string new_file(int kind, int source = 1, int reason = 2)
    {
        char path[MEDIA_PATH_LEN] = {};
        if (!media_file_new(kind, source, reason, path))
            return "";
        board_write_file(path, "data");
        return path;
    }
    int count(int kind)
    {
        int total = -1;
        media_file_count_get(kind, &total, nullptr);
        return total;
    }
};

TEST_F(MediaStoreTest, NamesStepOneSecondAndWrapWithinTheMinute)
{
    media_file_list_load();
    card_in();
    EXPECT_EQ(new_file(MEDIA_KIND_SD_PHOTO), "/mnt/tf/media/230105-142233-12.JPG");
    EXPECT_EQ(new_file(MEDIA_KIND_SD_PHOTO), "/mnt/tf/media/230105-142234-12.JPG");
    EXPECT_EQ(new_file(MEDIA_KIND_SD_VIDEO, 3, 5), "/mnt/tf/media/230105-142233-35.AVI");
    EXPECT_EQ(new_file(MEDIA_KIND_FLASH_PHOTO, 2, 1), "/app/data/photo/230105-142233-21.JPG");

    board_wall_set(T0 + 26);  // 14:22:59
    EXPECT_EQ(new_file(MEDIA_KIND_SD_PHOTO), "/mnt/tf/media/230105-142259-12.JPG");
    EXPECT_EQ(new_file(MEDIA_KIND_SD_PHOTO), "/mnt/tf/media/230105-142200-12.JPG");

    // Every second of the minute taken: no name, no record.
    for (int s = 0; s < 60; s++) {
        char n[64];
        std::snprintf(n, sizeof n, "/mnt/tf/media/230105-1422%02d-44.JPG", s);
        board_write_file(n, "x");
    }
    int before = count(MEDIA_KIND_SD_PHOTO);
    char path[MEDIA_PATH_LEN];
    EXPECT_EQ(media_file_new(MEDIA_KIND_SD_PHOTO, 4, 4, path), 0);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), before);
    EXPECT_EQ(read_index("/mnt/tf/media/.conf").size(), size_t(before));
}

TEST_F(MediaStoreTest, FlashListKeepsFiftyAndTouchesOnlyItsIndex)
{
    media_file_list_load();
    card_in();
    new_file(MEDIA_KIND_SD_PHOTO);
    std::string sd_index_before;
    file_writer_sync();
    board_read_file("/mnt/tf/media/.conf", sd_index_before);
    std::string first = new_file(MEDIA_KIND_FLASH_PHOTO);
    for (int i = 1; i < 50; i++) {
        board_wall_set(T0 + i * 60);
        new_file(MEDIA_KIND_FLASH_PHOTO);
    }
    EXPECT_EQ(count(MEDIA_KIND_FLASH_PHOTO), 50);
    EXPECT_TRUE(board_exists(first));
    board_wall_set(T0 + 3600 * 5);
    new_file(MEDIA_KIND_FLASH_PHOTO);
    EXPECT_EQ(count(MEDIA_KIND_FLASH_PHOTO), 50);
    ASSERT_EQ(media_remove_sync(), 1);
    EXPECT_FALSE(board_exists(first));
    auto idx = read_index("/app/data/photo/.conf");
    ASSERT_EQ(idx.size(), 50u);
    EXPECT_STREQ(idx[0].name, "230105-142333-12.JPG");
    EXPECT_STREQ(idx[49].name, "230105-192233-12.JPG");
    std::string sd_index_after;
    file_writer_sync();
    board_read_file("/mnt/tf/media/.conf", sd_index_after);
    EXPECT_EQ(sd_index_before, sd_index_after);
}

TEST_F(MediaStoreTest, SdListKeepsTenThousand)
{
    std::vector<media_file_t> recs;
    for (int i = 0; i < MEDIA_SD_MAX; i++) {
        char n[32];
        std::snprintf(n, sizeof n, "22%02d%02d-%02d%02d00-11.JPG", 1 + i / 2000 % 12, 1 + i / 100 % 20, i / 60 % 24,
                      i % 60);
        recs.push_back(rec(n, MEDIA_KIND_SD_PHOTO, i % 2));
    }
    board_sdcard_insert();
    board_mkdirs("/.board/sdcard/slot/media");
    board_write_file("/.board/sdcard/slot/media/.conf", index_image(recs));
    board_write_file(std::string("/.board/sdcard/slot/media/") + recs[0].name, "old");
    media_file_list_load();
    media_file_task_poll();
    int total = 0, unviewed = 0;
    ASSERT_EQ(media_file_count_get(MEDIA_KIND_SD_PHOTO, &total, &unviewed), 1);
    EXPECT_EQ(total, MEDIA_SD_MAX);
    EXPECT_EQ(unviewed, MEDIA_SD_MAX / 2);
    std::string path = new_file(MEDIA_KIND_SD_VIDEO);
    ASSERT_NE(path, "");
    EXPECT_EQ(count(MEDIA_KIND_SD_VIDEO), MEDIA_SD_MAX);
    ASSERT_EQ(media_remove_sync(), 1);
    EXPECT_FALSE(board_exists(std::string("/mnt/tf/media/") + recs[0].name));
    auto idx = read_index("/mnt/tf/media/.conf");
    ASSERT_EQ(idx.size(), size_t(MEDIA_SD_MAX));
    EXPECT_STREQ(idx[0].name, recs[1].name);
    EXPECT_EQ(idx.back().kind, MEDIA_KIND_SD_VIDEO);
}

TEST_F(MediaStoreTest, EvictsOldestWhileSpaceIsShort)
{
    media_file_list_load();
    card_in();
    board_sdcard_set_capacity((100ull << 20) + (5ull << 20));
    std::vector<std::string> paths;
    for (int i = 0; i < 4; i++) {
        board_wall_set(T0 + i);
        paths.push_back(new_file(MEDIA_KIND_SD_PHOTO));
        // Sparse 2 MB files: the card counts their size, the host's disk does not.
        ASSERT_EQ(truncate(board_path(paths.back()).c_str(), 2 << 20), 0);
    }
    // 8 MB used of 105 MB: 97 MB free, less than 100 MB; the next photo makes room first.
    board_wall_set(T0 + 10);
    std::string p = new_file(MEDIA_KIND_SD_PHOTO);
    ASSERT_NE(p, "");
    ASSERT_EQ(media_remove_sync(), 1);
    EXPECT_FALSE(board_exists(paths[0]));
    EXPECT_FALSE(board_exists(paths[1]));
    EXPECT_TRUE(board_exists(paths[2]));
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 3);

    // Something else fills the card: eviction ends with the list and the photo still goes in.
    board_sdcard_set_free(10ull << 20);
    board_wall_set(T0 + 20);
    EXPECT_NE(new_file(MEDIA_KIND_SD_PHOTO), "");
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 1);
}

TEST_F(MediaStoreTest, IndexRecordsAreValidatedBeforeUse)
{
    std::vector<media_file_t> recs = {
        rec("230105-142233-11.JPG", MEDIA_KIND_SD_PHOTO),
        rec("../../app/data/user.cfg", MEDIA_KIND_SD_PHOTO),
        rec("230105-142233-11.AVI", MEDIA_KIND_SD_PHOTO),   // extension of another kind
        rec("230105/42233-11.JPG", MEDIA_KIND_SD_PHOTO),
        rec("230105-142234-11.AVI", MEDIA_KIND_SD_VIDEO),
        rec("230105-142235-11.JPG", MEDIA_KIND_FLASH_PHOTO),  // not an SD kind
        rec("..", MEDIA_KIND_SD_PHOTO),
    };
    media_file_t unterminated = rec("230105-142236-11.JPG", MEDIA_KIND_SD_PHOTO);
    std::memset(unterminated.name, 'A', sizeof unterminated.name);
    recs.push_back(unterminated);
    board_sdcard_insert();
    board_write_file("/.board/sdcard/slot/media/.conf", index_image(recs));
    board_write_file("/app/data/user.cfg", "settings");
    media_file_list_load();
    media_file_task_poll();
    ASSERT_EQ(count(MEDIA_KIND_SD_PHOTO), 2);
    EXPECT_STREQ(media_file_get(MEDIA_KIND_SD_PHOTO, 0)->name, "230105-142233-11.JPG");
    EXPECT_STREQ(media_file_get(MEDIA_KIND_SD_PHOTO, 1)->name, "230105-142234-11.AVI");
    EXPECT_EQ(media_file_get(MEDIA_KIND_SD_PHOTO, 2), nullptr);
    ASSERT_EQ(media_file_clear(MEDIA_KIND_SD_PHOTO, 0), 1);
    ASSERT_EQ(media_file_delete(MEDIA_KIND_SD_VIDEO, 0), 1);
    EXPECT_TRUE(board_exists("/app/data/user.cfg"));
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 0);

    struct {
        const char *name;
        int kind;
        bool ok;
    } names[] = {
        {"230105-142233-12.JPG", MEDIA_KIND_SD_PHOTO, true},
        {"230105-142233-12.JPG", MEDIA_KIND_FLASH_PHOTO, true},
        {"230105-142233-12.AVI", MEDIA_KIND_SD_VIDEO, true},
        {"230105-142233-12.jpg", MEDIA_KIND_SD_PHOTO, false},
        {"230105-142233-1x.JPG", MEDIA_KIND_SD_PHOTO, false},
        {"230105-142233-12.JPGX", MEDIA_KIND_SD_PHOTO, false},
        {"a.mp3", MEDIA_KIND_SD_RING, true},
        {"abc", MEDIA_KIND_SD_RING, false},
        {"..", MEDIA_KIND_SD_RING, false},
        {"a/b.mp3", MEDIA_KIND_SD_RING, false},
        {"1234567890123456789012", MEDIA_KIND_SD_RING, true},
        {"12345678901234567890123", MEDIA_KIND_SD_RING, false},
    };
    for (const auto &n : names)
        EXPECT_EQ(media_name_valid(n.name, n.kind), n.ok) << n.name << " kind " << n.kind;
}

// An index cut short (a card pulled in the middle of a copy) gives the whole records it holds.
TEST_F(MediaStoreTest, ACutIndexGivesItsWholeRecords)
{
    std::vector<media_file_t> recs;
    for (int i = 0; i < 5; i++) {
        char n[32];
        std::snprintf(n, sizeof n, "230105-14223%d-11.JPG", i);
        recs.push_back(rec(n, MEDIA_KIND_SD_PHOTO));
    }
    const std::string image = index_image(recs);
    const size_t R = sizeof(media_file_t);
    struct {
        size_t bytes;
        int kept;
    } cuts[] = {{0, 0}, {R - 1, 0}, {R, 1}, {R + 1, 1}, {4 * R + 17, 4}, {5 * R, 5}};
    media_file_list_load();
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.bytes);
        board_sdcard_insert();
        board_write_file("/.board/sdcard/slot/media/.conf", image.substr(0, c.bytes));
        media_file_task_poll();
        ASSERT_EQ(count(MEDIA_KIND_SD_PHOTO), c.kept);
        if (c.kept) {
            EXPECT_STREQ(media_file_get(MEDIA_KIND_SD_PHOTO, c.kept - 1)->name, recs[size_t(c.kept - 1)].name);
        }
        board_sdcard_remove();
        media_file_task_poll();
    }
}

TEST_F(MediaStoreTest, RingFolderListsUsableNamesOnly)
{
    board_sdcard_insert();
    const char *files[] = {"a.mp3", "ring-0123456789.wav", "1234567890123456789.mp3" /* 23 */,
                           "12345678901234567890.mp3" /* 24 */, "123456789012345678901.mp3" /* 25 */};
    for (const char *f : files)
        board_write_file(std::string("/.board/sdcard/slot/ring/") + f, "x");
    for (int i = 0; i < 25; i++)
        board_write_file("/.board/sdcard/slot/ring/sub/r" + std::to_string(100 + i) + ".mp3", "x");
    media_file_list_load();
    media_file_task_poll();
    int total = 0;
    ASSERT_EQ(media_file_count_get(MEDIA_KIND_SD_RING, &total, nullptr), 1);
    EXPECT_EQ(total, MEDIA_RING_MAX);
    std::vector<std::string> names;
    for (int i = 0; i < total; i++)
        names.push_back(media_file_get(MEDIA_KIND_SD_RING, i)->name);
    EXPECT_EQ(names[0], "a.mp3");
    EXPECT_EQ(names[1], "ring-0123456789.wav");
    for (const auto &n : names) {
        EXPECT_LE(n.size(), 22u);
        EXPECT_TRUE(board_exists("/mnt/tf/ring/" + n) || board_exists("/mnt/tf/ring/sub/" + n)) << n;
    }
}

TEST_F(MediaStoreTest, CardEventsMountAndFormat)
{
    media_file_list_load();
    media_file_task_poll();
    EXPECT_EQ(g_sd_events, 0);
    EXPECT_EQ(sdcard_mounted(), 0);
    char path[MEDIA_PATH_LEN];
    EXPECT_EQ(media_file_new(MEDIA_KIND_SD_PHOTO, 1, 1, path), 0);

    board_sdcard_insert();
    media_file_task_poll();
    EXPECT_EQ(g_sd_events, 1);
    EXPECT_EQ(sdcard_mounted(), 1);
    EXPECT_TRUE(board_exists("/.board/sdcard/slot/media"));
    EXPECT_TRUE(board_exists("/.board/sdcard/slot/ring"));
    media_file_task_poll();
    EXPECT_EQ(g_sd_events, 1);  // only changes are told
    new_file(MEDIA_KIND_SD_PHOTO);

    board_sdcard_remove();
    board_cmd_log_clear();
    media_file_task_poll();
    EXPECT_EQ(g_sd_events, 2);
    EXPECT_EQ(sdcard_mounted(), 0);
    EXPECT_EQ(board_cmd_log(), std::vector<std::string>{"umount /mnt/tf"});
    EXPECT_EQ(media_file_get(MEDIA_KIND_SD_PHOTO, 0), nullptr);
    EXPECT_EQ(media_file_count_get(MEDIA_KIND_SD_PHOTO, nullptr, nullptr), 0);

    board_sdcard_insert();
    media_file_task_poll();
    EXPECT_EQ(g_sd_events, 3);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 1);

    sdcard_format_request();
    EXPECT_EQ(sdcard_format_pending(), 1);
    board_cmd_log_clear();
    media_file_task_poll();
    EXPECT_EQ(sdcard_format_pending(), 0);
    EXPECT_EQ(sdcard_mounted(), 0);
    EXPECT_EQ(board_cmd_log(), (std::vector<std::string>{"umount /mnt/tf",
                                                         "mkdosfs -F 32 -I /dev/mmcblk0 -n QXT-918BWLN", "sync"}));
    EXPECT_EQ(board_sdcard_label(), "QXT-918BWLN");
    media_file_task_poll();  // the fresh card comes back within the next pass
    EXPECT_EQ(sdcard_mounted(), 1);
    EXPECT_EQ(g_sd_events, 4);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 0);
    EXPECT_EQ(board_sdcard_mount_point(), "/mnt/tf");
}

TEST_F(MediaStoreTest, FailedMountKeepsTheCardUnmounted)
{
    media_file_list_load();
    board_sdcard_insert();
    board_sdcard_set_unmountable(true);
    media_file_task_poll();
    EXPECT_EQ(g_sd_events, 1);
    EXPECT_EQ(sdcard_mounted(), 0);
    char path[MEDIA_PATH_LEN];
    EXPECT_EQ(media_file_new(MEDIA_KIND_SD_VIDEO, 1, 1, path), 0);
    EXPECT_FALSE(board_exists("/mnt/tf/media"));  // nothing made in the flash under the mount point
    EXPECT_EQ(flash_backup_to_sd(), 0);
    media_file_task_poll();
    EXPECT_EQ(g_sd_events, 1);  // no retry storm

    // Formatting is how such a card becomes usable.
    sdcard_format_request();
    media_file_task_poll();
    media_file_task_poll();
    EXPECT_EQ(sdcard_mounted(), 1);
    EXPECT_EQ(g_sd_events, 2);
}

TEST_F(MediaStoreTest, FlashBackupMovesOnlyVerifiedCopies)
{
    media_file_list_load();
    std::vector<std::string> paths;
    for (int i = 0; i < 3; i++) {
        board_wall_set(T0 + i);
        paths.push_back(new_file(MEDIA_KIND_FLASH_PHOTO));
    }
    EXPECT_EQ(flash_backup_to_sd(), 0);  // no card
    board_sdcard_insert();
    // The second photo's copy cannot be made: a folder holds its name on the card.
    std::string second = paths[1].substr(paths[1].rfind('/') + 1);
    board_mkdirs("/.board/sdcard/slot/backup/" + second);
    ASSERT_EQ(flash_backup_to_sd(), 1);
    EXPECT_FALSE(board_exists(paths[0]));
    EXPECT_TRUE(board_exists(paths[1]));
    EXPECT_FALSE(board_exists(paths[2]));
    auto backup = read_index("/mnt/tf/backup/.conf");
    ASSERT_EQ(backup.size(), 2u);
    EXPECT_EQ(count(MEDIA_KIND_FLASH_PHOTO), 1);
    EXPECT_STREQ(media_file_get(MEDIA_KIND_FLASH_PHOTO, 0)->name, second.c_str());
    EXPECT_EQ(read_index("/app/data/photo/.conf").size(), 1u);

    fs::remove_all(board_path("/mnt/tf/backup/" + second));
    ASSERT_EQ(flash_backup_to_sd(), 1);
    EXPECT_EQ(count(MEDIA_KIND_FLASH_PHOTO), 0);
    EXPECT_TRUE(board_exists("/app/data/photo"));
    EXPECT_EQ(read_index("/mnt/tf/backup/.conf").size(), 3u);
    std::string data;
    EXPECT_TRUE(board_read_file("/mnt/tf/backup/" + second, data));
    EXPECT_EQ(data, "data");
}

TEST_F(MediaStoreTest, ViewedDeleteAndVerify)
{
    media_file_list_load();
    card_in();
    std::string a = new_file(MEDIA_KIND_SD_PHOTO);
    board_wall_set(T0 + 1);
    std::string b = new_file(MEDIA_KIND_SD_VIDEO);
    int total = 0, unviewed = 0;
    media_file_count_get(MEDIA_KIND_SD_VIDEO, &total, &unviewed);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(unviewed, 2);
    EXPECT_EQ(media_file_viewed_set(MEDIA_KIND_SD_PHOTO, 0), 1);
    EXPECT_EQ(media_file_viewed_set(MEDIA_KIND_SD_PHOTO, 0), 1);  // already viewed: no change
    EXPECT_EQ(media_file_viewed_set(MEDIA_KIND_SD_PHOTO, 5), 0);
    media_file_count_get(MEDIA_KIND_SD_PHOTO, &total, &unviewed);
    EXPECT_EQ(unviewed, 1);
    EXPECT_EQ(read_index("/mnt/tf/media/.conf")[0].unviewed, 0);

    // A capture that was never written leaves no record behind.
    char path[MEDIA_PATH_LEN];
    board_wall_set(T0 + 2);
    ASSERT_EQ(media_file_new(MEDIA_KIND_SD_PHOTO, 1, 3, path), 1);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 3);
    EXPECT_EQ(media_file_verify(path), 1);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 2);
    EXPECT_EQ(media_file_verify(b.c_str()), 1);  // exists: kept
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 2);

    EXPECT_EQ(media_file_delete(MEDIA_KIND_SD_PHOTO, 0), 1);
    ASSERT_EQ(media_remove_sync(), 1);
    EXPECT_FALSE(board_exists(a));
    EXPECT_EQ(media_file_delete(MEDIA_KIND_SD_PHOTO, 7), 0);
    media_file_count_get(MEDIA_KIND_SD_PHOTO, &total, &unviewed);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(unviewed, 1);

    EXPECT_EQ(media_file_clear(MEDIA_KIND_SD_PHOTO, 1), 1);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 0);
    ASSERT_EQ(media_remove_sync(), 1);
    EXPECT_FALSE(board_exists(b));
}

// Emptying the card's media without a card runs its commands on the empty mount point; the card
// that comes later keeps its clips. The storage page calls it on the GUI thread, under the media
// lock: the card's flush (a second and more on a busy card) is the durable writer's, not the
// caller's.
TEST_F(MediaStoreTest, ClearAllWithoutACardLeavesTheCardsClips)
{
    media_file_list_load();
    board_cmd_log_clear();
    board_cmd_handler_t fsync = board_cmd_handler("fsync");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> by_caller{0};
    board_cmd_register("fsync", [&](const std::vector<std::string> &argv) {
        by_caller += std::this_thread::get_id() == caller;
        return fsync(argv);
    });
    EXPECT_EQ(media_file_clear(MEDIA_KIND_SD_VIDEO, 1), 1);
    EXPECT_EQ(file_writer_sync(), 1);
    board_cmd_register("fsync", fsync);
    EXPECT_EQ(by_caller.load(), 0);
    std::vector<std::string> log = board_cmd_log();
    std::sort(log.begin(), log.end());
    // No folder there to set aside: it is made, empty.
    EXPECT_EQ(log, (std::vector<std::string>{"fsync -d /mnt/tf", "mkdir /mnt/tf/media/"}));
    board_sdcard_insert();
    board_write_file("/.board/sdcard/slot/media/.conf", index_image({rec("230101-080000-11.AVI", MEDIA_KIND_SD_VIDEO)}));
    media_file_task_poll();
    EXPECT_EQ(count(MEDIA_KIND_SD_VIDEO), 1);
}

// The card is mounted once: a mount over a mounted card would stack, and the one umount at its
// removal would leave the card mounted.
TEST_F(MediaStoreTest, MountedCardIsNotMountedAgain)
{
    media_file_list_load();
    card_in();
    board_cmd_log_clear();
    EXPECT_EQ(mount_sdcard_func(), 1);
    EXPECT_TRUE(board_cmd_log().empty());
}

// A clip of the given frames and rate at /mnt/tf/media/<name>.
void write_clip(const std::string &name, int frames, double fps)
{
    avi_t *avi = AVI_open_output_file(("/mnt/tf/media/" + name).c_str());
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 640, 360, fps, "H264");
    std::string f(20, 'v');
    for (int i = 0; i < frames; i++)
        AVI_write_frame(avi, f.data(), long(f.size()), i == 0);
    AVI_close(avi);
}

TEST_F(MediaStoreTest, PhoneAppPlaybackQueries)
{
    std::vector<media_file_t> recs = {
        rec("230101-080000-11.AVI", MEDIA_KIND_SD_VIDEO), rec("230105-142233-11.AVI", MEDIA_KIND_SD_VIDEO),
        rec("230105-150000-12.JPG", MEDIA_KIND_SD_PHOTO), rec("230105-160000-13.AVI", MEDIA_KIND_SD_VIDEO),
        rec("230131-235959-11.AVI", MEDIA_KIND_SD_VIDEO), rec("230215-120000-11.AVI", MEDIA_KIND_SD_VIDEO),
        rec("221231-120000-11.AVI", MEDIA_KIND_SD_VIDEO),
    };
    board_sdcard_insert();
    board_write_file("/.board/sdcard/slot/media/.conf", index_image(recs));
    media_file_list_load();
    EXPECT_EQ(media_video_days_get(2023, 1), 0u);  // card not seen yet
    media_file_task_poll();
    write_clip("230105-142233-11.AVI", 250, 25.0);

    EXPECT_EQ(media_video_days_get(2023, 1), (1u << 1) | (1u << 5) | (1u << 31));
    EXPECT_EQ(media_video_days_get(2023, 2), 1u << 15);
    EXPECT_EQ(media_video_days_get(2022, 1), 0u);

    int n = 0;
    time_range_node_t *list = media_video_ranges_get(2023, 1, 5, utc_of_zone8, &n);
    ASSERT_EQ(n, 2);
    time_range_node_t r{};
    time_range_list_get(list, &r, 0);
    EXPECT_EQ(r.start, 1672899753);  // 2023-01-05 06:22:33 at UTC
    EXPECT_EQ(r.end, 1672899753 + 9);
    time_range_list_get(list, &r, 1);
    EXPECT_EQ(r.end - r.start, 0);  // no clip file: no length
    time_range_node_t untouched{7, 7, nullptr};
    time_range_list_get(list, &untouched, 2);
    EXPECT_EQ(untouched.start, 7);
    time_range_list_free(list);

    char path[MEDIA_PATH_LEN] = {};
    EXPECT_EQ(media_video_find("230105-160000", path), 0);
    EXPECT_STREQ(path, "/mnt/tf/media/230105-160000-13.AVI");
    EXPECT_EQ(media_video_find("230105-150000", path), -1);  // a photo
    EXPECT_EQ(media_video_find("2301", path), -1);
}

// The phone's day is matched against the day in the clip names, like its year and month: a day
// that no name carries answers no clips, not the whole month.
TEST_F(MediaStoreTest, DayRangesAreTheClipsOfThatDayOnly)
{
    board_sdcard_insert();
    board_write_file("/.board/sdcard/slot/media/.conf",
                     index_image({rec("230101-080000-11.AVI", MEDIA_KIND_SD_VIDEO),
                                  rec("230115-120000-11.AVI", MEDIA_KIND_SD_VIDEO),
                                  rec("230131-235959-11.AVI", MEDIA_KIND_SD_VIDEO)}));
    media_file_list_load();
    media_file_task_poll();
    struct row_t {
        int day;
        int clips;
        int32_t first_start;  // UTC, the names' time less 8 hours
    } rows[] = {
        {0, 0, 0},
        {1, 1, 1672531200},   // 2023-01-01 00:00:00
        {31, 1, 1675180799},  // 2023-01-31 15:59:59
        {32, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.day);
        int n = 0;
        time_range_node_t *list = media_video_ranges_get(2023, 1, r.day, utc_of_zone8, &n);
        EXPECT_EQ(n, r.clips);
        EXPECT_EQ(list != nullptr, r.clips > 0);
        time_range_node_t got{};
        time_range_list_get(list, &got, 0);
        EXPECT_EQ(got.start, r.first_start);
        time_range_list_free(list);
    }
}

}  // namespace

namespace {

// A clip's start for the phone is its name's time less the cloud's zone (here 8 hours), taken as standard time: in a zone
// with summer time a July clip is not moved by the summer hour.
TEST_F(MediaStoreTest, ClipStartsIgnoreSummerTime)
{
    struct row_t {
        const char *zone;
        const char *name;
        int year, month, day;
        int32_t start;
    } rows[] = {
        {"UTC", "230705-142233-11.AVI", 2023, 7, 5, 1688538153},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "230105-142233-11.AVI", 2023, 1, 5, 1672896153},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "230705-142233-11.AVI", 2023, 7, 5, 1688534553},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.zone + std::string(" ") + r.name);
        setenv("TZ", r.zone, 1);
        tzset();
        board_sdcard_insert();
        board_write_file("/.board/sdcard/slot/media/.conf", index_image({rec(r.name, MEDIA_KIND_SD_VIDEO)}));
        media_file_list_load();
        media_file_task_poll();
        int n = 0;
        time_range_node_t *list = media_video_ranges_get(r.year, r.month, r.day, utc_of_zone8, &n);
        ASSERT_EQ(n, 1);
        time_range_node_t got{};
        time_range_list_get(list, &got, 0);
        EXPECT_EQ(got.start, r.start);
        time_range_list_free(list);
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

// The task says once that it runs, without a line end, and polls the slot every 50 ms.
TEST_F(MediaStoreTest, TaskSaysItRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(thread_start_output_exit([] { media_file_list_init(); }), ::testing::ExitedWithCode(0),
                "\\*\\*\\*\\*\\* media file task create sccess ! \\*\\*\\*\\*\\*\\[asleep\\]$");
}

// A record asked for is read after the store's lock is let go (the viewer builds its path, the
// ring player its name) while a capture or a delete on another thread moves the list: what it
// was given stays the record it asked for.
TEST_F(MediaStoreTest, TheRecordGivenStaysWhenTheListMoves)
{
    media_file_list_load();
    card_in();
    for (int i = 0; i < 3; i++) {
        board_wall_set(T0 + i * 60);
        new_file(MEDIA_KIND_SD_PHOTO);
    }
    for (int i = 0; i < 50; i++) {
        board_wall_set(T0 + i * 60);
        new_file(MEDIA_KIND_FLASH_PHOTO);
    }
    struct {
        const char *what;
        int kind;
        std::function<void()> move;
    } cases[] = {
        {"a photo taken into the full flash list", MEDIA_KIND_FLASH_PHOTO,
         [&] {
             board_wall_set(T0 + 3600);
             new_file(MEDIA_KIND_FLASH_PHOTO);
         }},
        {"the card's first record deleted", MEDIA_KIND_SD_PHOTO, [] { media_file_delete(MEDIA_KIND_SD_PHOTO, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const media_file_t *got = media_file_get(c.kind, 0);
        ASSERT_NE(got, nullptr);
        const std::string name = got->name;
        c.move();
        EXPECT_EQ(name, got->name);
        EXPECT_NE(name, media_file_get(c.kind, 0)->name) << "the list moved";
    }
}

// The phone app asks from its own threads while the recorder and the GUI change the list.
TEST_F(MediaStoreTest, QueriesRunBesideWriters)
{
    media_file_list_load();
    card_in();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; i++) {
            char path[MEDIA_PATH_LEN];
            board_wall_set(T0 + i);
            media_file_new(i % 2 ? MEDIA_KIND_SD_VIDEO : MEDIA_KIND_SD_PHOTO, 1, 1, path);
            if (i % 3 == 0)
                media_file_delete(MEDIA_KIND_SD_PHOTO, 0);
        }
        stop = true;
    });
    int queries = 0;
    while (!stop) {
        char path[MEDIA_PATH_LEN];
        media_video_days_get(2023, 1);
        media_video_find("230105-142234", path);
        int n = 0;
        time_range_list_free(media_video_ranges_get(2023, 1, 5, [](int64_t l) { return l; }, &n));
        queries++;
    }
    writer.join();
    EXPECT_GT(queries, 0);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 200);
}

// Holds the remover at the listing of a folder it empties (the first step of a folder's
// removal), until released: the removal is pending meanwhile.
class FolderRemovalGate {
public:
    FolderRemovalGate() : find_(board_cmd_handler("find"))
    {
        board_cmd_register("find", [this](const std::vector<std::string> &argv) {
            if (argv.size() > 1 && argv[1].find("_old/") != std::string::npos) {
                std::unique_lock<std::mutex> g(lock_);
                reached_ = true;
                moved_.notify_all();
                moved_.wait_for(g, std::chrono::seconds(60), [this] { return open_; });  // a bound against a hang
            }
            return find_(argv);
        });
    }
    ~FolderRemovalGate()
    {
        open();
        EXPECT_EQ(media_remove_sync(), 1);
        board_cmd_register("find", find_);
    }
    bool reached()
    {
        std::unique_lock<std::mutex> g(lock_);
        return moved_.wait_for(g, std::chrono::seconds(60), [this] { return reached_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> g(lock_);
        open_ = true;
        moved_.notify_all();
    }

private:
    board_cmd_handler_t find_;
    std::mutex lock_;  // reached_, open_
    std::condition_variable moved_;
    bool reached_ = false, open_ = false;
};

// The storage page empties the card: the lists and the index change at once, the folder's files
// (listed or not) go after the call, and a photo taken before they went stays, listed.
TEST_F(MediaStoreTest, PhotoTakenWhileTheClearedFolderGoesIsKept)
{
    media_file_list_load();
    card_in();
    std::vector<std::string> old;
    for (int i = 0; i < 3; i++) {
        board_wall_set(T0 + i);
        old.push_back(new_file(MEDIA_KIND_SD_VIDEO));
    }
    board_write_file("/mnt/tf/media/unlisted.bin", "x");
    FolderRemovalGate gate;
    ASSERT_EQ(media_file_clear(MEDIA_KIND_SD_VIDEO, 1), 1);
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 0);
    EXPECT_TRUE(read_index("/mnt/tf/media/.conf").empty());
    ASSERT_TRUE(gate.reached());
    board_wall_set(T0 + 10);
    std::string kept = new_file(MEDIA_KIND_SD_PHOTO);
    ASSERT_NE(kept, "");
    gate.open();
    ASSERT_EQ(media_remove_sync(), 1);
    for (const auto &p : old)
        EXPECT_FALSE(board_exists(p)) << p;
    EXPECT_FALSE(board_exists("/mnt/tf/media/unlisted.bin"));
    EXPECT_FALSE(board_exists("/mnt/tf/.media_old/1"));
    EXPECT_TRUE(board_exists(kept));
    ASSERT_EQ(count(MEDIA_KIND_SD_PHOTO), 1);
    auto idx = read_index("/mnt/tf/media/.conf");
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(std::string("/mnt/tf/media/") + idx[0].name, kept);
}

// A removal still waiting when its card goes never reaches the card put in next, which may list
// a file of that name; a folder set aside and left by a restart goes once its card is back.
TEST_F(MediaStoreTest, RemovalsLeftAtACardChangeStayWithTheirCard)
{
    media_file_list_load();
    card_in();
    std::string photo = new_file(MEDIA_KIND_SD_PHOTO);
    new_file(MEDIA_KIND_FLASH_PHOTO);
    std::string name = photo.substr(photo.rfind('/') + 1);
    {
        FolderRemovalGate gate;
        ASSERT_EQ(media_file_clear(MEDIA_KIND_FLASH_PHOTO, 1), 1);  // ahead of the card's removal
        ASSERT_TRUE(gate.reached());
        ASSERT_EQ(media_file_delete(MEDIA_KIND_SD_PHOTO, 0), 1);
        board_sdcard_remove();
        media_file_task_poll();
        ASSERT_EQ(sdcard_mounted(), 0);
        // The next card lists a file of that name.
        board_sdcard_insert();
        board_write_file("/.board/sdcard/slot/media/.conf", index_image({rec(name.c_str(), MEDIA_KIND_SD_PHOTO)}));
        board_mkdirs("/.board/sdcard/slot/.media_old/7");
        board_write_file("/.board/sdcard/slot/.media_old/7/" + name, "left");
        media_file_task_poll();
        ASSERT_EQ(sdcard_mounted(), 1);
    }
    EXPECT_TRUE(board_exists(photo));
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 1);
    EXPECT_FALSE(board_exists("/mnt/tf/.media_old"));
}

}  // namespace
