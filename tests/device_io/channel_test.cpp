// Monitor channel control: crosspoint register bytes, opening and closing the monitor path,
// the input index checks and the raw I2C access.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "board_io.h"
#include "io_fixture.h"
#include "monitor_channel.h"
#include "tp9950.h"

namespace {

using regs_t = std::array<uint8_t, 5>;

// Starts every test as unit 0 with input 0 selected, the monitor closed and the logs empty. The
// monitor's state outlives a single test, so both SetUp and TearDown put it back.
class ChannelTest : public IoTest {
protected:
    void SetUp() override
    {
        IoTest::SetUp();
        manual_clock(true);
        ud().unit_id = 0;
        ud().motion_enable = 0;
        ud().door1_power_mode = 0;
        ud().door2_power_mode = 0;
        gpio_lines_init();
        monitor_channel_set(0);
        monitor_close();
        // Clearing comes last because monitor_close writes the switch and sets a skip even when
        // already closed; these entries would otherwise be counted against the test.
        board_i2c_log_clear();
        board_tp9950_writes_clear();
        doubles_reset();
    }
    void TearDown() override
    {
        monitor_channel_set(0);
        monitor_close();
        IoTest::TearDown();
    }
    // The crosspoint writes of the log: each must be its own {register, value} transfer.
    static std::vector<std::vector<uint8_t>> switch_writes()
    {
        // A burst covering several registers would be one longer entry here and fail the
        // comparison with as_writes, as would a changed register order.
        std::vector<std::vector<uint8_t>> out;
        for (const auto &x : board_i2c_log())
            if (x.addr == 3 && !x.read)
                out.push_back(x.bytes);
        return out;
    }
    static std::vector<std::vector<uint8_t>> as_writes(const regs_t &r)
    {
        return {{0, r[0]}, {1, r[1]}, {2, r[2]}, {3, r[3]}, {4, r[4]}};
    }
    // Value of the decoder's input-enable register as last written.
    static int vin1_last()
    {
        // The log is oldest first, so the last match wins; -1 means the register was not written.
        // Opening for local view leaves 0x00, closing leaves 0x04.
        int v = -1;
        for (const auto &w : board_tp9950_writes())
            if (w.reg == 0x41)
                v = w.value;
        return v;
    }
};

TEST_F(ChannelTest, CrosspointRegisterBytes)
{
    struct row_t {
        int input, mask;
        regs_t regs;
    };
    // Mask bit 0 routes to the decoder, bit 1 to the bus. Input n becomes code 6 - n, in the low
    // half of register 0 for the bus and the high half of register 2 for the decoder. Register 3
    // has bit 5 - n set, and register 4 starts at 0xFF and loses bit 5 for the decoder and bit 0
    // for the bus. Input 2 with mask 3 gives code 4, so 0x04, 0x40, 0x08 and 0xDE. The last row
    // has no usable mask or input and connects nothing.
    const row_t rows[] = {
        {1, 1, {0x00, 0x00, 0x50, 0x10, 0xDF}}, {1, 2, {0x05, 0x00, 0x00, 0x10, 0xFE}}, {1, 3, {0x05, 0x00, 0x50, 0x10, 0xDE}},
        {2, 1, {0x00, 0x00, 0x40, 0x08, 0xDF}}, {2, 2, {0x04, 0x00, 0x00, 0x08, 0xFE}}, {2, 3, {0x04, 0x00, 0x40, 0x08, 0xDE}},
        {3, 1, {0x00, 0x00, 0x30, 0x04, 0xDF}}, {3, 2, {0x03, 0x00, 0x00, 0x04, 0xFE}}, {3, 3, {0x03, 0x00, 0x30, 0x04, 0xDE}},
        {4, 1, {0x00, 0x00, 0x20, 0x02, 0xDF}}, {4, 2, {0x02, 0x00, 0x00, 0x02, 0xFE}}, {4, 3, {0x02, 0x00, 0x20, 0x02, 0xDE}},
        {5, 1, {0x00, 0x00, 0x10, 0x01, 0xDF}}, {5, 2, {0x01, 0x00, 0x00, 0x01, 0xFE}}, {5, 3, {0x01, 0x00, 0x10, 0x01, 0xDE}},
        {1, 0, {0x00, 0x00, 0x00, 0x00, 0xFF}}, {0, 3, {0x00, 0x00, 0x00, 0x00, 0xFF}}, {6, 3, {0x00, 0x00, 0x00, 0x00, 0xFF}},
    };
    for (const row_t &r : rows) {
        board_i2c_log_clear();
        EXPECT_EQ(monitor_av_switch_set(r.input, r.mask), 1);
        EXPECT_EQ(switch_writes(), as_writes(r.regs)) << "input " << r.input << " mask " << r.mask;
        EXPECT_EQ(board_avswitch_regs(), r.regs);
        EXPECT_EQ(board_i2c_open_count(), 0);  // the node is opened and closed per write
    }
    // An extension always routes the bus, whatever it is asked.
    ud().unit_id = 1;
    // All 24 combinations, even input 0 or mask 0, must give the bytes of input 5 with mask 3.
    for (int input = 0; input <= 5; input++)
        for (int mask = 0; mask <= 3; mask++) {
            board_i2c_log_clear();
            monitor_av_switch_set(input, mask);
            EXPECT_EQ(switch_writes(), as_writes({0x01, 0x00, 0x10, 0x01, 0xDE})) << input << "/" << mask;
        }
}

// A connected output has its bit cleared in register 4, so a matrix without connections still
// writes 0xFF there. All-off writes 0 instead, and that is the state monitor_close leaves.
TEST_F(ChannelTest, AllOffDiffersFromAnEmptyMatrix)
{
    av_switch_all_off();
    EXPECT_EQ(switch_writes(), as_writes({0, 0, 0, 0, 0}));
    board_i2c_log_clear();
    av_switch_matrix_t empty{};
    av_switch_matrix_write(empty);
    EXPECT_EQ(switch_writes(), as_writes({0, 0, 0, 0, 0xFF}));
}

TEST_F(ChannelTest, PairPackTakesTheFirstConnectionOfARow)
{
    av_switch_matrix_t m{};
    m[0][2] = 1;
    m[0][6] = 1;  // ignored: only the first cell of a row counts
    m[1][7] = 1;
    // Row 0 gives column 2 + 1 = 3 in the low half of route, row 1 gives 7 + 1 = 8 in the high
    // half. Inputs gets bits 2 and 7, so 0x84; counting the second cell of row 0 would add 0x40.
    // Rows loses bits 0 and 1.
    uint8_t route = 0, inputs = 0, rows = 0xFF;
    av_switch_pair_pack(0, m, route, inputs, rows);
    EXPECT_EQ(route, 0x83);
    EXPECT_EQ(inputs, 0x84);
    EXPECT_EQ(rows, 0xFC);
}

TEST_F(ChannelTest, OpenDoor1BothWays)
{
    monitor_channel_set(1);
    // The test does not advance the clock itself, so the 100 ms have to pass inside monitor_open.
    uint64_t before = board_mono_ms();
    EXPECT_EQ(monitor_open(1, 3), 1);
    EXPECT_GE(board_mono_ms() - before, 100u);
    EXPECT_EQ(monitor_is_open(), 1);
    EXPECT_EQ(board_avswitch_regs(), (regs_t{0x05, 0x00, 0x50, 0x10, 0xDE}));
    EXPECT_EQ(board_avswitch_decoder_input(), 1);
    EXPECT_EQ(board_gpio_level(91), 1);
    EXPECT_EQ(board_gpio_level(92), 0);
    // A single entry shows that the close at the start makes no compose call of its own.
    EXPECT_EQ(doubles().compose, std::vector<int>{1});
    EXPECT_EQ(doubles().skips, std::vector<int>{1000});  // from the close that opening starts with
    EXPECT_EQ(doubles().channel_reports, 1);
    EXPECT_EQ(vin1_last(), 0x00);
    // The first writes are the close: the switch all off before the new route.
    auto w = switch_writes();
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(w.begin(), w.begin() + 5), as_writes({0, 0, 0, 0, 0}));
}

