// The screen tests' common ground (screen_fixture.h) on a blank screen, for each test of the
// settings widget kit.
#pragma once

#include <string>
#include <vector>

#include "../support/screen_fixture.h"
#include "gui_harness.h"
#include "layout.h"
#include "lvgl.h"

class KitTest : public ScreenTest {
protected:
    void SetUp() override;

    // An empty screen to build on (the kit builds on the active screen).
    void blank_screen();
    // Children of parent (the active screen when NULL), oldest first.
    static std::vector<lv_obj_t *> children(lv_obj_t *parent = nullptr);
    // Console output of fn.
    template <typename F>
    static std::string console_of(F fn)
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        fn();
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
    static std::string value_str(const lv_obj_t *obj, uint8_t part = LV_OBJ_PART_MAIN);
    static lv_area_t coords(const lv_obj_t *obj);
    // A point on the row's title words (see click_title).
    static lv_point_t title_point(const lv_obj_t *obj);
    // Clicks the point and lets the click be handled; clicks are more than the click-mask
    // window apart, as a person's are.
    static void click(int x, int y)
    {
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_click(x, y);
        gui_harness_run(60); // the release is read within two input periods
    }
    // Clicks a row on its title, where its value text is drawn, away from a switch or value: on a
    // switch row that is left of the switch, over the row its widened touch area covers.
    static void click_title(lv_obj_t *obj);
    // Drags the finger from the row's title (where click_title touches) dy px up or down and lifts
    // it, as a person scrolling a page from that row; apart from the last click as a click is.
    static void drag_title(lv_obj_t *obj, int dy);
};

// Counts calls of the actions a test hands to the kit.
struct action_log_t {
    int cancel = 0, confirm = 0, ok = 0, other = 0;
};
extern action_log_t g_actions;
void count_cancel(lv_obj_t *, int, uint32_t);
void count_confirm(lv_obj_t *, int, uint32_t);
void count_ok(lv_obj_t *, int, uint32_t);
void count_other(lv_obj_t *, int, uint32_t);
