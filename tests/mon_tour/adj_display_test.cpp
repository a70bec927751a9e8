// The picture adjustment page on a headless GUI: the bars start at the stored values of the
// input the bus handler chose, each step is stored and written to the decoder at once, limits
// and reset write nothing needless, and leaving releases the bus unless a door call rings.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_i2c.h"
#include "gui_harness.h"
#include "intercom.h"
#include "layout_adj_display.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor.h"
#include "layout_setting.h"
#include "monitor_channel.h"
#include "screen_fixture.h"
#include "tp9950.h"
#include "file_writer.h"

namespace {

constexpr uint8_t REG_BRIGHTNESS = 0x10, REG_COLOR = 0x12;
using action_t = void (*)(lv_obj_t *, int, uint32_t);

class AdjDisplay : public ScreenTest {
protected:
    // Door 2 chosen by the bus handler, its values {brightness, contrast, colour}.
    void enter(int input, std::array<int, 3> values)
    {
        layout_switch(&layout_home);
        monitor_channel_set(input);
        for (int i = 0; i < 3; i++)
            u().picture_adjust[input - 1][i] = values[size_t(i)];
        monitor_state_set(MONITOR_STATE_BUS_ADJUST);
        layout_switch(&layout_adj_display);
        gui_harness_run(300);
        frames();
        board_i2c_log_clear();
    }
    static lv_obj_t *panel_obj(uint32_t id) { return lv_obj_get_child_form_id(scr_obj(ADJ_DISPLAY_OBJ_PANEL), id); }
    static std::string label(uint32_t bar_id) { return lv_label_get_text(panel_obj(bar_id + 1)); }
    static int bar(uint32_t bar_id) { return lv_bar_get_value(panel_obj(bar_id)); }
    // Picture registers of the decoder written since the last look: {register, value}.
    static std::vector<std::pair<int, int>> picture_writes()
    {
        std::vector<std::pair<int, int>> out;
        for (const board_i2c_xfer_t &x : board_i2c_log())
            if (x.addr == TP9950_I2C_ADDR && !x.read && x.bytes.size() == 2 && x.bytes[0] >= REG_BRIGHTNESS &&
                x.bytes[0] <= REG_COLOR)
                out.push_back({x.bytes[0], x.bytes[1]});
        board_i2c_log_clear();
        return out;
    }
};

TEST_F(AdjDisplay, BarsShowTheChosenInputsValuesOverItsLiveVideo)
{
    u().picture_adjust[0][0] = 17;
    enter(MONITOR_CHANNEL_DOOR2, {5, 12, 20});
    EXPECT_EQ(label(ADJ_DISPLAY_OBJ_BRIGHT_BAR), "05");
    EXPECT_EQ(label(ADJ_DISPLAY_OBJ_CONT_BAR), "12");
    EXPECT_EQ(label(ADJ_DISPLAY_OBJ_COLOR_BAR), "20");
    EXPECT_EQ(bar(ADJ_DISPLAY_OBJ_BRIGHT_BAR), 5);
    EXPECT_EQ(lv_bar_get_max_value(panel_obj(ADJ_DISPLAY_OBJ_BRIGHT_BAR)), ADJ_DISPLAY_MAX);
    EXPECT_EQ(monitor_is_open(), 1);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR2);
    EXPECT_EQ(board_avswitch_decoder_input(), MONITOR_CHANNEL_DOOR2);
    EXPECT_EQ(u().picture_adjust[0][0], 17);  // door 1 untouched
}

TEST_F(AdjDisplay, EachStepIsStoredAndWrittenWithinTheLimits)
{
    struct Case {
        const char *name;
        action_t action;
        uint32_t bar_id;
        int from, to;
        int reg;  // 0: nothing written
    };
    const Case cases[] = {
        {"brightness down", layout_adj_display_bright_minus_btn_up, ADJ_DISPLAY_OBJ_BRIGHT_BAR, 5, 4, 0x10},
        {"brightness up", layout_adj_display_bright_plus_btn_up, ADJ_DISPLAY_OBJ_BRIGHT_BAR, 5, 6, 0x10},
        {"contrast up", layout_adj_display_cont_plus_btn_up, ADJ_DISPLAY_OBJ_CONT_BAR, 19, 20, 0x11},
        {"contrast up at 20", layout_adj_display_cont_plus_btn_up, ADJ_DISPLAY_OBJ_CONT_BAR, 20, 20, 0},
        {"colour down", layout_adj_display_color_minus_btn_up, ADJ_DISPLAY_OBJ_COLOR_BAR, 1, 0, 0x12},
        {"colour down at 0", layout_adj_display_color_minus_btn_up, ADJ_DISPLAY_OBJ_COLOR_BAR, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int row = int(c.bar_id / 2);
        std::array<int, 3> values{10, 10, 10};
        values[size_t(row)] = c.from;
        enter(MONITOR_CHANNEL_DOOR2, values);
        std::string before = label(c.bar_id);
        c.action(nullptr, 0, 0);
        EXPECT_EQ(bar(c.bar_id), c.to);
        EXPECT_EQ(u().picture_adjust[1][row], c.to);
        auto writes = picture_writes();
        if (c.reg == 0) {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(label(c.bar_id), before);  // still two digits
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].first, c.reg);
            EXPECT_EQ(label(c.bar_id), std::to_string(c.to));  // no leading zero after a step
        }
    }
    // The stored record is saved: read back from the file it holds the last step.
    user_data_t saved{};
    file_writer_sync();  // the saves so far are on the medium
    FILE *f = board_fopen(USER_DATA_PATH, "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(&saved, sizeof saved, 1, f), 1u);
    fclose(f);
    EXPECT_EQ(saved.picture_adjust[1][2], 0);
}

