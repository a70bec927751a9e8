// Display and touch drivers: flush into the GUI layer, composition, page flips, touch mapping.
#include <linux/input.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <lodepng.h>

#include "board/touch.h"
#include "display.h"
#include "evdev.h"
#include "gui_test_env.h"
#include "video_plane_standin.h"
#include "../support/run_tool.h"

void lv_display_flush_cb(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *colours);

namespace {

// The unit is 32-bit (16-byte records); a 64-bit host reads its own 24-byte record.
static_assert(sizeof(input_event) == 2 * sizeof(long) + 8);

constexpr uint16_t RED565 = 0xF800;
constexpr uint16_t WHITE565 = 0xFFFF;

class DisplayTest : public GuiTest {
protected:
    lv_disp_drv_t *drv() { return &lv_disp_get_default()->driver; }
    // Flushes an area whose pixels all have one colour, from the draw buffer itself.
    void flush(lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2, uint16_t colour)
    {
        lv_color_t *buf = static_cast<lv_color_t *>(lv_disp_get_buf(lv_disp_get_default())->buf1);
        size_t n = size_t(x2 - x1 + 1) * size_t(y2 - y1 + 1);
        for (size_t i = 0; i < n; i++)
            buf[i].full = colour;
        lv_area_t a{x1, y1, x2, y2};
        lv_display_flush_cb(drv(), &a, buf);
    }
    uint16_t layer(int x, int y) { return gui_layer_buf_get()[y * GUI_LAYER_WIDTH + x]; }
    void TearDown() override
    {
        lv_video_mode_enable(0);
        refresh_video_compose_set(0);
        GuiTest::TearDown();
    }
};

TEST_F(DisplayTest, SmallAreasByCpuLargerByEngine)
{
    struct row_t {
        lv_area_t area;
        bool cpu;
    } rows[] = {
        {{0, 0, 16, 799}, true},      // 17 x 800
        {{100, 100, 117, 117}, false},  // 18 x 18
        {{200, 300, 1279, 300}, true},  // one row
        {{300, 300, 400, 400}, false},
    };
    for (auto &r : rows) {
        uint64_t cpu = gui_flush_cpu_count(), tde = gui_flush_tde_count();
        flush(r.area.x1, r.area.y1, r.area.x2, r.area.y2, RED565);
        EXPECT_EQ(gui_flush_cpu_count() - cpu, r.cpu ? 1u : 0u);
        EXPECT_EQ(gui_flush_tde_count() - tde, r.cpu ? 0u : 1u);
        EXPECT_EQ(layer(r.area.x1, r.area.y1), RED565);
        EXPECT_EQ(layer(r.area.x2, r.area.y2), RED565);
    }
}

// No write may go past the layer: areas partly outside are clipped, wholly outside dropped.
TEST_F(DisplayTest, FlushClipsToTheScreen)
{
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    uint64_t copies = gui_flush_cpu_count() + gui_flush_tde_count();
    flush(1281, 10, 1300, 20, WHITE565);
    flush(1280, 0, 1290, 10, WHITE565);  // x1 = 1280 would write past every row
    flush(-50, -50, -1, -1, WHITE565);
    EXPECT_EQ(gui_flush_cpu_count() + gui_flush_tde_count(), copies);
    flush(1270, 790, 1300, 820, WHITE565);  // the corner: 10 x 10 left
    EXPECT_EQ(layer(1279, 799), WHITE565);
    EXPECT_EQ(layer(1270, 790), WHITE565);
    EXPECT_EQ(layer(1269, 790), 0);
    flush(-30, -30, 29, 29, RED565);  // engine path, clipped at the top left
    EXPECT_EQ(layer(0, 0), RED565);
    EXPECT_EQ(layer(29, 29), RED565);
    EXPECT_EQ(layer(30, 30), 0);
    // A fill is clipped the same way: past the right edge it would run on into the next row.
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    EXPECT_EQ(gui_layer_fill_rect(WHITE565, 1270, 780, 20, 10), 1);
    EXPECT_EQ(layer(1270, 780), WHITE565);
    EXPECT_EQ(layer(1279, 789), WHITE565);
    EXPECT_EQ(layer(0, 781), 0);
    EXPECT_EQ(gui_layer_fill_rect(WHITE565, 1280, 0, 10, 10), 0);
    EXPECT_EQ(layer(0, 1), 0);
}

// As the last area of a redraw, an area wholly off the screen is only acknowledged and wakes
// no refresh; one that reaches the screen's edge wakes it, clipped or not.
TEST_F(DisplayTest, OnlyAnAreaOnTheScreenWakesTheRefresh)
{
    const struct {
        lv_area_t area;
        bool posts;
    } rows[] = {
        {{1281, 10, 1300, 20}, false}, {{10, 801, 20, 820}, false},  {{-50, 10, -1, 20}, false},
        {{10, -50, 20, -1}, false},    {{1280, 0, 1290, 10}, true},  {{0, 800, 10, 810}, true},
        {{100, 100, 117, 117}, true},  {{1270, 790, 1300, 820}, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.area.x1 << "," << r.area.y1 << " " << r.area.x2 << "," << r.area.y2);
        const uint64_t posts = refresh_screen_post_count();
        lv_disp_buf_t *buf = lv_disp_get_buf(lv_disp_get_default());
        buf->flushing = 1;
        buf->flushing_last = 1;
        flush(r.area.x1, r.area.y1, r.area.x2, r.area.y2, WHITE565);
        EXPECT_EQ(refresh_screen_post_count(), posts + (r.posts ? 1u : 0u));
        EXPECT_EQ(buf->flushing, 0);  // acknowledged
    }
    ASSERT_TRUE(gui_harness_passes_wait());
}

TEST_F(DisplayTest, GuiOnlyCopiesTheLayerToTheHiddenPageAndFlips)
{
    gui_layer_fill_rect(RED565, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    uint64_t flips = board_fb_flip_count();
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(board_fb_flip_count(), flips + 1);
    EXPECT_EQ(gui_harness_pixel(640, 400), 0xFF0000u);
}

TEST_F(DisplayTest, VideoModeComposesRegionsWithTheColourKeyOnNewFramesOnly)
{
    // GUI layer: red band at the top, black (keyed out) below it, white at the bottom.
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    gui_layer_fill_rect(RED565, 0, 0, GUI_LAYER_WIDTH, 40);
    gui_layer_fill_rect(WHITE565, 0, 700, GUI_LAYER_WIDTH, 100);
    const gui_layer_region_t regions[] = {{0, 0, 1280, 80}, {0, 760, 640, 40}};
    gui_layer_region_set(regions, 2);
    lv_video_mode_enable(1);
    refresh_video_compose_set(1);
    standin_video_frame(0x00FF00);
    uint64_t flips = board_fb_flip_count();
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(board_fb_flip_count(), flips + 1);
    EXPECT_EQ(gui_harness_pixel(10, 10), 0xFF0000u) << "GUI over video inside a region";
    EXPECT_EQ(gui_harness_pixel(10, 60), 0x00FF00u) << "black GUI pixels show the video";
    EXPECT_EQ(gui_harness_pixel(10, 720), 0x00FF00u) << "outside every region only video";
    EXPECT_EQ(gui_harness_pixel(10, 780), 0xFFFFFFu);
    EXPECT_EQ(gui_harness_pixel(1000, 780), 0x00FF00u);
    // Two posts without a new frame: no flip.
    ASSERT_TRUE(gui_harness_refresh());
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(board_fb_flip_count(), flips + 1);
    standin_video_frame(0x0000FF);
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(board_fb_flip_count(), flips + 2);
    EXPECT_EQ(gui_harness_pixel(10, 60), 0x0000FFu);
    // A region added (a toast over the video) shows beside the others until the next set.
    EXPECT_EQ(gui_layer_region_add({900, 700, 100, 100}), 1);
    standin_video_frame(0x00FF00);
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(gui_harness_pixel(950, 780), 0xFFFFFFu);
    EXPECT_EQ(gui_harness_pixel(10, 10), 0xFF0000u);
    gui_layer_region_set(regions, 2);
    standin_video_frame(0x0000FF);
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(gui_harness_pixel(950, 780), 0x0000FFu);
}

TEST_F(DisplayTest, FlushWakesTheRefreshOnlyOutsideVideoMode)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(o, 100, 100);
    uint64_t posts = refresh_screen_post_count();
    gui_harness_run(40);
    EXPECT_GT(refresh_screen_post_count(), posts);
    lv_video_mode_enable(1);
    posts = refresh_screen_post_count();
    lv_obj_set_pos(o, 300, 300);
    gui_harness_run(40);
    EXPECT_EQ(refresh_screen_post_count(), posts);
}

// Every redraw outside video mode wakes the refresh thread, whatever it drew (a label given its
// own text too), and each pass copies the whole GUI layer: a pixel the redraw did not touch
// shows as the layer holds it.
TEST_F(DisplayTest, EveryRedrawPostsAPassThatCopiesTheWholeLayer)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(o, 100, 100);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    gui_harness_run(40);
    ASSERT_TRUE(gui_harness_refresh());
    ASSERT_EQ(gui_harness_pixel(50, 50), 0xFF0000u);
    gui_layer_buf_get()[600 * GUI_LAYER_WIDTH + 600] = WHITE565;  // far from what is redrawn
    const uint64_t posts = refresh_screen_post_count(), flips = board_fb_flip_count();
    for (int i = 0; i < 5; i++) {
        lv_obj_invalidate(o);
        gui_harness_run(40);
        EXPECT_EQ(refresh_screen_post_count(), posts + uint64_t(i) + 1) << "redraw " << i;
    }
    ASSERT_TRUE(gui_harness_passes_wait());
    EXPECT_EQ(board_fb_flip_count(), flips + 5);
    EXPECT_EQ(gui_harness_pixel(50, 50), 0xFF0000u);
    EXPECT_EQ(gui_harness_pixel(600, 600), 0xFFFFFFu);
}

