// TP9950 video decoder driver and its thread.
#include "tp9950.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "board_io.h"
#include "dev_common.h"
#include "user_data.h"
#include "video_input.h"

namespace {

constexpr uint8_t REG_STATUS = 0x01;  // bit 7: video lost
constexpr uint8_t REG_STD = 0x03;     // bits 0..2: detected standard
constexpr uint8_t REG_SD_STD = 0x04;  // 0x94 PAL, 0x93 NTSC after the SD probe
constexpr uint8_t REG_BRIGHTNESS = 0x10;
constexpr uint8_t REG_CONTRAST = 0x11;
constexpr uint8_t REG_COLOR = 0x12;
constexpr uint8_t REG_SD_PROBE = 0x2F;
constexpr uint8_t REG_VIN1 = 0x41;
constexpr uint8_t SD_PROBE = 0x09;
constexpr uint8_t SD_PAL = 0x94;
constexpr uint8_t SD_NTSC = 0x93;
constexpr uint8_t VIN1_ON = 0x00;
constexpr uint8_t VIN1_OFF = 0x04;

// One attempt counter bounds tp9950_format_detect: without a signal it starts at 1 and leaves the
// loop at 32, which is 32 passes of DETECT_WAIT_MS, or at least 320 ms.
constexpr int DETECT_TRIES_MAX = 31;
constexpr uint32_t DETECT_WAIT_MS = 10;
constexpr uint32_t SD_PROBE_SHORT_MS = 1;
constexpr uint32_t SD_PROBE_LONG_MS = 100;
constexpr uint32_t NO_SIGNAL_WAIT_MS = 500;
constexpr uint32_t IDLE_WAIT_MS = 10;
constexpr uint32_t MONITOR_WAIT_MS = 100;
constexpr uint32_t DOOR_SETTLE_WAIT_MS = 1;
constexpr int DOOR_SETTLE_TRIES = 5;
constexpr int AGREEMENT_TO_LOCK = 2;  // locked once the count passes this
// The counter is raised before it is compared, so a format is applied in the sixth cycle that asks
// for it.
constexpr int APPLY_AFTER_CYCLES = 5;
constexpr int CHOICE_OFF = 7;
constexpr int PROC_RECORD_BYTES = 12;

const i2c_reg_item_t init_regs[] = {{0x40, 0x00}, {0x4C, 0x40}, {0x4E, 0x00}, {0x35, 0x25},
                                    {0xF5, 0x10}, {0xFD, 0x80}, {0x38, 0x40}, {0x3D, 0x60}};

// Goes to the output page and back, so it has to be written in one locked pass. It ends in the
// decoder page, which the bit clears and status reads that follow rely on.
const i2c_reg_item_t restart_regs[] = {{0x40, 0x08}, {0x23, 0x02}, {0x40, 0x00}, {0x07, 0xC0}, {0x0B, 0xC0}};

// User choice 1..6 -> format.
constexpr int choice_format[] = {TP9950_FMT_UNKNOWN, TP9950_FMT_PAL,     TP9950_FMT_NTSC,   TP9950_FMT_720P25,
                                 TP9950_FMT_720P30,  TP9950_FMT_1080P25, TP9950_FMT_1080P30};

// One row per format. The proc fields go to /proc/TP9950, the main, sub and fps fields to the
// video input, and the bases feed picture_set. The first two groups may differ for one signal: PAL
// has a proc rate of 50 and 25 fps, since an interlaced picture is made of two fields of 288
// lines.
struct format_info_t {
    int format;
    const char *name;
    int proc_w, proc_h, proc_rate;
    const char *isp;
    int main_w, main_h, sub_w, sub_h, fps;
    // The register value that a user setting of 10 produces; see the formula in picture_set.
    int bright_base, contrast_base, color_base;
};

const char *const ISP_HD = "/etc/isp_tp9950_dvp_960x1080_30fps.conf";
const char *const ISP_SD = "/etc/isp_tp9950_dvp_960x288_nosignal.conf";

const format_info_t formats[] = {
    {TP9950_FMT_1080P30, "AHD-1080P-30FPS", 960, 1080, 30, ISP_HD, 960, 1080, 640, 360, 30, 20, 84, 96},
    {TP9950_FMT_1080P25, "AHD-1080P-25FPS", 960, 1080, 25, ISP_HD, 960, 1080, 640, 360, 25, 20, 68, 96},
    {TP9950_FMT_PAL, "CVBS-PAL", 960, 288, 50, ISP_SD, 960, 288, 512, 288, 25, 147, 84, 96},
    {TP9950_FMT_NTSC, "CVBS-NTSC", 960, 240, 60, ISP_SD, 960, 240, 512, 240, 30, 12, 100, 96},
    {TP9950_FMT_720P30, "AHD-720P-30FPS", 1280, 720, 30, ISP_HD, 1280, 720, 640, 360, 30, 40, 104, 64},
    {TP9950_FMT_720P25, "AHD-720P-25FPS", 1280, 720, 25, ISP_HD, 1280, 720, 640, 360, 25, 20, 84, 64},
};
// Stands in for formats without a row, so callers get a printable name and picture bases without a
// null check.
const format_info_t format_unknown = {TP9950_FMT_UNKNOWN, "FORMAT UNKNOW", 0, 0, 0, "", 0, 0, 0, 0, 0, 20, 20, 0};

const format_info_t &format_info(int format)
{
    for (const auto &f : formats)
        if (f.format == format)
            return f;
    return format_unknown;
}

enum picture_e { PICTURE_BRIGHTNESS = 0, PICTURE_CONTRAST = 1, PICTURE_COLOR = 2 };

// The settling state (applied, cctv_last, cctv_agree, apply_counter) is used without the lock by
// the functions that tp9950_task runs. What other threads reach is either atomic (last_detected,
// recheck) or used under the lock (picture_format).
struct tp9950_ctx_t {
    std::mutex lock;  // one register sequence at a time (page register + its writes)
    int applied = TP9950_FMT_UNKNOWN;
    std::atomic<int> last_detected{TP9950_FMT_UNKNOWN};
    int cctv_last[2] = {TP9950_FMT_UNKNOWN, TP9950_FMT_UNKNOWN};
    int cctv_agree[2] = {0, 0};
    // Counts the cycles in which a settled format waited to be applied. tp9950_no_signal and
    // format_apply set it back to 0, and cctv_settle presets it to skip the wait.
    int apply_counter = 0;
    std::atomic<uint8_t> recheck{0};
    int picture_format[3] = {0, 0, 0};  // last format of each picture setter (GUI and thread)
};

tp9950_ctx_t g_tp;

// The _locked helpers expect the caller to hold g_tp.lock. They must not take it themselves,
// because std::mutex is not recursive.
int write_locked(const i2c_reg_item_t *items, int count)
{
    return i2c_write_regs(TP9950_I2C_BUS, TP9950_I2C_ADDR, items, count);
}

// Returns 0 on failure and then leaves the value untouched, which is why callers set it to 0
// beforehand.
int read_locked(uint8_t reg, uint8_t *value)
{
    i2c_reg_item_t item{reg, 0};
    int ok = i2c_read_regs(TP9950_I2C_BUS, TP9950_I2C_ADDR, &item, 1);
    if (!ok)
        printf("tp9950 read reg(%02x) failed \n", reg);
    else
        *value = item.value;
    return ok;
}

// A read followed by a write of the same register, so both have to happen under one hold of the
// lock or a write in between would be lost.
void bit_clear_locked(uint8_t reg, uint8_t bit)
{
    uint8_t v = 0;
    read_locked(reg, &v);
    const i2c_reg_item_t item{reg, uint8_t(v & ~bit)};
    write_locked(&item, 1);
}

// The SD standard after the probe; 7 when neither PAL nor NTSC answers.
int sd_classify(void)
{
    const i2c_reg_item_t probe{REG_SD_PROBE, SD_PROBE};
    uint8_t v = 0;
    {
        // The lock is held for the write alone: tp9950_read_reg takes it again below, and the
        // picture setters need not wait out the sleeps.
        std::lock_guard<std::mutex> g(g_tp.lock);
        write_locked(&probe, 1);
    }
    board_sleep_ms(SD_PROBE_SHORT_MS);
    tp9950_read_reg(REG_SD_STD, &v);
    if (v == SD_PAL || v == SD_NTSC)
        return v == SD_PAL ? TP9950_FMT_PAL : TP9950_FMT_NTSC;
    {
        // The probe is started a second time and given 100 ms instead of 1 ms, for a standard that
        // was not there at the short look.
        std::lock_guard<std::mutex> g(g_tp.lock);
        write_locked(&probe, 1);
    }
    board_sleep_ms(SD_PROBE_LONG_MS);
    v = 0;
    tp9950_read_reg(REG_SD_STD, &v);
    if (v == SD_PAL || v == SD_NTSC)
        return v == SD_PAL ? TP9950_FMT_PAL : TP9950_FMT_NTSC;
    // This is 7 and not negative, so tp9950_format_detect takes it as a final answer and does not
    // try again.
    return TP9950_FMT_UNKNOWN;
}

// Standard bits 0..2 of register 0x03 -> format; -1 asks for a retry.
int std_classify(void)
{
    uint8_t v = 0;
    tp9950_read_reg(REG_STD, &v);
    // A failed read leaves v at 0, which lands in the default case and is retried like a standard
    // not yet detected.
    switch (v & 0x07) {
    case 2: return TP9950_FMT_1080P30;
    case 3: return TP9950_FMT_1080P25;
    case 4: return TP9950_FMT_720P30;
    case 5: return TP9950_FMT_720P25;
    case 6: return sd_classify();
    default: return -1;
    }
}

int picture_set(picture_e which, int value, int format)
{
    static const uint8_t regs[] = {REG_BRIGHTNESS, REG_CONTRAST, REG_COLOR};
    static const char *const texts[] = {"bright base:%d, cur:%d\n", "const base:%d, cur:%d\n", "color base:%d, cur:%d\n"};
    std::lock_guard<std::mutex> g(g_tp.lock);
    // TP9950_FMT_UNKNOWN means "keep the format of the last call", so a caller can change a
    // setting without knowing what is being watched. Each of the three settings remembers its own
    // format.
    if (format == TP9950_FMT_UNKNOWN)
        format = g_tp.picture_format[which];
    else
        g_tp.picture_format[which] = format;
    const format_info_t &f = format_info(format);
    int base = which == PICTURE_BRIGHTNESS ? f.bright_base : which == PICTURE_CONTRAST ? f.contrast_base : f.color_base;
    // A setting of 10 gives the base itself and each step moves the register by 3: brightness 12
    // at 1080P30 gives 20 + 36 - 30 = 26. The low eight bits are kept.
    uint8_t v = uint8_t((base + 3 * value - 30) & 0xFF);
    printf(texts[which], base, v);
    // Under the module lock: a table load in the decoder thread switches to the output page and
    // back within one locked sequence, so the register is written in the decoder page.
    const i2c_reg_item_t item{regs[which], v};
    return write_locked(&item, 1);
}

// Door stations settle on a format that repeats within a few quick detections.
int door_settle(int input)
{
    user_data_t *u = user_data_get();
    int f = tp9950_format_detect();
    if (input == MONITOR_CHANNEL_DOOR1)
        printf("----------[%d]-------[%s]------[%d]-----[%d]\n", input, tp9950_format_name(f), f,
               u->locked_video_format[input - 1]);
    int count = 0;
    for (int i = 0; i < DOOR_SETTLE_TRIES; i++) {
        board_sleep_ms(DOOR_SETTLE_WAIT_MS);
        // Every detection is compared with the first one and a mismatch restarts the count. Three
        // matches in a row are needed, so the five tries leave room for a mismatch in the first or
        // second.
        count = tp9950_format_detect() == f ? count + 1 : 0;
        if (count > AGREEMENT_TO_LOCK) {
            u->locked_video_format[input - 1] = f;
            return f;
        }
    }
    return TP9950_FMT_UNKNOWN;
}

// CCTV cameras are locked after equal detections in consecutive cycles.
int cctv_settle(int input)
{
    user_data_t *u = user_data_get();
    int k = input - MONITOR_CHANNEL_CCTV1;
    int f = tp9950_format_detect();
    if (f == TP9950_FMT_UNKNOWN) {
        g_tp.cctv_agree[k] = 0;
    } else if (f == g_tp.cctv_last[k]) {
        if (++g_tp.cctv_agree[k] > AGREEMENT_TO_LOCK) {
            u->locked_video_format[input - 1] = f;
            printf("=============================>> CCTV%d:\n\r", k + 1);
            tp9950_format_name_print(f);
        }
    } else {
        g_tp.cctv_agree[k] = 0;
    }
    g_tp.cctv_last[k] = f;
    if (f == TP9950_FMT_PAL || f == TP9950_FMT_NTSC)
        g_tp.apply_counter = APPLY_AFTER_CYCLES;
    printf("----------[%d]-------[%s]-------[%d]\n", input, tp9950_format_name(f), f);
    return f;
}

int format_choice(int input)
{
    const user_data_t *u = user_data_get();
    switch (input) {
    case MONITOR_CHANNEL_DOOR1: return u->door1_video_format;
    case MONITOR_CHANNEL_DOOR2: return u->door2_video_format;
    case MONITOR_CHANNEL_CCTV1: return u->cctv1_video_format;
    // Any other input ends up here, so the range has to be checked first, as format_settle does.
    default: return u->cctv2_video_format;
    }
}

// Order of precedence: the user's fixed choice, then a format locked earlier, then detection. A
// fixed choice neither reads nor changes the lock.
int format_settle(int input)
{
    if (input < MONITOR_CHANNEL_DOOR1 || input > MONITOR_CHANNEL_CCTV2)
        return TP9950_FMT_UNKNOWN;
    int choice = format_choice(input);
    if (choice != 0) {
        if (choice >= 1 && choice < CHOICE_OFF)
            return choice_format[choice];
        return TP9950_FMT_UNKNOWN;  // input switched off, or a choice we do not know
    }
    int locked = user_data_get()->locked_video_format[input - 1];
    // An entry of TP9950_FMT_UNKNOWN counts as not locked, so detection goes on.
    if (locked != TP9950_FMT_UNKNOWN)
        return locked;
    if (input == MONITOR_CHANNEL_DOOR1 || input == MONITOR_CHANNEL_DOOR2)
        return door_settle(input);
    return cctv_settle(input);
}

// Expects a known format and an input that passed the range check of format_settle, as input - 1
// indexes the picture settings.
void format_apply(int f, int input)
{
    const format_info_t &info = format_info(f);
    g_tp.apply_counter = 0;
    printf("\n\n\n=====================================:%s\n\n\n", info.name);
    tp9950_proc_size_write(info.proc_w, info.proc_h, info.proc_rate);
    int count = 0;
    const i2c_reg_item_t *table = tp9950_format_table(f, &count);
    tp9950_write_regs(table, count);
    const int32_t *pic = user_data_get()->picture_adjust[input - 1];
    // The table leaves out the picture registers, and their bases depend on the format, so they
    // are written after each load. Passing f also records it for later calls that give no format.
    tp9950_brightness_set(pic[0], f);
    tp9950_contrast_set(pic[1], f);
    tp9950_color_set(pic[2], f);
    video_input_cfg_t cfg{};
    snprintf(cfg.isp_conf_path, sizeof cfg.isp_conf_path, "%s", info.isp);
    cfg.main_width = info.main_w;
    cfg.main_height = info.main_h;
    cfg.sub_width = info.sub_w;
    cfg.sub_height = info.sub_h;
    cfg.frame_rate = info.fps;
    printf("video_isp_core_open: %s %dx%d sub %dx%d %d fps\n", cfg.isp_conf_path, cfg.main_width, cfg.main_height,
           cfg.sub_width, cfg.sub_height, cfg.frame_rate);
    video_input_open(&cfg);
    // Set last, once the video input has been opened; from the next cycle on monitoring_cycle
    // leaves a matching format alone.
    g_tp.applied = f;
}

// One format never replaces another directly. When the settled format differs from the applied
// one, tp9950_no_signal closes the video input and resets the decoder first, and later cycles
// count up to the new format.
void monitoring_cycle(void)
{
    g_tp.last_detected = tp9950_format_detect();
    int input = monitor_channel_get();
    int f = format_settle(input);
    if (g_tp.recheck || f == TP9950_FMT_UNKNOWN) {
        tp9950_no_signal(1);
    } else if (f == g_tp.applied) {
    } else if (g_tp.applied != TP9950_FMT_UNKNOWN) {
        tp9950_no_signal(1);
    } else if (++g_tp.apply_counter > APPLY_AFTER_CYCLES) {
        format_apply(f, input);
    }
}

}  // namespace

