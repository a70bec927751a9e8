/*
 * Answers for the bus, door lines, ring player, monitor path, encoder and audio input, and turns
 * the commands given to them into text lines a test can compare. One doubles_t behind d() holds
 * those lines, the answers set through double_cfg() and a little state: input, busy flag, peer and
 * unack mask. Setters of that state add no line, so a test reads them back through their getters.
 * doubles_clear() drops lines, answers and state together, so answers have to be set after it. The
 * screens defined here are nearly empty, just enough for a layout switch.
 */
#include "default_doubles.h"

#include <cstdarg>
#include <cstdio>

#include "audio.h"
#include "intercom.h"
#include "intercom_session.h"
#include "media_codec.h"
#include "monitor_channel.h"
#include "ringplay.h"
#include "video_record.h"

namespace {

struct doubles_t {
    std::vector<std::string> calls;
    double_cfg_t cfg;
    int channel = 0;
    int busy = 0;
    int peer = 0;
    int unack = 0;
};

doubles_t &d()
{
    static doubles_t s;
    return s;
}

void log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line holds at most 95 characters and its end; vsnprintf cuts a longer one. The printf
// attribute on the declaration lets the compiler check the arguments against the format.
void log(const char *format, ...)
{
    char line[96];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    d().calls.emplace_back(line);
}

}  // namespace

std::vector<std::string> &calls(void)
{
    return d().calls;
}

// rfind from position 0 matches at the start of the line and nowhere else. The prefix "ring " with
// its space therefore finds "ring 14 100 0 1" but neither "ring_stop" nor "user_ring 5 100 1 1".
std::vector<std::string> calls_of(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &c : d().calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

void doubles_clear(void)
{
    // Assigning a fresh doubles_t also puts the answers back to their defaults: inputs 1 to 4
    // valid, monitor closed, nothing ringing or recording.
    d() = doubles_t{};
}

double_cfg_t &double_cfg(void)
{
    return d().cfg;
}

// ---- the bus and the session -------------------------------------------------------------
// Weak, as the session doubles below: a test that links the real bus and sessions (the cloud
// bridge's end-to-end test) runs them for real.
__attribute__((weak)) int intercom_cmd_send(int address, int command)
{
    log("bus %d %02x", address, command);
    return 1;
}
__attribute__((weak)) void door1_line_open(void)
{
    log("line1");
}
__attribute__((weak)) void intercom_busy_set(int flag)
{
    d().busy = flag;
}
__attribute__((weak)) int intercom_busy_get(void)
{
    return d().busy;
}
__attribute__((weak)) void intercom_peer_set(int address)
{
    d().peer = address;
}
__attribute__((weak)) int intercom_peer_get(void)
{
    return d().peer;
}
__attribute__((weak)) void intercom_unack_mask_set(int mask)
{
    d().unack = mask;
}
__attribute__((weak)) int intercom_unack_mask_get(void)
{
    return d().unack;
}
__attribute__((weak)) void door2_line_open(void)
{
    log("line2");
}

// ---- ring-tone player --------------------------------------------------------------------
void ringplay_start(int index, int volume, ringplay_cb_t, ringplay_cb_t, uint8_t repeat, int enable)
{
    // The two callbacks are dropped, so a ring never switches the amplifier here; tests that need
    // this call the start and end callbacks themselves.
    log("ring %d %d %d %d", index, volume, repeat, enable);
}
void ringplay_start_user(int index, int volume, ringplay_cb_t, ringplay_cb_t, uint8_t repeat, int enable)
{
    log("user_ring %d %d %d %d", index, volume, repeat, enable);
}
void ringplay_stop(void)
{
    log("ring_stop");
}
int ringplay_keytone(ringplay_cb_t, ringplay_cb_t)
{
    log("keytone");
    return 1;
}
uint8_t ringplay_is_playing(void)
{
    return (uint8_t)d().cfg.ring_playing;
}
uint8_t ringplay_request_waiting(void)
{
    return (uint8_t)d().cfg.ring_waiting;
}

// ---- monitor path ------------------------------------------------------------------------
int monitor_channel_set(int input)
{
    // 0 is accepted and means that no input is chosen, although the valid flags begin at input 1.
    if (input < 0 || input > MONITOR_CHANNEL_COUNT)
        return 0;
    d().channel = input;
    return 1;
}
int monitor_channel_get(void)
{
    return d().channel;
}
int monitor_is_open(void)
{
    return d().cfg.monitor_open;
}
int monitor_channel_valid_get(int input)
{
    // The range is checked before valid[] is indexed, so an input outside it, such as -1 or 99,
    // counts as not valid.
    return input >= 1 && input <= MONITOR_CHANNEL_COUNT ? d().cfg.valid[input] : 0;
}
int monitor_channel_valid_set(int input, int value)
{
    if (input < 1 || input > MONITOR_CHANNEL_COUNT)
        return 0;
    d().cfg.valid[input] = value;
    return 1;
}
int monitor_open(int compose, int mask)
{
    log("monitor_open %d %d", compose, mask);
    // The configured answer follows open and close, so monitor_is_open agrees with what the
    // handler did last unless the test sets it again.
    d().cfg.monitor_open = 1;
    return 1;
}
int monitor_close(void)
{
    log("monitor_close");
    d().cfg.monitor_open = 0;
    return 1;
}
int monitor_av_switch_set(int input, int mask)
{
    log("av_switch %d %d", input, mask);
    return 1;
}

// ---- encoder, audio input, recorder ------------------------------------------------------
int h264_encode_flag_set(int bits)
{
    log("h264_flag %d", bits);
    return 1;
}
int h264_encode_flag_clear(int bits)
{
    log("h264_clear %d", bits);
    return 1;
}
void h264_encode_enable(uint8_t on)
{
    log("h264_enable %d", on);
}
void h264_encode_idr_delay_set(int count)
{
    log("h264_idr %d", count);
}
int audio_input_flag_set(int bits)
{
    log("audio_flag %d", bits);
    return 1;
}
int audio_input_flag_clear(int bits)
{
    log("audio_clear %d", bits);
    return 1;
}
void audio_input_enable(uint8_t on)
{
    log("audio_enable %d", on);
}
int video_record_active(void)
{
    return d().cfg.recording;
}

// The standby screen the board's inputs name, until it is built.
#include "layout_close.h"
__attribute__((weak)) extern const layout_t layout_close = {nullptr, nullptr};

// ---- home screen: its mode button (id 15), and the redraws counted ------------------------
#include "layout_home.h"
#include "lvgl.h"

namespace {
void home_enter(void)
{
    // The button needs its id because the mode change looks it up on the screen by that id.
    lv_obj_t *btn = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_id(btn, (uint32_t)home_mode_btn_id());
}
void home_quit(void) {}
}  // namespace

extern const layout_t layout_home = {home_enter, home_quit};

int home_mode_btn_id(void)
{
    return HOME_OBJ_BTN_MODE;
}

void home_mode_btn_display(struct _lv_obj_t *)
{
    log("mode_btn");
}

// ---- monitor screen: an empty screen whose talk flag the test sets ---------------------------
#include "layout_monitor.h"

namespace {
void monitor_enter(void) {}
void monitor_quit(void) {}
}  // namespace

extern const layout_t layout_monitor = {monitor_enter, monitor_quit};

uint8_t monitor_talk_state_get(void)
{
    return (uint8_t)d().cfg.monitor_talking;
}
