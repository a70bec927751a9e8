// The headless GUI harness.
#include "gui_harness.h"

#include <lodepng.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/touch.h"
#include "display.h"
#include "evdev.h"
#include "gui_event.h"

namespace {

// Raw panel coordinate of a screen coordinate: the panel is mirrored on both axes.
int raw_of(int screen, int size) { return size - screen; }

using real_deadline_t = std::chrono::steady_clock::time_point;

// Waits until done() holds or the real-time deadline passes. The refresh thread pauses 1 ms of
// board time after each pass, so a manual clock moves 1 ms at a time while someone sleeps on it.
template <typename Done>
bool refresh_thread_wait(Done done, real_deadline_t deadline)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (board_clock_mode() == BOARD_CLOCK_MANUAL && board_clock_wait_sleepers(1, 1))
            board_clock_advance_ms(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

int gui_harness_start(void)
{
    board_clock_set_mode(BOARD_CLOCK_MANUAL);
    lv_init();
    int ok = lv_display_init();
    ok &= evdev_init();
    ok &= gui_event_init();
    return ok;
}

void gui_harness_stop(void)
{
    // The refresh thread finishes what was posted and ends before the GUI and the test's board
    // go: a pass still copying while the process exits reads and writes freed memory.
    refresh_screen_stop();
    refresh_thread_wait(refresh_screen_stopped, real_deadline_t::max());
    lv_deinit();
}

void gui_harness_run(uint32_t ms, uint32_t step_ms)
{
    if (step_ms == 0)
        step_ms = 1;
    for (uint32_t t = 0; t < ms; t += step_ms) {
        uint32_t d = std::min(step_ms, ms - t);
        board_clock_advance_ms(d);
        lv_tick_inc(d);
        lv_task_handler();
    }
}

void gui_harness_press(int x, int y)
{
    board_touch_press(raw_of(x, GUI_LAYER_WIDTH), raw_of(y, GUI_LAYER_HEIGHT));
}

void gui_harness_move(int x, int y)
{
    board_touch_move(raw_of(x, GUI_LAYER_WIDTH), raw_of(y, GUI_LAYER_HEIGHT));
}

void gui_harness_release(void) { board_touch_release(); }

namespace {

// The pointer is read every LV_INDEV_DEF_READ_PERIOD ms: runs until it has seen the lift, so
// that the click of the lift is handled whatever the phase of the reads.
void lift_wait(void)
{
    lv_indev_t *pointer = evdev_indev_get();
    for (uint32_t waited = 0; pointer != nullptr && pointer->proc.state == LV_INDEV_STATE_PR &&
                              waited < 2 * LV_INDEV_DEF_READ_PERIOD;
         waited += GUI_HARNESS_STEP_MS)
        gui_harness_run(GUI_HARNESS_STEP_MS);
}

}  // namespace

void gui_harness_click(int x, int y, uint32_t hold_ms)
{
    gui_harness_press(x, y);
    gui_harness_run(hold_ms);
    gui_harness_release();
    lift_wait();
    gui_harness_run(4 * GUI_HARNESS_STEP_MS);
}

void gui_harness_drag(int from_x, int from_y, int to_x, int to_y, uint32_t duration_ms)
{
    gui_harness_press(from_x, from_y);
    gui_harness_run(GUI_HARNESS_STEP_MS * 2);
    uint32_t steps = std::max<uint32_t>(1, duration_ms / (GUI_HARNESS_STEP_MS * 2));
    for (uint32_t i = 1; i <= steps; i++) {
        gui_harness_move(from_x + int((to_x - from_x) * int64_t(i) / steps),
                         from_y + int((to_y - from_y) * int64_t(i) / steps));
        gui_harness_run(GUI_HARNESS_STEP_MS * 2);
    }
    gui_harness_release();
    lift_wait();
    gui_harness_run(4 * GUI_HARNESS_STEP_MS);
}

void gui_harness_obj_centre(const lv_obj_t *obj, int *x, int *y)
{
    *x = (obj->coords.x1 + obj->coords.x2) / 2;
    *y = (obj->coords.y1 + obj->coords.y2) / 2;
}

void gui_harness_click_obj(const lv_obj_t *obj, uint32_t hold_ms)
{
    int x, y;
    gui_harness_obj_centre(obj, &x, &y);
    gui_harness_click(x, y, hold_ms);
}

bool gui_harness_passes_wait(uint32_t timeout_ms)
{
    uint64_t want = refresh_screen_post_count();
    return refresh_thread_wait([want] { return refresh_screen_pass_count() >= want; },
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

bool gui_harness_refresh(uint32_t timeout_ms)
{
    refresh_screen_post();
    return gui_harness_passes_wait(timeout_ms);
}

uint32_t gui_harness_pixel(int x, int y)
{
    uint8_t p[BOARD_FB_BPP] = {};
    board_fb_shown_copy((size_t(y) * BOARD_FB_XRES + size_t(x)) * BOARD_FB_BPP, p, sizeof p);
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];  // stored B, G, R
}

bool gui_harness_screenshot(const std::string &png_path)
{
    if (!gui_harness_refresh())
        return false;
    std::vector<uint8_t> rgb(size_t(BOARD_FB_XRES) * BOARD_FB_YRES * 3);
    std::vector<uint8_t> page(BOARD_FB_PAGE_BYTES);
    board_fb_shown_copy(0, page.data(), page.size());
    for (size_t i = 0; i < size_t(BOARD_FB_XRES) * BOARD_FB_YRES; i++) {
        rgb[i * 3] = page[i * 3 + 2];
        rgb[i * 3 + 1] = page[i * 3 + 1];
        rgb[i * 3 + 2] = page[i * 3];
    }
    std::vector<uint8_t> png;
    if (lodepng::encode(png, rgb, BOARD_FB_XRES, BOARD_FB_YRES, LCT_RGB, 8) != 0)
        return false;
    // Written under a name of this process's own and renamed into place: programs that shoot
    // the same picture at once replace it whole instead of interleaving their writes in it.
    const std::string part = png_path + "." + std::to_string(getpid()) + ".part";
    if (lodepng::save_file(png, part) != 0 || std::rename(part.c_str(), png_path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}
