// The simulator: the GUI platform over the board model, shown in a window or headless.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "display.h"
#include "evdev.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "lvgl.h"
#include "sim.h"

namespace {

constexpr uint32_t GUI_PERIOD_MS = 5;
constexpr const char *SIM_TEMP_ROOT = "monitor-sim";

struct sim_args_t {
    bool headless = false;
    std::string screenshot;
    uint32_t after_ms = 2000;
    int scale = 100;
    std::string root;
    bool video = true;
};

sim_args_t args_parse(int argc, char **argv)
{
    sim_args_t a;
    for (int i = 1; i < argc; i++) {
        std::string s = argv[i];
        bool more = i + 1 < argc;
        if (s == "--headless")
            a.headless = true;
        else if (s == "--no-video")
            a.video = false;
        else if (s == "--screenshot" && more)
            a.screenshot = argv[++i];
        else if (s == "--after" && more)
            a.after_ms = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (s == "--scale" && more)
            a.scale = std::max(10, std::atoi(argv[++i]));
        else if (s == "--root" && more)
            a.root = argv[++i];
        else
            std::fprintf(stderr, "usage: %s [--headless] [--no-video] [--scale PERCENT] [--root DIR] "
                                 "[--screenshot FILE.png [--after MS]]\n", argv[0]);
    }
    return a;
}

}  // namespace

int main(int argc, char **argv)
{
    sim_args_t args = args_parse(argc, argv);
    // Without --root the board is the run's own: it goes when the run ends, also by SIGINT or
    // SIGTERM, or at the next start of a board when the run was killed.
    int ok = args.root.empty() ? board_init_temp(SIM_TEMP_ROOT) : board_init(args.root.c_str());
    if (ok != 0) {
        std::fprintf(stderr, "board root %s unusable\n", args.root.empty() ? SIM_TEMP_ROOT : args.root.c_str());
        return 1;
    }
    lv_init();
    lv_display_init();
    evdev_init();
    gui_event_init();
    sim_video_start();
    sim_test_screen_show();
    if (args.video) {
        sim_video_set(true);
        lv_video_mode_enable(1);
        refresh_video_compose_set(1);
    }
    sim_window_place_t place;
    place.width = int(BOARD_FB_XRES) * args.scale / 100;
    place.height = int(BOARD_FB_YRES) * args.scale / 100;
    bool window = !args.headless && sim_window_open(place);
    if (!window)
        std::printf("sim: running headless\n");
    uint64_t start = board_mono_ms(), last = start;
    for (;;) {
        board_sleep_ms(GUI_PERIOD_MS);
        uint64_t now = board_mono_ms();
        lv_tick_inc(uint32_t(now - last));
        last = now;
        lv_task_handler();
        if (window && !sim_window_poll())
            break;
        if (!args.screenshot.empty() && now - start >= args.after_ms) {
            bool ok = gui_harness_screenshot(args.screenshot);
            std::printf("sim: screenshot %s %s\n", args.screenshot.c_str(), ok ? "written" : "failed");
            if (window)
                sim_window_poll();
            break;
        }
    }
    if (window)
        sim_window_close();
    std::fflush(stdout);
    board_release();
    _exit(0);  // the refresh and video threads run for the life of the process
}
