// TP9950 video decoder driver: holds the decoder in reset while nothing is watched, detects
// and settles the format of the watched input, loads its register table and reopens the video
// input. One thread, tp9950_task, follows the monitor channel control.
//
// Register sequences (the page register 0x40 and the writes that belong to its page) are
// done under the driver's lock, so the picture setters of the GUI thread never land in the
// output page while the thread loads a table.
#pragma once

#include <cstdint>

#include "monitor_channel.h"

enum tp9950_format_e {
    TP9950_FMT_1080P30 = 2,
    TP9950_FMT_1080P25 = 3,
    TP9950_FMT_UNKNOWN = 7,
    TP9950_FMT_PAL = 8,
    TP9950_FMT_NTSC = 9,
    TP9950_FMT_720P30 = 12,
    TP9950_FMT_720P25 = 13,
};

constexpr int TP9950_I2C_BUS = 0;
constexpr int TP9950_I2C_ADDR = 0x44;
constexpr uint8_t TP9950_REG_PAGE = 0x40;
constexpr uint8_t TP9950_PAGE_DECODER = 0x00;
constexpr uint8_t TP9950_PAGE_OUTPUT = 0x08;

int tp9950_task_init(void);
int tp9950_device_reset(void);
int tp9950_vin1_enable(int on);
int tp9950_format_recheck(void);
int tp9950_brightness_set(int value, int format);
int tp9950_contrast_set(int value, int format);
int tp9950_color_set(int value, int format);
int tp9950_format_unknown(void);

int tp9950_write_regs(const i2c_reg_item_t *items, int count);
int tp9950_read_reg(uint8_t reg, uint8_t *value);
int tp9950_signal_lost_get(void);
int tp9950_format_detect(void);
void tp9950_no_signal(int reinit);
int tp9950_proc_size_write(int width, int height, int rate);
void tp9950_format_name_print(int format);
const char *tp9950_format_name(int format);
int tp9950_init_regs_write(void);

// A format's register table (nullptr and 0 for an unknown format).
const i2c_reg_item_t *tp9950_format_table(int format, int *count);

void *tp9950_task(void *arg);
// One pass of the thread's loop, with its closing wait.
void tp9950_task_cycle(void);
// Back to the driver's state at process start (a restarted unit).
void tp9950_state_reset(void);
