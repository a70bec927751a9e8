// The standby screen: backlight off, any touch goes home. On the master with motion detection
// on it watches the chosen camera in the background: a motion takes a clip or a photo, lights
// the status bar for ten counted seconds of live video, then the watch rests and starts again.
#include "layout_close.h"

#include <cstdio>

#include "audio.h"
#include "board/board.h"
#include "board_io.h"
#include "clock_service.h"
#include "display.h"
#include "gui_event.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_vamo.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "media_codec.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "motion_detection.h"
#include "rom_res.h"
#include "standby.h"
#include "user_data.h"
#include "video_input.h"
#include "video_record.h"
#include "watchdog.h"

namespace {

constexpr int ROW_CAMERA_FIRST = 7;  // language rows 7..10 name motion_channel 0..3
constexpr int ICON_SIZE = 54;
// Distances from the right screen edge to the icon's right side. Neighbours differ by 64, which is
// the icon's 54 pixels and a gap of 10.
constexpr int ICON_RIGHT[4] = {208, 144, 80, 16};  // record, storage mode, auto record, SD card
constexpr uint32_t CLOSE_QUIT_SETTLE_MS = 100;
constexpr int SECONDS_PER_DAY = 86400;

struct close_state_t {
    uint64_t watch_start_ms = 0;  // when the current watch started
    // Counted down by layout_motion_timeout_label_display(). It stays at 0 between two motion
    // periods.
    int32_t countdown = MOTION_COUNTDOWN_S;
    date_time_t shown{};          // the time the status bar shows
};

close_state_t g_close;

const layout_btn_cb_t wake_action = {nullptr, layout_close_wake_btn_up, nullptr};

user_data_t *ud(void) { return user_data_get(); }

// One door with a power mode set is enough to turn the line handling on; which line is then driven
// depends on the selected input.
bool door_power_option(void) { return ud()->door1_power_mode != 0 || ud()->door2_power_mode != 0; }

lv_obj_t *status_bar(void) { return lv_obj_get_child_form_id(lv_scr_act(), CLOSE_OBJ_STATUS_BAR); }

// Null until the busy check has passed and built the bar, so every caller tests the result before
// using it.
lv_obj_t *bar_obj(uint32_t id)
{
    lv_obj_t *bar = status_bar();
    return bar != nullptr ? lv_obj_get_child_form_id(bar, id) : nullptr;
}

// The input a motion_channel setting watches; a value no page can store watches door 1.
int motion_input(void)
{
    int channel = ud()->motion_channel;
    // A stored channel of 2 gives the input two after door 1. Negative values and values from
    // MONITOR_CHANNEL_COUNT up fall back to door 1, which also keeps the language row of the
    // camera name in range.
    return channel >= 0 && channel < MONITOR_CHANNEL_COUNT ? channel + MONITOR_CHANNEL_DOOR1 : MONITOR_CHANNEL_DOOR1;
}

// Reads the selected input when it runs, not when it was scheduled. The CCTV inputs have no line
// to open, so nothing happens for them.
void door_line_open_task(lv_task_t *)
{
    int input = monitor_channel_get();
    if (input == MONITOR_CHANNEL_DOOR1)
        door1_line_open();
    else if (input == MONITOR_CHANNEL_DOOR2)
        door2_line_open();
}

// The counterpart of door_line_open_task(). It finds its door through the selected input, so call
// it while the watched input is still the selected one.
void door_line_close(void)
{
    int input = monitor_channel_get();
    if (input == MONITOR_CHANNEL_DOOR1)
        door1_line_close();
    else if (input == MONITOR_CHANNEL_DOOR2)
        door2_line_close();
}

// Shared by the first watch and by each re-arm. The input is selected first because monitor_open()
// is not told which one to open.
void motion_watch_open(void)
{
    monitor_channel_set(motion_input());
    monitor_open(1, MONITOR_MASK_LOCAL);
    if (door_power_option()) {
        lv_task_t *t = lv_task_create_layout(door_line_open_task, 100, LV_TASK_PRIO_MID, nullptr);
        // Makes it a one-shot: the line is opened a single time, 100 ms after the monitor.
        lv_task_once(t);
    }
}

// Starts detection on the opened input and the 200 ms check; init only on the first watch.
void motion_watch_start(bool init)
{
    // Only the status bar covers the live video.
    const gui_layer_region_t bar{0, 0, GUI_LAYER_WIDTH, CLOSE_STATUS_BAR_H};
    gui_layer_region_set(&bar, 1);
    motion_watch_open();
    // motion_rearm_task() starts the detector again without this step, since
    // motion_detection_destory() is not called before the screen quits.
    if (init) {
        motion_detection_sensitivity_set(ud()->motion_sensitivity);
        motion_detection_init(0);
    }
    motion_detection_start();
    // The hour that motion_detection_check_task() allows a quiet watch counts from here.
    g_close.watch_start_ms = time_ms_get();
    lv_task_create_layout(motion_detection_check_task, MOTION_CHECK_MS, LV_TASK_PRIO_MID, nullptr);
}

// The common end of a quiet hour and of a finished motion period. It leaves the panel dark and the
// monitor closed, and hands over to motion_rearm_task(). The calling task has to delete itself
// afterwards, so that one task at a time carries the watch.
void motion_standby_rest(void)
{
    backlight_enable(0);
    if (door_power_option())
        door_line_close();
    monitor_close();
    lv_task_create_layout(motion_rearm_task, MOTION_REARM_MS, LV_TASK_PRIO_MID, nullptr);
}

// Prints the stored g_close.shown and not the clock, so the caller updates that field first.
void time_label_show(void)
{
    lv_obj_t *label = bar_obj(CLOSE_OBJ_TIME);
    if (label == nullptr)
        return;
    const date_time_t &t = g_close.shown;
    char text[48];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", int(t.year), int(t.month), int(t.day),
                  int(t.hour), int(t.minute), int(t.second));
    lv_label_set_text(label, text);
}