TEST_F(ChannelTest, OpenVariants)
{
    struct row_t {
        const char *name;
        int unit_id;
        int input, mask;
        int door1_power, door2_power;
        int vin1;
        size_t compose_calls;
        int decoder_input;
    };
    // Without mask bit 0 the decoder keeps 0x04, the value a close leaves, and compose is not
    // called, yet the door is still powered. The extension asks for input 1 but its decoder gets
    // input 5, the bus.
    const row_t rows[] = {
        {"door 2 local", 0, 2, 1, 0, 1, 0x00, 1, 2},
        {"door 1 bus only: decoder stays off", 0, 1, 2, 1, 0, 0x04, 0, 0},
        {"CCTV 1 local: both doors off", 0, 3, 1, 0, 0, 0x00, 1, 3},
        {"extension: no door power, bus routed", 1, 1, 3, 0, 0, 0x00, 1, 5},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        ud().unit_id = uint8_t(r.unit_id);
        // The rows share one monitor, so the previous one is closed before the records are
        // cleared; what follows then belongs to this row's open alone.
        monitor_channel_set(0);
        monitor_close();
        doubles_reset();
        board_tp9950_writes_clear();
        monitor_channel_set(r.input);
        EXPECT_EQ(monitor_open(0, r.mask), 1);
        EXPECT_EQ(monitor_is_open(), 1);
        EXPECT_EQ(board_gpio_level(91), r.door1_power);
        EXPECT_EQ(board_gpio_level(92), r.door2_power);
        EXPECT_EQ(vin1_last(), r.vin1);
        EXPECT_EQ(doubles().compose.size(), r.compose_calls);
        EXPECT_EQ(board_avswitch_decoder_input(), r.decoder_input);
        EXPECT_EQ(doubles().channel_reports, 1);
    }
}