// Takes the lock for the whole list, so a table that changes pages is not interleaved with other
// writes. Must not be called with the lock held.
int tp9950_write_regs(const i2c_reg_item_t *items, int count)
{
    std::lock_guard<std::mutex> g(g_tp.lock);
    return write_locked(items, count);
}

int tp9950_read_reg(uint8_t reg, uint8_t *value)
{
    std::lock_guard<std::mutex> g(g_tp.lock);
    return read_locked(reg, value);
}

int tp9950_init_regs_write(void)
{
    return tp9950_write_regs(init_regs, int(sizeof init_regs / sizeof init_regs[0]));
}

int tp9950_device_reset(void)
{
    monitor_close();
    tp9950_reset_pulse();
    tp9950_init_regs_write();
    return 1;
}

int tp9950_vin1_enable(int on)
{
    const i2c_reg_item_t seq[] = {
        {TP9950_REG_PAGE, TP9950_PAGE_DECODER}, {TP9950_REG_PAGE, TP9950_PAGE_DECODER}, {REG_VIN1, on ? VIN1_ON : VIN1_OFF}};
    std::lock_guard<std::mutex> g(g_tp.lock);
    write_locked(&seq[0], 1);
    return write_locked(&seq[1], 2);
}

// Only raises a flag. The decoder thread acts on it in its next monitoring cycle, so the caller
// does not wait for the reset.
int tp9950_format_recheck(void)
{
    g_tp.recheck = 1;
    return 1;
}

