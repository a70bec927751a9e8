// The intercom bus's video pair between two units, each a process of its own joined by a hub
// folder, as the world's house wiring joins its units: what the master's crosspoint routes to
// its bus output is what the extension's decoder and video input see on their bus input; a
// master that lets go, or ends, leaves the bus input dark.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "ak/ak_vi.h"
#include "board/board_busvideo.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "board/board_uart.h"

namespace {

constexpr int DECODER_RESET_GPIO = 98;
constexpr uint8_t SW_REG_BUS_ROW = 0;      // row 0, the bus output: low nibble
constexpr uint8_t SW_REG_DECODER_ROW = 2;  // row 5, the decoder: high nibble
constexpr uint8_t DEC_STATUS = 0x01, DEC_STD = 0x03;
constexpr uint8_t VIDEO_LOST = 0x80;
constexpr int BUS_INPUT = 5;
constexpr int W = 320, H = 180;
constexpr int REPLY_WAIT_MS = 30000;  // real time; only a hung child takes this long

// The crosspoint's route nibble of an input (door 1 on column 4 down to the bus on 0).
uint8_t route_of(int input)
{
    return input == 0 ? 0 : uint8_t(5 - input + 1);
}

void reg_write(int h, uint8_t reg, uint8_t value)
{
    const uint8_t w[2] = {reg, value};
    ASSERT_EQ(board_i2c_write(h, w, 2), 2);
}

// The master: door 1 plays a clip, CCTV 1 shows its pattern in another format; it routes what
// it is told to its bus output ("route N", 0 for nothing) and ends at "end" without letting go.
[[noreturn]] void master_main(const std::string &root, const std::string &hub, int in, int out)
{
    if (board_init(root.c_str()) != 0)
        _exit(2);
    board_uart_hub_dir_set(hub);
    board_camera_plug(1, 12);
    board_video_input_file(1, "/var/board/door_1.mp4");
    board_camera_plug(3, 13);
    int sw = board_i2c_open("/dev/i2c-0");
    board_i2c_set_slave(sw, BOARD_AVSWITCH_ADDR);
    FILE *orders = fdopen(in, "r");
    char line[64];
    while (fgets(line, sizeof line, orders)) {
        int input = 0;
        if (sscanf(line, "route %d", &input) != 1)
            break;
        const uint8_t w[2] = {SW_REG_BUS_ROW, route_of(input)};
        if (board_i2c_write(sw, w, 2) != 2 || write(out, "ok\n", 3) != 3)
            _exit(3);
    }
    _exit(0);
}

class BoardBusVideoTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        hub_ = root_.string() + "-hub";
        master_root_ = root_.string() + "-master";
        std::filesystem::create_directories(hub_);
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        master_ = fork();
        if (master_ == 0) {
            close(down[1]);
            close(up[0]);
            master_main(master_root_, hub_, down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        to_ = down[1];
        from_ = up[0];
        board_uart_hub_dir_set(hub_);
        board_gpio_input_set(DECODER_RESET_GPIO, 1);
        sw_ = board_i2c_open("/dev/i2c-0");
        dec_ = board_i2c_open("/dev/i2c-0");
        board_i2c_set_slave(sw_, BOARD_AVSWITCH_ADDR);
        board_i2c_set_slave(dec_, BOARD_TP9950_ADDR);
        // The extension always watches the bus.
        reg_write(sw_, SW_REG_DECODER_ROW, uint8_t(route_of(BUS_INPUT) << 4));
    }
    void TearDown() override
    {
        board_i2c_close(sw_);
        board_i2c_close(dec_);
        end_master();
        board_uart_hub_dir_set("");
        std::error_code ec;
        std::filesystem::remove_all(hub_, ec);
        std::filesystem::remove_all(master_root_, ec);
        BoardTest::TearDown();
    }
    void master_routes(int input)
    {
        std::string order = "route " + std::to_string(input) + "\n";
        ASSERT_EQ(write(to_, order.data(), order.size()), ssize_t(order.size()));
        pollfd p{from_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, REPLY_WAIT_MS), 1);
        char reply[3];
        ASSERT_EQ(read(from_, reply, sizeof reply), 3);
    }
    void end_master()
    {
        if (master_ <= 0)
            return;
        close(to_);
        close(from_);
        int status = 0;
        waitpid(master_, &status, 0);
        master_ = -1;
    }
    uint8_t decoder(uint8_t reg)
    {
        uint8_t v = 0;
        EXPECT_EQ(board_i2c_write(dec_, &reg, 1), 1);
        EXPECT_EQ(board_i2c_read(dec_, &v, 1), 1);
        return v;
    }
    std::string hub_, master_root_;
    pid_t master_ = -1;
    int to_ = -1, from_ = -1, sw_ = -1, dec_ = -1;
};

