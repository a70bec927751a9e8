// The photo frame and the cleaning screen as the monitor builds them (the real screens, the
// home screen's wallpaper and clock, the resource pack, the font and the language table) on a
// headless GUI with the manual clock: pictures of the photo frame and the cleaning screen, and
// the cleaning countdown.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "screen_fixture.h"
#include "board_io.h"
#include "gui_harness.h"
#include "jpeg_util.h"
#include "language.h"
#include "layout.h"
#include "layout_close.h"
#include "layout_home.h"
#include "lvgl.h"
#include "user_data.h"
#include "vamo_api_double.h"

namespace {

// Monday 14 December 2026, 19:42:00 UTC.
constexpr int64_t MONDAY_1942 = 1797206400 + 19 * 3600 + 42 * 60;

// A wallpaper for the frame: an evening sky over two ranges of hills, as a 1280 x 800 JPG.
std::string wallpaper_jpg(void)
{
    constexpr int W = 1280, H = 800;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            double t = double(y) / H;
            double r = 30 + 190 * t, g = 40 + 90 * t, b = 110 + 40 * (1 - t);
            double far_hill = H * 0.62 + 40 * std::sin(x / 170.0) + 18 * std::sin(x / 53.0);
            double near_hill = H * 0.78 + 35 * std::sin(x / 230.0 + 1.3) + 10 * std::sin(x / 41.0);
            if (y > near_hill) {
                r = 22, g = 48, b = 40;
            } else if (y > far_hill) {
                r = 52, g = 70, b = 92;
            }
            uint8_t *p = &rgb[(size_t(y) * W + size_t(x)) * 3];
            p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
        }
    }
    return test_support::jpeg_of_rgb(rgb, W, H);
}

lv_obj_t *obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

// Whether some pixel in a box is near white (drawn text).
bool lit(int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; x += 2)
            if ((gui_harness_pixel(x, y) & 0xF0F0F0) == 0xF0F0F0)
                return true;
    return false;
}

class FrameScreenTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        board_image_install("/app/app/language.xls");
        // The home screen decodes its wallpaper once per process.
        ASSERT_EQ(board_write_file("/app/app/wallpaper/bg.jpg", wallpaper_jpg()), 0);
        board_clock_set_auto_advance(true);
        board_wall_set(MONDAY_1942);
        gpio_lines_init();
        ASSERT_EQ(init_language_xls_info(), 1);
        language_current_set(0);
        vamo_api_double_reset();
        u().unit_id = 1;
        u().standby_wallpaper = 1;
        u().night_mode_enable = 1;
        u().night_mode_start = 22 * 60;
        u().night_mode_end = 6 * 60;
        layout_switch(&layout_home);
    }
    void TearDown() override
    {
        layout_switch(&layout_home);
        gui_harness_run(100);
        ScreenTest::TearDown();
    }
};

// The photo frame at 19:42 with the weather, as a PNG in the build folder (photo_frame_en.png).
TEST_F(FrameScreenTest, PhotoFramePicture)
{
    vamo_api_double_cfg().online = 1;
    vamo_api_double_cfg().weather.condition = 101;
    vamo_api_double_cfg().weather.temperature = 7;
    vamo_api_double_cfg().weather.pressure = 1009;
    vamo_api_double_cfg().weather.pm25 = 18;
    layout_switch(&layout_close);
    ASSERT_EQ(cur_layout_get(), &layout_frame_show);
    gui_harness_run(1500);
    ASSERT_NE(obj(FRAME_OBJ_HOUR), nullptr);
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_HOUR)), "19");
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_MINUTE)), "42");
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_DATE)), "Mon, December 14, 2026");
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_TEMPERATURE)), "7℃");
    EXPECT_STREQ(lv_label_get_text(obj(FRAME_OBJ_PRESSURE)), "756 mmHg");
    EXPECT_FALSE(lv_obj_get_hidden(obj(FRAME_OBJ_WEATHER_ICON)));
    EXPECT_EQ(lv_obj_get_x(obj(FRAME_OBJ_HOUR)), 337);
    if (lv_obj_get_hidden(obj(FRAME_OBJ_COLON)))
        gui_harness_run(1000);  // the colon blinks: take the picture with it
    const std::string path = std::string(MONITOR_BINARY_DIR) + "/photo_frame_en.png";
    ASSERT_TRUE(gui_harness_screenshot(path));
    EXPECT_TRUE(lit(347, 250, 517, 420));   // the hour's digits
    EXPECT_TRUE(lit(817, 272, 900, 320));   // the temperature
    // The wallpaper shows: the sky's colour at the top left, the hills at the bottom.
    uint32_t sky = gui_harness_pixel(40, 40), hill = gui_harness_pixel(40, 780);
    EXPECT_GT(sky & 0xFF, (sky >> 16) & 0xFF) << std::hex << sky;  // blue over red high up
    EXPECT_NE(hill, sky);
    // The close button goes home.
    gui_harness_click_obj(obj(FRAME_OBJ_CLOSE));
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_home);
}

TEST_F(FrameScreenTest, PhotoFrameAtNightIsDark)
{
    board_wall_set(MONDAY_1942 + 3 * 3600 + 18 * 60);  // 23:00
    layout_switch(&layout_close);
    ASSERT_EQ(cur_layout_get(), &layout_frame_show);
    gui_harness_run(500);
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(obj(FRAME_OBJ_HOUR), nullptr);
    EXPECT_EQ(gui_harness_pixel(640, 400) & 0xFFFFFF, 0u);
    gui_harness_click(640, 400);
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_home);
}

TEST_F(FrameScreenTest, CleaningIgnoresTouchesAndReturnsByItself)
{
    uint64_t entered = board_mono_ms();
    layout_switch(&layout_cleaning);
    gui_harness_run(50);
    lv_obj_t *count = nullptr;
    for (lv_obj_t *c = lv_obj_get_child(lv_scr_act(), nullptr); c; c = lv_obj_get_child(lv_scr_act(), c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::string(t.type[0]) == "lv_label" && std::string(lv_label_get_text(c)).find(':') != std::string::npos)
            count = c;
    }
    ASSERT_NE(count, nullptr);
    EXPECT_STREQ(lv_label_get_text(count), "00:29");
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/cleaning_en.png"));
    EXPECT_TRUE(lit(560, 320, 720, 480));  // the countdown's digits
    for (int i = 0; i < 5; i++) {
        gui_harness_run(600);
        gui_harness_click(640, 400);
        gui_harness_click(100, 700);
    }
    EXPECT_EQ(cur_layout_get(), &layout_cleaning);
    while (cur_layout_get() == &layout_cleaning && std::string(lv_label_get_text(count)) != "00:01")
        gui_harness_run(100);
    ASSERT_EQ(cur_layout_get(), &layout_cleaning);
    EXPECT_NEAR(double(board_mono_ms() - entered), 28000, 200);
    gui_harness_run(1100);
    EXPECT_EQ(cur_layout_get(), &layout_home);  // about 29 s after it was entered

    // The back button leaves at once.
    layout_switch(&layout_cleaning);
    gui_harness_run(600);
    gui_harness_click(1225, 50);
    gui_harness_run(100);
    EXPECT_EQ(cur_layout_get(), &layout_home);
}

}  // namespace
