#include "session_unit.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_uart.h"
#include "board_io.h"
#include "gui/gui_event.h"
#include "gui_harness.h"
#include "intercom.h"
#include "intercom_session.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_close.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_intercom.h"
#include "layout_logo.h"
#include "layout_monitor.h"
#include "layout_playback.h"
#include "layout_setting.h"
#include "layout_vamo.h"
#include "monitor_channel.h"
#include "uart.h"
#include "user_data.h"
#include "vamo_api_double.h"
#include "watchdog.h"

// The standby screen's record, which this test does not link.
const layout_t layout_close = {nullptr, nullptr};

namespace {

constexpr int DOOR1_LOCK_LINE = 87;
constexpr int DOOR2_LOCK_LINE = 88;
constexpr uint64_t LINE_QUIET_STEP_MS = 10;  // about ten bytes at 9600 baud
constexpr uint32_t LONG_STEP_MS = 25;  // without bus passes, the GUI tasks need no finer steps
constexpr uint32_t PRESS_GAP_MS = 600;
constexpr uint32_t PRESS_HOLD_MS = 60;
int g_line = -1;

// The tick thread on the board clock (unit_watchdog_arm).
struct tick_t {
    std::mutex lock;  // the refresh thread's pauses move the clock too
    bool on = false;
    uint64_t last_ms = 0;
    unit_watchdog_t seen{};
};

tick_t &tick()
{
    static tick_t t;
    return t;
}

void tick_on_step(void)
{
    auto &t = tick();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.on)
        return;
    uint64_t now = board_mono_ms();
    uint64_t passes = now - t.last_ms;
    t.last_ms = now;
    lv_tick_inc(uint32_t(passes));
    for (uint64_t i = 0; i < passes; i++) {
        int32_t count = watch_dog_count_inc();
        t.seen.count = count + 1;
        t.seen.peak = std::max(t.seen.peak, count);
        t.seen.timeouts += count >= WATCH_DOG_TIMEOUT_PASSES;
    }
}

bool tick_on(void)
{
    auto &t = tick();
    std::lock_guard<std::mutex> g(t.lock);
    return t.on;
}

// One step of the GUI: the clock (and, with the tick on, the GUI library's clock through it),
// the task handler and the bus receive pass.
void unit_step(uint32_t ms, bool poll)
{
    if (!tick_on()) {
        gui_harness_run(ms, ms);
    } else {
        board_clock_advance_ms(ms);
        lv_task_handler();
    }
    if (poll)
        intercom_receive_poll();
}