int tp9950_brightness_set(int value, int format)
{
    return picture_set(PICTURE_BRIGHTNESS, value, format);
}

int tp9950_contrast_set(int value, int format)
{
    return picture_set(PICTURE_CONTRAST, value, format);
}

int tp9950_color_set(int value, int format)
{
    return picture_set(PICTURE_COLOR, value, format);
}

int tp9950_format_unknown(void)
{
    return g_tp.last_detected == TP9950_FMT_UNKNOWN;
}

// The page is selected and the status read under one hold of the lock, so that the read cannot hit
// the output page.
int tp9950_signal_lost_get(void)
{
    const i2c_reg_item_t page{TP9950_REG_PAGE, TP9950_PAGE_DECODER};
    uint8_t v = 0;
    std::lock_guard<std::mutex> g(g_tp.lock);
    write_locked(&page, 1);
    read_locked(REG_STATUS, &v);
    return (v >> 7) & 1;
}

// Returns the first standard that classifies, or unknown when the tries run out. The first loss of
// signal restarts the decoder once; further losses only use up tries. If the signal comes back
// before any classification was tried, the count starts again at 0.
int tp9950_format_detect(void)
{
    int i = 0;
    bool retry = false;
    while (i <= DETECT_TRIES_MAX) {
        board_sleep_ms(DETECT_WAIT_MS);
        if (tp9950_signal_lost_get()) {
            if (i > 0) {
                i++;
                continue;
            }
            {
                std::lock_guard<std::mutex> g(g_tp.lock);
                write_locked(restart_regs, int(sizeof restart_regs / sizeof restart_regs[0]));
                bit_clear_locked(0x26, 0x01);
                bit_clear_locked(0xA7, 0x01);
                bit_clear_locked(0x06, 0x04);
            }
            i = 1;
            if (!retry)
                continue;
        } else {
            // Counting starts only after a classification has failed, so a signal without a known
            // standard also ends the loop.
            i = retry ? i + 1 : 0;
        }
        int f = std_classify();
        if (f >= 0)
            return f;
        retry = true;
    }
    return TP9950_FMT_UNKNOWN;
}

