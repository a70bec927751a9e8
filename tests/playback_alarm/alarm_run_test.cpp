// The alarm walkthrough on the whole monitor: an alarm still triggered at power-on comes back
// through the pending check, rings for 60 s, is logged and records from its camera; it is
// disarmed only with the security password (and only within the wrong-attempt limit); two
// alarms follow one another; one disarmed before its picture is taken still reaches the cloud.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "board/sdcard.h"
#include "vamo_api_double.h"
#include "alarm_notice_wait.h"
#include "intercom_rx.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_home.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "monitor_run.h"
#include "password_guard.h"
#include "ringplay.h"
#include "media_codec.h"
#include "video_record.h"
#include "run_tool.h"
#include "file_writer.h"
#include "user_data.h"
#include "../support/program_end.h"

namespace {

constexpr int ALARM1_LINE = 94;
constexpr int ALARM2_LINE = 95;
constexpr const char *PASSWORD = "2580";
// Board time for an event picture to go out: the JPEG thread runs when the machine lets it.
constexpr uint64_t PICTURE_WAIT_MS = 30000;

class AlarmRun : public MonitorRun {
protected:
    static user_data_t &u() { return *user_data_get(); }
    static bool alarm_shown() { return cur_layout_get() == &layout_alarm; }
    static bool home_shown() { return cur_layout_get() == &layout_home; }
    static lv_obj_t *main_panel() { return scr_child(ALARM_OBJ_MAIN); }
    static lv_obj_t *keypad_panel() { return scr_child(ALARM_OBJ_KEYPAD_PANEL); }
    static lv_obj_t *keypad()
    {
        lv_obj_t *panel = keypad_panel();
        for (lv_obj_t *c = lv_obj_get_child(panel, nullptr); c; c = lv_obj_get_child(panel, c)) {
            lv_obj_type_t t{};
            lv_obj_get_type(c, &t);
            if (std::strcmp(t.type[0], "lv_keyboard") == 0)
                return c;
        }
        return nullptr;
    }
    static std::string sensor_text()
    {
        return lv_label_get_text(child(main_panel(), ALARM_OBJ_SENSOR_TEXT));
    }
    static user_data_t file_settings()
    {
        user_data_t f{};
        std::string bytes;
        file_writer_sync();  // the saves so far are on the medium
        EXPECT_TRUE(board_read_file(USER_DATA_PATH, bytes));
        EXPECT_EQ(bytes.size(), sizeof f);
        std::memcpy(&f, bytes.data(), std::min(bytes.size(), sizeof f));
        return f;
    }
    static int log_count()
    {
        int n = 0;
        user_alarm_list_count(&n);
        return n;
    }
    // End, then the keypad (the sensor is back to normal).
    void open_keypad()
    {
        tap(child(main_panel(), ALARM_OBJ_END));
        ASSERT_TRUE(lv_obj_get_hidden(main_panel()));
        ASSERT_FALSE(lv_obj_get_hidden(keypad_panel()));
    }
    void erase_code()
    {
        for (int i = 0; i < 4; i++)
            key(keypad(), " ");
    }
    std::vector<long long> door_events()
    {
        std::vector<long long> kinds;
        for (const auto &c : vamo_api_double_calls())
            if (c.name == "vamo_api_door_event_notify" && c.args.size() == 2 && c.args[1] > 1)
                kinds.push_back(c.args[0]);
        return kinds;
    }
};

TEST_F(AlarmRun, PendingAlarmRingsRecordsAndDisarmsOnlyWithThePassword)
{
    boot([] {
        board_sdcard_insert();
        board_camera_plug(3, 13);  // 720p25
        board_camera_plug(4, 13);  // 720p25
        user_data_reset();
        u().alarm1_armed = 1;
        u().alarm1_triggered = 1;  // still triggered when the power went
        u().alarm_auto_record = 1;
        u().cctv1_video_format = 0;  // automatic: the cameras are on
        u().cctv2_video_format = 0;
        u().standby_time_level = 3;
        std::memcpy(u().security_password, PASSWORD, 5);
        user_data_save();
    });
    // The pending check at start shows the alarm instead of home.
    ASSERT_TRUE(run_until(alarm_shown, 5000));
    uint64_t entered = board_mono_ms();
    EXPECT_EQ(sensor_text(), "Security Sensor 1 Emergency");
    EXPECT_TRUE(ringplay_is_playing());
    EXPECT_EQ(log_count(), 1);
    int source = 0;
    user_alarm_list_get(0, &source, nullptr);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_CCTV1);
    run(300);
    ASSERT_TRUE(screenshot("alarm_screen_en.png"));

