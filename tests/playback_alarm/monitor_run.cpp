#include "monitor_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "board/board.h"
#include "board/board_uart.h"
#include "gui_harness.h"
#include "intercom.h"
#include "layout.h"
#include "layout_logo.h"
#include "program_end.h"
#include "startup.h"

void MonitorRun::boot(const std::function<void()> &prepare)
{
    image_file_install("/app/app");
    manual_clock();
    step_filter = [](const std::string &) { return true; };
    board_daemon_client_set(0);
    bus_fd_ = board_uart_open("/dev/" + std::string(INTERCOM_UART_NAME));
    prepare();
    monitor_start_up();
    clock_.start(DEFAULT_PACE_US, CLOCK_LEAD_MS);
    ASSERT_TRUE(run_until([] { return cur_layout_get() != &layout_logo; }, 30000));
}

// The module threads run for the life of the process, as on the device: the clock stops, so
// none of them runs on while the root goes.
void MonitorRun::TearDown()
{
    clock_.stop();
    layout_logo_step_hook_set(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void MonitorRun::run(uint64_t ms)
{
    run_until([] { return false; }, ms);
}

bool MonitorRun::run_until(const std::function<bool()> &done, uint64_t limit_ms)
{
    uint64_t end = board_mono_ms() + limit_ms;
    while (board_mono_ms() < end) {
        uint64_t start = board_mono_ms();
        clock_.pass_begin();
        lv_task_handler();
        clock_.pass_end();
        longest_pass_ms_ = std::max(longest_pass_ms_, board_mono_ms() - start);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

// Whether the touch panel's input device has read the finger as down (or up).
static bool touch_read_as(lv_indev_state_t state)
{
    lv_indev_t *indev = lv_indev_get_next(nullptr);
    return indev != nullptr && indev->proc.state == state;
}

// The GUI thread may be busy (a thumbnail decode) while the clock runs on: the finger stays
// until the input device has read it, so that no touch is lost on a loaded machine.
void MonitorRun::tap_at(int x, int y)
{
    run(600);  // presses closer together make one click mask
    gui_harness_press(x, y);
    run_until([] { return touch_read_as(LV_INDEV_STATE_PR); }, 3000);
    run(60);
    gui_harness_release();
    run_until([] { return touch_read_as(LV_INDEV_STATE_REL); }, 3000);
    run(150);
}

void MonitorRun::tap(const lv_obj_t *obj)
{
    ASSERT_NE(obj, nullptr);
    int x, y;
    gui_harness_obj_centre(obj, &x, &y);
    tap_at(x, y);
}

void MonitorRun::key(const lv_obj_t *btnm, const char *text)
{
    ASSERT_NE(btnm, nullptr);
    auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(btnm));
    for (uint16_t i = 0; i < ext->btn_cnt; i++) {
        const char *t = lv_btnmatrix_get_btn_text(btnm, i);
        if (t == nullptr || std::strcmp(t, text) != 0 || lv_btnmatrix_get_btn_ctrl(const_cast<lv_obj_t *>(btnm), i, LV_BTNMATRIX_CTRL_HIDDEN))
            continue;
        const lv_area_t &a = ext->button_areas[i];
        tap_at(btnm->coords.x1 + (a.x1 + a.x2) / 2, btnm->coords.y1 + (a.y1 + a.y2) / 2);
        return;
    }
    FAIL() << "no key " << text;
}

void MonitorRun::keys(const lv_obj_t *btnm, const char *digits)
{
    for (const char *p = digits; *p; p++) {
        char one[2] = {*p, 0};
        key(btnm, one);
    }
}

lv_obj_t *MonitorRun::child(const lv_obj_t *parent, uint32_t id)
{
    return lv_obj_get_child_form_id(parent, id);
}

lv_obj_t *MonitorRun::scr_child(uint32_t id)
{
    return lv_obj_get_child_form_id(lv_scr_act(), id);
}

bool MonitorRun::text_shown(const lv_obj_t *parent, const std::string &text)
{
    for (lv_obj_t *c = lv_obj_get_child(parent, nullptr); c; c = lv_obj_get_child(parent, c)) {
        if (lv_obj_get_hidden(c))
            continue;
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::strcmp(t.type[0], "lv_label") == 0 && text == lv_label_get_text(c))
            return true;
        if (text_shown(c, text))
            return true;
    }
    return false;
}

bool MonitorRun::screenshot(const std::string &name)
{
    return gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/" + name);
}

int monitor_run_main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
