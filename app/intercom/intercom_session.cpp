// Intercom sessions: the receive handler of every bus command, the session state the handlers
// share with the screens, the local release, the busy check, the door lines and the remote
// unlock. Everything but the door lines and the tone callbacks runs in the GUI thread.
#include "intercom_session.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "board/board.h"
#include "board_io.h"
#include "gui/gui_event.h"
#include "gui/layout.h"
#include "language.h"
#include "layout_adj_display.h"
#include "layout_alarm.h"
#include "layout_close.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_intercom.h"
#include "layout_monitor.h"
#include "layout_playback.h"
#include "layout_setting.h"
#include "layout_vamo.h"
#include "lvgl.h"
#include "media_ext.h"
#include "monitor_channel.h"
#include "ringplay.h"
#include "standby.h"
#include "unlock_release.h"
#include "video_play.h"
#include "watchdog.h"

namespace {

constexpr uint32_t MASK_ROOMS = 0x00F;      // bits 0-3: units concerned
constexpr uint32_t MASK_ACK_SHIFT = 4;      // bits 4-7: acknowledged an intercom call
constexpr uint32_t MASK_ANSWER_SHIFT = 8;   // bits 8-11: answered
constexpr uint32_t MASK_ANSWERED = 0xF00;
// Unit 2 gives 0x111 << 2 = 0x444, which is its room, acknowledge and answer bits 2, 6 and 10 at
// once.
constexpr uint32_t MASK_UNIT_ALL = 0x111;   // a unit's three bits, shifted by its number
// Doors are numbered 0 and 1 here, so 3 equals neither, and the comparisons in the tone end
// callback then switch both doors off.
constexpr int TONE_DOOR_NONE = 3;
constexpr uint32_t ECHO_PAUSE_MS = 50;
constexpr uint32_t PULSE_MS = 100;
constexpr int LINE_PULSES = 4;
constexpr int RING_UNLOCK_TONE = 13;
constexpr int RING_UNLOCK_SPOKEN = 22;
constexpr int LANGUAGE_SPOKEN_UNLOCK = 2;
constexpr int RING_VOLUME_FULL = 100;
constexpr int DOORS = 2;

// The open flag is atomic so that a state query never has to wait for the lock, which a pulse
// sequence holds for its whole length.
struct door_line_t {
    std::mutex lock;  // one pulse sequence or close per door at a time
    std::atomic<uint8_t> open{0};
};

// The session record. Written in the GUI thread; the flags other threads read are atomic.
struct session_t {
    std::atomic<int> busy{0};
    // A bus address, not a unit number; 0 means none. It holds the caller's address on a called
    // unit, while the answer handler requires it to be this unit's own address.
    std::atomic<int> peer{0};
    // Bits are counted by unit number from bit 0, in the three groups of the MASK constants above.
    std::atomic<int> call_mask{0};
    // Bits are counted by bus address, 1 << 1 to 1 << 4, unlike call_mask. The two masks cannot be
    // compared or combined without a shift.
    std::atomic<int> unack_mask{0};
    // Names the task of either busy check stage, so code that tests it must allow for both
    // callbacks.
    lv_task_t *busy_timer = nullptr;
    std::atomic<int> tone_door{TONE_DOOR_NONE};
    std::atomic<uint8_t> tone_active{0};
    door_line_t line[DOORS];
};

// The record is a function-local static: it is built on first use, and C++ makes that first
// construction thread-safe, which matters as the door lines and tone callbacks come here from
// other threads.
session_t &ss()
{
    static session_t s;
    return s;
}

user_data_t *ud() { return user_data_get(); }
bool is_master(void) { return ud()->unit_id == 0; }
int own(void) { return intercom_own_address(); }

// Screens are told apart by the address of their layout object, so the comparison holds only for
// the one global object of each screen.
bool shown(const layout_t &screen) { return cur_layout_get() == &screen; }

bool intercom_screen_shown(void)
{
    return shown(layout_intercom_call) || shown(layout_intercom_out) || shown(layout_intercom_in) ||
           shown(layout_intercom_talk);
}

// The unit number of a bus address 1..4, else -1. Every handler that turns the source into a
// bit or a reply address asks here first: a broadcast or stray address must not shift a mask
// out of range nor be answered.
int unit_of(int address)
{
    return address >= INTERCOM_ADDR_MASTER && address <= INTERCOM_ADDR_LAST ? address - 1 : -1;
}

bool standby_with_motion(void) { return shown(layout_close) && ud()->motion_enable; }

void send_all(int command) { intercom_cmd_send(INTERCOM_ADDR_ALL, command); }

// For answers that several units may give to the same broadcast: the slot wait must come before
// the send, or the frames would start together. The caller is held up for the length of the wait.
void reply_after_slot(int destination, int command)
{
    intercom_slot_wait();
    intercom_cmd_send(destination, command);
}

// This is an atomic load followed by an atomic store, not one atomic step. No bit is lost only as
// long as all writers of the mask stay in the GUI thread.
void call_mask_or(int bits) { ss().call_mask = ss().call_mask | bits; }

// Whether a kept handle still names a live task of ours: after the GUI library was started
// afresh (as tests do) a handle may name freed memory, or a new task at the same address.
bool task_live(const lv_task_t *task, lv_task_cb_t cb)
{
    // Walks the library's own task list and compares pointers before reading anything, so a stale
    // handle is never dereferenced. The callback test then rules out a foreign task that reuses
    // the address.
    for (lv_task_t *t = lv_task_get_next(nullptr); t != nullptr; t = lv_task_get_next(t))
        if (t == task)
            return t->task_cb == cb;
    return false;
}

// ---- door lines --------------------------------------------------------------------------

uint8_t user_data_t::*const POWER_MODE[DOORS] = {&user_data_t::door1_power_mode, &user_data_t::door2_power_mode};

// The caller must hold the door's lock. Four pulses of 100 ms with three gaps of 100 ms block the
// calling thread for about 700 ms; there is no gap after the last one. The board counts relays
// from 1, hence door + 1.
void line_pulses_locked(int door)
{
    std::printf("qvb:open door%d", door + 1);
    for (int i = 0; i < LINE_PULSES; i++) {
        door_lock_relay_set(door + 1, 1);
        watch_dog_wait_ms(PULSE_MS);
        door_lock_relay_set(door + 1, 0);
        if (i + 1 < LINE_PULSES)
            watch_dog_wait_ms(PULSE_MS);
    }
    ss().line[door].open = 1;
}

// Pulses without looking at the unit or the power mode; line_pulses_if_powered and line_open make
// those checks.
void line_pulses(int door)
{
    std::lock_guard<std::mutex> g(ss().line[door].lock);
    line_pulses_locked(door);
}

void line_open(int door)
{
    if (!is_master() || !(ud()->*POWER_MODE[door]))
        return;
    std::lock_guard<std::mutex> g(ss().line[door].lock);
    // Set ahead of the pulses as well, so a reader already sees the line as open during the
    // roughly 700 ms that the sequence takes.
    ss().line[door].open = 1;
    line_pulses_locked(door);
}

// One 100 ms pulse closes the line, where opening takes four. The lock makes a close wait for a
// running sequence, and the flag drops only after the pulse. It does not look at the flag first:
// door_line_close_current does that, since a pulse goes out here whatever the line's state.
void line_close(int door)
{
    if (!(ud()->*POWER_MODE[door]))
        return;
    std::lock_guard<std::mutex> g(ss().line[door].lock);
    door_lock_relay_set(door + 1, 1);
    watch_dog_wait_ms(PULSE_MS);
    door_lock_relay_set(door + 1, 0);
    ss().line[door].open = 0;
    std::printf("qvb:close door%d", door + 1);
}

// The door-line pulses a door's selection needs on the master.
void line_pulses_if_powered(int door)
{
    if (is_master() && ud()->*POWER_MODE[door])
        line_pulses(door);
}

// ---- local release and busy check --------------------------------------------------------

void session_clear(void)
{
    // Leaves unack_mask and the busy timer alone; the busy check handlers end those themselves.
    auto &s = ss();
    s.busy = 0;
    s.peer = 0;
    s.call_mask = 0;
}

// The bits of every other unit's bus address (1 << address): the collection that completes a
// busy check before the own wait ends.
int unack_others_mask(void)
{
    // With own address 3 the result is 0x02 | 0x04 | 0x10 = 0x16. Bit 0 is never set, as addresses
    // start at 1.
    int others = 0;
    for (int a = INTERCOM_ADDR_MASTER; a <= INTERCOM_ADDR_LAST; a++)
        if (a != own())
            others |= 1 << a;
    return others;
}

// Released once the own wait ended (own bit) with nobody reporting a session, or once every
// other unit reported itself idle.
bool unack_complete(int collected)
{
    // With own address 2 the others are 0x1A. A collection of 0x0A is not complete, 0x1A is, and
    // 0x04 alone is too: the own bit ends the check even if units that are switched off or not
    // fitted never answer.
    int others = unack_others_mask();
    return (collected & (1 << own())) != 0 || (collected & others) == others;
}

// Stopping the old task first keeps at most one busy timer alive. LVGL tasks repeat until they are
// deleted, so both callbacks must stop or replace theirs on the first run.
void busy_timer_replace(lv_task_cb_t cb, uint32_t ms)
{
    intercom_busy_timer_stop();
    ss().busy_timer = lv_task_create(cb, ms, LV_TASK_PRIO_MID, nullptr);
}

// ---- handlers shared by command pairs ----------------------------------------------------

int monitor_reply(int input, int state)
{
    if (shown(layout_home)) {
        intercom_peer_set(own());
        monitor_channel_set(input);
        send_all(CMD_DATA_BUSY);
        monitor_state_set(state);
        layout_switch(&layout_monitor);
        return 1;
    }
    if (state == MONITOR_STATE_DOOR && shown(layout_setting_display)) {
        monitor_channel_set(input);
        send_all(CMD_DATA_BUSY);
        monitor_state_set(MONITOR_STATE_BUS_ADJUST);
        layout_switch(&layout_adj_display);
        return 1;
    }
    return 0;
}

// The master's answer to an extension's switch: the same command back and the input. The
// switch buttons' commands give the extension a moment before the picture changes.
enum switch_order_e { ECHO_PAUSE_INPUT, ECHO_INPUT, INPUT_ECHO };

// Runs on the master only, with a source already checked, as it becomes the destination of the
// echo. The order decides what stands between echo and input: a 50 ms pause, nothing, or the input
// set ahead of the echo. The monitor is opened last in each case, on the channel just set.
void master_switch(int source, int command, int input, switch_order_e order)
{
    if (order == INPUT_ECHO)
        monitor_channel_set(input);
    intercom_cmd_send(source, command);
    if (order == ECHO_PAUSE_INPUT)
        watch_dog_wait_ms(ECHO_PAUSE_MS);
    monitor_channel_set(input);
    monitor_open(0, MONITOR_MASK_BUS);
}

// On the master the source gets the echo, so it must be a unit address; an extension only follows
// the switch on its monitor screen and does not look at the source.
int switch_door(int source, int door, int command)
{
    int input = door == 0 ? MONITOR_CHANNEL_DOOR1 : MONITOR_CHANNEL_DOOR2;
    if (is_master()) {
        if (unit_of(source) < 0)
            return 0;
        if (door == 0 && !monitor_channel_valid_get(input)) {
            std::printf("channel door1 is invalid");
            return 0;
        }
        // Must run before master_switch changes the channel, because it finds the line to close
        // from the channel still set. Afterwards it would look at the new door and leave the old
        // line open.
        door_line_close_current();
        line_pulses_if_powered(door);
        master_switch(source, command, input, ECHO_PAUSE_INPUT);
        return 1;
    }
    if (!shown(layout_monitor))
        return 0;
    // The screen's switch action turns the door shown into the other one: it starts from the
    // other door, so that the extension ends on the door the master switched to. Started from
    // this door it would show and act on the other: its unlock would open the door it does not
    // show, its answer take that door's picture and talk. Where the action stops early (a call,
    // a door switched off here) the input is still this door's.
    monitor_channel_set(door == 0 ? MONITOR_CHANNEL_DOOR2 : MONITOR_CHANNEL_DOOR1);
    layout_monitor_door_swap_btn_up(nullptr);
    monitor_channel_set(input);
    return 1;
}

int extension_cctv_swap(void)
{
    if (!shown(layout_monitor))
        return 0;
    layout_monitor_cctv_swap_btn_up(0);
    return 1;
}

// Also serves the camera-to-door commands, where input is a door. An extension uses neither
// command nor input: it runs its screen's own camera swap action instead.
int switch_cctv(int source, int command, int input, switch_order_e order)
{
    if (!is_master())
        return extension_cctv_swap();
    if (unit_of(source) < 0)
        return 0;
    master_switch(source, command, input, order);
    return 1;
}

int door_call(int source, int door)
{
    int input = door == 0 ? MONITOR_CHANNEL_DOOR1 : MONITOR_CHANNEL_DOOR2;
    // Read before the event is posted, so the reply below is decided by the state in which the
    // call found this unit.
    int state = monitor_state_get();
    // During a talk only the picture moves to the calling door: no event is posted and no join is
    // sent.
    if (state == MONITOR_STATE_TALKING) {
        monitor_channel_set(input);
        monitor_open(0, MONITOR_MASK_BUS);
        return 1;
    }
    gui_event_send(door == 0 ? GUI_EVENT_DOOR1_CALL : GUI_EVENT_DOOR2_CALL, 0, 0);
    // A unit already ringing on a screen other than the monitor does not join again. An address
    // out of range costs only the reply; the call event has been posted by then.
    if ((state != MONITOR_STATE_RINGING || shown(layout_monitor)) && unit_of(source) >= 0)
        reply_after_slot(source, CMD_DOOR_CALL_JOIN);
    return 1;
}

int indoor_call(int door)
{
    // The call event is posted on each unit, whether or not it answers with a join.
    int input = door == 0 ? MONITOR_CHANNEL_DOOR1 : MONITOR_CHANNEL_DOOR2;
    // Every unit not on that door answers the broadcast: each in its own slot, or their frames
    // meet on the wire and the master counts none of them.
    if (monitor_channel_get() != input)
        reply_after_slot(INTERCOM_ADDR_ALL, CMD_DOOR_CALL_JOIN);
    gui_event_send(door == 0 ? GUI_EVENT_DOOR1_CALL : GUI_EVENT_DOOR2_CALL, 0, 0);
    return 1;
}

int door_audio(int source, int door)
{
    // Only the master turns the source into a mask bit, so only this branch checks it. The master
    // connects the door itself to the bus, and an extension takes its picture and sound from the
    // bus.
    if (is_master()) {
        int unit = unit_of(source);
        if (unit < 0)
            return 0;
        // The unit that now talks is no longer one of those being called: a mask of 0x007 becomes
        // 0x003 when unit 2 answers.
        ss().call_mask = ss().call_mask & ~(1 << unit);
        monitor_av_switch_set(door == 0 ? MONITOR_CHANNEL_DOOR1 : MONITOR_CHANNEL_DOOR2, MONITOR_MASK_BUS);
        gpio11_output_set(GPIO_LEVEL_LOW);
        audio_switch78_set(0);
    } else {
        monitor_av_switch_set(MONITOR_CHANNEL_BUS, MONITOR_MASK_BUS);
    }
    // The ring is stopped only on the change into talking, so a repeated command during a talk
    // leaves the ring player alone.
    if (monitor_state_get() != MONITOR_STATE_TALKING) {
        monitor_state_set(MONITOR_STATE_TALKING);
        ringplay_stop();
    }
    ss().busy = 1;
    if (shown(layout_monitor))
        layout_switch(&layout_home);
    door_audio_connect(door);
    line_pulses_if_powered(door);
    return 1;
}

int remote_unlock(int door)
{
    auto &s = ss();
    door_lock_relay_set(door + 1, 1);
    // Must be stored before the tone starts, since the end callback reads it to decide which
    // door's audio switch to restore.
    s.tone_door = door;
    audio_route_tone_to_door(door, 1);
    int ring = language_current_get() == LANGUAGE_SPOKEN_UNLOCK ? RING_UNLOCK_SPOKEN : RING_UNLOCK_TONE;
    ringplay_start(ring, RING_VOLUME_FULL, intercom_open_door_tone_start_cb, intercom_open_door_tone_end_cb, 0, 1);
    ring_amp_enable(0);  // the tone goes to the door station, not to the local speaker
    // The setting is in seconds and the release timer takes milliseconds: 5 becomes 5000.
    uint32_t seconds = door == 0 ? ud()->door1_unlock_time : ud()->door2_unlock_time;
    // The relay's one release, shared with the screens and the cloud: it survives screen
    // switches, and an unlock from anywhere restarts it.
    unlock_release_start(unlock_relay_of_door(door + 1), seconds * 1000, nullptr);
    return 1;
}

int alarm_post(int alarm)
{
    gui_event_send(alarm == 0 ? GUI_EVENT_ALARM1 : GUI_EVENT_ALARM2, 0, 0);
    return 1;
}

}  // namespace