// Closes the video input before the decoder goes into reset. With reinit 0 the decoder stays in
// reset, as wanted while nothing is watched; otherwise it is started again with its initial
// registers.
void tp9950_no_signal(int reinit)
{
    video_input_close();
    board_sleep_ms(NO_SIGNAL_WAIT_MS);
    tp9950_reset_hold();
    g_tp.applied = TP9950_FMT_UNKNOWN;
    g_tp.apply_counter = 0;
    if (reinit) {
        // Cleared before the reset pulse: a request that came during the wait is served by this
        // reset, and one that comes later stays set for the next cycle.
        g_tp.recheck = 0;
        tp9950_reset_pulse();
        tp9950_init_regs_write();
    }
}

int tp9950_proc_size_write(int width, int height, int rate)
{
    int32_t rec[3] = {width, height, rate};
    static_assert(sizeof rec == PROC_RECORD_BYTES);
    int fd = board_open("/proc/TP9950", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("open /proc/tp9950 fail \n\r");
        return 0;
    }
    ssize_t n = ::write(fd, rec, sizeof rec);
    ::close(fd);
    // The record counts as delivered only when all 12 bytes went out in the one write.
    return n == ssize_t(sizeof rec) ? 1 : 0;
}

const char *tp9950_format_name(int format)
{
    return format_info(format).name;
}