lv_obj_t *bar_label_create(lv_obj_t *bar, uint32_t id, int x, int w, int h, const lv_font_t *font)
{
    lv_obj_t *label = lv_label_create(bar, nullptr);
    if (label == nullptr)
        return nullptr;
    // A null font leaves the label with the font of its theme.
    if (font != nullptr)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    lv_obj_set_size(label, w, h);
    // Centres the label in the 93-pixel bar: a height of 55 gives y = 19, a height of 47 gives y =
    // 23.
    lv_obj_set_pos(label, x, (CLOSE_STATUS_BAR_H - h) / 2);
    lv_obj_set_id(label, id);
    return label;
}

lv_obj_t *bar_icon_create(lv_obj_t *bar, int slot, const rom_img_dsc_t *src)
{
    lv_obj_t *icon = lv_img_create(bar, nullptr);
    if (icon == nullptr)
        return nullptr;
    lv_img_set_src(icon, src);
    lv_obj_set_size(icon, ICON_SIZE, ICON_SIZE);
    // Slot 3 ends 16 pixels before the right edge, slot 0 ends 208 before it. All of them sit at y
    // = (93 - 54) / 2 = 19.
    lv_obj_set_pos(icon, GUI_LAYER_WIDTH - ICON_RIGHT[slot] - ICON_SIZE, (CLOSE_STATUS_BAR_H - ICON_SIZE) / 2);
    return icon;
}

