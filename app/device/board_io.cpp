// Board I/O over sysfs: one small function per line, the line set-up and the GPIO detection
// thread.
#include "board_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "clock_service.h"
#include "dev_common.h"
#include "gui/gui_event.h"
#include "intercom/intercom.h"
#include "layout/layout_close.h"
#include "monitor_channel.h"
#include "time_stamp.h"
#include "user_data.h"

// Drives the board's lines by writing small text attributes under /sys/class/gpio and
// /sys/class/pwm, and polls the call and alarm inputs to turn level changes into GUI events. The
// switch functions and audio presets end in gpio_level_set, which does not export a line itself,
// so gpio_lines_init has to configure the lines first; gpio_init does that and then starts
// gpio_det_task. The task reads the starting levels once and then repeats gpio_det_poll. g_io is
// shared between the door power functions, which stamp power_off_time, and the poll, which refuses
// a call too soon after that stamp. The power functions also consult the motion settings, so a
// request to switch off can leave a supply on.
std::atomic<uint8_t> gpio_det_pause{0};

namespace {

// ---- lines
constexpr int GPIO_TALK_LED = 11;
constexpr int GPIO_GATE_RELAY = 13;
constexpr int GPIO_DOOR1_CALL = 33;
constexpr int GPIO_CCTV1_POWER = 34;
constexpr int GPIO_SPARE38 = 38;
constexpr int GPIO_CCTV2_POWER = 40;
constexpr int GPIO_TALK_PATH = 49;
constexpr int GPIO_TALK_VOL_A = 71;
constexpr int GPIO_TALK_VOL_B = 72;
constexpr int GPIO_RING_VOL_B = 73;
constexpr int GPIO_RING_VOL_A = 74;
constexpr int GPIO_RING_AMP = 75;
constexpr int GPIO_TALK_AMP = 76;
constexpr int GPIO_DOOR_AUDIO = 77;
constexpr int GPIO_SPK_TO_DOOR = 78;
constexpr int GPIO_DOOR2_AUDIO = 79;
constexpr int GPIO_DOOR1_AUDIO = 80;
constexpr int GPIO_APP_TALK81 = 81;
constexpr int GPIO_APP_TALK82 = 82;
constexpr int GPIO_AUDIO_SOURCE = 85;
constexpr int GPIO_DOOR1_LOCK = 87;
constexpr int GPIO_DOOR2_LOCK = 88;
constexpr int GPIO_SPARE89 = 89;
constexpr int GPIO_DOOR2_CALL = 90;
constexpr int GPIO_DOOR1_POWER = 91;
constexpr int GPIO_DOOR2_POWER = 92;
constexpr int GPIO_ALARM1 = 94;
constexpr int GPIO_ALARM2 = 95;
constexpr int GPIO_RECORD_AUDIO = 96;  // inverted: low = on
constexpr int GPIO_TONE_TO_DOOR = 97;
constexpr int GPIO_TP9950_RESET = 98;

constexpr int BACKLIGHT_CHIP = 2;
constexpr int BACKLIGHT_CHANNEL = 0;
constexpr int BACKLIGHT_PERIOD = 65536;
// Span and floor add up to the period: level 100 gives 60536 + 5000 = 65536, a full duty cycle,
// and level 0 still gives 5000. Change the three values together.
constexpr int BACKLIGHT_SPAN = 60536;
constexpr int BACKLIGHT_FLOOR = 5000;

constexpr int BUS_MASTER_ADDR = 1;
constexpr int BUS_CMD_CLOSE_THE_DOOR = 0xE1;
// Compared directly with motion_channel of the user data, so these values have to follow its
// numbering.
constexpr int MOTION_WATCH_DOOR1 = 0;
constexpr int MOTION_WATCH_DOOR2 = 1;
constexpr int MOTION_WATCH_CCTV1 = 2;
constexpr int MOTION_WATCH_CCTV2 = 3;

constexpr uint32_t DOOR_CALL_GUARD_MS = 3000;
constexpr uint32_t DOOR_CALL_CONFIRM_MS = 10;
constexpr uint32_t ALARM_CONFIRM_MS = 20;
constexpr uint32_t POLL_MS = 10;
constexpr uint32_t PAUSE_MS = 1000;
constexpr uint32_t START_DELAY_MS = 2000;
constexpr uint32_t RESET_STEP_MS = 10;

// Bridges two conventions: switch functions take zero or nonzero, gpio_level_set takes 1 for low
// and 2 for high. A raw on value of 1 passed on directly would drive the line low.
int level_of(int on)
{
    return on ? GPIO_LEVEL_HIGH : GPIO_LEVEL_LOW;
}

// Writes a whole attribute, as one write(2) does on sysfs: 0, -1 open failed, -2 write failed.
int sysfs_write(const std::string &path, const std::string &text)
{
    int fd = board_open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    // A short write counts as a failure like an error does; the rest is not sent in a second
    // write, because sysfs would take that as a new value.
    return n == ssize_t(text.size()) ? 0 : -2;
}

std::string gpio_path(int n, const char *attr)
{
    return "/sys/class/gpio/gpio" + std::to_string(n) + "/" + attr;
}

int gpio_exists_or_export(int n);

// An attribute of a line that is exported first when missing; the two messages take the line
// (and, for the write failure, the text).
int gpio_exported_attr_set(int n, const char *attr, const char *text, const char *open_msg, const char *write_msg)
{
    // The attribute files of a line exist only once it is exported, so this comes before the
    // write.
    if (!gpio_exists_or_export(n)) {
        printf("export gpio%d faild \n", n);
        return 0;
    }
    // Turns the 0, -1, -2 of sysfs_write into the 1 or 0 of the public functions. Both messages
    // are used as printf formats: open_msg may take one %d, write_msg a %d followed by a %s.
    int r = sysfs_write(gpio_path(n, attr), text);
    if (r == -1)
        printf(open_msg, n);
    else if (r == -2)
        printf(write_msg, n, text);
    return r == 0 ? 1 : 0;
}

std::string pwm_path(int chip, int channel, const char *attr)
{
    return "/sys/class/pwm/pwmchip" + std::to_string(chip) + "/pwm" + std::to_string(channel) + "/" + attr;
}

// A PWM file: "open %s failed" / "write %s failed" with its path.
int pwm_file_write(const std::string &path, int value)
{
    int r = sysfs_write(path, std::to_string(value));
    if (r == -1) {
        printf("open %s failed \n", path.c_str());
        return 0;
    }
    if (r == -2) {
        printf("write %s failed \n", path.c_str());
        return 0;
    }
    return 1;
}

int pwm_attr_set(int chip, int channel, const char *attr, int value)
{
    return pwm_file_write(pwm_path(chip, channel, attr), value);
}

// One output line as the table gives it: direction out with the pull enabled, then the level.
void output_init(int n, int level)
{
    // Direction goes first: it exports the line, and a level can only be driven on an output. A
    // level of 0 is neither low nor high here; it skips the level write and leaves the line as the
    // direction change set it.
    gpio_direction_set(n, 1);
    gpio_pull_enable_set(n, 1);
    if (level)
        gpio_level_set(n, level);
}

void input_init(int n)
{
    gpio_direction_set(n, 0);
    gpio_pull_enable_set(n, 0);
}

// Volume lines: level 1..4 -> (first, second) = (H,H), (L,H), (H,L), (L,L).
void volume_lines_set(int first, int second, int level)
{
    // There is no range check: 0 would select the same pair as 1, and 5 the same as 3, so callers
    // limit the level to 1..4 first. Example: level 3 leaves the first line high and pulls the
    // second low.
    gpio_level_set(first, (level == 2 || level == 4) ? GPIO_LEVEL_LOW : GPIO_LEVEL_HIGH);
    gpio_level_set(second, (level >= 3) ? GPIO_LEVEL_LOW : GPIO_LEVEL_HIGH);
}

// Door power and the detection thread's memory of calls.
struct door_t {
    int call_gpio;
    int power_gpio;
    int event;
    int motion_watch;
    std::atomic<uint64_t> power_off_time{0};  // written by the GUI thread, read by the thread
    uint64_t last_call = 0;                   // 0: no call accepted yet
    // Follows each level change the poll reads, whether or not it was accepted as a call.
    int last_level = GPIO_LEVEL_LOW;
};

// Unlike a door's, last_level here moves only once a change has been confirmed by a second
// reading, and it stands still while the alarm is disarmed.
struct alarm_t {
    int gpio;
    int event;
    int last_level = GPIO_LEVEL_LOW;
};

struct board_io_ctx_t {
    door_t door[2] = {{GPIO_DOOR1_CALL, GPIO_DOOR1_POWER, GUI_EVENT_DOOR1_CALL, MOTION_WATCH_DOOR1},
                      {GPIO_DOOR2_CALL, GPIO_DOOR2_POWER, GUI_EVENT_DOOR2_CALL, MOTION_WATCH_DOOR2}};
    alarm_t alarm[2] = {{GPIO_ALARM1, GUI_EVENT_ALARM1}, {GPIO_ALARM2, GUI_EVENT_ALARM2}};
};

board_io_ctx_t g_io;

// Reads the settings on each call, so a changed motion channel takes effect at the next power
// request or not at all until one is made.
bool motion_watches(int channel)
{
    const user_data_t *u = user_data_get();
    return u->motion_enable != 0 && u->motion_channel == channel;
}

int door_power_set(door_t &d, int on, uint8_t power_mode)
{
    // A supply that motion detection depends on is not switched off: the request reports success
    // without touching the line or the stamp.
    if (motion_watches(d.motion_watch)) {
        if (!on)
            return 1;
    } else if (!on) {
        // Stamped before the line is written, so the guard time already runs when the detection
        // thread sees the call input react to the power change.
        d.power_off_time = time_ms_get();
    }
    // A nonzero power mode keeps the supply on even for an off request. Example: on = 0, door not
    // watched, power_mode = 1 stamps power_off_time, yet writes the line high.
    bool keep = (cur_layout_get() == &layout_close && motion_watches(d.motion_watch)) || power_mode != 0;
    return gpio_level_set(d.power_gpio, level_of(keep || on));
}

int cctv_power_set(int gpio, int watch, int on)
{
    if (!on && motion_watches(watch))
        return 1;
    return gpio_level_set(gpio, level_of(on));
}

// Elapsed time since a stamp, on the low 32 bits; a stamp of 0 means "never".
bool longer_ago_than(uint64_t now, uint64_t stamp, uint32_t ms)
{
    // The comparison is strict: with a 3000 ms guard, a stamp exactly 3000 ms old still refuses. A
    // stamp of 0 passes at once, which lets the first call through without waiting.
    return stamp == 0 || time_ms_low32_absdiff(now, stamp) > ms;
}

void input_level_read_initial(int n, int *last)
{
    // A failed read starts from low, so a line that is really high shows up as a change at the
    // first successful poll.
    int level = GPIO_LEVEL_LOW;
    if (!gpio_level_get(n, &level)) {
        printf("read gpio%d level failed ", n);
        level = GPIO_LEVEL_LOW;
    }
    *last = level;
}

// A door's call line; returns whether its level changed in this pass.
bool door_poll(door_t &d, uint64_t now)
{
    int level;
    // A failed read is treated as no change, and last_level stays valid for the next pass.
    if (!gpio_level_get(d.call_gpio, &level) || level == d.last_level)
        return false;
    // Recorded before the confirmation, so each edge is handled once. A press refused below is not
    // tried again while the button is held; the line has to fall and rise again.
    d.last_level = level;
    board_sleep_ms(DOOR_CALL_CONFIRM_MS);
    int again;
    // A call needs a rising edge, a second high reading after 10 ms, and more than 3000 ms since
    // both the last accepted call and the last power-off. A falling edge only updates last_level.
    if (level == GPIO_LEVEL_HIGH && gpio_level_get(d.call_gpio, &again) && again == GPIO_LEVEL_HIGH &&
        longer_ago_than(now, d.last_call, DOOR_CALL_GUARD_MS) &&
        longer_ago_than(now, d.power_off_time, DOOR_CALL_GUARD_MS)) {
        // The call time is kept even when a nonzero unit_id means that no event is sent, so the
        // guard runs the same way on those units.
        d.last_call = now;
        if (user_data_get()->unit_id == 0)
            gui_event_send(d.event, 0, 0);
    }
    return true;
}

void alarm_poll(alarm_t &a, const uint8_t &armed)
{
    // While disarmed the input is not read at all. If the line went high in that time, the first
    // passes after arming see it differ from last_level and raise the event then.
    if (!armed)
        return;
    int level;
    if (!gpio_level_get(a.gpio, &level) || level == a.last_level)
        return;
    board_sleep_ms(ALARM_CONFIRM_MS);
    int again;
    // Compares with the last confirmed level, so a pulse that is gone after 20 ms leaves no trace,
    // and a change is accepted only if it lasts.
    if (!gpio_level_get(a.gpio, &again) || again == a.last_level)
        return;
    a.last_level = again;
    // armed is a reference, so this reads the setting again after the sleep; an alarm disarmed in
    // those 20 ms sends no event. A return to low is recorded silently.
    if (again == GPIO_LEVEL_HIGH && armed && user_data_get()->unit_id == 0)
        gui_event_send(a.event, 0, 0);
}

// Low is the resting level, as alarm_poll reports the change to high. A line that cannot be read
// counts as not ready.
int alarm_ready(int gpio)
{
    int level;
    return gpio_level_get(gpio, &level) && level == GPIO_LEVEL_LOW;
}

int gpio_exists_or_export(int n)
{
    // Exports only when the line's directory is missing, since the kernel refuses to export a line
    // twice.
    return gpio_exists(n) || gpio_export(n);
}

}  // namespace

