/*
 * Stands in for the device, capture and cloud functions the screens call, so that a test can run a
 * screen without hardware. Calls that act mostly append a formatted line to one shared list, while
 * queries answer from a settable configuration or from state that earlier calls left behind. A
 * test sets the answers, drives the screen and then compares the list, so both the text and the
 * order of the lines are part of what the tests check.
 */
#include "standby_doubles.h"

#include <cstdarg>
#include <cstdio>

#include "audio.h"
#include "intercom.h"
#include "intercom_session.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_vamo.h"
#include "lvgl.h"
#include "media_codec.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "motion_detection.h"
#include "vamo_api.h"
#include "video_input.h"
#include "video_record.h"

namespace {

// The channel and the detector state sit outside cfg, so a test that assigns a fresh double_cfg_t
// changes neither of them.
struct doubles_t {
    std::vector<std::string> calls;
    double_cfg_t cfg;
    int channel = 0;
    bool detecting = false;
};

// The function-local static is built on first use, and every accessor reaches the same object
// through it.
doubles_t &d()
{
    static doubles_t s;
    return s;
}

void log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log(const char *format, ...)
{
    // vsnprintf cuts a longer line to 95 characters plus the terminator, so an overlong call is
    // recorded shortened.
    char line[96];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    d().calls.emplace_back(line);
}

}  // namespace

// This is the live list, not a copy: later calls grow it and doubles_clear empties it under a held
// reference.
std::vector<std::string> &calls(void) { return d().calls; }

