// The screen manager: switch order, hand-over from other threads, the shared click callback.
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "gui_test_env.h"

namespace {

std::vector<std::string> g_trace;
int g_task_runs = 0;

void counting_task(lv_task_t *) { g_task_runs++; }

// Screen A leaves a tagged task, an untagged one, an animation and a child object behind.
lv_task_t *g_untagged = nullptr;
lv_task_t *g_tagged = nullptr;
const layout_t *g_seen_in_quit = nullptr;
std::thread::id g_enter_thread;

void anim_exec(void *, lv_anim_value_t) {}

void a_enter(void)
{
    g_trace.push_back("A.enter");
    g_tagged = lv_task_create_layout(counting_task, 10, LV_TASK_PRIO_MID, nullptr);
    lv_obj_create(lv_scr_act(), nullptr);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, lv_scr_act());
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_time(&a, 10000);
    lv_anim_start(&a);
}
void a_quit(void);
void b_enter(void)
{
    g_trace.push_back("B.enter children=" + std::to_string(lv_obj_count_children(lv_scr_act())) +
                      " anims=" + std::to_string(lv_anim_count_running()));
    g_enter_thread = std::this_thread::get_id();
}
void b_quit(void) { g_trace.push_back("B.quit"); }

const layout_t layout_a{a_enter, a_quit};
const layout_t layout_b{b_enter, b_quit};
const layout_t layout_no_enter{nullptr, b_quit};

void a_quit(void)
{
    g_seen_in_quit = cur_layout_get();
    // The tagged task is gone before the old screen's quit runs.
    bool tagged_alive = false;
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        tagged_alive |= t == g_tagged;
    g_trace.push_back(std::string("A.quit tagged=") + (tagged_alive ? "alive" : "gone"));
}

class LayoutTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        g_trace.clear();
        g_task_runs = 0;
        g_seen_in_quit = nullptr;
    }
};

TEST_F(LayoutTest, SwitchTearsDownInOrder)
{
    ASSERT_EQ(layout_switch(&layout_a), 1);
    ASSERT_EQ(g_trace.back(), "A.enter");
    g_trace.clear();  // an earlier test's screen may have been left before A
    g_untagged = lv_task_create(counting_task, 10, LV_TASK_PRIO_MID, nullptr);
    const gui_layer_region_t bars[2] = {{0, 0, 1280, 80}, {0, 720, 1280, 80}};
    gui_layer_region_set(bars, 2);
    gui_layer_fill_rect(0xF800, 0, 0, 1280, 800);
    ASSERT_EQ(layout_switch(&layout_b), 1);
    const std::vector<std::string> want = {"A.quit tagged=gone", "B.enter children=0 anims=0"};
    EXPECT_EQ(g_trace, want);
    EXPECT_EQ(g_seen_in_quit, &layout_b);
    EXPECT_EQ(cur_layout_get(), &layout_b);
    EXPECT_EQ(gui_layer_buf_get()[400 * 1280 + 640], 0) << "the whole GUI layer is filled with 0";
    // The untagged task lives on.
    g_task_runs = 0;
    gui_harness_run(50, 5);
    EXPECT_GT(g_task_runs, 0);
    lv_task_del(g_untagged);
}

TEST_F(LayoutTest, SwitchToTheSameScreenRunsQuitAndEnterAgain)
{
    layout_switch(&layout_b);
    g_trace.clear();
    EXPECT_EQ(layout_switch(&layout_b), 1);
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(g_trace[0], "B.quit");
}

TEST_F(LayoutTest, NullOrMissingEnterChangesNothing)
{
    layout_switch(&layout_b);
    g_trace.clear();
    EXPECT_EQ(layout_switch(nullptr), 0);
    EXPECT_EQ(layout_switch(&layout_no_enter), 0);
    EXPECT_TRUE(g_trace.empty());
    EXPECT_EQ(cur_layout_get(), &layout_b);
}