// ---- sysfs access ------------------------------------------------------------------------------

int gpio_exists(int n)
{
    return board_exists("/sys/class/gpio/gpio" + std::to_string(n)) ? 1 : 0;
}

int gpio_export(int n)
{
    int r = sysfs_write("/sys/class/gpio/export", std::to_string(n));
    if (r == -1) {
        printf("export gpio%d failed \n", n);
        return 0;
    }
    if (r == -2) {
        printf("write export gpio%d failed \n", n);
        return 0;
    }
    return 1;
}

int gpio_direction_set(int n, int out)
{
    const char *dir = out ? "out" : "in";
    return gpio_exported_attr_set(n, "direction", dir, "gpio%d direction setting failed \n", "diection write gpio%d %s faild \n");
}

int gpio_pull_enable_set(int n, int on)
{
    const char *text = on ? "1" : "0";
    return gpio_exported_attr_set(n, "pull_enable", text, "gpio%d pull_enable setting failed \n",
                                  "gpio pull write gpio%d %s faild \n");
}

int gpio_level_set(int n, int level)
{
    // Anything but GPIO_LEVEL_LOW is written as high, 0 included, so on/off values have to pass
    // through level_of first.
    int bit = level == GPIO_LEVEL_LOW ? 0 : 1;
    int r = sysfs_write(gpio_path(n, "value"), bit ? "1" : "0");
    if (r == -1) {
        printf("gpio%d set value open failed \n", n);
        return 0;
    }
    if (r == -2) {
        printf("\033[31m gpio%d write %d failed \033[0m\n", n, bit);
        return 0;
    }
    return 1;
}