// ---- accessors ---------------------------------------------------------------------------

void intercom_busy_set(int flag) { ss().busy = flag; }
int intercom_busy_get(void) { return ss().busy; }
void intercom_peer_set(int address) { ss().peer = address; }
int intercom_peer_get(void) { return ss().peer; }
void intercom_call_mask_set(int mask) { ss().call_mask = mask; }
int intercom_call_mask_get(void) { return ss().call_mask; }
void intercom_unack_mask_set(int mask) { ss().unack_mask = mask; }
int intercom_unack_mask_get(void) { return ss().unack_mask; }
// Nonzero from the start callback of the unlock tone until its end callback has put the audio
// routes back.
int intercom_door_tone_active(void) { return ss().tone_active; }

// Only the record goes back to its start values. The timer handle is dropped without deleting a
// task, and the line flags are cleared without a pulse on any relay, unlike
// intercom_busy_timer_stop and line_close.
void intercom_session_reset(void)
{
    auto &s = ss();
    session_clear();
    s.unack_mask = 0;
    s.busy_timer = nullptr;
    s.tone_door = TONE_DOOR_NONE;
    s.tone_active = 0;
    for (auto &l : s.line)
        l.open = 0;
}

// ---- door lines --------------------------------------------------------------------------

void door1_line_open_pulses(void) { line_pulses(0); }
void door2_line_open_pulses(void) { line_pulses(1); }
void door1_line_open(void) { line_open(0); }
void door2_line_open(void) { line_open(1); }
void door1_line_close(void) { line_close(0); }
void door2_line_close(void) { line_close(1); }
int door1_line_open_get(void) { return ss().line[0].open; }
int door2_line_open_get(void) { return ss().line[1].open; }