void install(const char *device_path)
{
    std::filesystem::path src = std::string(MONITOR_BINARY_DIR) + "/image" + device_path;
    std::filesystem::path dst = board_path(device_path);
    std::filesystem::create_directories(dst.parent_path());
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

void unit_start(int unit_id)
{
    board_io_setup();
    board_mkdirs("/app/data");
    install("/app/app/rom.bin");
    install("/app/app/sat_dax.ttf");
    user_data_reset();
    user_data_t *u = user_data_get();
    u->unit_id = uint8_t(unit_id);
    u->intercom_enable = 1;
    u->door1_unlock_time = 3;
    u->door2_unlock_time = 3;
    u->home_mode = 1;  // at home: door calls ring
    gui_harness_start();
    board_clock_set_auto_advance(true);  // slot waits and line pulses move the clock
    gpio_lines_init();
    vamo_api_double_reset();
    intercom_session_reset();
    layout_default_reset();
    language_current_set(0);
    for (int input = 1; input <= MONITOR_CHANNEL_COUNT; input++)
        monitor_channel_valid_set(input, 1);
    gui_event_register_door1_call(layout_door1_call_default);
    gui_event_register_door2_call(layout_door2_call_default);
    gui_event_register_intercom(intercom_receive_dispatch);
    int fd = uart_open(INTERCOM_UART_NAME, INTERCOM_UART_SPEED, 8, 1, 'n');
    intercom_uart_fd_set(fd);
    g_line = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
    layout_switch(&layout_home);
    unit_frames();
}

void unit_stop(void)
{
    {
        std::lock_guard<std::mutex> g(tick().lock);
        tick().on = false;  // the watchdog stays armed, but nothing counts any more
    }
    layout_switch(&layout_monitor);  // leaves home and its tasks
    gui_harness_run(100);
    board_uart_close(g_line);
    g_line = -1;
    uart_close(intercom_uart_fd());
    intercom_uart_fd_set(-1);
    gui_harness_stop();
    intercom_session_reset();
}

void unit_run(uint32_t ms, bool poll)
{
    uint32_t step = poll ? GUI_HARNESS_STEP_MS : LONG_STEP_MS;
    for (uint32_t t = 0; t < ms; t += step)
        unit_step(std::min(step, ms - t), poll);
}

void unit_touch(uint32_t id)
{
    unit_run(PRESS_GAP_MS);  // presses closer together than this make one click mask
    lv_obj_t *obj = lv_obj_get_child_form_id(lv_scr_act(), id);
    if (obj == nullptr)
        return;
    int x = 0, y = 0;
    gui_harness_obj_centre(obj, &x, &y);
    gui_harness_press(x, y);
    unit_run(PRESS_HOLD_MS);
    gui_harness_release();
    unit_run(PRESS_HOLD_MS);
}

std::vector<bus_frame_t> unit_frames(void)
{
    // Bytes arrive one character time apart on the board clock: step it until the line is quiet.
    std::vector<uint8_t> bytes;
    uint8_t buf[64];
    for (int quiet = 0; quiet < 2;) {
        board_clock_advance_ms(LINE_QUIET_STEP_MS);
        ssize_t n;
        bool got = false;
        while ((n = board_uart_read(g_line, buf, sizeof buf)) > 0) {
            bytes.insert(bytes.end(), buf, buf + n);
            got = true;
        }
        quiet = got ? 0 : quiet + 1;
    }
    std::vector<bus_frame_t> out;
    for (size_t i = 0; i + INTERCOM_FRAME_SIZE <= bytes.size();) {
        if (bytes[i] != INTERCOM_FRAME_START || bytes[i + 5] != INTERCOM_FRAME_END) {
            i++;  // a time payload or a stray byte
            continue;
        }
        out.push_back({bytes[i + 1], bytes[i + 2], bytes[i + 3]});
        i += INTERCOM_FRAME_SIZE;
    }
    return out;
}

std::string unit_screen(void)
{
    const layout_t *cur = cur_layout_get();
    const struct {
        const layout_t *screen;
        const char *name;
    } names[] = {
        {&layout_home, "home"},          {&layout_monitor, "monitor"},       {&layout_intercom_call, "call"},
        {&layout_intercom_out, "out"},   {&layout_intercom_in, "in"},        {&layout_intercom_talk, "talk"},
        {&layout_close, "standby"},      {&layout_alarm, "alarm"},           {&layout_vamo, "vamo"},
        {&layout_playback, "playback"},  {&layout_setting_display, "setting-display"},
    };
    for (const auto &n : names)
        if (cur == n.screen)
            return n.name;
    return "other";
}

int unit_lock_relay(int door)
{
    return board_gpio_level(door == 1 ? DOOR1_LOCK_LINE : DOOR2_LOCK_LINE);
}

void unit_watchdog_arm(void)
{
    {
        auto &t = tick();
        std::lock_guard<std::mutex> g(t.lock);
        t.on = true;
        t.last_ms = board_mono_ms();
        t.seen = {};
    }
    board_clock_step_listen(tick_on_step);
    watch_dog_start();
    lv_task_create(watch_dog_feed_task, WATCH_DOG_FEED_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
}

unit_watchdog_t unit_watchdog(void)
{
    auto &t = tick();
    std::lock_guard<std::mutex> g(t.lock);
    return t.seen;
}

bool unit_watchdog_phase(int32_t passes)
{
    // Passes come one per millisecond, and more where a pause of the refresh thread or a frame's
    // write moves the clock within a step: the count is taken where it first reaches passes
    // after a feed.
    bool fed = false;
    for (uint32_t ms = 0; ms < 2 * WATCH_DOG_FEED_PERIOD_MS; ms++) {
        int32_t count = unit_watchdog().count;
        if (count < passes)
            fed = true;
        else if (fed)
            return true;
        unit_step(1, true);
    }
    return false;
}