int gpio_level_get(int n, int *level)
{
    // Opened anew for each reading, which makes the kernel supply the current level. On failure
    // *level is left untouched; callers either check the result or preset a default.
    FILE *f = board_fopen(gpio_path(n, "value"), "r");
    if (!f) {
        printf("gpio%d  open failed \n", n);
        return 0;
    }
    char c;
    size_t got = fread(&c, 1, 1, f);
    fclose(f);
    if (got != 1) {
        printf("gpio%d read failed \n", n);
        return 0;
    }
    if (level)
        *level = c == '0' ? GPIO_LEVEL_LOW : GPIO_LEVEL_HIGH;
    return 1;
}

int gpio_attr_write(int n, const char *attr, const char *text)
{
    std::string path = gpio_path(n, attr);
    // A missing attribute is no error, as not every line offers each one; edge, for example,
    // exists only where the line can raise interrupts. Mind the result: 0 is success here, not
    // failure.
    if (!board_exists(path))
        return 0;
    return sysfs_write(path, text) == 0 ? 0 : -1;
}

int gpio_edge_set(int n, int kind)
{
    const char *edge = kind == 1 ? "rising" : kind == 2 ? "falling" : kind == 3 ? "both" : "none";
    return gpio_attr_write(n, "edge", edge);
}

