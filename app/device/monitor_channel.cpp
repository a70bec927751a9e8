// Monitor channel control, the A/V crosspoint switch and raw I2C register access.
#include "monitor_channel.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "board/board_i2c.h"
#include "board_io.h"
#include "gui/display.h"
#include "layout/layout_default.h"
#include "tp9950.h"
#include "user_data.h"
#include "video_input.h"
#include "watchdog.h"

namespace {

constexpr int AV_SWITCH_BUS = 0;
constexpr int AV_SWITCH_ADDR = 3;
constexpr int AV_SWITCH_REGS = 5;
constexpr uint8_t AV_SWITCH_REG_INPUT_MASK = 3;
constexpr uint8_t AV_SWITCH_REG_ROW_MASK = 4;
constexpr int AV_SWITCH_COL_BUS = 0;
// Wait in ms between the close and the new routing inside monitor_open.
constexpr uint32_t MONITOR_OPEN_SETTLE_MS = 100;
constexpr int VIDEO_SKIP_UNTIL_REOPEN = 1000;
constexpr int I2C_DEV_PATH_MAX = 32;

// Read without a lock by the decoder, media and cloud threads: single words and bytes.
struct monitor_channel_ctx_t {
    // Each field is atomic on its own, but the group is not: a reader can see a new current
    // channel while open still describes the previous one.
    std::atomic<uint8_t> open{0};
    std::atomic<int32_t> current{MONITOR_CHANNEL_NONE};
    // Slot 0 stays unused so that the channel number is the index; both accessors check watchable
    // first, which keeps the index in range.
    std::atomic<uint8_t> valid[MONITOR_CHANNEL_COUNT + 1] = {};  // indexed 1..4
};

monitor_channel_ctx_t monitor_channel_ctx;

// Relies on the two doors and two CCTV inputs having consecutive numbers. The bus is outside the
// range, so it can be routed but never selected as the current channel.
bool watchable(int input)
{
    return input >= MONITOR_CHANNEL_DOOR1 && input <= MONITOR_CHANNEL_CCTV2;
}

// Column of the crosspoint that carries an input 1..5 (door 1 on 4 down to the bus on 0).
int av_switch_column(int input)
{
    // Gives a usable column only for 1..5, so the caller checks the range first.
    return 5 - input;
}

// Taking the array by reference keeps sizeof path at the full 32 bytes; with a plain pointer it
// would be the pointer's size.
void i2c_dev_path(int bus, char (&path)[I2C_DEV_PATH_MAX])
{
    snprintf(path, sizeof path, "/dev/i2c-%d", bus);
}

}  // namespace

// Only records the choice. Switch, door power and decoder follow at the next monitor_open, and a
// refused input leaves the old choice in place.
int monitor_channel_set(int input)
{
    if (input != MONITOR_CHANNEL_NONE && !watchable(input)) {
        printf("monitor channel %d refused\n", input);
        return 0;
    }
    monitor_channel_ctx.current = input;
    return 1;
}

int monitor_channel_get(void)
{
    return monitor_channel_ctx.current;
}

int monitor_is_open(void)
{
    return monitor_channel_ctx.open;
}

int monitor_channel_valid_get(int input)
{
    return watchable(input) ? monitor_channel_ctx.valid[input].load() : 0;
}

int monitor_channel_valid_set(int input, int value)
{
    if (!watchable(input))
        return 0;
    monitor_channel_ctx.valid[input] = uint8_t(value);
    return 1;
}

// Opens the channel chosen earlier with monitor_channel_set. With none chosen it returns 0 before
// the close, so a picture already open is left running.
int monitor_open(int compose, int mask)
{
    int input = monitor_channel_get();
    if (input == MONITOR_CHANNEL_NONE)
        return 0;
    monitor_close();
    watch_dog_wait_ms(MONITOR_OPEN_SETTLE_MS);
    monitor_av_switch_set(input, mask);
    // Only unit 0 powers door stations. For a CCTV input the call leaves both doors off.
    if (user_data_get()->unit_id == 0)
        monitor_door_power_set(input, 1);
    // Without the local bit the signal is still routed and the monitor counts as open, but the
    // decoder input stays disabled from the close above.
    if (mask & MONITOR_MASK_LOCAL) {
        refresh_video_compose_set(compose);
        tp9950_vin1_enable(1);
        printf("tp9950_vin1 enable(true)\n");
        tp9950_format_recheck();
    }
    layout_monitor_report_vaild_channel();
    // Set last, so other threads see the monitor as open only after routing and decoder setup have
    // been done.
    monitor_channel_ctx.open = 1;
    return 1;
}

int monitor_close(void)
{
    av_switch_all_off();
    video_display_skip_set(VIDEO_SKIP_UNTIL_REOPEN);
    tp9950_vin1_enable(0);
    printf("tp9950_vin1 enable(false)\n");
    // With 0 every branch switches both doors off, so it does not matter if the current channel
    // has changed since the open.
    monitor_door_power_set(monitor_channel_get(), 0);
    monitor_channel_ctx.open = 0;
    return 1;
}

