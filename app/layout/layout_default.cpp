// Default event handlers, the shared call state, the ring callbacks, the per-input picture
// values, the cloud channel report and the toast and loading boxes.
#include "layout_default.h"

#include <atomic>
#include <cstdio>

#include "audio.h"
#include "board/board.h"
#include "board_io.h"
#include "gui/layout.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_home.h"
#include "layout_monitor.h"
#include "layout_vamo.h"
#include "lvgl.h"
#include "lvgl/drive/lv_freetype.h"
#include "media_codec.h"
#include "monitor_channel.h"
#include "ringplay.h"
#include "rom_res.h"
#include "standby.h"
#include "unlock_release.h"
#include "user_data.h"
#include "vamo_api.h"
#include "video_record.h"

namespace {

constexpr int RING_FULL_VOLUME = 100;
// Rung by door_call_ring() in place of the door melody while the alarm's door call flag is set.
constexpr int RING_ALARM_DOOR_CALL = 14;  // the alarm keeps ringing through a door call
// Leave-home reminders by language column.
constexpr int RING_REMINDER_COL2 = 20;
constexpr int RING_REMINDER_COL4 = 17;
constexpr int RING_REMINDER_OTHER = 16;
// Key tones use this fixed level and don't follow the user's ring volume.
constexpr int KEYTONE_RING_LEVEL = 3;
constexpr int ROW_DEVICE_BUSY = 173;
constexpr int ROW_INPUT_NAME_FIRST = 7;  // "Door1", "Door2", "CCTV1", "CCTV2"
constexpr int IDR_DELAY_VIEW_START = 5;
constexpr int IDR_DELAY_CHANNEL_CHANGE = 50;
constexpr int HOME_MODE_LEAVE = 0;
constexpr int HOME_MODE_AT_HOME = 1;
constexpr int HOME_MODE_DND = 2;
constexpr int TONE_DOOR1 = 0;
constexpr int TONE_DOOR2 = 1;
constexpr int TONE_RELEASE = 3;
constexpr int GPIO_TALK_AMP_LINE = 76;
constexpr int GPIO_SPK_TO_DOOR_LINE = 78;

// The call state: written by the GUI thread (and the intercom handlers), read by device
// modules and the cloud bridge from their threads.
struct default_ctx_t {
    // Atomic, as other threads read these three. Each is consistent by itself; a reader of two of
    // them may see one changed and the other not yet.
    std::atomic<int> monitor_state{MONITOR_STATE_IDLE};
    std::atomic<uint8_t> pview{0};
    std::atomic<uint8_t> talk{0};
    // GUI thread only.
    lv_task_t *door_ring_timer = nullptr;
    // Non-null while the app's view is kept alive; pview_keepalive_stop() deletes the task and
    // clears the handle together.
    lv_task_t *pview_keepalive = nullptr;
    // The loading box shows its text by reference: one buffer that lives as long as the process.
    char loading_text[256] = "";
};

default_ctx_t &ctx()
{
    // Built at the first call, so it is ready even for code that runs before main().
    static default_ctx_t c;
    return c;
}

bool is_master(void)
{
    return user_data_get()->unit_id == 0;
}

bool shown(const layout_t &screen)
{
    // Compares addresses: a screen is identified by its one layout_t object, and a copy of it
    // would not match.
    return cur_layout_get() == &screen;
}

void send_all(int command)
{
    intercom_cmd_send(INTERCOM_ADDR_ALL, command);
}

// Ends the timer before its time. The handle is cleared along with the task, so a second call
// finds nothing to delete.
void door_ring_timer_reset(void)
{
    default_ctx_t &c = ctx();
    if (c.door_ring_timer == nullptr)
        return;
    printf("task reset\n");
    lv_task_del(c.door_ring_timer);
    c.door_ring_timer = nullptr;
}

void pview_keepalive_stop(void)
{
    default_ctx_t &c = ctx();
    if (c.pview_keepalive == nullptr)
        return;
    lv_task_del(c.pview_keepalive);
    c.pview_keepalive = nullptr;
}

// Prints a GPIO line's level as its value file holds it.
void gpio_value_print(const char *format, int gpio)
{
    char path[64];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/value", gpio);
    FILE *f = board_fopen(path, "r");
    if (f == nullptr)
        return;
    // One character is enough, as the value file starts with 0 or 1. The format therefore needs
    // exactly one %c.
    int ch = fgetc(f);
    fclose(f);
    if (ch != EOF)
        printf(format, ch);
}

// ---- door calls --------------------------------------------------------------------------

struct door_call_t {
    int input;
    int cmd_indoor_call;  // sent while already in this call
    int cmd_door_call;    // sent when the call starts
    void (*line_open)(void);
    // Melody index used when user_ring_enable is set; ring_index is used otherwise. As pointers to
    // members, they let one function serve both doors.
    int32_t user_data_t::*user_ring;
    int32_t user_data_t::*ring_index;
    // When true, a ring volume of 0 also switches off the leave-home reminder of this door.
    bool reminder_needs_volume;
};

const door_call_t DOOR_CALLS[2] = {
    {MONITOR_CHANNEL_DOOR1, CMD_INDOOR1_CALL, CMD_DOOR1_CALL, door1_line_open, &user_data_t::door1_user_ring,
     &user_data_t::door1_ring_index, true},
    {MONITOR_CHANNEL_DOOR2, CMD_INDOOR2_CALL, CMD_DOOR2_CALL, door2_line_open, &user_data_t::door2_user_ring,
     &user_data_t::door2_ring_index, false},
};

// Chooses the sound of a door call by rank: a running app talk silences it, a ringing alarm keeps
// its own tone, and after these the home mode decides.
void door_call_ring(const door_call_t &d)
{
    const user_data_t *u = user_data_get();
    if (vamo_talk_state_get()) {
        printf("return\n");
        return;
    }
    if (alarm_door_call_flag_get()) {
        ringplay_start(RING_ALARM_DOOR_CALL, RING_FULL_VOLUME, door_ring_start_cb, door_ring_end_cb, 0, 1);
        return;
    }
    switch (u->home_mode) {
    // Do not disturb affects the sound alone: door_call() has already dealt with the picture when
    // this runs.
    case HOME_MODE_DND:
        printf("sleep mode\n");
        return;
    case HOME_MODE_LEAVE: {
        printf("leave mode\n");
        // The reminder comes from the master, and only if the setting asks for it; the extensions
        // stay silent.
        if (!is_master() || !u->nobody_home_reminder)
            return;
        int column = language_current_get();
        int ring = column == 2 ? RING_REMINDER_COL2 : column == 4 ? RING_REMINDER_COL4 : RING_REMINDER_OTHER;
        // Door 1 with ring volume 0 passes 0 here, while door 2 passes 1 at any volume.
        int enable = d.reminder_needs_volume ? u->ring_volume != 0 : 1;
        ringplay_start(ring, RING_FULL_VOLUME, door_ring_start_cb, door_ring_end_cb, 0, enable);
        return;
    }
    case HOME_MODE_AT_HOME: {
        printf("at home mode\n");
        int index = u->user_ring_enable ? u->*d.user_ring : u->*d.ring_index;
        ringplay_start_user(index, RING_FULL_VOLUME, door_ring_start_cb, door_ring_end_cb, 1, u->ring_volume != 0);
        // The old timer goes before the new one is stored. Otherwise a second ring would overwrite
        // the handle, and the first task could no longer be stopped through it.
        door_ring_timer_reset();
        // Untagged: the handle is kept across the switch the answer makes.
        ctx().door_ring_timer = lv_task_create(door_ring_timer_task,
                                               (uint32_t)(u->ring_time + DOOR_RING_EXTRA_S) * 1000,
                                               LV_TASK_PRIO_MID, nullptr);
        return;
    }
    default:
        return;
    }
}

// Sorts a call into three cases: ignored while the live-view screen is shown, a change of input or
// a mere repeat during a running call, or a new call that is shown and rung.
int door_call(const door_call_t &d)
{
    if (shown(layout_vamo)) {
        printf("door 1 call while in vamo\n");
        return 1;
    }
    int state = monitor_state_get();
    // Read before the new input is selected; the comparisons below need the old one.
    int current = monitor_channel_get();
    d.line_open();

    // Talking counts as the same call for either door, ringing only for the door that already
    // rings. Both return without ringing again.
    if (state == MONITOR_STATE_TALKING || (state == MONITOR_STATE_RINGING && current == d.input)) {
        printf("this way\n");
        // Can only be true while talking, as the ringing case requires equal inputs. A call from
        // door 2 during a talk with door 1 moves the view to door 2.
        if (current != d.input) {
            monitor_channel_set(d.input);
            monitor_open(0, MONITOR_MASK_BUS);
        }
        if (is_master())
            send_all(d.cmd_indoor_call);
        return 1;
    }

    printf("this way\n");
    monitor_channel_set(d.input);
    // With no app watching, the call takes over the screen. With an app watching, the screen stays
    // and only the input is opened, if it isn't already.
    if (!vamo_pview_state_get()) {
        monitor_state_set(MONITOR_STATE_RINGING);
        // Has to be asked before the switch, while the alarm screen is still the current one.
        // door_call_ring() reads the flag below and lets the alarm tone go on.
        if (shown(layout_alarm))
            alarm_door_call_flag_set(1);
        layout_switch(&layout_monitor);
        if (is_master())
            send_all(d.cmd_door_call);
    } else if (current != d.input || !monitor_is_open()) {
        monitor_open(0, MONITOR_MASK_LOCAL);
    }
    door_call_ring(d);
    return 1;
}

// ---- alarms ------------------------------------------------------------------------------

int alarm_trigger(uint8_t user_data_t::*triggered, int command)
{
    // Cleared for each new alarm, so a door call from an earlier one no longer counts.
    alarm_door_call_flag_set(0);
    user_data_get()->*triggered = 1;
    // Saved before the switch, so the trigger is on record by the time the alarm screen comes up.
    user_data_save();
    layout_switch(&layout_alarm);
    // Only the master passes the alarm on; an extension that did so too would send it round again.
    if (is_master())
        send_all(command);
    return 1;
}

// ---- cloud commands ----------------------------------------------------------------------

// Stores, saves and reports a home mode; redraws the mode button when home is shown.
int home_mode_apply(int mode)
{
    user_data_get()->home_mode = (uint8_t)mode;
    user_data_save();
    vamo_api_home_mode_report(mode);
    // With another screen shown there is no button to redraw, and that counts as success. The
    // result is 0 only if the home screen is shown but its button is not found.
    if (!shown(layout_home))
        return 1;
    lv_obj_t *btn = lv_obj_get_child_form_id(lv_scr_act(), (uint32_t)home_mode_btn_id());
    if (btn == nullptr) {
        printf("obj is NULL\n");
        return 0;
    }
    home_mode_btn_display(btn);
    return 1;
}

// Starts the app's live view: picks an input and a screen, silences a ringing door, marks the
// intercom busy, opens the picture for local and bus use, and turns on audio and encoder for the
// cloud. cmd_video_stop() is its counterpart.
void cmd_video_start(void)
{
    send_all(CMD_INDOOR_CALL_ANSWER);
    // A view started with no input selected shows door 1.
    if (monitor_channel_get() == MONITOR_CHANNEL_NONE)
        monitor_channel_set(MONITOR_CHANNEL_DOOR1);
    // The monitor screen is kept if it is already shown; any other screen gives way to the live
    // view.
    if (!shown(layout_vamo) && !shown(layout_monitor))
        layout_switch(&layout_vamo);
    // The app's view ends the ringing here: the timer goes and the tone stops.
    door_ring_timer_reset();
    ringplay_stop();
    standby_disable();
    send_all(CMD_DATA_BUSY);
    send_all(CMD_INDOOR_CALL_ANSWER);
    intercom_busy_set(1);
    // An idle monitor has to be opened. In any other state the picture is taken as open, and just
    // its outputs are switched.
    if (monitor_state_get() == MONITOR_STATE_IDLE)
        monitor_open(0, MONITOR_MASK_LOCAL | MONITOR_MASK_BUS);
    else
        monitor_av_switch_set(monitor_channel_get(), MONITOR_MASK_LOCAL | MONITOR_MASK_BUS);
    printf("+++++++++++++++>>>>>>>>>>enter_vamo_monitor\n");
    audio_input_flag_set(AUDIO_INPUT_APP);
    audio_input_enable(1);
    h264_encode_flag_set(H264_ENCODE_OUT_CLOUD);
    h264_encode_enable(1);
    h264_encode_idr_delay_set(IDR_DELAY_VIEW_START);
    ctx().pview = 1;
    // A second start replaces the keep-alive instead of leaking the first one.
    pview_keepalive_stop();
    // Created without a layout, like the door ring timer, because the view may go on while the
    // screens change.
    ctx().pview_keepalive = lv_task_create(vamo_pview_keepalive_task, VAMO_PVIEW_KEEPALIVE_MS, LV_TASK_PRIO_MID,
                                           nullptr);
}

void cmd_video_stop(void)
{
    default_ctx_t &c = ctx();
    // Both flags go down first and on every screen, so other threads no longer see a view or a
    // talk by the time the lines are switched off.
    c.talk = 0;
    c.pview = 0;
    // Standby is armed for the live-view screen only: any other screen shown keeps its own
    // choice (the monitor's talk, an intercom call or an alarm turned it off, and a view that
    // ended behind them must not switch them away).
    if (shown(layout_vamo)) {
        standby_timer_restart(1);
        monitor_state_set(MONITOR_STATE_IDLE);
        intercom_busy_set(0);
        send_all(CMD_DATA_RELEASE);
        h264_encode_flag_clear(H264_ENCODE_OUT_CLOUD);
        monitor_close();
        audio_route_talk_set(AUDIO_ROUTE_IDLE);
        app_talk_switch82_set(0);
        app_talk_switch81_set(0);
        audio_input_enable(0);
        h264_encode_enable(0);
    }
    audio_input_flag_clear(AUDIO_INPUT_APP);
    // Runs whatever screen is shown; otherwise the busy message would go on being sent after the
    // view.
    pview_keepalive_stop();
}

// start: the number the bridge posted the start with.
void cmd_audio_start(int start)
{
    // The monitor's own talk has priority. The start number goes back to the bridge, so the
    // refusal is matched to the right request.
    if (monitor_talk_state_get()) {
        printf("monitor is talking, app talk refused\n");
        // The monitor answered after the bridge let the app's talk through: the bridge ends it,
        // or the phone is heard once the monitor hangs up.
        vamo_api_app_talk_refused(start);
        return;
    }
    ringplay_stop();
    // From here on door_call_ring() stays silent, so a new call doesn't ring into the
    // conversation.
    ctx().talk = 1;
    app_talk_switch82_set(1);
    app_talk_switch81_set(1);
    audio_input_flag_set(AUDIO_INPUT_APP);
    audio_input_enable(1);
    int input = monitor_channel_get();
    if (input == MONITOR_CHANNEL_DOOR1 || input == MONITOR_CHANNEL_DOOR2) {
        // Exactly one of the two switches ends up on, which connects the app to the door it sees.
        // On a CCTV input both are left as they were.
        door1_audio_switch_set(input == MONITOR_CHANNEL_DOOR1);
        door2_audio_switch_set(input == MONITOR_CHANNEL_DOOR2);
    }
    talk_amp_enable(1);
    gpio11_output_set(GPIO_LEVEL_LOW);
    send_all(CMD_INDOOR_CALL_ANSWER);
    gpio_value_print("inGPIO76 value: %c\n", GPIO_TALK_AMP_LINE);
    gpio_value_print("inGPIO78 value: %c\n", GPIO_SPK_TO_DOOR_LINE);
}

// The app's talk lines go off. The amplifier goes off too unless the monitor screen talks: its
// own talk took the amplifier after the app's (the app's view ended first, or its start came
// while the monitor answered), and the app's end must not cut it.
void cmd_audio_stop(void)
{
    app_talk_switch82_set(0);
    app_talk_switch81_set(0);
    if (!monitor_talk_state_get())
        talk_amp_enable(0);
    gpio_value_print("outGPIO76 value: %c\n", GPIO_TALK_AMP_LINE);
    gpio_value_print("outGPIO78 value: %c\n", GPIO_SPK_TO_DOOR_LINE);
    ctx().talk = 0;
}

// Three results: an invalid input is refused, the current one is answered with the channel list,
// and another valid one is selected and shown.
void cmd_channel_change(int input)
{
    // Only the four watchable inputs; a cloud value outside them is never used as an index.
    if (input < MONITOR_CHANNEL_DOOR1 || input > MONITOR_CHANNEL_CCTV2 || !monitor_channel_valid_get(input)) {
        printf("channel %d not valid\n", input);
        return;
    }
    if (input == monitor_channel_get()) {
        // The app still gets an answer, though nothing has to be opened again.
        layout_monitor_report_vaild_channel();
        return;
    }
    h264_encode_idr_delay_set(IDR_DELAY_CHANNEL_CHANGE);
    monitor_channel_set(input);
    // The monitor screen is switched to afresh, so it sets itself up for the new input; elsewhere
    // the picture is opened right here.
    if (shown(layout_monitor))
        layout_switch(&layout_monitor);
    else
        monitor_open(0, MONITOR_MASK_LOCAL);
}

// A close by command is the release run at once: the relay goes off, and the screens that
// opened it too see it closed.
void cmd_gate(int open)
{
    if (!open) {
        unlock_release_now(UNLOCK_MASK_GATE, vamo_event_cmd_gate_close_delay);
        return;
    }
    printf("VAMO OPEN GATE\n");
    gate_relay_set(1);
    // The gate's one release: a second open restarts it, whoever opened the gate before.
    unlock_release_start(UNLOCK_RELAY_GATE, (uint32_t)user_data_get()->door1_unlock_time * 1000,
                         vamo_event_cmd_gate_close_delay);
    // Reported as open at once. The matching report of the closing comes from the callback when
    // the release runs.
    vamo_api_garage_door_report(1);
}

// The command carries open or close but no door: the door opened is the one selected in the
// monitor at this moment.
void cmd_door(int open)
{
    if (!open) {
        unlock_release_now(UNLOCK_MASK_DOORS, vamo_door_close_delay_task);
        door_lock_relay_release_all();  // an extension asks the master too
        return;
    }
    const user_data_t *u = user_data_get();
    int input = monitor_channel_get();
    printf("VAMO OPEN DOOR %d\n", input);
    // The CCTV inputs have no lock: the app is told the door stays closed.
    if (!door_lock_relay_set(input, 1)) {
        printf("no door lock on input %d\n", input);
        vamo_api_open_door_report(0);
        return;
    }
    // Stored in seconds, passed on in milliseconds: 5 becomes 5000. A refused input has already
    // returned above.
    int seconds = input == MONITOR_CHANNEL_DOOR1 ? u->door1_unlock_time : u->door2_unlock_time;
    unlock_release_start(unlock_relay_of_door(input), (uint32_t)seconds * 1000, vamo_door_close_delay_task);
    vamo_api_open_door_report(1);
}

void cmd_scene_mode(int mode)
{
    // Checked before the mode is cut down to 8 bits, where 256 would turn into 0 and count as
    // leave mode.
    if (mode < HOME_MODE_LEAVE || mode > HOME_MODE_DND) {
        printf("home mode %d refused\n", mode);
        return;
    }
    home_mode_apply(mode);
}

// ---- picture values ----------------------------------------------------------------------

enum picture_value_e { PICTURE_BRIGHT = 0, PICTURE_CONT = 1, PICTURE_COLOR = 2 };

// Always gives a row from 0 to 3, so it can be used as an index unchecked. With no input selected
// it gives the last row, shared with CCTV2.
int picture_row(void)
{
    switch (monitor_channel_get()) {
    case MONITOR_CHANNEL_DOOR1: return 0;
    case MONITOR_CHANNEL_DOOR2: return 1;
    case MONITOR_CHANNEL_CCTV1: return 2;
    default: return 3;
    }
}

// Changes the row of the selected input and writes the settings at every call, so the input must
// be selected before a value is set.
void picture_value_set(int which, int value)
{
    user_data_get()->picture_adjust[picture_row()][which] = value;
    user_data_save();
}

// ---- widgets -------------------------------------------------------------------------------

constexpr int TOAST_RADIUS = 8;
constexpr int TOAST_PAD_VER = 12;
constexpr int TOAST_PAD_HOR = 24;
constexpr int TOAST_ICON_SIZE = 24;
constexpr int TOAST_ICON_GAP = 8;
constexpr uint32_t TOAST_BG = 0xB0B0B0;
constexpr uint32_t TOAST_TEXT = 0x0A0A0A;

constexpr lv_coord_t LOADING_W = 714;
constexpr lv_coord_t LOADING_H = 390;
// About half of the full 255, so the screen behind stays visible but darkened.
constexpr lv_opa_t LOADING_DIM = 127;
constexpr uint32_t LOADING_BG = 0x404040;
constexpr lv_coord_t LOADING_TEXT_DOWN = 130;
constexpr lv_coord_t SPINNER_SIZE = 200;
constexpr lv_coord_t SPINNER_UP = 30;
constexpr lv_coord_t SPINNER_ARC_W = 10;
constexpr uint32_t SPINNER_TRACK = 0x499245;

const lv_font_t *font_or_default(const lv_font_t *font)
{
    // The FreeType font pointers can be null; the theme's normal font then stands in.
    return font != nullptr ? font : lv_theme_get_font_normal();
}

const rom_img_dsc_t *toast_icon(int kind)
{
    switch (kind) {
    case TOAST_ICON_INFO: return &rom_img_toast_info;
    case TOAST_ICON_ERROR: return &rom_img_toast_error;
    // Any unknown kind gets the ok picture, so the result is never null.
    default: return &rom_img_toast_ok;
    }
}

// Called by the animation at each step with the box and its current height.
void toast_height_set(void *obj, lv_anim_value_t h)
{
    lv_obj_set_height(static_cast<lv_obj_t *>(obj), h);
}

// Deleting the box also deletes the icon and the label in it. A label pointer from
// toast_message_label() is invalid from here on.
void toast_done(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
}

}  // namespace

