// The phone app's screens: the cloud live view (the door's video goes to the phone while the
// monitor shows a still picture) and the cloud playback (a still picture, standby held off).
#include "layout_vamo.h"

#include <cstdio>
#include <string>

#include "audio.h"
#include "board/board.h"
#include "board_io.h"
#include "clock_service.h"
#include "intercom_session.h"
#include "layout_default.h"
#include "lvgl.h"
#include "media_codec.h"
#include "monitor_channel.h"
#include "rom_res.h"
#include "standby.h"
#include "user_data.h"
#include "vamo_api.h"

namespace {

constexpr int32_t APP_VIEW_AUDIO_CHANNELS = 1;
constexpr int32_t APP_VIEW_AUDIO_RATE = 8000;
constexpr int GPIO_REPORTED[] = {76, 78};

bool door_power_option(void)
{
    const user_data_t *u = user_data_get();
    return u->door1_power_mode != 0 || u->door2_power_mode != 0;
}

void still_picture_show(void)
{
    lv_obj_t *img = lv_img_create(lv_scr_act(), nullptr);
    if (img == nullptr)
        return;
    lv_img_set_src(img, &rom_img_app_view);
    lv_obj_align(img, nullptr, LV_ALIGN_CENTER, 0, 0);
}

// The level of a GPIO as its sysfs value file gives it (nothing when it cannot be opened).
void gpio_value_print(int n)
{
    std::string path = "/sys/class/gpio/gpio" + std::to_string(n) + "/value";
    FILE *f = board_fopen(path.c_str(), "r");
    if (f == nullptr)
        return;
    int c = std::fgetc(f);
    std::fclose(f);
    if (c != EOF)
        std::printf("GPIO%d value: %c\n", n, c);
}

}  // namespace

void vamo_pview_placeholder_task(lv_task_t *)
{
    if (h264_encode_cloud_streamed())
        return;
    const uint8_t *base = get_rom_bin_base();
    const rom_img_dsc_t &frame = rom_item_placeholder_h264;
    // The pack may be short or missing: never read past what was loaded.
    if (base == nullptr || uint64_t(frame.location) + frame.extent > rom_bin_size_get())
        return;
    // Stamped as the encoder's frames that follow it, in microseconds: the readers take every
    // stamp of the channel so (in seconds, the placeholders of a second had one RTP time).
    vamo_ipc_ring_buffer_append_data(RING_CHN_VIDEO_MS, base + frame.location, frame.extent, RING_FRAME_VIDEO_I,
                                     time_us_get());
}

void layout_vamo_enter(void)
{
    std::printf("enter\n");
    lv_obj_remove_style_local_prop(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STYLE_PATTERN_IMAGE);
    audio_route_app_view_set();
    still_picture_show();
    if (door_power_option()) {
        int input = monitor_channel_get();
        if (input == MONITOR_CHANNEL_DOOR1)
            door1_line_open();
        else if (input == MONITOR_CHANNEL_DOOR2)
            door2_line_open();
    }
    audio_output_device_reset(APP_VIEW_AUDIO_CHANNELS, APP_VIEW_AUDIO_RATE);
    h264_encode_enable(1);
    lv_task_create_layout(vamo_pview_placeholder_task, VAMO_PLACEHOLDER_MS, LV_TASK_PRIO_MID, nullptr);
    if (vamo_talk_state_get())
        vamo_event_cmd_dispatch(vamo_event_cmd_audio_start, 0);
    for (int n : GPIO_REPORTED)
        gpio_value_print(n);
}

void layout_vamo_quit(void)
{
    std::printf("exit\n");
    h264_encode_enable(0);
    if (door_power_option()) {
        int input = monitor_channel_get();
        if (input == MONITOR_CHANNEL_DOOR1)
            door1_line_close();
        else if (input == MONITOR_CHANNEL_DOOR2)
            door2_line_close();
    }
}

void layout_vamo_video_playback_enter(void)
{
    std::printf("enter\n");
    standby_disable();
    still_picture_show();
}

void layout_vamo_video_playback_quit(void)
{
    std::printf("exit\n");
    standby_timer_restart(1);
}

const layout_t layout_vamo = {layout_vamo_enter, layout_vamo_quit};
const layout_t layout_vamo_video_playback = {layout_vamo_video_playback_enter, layout_vamo_video_playback_quit};