// Goes by the channel currently set, so call it before changing the channel. With a camera
// selected, or with the line flag clear, nothing is pulsed; a line open on the other door stays
// open.
void door_line_close_current(void)
{
    if (!ud()->door1_power_mode && !ud()->door2_power_mode)
        return;
    int input = monitor_channel_get();
    if (input == MONITOR_CHANNEL_DOOR1 && door1_line_open_get())
        door1_line_close();
    else if (input == MONITOR_CHANNEL_DOOR2 && door2_line_open_get())
        door2_line_close();
}

// ---- busy check --------------------------------------------------------------------------

void intercom_busy_timer_start(uint32_t ms) { busy_timer_replace(intercom_busy_timer_expire, ms); }
// Deletes the task only if the handle still names one of the two stage tasks, and clears the
// handle in any case, so a second call does nothing. The reference makes the last assignment reach
// the session record.
void intercom_busy_timer_stop(void)
{
    lv_task_t *&t = ss().busy_timer;
    if (t != nullptr && (task_live(t, intercom_busy_timer_expire) || task_live(t, intercom_busy_timer_task)))
        lv_task_del(t);
    t = nullptr;
}

int intercom_busy_timer_running(void)
{
    lv_task_t *t = ss().busy_timer;
    return t != nullptr && (task_live(t, intercom_busy_timer_expire) || task_live(t, intercom_busy_timer_task));
}

