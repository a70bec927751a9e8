// The GUI watchdog on the whole monitor: work of the GUI thread that waits (for the speaker's
// queue, the clip player, the medium's flush, the media store, the network) while a phone talks,
// the disk is busy or a storage host does not answer. The real tick thread counts the passes: a
// wait that starves it ends this test program with "Watch dog timeout". Each case acts the way
// the screens and handlers do, from the test thread, which is the GUI thread.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "avi.h"
#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_media.h"
#include "board/medium.h"
#include "board/sdcard.h"
#include "file_writer.h"
#include "layout_alarm.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "layout_vamo.h"
#include "media_store.h"
#include "monitor_run.h"
#include "user_data.h"
#include "vamo_api_double.h"
#include "video_play.h"
#include "watchdog.h"

namespace {

constexpr int ALARM1_LINE = 94;
constexpr int ALARM2_LINE = 95;
constexpr int RECORDS = 300;
// Per flush: each index rewrite flushes the file and its folder.
constexpr uint32_t RECORD_FLUSH_MS = 5;
constexpr uint32_t SETTINGS_FLUSH_MS = 2000;
constexpr uint32_t NOTIFY_WAIT_MS = 5000;
// A talk packet of 128 ms of sound every 100 ms.
constexpr uint32_t TALK_PACKET_GAP_MS = 100;
// Real microseconds per board millisecond: the clock's finest step (gui_clock.h).
constexpr int WATCHDOG_PACE_US = 500;

// A phone's talk: its packets come a little faster than the speaker plays them (the network
// delivers in bursts), so its sound keeps the speaker's queue full.
class PhoneTalk {
public:
    void start()
    {
        thread_ = std::thread([this] {
            audio_output_device_reset(1, 8000);  // the talk's start sets the speaker up
            std::vector<uint8_t> pcm(AUDIO_OUT_FRAME, 0x10);
            for (int i = 0; i < BOARD_AUDIO_OUT_QUEUE / AUDIO_OUT_FRAME; i++)
                audio_output_write(pcm.data(), int(pcm.size()));
            while (!stop_) {
                audio_output_write(pcm.data(), int(pcm.size()));
                board_sleep_ms(TALK_PACKET_GAP_MS);
            }
            stopped_ = true;
        });
    }
    // The last write waits on the board clock: the GUI loop runs until it came back.
    template <typename Run>
    void stop(Run run)
    {
        stop_ = true;
        run([this] { return stopped_.load(); });
        thread_.join();
    }

    // A case that failed before the stop: the thread ends with the program.
    ~PhoneTalk()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.detach();
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false}, stopped_{false};
};