TEST_F(ChannelTest, OpenWithoutAnInputChangesNothing)
{
    monitor_channel_set(2);
    monitor_open(0, 1);
    board_i2c_log_clear();
    // Level changes are noticed only when sampled. Sampling before the clear keeps those of the
    // first open from showing up as changes made by the refused one.
    board_gpio_sample();
    board_gpio_history_clear();
    doubles_reset();
    monitor_channel_set(0);
    EXPECT_EQ(monitor_open(1, 3), 0);
    // An empty log shows that the input is checked before the close that opening normally starts
    // with, so the running picture on input 2 survives the refusal.
    EXPECT_TRUE(board_i2c_log().empty());
    board_gpio_sample();
    EXPECT_TRUE(board_gpio_history().empty());
    EXPECT_EQ(monitor_is_open(), 1);
    EXPECT_EQ(doubles().channel_reports, 0);
}

TEST_F(ChannelTest, CloseKeepsTheInput)
{
    monitor_channel_set(2);
    monitor_open(0, 3);
    doubles_reset();
    EXPECT_EQ(monitor_close(), 1);
    EXPECT_EQ(monitor_is_open(), 0);
    EXPECT_EQ(monitor_channel_get(), 2);
    EXPECT_EQ(board_avswitch_regs(), (regs_t{0, 0, 0, 0, 0}));
    EXPECT_EQ(board_gpio_level(92), 0);
    EXPECT_EQ(vin1_last(), 0x04);
    EXPECT_EQ(doubles().skips, std::vector<int>{1000});
    // No monitor_channel_set is needed in between, and the mask may differ from the first open.
    EXPECT_EQ(monitor_open(0, 1), 1);  // reopens the same input
    EXPECT_EQ(board_avswitch_decoder_input(), 2);
}

TEST_F(ChannelTest, InputIndexIsChecked)
{
    EXPECT_EQ(monitor_channel_set(3), 1);
    // The selectable inputs end at 4. Input 5 is refused here although monitor_av_switch_set
    // accepts it, and a refused call leaves the earlier choice in place.
    for (int bad : {-1, 5, 6, 255, 0x7FFFFFFF}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(monitor_channel_set(bad), 0) << bad;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(monitor_channel_get(), 3) << bad;
    }
    EXPECT_EQ(monitor_channel_set(0), 1);
    EXPECT_EQ(monitor_channel_get(), 0);

    for (int input = 1; input <= 4; input++) {
        EXPECT_EQ(monitor_channel_valid_set(input, 1), 1);
        EXPECT_EQ(monitor_channel_valid_get(input), 1);
    }
    // Unlike monitor_channel_set, the valid flags have no entry for 0. Reading a bad index gives
    // 0, the same answer as for an input marked not valid.
    for (int bad : {-1, 0, 5, 1000}) {
        EXPECT_EQ(monitor_channel_valid_set(bad, 1), 0) << bad;
        EXPECT_EQ(monitor_channel_valid_get(bad), 0) << bad;
    }
    monitor_channel_valid_set(2, 0);
    EXPECT_EQ(monitor_channel_valid_get(2), 0);
    EXPECT_EQ(monitor_channel_valid_get(3), 1);
}

TEST_F(ChannelTest, I2cFailuresAndReads)
{
    board_i2c_fail_set(3, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor_av_switch_set(1, 3), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // Messages for both the first and the last register show that one failed write does not stop
    // the rest; the result is still 0 and the node is closed.
    EXPECT_NE(out.find("dev addr:03 ,reg:00 write failed \n"), std::string::npos);
    EXPECT_NE(out.find("dev addr:03 ,reg:04 write failed \n"), std::string::npos);
    EXPECT_EQ(board_i2c_open_count(), 0);
    board_i2c_fail_set(3, false);

    monitor_av_switch_set(4, 3);
    // Each item names its register and receives the value in place, so gaps between registers are
    // allowed. The expected bytes are those of input 4 with mask 3.
    i2c_reg_item_t items[] = {{0, 0}, {2, 0}, {4, 0}};
    EXPECT_EQ(i2c_read_regs(0, 3, items, 3), 1);
    EXPECT_EQ(items[0].value, 0x02);
    EXPECT_EQ(items[1].value, 0x20);
    EXPECT_EQ(items[2].value, 0xDE);

    testing::internal::CaptureStdout();
    EXPECT_EQ(i2c_read_regs(1, 3, items, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open /dev/i2c-1 failed \n");
    EXPECT_EQ(i2c_write_regs(1, 3, items, 1), 0);  // silently
    testing::internal::CaptureStdout();
    // The read reports a failed write because the register number has to be sent before the value
    // can be fetched.
    EXPECT_EQ(i2c_read_regs(0, 0x50, items, 1), 0);  // nobody at that address
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dev addr:50 ,reg:00 write failed \n");
    testing::internal::CaptureStdout();
    // The highest 7-bit address is 0x7F, so this fails when the address is set, before a register
    // is written.
    EXPECT_EQ(i2c_write_regs(0, 0x80, items, 1), 0);  // not a 7-bit address
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "oictl:setslave address failed\n");
}

}  // namespace