void tp9950_format_name_print(int format)
{
    printf("%s\n", tp9950_format_name(format));
}

// Compares whether the monitor is open with whether the decoder is out of reset. Closed and
// running puts it into reset, open and held starts it, open and running watches the signal, and
// closed and held just waits. Each pass takes one step, so starting the decoder and detecting a
// format fall into separate passes.
void tp9950_task_cycle(void)
{
    bool running = tp9950_reset_released();
    bool open = monitor_is_open();
    if (!open && running) {
        tp9950_no_signal(0);
    } else if (open && !running) {
        tp9950_no_signal(1);
    } else if (open && running) {
        if (tp9950_signal_lost_get()) {
            tp9950_no_signal(1);
        } else {
            monitoring_cycle();
            // A pass with a signal ends with the 100 ms wait and returns, so it does not add the
            // idle wait below.
            board_sleep_ms(MONITOR_WAIT_MS);
            return;
        }
    }
    board_sleep_ms(IDLE_WAIT_MS);
}

void *tp9950_task(void *arg)
{
    dev_thread_name("tp9950");
    printf("***** tp9950 task create sccess ! *****\n");
    for (;;)
        tp9950_task_cycle();
    return nullptr;
}

int tp9950_task_init(void)
{
    pthread_t tid;
    pthread_create(&tid, app_thread_attr_get(), tp9950_task, nullptr);
    return 1;
}

// Resets only what g_tp holds; the formats locked in the user data stay.
void tp9950_state_reset(void)
{
    std::lock_guard<std::mutex> g(g_tp.lock);
    g_tp.applied = TP9950_FMT_UNKNOWN;
    g_tp.last_detected = TP9950_FMT_UNKNOWN;
    g_tp.cctv_last[0] = g_tp.cctv_last[1] = TP9950_FMT_UNKNOWN;
    g_tp.cctv_agree[0] = g_tp.cctv_agree[1] = 0;
    g_tp.apply_counter = 0;
    g_tp.recheck = 0;
    g_tp.picture_format[0] = g_tp.picture_format[1] = g_tp.picture_format[2] = 0;
}