void status_bar_create(void)
{
    lv_obj_t *bar = lv_obj_create(lv_scr_act(), nullptr);
    if (bar == nullptr)
        return;
    lv_obj_set_size(bar, GUI_LAYER_WIDTH, CLOSE_STATUS_BAR_H);
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_border_width(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    // The record icon has the number 0 too. The two are told apart by where the search starts:
    // status_bar() looks in the screen, bar_obj() in the bar.
    lv_obj_set_id(bar, CLOSE_OBJ_STATUS_BAR);

    local_time_get(&g_close.shown);
    bar_label_create(bar, CLOSE_OBJ_TIME, 20, 300, 55, lv_ft_font_28);
    // Finds its label by id, so it has to follow the label's creation and the reading of the time.
    time_label_show();
    // A bar built on a later visit starts from the full ten seconds, whatever the last visit left
    // behind.
    g_close.countdown = MOTION_COUNTDOWN_S;
    if (lv_obj_t *count = bar_label_create(bar, CLOSE_OBJ_COUNTDOWN, 330, 100, 47, lv_ft_font_28)) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d", int(g_close.countdown / 60), int(g_close.countdown % 60));
        lv_label_set_text(count, text);
    }
    // The name's row follows the watched input: door 1 takes row 7, the input two after it row 9.
    if (lv_obj_t *camera = bar_label_create(bar, CLOSE_OBJ_CAMERA, (GUI_LAYER_WIDTH - 125) / 2, 125, 47, lv_ft_font_28))
        lv_label_set_text(camera, language_string_get(ROW_CAMERA_FIRST + motion_input() - MONITOR_CHANNEL_DOOR1));

    if (lv_obj_t *rec = bar_icon_create(bar, 0, &rom_img_record)) {
        lv_obj_set_id(rec, CLOSE_OBJ_RECORD);
        // Hidden until a motion starts a recording; motion_detection_check_task() shows it.
        lv_obj_set_hidden(rec, true);
    }
    // This icon and the next get no id, as they are chosen once from the settings and not changed
    // while the bar exists.
    bar_icon_create(bar, 1, ud()->motion_record_mode == 1 ? &rom_img_mode_video : &rom_img_mode_photo);
    bar_icon_create(bar, 2, ud()->auto_record_mode ? &rom_img_autorec_on : &rom_img_autorec_off);
    if (lv_obj_t *sd = bar_icon_create(bar, 3, &rom_img_sd_card))
        lv_obj_set_id(sd, CLOSE_OBJ_SDCARD);
}

// The watch's epoch seconds of a stored date-time.
int64_t epoch_of(const date_time_t &t)
{
    // The conversion is handed a writable pointer, so it works on a copy and the stored settings
    // stay as they are.
    date_time_t copy = t;
    return date_time_to_epoch(&copy);
}

}  // namespace

// ---- tasks ----------------------------------------------------------------------------------------

bool motion_timer_active(void)
{
    // Without the timer the watch always runs. (The bus's busy mask that some builds also
    // tested here has no say: the busy check before the first watch covers it.)
    if (!ud()->motion_timer_enable)
        return true;
    date_time_t now{};
    local_time_get(&now);
    int64_t cur = epoch_of(now);
    int64_t start = epoch_of(ud()->motion_timer_start);
    int64_t end = epoch_of(ud()->motion_timer_end);
    // An end before the start is taken as the next day: from 22:00 to 06:00 of the same date, the
    // end moves on by 86400 seconds, and 23:00 that evening lies inside.
    if (end < start)
        end += SECONDS_PER_DAY;
    // Both ends are outside the window, so equal start and end times never let the watch run.
    return start < cur && cur < end;
}

// Polls until no acknowledgement is outstanding, then sets the watch up once and deletes itself.
// Until that moment neither the status bar nor the detector exists.
void motion_device_is_busy_check_task(lv_task_t *task)
{
    int mask = intercom_unack_mask_get();
    std::printf("busy ack mask %d\n", mask);
    if (mask != 0) {
        std::printf(" continue check busy \n");
        return;
    }
    if (ud()->motion_timer_enable) {
        // With the timer on, the first start is left to motion_timer_wait_task(), which may come
        // much later. The bar below is built at once in both cases.
        lv_task_create_layout(motion_timer_wait_task, MOTION_TIMER_WAIT_MS, LV_TASK_PRIO_MID, nullptr);
    } else {
        std::printf("[%s] 开启移动侦测  \n", "enable_motion_detection");
        motion_watch_start(true);
    }
    status_bar_create();
    // Called once by hand, so the icon matches the card's present state; later changes arrive
    // through the registered event.
    layout_close_sdcard_event();
    gui_event_register_sdcard(layout_close_sdcard_event);
    h264_encode_enable(1);
    // Comes after the whole setup. If the task stayed alive, its next run would build a second bar
    // and start a second watch.
    lv_task_del(task);
}