// The lower half of a pattern picture is the flat colour of its input (the name, the clock and
// the moving block stand above it): the frame's lower half, luma and both chroma planes.
bool lower_half_of_pattern(const uint8_t *frame, int input)
{
    std::vector<uint8_t> want(size_t(W) * H * 3 / 2);
    board_video_pattern_draw(want.data(), W, H, input, 0, 0);
    size_t y0 = size_t(W) * (H / 2), y_end = size_t(W) * H;
    size_t c = size_t(W / 2) * (H / 2), c0 = c / 2;
    for (size_t i = y0; i < y_end; i++)
        if (frame[i] != want[i])
            return false;
    for (size_t plane = y_end; plane < want.size(); plane += c)
        for (size_t i = c0; i < c; i++)
            if (frame[plane + i] != want[plane + i])
                return false;
    return true;
}

TEST_F(BoardBusVideoTest, TheMastersBusRouteIsWhatTheExtensionSees)
{
    manual_clock(false);
    ak_vi_dev_attr_t dev{};
    dev.main_width = dev.crop_width = W;
    dev.main_height = dev.crop_height = H;
    dev.frame_rate = 25;
    dev.sub_width = W;
    dev.sub_height = H;
    ak_vi_chn_attr_t chn{AK_VI_CHN_SUB, 25, W, H, 3};
    ASSERT_EQ(ak_vi_open(AK_VI_DEV_0), 0);
    ASSERT_EQ(ak_vi_set_dev_attr(AK_VI_DEV_0, &dev), 0);
    ASSERT_EQ(ak_vi_set_chn_attr(AK_VI_CHN_SUB, &chn), 0);
    ASSERT_EQ(ak_vi_enable_dev(AK_VI_DEV_0), 0);
    ASSERT_EQ(ak_vi_enable_chn(AK_VI_CHN_SUB), 0);
    auto frame_shows_pattern_of = [&](int input) {
        board_clock_advance_ms(40);
        ak_vi_frame_t f{};
        if (ak_vi_get_frame(AK_VI_CHN_SUB, &f) != 0)
            return false;
        bool same = lower_half_of_pattern(static_cast<const uint8_t *>(f.data), input);
        ak_vi_release_frame(AK_VI_CHN_SUB, &f);
        return same;
    };

    struct row_t {
        const char *what;
        int route;       // what the master routes to its bus output
        int input;       // what the pair carries then (0: nothing)
        uint8_t std;     // the decoder's detected standard on the bus input
        const char *file;
    } rows[] = {
        {"nothing on the bus", 0, 0, 0, ""},
        {"door 1, playing its clip", 1, 1, 4, "/var/board/door_1.mp4"},
        {"CCTV 1, its pattern", 3, 3, 5, ""},
        {"door 2: no camera there", 2, 0, 0, ""},
        {"the bus's own input: a loop, no source", BUS_INPUT, 0, 0, ""},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(master_routes(r.route));
        board_bus_video_t v;
        ASSERT_EQ(board_bus_video_get(&v), r.input != 0);
        EXPECT_EQ(decoder(DEC_STATUS) & VIDEO_LOST, r.input != 0 ? 0 : VIDEO_LOST);
        EXPECT_EQ(decoder(DEC_STD) & 7, r.std);
        if (r.input == 0)
            continue;
        EXPECT_EQ(v.input, r.input);
        EXPECT_EQ(v.file, *r.file ? master_root_ + r.file : "");
        if (!*r.file) {
            EXPECT_TRUE(frame_shows_pattern_of(r.input));
        }
    }

    // A camera plugged into the extension's own bus input stands in front of the pair.
    ASSERT_NO_FATAL_FAILURE(master_routes(3));
    board_camera_plug(BUS_INPUT, 12);
    EXPECT_EQ(decoder(DEC_STD) & 7, 4);
    EXPECT_TRUE(frame_shows_pattern_of(BUS_INPUT));
    board_camera_unplug(BUS_INPUT);
    EXPECT_TRUE(frame_shows_pattern_of(3));

    // A master that ends while driving the bus drives it no more.
    end_master();
    board_clock_advance_ms(1000);
    EXPECT_FALSE(board_bus_video_get(nullptr));
    EXPECT_EQ(decoder(DEC_STATUS) & VIDEO_LOST, VIDEO_LOST);
    EXPECT_TRUE(frame_shows_pattern_of(BUS_INPUT));
    EXPECT_EQ(ak_vi_close(AK_VI_DEV_0), 0);
}

}  // namespace