// First stage of the busy check: asks all units whether they hold a session and starts the second
// stage, the wait for their answers. A BUSY_NORMAL answer cancels the check, while BUSY_UNACK
// answers are collected in unack_mask.
void intercom_busy_timer_expire(lv_task_t *)
{
    send_all(CMD_DATA_BUSY_ACK);
    busy_timer_replace(intercom_busy_timer_task, INTERCOM_BUSY_ANSWER_MS);
}

// Second stage: no unit has reported a session within the answer time. The UNACK is addressed to
// this unit's own address, which stands for the end of its own wait in unack_complete.
void intercom_busy_timer_task(lv_task_t *)
{
    std::printf(" CMD DATA BUSY UNACK ");
    intercom_busy_timer_stop();
    intercom_cmd_send(own(), CMD_DATA_BUSY_UNACK);
}

// Puts the timer back to its first stage before the frame goes out; a wait already running is
// replaced, not added to.
int intercom_busy_ack_send_event(int destination)
{
    intercom_busy_timer_start(INTERCOM_BUSY_ACK_MS);
    return intercom_frame_send(destination, CMD_DATA_BUSY_ACK);
}

// After sending, the destination is recorded as if it had answered. With the own address as
// destination this sets the own bit, which completes the check and starts the release.
int intercom_busy_unack_send_event(int destination)
{
    int r = intercom_frame_send(destination, CMD_DATA_BUSY_UNACK);
    intercom_montior_busy_unack_receive_event(destination);
    return r;
}

