// The always-monitoring tour: door station 1, door station 2, CCTV 1, CCTV 2 in turn (inputs
// switched off are skipped), a set number of seconds each, every segment recorded. The bus is
// held busy while it runs.
#include "layout_monitor_tour.h"

#include <cstdio>

#include "clock_service.h"
#include "display.h"
#include "gui_event.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_home.h"
#include "layout_monitor.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "media_codec.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "audio.h"
#include "rom_res.h"
#include "standby.h"
#include "user_data.h"
#include "video_input.h"
#include "video_record.h"
#include "watchdog.h"

namespace {

// ---- geometry ------------------------------------------------------------------------------------
constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 800;
constexpr int TOP_BAR_H = 93;
constexpr int ICON = 43;
constexpr int BACK_X = 20, BACK_Y = 28;
constexpr int TIME_X = 110, TIME_W = 260, LABEL_H = 45;
constexpr int CHANNEL_W = 150, CHANNEL_DY = -8;
constexpr int AUTO_REC_X = 1000, AUTO_REC_Y = 25;
constexpr int SD_X = 1060, SD_Y = 20;
constexpr int COUNTDOWN_X = 1130, COUNTDOWN_Y = 20, COUNTDOWN_W = 100;
constexpr int BTN = 100, BTN_Y = 660, PAUSE_X = 980, RECORD_X = 1140;
// The same rectangles as the top bar and the two buttons below: the bar spans the full width from
// y 0, the buttons sit at y 660. A widget that moves or grows needs its rectangle changed here
// too.
const gui_layer_region_t REGIONS[] = {
    {0, 0, SCREEN_W, TOP_BAR_H},
    {PAUSE_X, BTN_Y, BTN, BTN},
    {RECORD_X, BTN_Y, BTN, BTN},
};

// ---- the rest ------------------------------------------------------------------------------------
constexpr int ROW_INPUT = 6;  // + input
constexpr int LANGUAGE_RUSSIAN = 2;
constexpr int VIDEO_FORMAT_OFF = 7;
constexpr int BUS_ADDR_ALL = 255;
constexpr uint32_t CLOCK_PERIOD_MS = 1000;
constexpr uint32_t RECORD_PERIOD_MS = 100;
constexpr uint32_t PHOTO_WAIT_PERIOD_MS = 100;
constexpr uint32_t KEEPALIVE_PERIOD_MS = 30000;
constexpr uint32_t DOOR_LINE_DELAY_MS = 100;
constexpr uint32_t SEGMENT_STOP_WAIT_MS = 500;
constexpr uint32_t SEGMENT_CLOSE_WAIT_MS = 300;
constexpr int VIDEO_SKIP_ON_LEAVE = 1000;

// The tour's state (GUI thread only).
struct tour_ctx_t {
    // Pausing does not stop the countdown or the recording: at the end of a segment the same input
    // is opened again and captured anew.
    uint8_t tour_running_flag = 1;
    // Kept between visits to the screen, as entering it does not reset the value.
    int32_t period = ALWAYS_MONITOR_PERIOD_DEFAULT_S;
    // Counts down to 0, and the tick after that changes the input. With a period of 10 the label
    // runs from 10 to 0 over ten ticks, and the eleventh starts the next segment.
    int32_t countdown = ALWAYS_MONITOR_PERIOD_DEFAULT_S;
    // The capture task still waiting for this segment's picture, or null. It must be null once
    // that task is deleted, since record_task_restart deletes whatever it points to.
    lv_task_t *record_task = nullptr;
};
tour_ctx_t g_tour;

void back_up(lv_obj_t *obj, int event, uint32_t mask) { layout_always_monitor_back_btn_up(obj, event, mask); }
const layout_btn_cb_t back_action = {nullptr, back_up, nullptr};
const layout_btn_cb_t tour_action = {nullptr, layout_always_monitor_tour_btn_up, nullptr};
const layout_btn_cb_t record_action = {nullptr, layout_always_monitor_record_btn_up, nullptr};

user_data_t *ud(void) { return user_data_get(); }

// Decides at entry whether the door line is opened a second time after a short delay.
bool door_power_line(void) { return ud()->door1_power_mode || ud()->door2_power_mode; }

// Door station 1 is always there; the others are switched off by their format choice.
bool input_available(int input)
{
    switch (input) {
    case MONITOR_CHANNEL_DOOR1: return true;
    case MONITOR_CHANNEL_DOOR2: return ud()->door2_video_format != VIDEO_FORMAT_OFF;
    case MONITOR_CHANNEL_CCTV1: return ud()->cctv1_video_format != VIDEO_FORMAT_OFF;
    case MONITOR_CHANNEL_CCTV2: return ud()->cctv2_video_format != VIDEO_FORMAT_OFF;
    // A number that is none of the four inputs counts as switched off, so the search below passes
    // over it.
    default: return false;
    }
}

// The first available input from start on, in tour order, wrapping to door 1.
int first_available_from(int start)
{
    // Inputs are numbered from 1, so the modulo works on start - 1 and 1 is added back. With a
    // count of 4 and start 3 the order tried is 3, 4, 1, 2.
    for (int i = 0; i < MONITOR_CHANNEL_COUNT; i++) {
        int input = (start - 1 + i) % MONITOR_CHANNEL_COUNT + 1;
        if (input_available(input))
            return input;
    }
    // The loop meets door station 1 on its way round, and that one passes the test, so this is
    // just a fallback.
    return MONITOR_CHANNEL_DOOR1;
}

lv_obj_t *top_bar(void) { return lv_obj_get_child_form_id(lv_scr_act(), ALWAYS_MONITOR_OBJ_TOP_BAR); }

lv_obj_t *top_bar_obj(uint32_t id)
{
    // Ids start again at 0 inside the bar: 0 is the bar itself on the screen but the back button
    // within the bar. Looking up a bar id on the screen would find the wrong object.
    lv_obj_t *bar = top_bar();
    return bar != nullptr ? lv_obj_get_child_form_id(bar, id) : nullptr;
}

lv_obj_t *screen_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

// A plain object showing a picture as its pattern image.
lv_obj_t *picture_create(lv_obj_t *parent, int x, int y, const rom_img_dsc_t *img, uint32_t id)
{
    // Returns null when LVGL cannot create the object, so callers test the result before using it.
    lv_obj_t *obj = lv_obj_create(parent, nullptr);
    if (obj == nullptr)
        return nullptr;
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pattern_image(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    lv_obj_set_size(obj, ICON, ICON);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_id(obj, id);
    return obj;
}

lv_obj_t *bar_label_create(lv_obj_t *bar, uint32_t id, int w, const lv_font_t *font, lv_label_align_t align)
{
    lv_obj_t *label = lv_label_create(bar, nullptr);
    if (label == nullptr)
        return nullptr;
    // A null font leaves the label with the one it inherits from its parent or theme.
    if (font != nullptr)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    // A new label resizes itself to its text by default. Cropping keeps the size set below, so the
    // ticking texts cannot move or widen it.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_label_set_align(label, align);
    lv_obj_set_size(label, w, LABEL_H);
    lv_obj_set_id(label, id);
    return label;
}

void time_label_display(void)
{
    lv_obj_t *label = top_bar_obj(ALWAYS_MONITOR_OBJ_TIME);
    if (label == nullptr)
        return;
    date_time_t t{};
    local_time_get(&t);
    lv_label_set_text_fmt(label, "%04d.%02d.%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
}

void channel_label_display(void)
{
    lv_obj_t *label = top_bar_obj(ALWAYS_MONITOR_OBJ_CHANNEL);
    if (label == nullptr)
        return;
    lv_label_set_text(label, language_string_get(ROW_INPUT + monitor_channel_get()));
    // bar_label_create gives the label no position, so this call is also what places it when the
    // bar is built.
    lv_obj_align(label, top_bar(), LV_ALIGN_CENTER, 0, CHANNEL_DY);
}

void countdown_display(void)
{
    lv_obj_t *label = top_bar_obj(ALWAYS_MONITOR_OBJ_COUNTDOWN);
    if (label == nullptr)
        return;
    const char *unit = ud()->language == LANGUAGE_RUSSIAN ? "c." : "s";
    // A countdown of 75 is shown as 01:15, followed by the unit.
    lv_label_set_text_fmt(label, "%02d:%02d %s", g_tour.countdown / 60, g_tour.countdown % 60, unit);
}

void sd_icon_display(void)
{
    lv_obj_t *icon = top_bar_obj(ALWAYS_MONITOR_OBJ_SD);
    if (icon == nullptr)
        return;
    // The picture is chosen even while the icon is hidden, so it is right as soon as the icon is
    // shown.
    lv_obj_set_hidden(icon, !sdcard_mounted());
    lv_obj_set_style_local_pattern_image(icon, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                         sdcard_full() ? &rom_img_sd_full : &rom_img_topbar_sd);
}

void pause_btn_display(void)
{
    // The button's on state means paused, and its on picture is the play sign.
    layout_circle_img_btn_on_set(screen_obj(ALWAYS_MONITOR_OBJ_PAUSE), g_tour.tour_running_flag == 0);
}

// The record button: its pictures by SD card, on while a clip runs or a photo is pending.
void record_btn_display(void)
{
    lv_obj_t *btn = screen_obj(ALWAYS_MONITOR_OBJ_RECORD);
    if (btn == nullptr)
        return;
    bool card = sdcard_mounted();
    // With a null start LVGL returns the child created last, which is taken here to be the
    // button's picture. Another child added to the button later would be returned in its place.
    if (lv_obj_t *img = lv_obj_get_child(btn, nullptr)) {
        lv_obj_set_style_local_pattern_image(img, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                             card ? &rom_img_btn_record : &rom_img_btn_snapshot);
        // Without a card both states carry the same snapshot picture, so the on state does not
        // change the image.
        lv_obj_set_style_local_pattern_image(img, LV_OBJ_PART_MAIN, LV_STATE_CHECKED,
                                             card ? &rom_img_btn_record_on : &rom_img_btn_snapshot);
    }
    // The state is read afresh from the recorder and the encoder, so this must be called after
    // whatever starts or stops a capture.
    layout_circle_img_btn_on_set(btn, video_record_active() || jpeg_encode_busy());
}

// Polls every 100 ms until the photo is encoded, then switches the button off and deletes itself.
// Without it the button would stay on, as nothing else redraws it when the encoder finishes.
void photo_wait_task(lv_task_t *task)
{
    if (jpeg_encode_busy())
        return;
    record_btn_display();
    lv_task_del(task);
}

// One segment's capture, once the picture shows: a clip on the card, else a photo.
void record_task(lv_task_t *task)
{
    // Returning leaves the task alive, so it tries again 100 ms later until there is a picture and
    // the encoder is free.
    if (!video_input_ready() || jpeg_encode_busy())
        return;
    if (video_record_active()) {
        record_video_stop();
    } else if (sdcard_mounted()) {
        record_video_start(ALWAYS_MONITOR_CAPTURE_FLAG);
    } else if (record_jpeg_start(ALWAYS_MONITOR_CAPTURE_FLAG)) {
        // The photo ends on its own, unlike a clip, so a second task watches for its end.
        lv_task_create_layout(photo_wait_task, PHOTO_WAIT_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    }
    record_btn_display();
    // The pointer is cleared before the task goes, and just when it still names this task, so a
    // later restart cannot delete a freed one.
    if (g_tour.record_task == task)
        g_tour.record_task = nullptr;
    lv_task_del(task);
}

void record_task_restart(void)
{
    // A task still waiting from the last segment is removed first, so no segment gets two
    // captures.
    if (g_tour.record_task != nullptr)
        lv_task_del(g_tour.record_task);
    g_tour.record_task = lv_task_create_layout(record_task, RECORD_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
}

void record_stop(void)
{
    // Without a running clip just the button is redrawn, so this may be called at any time.
    if (video_record_active())
        record_video_stop();
    record_btn_display();
}

// Every second: the clock, the countdown, and at its end the next segment.
void clock_task(lv_task_t *)
{
    time_label_display();
    // While seconds remain the tick ends here; the rest of the function runs once per segment.
    if (g_tour.countdown > 0) {
        g_tour.countdown--;
        countdown_display();
        return;
    }
    // Reloaded from the period each time, so a changed period applies from the next segment.
    g_tour.countdown = g_tour.period;
    countdown_display();
    record_stop();
    // The clip and the path settle before the next input opens; nothing of the screen runs in
    // between, so the old segment's capture cannot start again on the closing input. The waits
    // feed the watchdog.
    watch_dog_wait_ms(SEGMENT_STOP_WAIT_MS);
    monitor_close();
    watch_dog_wait_ms(SEGMENT_CLOSE_WAIT_MS);
    // While paused this picks the same input again, so the close above and the open here also
    // happen then.
    always_record_channel_get();
    channel_label_display();
    // Comes after the new input is open, since the capture task waits for the picture of that
    // input.
    record_task_restart();
}

// Repeats the busy message to the whole bus every 30 seconds for as long as the screen is up.
// Entering sends the first one and leaving sends the release.
void keepalive_task(lv_task_t *)
{
    intercom_unack_mask_set(0);
    intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_BUSY_NORMAL);
}

void door_line_task(lv_task_t *task)
{
    // Deleting the task first makes it run just once. A CCTV input then opens no line, as it
    // matches neither case below.
    lv_task_del(task);
    if (monitor_channel_get() == MONITOR_CHANNEL_DOOR1)
        door1_line_open();
    else if (monitor_channel_get() == MONITOR_CHANNEL_DOOR2)
        door2_line_open();
}

void top_bar_create(lv_obj_t *scr)
{
    lv_obj_t *bar = lv_obj_create(scr, nullptr);
    if (bar == nullptr)
        return;
    lv_obj_set_size(bar, SCREEN_W, TOP_BAR_H);
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_border_width(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    // The display helpers find the bar by this id, so it must be set before the first of them is
    // called below.
    lv_obj_set_id(bar, ALWAYS_MONITOR_OBJ_TOP_BAR);

    lv_obj_t *back = picture_create(bar, BACK_X, BACK_Y, &rom_img_back_small, ALWAYS_MONITOR_OBJ_BACK);
    if (back != nullptr)
        layout_obj_action_set(back, &back_action);
    if (lv_obj_t *time = bar_label_create(bar, ALWAYS_MONITOR_OBJ_TIME, TIME_W, nullptr, LV_LABEL_ALIGN_LEFT))
        lv_obj_align(time, bar, LV_ALIGN_IN_LEFT_MID, TIME_X, 0);
    time_label_display();
    // The returned pointer is not needed: channel_label_display finds the label by id, then fills
    // and centres it.
    bar_label_create(bar, ALWAYS_MONITOR_OBJ_CHANNEL, CHANNEL_W, lv_ft_font_28, LV_LABEL_ALIGN_CENTER);
    channel_label_display();
    // The picture is chosen once, while the bar is built, and is not refreshed on this screen.
    lv_obj_t *autorec = picture_create(bar, AUTO_REC_X, AUTO_REC_Y,
                                       ud()->auto_record_mode ? &rom_img_topbar_autorec : &rom_img_topbar_autorec_off,
                                       ALWAYS_MONITOR_OBJ_AUTO_REC);
    if (autorec != nullptr)
        lv_obj_set_click(autorec, false);
    if (lv_obj_t *sd = picture_create(bar, SD_X, SD_Y, &rom_img_topbar_sd, ALWAYS_MONITOR_OBJ_SD))
        lv_obj_set_click(sd, false);
    sd_icon_display();
    if (lv_obj_t *count =
            bar_label_create(bar, ALWAYS_MONITOR_OBJ_COUNTDOWN, COUNTDOWN_W, nullptr, LV_LABEL_ALIGN_RIGHT))
        lv_obj_set_pos(count, COUNTDOWN_X, COUNTDOWN_Y);
    countdown_display();
}

void buttons_create(lv_obj_t *scr)
{
    lv_obj_t *pause = layout_circle_img_btn_create(scr, PAUSE_X, BTN_Y, BTN, BTN, "pause", &tour_action,
                                                   &rom_img_btn_pause, &rom_img_btn_play, ALWAYS_MONITOR_OBJ_PAUSE);
    if (pause != nullptr)
        g_tour.tour_running_flag = 1;
    pause_btn_display();
    // The pictures given here are the ones for a mounted card; record_btn_display below replaces
    // them when there is none.
    lv_obj_t *record = layout_circle_img_btn_create(scr, RECORD_X, BTN_Y, BTN, BTN, "record", &record_action,
                                                    &rom_img_btn_record, &rom_img_btn_record_on,
                                                    ALWAYS_MONITOR_OBJ_RECORD);
    if (record != nullptr)
        lv_obj_set_style_local_bg_opa(record, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    record_btn_display();
}

}  // namespace

void always_monitor_period_set(int seconds)
{
    // A running countdown keeps its value; the new period counts from the next reload or the next
    // entry.
    g_tour.period = seconds;
}

int always_monitor_period_get(void) { return g_tour.period; }

int always_monitor_tour_running_get(void) { return g_tour.tour_running_flag; }

// Despite its name this returns nothing: it chooses the input, stores it as the current channel
// and opens it. clock_task calls it at each segment change after closing the old input.
void always_record_channel_get(void)
{
    int c = monitor_channel_get();
    int next;
    if (g_tour.tour_running_flag) {
        static const char *const NAMES[] = {"DOOR1", "DOOR2", "CCTV1", "CCTV2"};
        // Also keeps the index into NAMES within its four entries.
        if (c < MONITOR_CHANNEL_NONE || c > MONITOR_CHANNEL_CCTV2) {
            std::printf("channel NONE\n");
            return;
        }
        // From no channel this gives door station 1, which is how the tour starts. From door
        // station 2 with CCTV 1 switched off, start is 3 and the search moves on to 4.
        int start = c == MONITOR_CHANNEL_CCTV2 ? MONITOR_CHANNEL_DOOR1 : c + 1;
        // Logs the input the search starts from, which is not the one opened when that input is
        // switched off.
        std::printf("channel %s\n", NAMES[start - 1]);
        next = first_available_from(start);
    } else {
        std::printf("channel [%d]\n", c);
        if (c == MONITOR_CHANNEL_NONE)
            return;
        // The search starts at the current input itself, so a paused tour stays on it unless it
        // has been switched off.
        next = first_available_from(c);
    }
    // monitor_open is not told which input to open, so the channel is set before the call.
    monitor_channel_set(next);
    monitor_open(1, MONITOR_MASK_LOCAL);
    switch (next) {
    case MONITOR_CHANNEL_DOOR1:
        // The other door's line is closed before this one opens, so the two are not open together.
        door2_line_close();
        door1_line_open();
        break;
    case MONITOR_CHANNEL_DOOR2:
        door1_line_close();
        door2_line_open();
        break;
    case MONITOR_CHANNEL_CCTV1:
        door2_line_close();
        break;
    default:
        break;
    }
}

void layout_always_monitor_enter(void)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_remove_style_local_prop(scr, LV_OBJ_PART_MAIN, LV_STYLE_PATTERN_IMAGE);
    // Marks the bus busy before the first input is opened; layout_always_monitor_quit sends the
    // matching release.
    intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_BUSY);
    g_tour.tour_running_flag = 1;
    g_tour.countdown = g_tour.period;
    g_tour.record_task = nullptr;
    // Clearing the channel makes the selection start at door station 1, whatever was watched
    // before.
    monitor_channel_set(MONITOR_CHANNEL_NONE);
    // Runs before the top bar is built, so the channel label shows the chosen input from the
    // start.
    always_record_channel_get();
    gui_layer_region_set(REGIONS, int(sizeof REGIONS / sizeof REGIONS[0]));
    top_bar_create(scr);
    buttons_create(scr);

    // Registered after the widgets exist, since the handler redraws the card icon and the record
    // button.
    gui_event_register_sdcard(layout_always_monitor_sdcard_event);
    lv_task_create_layout(clock_task, CLOCK_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    // Standby stays off for the whole tour; leaving restarts its timer.
    standby_disable();
    // The encoder and the audio input are switched on ahead of the capture task and off again in
    // layout_always_monitor_quit.
    h264_encode_enable(1);
    audio_input_enable(1);
    record_task_restart();
    lv_task_create_layout(keepalive_task, KEEPALIVE_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    if (door_power_line())
        lv_task_create_layout(door_line_task, DOOR_LINE_DELAY_MS, LV_TASK_PRIO_MID, nullptr);
}

void layout_always_monitor_quit(void)
{
    g_tour.record_task = nullptr;  // screen-tagged: already gone
    door_line_close_current();  // with a door-power option only
    // The clip is ended while the encoder and the audio input are still on, as both are switched
    // off next.
    record_video_stop();
    h264_encode_enable(0);
    audio_input_enable(0);
    refresh_video_compose_set(0);
    video_display_skip_set(VIDEO_SKIP_ON_LEAVE);
    gui_layer_fill_rect(0, 0, 0, SCREEN_W, SCREEN_H);
    refresh_screen_post();
    monitor_close();
    // Removed so that a card event after leaving cannot reach this screen's handler.
    gui_event_register_sdcard(nullptr);
    standby_timer_restart(1);
    intercom_cmd_send(BUS_ADDR_ALL, CMD_DATA_RELEASE);
}

void layout_always_monitor_back_btn_up(lv_obj_t *, int, uint32_t) { layout_switch(&layout_home); }

void layout_always_monitor_tour_btn_up(lv_obj_t *, int, uint32_t)
{
    // Takes effect at the end of the running segment: the countdown, the open input and its
    // capture go on unchanged.
    g_tour.tour_running_flag = g_tour.tour_running_flag ? 0 : 1;
    pause_btn_display();
}

void layout_always_monitor_record_btn_up(lv_obj_t *, int, uint32_t)
{
    // A press while a photo is being encoded is ignored.
    if (jpeg_encode_busy())
        return;
    // Stops any running clip, including the one the segment started by itself.
    if (video_record_active())
        record_video_stop();
    else if (sdcard_mounted())
        record_video_start(ALWAYS_MONITOR_CAPTURE_FLAG);
    record_btn_display();
}

int layout_always_monitor_sdcard_event(void)
{
    sd_icon_display();
    // The clip is stopped on insertion and removal alike, and the button's pictures then follow
    // the card's new state.
    record_stop();
    return 1;
}

extern const layout_t layout_always_monitor = {layout_always_monitor_enter, layout_always_monitor_quit};