// Each pass writes the page shown before the last flip: changes at two places in turn each
// reach the page shown.
TEST_F(DisplayTest, ChangesInTurnAtTwoPlacesShowWhole)
{
    auto square = [](int x, lv_color_t c) {
        lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
        lv_obj_set_pos(o, x, 0);
        lv_obj_set_size(o, 100, 100);
        lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, c);
        return o;
    };
    lv_obj_t *a = square(0, LV_COLOR_RED), *b = square(400, LV_COLOR_RED);
    gui_harness_run(40);
    ASSERT_TRUE(gui_harness_refresh());  // from outside: the whole layer, both pages
    ASSERT_TRUE(gui_harness_refresh());
    const struct {
        lv_obj_t *obj;
        lv_color_t colour;
        uint32_t a, b;  // what then shows in the squares
    } steps[] = {
        {a, LV_COLOR_BLUE, 0x0000FF, 0xFF0000},
        {b, LV_COLOR_LIME, 0x0000FF, 0x00FF00},
        {a, LV_COLOR_WHITE, 0xFFFFFF, 0x00FF00},
        {b, LV_COLOR_BLUE, 0xFFFFFF, 0x0000FF},
    };
    for (const auto &st : steps) {
        const uint64_t flips = board_fb_flip_count();
        lv_obj_set_style_local_bg_color(st.obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, st.colour);
        gui_harness_run(40);
        ASSERT_TRUE(gui_harness_passes_wait());
        EXPECT_EQ(board_fb_flip_count(), flips + 1);
        EXPECT_EQ(gui_harness_pixel(50, 50), st.a);
        EXPECT_EQ(gui_harness_pixel(450, 50), st.b);
    }
}