// Called for the query tick that the receive engine posts after a run of failed attempts, as on an
// idle bus. This is where a busy flag whose session has ended without a release is noticed.
int intercom_interphone_query_receive_event(int)
{
    auto &s = ss();
    // Marked busy, yet this unit shows no session and has no viewer: the session must be elsewhere
    // or gone, so the check is started.
    if (s.busy && !intercom_screen_shown() && !shown(layout_monitor) && vamo_api_viewer_count() == 0) {
        // Ticks keep coming while the timer runs. Restarting it on each one would put off the
        // expiry again and again.
        if (!intercom_busy_timer_running()) {
            std::printf("intercom_busy_timer_start(%u)", unsigned(INTERCOM_BUSY_IDLE_MS));
            intercom_busy_timer_start(INTERCOM_BUSY_IDLE_MS);
        }
        return 1;
    }
    // Not busy, or the session is on this unit itself, so a check under way is dropped together
    // with its collected answers. While ringing, both are left as they are.
    if (monitor_state_get() != MONITOR_STATE_RINGING) {
        s.unack_mask = 0;
        intercom_busy_timer_stop();
    }
    return 1;
}

// Answers another unit's question. UNACK means no session is shown here, and NORMAL makes the
// asking unit give up its check.
int intercom_data_busy_ack_receive_event(int source)
{
    if (unit_of(source) < 0)
        return 0;
    bool session = intercom_screen_shown() || shown(layout_monitor) || shown(layout_vamo);
    reply_after_slot(source, session ? CMD_DATA_BUSY_NORMAL : CMD_DATA_BUSY_UNACK);
    return 1;
}

int intercom_montior_busy_unack_receive_event(int source)
{
    int unit = unit_of(source);
    if (unit < 0)
        return 0;
    auto &s = ss();
    std::printf("mask:0x%x", unsigned(s.unack_mask));
    // Shifted by the address, not by the unit number: source 3 sets 0x08. The range check above
    // keeps the shift between 1 and 4.
    s.unack_mask = s.unack_mask | (1 << source);
    std::printf(" set mask:0x%x", unsigned(s.unack_mask));
    std::printf("loc_mask:0x%x", unsigned(unack_others_mask()));
    if (!unack_complete(s.unack_mask))
        return 1;
    // Cleared first, so that the next check starts with no old answers.
    s.unack_mask = 0;
    intercom_busy_timer_stop();  // an early completion needs no own step any more
    send_all(CMD_DATA_RELEASE);
    // The release is also carried out here, because a unit's receive side rejects frames that
    // carry its own address as source.
    intercom_data_release_receive_event(source);
    return 1;
}

// Some unit still has a session, so the check ends without a release. The busy flag stays, and a
// later query tick can start a new check.
int intercom_data_busy_normal_receive_event(int)
{
    ss().unack_mask = 0;
    intercom_busy_timer_stop();
    return 1;
}

// ---- local release -----------------------------------------------------------------------