// The cloud bridge switches from its own thread: the GUI thread runs the switch.
TEST_F(LayoutTest, SwitchFromAnotherThreadRunsOnTheGuiThread)
{
    layout_switch(&layout_a);
    g_trace.clear();
    int result = -1;
    const layout_t *seen = nullptr;
    std::thread bridge([&] {
        result = layout_switch(&layout_b);
        seen = cur_layout_get();
    });
    bridge.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen, &layout_b);
    EXPECT_TRUE(g_trace.empty()) << "nothing ran off the GUI thread";
    gui_harness_run(40, 5);
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(g_enter_thread, std::this_thread::get_id());
    EXPECT_EQ(cur_layout_get(), &layout_b);
}

// ---- the shared click callback ----

struct clicks_t {
    int pressed = 0, clicked = 0, events = 0;
    uint32_t last_mask = 0;
    int hook = 0;
};
clicks_t g_clicks;

const layout_btn_cb_t plain_action{
    [](lv_obj_t *) { g_clicks.pressed++; },
    [](lv_obj_t *, int event, uint32_t mask) {
        EXPECT_EQ(event, LV_EVENT_CLICKED);
        g_clicks.clicked++;
        g_clicks.last_mask = mask;
    },
    nullptr,
};
const layout_btn_cb_t event_action{
    plain_action.pressed_cb,
    plain_action.clicked_cb,
    [](lv_obj_t *, int) { g_clicks.events++; },
};

class ClickTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        g_clicks = {};
        layout_press_hook_set([](lv_obj_t *, int) { g_clicks.hook++; });
        obj_ = lv_obj_create(lv_scr_act(), nullptr);
        lv_obj_set_pos(obj_, 100, 100);
        lv_obj_set_size(obj_, 200, 100);
    }
    void TearDown() override
    {
        layout_press_hook_set(nullptr);
        GuiTest::TearDown();
    }
    void events(std::initializer_list<lv_event_t> list)
    {
        for (lv_event_t e : list)
            layout_obj_event_cb(obj_, e);
    }
    lv_obj_t *obj_ = nullptr;
};

