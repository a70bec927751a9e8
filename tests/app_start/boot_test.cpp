// The whole start-up on the simulated board: main's preparation order, the logo screen, the
// start-up task with every device module, the first screen, and the threads it started.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <thread>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_uart.h"
#include "vamo_api_double.h"
#include "gui_event.h"
#include "intercom.h"
#include "intercom_rx.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "logo_fixture.h"
#include "lvgl.h"
#include "startup.h"
#include "watchdog.h"
#include "../support/program_end.h"

namespace {

constexpr int GPIO_DOOR1_CALL = 33;
constexpr int KEY2_RAW = 100;
constexpr int KEY_IDLE_RAW = 2999;

// The order the start-up task must keep.
const std::vector<std::string> START_ORDER = {
    "vamo_api_task_start", "local_time_check_init", "user_alarm_list_init", "video_input_init",
    "audio_output_init", "audio_input_init", "ringplay_init", "jpeg_decode_init", "h264_decode_init",
    "jpeg_encode_init", "h264_encode_init", "video_record_init", "video_play_init", "intercom_init",
    "gpio_init", "saradc_voltage_det_init", "init_language_xls_info", "door_power_set",
    "locked_video_format_clear", "ringplay_keytone_src_set", "layout_press_hook_set",
    "ringplay_keytone_disable_set", "gui_event_handlers_register", "backlight_set", "language_current_set",
    "tp9950_device_reset", "monitor_channel_valid_set", "tp9950_task_init", "media_file_list_init",
    "flash_backup_to_sd", "settle_sleep", "standby_set", "first_screen", "wifi"};

std::atomic<int> door1_calls{0}, key2_presses{0};
int door1_seen(void)
{
    door1_calls++;
    return 1;
}
int key2_seen(void)
{
    key2_presses++;
    return 1;
}

class Boot : public RunningBoardTest {
protected:
    // The module threads run for the life of the process, as on the device: the board clock
    // stays manual and stopped, so none of them runs on while the root goes.
};

size_t log_index(const std::vector<std::string> &log, const std::string &part, size_t from = 0)
{
    for (size_t i = from; i < log.size(); i++)
        if (log[i].find(part) != std::string::npos)
            return i;
    return log.size();
}

TEST_F(Boot, StartsEverythingInOrderAndShowsTheHomeScreen)
{
    image_file_install("/app/app");
    manual_clock();
    step_filter = [](const std::string &) { return true; };
    board_daemon_client_set(0);
    bus_fd_ = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
    board_cmd_log_clear();
    testing::internal::CaptureStdout();

    monitor_start_up();
    EXPECT_EQ(cur_layout_get(), &layout_logo);
    EXPECT_FALSE(watch_dog_armed());
    clock_run(100);  // faster than real time
    ASSERT_TRUE(gui_loop_until([] { return cur_layout_get() == &layout_home; }, 20000));
    std::string out = testing::internal::GetCapturedStdout();

    // main's preparation, in its order.
    std::vector<std::string> log = board_cmd_log();
    size_t at = 0;
    for (const char *part : {"insmod /usr/modules/ak_pwm_char.ko", "insmod /usr/modules/ak_fb.ko", "ps aux",
                             "daemon_client", "insmod /usr/modules/ak_gui.ko", "modprobe goodix.ko",
                             "insmod /usr/modules/hi3881.ko"}) {
        size_t i = log_index(log, part, at);
        ASSERT_LT(i, log.size()) << part;
        at = i + 1;
    }
    EXPECT_EQ(board_daemon_client_count(), 1);
    EXPECT_NE(out.find("***** project: QXT-918BWLN *****"), std::string::npos);

    // The start-up task: the cloud bridge first, then every module in its place.
    EXPECT_EQ(steps, START_ORDER);
    auto calls = vamo_api_double_calls();
    ASSERT_FALSE(calls.empty());
    size_t start = 0;
    while (start < calls.size() && calls[start].name != "vamo_api_task_start")
        start++;
    ASSERT_LT(start, calls.size());
    EXPECT_EQ(calls[start].texts, (std::vector<std::string>{"k7wq2nzd0xvyeh3r"}));
    EXPECT_NE(out.find("软件版本号: VORLAN 10 FHD v.1.0.00025"), std::string::npos);
    EXPECT_TRUE(watch_dog_armed());

    // The GPIO and key threads run: a door call and key 2 reach the GUI thread.
    gui_event_register_door1_call(door1_seen);
    gui_event_register_key2(key2_seen);
    gui_loop_until([] { return false; }, 4000);
    // The other units heard that this one restarted.
    EXPECT_EQ(bus_frames(CMD_DATA_REBOOT), 1);
    board_gpio_input_set(GPIO_DOOR1_CALL, 1);
    EXPECT_TRUE(gui_loop_until([] { return door1_calls > 0; }, 3000));
    board_gpio_input_set(GPIO_DOOR1_CALL, 0);
    board_key_voltage_set(KEY2_RAW);
    EXPECT_TRUE(gui_loop_until([] { return key2_presses > 0; }, 3000));
    board_key_voltage_set(KEY_IDLE_RAW);
    // The feed task keeps the armed watchdog quiet while the GUI loop runs.
    gui_loop_until([] { return false; }, 3000);
    EXPECT_TRUE(watch_dog_armed());
}

} // namespace

// The module threads never end; the program leaves without running static destructors under
// them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