int intercom_data_release_receive_event(int)
{
    // The release runs in steps, each of which may end it: session state, pending alarm, leaving a
    // call screen, sound, and last the monitor picture and door line.
    gpio11_output_set(GPIO_LEVEL_HIGH);
    // A unit that is showing the monitor or layout_vamo keeps its session, monitor state, talk
    // route and relays.
    if (!shown(layout_monitor) && !shown(layout_vamo)) {
        session_clear();
        monitor_state_set(MONITOR_STATE_IDLE);
        audio_route_talk_set(AUDIO_ROUTE_IDLE);
        door_lock_relay_release_all();
    }
    // If the pending check reports an alarm, the rest is skipped, so no later switch to the home
    // screen can replace what the alarm started. On the alarm screen itself the check is not made.
    if (!shown(layout_alarm) && alarm_trigger_pending_check())
        return 1;
    if (intercom_screen_shown() || shown(layout_vamo)) {
        layout_switch(&layout_home);
        return 1;
    }
    if (shown(layout_alarm) || (shown(layout_video) && video_play_state_get() == 1)) {
        ring_amp_enable(1);
        return 1;
    }
    if (!shown(layout_video) && !shown(layout_monitor)) {
        std::printf("close monitor");
        // An active preview still needs the picture and the door line, so both stay as they are.
        if (!vamo_pview_state_get()) {
            monitor_close();
            door_line_close_current();
        }
    }
    return 1;
}

// ---- intercom calls between rooms --------------------------------------------------------

int intercom_interphone_call_receive_event(int source)
{
    int unit = unit_of(source);
    if (unit < 0 || shown(layout_monitor))
        return 0;
    // Remembering the caller here lets the quit handler recognise its QUIT, which ends the session
    // on this side whatever the mask holds.
    ss().peer = source;
    standby_timer_restart(1);
    ss().call_mask = 1 << unit;
    layout_switch(&layout_intercom_in);
    reply_after_slot(source, CMD_INTERPHONE_JOIN);
    return 1;
}

int intercom_interphone_join_receive_event(int source)
{
    int unit = unit_of(source);
    if (unit < 0)
        return 0;
    // Only a unit that was called is marked: with unit 2 in the mask, 0x004 becomes 0x044. A join
    // from another unit adds no bit.
    if (ss().call_mask & (1 << unit)) {
        call_mask_or(1 << (MASK_ACK_SHIFT + unit));
        std::printf("intercom call mask:%04x \n", unsigned(ss().call_mask));
    }
    if (shown(layout_intercom_call))
        layout_switch(&layout_intercom_out);
    return 1;
}

int intercom_interphone_answer_receive_event(int source)
{
    int unit = unit_of(source);
    if (unit < 0)
        return 0;
    // Only the calling unit takes answers: its peer is its own address, whereas a called unit
    // holds the caller's there.
    if (!(shown(layout_intercom_out) || shown(layout_intercom_talk) || shown(layout_intercom_call)) ||
        ss().peer != own())
        return 0;
    // Tested before the new bits go in, so only the first answer switches to the talk screen.
    // Later ones, such as unit 1 adding 0x222, just join the mask.
    if ((ss().call_mask & MASK_ANSWERED) == 0)
        layout_switch(&layout_intercom_talk);
    call_mask_or(MASK_UNIT_ALL << unit);
    std::printf("intercom call mask:%03x \n", unsigned(ss().call_mask));
    return 1;
}

int intercom_interphone_quit_receive_event(int source)
{
    int unit = unit_of(source);
    if (unit < 0)
        return 0;
    auto &s = ss();
    // A QUIT from the peer ends the session at once. From any other unit it counts only on the
    // calling side, and there it depends on whether that unit had answered.
    if (source != s.peer) {
        if (s.peer != own())
            return 0;
        // A room that had not answered is only taken off the list: with 0x006, unit 1 leaving
        // gives 0x004 and the call goes on, and when the last one leaves, it ends. A QUIT from a
        // room that had answered ends the call outright.
        if ((s.call_mask & (1 << (MASK_ANSWER_SHIFT + unit))) == 0) {
            s.call_mask = s.call_mask & ~(MASK_UNIT_ALL << unit);
            if (s.call_mask != 0)
                return 1;  // other rooms are still called
        }
    }
    s.busy = 0;
    audio_route_talk_set(AUDIO_ROUTE_IDLE);
    layout_switch(&layout_home);
    return 1;
}

// ---- bus state ---------------------------------------------------------------------------

int intercom_data_busy_receive_event(int)
{
    // Another unit has taken the bus. Extensions turn their input to it, and playback, photo and
    // video screens are left for the home screen.
    ss().busy = 1;
    ss().call_mask = 0;
    if (!is_master())
        monitor_av_switch_set(MONITOR_CHANNEL_BUS, MONITOR_MASK_BUS);
    else if (standby_with_motion())
        layout_switch(&layout_close);
    if (shown(layout_playback) || shown(layout_photo) || shown(layout_video))
        layout_switch(&layout_home);
    return 1;
}

int intercom_data_reboot_receive_event(int)
{
    // The call mask stays: a door call the other units joined outlives one unit's restart.
    auto &s = ss();
    s.peer = 0;
    s.busy = 0;
    monitor_state_set(MONITOR_STATE_IDLE);
    audio_route_talk_set(AUDIO_ROUTE_IDLE);
    door_lock_relay_release_all();
    if (intercom_screen_shown())
        layout_switch(&layout_home);
    return 1;
}

// ---- monitoring over the bus -------------------------------------------------------------