TEST_F(ClickTest, MaskDecidesWhetherClickedReachesTheRecord)
{
    struct row_t {
        const char *name;
        std::vector<std::pair<uint32_t, lv_event_t>> steps;  // clock step before, event
        int clicked;
        uint32_t mask;
    };
    const lv_event_t all_kinds[] = {LV_EVENT_PRESSED,       LV_EVENT_PRESSING, LV_EVENT_PRESS_LOST,
                                    LV_EVENT_SHORT_CLICKED, LV_EVENT_FOCUSED,  LV_EVENT_DEFOCUSED};
    std::vector<std::pair<uint32_t, lv_event_t>> burst;
    for (lv_event_t e : all_kinds)
        burst.push_back({50, e});  // the last kind comes 250 ms after the press
    auto burst_then = [&](std::vector<std::pair<uint32_t, lv_event_t>> tail) {
        auto v = burst;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const row_t rows[] = {
        {"plain click", {{600, LV_EVENT_PRESSED}, {50, LV_EVENT_SHORT_CLICKED}, {0, LV_EVENT_CLICKED}}, 1, 1 | 8 | 16},
        {"all seven kinds within 500 ms", burst_then({{100, LV_EVENT_PRESSED}, {100, LV_EVENT_CLICKED}}), 0, 127},
        {"a press 501 ms after the last starts afresh", burst_then({{251, LV_EVENT_PRESSED}, {10, LV_EVENT_CLICKED}}), 1, 1 | 16},
        {"a press exactly 500 ms after the last keeps the mask", burst_then({{250, LV_EVENT_PRESSED}, {0, LV_EVENT_CLICKED}}), 0,
         127},
        {"other kinds leave the mask alone", {{600, LV_EVENT_PRESSED}, {0, LV_EVENT_LONG_PRESSED}, {0, LV_EVENT_CLICKED}},
         1, 1 | 16},
    };
    layout_obj_action_set(obj_, &plain_action);
    for (const row_t &r : rows) {
        g_clicks = {};
        board_clock_advance_ms(1000);
        for (auto &[step, e] : r.steps) {
            board_clock_advance_ms(step);
            layout_obj_event_cb(obj_, e);
        }
        EXPECT_EQ(g_clicks.clicked, r.clicked) << r.name;
        if (r.clicked) {
            EXPECT_EQ(g_clicks.last_mask, r.mask) << r.name;
        }
    }
}

TEST_F(ClickTest, EventCallbackReplacesBothOthers)
{
    layout_obj_action_set(obj_, &event_action);
    events({LV_EVENT_PRESSED, LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED, LV_EVENT_RELEASED});
    EXPECT_EQ(g_clicks.events, 4);
    EXPECT_EQ(g_clicks.pressed, 0);
    EXPECT_EQ(g_clicks.clicked, 0);
}

TEST_F(ClickTest, PressWithoutRecordRunsTheHookOnly)
{
    lv_obj_set_event_cb(obj_, layout_obj_event_cb);
    events({LV_EVENT_PRESSED, LV_EVENT_CLICKED});
    EXPECT_EQ(g_clicks.hook, 1);
    EXPECT_EQ(g_clicks.pressed + g_clicks.clicked + g_clicks.events, 0);
}

TEST_F(ClickTest, PressRestartsTheStandbyTimer)
{
    static layout_t standby_screen{[] {}, nullptr};
    layout_switch(&standby_screen);  // a screen other than the standby one is current...
    static layout_t other{[] {}, nullptr};
    layout_switch(&other);
    obj_ = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(obj_, 50, 50);
    layout_obj_action_set(obj_, &plain_action);
    standby_set(&standby_screen, 100);
    standby_timer_restart(1);
    gui_harness_run(80, 5);
    layout_obj_event_cb(obj_, LV_EVENT_PRESSED);
    gui_harness_run(80, 5);
    EXPECT_EQ(cur_layout_get(), &other) << "the press moved the deadline";
    gui_harness_run(60, 5);
    EXPECT_EQ(cur_layout_get(), &standby_screen);
    standby_disable();
}

// A real touch through the panel: press and release over the object.
TEST_F(ClickTest, TouchOnTheObjectClicksIt)
{
    layout_obj_action_set(obj_, &plain_action);
    gui_harness_run(20);
    gui_harness_click_obj(obj_);
    EXPECT_EQ(g_clicks.pressed, 1);
    EXPECT_EQ(g_clicks.clicked, 1);
    EXPECT_EQ(g_clicks.hook, 1);
    EXPECT_EQ(g_clicks.last_mask & (1 | 16), 1u | 16u);
    gui_harness_click(20, 20);  // beside it
    EXPECT_EQ(g_clicks.clicked, 1);
}

// The panel may hand a whole tap (or a lift and the next press) to one read of the driver:
// every tap still clicks once.
TEST_F(ClickTest, TapsWhoseLiftComesInTheSameReadStillClick)
{
    struct row_t {
        const char *name;
        std::vector<int> script;  // 1 press, 0 release, -1 run the GUI a while
        int clicked;
    };
    const row_t rows[] = {
        {"five quick taps", {1, 0, -1, 1, 0, -1, 1, 0, -1, 1, 0, -1, 1, 0, -1}, 5},
        {"a lift and the next press together", {1, -1, 0, 1, -1, 0, -1}, 2},
        {"two taps in one read", {1, 0, 1, 0, -1}, 2},
    };
    layout_obj_action_set(obj_, &plain_action);
    for (const row_t &r : rows) {
        g_clicks = {};
        gui_harness_run(600);  // apart from the last row's clicks
        for (int step : r.script) {
            if (step == 1)
                gui_harness_press(200, 150);
            else if (step == 0)
                gui_harness_release();
            else
                gui_harness_run(100);
        }
        EXPECT_EQ(g_clicks.pressed, r.clicked) << r.name;
        EXPECT_EQ(g_clicks.clicked, r.clicked) << r.name;
    }
}

// A key that switches the screen on its press: the finger still on it presses nothing on the
// new screen, whatever lies under it there; the next touch does.
const layout_btn_cb_t switching_action{[](lv_obj_t *) { layout_switch(&layout_b); }, nullptr, nullptr};
const layout_t keypad_screen{[] {
    lv_obj_t *key = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(key, 1280, 800);
    layout_obj_action_set(key, &switching_action);
}, nullptr};

TEST_F(ClickTest, FingerThatSwitchedTheScreenPressesNothingThere)
{
    lv_obj_del(obj_);
    layout_switch(&keypad_screen);
    gui_harness_run(100);
    gui_harness_press(640, 400);
    gui_harness_run(100);
    ASSERT_EQ(cur_layout_get(), &layout_b);
    // What the new screen put under the finger.
    lv_obj_t *row = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(row, 1280, 800);
    layout_obj_action_set(row, &plain_action);
    gui_harness_run(100);
    gui_harness_move(650, 410);
    gui_harness_run(100);
    gui_harness_release();
    gui_harness_run(100);
    EXPECT_EQ(g_clicks.pressed, 0);
    EXPECT_EQ(g_clicks.clicked, 0);
    gui_harness_run(600);
    gui_harness_click(640, 400);
    EXPECT_EQ(g_clicks.pressed, 1);
    EXPECT_EQ(g_clicks.clicked, 1);
}

// A double tap on a key that switches the screen on its click: the second tap lands on the new
// screen and acts there as any press does, at once or a moment after the switch, held short or
// long; the press hook (the screens' key tone) runs for it. Times from the switch, on the manual
// clock.
const layout_btn_cb_t back_action{nullptr, [](lv_obj_t *, int, uint32_t) { layout_switch(&layout_b); }, nullptr};
const layout_t back_screen{[] {
    lv_obj_t *arrow = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(arrow, 1280, 800);
    layout_obj_action_set(arrow, &back_action);
}, nullptr};

TEST_F(ClickTest, SecondTapOfADoubleTapActsOnTheNextScreen)
{
    struct row_t {
        const char *name;
        uint32_t after_ms;  // the second press, from the switch
        uint32_t hold_ms;
    };
    const row_t rows[] = {
        {"at once", 0, 50},
        {"100 ms after", 100, 50},
        {"200 ms after, held long", 200, 500},
        {"350 ms after", 350, 50},
    };
    lv_obj_del(obj_);
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        layout_switch(&back_screen);
        gui_harness_run(600);
        gui_harness_press(640, 400);
        gui_harness_run(50);
        gui_harness_release();
        for (int i = 0; i < 20 && cur_layout_get() != &layout_b; i++)
            gui_harness_run(GUI_HARNESS_STEP_MS);
        ASSERT_EQ(cur_layout_get(), &layout_b);
        g_clicks = {};
        // What the new screen put under the finger.
        lv_obj_t *button = lv_obj_create(lv_scr_act(), nullptr);
        lv_obj_set_size(button, 1280, 800);
        layout_obj_action_set(button, &plain_action);
        if (r.after_ms)
            gui_harness_run(r.after_ms);
        gui_harness_press(640, 400);
        gui_harness_run(r.hold_ms);
        gui_harness_move(650, 410);
        gui_harness_run(50);
        gui_harness_release();
        gui_harness_run(100);
        EXPECT_EQ(g_clicks.pressed, 1);
        EXPECT_EQ(g_clicks.clicked, 1);
        EXPECT_EQ(g_clicks.hook, 1) << "the key tone";
        // The next tap acts too.
        gui_harness_run(600);
        gui_harness_click(640, 400);
        EXPECT_EQ(g_clicks.clicked, 2);
    }
}

TEST_F(ClickTest, ScreenClickFunctionIsSetAndCleared)
{
    static int screen_clicks;
    screen_clicks = 0;
    lv_obj_del(obj_);
    layout_screen_click_set([](lv_obj_t *, int, uint32_t) { screen_clicks++; });
    gui_harness_run(20);
    gui_harness_click(640, 400);
    EXPECT_EQ(screen_clicks, 1);
    layout_screen_click_set(nullptr);
    EXPECT_FALSE(lv_obj_get_click(lv_scr_act()));
    gui_harness_click(640, 400);
    EXPECT_EQ(screen_clicks, 1);
}

}  // namespace
