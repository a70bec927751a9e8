// Hardware keys over the SAR-ADC's IIO channel.
#include "saradc_key.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/board_gpio.h"
#include "clock_service.h"
#include "dev_common.h"
#include "gui/gui_event.h"
#include "ringplay.h"
#include "time_stamp.h"

namespace {

// Turns raw readings of one ADC channel into key events. The thread loops over the poll pass,
// which reads the channel as text from sysfs, applies the repeat guard and looks the value up in a
// table of voltage windows. A match posts its GUI event and then requests the key tone. The two
// time stamps in g_key carry the guard from one pass to the next.
constexpr int KEY_CHANNEL = 0;
constexpr int KEY_IDLE = 2999;
constexpr uint32_t KEY_GUARD_MS = 500;
constexpr uint32_t KEY_POLL_MS = 20;
constexpr int KEY_TEXT_MAX = 64;
constexpr int KEY5_LOW = 302;
constexpr int KEY5_HIGH = 899;

struct key_window_t {
    int low, high;
    int key;    // printed as KEY_n
    int event;  // GUI event
};

// Bounds are inclusive and the windows must not overlap, since the first match wins. Values
// between them, such as 1550, match no key.
const key_window_t key_windows[] = {
    {0, 299, 2, GUI_EVENT_KEY2},
    {902, 1549, 1, GUI_EVENT_KEY1},
    {1552, 2129, 3, GUI_EVENT_KEY3},
    {2132, 2599, 4, GUI_EVENT_KEY4},
};

// Touched by the key thread only.
struct key_ctx_t {
    uint64_t last_key = 0;
    // Also stamped by non-idle readings taken while the guard holds, which is how the guard runs
    // out under a held key.
    uint64_t last_idle = 0;
};

key_ctx_t g_key;

std::string channel_path(int ch)
{
    return "/sys/bus/iio/devices/iio:device0/in_voltage" + std::to_string(ch) + "_raw";
}

void errno_report(int ch, int err)
{
    if (err == ENOENT || err == ENODEV)
        printf("CHANNEL_%d: no such channel", ch);
    else if (err == EACCES || err == EPERM)
        printf("CHANNEL_%d: no permission", ch);
    else
        printf("CHANNEL_%d fail to get value", ch);
}

// The channel's raw value; false (with its message) when it cannot be read.
bool channel_read(int ch, int *value)
{
    std::string path = channel_path(ch);
    if (!board_exists(path)) {
        printf("CHANNEL_%d: no such channel", ch);
        return false;
    }
    int fd = board_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("open %s: %s", path.c_str(), strerror(errno));
        printf("CHANNEL_%d: no permission", ch);
        return false;
    }
    char text[KEY_TEXT_MAX + 1];
    ssize_t n = ::read(fd, text, KEY_TEXT_MAX);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (n <= 0) {
        printf("read %s: %s", path.c_str(), n < 0 ? strerror(err) : "empty");
        // An empty read sets no errno, so EIO stands in and selects the general message.
        errno_report(ch, n < 0 ? err : EIO);
        return false;
    }
    text[n] = '\0';
    *value = int(strtol(text, nullptr, 10));
    return true;
}

}  // namespace

void saradc_voltage_det_poll(void)
{
    int value;
    if (!channel_read(KEY_CHANNEL, &value))
        return;
    uint64_t now = time_ms_get();
    // With a key taken at 10000 and held, passes move last_idle on to 10520; the next pass sees a
    // difference of 520 and takes the key again.
    if (value == KEY_IDLE || time_ms_low32_absdiff(g_key.last_key, g_key.last_idle) <= KEY_GUARD_MS) {
        if (value >= KEY5_LOW && value <= KEY5_HIGH)
            printf("KEY_5");
        else
            g_key.last_idle = now;
        return;
    }
    for (const key_window_t &w : key_windows) {
        if (value < w.low || value > w.high)
            continue;
        printf("KEY_%d", w.key);
        g_key.last_key = now;
        gui_event_send(w.event, 0, 0);
        ringplay_keytone(nullptr, nullptr);
        return;
    }
    printf("err voltage is unknow:%d", value);
}

void saradc_voltage_det_reset(void)
{
    // Equal stamps give a difference of 0, so the next successful pass falls under the guard and
    // posts no key.
    g_key = key_ctx_t{};
}

void *saradc_voltage_det_thread(void *arg)
{
    dev_thread_name("saradc_det");
    printf("***** saradc voltage det thread create success ! *****");
    for (;;) {
        saradc_voltage_det_poll();
        board_sleep_ms(KEY_POLL_MS);
    }
    return nullptr;
}

int saradc_voltage_det_init(void)
{
    board_cmd_line("insmod /usr/modules/ak_saradc.ko");
    pthread_t tid;
    // Turns pthread_create's 0 for success into 1, and a failure into 0.
    return pthread_create(&tid, app_thread_attr_get(), saradc_voltage_det_thread, nullptr) == 0 ? 1 : 0;
}