int pwm_export(int chip, int channel)
{
    std::string chipdir = "/sys/class/pwm/pwmchip" + std::to_string(chip);
    if (!board_exists(chipdir)) {
        printf("No device was found ");
        return 0;
    }
    // An already exported channel is a success; writing it to export again would fail.
    if (board_exists(chipdir + "/pwm" + std::to_string(channel)))
        return 1;
    // The export file belongs to the chip and not to a channel, so pwm_attr_set cannot build its
    // path.
    return pwm_file_write(chipdir + "/export", channel);
}

int pwm_enable_set(int chip, int channel, int value)
{
    return pwm_attr_set(chip, channel, "enable", value);
}

int pwm_period_set(int chip, int channel, int value)
{
    return pwm_attr_set(chip, channel, "period", value);
}

int pwm_duty_cycle_set(int chip, int channel, int value)
{
    return pwm_attr_set(chip, channel, "duty_cycle", value);
}

// ---- board functions ---------------------------------------------------------------------------

void gpio_lines_init(void)
{
    output_init(GPIO_GATE_RELAY, GPIO_LEVEL_LOW);
    output_init(GPIO_SPARE38, GPIO_LEVEL_LOW);
    output_init(GPIO_SPARE89, GPIO_LEVEL_LOW);
    output_init(GPIO_TALK_LED, GPIO_LEVEL_HIGH);
    output_init(GPIO_RING_AMP, 0);
    ring_amp_enable(0);
    for (int n : {GPIO_RING_VOL_A, GPIO_RING_VOL_B, GPIO_TALK_VOL_A, GPIO_TALK_VOL_B})
        output_init(n, 0);
    talk_output_gpio_ctrl_volume(0);
    pwm_export(BACKLIGHT_CHIP, BACKLIGHT_CHANNEL);
    for (int n : {GPIO_DOOR1_CALL, GPIO_DOOR2_CALL, GPIO_ALARM1, GPIO_ALARM2})
        input_init(n);
    for (int n : {GPIO_DOOR1_POWER, GPIO_DOOR2_POWER, GPIO_CCTV1_POWER, GPIO_CCTV2_POWER})
        output_init(n, 0);
    // These go through the power functions rather than a plain level, so power modes and motion
    // settings already apply at start. The off requests also stamp power_off_time for a door that
    // is not watched, so calls stay refused for 3000 ms from here, about a second beyond the
    // detection task's own 2000 ms delay.
    door1_power_set(0);
    door2_power_set(0);
    cctv1_power_set(1);
    cctv2_power_set(1);
    output_init(GPIO_TP9950_RESET, 0);
    output_init(GPIO_TONE_TO_DOOR, GPIO_LEVEL_HIGH);
    output_init(GPIO_DOOR1_AUDIO, GPIO_LEVEL_LOW);
    output_init(GPIO_DOOR2_AUDIO, GPIO_LEVEL_LOW);
    output_init(GPIO_TALK_AMP, GPIO_LEVEL_LOW);
    output_init(GPIO_TALK_PATH, GPIO_LEVEL_HIGH);
    output_init(GPIO_AUDIO_SOURCE, GPIO_LEVEL_LOW);
    output_init(GPIO_DOOR1_LOCK, GPIO_LEVEL_LOW);
    output_init(GPIO_DOOR2_LOCK, GPIO_LEVEL_LOW);
    for (int n : {GPIO_SPK_TO_DOOR, GPIO_DOOR_AUDIO, GPIO_APP_TALK82, GPIO_APP_TALK81})
        output_init(n, GPIO_LEVEL_LOW);
    output_init(GPIO_RECORD_AUDIO, 0);
    // Off means high on this inverted line, so the switch function has to write it; the set-up
    // call above gives no level.
    record_audio_switch_set(0);
    // Level 3 turns the ring amplifier, switched off earlier, back on and leaves volume line A
    // high and B low.
    ring_output_gpio_ctrl_volume(3);
}