// Builds the whole matrix afresh on each call, so connections not named here are dropped. On unit
// 0, an input outside 1..5 or an empty mask therefore disconnects everything.
int monitor_av_switch_set(int input, int mask)
{
    av_switch_matrix_t matrix{};
    if (user_data_get()->unit_id != 0) {
        // An extension always watches and listens to the bus.
        matrix[AV_SWITCH_ROW_DECODER][AV_SWITCH_COL_BUS] = 1;
        matrix[AV_SWITCH_ROW_BUS][AV_SWITCH_COL_BUS] = 1;
    } else if (input >= MONITOR_CHANNEL_DOOR1 && input <= MONITOR_CHANNEL_BUS) {
        int col = av_switch_column(input);
        if (mask & MONITOR_MASK_LOCAL)
            matrix[AV_SWITCH_ROW_DECODER][col] = 1;
        if (mask & MONITOR_MASK_BUS)
            matrix[AV_SWITCH_ROW_BUS][col] = 1;
    }
    return av_switch_matrix_write(matrix);
}

// At most one door is left powered: choosing one switches the other off, and any other input
// switches off both.
int monitor_door_power_set(int input, int on)
{
    if (input == MONITOR_CHANNEL_DOOR1) {
        door1_power_set(on);
        door2_power_set(0);
    } else if (input == MONITOR_CHANNEL_DOOR2) {
        door2_power_set(on);
        door1_power_set(0);
    } else {
        door2_power_set(0);
        door1_power_set(0);
    }
    return 1;
}

// Packs two rows into one route byte, the first in the low nibble. Example with first_row 0: row 0
// on column 4 and row 1 on column 0 give route 0x15, add 0x11 to input_mask and turn a row_mask of
// 0xFF into 0xFC. The masks gather over all pairs, so the caller sets their start values once.
void av_switch_pair_pack(int first_row, const av_switch_matrix_t matrix, uint8_t &route, uint8_t &input_mask,
                         uint8_t &row_mask)
{
    for (int k = 0; k < 2; k++) {
        int row = first_row + k;
        for (int col = 0; col < AV_SWITCH_COLS; col++) {
            if (matrix[row][col] != 1)
                continue;
            // The column is stored plus one because a zero nibble stands for a row with no input.
            route |= uint8_t((col + 1) << (4 * k));
            input_mask |= uint8_t(1u << col);
            row_mask &= uint8_t(~(1u << row));
            // A row takes one input; if several are marked, the lowest column wins.
            break;
        }
    }
}

int av_switch_matrix_write(const av_switch_matrix_t matrix)
{
    // The masks have opposite senses: a used column sets its bit, a used row clears its bit.
    uint8_t input_mask = 0, row_mask = 0xFF;
    uint8_t route[3] = {0, 0, 0};
    for (int pair = 0; pair < 3; pair++)
        av_switch_pair_pack(pair * 2, matrix, route[pair], input_mask, row_mask);
    const i2c_reg_item_t regs[AV_SWITCH_REGS] = {
        {0, route[0]}, {1, route[1]}, {2, route[2]}, {AV_SWITCH_REG_INPUT_MASK, input_mask}, {AV_SWITCH_REG_ROW_MASK, row_mask}};
    int r = 0;
    // One call per register, so a failed write does not keep the later registers from being tried.
    for (const i2c_reg_item_t &item : regs)
        r = i2c_write_regs(AV_SWITCH_BUS, AV_SWITCH_ADDR, &item, 1);
    return r;
}

int av_switch_all_off(void)
{
    int r = 0;
    for (uint8_t reg = 0; reg < AV_SWITCH_REGS; reg++) {
        const i2c_reg_item_t item{reg, 0};
        r = i2c_write_regs(AV_SWITCH_BUS, AV_SWITCH_ADDR, &item, 1);
    }
    return r;
}

// Returns 1 when every item was written, 0 at the first failure; items before that one stay
// written in the device.
int i2c_write_regs(int bus, int addr, const i2c_reg_item_t *items, int count)
{
    char path[I2C_DEV_PATH_MAX];
    i2c_dev_path(bus, path);
    int h = board_i2c_open(path);
    if (h < 0)
        return 0;
    if (board_i2c_set_slave(h, addr) < 0) {
        printf("oictl:setslave address failed\n");
        board_i2c_close(h);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        const uint8_t buf[2] = {items[i].reg, items[i].value};
        if (board_i2c_write(h, buf, 2) != 2) {
            printf("dev addr:%02x ,reg:%02x write failed \n", addr, items[i].reg);
            board_i2c_close(h);
            return 0;
        }
    }
    board_i2c_close(h);
    return 1;
}

// Fills in the value of each item from its reg. On failure it returns 0, with the items before the
// failed one already updated.
int i2c_read_regs(int bus, int addr, i2c_reg_item_t *items, int count)
{
    char path[I2C_DEV_PATH_MAX];
    i2c_dev_path(bus, path);
    int h = board_i2c_open(path);
    if (h < 0) {
        printf("open %s failed \n", path);
        return 0;
    }
    for (int i = 0; i < count; i++) {
        if (board_i2c_set_slave(h, addr) < 0) {
            printf("oictl:setslave address failed\n");
            board_i2c_close(h);
            return 0;
        }
        // Sending the register number alone selects what the following one-byte read returns.
        if (board_i2c_write(h, &items[i].reg, 1) != 1) {
            printf("dev addr:%02x ,reg:%02x write failed \n", addr, items[i].reg);
            board_i2c_close(h);
            return 0;
        }
        if (board_i2c_read(h, &items[i].value, 1) != 1) {
            printf("dev addr:%02x ,reg:%02x read failed \n", addr, items[i].reg);
            board_i2c_close(h);
            return 0;
        }
    }
    board_i2c_close(h);
    return 1;
}
