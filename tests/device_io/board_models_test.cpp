// The board's I/O models themselves: scheduled inputs, output history, the I2C bus and the
// decoder's pages and reset.
#include <gtest/gtest.h>

#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board_fixture.h"

namespace {

class BoardModelTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board_io_setup();
    }
    static ssize_t write2(int h, uint8_t reg, uint8_t value)
    {
        const uint8_t b[2] = {reg, value};
        return board_i2c_write(h, b, 2);
    }
    static int read1(int h, uint8_t reg)
    {
        uint8_t v = 0;
        if (board_i2c_write(h, &reg, 1) != 1 || board_i2c_read(h, &v, 1) != 1)
            return -1;
        return v;
    }
};

TEST_F(BoardModelTest, ScheduledInputsAndOutputHistory)
{
    manual_clock();
    uint64_t t0 = board_mono_ms();
    board_gpio_input_at(33, t0 + 15, 1);
    board_gpio_input_at(33, t0 + 5, 0);
    board_gpio_input_at(33, t0 + 10, 1);
    board_clock_advance_ms(9);
    EXPECT_EQ(board_gpio_level(33), 0);
    board_clock_advance_ms(1);
    EXPECT_EQ(board_gpio_level(33), 1);
    board_gpio_history_clear();
    board_gpio_input_set(87, 1);  // as if the monitor wrote an output
    board_clock_advance_ms(1);
    board_gpio_input_set(87, 0);
    board_gpio_input_set(87, 1);  // two writes between steps: only the result is seen
    board_clock_advance_ms(1);
    board_gpio_input_set(87, 0);
    board_gpio_sample();
    EXPECT_EQ(board_gpio_history_of(87), (std::vector<int>{1, 0}));
    // A fresh root starts a fresh model.
    board_init((root_ / "other").c_str());
    board_io_setup();
    EXPECT_TRUE(board_gpio_history().empty());
}

TEST_F(BoardModelTest, BusAndAddresses)
{
    EXPECT_LT(board_i2c_open("/dev/i2c-1"), 0);
    EXPECT_LT(board_i2c_open("/dev/i2c-0x"), 0);
    EXPECT_LT(board_i2c_open(nullptr), 0);
    int h = board_i2c_open("/dev/i2c-0");
    ASSERT_GE(h, 0);
    EXPECT_LT(board_i2c_write(h, reinterpret_cast<const uint8_t *>("\0\0"), 2), 0);  // no address yet
    EXPECT_EQ(board_i2c_set_slave(h, 0x20), 0);
    EXPECT_LT(write2(h, 0, 0), 0);  // nobody there
    EXPECT_EQ(board_i2c_set_slave(h, 3), 0);
    EXPECT_EQ(write2(h, 2, 0x50), 2);
    EXPECT_EQ(board_avswitch_decoder_input(), 1);
    EXPECT_EQ(read1(h, 2), 0x50);
    board_i2c_fail_set(3, true);
    EXPECT_LT(write2(h, 2, 0x10), 0);
    board_i2c_close(h);
    EXPECT_LT(board_i2c_set_slave(h, 3), 0);
    EXPECT_EQ(board_i2c_open_count(), 0);
}

TEST_F(BoardModelTest, DecoderPagesResetAndVideo)
{
    manual_clock(true);
    board_gpio_input_set(98, 1);
    int h = board_i2c_open("/dev/i2c-0");
    board_i2c_set_slave(h, BOARD_TP9950_ADDR);
    write2(h, 0x40, 0x08);
    write2(h, 0x13, 0x24);
    write2(h, 0x40, 0x00);
    write2(h, 0x13, 0x55);
    EXPECT_EQ(board_tp9950_reg(8, 0x13), 0x24);
    EXPECT_EQ(board_tp9950_reg(0, 0x13), 0x55);
    auto w = board_tp9950_writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1].page, 8);
    EXPECT_EQ(w[3].page, 0);

    // No route, no video; a plugged camera on the routed input shows its format.
    EXPECT_EQ(read1(h, 0x01) >> 7, 1);
    board_camera_plug(2, 12);
    int sw = board_i2c_open("/dev/i2c-0");
    board_i2c_set_slave(sw, BOARD_AVSWITCH_ADDR);
    write2(sw, 2, 0x40);  // door 2 to the decoder
    EXPECT_EQ(read1(h, 0x01) >> 7, 0);
    EXPECT_EQ(read1(h, 0x03) & 7, 4);
    board_camera_plug(2, 9);
    EXPECT_EQ(read1(h, 0x03) & 7, 6);
    EXPECT_EQ(read1(h, 0x04), 0);  // the SD tell-tale needs the probe first
    write2(h, 0x2F, 0x09);
    EXPECT_EQ(read1(h, 0x04), 0x93);

    // Held in reset the chip loses what it is told and comes back with cleared registers.
    int resets = board_tp9950_reset_count();
    board_gpio_input_set(98, 0);
    board_sleep_ms(1);
    write2(h, 0x13, 0x77);
    EXPECT_TRUE(board_tp9950_writes().back().in_reset);
    board_gpio_input_set(98, 1);
    board_sleep_ms(1);
    EXPECT_EQ(board_tp9950_reset_count(), resets + 1);
    EXPECT_EQ(board_tp9950_reg(0, 0x13), 0);
    EXPECT_EQ(board_tp9950_reg(8, 0x13), 0);
    board_i2c_close(h);
    board_i2c_close(sw);
}

}  // namespace

// A camera shown for days (the decoder's status is read many times a second) leaves the
// transfer log and the decoder's write log at their last entries, oldest first.
TEST_F(BoardModelTest, TransferLogsKeepTheirLastEntries)
{
    board_gpio_input_set(98, 1);  // the decoder out of reset
    int h = board_i2c_open("/dev/i2c-0");
    ASSERT_GE(h, 0);
    ASSERT_EQ(board_i2c_set_slave(h, BOARD_TP9950_ADDR), 0);
    board_i2c_log_clear();
    board_tp9950_writes_clear();
    const size_t rounds = BOARD_I2C_KEPT + 100;
    for (size_t n = 0; n < rounds; n++)
        ASSERT_EQ(write2(h, 0x10, uint8_t(n)), 2) << n;
    std::vector<board_i2c_xfer_t> log = board_i2c_log();
    std::vector<board_tp9950_write_t> writes = board_tp9950_writes();
    ASSERT_EQ(log.size(), BOARD_I2C_KEPT);
    ASSERT_EQ(writes.size(), BOARD_I2C_KEPT);
    for (size_t k = 0; k < BOARD_I2C_KEPT; k++) {
        const uint8_t value = uint8_t(rounds - BOARD_I2C_KEPT + k);
        ASSERT_EQ(log[k].bytes, (std::vector<uint8_t>{0x10, value})) << k;
        ASSERT_EQ(writes[k].value, value) << k;
    }
    board_i2c_close(h);
}