int gpio_init(void)
{
    gpio_lines_init();
    pthread_t tid;
    // The lines are configured before the thread can read them. The result tells only whether the
    // thread started; line failures are just printed. The thread id is not kept, so nothing can
    // join it.
    return pthread_create(&tid, app_thread_attr_get(), gpio_det_task, nullptr) == 0 ? 1 : 0;
}

int backlight_enable(int on)
{
    return pwm_enable_set(BACKLIGHT_CHIP, BACKLIGHT_CHANNEL, on ? 1 : 0);
}

int backlight_level_set(int level)
{
    // The period goes first because the kernel rejects a duty cycle longer than the period, and
    // level 100 needs all of it. Example: level 50 gives 50 * 60536 / 100 + 5000 = 35268. Levels
    // above 100 would exceed the period. Only the duty cycle's result is returned.
    pwm_period_set(BACKLIGHT_CHIP, BACKLIGHT_CHANNEL, BACKLIGHT_PERIOD);
    return pwm_duty_cycle_set(BACKLIGHT_CHIP, BACKLIGHT_CHANNEL, level * BACKLIGHT_SPAN / 100 + BACKLIGHT_FLOOR);
}

int ring_output_gpio_ctrl_volume(int level)
{
    // Level 0 mutes through the amplifier and leaves the volume lines alone; a level outside 0..4
    // changes nothing and returns 0.
    if (level == 0) {
        printf("close volume");
        ring_amp_enable(0);
        return 1;
    }
    if (level < 1 || level > 4) {
        printf("ring output volume setting failed %d", level);
        return 0;
    }
    ring_amp_enable(1);
    volume_lines_set(GPIO_RING_VOL_A, GPIO_RING_VOL_B, level);
    return 1;
}