// ---- call state ----------------------------------------------------------------------------

void monitor_state_set(int state)
{
    ctx().monitor_state = state;
}

// Drops both task handles without deleting the tasks. They must be gone by then, or they go on
// running with nothing left to stop them.
void layout_default_reset(void)
{
    default_ctx_t &c = ctx();
    c.monitor_state = MONITOR_STATE_IDLE;
    c.pview = 0;
    c.talk = 0;
    c.door_ring_timer = nullptr;
    c.pview_keepalive = nullptr;
}

int monitor_state_get(void)
{
    return ctx().monitor_state;
}

uint8_t vamo_pview_state_get(void)
{
    return ctx().pview;
}

uint8_t vamo_talk_state_get(void)
{
    return ctx().talk;
}

// ---- default handlers ----------------------------------------------------------------------

int layout_door1_call_default(void)
{
    printf("室内机call机\n");
    return door_call(DOOR_CALLS[0]);
}

int layout_door2_call_default(void)
{
    return door_call(DOOR_CALLS[1]);
}

int layout_alarm1_trigger_default(void)
{
    printf("user data set alarm 1 trigger to true and save\n");
    return alarm_trigger(&user_data_t::alarm1_triggered, CMD_ALARM_SENSOR1);
}

int layout_alarm2_trigger_default(void)
{
    return alarm_trigger(&user_data_t::alarm2_triggered, CMD_ALARM_SENSOR2);
}

