// Monitor channel control: the one owner of the watched input. Opens and closes the monitor
// path (A/V crosspoint route, door-station power, decoder input) and holds the per-input
// validity flags; also the raw I2C register access the switch and the decoder driver share.
#pragma once

#include <cstdint>

enum monitor_channel_e {
    MONITOR_CHANNEL_NONE = 0,
    MONITOR_CHANNEL_DOOR1 = 1,
    MONITOR_CHANNEL_DOOR2 = 2,
    MONITOR_CHANNEL_CCTV1 = 3,
    MONITOR_CHANNEL_CCTV2 = 4,
    MONITOR_CHANNEL_BUS = 5,  // an input of the crosspoint switch only
};

constexpr int MONITOR_CHANNEL_COUNT = 4;  // watchable inputs 1..4
constexpr int MONITOR_MASK_LOCAL = 0x01;
constexpr int MONITOR_MASK_BUS = 0x02;

// Crosspoint routing request: rows are switch outputs, columns switch inputs, 1 = connected.
constexpr int AV_SWITCH_ROWS = 6;
constexpr int AV_SWITCH_COLS = 8;
constexpr int AV_SWITCH_ROW_BUS = 0;
constexpr int AV_SWITCH_ROW_DECODER = 5;
using av_switch_matrix_t = uint8_t[AV_SWITCH_ROWS][AV_SWITCH_COLS];

// One register access {register, value}.
struct i2c_reg_item_t {
    uint8_t reg;
    uint8_t value;
};
static_assert(sizeof(i2c_reg_item_t) == 2);

// Stores the current input (0 none, or 1..4); 1. Any other value, as a bus frame or a cloud
// command may carry, is refused: 0, and the current input stays.
int monitor_channel_set(int input);
int monitor_channel_get(void);
int monitor_is_open(void);
// Validity flag of input 1..4; other indexes read 0 and are not written.
int monitor_channel_valid_get(int input);
int monitor_channel_valid_set(int input, int value);

int monitor_open(int compose, int mask);
int monitor_close(void);
int monitor_av_switch_set(int input, int mask);
int monitor_door_power_set(int input, int on);

int av_switch_matrix_write(const av_switch_matrix_t matrix);
void av_switch_pair_pack(int first_row, const av_switch_matrix_t matrix, uint8_t &route, uint8_t &input_mask,
                         uint8_t &row_mask);
int av_switch_all_off(void);

int i2c_write_regs(int bus, int addr, const i2c_reg_item_t *items, int count);
int i2c_read_regs(int bus, int addr, i2c_reg_item_t *items, int count);