int talk_output_gpio_ctrl_volume(int level)
{
    if (level < 0 || level > 4) {
        printf("talk output volume setting failed %d", level);
        return 0;
    }
    printf("volume level %d", level);
    if (level == 0) {
        talk_amp_enable(0);
        return 1;
    }
    talk_amp_enable(1);
    volume_lines_set(GPIO_TALK_VOL_A, GPIO_TALK_VOL_B, level);
    return 1;
}

int ring_amp_enable(int on)
{
    return gpio_level_set(GPIO_RING_AMP, level_of(on));
}

int talk_amp_enable(int on)
{
    return gpio_level_set(GPIO_TALK_AMP, level_of(on));
}

// Takes a level (1 or 2), unlike the neighbouring switch functions, which take on or off.
int gpio11_output_set(int level)
{
    return gpio_level_set(GPIO_TALK_LED, level);
}

int gate_relay_set(int on)
{
    return gpio_level_set(GPIO_GATE_RELAY, level_of(on));
}

int door1_audio_switch_set(int on)
{
    return gpio_level_set(GPIO_DOOR1_AUDIO, level_of(on));
}

int door2_audio_switch_set(int on)
{
    return gpio_level_set(GPIO_DOOR2_AUDIO, level_of(on));
}

int audio_switch78_set(int on)
{
    return gpio_level_set(GPIO_SPK_TO_DOOR, level_of(on));
}

int audio_switch77_set(int on)
{
    return gpio_level_set(GPIO_DOOR_AUDIO, level_of(on));
}

// Reads the line back from sysfs instead of remembering the last request; a failed read reports
// off.
int audio_switch77_get(void)
{
    int level;
    return gpio_level_get(GPIO_DOOR_AUDIO, &level) && level == GPIO_LEVEL_HIGH;
}

int app_talk_switch81_set(int on)
{
    return gpio_level_set(GPIO_APP_TALK81, level_of(on));
}

int app_talk_switch82_set(int on)
{
    return gpio_level_set(GPIO_APP_TALK82, level_of(on));
}

int record_audio_switch_set(int on)
{
    // Negated because the line is active low: on = 1 writes GPIO_LEVEL_LOW.
    return gpio_level_set(GPIO_RECORD_AUDIO, level_of(!on));
}

int door_lock_relay_set(int door, int on)
{
    // Doors count from 1 here, while the tone and connect presets count from 0. Another number
    // returns 0 and moves no relay.
    if (door == 1)
        return gpio_level_set(GPIO_DOOR1_LOCK, level_of(on));
    if (door == 2)
        return gpio_level_set(GPIO_DOOR2_LOCK, level_of(on));
    return 0;
}

int door_lock_relay_release_all(void)
{
    door_lock_relay_set(1, 0);
    door_lock_relay_set(2, 0);
    // A unit with a nonzero unit_id also passes the release on over the bus, besides dropping its
    // own relays. The result is 1 whatever the single steps returned.
    if (user_data_get()->unit_id != 0)
        intercom_cmd_send(BUS_MASTER_ADDR, BUS_CMD_CLOSE_THE_DOOR);
    return 1;
}

int door1_power_set(int on)
{
    return door_power_set(g_io.door[0], on, user_data_get()->door1_power_mode);
}

int door2_power_set(int on)
{
    return door_power_set(g_io.door[1], on, user_data_get()->door2_power_mode);
}

int cctv1_power_set(int on)
{
    return cctv_power_set(GPIO_CCTV1_POWER, MOTION_WATCH_CCTV1, on);
}