int layout_button_monitor_default(void)
{
    printf("button monitor down\n");
    if (shown(layout_monitor))
        return 1;
    // A busy intercom refuses the button with a toast, before anything is selected or sent.
    if (intercom_busy_get()) {
        toast_message(language_string_get(ROW_DEVICE_BUSY), TOAST_ICON_INFO, 0, 0);
        return 1;
    }
    // An extension doesn't open the monitor itself: it asks the master and leaves its own state
    // untouched.
    if (!is_master()) {
        intercom_cmd_send(INTERCOM_ADDR_MASTER, CMD_DOOR_ENTER);
        return 1;
    }
    monitor_channel_set(MONITOR_CHANNEL_DOOR1);
    intercom_peer_set(user_data_get()->unit_id + 1);
    printf("monitor btn up and set intercom to busy...\n");
    // The line is claimed and announced as busy before the screen changes, so the other units know
    // about it by the time the picture opens.
    intercom_busy_set(1);
    send_all(CMD_DATA_BUSY);
    monitor_state_set(MONITOR_STATE_DOOR);
    layout_switch(&layout_monitor);
    return 1;
}

void layout_press_tone_default(lv_obj_t *, int)
{
    ringplay_keytone(keytone_start_cb, keytone_end_cb);
}

void door_ring_timer_task(lv_task_t *task)
{
    lv_task_del(task);
    // The handle is only compared here, not followed, as the task is already deleted. The test
    // spares the handle of a newer timer.
    if (ctx().door_ring_timer == task)
        ctx().door_ring_timer = nullptr;
}