int intercom_door_enter_receive_event(int source)
{
    if (unit_of(source) < 0)
        return 0;
    // Refused without an answer frame, so the asking unit gets no MONITOR_DOOR reply to act on.
    if (ss().busy) {
        std::printf("intercom is busy, door monitoring refused\n");
        layout_switch(&layout_home);
        return 0;
    }
    if (standby_with_motion())
        layout_switch(&layout_home);
    monitor_state_set(MONITOR_STATE_DOOR);
    // Takes the first door that is valid and stops there. The reply names the door chosen, so with
    // door 1 switched off the extension is told MONITOR_DOOR2 and sets the same channel.
    for (int door = 0; door < DOORS; door++) {
        int input = door == 0 ? MONITOR_CHANNEL_DOOR1 : MONITOR_CHANNEL_DOOR2;
        if (!monitor_channel_valid_get(input))
            continue;
        monitor_channel_set(input);
        door_audio_connect(door);
        intercom_cmd_send(source, door == 0 ? CMD_MONITOR_DOOR1 : CMD_MONITOR_DOOR2);
        line_pulses_if_powered(door);
        break;
    }
    monitor_open(0, MONITOR_MASK_BUS);
    return 1;
}

int intercom_monitor_door1_receive_event(int) { return monitor_reply(MONITOR_CHANNEL_DOOR1, MONITOR_STATE_DOOR); }
int intercom_monitor_door2_receive_event(int) { return monitor_reply(MONITOR_CHANNEL_DOOR2, MONITOR_STATE_DOOR); }
int intercom_monitor_cctv1_receive_event(int) { return monitor_reply(MONITOR_CHANNEL_CCTV1, MONITOR_STATE_CCTV); }
int intercom_monitor_cctv2_receive_event(int) { return monitor_reply(MONITOR_CHANNEL_CCTV2, MONITOR_STATE_CCTV); }

int intercom_switch_door1_receive_event(int source) { return switch_door(source, 0, CMD_SWITCH_DOOR1); }
int intercom_switch_door2_receive_event(int source) { return switch_door(source, 1, CMD_SWITCH_DOOR2); }
int intercom_switch_cctv1_receive_event(int source) { return switch_cctv(source, CMD_SWITCH_CCTV1, MONITOR_CHANNEL_CCTV1, ECHO_PAUSE_INPUT); }
int intercom_switch_cctv2_receive_event(int source) { return switch_cctv(source, CMD_SWITCH_CCTV2, MONITOR_CHANNEL_CCTV2, ECHO_PAUSE_INPUT); }

int intercom_cctv_enter_receive_event(int source)
{
    if (unit_of(source) < 0)
        return 0;
    if (standby_with_motion())
        layout_switch(&layout_home);
    monitor_state_set(MONITOR_STATE_CCTV);
    // Camera 1 is preferred. The channel and the reply are both picked by the same flag, so the
    // two units end on the same camera.
    bool first = monitor_channel_valid_get(MONITOR_CHANNEL_CCTV1);
    monitor_channel_set(first ? MONITOR_CHANNEL_CCTV1 : MONITOR_CHANNEL_CCTV2);
    intercom_cmd_send(source, first ? CMD_MONITOR_CCTV1 : CMD_MONITOR_CCTV2);
    monitor_open(0, MONITOR_MASK_BUS);
    return 1;
}

int intercom_doortocctv1_receive_event(int source) { return switch_cctv(source, CMD_DOORTOCCTV1, MONITOR_CHANNEL_CCTV1, ECHO_INPUT); }

int intercom_doortocctv2_receive_event(int source)
{
    // Checked on the master only, where the input is actually switched; an extension runs its swap
    // action regardless.
    if (is_master() && !monitor_channel_valid_get(MONITOR_CHANNEL_CCTV2))
        return 0;
    return switch_cctv(source, CMD_DOORTOCCTV2, MONITOR_CHANNEL_CCTV2, ECHO_INPUT);
}

int intercom_cctvtodoor1_receive_event(int source) { return switch_cctv(source, CMD_CCTVTODOOR1, MONITOR_CHANNEL_DOOR1, INPUT_ECHO); }
int intercom_cctvtodoor2_receive_event(int source) { return switch_cctv(source, CMD_CCTVTODOOR2, MONITOR_CHANNEL_DOOR2, INPUT_ECHO); }

// The four camera signal reports are taken as handled and change nothing.
int intercom_cctv1_signal_true_receive_event(int) { return 1; }
int intercom_cctv1_signal_false_receive_event(int) { return 1; }
int intercom_cctv2_signal_true_receive_event(int) { return 1; }
int intercom_cctv2_signal_false_receive_event(int) { return 1; }

// ---- door calls --------------------------------------------------------------------------

int intercom_door1_call_receive_event(int source) { return door_call(source, 0); }
int intercom_door2_call_receive_event(int source) { return door_call(source, 1); }

int intercom_door_call_join_receive_event(int source)
{
    int unit = unit_of(source);
    if (!is_master() || unit < 0)
        return 0;
    // Bit 0, the master itself, is set with every join: unit 2 joining gives 0x005. When unit 2
    // quits, 0x001 remains, so the call is not torn down while the master still takes part.
    call_mask_or((1 << unit) | 1);
    door_audio_connect(monitor_channel_get() == MONITOR_CHANNEL_DOOR1 ? 0 : 1);
    std::printf("monitor call join:%03x \n", unsigned(ss().call_mask));
    return 1;
}