    // A clip of camera 3 on the card, with the alarm reason, of 10 s; the cloud gets the event
    // picture of input 3. The encoder wants a pace near real time while it records.
    pace_set(400);
    ASSERT_TRUE(run_until(
        [] {
            int n = 0;
            media_file_count_get(MEDIA_KIND_SD_VIDEO, &n, nullptr);
            return n > 0;
        },
        20000));
    pace_set(100);
    media_file_t clip = *media_file_get(MEDIA_KIND_SD_VIDEO, 0);
    // A clip is listed under its name before the recorder moves its file there.
    ASSERT_TRUE(run_until([&] { return board_exists(std::string(MEDIA_SD_DIR) + clip.name); }, 5000));
    EXPECT_EQ(clip.kind, MEDIA_KIND_SD_VIDEO);
    EXPECT_EQ(clip.reason, 5);
    EXPECT_EQ(clip.source, MONITOR_CHANNEL_CCTV1);
    std::string duration;
    clock_hold(true);
    ASSERT_EQ(test_support::run_output({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                        "csv=p=0", board_path(std::string(MEDIA_SD_DIR) + clip.name)},
                                       &duration),
              0);
    clock_hold(false);
    EXPECT_GE(std::stod(duration), 9.0);
    EXPECT_LE(std::stod(duration), 12.0);
    EXPECT_TRUE(run_until([this] { return !door_events().empty(); }, PICTURE_WAIT_MS));
    EXPECT_EQ(door_events(), std::vector<long long>{MONITOR_CHANNEL_CCTV1});

    // The ring repeats until 60 s have passed without End, then stays silent.
    pace_set(25);  // nothing but the ring runs: a faster clock
    run_until([&] { return board_mono_ms() >= entered + ALARM_RING_TIME_MS - 4000; }, 60000);
    pace_set(100);
    EXPECT_TRUE(run_until(ringplay_is_playing, 2000));
    run_until([&] { return board_mono_ms() >= entered + ALARM_RING_TIME_MS + 500; }, 10000);
    EXPECT_FALSE(run_until(ringplay_is_playing, 4000));
    EXPECT_TRUE(alarm_shown());

    // End while the sensor is still open: the main panel stays.
    board_gpio_input_set(ALARM1_LINE, 1);
    run(500);
    tap(child(main_panel(), ALARM_OBJ_END));
    EXPECT_TRUE(text_shown(lv_scr_act(), "Please check sensor 1"));
    EXPECT_FALSE(lv_obj_get_hidden(main_panel()));
    board_gpio_input_set(ALARM1_LINE, 0);
    run(2500);

    // A wrong code disarms nothing; the right one goes home and tells every unit.
    open_keypad();
    keys(keypad(), "1111");
    EXPECT_TRUE(text_shown(lv_scr_act(), "Password Error"));
    EXPECT_TRUE(alarm_shown());
    EXPECT_EQ(file_settings().alarm1_triggered, 1);
    erase_code();
    keys(keypad(), PASSWORD);
    ASSERT_TRUE(run_until(home_shown, 1000));
    EXPECT_EQ(file_settings().alarm1_triggered, 0);
    EXPECT_GE(bus_frames(CMD_ALARM_RING_STOP), 1);
    EXPECT_EQ(bus_frames(CMD_ALARM_QUIT), 1);