lv_task_t *door_ring_timer_get(void)
{
    return ctx().door_ring_timer;
}

// ---- cloud commands ----------------------------------------------------------------------

int vamo_event_cmd_dispatch(int type, int arg)
{
    // Runs the handler of one cloud command. The argument goes to those handlers that need it, and
    // the result is 1 even for an unknown type.
    switch (type) {
    case vamo_event_cmd_video_start: cmd_video_start(); break;
    case vamo_event_cmd_video_stop: cmd_video_stop(); break;
    case vamo_event_cmd_audio_start: cmd_audio_start(arg); break;
    case vamo_event_cmd_report_channel: layout_monitor_report_vaild_channel(); break;
    case vamo_event_updata_mode:
        // Applies the stored mode again, which saves it and reports it to the cloud once more. A
        // value outside the three modes is passed over.
        switch (user_data_get()->home_mode) {
        case HOME_MODE_AT_HOME: vamo_event_cmd_at_mode(); break;
        case HOME_MODE_LEAVE: vamo_event_cmd_leave_mode(); break;
        case HOME_MODE_DND: vamo_event_cmd_sleep_mode(); break;
        default: break;
        }
        break;
    case vamo_event_cmd_ch_channge: cmd_channel_change(arg); break;
    case vamo_event_cmd_motion_enable:
        // Any number other than 0 counts as on.
        user_data_get()->motion_enable = arg != 0;
        user_data_save();
        break;
    case vamo_event_cmd_scene_mode: cmd_scene_mode(arg); break;
    case vamo_event_cmd_leave_home: vamo_event_cmd_leave_mode(); break;
    case vamo_event_cmd_at_home: vamo_event_cmd_at_mode(); break;
    case vamo_event_cmd_sleep: vamo_event_cmd_sleep_mode(); break;
    case vamo_event_cmd_gate_open: cmd_gate(arg); break;
    case vamo_event_cmd_door_open: cmd_door(arg); break;
    case vamo_event_cmd_audio_stop: cmd_audio_stop(); break;
    default: break;
    }
    return 1;
}

