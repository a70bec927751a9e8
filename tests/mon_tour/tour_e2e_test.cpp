// The always-monitoring tour on the whole simulated board: the real start-up with every device
// module, then the tour over the inputs that are switched on, each segment recorded as a clip on
// the SD card (or a photo on flash without a card), read back from the media store.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "board/board_uart.h"
#include "board/sdcard.h"
#include "board/touch.h"
#include "vamo_api_double.h"
#include "intercom.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "layout_monitor_tour.h"
#include "logo_fixture.h"
#include "lvgl.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "startup.h"
#include "user_data.h"
#include "../support/program_end.h"

namespace {

constexpr int OFF = 7;
constexpr int PERIOD_S = 10;
constexpr int CAMERA_720P25 = 13;
constexpr int BACK_X = 41, BACK_Y = 49;  // the back icon's centre

class TourOnTheBoard : public RunningBoardTest {
protected:
    void start()
    {
        image_file_install("/app/app");
        manual_clock();
        step_filter = [](const std::string &) { return true; };
        board_daemon_client_set(0);
        bus_fd_ = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
        monitor_start_up();
        clock_run(250);  // a little faster than real time: the encoder keeps its frame rate
        ASSERT_TRUE(gui_loop_until([] { return cur_layout_get() == &layout_home; }, 20000));
    }
    void run_ms(uint64_t ms)
    {
        uint64_t end = board_mono_ms() + ms;
        gui_loop_until([&] { return board_mono_ms() >= end; }, ms + 1000);
    }
    // A finger on the panel at a screen point (the panel is mirrored on both axes).
    void touch(int x, int y)
    {
        board_touch_press(BOARD_TOUCH_RAW_WIDTH - x, BOARD_TOUCH_RAW_HEIGHT - y);
        run_ms(100);
        board_touch_release();
        run_ms(200);
    }
    // Leaves the tour by its back icon, as a resident does.
    void back_touch() { touch(BACK_X, BACK_Y); }
    // Runs the tour for n segments; the input on the decoder in the middle of each (a segment
    // lasts its period and the second at 00:00, plus the pauses of the switch).
    std::vector<int> tour(int segments)
    {
        std::vector<int> seen;
        run_ms(PERIOD_S * 1000 / 2);
        for (int i = 0; i < segments; i++) {
            seen.push_back(board_avswitch_decoder_input());
            if (i + 1 < segments)
                run_ms((PERIOD_S + 1) * 1000);
        }
        return seen;
    }
    // The store's files of one kind in a folder ("YYMMDD-hhmmss-SR.EXT"; not the clip in work).
    static std::vector<std::string> files(const char *dir, const char *ext)
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(board_path(dir), ec)) {
            std::string name = e.path().filename().string();
            if (e.path().extension() == ext && name.size() == 16 + std::string(ext).size())
                out.push_back(name);
        }
        return out;
    }
    // What a command line of the outside checkers prints.
    static std::string command_output(const std::string &cmd)
    {
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p))
                out += buf;
            pclose(p);
        }
        return out;
    }
    // The loudest sample of the file's sound in dB of full scale, as ffmpeg measures it; -100
    // when it has no sound or the file does not decode.
    static double sound_peak_db(const std::string &device_path)
    {
        std::string out = command_output("ffmpeg -nostdin -hide_banner -i '" + board_path(device_path) +
                                         "' -vn -af volumedetect -f null - 2>&1");
        size_t at = out.find("max_volume: ");
        return at == std::string::npos ? -100 : atof(out.c_str() + at + 12);
    }
    // The first stream's codec as ffprobe reads the file.
    static std::string codec_of(const std::string &device_path)
    {
        std::string out = command_output(
            "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" +
            board_path(device_path) + "' 2>/dev/null");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
};

// Without a card each segment takes one photo on flash; with a card in, door 1, door 2, CCTV 1
// in turn (CCTV 2 off), one clip per segment, each filed in the card's store under its input.
// One test: the device modules run for the life of the process.
TEST_F(TourOnTheBoard, PhotosWithoutACardThenClipsOnTheCard)
{
    for (int input : {1, 2, 3})
        board_camera_plug(input, CAMERA_720P25);
    // The door stations' cameras play the build's clip, a visitor speaking; the room at the
    // monitor is quiet, so a clip's sound is the door's or none.
    std::filesystem::create_directories(board_path("/var/board"));
    std::filesystem::copy_file(BOARD_DOOR_CLIP, board_path("/var/board/door.mp4"),
                               std::filesystem::copy_options::overwrite_existing);
    for (int door : {1, 2})
        board_video_input_file(door, "/var/board/door.mp4");
    board_audio_in_tone(1000, 0);
    start();
    user_data_get()->door2_video_format = 0;
    user_data_get()->cctv1_video_format = OFF;
    user_data_get()->cctv2_video_format = OFF;

    always_monitor_period_set(PERIOD_S);
    layout_switch(&layout_always_monitor);
    EXPECT_EQ(tour(2), (std::vector<int>{1, 2}));
    run_ms(PERIOD_S * 1000 / 2);  // the second segment's photo is taken once its picture shows
    back_touch();
    ASSERT_EQ(cur_layout_get(), &layout_home);
    run_ms(1000);
    std::vector<std::string> photos = files("/app/data/photo", ".JPG");
    std::set<char> inputs;
    for (const std::string &p : photos) {
        inputs.insert(p[14]);     // the input digit after "YYMMDD-hhmmss-"
        EXPECT_EQ(p[15], '4') << p;  // taken by the tour
    }
    EXPECT_EQ(photos.size(), 2u);
    EXPECT_EQ(inputs, (std::set<char>{'1', '2'}));

    board_sdcard_insert();
    ASSERT_TRUE(gui_loop_until([] { return sdcard_mounted() == 1; }, 10000));
    user_data_get()->cctv1_video_format = 0;
    layout_switch(&layout_always_monitor);
    EXPECT_EQ(tour(4), (std::vector<int>{1, 2, 3, 1}));
    back_touch();
    ASSERT_EQ(cur_layout_get(), &layout_home);
    EXPECT_EQ(board_avswitch_decoder_input(), 0);
    run_ms(2000);
    clock_stop();  // the checks below take real time the watchdog must not count

    std::vector<std::string> clips = files("/mnt/tf/media", ".AVI");
    inputs.clear();
    for (const std::string &c : clips) {
        EXPECT_EQ(codec_of("/mnt/tf/media/" + c), "h264") << c;
        inputs.insert(c[14]);
        EXPECT_EQ(c[15], '4') << c;
        // A door's clip carries the visitor's voice from the door's audio line; a CCTV camera
        // has none, and the room is quiet.
        double peak = sound_peak_db("/mnt/tf/media/" + c);
        printf("%s: sound peak %.1f dB\n", c.c_str(), peak);
        if (c[14] == '1' || c[14] == '2')
            EXPECT_GT(peak, -30.0) << c << ": the door's voice is not in the clip";
        else
            EXPECT_LT(peak, -60.0) << c;
    }
    EXPECT_GE(clips.size(), 3u);
    EXPECT_TRUE(inputs.count('1') && inputs.count('2') && inputs.count('3')) << clips.size();
    EXPECT_EQ(files("/app/data/photo", ".JPG").size(), 2u);  // no photo while a card takes clips
}

}  // namespace

// The module threads never end; the program leaves without running static destructors under
// them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