TEST_F(AdjDisplay, Screenshot)
{
    enter(MONITOR_CHANNEL_DOOR1, {5, 10, 20});
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/adj_display_en.png"));
    EXPECT_EQ(gui_harness_pixel(640, 200) & 0xFFFFFF, 0u);  // the video shows between the bars
}

TEST_F(AdjDisplay, OnScreenButtonsStepTheirRows)
{
    enter(MONITOR_CHANNEL_DOOR1, {10, 10, 10});
    // Brightness minus at (433, 333) and contrast plus at (903, 419) on the screen, 54 x 54.
    click_at(433 + 27, 333 + 27);
    click_at(903 + 27, 419 + 27);
    EXPECT_EQ(u().picture_adjust[0][0], 9);
    EXPECT_EQ(u().picture_adjust[0][1], 11);
}

TEST_F(AdjDisplay, ResetWritesOnlyRowsAwayFromTen)
{
    enter(MONITOR_CHANNEL_DOOR1, {10, 10, 10});
    layout_adj_display_reset_btn_up(nullptr, 0, 0);
    EXPECT_TRUE(picture_writes().empty());
    EXPECT_EQ(label(ADJ_DISPLAY_OBJ_CONT_BAR), "10");

    enter(MONITOR_CHANNEL_DOOR1, {10, 3, 10});
    layout_adj_display_reset_btn_up(nullptr, 0, 0);
    auto writes = picture_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, 0x11);
    EXPECT_EQ(u().picture_adjust[0][1], 10);
    EXPECT_EQ(label(ADJ_DISPLAY_OBJ_CONT_BAR), "10");
    EXPECT_EQ(label(ADJ_DISPLAY_OBJ_BRIGHT_BAR), "10");
}

TEST_F(AdjDisplay, LeavingReleasesTheBusUnlessADoorCallRings)
{
    enter(MONITOR_CHANNEL_DOOR1, {10, 10, 10});
    layout_adj_display_back_btn_up(nullptr, 0, 0);
    EXPECT_EQ(cur_layout_get(), &layout_setting_display);
    gui_harness_run(300);
    EXPECT_EQ(frames(), (std::vector<bus_frame_t>{{1, 255, CMD_DATA_RELEASE}}));
    EXPECT_EQ(monitor_is_open(), 0);

    enter(MONITOR_CHANNEL_DOOR1, {10, 10, 10});
    monitor_state_set(MONITOR_STATE_RINGING);  // the door call's handler switches on
    layout_switch(&layout_monitor);
    gui_harness_run(300);
    EXPECT_TRUE(frames().empty());
    monitor_state_set(MONITOR_STATE_IDLE);
}

// On an extension the master's monitor reply, while the Display page is shown, opens the page
// on the door it names: the steps change that door's values.
TEST_F(AdjDisplay, MonitorReplyOnTheDisplayPageOpensItForThatDoor)
{
    u().unit_id = 1;
    for (int i = 0; i < 3; i++)
        u().picture_adjust[0][i] = u().picture_adjust[1][i] = 10;
    u().picture_adjust[1][0] = 7;
    layout_switch(&layout_setting_display);
    ASSERT_EQ(intercom_receive_dispatch(1, CMD_MONITOR_DOOR2), 1);
    EXPECT_EQ(cur_layout_get(), &layout_adj_display);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_BUS_ADJUST);
    EXPECT_EQ(label(ADJ_DISPLAY_OBJ_BRIGHT_BAR), "07");
    layout_adj_display_bright_plus_btn_up(nullptr, 0, 0);
    EXPECT_EQ(u().picture_adjust[1][0], 8);
    EXPECT_EQ(u().picture_adjust[0][0], 10);
    gui_harness_run(300);
    EXPECT_EQ(frames(), (std::vector<bus_frame_t>{{2, 255, CMD_DATA_BUSY}}));
}

}  // namespace