int vamo_event_cmd_at_mode(void)
{
    printf("VAMO SWITCH TO AT MODE \n");
    return home_mode_apply(HOME_MODE_AT_HOME);
}

int vamo_event_cmd_leave_mode(void)
{
    printf("VAMO SWITCH TO LEAVE MODE \n");
    return home_mode_apply(HOME_MODE_LEAVE);
}

int vamo_event_cmd_sleep_mode(void)
{
    printf("VAMO SWITCH TO SLEEP MODE \n");
    return home_mode_apply(HOME_MODE_DND);
}

// Started by cmd_video_start() and repeated until pview_keepalive_stop(). Each run clears the
// acknowledgement mask and tells the units again that the line is in use.
void vamo_pview_keepalive_task(lv_task_t *)
{
    intercom_unack_mask_set(0);
    send_all(CMD_DATA_BUSY_NORMAL);
}

// Handed to the release timer by cmd_gate(). It only reports the closing; the relay is not touched
// here.
void vamo_event_cmd_gate_close_delay(void)
{
    printf("VAMO CLOSE GATE\n");
    vamo_api_garage_door_report(0);
}

void vamo_door_close_delay_task(void)
{
    printf("VAMO CLOSE DOOR\n");
    vamo_api_open_door_report(0);
}

// Sends the app the selected input with the validity and name of all four inputs.
void layout_monitor_report_vaild_channel(void)
{
    const char *app_names[MONITOR_CHANNEL_COUNT];
    bool any = false;
    for (int i = 0; i < MONITOR_CHANNEL_COUNT; i++) {
        app_names[i] = vamo_api_channel_name_get(i + 1);
        // One name set by the app is enough to use the app's names for all inputs; the language's
        // names are used only if there are none.
        any = any || app_names[i] != nullptr;
    }
    const char *names[MONITOR_CHANNEL_COUNT];
    for (int i = 0; i < MONITOR_CHANNEL_COUNT; i++)
        names[i] = any ? app_names[i] : language_string_get(ROW_INPUT_NAME_FIRST + i);
    // Passing null for %s is undefined in printf, so the log line gets an empty text. The report
    // below still receives the null.
    auto shown_name = [](const char *n) { return n != nullptr ? n : ""; };
    printf("vamo report valid channel %s, %s, %s, %s\n", shown_name(names[0]), shown_name(names[1]),
           shown_name(names[2]), shown_name(names[3]));
    vamo_api_channel_list_report(monitor_channel_get(), monitor_channel_valid_get(1), names[0],
                                 monitor_channel_valid_get(2), names[1], monitor_channel_valid_get(3), names[2],
                                 monitor_channel_valid_get(4), names[3]);
}