class WatchdogRun : public MonitorRun {
protected:
    static user_data_t &u() { return *user_data_get(); }
    static bool shown(const layout_t &l) { return cur_layout_get() == &l; }
    static lv_task_t *feed_task()
    {
        for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
            if (t->task_cb == watch_dog_feed_task)
                return t;
        return nullptr;
    }
    // GUI loop passes until the feed task is due within before_due_ms: what the GUI thread does
    // next has the least of the time-out left.
    void late_in_feed_period(uint32_t before_due_ms)
    {
        lv_task_t *feed = feed_task();
        ASSERT_NE(feed, nullptr);
        ASSERT_TRUE(run_until(
            [feed, before_due_ms] {
                uint32_t since = lv_tick_get() - feed->last_run;
                return since + before_due_ms >= WATCH_DOG_FEED_PERIOD_MS && since < WATCH_DOG_FEED_PERIOD_MS;
            },
            3 * WATCH_DOG_FEED_PERIOD_MS));
    }
    // n records on the card, one a second of the board's wall clock, each with a file. The
    // clock stands meanwhile: this is the card as it was, not work of the GUI thread. Each new
    // record waits for the writer, so what the writer still had (a flush of the last case on a
    // busy disk, waiting on the board clock) ends first.
    void records_add(int kind, int n)
    {
        writer_settle();
        clock_hold(true);
        records_write(kind, n);
        clock_hold(false);
    }
    // GUI loop passes until everything handed to the durable writer is on the medium.
    void writer_settle()
    {
        std::atomic<bool> settled{false};
        std::thread sync([&settled] {
            file_writer_sync();
            settled = true;
        });
        bool done = run_until([&settled] { return settled.load(); }, 5000);
        sync.join();
        ASSERT_TRUE(done);
    }
    static void records_write(int kind, int n)
    {
        int64_t at = board_wall_sec();
        for (int i = 0; i < n; i++) {
            board_wall_set(at + 1 + i);
            char path[MEDIA_PATH_LEN];
            ASSERT_EQ(media_file_new(kind, 1, 1, path), 1) << i;
            ASSERT_EQ(board_write_file(path, "x"), 0);
        }
    }
    static int count(int kind)
    {
        int n = 0;
        media_file_count_get(kind, &n, nullptr);
        return n;
    }
    static std::string index_file()
    {
        std::string bytes;
        board_read_file(std::string(MEDIA_SD_DIR) + MEDIA_INDEX_NAME, bytes);
        return bytes;
    }
    static user_data_t file_settings()
    {
        user_data_t f{};
        std::string bytes;
        if (board_read_file(USER_DATA_PATH, bytes) && bytes.size() == sizeof f)
            std::memcpy(&f, bytes.data(), sizeof f);
        return f;
    }
    // A clip of the recorder's format: sound at 8 kHz, mono, 16 bits.
    static std::string clip_make()
    {
        char path[MEDIA_PATH_LEN];
        if (!media_file_new(MEDIA_KIND_SD_VIDEO, 1, 1, path))
            return "";
        avi_t *avi = AVI_open_output_file(path);
        if (!avi)
            return "";
        AVI_set_video(avi, 640, 360, 12.5, "H264");
        AVI_set_audio(avi, 1, 8000, 16, 1, 128);
        std::vector<uint8_t> v(2000, 0x5a), a(1280, 0x11);
        for (int i = 0; i < 25; i++) {
            AVI_write_frame(avi, v.data(), long(v.size()), i == 0);
            AVI_write_audio(avi, a.data(), long(a.size()));
        }
        AVI_close(avi);
        return path;
    }
    void run_while(const std::function<bool()> &more) { run_until([&] { return !more(); }, 60000); }
};