std::vector<std::string> calls_of(const std::string &prefix)
{
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start of a line. The prefix "line" finds both
    // "line1_open" and "line2_close", and "clip" would also find "clip_stop".
    for (const std::string &c : d().calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

void doubles_clear(void) { d().calls.clear(); }
// Assigning in place keeps references from calls() and double_cfg() valid, though their contents
// are replaced.
void doubles_reset(void) { d() = doubles_t{}; }
double_cfg_t &double_cfg(void) { return d().cfg; }

// ---- motion detector ------------------------------------------------------------------------
int motion_detection_sensitivity_set(int level)
{
    log("md_sens %d", level);
    return 1;
}
int motion_detection_init(int)
{
    log("md_init");
    return 1;
}
int motion_detection_destory(void)
{
    log("md_destroy");
    d().detecting = false;
    return 1;
}
int motion_detection_start(void)
{
    log("md_start");
    d().detecting = true;
    return 1;
}
int motion_detection_stop(void)
{
    log("md_stop");
    d().detecting = false;
    return 1;
}
// Motion is a level that checking does not consume: it reports again after a stop and a new start
// until the test clears cfg.motion.
int motion_detection_check(void) { return d().detecting && d().cfg.motion; }

// ---- capture, recorder, encoder, audio ----------------------------------------------------
int record_video_start(uint8_t reason)
{
    log("clip %d", reason);
    d().cfg.recording = true;
    return 1;
}
int record_video_stop(void)
{
    // Only a running clip logs a stop and returns 1. A second stop in a row adds no line and
    // returns 0, so counting "clip_stop" counts clips that really ended.
    bool was = d().cfg.recording;
    if (was)
        log("clip_stop");
    d().cfg.recording = false;
    return was;
}
int video_record_active(void) { return d().cfg.recording; }
int record_jpeg_start(uint8_t flags)
{
    log("snap %d", flags);
    return 1;
}
int jpeg_encode_busy(void) { return d().cfg.snapshot_busy; }
void h264_encode_enable(uint8_t on) { log("h264 %d", on); }
uint8_t h264_encode_cloud_streamed(void) { return d().cfg.cloud_streamed; }
void audio_input_enable(uint8_t on) { log("audio_in %d", on); }
int audio_output_device_reset(int32_t channels, int32_t rate)
{
    log("audio_out %d %d", int(channels), int(rate));
    return 1;
}

// ---- video input ----------------------------------------------------------------------------
int video_input_ready(void) { return d().cfg.video_ready; }
void video_display_skip_set(int n) { log("skip %d", n); }
// Leaves no line, so exact comparisons of the call list do not see it.
int thumb_media_stop(void) { return 1; }

// ---- SD card --------------------------------------------------------------------------------
int sdcard_mounted(void) { return d().cfg.sd_mounted; }
int sdcard_full(void) { return d().cfg.sd_full; }

// ---- monitor path ---------------------------------------------------------------------------
int monitor_channel_set(int input)
{
    // Inputs 0 to 4 are accepted. Any other, such as 5, returns 0 without a line and keeps the
    // current channel.
    if (input < 0 || input > 4)
        return 0;
    log("channel %d", input);
    d().channel = input;
    return 1;
}
int monitor_channel_get(void) { return d().channel; }
int monitor_open(int compose, int mask)
{
    log("monitor_open %d %d", compose, mask);
    return 1;
}
int monitor_close(void)
{
    log("monitor_close");
    return 1;
}

// ---- bus session state and door lines -------------------------------------------------------
int intercom_cmd_send(int address, int command)
{
    // The address is decimal and the command at least two hex digits, so address 1 with command 10
    // gives "bus 1 0a".
    log("bus %d %02x", address, command);
    return 1;
}
int intercom_unack_mask_get(void) { return d().cfg.unack_mask; }
int intercom_busy_get(void) { return d().cfg.busy; }
void door1_line_open(void) { log("line1_open"); }
void door2_line_open(void) { log("line2_open"); }
void door1_line_close(void) { log("line1_close"); }
void door2_line_close(void) { log("line2_close"); }

// ---- call state and cloud commands (the default handlers') ---------------------------------
int monitor_state_get(void) { return d().cfg.monitor_state; }
uint8_t vamo_talk_state_get(void) { return uint8_t(d().cfg.talk); }
int vamo_event_cmd_dispatch(int type, int arg)
{
    log("dispatch %d %d", type, arg);
    return 1;
}

// ---- cloud bridge ---------------------------------------------------------------------------
int vamo_api_cloud_online(void) { return d().cfg.online; }
void vamo_api_weather_request_set(uint8_t flag) { log("weather_request %d", flag); }
vamo_weather_t *vamo_api_weather_get(vamo_weather_t *out)
{
    // Only the condition follows the configuration; the other values are fixed because the
    // photo-frame test expects their texts, such as "759 mmHg" for 1013.
    vamo_weather_t w{};
    w.condition = d().cfg.weather_condition;
    w.temperature = 21;
    w.pressure = 1013;
    w.pm25 = 12;
    if (out != nullptr)
        *out = w;
    return out;
}
// The frame type's parameter as the bridge's header declares it (its width is the bridge's).
template <typename> struct ring_frame_type;
// Matches the declared function's type and picks its fourth parameter. The definition below then
// keeps the declared signature whatever that type is; a different type would not define the
// declared function.
template <typename R, typename A, typename B, typename C, typename D, typename E>
struct ring_frame_type<R(A, B, C, D, E)> {
    using type = D;
};
using ring_frame_type_t = ring_frame_type<decltype(vamo_ipc_ring_buffer_append_data)>::type;

int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, ring_frame_type_t frame_type,
                                     uint64_t pts)
{
    // The fifth byte is read only when the data is present and longer than four bytes, otherwise
    // 00 is logged. The time stamp must stay last, since the live-view test parses whatever
    // follows the final space.
    log("ring %d %u %d %02x %llu", channel, size, int(frame_type), data != nullptr && size > 4 ? data[4] : 0,
        (unsigned long long)pts);
    return 0;
}

// ---- home screen: an empty screen, and its widgets as plain labels --------------------------
namespace {
void home_enter(void) {}
void home_quit(void) {}
}  // namespace
// The empty callbacks add no lines, so after a switch home the list shows just what the screen
// being left did.
extern const layout_t layout_home = {home_enter, home_quit};

int home_bg_display(void)
{
    log("home_bg");
    return 1;
}
namespace {
// The id is what lets a test find the label on the screen; the text stays at the library's
// default.
void label_at(lv_obj_t *parent, uint32_t id, int x, int y)
{
    lv_obj_t *label = lv_label_create(parent, nullptr);
    lv_obj_set_pos(label, lv_coord_t(x), lv_coord_t(y));
    lv_obj_set_id(label, id);
}
}  // namespace
void home_clock_create(lv_obj_t *parent)
{
    label_at(parent, HOME_OBJ_HOUR, 420, 230);
    label_at(parent, HOME_OBJ_MINUTE, 640, 230);
    label_at(parent, HOME_OBJ_COLON, 615, 285);
}
void home_date_label_create(lv_obj_t *parent) { label_at(parent, HOME_OBJ_DATE, 420, 402); }
// The hour, weekday-like and other unnamed arguments are ignored. For 2026, 12, 14 the text is
// "2026-12-14", which needs 11 bytes with the terminator; a smaller buffer gets a cut text and the
// result is still 1.
int home_date_text_format(char *buf, int size, int, int year, int month, int day, int)
{
    std::snprintf(buf, size_t(size), "%04d-%02d-%02d", year, month, day);
    return 1;
}
