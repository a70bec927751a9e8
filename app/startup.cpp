// Start-up and supervision (see startup.h).
#include "startup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ak/ak_platform.h"
#include "board/board.h"
#include "dev_common.h"
#include "display.h"
#include "evdev.h"
#include "file_writer.h"
#include "gui_event.h"
#include "layout.h"
#include "layout_logo.h"
#include "lvgl.h"
#include "media_codec.h"
#include "ringplay.h"
#include "user_data.h"
#include "video_record.h"
#include "watchdog.h"

char release_date[RELEASE_DATE_SIZE];

namespace {

constexpr const char *MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char *MONTH_NUMBERS[12] = {"01", "02", "03", "04", "05", "06",
                                           "07", "08", "09", "10", "11", "12"};
// Field places in "Mmm dd yyyy".
constexpr size_t DATE_DAY_AT = 4;
constexpr size_t DATE_YEAR_AT = 7;

constexpr size_t PS_LINE_MAX = 128;

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// How long the end waits for the recorder to finish its clip, and for the last frame.
constexpr uint64_t STOP_CLIP_WAIT_MS = 3000;
constexpr uint64_t STOP_REFRESH_WAIT_MS = 1000;

// Set by the window's thread when the window is closed.
std::atomic<bool> stop_asked{false};

sigset_t stop_signal_set(void)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// A stop asked for by the window or by a signal waiting for the process (blocked in every
// thread, so it stays pending until taken here).
bool stop_due(void)
{
    if (stop_asked.load())
        return true;
    sigset_t set = stop_signal_set();
    const timespec now{0, 0};
    int sig = sigtimedwait(&set, nullptr, &now);
    if (sig <= 0)
        return false;
    printf("monitor: %s, stopping\n", strsignal(sig));
    return true;
}

// Waits on the real clock until done() or limit_ms passed, feeding the GUI watchdog meanwhile.
template <typename F>
bool stop_wait(F done, uint64_t limit_ms)
{
    uint64_t end = board_mono_ms() + limit_ms;
    while (!done() && board_mono_ms() < end) {
        watch_dog_feed();
        board_sleep_ms(5);
    }
    return done();
}
constexpr const char *PS_COUNT_LINE = "ps aux | grep daemon_client | grep -v grep | wc -l";

// Copies up to n characters of in from position at (fewer when in ends first).
void field_copy(char *dst, const char *in, size_t in_len, size_t at, size_t n)
{
    size_t i = 0;
    for (; i < n && at + i < in_len; i++)
        dst[i] = in[at + i];
    dst[i] = '\0';
}

void banner_print(void)
{
    printf("********************************\n");
    printf("***** project: QXT-918BWLN *****\n");
    printf("***** date:    %s *****\n", release_date);
    printf("********************************\n");
}

void kernel_modules_load(const char *const *lines, size_t n)
{
    for (size_t i = 0; i < n; i++)
        board_cmd_line(lines[i]);
}

} // namespace

void date_to_ddmmyyyy(const char *in, char *out)
{
    char month[4], day[3], year[5];
    size_t len = in ? strnlen(in, RELEASE_DATE_SIZE) : 0;
    field_copy(month, in, len, 0, 3);
    field_copy(day, in, len, DATE_DAY_AT, 2);
    field_copy(year, in, len, DATE_YEAR_AT, 4);
    const char *mm = month;
    for (int i = 0; i < 12; i++) {
        if (strcmp(month, MONTH_NAMES[i]) == 0) {
            mm = MONTH_NUMBERS[i];
            break;
        }
    }
    if (day[0] == ' ')
        day[0] = '0';
    printf("------------------------------------date:%s.%s.%s", day, mm, year);
    snprintf(out, RELEASE_DATE_SIZE, "%s.%s.%s", day, mm, year);
}

void _release_date_update(void)
{
    memset(release_date, 0, sizeof(release_date));
    date_to_ddmmyyyy(__DATE__, release_date);
    printf("------------------------------------formatted_date:%s", release_date);
    printf("------------------------------------RELEASE_DATE:%s", release_date);
}

