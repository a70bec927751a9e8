// The standby screen's motion watch in the whole monitor: the start-up brings every device
// module up on the simulated board with an SD card, the master with motion detection on goes
// to standby, something passes in front of door station 1's camera, and a clip of ten seconds
// lands in the SD card's media store (measured by ffprobe).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../app_start/logo_fixture.h"
#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "board/sdcard.h"
#include "layout_close.h"
#include "layout_home.h"
#include "lvgl.h"
#include "media_store.h"
#include "run_tool.h"
#include "startup.h"
#include "user_data.h"
#include "video_input.h"
#include "../support/program_end.h"

namespace {

constexpr int BACKLIGHT_CHIP = 2;

// An outside checker's standard output (no shell).
std::string run_tool(const std::vector<std::string> &argv)
{
    std::string out;
    test_support::run_output(argv, &out);
    return out;
}

class MotionClip : public RunningBoardTest {
protected:
    // The module threads live for the rest of the process: the board clock stays manual and
    // stopped, so none of them runs on while the root goes.
};

int sd_clips(void)
{
    int total = 0, unviewed = 0;
    media_file_count_get(MEDIA_KIND_SD_VIDEO, &total, &unviewed);
    return total;
}

TEST_F(MotionClip, AMotionInTheWindowRecordsATenSecondClip)
{
    image_file_install("/app/app");
    manual_clock();
    step_filter = [](const std::string &) { return true; };
    board_daemon_client_set(0);
    board_sdcard_insert();
    board_camera_plug(1, 3);  // a 1080p25 door station 1

    monitor_start_up();
    clock_run(1000);  // about real time: the clip is filed only at 7 frames per second or more
    ASSERT_TRUE(gui_loop_until([] { return cur_layout_get() == &layout_home; }, 20000));
    ASSERT_TRUE(gui_loop_until([] { return sdcard_mounted() != 0; }, 5000));

    user_data_t *u = user_data_get();
    u->unit_id = 0;
    u->motion_enable = 1;
    u->motion_channel = 0;  // door station 1
    u->motion_record_mode = 1;
    u->motion_timer_enable = 0;
    u->motion_lcd_on = 1;
    layout_switch(&layout_close);
    // The watch starts at once (nobody else on the bus) and settles on the still picture.
    ASSERT_TRUE(gui_loop_until([] { return lv_obj_get_child_form_id(lv_scr_act(), CLOSE_OBJ_STATUS_BAR); }, 2000));
    EXPECT_EQ(board_pwm_get(BACKLIGHT_CHIP, 0, "enable"), 0);
    ASSERT_TRUE(gui_loop_until([] { return video_input_ready() == 1; }, 15000));
    gui_loop_until([] { return false; }, 3000);
    int before = sd_clips();

    // Something passes in front of the camera: the decoder sees another picture for a second.
    board_video_input_select(2);
    gui_loop_until([] { return false; }, 1000);
    board_video_input_select(-1);
    ASSERT_TRUE(gui_loop_until([] { return board_pwm_get(BACKLIGHT_CHIP, 0, "enable") == 1; }, 3000));
    // Ten counted seconds later the clip stops, the screen goes dark again and the clip is filed.
    ASSERT_TRUE(gui_loop_until([&] { return sd_clips() > before; }, 20000));
    EXPECT_EQ(board_pwm_get(BACKLIGHT_CHIP, 0, "enable"), 0);
    EXPECT_EQ(sd_clips(), before + 1);

    const media_file_t *clip = media_file_get(MEDIA_KIND_SD_VIDEO, 0);
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(media_name_valid(clip->name, MEDIA_KIND_SD_VIDEO)) << clip->name;
    // A clip is listed under its name before the recorder moves its file there.
    ASSERT_TRUE(gui_loop_until([&] { return board_exists(std::string(MEDIA_SD_DIR) + clip->name); }, 5000));
    std::string path = board_path(std::string(MEDIA_SD_DIR) + clip->name);
    std::string duration = run_tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=nw=1:nk=1", path});
    ASSERT_FALSE(duration.empty()) << path;
    EXPECT_NEAR(std::stod(duration), 10.0, 1.0) << path;
    std::string streams = run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                    "default=nw=1:nk=1", path});
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("pcm_s16le"), std::string::npos) << streams;  // a door clip has sound
}

}  // namespace

// The module threads never end; the program leaves without running static destructors under
// them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