    // Both inputs armed: input 1 fires, then input 2 while the alarm shows. Disarming the first
    // brings the second back (with its camera 4), then home.
    vamo_api_double_reset();
    u().alarm2_armed = 1;
    u().alarm_auto_record = 0;  // a picture, no clip
    board_gpio_input_set(ALARM1_LINE, 1);
    ASSERT_TRUE(run_until(alarm_shown, 3000));
    EXPECT_EQ(sensor_text(), "Security Sensor 1 Emergency");
    board_gpio_input_set(ALARM2_LINE, 1);
    ASSERT_TRUE(run_until([] { return u().alarm2_triggered == 1; }, 3000));
    EXPECT_EQ(file_settings().alarm2_triggered, 1);
    EXPECT_EQ(sensor_text(), "Security Sensor 1 Emergency");
    board_gpio_input_set(ALARM1_LINE, 0);
    board_gpio_input_set(ALARM2_LINE, 0);
    run(4000);
    // Each picture goes out once the JPEG thread has it: wait for it, not for a fixed time. The
    // first is waited for before the disarm, which would take it back (see the end).
    ASSERT_TRUE(run_until([this] { return !door_events().empty(); }, PICTURE_WAIT_MS));
    open_keypad();
    keys(keypad(), PASSWORD);
    ASSERT_TRUE(run_until([] { return alarm_shown() && sensor_text() == "Security Sensor 2 Emergency"; }, 1000));
    EXPECT_EQ(bus_frames(CMD_ALARM_SENSOR2_AGAIN), 1);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_CCTV2);
    EXPECT_TRUE(run_until([this] { return door_events().size() >= 2; }, PICTURE_WAIT_MS));
    EXPECT_EQ(door_events(), (std::vector<long long>{MONITOR_CHANNEL_CCTV1, MONITOR_CHANNEL_CCTV2}));
    open_keypad();
    keys(keypad(), PASSWORD);
    ASSERT_TRUE(run_until(home_shown, 1000));
    EXPECT_EQ(bus_frames(CMD_ALARM_QUIT), 2);
    user_data_t f = file_settings();
    EXPECT_EQ(f.alarm1_triggered, 0);
    EXPECT_EQ(f.alarm2_triggered, 0);
    ASSERT_EQ(log_count(), 3);  // a fourth and a fifth follow below
    for (int i = 0; i < 3; i++) {
        user_alarm_list_get(i, &source, nullptr);
        EXPECT_EQ(source, i < 2 ? 1 : 2) << i;
    }

    // A clip whose first frame is long in coming (the encoder stopped under it) is waited for,
    // the camera open, for as long as the alarm shows; once the encoder runs again the clip is
    // recorded in full and filed, and only then does the camera close.
    u().alarm_auto_record = 1;
    int clips = 0;
    media_file_count_get(MEDIA_KIND_SD_VIDEO, &clips, nullptr);
    board_gpio_input_set(ALARM1_LINE, 1);
    ASSERT_TRUE(run_until(alarm_shown, 3000));
    h264_encode_enable(0);
    board_gpio_input_set(ALARM1_LINE, 0);
    ASSERT_TRUE(run_until([] { return video_record_active() == 1; }, ALARM_RECORD_FIRST_MS + 2000));
    h264_encode_enable(0);
    run(8 * ALARM_RECORD_CHECK_MS);
    uint64_t elapsed = 1;
    EXPECT_EQ(video_record_elapsed_get(&elapsed), 1);
    EXPECT_EQ(elapsed, 0u);  // no first frame yet
    EXPECT_EQ(monitor_is_open(), 1);
    h264_encode_enable(1);
    pace_set(400);
    uint64_t started_at = 0;
    EXPECT_TRUE(run_until(
        [&] {
            uint64_t ms = 0;
            video_record_elapsed_get(&ms);
            if (ms > 0 && started_at == 0)
                started_at = board_mono_ms() - ms;
            return monitor_is_open() == 0;
        },
        ALARM_CLIP_MS + 10000));
    EXPECT_NE(started_at, 0u);
    EXPECT_GE(board_mono_ms() - started_at, ALARM_CLIP_MS);
    EXPECT_EQ(video_record_active(), 0);
    EXPECT_TRUE(run_until(
        [&] {
            int n = 0;
            media_file_count_get(MEDIA_KIND_SD_VIDEO, &n, nullptr);
            return n == clips + 1;
        },
        5000));
    pace_set(100);
    EXPECT_TRUE(alarm_shown());
    open_keypad();
    keys(keypad(), PASSWORD);
    ASSERT_TRUE(run_until(home_shown, 1000));

    // Five wrong codes pause the password: even the right one is refused for a minute.
    board_gpio_input_set(ALARM1_LINE, 1);
    ASSERT_TRUE(run_until(alarm_shown, 3000));
    board_gpio_input_set(ALARM1_LINE, 0);
    run(4000);
    open_keypad();
    lv_obj_t *prompt = child(child(keypad_panel(), ALARM_OBJ_CODE), ALARM_OBJ_CODE_TITLE);
    ASSERT_NE(prompt, nullptr);
    for (int i = 0; i < PASSWORD_GUARD_TRIES; i++) {
        keys(keypad(), "0000");
        // The wrong code that starts the pause says so, and for how long.
        EXPECT_EQ(text_shown(lv_scr_act(), "Code entry paused for 60 s"), i + 1 == PASSWORD_GUARD_TRIES) << i;
        erase_code();
    }
    // Once the toast has gone the keypad's prompt still tells the pause, before any code is
    // typed, its seconds counting down.
    run(3000);
    EXPECT_EQ(std::string(lv_label_get_text(prompt)),
              "Code entry paused for " + std::to_string((password_guard_wait_ms(PASSWORD_GUARD_SECURITY) + 999) / 1000) +
                  " s");
    keys(keypad(), PASSWORD);
    EXPECT_TRUE(alarm_shown());
    EXPECT_EQ(file_settings().alarm1_triggered, 1);
    pace_set(25);
    run(PASSWORD_GUARD_PAUSE_MS);
    pace_set(100);
    EXPECT_STREQ(lv_label_get_text(prompt), "Enter Security Password");
    erase_code();
    keys(keypad(), PASSWORD);
    ASSERT_TRUE(run_until(home_shown, 1000));
    EXPECT_EQ(file_settings().alarm1_triggered, 0);

    // Disarmed while its picture is still being taken (the JPEG engine refuses every picture):
    // the picture is taken back, the cloud gets the alarm's notice without it, once, and the
    // encoder is free for the next screen's pictures.
    u().alarm_auto_record = 0;
    vamo_api_double_reset();
    board_venc_jpeg_broken(true);
    pace_set(400);  // the camera shows its first pictures before the record task asks for one
    board_gpio_input_set(ALARM1_LINE, 1);
    ASSERT_TRUE(run_until(alarm_shown, 3000));
    board_gpio_input_set(ALARM1_LINE, 0);
    run(ALARM_RECORD_FIRST_MS + 500);
    pace_set(100);
    ASSERT_EQ(jpeg_encode_busy(), 1) << "the picture is being taken";
    EXPECT_TRUE(vamo_api_double_lines("vamo_api_door_event_notify").empty());
    open_keypad();
    keys(keypad(), PASSWORD);
    ASSERT_TRUE(run_until(home_shown, 1000));
    board_venc_jpeg_broken(false);
    // The notice goes from a thread of its own: the clock stands while it is waited for.
    clock_hold(true);
    EXPECT_TRUE(alarm_notice_given());
    clock_hold(false);
    EXPECT_EQ(vamo_api_double_lines("vamo_api_door_event_notify"),
              std::vector<std::string>{"vamo_api_door_event_notify 3 1"});
    EXPECT_TRUE(run_until([] { return jpeg_encode_busy() == 0; }, PICTURE_WAIT_MS));
    run(1000);
    EXPECT_EQ(vamo_api_double_lines("vamo_api_door_event_notify"),
              std::vector<std::string>{"vamo_api_door_event_notify 3 1"});
}

}  // namespace

// The module threads never end; the program leaves without running static destructors under
// them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