// Looks once a second whether the window has opened. The detector is initialised here, as the busy
// check skipped that step.
void motion_timer_wait_task(lv_task_t *task)
{
    if (!motion_timer_active())
        return;
    motion_watch_start(true);
    lv_task_del(task);
}

// Each 200 ms run has one of three results: no motion yet, so the task stays; no motion for over
// an hour, so the watch rests; or a motion, so capture starts and motion_detected_display_task()
// takes over.
void motion_detection_check_task(lv_task_t *task)
{
    if (!motion_detection_check()) {
        // An hour without motion ends in the same rest as a motion does, and the re-arm task opens
        // the watch again after it.
        if (time_ms_get() - g_close.watch_start_ms > MOTION_WATCH_MAX_MS) {
            motion_detection_stop();
            motion_standby_rest();
            lv_task_del(task);
        }
        return;
    }
    // Detection stops before the capture starts, so one motion gives one clip or photo.
    motion_detection_stop();
    int input = monitor_channel_get();
    // A clip needs both the clip setting and a mounted card. With the clip setting but no card,
    // the unit falls back to the photo.
    if (sdcard_mounted() && ud()->motion_record_mode == 1) {
        // The audio input is switched on here for the door inputs; a CCTV clip starts without this
        // step.
        if (input == MONITOR_CHANNEL_DOOR1 || input == MONITOR_CHANNEL_DOOR2)
            audio_input_enable(1);
        record_video_start(MOTION_CLIP_REASON);
        record_jpeg_start(MOTION_SNAPSHOT_CLOUD);
    } else {
        record_jpeg_start(MOTION_SNAPSHOT_STORED);
    }
    // With the option off the motion is still captured and counted down, but the panel stays dark.
    if (ud()->motion_lcd_on)
        backlight_enable(1);
    if (lv_obj_t *rec = bar_obj(CLOSE_OBJ_RECORD))
        lv_obj_set_hidden(rec, false);
    lv_task_create_layout(motion_detected_display_task, MOTION_DISPLAY_MS, LV_TASK_PRIO_MID, nullptr);
    lv_task_del(task);
}

int layout_motion_timeout_label_display(void)
{
    // The 0 the last motion period ended on starts this one again from the top.
    if (g_close.countdown == 0)
        g_close.countdown = MOTION_COUNTDOWN_S;
    // The seconds count live video, not waiting time. Starting from 10, the first ready call shows
    // 00:09 and the tenth returns 0; while the video is not ready the value is shown again
    // unchanged.
    if (video_input_ready())
        g_close.countdown--;
    else
        std::printf("移动侦测状态 视频还未打开 暂不开始计时\n");
    int32_t value = g_close.countdown;
    if (lv_obj_t *label = bar_obj(CLOSE_OBJ_COUNTDOWN)) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d", int(value / 60), int(value % 60));
        lv_label_set_text(label, text);
    }
    return value;
}

// Runs once a second through the motion period. A result other than 0 from the countdown keeps it
// going; 0 ends the capture and sends the watch to rest.
void motion_detected_display_task(lv_task_t *task)
{
    date_time_t now{};
    local_time_get(&now);
    // Rewrites the time label when the minute has changed and leaves it alone on the other runs.
    if (now.minute != g_close.shown.minute) {
        g_close.shown = now;
        time_label_show();
    }
    if (layout_motion_timeout_label_display() != 0) {
        // The icon goes out once both the clip and the photo are finished, which can be before the
        // countdown ends.
        if (!video_record_active() && !jpeg_encode_busy()) {
            if (lv_obj_t *rec = bar_obj(CLOSE_OBJ_RECORD))
                lv_obj_set_hidden(rec, true);
        }
        return;
    }
    // Ten counted seconds are over. The capture glue's stop also releases the recorder's
    // audio route, which the recorder's own stop would leave connected.
    record_video_stop();
    audio_input_enable(0);
    motion_standby_rest();
    lv_task_del(task);
}