// ---- ring callbacks ------------------------------------------------------------------------

void keytone_start_cb(int)
{
    ring_output_gpio_ctrl_volume(KEYTONE_RING_LEVEL);
}

// The player counts as playing inside its end callback: the amplifier goes off unless another
// tone waits (whose caller switched it on).
void keytone_end_cb(int)
{
    if (!ringplay_request_waiting())
        ring_amp_enable(0);
}

void door_ring_start_cb(int)
{
    const user_data_t *u = user_data_get();
    // The visitor hears the melody too, but only from the master, with the monitor screen shown
    // and the melody setting on.
    if (shown(layout_monitor) && is_master() && u->melody_enable)
        audio_route_tone_to_door(monitor_channel_get() == MONITOR_CHANNEL_DOOR1 ? TONE_DOOR1 : TONE_DOOR2, 1);
    ring_output_gpio_ctrl_volume(u->ring_volume);
    // Comes after the volume call, so that mute has the last word on the amplifier. The tone
    // itself plays on and can still go to the door.
    if (u->ring_mute || u->ring_volume == 0)
        ring_amp_enable(0);
}

void door_ring_end_cb(int)
{
    // A talk on the monitor needs the amplifier, so the end of the ring must not switch it off.
    if (!monitor_talk_state_get())
        ring_amp_enable(0);
    // The route to the door is given back only if neither a recording nor switch 77 is using the
    // audio.
    if (!video_record_active() && !audio_switch77_get())
        audio_route_tone_to_door(TONE_RELEASE, 0);
}

