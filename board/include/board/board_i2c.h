// The board's I2C bus 0 and the two devices on it: the A/V crosspoint switch (address 3) and
// the TP9950 video decoder (address 0x44). The monitor reaches them through this small API
// in place of open("/dev/i2c-N"), ioctl(I2C_SLAVE), write and read on a host device node.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// ---- transfers, as the monitor uses them

// Opens a bus by its device path ("/dev/i2c-0"): a handle >= 0, or -1 (errno ENOENT) when
// the board has no such bus.
int board_i2c_open(const char *dev_path);
// Sets the 7-bit device address of the following transfers: 0, or -1 (errno EINVAL/EBADF).
int board_i2c_set_slave(int handle, int addr);
// One write or read transfer: the byte count, or -1 (errno EIO) when no device acknowledges.
ssize_t board_i2c_write(int handle, const uint8_t *buf, size_t len);
ssize_t board_i2c_read(int handle, uint8_t *buf, size_t len);
void board_i2c_close(int handle);

// ---- what tests and the simulator see

// The transfer log and the decoder's write log keep their last entries only, so that a unit
// that shows a camera for days stays within bounds.
constexpr size_t BOARD_I2C_KEPT = 65536;

struct board_i2c_xfer_t {
    uint8_t addr;
    bool read;
    std::vector<uint8_t> bytes;  // written, or read back
};
// The last BOARD_I2C_KEPT transfers since the last clear, oldest first.
std::vector<board_i2c_xfer_t> board_i2c_log();
void board_i2c_log_clear();
// Makes a device stop acknowledging (a broken chip or wire), or answer again.
void board_i2c_fail_set(int addr, bool fail);
// Number of handles open now (each call of the monitor opens and closes its own).
int board_i2c_open_count();

// A/V crosspoint: the five registers as last written.
std::array<uint8_t, 5> board_avswitch_regs();
// The monitor input (1..4, 5 the bus) routed to the local decoder (row 5), 0 for none.
int board_avswitch_decoder_input();

// TP9950 decoder. Formats are the decoder's codes: 2 1080p30, 3 1080p25, 8 PAL, 9 NTSC,
// 12 720p30, 13 720p25; any other code makes the detection read an unusable standard.
constexpr int BOARD_TP9950_ADDR = 0x44;
constexpr int BOARD_AVSWITCH_ADDR = 3;

// Plugs a camera of one format into monitor input 1..5 (5: the intercom bus).
void board_camera_plug(int input, int format);
// Plugs a camera whose successive detections read these formats in turn (an unsteady signal).
void board_camera_plug_sequence(int input, const std::vector<int> &formats);
void board_camera_unplug(int input);
// Scripts the status register (0x01) the decoder shows for an input: bit 7 video loss, bits 3..6
// the locks. -1 goes back to what the plug state gives (0x78 with a camera, 0x80 without).
void board_camera_status_set(int input, int status);

// One register write as the decoder took it: the page in force (register 0x40) and whether
// the chip was held in reset (writes are then lost).
struct board_tp9950_write_t {
    int page;
    uint8_t reg;
    uint8_t value;
    bool in_reset;
};
// The last BOARD_I2C_KEPT writes since the last clear, oldest first.
std::vector<board_tp9950_write_t> board_tp9950_writes();
void board_tp9950_writes_clear();
// A register of page 0 or 8 as it stands.
uint8_t board_tp9950_reg(int page, uint8_t reg);
// Times the chip came out of reset (a reset pulse counts one).
int board_tp9950_reset_count();
