// The GUI watchdog on the whole monitor while the media store lets many files go on a slow card:
// the storage page's delete of a full card, and a photo that makes room on a card short of its
// reserve. A card takes its time per removed file; the real tick thread counts the passes, and
// a GUI thread that waits for the removals (or for the store's lock meanwhile) ends this test
// program with "Watch dog timeout". The test thread is the GUI thread.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/medium.h"
#include "board/sdcard.h"
#include "file_writer.h"
#include "layout_home.h"
#include "media_remove.h"
#include "media_store.h"
#include "monitor_run.h"
#include "user_data.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t FILE_BYTES = 1024;  // modest files: the card's time goes per file
// A full card's delete: 10,000 files at 300 us each, 3 s of removals.
constexpr uint32_t FULL_CARD_REMOVE_US = 300;
// Room made for 2,000 records at 2 ms a file, 4 s of removals.
constexpr int ROOM_RECORDS = 2000;
constexpr uint32_t ROOM_REMOVE_US = 2000;
// Real microseconds per board millisecond: the tick thread makes a pass every board millisecond.
constexpr int WATCHDOG_PACE_US = 500;

class MediaDeleteRun : public MonitorRun {
protected:
    static bool shown(const layout_t &l) { return cur_layout_get() == &l; }
    static int count()
    {
        int n = -1;
        media_file_count_get(MEDIA_KIND_SD_PHOTO, &n, nullptr);
        return n;
    }
    // What the screens ask every pass: the card's state and the new-media badge.
    static bool screens_ask()
    {
        int n = 0, unviewed = 0;
        return sdcard_mounted() == 1 && sdcard_full() >= 0 &&
               media_file_count_get(MEDIA_KIND_SD_PHOTO, &n, &unviewed) == 1;
    }
    // The files in the card's media folder, its index left out.
    static std::vector<std::string> media_files()
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(board_path(MEDIA_SD_DIR), ec))
            if (e.path().filename() != MEDIA_INDEX_NAME)
                out.push_back(MEDIA_SD_DIR + e.path().filename().string());
        return out;
    }
    // GUI loop passes until a thread's wait for the store's side came back.
    void settle(const std::function<int()> &wait)
    {
        std::atomic<bool> settled{false};
        std::atomic<int> result{0};
        std::thread t([&] {
            result = wait();
            settled = true;
        });
        bool done = run_until([&settled] { return screens_ask() && settled.load(); }, 60000);
        t.join();
        ASSERT_TRUE(done);
        ASSERT_EQ(result.load(), 1);
    }
    // The card as it was found at power-on: n records of the kind, each with its file, in its
    // index. Written while the clock stands (not work of the GUI thread), then read by the store
    // as the card comes back.
    void card_fill(int kind, int n)
    {
        settle([] { return file_writer_sync(); });
        clock_hold(true);
        std::vector<media_file_t> recs(static_cast<size_t>(n));
        const std::string data(FILE_BYTES, 'x');
        for (int i = 0; i < n; i++) {
            media_file_t &f = recs[size_t(i)];
            std::snprintf(f.name, sizeof f.name, "220101-%02d%02d%02d-11.%s", i / 3600, i / 60 % 60, i % 60,
                          kind == MEDIA_KIND_SD_VIDEO ? "AVI" : "JPG");
            f.kind = kind;
            f.source = 1;
            f.reason = 1;
            f.unviewed = 1;
            ASSERT_EQ(board_write_file(std::string(MEDIA_SD_DIR) + f.name, data), 0);
        }
        ASSERT_EQ(board_write_file(std::string(MEDIA_SD_DIR) + MEDIA_INDEX_NAME,
                                   std::string(reinterpret_cast<const char *>(recs.data()), recs.size() * sizeof recs[0])),
                  0);
        clock_hold(false);
        board_sdcard_remove();
        ASSERT_TRUE(run_until([] { return sdcard_mounted() == 0; }, 5000));
        board_sdcard_insert();
        ASSERT_TRUE(run_until([n] { return sdcard_mounted() == 1 && count() == n; }, 10000));
    }
    // A new file of the kind, as the capture's and the recorder's threads file it.
    static std::string file_new(int kind)
    {
        char path[MEDIA_PATH_LEN] = {};
        if (media_file_new(kind, 1, 1, path) != 1 || board_write_file(path, "new") != 0)
            return "";
        return path;
    }
    // Files a new one from a thread of its own while the GUI loop runs; its path.
    std::string file_new_beside(int kind)
    {
        std::string path;
        std::atomic<bool> filed{false};
        std::thread t([&] {
            path = file_new(kind);
            filed = true;
        });
        bool done = run_until([&filed] { return screens_ask() && filed.load(); }, 20000);
        t.join();
        EXPECT_TRUE(done);
        return path;
    }
};

TEST_F(MediaDeleteRun, ManyFilesGoOffTheGuiThreadOnASlowCard)
{
    boot([] {
        board_sdcard_insert();
        user_data_reset();
        user_data_get()->standby_time_level = 3;
        user_data_save();
    });
    ASSERT_TRUE(run_until([] { return shown(layout_home) && sdcard_mounted(); }, 5000));
    ASSERT_TRUE(watch_dog_armed());
    pace_set(WATCHDOG_PACE_US);
    board_wall_set(board_wall_sec() + 24 * 3600);  // new files named after the card's own

    {
        SCOPED_TRACE("the storage page deletes a full card while a clip is filed");
        card_fill(MEDIA_KIND_SD_VIDEO, MEDIA_SD_MAX);
        board_remove_delay_set(FULL_CARD_REMOVE_US);
        media_file_clear(MEDIA_KIND_SD_VIDEO, 1);  // the page's delete task, on the GUI thread
        EXPECT_EQ(count(), 0);
        run(100);
        ASSERT_TRUE(board_exists(MEDIA_SD_ROOT "/.media_old/1"));  // the removal is under way
        std::string clip = file_new_beside(MEDIA_KIND_SD_VIDEO);
        ASSERT_NE(clip, "");
        EXPECT_TRUE(board_exists(MEDIA_SD_ROOT "/.media_old/1"));  // filed before the old files went
        settle([] { return media_remove_sync(); });
        board_remove_delay_set(0);
        EXPECT_EQ(media_files(), std::vector<std::string>{clip});
        EXPECT_EQ(count(), 1);
        EXPECT_FALSE(board_exists(MEDIA_SD_ROOT "/.media_old/1"));
        media_file_clear(MEDIA_KIND_SD_VIDEO, 1);
        settle([] { return media_remove_sync(); });
    }
    {
        SCOPED_TRACE("a photo makes room for 2,000 records on a card the store does not fill");
        card_fill(MEDIA_KIND_SD_PHOTO, ROOM_RECORDS);
        board_sdcard_set_free(0);  // short of the reserve however many records go
        board_remove_delay_set(ROOM_REMOVE_US);
        std::string photo = file_new_beside(MEDIA_KIND_SD_PHOTO);
        ASSERT_NE(photo, "");
        EXPECT_EQ(count(), 1);
        settle([] { return media_remove_sync(); });
        board_remove_delay_set(0);
        board_sdcard_set_capacity(uint64_t(8) << 30);
        EXPECT_EQ(media_files(), std::vector<std::string>{photo});
    }
    EXPECT_TRUE(watch_dog_armed());
}

}  // namespace

int main(int argc, char **argv)
{
    return monitor_run_main(argc, argv);
}