void daemon_client_check(void)
{
    board_cmd_result_t r = board_cmd_line(PS_COUNT_LINE);
    std::string line = r.out.substr(0, std::min(r.out.find('\n'), PS_LINE_MAX - 1));
    if (r.out.empty()) {
        errno = EIO;
        perror("fgets");
        return;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    int count = atoi(line.c_str());
    if (count == 1) {
        printf("daemon_client processes are running.");
        return;
    }
    printf("start runing daemon_client processes.");
    if (count >= 2)
        board_cmd_line("killall daemon_client");
    board_cmd_line("./app/app/daemon_client &");
}

void *tick_watchdog_task(void *)
{
    // Elapsed time comes from the monotonic clock: the wall clock is moved by the drift
    // correction and the clock synchronisation, and a step back must not throw the GUI clock
    // forward by the whole unsigned range.
    // The clock is read again after the increment, so the time spent inside it is not counted.
    uint64_t t0 = board_mono_us();
    for (;;) {
        uint64_t t1 = board_mono_us();
        lv_tick_inc(uint32_t(t1 / 1000 - t0 / 1000));
        t0 = board_mono_us();
        board_sleep_ms(1);
        if (watch_dog_count_inc() >= WATCH_DOG_TIMEOUT_PASSES) {
            printf("Watch dog timeout\n");
            // Ends at once, without exit handlers: they would destroy the board's and the
            // modules' state while their threads still run on it. The log is flushed first,
            // and what the unit holds on the host (its message queues, its attribute trees in
            // memory) goes with it, as at every other end of the process.
            fflush(nullptr);
            board_release();
            _exit(WATCH_DOG_EXIT_STATUS);
        }
    }
    return nullptr;
}

void monitor_start_up(void)
{
    _release_date_update();
    banner_print();

    static constexpr const char *EARLY_MODULES[] = {"insmod /usr/modules/ak_pwm_char.ko",
                                                    "insmod /usr/modules/ak_fb.ko"};
    kernel_modules_load(EARLY_MODULES, 2);
    daemon_client_check();
    user_data_init();
    static constexpr const char *GUI_MODULES[] = {"insmod /usr/modules/ak_gui.ko",
                                                  "modprobe goodix.ko config_file=/usr/sbin/goodix.cfg",
                                                  "insmod /usr/modules/hi3881.ko"};
    kernel_modules_load(GUI_MODULES, 3);

    ak_sdk_param_t param{};
    ak_sdk_init(&param);
    ak_tde_open();

    lv_init();
    lv_display_init();
    evdev_init();
    gui_event_init();

    layout_switch(&layout_logo);

    pthread_t tid;
    pthread_create(&tid, app_thread_attr_get(), tick_watchdog_task, nullptr);
}

void monitor_stop_signals_take(void)
{
    sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void monitor_stop_request(void)
{
    stop_asked = true;
}

void monitor_gui_loop(void)
{
    while (!stop_due()) {
        lv_task_handler();
        board_sleep_ms(1);
    }
}

void monitor_shut_down(void)
{
    // The clip being recorded is closed and kept, as a stop by hand keeps it.
    if (video_record_active())
        record_video_stop();
    if (!stop_wait([] { return !video_record_writing(); }, STOP_CLIP_WAIT_MS))
        printf("monitor: the clip being recorded was not finished\n");
    ringplay_stop();
    file_writer_sync();  // what was saved last reaches the medium before the end
    refresh_screen_stop();
    stop_wait(refresh_screen_stopped, STOP_REFRESH_WAIT_MS);
    board_release();  // the unit is off: its message queues and attribute trees go with it
    printf("monitor: stopped\n");
    fflush(stdout);
    fflush(stderr);
    // The cloud client's and the devices' threads run to the end of the process: exit() would
    // run the destructors of module state they still use; the process ends here at once.
    _exit(0);
}