void intercom_ring_start_cb(int)
{
    ring_output_gpio_ctrl_volume(user_data_get()->intercom_ring_volume);
}

void intercom_ring_end_cb(int)
{
    ring_amp_enable(0);
}

// ---- picture values ------------------------------------------------------------------------

int monitor_display_bright_vol_get(void)
{
    return user_data_get()->picture_adjust[picture_row()][PICTURE_BRIGHT];
}

int monitor_display_cont_vol_get(void)
{
    // In the order of picture_row(), whose result is the index.
    static const char *const NAMES[] = {"door1", "door2", "cctv1", "cctv2"};
    int row = picture_row();
    int value = user_data_get()->picture_adjust[row][PICTURE_CONT];
    printf("%s cont %d\n", NAMES[row], value);
    return value;
}

int monitor_display_color_vol_get(void)
{
    return user_data_get()->picture_adjust[picture_row()][PICTURE_COLOR];
}

void monitor_display_bright_vol_set(int value)
{
    picture_value_set(PICTURE_BRIGHT, value);
}

void monitor_display_cont_vol_set(int value)
{
    picture_value_set(PICTURE_CONT, value);
}

void monitor_display_color_vol_set(int value)
{
    picture_value_set(PICTURE_COLOR, value);
}

// ---- widgets -------------------------------------------------------------------------------

lv_obj_t *toast_message_label(const char *text, int icon, int repeat, int position)
{
    lv_obj_t *box = lv_cont_create(lv_scr_act(), nullptr);
    // The toast takes no touches, so the buttons under it keep working while it is shown.
    lv_obj_set_click(box, false);
    lv_obj_set_style_local_radius(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, TOAST_RADIUS);
    lv_obj_set_style_local_bg_color(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(TOAST_BG));
    lv_obj_set_style_local_bg_opa(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_pad_top(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, TOAST_PAD_VER);
    lv_obj_set_style_local_pad_bottom(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, TOAST_PAD_VER);
    lv_obj_set_style_local_pad_left(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, TOAST_PAD_HOR);
    lv_obj_set_style_local_pad_right(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, TOAST_PAD_HOR);
    lv_obj_set_style_local_pad_inner(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, TOAST_ICON_GAP);

    lv_obj_t *img = lv_img_create(box, nullptr);
    lv_obj_set_click(img, false);
    lv_img_set_src(img, toast_icon(icon));
    // The picture is drawn down to the icon's size from its top-left corner.
    lv_coord_t pic_w = lv_obj_get_width(img);
    // A 48-pixel picture gets 256 * 24 / 48 = 128, half of LVGL's neutral zoom of 256. Smaller
    // pictures are not enlarged, and a width of 0 never reaches the division.
    if (pic_w > TOAST_ICON_SIZE) {
        lv_img_set_pivot(img, 0, 0);
        lv_img_set_zoom(img, (uint16_t)(LV_IMG_ZOOM_NONE * TOAST_ICON_SIZE / pic_w));
    }
    // Switched off first, or the image would go on taking its size from the picture and not from
    // the next call.
    lv_img_set_auto_size(img, false);
    lv_obj_set_size(img, TOAST_ICON_SIZE, TOAST_ICON_SIZE);

    lv_obj_t *label = lv_label_create(box, nullptr);
    lv_obj_set_click(label, false);
    lv_label_set_long_mode(label, LV_LABEL_LONG_EXPAND);
    lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font_or_default(lv_ft_font_20));
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(TOAST_TEXT));
    lv_label_set_text(label, text != nullptr ? text : "");

    // Fitted once around the icon and the text, then left alone so the height can shrink.
    lv_cont_set_layout(box, LV_LAYOUT_ROW_MID);
    lv_cont_set_fit(box, LV_FIT_TIGHT);
    lv_coord_t w = lv_obj_get_width(box);
    lv_coord_t h = lv_obj_get_height(box);
    // With the tight fit left on, the box would grow back around its content and work against the
    // shrinking height.
    lv_cont_set_fit(box, LV_FIT_NONE);
    lv_cont_set_layout(box, LV_LAYOUT_OFF);
    lv_obj_set_size(box, w, h);
    // The row layout is off by now, so icon and label are placed by hand, with the same padding
    // and gap as before.
    lv_obj_align(img, box, LV_ALIGN_IN_LEFT_MID, TOAST_PAD_HOR, 0);
    lv_obj_align(label, img, LV_ALIGN_OUT_RIGHT_MID, TOAST_ICON_GAP, 0);
    // The offset below the centre in parts of the screen height: position 0 gives 0.2 and position
    // 1 gives 0.3. On a height of 600 these are 120 and 180 pixels.
    lv_coord_t offset = (lv_coord_t)((position * 0.1 + 0.2) * LV_VER_RES_MAX);
    lv_obj_align(box, nullptr, LV_ALIGN_CENTER, 0, offset);

    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, box);
    lv_anim_set_exec_cb(&a, toast_height_set);
    // From the fitted height down to nothing, starting after the hold time.
    lv_anim_set_values(&a, h, 0);
    lv_anim_set_time(&a, TOAST_SHRINK_MS);
    lv_anim_set_delay(&a, TOAST_HOLD_MS);
    // Runs = repeat count (0 and 1 both one run), each again from the full height at once.
    lv_anim_set_repeat_count(&a, (uint16_t)(repeat > 0 ? repeat : 0));
    lv_anim_set_repeat_delay(&a, 0);
    // Runs after the last repeat and deletes the box, so the caller has nothing to clean up.
    lv_anim_set_ready_cb(&a, toast_done);
    lv_anim_start(&a);
    // Valid until the animation ends. A caller that keeps it to change the text must drop it by
    // then.
    return label;
}