// Tries every three seconds. Outside the timer window it returns and stays alive, so a watch that
// rested past the end of the window waits here for the next chance.
void motion_rearm_task(lv_task_t *task)
{
    if (!motion_timer_active())
        return;
    motion_watch_open();
    motion_detection_start();
    // Restarts the hour, or the first check would measure from the start of the previous watch.
    g_close.watch_start_ms = time_ms_get();
    lv_task_create_layout(motion_detection_check_task, MOTION_CHECK_MS, LV_TASK_PRIO_MID, nullptr);
    lv_task_del(task);
}

// ---- screen -------------------------------------------------------------------------------------

int layout_close_sdcard_event(void)
{
    if (lv_obj_t *sd = bar_obj(CLOSE_OBJ_SDCARD)) {
        if (sdcard_mounted()) {
            lv_img_set_src(sd, sdcard_full() ? &rom_img_sd_full : &rom_img_sd_card);
            // Setting a source lets an LVGL image take the picture's own size, so the icon size is
            // set again after it.
            lv_obj_set_size(sd, ICON_SIZE, ICON_SIZE);
            lv_obj_set_hidden(sd, false);
        } else {
            lv_obj_set_hidden(sd, true);
        }
    }
    // A card event of either kind ends a running clip, on removal as well as on insertion.
    if (video_record_active())
        record_video_stop();
    return 1;
}

void layout_close_wake_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_home);
}

// Dark first, then one of three ways: the master with detection on starts the watch, a unit with
// the wallpaper setting goes on to the photo frame, and any other stays dark until a touch.
void layout_close_enter(void)
{
    lv_obj_t *scr = lv_scr_act();
    // Removes the background picture from the screen object.
    lv_obj_remove_style_local_prop(scr, LV_OBJ_PART_MAIN, LV_STYLE_PATTERN_IMAGE);
    std::printf("enter\n");
    standby_disable();
    gpio_det_pause_request();
    backlight_enable(0);
    layout_obj_action_set(scr, &wake_action);
    if (ud()->unit_id == 0 && ud()->motion_enable) {
        lv_task_t *t = lv_task_create_layout(motion_device_is_busy_check_task, MOTION_BUSY_CHECK_MS,
                                             LV_TASK_PRIO_MID, nullptr);
        // Makes the first busy check run at the next task pass instead of after five seconds.
        lv_task_ready(t);
        return;
    }
    if (ud()->standby_wallpaper == 1)
        layout_switch(&layout_frame_show);
}

// Undoes both the plain standby and the watch, from whichever stage the watch has reached, so it
// cannot assume that a bar, a clip or an open monitor exists.
void layout_close_quit(void)
{
    lv_obj_t *scr = lv_scr_act();
    if (scr != nullptr) {
        // The action was put on the screen object itself and not on a child, so it is taken off by
        // hand. Left in place, a touch on the screen would still lead home.
        scr->obj_btn_cb = nullptr;
        lv_obj_set_event_cb(scr, nullptr);
        lv_obj_set_click(scr, false);
    }
    gui_event_register_sdcard(nullptr);
    audio_input_enable(0);
    motion_detection_destory();
    h264_encode_enable(0);
    record_video_stop();
    int state = monitor_state_get();
    // The line stays open when a door is being viewed or is ringing, or when the live-view screen
    // is current, because the door is still in use then.
    if (door_power_option() && ud()->motion_enable && state != MONITOR_STATE_DOOR && state != MONITOR_STATE_RINGING &&
        cur_layout_get() != &layout_vamo)
        door_line_close();
    // A busy intercom keeps the monitor open, so leaving standby does not cut its picture.
    if (intercom_busy_get())
        std::printf(" is busy and not close monitor \n");
    else
        monitor_close();
    refresh_video_compose_set(0);
    video_display_skip_set(1000);
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    refresh_screen_post();
    watch_dog_wait_ms(CLOSE_QUIT_SETTLE_MS);
    standby_timer_restart(1);
    // Lit last, after the layer has been filled, the refresh posted and 100 ms waited.
    backlight_enable(1);
}

const layout_t layout_close = {layout_close_enter, layout_close_quit};