// No pass may still copy into the frame buffer once the GUI is stopped: the board and, after
// the last test, the process's memory go next. A new start runs the thread again.
TEST_F(DisplayTest, StopFinishesThePostedPassesAndEndsTheRefreshThread)
{
    gui_layer_fill_rect(RED565, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    for (int i = 0; i < 8; i++)
        refresh_screen_post();
    gui_harness_stop();
    EXPECT_TRUE(refresh_screen_stopped());
    uint64_t posts = refresh_screen_post_count();
    EXPECT_EQ(refresh_screen_pass_count(), posts);
    refresh_screen_post();  // nobody would take it
    EXPECT_EQ(refresh_screen_post_count(), posts);

    testing::internal::CaptureStdout();
    ASSERT_EQ(gui_harness_start(), 1);
    // The frame buffer stays open; the thread is started again. Neither line ends itself, and
    // the input and event set-up that follow print nothing.
    const std::string said = "It's already been opened. ***** refresh screen task create sccess ! *****";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(out.size() > said.size() ? out.size() - said.size() : 0), said) << out;
    uint64_t flips = board_fb_flip_count();
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(board_fb_flip_count(), flips + 1);
    EXPECT_EQ(gui_harness_pixel(640, 400), 0xFF0000u);
}

TEST_F(DisplayTest, VideoModeChangeClearsThePlaneOnlyOnChange)
{
    int clears = standin_video_clear_count();
    testing::internal::CaptureStdout();
    lv_video_mode_enable(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(standin_video_clear_count(), clears);
    testing::internal::CaptureStdout();
    lv_video_mode_enable(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lv mode set [0]->[1]");
    EXPECT_EQ(standin_video_clear_count(), clears + 1);
    EXPECT_EQ(lv_video_mode_get(), 1);
}

TEST_F(DisplayTest, RegionListKeepsAtMost32)
{
    // A red GUI layer over green video; 40 squares side by side along the top as regions.
    constexpr int SQUARE = 32, COUNT = 40, KEPT = 32;
    gui_layer_fill_rect(RED565, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    std::vector<gui_layer_region_t> many;
    for (int i = 0; i < COUNT; i++)
        many.push_back(gui_layer_region_t{int16_t(i * SQUARE), 0, SQUARE, SQUARE});
    gui_layer_region_set(many.data(), COUNT);  // must not write past the list
    lv_video_mode_enable(1);
    refresh_video_compose_set(1);
    standin_video_frame(0x00FF00);
    ASSERT_TRUE(gui_harness_refresh());
    for (int i = 0; i < COUNT; i++)
        EXPECT_EQ(gui_harness_pixel(i * SQUARE + SQUARE / 2, SQUARE / 2), i < KEPT ? 0xFF0000u : 0x00FF00u)
            << "square " << i;
    // No list: only video.
    gui_layer_region_set(nullptr, 0);
    standin_video_frame(0x00FF00);
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(gui_harness_pixel(SQUARE / 2, SQUARE / 2), 0x00FF00u);
    // Adding to a full list is refused; a list with one free place takes one more.
    gui_layer_region_set(many.data(), COUNT);
    EXPECT_EQ(gui_layer_region_add(many[0]), 0);
    gui_layer_region_set(many.data(), KEPT - 1);
    EXPECT_EQ(gui_layer_region_add(many[0]), 1);
    EXPECT_EQ(gui_layer_region_add(many[0]), 0);
    gui_layer_region_set(nullptr, 0);
}

// Frames drawn back to back while the screen composes: every shown page has the GUI over the
// video, never a plane drawn again between the blend and the copy.
TEST_F(DisplayTest, CompositionNeverShowsAHalfDrawnPlane)
{
    constexpr int PASSES = 1000;
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    gui_layer_fill_rect(RED565, 0, 0, GUI_LAYER_WIDTH, 40);
    const gui_layer_region_t bar{0, 0, 1280, 40};
    gui_layer_region_set(&bar, 1);
    lv_video_mode_enable(1);
    refresh_video_compose_set(1);
    standin_video_frame(0x00FF00);
    ASSERT_TRUE(gui_harness_refresh());
    ASSERT_EQ(gui_harness_pixel(640, 20), 0xFF0000u);
    std::atomic<bool> stop{false};
    std::thread source([&stop] {
        for (uint32_t n = 0; !stop.load(); n++) {
            standin_video_frame(n % 2 ? 0x00FF00 : 0x0000FF);
            // A pause between frames, as a decoder's: without it this thread takes the plane's
            // lock again at once and the passes wait minutes for it.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int without_bar = 0;
    for (int i = 0; i < PASSES; i++) {
        if (!gui_harness_refresh())
            break;
        if (gui_harness_pixel(640, 20) != 0xFF0000u)
            without_bar++;
    }
    stop = true;
    source.join();
    EXPECT_EQ(without_bar, 0);
}

// An image with alpha over green video: above 192 the image's pixel, 0 the layer as it was, in
// between a mix with the video under it; what lies past the layer's edge is cut off.
TEST_F(DisplayTest, AlphaImageBlendsWithTheVideoUnderIt)
{
    struct row_t {
        uint8_t alpha;
        uint16_t layer;
    } rows[] = {{255, RED565}, {193, RED565}, {192, 0xB9E0}, {128, 0x7BE0}, {1, 0x07E0}, {0, WHITE565}};
    constexpr int N = sizeof rows / sizeof rows[0];
    gui_layer_fill_rect(WHITE565, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    standin_video_frame(0x00FF00);
    std::vector<uint8_t> image;
    for (const auto &r : rows)
        image.insert(image.end(), {uint8_t(RED565 & 0xFF), uint8_t(RED565 >> 8), r.alpha});
    ASSERT_EQ(gui_layer_alpha_blend(image.data(), 100, 50, N, 1), 1);
    for (int i = 0; i < N; i++)
        EXPECT_EQ(layer(100 + i, 50), rows[i].layer) << "alpha " << int(rows[i].alpha);
    EXPECT_EQ(layer(100 + N, 50), WHITE565);
    // At the right edge only the first two columns land; off the layer nothing does.
    ASSERT_EQ(gui_layer_alpha_blend(image.data(), GUI_LAYER_WIDTH - 2, 0, N, 1), 1);
    EXPECT_EQ(layer(GUI_LAYER_WIDTH - 1, 0), RED565);
    EXPECT_EQ(layer(0, 1), WHITE565);
    EXPECT_EQ(gui_layer_alpha_blend(image.data(), GUI_LAYER_WIDTH, 0, N, 1), 0);
    EXPECT_EQ(gui_layer_alpha_blend(image.data(), -N, 0, N, 1), 0);
    EXPECT_EQ(gui_layer_alpha_blend(nullptr, 0, 0, N, 1), 0);
}

// The shown page as a BMP on the card, read back by an outside reader.
TEST_F(DisplayTest, FrameBufferDumpIsATopDownBmp)
{
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    gui_layer_fill_rect(RED565, 0, 0, 10, 10);
    gui_layer_fill_rect(0x001F, GUI_LAYER_WIDTH - 10, GUI_LAYER_HEIGHT - 10, 10, 10);
    ASSERT_TRUE(gui_harness_refresh());
    EXPECT_EQ(fb_save_to_bmp(), 0);  // no card folder
    ASSERT_EQ(board_mkdirs("/mnt/tf"), 0);
    ASSERT_EQ(fb_save_to_bmp(), 1);
    std::string out;
    ASSERT_EQ(test_support::run_output(
                  {"/usr/bin/python3", "-c",
                   "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                   "print(im.format, im.mode, im.size, im.getpixel((5, 5)), im.getpixel((1275, 795)), "
                   "im.getpixel((640, 400)))",
                   board_path("/mnt/tf/fb_dump.bmp")},
                  &out),
              0);
    EXPECT_EQ(out, "BMP RGB (1280, 800) (255, 0, 0) (0, 0, 255) (0, 0, 0)\n");
}

TEST_F(DisplayTest, TouchIsMirroredAndClamped)
{
    struct row_t {
        int raw_x, raw_y, x, y;
    } rows[] = {
        {0, 0, 1279, 799}, {1280, 800, 0, 0}, {1300, 900, 0, 0}, {640, 400, 640, 400}, {1, 1, 1279, 799},
        {-5, -5, 1279, 799}, {1279, 799, 1, 1}, {70000, 70000, 0, 0}, {-70000, -70000, 1279, 799},
        {INT32_MIN, INT32_MAX, 1279, 0},
    };
    for (auto &r : rows) {
        int16_t x, y;
        evdev_point_map(r.raw_x, r.raw_y, &x, &y);
        EXPECT_EQ(x, r.x) << r.raw_x;
        EXPECT_EQ(y, r.y) << r.raw_y;
    }
    // Through the device: a press at raw (1000, 100) is the screen point (280, 700).
    lv_indev_t *indev = evdev_indev_get();
    ASSERT_NE(indev, nullptr);
    lv_indev_data_t data{};
    board_touch_press(1000, 100);
    indev->driver.read_cb(&indev->driver, &data);
    EXPECT_EQ(data.point.x, 280);
    EXPECT_EQ(data.point.y, 700);
    EXPECT_EQ(data.state, LV_INDEV_STATE_PR);
    // Multi-touch position codes, touch major and the mouse button count as well.
    board_touch_event(EV_ABS, ABS_MT_POSITION_X, 1280);
    board_touch_event(EV_ABS, ABS_MT_POSITION_Y, 800);
    board_touch_event(EV_ABS, ABS_MT_TOUCH_MAJOR, 0);
    indev->driver.read_cb(&indev->driver, &data);
    EXPECT_EQ(data.point.x, 0);
    EXPECT_EQ(data.state, LV_INDEV_STATE_REL);
    board_touch_event(EV_KEY, BTN_MOUSE, 1);
    board_touch_event(EV_REL, REL_X, -10);
    indev->driver.read_cb(&indev->driver, &data);
    EXPECT_EQ(data.point.x, 10);
    EXPECT_EQ(data.state, LV_INDEV_STATE_PR);
    board_touch_event(EV_KEY, KEY_A, 0);  // other keys do not touch the pointer
    indev->driver.read_cb(&indev->driver, &data);
    EXPECT_EQ(data.state, LV_INDEV_STATE_PR);
}

TEST_F(DisplayTest, NoTouchDeviceNeverPresses)
{
    board_touch_present_set(false);
    EXPECT_EQ(evdev_init(), 1);
    board_touch_present_set(true);
    board_touch_press(100, 100);
    lv_indev_t *indev = evdev_indev_get();
    lv_indev_data_t data{};
    indev->driver.read_cb(&indev->driver, &data);
    EXPECT_EQ(data.state, LV_INDEV_STATE_REL);
}

TEST_F(DisplayTest, ScreenshotShowsTheComposedFrame)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(o, 100, 100);
    lv_obj_set_size(o, 200, 120);
    lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    gui_harness_run(50);
    std::string path = (root_ / "shot.png").string();
    ASSERT_TRUE(gui_harness_screenshot(path));
    std::vector<unsigned char> rgb;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(rgb, w, h, path, LCT_RGB, 8), 0u);
    ASSERT_EQ(w, 1280u);
    ASSERT_EQ(h, 800u);
    size_t i = (size_t(160) * w + 200) * 3;
    EXPECT_EQ(rgb[i], 0xFF);
    EXPECT_EQ(rgb[i + 1], 0);
    EXPECT_EQ(rgb[i + 2], 0);

    // A new picture under the same name replaces the file whole: a reader that opened the old
    // one (another program shooting the same page meanwhile) reads the old one to its end, never
    // a write in progress, and leaves no part files behind.
    std::ifstream held(path, std::ios::binary);
    ASSERT_TRUE(held.is_open());
    lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLUE);
    gui_harness_run(50);
    ASSERT_TRUE(gui_harness_screenshot(path));
    std::vector<unsigned char> held_png((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> old_rgb, new_rgb;  // (decode appends)
    ASSERT_EQ(lodepng::decode(old_rgb, w, h, held_png, LCT_RGB, 8), 0u);
    EXPECT_TRUE(old_rgb == rgb) << "the opened picture changed under its reader";
    ASSERT_EQ(lodepng::decode(new_rgb, w, h, path, LCT_RGB, 8), 0u);
    ASSERT_EQ(new_rgb.size(), rgb.size());
    EXPECT_EQ(uint32_t(new_rgb[i]) << 16 | uint32_t(new_rgb[i + 1]) << 8 | new_rgb[i + 2], gui_harness_pixel(200, 160));
    EXPECT_NE(new_rgb[i], 0xFF) << "the new picture is the old one";
    for (const auto &e : std::filesystem::directory_iterator(root_))
        EXPECT_EQ(e.path().filename().string().rfind("shot.png.", 0), std::string::npos) << e.path();
}

}  // namespace