TEST_F(WatchdogRun, WaitsOfTheGuiThreadNeverStarveTheWatchdog)
{
    boot([] {
        board_sdcard_insert();
        user_data_reset();
        user_data_get()->standby_time_level = 3;
        user_data_get()->alarm_auto_record = 0;
        user_data_save();
    });
    ASSERT_TRUE(run_until([] { return shown(layout_home) && sdcard_mounted(); }, 5000));
    ASSERT_TRUE(watch_dog_armed());
    // A step of a millisecond, so that the tick thread makes a pass every board millisecond.
    pace_set(WATCHDOG_PACE_US);
    PhoneTalk talk;
    talk.start();
    ASSERT_TRUE(run_until([] { return audio_output_buffered_get() > BOARD_AUDIO_OUT_QUEUE / 2; }, 3000));

    {
        SCOPED_TRACE("a phone's live view starts while the phone talks");
        // The screen's enter resets the speaker and polls its queue, which the talk keeps full,
        // for a second: begun just before the feed is due.
        late_in_feed_period(60);
        layout_switch(&layout_vamo);
        run(3000);
        EXPECT_TRUE(shown(layout_vamo));
        EXPECT_GT(audio_output_buffered_get(), AUDIO_OUT_FRAME);  // the talk still fills it
        layout_switch(&layout_home);
        run(200);
    }
    {
        SCOPED_TRACE("a clip opened on the video screen while the phone talks");
        // The player waits for the queue to empty, then for the reset's poll: two seconds, while
        // the screen's state task asks the player's state every pass.
        std::string clip = clip_make();
        ASSERT_FALSE(clip.empty());
        ASSERT_EQ(video_play_open(clip.c_str()), 1);
        run_until([] { return video_play_state_get() == VIDEO_PLAY_IDLE; }, 4000);
        EXPECT_NE(video_play_state_get(), VIDEO_PLAY_IDLE);
        video_play_close();
        run(200);
    }
    talk.stop([this](const std::function<bool()> &done) { ASSERT_TRUE(run_until(done, 5000)); });

    {
        SCOPED_TRACE("the storage page deletes only the videos of 300 records while the disk is busy");
        records_add(MEDIA_KIND_SD_VIDEO, RECORDS);
        records_add(MEDIA_KIND_SD_PHOTO, 2);
        ASSERT_EQ(count(MEDIA_KIND_SD_PHOTO), RECORDS + 3);
        board_flush_delay_set(RECORD_FLUSH_MS);
        media_file_clear(MEDIA_KIND_SD_VIDEO, 0);  // the page's delete task
        EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 2);
        ASSERT_TRUE(run_until([] { return index_file().size() == 2 * sizeof(media_file_t); }, 5000));
        board_flush_delay_set(0);
    }
    {
        SCOPED_TRACE("a photo makes room on a full card while the screens ask the card's state");
        records_add(MEDIA_KIND_SD_PHOTO, RECORDS);
        board_flush_delay_set(RECORD_FLUSH_MS);
        board_sdcard_set_free(0);  // short of the reserve however many records go
        std::atomic<bool> taken{false};
        std::thread capture([&taken] {
            char path[MEDIA_PATH_LEN];
            media_file_new(MEDIA_KIND_SD_PHOTO, 1, 1, path);  // the capture thread's new record
            taken = true;
        });
        // The home screen's card icon and new-media badge ask every pass.
        ASSERT_TRUE(run_until(
            [&taken] {
                int n = 0;
                media_file_count_get(MEDIA_KIND_SD_PHOTO, &n, nullptr);
                return sdcard_mounted() && sdcard_full() >= 0 && taken.load();
            },
            20000));
        capture.join();
        EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), 1);
        board_sdcard_set_capacity(uint64_t(8) << 30);
        ASSERT_TRUE(run_until([] { return index_file().size() == sizeof(media_file_t); }, 5000));
        board_flush_delay_set(0);
    }
    {
        SCOPED_TRACE("an alarm goes off while the disk is busy: its saves");
        // The trigger's save of the settings and the alarm screen's entry in the alarm log, each
        // a replace with two flushes of two seconds.
        u().alarm1_armed = 1;
        board_flush_delay_set(SETTINGS_FLUSH_MS);
        board_gpio_input_set(ALARM1_LINE, 1);
        ASSERT_TRUE(run_until([] { return shown(layout_alarm); }, 3000));
        board_gpio_input_set(ALARM1_LINE, 0);
        run(1000);
        // Nothing is lost: the file gets the trigger once the medium took it.
        ASSERT_TRUE(run_until([] { return file_settings().alarm1_triggered == 1; }, 5 * SETTINGS_FLUSH_MS));
        board_flush_delay_set(0);
        u().alarm1_triggered = 0;
        u().alarm1_armed = 0;
        user_data_save();
        layout_switch(&layout_home);
        run(500);
    }
    {
        SCOPED_TRACE("an alarm whose camera gives no video notifies a cloud that does not answer");
        vamo_api_double_reset();
        vamo_api_double_cfg().notify_wait_ms = NOTIFY_WAIT_MS;
        u().alarm2_armed = 1;
        board_gpio_input_set(ALARM2_LINE, 1);
        ASSERT_TRUE(run_until([] { return shown(layout_alarm); }, 3000));
        board_gpio_input_set(ALARM2_LINE, 0);
        auto notified = [] { return !vamo_api_double_lines("vamo_api_door_event_notify").empty(); };
        ASSERT_TRUE(run_until(notified, ALARM_RECORD_FIRST_MS + 3000));
        // What the cloud gets: the second alarm's kind, with the one-byte placeholder.
        EXPECT_EQ(vamo_api_double_lines("vamo_api_door_event_notify"),
                  std::vector<std::string>{"vamo_api_door_event_notify 4 1"});
        EXPECT_TRUE(shown(layout_alarm));
        run(NOTIFY_WAIT_MS + 500);  // the notification's own thread has ended
        u().alarm2_triggered = 0;
        u().alarm2_armed = 0;
        user_data_save();
        layout_switch(&layout_home);
        run(500);
    }
    EXPECT_TRUE(watch_dog_armed());
}

}  // namespace

int main(int argc, char **argv)
{
    return monitor_run_main(argc, argv);
}