int cctv2_power_set(int on)
{
    return cctv_power_set(GPIO_CCTV2_POWER, MOTION_WATCH_CCTV2, on);
}

int tp9950_reset_pulse(void)
{
    // Going high first makes the following low a real edge even if the decoder was being held in
    // reset. The line ends released, and the caller is blocked for about 30 ms.
    gpio_level_set(GPIO_TP9950_RESET, GPIO_LEVEL_HIGH);
    board_sleep_ms(RESET_STEP_MS);
    gpio_level_set(GPIO_TP9950_RESET, GPIO_LEVEL_LOW);
    board_sleep_ms(RESET_STEP_MS);
    gpio_level_set(GPIO_TP9950_RESET, GPIO_LEVEL_HIGH);
    board_sleep_ms(RESET_STEP_MS);
    return 1;
}

int tp9950_reset_hold(void)
{
    return gpio_level_set(GPIO_TP9950_RESET, GPIO_LEVEL_LOW);
}

int tp9950_reset_release(void)
{
    return gpio_level_set(GPIO_TP9950_RESET, GPIO_LEVEL_HIGH);
}

int tp9950_reset_released(void)
{
    // The preset survives a failed read, so an unreadable line is reported as released.
    int level = GPIO_LEVEL_HIGH;
    gpio_level_get(GPIO_TP9950_RESET, &level);
    return level == GPIO_LEVEL_LOW ? 0 : 1;
}

int alarm_sensor1_ready(void)
{
    return alarm_ready(GPIO_ALARM1);
}

int alarm_sensor2_ready(void)
{
    return alarm_ready(GPIO_ALARM2);
}

// ---- audio presets -----------------------------------------------------------------------------

int audio_route_talk_set(int mode)
{
    const user_data_t *u = user_data_get();
    if (mode == AUDIO_ROUTE_DOOR1 || mode == AUDIO_ROUTE_DOOR2) {
        // Both door switches are written in this branch, each from its own comparison, so exactly
        // the chosen door is connected and the other is cut off.
        door1_audio_switch_set(mode == AUDIO_ROUTE_DOOR1);
        audio_switch77_set(1);
        audio_switch78_set(1);
        talk_amp_enable(1);
        gpio_level_set(GPIO_TALK_PATH, GPIO_LEVEL_LOW);
        ring_amp_enable(1);
        // Has to follow talk_amp_enable(1): a stored volume of 0 switches the amplifier off again,
        // which the opposite order would undo. Example: volume 2 keeps it on with line A low and B
        // high.
        talk_output_gpio_ctrl_volume(u->talk_volume);
        door2_audio_switch_set(mode == AUDIO_ROUTE_DOOR2);
        gpio_level_set(GPIO_AUDIO_SOURCE, GPIO_LEVEL_LOW);
        gpio11_output_set(GPIO_LEVEL_LOW);
    } else if (mode == AUDIO_ROUTE_INTERCOM) {
        audio_switch77_set(1);
        audio_switch78_set(1);
        talk_amp_enable(1);
        gpio_level_set(GPIO_TALK_PATH, GPIO_LEVEL_LOW);
        ring_amp_enable(1);
        talk_output_gpio_ctrl_volume(u->intercom_talk_volume);
        // An intercom talk uses no door, so both door switches open and the audio source line goes
        // high instead of low.
        door1_audio_switch_set(0);
        door2_audio_switch_set(0);
        gpio_level_set(GPIO_AUDIO_SOURCE, GPIO_LEVEL_HIGH);
        gpio11_output_set(GPIO_LEVEL_LOW);
    } else {
        // Any other mode lands here, not only AUDIO_ROUTE_IDLE. Both amplifiers are off before the
        // audio switches open.
        talk_output_gpio_ctrl_volume(0);
        ring_amp_enable(0);
        gpio_level_set(GPIO_TALK_PATH, GPIO_LEVEL_HIGH);
        talk_amp_enable(0);
        audio_switch78_set(0);
        door1_audio_switch_set(0);
        door2_audio_switch_set(0);
        audio_switch77_set(0);
        gpio_level_set(GPIO_AUDIO_SOURCE, GPIO_LEVEL_HIGH);
        gpio11_output_set(GPIO_LEVEL_HIGH);
    }
    return 1;
}