int intercom_door_call_quit_receive_event(int source)
{
    int unit = unit_of(source);
    if (unit < 0)
        return 0;
    auto &s = ss();
    // The room mask also drops acknowledge and answer bits, so the zero test below looks only at
    // units still in the call.
    s.call_mask = s.call_mask & ~(1 << unit) & int(MASK_ROOMS);
    std::printf("monitor call quit:%03x \n", unsigned(s.call_mask));
    // The teardown waits for the last unit to leave, and an active preview holds it off even then.
    if (s.call_mask != 0 || vamo_pview_state_get())
        return 1;
    audio_route_talk_set(AUDIO_ROUTE_IDLE);
    door_lock_relay_release_all();
    monitor_close();
    monitor_state_set(MONITOR_STATE_IDLE);
    s.peer = 0;
    s.busy = 0;
    // Sent after the local state is cleared, so the other units release their side only once this
    // one is idle.
    send_all(CMD_DATA_RELEASE);
    alarm_trigger_pending_check();
    door_line_close_current();
    return 1;
}

int intercom_indoor1_call_receive_event(int) { return indoor_call(0); }
int intercom_indoor2_call_receive_event(int) { return indoor_call(1); }

int intercom_indoor_call_answer_receive_event(int)
{
    std::printf("monitor call answer and set intercom to busy...");
    ss().busy = 1;
    ss().call_mask = 0x004;  // what the other units hold while a door call is answered elsewhere
    audio_route_talk_set(AUDIO_ROUTE_IDLE);
    gpio11_output_set(GPIO_LEVEL_LOW);
    if (shown(layout_monitor))
        layout_switch(&layout_home);
    return 1;
}

int intercom_door1_audio_receive_event(int source) { return door_audio(source, 0); }
int intercom_door2_audio_receive_event(int source) { return door_audio(source, 1); }

int intercom_door_fastmode_receive_event(int source)
{
    int unit = unit_of(source);
    if (unit < 0)
        return 0;
    // The master keeps just this unit in the mask, replacing any others: unit 1 gives 0x002, and
    // its later DOOR_CALL_QUIT empties the mask and ends the call.
    if (is_master())
        ss().call_mask = 1 << unit;
    monitor_state_set(MONITOR_STATE_TALKING);
    std::printf("monitor fast mode audio answer and set intercom to busy...");
    ss().busy = 1;
    if (shown(layout_monitor))
        layout_switch(&layout_monitor);
    return 1;
}

// ---- locks -------------------------------------------------------------------------------

int intercom_open_door1_receive_event(int) { return remote_unlock(0); }
int intercom_open_door2_receive_event(int) { return remote_unlock(1); }

// Releases the relays of both doors, whichever one was opened.
int intercom_close_the_door_receive_event(int)
{
    door_lock_relay_release_all();
    return 1;
}

void intercom_open_door_tone_start_cb(int)
{
    ring_amp_enable(0);
    ss().tone_active = 1;
}

void intercom_open_door_tone_end_cb(int)
{
    // With switch 77 on, the audio switches are set back to the door the tone went to: door 0
    // gives door 1 on and door 2 off. Otherwise the tone route is undone altogether.
    if (audio_switch77_get()) {
        int door = ss().tone_door;
        audio_switch77_set(1);
        audio_switch78_set(0);
        door2_audio_switch_set(door == 1);
        door1_audio_switch_set(door == 0);
    } else {
        audio_route_tone_to_door(TONE_DOOR_NONE, 0);
    }
    // Cleared last, so a reader sees the tone as active until the routes are settled.
    ss().tone_active = 0;
}

// ---- alarms ------------------------------------------------------------------------------

int intercom_alarm_sensor1_receive_event(int) { return alarm_post(0); }
int intercom_alarm_sensor2_receive_event(int) { return alarm_post(1); }
// A repeated alarm posts the same event as the first one, so the GUI cannot tell them apart.
int intercom_alarm_sensor1_again_receive_event(int) { return alarm_post(0); }
int intercom_alarm_sensor2_again_receive_event(int) { return alarm_post(1); }

int intercom_alarm_quit_receive_event(int)
{
    // Both flags are cleared whichever sensor set them; the master's status answer below then
    // reports no alarm.
    ud()->alarm1_triggered = 0;
    ud()->alarm2_triggered = 0;
    if (shown(layout_alarm))
        layout_switch(&layout_home);
    return 1;
}

int intercom_cam_alarm_stop_receive_event(int)
{
    std::printf("You don't do anything ");
    return 1;
}

int intercom_alarm_ring_stop_receive_event(int)
{
    ringplay_stop();
    return 1;
}

// Only the master answers, and it does so with the ordinary sensor commands to all units: each
// receiver handles them through alarm_post like a fresh alarm. With both flags set, two frames go
// out.
int intercom_alarm_get_status_receive_event(int)
{
    if (!is_master())
        return 0;
    if (ud()->alarm1_triggered)
        send_all(CMD_ALARM_SENSOR1);
    if (ud()->alarm2_triggered)
        send_all(CMD_ALARM_SENSOR2);
    return 1;
}
