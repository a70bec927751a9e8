// The monitor screen: live video of one input under a frame of bars, where a door call is
// answered, the door and the gate are unlocked and the inputs are switched.
#include "layout_monitor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audio.h"
#include "board_io.h"
#include "clock_service.h"
#include "display.h"
#include "gui_event.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor_ctx.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "media_codec.h"
#include "monitor_channel.h"
#include "ringplay.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "standby.h"
#include "unlock_release.h"
#include "user_data.h"
#include "vamo_api.h"
#include "video_input.h"
#include "video_record.h"
#include "watchdog.h"

namespace {

// ---- geometry --------------------------------------------------------------------------------
constexpr int SCREEN_W = 1280;
// The bottom bar's top edge is derived from this height: 800 - 36 - 120 = 644, so the bar covers y
// 644 to 764. That lies within the GUI region that starts at y 590 and runs to the bottom of the
// screen. Moving the bar means checking the region tables too.
constexpr int SCREEN_H = 800;
constexpr int TOP_BAR_H = 93;
// On LVGL's 0 to 255 scale, 153 is 60 % opaque, so the video stays visible through the bar.
constexpr lv_opa_t TOP_BAR_OPA = 153;
constexpr int CHANNEL_W = 150, CHANNEL_H = 45;
constexpr int TIME_X = 20, TIME_W = 240, TIME_H = 45;
constexpr int COUNTDOWN_GAP = 85, COUNTDOWN_W = 100, COUNTDOWN_H = 45;
constexpr int REC_GAP = 220, REC_W = 120, REC_H = 40;
// Icons are laid out from the right edge. Slot 0 starts at x 1280 - 20 - 54 = 1206, and each
// further slot is 54 + 10 = 64 to the left: 1142, then 1078.
constexpr int TOP_ICON_SIZE = 54;
constexpr int TOP_ICON_RIGHT = 20;
constexpr int TOP_ICON_GAP = 10;
constexpr int BOTTOM_BAR_W = 1280, BOTTOM_BAR_H = 120, BOTTOM_BAR_BELOW = 36;
constexpr int BTN_SIZE = 100;
constexpr int UNLOCK_ICON_SIZE = 150;
constexpr lv_opa_t UNLOCK_ICON_OPA = 76;
// Puts the banner's top at y 180, inside the normal GUI region that starts at (500, 150) and is
// 330 x 100. A new offset or a taller font has to keep it within y 150 to 250.
constexpr int BANNER_DY = 180;
constexpr int BANNER_RADIUS = 20;

// Bottom-bar places: a door input, and CCTV monitoring.
struct btn_places_t {
    // Values are x positions inside the bottom bar. A negative value means the button is hidden in
    // that arrangement; btn_place turns it into the hidden flag.
    int door_switch, cctv_switch, photo, record, answer, unlock, gate, back;
};
// Both rows follow the field order of btn_places_t, so inserting a field there shifts every value
// here. The CCTV row hides answer, unlock and gate, and spreads the four remaining buttons around
// the centre.
constexpr btn_places_t DOOR_PLACES = {117, -1, 267, 417, 576, 717, 866, 1016};
constexpr btn_places_t CCTV_PLACES = {-1, 355, 501, 650, -1, -1, -1, 802};

// GUI-layer regions over the video.
constexpr gui_layer_region_t NORMAL_REGIONS[] = {
    {0, 0, 1280, 93}, {832, 93, 448, 447}, {500, 150, 330, 100}, {0, 590, 1280, 210}};
// The third rectangle spans x 539 to 739 and y 273 to 478, which holds the 150 px icon centred at
// x 565 to 715 and y 325 to 475. The two middle regions of the normal set are absent here, so the
// normal set has to be put back once the icon hides.
constexpr gui_layer_region_t UNLOCK_REGIONS[] = {{0, 0, 1280, 93}, {0, 590, 1280, 210}, {539, 273, 200, 205}};

// ---- colours -----------------------------------------------------------------------------------
constexpr uint32_t TOP_BAR_COLOUR = 0x303030;
constexpr uint32_t REC_COLOUR = 0xEB0B0F;
constexpr uint32_t SWITCH_ON_COLOUR = 0xABABAB;
constexpr uint32_t CAPTURE_ON_COLOUR = 0x399535;
constexpr uint32_t ANSWER_COLOUR = 0x399535;
constexpr uint32_t ANSWER_ON_COLOUR = 0xC0202A;
constexpr uint32_t CIRCLE_COLOUR = 0x404040;
constexpr uint32_t CIRCLE_PRESSED_COLOUR = 0x399535;
constexpr uint32_t BANNER_COLOUR = 0x404040;
// LVGL limits a radius to half of the shorter side, so 100 on a 100 px button gives a full circle.
constexpr lv_coord_t CIRCLE_RADIUS = 100;

// ---- language rows ---------------------------------------------------------------------------
constexpr int ROW_INPUT_NAME = 6;  // + input 1..4
// Shown as a toast when a switch has no other input to go to.
constexpr int ROW_NOT_FOUND = 175;
constexpr int ROW_SNAPSHOT = 207;  // the REC/photo label's first text, rewritten before it shows

// ---- periods, rings and the rest ---------------------------------------------------------------
constexpr uint32_t CLOCK_PERIOD_MS = 1000;
constexpr uint32_t TIMEOUT_SWITCH_MS = 1000;
constexpr uint32_t LINE_OPEN_DELAY_MS = 100;
constexpr uint32_t BACK_BLOCK_MS = 1000;
constexpr uint32_t SWAP_LOCK_MS = 3000;
constexpr uint32_t BANNER_PERIOD_MS = 500;
// Counted in clock ticks of 1000 ms, so the countdown is held for up to five seconds while there
// is no video.
constexpr int VIDEO_WAIT_TICKS = 5;
// The speaker queue is polled every millisecond, a second at most, before the talk path takes
// the speaker. Each poll is a deliberate wait of the GUI thread, which feeds the watchdog.
constexpr int DRAIN_POLLS = 1000;
constexpr uint32_t DRAIN_POLL_MS = 1;
constexpr int RING_UNLOCK = 13;
constexpr int RING_ALARM = 14;
// The reminder played in leave mode is chosen by the current language column: 2 gives ring 20, 4
// gives ring 17, and other columns give ring 16.
constexpr int RING_REMINDER_COL2 = 20;
constexpr int RING_REMINDER_COL4 = 17;
constexpr int RING_REMINDER_OTHER = 16;
constexpr int RING_FULL_VOLUME = 100;
constexpr int LANGUAGE_RUSSIAN = 2;
constexpr int HOME_MODE_LEAVE = 0;
constexpr int HOME_MODE_AT_HOME = 1;
constexpr int HOME_MODE_DND = 2;
// An input whose video format has this value is treated as absent by the input switches.
constexpr int VIDEO_FORMAT_OFF = 7;
constexpr int TONE_DOOR1 = 0;
constexpr int TONE_DOOR2 = 1;
constexpr int TONE_RELEASE = 3;
// Binary 1110: keeps bits 1 to 3 of the call mask and drops bit 0.
constexpr int CALL_MASK_OTHER_UNITS = 0xE;
constexpr uint32_t QUIT_RESEND_MS = 100;
constexpr const char *APP_MONITORING = "APP monitoring";
constexpr const char *APP_ON_THE_LINE = "APP is on the line";

// State shared by the tasks, the click actions and the door call handlers, and handed out by
// monitor_ctx. It outlives the screen, so layout_monitor_enter has to reset what must not carry
// over from the previous visit.
monitor_screen_ctx_t g_ctx;
// Seconds left before the screen goes home. The clock task counts it down; answering, switching
// inputs and a door call on another input set it again.
int32_t g_countdown = MONITOR_COUNTDOWN_S;

// The button itself is passed on because the swap treats a null object as a request that did not
// come from a touch.
const layout_btn_cb_t door_swap_action = {nullptr, [](lv_obj_t *o, int, uint32_t) { layout_monitor_door_swap_btn_up(o); },
                                          nullptr};
// The argument 1 marks a real press; on an extension it makes the swap send a command to the
// master.
const layout_btn_cb_t cctv_swap_action = {nullptr, [](lv_obj_t *, int, uint32_t) { layout_monitor_cctv_swap_btn_up(1); },
                                          nullptr};
const layout_btn_cb_t photo_action = {nullptr, layout_monitor_photo_btn_up, nullptr};
const layout_btn_cb_t record_action = {nullptr, layout_monitor_record_btn_up, nullptr};
const layout_btn_cb_t answer_action = {nullptr, layout_monitor_answer_btn_up, nullptr};
const layout_btn_cb_t unlock_action = {nullptr, layout_monitor_lock_normal_btn_up, nullptr};
const layout_btn_cb_t gate_action = {nullptr, layout_monitor_lock_indoor_btn_up, nullptr};
const layout_btn_cb_t back_action = {nullptr, layout_monitor_back_btn_up, nullptr};

user_data_t *ud(void) { return user_data_get(); }

void send_all(int command) { intercom_cmd_send(INTERCOM_ADDR_ALL, command); }

bool input_is_cctv(int input) { return input == MONITOR_CHANNEL_CCTV1 || input == MONITOR_CHANNEL_CCTV2; }

bool is_at_home(void) { return ud()->home_mode == HOME_MODE_AT_HOME; }

// Radius, border and padding are cleared because the theme's defaults would round the bar, outline
// it and shift the children placed inside it.
lv_obj_t *bar_create(lv_obj_t *parent, uint32_t id)
{
    lv_obj_t *bar = lv_obj_create(parent, nullptr);
    lv_obj_set_style_local_radius(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_border_width(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pad_all(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_id(bar, id);
    return bar;
}

// The long mode is set before the size: in LVGL a label in its default mode fits itself to its
// text, and crop mode is what lets the fixed width and height hold.
lv_obj_t *text_label_create(lv_obj_t *parent, uint32_t id, int w, int h, const lv_font_t *font, uint32_t colour)
{
    lv_obj_t *label = lv_label_create(parent, nullptr);
    label_font_set(label, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(colour));
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    lv_obj_set_size(label, w, h);
    lv_obj_set_id(label, id);
    return label;
}

void regions_normal(void) { gui_layer_region_set(NORMAL_REGIONS, 4); }

// The unlock region set while the centre icon shows.
void layout_monitor_refresh_2(void) { gui_layer_region_set(UNLOCK_REGIONS, 3); }

// Hides or moves one button. A hidden button keeps its old x, and an id with no object is skipped.
void btn_place(uint32_t id, int x)
{
    lv_obj_t *b = monitor_obj(id);
    if (b == nullptr)
        return;
    lv_obj_set_hidden(b, x < 0);
    if (x >= 0)
        lv_obj_set_x(b, x);
}

// All eight buttons exist in both arrangements, so changing between door and CCTV is only hiding
// and moving. That lets a door call arriving during CCTV bring the door buttons back without
// rebuilding the bar.
void btns_arrange(const btn_places_t &p)
{
    btn_place(MONITOR_OBJ_BTN_SWITCH_DOOR, p.door_switch);
    btn_place(MONITOR_OBJ_BTN_SWITCH_CCTV, p.cctv_switch);
    btn_place(MONITOR_OBJ_BTN_PHOTO, p.photo);
    btn_place(MONITOR_OBJ_BTN_RECORD, p.record);
    btn_place(MONITOR_OBJ_BTN_ANSWER, p.answer);
    btn_place(MONITOR_OBJ_BTN_UNLOCK, p.unlock);
    btn_place(MONITOR_OBJ_BTN_GATE, p.gate);
    btn_place(MONITOR_OBJ_BTN_BACK, p.back);
}

void layout_monitor_door_btns_arrange(void) { btns_arrange(DOOR_PLACES); }

void channel_label_display(void)
{
    // The text row is 6 + input, so input 1 uses row 7 and input 4 uses row 10. An input outside
    // that range leaves the previous name on the label.
    lv_obj_t *label = monitor_obj(MONITOR_OBJ_CHANNEL);
    int input = monitor_channel_get();
    if (label != nullptr && input >= MONITOR_CHANNEL_DOOR1 && input <= MONITOR_CHANNEL_CCTV2)
        lv_label_set_text(label, language_string_get(ROW_INPUT_NAME + input));
}

// The Answer button in its on-state while talking or while a camera is shown.
void layout_monitor_talk_btn_display(void)
{
    layout_circle_img_btn_on_set(monitor_obj(MONITOR_OBJ_BTN_ANSWER),
                                 g_ctx.talk || input_is_cctv(monitor_channel_get()));
}

// The door switch is hidden while cameras are monitored.
void switch_btn_display(void)
{
    // Relies on the monitor state, not on the input, so the state must be up to date before this
    // runs.
    if (lv_obj_t *b = monitor_obj(MONITOR_OBJ_BTN_SWITCH_DOOR))
        lv_obj_set_hidden(b, monitor_state_get() == MONITOR_STATE_CCTV);
}

void time_label_display(void)
{
    lv_obj_t *label = monitor_obj(MONITOR_OBJ_TIME);
    // The time is stored even when the label does not exist, because the clock task compares
    // against this copy to decide whether a redraw is due.
    local_time_get(&g_ctx.top_time);
    if (label == nullptr)
        return;
    const date_time_t &t = g_ctx.top_time;
    // The text is normally 16 characters, such as "2024-01-31 09:05", plus the terminator;
    // snprintf cuts anything longer.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", int(t.year), int(t.month), int(t.day), int(t.hour),
                  int(t.minute));
    lv_label_set_text(label, text);
}

void layout_monitor_timeout_task(lv_task_t *task)
{
    // One-shot: the task removes itself before the switch, so nothing touches it once the screen
    // that owns it is being left.
    lv_task_del(task);
    layout_switch(&layout_home);
}

void monitor_door_line_open_task(lv_task_t *task)
{
    lv_task_del(task);
    // The input is read when the task fires, not when it was created. If the input changes within
    // the 100 ms delay, the line of the input now shown is opened; a camera opens none.
    int input = monitor_channel_get();
    if (input == MONITOR_CHANNEL_DOOR1)
        door1_line_open();
    else if (input == MONITOR_CHANNEL_DOOR2)
        door2_line_open();
}

// One answer for both doors: power mode on either of them is enough for the delayed line opening
// to be scheduled.
bool door_power_option(void) { return ud()->door1_power_mode || ud()->door2_power_mode; }

void door_line_open_start(void)
{
    // The opening is deferred by 100 ms, which gives the caller time to finish its input switch
    // before the task looks at the channel.
    if (door_power_option())
        lv_task_create_layout(monitor_door_line_open_task, LINE_OPEN_DELAY_MS, LV_TASK_PRIO_MID, nullptr);
}

void countdown_text_display(void)
{
    lv_obj_t *label = monitor_obj(MONITOR_OBJ_COUNTDOWN);
    if (label == nullptr)
        return;
    char text[32];
    // Two digits with a leading zero, so 5 reads "05 s", or "05 c." in Russian.
    std::snprintf(text, sizeof text, "%02d %s", int(g_countdown), ud()->language == LANGUAGE_RUSSIAN ? "c." : "s");
    lv_label_set_text(label, text);
}

void layout_monitor_timeout_label_display(void)
{
    // The text is drawn before the count changes, so the label shows the value this tick started
    // with.
    countdown_text_display();
    // Without video the countdown stands still for up to five ticks. Each of them returns early,
    // and the fifth also schedules the door line to be opened. From the sixth tick on the
    // countdown runs even if no video has arrived, so a dead input cannot hold the screen forever.
    // An input switch sets the wait back to 0.
    if (!video_input_ready() && g_ctx.video_wait < VIDEO_WAIT_TICKS) {
        g_ctx.video_wait++;
        std::printf("return cont :%d\n", int(g_ctx.video_wait));
        if (g_ctx.video_wait == VIDEO_WAIT_TICKS)
            door_line_open_start();
        return;
    }
    // Starting from 2: one tick draws 02 and leaves 1, the next draws 01 and leaves 0, the third
    // draws 00 and creates the leave task, which goes home a second later. The flag stops further
    // ticks at 0 from creating more leave tasks.
    if (g_countdown <= 0) {
        if (!g_ctx.timeout_started) {
            g_ctx.timeout_started = true;
            lv_task_create_layout(layout_monitor_timeout_task, TIMEOUT_SWITCH_MS, LV_TASK_PRIO_MID, nullptr);
        }
        return;
    }
    g_countdown--;
}

void layout_monitor_back_btn_enable_task(lv_task_t *task)
{
    // Ends the one-second block that answering a call puts on the back button.
    lv_task_del(task);
    if (lv_obj_t *back = monitor_obj(MONITOR_OBJ_BTN_BACK))
        lv_obj_set_click(back, true);
}

void layout_monitor_unlock_icon_task(lv_task_t *task)
{
    lv_task_del(task);
    if (lv_obj_t *icon = monitor_obj(MONITOR_OBJ_UNLOCK_ICON))
        lv_obj_set_hidden(icon, true);
    // Restores the four normal regions, since the unlock set leaves out parts of the screen where
    // other widgets are drawn.
    regions_normal();
    // An extension drives no relay and gets no release callback, so its flag ends with the icon.
    // On the master the flag stays set until layout_monitor_close_door_task runs at the end of the
    // relay time.
    if (!monitor_is_master())
        g_ctx.door_open = 0;
}

void layout_monitor_swap_btn_release_task(lv_task_t *task)
{
    // Read before the delete, because lv_task_del frees the task that holds the pointer.
    lv_obj_t *btn = static_cast<lv_obj_t *>(task->user_data);
    lv_task_del(task);
    // The button lives as long as the screen, and so does this tagged task.
    layout_circle_img_btn_on_set(btn, false);
}

// The checked state serves as the lock: layout_monitor_door_swap_btn_up ignores a button that is
// checked. The task created here clears it after 3 s, which limits how fast inputs can be switched
// by touch.
void swap_btn_lock(lv_obj_t *btn)
{
    if (btn == nullptr)
        return;
    layout_circle_img_btn_on_set(btn, true);
    lv_task_create_layout(layout_monitor_swap_btn_release_task, SWAP_LOCK_MS, LV_TASK_PRIO_MID, btn);
}

void unlock_icon_show(void)
{
    if (lv_obj_t *icon = monitor_obj(MONITOR_OBJ_UNLOCK_ICON))
        lv_obj_set_hidden(icon, false);
    // The region change goes with showing the icon: the centre of the screen is not part of the
    // normal set.
    layout_monitor_refresh_2();
    lv_task_create_layout(layout_monitor_unlock_icon_task, MONITOR_UNLOCK_ICON_MS, LV_TASK_PRIO_MID, nullptr);
}

// The 3 s filter shared by both unlock buttons: true when this press counts.
bool unlock_press_accept(void)
{
    uint64_t now = time_ms_get();
    // The subtraction is ordered by size because the values are unsigned; a clock that stepped
    // back would otherwise give a huge difference. An earlier press time of 0 means there was
    // none, so the first press after entering counts.
    uint64_t diff = now > g_ctx.unlock_press_ms ? now - g_ctx.unlock_press_ms : g_ctx.unlock_press_ms - now;
    if (g_ctx.unlock_press_ms != 0 && diff < MONITOR_UNLOCK_FILTER_MS)
        return false;
    // Only an accepted press moves the reference time. With accepted presses at 0 s and 3 s, one
    // at 2 s is dropped and does not push the next one back. The time is shared, so a gate press
    // soon after a door press is dropped as well.
    g_ctx.unlock_press_ms = now;
    return true;
}

void monitor_unlock_tone_start_cb(int) { app_talk_switch82_set(0); }

void monitor_unlock_tone_end_cb(int)
{
    // The route to the door is released only when neither a local talk nor a recording is running,
    // so the end of the tone does not cut off their audio.
    if (!g_ctx.talk && !video_record_active())
        audio_route_tone_to_door(TONE_RELEASE, 0);
}

void unlock_tone_play(void)
{
    // While the phone app is talking no tone is played; the ring amplifier is switched off
    // instead.
    if (vamo_talk_state_get()) {
        ring_amp_enable(0);
        return;
    }
    ringplay_start(RING_UNLOCK, RING_FULL_VOLUME, monitor_unlock_tone_start_cb, monitor_unlock_tone_end_cb, 0, 1);
}

void monitor_alarm_tone_start_cb(int)
{
    const user_data_t *u = ud();
    // The tone goes to the door being shown; any input other than door 2 uses door 1's tone route.
    audio_route_tone_to_door(monitor_channel_get() == MONITOR_CHANNEL_DOOR2 ? TONE_DOOR2 : TONE_DOOR1, 1);
    ring_output_gpio_ctrl_volume(u->ring_volume);
    // Checked after the volume has been set, so that mute or a zero volume has the last word on
    // the amplifier.
    if (u->ring_mute || u->ring_volume == 0)
        ring_amp_enable(0);
}

void monitor_alarm_tone_end_cb(int)
{
    // A running recording keeps the route; otherwise it is released when the tone ends.
    if (!video_record_active())
        audio_route_tone_to_door(TONE_RELEASE, 0);
}

void layout_monitor_busy_keepalive_task(lv_task_t *)
{
    // The unacknowledged mask is cleared before each broadcast, so what earlier rounds left in it
    // does not carry over. The task repeats for as long as the screen is shown.
    intercom_unack_mask_set(0);
    send_all(CMD_DATA_BUSY_NORMAL);
}

void layout_monitor_app_banner_task(lv_task_t *)
{
    lv_obj_t *banner = monitor_obj(MONITOR_OBJ_APP_BANNER);
    if (banner == nullptr)
        return;
    // Talking wins over viewing: when the app does both, the banner says it is on the line. With
    // neither, the text is null and the banner is hidden.
    const char *text = vamo_talk_state_get() ? APP_ON_THE_LINE : vamo_pview_state_get() ? APP_MONITORING : nullptr;
    if (text == nullptr) {
        lv_obj_set_hidden(banner, true);
        return;
    }
    // The task runs every 500 ms; comparing first avoids laying out the same text again on each
    // pass.
    if (std::strcmp(lv_label_get_text(banner), text) != 0)
        lv_label_set_text(banner, text);
    // Aligned again after the text is set, because the label's width follows its text and the two
    // messages differ in length.
    lv_obj_align(banner, nullptr, LV_ALIGN_IN_TOP_MID, 0, BANNER_DY);
    lv_obj_set_hidden(banner, false);
}

// ---- building the screen ---------------------------------------------------------------------

lv_obj_t *top_icon_create(lv_obj_t *bar, int right_index, const rom_img_dsc_t *src)
{
    lv_obj_t *img = lv_img_create(bar, nullptr);
    lv_img_set_src(img, src);
    // With auto size on, the image object would take the picture's own size and the 54 px slot
    // would not hold.
    lv_img_set_auto_size(img, false);
    lv_obj_set_size(img, TOP_ICON_SIZE, TOP_ICON_SIZE);
    // right_index counts slots from the right edge: 0 gives x 1206, 1 gives 1142, 2 gives 1078.
    // Vertically the icon sits at (93 - 54) / 2 = 19.
    int x = SCREEN_W - TOP_ICON_RIGHT - TOP_ICON_SIZE - right_index * (TOP_ICON_SIZE + TOP_ICON_GAP);
    lv_obj_set_pos(img, x, (TOP_BAR_H - TOP_ICON_SIZE) / 2);
    lv_obj_set_click(img, false);
    return img;
}

// Builds the bar and also settles the countdown's starting value, so the monitor state and the
// input must be set before the screen is entered.
lv_obj_t *top_bar_create(lv_obj_t *scr)
{
    lv_obj_t *bar = bar_create(scr, MONITOR_OBJ_TOP_BAR);
    lv_obj_set_size(bar, SCREEN_W, TOP_BAR_H);
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(TOP_BAR_COLOUR));
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, TOP_BAR_OPA);
    lv_obj_set_click(bar, false);

    lv_obj_t *channel = text_label_create(bar, MONITOR_OBJ_CHANNEL, CHANNEL_W, CHANNEL_H, lv_ft_font_28, 0xFFFFFF);
    lv_obj_align(channel, bar, LV_ALIGN_CENTER, 0, 0);
    // This finds the label through monitor_obj, which works because both the bar and the label
    // already have their ids.
    channel_label_display();

    lv_obj_t *time = text_label_create(bar, MONITOR_OBJ_TIME, TIME_W, TIME_H, lv_ft_font_20, 0xFFFFFF);
    lv_obj_align(time, bar, LV_ALIGN_IN_LEFT_MID, TIME_X, 0);
    time_label_display();

    lv_obj_t *countdown = text_label_create(bar, MONITOR_OBJ_COUNTDOWN, COUNTDOWN_W, COUNTDOWN_H, lv_ft_font_20,
                                            0xFFFFFF);
    lv_obj_align(countdown, time, LV_ALIGN_OUT_RIGHT_MID, COUNTDOWN_GAP, 0);
    // The configured ring time applies only to a ringing call in at-home mode; otherwise the
    // standard monitor time is used. The value is put on the label at the end of
    // layout_monitor_enter.
    bool ring_time = is_at_home() && monitor_state_get() == MONITOR_STATE_RINGING;
    g_countdown = ring_time ? ud()->ring_time : MONITOR_COUNTDOWN_S;
    g_ctx.timeout_started = false;

    lv_obj_t *rec = text_label_create(bar, MONITOR_OBJ_REC_LABEL, REC_W, REC_H, lv_ft_font_25, REC_COLOUR);
    lv_obj_align(rec, channel, LV_ALIGN_OUT_RIGHT_MID, REC_GAP, 0);
    lv_label_set_text(rec, language_string_get(ROW_SNAPSHOT));
    // Starts hidden; the text above is a placeholder until a capture needs the label.
    lv_obj_set_hidden(rec, true);
    lv_obj_add_state(rec, LV_STATE_DISABLED);

    lv_obj_t *sd = top_icon_create(bar, 0, sdcard_full() ? &rom_img_sd_full : &rom_img_sd_card);
    lv_obj_set_id(sd, MONITOR_OBJ_SDCARD);
    // Created even without a card and merely hidden, so it can be shown later by its id.
    lv_obj_set_hidden(sd, !sdcard_mounted());
    top_icon_create(bar, 1, ud()->auto_record_mode ? &rom_img_autorec_on : &rom_img_autorec_off);
    // The motion icon exists only on the master and only with motion detection enabled. Slots 0
    // and 1 are always created, so slot 2 keeps its place.
    if (monitor_is_master() && ud()->motion_enable)
        top_icon_create(bar, 2, ud()->motion_record_mode ? &rom_img_mode_video : &rom_img_mode_photo);
    lv_task_create_layout(layout_monitor_clock_task, CLOCK_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    return bar;
}

// Sets the background for the checked state, which layout_circle_img_btn_on_set turns on and off.
void on_colour_set(lv_obj_t *btn, uint32_t colour)
{
    if (btn != nullptr)
        lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, lv_color_hex(colour));
}

// Creates all eight buttons whatever the mode and leaves it to btns_arrange to hide those that do
// not belong. Later code can then look up any button by id and rearrange the bar in place.
void bottom_bar_create(lv_obj_t *scr)
{
    lv_obj_t *bar = bar_create(scr, MONITOR_OBJ_BOTTOM_BAR);
    lv_obj_set_size(bar, BOTTOM_BAR_W, BOTTOM_BAR_H);
    lv_obj_set_pos(bar, 0, SCREEN_H - BOTTOM_BAR_BELOW - BOTTOM_BAR_H);
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_click(bar, false);

    bool cctv = monitor_state_get() == MONITOR_STATE_CCTV;
    const btn_places_t &p = cctv ? CCTV_PLACES : DOOR_PLACES;
    auto make = [&](int x, const layout_btn_cb_t *action, const rom_img_dsc_t *normal, const rom_img_dsc_t *on,
                    uint32_t id) {
        // A negative place becomes x 0 here, which is harmless because btns_arrange hides that
        // button before the function ends.
        return layout_circle_img_btn_create(bar, x < 0 ? 0 : x, 0, BTN_SIZE, BTN_SIZE, nullptr, action, normal, on, id);
    };
    on_colour_set(make(DOOR_PLACES.door_switch, &door_swap_action, &rom_img_btn_switch, &rom_img_btn_switch,
                       MONITOR_OBJ_BTN_SWITCH_DOOR),
                  SWITCH_ON_COLOUR);
    on_colour_set(make(CCTV_PLACES.cctv_switch, &cctv_swap_action, &rom_img_btn_switch, &rom_img_btn_switch,
                       MONITOR_OBJ_BTN_SWITCH_CCTV),
                  SWITCH_ON_COLOUR);
    on_colour_set(make(p.photo, &photo_action, &rom_img_btn_snapshot, &rom_img_btn_snapshot, MONITOR_OBJ_BTN_PHOTO),
                  CAPTURE_ON_COLOUR);
    on_colour_set(make(p.record, &record_action, &rom_img_btn_record, &rom_img_btn_record_on, MONITOR_OBJ_BTN_RECORD),
                  CAPTURE_ON_COLOUR);
    lv_obj_t *answer = make(DOOR_PLACES.answer, &answer_action, &rom_img_btn_talk, &rom_img_btn_hangup,
                            MONITOR_OBJ_BTN_ANSWER);
    // Answer is green at rest and red when on, unlike the other buttons, which rest on the common
    // grey.
    lv_obj_set_style_local_bg_color(answer, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(ANSWER_COLOUR));
    on_colour_set(answer, ANSWER_ON_COLOUR);
    make(DOOR_PLACES.unlock, &unlock_action, &rom_img_btn_unlock, &rom_img_btn_unlock, MONITOR_OBJ_BTN_UNLOCK);
    make(p.back, &back_action, &rom_img_btn_back, &rom_img_btn_back, MONITOR_OBJ_BTN_BACK);
    make(DOOR_PLACES.gate, &gate_action, &rom_img_btn_unlock, &rom_img_btn_unlock, MONITOR_OBJ_BTN_GATE);
    // Has to follow the creation of all the buttons, since it looks each one up by id and skips
    // those it does not find.
    btns_arrange(p);
    if (cctv) {
        std::printf("hide answer btn \n");
        std::printf("hide unlock btn \n");
    }
    // Brings the Answer button in line with the current talk flag and input; it needs the button's
    // id to be in place.
    layout_monitor_talk_btn_display();
}

void unlock_icon_create(lv_obj_t *scr)
{
    lv_obj_t *icon = lv_obj_create(scr, nullptr);
    lv_obj_set_size(icon, UNLOCK_ICON_SIZE, UNLOCK_ICON_SIZE);
    lv_obj_set_style_local_radius(icon, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, UNLOCK_ICON_SIZE / 2);
    lv_obj_set_style_local_border_width(icon, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_color(icon, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_bg_opa(icon, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, UNLOCK_ICON_OPA);
    lv_obj_set_style_local_pattern_image(icon, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_btn_unlock);
    // Not clickable, so a tap on the icon reaches what lies beneath it.
    lv_obj_set_click(icon, false);
    lv_obj_align(icon, nullptr, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_id(icon, MONITOR_OBJ_UNLOCK_ICON);
    lv_obj_set_hidden(icon, true);
}

void banner_create(lv_obj_t *scr)
{
    lv_obj_t *banner = lv_label_create(scr, nullptr);
    label_font_set(banner, lv_ft_font_25);
    // LVGL labels have a transparent background by default; without full opacity the colour and
    // radius set here would not show.
    lv_obj_set_style_local_bg_opa(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(BANNER_COLOUR));
    lv_obj_set_style_local_radius(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, BANNER_RADIUS);
    lv_obj_set_style_local_pad_hor(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, BANNER_RADIUS);
    lv_obj_set_style_local_pad_ver(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, 8);
    lv_obj_set_style_local_text_color(banner, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(banner, APP_MONITORING);
    lv_obj_set_id(banner, MONITOR_OBJ_APP_BANNER);
    lv_obj_align(banner, nullptr, LV_ALIGN_IN_TOP_MID, 0, BANNER_DY);
    // Hidden until the periodic task finds the app viewing or talking, so the banner can appear up
    // to half a second late.
    lv_obj_set_hidden(banner, true);
    lv_task_create_layout(layout_monitor_app_banner_task, BANNER_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
}

// Every registration here has its counterpart in handlers_restore. A handler added to one must be
// added to the other, or it would still be called after the screen is gone.
void handlers_register(void)
{
    gui_event_register_door1_call(layout_monitor_door1_call_func);
    gui_event_register_door2_call(layout_monitor_door2_call_func);
    gui_event_register_key1(layout_monitor_button_1_func);
    gui_event_register_key3(layout_monitor_button_3_func);
    gui_event_register_key4(layout_monitor_button_4_func);
    gui_event_register_sdcard(layout_monitor_sdcard_event);
    layout_press_hook_set(layout_monitor_press_func);
    layout_screen_click_set(layout_monitor_screen_click);
}

void handlers_restore(void)
{
    // Door calls and the press hook return to shared defaults rather than to null, so a call that
    // arrives on another screen is still handled. The keys, the card event and the screen click
    // are simply cleared.
    gui_event_register_door1_call(layout_door1_call_default);
    gui_event_register_door2_call(layout_door2_call_default);
    layout_press_hook_set(layout_press_tone_default);
    layout_screen_click_set(nullptr);
    gui_event_register_sdcard(nullptr);
    gui_event_register_key1(nullptr);
    gui_event_register_key3(nullptr);
    gui_event_register_key4(nullptr);
}

// Redraws what follows the input after a switch, and reopens the monitor path.
void input_redraw_and_open(void)
{
    // The caller sets the new channel and state first: the switch button follows the state, and
    // the label and the Answer button follow the channel.
    switch_btn_display();
    channel_label_display();
    layout_monitor_talk_btn_display();
    monitor_open(1, MONITOR_MASK_LOCAL | MONITOR_MASK_BUS);
}

void not_found_toast(void) { toast_message(language_string_get(ROW_NOT_FOUND), TOAST_ICON_ERROR, 0, 0); }

// ---- door calls while shown --------------------------------------------------------------------

struct monitor_door_call_t {
    // One row holds everything that differs between the two doors, so that a single function can
    // serve both calls.
    int input;
    // Used directly as a printf format with the previous input, so it must contain exactly one %d.
    // task_log is printed through "%s" and needs none.
    const char *log;
    int cmd_door_call;
    int cmd_indoor_call;
    int cmd_audio;
    int talk_route;
    void (*line_open)(void);
    // Refers to the opposite door: door 1's row holds door 2's functions. They are used to close
    // the line that is no longer shown.
    int (*other_line_open_get)(void);
    void (*other_line_close)(void);
    // Pointers to members, applied to the user data when the ring is chosen, so the current
    // setting is read at each call.
    int32_t user_data_t::*user_ring;
    int32_t user_data_t::*ring_index;
    const char *task_log;
};

// Index 0 is door 1 and index 1 is door 2; the two call handlers depend on this order.
const monitor_door_call_t MONITOR_DOOR_CALLS[2] = {
    {MONITOR_CHANNEL_DOOR1, "door 1 call when in channel [%d]\n", CMD_DOOR1_CALL, CMD_INDOOR1_CALL, CMD_DOOR1_AUDIO,
     AUDIO_ROUTE_DOOR1, door1_line_open, door2_line_open_get, door2_line_close, &user_data_t::door1_user_ring,
     &user_data_t::door1_ring_index, " ########### task create\n"},
    {MONITOR_CHANNEL_DOOR2, "door 2 call when in channel [%d]\n", CMD_DOOR2_CALL, CMD_INDOOR2_CALL, CMD_DOOR2_AUDIO,
     AUDIO_ROUTE_DOOR2, door2_line_open, door1_line_open_get, door1_line_close, &user_data_t::door2_user_ring,
     &user_data_t::door2_ring_index, "create new task \n"},
};

void door_call_ring(const monitor_door_call_t &d)
{
    const user_data_t *u = ud();
    // The alarm flag comes before the home mode, so its tone plays even in do-not-disturb.
    if (alarm_door_call_flag_get()) {
        ringplay_start(RING_ALARM, RING_FULL_VOLUME, monitor_alarm_tone_start_cb, monitor_alarm_tone_end_cb, 0, 1);
        return;
    }
    switch (u->home_mode) {
    case HOME_MODE_DND:
        std::printf("sleep mode \n");
        return;
    case HOME_MODE_LEAVE: {
        std::printf("leave mode \n");
        // In leave mode only the master speaks the reminder, and only when the setting is on; an
        // extension stays silent.
        if (!monitor_is_master() || !u->nobody_home_reminder)
            return;
        int column = language_current_get();
        int ring = column == 2 ? RING_REMINDER_COL2 : column == 4 ? RING_REMINDER_COL4 : RING_REMINDER_OTHER;
        ringplay_start(ring, RING_FULL_VOLUME, door_ring_start_cb, door_ring_end_cb, 0, 1);
        return;
    }
    case HOME_MODE_AT_HOME: {
        std::printf("at home mode \n");
        // With user rings enabled the door's own recorded choice is taken, otherwise its built-in
        // ring index. The last argument below is 0 when the ring volume is 0.
        int index = u->user_ring_enable ? u->*d.user_ring : u->*d.ring_index;
        ringplay_start_user(index, RING_FULL_VOLUME, door_ring_start_cb, door_ring_end_cb, 1, u->ring_volume != 0);
        return;
    }
    default:
        return;
    }
}

// Takes over the running screen for a door call: stops the clip, opens the caller's line, tells
// the other units, moves to the calling input, then rings unless someone is talking. The screen is
// not left and entered again, so everything tied to the input has to be refreshed here.
int door_call_while_shown(const monitor_door_call_t &d)
{
    monitor_clip_stop_and_reset();
    d.line_open();
    // Kept because the channel is overwritten below, and the later steps depend on whether the
    // input really changed.
    int before = monitor_channel_get();
    std::printf(d.log, before);
    // The CCTV arrangement hides answer, unlock and gate, which a door call needs.
    if (input_is_cctv(before)) {
        std::printf("door call while in CCTV\n");
        layout_monitor_door_btns_arrange();
    }
    // Read before the state is overwritten, as the broadcast depends on what the screen was doing.
    // From plain monitoring the master sends the door call, from ringing the indoor call, and from
    // talking nothing.
    int state = monitor_state_get();
    if (monitor_is_master()) {
        if (state == MONITOR_STATE_DOOR || state == MONITOR_STATE_CCTV)
            send_all(d.cmd_door_call);
        else if (state == MONITOR_STATE_RINGING && !vamo_talk_state_get())
            send_all(d.cmd_indoor_call);
    }
    monitor_channel_set(d.input);
    // A local talk goes on through a second call: the state stays talking and only the input
    // changes.
    monitor_state_set(g_ctx.talk ? MONITOR_STATE_TALKING : MONITOR_STATE_RINGING);

    // A repeated call from the input already shown skips all of this, including the countdown
    // reset.
    if (before != d.input) {
        monitor_clip_stop_and_reset();
        time_label_display();
        input_redraw_and_open();
        refresh_screen_post();
        // The audio has to follow the picture when a talk is running. The master connects the new
        // door directly; an extension uses the intercom route and asks for that door's audio over
        // the bus.
        if (g_ctx.talk || vamo_talk_state_get()) {
            if (monitor_is_master()) {
                audio_route_talk_set(d.talk_route);
            } else {
                audio_route_talk_set(AUDIO_ROUTE_INTERCOM);
                send_all(d.cmd_audio);
            }
            if (vamo_talk_state_get())
                ring_amp_enable(0);
        }
        if (door_power_option()) {
            door_line_open_start();
            // The other door's line is closed only if it is open.
            if (d.other_line_open_get())
                d.other_line_close();
        }
        g_countdown = is_at_home() ? ud()->ring_time : MONITOR_COUNTDOWN_S;
    }
    // No ring over a conversation, whether it is held here or in the phone app.
    if (!g_ctx.talk && !vamo_talk_state_get())
        door_call_ring(d);
    std::printf("%s", d.task_log);
    monitor_call_capture_restart();
    return 1;
}

// Expects input to be a door; the unlock action turns cameras away on the master before calling.
// The order is relay, app report, tone route, then the timed release.
void door_unlock_master(int input)
{
    const user_data_t *u = ud();
    std::printf("open the door [%d]\n", input);
    door_lock_relay_set(input, 1);
    vamo_api_open_door_report(1);
    bool door2 = input == MONITOR_CHANNEL_DOOR2;
    audio_route_tone_to_door(door2 ? TONE_DOOR2 : TONE_DOOR1, 1);
    // The setting is in seconds and the release takes milliseconds: 5 becomes 5000.
    uint32_t seconds = door2 ? u->door2_unlock_time : u->door1_unlock_time;
    // The relay's one release, restarted when it is pending: it runs after a screen switch too.
    unlock_release_start(unlock_relay_of_door(input), seconds * 1000u, layout_monitor_close_door_task);
}

// Leaves a call nobody answered here. An extension only reports that it has quit. The master keeps
// the monitor path open while another unit or the app still needs it, and otherwise closes it and
// releases the bus.
void quit_ringing(void)
{
    audio_route_talk_set(AUDIO_ROUTE_IDLE);
    intercom_busy_set(1);
    if (!monitor_is_master()) {
        intercom_unack_mask_set(0);
        intercom_cmd_send(INTERCOM_ADDR_MASTER, CMD_DOOR_CALL_QUIT);
        // Blocks the GUI thread for 100 ms while feeding the watchdog, then repeats the command,
        // so one lost message does not leave the master unaware.
        watch_dog_wait_ms(QUIT_RESEND_MS);
        intercom_cmd_send(INTERCOM_ADDR_MASTER, CMD_DOOR_CALL_QUIT);
        send_all(CMD_DATA_BUSY_ACK);
        return;
    }
    int input = monitor_channel_get();
    door_audio_connect(input == MONITOR_CHANNEL_DOOR2 ? 1 : 0);
    // Removes bit 0 from the mask: 0xB becomes 0xA, so others remain, while 0x1 becomes 0 and the
    // path can be closed.
    int others = intercom_call_mask_get() & CALL_MASK_OTHER_UNITS;
    intercom_call_mask_set(others);
    // On this branch the monitor stays open and the state stays ringing, because the call goes on
    // elsewhere.
    if (others != 0 || vamo_pview_state_get()) {
        intercom_unack_mask_set(0);
        send_all(CMD_DATA_BUSY_ACK);
        return;
    }
    monitor_close();
    monitor_state_set(MONITOR_STATE_IDLE);
    send_all(CMD_DATA_RELEASE);
}

}  // namespace

const layout_t layout_monitor = {layout_monitor_enter, layout_monitor_quit};

monitor_screen_ctx_t &monitor_ctx(void) { return g_ctx; }

// Returns null when the id is not on the active screen, so callers test the result. Since it looks
// at the active screen, it is meaningful only while the monitor is shown.
lv_obj_t *monitor_obj(uint32_t id)
{
    // Ids are unique among siblings: the screen's own objects, then those of the two bars.
    lv_obj_t *scr = lv_scr_act();
    if (lv_obj_t *o = lv_obj_get_child_form_id(scr, id))
        return o;
    for (uint32_t bar : {uint32_t(MONITOR_OBJ_TOP_BAR), uint32_t(MONITOR_OBJ_BOTTOM_BAR)})
        if (lv_obj_t *o = lv_obj_get_child_form_id(lv_obj_get_child_form_id(scr, bar), id))
            return o;
    return nullptr;
}

bool monitor_is_master(void) { return ud()->unit_id == 0; }

uint8_t monitor_talk_state_get(void) { return g_ctx.talk; }

void layout_montior_timeout_reset(int seconds)
{
    std::printf("time out set :%d\n", seconds);
    // Takes effect at the next clock tick; the label is not redrawn here.
    g_countdown = seconds;
}

// ---- the circular button -----------------------------------------------------------------------

lv_obj_t *layout_circle_img_btn_create(lv_obj_t *parent, int x, int y, int w, int h, const char *,
                                       const layout_btn_cb_t *action, const void *img_normal, const void *img_on,
                                       uint32_t id)
{
    // A null parent puts the button on the active screen. A null action leaves it without a
    // handler, and id 0 leaves it without an id, so monitor_obj cannot find it.
    lv_obj_t *btn = lv_obj_create(parent != nullptr ? parent : lv_scr_act(), nullptr);
    if (btn == nullptr)
        return nullptr;
    lv_obj_set_size(btn, w, h);
    lv_obj_set_pos(btn, x, y);
    lv_obj_set_style_local_radius(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, CIRCLE_RADIUS);
    lv_obj_set_style_local_border_width(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pad_all(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(CIRCLE_COLOUR));
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, lv_color_hex(CIRCLE_PRESSED_COLOUR));

    // The picture is a child as large as the button. It is not clickable, so a press lands on the
    // button, and it carries one picture for the normal and one for the checked state.
    lv_obj_t *img = lv_obj_create(btn, nullptr);
    if (img != nullptr) {
        lv_obj_set_size(img, w, h);
        lv_obj_align(img, btn, LV_ALIGN_CENTER, 0, 0);
        lv_obj_set_click(img, false);
        lv_obj_set_style_local_bg_opa(img, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
        lv_obj_set_style_local_border_width(img, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_radius(img, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, CIRCLE_RADIUS);
        lv_obj_set_style_local_pattern_image(img, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img_normal);
        lv_obj_set_style_local_pattern_image(img, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, img_on);
    }
    if (action != nullptr)
        layout_obj_action_set(btn, action);
    if (id > 0)
        lv_obj_set_id(btn, id);
    return btn;
}

void layout_circle_img_btn_on_set(lv_obj_t *btn, bool on)
{
    if (btn == nullptr)
        return;
    auto apply = [on](lv_obj_t *o) {
        if (on)
            lv_obj_add_state(o, LV_STATE_CHECKED);
        else
            lv_obj_clear_state(o, LV_STATE_CHECKED);
    };
    // Button and picture each hold their own LVGL state, so both must be changed: the button for
    // its colour, the child for its picture.
    apply(btn);
    // Takes the button's newest child, which is the picture as long as nothing else is added to
    // the button.
    if (lv_obj_t *img = lv_obj_get_child(btn, nullptr))
        apply(img);
}

// ---- the screen ------------------------------------------------------------------------------------

void layout_monitor_enter(void)
{
    std::printf("enter\n");
    lv_obj_t *scr = lv_scr_act();
    // Removes the screen's background picture, which would otherwise cover the video.
    lv_obj_remove_style_local_prop(scr, LV_OBJ_PART_MAIN, LV_STYLE_PATTERN_IMAGE);
    refresh_video_compose_set(1);
    intercom_call_mask_set(0);
    regions_normal();
    // The context survives from the previous visit; without this reset an old talk flag would make
    // the first Answer press hang up.
    g_ctx.talk = 0;
    g_ctx.door_open = 0;
    g_ctx.gate_open = 0;
    g_ctx.video_wait = 0;
    g_ctx.photo_wait = 0;
    g_ctx.unlock_press_ms = 0;
    g_ctx.record_delay_task = nullptr;
    g_ctx.call_photo_task = nullptr;
    g_ctx.photo_task = nullptr;
    standby_disable();

    // The bar comes first because the capture widgets take it as an argument.
    lv_obj_t *top = top_bar_create(scr);
    bottom_bar_create(scr);
    unlock_icon_create(scr);
    monitor_capture_widgets_create(scr, top);
    adjust_param_reget();
    monitor_open(1, MONITOR_MASK_LOCAL | MONITOR_MASK_BUS);

    // Registered after the widgets exist, since the handlers look them up and change them.
    handlers_register();
    audio_input_enable(1);
    h264_encode_enable(1);
    // Entering on a call starts its capture at once; plain monitoring does not.
    if (monitor_state_get() == MONITOR_STATE_RINGING)
        monitor_call_capture_restart();
    lv_task_create_layout(layout_monitor_busy_keepalive_task, MONITOR_KEEPALIVE_MS, LV_TASK_PRIO_MID, nullptr);
    // Created last so that LVGL draws it above the earlier objects.
    banner_create(scr);
    // Shows the starting value immediately instead of leaving the label's default text until the
    // first clock tick.
    countdown_text_display();
}

void layout_monitor_quit(void)
{
    std::printf("quit\n");
    send_all(CMD_DATA_BUSY_NORMAL);
    g_countdown = MONITOR_COUNTDOWN_S;
    g_ctx.video_wait = 0;
    ringplay_stop();
    // Handlers go before the rest is taken down, so that calls and keys no longer reach this
    // screen's functions.
    handlers_restore();

    audio_input_enable(0);
    // The encoder stays on while the app is viewing, since the stream is still needed there.
    if (!vamo_pview_state_get())
        h264_encode_enable(0);
    // Captures end before the monitor path is closed in the switch below.
    monitor_call_capture_stop();
    record_jpeg_stop();
    record_video_stop();
    standby_timer_restart(1);
    refresh_video_compose_set(0);
    video_display_skip_set(1000);
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    refresh_screen_post();

    // How much is released depends on the state. Monitoring ends and frees the bus, a ringing call
    // goes through quit_ringing, and a talk is closed only if it is held on this unit.
    switch (monitor_state_get()) {
    case MONITOR_STATE_DOOR:
    case MONITOR_STATE_CCTV:
        audio_route_talk_set(AUDIO_ROUTE_IDLE);
        // With the app viewing, the video path is kept open although this screen's state becomes
        // idle.
        if (!vamo_pview_state_get())
            monitor_close();
        intercom_busy_set(0);
        monitor_state_set(MONITOR_STATE_IDLE);
        send_all(CMD_DATA_RELEASE);
        break;
    case MONITOR_STATE_RINGING:
        quit_ringing();
        break;
    case MONITOR_STATE_TALKING:
        intercom_busy_set(1);
        // In the talking state without the local flag, the call belongs to someone else, so only
        // the busy mark is set.
        if (g_ctx.talk) {
            monitor_close();
            audio_route_talk_set(AUDIO_ROUTE_IDLE);
            monitor_state_set(MONITOR_STATE_IDLE);
            send_all(CMD_DATA_RELEASE);
        }
        break;
    default:
        break;
    }
    // Cleared after the switch, which still needs it to tell a local talk from another one.
    g_ctx.talk = 0;
}

// ---- tasks ----------------------------------------------------------------------------------------

void layout_monitor_clock_task(lv_task_t *)
{
    date_time_t now{};
    local_time_get(&now);
    // The label shows no seconds, so it is redrawn only when the minute, hour or day differs. The
    // hour and day catch a clock that was set to the same minute of another hour or day.
    if (now.minute != g_ctx.top_time.minute || now.hour != g_ctx.top_time.hour || now.day != g_ctx.top_time.day)
        time_label_display();
    // Runs on every tick, as this is what drives the countdown and the wait for video.
    layout_monitor_timeout_label_display();
}

void layout_monitor_close_door_task(void)
{
    // May run after the screen has been left, so it touches the flag and the app report but no
    // widget. The flag is what lets the door be unlocked again.
    g_ctx.door_open = 0;
    vamo_api_open_door_report(0);
}

void layout_monitor_close_gate_task(void)
{
    // Like the door's release, this can run on another screen and must stay free of widgets.
    g_ctx.gate_open = 0;
    vamo_api_garage_door_report(0);
}

// ---- handlers -------------------------------------------------------------------------------------

int layout_monitor_door1_call_func(void) { return door_call_while_shown(MONITOR_DOOR_CALLS[0]); }

int layout_monitor_door2_call_func(void) { return door_call_while_shown(MONITOR_DOOR_CALLS[1]); }

int layout_monitor_button_1_func(void)
{
    std::printf("button 1 down\n");
    layout_switch(&layout_home);
    return 1;
}

int layout_monitor_button_3_func(void)
{
    std::printf("buttton 3 down\n");
    // Shares the path of the on-screen button, including the 3 s filter; the handler ignores its
    // arguments, so null and zeros will do.
    layout_monitor_lock_normal_btn_up(nullptr, 0, 0);
    return 1;
}

int layout_monitor_button_4_func(void)
{
    std::printf("button 4 down\n");
    // Like the on-screen button, the key answers first and hangs up when pressed again.
    layout_monitor_answer_btn_up(nullptr, 0, 0);
    return 1;
}

// Deliberately does nothing: while it is registered, it replaces the default press tone.
void layout_monitor_press_func(lv_obj_t *, int) {}

// A tap beside the controls closes the adjustment panel.
void layout_monitor_screen_click(lv_obj_t *, int, uint32_t) { layout_monitor_adjust_cont_hide(true); }

// ---- click actions ---------------------------------------------------------------------------------

void layout_monitor_answer_btn_up(lv_obj_t *, int, uint32_t)
{
    // While the app is talking, the button does nothing.
    if (vamo_talk_state_get())
        return;
    layout_monitor_adjust_cont_hide(true);
    if (g_ctx.talk) {
        layout_switch(&layout_home);  // hang up: the quit releases the call
        return;
    }
    // Set before the button is redrawn, as its on-state is derived from this flag.
    g_ctx.talk = 1;
    layout_monitor_talk_btn_display();
    // The ring is stopped and the speaker queue drained first. The loop ends when the buffer is
    // empty or after 1000 polls of 1 ms, so a queue that does not empty delays the talk by about a
    // second instead of blocking it.
    if (ringplay_is_playing()) {
        ringplay_stop();
        // The talk path takes the speaker only once the ring has left it.
        for (int i = 0; i < DRAIN_POLLS && audio_output_buffered_get() > 0; i++)
            watch_dog_wait_ms(DRAIN_POLL_MS);
    }
    // In at-home mode, answering ends a running recording; its label and button are reset along
    // with it. In the other modes the recording goes on.
    if (video_record_active() && is_at_home()) {
        record_video_stop();
        monitor_rec_label_hide();
        button_monitor_record_refresh();
    }
    int input = monitor_channel_get();
    // The master connects the door's audio itself and announces the answer. An extension has no
    // direct door route, so it requests that door's audio over the bus and listens on the intercom
    // route.
    if (monitor_is_master()) {
        audio_route_talk_set(input == MONITOR_CHANNEL_DOOR2 ? AUDIO_ROUTE_DOOR2 : AUDIO_ROUTE_DOOR1);
        send_all(CMD_INDOOR_CALL_ANSWER);
    } else {
        send_all(input == MONITOR_CHANNEL_DOOR2 ? CMD_DOOR2_AUDIO : CMD_DOOR1_AUDIO);
        audio_route_talk_set(AUDIO_ROUTE_INTERCOM);
    }
    monitor_state_set(MONITOR_STATE_TALKING);
    if (lv_obj_t *back = monitor_obj(MONITOR_OBJ_BTN_BACK)) {
        // Blocks the back button for one second, so a stray second tap right after answering does
        // not end the call.
        lv_obj_set_click(back, false);
        lv_task_create_layout(layout_monitor_back_btn_enable_task, BACK_BLOCK_MS, LV_TASK_PRIO_MID, nullptr);
    }
    // The talk gets a full monitor period, whatever was left of the ring time.
    g_countdown = MONITOR_COUNTDOWN_S;
}

void layout_monitor_lock_normal_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_monitor_adjust_cont_hide(true);
    // The filter comes first, so an accepted press restarts the 3 s window even if the door turns
    // out to be open already.
    if (!unlock_press_accept())
        return;
    if (g_ctx.door_open) {
        std::printf("the door is opened \n");
        return;
    }
    int input = monitor_channel_get();
    if (monitor_is_master() && input != MONITOR_CHANNEL_DOOR1 && input != MONITOR_CHANNEL_DOOR2) {
        // A camera has no lock: nothing to open, and no flag left set without its release.
        std::printf("no door lock on input %d\n", input);
        return;
    }
    // Stays set while the door counts as open and blocks further unlocks. The relay release clears
    // it on the master, the icon task on an extension.
    g_ctx.door_open = 1;
    unlock_icon_show();
    if (monitor_is_master()) {
        door_unlock_master(input);
    } else {
        std::printf("OWNID is not [%d] \n", int(ud()->unit_id));
        std::printf("send open door %d to id1 \n", input);
        // The relay belongs to the master, so an extension only sends the request and does not
        // time the release itself.
        intercom_cmd_send(INTERCOM_ADDR_MASTER, input == MONITOR_CHANNEL_DOOR2 ? CMD_OPEN_DOOR2 : CMD_OPEN_DOOR1);
    }
    unlock_tone_play();
}

void layout_monitor_lock_indoor_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_monitor_adjust_cont_hide(true);
    if (!unlock_press_accept())
        return;
    if (g_ctx.gate_open) {
        std::printf("the door is opened \n");
        return;
    }
    // Kept apart from the door flag, so an open door does not block the gate.
    g_ctx.gate_open = 1;
    unlock_icon_show();
    gate_relay_set(1);
    vamo_api_garage_door_report(1);
    // The gate uses door 1's unlock time, in seconds: 3 gives 3000 ms.
    unlock_release_start(UNLOCK_RELAY_GATE, uint32_t(ud()->door1_unlock_time) * 1000u, layout_monitor_close_gate_task);
    // The relay has already been switched by now; only the tone is dropped while the app is
    // talking.
    if (vamo_talk_state_get()) {
        ring_amp_enable(0);
        return;
    }
    ring_amp_enable(1);
    ringplay_start(RING_UNLOCK, RING_FULL_VOLUME, monitor_unlock_tone_start_cb, monitor_unlock_tone_end_cb, 0, 1);
}

void layout_monitor_back_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_home);
}

// ---- input switches ---------------------------------------------------------------------------

void layout_monitor_door_swap_btn_up(lv_obj_t *obj)
{
    // Swaps door 1 with door 2, or camera 1 with camera 2. A null obj means the request did not
    // come from a touch. Touched on an extension, it asks the master to switch; in the other cases
    // it changes the channel here. Restarting the video wait gives the new input its five ticks.
    g_ctx.video_wait = 0;
    layout_monitor_adjust_cont_hide(true);
    // A checked button is still in its 3 s lock from the previous swap.
    if (obj != nullptr && (lv_obj_get_state(obj, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED)) {
        std::printf("the obj state is :%d\n", int(lv_obj_get_state(obj, LV_OBJ_PART_MAIN)));
        return;
    }
    if (g_ctx.talk) {
        std::printf("You're on a call\n");
        return;
    }
    // A ringing call stays on its own input until it is answered or left.
    if (monitor_state_get() == MONITOR_STATE_RINGING)
        return;
    monitor_clip_stop_and_reset();

    const user_data_t *u = ud();
    int input = monitor_channel_get();
    bool master = monitor_is_master();
    // For a door the extension only sends the command and keeps its channel; for a camera it takes
    // the new channel straight away.
    if (!master && obj != nullptr) {
        switch (input) {
        case MONITOR_CHANNEL_DOOR1:
            if (u->door2_video_format != VIDEO_FORMAT_OFF)
                intercom_cmd_send(INTERCOM_ADDR_MASTER, CMD_SWITCH_DOOR2);
            break;
        case MONITOR_CHANNEL_DOOR2:
            intercom_cmd_send(INTERCOM_ADDR_MASTER, CMD_SWITCH_DOOR1);
            break;
        case MONITOR_CHANNEL_CCTV1:
            if (u->cctv2_video_format != VIDEO_FORMAT_OFF)
                intercom_cmd_send(INTERCOM_ADDR_MASTER, CMD_SWITCH_CCTV2);
            monitor_channel_set(MONITOR_CHANNEL_CCTV2);
            break;
        case MONITOR_CHANNEL_CCTV2:
            intercom_cmd_send(INTERCOM_ADDR_MASTER, CMD_SWITCH_CCTV1);
            monitor_channel_set(MONITOR_CHANNEL_CCTV1);
            break;
        default:
            break;
        }
        // Locked after any touch on an extension, even when no command was sent.
        swap_btn_lock(obj);
    } else {
        switch (input) {
        case MONITOR_CHANNEL_DOOR1:
            // Returning here leaves the channel, the lines and the countdown as they were.
            if (u->door2_video_format == VIDEO_FORMAT_OFF) {
                not_found_toast();
                return;
            }
            // The line of the door being left is closed before the channel changes; the new one is
            // opened later by door_line_open_start.
            if (u->door1_power_mode)
                door1_line_close();
            monitor_channel_set(MONITOR_CHANNEL_DOOR2);
            break;
        case MONITOR_CHANNEL_DOOR2:
            if (u->door2_power_mode)
                door2_line_close();
            monitor_channel_set(MONITOR_CHANNEL_DOOR1);
            break;
        case MONITOR_CHANNEL_CCTV1:
            if (u->cctv2_video_format == VIDEO_FORMAT_OFF) {
                not_found_toast();
                return;
            }
            monitor_channel_set(MONITOR_CHANNEL_CCTV2);
            break;
        case MONITOR_CHANNEL_CCTV2:
            monitor_channel_set(MONITOR_CHANNEL_CCTV1);
            break;
        default:
            not_found_toast();
            return;
        }
        // The master reopens the monitor path on the new input. An extension refreshes only its
        // labels and buttons and leaves the path alone.
        if (master) {
            input_redraw_and_open();
            if (obj != nullptr)
                swap_btn_lock(obj);
        } else {
            switch_btn_display();
            channel_label_display();
            layout_monitor_talk_btn_display();
        }
    }
    // The delayed task reads the channel when it fires, so it opens the line of the door now
    // selected and does nothing for a camera.
    door_line_open_start();
    g_countdown = MONITOR_COUNTDOWN_S;
    // The adjustment values are read again because the input may have changed.
    adjust_param_reget();
}

void layout_monitor_cctv_swap_btn_up(int pressed)
{
    // Moves between the cameras while in CCTV, and between a door and its camera otherwise.
    // pressed is nonzero for a touch; on an extension that decides between sending a request and
    // handling the master's reply.
    std::printf("click\n");
    layout_monitor_adjust_cont_hide(true);
    int state = monitor_state_get();
    if (state == MONITOR_STATE_RINGING) {
        std::printf("MON_ENTER_CALL\n");
        return;
    }
    // Without a second camera there is nothing to swap to, and the countdown is not renewed
    // either.
    if (ud()->cctv2_video_format == VIDEO_FORMAT_OFF)
        return;
    monitor_clip_stop_and_reset();
    int input = monitor_channel_get();
    if (!monitor_is_master() && pressed) {
        std::printf("OWNID is :%d\n", int(ud()->unit_id));
        if (state == MONITOR_STATE_CCTV)
            monitor_channel_set(input == MONITOR_CHANNEL_CCTV1 ? MONITOR_CHANNEL_CCTV2 : MONITOR_CHANNEL_CCTV1);
        // Uses the input read before the channel changed, so the command names the target: from
        // camera 1 it asks for camera 2.
        intercom_cmd_send(INTERCOM_ADDR_MASTER, input == MONITOR_CHANNEL_CCTV1 ? CMD_SWITCH_CCTV2 : CMD_SWITCH_CCTV1);
        channel_label_display();
    } else if (state == MONITOR_STATE_CCTV) {
        std::printf("enter mask is cctv\n");
        // On an extension this is the master's answer to its own switch: the camera was taken
        // at the press. Swapped again, the extension would name and ask for the one not shown.
        if (monitor_is_master()) {
            monitor_channel_set(input == MONITOR_CHANNEL_CCTV1 ? MONITOR_CHANNEL_CCTV2 : MONITOR_CHANNEL_CCTV1);
            monitor_open(1, MONITOR_MASK_LOCAL | MONITOR_MASK_BUS);
            channel_label_display();
        }
    } else {
        std::printf("enter mask is not cctv\n");
        if (monitor_is_master()) {
            // Indexed by the current input, 1 to 4: door 1 goes to camera 1, door 2 to camera 2,
            // camera 1 to door 1 and camera 2 to door 2. It depends on the channel values keeping
            // that order.
            static constexpr int MAP[5] = {MONITOR_CHANNEL_NONE, MONITOR_CHANNEL_CCTV1, MONITOR_CHANNEL_CCTV2,
                                           MONITOR_CHANNEL_DOOR1, MONITOR_CHANNEL_DOOR2};
            // Keeps the index inside the table and leaves the channel alone when no input is
            // selected.
            if (input >= MONITOR_CHANNEL_DOOR1 && input <= MONITOR_CHANNEL_CCTV2)
                monitor_channel_set(MAP[input]);
            input_redraw_and_open();
        }
    }
    g_countdown = MONITOR_COUNTDOWN_S;
    adjust_param_reget();
}