int audio_route_tone_to_door(int door, int on)
{
    ring_amp_enable(on);
    // This line is active low: the tone is routed while it is low.
    gpio_level_set(GPIO_TONE_TO_DOOR, on ? GPIO_LEVEL_LOW : GPIO_LEVEL_HIGH);
    audio_switch78_set(on);
    // Doors are 0 and 1, and 3 disconnects both. Another value, such as 2, leaves the door
    // switches as they are. For a door, switch 77 is closed even when on is 0, so ending a tone
    // with door 0 or 1 keeps that door's path connected; pass 3 to open it.
    if (door == 0 || door == 1) {
        door1_audio_switch_set(door == 0);
        door2_audio_switch_set(door == 1);
        audio_switch77_set(1);
    } else if (door == 3) {
        door1_audio_switch_set(0);
        door2_audio_switch_set(0);
        audio_switch77_set(0);
    }
    return 1;
}

int audio_route_app_view_set(void)
{
    ring_amp_enable(0);
    gpio_level_set(GPIO_TALK_PATH, GPIO_LEVEL_LOW);
    gpio_level_set(GPIO_TONE_TO_DOOR, GPIO_LEVEL_HIGH);
    int level = user_data_get()->talk_volume;
    // Sets the volume lines directly, because talk_output_gpio_ctrl_volume would turn the talk
    // amplifier on, which has to stay off here. A volume outside 1..4 keeps the previous lines.
    if (level >= 1 && level <= 4)
        volume_lines_set(GPIO_TALK_VOL_A, GPIO_TALK_VOL_B, level);
    talk_amp_enable(0);
    return 1;
}

int record_audio_route_set(int on)
{
    record_audio_switch_set(on);
    // Switching off only opens the recording line; the door and path switches stay closed, since a
    // talk may be using them. Switching on adds the monitored door without disconnecting the other
    // one.
    if (on) {
        int input = monitor_channel_get();
        if (input == MONITOR_CHANNEL_DOOR1)
            door1_audio_switch_set(1);
        else if (input == MONITOR_CHANNEL_DOOR2)
            door2_audio_switch_set(1);
        audio_switch77_set(1);
        audio_switch78_set(1);
    }
    return 1;
}

int door_audio_connect(int door)
{
    // Only closes switches: a door connected earlier stays connected, and a number other than 0 or
    // 1 closes switch 77 alone.
    audio_switch77_set(1);
    if (door == 0)
        door1_audio_switch_set(1);
    else if (door == 1)
        door2_audio_switch_set(1);
    return 1;
}

// ---- GPIO detection ----------------------------------------------------------------------------

void gpio_det_levels_init(void)
{
    // Starting from the real levels keeps an input that is already high from being taken for a new
    // call or alarm. power_off_time is deliberately not cleared here, so the guard started by the
    // line set-up goes on.
    for (door_t &d : g_io.door) {
        input_level_read_initial(d.call_gpio, &d.last_level);
        d.last_call = 0;
    }
    for (alarm_t &a : g_io.alarm)
        input_level_read_initial(a.gpio, &a.last_level);
}

void gpio_det_pause_request(void)
{
    gpio_det_pause = 1;
}

void gpio_det_poll(void)
{
    // exchange reads and clears the flag in one step, so a request made during the pause is kept
    // for the next pass. Several requests before a pass give a single pause.
    if (gpio_det_pause.exchange(0))
        board_sleep_ms(PAUSE_MS);
    uint64_t now = time_ms_get();
    // Door 2 is polled only when door 1 did not change. Nothing is lost: its last_level is
    // untouched, so a change that lasts is found in the next pass. If both buttons go down
    // together, door 1 is reported first.
    if (!door_poll(g_io.door[0], now))
        door_poll(g_io.door[1], now);
    const user_data_t *u = user_data_get();
    alarm_poll(g_io.alarm[0], u->alarm1_armed);
    alarm_poll(g_io.alarm[1], u->alarm2_armed);
    board_sleep_ms(POLL_MS);
}

void *gpio_det_task(void *arg)
{
    dev_thread_name("gpio_det");
    gpio_det_levels_init();
    // Inputs are not watched during this delay, but a level that changed and still holds
    // afterwards differs from the stored one and is handled in the first passes.
    board_sleep_ms(START_DELAY_MS);
    printf("***** gpio detection task create sccess ! *****");
    for (;;)
        gpio_det_poll();
    return nullptr;
}