int toast_message(const char *text, int icon, int repeat, int position)
{
    toast_message_label(text, icon, repeat, position);
    return 1;
}

void toast_message_hide(lv_obj_t *label)
{
    lv_obj_t *box = label != nullptr ? lv_obj_get_parent(label) : nullptr;
    // Hides the box but leaves its animation running, which still deletes it at the end. The label
    // must not have been deleted before this call.
    if (box != nullptr)
        lv_obj_set_hidden(box, true);
}

// Builds a dimmed full-screen layer with a text box and a spinner. Nothing here removes it again:
// the caller has to, and can find the layer by the id.
int loading_message(const char *text, uint32_t id)
{
    default_ctx_t &c = ctx();
    // Longer texts are cut to 255 characters. A second loading box overwrites the text of one
    // still shown, as both use this buffer.
    snprintf(c.loading_text, sizeof(c.loading_text), "%s", text != nullptr ? text : "");
    printf("%s\n", c.loading_text);

    // Covers the whole screen and, being clickable as LVGL objects are by default, keeps touches
    // from the widgets below.
    lv_obj_t *layer = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(layer, LV_HOR_RES_MAX, LV_VER_RES_MAX);
    lv_obj_set_pos(layer, 0, 0);
    lv_obj_set_style_local_radius(layer, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_border_width(layer, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_color(layer, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_bg_opa(layer, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LOADING_DIM);

    lv_obj_t *box = lv_obj_create(layer, nullptr);
    lv_obj_set_size(box, LOADING_W, LOADING_H);
    lv_obj_align(box, nullptr, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_local_bg_color(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(LOADING_BG));
    lv_obj_set_style_local_bg_opa(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_border_color(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_border_width(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 1);
    lv_obj_set_style_local_border_side(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_BORDER_SIDE_FULL);
    lv_obj_set_style_local_value_font(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, font_or_default(lv_ft_font_30));
    lv_obj_set_style_local_value_color(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_value_align(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    lv_obj_set_style_local_value_ofs_y(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LOADING_TEXT_DOWN);
    // LVGL stores just the pointer of a value string, so a caller's temporary text could not be
    // used here.
    lv_obj_set_style_local_value_str(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, c.loading_text);

    lv_obj_t *spinner = lv_spinner_create(box, nullptr);
    lv_obj_set_size(spinner, SPINNER_SIZE, SPINNER_SIZE);
    // Raised by 30 pixels, while the text is drawn 130 below the centre: the spinner ends 70 below
    // it, so they don't overlap.
    lv_obj_align(spinner, nullptr, LV_ALIGN_CENTER, 0, -SPINNER_UP);
    lv_obj_set_style_local_line_width(spinner, LV_SPINNER_PART_BG, LV_STATE_DEFAULT, SPINNER_ARC_W);
    lv_obj_set_style_local_line_color(spinner, LV_SPINNER_PART_BG, LV_STATE_DEFAULT, lv_color_hex(SPINNER_TRACK));
    lv_obj_set_style_local_line_width(spinner, LV_SPINNER_PART_INDIC, LV_STATE_DEFAULT, SPINNER_ARC_W);
    lv_obj_set_style_local_line_color(spinner, LV_SPINNER_PART_INDIC, LV_STATE_DEFAULT, LV_COLOR_WHITE);

    // Id 0 means none. Layer and box get the same number, so a search among the screen's children
    // meets the layer and one inside the layer meets the box.
    if (id != 0) {
        lv_obj_set_id(layer, id);
        lv_obj_set_id(box, id);
    }
    return 1;
}
